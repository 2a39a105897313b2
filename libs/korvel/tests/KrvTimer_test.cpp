// The camera stopwatch over the time-of-day timer: interval arithmetic across second
// boundaries, and the real clock behind it.
#include "KrvTimer.h"

#include <gtest/gtest.h>

#include "LinuxTimer.h"
#include "VirtualClock.h"
#include "krvHelper.h"

// The expected readings are the stamp difference plus 0.5 ms. From {0, 999999} to {1, 0} is 1 µs,
// so 0.001 + 0.5 = 0.501, and equal stamps give 0.5. The second case borrows a second: 12.3 s
// minus 10.8 s is 1500 ms.
TEST(KrvTimerInterval, StampsGiveMillisecondsAndSeconds) {
    const struct {
        KrvClock::TimeOfDay start, stop;
        double ms;
    } cases[] = {
        {{100, 0}, {101, 500000}, 1500.5},
        {{10, 800000}, {12, 300000}, 1500.5},  // stop microseconds below start's
        {{10, 250000}, {10, 250000}, 0.5},
        {{0, 999999}, {1, 0}, 0.501},
    };
    for (const auto& c : cases) {
        krvtest::VirtualClock clock(c.start);
        KrvTimer timer;
        timer.Start();
        clock.set(c.stop);
        timer.Stop();
        EXPECT_NEAR(timer.GetTimeInMs(), c.ms, 1e-9);
        EXPECT_NEAR(timer.GetTimeInSec(), c.ms / 1000.0, 1e-12);
        EXPECT_NEAR(timer.GetTimeInMs(), c.ms, 1e-9);  // reading again changes nothing
    }
}

// A second Stop without a new Start re-reads the end. The 500 ms sleep is expected to move the
// virtual clock, so 1500.5 becomes 2000.5.
TEST(KrvTimerInterval, ALaterStopMovesTheReading) {
    krvtest::VirtualClock clock;
    LinuxTimer timer;
    timer.Start();
    clock.advance(1500000);
    timer.Stop();
    EXPECT_DOUBLE_EQ(timer.GetTimeInSec(), 1.5005);
    krvHelper::KorvelSleep(500);
    timer.Stop();
    EXPECT_DOUBLE_EQ(timer.GetTimeInMs(), 2000.5);
}

// On the real clock, the reading must be at least the sleep, with a loose upper bound.
TEST(KrvTimerRealClock, SleepIsMeasured) {
    KrvTimer timer;
    timer.Start();
    krvHelper::KorvelSleep(20);
    timer.Stop();
    EXPECT_GE(timer.GetTimeInMs(), 20.0);
    EXPECT_LT(timer.GetTimeInMs(), 5000.0);
}
