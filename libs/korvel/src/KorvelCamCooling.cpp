// Cooling, temperatures and fan of the camera base. New converter values (fan level, LED
// brightness) are loaded with a running cooler suspended.
#include <cmath>
#include <exception>

#include "CameraIo.h"
#include "KorvelCam.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"

namespace {
// Cooling registers. SuspendRequest is set in register 2, and SuspendAck is read back from status
// register 91.
constexpr uint16_t RegCommand1 = 1;
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegControl3 = 3;
constexpr uint16_t RegFanLevel = 25;
constexpr uint16_t RegCoolerSetPoint = 55;
constexpr uint16_t RegCoolerBackoff = 60;
constexpr uint16_t RegStatus = 91;

constexpr uint16_t CoolerOn = 0x0200;
constexpr uint16_t CoolerOff = 0x0400;
constexpr uint16_t FanLoad = 0x4000;
constexpr uint16_t SuspendRequest = 0x2000;
constexpr uint16_t SuspendAck = 0x0100;
// Ten polls 100 ms apart give a suspend or resume about one second to show in the status register
// before timing out.
constexpr int SuspendPolls = 10;
constexpr unsigned SuspendPollMs = 100;
// The temperature reads average this many status samples.
constexpr int TempReadings = 8;
}  // namespace

// NaN throws BadArgument. Any other value is clamped into [min, max], with a warning when it
// changes. Example: 50 with a range of -40 to 30 returns 30 and logs the change from 50 to 30.
double KorvelCam::ClampSetting(double value, double min, double max, const std::string& name, int line) {
    if (std::isnan(value)) {
        krvHelper::throwRuntimeException(fileName, "Invalid value nan for " + name, line,
                                         Krv::ErrorType_BadArgument);
    }
    double used = value;
    if (value < min) used = min;
    if (value > max) used = max;
    if (used != value) {
        krvHelper::LogWarningMsg(fileName,
                                 "Changing " + name + " from " + help::Double2Str(value) + " to " +
                                     help::Double2Str(used),
                                 line);
    }
    return used;
}

