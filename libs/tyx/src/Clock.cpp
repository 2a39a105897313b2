// The system clock behind tyx::clock(), and the switch a test uses to replace it.
#include "Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tyx {
namespace {

// Wall time from system_clock can jump when the system time is set; steadyMicros uses
// steady_clock, which never goes back.
class SystemClock final : public Clock {
public:
    std::int64_t wallMicros() override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t steadyMicros() override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleepMicros(std::int64_t micros) override {
        // A zero or negative pause returns at once.
        if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
};

SystemClock systemClock;
// The pointer is atomic, with a release store and an acquire load, so a clock installed on one
// thread is seen whole by clock() on another.
std::atomic<Clock*> current{&systemClock};

}  // namespace

Clock& clock() {
    return *current.load(std::memory_order_acquire);
}

void setClock(Clock* replacement) {
    // nullptr falls back to the system clock, so clock() always has a clock to return.
    current.store(replacement ? replacement : &systemClock, std::memory_order_release);
}

}  // namespace tyx
