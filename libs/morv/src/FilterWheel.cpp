// Filter wheels. Every selector fixes one transport; the automatic selector is resolved from the
// camera type and the wheel's identification byte and then cached in the handle until its reset.
// Waits are bounded by their poll counts; all sleeps and ticks go through the clock unit.
#include "FilterWheel.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "CameraControls.h"
#include "CameraEEPROM.h"
#include "Clock.h"
#include "DebugLog.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "ExposureControl.h"
#include "I2CRegisters.h"
#include "MicroCommand.h"
#include "Records.h"

namespace morv {

// These asserts fix the byte layout of the accessory parameter record: 56 bytes, with parameter 1
// at 8, then the send length, send buffer, receive length and receive buffer at 24, 32, 40 and 48.
// A change in the size or order of any field stops the build.
static_assert(sizeof(CFWParams) == 56 && offsetof(CFWParams, cfwParam1) == 8 &&
                  offsetof(CFWParams, sendLength) == 24 && offsetof(CFWParams, sendBuffer) == 32 &&
                  offsetof(CFWParams, receiveLength) == 40 && offsetof(CFWParams, receiveBuffer) == 48,
              "accessory parameter record");
// The wheel result record is held at 24 bytes, with its first generic result at byte 8.
static_assert(sizeof(CFWResults) == 24 && offsetof(CFWResults, cfwResult1) == 8, "wheel result record");

namespace {

// Every selector maps to exactly one transport, and each command switches on it. None marks
// selectors that are not wheels, so the dispatchers answer them with MORV_ERR_BAD_PARAMETER.
enum class Transport { None, Pulse, Servo, I2C, Serial };

// One row of MODELS, whose index is the selector number, so the row order must match the selector
// numbering. The two limits can differ: selector 3 accepts GOTO 6 but reports 5 positions,
// selector 13 accepts 4 but reports 3, and selector 7 has lastGoto 0 because gotoTargetValid
// accepts any target for it.
struct ModelRow {
    Transport transport;
    uint16_t lastGoto;   // highest position GOTO accepts (from 1)
    uint16_t positions;  // what GET_INFO reports
    const char* name;
};

// Selector names other than the two fixed ones are neutral descriptions.
constexpr std::array<ModelRow, MORV_CFW_SELECTOR_COUNT> MODELS = {{
    {Transport::None, 0, 0, "CFWSEL_UNKNOWN"},
    {Transport::Pulse, 2, 2, "Pulse wheel, 2 positions"},
    {Transport::Pulse, 5, 5, "Pulse wheel, 5 positions"},
    {Transport::Servo, 6, 5, "Servo wheel, 5 pulses"},
    {Transport::I2C, 5, 5, "I2C wheel A, 5 positions"},
    {Transport::Pulse, 4, 4, "Pulse wheel, 4 rotated positions"},
    {Transport::None, 0, 0, "CFWSEL_AUTO"},
    {Transport::Servo, 0, 6, "Servo wheel, 60 pulses"},
    {Transport::I2C, 10, 10, "I2C wheel B, 10 positions"},
    {Transport::Serial, 10, 10, "Serial wheel, 10 positions"},
    {Transport::I2C, 5, 5, "I2C wheel C, 5 positions"},
    {Transport::I2C, 8, 8, "I2C wheel D, 8 positions"},
    {Transport::I2C, 8, 8, "I2C wheel E, 8 positions"},
    {Transport::Pulse, 4, 3, "Pulse wheel with shutter, 4 positions"},
    {Transport::I2C, 5, 5, "I2C wheel F, 5 positions"},
    {Transport::I2C, 5, 5, "I2C wheel G, 5 positions"},
    {Transport::I2C, 8, 8, "I2C wheel H, 8 positions"},
    {Transport::I2C, 7, 7, "I2C wheel I, 7 positions"},
    {Transport::I2C, 8, 8, "I2C wheel J, 8 positions"},
    {Transport::I2C, 5, 5, "I2C wheel K, 5 positions"},
}};

// I2C addresses of the two wheel ports. CFWI2CAddress chooses between them, and CFWDetectI2C
// probes both.
constexpr uint8_t FIRST_ADDRESS = 0xA4;
constexpr uint8_t SECOND_ADDRESS = 0xA8;
constexpr uint8_t REG_STATUS = 0;
constexpr uint8_t REG_IDENT = 15;
constexpr uint8_t REG_BLOCK_FIRST = 16;
constexpr uint8_t REG_BLOCK_NEXT = 17;
constexpr uint8_t IDENT_REDIRECT = 0x52;  // "R": look at the second address
// Detection tries five times with 250 ms between tries, so a wheel that never answers costs about
// 1.25 s of sleeping.
constexpr int DETECT_TRIES = 5;
constexpr uint64_t DETECT_RETRY_MS = 250;
// waitForIdle can spend up to 101 × 50 ms, about 5 s, before it gives up.
constexpr int IDLE_POLLS = 101;
constexpr uint64_t IDLE_POLL_MS = 50;
// CFWWaitIdle polls selector 13 up to 100 times at 100 ms, about 10 s.
constexpr int FOURTH_IDLE_POLLS = 100;
constexpr uint64_t FOURTH_IDLE_MS = 100;
// CFWWaitShutterSettled sleeps 10 ms before each of up to 100 polls, about 1 s in all.
constexpr int SHUTTER_POLLS = 100;
constexpr uint64_t SHUTTER_POLL_MS = 10;
constexpr uint64_t SERVO_MOVE_TICKS = 54;  // 3 s
constexpr uint16_t SERVO_PERIOD = 18270;
constexpr uint16_t DATA_BLOCK_MAX = 2000;
constexpr uint16_t DUMP_LENGTH = 16;
// This is counted in the same ticks as SERVO_MOVE_TICKS, where 54 ticks is 3 s, so a serial reply
// gets about 1 s.
constexpr uint64_t SERIAL_REPLY_TICKS = 18;
// The pulse period sent by INIT for pulse wheels, in place of a position number.
constexpr uint16_t PULSE_WHEEL_INIT = 7;
// When this bit is set in the handle's command log flags, CFWCommand logs each request, the
// selector it resolved and the outcome.
constexpr uint16_t CFW_TRACE_FLAG = 0x10;

// Layout of a wheel status byte: the position in the low nibble, busy in bit 4, and calibration
// error, motor timeout and bad command in bits 5 to 7.
constexpr uint8_t STATUS_POSITION = 0x0F;
constexpr uint8_t STATUS_BUSY = 0x10;
constexpr uint8_t STATUS_CAL_ERROR = 0x20;
constexpr uint8_t STATUS_MOTOR_TIMEOUT = 0x40;
constexpr uint8_t STATUS_BAD_COMMAND = 0x80;

// The serial wheel's packets are library-wide.
std::array<uint8_t, 6> serialRequest;
// Each exchange overwrites both packets. Callers therefore read serialReply[3] right after their
// own exchange, before any other one runs.
std::array<uint8_t, 6> serialReply;

// Any selector past the end of the table is treated as None, so it is rejected rather than used as
// an index.
Transport transportOf(uint32_t model) {
    return model < MODELS.size() ? MODELS[model].transport : Transport::None;
}

uint16_t pulseOut(uint16_t count, uint16_t width, uint16_t period) {
    const PulseOutParams p{count, width, period};
    return PulseOut(&p);
}

// The pulse-out command's status word is what pulse wheels, and servo selector 7, report as their
// state.
uint16_t pulseStatus(uint16_t& s) {
    const QueryCommandStatusParams p{CC_PULSE_OUT};
    QueryCommandStatusResults out{};
    const uint16_t error = QueryCommandStatus(&p, &out);
    s = out.status;
    return error;
}

// Status byte of an I2C wheel, or byte 3 of a serial reply, into the results. Returns 35 for the
// fault bits; `badCommandError` is what bit 7 means for this transport.
uint16_t decodeWheelStatus(uint8_t s, uint16_t model, uint16_t badCommandError, CFWResults& r) {
    // Example: 0x13 gives position 3 with busy set, so the position is forced to 0 and the error
    // becomes CFWE_BUSY. A position of 11 to 15, or 0 on any model other than 18, is also reported
    // as busy.
    r.cfwPosition = s & STATUS_POSITION;
    r.cfwStatus = (s & STATUS_BUSY) != 0 ? CFWS_BUSY : CFWS_IDLE;
    r.cfwError = CFWE_NONE;
    if (r.cfwStatus == CFWS_BUSY) {
        r.cfwPosition = 0;
        r.cfwError = CFWE_BUSY;
    } else if (r.cfwPosition > 10 || (r.cfwPosition == 0 && model != 18)) {
        r.cfwPosition = 0;
        r.cfwStatus = CFWS_BUSY;
        r.cfwError = CFWE_BUSY;
    } else if (r.cfwPosition == 0) {
        r.cfwPosition = 1;  // model 18 reports its home as position 1
    }
    // The fault bits are checked in a fixed order: bad command, then motor timeout, then
    // calibration error. Only the first one set is reported, and it overrides a busy error.
    if ((s & STATUS_BAD_COMMAND) != 0) {
        r.cfwError = badCommandError;
        return MORV_ERR_CFW_ERROR;
    }
    if ((s & STATUS_MOTOR_TIMEOUT) != 0) {
        r.cfwError = CFWE_MOTOR_TIMEOUT;
        return MORV_ERR_CFW_ERROR;
    }
    if ((s & STATUS_CAL_ERROR) != 0) {
        r.cfwError = CFWE_CAL_ERROR;
        return MORV_ERR_CFW_ERROR;
    }
    return MORV_ERR_NO_ERROR;
}

// Polls the status until idle: 101 polls, 50 ms after each busy answer.
uint16_t waitForIdle(uint16_t model, CFWResults& r) {
    // Only an idle answer ends the loop early. A status error is returned at once, and 101 busy
    // answers end in CFWE_BUSY with MORV_ERR_CFW_ERROR.
    for (int poll = 0; poll < IDLE_POLLS; ++poll) {
        uint16_t status = CFWS_IDLE;
        const uint16_t error = CFWGetStatus(model, status);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (status == CFWS_IDLE) {
            r.cfwStatus = CFWS_IDLE;
            return MORV_ERR_NO_ERROR;
        }
        SleepMilliseconds(IDLE_POLL_MS);
    }
    r.cfwError = CFWE_BUSY;
    return MORV_ERR_CFW_ERROR;
}

// This starts the 54-tick move window. CFWGetStatus uses it to decide whether a servo wheel is
// idle when the camera gives no status.
void startServoTimer() {
    DriverHandleRecord& h = CurrentRecord();
    h.cfwMoveStart = TickCount18();
    h.cfwMoveActive = 1;
    h.cfwMoveDuration = SERVO_MOVE_TICKS;
}

// A GOTO target outside what the model accepts; checked before anything is sent.
bool gotoTargetValid(uint16_t model, uint64_t p) {
    // Selector 5 checks only the low 32 bits of the target, read as signed, against 1 to 4. Servo
    // selector 7 accepts any value, zero included. Every other selector needs 1 to its lastGoto.
    switch (transportOf(model)) {
        case Transport::Pulse:
            if (model == 5) {
                const auto low = static_cast<int32_t>(static_cast<uint32_t>(p));
                return low >= 1 && low <= 4;
            }
            return p >= 1 && p <= MODELS[model].lastGoto;
        case Transport::Servo:
            return model == 7 || (p >= 1 && p <= MODELS[model].lastGoto);
        case Transport::I2C:
        case Transport::Serial:
            return p >= 1 && p <= MODELS[model].lastGoto;
        case Transport::None:
            return false;
    }
    return false;
}

// The wheel is queried first. If the query reports a fault, writing 1 to the status register
// clears it, and the wheel must then go idle before the target is sent.
uint16_t i2cGoto(const CFWParams& p, CFWResults& r) {
    const uint8_t device = CFWI2CAddress(p.cfwModel);
    CFWParams copy = p;
    CFWResults scratch{};
    uint16_t error = CFWQuery(copy, scratch);
    if (error == MORV_ERR_CFW_ERROR) {
        error = I2CWriteRegister(device, REG_STATUS, 1);  // clears the wheel's error
        if (error == MORV_ERR_NO_ERROR) error = waitForIdle(p.cfwModel, r);
    }
    // No move command is written when the wheel already reports the target. For example, a GOTO 3
    // while the wheel is at 3 returns with no error and no write.
    if (error != MORV_ERR_NO_ERROR || p.cfwParam1 == scratch.cfwPosition) return error;
    return I2CWriteRegister(device, REG_STATUS, static_cast<uint8_t>(p.cfwParam1));
}

// Shutter command, settle, then a second.
uint16_t cycleShutter(uint16_t shutter) {
    // The current LED state is passed back unchanged, so that only the shutter command changes.
    uint16_t error = SendMiscControl(shutter, CurrentRecord().miscControlRecord.ledState);
    if (error == MORV_ERR_NO_ERROR) error = CFWWaitShutterSettled();
    if (error == MORV_ERR_NO_ERROR) SleepMilliseconds(1000);
    return error;
}

// The MC_SYSTEM record starts with sub-command 7 followed by one argument byte. The first reply
// byte is handed back through `reply`.
uint16_t systemSeven(uint8_t argument, uint8_t& reply) {
    uint8_t record[8] = {7, argument};
    uint8_t out[8] = {};
    const uint16_t error = morv::MicroCommand(MC_SYSTEM, CurrentCameraCode(), record, out);
    reply = out[0];
    return error;
}

// Maps the camera type to a selector, using I2C detection with a fallback for the types that may
// carry an I2C wheel. Success writes the result into the handle's cache, so the detection runs
// once.
uint16_t autodetect(uint16_t& model) {
    const DriverHandleRecord& h = CurrentRecord();
    const uint32_t type = h.cameraType;
    // detectedOr returns the selector found on the I2C bus, or the fallback when CFWDetectI2C
    // finds nothing and returns 0.
    auto detectedOr = [](uint16_t fallback) {
        const uint16_t found = CFWDetectI2C();
        return found != 0 ? found : fallback;
    };
    switch (type) {
        case 4: case 5: case 10: case 12: case 13: case 14: case 18:
            model = detectedOr(3);
            break;
        case 6: case 8:
            model = 2;
            break;
        case 15:
            model = detectedOr(4);
            break;
        case 16:
            // Type 16 cameras branch on their sub-model. For sub-model 1, bit 1 of the EEPROM
            // options selects the shuttered pulse wheel 13 over the rotated pulse wheel 5.
            switch (h.model16) {
                case 1: {
                    CameraEEPROM e{};
                    DefaultEEPROM(e);
                    (void)GetEEPROM(16, e);  // a failed read leaves the default, whose bit is clear
                    model = (e.options & 0x02) != 0 ? 13 : 5;
                    break;
                }
                case 4:
                    model = detectedOr(15);
                    break;
                default:
                    model = 5;
                    break;
            }
            break;
        case 17: case 19: case 21:
            model = detectedOr(0);
            break;
        case 20:
            model = 0;
            break;
        default:
            return MORV_ERR_BAD_PARAMETER;
    }
    // A selector of 0 is stored too, but CFWCommand treats a cached 0 as "not cached", so the next
    // call detects again.
    CurrentRecord().cfwCachedModel = model;
    return MORV_ERR_NO_ERROR;
}

// Camera types whose wheel cannot be worked out; refused before anything is sent.
bool autodetectable(uint32_t type) {
    // Allows exactly the types the switch in autodetect handles: 4 to 21 except 7, 9 and 11.
    return type >= 4 && type <= 21 && type != 7 && type != 9 && type != 11;
}

// Only GET_INFO pages 1 (the data block) and 2 (the 16-register dump) write into the caller's
// receive buffer.
bool needsReceiveBuffer(const CFWParams& p) {
    return p.cfwCommand == CFWC_GET_INFO && (p.cfwParam1 == 1 || p.cfwParam1 == 2);
}

}  // namespace

// Out-of-range selectors get an empty name, so the trace line still prints.
const char* CFWSelectorName(uint32_t model) {
    return model < MODELS.size() ? MODELS[model].name : "";
}

// Selector 12 always uses the second address. Selector 11 uses it only after a probe of the second
// address has succeeded; otherwise the first address is used.
uint8_t CFWI2CAddress(uint16_t model) {
    const DriverHandleRecord& h = CurrentRecord();
    if (model == 12) return SECOND_ADDRESS;
    if (model == 11 && h.cfwSecondProbeDone != 0 && h.cfwSecondAddressFound != 0) return SECOND_ADDRESS;
    return FIRST_ADDRESS;
}

// A wheel counts as present at the second address only when its ident register reads 33 to 39.
bool CFWProbeSecondAddress() {
    uint8_t value = 0;
    return I2CReadRegister(SECOND_ADDRESS, REG_IDENT, value) == MORV_ERR_NO_ERROR && value >= 33 && value <= 39;
}

// Returns the I2C selector found on the bus, or 0 when nothing is recognised. The three status
// reads have their results dropped and come before any ident is read.
uint16_t CFWDetectI2C() {
    uint8_t value = 0;
    (void)I2CReadRegister(FIRST_ADDRESS, REG_STATUS, value);  // wake-up reads
    (void)I2CReadRegister(SECOND_ADDRESS, REG_STATUS, value);
    (void)I2CReadRegister(SECOND_ADDRESS, REG_STATUS, value);
    // A wheel at the second address takes precedence. The probe result is recorded in the handle
    // so that CFWI2CAddress sends selector 11 there.
    if (CFWProbeSecondAddress()) {
        DriverHandleRecord& h = CurrentRecord();
        h.cfwSecondProbeDone = 1;
        h.cfwSecondAddressFound = 1;
        return 11;
    }
    for (int attempt = 0; attempt < DETECT_TRIES; ++attempt) {
        const bool first = I2CReadRegister(FIRST_ADDRESS, REG_IDENT, value) == MORV_ERR_NO_ERROR;
        if (first && value != IDENT_REDIRECT) {
            // The top five bits of the ident name the wheel. For example, 0x41 falls in group 0x40
            // with low bits 1, giving selector 16, while 0x42 gives 15. An unknown group retries.
            switch (value & 0xF8) {
                case 0x00: return 4;
                case 0x10: return 8;
                case 0x18: return 10;
                case 0x20: return 11;
                case 0x30: return 14;
                case 0x38: return 17;
                case 0x40: return (value & 7) == 1 ? 16 : 15;
                case 0xB8: return 18;
                default: break;
            }
        } else if (I2CReadRegister(SECOND_ADDRESS, REG_IDENT, value) == MORV_ERR_NO_ERROR &&
                   value != IDENT_REDIRECT && (value & 0xF8) == 0x28) {
            // The second address is read only when the first read fails or returns the redirect
            // ident. Only the 0x28 group there is recognised, and it maps to selector 12.
            return 12;
        }
        SleepMilliseconds(DETECT_RETRY_MS);
    }
    return 0;
}

// Reduces each transport's status to idle or busy. `status` starts as idle, so on a failed read
// the caller sees idle together with the error.
uint16_t CFWGetStatus(uint16_t model, uint16_t& status) {
    status = CFWS_IDLE;
    uint16_t s = 0;
    uint16_t error = MORV_ERR_NO_ERROR;
    switch (transportOf(model)) {
        case Transport::Pulse:
            error = pulseStatus(s);
            // A pulse wheel is busy while bits 1 to 3 of the pulse status are zero.
            if (error == MORV_ERR_NO_ERROR) status = ((s >> 1) & 7) != 0 ? CFWS_IDLE : CFWS_BUSY;
            return error;
        case Transport::Servo: {
            if (model == 7) {
                error = pulseStatus(s);
                if (error == MORV_ERR_NO_ERROR) status = (s & 1) != 0 ? CFWS_BUSY : CFWS_IDLE;
                return error;
            }
            // Servo wheels other than selector 7 go by the camera's serial status when it answers,
            // and otherwise by the move timer. This path never returns an error.
            DriverHandleRecord& h = CurrentRecord();
            SleepMilliseconds(10);
            MicroStatusResults m;
            const bool answered = MicroStatus(CurrentCameraCode(), m) == MORV_ERR_NO_ERROR;
            const bool elapsed = TickCount18() - h.cfwMoveStart >= h.cfwMoveDuration;
            if (answered) {
                status = m.serialStatus != 0 ? CFWS_IDLE : CFWS_BUSY;
                // A busy answer after the window has run out only clears the timer; the status
                // reported stays busy.
                if (status == CFWS_BUSY && h.cfwMoveActive != 0 && elapsed) h.cfwMoveActive = 0;
            } else if (h.cfwMoveActive == 0) {
                status = CFWS_IDLE;  // the status error is dropped: the move timer decides
            } else if (elapsed) {
                status = CFWS_IDLE;
                h.cfwMoveActive = 0;
            } else {
                status = CFWS_BUSY;
            }
            return MORV_ERR_NO_ERROR;
        }
        // I2C and serial wheels report only the busy bit here. The fault bits are decoded by
        // CFWQuery.
        case Transport::I2C: {
            uint8_t value = 0;
            error = I2CReadRegister(CFWI2CAddress(model), REG_STATUS, value);
            if (error == MORV_ERR_NO_ERROR) status = (value & STATUS_BUSY) != 0 ? CFWS_BUSY : CFWS_IDLE;
            return error;
        }
        case Transport::Serial:
            error = CFWSerialExchange(2, 0, false);
            if (error == MORV_ERR_NO_ERROR) status = (serialReply[3] & STATUS_BUSY) != 0 ? CFWS_BUSY : CFWS_IDLE;
            return error;
        case Transport::None:
            break;
    }
    return MORV_ERR_BAD_PARAMETER;
}

// The results start as position 0 with an unknown status, so a failure leaves no stale position
// behind.
uint16_t CFWQuery(const CFWParams& p, CFWResults& r) {
    r.cfwPosition = 0;
    r.cfwStatus = CFWS_UNKNOWN;
    r.cfwError = CFWE_NONE;
    const uint16_t model = p.cfwModel;
    switch (transportOf(model)) {
        case Transport::Pulse: {
            uint16_t s = 0;
            const uint16_t error = pulseStatus(s);
            if (error != MORV_ERR_NO_ERROR) return error;
            const uint16_t position = (s >> 1) & 7;
            r.cfwStatus = position != 0 ? CFWS_IDLE : CFWS_BUSY;
            // Raw positions 1 to 5 are reported, and selector 5 rotates them. Raw 3 gives 1, 4
            // gives 2, 1 gives 3 and 2 gives 4, which undoes the mapping CFWGoto uses.
            if (position >= 1 && position <= 5)
                r.cfwPosition = model == 5 ? static_cast<uint16_t>(((position - 3) & 3) + 1) : position;
            return MORV_ERR_NO_ERROR;
        }
        case Transport::Servo:
            return CFWGetStatus(model, r.cfwStatus);
        case Transport::I2C: {
            uint8_t value = 0;
            const uint16_t error = I2CReadRegister(CFWI2CAddress(model), REG_STATUS, value);
            if (error != MORV_ERR_NO_ERROR) {
                r.cfwError = CFWE_I2C_ERROR;
                return error;
            }
            return decodeWheelStatus(value, model, CFWE_BAD_COMMAND, r);
        }
        // Serial status is decoded inline and, unlike the I2C path, does not clamp the position.
        case Transport::Serial: {
            const uint16_t error = CFWSerialExchange(2, 0, false);
            if (error != MORV_ERR_NO_ERROR) return error;
            const uint8_t s = serialReply[3];
            r.cfwPosition = s & STATUS_POSITION;
            r.cfwStatus = (s & STATUS_BUSY) != 0 ? CFWS_BUSY : CFWS_IDLE;
            // On the serial transport, bit 7 is reported as CFWE_I2C_ERROR rather than
            // CFWE_BAD_COMMAND.
            if ((s & STATUS_BAD_COMMAND) != 0) r.cfwError = CFWE_I2C_ERROR;
            else if ((s & STATUS_MOTOR_TIMEOUT) != 0) r.cfwError = CFWE_MOTOR_TIMEOUT;
            else if ((s & STATUS_CAL_ERROR) != 0) r.cfwError = CFWE_CAL_ERROR;
            return r.cfwError != CFWE_NONE ? static_cast<uint16_t>(MORV_ERR_CFW_ERROR)
                                           : static_cast<uint16_t>(MORV_ERR_NO_ERROR);
        }
        case Transport::None:
            break;
    }
    return MORV_ERR_BAD_PARAMETER;
}

uint16_t CFWGoto(const CFWParams& p, CFWResults& r) {
    const uint16_t model = p.cfwModel;
    const uint64_t target = p.cfwParam1;
    // The target is validated before any traffic, and the wheel must then reach idle before a move
    // is sent.
    if (!gotoTargetValid(model, target)) return MORV_ERR_BAD_PARAMETER;
    uint16_t error = waitForIdle(model, r);
    if (error != MORV_ERR_NO_ERROR) return error;
    switch (transportOf(model)) {
        case Transport::Pulse:
            // Selector 13's fourth position has its own sequence, which moves through position 3
            // first.
            if (model == 13 && target == 4) return CFWGotoFourthPosition(p, r);
            // Selector 5 sends a rotated period: target 1 sends 3, 2 sends 4, 3 sends 1 and 4
            // sends 2.
            if (model == 5) return pulseOut(1, 0, static_cast<uint16_t>(((target + 1) & 3) + 1));
            return pulseOut(1, 0, static_cast<uint16_t>(target));
        case Transport::Servo:
            if (model == 3) {
                // Selector 3 sends five pulses whose width grows 320 per step. For example, target
                // 1 gives a width of 470 and target 6 gives 2070.
                error = pulseOut(5, static_cast<uint16_t>(470 + 320 * (target - 1)), SERVO_PERIOD);
                SleepMilliseconds(100);
            } else {
                // Selector 7 sends sixty pulses whose width is the target times 0.435, truncated.
                // For example, 1000 gives 435.
                error = pulseOut(60, static_cast<uint16_t>(static_cast<uint64_t>(static_cast<double>(target) * 0.435)),
                                 SERVO_PERIOD);
            }
            startServoTimer();  // whatever the pulse command gave
            return error;
        case Transport::I2C:
            return i2cGoto(p, r);
        case Transport::Serial:
            error = CFWSerialExchange(17, static_cast<uint16_t>(target), true);
            // An acknowledge that does not arrive in time still counts as success for a serial
            // GOTO.
            return error == MORV_ERR_RX_TIMEOUT ? static_cast<uint16_t>(MORV_ERR_NO_ERROR) : error;
        case Transport::None:
            break;
    }
    return MORV_ERR_BAD_PARAMETER;
}

// Always polls selector 13, since the fourth-position sequence is its only caller here.
uint16_t CFWWaitIdle(CFWResults& r) {
    for (int poll = 0; poll < FOURTH_IDLE_POLLS; ++poll) {
        uint16_t status = CFWS_IDLE;
        const uint16_t error = CFWGetStatus(13, status);
        r.cfwStatus = status;
        if (error != MORV_ERR_NO_ERROR) return error;
        if (status == CFWS_IDLE) break;
        SleepMilliseconds(FOURTH_IDLE_MS);
    }
    return MORV_ERR_NO_ERROR;  // still busy after the polls is not an error
}

uint16_t CFWWaitShutterSettled() {
    for (int poll = 0; poll < SHUTTER_POLLS; ++poll) {
        SleepMilliseconds(SHUTTER_POLL_MS);
        MicroStatusResults s;
        const uint16_t error = MicroStatus(CurrentCameraCode(), s);
        if (error != MORV_ERR_NO_ERROR) return error;
        // A shutter state of 0 or 1 ends the wait. A state still above 1 after the polls is not
        // treated as an error.
        if (s.shutterState <= 1) break;
    }
    return MORV_ERR_NO_ERROR;
}

// Used only for selector 13's fourth position. The sequence moves to position 3, settles the
// shutter, then steps through three MC_SYSTEM sub-command 7 calls and finishes with
// MC_SYSTEM_TEST.
uint16_t CFWGotoFourthPosition(const CFWParams& p, CFWResults& r) {
    CFWParams third = p;
    third.cfwModel = 13;
    third.cfwParam1 = 3;
    // Position 3 is not 4, so this nested GOTO cannot re-enter this sequence.
    uint16_t error = CFWGoto(third, r);
    if (error == MORV_ERR_NO_ERROR) error = CFWWaitIdle(r);
    if (error != MORV_ERR_NO_ERROR) return error;

    SleepMilliseconds(500);
    MicroStatusResults s;
    error = MicroStatus(CurrentCameraCode(), s);
    if (error != MORV_ERR_NO_ERROR) return error;
    // A closed shutter, state 0, is given command 2 and then allowed to settle.
    if (s.shutterState == 0) {
        error = cycleShutter(2);
        if (error != MORV_ERR_NO_ERROR) return error;
    }

    SleepMilliseconds(10);
    error = MicroStatus(16, s);  // the flag sits where the type-16 decoding puts it
    if (error != MORV_ERR_NO_ERROR) return error;
    // When the flag is set, the shutter is cycled through command 1 and then command 2, with a
    // settle and a second after each.
    if (s.extStatusBit != 0) {
        error = cycleShutter(1);
        if (error == MORV_ERR_NO_ERROR) error = cycleShutter(2);
        if (error != MORV_ERR_NO_ERROR) return error;
    }

    uint8_t a = 0;
    error = systemSeven(4, a);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Only the low two bits of the first reply are kept. The three arguments that follow count
    // down from it with 8-bit wraparound; for example, 1 gives 0, 255 and 254, with a second
    // between each.
    a &= 3;
    for (uint8_t step = 1; step <= 3; ++step) {
        uint8_t ignored = 0;
        error = systemSeven(static_cast<uint8_t>(a - step), ignored);
        if (error != MORV_ERR_NO_ERROR) return error;
        SleepMilliseconds(1000);
    }
    uint16_t zeros[5] = {};
    return morv::MicroCommand(MC_SYSTEM_TEST, CurrentCameraCode(), zeros, nullptr);
}

// The wheel must already be idle. A busy wheel is refused with CFWE_BUSY before any reset is sent.
uint16_t CFWInit(const CFWParams& p, CFWResults& r) {
    const uint16_t model = p.cfwModel;
    if (transportOf(model) == Transport::None) return MORV_ERR_BAD_PARAMETER;
    uint16_t status = CFWS_IDLE;
    const uint16_t error = CFWGetStatus(model, status);
    if (error != MORV_ERR_NO_ERROR) return error;
    r.cfwStatus = status;
    if (status != CFWS_IDLE) {
        r.cfwError = CFWE_BUSY;
        return MORV_ERR_CFW_ERROR;
    }
    switch (transportOf(model)) {
        case Transport::Pulse:
            return pulseOut(1, 0, PULSE_WHEEL_INIT);
        case Transport::Servo: {
            CFWParams home = p;
            // Servo selector 3 homes to position 1. Selector 7 goes to whatever target the caller
            // gave in parameter 1.
            if (model == 3) home.cfwParam1 = 1;
            return CFWGoto(home, r);
        }
        case Transport::I2C:
            return I2CWriteRegister(CFWI2CAddress(model), REG_STATUS, 0);
        case Transport::Serial:
            return CFWSerialExchange(16, 0, true);
        case Transport::None:
            break;
    }
    return MORV_ERR_BAD_PARAMETER;
}

// Parameter 1 selects the page. Page 0 fills the two generic results; pages 1 and 2 fill the
// caller's receive buffer.
uint16_t CFWGetInfo(const CFWParams& p, CFWResults& r) {
    const uint16_t model = p.cfwModel;
    const Transport transport = transportOf(model);
    auto* buffer = static_cast<uint8_t*>(p.receiveBuffer);
    const uint16_t length = p.receiveLength;
    switch (p.cfwParam1) {
        case 0: {
            uint16_t error = MORV_ERR_NO_ERROR;
            switch (transport) {
                case Transport::Pulse: {
                    const DriverHandleRecord& h = CurrentRecord();
                    r.cfwResult1 = h.cameraType == 6 || h.cameraType == 8 ? h.firmwareVersion : 0;
                    break;
                }
                case Transport::Servo:
                    r.cfwResult1 = 0;
                    break;
                case Transport::I2C: {
                    uint8_t value = 0;
                    error = I2CReadRegister(CFWI2CAddress(model), REG_IDENT, value);
                    if (error == MORV_ERR_NO_ERROR) r.cfwResult1 = value;
                    break;
                }
                case Transport::Serial:
                    error = CFWSerialExchange(2, REG_IDENT, false);
                    if (error == MORV_ERR_NO_ERROR) r.cfwResult1 = serialReply[3];
                    break;
                case Transport::None:
                    return MORV_ERR_BAD_PARAMETER;
            }
            // The position count always comes from the table, even when the ident read fails.
            r.cfwResult2 = MODELS[model].positions;
            return error;
        }
        case 1:
            if (transport == Transport::Serial) {
                // The serial data block must be exactly 2000 bytes. Each byte is fetched with
                // status command 2, using its index as the data.
                if (length != DATA_BLOCK_MAX) return MORV_ERR_BAD_PARAMETER;
                for (uint16_t i = 0; i < length; ++i) {
                    const uint16_t error = CFWSerialExchange(2, i, false);
                    if (error != MORV_ERR_NO_ERROR) return error;
                    buffer[i] = serialReply[3];
                }
                return MORV_ERR_NO_ERROR;
            }
            // An I2C block may be 0 to 2000 bytes. Register 16 yields the first byte and register
            // 17 each one after it.
            if (transport != Transport::I2C || length > DATA_BLOCK_MAX) return MORV_ERR_BAD_PARAMETER;
            for (uint16_t i = 0; i < length; ++i) {  // an empty buffer reads nothing
                uint8_t value = 0;
                const uint16_t error =
                    I2CReadRegister(CFWI2CAddress(model), i == 0 ? REG_BLOCK_FIRST : REG_BLOCK_NEXT, value);
                if (error != MORV_ERR_NO_ERROR) return error;
                buffer[i] = value;
            }
            return MORV_ERR_NO_ERROR;
        case 2:
            // The dump reads registers 0 to 15 one by one and requires a buffer of exactly 16
            // bytes.
            if (length != DUMP_LENGTH || (transport != Transport::Serial && transport != Transport::I2C))
                return MORV_ERR_BAD_PARAMETER;
            for (uint8_t i = 0; i < DUMP_LENGTH; ++i) {
                uint8_t value = 0;
                uint16_t error = MORV_ERR_NO_ERROR;
                if (transport == Transport::Serial) {
                    error = CFWSerialExchange(2, i, false);
                    value = serialReply[3];
                } else {
                    error = I2CReadRegister(CFWI2CAddress(model), i, value);
                }
                if (error != MORV_ERR_NO_ERROR) return error;
                buffer[i] = value;
            }
            return MORV_ERR_NO_ERROR;
        default:
            return MORV_ERR_BAD_PARAMETER;
    }
}

// Opening and closing matter only for the serial wheel. Every other transport succeeds without
// doing anything.
uint16_t CFWOpenClose(const CFWParams& p, CFWResults&) {
    if (transportOf(p.cfwModel) != Transport::Serial) return MORV_ERR_NO_ERROR;
    return p.cfwCommand == CFWC_OPEN_DEVICE ? SerialOpenPort(p.cfwParam1) : SerialClosePort(p.cfwParam1);
}

// Sends a six-byte packet and waits up to 18 ticks for the reply. Acknowledge mode expects the
// single byte 0x06; otherwise a six-byte reply must start with 0xA5 and carry a valid checksum.
uint16_t CFWSerialExchange(uint8_t command, uint16_t data, bool acknowledgeMode) {
    const uint16_t expected = acknowledgeMode ? 1 : 6;
    uint16_t error = SerialFlushInput();
    if (error != MORV_ERR_NO_ERROR) return error;
    // The packet is header 0xA5, 3, the command, the data low byte, the data high byte, then the
    // checksum.
    serialRequest = {0xA5, 3, command, static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8), 0};
    uint32_t sum = 0;
    for (std::size_t i = 0; i < 5; ++i) sum += serialRequest[i];
    // The checksum is the low byte of the sum of the first five bytes. For example, command 2 with
    // data 0 sums 0xA5 + 3 + 2 = 0xAA.
    serialRequest[5] = static_cast<uint8_t>(sum);
    error = SerialSendBytes(serialRequest.data(), 6);
    if (error != MORV_ERR_NO_ERROR) return error;
    const uint64_t start = TickCount18();
    // This polls without sleeping until enough bytes arrive or the tick window runs out.
    for (;;) {
        uint16_t available = 0;
        error = SerialBytesAvailable(available);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (available >= expected) break;
        if (TickCount18() - start > SERIAL_REPLY_TICKS) return MORV_ERR_RX_TIMEOUT;
    }
    error = SerialReadBytes(serialReply.data(), expected);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (acknowledgeMode) return serialReply[0] == 0x06 ? MORV_ERR_NO_ERROR : MORV_ERR_UNKNOWN_RESPONSE;
    if (serialReply[0] != 0xA5) return MORV_ERR_UNKNOWN_RESPONSE;
    sum = 0;
    for (std::size_t i = 0; i < 5; ++i) sum += serialReply[i];
    // The reply's checksum is computed the same way as the request's, over its first five bytes.
    return static_cast<uint8_t>(sum) == serialReply[5] ? MORV_ERR_NO_ERROR : MORV_ERR_CHECKSUM_ERROR;
}

