// The devices' 4-byte floating-point format.
#include "dwlbytes.h"

#include <cmath>

extern "C" double dconvert(const unsigned char* b) {
    // Bytes 0-2 give the 23 fraction bits, scaled by 2^23 here; bit 7 of byte 2 and bits 0-6 of
    // byte 3 give the biased exponent.
    const double mantissa = b[0] + 256.0 * b[1] + 65536.0 * (b[2] & 0x7F);
    const int exponent = 2 * (b[3] & 0x7F) + (b[2] >> 7);
    const double sign = (b[3] & 0x80) != 0 ? -1.0 : 1.0;
    return sign * std::ldexp(1.0 + mantissa / 8388608.0, exponent - 127);
}
