// Mode transitions and everything that writes the trigger registers.
#include "ModeFsm.h"

#include "CameraIo.h"
#include "KrvLogger.h"
#include "KvnCamData.h"
#include "krvHelper.h"

namespace {
// Register addresses passed to CameraIo's read, write and read-modify-write calls.
constexpr uint16_t RegCommand = 0;
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegControl3 = 3;
constexpr uint16_t RegIoAssignment = 51;
constexpr uint16_t RegTdiRows = 54;
constexpr uint16_t RegTriggers = 59;

// PipelineBit lives in RegCommand; FastSequenceBit, ReadoutIoBit and ShutterTriggerBit in
// RegControl; TestModeBit in RegControl3; IoTriggerInputBit in RegIoAssignment; and the four
// trigger masks in RegTriggers.
constexpr uint16_t PipelineBit = 0x0080;
constexpr uint16_t FastSequenceBit = 0x0004;
constexpr uint16_t ReadoutIoBit = 0x0200;
constexpr uint16_t ShutterTriggerBit = 0x4000;
constexpr uint16_t TestModeBit = 0x8000;
constexpr uint16_t IoTriggerInputBit = 0x0001;
constexpr uint16_t TdiKinGroupMask = 0x0001;
constexpr uint16_t TdiKinEachMask = 0x0002;
constexpr uint16_t NormEachMask = 0x0004;
constexpr uint16_t NormGroupMask = 0x0008;

// Turns a set of bits into the AND mask that clears only them, e.g. complement(0x0080) is 0xFF7F.
// The cast is needed because ~ promotes to int, which would give a negative value.
uint16_t complement(uint16_t bits) {
    return static_cast<uint16_t>(~bits);
}
}  // namespace

// Sets the pipeline bit without touching m_IsPipelineDownloadOn; that flag starts true, so the two
// agree from construction on.
ModeFsm::ModeFsm(std::shared_ptr<CameraIo>& camIo, std::shared_ptr<CKvnCamData>& camData, uint16_t firmwareRev)
    : m_CamIo(camIo), m_CamData(camData), m_FirmwareRev(firmwareRev) {
    m_CamIo->ReadOrWriteReg(RegCommand, PipelineBit);
}

ModeFsm::~ModeFsm() = default;

void ModeFsm::Warn(const std::string& unit, const std::string& message, int line) const {
    krvHelper::LogWarningMsg(unit, message, line);
}

// Reads the register from the camera on every call; no value is cached.
bool ModeFsm::IsRegBitSet(uint16_t reg, uint16_t bit) const {
    return (m_CamIo->ReadReg(reg) & bit) != 0;
}

// The return after the switch covers a query value outside the enum.
bool ModeFsm::ReadTrigger(TriggerQuery query) const {
    switch (query) {
        case NormEach:
            return IsRegBitSet(RegTriggers, NormEachMask);
        case NormGroup:
            return IsRegBitSet(RegTriggers, NormGroupMask);
        case TdiKinEach:
            return IsRegBitSet(RegTriggers, TdiKinEachMask);
        case TdiKinGroup:
            return IsRegBitSet(RegTriggers, TdiKinGroupMask);
        case ExternalShutter:
            return (m_CamIo->ReadMirrorReg(RegControl) & ShutterTriggerBit) != 0;
        case ExternalReadout:
            return IsRegBitSet(RegControl, ReadoutIoBit);
    }
    return false;
}

// Asking for the current mode returns without any register access. The old mode's bits are cleared
// before the new mode's are set, and m_CurrentMode changes only after both steps return, so a
// throw leaves the recorded mode as it was. An invalid mode recurses once with CameraMode_Normal,
// which is always valid; if the camera is already in normal mode, that call returns immediately.
void ModeFsm::SetMode(Krv::CameraMode mode) {
    if (mode == m_CurrentMode) return;
    if (IsModeValid(mode)) {
        ExitOldMode();
        EnterNewMode(mode);
        // The old mode is saved before it is overwritten, for the log line.
        const Krv::CameraMode old = m_CurrentMode;
        m_CurrentMode = mode;
        KrvLogger::Instance().Write(KrvLogger::Level_Detail, "info",
                                    krvHelper::mkMsg(m_fileName,
                                                     "Succesfully transitioned from mode " + std::to_string(old) +
                                                         " to mode " + std::to_string(mode),
                                                     __LINE__));
        return;
    }
    Warn(m_fileName,
         "Invalid mode detected " + std::to_string(mode) + " setting camera to mode " +
             std::to_string(Krv::CameraMode_Normal),
         __LINE__);
    SetMode(Krv::CameraMode_Normal);
}

