// CC_GET_CCD_INFO: the camera's name, firmware and readout modes, its EEPROM data and serial
// number, status codes and capability bits, all from the fields of the last link establishment.
#pragma once

#include <cstdint>

#include "morvudrv.h"

namespace morv {

// The name of the first type-21 model: that camera's model text, and the product its firmware
// files must name.
constexpr const char* TYPE21_FIRST_MODEL = "M1";

[[nodiscard]] uint16_t GetCCDInfo(const void* params, void* results);

// Row builders: each adds to `readoutModeCount` and fills the rows of the modes it names.
void AddReadoutModes(GetCCDInfoResults& results, uint16_t ccd, uint16_t first, uint16_t count);
void AddVariableHeightModes(GetCCDInfoResults& results, uint16_t first, uint16_t count);
void AddReadoutMode(GetCCDInfoResults& results, uint16_t ccd, uint16_t mode, uint16_t binning);

}  // namespace morv
