// Frame read-out and image correction: command 20, the per-product levelling (row levelling
// against black columns, product 7 column black levels, product 9 column offsets), the two
// calibrations and the three filters. The inner loops run eight pixels at a time in 16-bit
// saturating or float arithmetic that every x86-64 processor has (SSE2), sixteen at a time where
// the processor has AVX2 (chosen at run time), with a plain loop for the row ends and other
// processors; their results are those of the pixel-by-pixel rules.
#include "NarvoImage.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "NarvoClock.h"
#include "NarvoCommands.h"
#include "NarvoConstants.h"
#include "NarvoLog.h"
#include "NarvoState.h"
#include "narvo.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frames arrive as little-endian pixels");

namespace narvo {
namespace {

// Levels and offsets are clamped to this before any difference is taken, so no difference or
// negation overflows; a magnitude past 65535 saturates every pixel alike anyway.
constexpr std::int64_t kOffsetLimit = std::int64_t{1} << 61;
constexpr std::size_t kFrameBufferPixels = QZ_FRAME_BUFFER_BYTES / 2;

std::uint16_t clampToPixel(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

std::uint16_t addSat(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(std::min(65535, a + b));
}
std::uint16_t subSat(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(std::max(0, a - b));
}

// A signed correction split into the part to add and the part to subtract, each cut to 16 bits:
// a pixel plus v clamped to 0..65535 is subSat(addSat(p, up), down), since one part is 0 and a
// magnitude beyond 65535 saturates every pixel the same way.
struct Split {
    std::uint16_t up = 0, down = 0;
};
Split split(std::int64_t v) {
    return {clampToPixel(v), clampToPixel(-v)};
}

#if defined(__x86_64__) && defined(__GNUC__)
// Where the processor has AVX2, variants of the loops below built for it (with its intrinsics, or
// the plain loop vectorised by the compiler) run 16 pixels at a time; the choice is made once, at
// run time, so the library still runs on every x86-64 processor.
#define NARVO_AVX2_VARIANTS 1
bool gAvx2Allowed = true;
bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && gAvx2Allowed;
}
#define NARVO_AVX2 __attribute__((target("avx2")))
#endif

inline void correctRowPlain(std::uint16_t* row, const std::uint16_t* up, const std::uint16_t* down,
                            Split constant, int from, int width) {
    for (int j = from; j < width; ++j)
        row[j] = addSat(subSat(subSat(addSat(row[j], up[j]), down[j]), constant.down), constant.up);
}

#if NARVO_AVX2_VARIANTS
NARVO_AVX2 void correctRowAvx2(std::uint16_t* row, const std::uint16_t* up, const std::uint16_t* down,
                               Split constant, int width) {
    const __m256i cUp = _mm256_set1_epi16(static_cast<short>(constant.up));
    const __m256i cDown = _mm256_set1_epi16(static_cast<short>(constant.down));
    int j = 0;
    for (; j + 16 <= width; j += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j));
        v = _mm256_adds_epu16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + j)));
        v = _mm256_subs_epu16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(down + j)));
        v = _mm256_adds_epu16(_mm256_subs_epu16(v, cDown), cUp);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + j), v);
    }
    correctRowPlain(row, up, down, constant, j, width);
}
#endif

// row[j] = clamp(clamp(row[j] + column[j]) + constant), with both corrections split as above.
void correctRow(std::uint16_t* row, const std::uint16_t* up, const std::uint16_t* down, Split constant,
                int width) {
#if NARVO_AVX2_VARIANTS
    if (haveAvx2()) return correctRowAvx2(row, up, down, constant, width);
#endif
    int j = 0;
#if defined(__SSE2__)
    const __m128i cUp = _mm_set1_epi16(static_cast<short>(constant.up));
    const __m128i cDown = _mm_set1_epi16(static_cast<short>(constant.down));
    for (; j + 8 <= width; j += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        v = _mm_adds_epu16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + j)));
        v = _mm_subs_epu16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + j)));
        v = _mm_adds_epu16(_mm_subs_epu16(v, cDown), cUp);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), v);
    }
#endif
    correctRowPlain(row, up, down, constant, j, width);
}

#if defined(__SSE2__)
// Four 32-bit values of 0..65535 and four more, packed into eight pixels (SSE2 has only the
// signed pack, so the values are shifted into its range and back).
__m128i packPixels(__m128i lo, __m128i hi) {
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}
#endif

inline void addFloatPlain(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, float d, int from,
                          int width) {
    for (int i = from; i < width; ++i) {
        out[i] = clampFloat(static_cast<float>(row[i]) + d);
        if (copy) copy[i] = out[i];
    }
}

// On whole pixels the float levelling is integer arithmetic. With D = floor(d) and n = p + D,
// p + d = n + f (0 <= f < 1) rounds to n or n + 1: to n + 1 where 1 - f is at most half the
// float spacing at n + f, which is 2^(k - 23) for n in [2^k, 2^(k+1)) (a tie goes to the even
// n + 1; for n = 0, k = -1: n + f lies in [0.5, 1) when it rounds up). So from n = 2^k on (n = 0
// for k = -1), for the least such k, every pixel gets D + 1, and below it D; a sum below 0 stores
// 0 either way. Each pixel is then p plus a 16-bit correction chosen by comparing p with
// P = 2^k - D, in saturating arithmetic.
struct Level {
    float d;
    bool whole;           // false: |d| >= 65536 or NaN, which the float loops handle
    Split below, from;    // the correction for p < P and for p >= P
    std::uint16_t first;  // P (where no pixel reaches D + 1: 65535, with both corrections alike)
};

