// Copies between the caller's command records and local values. Callers hand us untyped pointers
// whose alignment we cannot vouch for, so records are copied whole rather than dereferenced.
#pragma once

#include <cstring>
#include <type_traits>

namespace morv {

template <class T>
T readRecord(const void* from) {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain data");
    T value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

template <class T>
void writeRecord(void* to, const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain data");
    std::memcpy(to, &value, sizeof value);
}

}  // namespace morv
