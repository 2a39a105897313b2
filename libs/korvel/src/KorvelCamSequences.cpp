// Sequences, TDI, kinetics, flushing, downloads, and the mode and trigger forwards of the
// camera base.
#include <exception>

#include "CameraIo.h"
#include "CcdAcqParams.h"
#include "KorvelCam.h"
#include "ModeFsm.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"

namespace {
// These are register addresses. RegControl and RegControl3 hold several flags each, so they are
// changed one bit at a time through setOrClear and never written whole.
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegControl3 = 3;
constexpr uint16_t RegImageCount = 18;
constexpr uint16_t RegFlushBinning = 19;
constexpr uint16_t RegTdiBinningRows = 44;
constexpr uint16_t RegSequenceDelay = 47;
constexpr uint16_t RegTdiRate = 48;

// This is a single-bit mask in RegControl. The two masks after it are bits in RegControl3.
constexpr uint16_t FixedSequenceDelay = 0x0008;
constexpr uint16_t FlushCmdsDisabled = 0x0800;
constexpr uint16_t PostExposeFlushDisabled = 0x1000;

// Setting ORs the bit in, and clearing ANDs with its complement, so the other bits in the register
// keep their values. For 0x0800, clearing ANDs with 0xF7FF. The cast is needed because ~ promotes
// the uint16_t to int.
void setOrClear(CameraIo& io, uint16_t reg, uint16_t bit, bool set) {
    if (set) {
        io.ReadOrWriteReg(reg, bit);
    } else {
        io.ReadAndWriteReg(reg, static_cast<uint16_t>(~bit));
    }
}
}  // namespace

