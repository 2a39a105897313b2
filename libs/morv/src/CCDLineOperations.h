// CCD line operations: the CCD amplifier supply and the line clocking helpers of the readout.
#pragma once

#include <cstdint>

namespace morv {

// Switches the CCD amplifier supply of the current handle's camera on or off.
[[nodiscard]] uint16_t SetVdd(bool on);

}  // namespace morv
