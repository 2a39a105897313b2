// The image readers against files the tests make: JPEGs from libjpeg, DNGs from libtiff, PPM
// streams as bytes, and a stand-in "dcraw" script first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gphoto_readimage.h"
#include "imagefiles.h"
#include "zant/entry_standins.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zanttest/tempdir.h"

using gphototest::encodeJpeg;
using gphototest::referenceDecode;
using gphototest::testPicture;

namespace {

// A buffer as a caller holds it, freed at the end of the test.
struct Frame {
    // Freed with free() in the destructor, so any buffer placed here, the sentinels included, must
    // come from malloc.
    uint8_t* data = nullptr;
    size_t size = 0;
    int naxis = 0, w = 0, h = 0, bpp = 0;
    ~Frame() { free(data); }
};

// Before any reader runs, each test turns on debug logging and names the device for reader
// messages; the harness records what is logged and the temporary directory holds the test files.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZANT::Logger::getInstance().setDebug(true);
        gphoto_read_set_debug("Canon DSLR");
    }

    // True when the harness recorded a message containing needle.
    bool logged(const std::string& needle) const { return harness_.sawMessage(needle); }

    // Writes bytes under the test's temporary directory and returns the full path handed to the
    // readers.
    std::string writeFile(const std::string& name, const std::string& bytes) {
        return dir_.write(name, bytes);
    }

    zant::Harness harness_{"zant_gphoto_ccd"};
    zanttest::TempDir dir_;
};

// ---- JPEG ----

TEST_F(ReaderTest, ColourJpegFileBecomesThreePlanesEqualToLibjpegsDecode) {
    // At 40x30 RGB, each plane holds 1200 bytes and the whole image 3600.
    const std::string jpeg = encodeJpeg(testPicture(40, 30, 3), 40, 30, 3);
    const auto reference = referenceDecode(jpeg);
    Frame f;
    ASSERT_EQ(read_jpeg(writeFile("c.jpg", jpeg).c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h), 0);
    EXPECT_EQ(f.size, 3600u);
    EXPECT_EQ(f.naxis, 3);
    EXPECT_EQ(f.w, 40);
    EXPECT_EQ(f.h, 30);
    // The file reader returns the planes one after another, while libjpeg's reference is
    // interleaved. So plane p at (x, y) is compared with reference byte (y*40+x)*3+p.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(f.data[p * 1200 + y * 40 + x], reference[(y * 40 + x) * 3 + p])
                    << "plane " << p << " at " << x << "," << y;
}

TEST_F(ReaderTest, GreyJpegFileIsOnePlane) {
    const std::string jpeg = encodeJpeg(testPicture(40, 30, 1), 40, 30, 1);
    Frame f;
    ASSERT_EQ(read_jpeg(writeFile("g.jpg", jpeg).c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h), 0);
    EXPECT_EQ(f.naxis, 1);
    EXPECT_EQ(f.size, 1200u);
    // A single plane is laid out the same either way, so the whole buffer equals the reference.
    EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), referenceDecode(jpeg));
}

TEST_F(ReaderTest, FullSizeColourJpegPlanesStartWhereThePlaneSizeSays) {
    // 6000x4000x3 gives 72000000 bytes, 24000000 per plane. The first and last byte of each plane
    // are checked at offsets 0, 24000000 and 48000000; quality 50 on a flat grey keeps the encoded
    // file small.
    const std::vector<uint8_t> pixels(size_t(6000) * 4000 * 3, 0x80);
    const std::string jpeg = encodeJpeg(pixels, 6000, 4000, 3, 50);
    Frame f;
    ASSERT_EQ(read_jpeg(writeFile("big.jpg", jpeg).c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h), 0);
    EXPECT_EQ(f.size, 72000000u);
    EXPECT_EQ(f.naxis, 3);
    // Grey 0x80 in RGB: each plane holds the same value from its first to its last byte.
    for (size_t start : {size_t(0), size_t(24000000), size_t(48000000)}) {
        EXPECT_NEAR(f.data[start], 0x80, 1);
        EXPECT_NEAR(f.data[start + 23999999], 0x80, 1);
    }
}

