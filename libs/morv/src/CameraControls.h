// The small camera commands: relays, pulse output, the status word of earlier commands, fan /
// shutter / LED control, the clock update and the offset reads.
#pragma once

#include <cstdint>

namespace morv {

[[nodiscard]] uint16_t ActivateRelay(const void* params);
[[nodiscard]] uint16_t PulseOut(const void* params);
[[nodiscard]] uint16_t QueryCommandStatus(const void* params, void* results);
[[nodiscard]] uint16_t MiscellaneousControl(const void* params);
[[nodiscard]] uint16_t UpdateClock();
[[nodiscard]] uint16_t ReadOffset(const void* params, void* results);
[[nodiscard]] uint16_t ReadOffset2(const void* params, void* results);

}  // namespace morv
