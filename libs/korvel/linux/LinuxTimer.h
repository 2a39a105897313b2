// Time-of-day stopwatch: the platform timer behind KrvTimer.
#pragma once
#include "ITimer.h"
#include "KrvClock.h"

class LinuxTimer : public ITimer {
public:
    void Start() override;
    void Stop() override;
    // Interval between the stamps plus 0.5 ms, not truncated.
    double GetTimeInMs() override;
    double GetTimeInSec() override;

private:
    KrvClock::TimeOfDay m_Start;
    KrvClock::TimeOfDay m_Stop;
};
