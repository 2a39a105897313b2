// The library's sleeps and the log's clock, behind one seam that tests replace.
#include "NarvoClock.h"

#include <time.h>

#include <cerrno>

namespace narvo {
namespace {

void realSleep(std::uint64_t micros) {
    timespec left{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

timeval realNow() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

}  // namespace

ClockSeam defaultClock() {
    return ClockSeam{realSleep, realNow};
}

ClockSeam& clockSeam() {
    static ClockSeam seam = defaultClock();
    return seam;
}

void sleepMicros(std::uint64_t micros) {
    clockSeam().sleepMicros(micros);
}
timeval currentTime() {
    return clockSeam().now();
}

}  // namespace narvo
