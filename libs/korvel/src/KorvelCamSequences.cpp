// Sequences, TDI, kinetics, flushing, downloads, and the mode and trigger forwards of the
// camera base.
#include "CameraIo.h"
#include "CcdAcqParams.h"
#include "KorvelCam.h"
#include "ModeFsm.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"

namespace {
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegControl3 = 3;
constexpr uint16_t RegImageCount = 18;
constexpr uint16_t RegFlushBinning = 19;
constexpr uint16_t RegTdiBinningRows = 44;
constexpr uint16_t RegSequenceDelay = 47;
constexpr uint16_t RegTdiRate = 48;

constexpr uint16_t FixedSequenceDelay = 0x0008;
constexpr uint16_t FlushCmdsDisabled = 0x0800;
constexpr uint16_t PostExposeFlushDisabled = 0x1000;

void setOrClear(CameraIo& io, uint16_t reg, uint16_t bit, bool set) {
    if (set) {
        io.ReadOrWriteReg(reg, bit);
    } else {
        io.ReadAndWriteReg(reg, static_cast<uint16_t>(~bit));
    }
}
}  // namespace

void KorvelCam::SetImageCount(uint16_t count) {
    CameraIo& io = Io("SetImageCount");
    if (count == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing image count  from 0 to 1", __LINE__);
        count = 1;
    }
    io.WriteReg(RegImageCount, count);
}

uint16_t KorvelCam::GetImageCount() {
    return Io("GetImageCount").ReadMirrorReg(RegImageCount);
}

uint16_t KorvelCam::GetImgSequenceCount() {
    const bool bulk = Mode("GetImgSequenceCount").IsBulkDownloadOn();
    const CameraStatusRegs status = GetStatus();
    return bulk ? status.SequenceCounter() : status.ReadyFrame();
}

void KorvelCam::SetSequenceDelay(double delay) {
    const PlatformData& p = Platform("SetSequenceDelay");
    CameraIo& io = Io("SetSequenceDelay");
    const double value =
        ClampSetting(delay, p.SequenceDelayMin, p.SequenceDelayMax, "input sequence delay ", __LINE__);
    io.WriteReg(RegSequenceDelay, static_cast<uint16_t>(value / p.SequenceDelayTick));
}

double KorvelCam::GetSequenceDelay() {
    const PlatformData& p = Platform("GetSequenceDelay");
    return Io("GetSequenceDelay").ReadMirrorReg(RegSequenceDelay) * p.SequenceDelayTick;
}

void KorvelCam::SetVariableSequenceDelay(bool variable) {
    setOrClear(Io("SetVariableSequenceDelay"), RegControl, FixedSequenceDelay, !variable);
}

bool KorvelCam::GetVariableSequenceDelay() {
    return (Io("GetVariableSequenceDelay").ReadReg(RegControl) & FixedSequenceDelay) == 0;
}

void KorvelCam::SetFastSequence(bool TurnOn) {
    Mode("SetFastSequence").SetFastSequence(TurnOn);
    if (TurnOn) {
        SetShutterCloseDelay(0);  // raised to the minimum, with the warning
    } else {
        InitShutterCloseDelay();
    }
}

bool KorvelCam::IsFastSequenceOn() {
    return Mode("IsFastSequenceOn").IsFastSequenceOn();
}

void KorvelCam::SetBulkDownload(bool TurnOn) {
    Mode("SetBulkDownload").SetBulkDownload(TurnOn);
}

bool KorvelCam::IsBulkDownloadOn() {
    return Mode("IsBulkDownloadOn").IsBulkDownloadOn();
}

void KorvelCam::SetPipelineDownload(bool TurnOn) {
    Mode("SetPipelineDownload").SetPipelineDownload(TurnOn);
}

bool KorvelCam::IsPipelineDownloadOn() {
    return Mode("IsPipelineDownloadOn").IsPipelineDownloadOn();
}

void KorvelCam::SetTdiRate(double TdiRate) {
    const PlatformData& p = Platform("SetTdiRate");
    CameraIo& io = Io("SetTdiRate");
    const double value = ClampSetting(TdiRate, p.TdiRateMin, p.TdiRateMax, "input tdi rate", __LINE__);
    io.WriteReg(RegTdiRate, static_cast<uint16_t>(value / p.TdiRateTick));
}

double KorvelCam::GetTdiRate() {
    const PlatformData& p = Platform("GetTdiRate");
    return Io("GetTdiRate").ReadMirrorReg(RegTdiRate) * p.TdiRateTick;
}

