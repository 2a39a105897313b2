// The stopwatch interface behind KrvTimer.
#pragma once

class ITimer {
public:
    virtual ~ITimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual double GetTimeInMs() = 0;
    virtual double GetTimeInSec() = 0;
};
