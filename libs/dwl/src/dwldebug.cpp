// The library's debug log: a numeric level gate on standard error, or the system log with a
// priority per message level and a mask per set level.
#include "dwldebug.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex stateMutex;  // setdebuglevel against itself; debug reads the atomics
std::atomic<void*> sink{nullptr};
std::atomic<long> setLevel{0};
bool opened = false;

constexpr int kPriority[8] = {0, LOG_INFO, LOG_WARNING, 0, LOG_ERR, 0, 0, LOG_DEBUG};
constexpr int kMaskCount[8] = {1, 7, 5, 1, 4, 1, 1, 8};

// Whether a message of `level` reaches the log that `host` and the set level choose: with a host,
// the system log's mask decides, so every message goes to it while the log is on.
bool wanted(const void* host, long set, int level) {
    return host != nullptr ? set != 0 : level > 0 && level <= set;
}

void openSystemLog() {
    openlog("libdwl", LOG_PID | LOG_PERROR, LOG_USER);
}

}  // namespace

namespace dwl {

int syslogMaskFor(long level) {
    const int n = (level >= 1 && level <= 7) ? kMaskCount[level] : 1;
    return (1 << n) - 1;
}

bool debugWanted(int level) {
    return wanted(sink.load(), setLevel.load(), level);
}

const char* errorText(long negatedError) {
    return std::strerror(static_cast<int>(-negatedError));
}

}  // namespace dwl

extern "C" {

int sysloglevel(int level) {
    return (level >= 1 && level <= 7) ? kPriority[level] : 0;
}

void debug(int level, const char* format, ...) {
    void* host = sink.load();
    if (!wanted(host, setLevel.load(), level)) return;
    va_list ap;
    va_start(ap, format);
    if (host != nullptr) {
        vsyslog(sysloglevel(level), format, ap);
    } else {
        char* text = nullptr;
        const int n = vasprintf(&text, format, ap);
        if (n >= 0) {
            std::string line = "libdwl: ";
            line.append(text, static_cast<std::size_t>(n));
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::free(text);
        }
    }
    va_end(ap);
}

long setdebuglevel(void* host, long level) {
    std::lock_guard<std::mutex> g(stateMutex);
    sink.store(host);
    setLevel.store(level);
    if (level != 0) {
        if (!opened && host != nullptr) openSystemLog();
        opened = true;
        if (host != nullptr) setlogmask(dwl::syslogMaskFor(level));
    } else {
        if (host != nullptr) closelog();
        opened = false;
    }
    return 0;
}

int debugopen(int flag) {
    if (flag != 0) openSystemLog();
    return 0;
}

int debugclose(void) {
    if (sink.load() != nullptr) closelog();
    return 0;
}

}  // extern "C"
