// The part every HID accessory device class shares: its hidapi handle and path, the lock that
// serialises its report exchanges, the output report buffer, and opening and closing the handle.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "HidConstants.h"
#include "HidReports.h"

namespace hidcommon {

template <class Mutex, std::size_t PathSize>
class ReportDevice {
public:
    ReportDevice(const ReportDevice&) = delete;
    ReportDevice& operator=(const ReportDevice&) = delete;

    bool isOpen() const { return open_; }
    const char* path() const { return path_.data(); }

protected:
    ReportDevice() = default;
    ~ReportDevice() = default;  // the device class closes in its own destructor

    // Opens `path` (true at once when already open). Under the lock it records the handle and
    // runs `init`, the device's first exchanges, so no other caller comes between.
    template <class Init>
    bool openPath(const char* path, Init init) {
        if (open_) return true;
        if (path == nullptr) return false;
        hid_device* device = hid_open_path(path);
        if (device == nullptr) return false;
        std::lock_guard<Mutex> lock(lock_);
        device_ = device;
        std::snprintf(path_.data(), path_.size(), "%s", path);
        open_ = true;
        init();
        return true;
    }

    // Closes the handle. The caller holds the lock.
    void closeHandle() {
        hid_close(device_);
        device_ = nullptr;
        open_ = false;
    }

    [[nodiscard]] int sendReport() { return sendOut(device_, out_.data()); }

    // Group-query `command` sent, its reply read into `in`: hidapi's result of the send when that
    // fails, else of the read. The caller holds the lock.
    [[nodiscard]] int queryInto(std::array<unsigned char, kReportBufferSize>& in, unsigned char command) {
        out_.fill(0);
        setHeader(out_.data(), kGroupQuery, command);
        const int sent = sendReport();
        if (sent < 0) return sent;
        in.fill(0);
        return readIn(device_, in.data());
    }

    // The raw command of the focuser and the filter wheel: caller bytes sent, the reply read when
    // asked; a result code (`other` for a failure that is not the device gone).
    [[nodiscard]] int rawCommand(const unsigned char* bytes, int length, bool readReply, unsigned char* reply,
                                 int other) {
        if (!open_) return kResultInvalidId;
        if (bytes == nullptr && length > 0) return kResultInvalidValue;
        std::lock_guard<Mutex> lock(lock_);
        return reportResult(rawExchange(device_, out_.data(), bytes, length, readReply, reply), other);
    }

    hid_device* device_ = nullptr;
    Mutex lock_;  // serialises every report exchange of this device
    std::array<unsigned char, kReportBufferSize> out_{};
    std::array<char, PathSize> path_{};
    bool open_ = false;
};

}  // namespace hidcommon
