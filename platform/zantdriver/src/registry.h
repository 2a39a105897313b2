// Which property vectors are defined right now, by device and name: the dispatch refuses new
// values for anything else, and sets of undefined vectors are not sent.
#pragma once
#include <mutex>
#include <string>

#include "zant/property.h"

namespace zant {

struct Registered {
    char type = 0;  // 'n', 's', 't', 'l', 'b'
    const void* vec = nullptr;
    IPerm perm() const;
};

void registerVector(char type, const void* vec, const char* dev, const char* name);
// Removes one vector (name) or every vector of a device (name null); false when none was there.
bool unregisterVector(const char* dev, const char* name);
// Forgets every entry pointing at vec (its owner is going away), without sending anything.
void forgetVector(const void* vec);
bool findRegistered(const std::string& dev, const std::string& name, Registered& out);
// The lock that guards a named device's vectors (DefaultDevice::propertyLock), or null when no
// device has that name.
std::recursive_mutex* propertyLockOf(const std::string& dev);
void resetRegistry();
// Sends the definition of one vector of the given type ('n', 's', 't', 'l', 'b').
void defineVector(char type, const void* vec);

// printf into a std::string.
std::string vformat(const char* fmt, va_list ap);

}  // namespace zant
