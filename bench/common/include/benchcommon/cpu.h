// The idle-cost measurements: the run length from the command line, the CPU time that the
// program's finished children have used, and a process's resident size.
#pragma once
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace benchcommon {

// Seconds to run: the first argument, or `fallback`; 0 with a usage line on stderr when the
// argument is not a positive number.
inline int secondsArgument(int argc, char** argv, int fallback, const char* program) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : fallback;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds]\n", program);
        return 0;
    }
    return seconds;
}

// User and system CPU time of the waited-for children, in seconds.
inline double childCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident size in KiB of a process ("self" or a pid) as /proc tells it; -1 when unreadable.
inline long residentKb(const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

}  // namespace benchcommon
