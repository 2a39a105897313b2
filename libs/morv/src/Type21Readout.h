// The readout window of type-21 cameras, sent at exposure start: the window, the binning and the
// split between the camera's two output channels.
#pragma once

#include <cstdint>

namespace morv {

// From a StartExposureParams2 record.
[[nodiscard]] uint16_t SetupType21Readout(const void* params2);

}  // namespace morv