Level levelFor(float d) {
    Level k{d, d > -65536.0f && d < 65536.0f, {}, {}, 0};
    if (!k.whole) return k;
    std::int32_t D = static_cast<std::int32_t>(d);  // floor(d), from the truncation
    if (static_cast<float>(D) > d) --D;
    const double gap = static_cast<double>(D) + 1.0 - static_cast<double>(d);  // 1 - f, in (0, 1]; exact where it matters
    std::uint64_t bits = 0;
    std::memcpy(&bits, &gap, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52) - 1023;                          // a normal number
    const int ceilLog2 = exponent + ((bits & ((std::uint64_t{1} << 52) - 1)) != 0);  // of gap
    // n + f reaches n + 1 in binade k (for n = 0, that of [0.5, 1): k = -1) from this k on.
    const int kMin = 24 + ceilLog2;
    const std::int64_t from = kMin < 0 ? 0 : std::int64_t{1} << std::min(kMin, 17);  // beyond any n at 17
    const std::int64_t first = kMin < 17 ? std::max<std::int64_t>(0, from - D) : 65536;
    k.below = split(D);
    k.from = first < 65536 ? split(std::int64_t{D} + 1) : k.below;
    k.first = static_cast<std::uint16_t>(std::min<std::int64_t>(first, 65535));
    return k;
}

#if NARVO_AVX2_VARIANTS
// The pixels up to the last whole 16 of a row levelled by whole-pixel arithmetic (k.whole);
// returns their count.
template <bool rising>
NARVO_AVX2 int levelWholeAvx2(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, const Level& k,
                              int width) {
    const __m256i first = _mm256_set1_epi16(static_cast<short>(k.first));
    const __m256i base0 = _mm256_set1_epi16(static_cast<short>(rising ? k.below.up : k.below.down));
    const __m256i base1 = _mm256_set1_epi16(static_cast<short>(rising ? k.from.up : k.from.down));
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i reached = _mm256_cmpeq_epi16(_mm256_max_epu16(p, first), p);
        const __m256i c = _mm256_blendv_epi8(base0, base1, reached);
        const __m256i v = rising ? _mm256_adds_epu16(p, c) : _mm256_subs_epu16(p, c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        if (copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + i), v);
    }
    return i;
}

NARVO_AVX2 void levelRowAvx2(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, const Level& k,
                             int width) {
    const float d = k.d;
    int i = 0;
    if (k.whole) {
        // D >= 0 or D <= -1: both corrections add, or both subtract.
        i = k.below.down == 0 ? levelWholeAvx2<true>(row, out, copy, k, width)
                              : levelWholeAvx2<false>(row, out, copy, k, width);
        return addFloatPlain(row, out, copy, d, i, width);
    }
    const __m256 vd = _mm256_set1_ps(d), lowest = _mm256_setzero_ps(), highest = _mm256_set1_ps(65535.0f);
    auto level = [&](__m128i eight) NARVO_AVX2 {
        const __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(eight)), vd);
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, lowest), highest));
    };
    for (; i + 16 <= width; i += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + i);
        // The pack works within 128-bit lanes; the permute puts the pixels back in order.
        const __m256i packed = _mm256_packus_epi32(level(_mm_loadu_si128(p)), level(_mm_loadu_si128(p + 1)));
        const __m256i v = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        if (copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + i), v);
    }
    addFloatPlain(row, out, copy, d, i, width);
}
#endif

#if defined(__SSE2__)
// levelWholeAvx2, eight pixels at a time.
template <bool rising>
int levelWhole(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, const Level& k, int width) {
    const Split b = k.below, f = k.from;
    const __m128i zero = _mm_setzero_si128(), first = _mm_set1_epi16(static_cast<short>(k.first));
    const __m128i base = _mm_set1_epi16(static_cast<short>(rising ? b.up : b.down));
    const __m128i step = _mm_set1_epi16(static_cast<short>(rising ? f.up - b.up : f.down - b.down));
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // SSE2 has no unsigned 16-bit compare: p >= P where P - p saturates to 0.
        const __m128i reached = _mm_cmpeq_epi16(_mm_subs_epu16(first, p), zero);
        const __m128i c = _mm_add_epi16(base, _mm_and_si128(reached, step));
        const __m128i v = rising ? _mm_adds_epu16(p, c) : _mm_subs_epu16(p, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        if (copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), v);
    }
    return i;
}
#endif

