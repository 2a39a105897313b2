// The camera's EEPROM (identity record, column table, user area, boot area) and the controller's
// single port bits. Every EEPROM access is one MC_EEPROM byte at device 0xA0.
#pragma once

#include <cstdint>

#include "morvudrv.h"

namespace morv {

uint16_t EEPROMChecksum(const CameraEEPROM& record);
// The record used when the stored one is unusable; bytes 23-31 keep what `record` holds.
void DefaultEEPROM(CameraEEPROM& record);

[[nodiscard]] uint16_t GetRawEEPROM(uint16_t cameraType, uint8_t* buffer);
[[nodiscard]] uint16_t GetEEPROM(uint16_t cameraType, CameraEEPROM& record);
[[nodiscard]] uint16_t GetBootEEPROM(uint16_t cameraType, uint8_t* buffer);
[[nodiscard]] uint16_t PutEEPROM(uint16_t cameraType, CameraEEPROM& record);
[[nodiscard]] uint16_t PutBootEEPROM(uint16_t cameraType, const uint8_t* buffer);

// CC_USER_EEPROM, CC_COLUMN_EEPROM and CC_BIT_IO.
[[nodiscard]] uint16_t UserEEPROM(const void* params, void* results);
[[nodiscard]] uint16_t ColumnEEPROM(const void* params, void* results);
[[nodiscard]] uint16_t BitIO(const void* params, void* results);

}  // namespace morv