void KorvelCam::SetTdiRows(uint16_t TdiRows) {
    ModeFsm& mode = Mode("SetTdiRows");
    if (TdiRows == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing input tdi rows from 0 to 1", __LINE__);
        TdiRows = 1;
    }
    mode.SetTdiRows(TdiRows);
}

uint16_t KorvelCam::GetTdiRows() {
    return Mode("GetTdiRows").GetTdiRows();
}

void KorvelCam::SetTdiBinningRows(uint16_t bin) {
    CameraIo& io = Io("SetTdiBinningRows");
    if (bin == 0) {
        krvHelper::LogWarningMsg(fileName, "Changing input tdi bining v from 0 to 1", __LINE__);
        bin = 1;
    }
    io.WriteReg(RegTdiBinningRows, bin);
}

uint16_t KorvelCam::GetTdiBinningRows() {
    return Io("GetTdiBinningRows").ReadMirrorReg(RegTdiBinningRows);
}

uint16_t KorvelCam::GetTdiCounter() {
    const bool bulk = Mode("GetTdiCounter").IsBulkDownloadOn();
    const CameraStatusRegs status = GetStatus();
    return bulk ? status.TdiCounter() : status.ReadyFrame();
}

void KorvelCam::SetKineticsSectionHeight(uint16_t height) {
    SetTdiBinningRows(height);
}

uint16_t KorvelCam::GetKineticsSectionHeight() {
    return GetTdiBinningRows();
}

void KorvelCam::SetKineticsSections(uint16_t sections) {
    SetTdiRows(sections);
}

uint16_t KorvelCam::GetKineticsSections() {
    return GetTdiRows();
}

void KorvelCam::SetKineticsShiftInterval(double interval) {
    SetTdiRate(interval);
}

double KorvelCam::GetKineticsShiftInterval() {
    return GetTdiRate();
}

void KorvelCam::SetFlushCommands(bool Disable) {
    setOrClear(Io("SetFlushCommands"), RegControl3, FlushCmdsDisabled, Disable);
}

bool KorvelCam::AreFlushCmdsDisabled() {
    return (Io("AreFlushCmdsDisabled").ReadReg(RegControl3) & FlushCmdsDisabled) != 0;
}

void KorvelCam::SetPostExposeFlushing(bool Disable) {
    setOrClear(Io("SetPostExposeFlushing"), RegControl3, PostExposeFlushDisabled, Disable);
}

bool KorvelCam::IsPostExposeFlushingDisabled() {
    return (Io("IsPostExposeFlushingDisabled").ReadReg(RegControl3) & PostExposeFlushDisabled) != 0;
}

void KorvelCam::SetFlushBinningRows(uint16_t rows) {
    CameraIo& io = Io("SetFlushBinningRows");
    const uint16_t max = AcqParams("SetFlushBinningRows").GetMaxBinRows();
    uint16_t value = rows;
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
    io.Reset(false);
    io.WriteReg(RegFlushBinning, value);
    io.Reset(true);
}

uint16_t KorvelCam::GetFlushBinningRows() {
    return Io("GetFlushBinningRows").ReadMirrorReg(RegFlushBinning);
}

void KorvelCam::SetCameraMode(Krv::CameraMode mode) {
    Mode("SetCameraMode").SetMode(mode);
}

Krv::CameraMode KorvelCam::GetCameraMode() {
    return Mode("GetCameraMode").GetMode();
}

void KorvelCam::SetExternalTrigger(bool TurnOn, Krv::TriggerMode trigMode, Krv::TriggerType trigType) {
    Mode("SetExternalTrigger").SetExternalTrigger(TurnOn, trigMode, trigType);
}

bool KorvelCam::IsTriggerNormEachOn() {
    return Mode("IsTriggerNormEachOn").IsTriggerNormEachOn();
}

bool KorvelCam::IsTriggerNormGroupOn() {
    return Mode("IsTriggerNormGroupOn").IsTriggerNormGroupOn();
}

bool KorvelCam::IsTriggerTdiKinEachOn() {
    return Mode("IsTriggerTdiKinEachOn").IsTriggerTdiKinEachOn();
}

bool KorvelCam::IsTriggerTdiKinGroupOn() {
    return Mode("IsTriggerTdiKinGroupOn").IsTriggerTdiKinGroupOn();
}

bool KorvelCam::IsTriggerExternalShutterOn() {
    return Mode("IsTriggerExternalShutterOn").IsTriggerExternalShutterOn();
}

bool KorvelCam::IsTriggerExternalReadoutOn() {
    return Mode("IsTriggerExternalReadoutOn").IsTriggerExternalReadoutOn();
}
