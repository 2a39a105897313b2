// Link-time stand-in for the system log in the Korvel tests. A fortified build calls
// __syslog_chk in place of syslog, so both are recorded.
#include "FakeSyslog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex callsMutex;
std::vector<krvtest::SyslogCall> calls;

void record(int priority, const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0u, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back({priority, format, text});
}
}  // namespace

extern "C" {

void syslog(int priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record(priority, format, arguments);
    va_end(arguments);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record(priority, format, arguments);
    va_end(arguments);
}

}  // extern "C"

namespace krvtest {

std::vector<SyslogCall> syslogCalls() {
    std::lock_guard<std::mutex> lock(callsMutex);
    return calls;
}

void clearSyslogCalls() {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.clear();
}

}  // namespace krvtest
