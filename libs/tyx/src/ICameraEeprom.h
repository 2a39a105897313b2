// Single-byte access to a camera's configuration EEPROM, as model information needs it.
#pragma once

#include <cstdint>

class ICameraEeprom {
public:
    // The byte at `address`; 0xFF when it cannot be read.
    virtual std::uint8_t EepromRead(std::uint16_t address) = 0;
    virtual ~ICameraEeprom() = default;
};
