// Ratios to a physical reference measured in the same run: a memcpy of the same bytes timed in
// the same loop as the measured path, a console reporter that keeps each run's time and ratio,
// and the table of ratios beside their targets printed after the run.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "benchcommon/exact.h"
#include "benchcommon/short.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace benchcommon {

// Puts `bytes` at `p` out of every cache level, so the next pass reads them from memory as a
// frame that has just arrived would be; the frames here are small enough to stay in a large
// last-level cache between passes, which would make a copy of them a cache-speed reference.
inline void evict(const void* p, std::size_t bytes) {
#if defined(__x86_64__) || defined(__i386__)
    const auto* c = static_cast<const char*>(p);
    for (std::size_t i = 0; i < bytes; i += 64) _mm_clflush(c + i);
    if (bytes > 0) _mm_clflush(c + bytes - 1);
    _mm_mfence();
#else
    (void)p;
    (void)bytes;
#endif
}

// Sets counter "ratio" to the median of the iterations' ratios, which a loaded machine disturbs
// least; nothing when there are none. Reorders `ratios`.
inline void medianRatio(benchmark::State& state, std::vector<double>& ratios) {
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                     ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

// Times `step` and, in the same iteration, a memcpy of `bytes` between two buffers of that size,
// taken out of the caches first; `prepare`, untimed, sets the step's input up and takes the
// frame it reads and the one it writes out of the caches the same way (`evict`), so both start
// cold.
// The iteration time is the step's; counter "ratio" is the median of the iterations' ratios,
// which a loaded machine disturbs least.
template <class Step, class Prepare>
void againstMemcpy(benchmark::State& state, std::size_t bytes, Step step, Prepare prepare) {
    using Clock = std::chrono::steady_clock;
    std::vector<unsigned char> from(bytes, 7), to(bytes, 1);
    std::vector<double> ratios;
    double copySeconds = 0;
    for (auto _ : state) {
        prepare();
        const auto t0 = Clock::now();
        step();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        evict(from.data(), bytes);
        evict(to.data(), bytes);
        const auto t2 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        const double c = std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(s);
        copySeconds += c;
        if (c > 0) ratios.push_back(s / c);
    }
    if (ratios.empty()) return;
    medianRatio(state, ratios);
    state.counters["memcpy_ms"] = copySeconds / static_cast<double>(state.iterations()) * 1e3;
}

template <class Step>
void againstMemcpy(benchmark::State& state, std::size_t bytes, Step step) {
    againstMemcpy(state, bytes, step, [] {});
}

// Keeps each run's mean real time per iteration (seconds) so that ratios can be printed after
// the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            const double mean = run.real_accumulated_time / static_cast<double>(run.iterations);
            seconds[run.benchmark_name()] = mean;
            // Also by the registered name alone, which options such as a minimum time extend.
            seconds[run.run_name.function_name] = mean;
            const auto r = run.counters.find("ratio");
            if (r != run.counters.end()) ratios[run.run_name.function_name] = r->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The mean of `name`, or nothing when it did not run.
    bool mean(const std::string& name, double* out) const {
        const auto it = seconds.find(name);
        if (it == seconds.end()) return false;
        *out = it->second;
        return true;
    }
    std::map<std::string, double> seconds;
    std::map<std::string, double> ratios;  // counter "ratio" by registered name
};

struct Target {
    const char* name;  // the registered name of a case timed by againstMemcpy
    double limit;      // its ratio may be at most this
};

// One line a case that ran: its ratio to the memcpy in the same loop, the target and the verdict.
// Returns the number of cases that missed.
template <std::size_t N>
int printTargets(const RatioReporter& reporter, const Target (&targets)[N], int nameWidth) {
    std::printf("\n%-*s %9s %7s\n", nameWidth, "case", "x memcpy", "target");
    int missed = 0;
    for (const Target& t : targets) {
        const auto it = reporter.ratios.find(t.name);
        if (it == reporter.ratios.end()) continue;
        const bool ok = it->second <= t.limit;
        missed += ok ? 0 : 1;
        std::printf("%-*s %9.2f %7.1f %s\n", nameWidth, t.name, it->second, t.limit, verdict(ok));
    }
    return missed;
}

// Per-iteration milliseconds of a measured path and of its reference, timed by hand inside the
// same loop, as the benchmark's counters; ratioCounters adds their ratio.
inline void millisecondCounters(benchmark::State& state, const char* measuredName, double measuredSeconds,
                                const char* referenceName, double referenceSeconds) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters[measuredName] = measuredSeconds / iterations * 1e3;
    state.counters[referenceName] = referenceSeconds / iterations * 1e3;
}

inline void ratioCounters(benchmark::State& state, const char* measuredName, double measuredSeconds,
                          const char* referenceName, double referenceSeconds) {
    millisecondCounters(state, measuredName, measuredSeconds, referenceName, referenceSeconds);
    state.counters["ratio"] = measuredSeconds / referenceSeconds;
}

}  // namespace benchcommon
