// Frame read-out and image correction against plain pixel-by-pixel rules written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "NarvoImage.h"
#include "narvo_test_support.h"

namespace narvotest {
namespace {

// Each test gets NarvoTest's set-up and tear-down: the fake USB bus is emptied, the clock and
// sleeps are replaced, and the library is initialised before the test and closed after it.
class ImageTest : public NarvoTest {};

using Image = std::vector<std::uint16_t>;

// Saturates a 64-bit result into the pixel range, so -5 becomes 0 and 70000 becomes 65535.
std::uint16_t clampI(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}
std::uint16_t clampF(float v) {
    if (!(v >= 0.0f)) v = 0.0f;  // also a NaN, as the library's truncation gives
    // Positive infinity also ends up here as 65535.
    if (v > 65535.0f) v = 65535.0f;
    // The cast truncates toward zero, so 123.99 gives 123.
    return static_cast<std::uint16_t>(v);
}

// ---- the pixel rules, one pixel at a time ----

float mean14(const Image& f, int w, int r) {
    // Sums the row's first 14 pixels in float, left to right. Every row-levelling rule here reads
    // those 14 columns, so frames must be at least 14 wide.
    float s = 0;
    for (int i = 0; i < 14; ++i) s += static_cast<float>(f[r * w + i]);
    return s / 14.0f;
}

// Keeps one float accumulator across the first 14 columns of every row, so it loses low bits once
// the running sum passes 2^24. The library's average is compared bit for bit against this,
// rounding included.
float refAllColAvg(const Image& f, int w, int h) {
    float sum = 0;
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < 14; ++i) sum += static_cast<float>(f[r * w + i]);
    // Divides the float sum in double by h*14 and rounds once to float; for two rows of 100 that
    // is 2800 / 28 = 100.
    return static_cast<float>(static_cast<double>(sum) / (h * 14.0));
}

// Shifts each whole row by the gap between a reference and the row's 14-column mean. The reference
// starts at the frame average, so with a reference of 100 and a row mean of 90 the row gains 10.
void refRowLevel(Image& f, int w, int h) {
    float ref = refAllColAvg(f, w, h);
    for (int r = 0; r < h; ++r) {
        const float d = ref - mean14(f, w, r);
        for (int c = 0; c < w; ++c) f[r * w + c] = clampF(static_cast<float>(f[r * w + c]) + d);
        // The next row is matched to this row's levelled mean, not to the frame average; they
        // differ once clamping or truncation has moved some pixels.
        ref = mean14(f, w, r);
    }
}

// Averages the first w calibration levels in float and truncates toward zero, so a sum of -7 over
// 2 columns gives -3.
std::int64_t refIbisMean(int w) {
    float s = 0;
    for (int j = 0; j < w; ++j) s += static_cast<float>(gBlackOffsets[j]);
    return static_cast<std::int64_t>(s / static_cast<float>(w));
}

void refIbis(Image& f, int w, int h, bool level, bool pedestal) {
    // Only the first w levels feed the mean. With levels alternating 100 and 110 and w = 4, m is
    // 105.
    const std::int64_t m = refIbisMean(w);
    // Row 0 is never corrected; in the product-7 case below it stays at 1000.
    for (int r = 1; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            std::uint16_t& p = f[r * w + c];
            // Raises each column by the mean minus its own level, in 64-bit arithmetic before the
            // clamp. With m = 105, a column at level 100 rises by 5 and one at 110 falls by 5.
            if (level) p = clampI(p + (m - gBlackOffsets[c]));
            // The pedestal is the same mean m, taken off after levelling: 1005 - 105 gives 900 and
            // 995 - 105 gives 890.
            if (pedestal) p = clampI(p - m);
        }
}

// Subtracts each column's own offset in float and clamps. With offsets 20 and -20, 10 becomes 0
// and 65530 becomes 65535.
void refPro(Image& f, int w, int h) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            f[r * w + c] =
                clampF(static_cast<float>(f[r * w + c]) - static_cast<float>(gProBlackColOffsets[c]));
}

// Replaces each pixel with the truncated mean of its (2*radius+1)-square window. A border radius
// wide is left alone, as is any frame smaller than one window.
void refBox(Image& f, int rows, int cols, int radius) {
    if (rows < 2 * radius + 1 || cols < 2 * radius + 1) return;
    // Windows read this unfiltered copy; otherwise pixels already averaged above and to the left
    // would feed later windows.
    const Image src = f;
    for (int r = radius; r < rows - radius; ++r)
        for (int c = radius; c < cols - radius; ++c) {
            std::uint32_t s = 0;
            for (int dr = -radius; dr <= radius; ++dr)
                for (int dc = -radius; dc <= radius; ++dc) s += src[(r + dr) * cols + c + dc];
            // The sum fits 32 bits (at most 25 * 65535). The 3x3 case below sums 1..9 with 50 in
            // the centre to 90, giving 10.
            f[r * cols + c] = static_cast<std::uint16_t>(s / ((2 * radius + 1) * (2 * radius + 1)));
        }
}

