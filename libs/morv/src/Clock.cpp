// Clocks and sleeps over the monotonic clock, counted in hundredths of a second like the system's
// elapsed-time counter the library was designed around.
#include "Clock.h"

#include <time.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace morv {
namespace {

// While set, elapsedHundredths reads virtualMicroseconds instead of the monotonic clock, and
// sleepOnce adds each sleep to that value instead of sleeping.
std::atomic<bool> virtualClockOn{false};
std::atomic<uint64_t> virtualMicroseconds{0};
std::atomic<bool> virtualCycleOn{false};
std::atomic<uint64_t> virtualCycles{0};

// Converts to hundredths as tv_sec * 100 + tv_nsec / 10,000,000, so 3 s and 25,000,000 ns give
// 302. A virtual time of 1,234,567 µs gives 123.
uint64_t elapsedHundredths() {
    if (virtualClockOn.load()) return virtualMicroseconds.load() / 10000;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 100 + static_cast<uint64_t>(now.tv_nsec) / 10000000;
}

void sleepOnce(uint64_t seconds, uint64_t nanoseconds) {
    if (virtualClockOn.load()) {
        virtualMicroseconds += seconds * 1000000 + nanoseconds / 1000;
        return;
    }
    timespec wanted{};
    wanted.tv_sec = static_cast<time_t>(seconds);
    wanted.tv_nsec = static_cast<long>(nanoseconds);
    nanosleep(&wanted, nullptr);  // an interrupted sleep ends early by design
}

}  // namespace

uint64_t TickCount18() {
    return elapsedHundredths() * 18 / 100;
}

// Built on hundredths, so the value only moves in steps of 10.
uint64_t MillisecondClock() {
    return elapsedHundredths() * 10;
}

// Splits the time into whole seconds and the remainder in nanoseconds, which keeps tv_nsec below
// one billion. For example, 2,500,000 µs becomes 2 s and 500,000,000 ns.
void SleepMicroseconds(uint64_t microseconds) {
    sleepOnce(microseconds / 1000000, (microseconds % 1000000) * 1000);
}

void SleepMilliseconds(uint64_t milliseconds) {
    sleepOnce(milliseconds / 1000, (milliseconds % 1000) * 1000000);
}

// Outside x86, monotonic nanoseconds stand in for cycles, so the units depend on the platform.
uint64_t ReadCycleCounter() {
    if (virtualCycleOn.load()) return virtualCycles.load();
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
#endif
}

namespace clock_control {

// Stores the time before raising the flag, so a reader that sees the flag set also sees the new
// time.
void useVirtualClock(uint64_t microseconds) {
    virtualMicroseconds.store(microseconds);
    virtualClockOn.store(true);
}

void advanceVirtualClock(uint64_t microseconds) {
    virtualMicroseconds += microseconds;
}

uint64_t virtualClock() {
    return virtualMicroseconds.load();
}

void useVirtualCycleCounter(uint64_t value) {
    virtualCycles.store(value);
    virtualCycleOn.store(true);
}

}  // namespace clock_control

}  // namespace morv