uint16_t SerialFlushInput() {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}
uint16_t SerialSendBytes(const uint8_t*, uint16_t) {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}
uint16_t SerialBytesAvailable(uint16_t&) {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}
uint16_t SerialReadBytes(uint8_t*, uint16_t) {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}
uint16_t SerialOpenPort(uint64_t) {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}
uint16_t SerialClosePort(uint64_t) {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

// Validates the request, resolves the selector through the cache, the second-address probe and
// autodetection, then dispatches the command. The results record is written both before and after
// the dispatch.
uint16_t CFWCommand(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    CFWParams p = readRecord<CFWParams>(params);
    CFWResults r{};
    // The results are cleared in the caller's record first, so every early return leaves zeros
    // there.
    writeRecord(results, r);
    // A buffer the request would write through must exist.
    if (needsReceiveBuffer(p) && p.receiveLength != 0 && p.receiveBuffer == nullptr) return MORV_ERR_BAD_PARAMETER;

    DriverHandleRecord& h = CurrentRecord();
    const bool trace = (h.logFlagsCommand & CFW_TRACE_FLAG) != 0;
    if (trace)
        LogLine("CC_CFW: model %u, command %u, param1 %llu", p.cfwModel, p.cfwCommand,
                static_cast<unsigned long long>(p.cfwParam1));
    // A cached selector overrides whatever the caller asked for.
    if (h.cfwCachedModel != 0) {
        p.cfwModel = static_cast<uint16_t>(h.cfwCachedModel);
    } else {
        // Selector 8 is handled exactly like the automatic selector.
        if (p.cfwModel == 8) p.cfwModel = CFWSEL_AUTO;
        if (p.cfwModel == CFWSEL_AUTO && !autodetectable(h.cameraType)) return MORV_ERR_BAD_PARAMETER;
        // The second address is probed once, for selector 11 or the automatic selector. Any other
        // explicit selector clears the probe flags.
        if (p.cfwModel == 11 || p.cfwModel == CFWSEL_AUTO) {
            if (h.cfwSecondProbeDone == 0) {
                h.cfwSecondProbeDone = 1;
                h.cfwSecondAddressFound = CFWProbeSecondAddress() ? 1 : 0;
            }
        } else {
            h.cfwSecondProbeDone = 0;
            h.cfwSecondAddressFound = 0;
        }
        // A wheel found at the second address forces selector 11, even when the automatic selector
        // was requested.
        if (h.cfwSecondAddressFound != 0) p.cfwModel = 11;
        if (p.cfwModel == CFWSEL_AUTO) {
            const uint16_t error = autodetect(p.cfwModel);
            if (error != MORV_ERR_NO_ERROR) return error;
        }
    }
    r.cfwModel = p.cfwModel;
    if (trace) LogLine("CC_CFW: using %s", CFWSelectorName(p.cfwModel));

    uint16_t error = MORV_ERR_BAD_PARAMETER;
    // An unknown command keeps MORV_ERR_BAD_PARAMETER but still writes back the resolved selector.
    switch (p.cfwCommand) {
        case CFWC_QUERY: error = CFWQuery(p, r); break;
        case CFWC_GOTO: error = CFWGoto(p, r); break;
        case CFWC_INIT: error = CFWInit(p, r); break;
        case CFWC_GET_INFO: error = CFWGetInfo(p, r); break;
        case CFWC_OPEN_DEVICE:
        case CFWC_CLOSE_DEVICE: error = CFWOpenClose(p, r); break;
        default: break;
    }
    writeRecord(results, r);
    if (trace)
        LogLine("CC_CFW: error %u, position %u, status %u, wheel error %u", error, r.cfwPosition, r.cfwStatus,
                r.cfwError);
    return error;
}

}  // namespace morv
