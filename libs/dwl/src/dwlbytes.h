// Protocol bytes of the Dwl devices: big-endian command words, little-endian geometry words and
// the 4-byte floating-point format of cameras, wheels and focusers.
#pragma once

#include <cstdint>

extern "C" {
// IEEE single precision in little-endian order, decoded without special cases: four zero bytes
// give 2^-127, not 0.
double dconvert(const unsigned char* bytes);
}

namespace dwl {

inline void putBe16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline uint16_t getBe16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint16_t getLe16(const unsigned char* p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
inline int32_t getLe32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace dwl
