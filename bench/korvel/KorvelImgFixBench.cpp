// Image reassembly on 4096 x 4096 pixels (offset 4) against a memcpy of the same 32 MiB timed in
// the same loop. Prints memcpy time / reassembly time for each function (target >= 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "ImgFix.h"
#include "benchcommon/ratio.h"

namespace {

using Seconds = std::chrono::duration<double>;
constexpr int kRows = 4096;
constexpr int kCols = 4096;
constexpr int kOffset = 4;
// The output holds 16,777,216 pixels, 32 MiB at 2 bytes per pixel.
constexpr std::size_t kPixels = static_cast<std::size_t>(kRows) * kCols;

// Each reassembly gets an input a little larger than the output and a fixed-size output. The
// memcpy reference copies only the first kPixels of the input, so both sides of the ratio move the
// same 32 MiB.
void reassemble(benchmark::State& state, std::size_t inPixels,
                const std::function<void(const std::vector<uint16_t>&, std::vector<uint16_t>&)>& fix) {
    std::vector<uint16_t> in(inPixels);
    // The input is filled with varying values rather than zeros; the product is truncated to 16
    // bits after the shift.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(i * 2654435761u >> 9);
    std::vector<uint16_t> out(kPixels);
    std::vector<uint16_t> reference(kPixels);
    double fixSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fix(in, out);
        benchmark::DoNotOptimize(out.data());
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(reference.data(), in.data(), kPixels * 2);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        fixSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        // Only the reassembly time is reported as the iteration time; the memcpy is timed
        // separately for the ratio.
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    benchcommon::ratioCounters(state, "fix_ms", fixSeconds, "memcpy_ms", copySeconds);
    // For example, a 5 ms memcpy against a 10 ms reassembly gives 0.5, which just meets the
    // target.
    state.counters["memcpy_per_fix"] = copySeconds / fixSeconds;
    state.SetLabel("memcpy_per_fix target >= 0.5");
}

void SingleOuputCopy(benchmark::State& state) {
    // The input has 4096 rows of 4100 pixels: each row carries kOffset extra pixels, 16,793,600
    // pixels in all.
    reassemble(state, static_cast<std::size_t>(kRows) * (kCols + kOffset),
               [](const auto& in, auto& out) { ImgFix::SingleOuputCopy(in, out, kRows, kCols, kOffset); });
}

void DualOuputFix(benchmark::State& state) {
    reassemble(state, static_cast<std::size_t>(kRows) * (kCols + kOffset),
               [](const auto& in, auto& out) { ImgFix::DualOuputFix(in, out, kRows, kCols, kOffset); });
}

void QuadOuputFix(benchmark::State& state) {
    // The input has 2048 rows of 8200 pixels, half as many rows, each twice as wide with two
    // offsets. The total is the same 16,793,600 pixels.
    reassemble(state, static_cast<std::size_t>(kRows / 2) * (2 * kCols + 2 * kOffset),
               [](const auto& in, auto& out) { ImgFix::QuadOuputFix(in, out, kRows, kCols, kOffset); });
}

void QuadOuputCopy(benchmark::State& state) {
    // The input is 16,777,216 + 2048 × 2 × 4 = 16,793,600 pixels, the same size as the other
    // layouts.
    reassemble(state, kPixels + static_cast<std::size_t>(kRows / 2) * 2 * kOffset,
               [](const auto& in, auto& out) { ImgFix::QuadOuputCopy(in, out, kRows, kCols, kOffset, 0); });
}

// With UseManualTime, the reported time is the sum passed to SetIterationTime.
BENCHMARK(SingleOuputCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));
BENCHMARK(DualOuputFix)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));
BENCHMARK(QuadOuputFix)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));
BENCHMARK(QuadOuputCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
