// Image reassembly: the documented small cases, round trips through an encoder of each camera
// order, size refusals that touch nothing, and the stacked four-output fix.
#include "ImgFix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

using Pixels = std::vector<uint16_t>;
// Fills the offset positions that the decoders skip at the start of each row or block.
constexpr uint16_t kLatency = 0xFFFF;
// Outputs are pre-filled with this value, so any cell a decoder never writes can be told apart
// from a pixel.
constexpr uint16_t kMarker = 0xBEEF;

// Gives a deterministic pixel value for row i and column j, wrapped into 16 bits. For example,
// f(1, 2) = 131 + 14 = 145.
uint16_t f(int64_t i, int64_t j) {
    return static_cast<uint16_t>((i * 131 + j * 7) % 65536);
}

// Each row is `offset` latency values followed by the row's pixels in order, so the input holds
// rows * (cols + offset) values.
Pixels encodeSingle(int rows, int cols, int offset) {
    Pixels in;
    for (int r = 0; r < rows; ++r) {
        in.insert(in.end(), offset, kLatency);
        for (int c = 0; c < cols; ++c) in.push_back(f(r, c));
    }
    return in;
}

// After the offset, each row alternates one pixel moving in from the right end with one moving out
// from the left. With 4 columns the order is f(r,3), f(r,0), f(r,2), f(r,1). With an odd column
// count, w drops the last column, so that column is never encoded.
Pixels encodeDual(int rows, int cols, int offset) {
    Pixels in;
    const int h = cols / 2, w = 2 * h;
    for (int r = 0; r < rows; ++r) {
        in.insert(in.end(), offset, kLatency);
        for (int m = 0; m < h; ++m) {
            in.push_back(f(r, w - 1 - m));
            in.push_back(f(r, m));
        }
    }
    return in;
}

// Each group covers row i and its mirror row rows-1-i, preceded by 2 * offset latency values. For
// each j it emits top-left, top-right, bottom-right, then bottom-left. With odd sizes the middle
// row and the middle column are never emitted. rowBase shifts the values so that stacked frames
// differ.
Pixels encodeQuad(int rows, int cols, int offset, int64_t rowBase = 0) {
    Pixels in;
    const int h = cols / 2;
    for (int i = 0; i < rows / 2; ++i) {
        in.insert(in.end(), 2 * offset, kLatency);
        for (int j = 0; j < h; ++j) {
            in.push_back(f(rowBase + i, j));
            in.push_back(f(rowBase + i, cols - 1 - j));
            in.push_back(f(rowBase + rows - 1 - i, cols - 1 - j));
            in.push_back(f(rowBase + rows - 1 - i, j));
        }
    }
    return in;
}

// Emits the pixels in raster order, in blocks of 2 * cols rounded down to a multiple of 4, with
// each block preceded by 2 * offset latency values. For cols 3 a block is 4 values, and the last
// block may be shorter. When cols < 2 the block size is 0 and the result is empty.
Pixels encodeQuadCopy(int rows, int cols, int offset) {
    Pixels in;
    const int64_t total = static_cast<int64_t>(rows) * cols, block = (2 * cols) & ~3;
    if (block == 0) return in;
    for (int64_t done = 0; done < total;) {
        in.insert(in.end(), 2 * offset, kLatency);
        for (int64_t k = 0; k < block && done < total; ++k, ++done) in.push_back(f(done / cols, done % cols));
    }
    return in;
}

// Every cell equals f, except the ones the function leaves unwritten, which keep the marker.
void expectImage(const Pixels& out, int rows, int cols, std::function<bool(int, int)> unwritten) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const uint16_t want = unwritten(r, c) ? kMarker : f(r, c);
            // The output is read as rows * cols values in row-major order. ASSERT stops at the
            // first mismatching cell.
            ASSERT_EQ(out[static_cast<std::size_t>(r) * cols + c], want) << "row " << r << " col " << c;
        }
    }
}

}  // namespace

