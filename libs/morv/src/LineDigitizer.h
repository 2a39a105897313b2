// Line digitising: one line of pixels for the readout commands, fetched over the handle's link,
// binned off the chip where the mode asks for it, offset-corrected, optionally dark-subtracted,
// mirrored for the tracking CCD, and cleaned of bad columns and hot pixels on the newer cameras.
// The line buffers and the line history are library-wide.
#pragma once

#include <cstdint>

#include "CCDLineOperations.h"
#include "CameraGeometry.h"

namespace morv {

// Over USB a line holds the widest model's line; a camera server's line at most 4096 pixels. The
// lines are built in the offset reads' scratch line, so they share its width.
constexpr auto LINE_PIXELS = static_cast<uint16_t>(LINE_SCRATCH_PIXELS);

[[nodiscard]] uint16_t CCDDigitizeLine(uint16_t cameraType, uint16_t ccd, uint16_t start, uint16_t length,
                                       uint16_t after, uint16_t height, uint16_t hb, uint16_t sh, uint16_t vb,
                                       uint16_t ov, uint16_t* pixels, bool subtract, uint16_t width);
// The offset and hot-pixel threshold of the next lines.
void SetupLineCorrection(uint16_t cameraType, uint16_t ccd);

}  // namespace morv
