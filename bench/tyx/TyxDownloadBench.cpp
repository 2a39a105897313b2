// One exposure start and the download of a 4096 x 4096 image through the libftdi1 fake: the
// transfer command, the row reads into the camera object's buffer, the auto-zero step over 8192
// overscan pixels, the remap of 10,000 hot pixels with the log off, and the zero-adjusted copy
// into the caller's array; against a memcpy of the same 32 MiB in the same loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CCCDCamera.h"
#include "HotPixelMap.h"
#include "TyxCameraSim.h"
#include "benchcommon/ratio.h"

namespace {

using Seconds = std::chrono::duration<double>;
constexpr int kSide = 4096;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;
constexpr std::size_t kBytes = kPixels * 2;

void TyxImageDownload(benchmark::State& state) {
    tyxtest::TyxHome home(false);  // a private home folder, real time

    HotPixelMap map;
    map.SerialNumber = "BENCH1";
    map.Enable = true;
    for (int i = 0; i < 10000; ++i) map.Pixels.push_back({(i * 7919) % kSide, (i * 104729) % kSide});
    map.Save();

    auto camera = zanttest::fakeftdi::plug(std::make_shared<tyxtest::TyxCamera>(0xEB48, "Cam", "BENCH1"));
    camera->details.serial = "BENCH1";
    camera->details.columns = kSide;
    camera->details.rows = kSide;
    camera->overscanPixels = 8192;
    auto frame = std::make_shared<tyxtest::Bytes>(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) (*frame)[i] = static_cast<std::uint8_t>(i * 31);
    camera->frame = frame;

    CCCDCamera cam;
    cam.put_UseStructuredExceptions(false);
    if (cam.put_Connected(true) != 0) std::abort();
    std::vector<std::uint16_t> image(kPixels);
    std::vector<std::uint8_t> reference(kBytes);

    double downloadSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (cam.StartExposure(0.0, true) != 0) std::abort();
        if (cam.get_ImageArray(image.data()) != 0) std::abort();
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(reference.data(), frame->data(), kBytes);
        benchmark::DoNotOptimize(reference.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        downloadSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    // The download delivered the frame, zero-adjusted (overscan 1000, zero level 1100).
    for (std::size_t i : {std::size_t{1}, kPixels / 2 + 1, kPixels - 3}) {
        const int raw = (*frame)[2 * i] | ((*frame)[2 * i + 1] << 8);
        if (image[i] != std::min(raw + 100, 64000) && image[i] != 1200) std::abort();
    }
    benchcommon::ratioCounters(state, "download_ms", downloadSeconds, "memcpy_ms", copySeconds);
    state.SetLabel("ratio target <= 20");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK(TyxImageDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));

}  // namespace

BENCHMARK_MAIN();
