// The Korvel USB devices present, as USB discovery lists them.
#pragma once
#include <cstdint>
#include <vector>

class linuxHelpers {
public:
    // One entry per Korvel device, in libusb's list order: {bus address, vendor id, product id}.
    // A failure while listing gives an empty list; only a failed libusb_init throws.
    static std::vector<std::vector<uint16_t>> GetDevicesLinux();
};
