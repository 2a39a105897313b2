// The Tarvik camera model.
#include "Tarvik.h"

#include "CameraIo.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "TarvikBasedIo.h"

namespace {
constexpr uint16_t FirstRevWithModelRegs = 109;
constexpr uint16_t RegCameraId = 45;
constexpr uint16_t RegModelBits = 59;
constexpr uint16_t TarvikBit = 0x0010;
}  // namespace

Tarvik::Tarvik() : CamGen2Base(CamModel::Platform_Tarvik), m_Tag("Tarvik") {
    platformData = std::make_shared<TarvikData>();
}

Tarvik::~Tarvik() {
    CloseFromDestructor(m_Tag);
}

void Tarvik::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    camIo = std::make_shared<TarvikBasedIo>(type, DeviceAddr);
}

void Tarvik::UpdateCfgDefaults() {
    UpdateCfgWithStrDbInfo();
}

void Tarvik::UpdateCfgWithStrDbInfo() {
    ApplyStrDbDefaults(dynamic_cast<TarvikBasedIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
}

void Tarvik::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                            uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, true);
}

void Tarvik::CloseConnection() {
    DefaultCloseConnection();
}

void Tarvik::Init() {
    DefaultInit();
    if (firmwareRev >= FirstRevWithModelRegs) {
        SetIsInterlineBit();
        SetIsTarvikBit();
    }
    StartInSingleReadout();
    UpdateCamRegIfNeeded();
}

void Tarvik::StartExposure(double Duration, bool IsLight) {
    CheckDualReadoutColumns(m_Tag);
    DefaultStartExposure(Duration, IsLight, firmwareRev < FirstRevWithModelRegs);
}

int32_t Tarvik::GetNumAdChannels() {
    return 1;
}

void Tarvik::SetFanMode(Krv::FanMode /*mode*/, bool /*PreCondCooling*/) {}

Krv::FanMode Tarvik::GetFanMode() {
    return Krv::FanMode_Off;
}

void Tarvik::CfgCamFromId(uint16_t CameraId) {
    DefaultCfgCamFromId(CameraId);
}

void Tarvik::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) {
    ExposureRowsCols(rows, cols, false, true);
}

void Tarvik::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                              int32_t cols) {
    FixOneOrTwoOutputs(camData, image, rows, cols, m_Tag);
}

bool Tarvik::AreColsCentered() {
    return CamGen2Base::AreColsCentered();
}

void Tarvik::SetIsInterlineBit() {
    CamGen2Base::SetIsInterlineBit();
}

void Tarvik::SetIsTarvikBit() {
    Io("SetIsTarvikBit").ReadOrWriteReg(RegModelBits, TarvikBit);
}

void Tarvik::UpdateCamRegIfNeeded() {
    if (firmwareRev < FirstRevWithModelRegs) return;
    CameraIo& io = Io("UpdateCamRegIfNeeded");
    const CamInfo::StrDb db = dynamic_cast<TarvikBasedIo&>(io).ReadStrDatabase();
    if (db.Texts[CamInfo::StrDb_CameraId] != CamInfo::NotSet) io.WriteReg(RegCameraId, cameraId);
}

void Tarvik::SetDualReadout(bool TurnOn) {
    SwitchReadout(TurnOn, IsDualReadoutSupported(), m_Tag);
}

bool Tarvik::GetDualReadout() {
    return IsDualReadout();
}

bool Tarvik::IsDualReadoutSupported() {
    return firmwareRev >= FirstRevWithModelRegs &&
           CamData("IsDualReadoutSupported").m_MetaData.SupportsSingleDualReadoutSwitching;
}
