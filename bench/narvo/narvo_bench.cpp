// Narvo read-out and image corrections on the fake USB bus, each printed as a ratio to a memcpy
// of the same frame bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NarvoCameraModel.h"
#include "benchcommon/ratio.h"
#include "narvo.h"
#include "zanttest/fake_libusb.h"

namespace {

namespace fu = zanttest::fakeusb;
using narvotest::FinalCamera;

constexpr int kRows = 1024, kCols = 1280;
constexpr int kProRows = 2300, kProCols = 4096;

std::vector<std::uint8_t> randomFrame(int rows, int cols) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> level(100, 4000);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rows) * cols * 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const int v = level(rng);
        bytes[i] = static_cast<std::uint8_t>(v);
        bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return bytes;
}

// Camera numbers: 1 product 3 reading black columns, 2 product 7, 3 and 4 product 9.
struct Bus {
    Bus() {
        qzUsb_init();
        qzUsb_setLogging(0);
        fu::setDataLogLimit(0);
        add(1, 3, randomFrame(kRows, kCols + 16));
        add(2, 7, randomFrame(kRows, kCols));
        add(3, 9, randomFrame(kRows, kCols));
        add(4, 9, randomFrame(kProRows, kProCols));
        gReadBlack[0] = 1;
        qzUsb_cmd_setRoi(1, 0, 0, kCols - 1, kRows - 1);
        for (int j = 0; j < QZ_IBIS_COLUMNS; ++j) gBlackOffsets[j] = 300 + j % 17;
        for (int j = 0; j < QZ_PRO_COLUMNS; ++j) gProBlackColOffsets[j] = j % 11 - 5;
    }
    void add(int n, std::uint16_t product, std::vector<std::uint8_t> frame) {
        auto camera = fu::plug(std::make_shared<FinalCamera>(product, static_cast<std::uint16_t>(n), false));
        camera->frame = std::move(frame);
        gCamerasFound[n - 1] = qzCamDbEntry{0x1887, 2, product, static_cast<std::uint16_t>(n), nullptr};
        (void)qzUsb_OpenCamera(n);
        cameras.push_back(camera);
    }
    std::vector<std::shared_ptr<FinalCamera>> cameras;
};

Bus& bus() {
    static Bus b;
    return b;
}

void readFrame(benchmark::State& state, int n, int filter, int rows, int cols) {
    bus();
    std::vector<std::uint16_t> out(static_cast<std::size_t>(rows) * cols);
    qzUsb_cmd_setImageFilter(n, filter);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qzUsb_cmd_getRawFrame(n, rows, cols, out.data()));
        fu::clearTransfers();
    }
    qzUsb_cmd_setImageFilter(n, 0);
}

template <class F>
void inPlace(benchmark::State& state, int rows, int cols, F step) {
    const auto bytes = randomFrame(rows, cols);
    std::vector<std::uint16_t> image(static_cast<std::size_t>(rows) * cols);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    for (auto _ : state) {
        step(image.data());
        benchmark::ClobberMemory();
    }
}

void registerAll() {
    const auto us = benchmark::kMicrosecond;
    benchmark::RegisterBenchmark("memcpy/1280x1024", benchcommon::memcpyFrame, kRows, kCols)->Unit(us);
    benchmark::RegisterBenchmark("memcpy/4096x2300", benchcommon::memcpyFrame, kProRows, kProCols)->Unit(us);
    for (int filter = 0; filter <= 3; ++filter)
        benchmark::RegisterBenchmark(("p3_black_readout/filter" + std::to_string(filter)).c_str(),
                                     [filter](benchmark::State& s) { readFrame(s, 1, filter, kRows, kCols); })
            ->Unit(us);
    benchmark::RegisterBenchmark("p7_readout", [](benchmark::State& s) {
        readFrame(s, 2, 0, kRows, kCols);
    })->Unit(us);
    benchmark::RegisterBenchmark("p9_readout", [](benchmark::State& s) {
        readFrame(s, 3, 0, kRows, kCols);
    })->Unit(us);
    benchmark::RegisterBenchmark("p9_readout_4096x2300", [](benchmark::State& s) {
        readFrame(s, 4, 0, kProRows, kProCols);
    })->Unit(us);
    benchmark::RegisterBenchmark("row_levelling", [](benchmark::State& s) {
        inPlace(s, kRows, kCols + 16,
                [](std::uint16_t* f) { qzImage_doFullFrameRowLevelNormalization(f, kCols + 16, kRows); });
    })->Unit(us);
    benchmark::RegisterBenchmark("mean_3x3", [](benchmark::State& s) {
        inPlace(s, kRows, kCols, [](std::uint16_t* f) { qzImage_do_3x3_kernel(kRows, kCols, f); });
    })->Unit(us);
    benchmark::RegisterBenchmark("mean_5x5", [](benchmark::State& s) {
        inPlace(s, kRows, kCols, [](std::uint16_t* f) { qzImage_do_5x5_kernel(kRows, kCols, f); });
    })->Unit(us);
    benchmark::RegisterBenchmark("hot_pixel", [](benchmark::State& s) {
        inPlace(s, kRows, kCols, [](std::uint16_t* f) { qzImage_do_hotPixel_kernel(kRows, kCols, f); });
    })->Unit(us);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const benchcommon::RatioTarget targets[] = {
        {"p3_black_readout/filter0", "memcpy/1280x1024", 30},
        {"p3_black_readout/filter1", "memcpy/1280x1024", 45},
        {"p3_black_readout/filter2", "memcpy/1280x1024", 50},
        {"p3_black_readout/filter3", "memcpy/1280x1024", 70},
        {"p7_readout", "memcpy/1280x1024", 25},
        {"p9_readout", "memcpy/1280x1024", 25},
        {"p9_readout_4096x2300", "memcpy/4096x2300", 25},
        {"row_levelling", "memcpy/1280x1024", 25},
        {"mean_3x3", "memcpy/1280x1024", 25},
        {"mean_5x5", "memcpy/1280x1024", 30},
        {"hot_pixel", "memcpy/1280x1024", 50},
    };
    benchcommon::printRatios(reporter, targets, 28, "x memcpy");
    benchmark::Shutdown();
    return 0;
}
