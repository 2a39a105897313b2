// The DSLR image readers against the decoder work they cannot avoid, each pair timed in the same
// loop on the same file: read_libraw against LibRaw's open, unpack and raw2image alone;
// read_jpeg (planes) and read_jpeg_mem (interleaved) against libjpeg decoding the same data into
// one interleaved buffer. The whole road of an exposure, camera file to FITS frame through the
// device, against the decoder plus cfitsio writing the same image to memory; the BLOB's base64
// encoding on its own.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libraw.h>

#include "benchcommon/ratio.h"
#include "gphoto_ccd.h"
#include "gphoto_ccd_testaccess.h"
#include "gphoto_readimage.h"
#include "imagefiles.h"
#include "outbox.h"
#include "zant/harness.h"
#include "zant/wire.h"
#include "zanttest/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// libjpeg's decode into one interleaved buffer, from the file when `path` is given (as
// read_jpeg reads it) or from memory.
void decodeInterleaved(const char* path, const std::string& jpeg, std::vector<uint8_t>& out) {
    FILE* file = path != nullptr ? fopen(path, "rb") : nullptr;
    if (path != nullptr && file == nullptr) std::abort();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    if (file != nullptr) {
        jpeg_stdio_src(&cinfo, file);
    } else {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    }
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
    out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (file != nullptr) fclose(file);
}

struct Frame {
    uint8_t* data = nullptr;
    size_t size = 0;
    int naxis = 0, w = 0, h = 0, bpp = 0;
    ~Frame() { free(data); }
};

constexpr int BIG_WIDTH = 6000, BIG_HEIGHT = 4000;

// A 6000 x 4000 CFA DNG in `dir`; its path.
std::string writeBigDng(const zanttest::TempDir& dir) {
    gphototest::DngLayout layout;
    layout.width = BIG_WIDTH;
    layout.height = BIG_HEIGHT;
    const std::string path = dir.file("big.dng");
    if (!gphototest::writeDng(path, layout)) std::abort();
    return path;
}

void ReadLibraw(benchmark::State& state) {
    zanttest::TempDir dir;
    const std::string path = writeBigDng(dir);
    Frame f;
    char pattern[8];
    double measured = 0, reference = 0;
    auto reader = [&] {
        const auto t0 = Clock::now();
        if (read_libraw(path.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp, pattern) != 0)
            std::abort();
        return Seconds(Clock::now() - t0).count();
    };
    auto decoder = [&] {
        const auto t0 = Clock::now();
        auto lib = std::make_unique<LibRaw>(0);
        if (lib->open_file(path.c_str(), 262144000) || lib->unpack() || lib->raw2image()) std::abort();
        benchmark::DoNotOptimize(lib->imgdata.rawdata.raw_image);
        lib->recycle();
        return Seconds(Clock::now() - t0).count();
    };
    bool readerFirst = true;
    for (auto _ : state) {
        // Alternate which goes first, so neither always finds the other's freed pages.
        const double r = readerFirst ? reader() : 0;
        const double d = decoder();
        const double r2 = readerFirst ? r : reader();
        readerFirst = !readerFirst;
        measured += r2;
        reference += d;
        state.SetIterationTime(r2);
    }
    benchcommon::ratioCounters(state, "reader_ms", measured, "libraw_ms", reference);
    state.SetLabel(measured / reference <= 1.05 ? "target <= 1.05: ok" : "target <= 1.05: MISSED");
}

template <bool InMemory>
void ReadJpeg(benchmark::State& state) {
    const int width = InMemory ? 1024 : 6000;
    const int height = InMemory ? 680 : 4000;
    const double target = InMemory ? 1.05 : 1.25;
    zanttest::TempDir dir;
    const std::string jpeg = gphototest::encodeJpeg(gphototest::testPicture(width, height, 3),
                                                    width, height, 3);
    const std::string path = dir.write("big.jpg", jpeg);
    Frame f;
    std::vector<uint8_t> interleaved;
    double measured = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        int rc;
        if (InMemory) {
            rc = read_jpeg_mem(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                               &f.data, &f.size, &f.naxis, &f.w, &f.h);
        } else {
            rc = read_jpeg(path.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h);
        }
        if (rc != 0) std::abort();
        const auto t1 = Clock::now();
        decodeInterleaved(InMemory ? nullptr : path.c_str(), jpeg, interleaved);
        benchmark::DoNotOptimize(interleaved.data());
        const auto t2 = Clock::now();
        measured += Seconds(t1 - t0).count();
        reference += Seconds(t2 - t1).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    benchcommon::ratioCounters(state, "reader_ms", measured, "libjpeg_ms", reference);
    const bool ok = measured / reference <= target;
    state.SetLabel(std::string("target <= ") + (InMemory ? "1.05" : "1.25") + (ok ? ": ok" : ": MISSED"));
}

