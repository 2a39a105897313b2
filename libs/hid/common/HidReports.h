// Report helpers shared by the HID accessory device classes: byte order of report fields, the
// mapping of hidapi results to result codes, and the pause that follows a report.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "HidConstants.h"

namespace hidcommon {

inline void putBe16(unsigned char* buf, std::size_t offset, int value) {
    buf[offset] = static_cast<unsigned char>((value >> 8) & 0xFF);
    buf[offset + 1] = static_cast<unsigned char>(value & 0xFF);
}

inline int getBe16(const unsigned char* buf, std::size_t offset) {
    return (buf[offset] << 8) | buf[offset + 1];
}

// hidapi result -> result code: 0 for success, 4 when the device has gone (-1), else `other`.
inline int reportResult(int hidResult, int other) {
    if (hidResult >= 0) return kResultOk;
    if (hidResult == -1) return kResultRemoved;
    return other;
}

// The device needs this long after a control report before it takes the next one. Tests shorten it.
inline std::atomic<int> reportPauseMs{kReportPauseMs};

inline void reportPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(reportPauseMs.load()));
}

}  // namespace hidcommon