// Replaces a centre pixel with the truncated mean of its 8 neighbours when it is strictly above
// 1.2 times the largest of them. Edge rows, edge columns and frames under 3x3 stay as they are.
void refHot(Image& f, int rows, int cols) {
    if (rows < 3 || cols < 3) return;
    const Image src = f;
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < cols - 1; ++c) {
            std::uint16_t m = 0;
            std::uint32_t s = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if (dr == 0 && dc == 0) continue;
                    const std::uint16_t v = src[(r + dr) * cols + c + dc];
                    m = std::max(m, v);
                    s += v;
                }
            const float centre = static_cast<float>(src[r * cols + c]);
            // The largest neighbour goes to float, is multiplied by 1.2 in double and rounded back
            // to float. A later test shows this equals the integer rule 5*centre > 6*max.
            const float limit = static_cast<float>(static_cast<double>(static_cast<float>(m)) * 1.2);
            // With neighbours 1000 and seven of 900 the limit is 1200. A centre of 1300 becomes
            // 7300 >> 3 = 912, while 1200 is not above the limit and stays.
            if (centre > limit) f[r * cols + c] = static_cast<std::uint16_t>(s >> 3);
        }
}

Image randomImage(std::mt19937& rng, int rows, int cols, bool hotSpots) {
    // pick decides each pixel's class with 10 equally likely values.
    std::uniform_int_distribution<int> any(0, 65535), dark(0, 3000), pick(0, 9);
    Image f(static_cast<std::size_t>(rows) * cols);
    for (auto& p : f) {
        const int k = pick(rng);
        // One pixel in ten is anywhere in range, one in ten within 3000 of 65535, and the other
        // eight dark, from 0 to 3000.
        p = static_cast<std::uint16_t>(k == 0 ? any(rng) : k == 1 ? 65535 - dark(rng) : dark(rng));
        // In about one pixel in ten the value becomes a hot spot of 3p + 4000, capped at 65535;
        // the sum is taken in int, so it cannot wrap.
        if (hotSpots && pick(rng) == 0) p = static_cast<std::uint16_t>(std::min(65535, p * 3 + 4000));
    }
    return f;
}

// ---- edge cases from the read-out ----

TEST_F(ImageTest, ProductSevenLevelsColumnsAndSubtractsThePedestalBelowRowZero) {
    auto camera = openFinal(1, 7);
    // Levels alternate 100 and 110, so the mean over the 4 columns asked for is 105.
    for (int j = 0; j < 1280; ++j) gBlackOffsets[j] = j % 2 ? 110 : 100;
    camera->frame = pixelBytes(Image(8, 1000));
    Image out(8, 0);
    // Two rows of four pixels come back as 16 bytes.
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 2, 4, out.data()), 16);
    // Row 0 stays 1000. Row 1 is levelled to 1005 and 995, then loses the 105 pedestal.
    EXPECT_EQ(out, (Image{1000, 1000, 1000, 1000, 900, 890, 900, 890}));
}

// Levels at the ends of the 64-bit range (a corrupt calibration) saturate without overflowing.
TEST_F(ImageTest, ExtremeColumnLevelsSaturate) {
    // In row 1, column 0 subtracts INT64_MIN and saturates at 65535; row 0 is left as it was.
    gBlackOffsets[0] = INT64_MIN;
    for (int j = 1; j < 4; ++j) gBlackOffsets[j] = INT64_MAX;
    Image f{7, 7, 7, 7, 1, 2, 3, 4};
    qzImage_IBIS_doFullFrameColLevelNormalization(f.data(), 4, 2);
    EXPECT_EQ(f, (Image{7, 7, 7, 7, 65535, 2, 3, 4}));
    // Subtracting INT64_MIN saturates high and subtracting INT64_MAX saturates low.
    gProBlackColOffsets[0] = INT64_MIN;
    gProBlackColOffsets[1] = INT64_MAX;
    Image g{1, 2};
    qzImage_PRO_doFullFrameColLevelNormalization(g.data(), 2, 1);
    EXPECT_EQ(g, (Image{65535, 0}));
}