// Writes the on or off command word to register 1. Whether the cooler actually runs is reported
// later by GetCoolerStatus.
void KorvelCam::SetCooler(bool TurnOn) try {
    Io("SetCooler").WriteReg(RegCommand1, TurnOn ? CoolerOn : CoolerOff);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// The cooler counts as off unless bit 0x8000 is set. With it set, bits 0x4000, 0x2000 and 0x0100
// pick the state. Example: 0x8100 means suspended, while 0xC100 matches no case and falls through
// to off.
Krv::CoolerStatus KorvelCam::GetCoolerStatus() try {
    const uint16_t status = GetStatus().Status();
    if ((status & 0x8000) == 0) return Krv::CoolerStatus_Off;
    switch (status & 0xE100) {
        case 0x8000:
            return Krv::CoolerStatus_On;
        case 0xC000:
            return Krv::CoolerStatus_OnBit14;
        case 0xA000:
        case 0xE000:
            return Krv::CoolerStatus_OnBit13;
        case 0x8100:
            return Krv::CoolerStatus_Suspended;
        default:
            return Krv::CoolerStatus_Off;
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsCoolerOn() try {
    // Any state other than off counts as on, including suspended and the two bit variants.
    return GetCoolerStatus() != Krv::CoolerStatus_Off;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Returns without touching the flag when the cooler is off, so callers must start IsResumeNeeded
// at false. WithCoolerSuspended does this.
void KorvelCam::SupsendCooler(bool& IsResumeNeeded) try {
    if (!IsCoolerOn()) return;
    CameraIo& io = Io("SupsendCooler");
    io.ReadOrWriteReg(RegControl, SuspendRequest);
    try {
        WaitForCoolerSuspendBit(SuspendAck, true);
    } catch (...) {
        // Never leave the cooler suspended behind a failed request: the sensor would warm up.
        try {
            io.ReadAndWriteReg(RegControl, static_cast<uint16_t>(~SuspendRequest));
        } catch (const std::exception& e) {
            krvHelper::LogErrorMsg(fileName, std::string("Failed to resume the cooler: ") + e.what(), __LINE__);
        }
        throw;
    }
    // Set only after the acknowledgement arrives, so a failed suspend never asks the caller to
    // resume.
    IsResumeNeeded = true;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::ResumeCooler() try {
    Io("ResumeCooler").ReadAndWriteReg(RegControl, static_cast<uint16_t>(~SuspendRequest));
    // The mask is the complement of SuspendAck, so the wait below succeeds only once status bit
    // 0x0100 reads clear.
    WaitForCoolerSuspendBit(static_cast<uint16_t>(~SuspendAck), false);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Waits 100 ms before each read, for up to ten reads, then throws a timeout. When waiting for set,
// every bit of the mask must be 1. Otherwise, the value must have no bit outside the mask.
void KorvelCam::WaitForCoolerSuspendBit(uint16_t mask, bool IsWaitingForSet) try {
    CameraIo& io = Io("WaitForCoolerSuspendBit");
    for (int round = 0; round < SuspendPolls; ++round) {
        krvHelper::KorvelSleep(SuspendPollMs);
        const uint16_t value = io.ReadReg(RegStatus);
        // Example for the clear case: a mask of 0xFEFF with status 0x8000 passes, because OR gives
        // 0xFEFF. Status 0x8100 fails, because OR gives 0xFFFF.
        if (IsWaitingForSet ? (value & mask) == mask : (value | mask) == mask) return;
    }
    krvHelper::throwRuntimeException(fileName, "Waiting for temp suspension timed out.", __LINE__,
                                     Krv::ErrorType_Transfer);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetCoolerSetPoint(double point) try {
    const PlatformData& p = Platform("SetCoolerSetPoint");
    CameraIo& io = Io("SetCoolerSetPoint");
    // The set point is clamped before conversion. Counts are CcdTempOffset plus degrees divided by
    // DegreesPerCount, truncated to 16 bits.
    const double value =
        ClampSetting(point, p.CoolerSetPointMin, p.CoolerSetPointMax, "input cooler set point", __LINE__);
    io.WriteReg(RegCoolerSetPoint,
                static_cast<uint16_t>(static_cast<double>(p.CcdTempOffset) + value / p.DegreesPerCount));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetCoolerSetPoint() try {
    const PlatformData& p = Platform("GetCoolerSetPoint");
    // Only the low 12 bits are counts. The result is computed in 64 bits, so counts below the
    // offset give negative degrees instead of wrapping.
    const int64_t counts = Io("GetCoolerSetPoint").ReadReg(RegCoolerSetPoint) & 0x0FFF;
    return static_cast<double>(counts - p.CcdTempOffset) * p.DegreesPerCount;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetCoolerBackoffPoint(double point) try {
    const PlatformData& p = Platform("SetCoolerBackoffPoint");
    CameraIo& io = Io("SetCoolerBackoffPoint");
    // Zero is written directly and skips clamping, so 0 is always accepted even when it lies below
    // CoolerBackoffMin.
    if (point == 0.0) {
        io.WriteReg(RegCoolerBackoff, 0);
        return;
    }
    const double value =
        ClampSetting(point, p.CoolerBackoffMin, p.CoolerBackoffMax, "input cooler backoff point", __LINE__);
    io.WriteReg(RegCoolerBackoff, static_cast<uint16_t>(value / p.DegreesPerCount));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetCoolerBackoffPoint() try {
    const PlatformData& p = Platform("GetCoolerBackoffPoint");
    // The inverse of the set method, with no offset: counts times DegreesPerCount.
    return Io("GetCoolerBackoffPoint").ReadMirrorReg(RegCoolerBackoff) * p.DegreesPerCount;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetTempCcd() try {
    const PlatformData& p = Platform("GetTempCcd");
    uint32_t sum = 0;  // eight 16-bit readings: no wrap
    for (int i = 0; i < TempReadings; ++i) sum += GetStatus().TempCcd();
    // sum * 0.125 is the mean of the eight readings. Example: eight readings of 1000 give 1000,
    // before the offset is subtracted and the scale applied.
    return (sum * 0.125 - static_cast<double>(p.CcdTempOffset)) * p.DegreesPerCount;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::DefaultGetTempHeatsink() {
    const PlatformData& p = Platform("GetTempHeatsink");
    uint32_t sum = 0;
    // Each reading is masked to its low 12 bits before summing, unlike the CCD reading above.
    for (int i = 0; i < TempReadings; ++i) sum += GetStatus().TempHeatSink() & 0x0FFFu;
    return (sum * 0.125 - static_cast<double>(p.HeatsinkTempOffset)) * p.DegreesPerCount;
}

double KorvelCam::GetInputVoltage() try {
    const PlatformData& p = Platform("GetInputVoltage");
    // Reads a single status sample, not an average. The low 12 bits are scaled by VoltsPerCount.
    return (GetStatus().InputVoltage() & 0x0FFF) * p.VoltsPerCount;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Runs the load with the cooler suspended and resumes only if the suspend found the cooler
// running. A cooler that was off stays off.
void KorvelCam::WithCoolerSuspended(const std::function<void()>& load) {
    bool resumeNeeded = false;
    SupsendCooler(resumeNeeded);
    load();
    if (resumeNeeded) ResumeCooler();
}

void KorvelCam::DefaultSetFanMode(Krv::FanMode mode, bool PreCondCooling) {
    CameraIo& io = Io("SetFanMode");
    const PlatformData& p = Platform("SetFanMode");
    // With PreCondCooling set, a fan already in the requested mode is left alone, so the cooler is
    // never suspended for nothing.
    if (PreCondCooling && GetFanMode() == mode) return;
    uint16_t level = 0;
    switch (mode) {
        case Krv::FanMode_Off:
            level = p.FanLevelOff;
            break;
        case Krv::FanMode_Low:
            level = p.FanLevelLow;
            break;
        case Krv::FanMode_Medium:
            level = p.FanLevelMedium;
            break;
        case Krv::FanMode_High:
            level = p.FanLevelHigh;
            break;
        default:
            krvHelper::throwRuntimeException(fileName, "Invalid fan mode: " + std::to_string(mode), __LINE__,
                                             Krv::ErrorType_BadArgument);
    }
    WithCoolerSuspended([&] {
        io.WriteReg(RegFanLevel, level);
        // 0xFE7F clears bits 0x0100 and 0x0080, then 0x0080 is set again. Bit 0x0100 therefore
        // always ends up clear.
        io.WriteReg(RegControl3, static_cast<uint16_t>((io.ReadReg(RegControl3) & 0xFE7F) | 0x0080));
        // The load command follows the level and control writes, so it loads the value just
        // written.
        io.WriteReg(RegCommand1, FanLoad);
    });
}

Krv::FanMode KorvelCam::DefaultGetFanMode() {
    const PlatformData& p = Platform("GetFanMode");
    // Reads register 25 back through ReadMirrorReg and compares it with the platform levels in the
    // order off, low, medium, high. If two levels are equal, the first match wins, and an
    // unmatched value throws.
    const uint16_t level = Io("GetFanMode").ReadMirrorReg(RegFanLevel);
    if (level == p.FanLevelOff) return Krv::FanMode_Off;
    if (level == p.FanLevelLow) return Krv::FanMode_Low;
    if (level == p.FanLevelMedium) return Krv::FanMode_Medium;
    if (level == p.FanLevelHigh) return Krv::FanMode_High;
    krvHelper::throwRuntimeException(fileName, "Unknow fan DAC value: " + std::to_string(level), __LINE__,
                                     Krv::ErrorType_BadArgument);
}
