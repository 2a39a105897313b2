// Reads a 4096 x 4096 Dovik frame (32 MiB) with Dovik::Get4kby4kImage on the fake USB bus,
// whose simulated camera serves a pre-filled buffer with memcpy, into an output that already
// has the frame's size; in the same loop one memcpy of the same bytes is the physical
// reference. memcpy_over_read near 1/3 means the read makes its three passes (zero-filled
// buffer, bulk copy into it, copy into the frame) and no more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Dovik.h"
#include "KorvelCameraSim.h"
#include "KrvCfgFixture.h"
#include "KrvLoggerTestAccess.h"
#include "VirtualClock.h"
#include "benchcommon/ratio.h"
#include "zanttest/fake_libusb.h"
#include "zanttest/tempdir.h"

namespace {

using Seconds = std::chrono::duration<double>;
constexpr std::size_t kPixels = 4096u * 4096u;
constexpr std::size_t kBytes = 2 * kPixels;

class SilentLog : public ILog {
    void Write(const std::string&, const std::string&) override {}
};

void DovikFrameRead(benchmark::State& state) {
    KrvLoggerTestAccess::SetSink(std::make_shared<SilentLog>());
    krvtest::VirtualClock clock;  // the camera's waits take no time
    zanttest::ScopedHome home;
    krvtest::writeSampleConfig(home.prefix());
    krvtest::SampleCamera row = krvtest::sampleCamera(360);
    row.imagingColumns = 4096;
    row.imagingRows = 4096;
    row.numAdOutputs = 4;
    std::vector<std::string> cells = krvtest::matrixRowCells(row);
    cells[9] = std::to_string(2 * (2048 + 8));
    cells[12] = "0";
    cells[37] = cells[38] = "0";
    krvtest::writeCfgFile(home.prefix(), "kvnmatrix.txt", krvtest::matrixText({krvtest::joinCells(cells)}));

    zanttest::fakeusb::reset();
    zanttest::fakeusb::setDataLogLimit(0);
    auto sim = zanttest::fakeusb::plug(std::make_shared<krvtest::KorvelCameraSim>(0x0020, 5, 360, 110));
    CamInfo::StrDb db = CamInfo::GetNoOpDb();
    for (auto& text : db.Texts) text = CamInfo::NotSet;
    db.Texts[CamInfo::StrDb_CameraId] = "360";
    sim->storeStrDb(db);
    Dovik cam;
    cam.OpenConnection("usb", "5", 110, 360);
    cam.Init();
    cam.SetRoiStartRow(0);
    cam.SetRoiNumRows(4096);
    cam.SetRoiStartCol(0);
    cam.SetRoiNumCols(4096);
    sim->frame = krvtest::quadCopyFrame(4096, 4096, 0);

    std::vector<uint16_t> image(kPixels);
    std::vector<uint8_t> reference(kBytes);
    double readSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cam.StartExposure(0.001, true);
        zanttest::fakeusb::clearTransfers();
        state.ResumeTiming();
        const uint16_t* before = image.data();
        const auto t0 = std::chrono::steady_clock::now();
        cam.Get4kby4kImage(image);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(reference.data(), sim->image.data(), kBytes);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        if (image.data() != before) std::abort();  // an output of the frame's size is kept
        readSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    if (image[kPixels - 1] != krvtest::pattern(4095, 4095)) std::abort();
    benchcommon::ratioCounters(state, "read_ms", readSeconds, "memcpy_ms", copySeconds);
    state.counters["memcpy_over_read"] = copySeconds / readSeconds;
    state.SetLabel("memcpy_over_read target >= 0.25");
}

BENCHMARK(DovikFrameRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
