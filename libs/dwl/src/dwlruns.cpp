// Swapped runs of 16-bit samples. The strides of one, two and four amplifiers (1, 2 and 4) run,
// where the processor allows, as byte shuffles that swap, pick and (backward) reverse a block of
// samples in one step; everything else, and the end of every run, is a plain loop that the
// compiler vectorises for the baseline processor.
#include "dwlruns.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DWL_RUN_SHUFFLES 1
#endif

namespace dwl {
namespace {

inline uint16_t fromBigEndian(uint16_t v) {
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return __builtin_bswap16(v);
    return v;
}

template <long Stride, long Step>
void plainRun(uint16_t* out, const uint16_t* in, long count) {
    for (long k = 0; k < count; ++k) out[k * Step] = fromBigEndian(in[k * Stride]);
}

template <long Step>
void baselineRun(uint16_t* out, const uint16_t* in, long stride, long count) {
    switch (stride) {  // constant strides give loops the compiler vectorises
        case 1:
            return plainRun<1, Step>(out, in, count);
        case 2:
            return plainRun<2, Step>(out, in, count);
        case 4:
            return plainRun<4, Step>(out, in, count);
        default:
            for (long k = 0; k < count; ++k) out[k * Step] = fromBigEndian(in[k * stride]);
    }
}

#if DWL_RUN_SHUFFLES

// One block of results is 8 samples for each 16-byte lane of a vector. It is read as `stride`
// vectors, each shuffled within its lanes (the byte shuffles do not cross lanes), then or-ed,
// then its 32-bit pairs moved to their places across lanes.
struct Shuffle {
    uint8_t bytes[4][64];  // per vector read: the source byte within its lane, or 0x80 for zero
    uint32_t pairs[16];    // where each pair of results lies after the shuffles
};

constexpr Shuffle makeShuffle(int lanes, int stride, bool backward) {
    Shuffle s{};
    for (auto& v : s.bytes) {
        for (auto& b : v) b = 0x80;
    }
    const int block = 8 * lanes;
    int used[4] = {};  // pairs placed in each lane so far
    for (int m = 0; m < block / 2; ++m) {
        // Both samples of a pair come from one lane of one vector for strides 1, 2 and 4.
        int lane = 0, slot = 0;
        for (int h = 0; h < 2; ++h) {
            const int p = 2 * m + h;
            const int k = backward ? block - 1 - p : p;
            const int at = k * stride;
            const int vector = at / block, sample = at % block;
            lane = sample / 8;
            if (h == 0) slot = used[lane]++;
            const int to = lane * 16 + slot * 4 + 2 * h;
            const int from = 2 * (sample % 8);
            s.bytes[vector][to] = static_cast<uint8_t>(from + 1);  // the swap
            s.bytes[vector][to + 1] = static_cast<uint8_t>(from);
        }
        s.pairs[m] = static_cast<uint32_t>(lane * 4 + slot);
    }
    return s;
}

// [lanes 1, 2, 4][stride 1, 2, 4][forward, backward]
constexpr Shuffle kShuffles[3][3][2] = {
    {{makeShuffle(1, 1, false), makeShuffle(1, 1, true)},
     {makeShuffle(1, 2, false), makeShuffle(1, 2, true)},
     {makeShuffle(1, 4, false), makeShuffle(1, 4, true)}},
    {{makeShuffle(2, 1, false), makeShuffle(2, 1, true)},
     {makeShuffle(2, 2, false), makeShuffle(2, 2, true)},
     {makeShuffle(2, 4, false), makeShuffle(2, 4, true)}},
    {{makeShuffle(4, 1, false), makeShuffle(4, 1, true)},
     {makeShuffle(4, 2, false), makeShuffle(4, 2, true)},
     {makeShuffle(4, 4, false), makeShuffle(4, 4, true)}},
};

constexpr int strideIndex(long stride) {
    return stride == 1 ? 0 : stride == 2 ? 1 : 2;
}

// Blocks of `Block` results while every sample the block's vectors read is one the run may read
// (the last vector of a strided block reads stride - 1 samples past its last pick); the number
// of results placed.
template <long Stride, long Block>
constexpr long wholeBlocks(long count) {
    const long room = count - (Stride > 1 ? 1 : 0);
    return room < Block ? 0 : (room / Block) * Block;
}

template <long Stride, bool Backward>
__attribute__((target("ssse3"))) long ssse3Run(uint16_t* out, const uint16_t* in, long count) {
    const Shuffle& sh = kShuffles[0][strideIndex(Stride)][Backward];
    __m128i mask[Stride];
    for (long i = 0; i < Stride; ++i)
        mask[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sh.bytes[i]));
    constexpr long kBlock = 8;
    const long n = wholeBlocks<Stride, kBlock>(count);
    for (long k = 0; k < n; k += kBlock) {
        const auto* src = reinterpret_cast<const __m128i*>(in + k * Stride);
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(src), mask[0]);
        for (long i = 1; i < Stride; ++i)
            v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_loadu_si128(src + i), mask[i]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Backward ? out - k - (kBlock - 1) : out + k), v);
    }
    return n;
}

