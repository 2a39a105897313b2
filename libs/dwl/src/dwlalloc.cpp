// The tracked allocator over a process-wide pointer registry that grows by doubling from 1024
// slots; lookups are linear, as the library holds only a few blocks per device.
#include "dwlalloc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dwldebug.h"

namespace {

// Registry growth doubles from here: 1024, 2048, 4096 slots.
constexpr int kFirstCapacity = 1024;
// Starting buffer of xasprintf; longer output costs one more vsnprintf pass.
constexpr int kFirstFormatSize = 100;

// Registry: `capacity` slots, `held` of them non-null; a null slot is free. All three change only
// under the library mutex.
void** slots = nullptr;
int capacity = 0;
int held = 0;

// The slot holding `block`, or -1. Caller holds the library mutex.
int findSlot(void* block) {
    // A null block is never entered, so it is reported absent without a scan.
    if (block == nullptr) return -1;
    for (int i = 0; i < capacity; ++i) {
        if (slots[i] == block) return i;
    }
    return -1;
}

}  // namespace

namespace dwl {

// Recursive because xasprintf holds it while calling xmalloc, which locks again in xtrack.
std::recursive_mutex& libraryMutex() {
    static std::recursive_mutex m;
    return m;
}

RegistryStats registryStats() {
    std::lock_guard<std::recursive_mutex> g(libraryMutex());
    return {capacity, held};
}

}  // namespace dwl

extern "C" {

void* xtrack(void* block) {
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    // Full registry: grow first. If the table cannot grow, the old table stays valid and the new
    // block is freed, so the caller sees null as from a failed malloc.
    if (held >= capacity) {
        const int grown = capacity == 0 ? kFirstCapacity : capacity * 2;
        void* bigger = std::realloc(slots, static_cast<std::size_t>(grown) * sizeof(void*));
        if (bigger == nullptr) {
            std::free(block);
            return nullptr;
        }
        slots = static_cast<void**>(bigger);
        // New slots must be null, since null marks a free slot for the scan below and for
        // findSlot.
        for (int i = capacity; i < grown; ++i) slots[i] = nullptr;
        capacity = grown;
    }
    for (int i = 0; i < capacity; ++i) {
        if (slots[i] == nullptr) {
            slots[i] = block;
            ++held;
            return block;
        }
    }
    // Reached only if `held` and the slots disagree, since growth above leaves at least one null
    // slot.
    debug(2, "Internal memory allocation error");
    std::free(block);
    return nullptr;
}

void* xmalloc(size_t size) {
    void* p = std::malloc(size);
    return p == nullptr ? nullptr : xtrack(p);
}

void* xcalloc(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    return p == nullptr ? nullptr : xtrack(p);
}

char* xstrdup(const char* text) {
    if (text == nullptr) return nullptr;
    char* p = strdup(text);
    return p == nullptr ? nullptr : static_cast<char*>(xtrack(p));
}

char* xstrndup(const char* text, size_t n) {
    if (text == nullptr) return nullptr;
    // Copies at most n bytes, stops at the first NUL and always terminates: "telescope" with n = 4
    // gives "tele" in a 5-byte block.
    const std::size_t length = strnlen(text, n);
    auto* p = static_cast<char*>(std::malloc(length + 1));
    if (p == nullptr || xtrack(p) == nullptr) return nullptr;
    std::memcpy(p, text, length);
    p[length] = '\0';
    return p;
}

// Only registered blocks can be resized; a null block is also not found and yields null. On
// success the same slot takes the moved pointer; on failure the old block stays registered and
// valid.
void* xrealloc(void* block, size_t size) {
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    const int i = findSlot(block);
    if (i < 0) {
        debug(2, "Invalid pointer not found: %p", block);
        return nullptr;
    }
    void* p = std::realloc(block, size);
    if (p == nullptr) return nullptr;
    slots[i] = p;
    return p;
}

// Pointers not in the registry, null included, are logged and left untouched.
void xfree(void* block) {
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    const int i = findSlot(block);
    if (i < 0) {
        debug(2, "Invalid pointer not found: %p", block);
        return;
    }
    slots[i] = nullptr;
    --held;
    std::free(block);
}

// Frees every remaining block and the table, returning how many blocks were freed; the next xtrack
// starts again at 1024 slots.
int xfree_all(void) {
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    int count = 0;
    for (int i = 0; i < capacity; ++i) {
        if (slots[i] != nullptr) {
            std::free(slots[i]);
            slots[i] = nullptr;
            --held;
            ++count;
        }
    }
    // After the sweep `held` reaches zero unless the counter and the slots disagreed.
    if (held != 0) debug(2, "Internal memory handling error");
    std::free(slots);
    slots = nullptr;
    capacity = 0;
    held = 0;
    return count;
}

int xasprintf(char** out, const char* format, ...) {
    // The lock is held across the loop because it rewrites slots[i] directly.
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    int size = kFirstFormatSize;
    auto* text = static_cast<char*>(xmalloc(static_cast<std::size_t>(size)));
    if (text == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    va_list again;
    // Each vsnprintf pass consumes a va_list, so every pass works on a fresh copy of `ap`.
    va_copy(again, ap);
    int length = vsnprintf(text, static_cast<std::size_t>(size), format, again);
    va_end(again);
    // vsnprintf returns the full length it needed: a 150-character result on the first 100-byte
    // buffer returns 150, the buffer grows to 151 bytes and the second pass fits. A negative
    // return doubles the size instead.
    while (length < 0 || length >= size) {
        const int i = findSlot(text);
        if (i < 0) {
            debug(2, "Invalid pointer not found: %p", static_cast<void*>(text));
            va_end(ap);
            return -1;
        }
        size = length >= 0 ? length + 1 : size * 2;
        auto* bigger = static_cast<char*>(std::realloc(text, static_cast<std::size_t>(size)));
        if (bigger == nullptr) {
            va_end(ap);
            return -1;
        }
        slots[i] = bigger;
        text = bigger;
        va_copy(again, ap);
        length = vsnprintf(text, static_cast<std::size_t>(size), format, again);
        va_end(again);
    }
    // *out is a registered block, released with xfree; the returned length excludes the
    // terminator.
    va_end(ap);
    *out = text;
    return length;
}

}  // extern "C"
