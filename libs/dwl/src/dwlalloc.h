// The tracked allocator: every block the library allocates is entered in one registry, so it can
// be found on release and whatever is left can be released at once.
#pragma once

#include <cstddef>
#include <mutex>

extern "C" {
void* xmalloc(size_t size);
void* xcalloc(size_t count, size_t size);
char* xstrdup(const char* text);
char* xstrndup(const char* text, size_t n);
void* xrealloc(void* block, size_t size);
void xfree(void* block);
int xfree_all(void);
int xasprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void* xtrack(void* block);
}

namespace dwl {

// One library mutex: the registry, the device table's slot changes and the internal list.
std::recursive_mutex& libraryMutex();

struct RegistryStats {
    int capacity = 0;
    int held = 0;
};
RegistryStats registryStats();

}  // namespace dwl
