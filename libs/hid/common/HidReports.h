// Report helpers shared by the HID accessory device classes: byte order of report fields, the
// mapping of hidapi results to result codes, and the pause that follows a report.
#pragma once
#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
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
// Pauses taken, so tests tell one pause from two by count rather than by the clock.
inline std::atomic<unsigned> reportPausesTaken{0};

inline void reportPause() {
    reportPausesTaken.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::milliseconds(reportPauseMs.load()));
}

// Bytes 0-4 of a request: report id, the two magic bytes, group, command.
inline void setHeader(unsigned char* out, unsigned char group, unsigned char command) {
    out[0] = kOutReportId;
    out[1] = kMagic1;
    out[2] = kMagic2;
    out[3] = group;
    out[4] = command;
}

// Sends the 16-byte output report; hidapi's result.
inline int sendOut(hid_device* device, const unsigned char* out) {
    return hid_send_feature_report(device, out, kOutReportLength);
}

// Reads the 17-byte input report into `into` (cleared first); hidapi's result.
inline int readIn(hid_device* device, unsigned char* into) {
    std::memset(into, 0, kInReportLength);
    into[0] = kInReportId;
    return hid_get_feature_report(device, into, kInReportLength);
}

// The raw exchange of the focuser and the filter wheel: up to 16 caller bytes over `out` (the rest
// keeps its bytes), the report sent, the pause, and the reply read into `reply` when asked.
// Returns the send's hidapi result. The caller holds the device's lock.
inline int rawExchange(hid_device* device, unsigned char* out, const unsigned char* bytes, int length,
                       bool readReply, unsigned char* reply) {
    const int n = std::clamp(length, 0, static_cast<int>(kOutReportLength));
    if (n > 0) std::memcpy(out, bytes, static_cast<std::size_t>(n));
    const int sent = sendOut(device, out);
    if (sent >= 0) {
        reportPause();
        if (readReply && reply != nullptr) (void)readIn(device, reply);
    }
    return sent;
}

}  // namespace hidcommon