TEST_F(ImageTest, ProductNineSubtractsColumnOffsetsWithClamping) {
    auto camera = openFinal(1, 9);
    gProBlackColOffsets[0] = 20;
    gProBlackColOffsets[1] = -20;
    // 10 - 20 clamps to 0 and 65530 + 20 clamps to 65535.
    camera->frame = pixelBytes({10, 65530});
    Image out(2);
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 1, 2, out.data()), 4);
    EXPECT_EQ(out, (Image{0, 65535}));
    // Once property 5 is set to 0, the same frame comes back with no column correction.
    qzUsb_cmd_setCameraProperty(1, 5, 0);
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 1, 2, out.data()), 4);
    EXPECT_EQ(out, (Image{10, 65530}));
}

TEST_F(ImageTest, BlackColumnsAreLevelledAndStrippedFromTheWidenedRegion) {
    auto camera = openFinal(1, 3);
    // 26 black-column values, enough for the widened region read.
    camera->columnBlack.resize(26);
    for (int c = 0; c < 26; ++c) camera->columnBlack[c] = static_cast<std::uint16_t>(300 + 7 * c);
    gReadBlack[0] = 1;
    // The region is columns 10 to 19 and rows 0 to 4: 10 columns wide and 5 rows high.
    qzUsb_cmd_setRoi(1, 10, 0, 19, 4);
    // The frame command's third parameter is 35 = 19 + 16, so the region is widened by 16 columns.
    EXPECT_EQ(camera->framesOf(12).at(0).param(2), 35);
    fu::clearTransfers();
    // 0xFFFF fill makes any pixel left unwritten show up in the comparison.
    Image out(50, 0xFFFF);
    // The byte count is that of the widened frame: 5 rows of 26 pixels.
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 5, 10, out.data()), 5 * 26 * 2);
    Image wide(5 * 26);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 26; ++c) wide[r * 26 + c] = camera->patternPixel(r, c);
    // The expected output is levelled over all 26 columns; then each row keeps only columns 16 to
    // 25.
    refRowLevel(wide, 26, 5);
    Image expected;
    for (int r = 0; r < 5; ++r)
        expected.insert(expected.end(), wide.begin() + r * 26 + 16, wide.begin() + r * 26 + 26);
    EXPECT_EQ(out, expected);
    int bulkIns = 0;
    // Counts bulk IN transfers on endpoint 0x86; the widened frame must arrive in exactly one.
    for (const auto& t : fu::transfers()) bulkIns += t.kind == fu::Transfer::Kind::Bulk && t.endpoint == 0x86;
    EXPECT_EQ(bulkIns, 1);
    EXPECT_EQ(camera->frameReads, 1);
}

TEST_F(ImageTest, StripNeverWritesPastTheCallersFrame) {
    auto camera = openFinal(1, 3);
    gReadBlack[0] = 1;
    qzUsb_cmd_setRoi(1, 0, 0, 99, 99);  // region larger than the frame asked for
    // The wire frame has 20 columns per row: the 4 asked for plus 16.
    camera->frame = pixelBytes(Image(4 * 20, 500));
    Image out(4 * 4 + 8, 0xABCD);
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 4, 4, out.data()), 4 * 20 * 2);
    // Only the first 4x4 pixels may change; the 8 sentinels after them must survive.
    for (std::size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], 0xABCD) << i;
}

TEST_F(ImageTest, OversizedFramesAreRefusedBeforeAnythingIsSent) {
    auto p7 = openFinal(1, 7);
    auto p9 = openFinal(2, 9, 0x2000);
    auto p3 = openFinal(3, 3, 0x3000);
    gReadBlack[2] = 1;
    // The buffer is large enough for every request below, so a wrong write would still stay in
    // bounds.
    Image big(2000u * 5000u);
    // 1281 columns is one over the product-7 limit, and 4097 one over the product-9 limit.
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 2, 1281, big.data()), 0);
    EXPECT_EQ(qzUsb_cmd_getRawFrame(2, 2, 4097, big.data()), 0);
    EXPECT_EQ(qzUsb_cmd_getRawFrame(3, 2000, 5000, big.data()), 0);
    // Command 20 never reaches any of the three cameras once the size check fails.
    EXPECT_TRUE(p7->framesOf(20).empty());
    EXPECT_TRUE(p9->framesOf(20).empty());
    EXPECT_TRUE(p3->framesOf(20).empty());
    EXPECT_NE(logText().find("1281 columns are more than the 1280"), std::string::npos);
    // The column-offset calculation applies the same 4096-column limit and logs under its own
    // name.
    qzImage_PRO_calcColOffsets(big.data(), 4097);
    EXPECT_NE(logText().find("qzImage_PRO_calcColOffsets: 4097 columns are more than the 4096"),
              std::string::npos);
}

