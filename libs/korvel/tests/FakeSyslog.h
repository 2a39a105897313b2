// Link-time stand-in for the system log in the Korvel tests: records each call.
#pragma once
#include <string>
#include <vector>

namespace krvtest {

struct SyslogCall {
    int priority;
    std::string format;
    std::string text;  // as the format and its arguments print
};

std::vector<SyslogCall> syslogCalls();
void clearSyslogCalls();

}  // namespace krvtest
