// The library's time base: elapsed-time clocks, sleeps and the processor's cycle counter.
// Tests may run a virtual clock and cycle counter in place of the real ones.
#pragma once

#include <cstdint>

namespace morv {

// Elapsed time in ticks of 1/18 s.
uint64_t TickCount18();
// Elapsed time in milliseconds, in steps of 10 ms.
uint64_t MillisecondClock();
// One sleep each; a sleep cut short by a signal is not resumed.
void SleepMicroseconds(uint64_t microseconds);
void SleepMilliseconds(uint64_t milliseconds);
// The processor's time-stamp counter.
uint64_t ReadCycleCounter();

namespace clock_control {
// A virtual clock at `microseconds`: the clocks read it and the sleeps advance it.
void useVirtualClock(uint64_t microseconds);
void advanceVirtualClock(uint64_t microseconds);
uint64_t virtualClock();
// A fixed value for ReadCycleCounter.
void useVirtualCycleCounter(uint64_t value);
}  // namespace clock_control

}  // namespace morv
