// Adaptive optics. The sixteen-bit I2C unit takes absolute positions (low byte first through
// register 16) or small relative steps through register 12; the low-cost unit takes one byte per
// axis. Every move ends with a bounded status poll, so a unit that never settles gives 24.
#include "AdaptiveOptics.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "Records.h"
#include "USBLinkLayer.h"

namespace morv {

// Moves an adaptive-optics unit's tip-tilt, focus and centre, either by checksummed packets passed
// to the camera's micro-controller or by register transfers to an I2C unit. DetectI2CAO sets the
// record's aoModel, and AOTipTilt and AOCenter use it with cameraType to pick a path. An aoModel
// of 0 selects the packet path, so detection has to run before any I2C move is possible. The I2C
// paths end by polling the status register. The last position sent to a sixteen-bit unit is kept
// at file level so the next small move can go as a one-byte relative step, and ao_state reads and
// sets that position.
static_assert(sizeof(AOTipTiltParams) == 4 && sizeof(AOSetFocusParams) == 2 && sizeof(AODelayParams) == 8,
              "AO records");

namespace {

constexpr uint8_t AO_DEVICE = 0xA6;
constexpr uint8_t REG_STATUS = 0;
constexpr uint8_t REG_X_HIGH = 10;
constexpr uint8_t REG_Y_HIGH = 11;
constexpr uint8_t REG_STEP = 12;
constexpr uint8_t REG_ECHO = 14;
constexpr uint8_t REG_IDENT = 15;
constexpr uint8_t REG_LOW = 16;
constexpr uint8_t REG_LOW_COST_X = 0x5A;
constexpr uint8_t REG_LOW_COST_Y = 0x5B;
constexpr uint32_t AO_SIXTEEN_BIT = 1;
constexpr uint32_t AO_LOW_COST = 2;
constexpr int32_t CENTRE = 2048;
// A poll ends after this many reads or once more than POLL_LIMIT_MS has passed, whichever comes
// first.
constexpr int POLL_READS = 2560;
constexpr uint64_t POLL_LIMIT_MS = 2500;
constexpr int CENTRE_PASSES = 50;
constexpr uint64_t CENTRE_WAIT_MS = 100;
constexpr std::size_t PACKET_MAX = 9;

// Handed to MicroCommand as one object, with the byte count ahead of the bytes.
struct PacketBuffer {
    uint16_t count;
    uint8_t bytes[PACKET_MAX];
};
// One buffer at file level is shared by every send.
PacketBuffer aoPacketBuffer;
// Starting at CENTRE means the first relative step is measured from the centre.
int32_t aoLastX = CENTRE;
int32_t aoLastY = CENTRE;

// Callers pass write 1 with data to set a register, or write 0 with read to fetch one. The byte is
// copied out even when the transfer fails, so callers check the returned error first.
uint16_t reg(uint8_t address, uint8_t data, uint16_t write, uint8_t* read = nullptr) {
    RWUSBI2CParams p{address, data, write, AO_DEVICE};
    uint8_t value = 0;
    const uint16_t error = RWUSBI2C(&p, &value);
    if (read != nullptr) *read = value;
    return error;
}

// The caller leaves the last byte 0, and it is replaced by the checksum of the bytes before it. A
// send succeeds only when the micro-controller reports all count bytes sent; a short count gives
// MORV_ERR_AO_ERROR.
uint16_t sendPacket(const uint8_t* packet, uint16_t count) {
    aoPacketBuffer.count = count;
    std::copy(packet, packet + count, aoPacketBuffer.bytes);
    aoPacketBuffer.bytes[count - 1] = AOPacketChecksum(packet, count - 1u);
    uint16_t sent = 0;
    const uint16_t error = morv::MicroCommand(MC_TX_BYTES, static_cast<uint16_t>(CurrentRecord().cameraType),
                                              &aoPacketBuffer, &sent);
    if (error != MORV_ERR_NO_ERROR) return error;
    return sent == count ? static_cast<uint16_t>(MORV_ERR_NO_ERROR) : static_cast<uint16_t>(MORV_ERR_AO_ERROR);
}

// Shrinks the distance from CENTRE by divisor, truncating toward zero, and then clamps. With
// divisor 8, a value of 4095 gives 2048 + 255 = 2303 and a value of 0 gives 2048 − 256 = 1792.
int32_t scaled(uint16_t value, double divisor, int32_t low, int32_t high) {
    const auto v = static_cast<int32_t>(CENTRE + std::trunc((static_cast<int32_t>(value) - CENTRE) / divisor));
    return std::clamp(v, low, high);
}

// Returns the read error if a status read fails, MORV_ERR_AO_ERROR if reads or time run out before
// the two low status bits clear, and no error once they clear.
uint16_t pollUntilIdle() {
    const uint64_t t1 = MillisecondClock();
    uint64_t t2 = t1;
    uint16_t error = MORV_ERR_NO_ERROR;
    int reads = 0;
    bool idle = false;
    while (reads < POLL_READS && error == MORV_ERR_NO_ERROR) {
        uint8_t value = 0;
        error = reg(REG_STATUS, 0, 0, &value);
        ++reads;
        if (error != MORV_ERR_NO_ERROR) break;
        if ((value & 3) == 0) {
            idle = true;
            break;
        }
        t2 = MillisecondClock();
        // Time is checked only after a busy read, so at least one status read always happens.
        if (t2 - t1 > POLL_LIMIT_MS) break;
    }
    if (error == MORV_ERR_NO_ERROR && !idle) return MORV_ERR_AO_ERROR;
    return error;
}

}  // namespace

// Sums the bytes and keeps the low eight bits. For example, bytes 200 and 100 sum to 300, which
// gives 44.
uint8_t AOPacketChecksum(const uint8_t* bytes, std::size_t count) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// Clears aoModel and discards one status read. An identity byte of 0x40 to 0x47 marks the low-cost
// unit. Otherwise eight patterns are written and read back through the echo register, and any
// failed transfer or mismatch leaves aoModel at 0.
void DetectI2CAO() {
    DriverHandleRecord& r = CurrentRecord();
    r.aoModel = 0;
    (void)reg(REG_STATUS, 0, 0);
    uint8_t ident = 0;
    if (reg(REG_IDENT, 0, 0, &ident) == MORV_ERR_NO_ERROR && ident >= 0x40 && ident <= 0x47) {
        r.aoModel = AO_LOW_COST;
        return;
    }
    uint8_t d = 0xFE;
    for (int pass = 0; pass < 8; ++pass) {
        uint8_t echo = 0;
        if (reg(REG_LOW, d, 1) != MORV_ERR_NO_ERROR || reg(REG_ECHO, 0, 0, &echo) != MORV_ERR_NO_ERROR ||
            echo != d)
            return;
        // The pattern goes 0xFE, 0xFD, 0xFB and so on to 0x7F, moving its single zero bit through
        // all eight bit positions.
        d = static_cast<uint8_t>(d * 2 + 1);
    }
    r.aoModel = AO_SIXTEEN_BIT;
}

uint16_t I2CAOTipTilt(uint16_t x, uint16_t y) {
    const uint32_t model = CurrentRecord().aoModel;
    if (model == AO_LOW_COST) {
        // Divisor 16 limits each axis to 256 positions, sent as one byte each: x = 4095 gives
        // 2175, which is sent as 255.
        const int32_t X = scaled(x, 16.0, 1920, 2175);
        const int32_t Y = scaled(y, 16.0, 1920, 2175);
        uint16_t error = reg(REG_LOW_COST_X, static_cast<uint8_t>(X - 1920), 1);
        if (error == MORV_ERR_NO_ERROR) error = reg(REG_LOW_COST_Y, static_cast<uint8_t>(Y - 1920), 1);
        if (error != MORV_ERR_NO_ERROR) return error;
        return pollUntilIdle();
    }
    if (model != AO_SIXTEEN_BIT) return MORV_ERR_AO_ERROR;
    int32_t X = scaled(x, 8.0, 1792, 2304);
    int32_t Y = scaled(y, 8.0, 1792, 2304);
    // Halved with truncation toward zero, so an odd difference loses one unit.
    const int32_t dx = (X - aoLastX) / 2;
    const int32_t dy = (Y - aoLastY) / 2;
    uint16_t error = MORV_ERR_NO_ERROR;
    // The relative step is used only when neither axis is at CENTRE and both half-differences are
    // in −7 to 7. It packs dx+8 into the low nibble and dy+8 into the high nibble, so dx = −3 and
    // dy = 2 give 5 + 160 = 165.
    if (X != CENTRE && Y != CENTRE && dx >= -7 && dx <= 7 && dy >= -7 && dy <= 7) {
        error = reg(REG_STEP, static_cast<uint8_t>((dx + 8) + 16 * (dy + 8)), 1);
        // Records where the step actually lands: from 2000 to a target of 2005, dx is 2, so 2004
        // is stored.
        X = aoLastX + 2 * dx;
        Y = aoLastY + 2 * dy;
    } else {
        // Each axis's low byte goes through REG_LOW ahead of that axis's high-byte register, and
        // the sequence stops at the first failed write.
        error = reg(REG_LOW, static_cast<uint8_t>(X & 0xFF), 1);
        if (error == MORV_ERR_NO_ERROR) error = reg(REG_X_HIGH, static_cast<uint8_t>(X >> 8), 1);
        if (error == MORV_ERR_NO_ERROR) error = reg(REG_LOW, static_cast<uint8_t>(Y & 0xFF), 1);
        if (error == MORV_ERR_NO_ERROR) error = reg(REG_Y_HIGH, static_cast<uint8_t>(Y >> 8), 1);
    }
    // Updated even when a write failed.
    aoLastX = X;
    aoLastY = Y;
    if (error != MORV_ERR_NO_ERROR) return error;
    return pollUntilIdle();
}

// Camera type 20 succeeds without doing anything. A detected I2C unit gets the move directly;
// otherwise a nine-byte packet carries each deflection high byte first, and sendPacket fills in
// its last byte.
uint16_t AOTipTilt(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto p = readRecord<AOTipTiltParams>(params);
    const DriverHandleRecord& r = CurrentRecord();
    if (r.cameraType == 20) return MORV_ERR_NO_ERROR;
    if (r.aoModel != 0) return I2CAOTipTilt(p.xDeflection, p.yDeflection);
    const uint8_t packet[PACKET_MAX] = {0xA5,
                                        0x10,
                                        5,
                                        1,
                                        static_cast<uint8_t>(p.xDeflection >> 8),
                                        static_cast<uint8_t>(p.xDeflection),
                                        static_cast<uint8_t>(p.yDeflection >> 8),
                                        static_cast<uint8_t>(p.yDeflection),
                                        0};
    return sendPacket(packet, 9);
}

// Always takes the packet path. focusCommand 0 to 3 is mapped through FOCUS_CODES, so 0 sends 3,
// and larger values are rejected.
uint16_t AOSetFocus(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    static constexpr uint8_t FOCUS_CODES[] = {3, 4, 2, 1};
    const uint16_t focus = readRecord<AOSetFocusParams>(params).focusCommand;
    if (focus > 3) return MORV_ERR_BAD_PARAMETER;
    const uint8_t packet[6] = {0xA5, 0x10, 2, 2, FOCUS_CODES[focus], 0};
    return sendPacket(packet, 6);
}

uint16_t AODelay(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const uint64_t delay = readRecord<AODelayParams>(params).delay;
    // A delay of zero returns at once.
    if (delay != 0) SleepMicroseconds(delay);
    return MORV_ERR_NO_ERROR;
}

// Starts with a write of 0, to the status register on a sixteen-bit unit or to REG_LOW on a
// low-cost unit. It then runs up to 50 passes of two status reads 100 ms apart and stops when both
// reads show the two low bits clear. Running out of passes, after about 10 s, still returns no
// error.
uint16_t I2CAOCenter() {
    const uint32_t model = CurrentRecord().aoModel;
    if (model != AO_SIXTEEN_BIT && model != AO_LOW_COST) return MORV_ERR_AO_ERROR;
    uint16_t error = reg(model == AO_SIXTEEN_BIT ? REG_STATUS : REG_LOW, 0, 1);
    for (int pass = 0; pass < CENTRE_PASSES && error == MORV_ERR_NO_ERROR; ++pass) {
        uint8_t s1 = 0;
        uint8_t s2 = 0;
        SleepMilliseconds(CENTRE_WAIT_MS);
        error = reg(REG_STATUS, 0, 0, &s1);
        if (error != MORV_ERR_NO_ERROR) break;
        SleepMilliseconds(CENTRE_WAIT_MS);
        error = reg(REG_STATUS, 0, 0, &s2);
        if (error == MORV_ERR_NO_ERROR && ((s1 | s2) & 3) == 0) break;
    }
    return error;
}

uint16_t AOCenter() {
    const DriverHandleRecord& r = CurrentRecord();
    if (r.cameraType == 20) return MORV_ERR_NO_ERROR;
    if (r.aoModel == 0) {
        // On the packet path, centring is a tip-tilt move to CENTRE on both axes.
        const AOTipTiltParams centre{CENTRE, CENTRE};
        return AOTipTilt(&centre);
    }
    return I2CAOCenter();
}

namespace ao_state {
int32_t lastX() {
    return aoLastX;
}
int32_t lastY() {
    return aoLastY;
}
// Replaces the reference that the next relative step is measured from.
void setLast(int32_t x, int32_t y) {
    aoLastX = x;
    aoLastY = y;
}
}  // namespace ao_state

}  // namespace morv
