// Accessories on a simulated camera's I2C bus. The micro-controller model hands each register
// read and write for an accessory's device address to the accessory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace morvsim {

class I2CAccessory {
public:
    virtual ~I2CAccessory() = default;
    virtual uint8_t read(uint8_t reg) = 0;
    virtual void write(uint8_t reg, uint8_t value) = 0;

    std::vector<std::pair<uint8_t, uint8_t>> writes;  // (register, value) in order
    std::size_t reads = 0;
};

// Busy for a number of status reads; -1 busy for ever.
struct BusyCounter {
    int left = 0;
    bool busy() {
        if (left == 0) return false;
        if (left > 0) --left;
        return true;
    }
};

// An I2C filter wheel: register 0 status (position, busy, error bits) on read and command on write
// (0 initialise, 1 clear the error, n go to n); 15 identification; 16 and 17 the data block.
class FilterWheelAccessory : public I2CAccessory {
public:
    uint8_t position = 1;
    uint8_t errorBits = 0;  // bits 5-7 of the status
    BusyCounter busy;
    int busyReadsPerMove = 2;  // busy status reads after each command
    uint8_t ident = 0;
    std::array<uint8_t, 16> registers{};  // registers 1-14 of the dump
    std::vector<uint8_t> dataBlock;

    uint8_t read(uint8_t reg) override;
    void write(uint8_t reg, uint8_t value) override;

private:
    std::size_t blockIndex_ = 0;
};

// The motor focuser: position and target registers offset by 16384, the sensor at 4 and 5,
// the detection echo at 14, initialise at 16, abort at 0xFF (0x7F on the wire).
class FocuserAccessory : public I2CAccessory {
public:
    int position = 0;
    uint16_t sensor = 0;
    uint8_t version = 0x21;
    uint8_t errorBits = 0;
    bool errorClearsOnInit = true;
    BusyCounter busy;
    int busyReadsPerMove = 0;
    int busyReadsAfterInit = 0;  // -1: never idle again
    bool echoes = true;          // register 14 gives back what 0x5A took

    uint8_t read(uint8_t reg) override;
    void write(uint8_t reg, uint8_t value) override;

private:
    uint8_t echo_ = 0;
    uint8_t targetLow_ = 0;
};

}  // namespace morvsim
