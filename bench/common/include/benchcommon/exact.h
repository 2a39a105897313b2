// Figures that do not depend on the machine (bytes on the wire a poll, exchanges a frame): each
// is printed with its verdict, and the benchmark exits non-zero when any missed, so that the
// test command's short run of the benchmarks fails on it.
#pragma once

namespace benchcommon {

// The word printed after a figure and its target.
inline const char* verdict(bool met) {
    return met ? "ok" : "MISSED";
}

class ExactChecks {
public:
    // "ok" or "MISSED", counting the misses.
    const char* verdict(bool met) {
        if (!met) ++missed_;
        return benchcommon::verdict(met);
    }
    int exitCode() const { return missed_ == 0 ? 0 : 1; }

private:
    int missed_ = 0;
};

}  // namespace benchcommon
