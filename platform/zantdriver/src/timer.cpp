// One-shot timers ordered by deadline and arming order, on a monotonic (or virtual) clock.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "timers.h"
#include "zant/timer.h"

namespace zant {

namespace {
constexpr int FIRST_ID = 2;  // 0 means "no timer"; 1 is a placeholder some drivers store

struct Timer {
    IE_TCF* fn;
    void* arg;
    int64_t deadline;
};

std::mutex timersLock;
std::map<int, Timer> timers;                  // by id
std::set<std::pair<int64_t, int>> schedule;   // (deadline, id): arming order breaks ties
int nextId = FIRST_ID;
std::function<int64_t()> clockHook;
int wakePipe[2] = {-1, -1};

int64_t monotonicMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void ensurePipe() {
    if (wakePipe[0] >= 0) return;
    if (::pipe(wakePipe) != 0) return;
    for (int fd : wakePipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}
}  // namespace

int64_t timerNow() {
    std::function<int64_t()> hook;
    {
        std::lock_guard<std::mutex> lock(timersLock);
        hook = clockHook;
    }
    return hook ? hook() : monotonicMicros();
}

void setTimerClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(timersLock);
    clockHook = std::move(clock);
}

int64_t nextTimerDeadline() {
    std::lock_guard<std::mutex> lock(timersLock);
    return schedule.empty() ? -1 : schedule.begin()->first;
}

int runDueTimers() {
    const int64_t now = timerNow();
    int limit;
    {
        std::lock_guard<std::mutex> lock(timersLock);
        limit = nextId;
    }
    int ran = 0;
    for (;;) {
        Timer t{};
        {
            std::lock_guard<std::mutex> lock(timersLock);
            auto it = schedule.begin();
            while (it != schedule.end() && it->first <= now && it->second >= limit) ++it;
            if (it == schedule.end() || it->first > now) break;
            auto found = timers.find(it->second);
            t = found->second;
            timers.erase(found);
            schedule.erase(it);
        }
        t.fn(t.arg);
        ++ran;
    }
    return ran;
}

int timerWakeFd() {
    std::lock_guard<std::mutex> lock(timersLock);
    ensurePipe();
    return wakePipe[0];
}

void drainTimerWake() {
    char buf[64];
    while (wakePipe[0] >= 0 && ::read(wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void resetTimers() {
    std::lock_guard<std::mutex> lock(timersLock);
    timers.clear();
    schedule.clear();
    nextId = FIRST_ID;
    clockHook = nullptr;
}

}  // namespace zant

int IEAddTimer(int millisecs, IE_TCF* fp, void* userPointer) {
    if (!fp) return 0;
    if (millisecs < 0) millisecs = 0;
    const int64_t deadline = zant::timerNow() + static_cast<int64_t>(millisecs) * 1000;
    std::lock_guard<std::mutex> lock(zant::timersLock);
    const int id = zant::nextId++;
    zant::timers[id] = zant::Timer{fp, userPointer, deadline};
    zant::schedule.insert({deadline, id});
    if (zant::wakePipe[1] >= 0) {
        const char b = 1;
        (void)!::write(zant::wakePipe[1], &b, 1);
    }
    return id;
}

void IERmTimer(int timerid) {
    std::lock_guard<std::mutex> lock(zant::timersLock);
    auto it = zant::timers.find(timerid);
    if (it == zant::timers.end()) return;
    zant::schedule.erase({it->second.deadline, timerid});
    zant::timers.erase(it);
}