// out[i] = clampFloat(row[i] + k.d), and the same to copy[i] where copy is not null.
void levelRow(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, const Level& k, int width) {
#if NARVO_AVX2_VARIANTS
    if (haveAvx2()) return levelRowAvx2(row, out, copy, k, width);
#endif
    const float d = k.d;
    int i = 0;
#if defined(__SSE2__)
    auto put = [&](__m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        if (copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), v);
    };
    if (k.whole) {
        // D >= 0 or D <= -1: both corrections add, or both subtract.
        i = k.below.down == 0 ? levelWhole<true>(row, out, copy, k, width) : levelWhole<false>(row, out, copy, k, width);
        return addFloatPlain(row, out, copy, d, i, width);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128 vd = _mm_set1_ps(d), lowest = _mm_setzero_ps(), highest = _mm_set1_ps(65535.0f);
    auto level = [&](__m128i four) {
        // max(v, 0) gives 0 for a NaN sum, as the truncation of NaN to a pixel does.
        const __m128 v = _mm_add_ps(_mm_cvtepi32_ps(four), vd);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lowest), highest));
    };
    for (; i + 8 <= width; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        put(packPixels(level(_mm_unpacklo_epi16(p, zero)), level(_mm_unpackhi_epi16(p, zero))));
    }
#endif
    addFloatPlain(row, out, copy, d, i, width);
}

}  // namespace

void addFloat(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, float d, int width) {
    levelRow(row, out, copy, levelFor(d), width);
}

namespace {

// Mean of the first count product 7 black levels: float sum, float division, truncated.
std::int64_t ibisMean(int count) {
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) sum += static_cast<float>(gBlackOffsets[j]);
    const float mean = sum / static_cast<float>(count);
    constexpr float kLimit = static_cast<float>(kOffsetLimit);
    return static_cast<std::int64_t>(std::clamp(mean, -kLimit, kLimit));
}

// A float holds every whole number up to 2^24, so a float sum of pixels that stays below it is
// exact, and equals the integer sum, taken without a chain of float additions.
constexpr std::int64_t kExactFloatSums = std::int64_t{1} << 24;

std::int32_t sum14(const std::uint16_t* row) {
    std::int32_t sum = 0;
    for (int i = 0; i < kRowLevelPixels; ++i) sum += row[i];
    return sum;
}

// The float mean of the first 14 pixels (their float sum is exact: at most 14 * 65535).
float rowMean14(const std::uint16_t* row) {
    return static_cast<float>(sum14(row)) / static_cast<float>(kRowLevelPixels);
}

bool frameFits(const char* what, int columns, int limit) {
    if (columns <= limit) return true;
    logf("%s: %d columns are more than the %d this camera reads\n", what, columns, limit);
    return false;
}

// The filters run in place in one pass over the rows: a ring of the last rows' original pixels
// (those above the window's centre, already overwritten in the image) and the column sums of the
// box window, carried from row to row.
struct FilterScratch {
    FilterScratch(int ringRows, int columns)
        : ring(new (std::nothrow) std::uint16_t[static_cast<std::size_t>(ringRows) * columns]),
          sums(new (std::nothrow) std::int32_t[static_cast<std::size_t>(columns)]) {}
    bool ok() const { return ring && sums; }
    std::unique_ptr<std::uint16_t[]> ring;
    std::unique_ptr<std::int32_t[]> sums;
};

#if defined(__SSE2__)
__m128i load16(const std::uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__m128i load32(const std::int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

inline void prefetchRow(const std::uint16_t* row, int columns) {
#if defined(__SSE2__)
    const char* p = reinterpret_cast<const char*>(row);
    const std::size_t bytes = static_cast<std::size_t>(columns) * 2;
    for (std::size_t i = 0; i < bytes; i += 64) _mm_prefetch(p + i, _MM_HINT_T0);
#else
    (void)row;
    (void)columns;
#endif
}

// out[x] = (sums[x - radius] + ... + sums[x + radius]) / count for x in radius..columns-radius-1,
// the float quotient truncated. The vector loop multiplies s + 0.5 by the reciprocal instead:
// s + 0.5 lies at least 0.5 / 25 away from a multiple of count and the product is off by at most
// 2^-23 of a quotient below 2^16 (0.008), so both truncate to the integer quotient.
template <int radius>
inline void boxRowPlain(const std::int32_t* sums, std::uint16_t* out, int from, int columns, float count) {
    for (int x = from; x < columns - radius; ++x) {
        std::int32_t s = 0;
        for (int k = -radius; k <= radius; ++k) s += sums[x + k];
        out[x] = static_cast<std::uint16_t>(static_cast<float>(s) / count);
    }
}

#if NARVO_AVX2_VARIANTS
template <int radius>
NARVO_AVX2 void boxRowAvx2(const std::int32_t* sums, std::uint16_t* out, int columns, float count) {
    boxRowPlain<radius>(sums, out, radius, columns, count);
}
#endif

template <int radius>
void boxRow(const std::int32_t* sums, std::uint16_t* out, int columns, float count) {
#if NARVO_AVX2_VARIANTS
    if (haveAvx2()) return boxRowAvx2<radius>(sums, out, columns, count);
#endif
    int x = radius;
#if defined(__SSE2__)
    const __m128 reciprocal = _mm_set1_ps(1.0f / count), half = _mm_set1_ps(0.5f);
    auto four = [&](int at) {
        __m128i s = load32(sums + at - radius);
        for (int k = 1 - radius; k <= radius; ++k) s = _mm_add_epi32(s, load32(sums + at + k));
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(s), half), reciprocal));
    };
    for (; x + 8 <= columns - radius; x += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packPixels(four(x), four(x + 4)));
#endif
    boxRowPlain<radius>(sums, out, x, columns, count);
}

