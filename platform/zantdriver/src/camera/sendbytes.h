// Helpers the camera core's classes share: name comparison and sending bytes as a BLOB.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "zant/property.h"

namespace zant {

inline bool sameName(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Sends `size` bytes on the vector's first element (format "." + extension, or kept when
// extension is null) without copying them, then forgets the pointer. The caller holds the
// owner's property lock and has checked that size fits an int.
inline void sendBytes(IBLOBVectorProperty& vector, const void* data, std::size_t size, const char* extension) {
    IBLOB& b = vector.bp[0];
    b.blob = const_cast<void*>(data);
    b.bloblen = static_cast<int>(size);
    b.size = static_cast<int>(size);
    if (extension) std::snprintf(b.format, MAXNAME, ".%s", extension);
    vector.s = STATE_OK;
    IDSetBLOB(&vector, nullptr);
    b.blob = nullptr;
    b.bloblen = 0;
}

}  // namespace zant
