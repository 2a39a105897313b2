// Image reassembly.
#include "ImgFix.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "krvHelper.h"

namespace {

const std::string kUnit = "ImgFix";

// This never returns: every refusal is a bad-argument error whose text starts with the function's
// name.
[[noreturn]] void refuse(const char* function, const std::string& what) {
    krvHelper::throwRuntimeException(kUnit, std::string(function) + " " + what, __LINE__,
                                     Krv::ErrorType_BadArgument);
}

void checkNotNegative(const char* function, const char* name, int64_t value) {
    if (value < 0) refuse(function, std::string(name) + " " + std::to_string(value) + " is negative");
}

// Sizes in 64 bits, checked once before any read or write.
void checkSizes(const char* function, std::size_t inSize, int64_t reads, std::size_t outSize,
                int64_t writes) {
    // The counts are not negative here, because every caller refuses negative sizes first, so the
    // unsigned casts keep their values.
    if (static_cast<uint64_t>(reads) > inSize) {
        refuse(function, "input of " + std::to_string(inSize) + " values is shorter than the " +
                             std::to_string(reads) + " it reads");
    }
    if (static_cast<uint64_t>(writes) > outSize) {
        refuse(function, "output of " + std::to_string(outSize) + " values is shorter than the " +
                             std::to_string(writes) + " it writes");
    }
}

// One row pair of a four-output frame: src holds h groups of four values.
inline void quadRowPair(const uint16_t* __restrict src, uint16_t* __restrict top, uint16_t* __restrict bottom,
                        int64_t cols, int64_t h) {
    uint16_t* __restrict topRight = top + cols - 1;
    uint16_t* __restrict bottomRight = bottom + cols - 1;
    for (int64_t j = 0; j < h; ++j) {
        top[j] = src[4 * j];
        topRight[-j] = src[4 * j + 1];
        bottomRight[-j] = src[4 * j + 2];
        bottom[j] = src[4 * j + 3];
    }
}

// Row pair i writes rows i and rows-1-i, so each frame fills from both edges toward the middle,
// and 2*offset values are skipped before each pair. With odd rows or cols, the middle row or
// column stays as it was.
void quadFrame(const uint16_t* in, uint16_t* out, int64_t rows, int64_t cols, int64_t offset) {
    const int64_t h = cols / 2;
    const uint16_t* src = in + 2 * offset;
    for (int64_t i = 0; i < rows / 2; ++i) {
        quadRowPair(src, out + i * cols, out + (rows - 1 - i) * cols, cols, h);
        src += 4 * h + 2 * offset;
    }
}

// Example: rows 4, cols 6 and offset 1 read 2 * (12 + 2) = 28 values.
int64_t quadReads(int64_t rows, int64_t cols, int64_t offset) {
    return rows / 2 * (4 * (cols / 2) + 2 * offset);
}

}  // namespace

void ImgFix::SingleOuputCopy(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                             int offset) {
    // With no rows there is nothing to do, and the function returns before any argument check.
    if (rows <= 0) return;
    checkNotNegative("SingleOuputCopy", "offset", offset);
    checkNotNegative("SingleOuputCopy", "cols", cols);
    const int64_t r = rows, c = cols, o = offset;
    // Offset values to drop precede each row: rows 2, cols 3 and offset 1 read 8 values and write
    // 6.
    checkSizes("SingleOuputCopy", in.size(), r * (c + o), out.size(), r * c);
    const uint16_t* src = in.data() + o;
    uint16_t* dst = out.data();
    for (int64_t i = 0; i < r; ++i, src += c + o, dst += c)
        std::memcpy(dst, src, static_cast<std::size_t>(c) * 2);
}