TEST_F(ImageTest, SmallImagesAndFilterChoices) {
    Image three = {1, 2, 3, 4, 50, 6, 7, 8, 9};
    qzImage_do_3x3_kernel(3, 3, three.data());
    // 1+2+3+4+50+6+7+8+9 = 90, so the centre becomes 10; the border is left as it was.
    EXPECT_EQ(three, (Image{1, 2, 3, 4, 90 / 9, 6, 7, 8, 9}));
    // Two rows or two columns are fewer than one 3x3 window, so neither filter touches the frame.
    for (auto [rows, cols] : {std::pair{2, 5}, std::pair{5, 2}}) {
        Image f(10, 7);
        f[2] = 900;
        const Image before = f;
        qzImage_do_3x3_kernel(rows, cols, f.data());
        qzImage_do_hotPixel_kernel(rows, cols, f.data());
        EXPECT_EQ(f, before);
    }
    struct Hot {
        std::uint16_t centre;
        bool replaced;
    } hots[] = {{1300, true}, {1200, false}};
    for (const Hot& h : hots) {
        Image f = {1000, 900, 900, 900, h.centre, 900, 900, 900, 900};
        qzImage_do_hotPixel_kernel(3, 3, f.data());
        // 1300 is above 1.2 * 1000 and becomes (1000 + 6300) >> 3 = 912; 1200 is not above and
        // stays.
        EXPECT_EQ(f[4], h.replaced ? (1000 + 7 * 900) >> 3 : h.centre);
    }

    auto camera = openFinal(1, 3);
    const Image frame = {5, 5, 5, 5, 500, 5, 5, 5, 5};
    camera->frame = pixelBytes(frame);
    struct Choice {
        int filter;
        std::uint16_t centre;
    } choices[] = {{0, 500}, {1, 540 / 9}, {3, 5}, {4, 500}};
    for (const Choice& c : choices) {
        qzUsb_cmd_setImageFilter(1, c.filter);
        Image out(9);
        qzUsb_cmd_getRawFrame(1, 3, 3, out.data());
        EXPECT_EQ(out[4], c.centre) << c.filter;
    }
}

// ---- every step on random frames ----

TEST_F(ImageTest, EveryStepMatchesThePixelRulesOnRandomFrames) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::int64_t> offset(-70000, 70000);
    struct Size {
        int rows, cols;
    } sizes[] = {{3, 3}, {5, 5}, {7, 14}, {8, 15}, {9, 17}, {19, 37}, {33, 130}, {6, 1279}, {64, 1280}};
    // Corrections at and beyond the 16-bit range, whose sums overflow 16 bits before the clamp.
    const std::int64_t edges[] = {65535, 65536, 65537, -65535, -65536, -65537, 0, 1, -1, 32768, -32768};
    for (const Size& s : sizes) {
        // Divided by 8, the IBIS levels range over about ±8750.
        for (int j = 0; j < 1280; ++j) gBlackOffsets[j] = offset(rng) / 8;
        for (int j = 0; j < 4096; ++j) gProBlackColOffsets[j] = offset(rng);
        for (std::size_t k = 0; k < std::size(edges); ++k) {
            // Edge values go into IBIS columns 2 to 12 and PRO columns 3 to 13, inside every frame
            // width except 3 and 5.
            gBlackOffsets[2 + k] = edges[k];
            gProBlackColOffsets[3 + k] = edges[k];
        }
        // Levels of ±2^40 sit far outside 16 bits; in the IBIS case they also skew the mean m.
        gBlackOffsets[1] = std::int64_t{1} << 40;
        gProBlackColOffsets[2] = -(std::int64_t{1} << 40);
        Image input = randomImage(rng, s.rows, s.cols, true);
        // Every fifth pixel alternates 0 and 65535: index 0 gets 0, 5 gets 65535, 10 gets 0.
        for (std::size_t i = 0; i < input.size(); i += 5) input[i] = i % 2 ? 65535 : 0;  // the clamp edges
        const std::string at = std::to_string(s.rows) + "x" + std::to_string(s.cols);
        struct Step {
            const char* name;
            std::function<void(Image&)> library, reference;
        } steps[] = {
            {"3x3", [&](Image& f) { qzImage_do_3x3_kernel(s.rows, s.cols, f.data()); },
             [&](Image& f) { refBox(f, s.rows, s.cols, 1); }},
            {"5x5", [&](Image& f) { qzImage_do_5x5_kernel(s.rows, s.cols, f.data()); },
             [&](Image& f) { refBox(f, s.rows, s.cols, 2); }},
            {"hot", [&](Image& f) { qzImage_do_hotPixel_kernel(s.rows, s.cols, f.data()); },
             [&](Image& f) { refHot(f, s.rows, s.cols); }},
            {"pro", [&](Image& f) { qzImage_PRO_doFullFrameColLevelNormalization(f.data(), s.cols, s.rows); },
             [&](Image& f) { refPro(f, s.cols, s.rows); }},
            {"ibis level",
             [&](Image& f) { qzImage_IBIS_doFullFrameColLevelNormalization(f.data(), s.cols, s.rows); },
             [&](Image& f) { refIbis(f, s.cols, s.rows, true, false); }},
            {"ibis pedestal", [&](Image& f) { qzImage_IBIS_subtractPedestal(f.data(), s.cols, s.rows); },
             [&](Image& f) { refIbis(f, s.cols, s.rows, false, true); }},
            {"row level",
             [&](Image& f) {
                 // Row levelling reads 14 columns, so both sides skip narrower frames.
                 if (s.cols >= 14) qzImage_doFullFrameRowLevelNormalization(f.data(), s.cols, s.rows);
             },
             [&](Image& f) {
                 if (s.cols >= 14) refRowLevel(f, s.cols, s.rows);
             }},
        };
        for (const Step& step : steps) {
            Image b = input;
            // The reference runs once; the library then runs on a fresh copy with wide loops off
            // and on, and both results must match it.
            step.reference(b);
            for (bool wide : {false, true}) {  // the baseline loops and, where present, the AVX2 ones
                narvo::allowWideLoopsForTests(wide);
                Image a = input;
                step.library(a);
                EXPECT_EQ(a, b) << step.name << " " << at << (wide ? " wide" : "");
            }
        }
    }
}

