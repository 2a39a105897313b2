// Byte and text copies shared by the library's units.
#pragma once

#include <cstdint>

namespace morv {

void CopyBytes(void* dest, const void* src, uint64_t n);
// Copies n / 2 16-bit words, exchanging the two bytes of each (big-endian pixels to host order).
void CopySwapBytes(void* dest, const void* src, uint64_t n);
// Unbounded, like the C string copies: callers size `dest` for the texts they pass.
void CopyText(char* dest, const char* src);
void AppendText(char* dest, const char* src);
void ZeroBytes(void* dest, uint64_t n);
// Called by the micro-controller reply check; nothing to do on this platform.
void MicroHook();

}  // namespace morv
