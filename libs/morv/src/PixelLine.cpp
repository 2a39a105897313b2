// Pixel-line arithmetic: plain loops, no allocation, saturating at the 16-bit pixel range.
#include "PixelLine.h"

namespace morv {
namespace {
constexpr int64_t PIXEL_MAX = 65535;
constexpr int64_t SUBTRACT_PEDESTAL = 100;

// Clamps to the pixel range: 70000 gives 65535 and -5 gives 0.
uint16_t saturate(int64_t v) {
    if (v < 0) return 0;
    return static_cast<uint16_t>(v > PIXEL_MAX ? PIXEL_MAX : v);
}
}  // namespace

void AddPixelLine(uint16_t* line, const uint16_t* other, int16_t n) {
    // The sum is taken in 64 bits and then clamped, so 60000 + 10000 stores 65535 rather than
    // wrapping.
    for (int i = 0; i < n; ++i) line[i] = saturate(int64_t{line[i]} + other[i]);
}

void BinPixelLine(uint16_t* out, const uint16_t* in, int16_t n, int16_t bin) {
    for (int i = 0; i < n; ++i) {
        int64_t sum = 0;
        // Working in place is possible because out[i] is written only after in[i*bin..] is read,
        // and i*bin >= i for bin >= 1. A bin of 0 or less stores 0.
        const int64_t first = int64_t{i} * bin;
        for (int k = 0; k < bin; ++k) sum += in[first + k];
        out[i] = saturate(sum);
    }
}

void SubtractPixelLine(uint16_t* line, const uint16_t* other, int16_t n) {
    for (int i = 0; i < n; ++i) line[i] = saturate(int64_t{other[i]} - line[i] + SUBTRACT_PEDESTAL);
}

void SubtractPixelOffset(uint16_t* line, int16_t n, uint16_t offset) {
    // Pixels at or below the offset become 0 instead of wrapping.
    for (int i = 0; i < n; ++i) line[i] = line[i] > offset ? static_cast<uint16_t>(line[i] - offset) : 0;
}

void ReversePixelLine(uint16_t* line, int16_t n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        const uint16_t t = line[i];
        line[i] = line[j];
        line[j] = t;
    }
}

void FillPixelLine(uint16_t* line, int16_t n, uint16_t value) {
    for (int i = 0; i < n; ++i) line[i] = value;
}

uint16_t RepairPixelLine(uint16_t* line, const uint16_t* refA, const uint16_t* refB, int16_t n,
                         uint16_t threshold) {
    uint16_t repaired = 0;
    // The first and last pixels are never replaced. Because line[i-1] may already have been
    // replaced in this pass, a run of flagged pixels is filled from the left. For example,
    // neighbours 100 and 103 give 101.
    for (int i = 1; i < n - 1; ++i) {
        if (refA[i] >= threshold || refB[i] >= threshold) {
            line[i] = static_cast<uint16_t>((uint32_t{line[i - 1]} + line[i + 1]) / 2);
            ++repaired;
        }
    }
    return repaired;
}

}  // namespace morv