TEST_F(ImageTest, ReadOutCorrectionsMatchThePixelRulesOnRandomFrames) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<std::int64_t> offset(-9000, 9000);
    // IBIS levels fall between -8000 and 10000.
    for (int j = 0; j < 1280; ++j) gBlackOffsets[j] = 1000 + offset(rng);
    for (int j = 0; j < 4096; ++j) gProBlackColOffsets[j] = offset(rng);
    auto p7 = openFinal(1, 7);
    auto p9 = openFinal(2, 9, 0x2000);
    const int rows = 40, cols = 1280;
    const Image input = randomImage(rng, rows, cols, true);
    // Both cameras send the same wire frame.
    p7->frame = p9->frame = pixelBytes(input);
    for (int filter : {0, 1, 2, 3}) {
        qzUsb_cmd_setImageFilter(1, filter);
        qzUsb_cmd_setImageFilter(2, filter);
        Image a(input.size()), b(input.size());
        ASSERT_EQ(qzUsb_cmd_getRawFrame(1, rows, cols, a.data()), rows * cols * 2);
        ASSERT_EQ(qzUsb_cmd_getRawFrame(2, rows, cols, b.data()), rows * cols * 2);
        Image ra = input, rb = input;
        // Product 7 levels columns and removes the pedestal, and product 9 subtracts its column
        // offsets. Each filter runs after that correction.
        refIbis(ra, cols, rows, true, true);
        refPro(rb, cols, rows);
        for (Image* f : {&ra, &rb}) {
            if (filter == 1) refBox(*f, rows, cols, 1);
            if (filter == 2) refBox(*f, rows, cols, 2);
            if (filter == 3) refHot(*f, rows, cols);
        }
        EXPECT_EQ(a, ra) << filter;
        EXPECT_EQ(b, rb) << filter;
    }
}

