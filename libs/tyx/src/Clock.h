// The library's one source of time of day, elapsed time and pauses. Log lines, and later the
// transports' time-outs and retry pauses, go through it, so tests can run on a virtual clock.
#pragma once

#include <cstdint>

namespace tyx {

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t wallMicros() = 0;
    // Microseconds on a clock that never goes back; only differences mean anything.
    virtual std::int64_t steadyMicros() = 0;
    virtual void sleepMicros(std::int64_t micros) = 0;
};

// The clock in use: the system's unless a test installed another.
Clock& clock();

// Installs `replacement` (not owned) for the whole process; nullptr restores the system clock.
void setClock(Clock* replacement);

}  // namespace tyx
