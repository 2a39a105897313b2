// The one clock behind the library's pauses and stopwatches. Tests put a virtual clock in
// its place so that long camera waits take no real time.
#pragma once
#include <cstdint>

class KrvClock {
public:
    struct TimeOfDay {
        int64_t seconds = 0;
        int32_t microseconds = 0;
    };

    virtual ~KrvClock() = default;
    virtual TimeOfDay Now() = 0;
    virtual void SleepMicroseconds(uint64_t microseconds) = 0;

    // The clock in use: the system's unless a test has replaced it.
    static KrvClock& Get();
    // Test seam: nullptr puts the system clock back. Returns the clock replaced.
    static KrvClock* Replace(KrvClock* clock);
};
