// Repeated runs of a measured path: the process pinned to one core, and the spread of the runs'
// ratios printed beside a target with a verdict.
#pragma once
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchcommon/exact.h"

namespace benchcommon {

// Pins the process, and the threads it starts from now on, to the core it runs on; false when
// the system refuses.
inline bool pinToOneCore() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// "label  min  median  max", then the target a ratio must reach at least (the verdict is the
// median's) or, with a target of 0, "information".
inline void printAtLeast(const char* label, std::vector<double> ratios, double target) {
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("%-46s %8.1f %8.1f %8.1f", label, ratios.front(), median, ratios.back());
    if (target > 0)
        std::printf("   >= %-4.0f %s\n", target, verdict(median >= target));
    else
        std::printf("   information\n");
}

inline void printAtLeastHeader() {
    std::printf("%-46s %8s %8s %8s   %s\n", "receiver time / wall time", "min", "median", "max", "target");
}

}  // namespace benchcommon
