// Exposure start and end: the CCD is prepared (status, shutter, clears, supply, offset, window)
// and the camera told to expose; the end closes the shutter, waits for it and dumps the rows
// above the image.
#pragma once

#include <cstdint>

namespace morv {

// CC_START_EXPOSURE (StartExposureParams) and CC_START_EXPOSURE2 (StartExposureParams2).
[[nodiscard]] uint16_t StartExposure(int16_t command, const void* params);
// CC_END_EXPOSURE; clears bit 14 of the caller's `ccd` word.
[[nodiscard]] uint16_t EndExposure(void* params);
// One MC_STATUS after a start: 17 when option word 6 asks for a shutter code outside 7..11.
[[nodiscard]] uint16_t PollExposureStatus();
bool ShutterPresent();
// MC_MISC_CONTROL with the handle's fan setting and the given shutter command and LED state,
// both kept in the handle's record.
[[nodiscard]] uint16_t SendMiscControl(uint16_t shutter, uint16_t led);
// The exposure status word of the current handle (entry 1 of the command status table).
void UpdateExposureStatusWord(bool withTrigger);

}  // namespace morv