// The window moves down a row: sums gain the entering row and lose the leaving one, and the
// entering row, still original, is kept in the ring for when it leaves.
inline void slideSums(std::int32_t* sums, const std::uint16_t* entering, const std::uint16_t* leaving,
                      std::uint16_t* keep, int columns) {
    for (int x = 0; x < columns; ++x) {
        const std::uint16_t in = entering[x];
        sums[x] += in - leaving[x];
        keep[x] = in;
    }
}

#if NARVO_AVX2_VARIANTS
NARVO_AVX2 void slideSumsAvx2(std::int32_t* sums, const std::uint16_t* entering, const std::uint16_t* leaving,
                              std::uint16_t* keep, int columns) {
    slideSums(sums, entering, leaving, keep, columns);
}
#endif

// Box mean of (2 * radius + 1)^2 pixels; the float quotient of sums below 2^21 by 9 or 25
// truncates to the integer quotient. Each row's original pixels go to ring slot r % (side + 1)
// as the row enters the window, before it is overwritten.
template <int radius>
void boxMean(int rows, int columns, std::uint16_t* image) {
    constexpr int side = 2 * radius + 1;
    constexpr float count = static_cast<float>(side * side);
    if (!image || rows < side || columns < side) return;
    FilterScratch scratch(side + 1, columns);
    if (!scratch.ok()) return;
    const std::size_t stride = static_cast<std::size_t>(columns);
    auto kept = [&](int r) { return scratch.ring.get() + static_cast<std::size_t>(r % (side + 1)) * stride; };
    std::int32_t* sums = scratch.sums.get();
    std::fill(sums, sums + columns, 0);
    for (int r = 0; r < side; ++r) {
        const std::uint16_t* src = image + r * stride;
        std::memcpy(kept(r), src, stride * 2);
        for (int x = 0; x < columns; ++x) sums[x] += src[x];
    }
#if NARVO_AVX2_VARIANTS
    const auto slide = haveAvx2() ? slideSumsAvx2 : slideSums;
#else
    const auto slide = slideSums;
#endif
    for (int r = radius; r < rows - radius; ++r) {
        // The row that enters next is fetched meanwhile: a frame that has just arrived is in memory.
        if (r + radius + 1 < rows) prefetchRow(image + (r + radius + 1) * stride, columns);
        if (r > radius) slide(sums, image + (r + radius) * stride, kept(r - radius - 1), kept(r + radius), columns);
        boxRow<radius>(sums, image + r * stride, columns, count);
    }
}

// Hot-pixel rule: a pixel c above 1.2 times the largest of its eight neighbours m (5c > 6m, exact
// for pixel values) becomes the neighbours' sum / 8. For whole numbers 5c > 6m holds exactly when
// c > m + floor(m / 5), which the vector loops test in 16 bits (a sum past 65535 saturates, and no
// pixel exceeds it). The sum / 8 is taken in 16 bits as the sum of each value / 8 plus the sum of
// the remainders / 8 (a partial sum of eighths may pass 65535: it wraps, and the final one fits).
//
// Each row is summarised once, as it enters the window, by its three-pixel runs: at column x the
// largest of x - 1, x, x + 1, the larger of x - 1 and x + 1, and the eighths and remainders of
// x - 1, x and x + 1 summed. A window then takes three runs' maxima and sums, less the centre.
struct HotRuns {
    std::uint16_t *max3, *max2, *eighths, *rests;
};

inline void hotRunsPlain(const std::uint16_t* v, HotRuns s, int x) {
    s.max2[x] = std::max(v[x - 1], v[x + 1]);
    s.max3[x] = std::max(s.max2[x], v[x]);
    s.eighths[x] = static_cast<std::uint16_t>((v[x - 1] >> 3) + (v[x] >> 3) + (v[x + 1] >> 3));
    s.rests[x] = static_cast<std::uint16_t>((v[x - 1] & 7) + (v[x] & 7) + (v[x + 1] & 7));
}

// Row r from the runs of rows r - 1 (above), r (centre) and r + 1 (below, summarised here from
// `next`, the original row r + 1); `row` is row r, still original, filtered in place.
inline void hotRowPlain(HotRuns above, HotRuns centre, HotRuns below, const std::uint16_t* next,
                        std::uint16_t* row, int from, int columns) {
    for (int x = from; x < columns - 1; ++x) {
        hotRunsPlain(next, below, x);
        const std::int32_t c = row[x];
        const std::int32_t m = std::max({above.max3[x], below.max3[x], centre.max2[x]});
        const std::uint16_t eighths =
            static_cast<std::uint16_t>(above.eighths[x] + below.eighths[x] + centre.eighths[x] - (c >> 3));
        const std::int32_t rests = above.rests[x] + below.rests[x] + centre.rests[x] - (c & 7);
        if (5 * c > 6 * m) row[x] = static_cast<std::uint16_t>(eighths + (rests >> 3));
    }
}