TEST_F(ImageTest, ProductThreeReadOutLevelsTheWorkBufferAndStripsEveryRegionShape) {
    std::mt19937 rng(31337);
    auto camera = openFinal(1, 3);
    gReadBlack[0] = 1;
    // The wire frame carries 16 extra columns per row beyond the 1280 asked for.
    const int rows = 23, cols = 1280, stride = cols + 16;
    const Image wire = randomImage(rng, rows, stride, false);
    camera->frame = pixelBytes(wire);
    Image levelled = wire;
    // The whole wire frame is levelled as rows 1296 wide.
    refRowLevel(levelled, stride, rows);
    struct Region {
        int w, h;  // the region set on the camera; the frame asked for is always rows x cols
    } regions[] = {{cols, rows}, {cols, rows - 4}, {cols, rows + 9}, {cols - 3, rows}, {cols - 33, rows - 2}};
    for (const Region& g : regions) {
        qzUsb_cmd_setRoi(1, 0, 0, g.w - 1, g.h - 1);
        Image expected(static_cast<std::size_t>(rows) * cols, 0xBEEF);
        // For each region row that was asked for and fits the caller's buffer, the g.w pixels
        // after the 16 leading columns of a (g.w + 16)-wide row are packed at r * g.w. Pixels
        // beyond them stay 0xBEEF.
        for (int r = 0; r < std::min(g.h, rows) && (r + 1) * g.w <= rows * cols; ++r)
            std::copy_n(levelled.begin() + r * (g.w + 16) + 16, g.w, expected.begin() + r * g.w);
        for (bool wide : {false, true}) {
            narvo::allowWideLoopsForTests(wide);
            Image out(expected.size(), 0xBEEF);
            // The byte count is always the full wire frame, whatever the region.
            ASSERT_EQ(qzUsb_cmd_getRawFrame(1, rows, cols, out.data()), rows * stride * 2);
            const std::string at = std::to_string(g.w) + "x" + std::to_string(g.h) + (wide ? " wide" : "");
            EXPECT_EQ(out, expected) << at;
            // The work buffer keeps the levelled frame with its black columns.
            EXPECT_TRUE(std::equal(levelled.begin(), levelled.end(), gFrameBuffer)) << at;
        }
    }
}

