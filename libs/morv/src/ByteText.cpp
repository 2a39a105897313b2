// Byte and text copies.
#include "ByteText.h"

namespace morv {

// Plain byte copies, a byte-swapping word copy, and C-style text copy and append.
void CopyBytes(void* dest, const void* src, uint64_t n) {
    auto* d = static_cast<uint8_t*>(dest);
    const auto* s = static_cast<const uint8_t*>(src);
    for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
}

void CopySwapBytes(void* dest, const void* src, uint64_t n) {
    auto* d = static_cast<uint8_t*>(dest);
    const auto* s = static_cast<const uint8_t*>(src);
    // Stops before a trailing odd byte, so with n = 5 two words are swapped and byte 4 is never
    // written.
    for (uint64_t i = 0; i + 1 < n; i += 2) {
        const uint8_t high = s[i];  // read both first: dest may be src
        d[i] = s[i + 1];
        d[i + 1] = high;
    }
}

void CopyText(char* dest, const char* src) {
    // The terminator is copied too, and the loop ends right after it.
    while ((*dest++ = *src++) != '\0') {
    }
}

void AppendText(char* dest, const char* src) {
    while (*dest != '\0') ++dest;
    CopyText(dest, src);
}

void ZeroBytes(void* dest, uint64_t n) {
    auto* d = static_cast<uint8_t*>(dest);
    for (uint64_t i = 0; i < n; ++i) d[i] = 0;
}

void MicroHook() {}

}  // namespace morv
