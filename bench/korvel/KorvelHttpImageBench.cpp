// Fetches a 4096 x 4096 image (32 MiB) from the loopback camera simulator through each
// Ethernet transport's GetImageData, and in the same run times a memcpy of the same bytes.
// Prints the fetch time as a ratio to the wire time of those bytes on a 1 Gbit/s camera link
// (target <= 0.5) and as a ratio to the memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KorvelHttpSim.h"
#include "KrvLoggerTestAccess.h"
#include "OskaEthernetIo.h"
#include "QuelmEthernetIo.h"
#include "benchcommon/ratio.h"

namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::size_t kPixels = 4096u * 4096u;
constexpr std::size_t kBytes = 2 * kPixels;
constexpr double kWireSeconds = kBytes * 8.0 / 1e9;  // 1 Gbit/s

class SilentLog : public ILog {
    void Write(const std::string&, const std::string&) override {}
};

std::vector<uint16_t> frame() {
    std::vector<uint16_t> pixels(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    return pixels;
}

template <class Camera, class Transport>
void fetchFrames(benchmark::State& state) {
    KrvLoggerTestAccess::SetSink(std::make_shared<SilentLog>());  // keep the system log out of it
    const std::vector<uint16_t> pixels = frame();
    Camera camera;
    camera.model.setImage(pixels);
    Transport io(camera.server.address());
    std::vector<uint16_t> image(kPixels);
    std::vector<uint16_t> reference(kPixels);

    double fetchSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const uint16_t* before = image.data();
        const auto t0 = std::chrono::steady_clock::now();
        io.GetImageData(image);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(reference.data(), pixels.data(), kBytes);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        if (image.data() != before) std::abort();  // the caller's vector is never reallocated
        fetchSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    if (image != pixels) std::abort();
    const double iterations = static_cast<double>(state.iterations());
    benchcommon::ratioCounters(state, "fetch_ms", fetchSeconds, "memcpy_ms", copySeconds);
    state.counters["wire_ratio"] = fetchSeconds / iterations / kWireSeconds;
    state.SetLabel("wire_ratio target <= 0.5");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void OskaEthernetImage(benchmark::State& state) {
    fetchFrames<krvtest::OskaHttpCamera, OskaEthernetIo>(state);
}

void QuelmEthernetImage(benchmark::State& state) {
    fetchFrames<krvtest::QuelmHttpCamera, QuelmEthernetIo>(state);
}

BENCHMARK(OskaEthernetImage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));
BENCHMARK(QuelmEthernetImage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));

}  // namespace

BENCHMARK_MAIN();
