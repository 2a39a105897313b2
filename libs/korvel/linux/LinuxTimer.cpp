// Time-of-day stopwatch: the platform timer behind KrvTimer.
#include "LinuxTimer.h"

void LinuxTimer::Start() {
    m_Start = KrvClock::Get().Now();
}

void LinuxTimer::Stop() {
    m_Stop = KrvClock::Get().Now();
}

double LinuxTimer::GetTimeInMs() {
    // The microsecond difference may be negative and stays so: start 10 s 900000 µs and stop 12 s
    // 100000 µs give 2000 − 800 + 0.5 = 1200.5 ms.
    const int32_t microseconds = m_Stop.microseconds - m_Start.microseconds;
    return static_cast<double>(m_Stop.seconds - m_Start.seconds) * 1000.0 + microseconds / 1000.0 + 0.5;
}

double LinuxTimer::GetTimeInSec() {
    return GetTimeInMs() / 1000.0;
}
