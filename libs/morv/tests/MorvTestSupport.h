// Shared steps of the Morv tests: commands through the real entry point, and moving the current
// handle to a state (driver, device, link) through the internal test access.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "TestAccess.h"
#include "morvudrv.h"

namespace morvtest {

inline int16_t command(int16_t number, void* params = nullptr, void* results = nullptr) {
    return MORVUnivDrvCommand(number, params, results);
}

inline morv::DriverHandleRecord& current() {
    return morv::test_access::handle(morv::test_access::currentHandle());
}

inline void openDriver() {
    ASSERT_EQ(command(CC_OPEN_DRIVER), 0);
}

// No camera link exists yet: the device and link flags are set directly.
inline void openDevice(uint32_t linkType = 2) {
    openDriver();
    current().deviceOpen = 1;
    current().linkType = linkType;
}

inline void establishLink() {
    openDevice();
    current().linkEstablished = 1;
}

struct Counters {
    uint64_t commands, failed, ok;
    bool operator==(const Counters& o) const {
        return commands == o.commands && failed == o.failed && ok == o.ok;
    }
};

// Descriptors the process holds, to show that a failing path closed what it opened.
inline std::size_t openDescriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

inline Counters counters() {
    return {current().commandCount, current().failedCount, current().okCount};
}

inline std::ostream& operator<<(std::ostream& os, const Counters& c) {
    return os << "{commands " << c.commands << ", failed " << c.failed << ", ok " << c.ok << "}";
}

}  // namespace morvtest