// Unlike read_jpeg, read_jpeg_mem leaves the samples interleaved, so its buffer equals libjpeg's
// decode byte for byte. read_jpeg_size only parses the header to get the dimensions.
TEST_F(ReaderTest, JpegInMemoryIsInterleavedAndItsHeaderGivesTheSize) {
    const std::string jpeg = encodeJpeg(testPicture(40, 30, 3), 40, 30, 3);
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    Frame f;
    ASSERT_EQ(read_jpeg_mem(bytes, jpeg.size(), &f.data, &f.size, &f.naxis, &f.w, &f.h), 0);
    EXPECT_EQ(f.size, 3600u);
    EXPECT_EQ(f.naxis, 3);
    EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), referenceDecode(jpeg));

    int w = 0, h = 0;
    ASSERT_EQ(read_jpeg_size(bytes, jpeg.size(), &w, &h), 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
}

// Each case starts from a malloc'd 7-byte sentinel. A failing reader must return -1 from both the
// file path and the memory path and leave pointer and size untouched, and libjpeg errors must come
// back as return codes rather than ending the process. The four-component case is a valid CMYK
// file, refused with a logged message.
TEST_F(ReaderTest, BrokenJpegsFailWithoutEndingTheProcessOrTouchingTheBuffer) {
    const std::string good = encodeJpeg(testPicture(40, 30, 3), 40, 30, 3);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut inside the header", good.substr(0, 20)},
        {"garbage after the start marker", std::string("\xFF\xD8", 2) + std::string(200, '\x5A')},
        {"four components", encodeJpeg(testPicture(16, 8, 4), 16, 8, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* const sentinel = static_cast<uint8_t*>(malloc(7));
        Frame f;
        f.data = sentinel;
        f.size = 7;
        EXPECT_EQ(read_jpeg(writeFile("bad.jpg", c.bytes).c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h),
                  -1);
        EXPECT_EQ(read_jpeg_mem(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                &f.data, &f.size, &f.naxis, &f.w, &f.h),
                  -1);
        EXPECT_EQ(f.data, sentinel);
        EXPECT_EQ(f.size, 7u);
    }
    EXPECT_TRUE(logged("JPEG images with 4 components are not supported"));
    int w = 0, h = 0;
    // Twenty bytes end inside the header, so the size query fails too.
    EXPECT_EQ(read_jpeg_size(reinterpret_cast<const unsigned char*>(good.data()), 20, &w, &h), -1);
}

// Two thirds of the file keeps the header and part of the scan data. Decoding runs out of input
// mid-scan, both readers return -1, and libjpeg's premature-end warning is logged.
TEST_F(ReaderTest, JpegCutInsideItsScanStopsAtTheEndOfItsData) {
    const std::string good = encodeJpeg(testPicture(40, 30, 3), 40, 30, 3);
    const std::string cut = good.substr(0, good.size() * 2 / 3);
    Frame f;
    EXPECT_EQ(read_jpeg(writeFile("cut.jpg", cut).c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h), -1);
    EXPECT_EQ(read_jpeg_mem(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), &f.data, &f.size,
                            &f.naxis, &f.w, &f.h),
              -1);
    EXPECT_TRUE(logged("JPEG decoding error: Premature end of JPEG file"));
}

// A JPEG whose frame header announces `width` x `height`, padded with a comment to `size` bytes.
std::string announcing(std::string jpeg, int width, int height, std::size_t size) {
    // Rewrites the SOF0 frame header, whose height sits at offsets 5-6 after the marker and width
    // at 7-8. It then inserts a COM segment right after the SOI marker. It returns empty when
    // there is no baseline frame marker or fewer than 4 bytes to spare.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos || jpeg.size() + 4 > size) return {};
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    // The segment adds 4 + pad bytes, and its length field counts its own two bytes. Example: a
    // 300-byte JPEG padded to 446 gets pad 142 and length 144, for 446 in total.
    const std::size_t pad = size - jpeg.size() - 4, length = pad + 2;
    const std::string comment = std::string("\xFF\xFE", 2) + static_cast<char>(length >> 8) +
                                static_cast<char>(length & 0xFF) + std::string(pad, ' ');
    return jpeg.insert(2, comment);
}

