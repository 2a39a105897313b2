// What a first-generation camera offers, by firmware revision, interface and sensor.
#include "CameraIo.h"
#include "KvnCamData.h"
#include "ModeFsm.h"

namespace {
// Firmware up to and including this revision has neither kinetics nor continuous imaging. Rev 16
// is refused, while rev 17 moves on to the next check.
constexpr uint16_t LastRevWithoutKinetics = 16;
// Trigger registers are read only above this revision; at rev 26, every IsTrigger...On returns
// false without reading.
constexpr uint16_t LastRevWithoutTriggers = 26;
}  // namespace

OskaModeFsm::OskaModeFsm(std::shared_ptr<CameraIo>& camIo, std::shared_ptr<CKvnCamData>& camData,
                         uint16_t firmwareRev)
    : ModeFsm(camIo, camData, firmwareRev) {}

// Only interline CCDs are refused; every other sensor is allowed with no firmware check.
bool OskaModeFsm::IsTdiAvailable() {
    if (!IsInterlineCcd()) return true;
    Warn(m_fileName, "Interline ccds do not support TDI mode.", __LINE__);
    return false;
}

// The firmware is checked first, so an old interline camera warns only about its firmware.
bool OskaModeFsm::IsKineticsAvailable() {
    if (m_FirmwareRev <= LastRevWithoutKinetics) {
        Warn(m_fileName, "Firmware version " + std::to_string(m_FirmwareRev) + " does not support kinetics mode",
             __LINE__);
        return false;
    }
    if (!IsInterlineCcd()) return true;
    Warn(m_fileName, "Interline ccds do not support kinetics mode.", __LINE__);
    return false;
}

bool OskaModeFsm::IsContinuousImagingAvailable() {
    if (m_FirmwareRev <= LastRevWithoutKinetics) {
        Warn(m_fileName,
             "Firmware version " + std::to_string(m_FirmwareRev) + " does not support continuous imaging",
             __LINE__);
        return false;
    }
    // Only the Ethernet interface is refused here, and only once the revision check has passed.
    if (m_CamIo->GetInterfaceType() != CamModel::Interface_Ethernet) return true;
    Warn(m_fileName, "Oska Ethernet cameras do not support continuous imaging", __LINE__);
    return false;
}

// The mode only appears in the warning text; the answer depends on the firmware revision alone.
bool OskaModeFsm::IsExternalTriggerAvailable(Krv::TriggerMode mode) {
    if (TriggersReadable()) return true;
    Warn(m_fileName,
         "Firmware version " + std::to_string(m_FirmwareRev) + " does not support trigger mode " +
             std::to_string(mode) + ".",
         __LINE__);
    return false;
}

bool OskaModeFsm::TriggersReadable() const {
    return m_FirmwareRev > LastRevWithoutTriggers;
}

// The && short-circuits, so ReadTrigger is never called on firmware at or below rev 26.
bool OskaModeFsm::IsTriggerNormEachOn() {
    return TriggersReadable() && ReadTrigger(NormEach);
}

bool OskaModeFsm::IsTriggerNormGroupOn() {
    return TriggersReadable() && ReadTrigger(NormGroup);
}

bool OskaModeFsm::IsTriggerTdiKinEachOn() {
    return TriggersReadable() && ReadTrigger(TdiKinEach);
}

bool OskaModeFsm::IsTriggerTdiKinGroupOn() {
    return TriggersReadable() && ReadTrigger(TdiKinGroup);
}

bool OskaModeFsm::IsTriggerExternalShutterOn() {
    return TriggersReadable() && ReadTrigger(ExternalShutter);
}

bool OskaModeFsm::IsTriggerExternalReadoutOn() {
    return TriggersReadable() && ReadTrigger(ExternalReadout);
}
