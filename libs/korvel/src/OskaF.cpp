// The OskaF camera model.
#include "OskaF.h"

#include "CameraIo.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "TarvikBasedIo.h"

namespace {
constexpr uint16_t FirstRevWithModelRegs = 109;
constexpr uint16_t RegCameraId = 45;
}  // namespace

OskaF::OskaF() : CamGen2Base(CamModel::Platform_OskaF), m_Tag("OskaF") {
    platformData = std::make_shared<TarvikData>();
}

OskaF::~OskaF() {
    CloseFromDestructor(m_Tag);
}

void OskaF::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    camIo = std::make_shared<TarvikBasedIo>(type, DeviceAddr);
}

void OskaF::UpdateCfgDefaults() {
    UpdateCfgWithStrDbInfo();
}

void OskaF::UpdateCfgWithStrDbInfo() {
    ApplyStrDbDefaults(dynamic_cast<TarvikBasedIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
}

void OskaF::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                           uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, true);
}

void OskaF::CloseConnection() {
    DefaultCloseConnection();
}

void OskaF::Init() {
    DefaultInit();
    if (firmwareRev >= FirstRevWithModelRegs) {
        WriteId2CamReg();
        SetIsInterlineBit();
    }
}

void OskaF::StartExposure(double Duration, bool IsLight) {
    CheckDualReadoutColumns(m_Tag);
    DefaultStartExposure(Duration, IsLight, firmwareRev < FirstRevWithModelRegs);
}

int32_t OskaF::GetNumAdChannels() {
    return 2;
}

void OskaF::SetFanMode(Krv::FanMode mode, bool PreCondCooling) {
    DefaultSetFanMode(mode, PreCondCooling);
}

Krv::FanMode OskaF::GetFanMode() {
    return DefaultGetFanMode();
}

void OskaF::CfgCamFromId(uint16_t CameraId) {
    DefaultCfgCamFromId(CameraId);
}

void OskaF::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) {
    ExposureRowsCols(rows, cols, true, true);
}

void OskaF::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                             int32_t cols) {
    FixOneOrTwoOutputs(camData, image, rows, cols, m_Tag);
}

bool OskaF::AreColsCentered() {
    return CamGen2Base::AreColsCentered();
}

void OskaF::WriteId2CamReg() {
    Io("WriteId2CamReg").WriteReg(RegCameraId, cameraId);
}

void OskaF::SetIsInterlineBit() {
    CamGen2Base::SetIsInterlineBit();
}
