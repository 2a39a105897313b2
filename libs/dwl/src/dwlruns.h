// Swapped runs: the big-endian samples of a camera's stream, taken at a fixed stride and placed
// forward or backward into a row of host-order pixels. The read-out of every second-generation
// row goes through here, so the common strides run as byte shuffles where the processor has them.
#pragma once

#include <cstdint>

namespace dwl {

// out[k * step] = the big-endian sample in[k * stride], for k < count; step is 1 or -1. Reads no
// sample past in[(count - 1) * stride]; `out` and `in` do not overlap.
void swappedRun(uint16_t* out, long step, const uint16_t* in, long stride, long count);

// The code a run may use: the compiler's loops for every x86-64 processor, or byte shuffles of
// 16, 32 or 64 bytes (SSSE3, AVX2, AVX-512 BW), chosen once at run time.
enum class RunCode { Baseline, Ssse3, Avx2, Avx512 };

// The best code this processor runs.
RunCode bestRunCode();

// Tests: the runs use nothing better than `cap` (bestRunCode() lifts the cap again).
void capRunCodeForTests(RunCode cap);

}  // namespace dwl
