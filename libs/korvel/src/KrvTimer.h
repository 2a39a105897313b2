// The stopwatch every camera object owns, over the platform timer.
#pragma once
#include <memory>

#include "ITimer.h"

class KrvTimer {
public:
    KrvTimer();
    virtual ~KrvTimer() = default;

    void Start();
    void Stop();
    double GetTimeInMs();
    double GetTimeInSec();

private:
    std::shared_ptr<ITimer> m_Timer;
};