#if NARVO_AVX2_VARIANTS
// The baseline loop below, 16 pixels at a time.
NARVO_AVX2 inline __m256i load256(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
NARVO_AVX2 inline void store256(std::uint16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

NARVO_AVX2 void hotRowAvx2(HotRuns above, HotRuns centre, HotRuns below, const std::uint16_t* next,
                           std::uint16_t* row, int columns) {
    const __m256i fifth = _mm256_set1_epi16(static_cast<short>(52429));
    const __m256i seven = _mm256_set1_epi16(7);
    int x = 1;
    for (; x + 16 <= columns - 1; x += 16) {
        const __m256i left = load256(next + x - 1), middle = load256(next + x), right = load256(next + x + 1);
        const __m256i max2 = _mm256_max_epu16(left, right), max3 = _mm256_max_epu16(max2, middle);
        const __m256i eighths = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_srli_epi16(left, 3), _mm256_srli_epi16(middle, 3)), _mm256_srli_epi16(right, 3));
        const __m256i rests = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_and_si256(left, seven), _mm256_and_si256(middle, seven)),
            _mm256_and_si256(right, seven));
        store256(below.max2 + x, max2);
        store256(below.max3 + x, max3);
        store256(below.eighths + x, eighths);
        store256(below.rests + x, rests);

        const __m256i c = load256(row + x);
        const __m256i m = _mm256_max_epu16(_mm256_max_epu16(load256(above.max3 + x), max3), load256(centre.max2 + x));
        const __m256i limit = _mm256_adds_epu16(m, _mm256_srli_epi16(_mm256_mulhi_epu16(m, fifth), 2));
        const __m256i calm = _mm256_cmpeq_epi16(_mm256_min_epu16(c, limit), c);
        const __m256i e = _mm256_sub_epi16(
            _mm256_add_epi16(_mm256_add_epi16(load256(above.eighths + x), eighths), load256(centre.eighths + x)),
            _mm256_srli_epi16(c, 3));
        const __m256i r = _mm256_sub_epi16(
            _mm256_add_epi16(_mm256_add_epi16(load256(above.rests + x), rests), load256(centre.rests + x)),
            _mm256_and_si256(c, seven));
        store256(row + x, _mm256_blendv_epi8(_mm256_add_epi16(e, _mm256_srli_epi16(r, 3)), c, calm));
    }
    hotRowPlain(above, centre, below, next, row, x, columns);
}
#endif

// `ahead`, the row after `next`, is fetched into the cache meanwhile: a frame that has just arrived
// is in memory, and the window reaches it a row later.
void hotRow(HotRuns above, HotRuns centre, HotRuns below, const std::uint16_t* next, const std::uint16_t* ahead,
            std::uint16_t* row, int columns) {
    prefetchRow(ahead, columns);
#if NARVO_AVX2_VARIANTS
    if (haveAvx2()) return hotRowAvx2(above, centre, below, next, row, columns);
#endif
    int x = 1;
#if defined(__SSE2__)
    const __m128i fifth = _mm_set1_epi16(static_cast<short>(52429));  // m / 5 = (m * 52429) >> 18
    const __m128i seven = _mm_set1_epi16(7), zero = _mm_setzero_si128();
    auto max16 = [](__m128i a, __m128i b) { return _mm_adds_epu16(_mm_subs_epu16(a, b), b); };
    auto store = [](std::uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    for (; x + 8 <= columns - 1; x += 8) {
        const __m128i left = load16(next + x - 1), middle = load16(next + x), right = load16(next + x + 1);
        const __m128i max2 = max16(left, right), max3 = max16(max2, middle);
        const __m128i eighths =
            _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(left, 3), _mm_srli_epi16(middle, 3)), _mm_srli_epi16(right, 3));
        const __m128i rests = _mm_add_epi16(
            _mm_add_epi16(_mm_and_si128(left, seven), _mm_and_si128(middle, seven)), _mm_and_si128(right, seven));
        store(below.max2 + x, max2);
        store(below.max3 + x, max3);
        store(below.eighths + x, eighths);
        store(below.rests + x, rests);

        const __m128i c = load16(row + x);
        const __m128i m = max16(max16(load16(above.max3 + x), max3), load16(centre.max2 + x));
        const __m128i limit = _mm_adds_epu16(m, _mm_srli_epi16(_mm_mulhi_epu16(m, fifth), 2));
        const __m128i calm = _mm_cmpeq_epi16(_mm_subs_epu16(c, limit), zero);  // c <= limit
        const __m128i e = _mm_sub_epi16(
            _mm_add_epi16(_mm_add_epi16(load16(above.eighths + x), eighths), load16(centre.eighths + x)),
            _mm_srli_epi16(c, 3));
        const __m128i r = _mm_sub_epi16(
            _mm_add_epi16(_mm_add_epi16(load16(above.rests + x), rests), load16(centre.rests + x)),
            _mm_and_si128(c, seven));
        const __m128i mean = _mm_add_epi16(e, _mm_srli_epi16(r, 3));
        // No branch on the hot pixels: in a noisy frame they cannot be predicted.
        store(row + x, _mm_xor_si128(mean, _mm_and_si128(_mm_xor_si128(mean, c), calm)));
    }
#endif
    hotRowPlain(above, centre, below, next, row, x, columns);
}

}  // namespace

