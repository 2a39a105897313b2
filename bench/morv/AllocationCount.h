// Counts the heap allocations of a benchmark executable: include it in exactly one source file of
// the executable, which then replaces the global operator new and delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace morvbench {
inline std::atomic<uint64_t> allocations{0};
}  // namespace morvbench

void* operator new(std::size_t size) {
    ++morvbench::allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