// Traces for the dual fix on 1 x 4: the pairs go to columns (3, 0) and then (2, 1), so {1,2,3,4}
// becomes {2,4,3,1}. For the quad fix on 2 x 2, the values are placed top-left, top-right,
// bottom-right, bottom-left, so the second row reads {4, 3}.
TEST(ImgFix, DocumentedCases) {
    Pixels out(4, 0);
    ImgFix::DualOuputFix({1, 2, 3, 4}, out, 1, 4, 0);
    EXPECT_EQ(out, (Pixels{2, 4, 3, 1}));
    ImgFix::QuadOuputFix({1, 2, 3, 4}, out, 2, 2, 0);
    EXPECT_EQ(out, (Pixels{1, 2, 4, 3}));
    Pixels copy(6, 0);
    // cols 3: blocks of 4 values, each after 2 x offset skipped values.
    ImgFix::QuadOuputCopy({9, 9, 1, 2, 3, 4, 9, 9, 5, 6}, copy, 2, 3, 1, 0);
    EXPECT_EQ(copy, (Pixels{1, 2, 3, 4, 5, 6}));
    // A 1 x 3 copy overwrites only the first three cells; 4, 5 and 6 remain from the previous
    // call.
    ImgFix::SingleOuputCopy({1, 2, 3}, copy, 1, 3, 0);
    EXPECT_EQ(copy, (Pixels{1, 2, 3, 4, 5, 6}));

    // Zero rows, or a single column for QuadOuputCopy, neither write to the output nor throw.
    Pixels untouched(8, kMarker);
    const Pixels empty;
    ImgFix::SingleOuputCopy(empty, untouched, 0, 4, 2);
    ImgFix::DualOuputFix(empty, untouched, 0, 4, 2);
    ImgFix::QuadOuputFix(empty, untouched, 0, 4, 2);
    ImgFix::QuadOuputCopy(empty, untouched, 0, 4, 2, 0);
    ImgFix::QuadOuputCopy(empty, untouched, 4, 1, 2, 0);  // fewer than 2 columns: nothing
    EXPECT_EQ(untouched, Pixels(8, kMarker));
}

// Every size is encoded and then decoded by each function. Only the cells the encoder cannot carry
// keep the marker: the dual fix's last odd column, the quad fix's middle row or column (or all
// cells below 2 rows), and every cell of a quad copy under 2 columns.
TEST(ImgFix, RoundTrips) {
    const struct {
        int rows, cols, offset;
    } sizes[] = {{1, 1, 0}, {2, 4, 0}, {3, 5, 2}, {4, 6, 3}, {7, 3, 1}, {6, 7, 4}, {5, 2, 0}, {64, 96, 4}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols) + " offset " +
                     std::to_string(s.offset));
        const std::size_t n = static_cast<std::size_t>(s.rows) * s.cols;
        Pixels out(n, kMarker);
        ImgFix::SingleOuputCopy(encodeSingle(s.rows, s.cols, s.offset), out, s.rows, s.cols, s.offset);
        expectImage(out, s.rows, s.cols, [](int, int) { return false; });

        out.assign(n, kMarker);
        ImgFix::DualOuputFix(encodeDual(s.rows, s.cols, s.offset), out, s.rows, s.cols, s.offset);
        expectImage(out, s.rows, s.cols, [&](int, int c) { return s.cols % 2 == 1 && c == s.cols - 1; });

        out.assign(n, kMarker);
        ImgFix::QuadOuputFix(encodeQuad(s.rows, s.cols, s.offset), out, s.rows, s.cols, s.offset);
        expectImage(out, s.rows, s.cols, [&](int r, int c) {
            return s.rows < 2 || (s.rows % 2 == 1 && r == s.rows / 2) || (s.cols % 2 == 1 && c == s.cols / 2);
        });

        out.assign(n, kMarker);
        ImgFix::QuadOuputCopy(encodeQuadCopy(s.rows, s.cols, s.offset), out, s.rows, s.cols, s.offset, 0);
        expectImage(out, s.rows, s.cols, [&](int, int) { return s.cols < 2; });

        // The in-place erase gives the copy's result.
        Pixels erased = encodeSingle(s.rows, s.cols, s.offset);
        // The erase works in place: it strips the offset values and shrinks the vector to rows *
        // cols.
        ImgFix::SingleOuputErase(erased, s.rows, s.cols, s.offset);
        ASSERT_EQ(erased.size(), n);
        expectImage(erased, s.rows, s.cols, [](int, int) { return false; });
    }
}

