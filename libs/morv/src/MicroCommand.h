// The micro-controller command protocol: one framed command to the camera over the handle's link.
#pragma once

#include <cstdint>

namespace morv {

// Sends `command` for `cameraType` with its parameter record and reads its reply into `results`.
[[nodiscard]] uint16_t MicroCommand(uint16_t command, uint16_t cameraType, const void* params, void* results);

}  // namespace morv
