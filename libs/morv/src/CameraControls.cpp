// The small camera commands. Status words of earlier commands are kept per command number in the
// handle's `commandStatus` table and refreshed from MC_STATUS when asked for.
#include "CameraControls.h"

#include <cstddef>
#include <cstring>

#include "CCDLineOperations.h"
#include "Clock.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "ExposureControl.h"
#include "MicroCommand.h"
#include "ParallelPortFamily.h"
#include "Records.h"
#include "USBLinkLayer.h"

namespace morv {

// Records are copied byte for byte between caller memory and the micro-command encoder, so their
// sizes and the noise offset are fixed here; a layout change stops the build instead of shifting
// fields.
static_assert(sizeof(ActivateRelayParams) == 8, "relay record");
static_assert(sizeof(PulseOutParams) == 6, "pulse record");
static_assert(sizeof(MiscellaneousControlParams) == 6 && sizeof(MiscControlRecord) == 6, "control record");
static_assert(sizeof(ReadOffsetResults2) == 16 && offsetof(ReadOffsetResults2, noise) == 8, "offset record");

namespace {

constexpr uint8_t FILTER_SERVO_DEVICE = 0xA4;
constexpr uint16_t SERVO_BUSY_BIT = 0x10;
// Both shutter polling loops stop after 1000 polls of 10 ms each, so a shutter that never reports
// ready costs about 10 seconds plus the status queries, and ends without an error.
constexpr int SHUTTER_POLLS = 1000;
constexpr uint64_t SHUTTER_POLL_MS = 10;
constexpr uint64_t SHUTTER_INIT_TICKS = 54;
// Values of `exposureState`: a start that the camera accepted sets 2, and `exposureStatus` turns 2
// into 3 once the camera reports that CCD idle.
constexpr uint32_t EXPOSING = 2;
constexpr uint32_t EXPOSURE_DONE = 3;

// One I2C transfer to the filter servo: `write` 1 stores `value`, `write` 0 reads the register
// byte into `read`.
uint16_t servoRegister(uint8_t value, uint16_t write, uint8_t& read) {
    RWUSBI2CParams p{0, value, write, FILTER_SERVO_DEVICE};
    return RWUSBI2C(&p, &read);
}

// Servo positions of the code-15 filter wheels by pulse width (microseconds).
uint8_t servoPosition(uint16_t width) {
    // Widths at or below a limit take that limit's position. For example 1000 µs is above 950 but
    // not above 1260, so it gives 3; 650 µs or less gives 1, and anything above 1570 gives 5.
    static constexpr uint16_t LIMITS[] = {650, 950, 1260, 1570};
    uint8_t position = 1;
    for (uint16_t limit : LIMITS) {
        if (width <= limit) return position;
        ++position;
    }
    return position;
}

// A triggered start waits here: each query dumps a row, and once the trigger input reads active
// the saved start is sent (once: a failed start is not retried).
uint16_t triggeredStart(DriverHandleRecord& r, const MicroStatusResults& s) {
    // CCD 2 shares the tracking CCD's state and geometry.
    const uint32_t index = r.triggerCcd == 2 ? 1 : r.triggerCcd;
    uint16_t error = MORV_ERR_NO_ERROR;
    // The row dump's result is ignored; the wait continues whatever it returns.
    if (r.microReadout == 1 && r.verticalFlushCapable == 0)
        (void)DumpCCDLines(CurrentCameraCode(), static_cast<uint16_t>(r.triggerCcd),
                           static_cast<uint16_t>(r.ccdGeometry[index].totalWidth), 1, 1);
    // A non-zero serial status means the trigger has not fired yet. `triggerPending` stays set, so
    // the next status query dumps another row.
    if (s.serialStatus != 0) return error;
    // Cleared before the start is sent, so a start that fails is not sent again.
    r.triggerPending = 0;
    // Ethernet-linked codes 6 and 8 get this port write before the start, and its result is
    // ignored.
    if (r.linkType == LINK_ETHERNET && (r.cameraType == 6 || r.cameraType == 8)) (void)LPTWritePort(0, 4);
    StartExposureParams start{};
    // The start record was saved raw in the handle when the trigger was armed; it is rebuilt here
    // from those bytes.
    std::memcpy(&start, r.triggerStartParams, sizeof start);
    error = morv::MicroCommand(MC_START_EXPOSURE, CurrentCameraCode(), &start, nullptr);
    if (error == MORV_ERR_NO_ERROR) {
        // EXPOSING is set only when the camera accepted the start, and only then is the exposure
        // polled.
        r.exposureState[index] = EXPOSING;
        error = PollExposureStatus();
    }
    return error;
}

// One MC_STATUS either drives a pending trigger or moves each CCD from EXPOSING to DONE once its
// state reads 0.
uint16_t exposureStatus(DriverHandleRecord& r) {
    MicroStatusResults s;
    uint16_t error = MicroStatus(CurrentCameraCode(), s);
    if (error == MORV_ERR_NO_ERROR) {
        if (r.triggerPending != 0) {
            error = triggeredStart(r, s);
        } else {
            if (r.exposureState[0] == EXPOSING && s.imagingState == 0) r.exposureState[0] = EXPOSURE_DONE;
            if (r.exposureState[1] == EXPOSING && s.trackingState == 0) r.exposureState[1] = EXPOSURE_DONE;
        }
    }
    // Runs even when MicroStatus failed, so the exposure status word is always recomputed.
    UpdateExposureStatusWord(true);
    return error;
}

// Recomputes the stored status word of `command` from the camera's live state. Commands without a
// case keep whatever word was stored before and report no error.
uint16_t refreshEntry(DriverHandleRecord& r, int16_t command) {
    MicroStatusResults s;
    uint16_t error = MORV_ERR_NO_ERROR;
    switch (command) {
        case CC_START_EXPOSURE:
        case CC_START_EXPOSURE2:
            return exposureStatus(r);
        case CC_ACTIVATE_RELAY:
            error = MicroStatus(CurrentCameraCode(), s);
            if (error == MORV_ERR_NO_ERROR)
                r.commandStatus[command] =
                    static_cast<uint16_t>(8 * s.relays[0] + 4 * s.relays[1] + 2 * s.relays[2] + s.relays[3]);
            return error;
        case CC_PULSE_OUT:
            // Code 15 has no MC_STATUS pulse state; the word is 1 while the servo's busy bit 0x10
            // reads set.
            if (r.cameraType == 15) {
                uint8_t byte = 0;
                error = servoRegister(0, 0, byte);
                if (error == MORV_ERR_NO_ERROR) r.commandStatus[command] = (byte & SERVO_BUSY_BIT) != 0 ? 1 : 0;
                return error;
            }
            error = MicroStatus(CurrentCameraCode(), s);
            if (error == MORV_ERR_NO_ERROR)
                r.commandStatus[command] = static_cast<uint16_t>((s.pulseActive | (s.serialStatus ? 0x8000 : 0)) +
                                                                 2 * s.auxCode);
            return error;
        case CC_MISCELLANEOUS_CONTROL:
            error = MicroStatus(CurrentCameraCode(), s);
            if (error == MORV_ERR_NO_ERROR)
                r.commandStatus[command] = static_cast<uint16_t>(s.shutterCode | (s.fanOn ? 0x100 : 0) |
                                                                 s.shutterState << 9 | s.ledState << 11);
            return error;
        case CC_AO_SET_FOCUS:
            error = MicroStatus(CurrentCameraCode(), s);
            if (error == MORV_ERR_NO_ERROR) r.commandStatus[command] = s.serialStatus == 0 ? 1 : 0;
            return error;
        default:
            return MORV_ERR_NO_ERROR;
    }
}

// Goes through QueryCommandStatus so the entry is refreshed before it is read. `value` is 0 when
// the query fails before writing its results.
uint16_t statusOf(int16_t command, uint16_t& value) {
    QueryCommandStatusParams p{static_cast<uint16_t>(command)};
    QueryCommandStatusResults out{};
    const uint16_t error = QueryCommandStatus(&p, &out);
    value = out.status;
    return error;
}

}  // namespace

// Fields that the reply does not fill read as zero.
uint16_t MicroStatus(uint16_t cameraType, MicroStatusResults& s) {
    s = MicroStatusResults{};
    return morv::MicroCommand(MC_STATUS, cameraType, nullptr, &s);
}

uint16_t ActivateRelay(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    // The encoder scales the words in place; the caller's record stays as given.
    auto copy = readRecord<ActivateRelayParams>(params);
    return morv::MicroCommand(MC_RELAY, CurrentCameraCode(), &copy, nullptr);
}

uint16_t PulseOut(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    auto p = readRecord<PulseOutParams>(params);
    // On code 15 the pulse width picks a filter-servo position instead of sending MC_PULSE; the
    // byte read back is discarded.
    if (CurrentRecord().cameraType == 15) {
        uint8_t ignored = 0;
        return servoRegister(servoPosition(p.pulseWidth), 1, ignored);
    }
    return morv::MicroCommand(MC_PULSE, CurrentCameraCode(), &p, nullptr);
}

uint16_t QueryCommandStatus(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Read as signed, so a raw 0xFFFF becomes -1 and is rejected by the `< 0` test.
    const auto command = static_cast<int16_t>(readRecord<QueryCommandStatusParams>(params).command);
    if (command < 0 || command >= COMMAND_STATUS_ENTRIES) return MORV_ERR_BAD_PARAMETER;
    writeRecord(results, QueryCommandStatusResults{0});
    DriverHandleRecord& r = CurrentRecord();
    const uint16_t error = refreshEntry(r, command);
    // Both start-exposure commands share one entry. The entry is returned even when the refresh
    // failed, and may then hold an older value.
    const int16_t entry = command == CC_START_EXPOSURE2 ? static_cast<int16_t>(CC_START_EXPOSURE) : command;
    writeRecord(results, QueryCommandStatusResults{r.commandStatus[entry]});
    return error;
}

uint16_t MiscellaneousControl(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    auto p = readRecord<MiscellaneousControlParams>(params);
    uint16_t error = morv::MicroCommand(MC_MISC_CONTROL, CurrentCameraCode(), &p, nullptr);
    if (error != MORV_ERR_NO_ERROR) return error;
    DriverHandleRecord& r = CurrentRecord();
    // Kept in the handle only after the camera accepted the command.
    r.miscControlRecord = MiscControlRecord{p.fanEnable, p.shutterCommand, p.ledState};
    // Only shutter command 3 waits; every other command returns once it has been sent.
    if (p.shutterCommand != 3) return MORV_ERR_NO_ERROR;

    // Waits until bits 1-3 (0x0E) of the pulse-out word show something set. A failed query ends
    // the wait and its error is returned.
    if (r.cameraType == 16 || (r.cameraType == 21 && ShutterPresent())) {
        for (int i = 0; i < SHUTTER_POLLS; ++i) {
            SleepMilliseconds(SHUTTER_POLL_MS);
            uint16_t value = 0;
            error = statusOf(CC_PULSE_OUT, value);
            if (error != MORV_ERR_NO_ERROR || (value & 0x0E) != 0) break;
        }
    } else if (r.cameraType == 17 || r.cameraType == 19) {
        for (int i = 0; i < SHUTTER_POLLS; ++i) {
            SleepMilliseconds(SHUTTER_POLL_MS);
            uint16_t value = 0;
            error = statusOf(CC_MISCELLANEOUS_CONTROL, value);
            if (error != MORV_ERR_NO_ERROR || ((value >> 9) & 3) == 1) break;
        }
    } else {
        // The shutter needs three seconds to find its home position.
        const uint64_t start = TickCount18();
        while (TickCount18() - start < SHUTTER_INIT_TICKS) SleepMilliseconds(SHUTTER_POLL_MS);
    }
    return error;
}

// Does nothing and always reports success.
uint16_t UpdateClock() {
    return MORV_ERR_NO_ERROR;
}

uint16_t ReadOffset2(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const uint16_t ccd = readRecord<ReadOffsetParams>(params).ccd;
    ReadOffsetResults2 out{};
    // Results are zeroed first, so every early return leaves a zero offset and noise.
    writeRecord(results, out);
    DriverHandleRecord& r = CurrentRecord();
    // CCDs 1 and 2 both read with the tracking geometry in slot 1.
    const int index = ccd == 1 || ccd == 2 ? 1 : 0;
    if (ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    const uint32_t code = r.cameraType;
    // Accepted for codes 17, 19 and 21, or for any code whose `model21` is 1 or 2; a code-20
    // camera reaches the scaling below only in that second case.
    if (code != 17 && code != 19 && code != 21 && r.model21 != 1 && r.model21 != 2) return MORV_ERR_BAD_PARAMETER;
    const CCDGeometry& g = r.ccdGeometry[index];
    auto w = static_cast<uint16_t>(g.totalWidth);
    auto h = static_cast<uint16_t>(g.totalHeight);
    // For example a total width of 3400 becomes 6800 on codes 17, 19 and 20, and code 20 also
    // reads four times its total height.
    if (code == 17 || code == 19 || code == 20) w = static_cast<uint16_t>(w * 2);
    if (code == 20) h = static_cast<uint16_t>(h * 4);
    uint16_t error = MORV_ERR_NO_ERROR;
    if (r.microReadout) {
        error = MeasureOffsetStats(static_cast<uint16_t>(code), ccd, h, w, out.offset, &out.noise);
    } else {
        // Code 6 and 16-bit converters keep all 16 bits; the rest are masked to 12 bits.
        const uint16_t mask = code == 6 || r.adc16Bit ? 0xFFFF : 0x0FFF;
        error = ReadParallelOffset(static_cast<uint16_t>(code), w, out.offset, mask);
    }
    // Written even on error, so values measured before a failure reach the caller.
    writeRecord(results, out);
    return error;
}

uint16_t ReadOffset(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Runs the full read into a scratch record and hands back only the offset; the noise is
    // dropped.
    ReadOffsetResults2 scratch{};
    const uint16_t error = ReadOffset2(params, &scratch);
    writeRecord(results, ReadOffsetResults{scratch.offset});
    return error;
}

}  // namespace morv
