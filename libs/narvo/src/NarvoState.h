// Library state, discovery and the camera database: lookups the other units share.
#pragma once
#include <cstdint>

#include "narvo.h"

namespace narvo {

// Index of camera number n in the per-camera arrays, or -1 when n is outside 1..8.
inline int slot(int n) {
    return n >= 1 && n <= QZ_MAX_CAMERAS ? n - 1 : -1;
}

// Database entry of camera n, or null outside 1..8 (treated as an entry without a handle).
inline qzCamDbEntry* entryFor(int n) {
    const int i = slot(n);
    return i >= 0 ? &gCamerasFound[i] : nullptr;
}

inline libusb_device_handle* handleOf(int n) {
    const qzCamDbEntry* e = entryFor(n);
    return e ? e->camHandle : nullptr;
}

inline std::uint16_t finalProductOf(int n) {
    const qzCamDbEntry* e = entryFor(n);
    return e ? e->camFinalProduct : 0;
}

// Records a per-camera value; numbers outside 1..8 write nothing.
template <class T, class V>
inline void record(T (&array)[QZ_MAX_CAMERAS], int n, V value) {
    const int i = slot(n);
    if (i >= 0) array[i] = static_cast<T>(value);
}

template <class T>
inline T valueOf(const T (&array)[QZ_MAX_CAMERAS], int n) {
    const int i = slot(n);
    return i >= 0 ? array[i] : T{};
}

}  // namespace narvo