TEST(ImageArithmetic, RowLevellingOfEveryPixelValueMatchesTheFloatRule) {
    std::vector<float> shifts = {0.0f, -0.0f, 1e-30f, -1e-30f, 0.5f, -0.5f, 0.99999994f, -0.99999994f,
                                 65535.0f, 65535.5f, -65535.5f, 65535.99f, -65535.99f, 65536.0f, -65536.0f,
                                 70000.25f, -70000.25f, 1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // Fractions 1 - 2^-j round up from the pixel values where the float spacing reaches 2^(1-j), at
    // each power of two: every threshold, with whole shifts of both signs.
    for (int j = 1; j <= 30; ++j)
        for (float whole : {0.0f, 3.0f, -1.0f, -700.0f, 1234.0f, -40000.0f, 30000.0f})
            shifts.push_back(whole + (1.0f - std::ldexp(1.0f, -j)));
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> any(-70000.0f, 70000.0f), small(-40.0f, 40.0f);
    // Alternates wide shifts with small ones near zero.
    for (int k = 0; k < 150; ++k) shifts.push_back(k % 2 ? any(rng) : small(rng));
    // The frame's mean black level, whose float sum loses bits once past 2^24: frames of bright
    // pixels cross it early, at once, or within a row; dark ones never.
    for (int level : {65535, 60000, 40000, 1200}) {
        // With pixels near 65535, a row's 14 columns add up to as much as 917490; 18 rows stay
        // under 2^24 = 16777216 and the 19th passes it.
        std::uniform_int_distribution<int> near(level - 1200, level);
        const int w = 17, h = 1500;
        Image f(static_cast<std::size_t>(w) * h);
        for (auto& p : f) p = static_cast<std::uint16_t>(near(rng));
        for (int rows : {1, 18, 19, 20, h}) {
            const float got = qzImage_calcFullFrameAllColAvg(f.data(), w, rows), want = refAllColAvg(f, w, rows);
            // memcmp compares bits, so even a zero of the other sign or a different NaN counts as
            // a mismatch.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << level << " " << rows << ": " << got << " " << want;
        }
    }
    const int width = 65536 + 7;  // every pixel value, and a tail the vector loops leave
    Image row(width), out(width), copy(width);
    // The cast wraps the 7 tail values to 0 through 6.
    for (int i = 0; i < width; ++i) row[i] = static_cast<std::uint16_t>(i);
    for (bool wide : {false, true}) {
        narvo::allowWideLoopsForTests(wide);
        for (float d : shifts) {
            // addFloat writes two outputs; both must hold the clamped float rule.
            narvo::addFloat(row.data(), out.data(), copy.data(), d, width);
            for (int i = 0; i < width; ++i)
                ASSERT_EQ(out[i], clampF(static_cast<float>(row[i]) + d)) << d << " " << i << (wide ? " wide" : "");
            ASSERT_EQ(copy, out) << d;
        }
    }
}

// Frames of side x side blocks, one block per case, so that each block's centre pixel sees only
// its own block: the filters' thresholds and quotients at every pixel sum that could round wrong.
void boundaryFrames() {
    for (int radius : {1, 2}) {
        // A block is one window: 3x3 (area 9) or 5x5 (area 25).
        const int side = 2 * radius + 1, area = side * side;
        // Every quotient boundary s / area, up to area * 65535.
        std::vector<std::uint32_t> sums;  // just below and at each multiple of the block's area
        for (std::uint32_t k = 0; k < 65536; ++k) {
            sums.push_back(area * k);
            if (k > 0) sums.push_back(area * k - 1);
        }
        // One block per sum, side by side in a frame exactly one block high.
        const int cols = side * static_cast<int>(sums.size());
        Image f(static_cast<std::size_t>(side) * cols);
        // Splits each sum over the block: every pixel gets sum / area, and the first sum % area
        // pixels get 1 more. With area 9, a sum of 17 gives eight pixels of 2 and one of 1.
        for (std::size_t b = 0; b < sums.size(); ++b)
            for (int i = 0; i < area; ++i)
                f[(i / side) * cols + b * side + i % side] =
                    static_cast<std::uint16_t>(sums[b] / area + (static_cast<std::uint32_t>(i) < sums[b] % area));
        // Pixels between blocks are filtered too, and the whole frame is compared with the
        // reference.
        Image a = f, b = f;
        (radius == 1 ? qzImage_do_3x3_kernel : qzImage_do_5x5_kernel)(side, cols, a.data());
        refBox(b, side, cols, radius);
        EXPECT_EQ(a, b) << radius;
    }
    // Centre pixels just at and above 1.2 times neighbours all equal to m, for every m.
    const int cols = 3 * 2 * 65536;
    Image f(3 * static_cast<std::size_t>(cols));
    for (int m = 0; m < 65536; ++m)
        for (int above = 0; above < 2; ++above) {
            const int b = 3 * (2 * m + above);
            for (int i = 0; i < 9; ++i) f[(i / 3) * cols + b + i % 3] = static_cast<std::uint16_t>(m);
            // m + m/5 is the truncated 1.2 * m. For m = 10 a centre of 12 is not above the limit
            // of 12, but 13 is; near the top both are capped at 65535.
            f[cols + b + 1] = static_cast<std::uint16_t>(std::min(65535, m + m / 5 + above));
        }
    Image a = f, b = f;
    qzImage_do_hotPixel_kernel(3, cols, a.data());
    refHot(b, 3, cols);
    EXPECT_EQ(a, b);
}

TEST(ImageFilters, QuotientsAndHotThresholdAtEveryBoundaryMatchThePixelRules) {
    for (bool wide : {false, true}) {
        narvo::allowWideLoopsForTests(wide);
        // Labels failures from boundaryFrames with the loop kind in use.
        SCOPED_TRACE(wide ? "wide loops" : "baseline loops");
        boundaryFrames();
    }
}

TEST(ImageArithmetic, FloatQuotientsAndHotThresholdAreExactForPixelSums) {
    // Every sum is below 2^24 (25 * 65535 = 1638375), so float holds it exactly. A float quotient
    // truncated to an integer must then equal integer division.
    for (std::uint32_t s = 0; s <= 25u * 65535u; ++s) {
        if (s <= 9u * 65535u) {
            ASSERT_EQ(static_cast<std::uint32_t>(static_cast<float>(s) / 9.0f), s / 9) << s;
        }
        ASSERT_EQ(static_cast<std::uint32_t>(static_cast<float>(s) / 25.0f), s / 25) << s;
    }
    for (std::uint32_t m = 0; m <= 65535; ++m) {
        const float limit = static_cast<float>(static_cast<double>(static_cast<float>(m)) * 1.2);
        // Checks the three values around 6m/5. For m = 5 the limit is 6: a centre of 6 is not hot
        // (30 > 30 fails) and 7 is (35 > 30).
        for (std::uint32_t c = 6 * m / 5 > 0 ? 6 * m / 5 - 1 : 0; c <= std::min(65535u, 6 * m / 5 + 1); ++c) {
            ASSERT_EQ(static_cast<float>(c) > limit, 5 * c > 6 * m) << m << " " << c;
        }
    }
}

// ---- calibrations ----

TEST_F(ImageTest, ProductSevenCalibrationAveragesTheFirstRow) {
    auto camera = openFinal(1, 7);
    Image frame(1024u * 1280u, 2000);
    // Only row 0 carries levels from 200 to 212; the rows below are 2000.
    for (int j = 0; j < 1280; ++j) frame[j] = static_cast<std::uint16_t>(200 + j % 13);
    camera->frame = pixelBytes(frame);
    camera->pedestal = 0x55;
    camera->busyPolls = 2;
    gCurrentIntegrationTime[0] = 123;
    // Setting the gain runs the product-7 calibration.
    qzUsb_cmd_setCameraGain(1, 4);
    // The levels equal row 0's pixels, so the brighter rows below do not count.
    for (int j = 0; j < 1280; ++j) ASSERT_EQ(gBlackOffsets[j], 200 + j % 13) << j;
    EXPECT_EQ(camera->frameReads, 4);
    EXPECT_EQ(camera->framesOf(6).size(), 5u);
    const auto times = camera->framesOf(5);
    ASSERT_EQ(times.size(), 2u);
    // The exposure is set to 10 for the calibration, then back to the 123 held before.
    EXPECT_EQ(times[0].param(1), 10);
    EXPECT_EQ(times[1].param(1), 123);
    EXPECT_EQ(gCurrentIntegrationTime[0], 123);
    EXPECT_EQ(gBlackPedestal[0], 0x55);
}

TEST_F(ImageTest, CalibrationsGiveUpOnAnEndlessExposure) {
    auto p7 = openFinal(1, 7);
    // -1 keeps the camera busy for good.
    p7->busyPolls = -1;
    gCurrentIntegrationTime[0] = 77;
    gBlackOffsets[3] = 9;
    qzUsb_cmd_setCameraGain(1, 4);
    // Command 8 is polled 3000 times before the calibration gives up.
    EXPECT_EQ(p7->framesOf(8).size(), 3000u);
    EXPECT_EQ(p7->frameReads, 0);
    // Giving up clears every level, the 9 at column 3 included.
    for (std::int64_t level : gBlackOffsets) ASSERT_EQ(level, 0);
    // The exposure held before is restored even on failure.
    EXPECT_EQ(p7->framesOf(5).back().param(1), 77);
    EXPECT_EQ(gCurrentIntegrationTime[0], 77);

    auto p9 = openFinal(2, 9, 0x2000);
    p9->busyPolls = -1;
    gProBlackColOffsets[1] = 5;
    gProWantColNormalization = 1;
    gCurrentIntegrationTime[1] = 88;
    Image frame(2300u * 8u);
    qzImage_PRO_calibrateProCamera(2, frame.data(), 8, 2300);
    for (std::int64_t offset : gProBlackColOffsets) ASSERT_EQ(offset, 0);
    // The normalisation wish stays set while the offsets are cleared.
    EXPECT_EQ(gProWantColNormalization, 1);
    EXPECT_EQ(p9->framesOf(5).back().param(1), 88);
    EXPECT_NE(logText().find("no column offsets, frames are not normalised"), std::string::npos);
}

TEST_F(ImageTest, ProductNineCalibrationMeasuresColumnOffsets) {
    auto camera = openFinal(1, 9);
    const int rows = 2300, cols = 6;
    Image frame(static_cast<std::size_t>(rows) * cols);
    // Rows above 2100 are 9999; the offsets come out as if only the rows from 2100 down were
    // measured, since counting the bright rows would raise every mean.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            frame[r * cols + c] = static_cast<std::uint16_t>(r < 2100 ? 9999 : 100 + 10 * c + r % 2);
    camera->frame = pixelBytes(frame);
    // An offset past the frame width is cleared by calibration.
    gProBlackColOffsets[100] = 7;
    Image out(frame.size());
    qzImage_PRO_calibrateProCamera(1, out.data(), cols, rows);
    // Column means 100.5 + 10c truncate to 100 + 10c; their mean is 125.
    for (int c = 0; c < cols; ++c) EXPECT_EQ(gProBlackColOffsets[c], 100 + 10 * c - 125) << c;
    EXPECT_EQ(gProBlackColOffsets[100], 0);
    EXPECT_EQ(camera->frameReads, 2);
    EXPECT_EQ(gProWantColNormalization, 1);
    // The first exposure set during calibration is 1.
    EXPECT_EQ(camera->framesOf(5).at(0).param(1), 1);
    EXPECT_EQ(out, frame);  // read with normalisation off
    Image small(10 * cols);
    // A 10-row frame reads no frame; the count stays at 2.
    qzImage_PRO_calibrateProCamera(1, small.data(), cols, 10);
    EXPECT_EQ(camera->frameReads, 2);
}

}  // namespace
}  // namespace narvotest
