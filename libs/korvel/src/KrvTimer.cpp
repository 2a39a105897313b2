// The stopwatch every camera object owns, over the platform timer.
#include "KrvTimer.h"

#include "LinuxTimer.h"

KrvTimer::KrvTimer() : m_Timer(std::make_shared<LinuxTimer>()) {}

void KrvTimer::Start() {
    m_Timer->Start();
}

void KrvTimer::Stop() {
    m_Timer->Stop();
}

double KrvTimer::GetTimeInMs() {
    return m_Timer->GetTimeInMs();
}

double KrvTimer::GetTimeInSec() {
    return m_Timer->GetTimeInSec();
}
