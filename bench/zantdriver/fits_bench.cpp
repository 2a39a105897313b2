// A camera's frame delivery, part by part, for a 6000 x 4000 16-bit frame (48 MB): the FITS
// write from the chip buffer beside cfitsio alone writing the same image into memory, the
// base64 encoding of the result beside a memcpy of the encoded bytes, and the whole delivery
// into a sink that encodes and discards (for information). Ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchcommon/ratio.h"
#include "fitsimage.h"
#include "outbox.h"
#include "zant/ccd.h"
#include "zant/wire.h"

namespace {

constexpr int W = 6000, H = 4000;

class BenchCamera : public ZANT::CCD {
public:
    const char* getDefaultName() override { return "Bench Camera"; }
};

BenchCamera& camera() {
    static BenchCamera* cam = [] {
        auto* c = new BenchCamera;
        c->ISGetProperties(nullptr);
        char connect[] = "CONNECT";
        char* names[] = {connect};
        ISState on[] = {SWITCH_ON};
        c->ISNewSwitch(c->getDeviceName(), "CONNECTION", on, names, 1);
        c->SetCCDParams(W, H, 16, 3.9f, 3.9f);
        c->PrimaryCCD.setFrameBufferSize(W * H * 2);
        uint8_t* p = c->PrimaryCCD.getFrameBuffer();
        for (std::size_t i = 0; i < static_cast<std::size_t>(W) * H * 2; ++i)
            p[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        c->PrimaryCCD.setExposureDuration(30);
        return c;
    }();
    return *cam;
}

zant::FitsImage chipImage() {
    zant::FitsImage image;
    image.pixels = camera().PrimaryCCD.getFrameBuffer();
    image.width = W;
    image.height = H;
    image.bits = 16;
    return image;
}

bool writeFitsPart(std::string& error) {
    BenchCamera& cam = camera();
    zant::MemoryFits fits;
    const bool ok = zant::writeFitsImage(
        chipImage(), [&](fitsfile* f, int*) { cam.addFITSKeywords(f, &cam.PrimaryCCD); }, fits, error);
    benchmark::DoNotOptimize(fits.data());
    return ok;
}

// cfitsio by itself: the same image into a memory file of the same size.
bool writeCfitsioAlone() {
    const uint8_t* pixels = camera().PrimaryCCD.getFrameBuffer();
    std::size_t size = static_cast<std::size_t>(W) * H * 2 + 5 * 2880;
    void* mem = std::malloc(size);
    int status = 0;
    fitsfile* f = nullptr;
    long axes[2] = {W, H};
    fits_create_memfile(&f, &mem, &size, 2880, std::realloc, &status);
    fits_create_img(f, USHORT_IMG, 2, axes, &status);
    fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(W) * H, const_cast<uint8_t*>(pixels), &status);
    fits_close_file(f, &status);
    benchmark::DoNotOptimize(mem);
    std::free(mem);
    return status == 0;
}

double fitsSeconds = 0, cfitsioSeconds = 0;

// Both in the same loop, timed by hand, so they see the same machine load.
void fitsPart(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::string error;
        auto t0 = Clock::now();
        if (!writeCfitsioAlone()) state.SkipWithError("cfitsio failed");
        auto t1 = Clock::now();
        if (!writeFitsPart(error)) state.SkipWithError(error.c_str());
        auto t2 = Clock::now();
        cfitsioSeconds += std::chrono::duration<double>(t1 - t0).count();
        fitsSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchcommon::ratioCounters(state, "fits_ms", fitsSeconds, "cfitsio_ms", cfitsioSeconds);
}

std::vector<unsigned char>& fitsBytes() {
    static std::vector<unsigned char> bytes = [] {
        zant::MemoryFits fits;
        std::string error;
        zant::writeFitsImage(chipImage(), {}, fits, error);
        const auto* p = static_cast<const unsigned char*>(fits.data());
        return std::vector<unsigned char>(p, p + fits.size());
    }();
    return bytes;
}

void encode(benchmark::State& state) {
    const auto& in = fitsBytes();
    std::string out;
    zant::wire::base64Append(out, in.data(), in.size());  // the output's pages are touched once, as memcpy's
    for (auto _ : state) {
        out.clear();
        zant::wire::base64Append(out, in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void memcpyEncoded(benchmark::State& state) {
    const std::size_t n = (fitsBytes().size() + 2) / 3 * 4;
    std::vector<char> a(n, 'A'), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void exposureComplete(benchmark::State& state) {
    BenchCamera& cam = camera();
    auto old = zant::setEventSink([](const zant::Event& ev) {
        std::string line = zant::toWire(ev);
        benchmark::DoNotOptimize(line.data());
    });
    for (auto _ : state) cam.ExposureComplete(&cam.PrimaryCCD);
    zant::setEventSink(old);
}

}  // namespace

// The framework's dispatch calls a program's entry functions; this program serves no client.
extern "C" {
void ISGetProperties(const char*) {}
void ISNewSwitch(const char*, const char*, ISState*, char*[], int) {}
void ISNewText(const char*, const char*, char*[], char*[], int) {}
void ISNewNumber(const char*, const char*, double[], char*[], int) {}
void ISNewBLOB(const char*, const char*, int[], int[], char*[], char*[], char*[], int) {}
void ISSnoopDevice(XMLEle*) {}
}

int main(int argc, char** argv) {
    zant::setEventSink([](const zant::Event&) {});
    // Each write of 48 MB touches fresh pages, which makes single runs noisy: run them longer.
    benchmark::RegisterBenchmark("fits_part_and_cfitsio", fitsPart)->Unit(benchmark::kMillisecond)->Iterations(benchcommon::shortened(10, 1));
    benchmark::RegisterBenchmark("encode", encode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy_encoded", memcpyEncoded)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("exposure_complete", exposureComplete)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double enc = 0, copy = 0, whole = 0;
    std::printf("\n");
    const double alone = cfitsioSeconds / 10;
    if (alone > 0)
        std::printf("FITS part / cfitsio alone:      %6.2f  target <= 1.10 %s\n", fitsSeconds / cfitsioSeconds,
                    fitsSeconds / cfitsioSeconds <= 1.1 ? "ok" : "MISSED");
    if (reporter.mean("encode", &enc) && reporter.mean("memcpy_encoded", &copy) && copy > 0)
        std::printf("encoding / memcpy of its output: %6.2f  (information)\n", enc / copy);
    if (reporter.mean("exposure_complete", &whole) && alone > 0)
        std::printf("whole delivery / cfitsio alone: %6.2f  (information)\n", whole / alone);
    benchmark::Shutdown();
    return 0;
}
