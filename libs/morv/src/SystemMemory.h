// Pieces of the camera micro-controller's memory through MC_SYSTEM: at most 8 bytes per command,
// always built for camera type 17 (the types that keep these memories speak its form).
#pragma once

#include <cstdint>

namespace morv {

constexpr uint8_t SYSTEM_MEMORY_PIECE = 8;

// One MC_SYSTEM memory command: `sub` with `count` bytes at `address`; `data` holds the bytes of a
// write, `reply` (8 bytes, may be null) receives those of a read.
[[nodiscard]] uint16_t SystemMemory(uint8_t sub, uint8_t count, uint16_t address, const uint8_t* data,
                                    uint8_t* reply);

}  // namespace morv