// Warns as a side effect whenever it refuses. ExternalTrigger and ExternalShutter are always
// refused; TDI and Kinetics depend on the subclass's availability checks.
bool ModeFsm::IsModeValid(Krv::CameraMode mode) {
    switch (mode) {
        case Krv::CameraMode_Normal:
        case Krv::CameraMode_Test:
            return true;
        case Krv::CameraMode_TDI:
            if (IsTdiAvailable()) return true;
            Warn(m_fileName, "TDI mode not supported", __LINE__);
            return false;
        case Krv::CameraMode_ExternalTrigger:
            Warn(m_fileName, "Krv::CameraMode_ExternalTrigger depericated", __LINE__);
            return false;
        case Krv::CameraMode_ExternalShutter:
            Warn(m_fileName, "Krv::CameraMode_ExternalShutter depericated", __LINE__);
            return false;
        case Krv::CameraMode_Kinetics:
            if (IsKineticsAvailable()) return true;
            Warn(m_fileName, "Kinetics mode not supported", __LINE__);
            return false;
    }
    // No such mode: refused, and the caller's fallback message says which.
    return false;
}

// Only test mode has register state to undo here; clearing TestModeBit keeps every other bit of
// register 3.
void ModeFsm::ExitOldMode() {
    if (m_CurrentMode == Krv::CameraMode_Test) m_CamIo->ReadAndWriteReg(RegControl3, complement(TestModeBit));
}

// Only test mode writes a register on entry; TDI, kinetics and normal change only m_CurrentMode.
void ModeFsm::EnterNewMode(Krv::CameraMode mode) {
    if (mode == Krv::CameraMode_Test) m_CamIo->ReadOrWriteReg(RegControl3, TestModeBit);
}

