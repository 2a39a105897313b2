// Ratios to a physical reference measured in the same run: the memcpy reference of a frame, a
// console reporter that keeps each run's time, and the table of ratios printed after the run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchcommon {

// The reference: a memcpy of a rows x cols frame of 16-bit samples.
inline void memcpyFrame(benchmark::State& state, int rows, int cols) {
    std::vector<std::uint16_t> a(static_cast<std::size_t>(rows) * cols, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 2);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// Keeps each run's mean real time per iteration (seconds) so that ratios can be printed after
// the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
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
};

struct RatioTarget {
    const char* name;
    const char* reference;
    double limit;  // the case may take at most this many times its reference
};

// One line a case that ran with its reference: the ratio, the target and whether it was met.
template <std::size_t N>
void printRatios(const RatioReporter& reporter, const RatioTarget (&targets)[N], int nameWidth,
                 const char* referenceColumn) {
    std::printf("\n%-*s %10s %8s\n", nameWidth, "case", referenceColumn, "target");
    for (const RatioTarget& t : targets) {
        double a = 0, b = 0;
        if (!reporter.mean(t.name, &a) || !reporter.mean(t.reference, &b) || b <= 0) continue;
        const double ratio = a / b;
        std::printf("%-*s %10.1f %8.0f %s\n", nameWidth, t.name, ratio, t.limit,
                    ratio <= t.limit ? "ok" : "MISSED");
    }
}

// Per-iteration milliseconds of a measured path and of its reference, timed by hand inside the
// same loop, and their ratio as the benchmark's counters.
inline void ratioCounters(benchmark::State& state, const char* measuredName, double measuredSeconds,
                          const char* referenceName, double referenceSeconds) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters[measuredName] = measuredSeconds / iterations * 1e3;
    state.counters[referenceName] = referenceSeconds / iterations * 1e3;
    state.counters["ratio"] = measuredSeconds / referenceSeconds;
}

}  // namespace benchcommon
