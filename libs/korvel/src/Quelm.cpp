// The Quelm camera model.
#include "Quelm.h"

#include <exception>

#include "CameraIo.h"
#include "KrvTimer.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "QuelmIo.h"
#include "krvHelper.h"

namespace {
constexpr uint16_t RegCameraId = 45;
// Left and right A/D registers, each packing a valid flag, offset and gain as applyAdRegister
// decodes them.
constexpr uint16_t RegLeftAd = 26;
constexpr uint16_t RegRightAd = 46;

// Bit 0 valid, bits 1-9 offset, bits 10-15 gain.
void applyAdRegister(uint16_t value, uint16_t& gain, uint16_t& offset) {
    // A value with bit 0 clear leaves the existing gain and offset untouched; 0x0C05 is valid and
    // gives gain 3 and offset 2.
    if ((value & 1) == 0) return;
    gain = static_cast<uint16_t>(value >> 10);
    offset = static_cast<uint16_t>((value >> 1) & 0x01FF);
}
}  // namespace

Quelm::Quelm() : CamGen2Base(CamModel::Platform_Quelm), m_Tag("Quelm") {
    // Platform data for this model is QuelmData, set at construction before any connection exists.
    platformData = std::make_shared<QuelmData>();
}

Quelm::~Quelm() {
    CloseFromDestructor(m_Tag);
}

void Quelm::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    // QuelmIo picks the USB or Ethernet transport from type.
    camIo = std::make_shared<QuelmIo>(type, DeviceAddr);
}

void Quelm::UpdateCfgDefaults() {
    // Defaults come only from the A/D registers; string-database values are applied separately by
    // UpdateCfgWithStrDbInfo.
    UpdateCfgWithRegisterInfo();
}

// Any std::exception from the register reads, including a failed Io lookup, is rethrown as a
// Korvel error of type BadConfig tagged with m_Tag.
void Quelm::UpdateCfgWithRegisterInfo() try {
    CameraIo& io = Io("UpdateCfgWithRegisterInfo");
    CamCfg::KVN_CAMERA_METADATA& meta = camData->m_MetaData;
    const uint16_t left = io.ReadReg(RegLeftAd);
    const uint16_t right = io.ReadReg(RegRightAd);
    applyAdRegister(left, meta.DefaultGainLeft, meta.DefaultOffsetLeft);
    applyAdRegister(right, meta.DefaultGainRight, meta.DefaultOffsetRight);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Quelm::UpdateCfgWithStrDbInfo() try {
    // The dynamic_cast on a reference throws std::bad_cast if the Io is not a QuelmIo, which the
    // handler below turns into a BadConfig error.
    ApplyStrDbDefaults(dynamic_cast<QuelmIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Quelm::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                           uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, false);
}

void Quelm::CloseConnection() try {
    DefaultCloseConnection();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::Init() try {
    // DefaultInit runs first so the interline bit and single readout are set on an initialised
    // camera.
    DefaultInit();
    SetIsInterlineBit();
    StartInSingleReadout();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::StartExposure(double Duration, bool IsLight) try {
    // Checked before the timer starts, so a rejected readout setup throws without starting the
    // timer or the exposure.
    CheckDualReadoutColumns(m_Tag);
    // The Ethernet image-done test compares the timer with the requested time.
    expTimer->Start();
    // Set before DefaultStartExposure so the requested time is in place when the exposure begins.
    expectedExposureSecs = Duration;
    DefaultStartExposure(Duration, IsLight, false);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

int32_t Quelm::GetNumAdChannels() {
    // Reported as one channel regardless of the readout mode.
    return 1;
}

void Quelm::SetFanMode(Krv::FanMode mode, bool PreCondCooling) try {
    DefaultSetFanMode(mode, PreCondCooling);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::FanMode Quelm::GetFanMode() try {
    return DefaultGetFanMode();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::CfgCamFromId(uint16_t CameraId) try {
    DefaultCfgCamFromId(CameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Quelm::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) try {
    ExposureRowsCols(rows, cols, false, true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                             int32_t cols) try {
    // Reorders raw camera data into image for one or two outputs; any std::exception becomes a
    // Transfer error.
    FixOneOrTwoOutputs(camData, image, rows, cols, m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool Quelm::AreColsCentered() try {
    return CamGen2Base::AreColsCentered();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::SetIsInterlineBit() try {
    CamGen2Base::SetIsInterlineBit();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::WriteId2CamReg() try {
    // Writes the member cameraId to the camera-id register; nothing is read back.
    Io("WriteId2CamReg").WriteReg(RegCameraId, cameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Quelm::SetDualReadout(bool TurnOn) try {
    // SwitchReadout receives the request together with whether the metadata allows switching, as
    // IsDualReadoutSupported reports it.
    SwitchReadout(TurnOn, IsDualReadoutSupported(), m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool Quelm::GetDualReadout() try {
    return IsDualReadout();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool Quelm::IsDualReadoutSupported() try {
    // Support comes from the metadata's SupportsSingleDualReadoutSwitching flag, not from a camera
    // query.
    return CamData("IsDualReadoutSupported").m_MetaData.SupportsSingleDualReadoutSwitching;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

std::string Quelm::GetMacAddress() try {
    // QuelmIo::GetMacAddress refuses on a USB connection; any std::exception from it, including a
    // failed cast, comes back as a Transfer error.
    return dynamic_cast<QuelmIo&>(Io("GetMacAddress")).GetMacAddress();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}
