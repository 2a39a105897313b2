// The DSLR image readers against the decoder work they cannot avoid, each pair timed in the same
// loop on the same file: read_libraw against LibRaw's open, unpack and raw2image alone;
// read_jpeg (planes) and read_jpeg_mem (interleaved) against libjpeg decoding the same data into
// one interleaved buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libraw.h>

#include "benchcommon/ratio.h"
#include "gphoto_readimage.h"
#include "imagefiles.h"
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

void ReadLibraw(benchmark::State& state) {
    zanttest::TempDir dir;
    gphototest::DngLayout layout;
    layout.width = 6000;
    layout.height = 4000;
    const std::string path = dir.file("big.dng");
    if (!gphototest::writeDng(path, layout)) std::abort();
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

BENCHMARK(ReadLibraw)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(6.0));
BENCHMARK_TEMPLATE(ReadJpeg, false)->Name("ReadJpegPlanes")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));
BENCHMARK_TEMPLATE(ReadJpeg, true)->Name("ReadJpegMem")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(1.0));

}  // namespace

BENCHMARK_MAIN();