// optimize=true gives the small custom Huffman tables of a preview, leaving room to pad to exactly
// 446 bytes. The announced 63744x240x3 would need 45895680 bytes, far beyond what 446 bytes can
// encode, and both readers must refuse before allocating.
TEST_F(ReaderTest, AHeaderAnnouncingMoreThanItsDataHoldsIsRefusedBeforeTheBuffer) {
    // The live-view preview seen in the field: 446 bytes announcing 63744 x 240 x 3.
    const std::string preview =
        announcing(encodeJpeg(testPicture(8, 8, 3), 8, 8, 3, 90, true), 63744, 240, 446);
    ASSERT_EQ(preview.size(), 446u);
    uint8_t* const sentinel = static_cast<uint8_t*>(malloc(7));
    Frame f;
    f.data = sentinel;
    f.size = 7;
    EXPECT_EQ(read_jpeg_mem(reinterpret_cast<const unsigned char*>(preview.data()), preview.size(), &f.data,
                            &f.size, &f.naxis, &f.w, &f.h),
              -1);
    EXPECT_TRUE(logged("JPEG frame announces 63744x240, more than its 446 bytes of data can hold"));
    const std::string path = writeFile("preview.jpg", preview);
    EXPECT_EQ(read_jpeg(path.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h), -1);
    EXPECT_TRUE(logged("JPEG " + path + " announces 63744x240, more than its 446 bytes of data can hold"));
    EXPECT_EQ(f.data, sentinel);
    EXPECT_EQ(f.size, 7u);

    // The camera's own size for the file bounds it too, either way round.
    const std::string small = writeFile("small.jpg", encodeJpeg(testPicture(40, 30, 3), 40, 30, 3));
    // The trailing arguments are the camera's reported width and height. 40x30 exceeds 39x30 and
    // is refused, while 30x40 is accepted because the bound holds in either orientation.
    EXPECT_EQ(read_jpeg(small.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h, 39, 30), -1);
    EXPECT_TRUE(logged("JPEG " + small + " of 40x30 exceeds the camera's 39x30"));
    EXPECT_EQ(f.data, sentinel);
    EXPECT_EQ(read_jpeg(small.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h, 30, 40), 0);
    // f now holds the 3600-byte decode of the accepted file.
    EXPECT_EQ(f.size, 3600u);
}

// A missing file is logged with its path, and nothing is allocated.
TEST_F(ReaderTest, MissingJpegFileIsReported) {
    Frame f;
    const std::string path = dir_.file("absent.jpg");
    EXPECT_EQ(read_jpeg(path.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h), -1);
    EXPECT_TRUE(logged("Error opening jpeg file " + path + "!"));
    EXPECT_EQ(f.data, nullptr);
}

// ---- raw ----

TEST_F(ReaderTest, RawMosaicComesOutWithItsPatternAndVisibleArea) {
    // Each case writes a 64x48 DNG and expects one 16-bit plane, with the pattern letters taken
    // from the CFA codes, cut to the active area. Active area {2, 4, 48, 64} is top, left, bottom,
    // right, so the visible part is 64-4=60 wide and 48-2=46 high, starting at row 2, column 4.
    struct Case {
        const char* name;
        uint8_t cfa[4];
        std::vector<uint32_t> activeArea;
        const char* pattern;
        int width, height, top, left;
    } cases[] = {
        {"RGGB", {0, 1, 1, 2}, {}, "RGGB", 64, 48, 0, 0},
        {"GRBG", {1, 0, 2, 1}, {}, "GRBG", 64, 48, 0, 0},
        {"active area", {0, 1, 1, 2}, {2, 4, 48, 64}, "RGGB", 60, 46, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gphototest::DngLayout layout;
        // Each pass rewrites the same path.
        memcpy(layout.cfa, c.cfa, 4);
        layout.activeArea = c.activeArea;
        const std::string path = dir_.file("raw.dng");
        ASSERT_TRUE(gphototest::writeDng(path, layout));
        Frame f;
        char pattern[8] = "";
        ASSERT_EQ(read_libraw(path.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp, pattern), 0);
        EXPECT_EQ(f.naxis, 2);
        EXPECT_EQ(f.bpp, 16);
        EXPECT_EQ(f.w, c.width);
        EXPECT_EQ(f.h, c.height);
        EXPECT_EQ(f.size, size_t(c.width) * c.height * 2);
        EXPECT_STREQ(pattern, c.pattern);
        const auto* samples = reinterpret_cast<const uint16_t*>(f.data);
        // Output sample (x, y) must equal the DNG sample at (y+top, x+left), so the active-area
        // case proves an offset crop rather than a bare resize.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(samples[y * c.width + x], gphototest::dngSample(y + c.top, x + c.left))
                    << x << "," << y;
    }
}

// A three-sample linear DNG has no mosaic, and plain text is not a raw file at all. Both fail with
// data left null and size 0, but they log differently: the linear file opens and cannot be read,
// while the text file cannot be opened.
TEST_F(ReaderTest, RawFilesWithoutAMosaicAreRefusedAndTheBufferIsLeftAlone) {
    gphototest::DngLayout linear;
    linear.linearRaw = true;
    const std::string linearPath = dir_.file("linear.dng");
    ASSERT_TRUE(gphototest::writeDng(linearPath, linear));
    const std::string textPath = writeFile("notes.txt", "not a raw file at all\n");

    for (const std::string& path : {linearPath, textPath}) {
        SCOPED_TRACE(path);
        Frame f;
        char pattern[8] = "";
        EXPECT_EQ(read_libraw(path.c_str(), &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp, pattern), -1);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.size, 0u);
    }
    EXPECT_TRUE(logged("Cannot read " + linearPath));
    EXPECT_TRUE(logged("Cannot open " + textPath + ": "));
}

