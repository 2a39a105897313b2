// The clock of the library's waits: the steady clock and real sleeps unless a test set its own.
#include "dwlclock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace dwl {

namespace {

std::mutex clockMutex;
Clock clock;

}  // namespace

void setClock(Clock c) {
    std::lock_guard<std::mutex> g(clockMutex);
    clock = std::move(c);
}

long long nowUs() {
    std::function<long long()> now;
    {
        std::lock_guard<std::mutex> g(clockMutex);
        now = clock.nowUs;
    }
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepUs(long us) {
    std::function<void(long)> sleep;
    {
        std::lock_guard<std::mutex> g(clockMutex);
        sleep = clock.sleepUs;
    }
    if (sleep) {
        sleep(us);
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

}  // namespace dwl
