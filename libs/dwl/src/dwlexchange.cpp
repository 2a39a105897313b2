// The command/reply exchange of the camera, filter-wheel and focuser modules, and their clock.
#include "dwlexchange.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "dwldebug.h"

namespace dwl {

long exchange(dwldev_t dev, dwl_device_record& r, unsigned char* buf, long wlen, long rlen) {
    long w = wlen;
    long n = rlen;
    long rc = r.dwl_io == nullptr ? -EINVAL : r.dwl_io(dev, buf, &w, &n);
    // A short answer would leave the command's own bytes where the reply is read.
    if (rc == 0 && rlen > 0 && n < rlen) rc = -EIO;
    if (rc != 0) debug(2, "Communication error: %d [%s]", static_cast<int>(rc), errorText(rc));
    return rc;
}

namespace {

std::mutex clockMutex;
ModuleClock clock;

}  // namespace

void setModuleClock(ModuleClock c) {
    std::lock_guard<std::mutex> g(clockMutex);
    clock = std::move(c);
}

long long nowMs() {
    std::function<long long()> now;
    {
        std::lock_guard<std::mutex> g(clockMutex);
        now = clock.nowMs;
    }
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepMs(long ms) {
    std::function<void(long)> sleep;
    {
        std::lock_guard<std::mutex> g(clockMutex);
        sleep = clock.sleepMs;
    }
    if (sleep) {
        sleep(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace dwl