// cfitsio writing an image to memory, as the device's delivery does: one pre-sized block.
size_t writeFitsToMemory(const void* pixels, int width, int height, int planes, int bits) {
    const size_t bytes = size_t(width) * height * planes * (bits / 8);
    size_t capacity = (bytes + 2880 - 1) / 2880 * 2880 + 4 * 2880;
    void* memory = malloc(capacity);
    fitsfile* f = nullptr;
    int status = 0;
    fits_create_memfile(&f, &memory, &capacity, 2880, realloc, &status);
    long axes[3] = {width, height, planes};
    fits_create_img(f, bits == 8 ? BYTE_IMG : USHORT_IMG, planes == 3 ? 3 : 2, axes, &status);
    fits_write_img(f, bits == 8 ? TBYTE : TUSHORT, 1, LONGLONG(width) * height * planes,
                   const_cast<void*>(pixels), &status);
    fits_close_file(f, &status);
    if (status != 0) std::abort();
    benchmark::DoNotOptimize(memory);
    free(memory);
    return bytes;
}

// A simulated device whose upload file is the camera file: each exposure runs the road from
// the file to the delivered FITS frame. The frame goes to a sink that only notes it, so neither
// the harness's copy nor the output's encoding is counted (the encoding is timed on its own).
class Road {
public:
    explicit Road(const std::string& file) : harness_("zant_gphoto_ccd") {
        harness_.bindWallClock(1700000000.0);
        harness_.getProperties();
        harness_.newSwitches("GPhoto CCD", "SIMULATION", {{"ENABLE", SWITCH_ON}});
        harness_.newSwitches("GPhoto CCD", "CONNECTION", {{"CONNECT", SWITCH_ON}});
        harness_.newTexts("GPhoto CCD", "CCD_UPLOAD_FILE", {{"PATH", file}});
        gphotoccd::deviceForTests(0)->PrimaryCCD.setPixelSize(4.3, 4.3);
        zant::setEventSink([this](const zant::Event& ev) {
            if (ev.kind == zant::Event::Kind::Set && ev.property == "CCD_IMAGE") delivered_ = true;
        });
    }
    ~Road() { gphotoccd::resetForTests(); }
    // Seconds from the end of the exposure to the delivered frame.
    double expose() {
        delivered_ = false;
        harness_.newNumbers("GPhoto CCD", "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 0.001}});
        const auto t0 = Clock::now();
        harness_.advance(1000);
        const double seconds = Seconds(Clock::now() - t0).count();
        if (!delivered_) std::abort();
        return seconds;
    }

private:
    zanttest::ScopedHome home_;
    zant::Harness harness_;
    bool delivered_ = false;
};

// Times the road from `file` against `reference` in the same loop, with the ratio and verdict.
template <class Reference>
void roadAgainst(benchmark::State& state, const std::string& file, const char* referenceName,
                 Reference reference) {
    Road road(file);
    double measured = 0, referenceSeconds = 0;
    bool roadFirst = true;
    for (auto _ : state) {
        // Alternate which goes first, so neither always finds the other's freed pages.
        double r = roadFirst ? road.expose() : 0;
        const auto t0 = Clock::now();
        reference();
        referenceSeconds += Seconds(Clock::now() - t0).count();
        if (!roadFirst) r = road.expose();
        roadFirst = !roadFirst;
        measured += r;
        state.SetIterationTime(r);
    }
    benchcommon::ratioCounters(state, "road_ms", measured, referenceName, referenceSeconds);
    state.SetLabel(measured / referenceSeconds <= 1.2 ? "target <= 1.2: ok" : "target <= 1.2: MISSED");
}

void RoadRaw(benchmark::State& state) {
    zanttest::TempDir dir;
    const std::string path = writeBigDng(dir);
    roadAgainst(state, path, "libraw_fits_ms", [&] {
        auto lib = std::make_unique<LibRaw>(0);
        if (lib->open_file(path.c_str(), 262144000) || lib->unpack() || lib->raw2image()) std::abort();
        writeFitsToMemory(lib->imgdata.rawdata.raw_image, BIG_WIDTH, BIG_HEIGHT, 1, 16);
        lib->recycle();
    });
}

void RoadJpeg(benchmark::State& state) {
    zanttest::TempDir dir;
    const std::string jpeg = gphototest::encodeJpeg(gphototest::testPicture(6000, 4000, 3), 6000, 4000, 3);
    const std::string path = dir.write("big.jpg", jpeg);
    std::vector<uint8_t> interleaved;
    roadAgainst(state, path, "libjpeg_fits_ms", [&] {
        decodeInterleaved(path.c_str(), jpeg, interleaved);
        writeFitsToMemory(interleaved.data(), 6000, 4000, 3, 8);
    });
}

// What the program's output adds to a 6000 x 4000 16-bit frame: its base64 text, timed alone.
void BlobEncoding(benchmark::State& state) {
    const std::vector<uint8_t> frame(size_t(6000) * 4000 * 2 + 2880 * 2, 0x5A);
    for (auto _ : state) {
        std::string text = zant::wire::base64Encode(frame.data(), frame.size());
        benchmark::DoNotOptimize(text.data());
    }
}

BENCHMARK(ReadLibraw)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(6.0));
BENCHMARK_TEMPLATE(ReadJpeg, false)->Name("ReadJpegPlanes")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));
BENCHMARK_TEMPLATE(ReadJpeg, true)->Name("ReadJpegMem")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));
BENCHMARK(RoadRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(4.0));
BENCHMARK(RoadJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(4.0));
BENCHMARK(BlobEncoding)->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
