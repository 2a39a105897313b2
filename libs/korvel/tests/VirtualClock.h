// A virtual clock for the Korvel tests: pauses advance it at once, so waits of seconds
// take no real time, and a test can set the time of day a stopwatch reads.
#pragma once
#include <cstdint>
#include <mutex>

#include "KrvClock.h"

namespace krvtest {

class VirtualClock : public KrvClock {
public:
    explicit VirtualClock(TimeOfDay start = {1000, 0}) : now_(start) { previous_ = KrvClock::Replace(this); }
    ~VirtualClock() override { KrvClock::Replace(previous_); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    TimeOfDay Now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void SleepMicroseconds(uint64_t microseconds) override {
        std::lock_guard<std::mutex> lock(mutex_);
        slept_ += microseconds;
        advanceLocked(microseconds);
    }

    void set(TimeOfDay now) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = now;
    }
    void advance(uint64_t microseconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        advanceLocked(microseconds);
    }
    // Total of every pause taken through the clock.
    uint64_t slept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return slept_;
    }

private:
    void advanceLocked(uint64_t microseconds) {
        const uint64_t total = static_cast<uint64_t>(now_.microseconds) + microseconds;
        now_.seconds += static_cast<int64_t>(total / 1000000u);
        now_.microseconds = static_cast<int32_t>(total % 1000000u);
    }

    std::mutex mutex_;
    TimeOfDay now_;
    uint64_t slept_ = 0;
    KrvClock* previous_ = nullptr;
};

}  // namespace krvtest
