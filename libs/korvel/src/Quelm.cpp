// The Quelm camera model.
#include "Quelm.h"

#include "CameraIo.h"
#include "KrvTimer.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "QuelmIo.h"

namespace {
constexpr uint16_t RegCameraId = 45;
constexpr uint16_t RegLeftAd = 26;
constexpr uint16_t RegRightAd = 46;

// Bit 0 valid, bits 1-9 offset, bits 10-15 gain.
void applyAdRegister(uint16_t value, uint16_t& gain, uint16_t& offset) {
    if ((value & 1) == 0) return;
    gain = static_cast<uint16_t>(value >> 10);
    offset = static_cast<uint16_t>((value >> 1) & 0x01FF);
}
}  // namespace

Quelm::Quelm() : CamGen2Base(CamModel::Platform_Quelm), m_Tag("Quelm") {
    platformData = std::make_shared<QuelmData>();
}

Quelm::~Quelm() {
    CloseFromDestructor(m_Tag);
}

void Quelm::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    camIo = std::make_shared<QuelmIo>(type, DeviceAddr);
}

void Quelm::UpdateCfgDefaults() {
    UpdateCfgWithRegisterInfo();
}

void Quelm::UpdateCfgWithRegisterInfo() {
    CameraIo& io = Io("UpdateCfgWithRegisterInfo");
    CamCfg::KVN_CAMERA_METADATA& meta = camData->m_MetaData;
    const uint16_t left = io.ReadReg(RegLeftAd);
    const uint16_t right = io.ReadReg(RegRightAd);
    applyAdRegister(left, meta.DefaultGainLeft, meta.DefaultOffsetLeft);
    applyAdRegister(right, meta.DefaultGainRight, meta.DefaultOffsetRight);
}

void Quelm::UpdateCfgWithStrDbInfo() {
    ApplyStrDbDefaults(dynamic_cast<QuelmIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
}

void Quelm::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                           uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, false);
}

void Quelm::CloseConnection() {
    DefaultCloseConnection();
}

void Quelm::Init() {
    DefaultInit();
    SetIsInterlineBit();
    StartInSingleReadout();
}

void Quelm::StartExposure(double Duration, bool IsLight) {
    CheckDualReadoutColumns(m_Tag);
    // The Ethernet image-done test compares the timer with the requested time.
    expTimer->Start();
    expectedExposureSecs = Duration;
    DefaultStartExposure(Duration, IsLight, false);
}

int32_t Quelm::GetNumAdChannels() {
    return 1;
}

void Quelm::SetFanMode(Krv::FanMode mode, bool PreCondCooling) {
    DefaultSetFanMode(mode, PreCondCooling);
}

Krv::FanMode Quelm::GetFanMode() {
    return DefaultGetFanMode();
}

void Quelm::CfgCamFromId(uint16_t CameraId) {
    DefaultCfgCamFromId(CameraId);
}

void Quelm::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) {
    ExposureRowsCols(rows, cols, false, true);
}

void Quelm::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                             int32_t cols) {
    FixOneOrTwoOutputs(camData, image, rows, cols, m_Tag);
}

bool Quelm::AreColsCentered() {
    return CamGen2Base::AreColsCentered();
}

void Quelm::SetIsInterlineBit() {
    CamGen2Base::SetIsInterlineBit();
}

void Quelm::WriteId2CamReg() {
    Io("WriteId2CamReg").WriteReg(RegCameraId, cameraId);
}

void Quelm::SetDualReadout(bool TurnOn) {
    SwitchReadout(TurnOn, IsDualReadoutSupported(), m_Tag);
}

bool Quelm::GetDualReadout() {
    return IsDualReadout();
}

bool Quelm::IsDualReadoutSupported() {
    return CamData("IsDualReadoutSupported").m_MetaData.SupportsSingleDualReadoutSwitching;
}

std::string Quelm::GetMacAddress() {
    return dynamic_cast<QuelmIo&>(Io("GetMacAddress")).GetMacAddress();
}
