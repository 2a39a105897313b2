// Exposure control.
#include "ExposureControl.h"

#include <algorithm>
#include <cstring>

#include "CCDLineOperations.h"
#include "CameraControls.h"
#include "Clock.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "MicroPixelReadout.h"
#include "ParallelPortFamily.h"
#include "ReadoutCommands.h"
#include "Records.h"
#include "Type21Readout.h"
#include "USBLinkLayer.h"

namespace morv {

static_assert(sizeof(StartExposureParams) == START_EXPOSURE_RECORD_SIZE, "exposure record");
static_assert(sizeof(EndExposureParams) == 2, "end record");

namespace {

constexpr int DC_QUICK_EXPOSURE = 7;        // single clear, no shutter cycle, no settle wait
constexpr int DC_SHORT_EXPOSURE_VDD = 8;    // keep the supply on through exposures under 3 s
constexpr int DC_MANUAL_CLOCKS = 10;        // type 15: manual clocking during the exposure
constexpr int DO_AUTO_FREEZE = 5;           // option word: 1 freezes the TE during exposures
constexpr int DO_SHUTTER_CODE_CHECK = 6;    // option word: non-zero checks the shutter code
// Bits of the caller's ccd word: a quick-path request, keep the supply on, and the CCD number in
// the low 12 bits.
constexpr uint16_t CCD_QUICK = 0x4000;
constexpr uint16_t CCD_KEEP_VDD = 0x8000;
constexpr uint16_t CCD_NUMBER = 0x0FFF;
// The exposure time sits in the low 24 bits; flags such as MORV_EXP_MS sit above them.
constexpr uint32_t TIME_BITS = 0xFFFFFF;
constexpr uint16_t SHUTTER_ABSENT_OPTION = 0x20;
// There is no delay between polls, so this bounds the number of status calls.
constexpr int SHUTTER_POLLS = 20000;
// Per-CCD state; UpdateExposureStatusWord packs the two slots into the status word.
constexpr uint32_t EXPOSING = 2;
constexpr uint16_t TRIGGER_PENDING_FLAG = 0x8000;
// A tracking CCD cleared this recently gets one clear instead of four.
constexpr uint64_t TRACKING_CLEAR_TICKS = 6;
constexpr uint32_t VDD_SHORT_EXPOSURE = 300;
constexpr uint32_t VFLUSH_SHORT_EXPOSURE = 12;
// Millisecond times at or above this are converted to hundredths in sendStart.
constexpr uint32_t MS_ROAD_LIMIT = 120;

bool control(int index) {
    return DriverControlValue(index) != 0;
}

uint32_t timeOf(const StartExposureParams2& p) {
    return static_cast<uint32_t>(p.exposureTime & TIME_BITS);
}

void setTime(StartExposureParams2& p, uint32_t t) {
    p.exposureTime = (p.exposureTime & ~uint64_t{TIME_BITS}) | (t & TIME_BITS);
}

// Milliseconds to hundredths, never below 1.
void toHundredths(StartExposureParams2& p) {
    p.exposureTime &= ~uint64_t{MORV_EXP_MS};
    setTime(p, std::max<uint32_t>(1, (timeOf(p) + 5) / 10));
}

// Polls the shutter until `done` holds; 17 when it never does.
template <class Done>
uint16_t awaitShutter(Done done) {
    for (int i = 0; i < SHUTTER_POLLS; ++i) {
        MicroStatusResults s;
        const uint16_t error = MicroStatus(CurrentCameraCode(), s);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (done(s.shutterState)) return MORV_ERR_NO_ERROR;
    }
    return MORV_ERR_SHUTTER_FAILURE;
}

uint16_t setTEAutoFreeze(uint16_t value) {
    uint16_t words[4] = {0, 0, 1, value};
    return morv::MicroCommand(MC_REGULATE_TEMP2, CurrentCameraCode(), words, nullptr);
}

struct PreFlags {
    bool systemTest = false, testBit4 = false, singleClear = false, skipCycle = false;
};

bool quickFamily(const DriverHandleRecord& r) {
    return r.cameraType == 16 || (r.cameraType == 21 && r.model21 <= 2);
}

// For the listed models extStatusBit alone decides. For the others the cycle is asked when
// extStatusBit's being set matches auxCode being 1.
bool shutterCycleAsked(const DriverHandleRecord& r, const MicroStatusResults& s) {
    const bool known = (r.cameraType == 21 && r.model21 <= 2) || (r.cameraType == 16 && (r.model16 == 1 || r.model16 == 4));
    if (known) return s.extStatusBit != 0;
    return (s.extStatusBit != 0) == (s.auxCode == 1);
}

// The micro-controller steps before the start: status, shutter and LED, clears, supply and
// offset. Returns false with `error` set where the start ends at once.
bool prepareMicroCamera(DriverHandleRecord& r, StartExposureParams2& p, const PreFlags& f, uint16_t ccd,
                        uint16_t& error) {
    const uint32_t type = r.cameraType;
    MicroStatusResults s;
    error = MicroStatus(CurrentCameraCode(), s);
    if (error != MORV_ERR_NO_ERROR) return false;
    const bool external = r.externalTrackingCCD != 0 && ccd == 2;
    // The misc command is 5 or 4 for an external tracking CCD with shutter 2 or 1, and 0
    // otherwise. The LED value is 2 for CCD 0 and 3 for the others.
    const uint16_t command = external && p.shutter == 2 ? 5 : external && p.shutter == 1 ? 4 : 0;
    error = SendMiscControl(command, ccd == 0 ? 2 : 3);
    if (error != MORV_ERR_NO_ERROR) return false;
    if (f.systemTest) {
        uint16_t bits[5] = {0, 0, 0, 0, static_cast<uint16_t>(f.testBit4 ? 1 : 0)};
        (void)morv::MicroCommand(MC_SYSTEM_TEST, CurrentCameraCode(), bits, nullptr);
    }
    if ((type == 16 || type == 21) && !f.skipCycle && p.shutter == 1 && ShutterPresent() && shutterCycleAsked(r, s)) {
        error = SendMiscControl(1, r.miscControlRecord.ledState);
        if (error == MORV_ERR_NO_ERROR) error = SendMiscControl(2, r.miscControlRecord.ledState);
        if (error == MORV_ERR_NO_ERROR) error = awaitShutter([](uint32_t state) { return state < 2; });
        if (error != MORV_ERR_NO_ERROR) return false;
    }
    if (external && ((command == 4 && s.statusBit3 != 0) || (command == 5 && s.statusBit3 == 0)))
        SleepMilliseconds(500);
    if (type == 20) {
        // Type 20 drives its shutter here. A request of 0 with a non-zero state is treated as 1. A
        // command is sent only when the state differs, and then the state is polled until it
        // equals `wanted`.
        if (p.shutter == 0 && s.shutterState != 0) p.shutter = 1;
        if ((p.shutter == 1 && s.shutterState != 0) || (p.shutter == 2 && s.shutterState != 1)) {
            const uint32_t wanted = p.shutter == 1 ? 0 : 1;
            error = SendMiscControl(p.shutter, r.miscControlRecord.ledState);
            if (error == MORV_ERR_NO_ERROR) error = awaitShutter([wanted](uint32_t state) { return state == wanted; });
            if (error != MORV_ERR_NO_ERROR) return false;
        }
    }
    // This is recorded before type 20's shutter is zeroed, so settleMicroseconds sees the original
    // request while the start command gets 0.
    r.shutterOpenedAtStart = p.shutter == 1;
    if (type == 20) p.shutter = 0;

    const CCDGeometry& g = r.ccdGeometry[ccd == 0 ? 0 : 1];
    if (type != 20) {
        const bool recent = ccd != 0 && TickCount18() - r.lastTrackingClearTick < TRACKING_CLEAR_TICKS;
        // Types 20 and 21 skip the clears. Others get 1 clear for a single-clear request or a
        // recent tracking clear, and 4 otherwise.
        const uint16_t clears = f.singleClear || recent ? 1 : 4;
        if (type != 21) {
            const auto rows = static_cast<uint16_t>(g.totalHeight);
            const auto columns = static_cast<uint16_t>(g.totalWidth);
            (void)ClearITArray(static_cast<uint16_t>(type), ccd, rows, columns, clears);
            // A tracking CCD with four clears runs the clear sequence twice.
            if (ccd != 0 && clears == 4) (void)ClearITArray(static_cast<uint16_t>(type), ccd, rows, columns, clears);
        }
    }
    // The supply is on for the offset measurement. It is switched off afterwards unless the time
    // is below VDD_SHORT_EXPOSURE and control 8 is set.
    if (ccd == 0) SetVdd(true);
    error = MeasureExposureOffset(static_cast<uint16_t>(type), ccd, static_cast<uint16_t>(g.totalWidth),
                                  static_cast<uint16_t>(g.leftColumns));
    if (ccd == 0 && (timeOf(p) >= VDD_SHORT_EXPOSURE || !control(DC_SHORT_EXPOSURE_VDD))) SetVdd(false);
    if (ccd != 0) r.lastTrackingClearTick = TickCount18();
    if (control(DC_MANUAL_CLOCKS) && ccd == 0 && type == 15) (void)USBManClocks(1);
    return true;
}

// The start command itself, after the window set-ups. Returns false where the start ends at once.
bool sendStart(DriverHandleRecord& r, StartExposureParams2& p, uint16_t ccd, uint16_t& error) {
    const uint32_t type = r.cameraType;
    if ((r.linkType == LINK_PARALLEL || r.linkType == LINK_ETHERNET) && (type == 6 || type == 8))
        (void)LPTWritePort(0, 4);
    // Millisecond resolution survives only for CCD 0 with vertical flush and a time below 120. For
    // example, 150 ms becomes 15 hundredths.
    if ((p.exposureTime & MORV_EXP_MS) != 0 &&
        (ccd != 0 || r.verticalFlushCapable == 0 || timeOf(p) >= MS_ROAD_LIMIT))
        toHundredths(p);
    r.vflushOffForExposure = 0;
    if (type != 20 && ccd == 0 && r.verticalFlushCapable != 0 &&
        (timeOf(p) < VFLUSH_SHORT_EXPOSURE || (p.exposureTime & MORV_EXP_MS) != 0) && p.shutter == 1) {
        // A very short exposure: the shutter opens before the start and the flush stops.
        p.shutter = 0;
        error = EnableVerticalFlush(false);
        if (error == MORV_ERR_NO_ERROR) error = SendMiscControl(1, 2);
        if (error != MORV_ERR_NO_ERROR) return false;
        if (ShutterPresent()) SleepMilliseconds(120);
        r.vflushOffForExposure = 1;
    }
    StartExposureParams start{};
    // Only the leading StartExposureParams bytes of the extended record go out with the start
    // command.
    std::memcpy(&start, &p, sizeof start);
    error = morv::MicroCommand(MC_START_EXPOSURE, CurrentCameraCode(), &start, nullptr);
    if (error == MORV_ERR_NO_ERROR) {
        // CCD 0 uses slot 0; CCDs 1 and 2 share slot 1.
        r.exposureState[ccd == 2 ? 1 : ccd] = EXPOSING;
        if (r.microReadout) error = PollExposureStatus();
    }
    // This returns true even when the start command failed. The error travels in `error`, and
    // StartExposure still updates the status word.
    return true;
}

// The settle wait in microseconds depends on the link, the camera type and model, and whether the
// shutter opened at the start.
uint32_t settleMicroseconds(const DriverHandleRecord& r, uint16_t ccd) {
    const bool a = r.shutterOpenedAtStart != 0;
    if (r.usbClassLink == 0) return a ? 300000 : 423500;
    if (ccd == 2 && r.externalTrackingCCD != 0) return 0;
    switch (r.cameraType) {
        case 21: return ShutterPresent() ? (a ? 20000 : 162000) : 0;
        case 16: return a ? 20000 : (r.model16 == 0 ? 100000 : 162000);
        default: return a ? 250000 : 390000;
    }
}

bool closesShutterAtEnd(const DriverHandleRecord& r) {
    switch (r.cameraType) {
        case 14: case 18: return true;
        case 17: return r.model17 == 0 || r.model17 == 2 || r.model17 == 7;
        case 15: return r.model15 == 1 || r.model15 == 2;
        default: return false;
    }
}

}  // namespace

// The values are stored in the record before sending, so later calls reuse the last LED state. The
// command gets a copy.
uint16_t SendMiscControl(uint16_t shutter, uint16_t led) {
    DriverHandleRecord& r = CurrentRecord();
    r.miscControlRecord.shutterCommand = shutter;
    r.miscControlRecord.ledState = led;
    MiscControlRecord sent = r.miscControlRecord;
    return morv::MicroCommand(MC_MISC_CONTROL, CurrentCameraCode(), &sent, nullptr);
}

bool ShutterPresent() {
    return (CurrentRecord().eepromCopy.options & SHUTTER_ABSENT_OPTION) == 0;
}

void UpdateExposureStatusWord(bool withTrigger) {
    DriverHandleRecord& r = CurrentRecord();
    // For example, slot 0 EXPOSING with slot 1 idle and a pending trigger gives 2 + 0 + 0x8000 =
    // 0x8002.
    r.commandStatus[CC_START_EXPOSURE] = static_cast<uint16_t>(
        r.exposureState[0] + 4 * r.exposureState[1] + (withTrigger && r.triggerPending ? TRIGGER_PENDING_FLAG : 0));
}

uint16_t PollExposureStatus() {
    MicroStatusResults s;
    const uint16_t error = MicroStatus(CurrentCameraCode(), s);
    if (error != MORV_ERR_NO_ERROR) return error;
    // When option 6 is set, a shutter code outside 7..11 counts as a shutter failure.
    if (CurrentRecord().driverOptions[DO_SHUTTER_CODE_CHECK] != 0 && (s.shutterCode < 7 || s.shutterCode > 11))
        return MORV_ERR_SHUTTER_FAILURE;
    return MORV_ERR_NO_ERROR;
}

uint16_t StartExposure(int16_t command, const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    DriverHandleRecord& r = CurrentRecord();
    StartExposureParams2 p{};
    // The short record fills only its own size; the rest of `p` stays zero.
    std::memcpy(&p, params, command == CC_START_EXPOSURE2 ? sizeof(StartExposureParams2) : sizeof(StartExposureParams));
    r.dualChannelMode = (p.exposureTime & MORV_EXP_DUAL_CHANNEL) != 0;

    PreFlags f;
    if (quickFamily(r)) {
        const bool quick = control(DC_QUICK_EXPOSURE);
        f.systemTest = true;
        f.testBit4 = (p.ccd & CCD_QUICK) != 0 || quick;
        f.singleClear = (p.exposureTime & MORV_EXP_LIGHT_CLEAR) != 0 || quick;
        f.skipCycle = quick;
    }
    // The quick bit is removed before the CCD number is taken. The keep-supply bit stays in p.ccd
    // for the start command.
    p.ccd = static_cast<uint16_t>(p.ccd & ~CCD_QUICK);
    const uint16_t ccd = p.ccd & CCD_NUMBER;
    if (ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    if (command == CC_START_EXPOSURE && r.requiresStartExposure2) return MORV_ERR_BAD_CAMERA_COMMAND;

    // With a trigger pending the start command is not sent. The adjusted parameters are kept in
    // the record instead.
    r.triggerPending = (p.exposureTime & MORV_EXP_TRIGGER_IN) != 0 && r.microReadout != 0;
    if (r.triggerPending) {
        r.triggerCcd = ccd;
        if ((p.exposureTime & MORV_EXP_MS) != 0) toHundredths(p);
        std::memcpy(r.triggerStartParams, &p, sizeof r.triggerStartParams);
    }
    r.keepVddOn = (p.ccd & CCD_KEEP_VDD) != 0 || (timeOf(p) < VDD_SHORT_EXPOSURE && control(DC_SHORT_EXPOSURE_VDD));

    const uint32_t type = r.cameraType;
    const CCDGeometry& g = r.ccdGeometry[ccd == 0 ? 0 : 1];
    uint16_t error = MORV_ERR_NO_ERROR;
    if (r.microReadout) {
        if (!prepareMicroCamera(r, p, f, ccd, error)) return error;
    } else {
        error = MeasureExposureOffset(static_cast<uint16_t>(type), ccd, static_cast<uint16_t>(g.totalWidth),
                                      static_cast<uint16_t>(2 * g.totalWidth));
    }
    if (error == MORV_ERR_NO_ERROR && (type == 17 || type == 19))
        error = setTEAutoFreeze(r.driverOptions[DO_AUTO_FREEZE] == 1 ? 1 : 0);
    if (error == MORV_ERR_NO_ERROR && command == CC_START_EXPOSURE2) {
        if (type == 17 || type == 19) error = SetupMicroReadoutWindow(&p);
        if (type == 21) error = SetupType21Readout(&p);
        if (error == MORV_ERR_NO_ERROR && type == 20) {
            // Type 20's window is taken from the caller's record as passed, not from the adjusted
            // copy.
            const auto caller = readRecord<StartExposureParams2>(params);
            r.readoutWindow = ReadoutWindow{caller.ccd, caller.readoutMode, caller.top, caller.left, caller.height,
                                            caller.width};
        }
    }
    if (error == MORV_ERR_NO_ERROR && r.triggerPending == 0 && !sendStart(r, p, ccd, error)) return error;
    UpdateExposureStatusWord(true);
    return error;
}

// The caller's record is written back with the quick bit cleared.
uint16_t EndExposure(void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    DriverHandleRecord& r = CurrentRecord();
    const uint32_t type = r.cameraType;
    auto p = readRecord<EndExposureParams>(params);
    const bool quickEnd = ((p.ccd & CCD_QUICK) != 0 || control(DC_QUICK_EXPOSURE)) && (type == 16 || type == 21);
    p.ccd = static_cast<uint16_t>(p.ccd & ~CCD_QUICK);
    writeRecord(params, p);
    const uint16_t ccd = p.ccd & CCD_NUMBER;
    if (ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;

    if (control(DC_MANUAL_CLOCKS) && ccd == 0 && type == 15) (void)USBManClocks(0);
    if (type != 20 && type != 21) r.readoutWindow = ReadoutWindow{};
    uint16_t error = morv::MicroCommand(MC_END_EXPOSURE, CurrentCameraCode(), &p, nullptr);
    if (error != MORV_ERR_NO_ERROR) return error;
    // With this flag the readout is ended as well.
    if ((p.ccd & MORV_ABORT_DONT_END) != 0) {
        const EndExposureParams readout{ccd};
        error = EndReadout(&readout);
        if (error != MORV_ERR_NO_ERROR) return error;
    }

    if (r.microReadout) {
        uint16_t shutter = 0;
        bool restoreFlush = false;
        // A very short exposure that stopped the flush gets the shutter closed, followed by the
        // shutter delay, before the flush is re-enabled, on cameras that close at the end.
        if (ccd == 0 && r.vflushOffForExposure != 0 && closesShutterAtEnd(r)) {
            shutter = 2;
            r.vflushOffForExposure = 0;
            restoreFlush = true;
        }
        error = SendMiscControl(shutter, 1);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (shutter == 2 && ShutterPresent()) SleepMilliseconds(type == 16 || type == 21 ? 40 : 150);
        if (restoreFlush) {
            error = EnableVerticalFlush(true);
            if (error != MORV_ERR_NO_ERROR) return error;
        }
        // The settle wait is skipped for keep-supply, quick ends and type 20.
        if ((p.ccd & CCD_KEEP_VDD) == 0 && !quickEnd && type != 20) {
            const uint32_t wait = settleMicroseconds(r, ccd);
            if (wait != 0) SleepMicroseconds(wait);
        }
    }
    if (ccd == 0 && r.vddStaysOn) SetVdd(true);
    const CCDGeometry& g = r.ccdGeometry[ccd == 0 ? 0 : 1];
    // Type 21 only resets its readout-started flags. The others dump the top rows.
    if (type == 21) {
        (ccd == 0 ? r.imagingReadoutStarted : r.trackingReadoutStarted) = 0;
        error = MORV_ERR_NO_ERROR;
    } else {
        error = DumpCCDLines(static_cast<uint16_t>(type), ccd, static_cast<uint16_t>(g.totalWidth),
                             static_cast<uint16_t>(g.topRows), 1);
    }
    // Cleared even when the dump failed, so the status word shows the CCD as idle.
    r.exposureState[ccd == 2 ? 1 : ccd] = 0;
    UpdateExposureStatusWord(false);
    return error;
}

}  // namespace morv
