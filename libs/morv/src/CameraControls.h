// The small camera commands: relays, pulse output, the status word of earlier commands, fan /
// shutter / LED control, the clock update and the offset reads.
#pragma once

#include <cstdint>

#include "morvudrv.h"

namespace morv {

// One MC_STATUS for `cameraType` into `s`, which starts zeroed.
[[nodiscard]] uint16_t MicroStatus(uint16_t cameraType, MicroStatusResults& s);
[[nodiscard]] uint16_t ActivateRelay(const void* params);
[[nodiscard]] uint16_t PulseOut(const void* params);
[[nodiscard]] uint16_t QueryCommandStatus(const void* params, void* results);
[[nodiscard]] uint16_t MiscellaneousControl(const void* params);
[[nodiscard]] uint16_t UpdateClock();
[[nodiscard]] uint16_t ReadOffset(const void* params, void* results);
[[nodiscard]] uint16_t ReadOffset2(const void* params, void* results);

}  // namespace morv
