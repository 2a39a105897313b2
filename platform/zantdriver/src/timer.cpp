// One-shot timers ordered by deadline and arming order, on a monotonic (or virtual) clock.
#include "zant/timer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "timers.h"

namespace zant {

namespace {
constexpr int FIRST_ID = 2;  // 0 means "no timer"; 1 is a placeholder some drivers store

// One armed timer; deadline is in microseconds on the timerNow clock and must equal the schedule
// key, because IERmTimer erases the schedule entry by rebuilding that pair.
struct Timer {
    IE_TCF* fn;
    void* arg;
    int64_t deadline;
};

// Never destroyed: devices deleted by static destructors at exit still remove their timers.
struct TimerState {
    std::mutex lock;
    std::map<int, Timer> timers;                 // by id
    std::set<std::pair<int64_t, int>> schedule;  // (deadline, id): arming order breaks ties
    int nextId = FIRST_ID;
    std::function<int64_t()> clockHook;
    int wakePipe[2] = {-1, -1};
};
// Allocated on the heap and never deleted, so there is no static destructor to run at exit.
TimerState& ts() {
    static TimerState* s = new TimerState;
    return *s;
}

int64_t monotonicMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs once, creating the pipe lazily; if pipe() fails, the ends stay -1 and the next call
// retries. Non-blocking ends keep IEAddTimer's write from stalling when the pipe is full and let
// drainTimerWake stop once it is empty.
void ensurePipe() {
    if (ts().wakePipe[0] >= 0) return;
    if (::pipe(ts().wakePipe) != 0) return;
    for (int fd : ts().wakePipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}
}  // namespace

int64_t timerNow() {
    // The hook is copied under the lock but called outside it, so a hook may itself call timer
    // functions without deadlocking the non-recursive mutex.
    std::function<int64_t()> hook;
    {
        std::lock_guard<std::mutex> lock(ts().lock);
        hook = ts().clockHook;
    }
    return hook ? hook() : monotonicMicros();
}

void setTimerClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(ts().lock);
    ts().clockHook = std::move(clock);
}

int64_t nextTimerDeadline() {
    std::lock_guard<std::mutex> lock(ts().lock);
    return ts().schedule.empty() ? -1 : ts().schedule.begin()->first;
}

// Ids at or above limit were armed by callbacks during this call and are skipped even if due. For
// example, a zero-delay timer added inside a callback runs on the next call. The lock is dropped
// before each callback so callbacks can add or remove timers.
int runDueTimers() {
    const int64_t now = timerNow();
    int limit;
    {
        std::lock_guard<std::mutex> lock(ts().lock);
        limit = ts().nextId;
    }
    int ran = 0;
    for (;;) {
        Timer t{};
        {
            std::lock_guard<std::mutex> lock(ts().lock);
            auto it = ts().schedule.begin();
            while (it != ts().schedule.end() && it->first <= now && it->second >= limit) ++it;
            if (it == ts().schedule.end() || it->first > now) break;
            auto found = ts().timers.find(it->second);
            t = found->second;
            ts().timers.erase(found);
            ts().schedule.erase(it);
        }
        t.fn(t.arg);
        ++ran;
    }
    return ran;
}

int timerWakeFd() {
    std::lock_guard<std::mutex> lock(ts().lock);
    ensurePipe();
    return ts().wakePipe[0];
}

// Reads until the pipe is empty or errors, clearing any number of pending wake bytes.
void drainTimerWake() {
    char buf[64];
    while (ts().wakePipe[0] >= 0 && ::read(ts().wakePipe[0], buf, sizeof buf) > 0) {
    }
}

// Leaves the wake pipe open; ids restart at FIRST_ID.
void resetTimers() {
    std::lock_guard<std::mutex> lock(ts().lock);
    ts().timers.clear();
    ts().schedule.clear();
    ts().nextId = FIRST_ID;
    ts().clockHook = nullptr;
}

}  // namespace zant

int IEAddTimer(int millisecs, IE_TCF* fp, void* userPointer) {
    if (!fp) return 0;
    if (millisecs < 0) millisecs = 0;
    // A deadline of 250 ms at now = 1,000,000 gives 1,250,000; negative delays were clamped to
    // fire on the next run.
    const int64_t deadline = zant::timerNow() + static_cast<int64_t>(millisecs) * 1000;
    std::lock_guard<std::mutex> lock(zant::ts().lock);
    const int id = zant::ts().nextId++;
    zant::ts().timers[id] = zant::Timer{fp, userPointer, deadline};
    zant::ts().schedule.insert({deadline, id});
    if (zant::ts().wakePipe[1] >= 0) {
        const char b = 1;
        (void)!::write(zant::ts().wakePipe[1], &b, 1);
    }
    return id;
}

void IERmTimer(int timerid) {
    std::lock_guard<std::mutex> lock(zant::ts().lock);
    auto it = zant::ts().timers.find(timerid);
    // Unknown or already-fired ids are ignored.
    if (it == zant::ts().timers.end()) return;
    zant::ts().schedule.erase({it->second.deadline, timerid});
    zant::ts().timers.erase(it);
}
