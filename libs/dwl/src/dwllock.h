// The cross-process device lock: a lock file in /tmp, taken by hard-linking a temporary file
// that holds our process id, so that a dead holder's lock can be recognised and removed.
#pragma once

#include <cstddef>

#include "libdwl.h"

extern "C" {
long mac_dwl_lock(dwldev_t dev);
long mac_dwl_unlock(dwldev_t dev);
long mac_dwl_trylock(dwldev_t dev);
}

namespace dwl {

// "/tmp/libdwl<name with '/' as '-'>.lock"; -EOVERFLOW when the path would not fit 1024 bytes.
[[nodiscard]] long lockFileName(const char* name, char* out, std::size_t size);

}  // namespace dwl
