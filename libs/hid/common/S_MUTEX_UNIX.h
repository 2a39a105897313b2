// The recursive mutex record of the HID accessory libraries' per-operation locks: a POSIX mutex
// and the attribute record it was made with.
#pragma once
#include <pthread.h>

struct S_MUTEX_UNIX {
    pthread_mutex_t mutex;
    pthread_mutexattr_t attr;
};

namespace hidcommon {

// Attribute record, recursive type, mutex; stops at the first failing step and returns its error.
[[nodiscard]] inline int initRecursiveMutex(S_MUTEX_UNIX* m) {
    int rc = pthread_mutexattr_init(&m->attr);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_settype(&m->attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc != 0) return rc;
    return pthread_mutex_init(&m->mutex, &m->attr);
}

inline void deleteMutex(S_MUTEX_UNIX* m) {
    pthread_mutex_destroy(&m->mutex);
    pthread_mutexattr_destroy(&m->attr);
}

}  // namespace hidcommon
