// The clock of the library's waits: lock-file retries and device polls. Tests replace it to run
// long waits without real time passing.
#pragma once

#include <functional>

namespace dwl {

struct Clock {
    std::function<long long()> nowUs;  // a monotonic time in microseconds
    std::function<void(long us)> sleepUs;
};
void setClock(Clock clock);  // empty functions restore the real clock
long long nowUs();
void sleepUs(long us);
inline long long nowMs() {
    return nowUs() / 1000;
}
inline void sleepMs(long ms) {
    sleepUs(ms * 1000);
}

}  // namespace dwl
