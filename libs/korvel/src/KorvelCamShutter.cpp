// Shutter, strobe, LEDs and the six-line I/O port of the camera base.
#include "CameraIo.h"
#include "KorvelCam.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"

#include <algorithm>

namespace {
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

constexpr uint16_t ForcedOpen = 0x0800;
constexpr uint16_t ForcedClosed = 0x1000;
constexpr uint16_t ShutterAmp = 0x0080;
constexpr uint16_t ShutterOpenStatus = 0x0040;
constexpr uint16_t LedModeBits = 0x0021;
constexpr uint16_t IoLines = 0x3F;

constexpr double ShutterDelayCounts = 131070.0;  // counts per second
constexpr double ShutterDelayMin = 8e-6;
constexpr double ShutterDelayMax = 0.49996;

constexpr uint16_t clearBit(uint16_t bit) {
    return static_cast<uint16_t>(~bit);
}
}  // namespace

void KorvelCam::SetShutterState(Krv::ShutterState state) {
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
}

Krv::ShutterState KorvelCam::GetShutterState() {
    switch ((Io("GetShutterState").ReadReg(RegControl) >> 11) & 3) {
        case 0:
            return Krv::ShutterState_Normal;
        case 2:
            return Krv::ShutterState_ForceClosed;
        default:  // both bits set reads as forced open
            return Krv::ShutterState_ForceOpen;
    }
}

bool KorvelCam::IsShutterForcedOpen() {
    return (Io("IsShutterForcedOpen").ReadReg(RegControl) & ForcedOpen) != 0;
}

bool KorvelCam::IsShutterForcedClosed() {
    return (Io("IsShutterForcedClosed").ReadReg(RegControl) & (ForcedOpen | ForcedClosed)) == ForcedClosed;
}

bool KorvelCam::IsShutterOpen() {
    return (GetStatus().Status() & ShutterOpenStatus) != 0;
}

void KorvelCam::SetShutterAmpCtrl(bool TurnOn) {
    CameraIo& io = Io("SetShutterAmpCtrl");
    if (TurnOn) {
        io.ReadOrWriteReg(RegControl, ShutterAmp);
    } else {
        io.ReadAndWriteReg(RegControl, clearBit(ShutterAmp));
    }
}

bool KorvelCam::IsShutterAmpCtrlOn() {
    return (Io("IsShutterAmpCtrlOn").ReadReg(RegControl) & ShutterAmp) != 0;
}

void KorvelCam::SetShutterCloseDelay(double delay) {
    CameraIo& io = Io("SetShutterCloseDelay");
    const double value = ClampSetting(delay, ShutterDelayMin, ShutterDelayMax, "input shutter delay", __LINE__);
    io.WriteReg(RegShutterDelay, static_cast<uint16_t>(value * ShutterDelayCounts));
}

double KorvelCam::GetShutterCloseDelay() {
    return Io("GetShutterCloseDelay").ReadMirrorReg(RegShutterDelay) / ShutterDelayCounts;
}

void KorvelCam::InitShutterCloseDelay() {
    // The configuration holds milliseconds.
    SetShutterCloseDelay(std::max(ShutterDelayMin, CamData("InitShutterCloseDelay").m_MetaData.ShutterCloseDelay / 1000));
}

void KorvelCam::SetShutterStrobePosition(double position) {
    const PlatformData& p = Platform("SetShutterStrobePosition");
    CameraIo& io = Io("SetShutterStrobePosition");
    const double value =
        ClampSetting(position, p.StrobePositionMin, p.StrobePositionMax, "input strobe position", __LINE__);
    io.WriteReg(RegStrobePosition, static_cast<uint16_t>((value - p.StrobePositionMin) / p.StrobePositionTick));
}

double KorvelCam::GetShutterStrobePosition() {
    const PlatformData& p = Platform("GetShutterStrobePosition");
    return Io("GetShutterStrobePosition").ReadMirrorReg(RegStrobePosition) * p.StrobePositionTick +
           p.StrobePositionMin;
}

void KorvelCam::SetShutterStrobePeriod(double period) {
    const PlatformData& p = Platform("SetShutterStrobePeriod");
    CameraIo& io = Io("SetShutterStrobePeriod");
    const double value = ClampSetting(period, p.StrobePeriodMin, p.StrobePeriodMax, "input strobe period", __LINE__);
    io.WriteReg(RegStrobePeriod, static_cast<uint16_t>((value - p.StrobePeriodMin) / p.StrobePeriodTick));
}

