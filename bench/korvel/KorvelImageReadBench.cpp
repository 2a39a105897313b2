// Reads a 4096 x 4096 image (32 MiB) through CamUsbIo::GetImageData on the fake USB bus, whose
// camera serves a pre-filled buffer with memcpy, against the physical reference of one memcpy
// of the same bytes. A ratio near 1 means the transport adds no copy of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CamUsbIo.h"
#include "KrvLoggerTestAccess.h"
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

class SilentLog : public ILog {
    void Write(const std::string&, const std::string&) override {}
};

void KorvelImageRead(benchmark::State& state) {
    KrvLoggerTestAccess::SetSink(std::make_shared<SilentLog>());  // keep the system log out of it
    fu::setDataLogLimit(0);
    auto camera = std::make_shared<FrameCamera>();
    fu::plugDevice(camera);
    BenchCamUsbIo io;
    std::vector<uint16_t> image(kPixels);
    std::vector<uint8_t> reference(kBytes);

    double readSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const uint16_t* before = image.data();
        const auto t0 = std::chrono::steady_clock::now();
        io.GetImageData(image);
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
    const double iterations = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readSeconds / iterations * 1e3;
    state.counters["memcpy_ms"] = copySeconds / iterations * 1e3;
    state.counters["ratio"] = readSeconds / copySeconds;
    state.SetLabel("ratio target <= 1.5");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK(KorvelImageRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