// ---- PPM ----

struct PpmCase {
    const char* name;
    std::string stream;
    // result is the expected return value; naxis, w, h and bpp are compared only when it is 0.
    int result;
    int naxis, w, h, bpp;
    std::vector<uint8_t> bytes;  // expected buffer, as bytes in host order
    // A message that must have been logged, or null when no message is checked.
    const char* logLine;
};

// Copies 16-bit samples into bytes in the machine's own order, which is how read_ppm leaves
// samples after swapping them from the big-endian file.
std::vector<uint8_t> hostBytes(std::initializer_list<uint16_t> samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    memcpy(out.data(), std::data(samples), out.size());
    return out;
}

// A 16-bit P6 of 6000x4000 needs 6000*4000*3*2 = 144000000 bytes, but only 64 follow the header,
// so the reader refuses before allocating. The header pointer is null, so no expected size is
// involved.
TEST_F(ReaderTest, PpmFilesShorterThanTheirSamplesAreRefusedBeforeTheBuffer) {
    const std::string path = writeFile("big.ppm", "P6 6000 4000 65535\n" + std::string(64, 'x'));
    FILE* stream = fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    Frame f;
    EXPECT_EQ(read_ppm(stream, nullptr, &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp), -1);
    fclose(stream);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_TRUE(logged("PPM image of 6000 x 4000 needs 144000000 bytes; the file holds 64"));
}

