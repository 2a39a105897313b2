// Accessories reached through the open camera: the I2C motor focuser, the differential guider's LED
// driver, and the camera's own serial port.
#pragma once

#include <chrono>
#include <cstdint>

#include "morvudrv.h"

namespace morv {

// How long a focuser that reported an error may stay busy after it is re-initialised.
constexpr std::chrono::milliseconds FOCUSER_RECOVERY_LIMIT{60000};

// CC_MOTOR_FOCUS, CC_DIFF_GUIDER, CC_TX_SERIAL_BYTES and CC_GET_SERIAL_STATUS.
[[nodiscard]] uint16_t MotorFocus(const void* params, void* results);
[[nodiscard]] uint16_t DiffGuider(const void* params, void* results);
[[nodiscard]] uint16_t TxSerialBytes(void* params, void* results);
[[nodiscard]] uint16_t GetSerialStatus(void* results);

// The focuser steps, on a parameter copy whose model is resolved.
bool MFDetect();
uint8_t MFI2CAddress();
[[nodiscard]] uint16_t MFGetStatus(uint16_t model, uint16_t& status);
[[nodiscard]] uint16_t MFQuery(const MotorFocusParams& p, MotorFocusResults& r);
[[nodiscard]] uint16_t MFGoto(const MotorFocusParams& p, MotorFocusResults& r);
[[nodiscard]] uint16_t MFInit(const MotorFocusParams& p, MotorFocusResults& r);
[[nodiscard]] uint16_t MFGetInfo(const MotorFocusParams& p, MotorFocusResults& r);
[[nodiscard]] uint16_t MFAbort(const MotorFocusParams& p, MotorFocusResults& r);

// The guider steps: presence, and the brightness buffer of four u16.
[[nodiscard]] uint16_t DGDetect(bool& present);
[[nodiscard]] uint16_t DGGetBrightness(const DiffGuiderParams& p, DiffGuiderResults& r);
[[nodiscard]] uint16_t DGSetBrightness(const DiffGuiderParams& p, DiffGuiderResults& r);

}  // namespace morv
