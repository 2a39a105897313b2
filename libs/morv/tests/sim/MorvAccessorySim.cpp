// The simulated I2C accessories.
#include "MorvAccessorySim.h"

namespace morvsim {

// Register 0 packs the position in the low four bits, the error bits, and 0x10 while the busy
// counter runs; each status read uses up one busy read. Register 16 restarts the data block and 17
// continues it, and reads past its end give 0.
uint8_t FilterWheelAccessory::read(uint8_t reg) {
    ++reads;
    switch (reg) {
        case 0:
            return static_cast<uint8_t>((position & 0x0F) | errorBits | (busy.busy() ? 0x10 : 0));
        case 15:
            return ident;
        case 16:
            blockIndex_ = 0;
            [[fallthrough]];
        case 17:
            return blockIndex_ < dataBlock.size() ? dataBlock[blockIndex_++] : 0;
        default:
            return reg < registers.size() ? registers[reg] : 0;
    }
}

void FilterWheelAccessory::write(uint8_t reg, uint8_t value) {
    writes.emplace_back(reg, value);
    // Only register 0 acts on writes; every write is still logged.
    if (reg != 0) return;
    if (value == 1) {
        errorBits = 0;
    } else {
        // Command 0 puts the wheel at position 1, and any value n of 2 or more moves it to n.
        // Every register-0 write, including clear-error, restarts the busy count.
        position = value == 0 ? 1 : value;
    }
    busy.left = busyReadsPerMove;
}

uint8_t FocuserAccessory::read(uint8_t reg) {
    ++reads;
    // The position is held signed and reported with 16384 added: -100 reads as 0x3F9C, giving 0x9C
    // at register 2 and 0x3F at register 3.
    const auto raw = static_cast<uint16_t>(position + 16384);
    switch (reg) {
        case 0: return static_cast<uint8_t>(errorBits | (busy.busy() ? 0x10 : 0));
        case 2: return static_cast<uint8_t>(raw);
        case 3: return static_cast<uint8_t>(raw >> 8);
        case 4: return static_cast<uint8_t>(sensor);
        case 5: return static_cast<uint8_t>(sensor >> 8);
        case 14: return echoes ? echo_ : 0;
        case 15: return version;
        default: return 0;
    }
}

void FocuserAccessory::write(uint8_t reg, uint8_t value) {
    writes.emplace_back(reg, value);
    switch (reg) {
        case 0x5A:
            echo_ = value;
            targetLow_ = value;
            break;
        case 0x5B:
            // Register 0x5A latches the low byte and 0x5B supplies the high byte and starts the
            // move. Low 0x9C with high 0x3F gives position -100.
            position = targetLow_ + 256 * value - 16384;
            busy.left = busyReadsPerMove;
            break;
        case 16:
            if (errorClearsOnInit) errorBits = 0;
            busy.left = busyReadsAfterInit;
            break;
        case 0x7F:  // abort: register 0xFF, of which the frame carries seven bits
            busy.left = 0;
            break;
        default:
            break;
    }
}

}  // namespace morvsim
