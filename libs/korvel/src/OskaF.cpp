// The OskaF camera model.
#include "OskaF.h"

#include <exception>

#include "CameraIo.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "TarvikBasedIo.h"
#include "krvHelper.h"

namespace {
// Firmware revisions at or above this value get the model registers written in Init. StartExposure
// passes true as its third argument only below it. For example, rev 108 skips both writes and
// passes true, while rev 109 writes both and passes false.
constexpr uint16_t FirstRevWithModelRegs = 109;
// WriteId2CamReg writes cameraId, unmasked, to this register.
constexpr uint16_t RegCameraId = 45;
}  // namespace

// The platform constants are TarvikData's, so this model uses the Tarvik tick, cooler, fan and
// cooler-drive values, not OskaData's.
OskaF::OskaF() : CamGen2Base(CamModel::Platform_OskaF), m_Tag("OskaF") {
    platformData = std::make_shared<TarvikData>();
}

OskaF::~OskaF() {
    CloseFromDestructor(m_Tag);
}

// Every interface type gets a TarvikBasedIo; the type and address are passed on as they are.
void OskaF::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    camIo = std::make_shared<TarvikBasedIo>(type, DeviceAddr);
}

void OskaF::UpdateCfgDefaults() {
    UpdateCfgWithStrDbInfo();
}

// The dynamic_cast on a reference throws std::bad_cast if the Io is not a TarvikBasedIo. That,
// like any other std::exception from reading or applying the database, is rethrown as a bad-config
// error rather than a transfer error.
void OskaF::UpdateCfgWithStrDbInfo() try {
    ApplyStrDbDefaults(dynamic_cast<TarvikBasedIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void OskaF::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                           uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, true);
}

void OskaF::CloseConnection() try {
    DefaultCloseConnection();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The default init runs first, so the id and interline writes only happen once it has succeeded.
// If either write throws, the error is reported as a transfer error tagged with the catch's line.
void OskaF::Init() try {
    DefaultInit();
    if (firmwareRev >= FirstRevWithModelRegs) {
        WriteId2CamReg();
        SetIsInterlineBit();
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void OskaF::StartExposure(double Duration, bool IsLight) try {
    // This check runs before DefaultStartExposure, so if it throws, this call starts no exposure.
    CheckDualReadoutColumns(m_Tag);
    DefaultStartExposure(Duration, IsLight, firmwareRev < FirstRevWithModelRegs);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The value is fixed and does not depend on firmware or configuration.
int32_t OskaF::GetNumAdChannels() {
    return 2;
}

void OskaF::SetFanMode(Krv::FanMode mode, bool PreCondCooling) try {
    DefaultSetFanMode(mode, PreCondCooling);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Every wrapper in this file catches std::exception and rethrows it with m_Tag and the line of its
// own catch, so an error names this model rather than the base class.
Krv::FanMode OskaF::GetFanMode() try {
    return DefaultGetFanMode();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void OskaF::CfgCamFromId(uint16_t CameraId) try {
    DefaultCfgCamFromId(CameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void OskaF::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) try {
    ExposureRowsCols(rows, cols, true, true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void OskaF::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                             int32_t cols) try {
    FixOneOrTwoOutputs(camData, image, rows, cols, m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool OskaF::AreColsCentered() try {
    return CamGen2Base::AreColsCentered();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Any std::exception from the write, including one from Io, is rethrown here as a transfer error.
void OskaF::WriteId2CamReg() try {
    Io("WriteId2CamReg").WriteReg(RegCameraId, cameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void OskaF::SetIsInterlineBit() try {
    CamGen2Base::SetIsInterlineBit();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}