void KorvelCam::SetImageCount(uint16_t count) try {
    CameraIo& io = Io("SetImageCount");
    // An image count of zero is replaced by one and logged, so the register never holds zero
    // through this setter.
    if (count == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing image count  from 0 to 1", __LINE__);
        count = 1;
    }
    io.WriteReg(RegImageCount, count);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetImageCount() try {
    // The plain settings are read back with ReadMirrorReg. The flag getters further down use
    // ReadReg on the control registers.
    return Io("GetImageCount").ReadMirrorReg(RegImageCount);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetImgSequenceCount() try {
    // In bulk download the status register's sequence counter is reported; otherwise its
    // ready-frame value is. The mode is read before the status.
    const bool bulk = Mode("GetImgSequenceCount").IsBulkDownloadOn();
    const CameraStatusRegs status = GetStatus();
    return bulk ? status.SequenceCounter() : status.ReadyFrame();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetSequenceDelay(double delay) try {
    const PlatformData& p = Platform("SetSequenceDelay");
    CameraIo& io = Io("SetSequenceDelay");
    // The delay is clamped into the platform's minimum and maximum, divided by the tick, and
    // truncated toward zero. With a tick of 0.001, an input of 0.0255 becomes 25.5, then 25. For
    // the cast to hold, the platform's maximum divided by its tick must stay within 65535.
    const double value =
        ClampSetting(delay, p.SequenceDelayMin, p.SequenceDelayMax, "input sequence delay ", __LINE__);
    io.WriteReg(RegSequenceDelay, static_cast<uint16_t>(value / p.SequenceDelayTick));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetSequenceDelay() try {
    const PlatformData& p = Platform("GetSequenceDelay");
    // The register count is multiplied back by the tick, so the part lost to truncation does not
    // return. In the example, 0.0255 reads back as 0.025.
    return Io("GetSequenceDelay").ReadMirrorReg(RegSequenceDelay) * p.SequenceDelayTick;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetVariableSequenceDelay(bool variable) try {
    // "Variable" means the fixed-delay bit is cleared, so the flag is inverted before being passed
    // in. Passing true clears the bit.
    setOrClear(Io("SetVariableSequenceDelay"), RegControl, FixedSequenceDelay, !variable);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::GetVariableSequenceDelay() try {
    // This reads the control register itself, not a mirror, and reports variable delay when the
    // fixed bit is zero.
    return (Io("GetVariableSequenceDelay").ReadReg(RegControl) & FixedSequenceDelay) == 0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetFastSequence(bool TurnOn) try {
    // The mode is changed first, then the shutter close delay is adjusted. Turning the mode off
    // restores the delay through InitShutterCloseDelay, not to any earlier value.
    Mode("SetFastSequence").SetFastSequence(TurnOn);
    if (TurnOn) {
        SetShutterCloseDelay(0);  // raised to the minimum, with the warning
    } else {
        InitShutterCloseDelay();
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsFastSequenceOn() try {
    return Mode("IsFastSequenceOn").IsFastSequenceOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetBulkDownload(bool TurnOn) try {
    Mode("SetBulkDownload").SetBulkDownload(TurnOn);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsBulkDownloadOn() try {
    return Mode("IsBulkDownloadOn").IsBulkDownloadOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetPipelineDownload(bool TurnOn) try {
    Mode("SetPipelineDownload").SetPipelineDownload(TurnOn);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsPipelineDownloadOn() try {
    return Mode("IsPipelineDownloadOn").IsPipelineDownloadOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetTdiRate(double TdiRate) try {
    const PlatformData& p = Platform("SetTdiRate");
    CameraIo& io = Io("SetTdiRate");
    // This follows the sequence-delay path: the rate is clamped to the platform range, divided by
    // the TDI tick and truncated into the register.
    const double value = ClampSetting(TdiRate, p.TdiRateMin, p.TdiRateMax, "input tdi rate", __LINE__);
    io.WriteReg(RegTdiRate, static_cast<uint16_t>(value / p.TdiRateTick));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetTdiRate() try {
    const PlatformData& p = Platform("GetTdiRate");
    return Io("GetTdiRate").ReadMirrorReg(RegTdiRate) * p.TdiRateTick;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetTdiRows(uint16_t TdiRows) try {
    ModeFsm& mode = Mode("SetTdiRows");
    // TDI rows are stored in the mode state machine, not in a register. Zero becomes one with a
    // warning.
    if (TdiRows == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing input tdi rows from 0 to 1", __LINE__);
        TdiRows = 1;
    }
    mode.SetTdiRows(TdiRows);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetTdiRows() try {
    return Mode("GetTdiRows").GetTdiRows();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetTdiBinningRows(uint16_t bin) try {
    CameraIo& io = Io("SetTdiBinningRows");
    // A binning of zero is raised to one and logged before the register is written.
    if (bin == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing input tdi bining v from 0 to 1", __LINE__);
        bin = 1;
    }
    io.WriteReg(RegTdiBinningRows, bin);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetTdiBinningRows() try {
    return Io("GetTdiBinningRows").ReadMirrorReg(RegTdiBinningRows);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetTdiCounter() try {
    // This follows GetImgSequenceCount, but in bulk mode it returns the TDI counter instead of the
    // sequence counter.
    const bool bulk = Mode("GetTdiCounter").IsBulkDownloadOn();
    const CameraStatusRegs status = GetStatus();
    return bulk ? status.TdiCounter() : status.ReadyFrame();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetKineticsSectionHeight(uint16_t height) try {
    // Kinetics has no storage of its own. Section height is the TDI binning-rows register,
    // sections are TDI rows, and the shift interval is the TDI rate. Setting a kinetics value
    // therefore changes the TDI one, and zeros are raised to one with the TDI warnings.
    SetTdiBinningRows(height);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetKineticsSectionHeight() try {
    return GetTdiBinningRows();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetKineticsSections(uint16_t sections) try {
    SetTdiRows(sections);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetKineticsSections() try {
    return GetTdiRows();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetKineticsShiftInterval(double interval) try {
    // The inner TDI call already rethrows through RethrowAsKorvelError. This handler then catches
    // that result and passes it through the same call again.
    SetTdiRate(interval);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetKineticsShiftInterval() try {
    return GetTdiRate();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetFlushCommands(bool Disable) try {
    // The argument means "disable": true sets the FlushCmdsDisabled bit, and false clears it.
    setOrClear(Io("SetFlushCommands"), RegControl3, FlushCmdsDisabled, Disable);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::AreFlushCmdsDisabled() try {
    return (Io("AreFlushCmdsDisabled").ReadReg(RegControl3) & FlushCmdsDisabled) != 0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetPostExposeFlushing(bool Disable) try {
    // True sets PostExposeFlushDisabled, and the getter below reports true while that bit is set.
    setOrClear(Io("SetPostExposeFlushing"), RegControl3, PostExposeFlushDisabled, Disable);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsPostExposeFlushingDisabled() try {
    return (Io("IsPostExposeFlushingDisabled").ReadReg(RegControl3) & PostExposeFlushDisabled) != 0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetFlushBinningRows(uint16_t rows) try {
    CameraIo& io = Io("SetFlushBinningRows");
    // The upper limit is the acquisition parameters' maximum row binning.
    const uint16_t max = AcqParams("SetFlushBinningRows").GetMaxBinRows();
    uint16_t value = rows;
    // Both tests look at the original input, not the adjusted value. With a maximum of 16, an
    // input of 20 becomes 16 and an input of 0 becomes 1, each with its own warning.
    if (rows == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing input flush binning rows from 0 to 1", __LINE__);
        value = 1;
    }
    if (rows > max) {
        krvHelper::LogWarningMsg(fileName,
                                 "Changing input flush binning rows from " + std::to_string(rows) + " to " +
                                     std::to_string(max),
                                 __LINE__);
        value = max;
    }
    // The register write is enclosed between Reset(false) and Reset(true). Those calls stay paired
    // around the write.
    io.Reset(false);
    io.WriteReg(RegFlushBinning, value);
    io.Reset(true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetFlushBinningRows() try {
    return Io("GetFlushBinningRows").ReadMirrorReg(RegFlushBinning);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetCameraMode(Krv::CameraMode mode) try {
    // Camera mode and all trigger settings live in the mode state machine, and this code only
    // forwards them.
    Mode("SetCameraMode").SetMode(mode);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::CameraMode KorvelCam::GetCameraMode() try {
    return Mode("GetCameraMode").GetMode();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetExternalTrigger(bool TurnOn, Krv::TriggerMode trigMode, Krv::TriggerType trigType) try {
    // The trigger mode and type are passed on together with the on/off flag. How they combine is
    // decided by ModeFsm::SetExternalTrigger.
    Mode("SetExternalTrigger").SetExternalTrigger(TurnOn, trigMode, trigType);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsTriggerNormEachOn() try {
    // Each trigger query below forwards a single flag from the mode state machine. None of them
    // reads a register here.
    return Mode("IsTriggerNormEachOn").IsTriggerNormEachOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsTriggerNormGroupOn() try {
    return Mode("IsTriggerNormGroupOn").IsTriggerNormGroupOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsTriggerTdiKinEachOn() try {
    return Mode("IsTriggerTdiKinEachOn").IsTriggerTdiKinEachOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsTriggerTdiKinGroupOn() try {
    return Mode("IsTriggerTdiKinGroupOn").IsTriggerTdiKinGroupOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsTriggerExternalShutterOn() try {
    return Mode("IsTriggerExternalShutterOn").IsTriggerExternalShutterOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsTriggerExternalReadoutOn() try {
    return Mode("IsTriggerExternalReadoutOn").IsTriggerExternalReadoutOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}
