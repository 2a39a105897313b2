// The cross-process device lock. A contended lock is waited on with growing sleeps (10, 40,
// 160 ms ..., none above 2.56 s) for as long as another process may hold it: the longest exchange
// a device of its kind makes, a home. The record's own io_timeout is no bound, since it is that
// of our last command (200 ms after a home), not of the holder's.
#include "dwllock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dwlclock.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"

namespace {

enum class Holder { Vanished, Invalid, Live, Dead };

// This process's id, asked of the system once (and again in a forked child): every exchange
// takes and drops the lock, and a read-out makes over a hundred of them a frame.
std::atomic<pid_t> gPid{0};
pid_t ownPid() {
    static const bool registered = [] {
        return pthread_atfork(nullptr, nullptr, [] { gPid.store(0, std::memory_order_relaxed); }) == 0;
    }();
    pid_t pid = gPid.load(std::memory_order_relaxed);
    if (pid == 0 || !registered) {
        pid = getpid();
        gPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// The process id in an open lock file; -1 when it does not start with a (positive) number.
long holderPid(int fd) {
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    if (n <= 0 || text[0] < '0' || text[0] > '9') return -1;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? pid : -1;
}

// The longest any process may hold the lock of a device of this kind, in ms: a wheel's or
// focuser's longest home, a camera's exchange time-out; a device of unknown kind may be any.
long longestHoldMs(const dwl_device_record& r) {
    switch (r.devicetype) {
        case dwl::TYPE_CAMERA:
            return dwl::IO_TIMEOUT_MS;
        case dwl::TYPE_FILTERWHEEL:
            return dwl::FW_LONGEST_HOME_TIMEOUT_MS;
        case dwl::TYPE_FOCUSER:
            return dwl::FOCUSER_HOME_TIMEOUT_MS;
        default:
            return std::max(
                {dwl::IO_TIMEOUT_MS, dwl::FW_LONGEST_HOME_TIMEOUT_MS, dwl::FOCUSER_HOME_TIMEOUT_MS});
    }
}

Holder holderState(long pid) {
    if (pid <= 0) return Holder::Invalid;
    // Another user's live process answers EPERM: it is alive all the same.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return Holder::Live;
    return errno == ESRCH ? Holder::Dead : Holder::Live;
}

// Who holds the lock file at `path`.
Holder readHolder(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Holder::Vanished : Holder::Invalid;
    const long pid = holderPid(fd);
    close(fd);
    return holderState(pid);
}

// A temporary file holding "%d\n" of this process, mode 0644 (others read it to tell a stale lock).
long makeTempFile(std::string& path) {
    char name[] = "/tmp/temp.XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return -errno;
    path = name;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(ownPid()));
    if (fchmod(fd, dwl::LOCK_FILE_MODE) != 0 || write(fd, text, static_cast<size_t>(n)) != n) {
        const int e = errno != 0 ? errno : EIO;
        close(fd);
        unlink(name);
        return -e;
    }
    if (close(fd) != 0) {
        const int e = errno;
        unlink(name);
        return -e;
    }
    return 0;
}

}  // namespace

namespace dwl {

long lockFileName(const char* name, char* out, std::size_t size) {
    if (name == nullptr) return -EINVAL;
    std::string n(name);
    std::replace(n.begin(), n.end(), '/', '-');
    const int length = std::snprintf(out, size, LOCK_FORMAT, n.c_str());
    return (length < 0 || static_cast<std::size_t>(length) >= std::min(size, LOCK_PATH_MAX)) ? -EOVERFLOW : 0;
}

}  // namespace dwl

extern "C" {

long mac_dwl_lock(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "mac_dwl_lock");
    if (r == nullptr) return -EINVAL;
    char lock[dwl::LOCK_PATH_MAX];
    std::string temp;
    if (const long rc = makeTempFile(temp); rc != 0) return rc;
    if (dwl::lockFileName(r->name, lock, sizeof lock) != 0) {
        unlink(temp.c_str());
        return -EOVERFLOW;
    }
    const long long start = dwl::nowUs();
    const long long limit = static_cast<long long>(longestHoldMs(*r)) * 1000;
    long wait = dwl::LOCK_FIRST_WAIT_US;
    for (;;) {
        if (link(temp.c_str(), lock) == 0) {
            unlink(temp.c_str());
            return 0;
        }
        if (errno != EEXIST) {
            const int e = errno;
            unlink(temp.c_str());
            return -e;
        }
        switch (readHolder(lock)) {
            case Holder::Vanished:
                continue;  // released between our link and our read
            case Holder::Dead:
                debug(2, "Removing stale lock file");
                unlink(lock);
                continue;
            case Holder::Live:
            case Holder::Invalid:
                break;  // wait for it; an unreadable lock is never removed here
        }
        const long long elapsed = dwl::nowUs() - start;
        if (elapsed >= limit) {
            unlink(temp.c_str());
            return -ETIMEDOUT;
        }
        dwl::sleepUs(static_cast<long>(std::min<long long>(wait, limit - elapsed)));
        wait = std::min(wait * 4, dwl::LOCK_LONGEST_WAIT_US);
    }
}

long mac_dwl_unlock(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "mac_dwl_unlock");
    if (r == nullptr) return -EINVAL;
    char lock[dwl::LOCK_PATH_MAX];
    if (dwl::lockFileName(r->name, lock, sizeof lock) != 0) return -EOVERFLOW;
    const int fd = open(lock, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        debug(2, "Trying to unlock `%s' when not locked", r->name);
        return -e;
    }
    const long pid = holderPid(fd);
    close(fd);
    if (pid == -1) debug(2, "Invalid lock file for `%s'", r->name);
    if (pid != -1 && pid != ownPid()) {
        if (holderState(pid) == Holder::Live) {
            // Removing it would let two processes talk to the device at once.
            debug(2, "Not unlocking `%s': it is held by process %ld", r->name, pid);
            return -EPERM;
        }
        debug(2, "Forcing unlock of `%s' from process %d", r->name, static_cast<int>(pid));
    }
    unlink(lock);
    return 0;
}

long mac_dwl_trylock(dwldev_t) {
    return -ENODEV;
}

}  // extern "C"
