// The system clock behind the library's pauses and stopwatches: time of day and nanosleep.
#include "KrvClock.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

class SystemClock : public KrvClock {
public:
    TimeOfDay Now() override {
        timeval now{};
        gettimeofday(&now, nullptr);
        return TimeOfDay{static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
    }

    void SleepMicroseconds(uint64_t microseconds) override {
        timespec wanted{};
        wanted.tv_sec = static_cast<time_t>(microseconds / 1000000u);
        wanted.tv_nsec = static_cast<long>((microseconds % 1000000u) * 1000u);
        timespec left{};
        // A signal must not cut the pause short: sleep on for what is left.
        while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
    }
};

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

std::atomic<KrvClock*> replacement{nullptr};

}  // namespace

KrvClock& KrvClock::Get() {
    KrvClock* clock = replacement.load();
    return clock != nullptr ? *clock : systemClock();
}

KrvClock* KrvClock::Replace(KrvClock* clock) {
    return replacement.exchange(clock);
}
