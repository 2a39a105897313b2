// What a second-generation camera offers, by sensor and camera id.
#include "CameraIo.h"
#include "KvnCamData.h"
#include "ModeFsm.h"

namespace {
constexpr uint16_t IdWithoutTriggers = 511;
}  // namespace

CamGen2ModeFsm::CamGen2ModeFsm(std::shared_ptr<CameraIo>& camIo, std::shared_ptr<CKvnCamData>& camData,
                               uint16_t firmwareRev)
    : ModeFsm(camIo, camData, firmwareRev) {}

// TDI is refused only for interline CCDs, which also log a warning; every other sensor gets true.
bool CamGen2ModeFsm::IsTdiAvailable() {
    if (!IsInterlineCcd()) return true;
    Warn(m_fileName, "Interline ccds do not support TDI mode.", __LINE__);
    return false;
}

bool CamGen2ModeFsm::IsKineticsAvailable() {
    if (!IsInterlineCcd()) return true;
    Warn(m_fileName, "Interline ccds do not support Kinetics mode.", __LINE__);
    return false;
}

bool CamGen2ModeFsm::IsContinuousImagingAvailable() {
    return true;
}

// The trigger mode is ignored, so every mode is available or none is, decided by the camera id
// alone.
bool CamGen2ModeFsm::IsExternalTriggerAvailable(Krv::TriggerMode /*mode*/) {
    return m_CamData->m_MetaData.CameraId != IdWithoutTriggers;
}

// Each IsTrigger...On method asks ReadTrigger about one trigger selector and returns its answer
// unchanged.
bool CamGen2ModeFsm::IsTriggerNormEachOn() {
    return ReadTrigger(NormEach);
}

bool CamGen2ModeFsm::IsTriggerNormGroupOn() {
    return ReadTrigger(NormGroup);
}

bool CamGen2ModeFsm::IsTriggerTdiKinEachOn() {
    return ReadTrigger(TdiKinEach);
}

bool CamGen2ModeFsm::IsTriggerTdiKinGroupOn() {
    return ReadTrigger(TdiKinGroup);
}

bool CamGen2ModeFsm::IsTriggerExternalShutterOn() {
    return ReadTrigger(ExternalShutter);
}

bool CamGen2ModeFsm::IsTriggerExternalReadoutOn() {
    return ReadTrigger(ExternalReadout);
}
