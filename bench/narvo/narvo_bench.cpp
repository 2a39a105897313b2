// Narvo read-out and image corrections on the fake USB bus, each printed as a ratio to a memcpy
// of the same bytes timed in the same loop, beside its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NarvoCameraModel.h"
#include "NarvoImage.h"
#include "benchcommon/ratio.h"
#include "narvo.h"
#include "zanttest/fake_libusb.h"

namespace {

namespace fu = zanttest::fakeusb;
using narvotest::FinalCamera;

// Cameras 1 to 3 use the smaller frame; camera 1 also sends 16 black columns on each row, so its
// wire rows are kCols + 16 wide.
constexpr int kRows = 1024, kCols = 1280;
constexpr int kProRows = 2300, kProCols = 4096;

// The fixed seed makes every call of the same size return the same bytes. Each sample is a 16-bit
// little-endian level from 100 to 4000: 3000 (0x0BB8) is stored as 0xB8 and then 0x0B. The byte
// count is rows * cols * 2.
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
    // Builds the fake bus once and plugs in all four cameras. It then turns on black-column
    // reading for camera 1 (index 0) and fills the black offsets. The Pro offsets run from -5 to
    // +5.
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
    // n is 1-based: it is the camera number, and its database entry goes in slot n - 1. The
    // returned open status is ignored.
    void add(int n, std::uint16_t product, std::vector<std::uint8_t> frame) {
        auto camera = fu::plug(std::make_shared<FinalCamera>(product, static_cast<std::uint16_t>(n), false));
        camera->frame = std::move(frame);
        gCamerasFound[n - 1] = qzCamDbEntry{0x1887, 2, product, static_cast<std::uint16_t>(n), nullptr};
        (void)qzUsb_OpenCamera(n);
        cameras.push_back(camera);
    }
    std::vector<std::shared_ptr<FinalCamera>> cameras;
};

// The function-local static builds the bus on first use and shares it across every read-out
// benchmark.
Bus& bus() {
    static Bus b;
    return b;
}

// A read-out (the camera's copy onto the bus, then the corrections and the filter) against a
// memcpy of the bytes on the wire.
void readFrame(benchmark::State& state, int n, int filter, int rows, int cols, int wireCols) {
    // This is the camera's own wire frame, which the setup lambda evicts from cache before each
    // pass.
    const auto& wire = bus().cameras[static_cast<std::size_t>(n - 1)]->frame;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(rows) * cols);
    // The filter stays set for the whole benchmark and is reset to 0 afterwards, so the next
    // benchmark on this camera reads unfiltered.
    qzUsb_cmd_setImageFilter(n, filter);
    // The memcpy baseline copies the wire bytes, not the output. For camera 1 that is 1024 * 1296
    // * 2 = 2,654,208 bytes, against 2,621,440 bytes of output.
    benchcommon::againstMemcpy(
        state, static_cast<std::size_t>(rows) * wireCols * 2,
        [&] {
            benchmark::DoNotOptimize(qzUsb_cmd_getRawFrame(n, rows, cols, out.data()));
            fu::clearTransfers();
        },
        [&] {  // the frame comes from the camera, and lands in the caller's memory, uncached
            benchcommon::evict(wire.data(), wire.size());
            benchcommon::evict(out.data(), out.size() * 2);
        });
    qzUsb_cmd_setImageFilter(n, 0);
}

template <class F>
void inPlace(benchmark::State& state, int rows, int cols, F step) {
    // Both lambdas work on the same image. The second one restores the unfiltered frame and evicts
    // it before the next timed step.
    const auto bytes = randomFrame(rows, cols);
    std::vector<std::uint16_t> image(static_cast<std::size_t>(rows) * cols);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    // Each pass filters the fresh frame: a filtered one has lost its hot pixels and its noise.
    benchcommon::againstMemcpy(state, bytes.size(), [&] { step(image.data()); },
                               [&] {
                                   std::memcpy(image.data(), bytes.data(), bytes.size());
                                   benchcommon::evict(image.data(), bytes.size());
                               });
}

// The names must match the registered names exactly. Each number is the largest acceptable ratio
// of the benchmark's time to the memcpy time.
const benchcommon::Target kTargets[] = {
    {"p3_black_readout/filter0", 2},  {"p3_black_readout/filter1", 6}, {"p3_black_readout/filter2", 6},
    {"p3_black_readout/filter3", 6},  {"p7_readout", 2},               {"p7_readout/filter1", 6},
    {"p7_readout/filter2", 6},        {"p7_readout/filter3", 6},       {"p9_readout", 2},
    {"p9_readout_4096x2300", 2},      {"row_levelling", 2},            {"mean_3x3", 4},
    {"mean_5x5", 4},                  {"hot_pixel", 4},
};

// UseManualTime lets againstMemcpy report the timed part itself, without the setup that restores
// and evicts the buffers.
void registerAll() {
    const auto us = benchmark::kMicrosecond;
    const double minTime = benchcommon::minTime(0.5);
    auto add = [&](const std::string& name, auto body) {
        benchmark::RegisterBenchmark(name.c_str(), body)->UseManualTime()->Unit(us)->MinTime(minTime);
    };
    for (int filter = 0; filter <= 3; ++filter)
        add("p3_black_readout/filter" + std::to_string(filter),
            [filter](benchmark::State& s) { readFrame(s, 1, filter, kRows, kCols, kCols + 16); });
    add("p7_readout", [](benchmark::State& s) { readFrame(s, 2, 0, kRows, kCols, kCols); });
    for (int filter = 1; filter <= 3; ++filter)
        add("p7_readout/filter" + std::to_string(filter),
            [filter](benchmark::State& s) { readFrame(s, 2, filter, kRows, kCols, kCols); });
    add("p9_readout", [](benchmark::State& s) { readFrame(s, 3, 0, kRows, kCols, kCols); });
    add("p9_readout_4096x2300", [](benchmark::State& s) { readFrame(s, 4, 0, kProRows, kProCols, kProCols); });
    add("row_levelling", [](benchmark::State& s) {
        // Row levelling runs over the full width, black columns included. It takes columns before
        // rows, unlike the kernels below.
        inPlace(s, kRows, kCols + 16,
                [](std::uint16_t* f) { qzImage_doFullFrameRowLevelNormalization(f, kCols + 16, kRows); });
    });
    add("mean_3x3", [](benchmark::State& s) {
        inPlace(s, kRows, kCols, [](std::uint16_t* f) { qzImage_do_3x3_kernel(kRows, kCols, f); });
    });
    add("mean_5x5", [](benchmark::State& s) {
        inPlace(s, kRows, kCols, [](std::uint16_t* f) { qzImage_do_5x5_kernel(kRows, kCols, f); });
    });
    add("hot_pixel", [](benchmark::State& s) {
        inPlace(s, kRows, kCols, [](std::uint16_t* f) { qzImage_do_hotPixel_kernel(kRows, kCols, f); });
    });
}

}  // namespace

// Initialize removes the benchmark library's own flags from argv. The baseline switch must come
// before RunSpecifiedBenchmarks so that every benchmark times the same loops.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // ZANT_NARVO_BASELINE=1 times the loops every x86-64 processor runs, not the AVX2 ones.
    if (std::getenv("ZANT_NARVO_BASELINE") != nullptr) narvo::allowWideLoopsForTests(false);
    registerAll();
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The targets print after all runs, because the reporter has to collect every ratio first. 28
    // is the width of the name column.
    benchcommon::printTargets(reporter, kTargets, 28);
    benchmark::Shutdown();
    return 0;
}
