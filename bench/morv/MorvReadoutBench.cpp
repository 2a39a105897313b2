// Reads a whole 3352 x 2532 frame of a type-21 model-0 camera with one CC_READOUT_LINE per row
// through the dispatcher, the camera's channel served on the fake USB bus with memcpy: once
// plain, once with seven bad columns repaired and the hot-pixel filter at strength 8. Each is
// timed against a memcpy of the frame's bytes in the same run; heap allocations during the
// readout are counted (the library makes none per line).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AllocationCount.h"
#include "DriverHandleRecord.h"
#include "MorvBenchSupport.h"
#include "MorvCameraSim.h"
#include "TestAccess.h"
#include "benchcommon/ratio.h"
#include "morvudrv.h"

namespace {

namespace fu = zanttest::fakeusb;
using Seconds = std::chrono::duration<double>;

constexpr int WIDTH = 3352;
constexpr int HEIGHT = 2532;
constexpr std::size_t FRAME_BYTES = std::size_t{WIDTH} * HEIGHT * 2;

void control(uint16_t index, uint64_t value) {
    SetDriverControlParams p{index, value};
    if (MORVUnivDrvCommand(CC_SET_DRIVER_CONTROL, &p, nullptr) != 0) std::abort();
}

void MorvReadout(benchmark::State& state) {
    const bool cleanUp = state.range(0) != 0;
    auto camera = morvbench::quietCamera(morvsim::ENGINE_MOXTAN, morvsim::Endpoints::PixelPipeRight);
    camera->pixels.resize(FRAME_BYTES);
    for (std::size_t i = 0; i < FRAME_BYTES; i += 2) {  // a smooth ramp with little-endian pixels
        const auto v = static_cast<uint16_t>(1000 + (i / 2) % WIDTH);
        camera->pixels[i] = static_cast<uint8_t>(v);
        camera->pixels[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    morvbench::openOnFakeBus(camera);
    morv::DriverHandleRecord& r = morvbench::linkedType21(0);
    r.highestCCD = 0;
    r.ccdGeometry[0].leftColumns = 0;
    r.ccdGeometry[0].width = r.ccdGeometry[0].totalWidth = WIDTH;
    r.ccdGeometry[0].columnFactors[0] = 1;
    r.readoutWindow.height = HEIGHT;
    control(17, cleanUp ? 1 : 0);
    control(18, cleanUp ? 8 : 0);
    const uint16_t columns[7] = {11, 500, 1001, 1700, 2200, 2900, 3300};
    std::memcpy(r.columnRecord.columnData, columns, sizeof columns);

    std::vector<uint16_t> frame(std::size_t{WIDTH} * HEIGHT);
    std::vector<uint8_t> reference(FRAME_BYTES);
    double readSeconds = 0;
    double copySeconds = 0;
    uint64_t readoutAllocations = 0;
    ReadoutLineParams line{0, 0, 0, WIDTH};
    for (auto _ : state) {
        camera->rewindPixels();
        fu::clearTransfers();
        r.imagingReadoutStarted = 0;
        r.leftPixelsTotal = std::size_t{WIDTH} * HEIGHT;
        const uint64_t allocationsBefore = morvbench::allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (int row = 0; row < HEIGHT; ++row)
            if (MORVUnivDrvCommand(CC_READOUT_LINE, &line, frame.data() + std::size_t{WIDTH} * row) != 0) std::abort();
        const auto t1 = std::chrono::steady_clock::now();
        readoutAllocations = morvbench::allocations.load() - allocationsBefore;
        std::memcpy(reference.data(), camera->pixels.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        readSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    if (frame[5] != 1005 || frame[std::size_t{WIDTH} * 7 + 3000] != 4000) std::abort();
    (void)MORVUnivDrvCommand(CC_CLOSE_DRIVER, nullptr, nullptr);
    fu::unplug(*camera);
    benchcommon::ratioCounters(state, "read_ms", readSeconds, "memcpy_ms", copySeconds);
    state.counters["allocations_per_frame"] = static_cast<double>(readoutAllocations);
    state.SetLabel(cleanUp ? "with clean-up, ratio target <= 8" : "no clean-up, ratio target <= 3");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

BENCHMARK(MorvReadout)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
