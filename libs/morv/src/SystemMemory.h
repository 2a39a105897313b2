// Pieces of the camera micro-controller's memory through MC_SYSTEM: at most 8 bytes per command,
// always built for camera type 17 (the types that keep these memories speak its form).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv {

constexpr uint8_t SYSTEM_MEMORY_PIECE = 8;
// The MC_SYSTEM sub-commands that read and write memory.
constexpr uint8_t READ_MEMORY = 2;
constexpr uint8_t WRITE_MEMORY = 3;

// One MC_SYSTEM memory command: `sub` with `count` bytes at `address`; `data` holds the bytes of a
// write, `reply` (8 bytes, may be null) receives those of a read.
[[nodiscard]] uint16_t SystemMemory(uint8_t sub, uint8_t count, uint16_t address, const uint8_t* data,
                                    uint8_t* reply);

// Reads (`sub` READ_MEMORY) or writes (WRITE_MEMORY) the `size` bytes of `block` at `base`, one
// piece at a time from its start; stops at the first error.
[[nodiscard]] uint16_t TransferSystemMemory(uint8_t sub, uint16_t base, uint8_t* block, std::size_t size);

// Reads the 4-byte header of a memory block at `base` into `block`; `good` tells whether it is
// version 1 of length `size`.
[[nodiscard]] uint16_t ReadSystemMemoryHeader(uint16_t base, uint8_t* block, std::size_t size, bool& good);

}  // namespace morv
