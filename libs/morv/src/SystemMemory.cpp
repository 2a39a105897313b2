// MC_SYSTEM memory pieces.
#include "SystemMemory.h"

#include <cstring>

#include "MicroCommand.h"
#include "morvudrv.h"

namespace morv {

uint16_t SystemMemory(uint8_t sub, uint8_t count, uint16_t address, const uint8_t* data, uint8_t* reply) {
    if (count > SYSTEM_MEMORY_PIECE) return MORV_ERR_BAD_PARAMETER;
    // Record: sub-command, count, address (low byte first), data.
    uint8_t record[4 + SYSTEM_MEMORY_PIECE] = {sub, count, static_cast<uint8_t>(address),
                                               static_cast<uint8_t>(address >> 8)};
    if (data != nullptr) std::memcpy(record + 4, data, count);
    uint8_t scratch[SYSTEM_MEMORY_PIECE] = {};
    return morv::MicroCommand(MC_SYSTEM, 17, record, reply != nullptr ? reply : scratch);
}

}  // namespace morv
