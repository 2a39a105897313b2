// One byte register of a device on the camera's I2C bus, through the camera's I2C access.
#pragma once

#include <cstdint>

namespace morv {

// `value` is 0 when the read fails.
[[nodiscard]] uint16_t I2CReadRegister(uint8_t device, uint8_t reg, uint8_t& value);
[[nodiscard]] uint16_t I2CWriteRegister(uint8_t device, uint8_t reg, uint8_t value);

}  // namespace morv
