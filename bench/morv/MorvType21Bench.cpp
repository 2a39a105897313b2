// Reads a whole 3352 x 2532 two-channel frame of a type-21 model-1 camera line by line with
// MicroGetPixels, its channels served by the simulated camera on the fake USB bus with memcpy,
// against one memcpy of the frame's bytes. Also counts heap allocations during the readout: the
// library allocates nothing per line (the fake's transfer log allocates once per download).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AllocationCount.h"
#include "DriverHandleRecord.h"
#include "MorvBenchSupport.h"
#include "MicroPixelReadout.h"
#include "MorvCameraSim.h"
#include "TestAccess.h"
#include "benchcommon/ratio.h"
#include "morvudrv.h"

namespace {

namespace fu = zanttest::fakeusb;
using Seconds = std::chrono::duration<double>;

constexpr int WIDTH = 3352;
constexpr int HEIGHT = 2532;
constexpr int HALF = WIDTH / 2;
constexpr std::size_t CHANNEL_BYTES = std::size_t{HALF} * HEIGHT * 2;

std::vector<uint8_t> channel(uint16_t seed) {
    std::vector<uint8_t> out(CHANNEL_BYTES);
    for (std::size_t i = 0; i < CHANNEL_BYTES; ++i) out[i] = static_cast<uint8_t>(i * 31 + seed);
    return out;
}

void MorvType21(benchmark::State& state) {
    auto camera = morvbench::quietCamera(morvsim::ENGINE_MOXTAN, morvsim::Endpoints::PixelPipeRight);
    camera->pixels = channel(0);
    camera->rightPixels = channel(7);
    morvbench::openOnFakeBus(camera);
    morv::DriverHandleRecord& r = morvbench::linkedType21(1);
    r.dualChannelMode = 1;

    std::vector<uint16_t> frame(std::size_t{WIDTH} * HEIGHT);
    std::vector<uint8_t> reference(CHANNEL_BYTES * 2);
    double readSeconds = 0;
    double copySeconds = 0;
    uint64_t readoutAllocations = 0;
    for (auto _ : state) {
        camera->rewindPixels();
        fu::clearTransfers();
        if (morv::MicroInitPixelReadout(21, 0, 0, WIDTH, 0, 0, 1, 1) != 0) std::abort();
        r.readoutChannels = 2;
        r.leftPixelsTotal = r.rightPixelsTotal = std::size_t{HALF} * HEIGHT;
        const uint64_t allocationsBefore = morvbench::allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (int line = 0; line < HEIGHT; ++line)
            if (morv::MicroGetPixels(21, frame.data() + std::size_t{WIDTH} * line) != 0) std::abort();
        const auto t1 = std::chrono::steady_clock::now();
        readoutAllocations = morvbench::allocations.load() - allocationsBefore;
        std::memcpy(reference.data(), camera->pixels.data(), CHANNEL_BYTES);
        std::memcpy(reference.data() + CHANNEL_BYTES, camera->rightPixels.data(), CHANNEL_BYTES);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        readSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    // Channel A's first pixel and channel B's last of line 0 (B arrives reversed).
    uint16_t a0 = 0, bLast = 0;
    std::memcpy(&a0, camera->pixels.data(), 2);
    std::memcpy(&bLast, camera->rightPixels.data() + (HALF - 1) * 2, 2);
    if (frame[0] != a0 || frame[HALF] != bLast) std::abort();
    (void)MORVUnivDrvCommand(CC_CLOSE_DRIVER, nullptr, nullptr);
    fu::unplug(*camera);
    benchcommon::ratioCounters(state, "read_ms", readSeconds, "memcpy_ms", copySeconds);
    state.counters["allocations_per_frame"] = static_cast<double>(readoutAllocations);
    state.SetLabel("ratio target <= 3");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * CHANNEL_BYTES));
}

BENCHMARK(MorvType21)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