TEST_F(ReaderTest, PpmStreams) {
    // In "P5 16 bits", bytes 01 02 and A0 B0 read big-endian as 0x0102 and 0xA0B0. In "short
    // data", a 4x2 8-bit image needs 8 bytes but 5 arrive: row 0 takes 4 and row 1 gets 1, hence
    // "row: 1, read 1". A maxval of 70000 exceeds 16 bits. The P3 prefix is logged as its two
    // bytes in hex.
    const PpmCase cases[] = {
        {"P5 with a comment",
         "P5\n# dcraw\n4 2\n255\n" + std::string("\1\2\3\4\5\6\7\x8", 8),
         0,
         2,
         4,
         2,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8},
         nullptr},
        {"P5 16 bits", "P5 2 1 65535\n" + std::string("\x01\x02\xA0\xB0", 4), 0, 2, 2, 1, 16,
         hostBytes({0x0102, 0xA0B0}), nullptr},
        {"P6 planes",
         "P6 2 1 255\n" + std::string("\xFF\0\0\0\0\xFF", 6),
         0,
         3,
         2,
         1,
         8,
         {255, 0, 0, 0, 0, 255},
         nullptr},
        {"32 bits", "P5 2 1 70000\n", -1, 0, 0, 0, 0, {}, "read_ppm: 32bit PPM isn't supported"},
        {"P3", "P3 2 1 255\n", -1, 0, 0, 0, 0, {}, "read_ppm: got unexpected prefix 50 33"},
        {"short data",
         "P5 4 2 255\n" + std::string(5, 'x'),
         -1,
         2,
         4,
         2,
         8,
         {},
         "read_ppm: aborted during PPM reading at row: 1, read 1 bytes"},
        {"width 0", "P5 0 2 255\n", -1, 0, 0, 0, 0, {}, nullptr},
        {"width without digits", "P5 x 2 255\n", -1, 0, 0, 0, 0, {}, nullptr},
        {"size unlike the header",
         "P5 2 1 255\nAB",
         0,
         2,
         2,
         1,
         8,
         {'A', 'B'},
         "read_ppm: Expected (4 x 2) but image is actually (2 x 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The header expects 4x2. A stream of another size is still read, and the difference is
        // logged, as the last case checks.
        dcraw_header header{};
        header.outwidth = 4;
        header.outheight = 2;
        // fmemopen serves the case's bytes as a read-only FILE*, so read_ppm sees them exactly as
        // it would see a pipe or file.
        FILE* stream = fmemopen(const_cast<char*>(c.stream.data()), c.stream.size(), "r");
        ASSERT_NE(stream, nullptr);
        Frame f;
        EXPECT_EQ(read_ppm(stream, &header, &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp), c.result);
        fclose(stream);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(logged(c.logLine));
        }
        if (c.result == 0) {
            EXPECT_EQ(f.naxis, c.naxis);
            EXPECT_EQ(f.w, c.w);
            EXPECT_EQ(f.h, c.h);
            EXPECT_EQ(f.bpp, c.bpp);
            EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), c.bytes);
        } else if (c.naxis == 0) {
            EXPECT_EQ(f.data, nullptr);  // refused before the buffer was enlarged
        }
    }
}

// ---- the outside converter ----

class ConverterTest : public ReaderTest {
protected:
    // Puts an empty bin directory first on PATH, so the converter found by name is the script that
    // installConverter writes there. tz_ fixes the time zone to UTC, so local-time parsing gives
    // fixed numbers.
    void SetUp() override {
        ReaderTest::SetUp();
        bin_ = dir_.path() + "/bin";
        mkdir(bin_.c_str(), 0755);
        path_.emplace("PATH", bin_ + ":/usr/bin:/bin");
    }

    // A stand-in converter: records its arguments one a line, then prints `infoLines` for -i
    // and `image` (a file's bytes) for -c.
    void installConverter(const std::string& infoLines, const std::string& image = {}) {
        dir_.write("info.txt", infoLines);
        dir_.write("image.bin", image);
        // Arguments are appended to args.txt one per line, with --- after each run, so a sequence
        // of calls reads back as a transcript. The recorded paths are single-quoted in the script.
        const std::string script =
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
            dir_.file("args.txt") +
            "'; done\n"
            "echo --- >> '" +
            dir_.file("args.txt") +
            "'\n"
            "case \"$1\" in -i) cat '" +
            dir_.file("info.txt") + "';; -c) cat '" + dir_.file("image.bin") + "';; esac\n";
        const std::string path = dir_.write("bin/dcraw", script);
        chmod(path.c_str(), 0755);
    }

    std::string arguments() const { return zanttest::TempDir::read(dir_.file("args.txt")); }

    std::string bin_;
    // Held in an optional so it is created only once bin_ is known.
    std::optional<zanttest::ScopedEnv> path_;
    zanttest::ScopedEnv tz_{"TZ", std::string("UTC")};
};