// Each refusal throws a kind-6 error and leaves the output exactly as it was.
TEST(ImgFix, ShortBuffersAndNegativeArgumentsAreRefusedUntouched) {
    ScopedLogCapture log;
    const int rows = 4, cols = 6, offset = 2;
    const std::size_t n = rows * cols;
    const struct {
        const char* name;
        Pixels in;
        std::function<void(const Pixels&, Pixels&, int)> call;  // int: offset
    } functions[] = {
        {"SingleOuputCopy", encodeSingle(rows, cols, offset),
         [](const Pixels& i, Pixels& o, int off) { ImgFix::SingleOuputCopy(i, o, rows, cols, off); }},
        {"DualOuputFix", encodeDual(rows, cols, offset),
         [](const Pixels& i, Pixels& o, int off) { ImgFix::DualOuputFix(i, o, rows, cols, off); }},
        {"QuadOuputFix", encodeQuad(rows, cols, offset),
         [](const Pixels& i, Pixels& o, int off) { ImgFix::QuadOuputFix(i, o, rows, cols, off); }},
        {"QuadOuputCopy", encodeQuadCopy(rows, cols, offset),
         [](const Pixels& i, Pixels& o, int off) { ImgFix::QuadOuputCopy(i, o, rows, cols, off, 0); }},
    };
    for (const auto& fn : functions) {
        SCOPED_TRACE(fn.name);
        // The reported required length equals what the encoder emitted, so any input one value
        // shorter is refused. For the single copy at 4 x 6 with offset 2, that means 31 given
        // against 32 required.
        Pixels shortIn(fn.in.begin(), fn.in.end() - 1);
        Pixels out(n, kMarker);
        const std::string error = thrownText([&] { fn.call(shortIn, out, offset); });
        EXPECT_TRUE(contains(error, std::string(fn.name) + " input of " + std::to_string(shortIn.size()) +
                                        " values is shorter than the " + std::to_string(fn.in.size())) &&
                    endsWith(error, ":6"))
            << error;
        Pixels shortOut(n - 1, kMarker);
        EXPECT_TRUE(endsWith(thrownText([&] { fn.call(fn.in, shortOut, offset); }), ":6"));
        EXPECT_TRUE(endsWith(thrownText([&] { fn.call(fn.in, out, -1); }), ":6"));
        EXPECT_EQ(out, Pixels(n, kMarker));
        EXPECT_EQ(shortOut, Pixels(n - 1, kMarker));
    }
    // The last argument is where the image starts in out. With n + 3 cells, a start of 3 fits, but
    // -1 and 4 are refused.
    const Pixels in = encodeQuadCopy(rows, cols, offset);
    Pixels out(n + 3, kMarker);
    EXPECT_THROW(ImgFix::QuadOuputCopy(in, out, rows, cols, offset, -1), std::runtime_error);
    EXPECT_THROW(ImgFix::QuadOuputCopy(in, out, rows, cols, offset, 4), std::runtime_error);
    ImgFix::QuadOuputCopy(in, out, rows, cols, offset, 3);
    EXPECT_EQ(out[3], f(0, 0));
    // A refused erase leaves the vector at its shortened size of 4 * (6 + 2) - 1 = 31 values.
    Pixels image = encodeSingle(rows, cols, offset);
    image.pop_back();
    EXPECT_THROW(ImgFix::SingleOuputErase(image, rows, cols, offset), std::runtime_error);
    EXPECT_EQ(image.size(), static_cast<std::size_t>(rows * (cols + offset) - 1));
}

// Each frame here is 3 groups of 4 latency values plus 16 pixels, which is 60 values. That already
// equals rows * (cols + offset), so the frame stride is 60. The outputs are stacked row after row,
// and rowBase keeps the values continuous, so the result is checked as one image of images * rows
// rows.
TEST(ImgFix, StackedFourOutputFramesAreFixedOneByOne) {
    const int rows = 6, cols = 8, offset = 2, images = 3;
    // Each camera frame is rows x (cols + offset) values: the quad layout, padded at its end.
    Pixels in;
    for (int k = 0; k < images; ++k) {
        Pixels frame = encodeQuad(rows, cols, offset, static_cast<int64_t>(k) * rows);
        frame.resize(static_cast<std::size_t>(rows) * (cols + offset), kLatency);
        in.insert(in.end(), frame.begin(), frame.end());
    }
    Pixels out(static_cast<std::size_t>(images) * rows * cols, kMarker);
    ImgFix::QuadOuputFixStack(in, out, rows, cols, offset, images);
    expectImage(out, images * rows, cols, [](int, int) { return false; });

    // Fixing each 60-value frame on its own must give the same rows that the stacked call wrote at
    // that frame's place.
    for (int k = 0; k < images; ++k) {
        const Pixels frame(in.begin() + k * rows * (cols + offset),
                           in.begin() + (k + 1) * rows * (cols + offset));
        Pixels alone(static_cast<std::size_t>(rows) * cols, kMarker);
        ImgFix::QuadOuputFix(frame, alone, rows, cols, offset);
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.begin() + k * rows * cols)) << k;
    }
    // Removing one frame's worth of values makes the stacked input too short, so the whole call is
    // refused.
    Pixels shortIn(in.begin(), in.end() - static_cast<std::ptrdiff_t>(rows * (cols + offset)));
    EXPECT_THROW(ImgFix::QuadOuputFixStack(shortIn, out, rows, cols, offset, images), std::runtime_error);
}
