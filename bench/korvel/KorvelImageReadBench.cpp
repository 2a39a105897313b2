// Reads a 4096 x 4096 image (32 MiB) on the fake USB bus, whose camera serves a pre-filled
// buffer with memcpy, against the physical reference of one memcpy of the same bytes: through
// the transport (CamUsbIo::GetImageData) and through the register front end over a Tarvik-line
// transport (CameraIo::GetImageData). A ratio near 1 means neither adds a copy of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CamUsbIo.h"
#include "CameraIo.h"
#include "KrvLoggerTestAccess.h"
#include "TarvikBasedUsbIo.h"
#include "benchcommon/ratio.h"
#include "zanttest/fake_libusb.h"

namespace {

namespace fu = zanttest::fakeusb;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kPixels = 4096u * 4096u;
constexpr std::size_t kBytes = 2 * kPixels;

// A camera whose bulk endpoint copies from a pre-filled frame.
class FrameCamera : public fu::Device {
public:
    FrameCamera() : fu::Device(0x125C, 0x0030), frame(kBytes) {
        address = 4;
        for (std::size_t i = 0; i < kBytes; ++i) frame[i] = static_cast<uint8_t>(i * 31);
    }
    fu::Reply bulkIn(uint8_t, uint8_t* data, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, kBytes - position);
        std::memcpy(data, frame.data() + position, n);
        position = (position + n) % kBytes;
        return fu::Reply::done(n);
    }
    std::vector<uint8_t> frame;
    std::size_t position = 0;
};

class BenchCamUsbIo : public CamUsbIo {
public:
    BenchCamUsbIo() : CamUsbIo("4", 0x1FF000, false) {}
    void SetSerialNumber(const std::string&) override {}
    std::string GetSerialNumber() override { return {}; }
    void ReadHeader(Eeprom::Header&) override {}
};

class BenchFrontEnd : public CameraIo {
public:
    BenchFrontEnd() : CameraIo(CamModel::Interface_Usb) { m_CamIo = std::make_shared<TarvikBasedUsbIo>("4"); }
    uint16_t GetId() override { return 0; }
};

class SilentLog : public ILog {
    void Write(const std::string&, const std::string&) override {}
};

// Times read(image) against a memcpy of the same bytes, iteration by iteration.
template <class Make>
void readFrames(benchmark::State& state, Make make) {
    KrvLoggerTestAccess::SetSink(std::make_shared<SilentLog>());  // keep the system log out of it
    fu::reset();
    fu::setDataLogLimit(0);
    auto camera = std::make_shared<FrameCamera>();
    fu::plugDevice(camera);
    auto io = make();
    std::vector<uint16_t> image(kPixels);
    std::vector<uint8_t> reference(kBytes);

    double readSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const uint16_t* before = image.data();
        const auto t0 = std::chrono::steady_clock::now();
        io->GetImageData(image);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(reference.data(), camera->frame.data(), kBytes);
        benchmark::DoNotOptimize(reference.data());
        const auto t2 = std::chrono::steady_clock::now();
        if (image.data() != before || image.size() != kPixels) std::abort();  // no reallocation
        fu::clearTransfers();

        readSeconds += Seconds(t1 - t0).count();
        copySeconds += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    if (std::memcmp(image.data(), camera->frame.data(), kBytes) != 0) std::abort();
    benchcommon::ratioCounters(state, "read_ms", readSeconds, "memcpy_ms", copySeconds);
    constexpr double kTarget = 1.2;
    state.SetLabel(readSeconds <= kTarget * copySeconds ? "ratio target <= 1.2 ok" : "ratio target <= 1.2 MISSED");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void KorvelImageRead(benchmark::State& state) {
    readFrames(state, [] { return std::make_unique<BenchCamUsbIo>(); });
}

void KorvelFrontEndImageRead(benchmark::State& state) {
    readFrames(state, [] { return std::make_unique<BenchFrontEnd>(); });
}

BENCHMARK(KorvelImageRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));
BENCHMARK(KorvelFrontEndImageRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
