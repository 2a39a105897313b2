// Reads one frame of 1,168,944 bytes (72 pieces) through USBIDRIVER_ReadPixelPipe on the fake USB
// bus, whose camera serves a pre-filled buffer with memcpy, against one memcpy of the same bytes.
// A ratio near 1 means the pixel path adds no copy of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MorvBenchSupport.h"
#include "MorvCameraSim.h"
#include "TestAccess.h"
#include "USBDeviceAccess.h"
#include "benchcommon/ratio.h"
#include "morvudrv.h"

namespace {

namespace fu = zanttest::fakeusb;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t FRAME_BYTES = 1168944;

void MorvUSBPixels(benchmark::State& state) {
    auto camera = morvbench::quietCamera(morvsim::ENGINE_NOLLIN, morvsim::Endpoints::PixelPipe);
    camera->pixels.resize(FRAME_BYTES);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) camera->pixels[i] = static_cast<uint8_t>(i * 31);
    morvbench::openOnFakeBus(camera);

    std::vector<uint8_t> frame(FRAME_BYTES);
    std::vector<uint8_t> reference(FRAME_BYTES);
    double readSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        camera->rewindPixels();
        const auto t0 = std::chrono::steady_clock::now();
        const uint32_t got = morv::USBIDRIVER_ReadPixelPipe(frame.data(), FRAME_BYTES);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(reference.data(), camera->pixels.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        if (got != FRAME_BYTES) std::abort();
        fu::clearTransfers();
        readSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    if (std::memcmp(frame.data(), camera->pixels.data(), FRAME_BYTES) != 0) std::abort();
    (void)MORVUnivDrvCommand(CC_CLOSE_DRIVER, nullptr, nullptr);
    fu::unplug(*camera);  // the next run plugs its own
    benchcommon::ratioCounters(state, "read_ms", readSeconds, "memcpy_ms", copySeconds);
    state.SetLabel("ratio target <= 1.5");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FRAME_BYTES));
}

BENCHMARK(MorvUSBPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
