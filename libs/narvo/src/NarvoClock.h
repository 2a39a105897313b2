// The library's sleeps and the log's clock, behind one seam that tests replace.
#pragma once
#include <sys/time.h>

#include <cstdint>

namespace narvo {

struct ClockSeam {
    void (*sleepMicros)(std::uint64_t micros);
    timeval (*now)();
};

// The seam in use; tests swap its members and put back the defaults.
ClockSeam& clockSeam();
ClockSeam defaultClock();

void sleepMicros(std::uint64_t micros);
timeval currentTime();

}  // namespace narvo
