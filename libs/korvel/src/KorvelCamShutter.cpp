// Shutter, strobe, LEDs and the six-line I/O port of the camera base.
#include <algorithm>
#include <exception>

#include "CameraIo.h"
#include "KorvelCam.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"

namespace {
// The control register is shared: bit 11 forces the shutter open, bit 12 forces it closed, bit 7
// is the shutter amp, and bits 0 and 5 hold the LED mode. Each setter below changes only its own
// bits and keeps the rest.
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegShutterDelay = 20;
constexpr uint16_t RegIoBlanking = 21;
constexpr uint16_t RegStrobePosition = 23;
constexpr uint16_t RegStrobePeriod = 24;
constexpr uint16_t RegLedBrightness = 26;
constexpr uint16_t RegIoData = 49;
constexpr uint16_t RegIoDirection = 50;
constexpr uint16_t RegIoAssignment = 51;
constexpr uint16_t RegLedStates = 52;
constexpr uint16_t RegIoInput = 90;

// GetShutterState shifts the register right by 11, so ForcedOpen lands on value 1 and ForcedClosed
// on value 2.
constexpr uint16_t ForcedOpen = 0x0800;
constexpr uint16_t ForcedClosed = 0x1000;
constexpr uint16_t ShutterAmp = 0x0080;
constexpr uint16_t ShutterOpenStatus = 0x0040;
// LedModeBits covers bit 0 (0x0001) and bit 5 (0x0020); SetLedMode clears both before setting at
// most one of them.
constexpr uint16_t LedModeBits = 0x0021;
// Keeps the low six bits, one per port line; each I/O setter masks its argument with it.
constexpr uint16_t IoLines = 0x3F;

// The delay register holds seconds times this factor, truncated. For example, 0.01 s gives 1310,
// the minimum 8e-6 s gives 1, and the maximum 0.49996 s gives 65529, which fits in 16 bits.
constexpr double ShutterDelayCounts = 131070.0;  // counts per second
constexpr double ShutterDelayMin = 8e-6;
constexpr double ShutterDelayMax = 0.49996;

// Returns the complement of the bit, for use as an AND mask so that ReadAndWriteReg clears only
// that bit.
constexpr uint16_t clearBit(uint16_t bit) {
    return static_cast<uint16_t>(~bit);
}
}  // namespace