void ibisCorrect(std::uint16_t* frame, int width, int height, bool level, bool pedestal) {
    if (!frame || width <= 0 || width > QZ_IBIS_COLUMNS || height <= 1) return;
    const std::int64_t m = ibisMean(width);
    std::uint16_t up[QZ_IBIS_COLUMNS], down[QZ_IBIS_COLUMNS];
    for (int j = 0; j < width; ++j) {
        const std::int64_t offset = std::clamp(gBlackOffsets[j], -kOffsetLimit, kOffsetLimit);
        const Split d = split(level ? m - offset : 0);
        up[j] = d.up;
        down[j] = d.down;
    }
    const Split minusPedestal = split(pedestal ? -m : 0);
    for (int r = 1; r < height; ++r)
        correctRow(frame + static_cast<std::size_t>(r) * width, up, down, minusPedestal, width);
}

void proCorrect(std::uint16_t* frame, int width, int height) {
    if (!frame || width <= 0 || width > QZ_PRO_COLUMNS || height <= 0) return;
    std::uint16_t up[QZ_PRO_COLUMNS], down[QZ_PRO_COLUMNS];
    for (int j = 0; j < width; ++j) {
        const Split d = split(-std::clamp(gProBlackColOffsets[j], -kOffsetLimit, kOffsetLimit));
        up[j] = d.up;
        down[j] = d.down;
    }
    for (int r = 0; r < height; ++r) correctRow(frame + static_cast<std::size_t>(r) * width, up, down, {}, width);
}

void rowLevel(std::uint16_t* frame, int width, int height, std::uint16_t* stripped, int strippedRows) {
    if (!frame || width < kRowLevelPixels || height <= 0) return;
    if (width <= kBlackColumns) strippedRows = 0;
    float reference = qzImage_calcFullFrameAllColAvg(frame, width, height);
    // Each row's first pixels are levelled first, so that the two means (of this row levelled, and
    // of the next as it came), each a chain of float additions, run beside the rest of the row.
    const int head = std::min(width, kBlackColumns), rest = width - head;
    float mean = rowMean14(frame);
    for (int r = 0; r < height; ++r) {
        std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        const Level k = levelFor(reference - mean);
        levelRow(row, row, nullptr, k, head);
        reference = rowMean14(row);
        if (r + 1 < height) {
            prefetchRow(row + width, width);
            mean = rowMean14(row + width);
        }
        // The pixels go to the caller's row as they are levelled, not in a second pass.
        std::uint16_t* copy = stripped && r < strippedRows ? stripped + static_cast<std::size_t>(r) * rest : nullptr;
        levelRow(row + head, row + head, copy, k, rest);
    }
}

bool allowWideLoopsForTests(bool allowed) {
#if NARVO_AVX2_VARIANTS
    gAvx2Allowed = allowed;
    return __builtin_cpu_supports("avx2");
#else
    (void)allowed;
    return false;
#endif
}

void stripBlackColumns(const std::uint16_t* src, std::size_t srcPixels, std::uint16_t* dst,
                       std::size_t dstPixels, int w, int h) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    const std::size_t width = static_cast<std::size_t>(w), stride = width + kBlackColumns;
    for (std::size_t i = 0; i < static_cast<std::size_t>(h); ++i) {
        if ((i + 1) * stride > srcPixels || (i + 1) * width > dstPixels) break;
        std::memcpy(dst + i * width, src + i * stride + kBlackColumns, width * 2);
    }
}

}  // namespace narvo

using namespace narvo;