double KorvelCam::GetShutterStrobePeriod() {
    const PlatformData& p = Platform("GetShutterStrobePeriod");
    return Io("GetShutterStrobePeriod").ReadMirrorReg(RegStrobePeriod) * p.StrobePeriodTick + p.StrobePeriodMin;
}

void KorvelCam::SetLedMode(Krv::LedMode mode) {
    CameraIo& io = Io("SetLedMode");
    if (mode != Krv::LedMode_0 && mode != Krv::LedMode_1 && mode != Krv::LedMode_2) {
        krvHelper::throwRuntimeException(fileName, "Invalid led mode: " + std::to_string(mode), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    const uint16_t value = io.ReadReg(RegControl);
    uint16_t next = static_cast<uint16_t>(value & clearBit(LedModeBits));
    if (mode == Krv::LedMode_0) next |= 0x0001;
    if (mode == Krv::LedMode_1) next |= 0x0020;
    io.WriteReg(RegControl, next);
}

Krv::LedMode KorvelCam::GetLedMode() {
    switch (Io("GetLedMode").ReadReg(RegControl) & LedModeBits) {
        case 0x0001:
            return Krv::LedMode_0;
        case 0x0020:
            return Krv::LedMode_1;
        default:
            return Krv::LedMode_2;
    }
}

void KorvelCam::SetLedAState(Krv::LedState state) {
    CameraIo& io = Io("SetLedAState");
    // A state beyond three bits would spill into the other LED's field.
    const uint16_t bits = static_cast<uint16_t>(krvHelper::ConvertUShort2KvnLedState(static_cast<uint16_t>(state)));
    io.WriteReg(RegLedStates, static_cast<uint16_t>((io.ReadMirrorReg(RegLedStates) & clearBit(0x0007)) | bits));
}

Krv::LedState KorvelCam::GetLedAState() {
    return krvHelper::ConvertUShort2KvnLedState(Io("GetLedAState").ReadMirrorReg(RegLedStates) & 7);
}

void KorvelCam::SetLedBState(Krv::LedState state) {
    CameraIo& io = Io("SetLedBState");
    const uint16_t bits = static_cast<uint16_t>(krvHelper::ConvertUShort2KvnLedState(static_cast<uint16_t>(state)));
    io.WriteReg(RegLedStates, static_cast<uint16_t>((io.ReadMirrorReg(RegLedStates) & 0xFF8F) | (bits << 4)));
}

Krv::LedState KorvelCam::GetLedBState() {
    return krvHelper::ConvertUShort2KvnLedState((Io("GetLedBState").ReadMirrorReg(RegLedStates) >> 4) & 7);
}

void KorvelCam::SetLedBrightness(double PercentIntensity) {
    CameraIo& io = Io("SetLedBrightness");
    const double percent = ClampSetting(PercentIntensity, 0.0, 100.0, "input led brightness", __LINE__);
    if (krvHelper::IsEqual(percent, GetLedBrightness())) return;
    const auto level = static_cast<uint16_t>(percent / 100.0 * GetIlluminationMask());
    WithCoolerSuspended([&] { io.WriteReg(RegLedBrightness, level); });
}

double KorvelCam::GetLedBrightness() {
    const double level = Io("GetLedBrightness").ReadMirrorReg(RegLedBrightness);
    return level / GetIlluminationMask() * 100.0;
}

void KorvelCam::SetIoPortAssignment(uint16_t assignment) {
    Io("SetIoPortAssignment").WriteReg(RegIoAssignment, assignment & IoLines);
}

uint16_t KorvelCam::GetIoPortAssignment() {
    return Io("GetIoPortAssignment").ReadMirrorReg(RegIoAssignment);
}

void KorvelCam::SetIoPortBlankingBits(uint16_t blankingBits) {
    Io("SetIoPortBlankingBits").WriteReg(RegIoBlanking, blankingBits & IoLines);
}

uint16_t KorvelCam::GetIoPortBlankingBits() {
    return Io("GetIoPortBlankingBits").ReadMirrorReg(RegIoBlanking);
}

void KorvelCam::SetIoPortDirection(uint16_t direction) {
    Io("SetIoPortDirection").WriteReg(RegIoDirection, direction & IoLines);
}

uint16_t KorvelCam::GetIoPortDirection() {
    return Io("GetIoPortDirection").ReadMirrorReg(RegIoDirection);
}

void KorvelCam::SetIoPortData(uint16_t data) {
    Io("SetIoPortData").WriteReg(RegIoData, data & IoLines);
}

uint16_t KorvelCam::GetIoPortData() {
    return Io("GetIoPortData").ReadReg(RegIoInput) & IoLines;
}
