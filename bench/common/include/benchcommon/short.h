// The short run that the test command makes after the tests (ZANT_BENCH_SHORT set): every
// benchmark runs briefly, so one that no longer builds or runs fails there; timed figures print
// but are not judged by it.
#pragma once
#include <cstdlib>
#include <cstring>

namespace benchcommon {

inline bool shortRun() {
    const char* v = std::getenv("ZANT_BENCH_SHORT");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// A benchmark's minimum run time, cut to a token in the short run.
inline double minTime(double seconds) {
    return shortRun() ? 0.01 : seconds;
}

// A count of repeats or seconds, cut to `brief` in the short run.
inline int shortened(int full, int brief) {
    return shortRun() ? brief : full;
}

}  // namespace benchcommon
