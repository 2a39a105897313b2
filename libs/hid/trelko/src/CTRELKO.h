// One open TRELKO guide-port adapter: switches one guide line per feature report.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <mutex>

#include "HidConstants.h"
#include "TRELKOConstants.h"

class CTRELKO {
public:
    CTRELKO();  // starts hidapi
    ~CTRELKO();  // closes first
    CTRELKO(const CTRELKO&) = delete;
    CTRELKO& operator=(const CTRELKO&) = delete;

    bool open(const char* path);
    void close();
    bool isOpen() const { return open_; }
    const char* path() const { return path_.data(); }

    // Switches the line of `direction` (0..3) on or off: 0, 2 not open, 3 no such direction,
    // 4 the adapter has gone, 6 another failure.
    [[nodiscard]] int setPulse(int direction, int on);
    static int handleReportErr(int result);

private:
    hid_device* device_ = nullptr;
    std::mutex lock_;  // serialises the pulses of one adapter
    std::array<unsigned char, hidcommon::kReportBufferSize> out_{};
    std::array<char, trelko::kPathSize> path_{};
    bool open_ = false;
};
