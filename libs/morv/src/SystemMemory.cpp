// MC_SYSTEM memory pieces.
#include "SystemMemory.h"

#include <algorithm>
#include <cstring>

#include "MicroCommand.h"
#include "morvudrv.h"

namespace morv {

uint16_t SystemMemory(uint8_t sub, uint8_t count, uint16_t address, const uint8_t* data, uint8_t* reply) {
    // Counts above 8 are refused before any command, since both the request and the reply hold one
    // 8-byte piece.
    if (count > SYSTEM_MEMORY_PIECE) return MORV_ERR_BAD_PARAMETER;
    // Record: sub-command, count, address (low byte first), data.
    uint8_t record[4 + SYSTEM_MEMORY_PIECE] = {sub, count, static_cast<uint8_t>(address),
                                               static_cast<uint8_t>(address >> 8)};
    if (data != nullptr) std::memcpy(record + 4, data, count);
    uint8_t scratch[SYSTEM_MEMORY_PIECE] = {};
    // When the caller passes no reply buffer, a zeroed scratch piece takes its place, so
    // MicroCommand always receives one. Address 640 is sent as bytes 0x80, 0x02.
    return morv::MicroCommand(MC_SYSTEM, 17, record, reply != nullptr ? reply : scratch);
}

uint16_t TransferSystemMemory(uint8_t sub, uint16_t base, uint8_t* block, std::size_t size) {
    // Pieces are 8 bytes with a short last one. Size 10 at base 640 reads 8 bytes at 640, then 2
    // bytes at 648. Each address is truncated to 16 bits.
    for (std::size_t offset = 0; offset < size; offset += SYSTEM_MEMORY_PIECE) {
        const auto n = static_cast<uint8_t>(std::min<std::size_t>(SYSTEM_MEMORY_PIECE, size - offset));
        const auto address = static_cast<uint16_t>(base + offset);
        uint16_t error = MORV_ERR_NO_ERROR;
        // Any sub-command other than READ_MEMORY is sent as a write of the block's bytes.
        if (sub == READ_MEMORY) {
            uint8_t piece[SYSTEM_MEMORY_PIECE] = {};
            error = SystemMemory(sub, n, address, nullptr, piece);
            if (error == MORV_ERR_NO_ERROR) std::memcpy(block + offset, piece, n);
        } else {
            error = SystemMemory(sub, n, address, block + offset, nullptr);
        }
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t ReadSystemMemoryHeader(uint16_t base, uint8_t* block, std::size_t size, bool& good) {
    uint8_t piece[SYSTEM_MEMORY_PIECE] = {};
    const uint16_t error = SystemMemory(READ_MEMORY, 4, base, nullptr, piece);
    if (error != MORV_ERR_NO_ERROR) return error;
    std::memcpy(block, piece, 4);
    // Two little-endian words: version, then length.
    auto word = [&](std::size_t at) { return static_cast<uint16_t>(block[at] | block[at + 1] << 8); };
    // The header bytes are read low byte first, whatever the host byte order. When the read fails,
    // `good` is left unchanged.
    good = word(0) == 1 && word(2) == size;
    return MORV_ERR_NO_ERROR;
}

}  // namespace morv
