// Adaptive-optics units: a serial unit spoken to with checksummed packets that the camera
// transmits, or one of two I2C units at device 0xA6 found at link establishment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv {

void DetectI2CAO();
[[nodiscard]] uint16_t AOTipTilt(const void* params);
[[nodiscard]] uint16_t AOSetFocus(const void* params);
[[nodiscard]] uint16_t AODelay(const void* params);
[[nodiscard]] uint16_t AOCenter();
[[nodiscard]] uint16_t I2CAOTipTilt(uint16_t x, uint16_t y);
[[nodiscard]] uint16_t I2CAOCenter();
uint8_t AOPacketChecksum(const uint8_t* bytes, std::size_t count);

namespace ao_state {
// The positions last commanded to a sixteen-bit unit (library-wide).
int32_t lastX();
int32_t lastY();
void setLast(int32_t x, int32_t y);
}  // namespace ao_state

}  // namespace morv