extern "C" {

int qzUsb_cmd_getRawFrame(int n, int rowsIn, int columnsIn, uint16_t* buffer) {
    logf("qzUsb_cmd_getRawFrame\n");
    if (gDoSimulation) return 0;
    const int rows = static_cast<std::uint16_t>(rowsIn);
    const int columns = static_cast<std::uint16_t>(columnsIn);
    const std::uint16_t product = finalProductOf(n);
    const bool readBlack = product != kProductIbis && product != kProductPro && valueOf(gReadBlack, n);
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    if (!buffer) {
        logf("qzUsb_cmd_getRawFrame: no buffer\n");
        return 0;
    }
    if (product == kProductIbis && !frameFits("qzUsb_cmd_getRawFrame", columns, QZ_IBIS_COLUMNS)) return 0;
    if (product == kProductPro && !frameFits("qzUsb_cmd_getRawFrame", columns, QZ_PRO_COLUMNS)) return 0;
    const std::size_t bytes =
        readBlack ? static_cast<std::size_t>(rows) * (columns + kBlackColumns) * 2 : pixels * 2;
    if (readBlack && (bytes > QZ_FRAME_BUFFER_BYTES || !gFrameBuffer)) {
        logf("qzUsb_cmd_getRawFrame: %zu bytes do not fit the work buffer\n", bytes);
        return 0;
    }
    if (bytes > static_cast<std::size_t>(INT_MAX)) {
        logf("qzUsb_cmd_getRawFrame: %zu bytes are more than one transfer\n", bytes);
        return 0;
    }
    sendFrame(n, CMD_GETRAWFRAME, {});
    int received = 0;
    if (product == kProductIbis) {
        received = RcvUSB(n, reinterpret_cast<std::uint8_t*>(buffer), static_cast<int>(bytes));
        if (columns != 0) ibisCorrect(buffer, columns, rows, true, true);
    } else if (product == kProductPro) {
        received = RcvUSB(n, reinterpret_cast<std::uint8_t*>(buffer), static_cast<int>(bytes));
        logf("   read - %ld bytes\n", static_cast<long>(received));
        if (gProWantColNormalization) {
            logf("qzImage_PRO_doFullFrameColLevelNormalization\n");
            proCorrect(buffer, columns, rows);
        }
    } else {
        std::uint16_t* target = readBlack ? gFrameBuffer : buffer;
        received = RcvUSB(n, reinterpret_cast<std::uint8_t*>(target), static_cast<int>(bytes));
        logf("   qzUsb_cmd_getRawFrame - numBytesRead - %i\n", received);
        if (received > 0 && readBlack) {
            const int i = slot(n);
            const int w = gRoi_right[i] - gRoi_left[i] + 1, h = gRoi_bottom[i] - gRoi_top[i] + 1;
            if (w == columns && h > 0) {
                // The region's rows are the frame's: each is stripped into the caller's frame as
                // it is levelled, while it is in the cache.
                rowLevel(gFrameBuffer, columns + kBlackColumns, rows, buffer, std::min(h, rows));
            } else {
                rowLevel(gFrameBuffer, columns + kBlackColumns, rows);
                stripBlackColumns(gFrameBuffer, static_cast<std::size_t>(rows) * (columns + kBlackColumns), buffer,
                                  pixels, w, h);
            }
        }
    }
    switch (valueOf(gCameraImageFilter, n)) {
        case 1:
            qzImage_do_3x3_kernel(rows, columns, buffer);
            break;
        case 2:
            qzImage_do_5x5_kernel(rows, columns, buffer);
            break;
        case 3:
            qzImage_do_hotPixel_kernel(rows, columns, buffer);
            break;
        default:
            break;
    }
    return received;
}

float qzImage_calcFullFrameAllColAvg(const uint16_t* frame, int width, int height) {
    if (!frame || width < kRowLevelPixels || height <= 0) return 0.0f;
    // The float sum, pixel by pixel: as whole numbers while it is exact, then in float.
    std::int64_t exact = 0;
    int r = 0;
    for (; r < height; ++r) {
        const std::int32_t rowSum = sum14(frame + static_cast<std::size_t>(r) * width);
        if (exact + rowSum >= kExactFloatSums) break;
        exact += rowSum;
    }
    float sum = static_cast<float>(exact);
    for (; r < height; ++r) {
        const std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        for (int i = 0; i < kRowLevelPixels; ++i) sum += static_cast<float>(row[i]);
    }
    return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(height) * 14.0));
}

float qzImage_calcFullFrameRowAvgForRow(const uint16_t* frame, int row, int, int width) {
    if (!frame || row < 0 || width < kRowLevelPixels) return 0.0f;
    return rowMean14(frame + static_cast<std::size_t>(row) * width);
}

void qzImage_doFullFrameRowLevelNormalization(uint16_t* frame, int width, int height) {
    if (!frame || width <= 0 || height <= 0) return;
    if (gDoSimulation) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < pixels; ++i) frame[i] = static_cast<std::uint16_t>(std::rand() % 65535);
        return;
    }
    rowLevel(frame, width, height);
}

void qzImage_StripBlackCols(int n, uint16_t* destination) {
    const int i = slot(n);
    if (i < 0 || !gFrameBuffer || !destination) return;
    stripBlackColumns(gFrameBuffer, kFrameBufferPixels, destination, SIZE_MAX,
                      gRoi_right[i] - gRoi_left[i] + 1, gRoi_bottom[i] - gRoi_top[i] + 1);
}

void qzImage_IBIS_clearBlackRowAverage(void) {
    std::memset(gBlackOffsets, 0, sizeof gBlackOffsets);
}

void qzImage_IBIS_accumulateBlackRowAverage(void) {
    if (!gFrameBuffer) return;
    for (int j = 0; j < QZ_IBIS_COLUMNS; ++j) gBlackOffsets[j] += gFrameBuffer[j];
}

void qzImage_IBIS_divideBlackRowAverage(void) {
    for (std::int64_t& level : gBlackOffsets) level /= kIbisCalibrationFrames;
}

float qzImage_IBIS_calcFirstBlackRowAverage(int, int count) {
    if (count <= 0) return 0.0f;
    count = std::min(count, QZ_IBIS_COLUMNS);
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) sum += static_cast<float>(gBlackOffsets[j]);
    return sum / static_cast<float>(count);
}

void qzImage_IBIS_doFullFrameColLevelNormalization(uint16_t* frame, int width, int height) {
    if (!frameFits("qzImage_IBIS_doFullFrameColLevelNormalization", width, QZ_IBIS_COLUMNS)) return;
    ibisCorrect(frame, width, height, true, false);
}

void qzImage_IBIS_subtractPedestal(uint16_t* frame, int width, int height) {
    if (!frameFits("qzImage_IBIS_subtractPedestal", width, QZ_IBIS_COLUMNS)) return;
    ibisCorrect(frame, width, height, false, true);
}