template <long Stride, bool Backward>
__attribute__((target("avx2"))) long avx2Run(uint16_t* out, const uint16_t* in, long count) {
    const Shuffle& sh = kShuffles[1][strideIndex(Stride)][Backward];
    __m256i mask[Stride];
    for (long i = 0; i < Stride; ++i)
        mask[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sh.bytes[i]));
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sh.pairs));
    constexpr long kBlock = 16;
    const long n = wholeBlocks<Stride, kBlock>(count);
    for (long k = 0; k < n; k += kBlock) {
        const auto* src = reinterpret_cast<const __m256i*>(in + k * Stride);
        __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(src), mask[0]);
        for (long i = 1; i < Stride; ++i)
            v = _mm256_or_si256(v, _mm256_shuffle_epi8(_mm256_loadu_si256(src + i), mask[i]));
        v = _mm256_permutevar8x32_epi32(v, pairs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Backward ? out - k - (kBlock - 1) : out + k), v);
    }
    return n;
}

template <long Stride, bool Backward>
__attribute__((target("avx512f,avx512bw"))) long avx512Run(uint16_t* out, const uint16_t* in, long count) {
    const Shuffle& sh = kShuffles[2][strideIndex(Stride)][Backward];
    __m512i mask[Stride];
    for (long i = 0; i < Stride; ++i) mask[i] = _mm512_loadu_si512(sh.bytes[i]);
    const __m512i pairs = _mm512_loadu_si512(sh.pairs);
    constexpr long kBlock = 32;
    const long n = wholeBlocks<Stride, kBlock>(count);
    for (long k = 0; k < n; k += kBlock) {
        const uint16_t* src = in + k * Stride;
        __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(src), mask[0]);
        for (long i = 1; i < Stride; ++i)
            v = _mm512_or_si512(v, _mm512_shuffle_epi8(_mm512_loadu_si512(src + 32 * i), mask[i]));
        v = _mm512_maskz_permutexvar_epi32(0xFFFF, pairs, v);  // (the unmasked form trips a warning)
        _mm512_storeu_si512(Backward ? out - k - (kBlock - 1) : out + k, v);
    }
    return n;
}

using Run = long (*)(uint16_t*, const uint16_t*, long);

// [SSSE3, AVX2, AVX-512][stride 1, 2, 4][forward, backward]
const Run kRuns[3][3][2] = {
    {{ssse3Run<1, false>, ssse3Run<1, true>},
     {ssse3Run<2, false>, ssse3Run<2, true>},
     {ssse3Run<4, false>, ssse3Run<4, true>}},
    {{avx2Run<1, false>, avx2Run<1, true>},
     {avx2Run<2, false>, avx2Run<2, true>},
     {avx2Run<4, false>, avx2Run<4, true>}},
    {{avx512Run<1, false>, avx512Run<1, true>},
     {avx512Run<2, false>, avx512Run<2, true>},
     {avx512Run<4, false>, avx512Run<4, true>}},
};

RunCode detect() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return RunCode::Avx512;
    if (__builtin_cpu_supports("avx2")) return RunCode::Avx2;
    if (__builtin_cpu_supports("ssse3")) return RunCode::Ssse3;
    return RunCode::Baseline;
}

#endif  // DWL_RUN_SHUFFLES

std::atomic<RunCode> gCap{RunCode::Avx512};

RunCode inUse() {
    return std::min(bestRunCode(), gCap.load(std::memory_order_relaxed));
}

}  // namespace

RunCode bestRunCode() {
#if DWL_RUN_SHUFFLES
    static const RunCode best = detect();
    return best;
#else
    return RunCode::Baseline;
#endif
}

void capRunCodeForTests(RunCode cap) {
    gCap.store(cap);
}

void swappedRun(uint16_t* out, long step, const uint16_t* in, long stride, long count) {
    if (count <= 0) return;
    long done = 0;
#if DWL_RUN_SHUFFLES
    const RunCode code = inUse();
    if (code != RunCode::Baseline && (stride == 1 || stride == 2 || stride == 4))
        done = kRuns[static_cast<int>(code) - 1][strideIndex(stride)][step < 0](out, in, count);
#endif
    if (done == count) return;
    if (step < 0)
        baselineRun<-1>(out - done, in + done * stride, stride, count - done);
    else
        baselineRun<1>(out + done, in + done * stride, stride, count - done);
}

}  // namespace dwl