// Availability is checked first. Asking to turn on an unavailable trigger throws BadArgument,
// while turning one off only warns and returns. Known modes dispatch and return; any other value
// reaches the throw after the switch.
void ModeFsm::SetExternalTrigger(bool on, Krv::TriggerMode mode, Krv::TriggerType type) {
    const bool available = IsExternalTriggerAvailable(mode);
    if (on && !available) {
        krvHelper::throwRuntimeException(m_fileName, "Cannot activate trigger mode " + std::to_string(mode),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    if (!available) {
        Warn(m_fileName, "External trigger not available, exiting without setting", __LINE__);
        return;
    }
    switch (mode) {
        case Krv::TriggerMode_Normal:
        case Krv::TriggerMode_TdiKinetics:
            SetNormTdiKinTriggers(on, mode, type);
            return;
        case Krv::TriggerMode_ExternalShutter:
            SetShutterTrigger(on);
            return;
        case Krv::TriggerMode_ExternalReadoutIo:
            SetReadoutIoTrigger(on);
            return;
    }
    krvHelper::throwRuntimeException(m_fileName, "Invalid trigger mode " + std::to_string(mode), __LINE__,
                                     Krv::ErrorType_BadArgument);
}

// Repeats the mode check, so a direct call with any other mode throws instead of writing
// registers.
void ModeFsm::SetNormTdiKinTriggers(bool on, Krv::TriggerMode mode, Krv::TriggerType type) {
    if (mode == Krv::TriggerMode_TdiKinetics) {
        SetTdiKinTrigger(on, type);
    } else if (mode == Krv::TriggerMode_Normal) {
        SetNormTrigger(on, type);
    } else {
        krvHelper::throwRuntimeException(m_fileName, "Invalid trigger mode " + std::to_string(mode), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
}

// On sets the type's bit and also the IO assignment bit through TurnTrigOn; off clears only that
// bit, e.g. Each off ANDs register 59 with 0xFFFB.
void ModeFsm::SetNormTrigger(bool on, Krv::TriggerType type) {
    const uint16_t mask = GetNormTrigMask(type);
    if (on) {
        TurnTrigOn(mask);
    } else {
        TurnTrigOff(complement(mask));
    }
}

// The TDI-kinetics each and group triggers exclude each other: turning one on while the other
// reads back as on throws, while turning either off is never refused. The normal triggers have no
// such check.
void ModeFsm::SetTdiKinTrigger(bool on, Krv::TriggerType type) {
    if (type == Krv::TriggerType_Group) {
        if (on && IsTriggerTdiKinEachOn()) {
            krvHelper::throwRuntimeException(m_fileName,
                                             "Error cannot set tdi-kinetics group trigger: each trigger on",
                                             __LINE__, Krv::ErrorType_BadArgument);
        }
        if (on) {
            TurnTrigOn(TdiKinGroupMask);
        } else {
            TurnTrigOff(complement(TdiKinGroupMask));
        }
    } else if (type == Krv::TriggerType_Each) {
        if (on && IsTriggerTdiKinGroupOn()) {
            krvHelper::throwRuntimeException(m_fileName,
                                             "Error cannot set tdi-kinetics each trigger: group trigger on",
                                             __LINE__, Krv::ErrorType_BadArgument);
        }
        // Each row group waits for its own trigger, so the camera's row count is 0 meanwhile.
        if (on) {
            // The row count is zeroed before the trigger bit is set. Turning the trigger off
            // restores m_TdiRows, the last value given to SetTdiRows (1 if none was given), before
            // clearing the bit.
            m_CamIo->WriteReg(RegTdiRows, 0);
            TurnTrigOn(TdiKinEachMask);
        } else {
            m_CamIo->WriteReg(RegTdiRows, m_TdiRows);
            TurnTrigOff(complement(TdiKinEachMask));
        }
    } else {
        krvHelper::throwRuntimeException(m_fileName, "Invalid trigger type " + std::to_string(type), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
}

// A read-modify-write of register 2 that keeps its other bits; the on state is read back from the
// mirror register.
void ModeFsm::SetShutterTrigger(bool on) {
    if (on) {
        m_CamIo->ReadOrWriteReg(RegControl, ShutterTriggerBit);
    } else {
        m_CamIo->ReadAndWriteReg(RegControl, complement(ShutterTriggerBit));
    }
}

void ModeFsm::SetReadoutIoTrigger(bool on) {
    if (on) {
        m_CamIo->ReadOrWriteReg(RegControl, ReadoutIoBit);
    } else {
        m_CamIo->ReadAndWriteReg(RegControl, complement(ReadoutIoBit));
    }
}

// Maps Each to 0x0004 and Group to 0x0008; any other type throws BadArgument.
uint16_t ModeFsm::GetNormTrigMask(Krv::TriggerType type) {
    if (type == Krv::TriggerType_Each) return NormEachMask;
    if (type == Krv::TriggerType_Group) return NormGroupMask;
    krvHelper::throwRuntimeException(m_fileName, "Invalid trigger type " + std::to_string(type), __LINE__,
                                     Krv::ErrorType_BadArgument);
}

uint16_t ModeFsm::GetTdiKinTrigMask(Krv::TriggerType type) {
    if (type == Krv::TriggerType_Each) return TdiKinEachMask;
    if (type == Krv::TriggerType_Group) return TdiKinGroupMask;
    krvHelper::throwRuntimeException(m_fileName, "Invalid trigger type " + std::to_string(type), __LINE__,
                                     Krv::ErrorType_BadArgument);
}

// The IO assignment bit is set before the trigger bit. TurnTrigOff never clears it; only
// DisableIoPortBit does.
void ModeFsm::TurnTrigOn(uint16_t mask) {
    EnableIoPortBit();
    m_CamIo->ReadOrWriteReg(RegTriggers, mask);
}

void ModeFsm::TurnTrigOff(uint16_t andMask) {
    m_CamIo->ReadAndWriteReg(RegTriggers, andMask);
}

// Checks the mirror copy first and writes only when the bit is clear, so repeated trigger-on calls
// cost no extra write.
void ModeFsm::EnableIoPortBit() {
    if ((m_CamIo->ReadMirrorReg(RegIoAssignment) & IoTriggerInputBit) == 0) {
        m_CamIo->ReadOrWriteReg(RegIoAssignment, IoTriggerInputBit);
    }
}

// Leaves the bit set while any of the four register-59 triggers reads as on; the shutter and
// readout triggers are not consulted.
void ModeFsm::DisableIoPortBit() {
    if (IsTriggerNormEachOn() || IsTriggerNormGroupOn() || IsTriggerTdiKinEachOn() || IsTriggerTdiKinGroupOn()) {
        return;
    }
    m_CamIo->ReadAndWriteReg(RegIoAssignment, complement(IoTriggerInputBit));
}

// The list order is fixed: normal each, normal group, TDI-kinetics each, TDI-kinetics group,
// shutter, readout. Shutter and readout are reported with TriggerType_Each.
std::vector<ModeFsm::Trigger> ModeFsm::GetTrigsThatAreOn() {
    std::vector<Trigger> on;
    if (IsTriggerNormEachOn()) on.emplace_back(Krv::TriggerMode_Normal, Krv::TriggerType_Each);
    if (IsTriggerNormGroupOn()) on.emplace_back(Krv::TriggerMode_Normal, Krv::TriggerType_Group);
    if (IsTriggerTdiKinEachOn()) on.emplace_back(Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Each);
    if (IsTriggerTdiKinGroupOn()) on.emplace_back(Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Group);
    if (IsTriggerExternalShutterOn()) on.emplace_back(Krv::TriggerMode_ExternalShutter, Krv::TriggerType_Each);
    if (IsTriggerExternalReadoutOn()) on.emplace_back(Krv::TriggerMode_ExternalReadoutIo, Krv::TriggerType_Each);
    return on;
}

// Turning fast sequences off is never refused. Turning them on requires an interline CCD according
// to the metadata, and the normal each trigger must be off.
void ModeFsm::SetFastSequence(bool on) {
    if (!on) {
        m_CamIo->ReadAndWriteReg(RegControl, complement(FastSequenceBit));
        return;
    }
    if (!IsInterlineCcd()) {
        krvHelper::throwRuntimeException(m_fileName,
                                         "Cannot turn on fast sequences camera doesn't have a interline ccd.",
                                         __LINE__, Krv::ErrorType_NotSupported);
    }
    if (IsTriggerNormEachOn()) {
        krvHelper::throwRuntimeException(m_fileName, "Cannot turn on fast sequences TriggerNormalEach on",
                                         __LINE__, Krv::ErrorType_WrongState);
    }
    m_CamIo->ReadOrWriteReg(RegControl, FastSequenceBit);
}

bool ModeFsm::IsFastSequenceOn() {
    return IsRegBitSet(RegControl, FastSequenceBit);
}

// Reads whatever object m_CamData holds now, so it follows UpdateKvnCamData.
bool ModeFsm::IsInterlineCcd() const {
    return m_CamData->m_MetaData.InterlineCCD;
}

// On Ethernet a request to turn pipelining on returns before both the write and the flag update,
// so the flag keeps its old value. Turning it off clears the bit on every interface.
void ModeFsm::SetPipelineDownload(bool on) {
    if (on) {
        // Ethernet cameras download each image whole.
        if (m_CamIo->GetInterfaceType() == CamModel::Interface_Ethernet) return;
        m_CamIo->ReadOrWriteReg(RegCommand, PipelineBit);
    } else {
        m_CamIo->ReadAndWriteReg(RegCommand, complement(PipelineBit));
    }
    m_IsPipelineDownloadOn = on;
}

// The stored count is what SetTdiTrigger restores when the each trigger goes off.
void ModeFsm::SetTdiRows(uint16_t rows) {
    m_TdiRows = rows;
    // While each row group waits for its own trigger the camera's count stays 0.
    if (!IsTriggerTdiKinEachOn()) m_CamIo->WriteReg(RegTdiRows, rows);
}

// Shares ownership of the new object; IsInterlineCcd reads from it afterwards.
void ModeFsm::UpdateKvnCamData(std::shared_ptr<CKvnCamData>& camData) {
    m_CamData = camData;
}
