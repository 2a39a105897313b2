// The loop's side of the timers: next deadline, running what is due, the clock and a wake-up
// descriptor for timers armed from other threads.
#pragma once
#include <cstdint>
#include <functional>

namespace zant {

// Microseconds of the timer clock (monotonic, or the harness's virtual clock).
int64_t timerNow();
void setTimerClock(std::function<int64_t()> clock);  // null: the monotonic clock
// Deadline of the earliest timer, or -1 when none is armed.
int64_t nextTimerDeadline();
// Runs every timer due at the clock's present time that was armed before this call; returns
// how many ran.
int runDueTimers();
// Readable when a timer was armed from another thread; the loop drains it.
int timerWakeFd();
void drainTimerWake();
void resetTimers();  // forgets all timers and restarts ids at 2

}  // namespace zant