void qzImage_IBIS_computeAvgColOffsets(int n) {
    qzImage_IBIS_clearBlackRowAverage();
    const std::int64_t remembered = valueOf(gCurrentIntegrationTime, n);
    logf("qzUsb_cmd_setIntegrationTime\n");
    if (!gDoSimulation) (void)sendIntegrationTime(n, kIbisCalibrationTime);
    logf("qzUsb_cmd_startExposure\n");
    bool finished = exposureWait(n);
    for (int frame = 0; finished && frame < kIbisCalibrationFrames; ++frame) {
        logf("qzUsb_cmd_startExposure\n");
        finished = exposureWait(n);
        if (!finished) break;
        (void)qzUsb_cmd_getRawFrame(n, kIbisRows, QZ_IBIS_COLUMNS, gFrameBuffer);
        qzImage_IBIS_accumulateBlackRowAverage();
    }
    if (finished) {
        qzImage_IBIS_divideBlackRowAverage();
    } else {
        logf("qzImage_IBIS_computeAvgColOffsets: no column black levels, frames are not levelled\n");
        qzImage_IBIS_clearBlackRowAverage();
    }
    logf("qzUsb_cmd_setIntegrationTime\n");
    if (!gDoSimulation) (void)sendIntegrationTime(n, remembered);
}

void qzImage_PRO_calcColOffsets(const uint16_t* frame, int width) {
    logf("qzImage_PRO_calcColOffsets\n");
    std::memset(gProBlackColOffsets, 0, sizeof gProBlackColOffsets);
    if (!frame || width <= 0 || !frameFits("qzImage_PRO_calcColOffsets", width, QZ_PRO_COLUMNS)) return;
    for (int r = kProFirstRow; r < kProFirstRow + kProRowCount; ++r) {
        const std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        for (int j = 0; j < width; ++j) gProBlackColOffsets[j] += row[j];
    }
    std::int64_t total = 0;
    for (int j = 0; j < width; ++j) {
        gProBlackColOffsets[j] /= kProRowCount;
        total += gProBlackColOffsets[j];
    }
    const std::int64_t mean = total / width;
    for (int j = 0; j < width; ++j) gProBlackColOffsets[j] -= mean;
}

void qzImage_PRO_doFullFrameColLevelNormalization(uint16_t* frame, int width, int height) {
    logf("qzImage_PRO_doFullFrameColLevelNormalization\n");
    if (!frameFits("qzImage_PRO_doFullFrameColLevelNormalization", width, QZ_PRO_COLUMNS)) return;
    proCorrect(frame, width, height);
}

void qzImage_PRO_calibrateProCamera(int n, uint16_t* frame, int width, int height) {
    logf("qzImage_PRO_calibrateProCamera\n");
    if (gDoSimulation) return;
    if (!frame || width <= 0 || width > QZ_PRO_COLUMNS || height < kProFirstRow + kProRowCount) {
        logf("qzImage_PRO_calibrateProCamera: a %d x %d frame cannot be calibrated\n", width, height);
        return;
    }
    const std::int64_t remembered = valueOf(gCurrentIntegrationTime, n);
    const std::uint8_t normalise = gProWantColNormalization;
    gProWantColNormalization = 0;
    logf("qzUsb_cmd_setIntegrationTime\n");
    (void)sendIntegrationTime(n, kProCalibrationTime);
    bool finished = true;
    for (int k = 0; finished && k < 2; ++k) {
        logf("qzUsb_cmd_startExposure\n");
        finished = exposureWait(n);
        if (!finished) break;
        sleepMicros(kOneSecondUs);
        (void)qzUsb_cmd_getRawFrame(n, height, width, frame);
    }
    if (finished) {
        qzImage_PRO_calcColOffsets(frame, width);
    } else {
        logf("qzImage_PRO_calibrateProCamera: no column offsets, frames are not normalised\n");
        std::memset(gProBlackColOffsets, 0, sizeof gProBlackColOffsets);
    }
    logf("qzUsb_cmd_setIntegrationTime\n");
    (void)sendIntegrationTime(n, remembered);
    gProWantColNormalization = normalise;
}

void qzImage_do_3x3_kernel(int rows, int columns, uint16_t* image) {
    boxMean<1>(rows, columns, image);
}
void qzImage_do_5x5_kernel(int rows, int columns, uint16_t* image) {
    boxMean<2>(rows, columns, image);
}

void qzImage_do_hotPixel_kernel(int rows, int columns, uint16_t* image) {
    if (!image || rows < 3 || columns < 3) return;
    // Three rows of runs, four arrays each: rows r - 1 and r, summarised before they were
    // filtered, and row r + 1, summarised as row r is filtered.
    const std::size_t stride = static_cast<std::size_t>(columns);
    // The arrays lie 88 bytes more than a row apart, so that arrays read and written at the same
    // column do not share their addresses' low 12 bits (which stalls the read behind the write).
    const std::size_t run = stride + 44;
    std::unique_ptr<std::uint16_t[]> ring(new (std::nothrow) std::uint16_t[12 * run]);
    if (!ring) return;
    auto runs = [&](int r) {
        std::uint16_t* p = ring.get() + static_cast<std::size_t>(r % 3) * 4 * run;
        return HotRuns{p, p + run, p + 2 * run, p + 3 * run};
    };
    for (int r = 0; r < 2; ++r)
        for (int x = 1; x < columns - 1; ++x) hotRunsPlain(image + r * stride, runs(r), x);
    for (int r = 1; r < rows - 1; ++r) {
        std::uint16_t* row = image + r * stride;
        hotRow(runs(r - 1), runs(r), runs(r + 1), row + stride, row + (r + 2 < rows ? 2 : 1) * stride, row, columns);
    }
}

}  // extern "C"