// Each state takes two read-modify-write steps, one per force bit. For ForceOpen the open bit is
// set before the closed bit is cleared, so for a moment both can be set, and GetShutterState reads
// that as forced open. A value outside the three cases falls out of the switch and reaches the
// BadArgument throw.
void KorvelCam::SetShutterState(Krv::ShutterState state) try {
    CameraIo& io = Io("SetShutterState");
    switch (state) {
        case Krv::ShutterState_Normal:
            io.ReadAndWriteReg(RegControl, clearBit(ForcedOpen));
            io.ReadAndWriteReg(RegControl, clearBit(ForcedClosed));
            return;
        case Krv::ShutterState_ForceOpen:
            io.ReadOrWriteReg(RegControl, ForcedOpen);
            io.ReadAndWriteReg(RegControl, clearBit(ForcedClosed));
            return;
        case Krv::ShutterState_ForceClosed:
            io.ReadAndWriteReg(RegControl, clearBit(ForcedOpen));
            io.ReadOrWriteReg(RegControl, ForcedClosed);
            return;
    }
    krvHelper::throwRuntimeException(fileName, "Invalid shutter state.", __LINE__, Krv::ErrorType_BadArgument);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::ShutterState KorvelCam::GetShutterState() try {
    // Bits 11 and 12 become a value from 0 to 3: 0 is normal, 2 is forced closed, and both 1 and 3
    // fall to the default.
    switch ((Io("GetShutterState").ReadReg(RegControl) >> 11) & 3) {
        case 0:
            return Krv::ShutterState_Normal;
        case 2:
            return Krv::ShutterState_ForceClosed;
        default:  // both bits set reads as forced open
            return Krv::ShutterState_ForceOpen;
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsShutterForcedOpen() try {
    // Tests bit 11 alone, which agrees with GetShutterState when both force bits are set.
    return (Io("IsShutterForcedOpen").ReadReg(RegControl) & ForcedOpen) != 0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsShutterForcedClosed() try {
    // Requires the closed bit set and the open bit clear. For example, 0x1800 gives false here,
    // since GetShutterState reads that pattern as forced open.
    return (Io("IsShutterForcedClosed").ReadReg(RegControl) & (ForcedOpen | ForcedClosed)) == ForcedClosed;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsShutterOpen() try {
    // Reads the status flag from GetStatus rather than the control register, so it reports the
    // shutter's state and not a force request.
    return (GetStatus().Status() & ShutterOpenStatus) != 0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Works by read-modify-write on the control register, so the force and LED bits keep their values.
void KorvelCam::SetShutterAmpCtrl(bool TurnOn) try {
    CameraIo& io = Io("SetShutterAmpCtrl");
    if (TurnOn) {
        io.ReadOrWriteReg(RegControl, ShutterAmp);
    } else {
        io.ReadAndWriteReg(RegControl, clearBit(ShutterAmp));
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsShutterAmpCtrlOn() try {
    return (Io("IsShutterAmpCtrlOn").ReadReg(RegControl) & ShutterAmp) != 0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetShutterCloseDelay(double delay) try {
    CameraIo& io = Io("SetShutterCloseDelay");
    // ClampSetting bounds the delay by ShutterDelayMin and ShutterDelayMax before it is scaled
    // into register counts.
    const double value = ClampSetting(delay, ShutterDelayMin, ShutterDelayMax, "input shutter delay", __LINE__);
    io.WriteReg(RegShutterDelay, static_cast<uint16_t>(value * ShutterDelayCounts));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetShutterCloseDelay() try {
    // Reverses the scaling. Because the write truncates, a round trip can come back lower: 0.01 s
    // is stored as 1310 and reads back as about 0.0099947 s.
    return Io("GetShutterCloseDelay").ReadMirrorReg(RegShutterDelay) / ShutterDelayCounts;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// After the millisecond value is divided by 1000, std::max raises anything below 8 µs (zero or
// negative included) to the minimum. SetShutterCloseDelay then bounds the upper end.
void KorvelCam::InitShutterCloseDelay() try {
    // The configuration holds milliseconds.
    SetShutterCloseDelay(std::max(ShutterDelayMin, CamData("InitShutterCloseDelay").m_MetaData.ShutterCloseDelay / 1000));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetShutterStrobePosition(double position) try {
    const PlatformData& p = Platform("SetShutterStrobePosition");
    CameraIo& io = Io("SetShutterStrobePosition");
    const double value =
        ClampSetting(position, p.StrobePositionMin, p.StrobePositionMax, "input strobe position", __LINE__);
    // The position is stored as whole ticks above StrobePositionMin, truncated. For example, with
    // a minimum of 1 and a tick of 0.5, a position of 2.7 writes 3, which reads back as 2.5.
    io.WriteReg(RegStrobePosition, static_cast<uint16_t>((value - p.StrobePositionMin) / p.StrobePositionTick));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetShutterStrobePosition() try {
    const PlatformData& p = Platform("GetShutterStrobePosition");
    // Inverse of the encoding: register times tick, plus the minimum.
    return Io("GetShutterStrobePosition").ReadMirrorReg(RegStrobePosition) * p.StrobePositionTick +
           p.StrobePositionMin;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetShutterStrobePeriod(double period) try {
    const PlatformData& p = Platform("SetShutterStrobePeriod");
    CameraIo& io = Io("SetShutterStrobePeriod");
    const double value = ClampSetting(period, p.StrobePeriodMin, p.StrobePeriodMax, "input strobe period", __LINE__);
    // Uses the same ticks-above-minimum encoding as the strobe position, with the period's own
    // platform bounds.
    io.WriteReg(RegStrobePeriod, static_cast<uint16_t>((value - p.StrobePeriodMin) / p.StrobePeriodTick));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetShutterStrobePeriod() try {
    const PlatformData& p = Platform("GetShutterStrobePeriod");
    return Io("GetShutterStrobePeriod").ReadMirrorReg(RegStrobePeriod) * p.StrobePeriodTick + p.StrobePeriodMin;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetLedMode(Krv::LedMode mode) try {
    CameraIo& io = Io("SetLedMode");
    // The mode is checked only after Io() has succeeded, so a camera that cannot be reached fails
    // before a bad mode is reported.
    if (mode != Krv::LedMode_0 && mode != Krv::LedMode_1 && mode != Krv::LedMode_2) {
        krvHelper::throwRuntimeException(fileName, "Invalid led mode: " + std::to_string(mode), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    const uint16_t value = io.ReadReg(RegControl);
    uint16_t next = static_cast<uint16_t>(value & clearBit(LedModeBits));
    // Mode 2 sets neither bit, leaving both cleared.
    if (mode == Krv::LedMode_0) next |= 0x0001;
    if (mode == Krv::LedMode_1) next |= 0x0020;
    io.WriteReg(RegControl, next);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::LedMode KorvelCam::GetLedMode() try {
    // Only an exact single-bit pattern maps to mode 0 or 1. Neither bit set, or both set, reads as
    // mode 2.
    switch (Io("GetLedMode").ReadReg(RegControl) & LedModeBits) {
        case 0x0001:
            return Krv::LedMode_0;
        case 0x0020:
            return Krv::LedMode_1;
        default:
            return Krv::LedMode_2;
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetLedAState(Krv::LedState state) try {
    CameraIo& io = Io("SetLedAState");
    // A state beyond three bits would spill into the other LED's field.
    const uint16_t bits = static_cast<uint16_t>(krvHelper::ConvertUShort2KvnLedState(static_cast<uint16_t>(state)));
    // LED A lives in bits 0–2 of the LED register. The current value comes from the mirror and
    // those three bits are replaced.
    io.WriteReg(RegLedStates, static_cast<uint16_t>((io.ReadMirrorReg(RegLedStates) & clearBit(0x0007)) | bits));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::LedState KorvelCam::GetLedAState() try {
    return krvHelper::ConvertUShort2KvnLedState(Io("GetLedAState").ReadMirrorReg(RegLedStates) & 7);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetLedBState(Krv::LedState state) try {
    CameraIo& io = Io("SetLedBState");
    const uint16_t bits = static_cast<uint16_t>(krvHelper::ConvertUShort2KvnLedState(static_cast<uint16_t>(state)));
    // LED B lives in bits 4–6. The mask 0xFF8F clears exactly those three bits and keeps LED A and
    // every other bit.
    io.WriteReg(RegLedStates, static_cast<uint16_t>((io.ReadMirrorReg(RegLedStates) & 0xFF8F) | (bits << 4)));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::LedState KorvelCam::GetLedBState() try {
    // Shifts LED B's field down by four and keeps three bits.
    return krvHelper::ConvertUShort2KvnLedState((Io("GetLedBState").ReadMirrorReg(RegLedStates) >> 4) & 7);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetLedBrightness(double PercentIntensity) try {
    CameraIo& io = Io("SetLedBrightness");
    const double percent = ClampSetting(PercentIntensity, 0.0, 100.0, "input led brightness", __LINE__);
    // Returns early when the bounded percent matches the current reading, which skips both the
    // write and the cooler suspension.
    if (krvHelper::IsEqual(percent, GetLedBrightness())) return;
    // The level is a truncated fraction of the illumination mask. For example, 50% of a mask of
    // 255 gives 127.
    const auto level = static_cast<uint16_t>(percent / 100.0 * GetIlluminationMask());
    // The lambda captures io and level by reference, and both outlive the call. The write happens
    // inside WithCoolerSuspended.
    WithCoolerSuspended([&] { io.WriteReg(RegLedBrightness, level); });
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetLedBrightness() try {
    const double level = Io("GetLedBrightness").ReadMirrorReg(RegLedBrightness);
    // Inverse of the setter: a level of 127 over a mask of 255 reads as about 49.8%.
    return level / GetIlluminationMask() * 100.0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetIoPortAssignment(uint16_t assignment) try {
    // Only the six port lines are written. The getter returns the mirror unmasked.
    Io("SetIoPortAssignment").WriteReg(RegIoAssignment, assignment & IoLines);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetIoPortAssignment() try {
    return Io("GetIoPortAssignment").ReadMirrorReg(RegIoAssignment);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetIoPortBlankingBits(uint16_t blankingBits) try {
    // Masked to the six port lines, like the other port setters.
    Io("SetIoPortBlankingBits").WriteReg(RegIoBlanking, blankingBits & IoLines);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetIoPortBlankingBits() try {
    return Io("GetIoPortBlankingBits").ReadMirrorReg(RegIoBlanking);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetIoPortDirection(uint16_t direction) try {
    // Masked to the six port lines, like the other port setters.
    Io("SetIoPortDirection").WriteReg(RegIoDirection, direction & IoLines);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetIoPortDirection() try {
    return Io("GetIoPortDirection").ReadMirrorReg(RegIoDirection);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetIoPortData(uint16_t data) try {
    // Writes register 49, but GetIoPortData reads register 90. A read therefore does not return
    // the value written here.
    Io("SetIoPortData").WriteReg(RegIoData, data & IoLines);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetIoPortData() try {
    // Reads the input register, not the data register SetIoPortData writes, and keeps only the six
    // port lines.
    return Io("GetIoPortData").ReadReg(RegIoInput) & IoLines;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}