void ImgFix::DualOuputFix(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                          int offset) {
    if (rows <= 0) return;
    checkNotNegative("DualOuputFix", "offset", offset);
    checkNotNegative("DualOuputFix", "cols", cols);
    // Each half has h values and w = 2h, so with odd cols the last output column is never written.
    const int64_t r = rows, c = cols, o = offset, h = c / 2, w = 2 * h;
    checkSizes("DualOuputFix", in.size(), r * (w + o), out.size(), r * c);
    const uint16_t* src = in.data() + o;
    for (int64_t i = 0; i < r; ++i, src += w + o) {
        const uint16_t* __restrict s = src;
        uint16_t* __restrict row = out.data() + i * c;
        // Odd input values fill the left half from the left, and even ones fill the right half
        // from the right edge inward: cols 4 puts s[1] and s[3] in row[0] and row[1], and s[0] and
        // s[2] in row[3] and row[2].
        for (int64_t m = 0; m < h; ++m) row[m] = s[2 * m + 1];
        for (int64_t m = 0; m < h; ++m) row[w - 1 - m] = s[2 * m];
    }
}

void ImgFix::QuadOuputFix(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                          int offset) {
    QuadOuputFixStack(in, out, rows, cols, offset, 1);
}

void ImgFix::QuadOuputFixStack(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows,
                               int cols, int offset, int images) {
    if (rows < 2 || images <= 0) return;
    checkNotNegative("QuadOuputFix", "offset", offset);
    checkNotNegative("QuadOuputFix", "cols", cols);
    const int64_t r = rows, c = cols, o = offset, z = images;
    const int64_t stride = r * (c + o);  // one frame of the camera buffer
    // The last frame needs only its own reads, not a whole stride, so a buffer that ends after the
    // last image's data passes the check.
    checkSizes("QuadOuputFix", in.size(), (z - 1) * stride + quadReads(r, c, o), out.size(), z * r * c);
    for (int64_t k = 0; k < z; ++k) quadFrame(in.data() + k * stride, out.data() + k * r * c, r, c, o);
}

void ImgFix::QuadOuputCopy(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                           int offset, int start) {
    const int64_t total = static_cast<int64_t>(rows) * cols;
    if (total <= 0 || rows <= 0 || cols < 2) return;
    checkNotNegative("QuadOuputCopy", "offset", offset);
    checkNotNegative("QuadOuputCopy", "start", start);
    // The block is two rows rounded down to a multiple of four: cols 4096 gives 8192 and cols 5
    // gives 8. Each input block starts after 2*offset values to skip, and the rounded-up block
    // count keeps the last block's skip in the read size.
    const int64_t block = (2 * static_cast<int64_t>(cols)) & ~int64_t{3};
    const int64_t blocks = (total + block - 1) / block;
    const int64_t skip = 2 * static_cast<int64_t>(offset);
    checkSizes("QuadOuputCopy", in.size(), total + blocks * skip, out.size(), start + total);
    const uint16_t* src = in.data() + skip;
    uint16_t* dst = out.data() + start;
    for (int64_t left = total; left > 0;) {
        const int64_t n = std::min(left, block);
        std::memcpy(dst, src, static_cast<std::size_t>(n) * 2);
        left -= n;
        dst += n;
        src += n + skip;
    }
}

void ImgFix::SingleOuputErase(std::vector<uint16_t>& image, int rows, int cols, int count) {
    // A zero count returns at once; a negative one is refused below.
    if (rows <= 0 || count == 0) return;
    checkNotNegative("SingleOuputErase", "count", count);
    checkNotNegative("SingleOuputErase", "cols", cols);
    const int64_t r = rows, c = cols, n = count;
    // The vector is both input and output, so it must hold the rows together with their extra
    // values.
    checkSizes("SingleOuputErase", image.size(), r * (c + n), image.size(), r * c);
    // Rows move forward only: an overlapping move reads each value before it is overwritten.
    for (int64_t i = 0; i < r; ++i) {
        std::memmove(image.data() + i * c, image.data() + i * (c + n) + n, static_cast<std::size_t>(c) * 2);
    }
    // Only the r*n values freed at the end are removed; any values past r*(c+n) stay after the
    // image.
    image.erase(image.begin() + static_cast<std::ptrdiff_t>(r * c),
                image.begin() + static_cast<std::ptrdiff_t>(r * (c + n)));
}