// The multipliers 2.0 1.0 1.5 1.0 are divided by the largest, 2.0, giving red 1, green 0.5, blue
// 0.75 and second green 0.5. Shutter 1/250.0 gives 0.004 s. The all-RGGB pattern turns the preset
// filter_kind 7 into 0. The timestamp is the shown time read as UTC.
TEST_F(ConverterTest, InformationLinesFillTheHeader) {
    installConverter(
        "Filename: x.cr2\n"
        "Timestamp: Sat Jan 10 20:41:13 2015\n"
        "Shutter: 1/250.0 sec\n"
        "Output size: 6000 x 4000\n"
        "Filter pattern: RGGBRGGBRGGBRGGB\n"
        "Camera multipliers: 2.0 1.0 1.5 1.0\n");
    dcraw_header header;
    header.filter_kind = 7;
    ASSERT_EQ(dcraw_parse_header_info("x.cr2", &header), 0);
    EXPECT_EQ(header.timestamp, 1420922473);
    EXPECT_FLOAT_EQ(header.exposure_time, 0.004f);
    EXPECT_EQ(header.outwidth, 6000);
    EXPECT_EQ(header.outheight, 4000);
    EXPECT_EQ(header.filter_kind, 0);
    EXPECT_FLOAT_EQ(header.mul_red, 1.0f);
    EXPECT_FLOAT_EQ(header.mul_green, 0.5f);
    EXPECT_FLOAT_EQ(header.mul_green2, 0.5f);
    EXPECT_FLOAT_EQ(header.mul_blue, 0.75f);
    // The information call runs with -i -t 0 -v and puts the file name last.
    EXPECT_EQ(arguments(), "-i\n-t\n0\n-v\nx.cr2\n---\n");

    // A whole-second shutter reads as plain seconds.
    installConverter("Shutter: 30.0 sec\n");
    ASSERT_EQ(dcraw_parse_header_info("x.cr2", &header), 0);
    EXPECT_FLOAT_EQ(header.exposure_time, 30.0f);
}

TEST_F(ConverterTest, DateIsReadAsLocalTime) {
    // With TZ set to UTC by the fixture, each result is the UTC epoch second of the time given.
    EXPECT_EQ(dcraw_parse_time("Jan", 10, 2015, "20:41:13"), 1420922473);
    EXPECT_EQ(dcraw_parse_time("Dec", 31, 1999, "23:59:59"), 946684799);
}

TEST_F(ConverterTest, ImageArrivesThroughTheConvertersStream) {
    // The info step reports 4x2 and the -c step streams an 8-bit P5 of the same size, so header
    // and image agree.
    installConverter("Output size: 4 x 2\n", "P5 4 2 255\n" + std::string("\1\2\3\4\5\6\7\x8", 8));
    Frame f;
    ASSERT_EQ(read_dcraw("shot.cr2", &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp), 0);
    EXPECT_EQ(f.naxis, 2);
    EXPECT_EQ(f.w, 4);
    EXPECT_EQ(f.h, 2);
    EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Two runs: first the information call, then the conversion with -c -t 0 -4 -D, whose standard
    // output is the stream the reader parses.
    EXPECT_EQ(arguments(), "-i\n-t\n0\n-v\nshot.cr2\n---\n-c\n-t\n0\n-4\n-D\nshot.cr2\n---\n");
    EXPECT_TRUE(logged("Reading exposure 4 x 2"));
}

// The path holds spaces, both kinds of quote, a semicolon and a command substitution. It arrives
// as one argument and the marker file is never created, so no shell interpreted it. A name
// starting with - is passed as ./-rf.cr2 so it cannot be taken for an option.
TEST_F(ConverterTest, HostilePathsReachTheConverterAsOneFileArgument) {
    installConverter("");
    const std::string marker = dir_.file("X");
    const std::string hostile = "my shot 'a\" ; $(touch " + marker + ").cr2";
    dcraw_header header;
    ASSERT_EQ(dcraw_parse_header_info(hostile.c_str(), &header), 0);
    ASSERT_EQ(dcraw_parse_header_info("-rf.cr2", &header), 0);
    EXPECT_EQ(arguments(), "-i\n-t\n0\n-v\n" + hostile + "\n---\n-i\n-t\n0\n-v\n./-rf.cr2\n---\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(ConverterTest, MissingConverterIsReportedAndLeavesNoChild) {
    dcraw_header header;
    EXPECT_EQ(dcraw_parse_header_info("x.cr2", &header), 1);
    Frame f;
    EXPECT_EQ(read_dcraw("x.cr2", &f.data, &f.size, &f.naxis, &f.w, &f.h, &f.bpp), -1);
    EXPECT_TRUE(logged("read_file_from_dcraw: failed to parse header"));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
}

}  // namespace
