// Gate array, A/D gain and sensor helpers: the automatic A/D gain and its curve, the gate-array
// check and load of type-16 cameras, the information blocks of type-17 and type-19 cameras, the
// alternate-pipe query and the gain correction of binned readout modes.
#pragma once

#include <cstdint>
#include <string>

#include "morvudrv.h"

namespace morv {

constexpr std::size_t INFO_BLOCK_BYTES = 76;

double ADGainFromCode(int code);
// The code whose gain is nearest `gain` from below, clamped to 0..63.
int ADGainCode(double gain);
[[nodiscard]] uint16_t MicroInitADGain(uint16_t ccd, uint16_t hBin);
[[nodiscard]] uint16_t CheckGateArray();
[[nodiscard]] uint16_t LoadGateArray();
// selector 0: the tracking CCD's size information; any other: the imaging CCD's.
[[nodiscard]] uint16_t ZELMOGetCCDSizeInfo(uint16_t selector, uint8_t (&record)[INFO_BLOCK_BYTES]);
[[nodiscard]] uint16_t ZELMOGetTemperatureInfo(uint8_t (&record)[INFO_BLOCK_BYTES]);
[[nodiscard]] uint16_t QueryAltPipeWord(uint16_t& value);
void AdjustGainRatio(GetCCDInfoResults& results);

namespace gate_array_control {
void setImagePath(const std::string& path);
}

}  // namespace morv
