// One open TRELKO guide-port adapter: switches one guide line per feature report.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <mutex>

#include "HidConstants.h"
#include "HidReportDevice.h"
#include "TRELKOConstants.h"

// Its lock serialises the pulses of one adapter.
class CTRELKO : public hidcommon::ReportDevice<std::mutex, trelko::kPathSize> {
public:
    CTRELKO();  // starts hidapi
    ~CTRELKO();  // closes first

    bool open(const char* path);
    void close();

    // Switches the line of `direction` (0..3) on or off: 0, 2 not open, 3 no such direction,
    // 4 the adapter has gone, 6 another failure.
    [[nodiscard]] int setPulse(int direction, int on);
    static int handleReportErr(int result);
};
