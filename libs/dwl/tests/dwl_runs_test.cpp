// Swapped runs, with every code this processor runs, against the plain rule: same pixels, nothing
// written outside the run, nothing read past its last sample (the input ends exactly there, so
// the sanitizer sees any read beyond it).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dwlruns.h"

namespace {

const char* codeName(dwl::RunCode c) {
    switch (c) {
        case dwl::RunCode::Baseline:
            return "baseline";
        case dwl::RunCode::Ssse3:
            return "ssse3";
        case dwl::RunCode::Avx2:
            return "avx2";
        case dwl::RunCode::Avx512:
            return "avx512";
    }
    return "?";
}

struct CapReset {
    ~CapReset() { dwl::capRunCodeForTests(dwl::bestRunCode()); }
};

TEST(DwlRuns, EveryCodeMatchesThePlainRuleAtEveryAlignment) {
    CapReset reset;
    std::mt19937 rng(61);
    const long strides[] = {1, 2, 3, 4, 6};
    // Around each code's block (8, 16 and 32 results) and the one spare sample a strided block
    // needs at its end.
    const long counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65, 66, 97, 203};
    constexpr long kShifts = 32;  // 64 bytes: every alignment to the widest vector
    constexpr uint16_t kUntouched = 0xA5A5;
    for (int code = 0; code <= static_cast<int>(dwl::bestRunCode()); ++code) {
        dwl::capRunCodeForTests(static_cast<dwl::RunCode>(code));
        for (long stride : strides) {
            for (long count : counts) {
                const long span = count == 0 ? 0 : (count - 1) * stride + 1;
                for (long step : {1L, -1L}) {
                    for (long inShift = 0; inShift < kShifts; ++inShift) {
                        std::vector<uint16_t> in(static_cast<std::size_t>(inShift + span));
                        for (auto& v : in) v = static_cast<uint16_t>(rng());
                        for (long outShift = 0; outShift < kShifts; ++outShift) {
                            // Room on both sides of the run, to see stray writes.
                            std::vector<uint16_t> out(
                                static_cast<std::size_t>(outShift + count + 2 * kShifts), kUntouched);
                            std::vector<uint16_t> want = out;
                            const long first = step > 0 ? kShifts + outShift : kShifts + outShift + count - 1;
                            for (long k = 0; k < count; ++k) {
                                const uint16_t s = in[static_cast<std::size_t>(inShift + k * stride)];
                                want[static_cast<std::size_t>(first + k * step)] =
                                    static_cast<uint16_t>(s << 8 | s >> 8);
                            }
                            dwl::swappedRun(out.data() + first, step, in.data() + inShift, stride, count);
                            ASSERT_EQ(out, want) << codeName(static_cast<dwl::RunCode>(code)) << " stride "
                                                 << stride << " count " << count << " step " << step
                                                 << " in at " << inShift << " out at " << outShift;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
