// The register front end.
#include "CameraIo.h"

#include <exception>
#include <stdexcept>

#include "CamRegMirror.h"
#include "CamUsbIo.h"
#include "CameraRegs.h"
#include "KrvLogger.h"
#include "help.h"
#include "krvHelper.h"

namespace {
// Register numbers used by the reset sequence and the pattern loads.
constexpr uint16_t RegCommand = 0;
constexpr uint16_t RegResetControl = 1;
constexpr uint16_t RegPatternLoad = 3;
constexpr uint16_t RegVerticalPattern = 7;
constexpr uint16_t RegReset53 = 53;
constexpr uint16_t RegCameraId = 100;
constexpr uint16_t VerticalLoadBit = 0x40;
}  // namespace

// The mirror starts empty; m_CamIo is left for the subclass constructor to set.
CameraIo::CameraIo(CamModel::InterfaceType type)
    : m_InterfaceType(type), m_RegMirror(std::make_shared<CamRegMirror>()) {}

CameraIo::~CameraIo() = default;

void CameraIo::LogConnecting(const std::string& unit, const std::string& deviceAddress, int line) {
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "info",
                                krvHelper::mkMsg(unit, "Try to connection to device " + deviceAddress, line));
}

// Always throws with the NotSupported kind.
void CameraIo::Refuse(const std::string& unit, const std::string& message, int line) {
    krvHelper::throwRuntimeException(unit, message, line, Krv::ErrorType_NotSupported);
}

uint16_t CameraIo::IdFromText(const std::string& text) {
    return help::Str2uShort(text, false);
}

// Read straight from the camera; the mirror is neither read nor updated.
uint16_t CameraIo::GetIdFromReg() {
    return m_CamIo->ReadReg(RegCameraId);
}

// The camera is written first, so if its write throws the mirror keeps the old value.
void CameraIo::WriteReg(uint16_t reg, uint16_t value) {
    m_CamIo->WriteReg(reg, value);
    m_RegMirror->Write(reg, value);
}

// Pairs are written in order; a throw stops the loop with the earlier pairs already written and
// mirrored.
void CameraIo::WriteReg(const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
    for (const auto& pair : pairs) WriteReg(pair.first, pair.second);
}

// ReadReg asks the camera; ReadMirrorReg returns the last value written through WriteReg, and
// throws for a register never written.
uint16_t CameraIo::ReadReg(uint16_t reg) const {
    return m_CamIo->ReadReg(reg);
}

uint16_t CameraIo::ReadMirrorReg(uint16_t reg) const {
    return m_RegMirror->Read(reg);
}

// SRMD and MRMD writes bypass the mirror, so ReadMirrorReg afterwards gives an older value or
// throws.
void CameraIo::WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) {
    m_CamIo->WriteSRMD(reg, values);
}

void CameraIo::WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) {
    m_CamIo->WriteMRMD(startReg, values);
}

// Reads the camera's value, sets the bits and writes back through the mirror: 0x0005 with bits
// 0x40 becomes 0x0045.
void CameraIo::ReadOrWriteReg(uint16_t reg, uint16_t bits) {
    WriteReg(reg, static_cast<uint16_t>(ReadReg(reg) | bits));
}

void CameraIo::ReadAndWriteReg(uint16_t reg, uint16_t mask) {
    WriteReg(reg, static_cast<uint16_t>(ReadReg(reg) & mask));
}

// The mirror forms skip the camera read but throw for a register never written through WriteReg.
void CameraIo::ReadMirrorOrWriteReg(uint16_t reg, uint16_t bits) {
    WriteReg(reg, static_cast<uint16_t>(ReadMirrorReg(reg) | bits));
}

void CameraIo::ReadMirrorAndWriteReg(uint16_t reg, uint16_t mask) {
    WriteReg(reg, static_cast<uint16_t>(ReadMirrorReg(reg) & mask));
}

// Every step goes through WriteReg, so the mirror ends up holding the last value of each register
// touched; flush adds a command write and one more pair to register 53.
void CameraIo::Reset(bool flush) {
    WriteReg(RegResetControl, 2);
    for (int i = 0; i < 3; ++i) {
        WriteReg(RegReset53, 0x8086);
        WriteReg(RegReset53, 0x8088);
    }
    if (!flush) return;
    WriteReg(RegCommand, 0x10);
    WriteReg(RegReset53, 0x8086);
    WriteReg(RegReset53, 0x8088);
}

// Afterwards the mirror holds 0 for every register in CameraRegs::GetAll, so ReadMirrorReg no
// longer throws for those.
void CameraIo::ClearAllRegisters() {
    WriteReg(RegResetControl, 0x10);
    // The camera clears its registers itself; only the mirror needs telling.
    for (uint16_t reg : CameraRegs::GetAll()) m_RegMirror->Write(reg, 0);
}

// The load bit is set, the pattern streamed to the data register, then the bit cleared, in that
// order; an empty pattern throws before anything is written.
void CameraIo::LoadVerticalPattern(const CamCfg::KVN_VPATTERN_FILE& pattern) {
    if (pattern.PatternData.empty()) {
        krvHelper::throwRuntimeException(m_Unit, "vertical pattern size of zero ", __LINE__,
                                         Krv::ErrorType_BadConfig);
    }
    ReadOrWriteReg(RegPatternLoad, VerticalLoadBit);
    WriteSRMD(RegVerticalPattern, pattern.PatternData);
    ReadAndWriteReg(RegPatternLoad, static_cast<uint16_t>(~VerticalLoadBit));
}

void CameraIo::LoadHorizontalPattern(const CamCfg::KVN_HPATTERN_FILE& pattern, uint16_t loadBit,
                                     uint16_t dataReg, uint16_t binning) {
    if (pattern.BinPatternData.empty()) {
        krvHelper::throwRuntimeException(m_Unit, "horizontal bin pattern size of zero", __LINE__,
                                         Krv::ErrorType_BadConfig);
    }
    // Binning counts from 1: binning 2 picks BinPatternData[1], and 0 or more than the number of
    // bin patterns throws before any write.
    if (binning == 0 || binning > pattern.BinPatternData.size()) {
        krvHelper::throwRuntimeException(
            m_Unit, "horizontal binning " + std::to_string(binning) + " has no bin pattern", __LINE__,
            Krv::ErrorType_BadConfig);
    }
    const std::vector<uint16_t>& bin = pattern.BinPatternData[binning - 1u];
    // Words are sent as reference pattern, bin pattern, signal pattern: 4, 6 and 4 words make 14
    // words to dataReg.
    std::vector<uint16_t> words;
    words.reserve(pattern.RefPatternData.size() + bin.size() + pattern.SigPatternData.size());
    words.insert(words.end(), pattern.RefPatternData.begin(), pattern.RefPatternData.end());
    words.insert(words.end(), bin.begin(), bin.end());
    words.insert(words.end(), pattern.SigPatternData.begin(), pattern.SigPatternData.end());

    ReadOrWriteReg(RegPatternLoad, loadBit);
    WriteSRMD(dataReg, words);
    ReadAndWriteReg(RegPatternLoad, static_cast<uint16_t>(~loadBit));
}

void CameraIo::SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) {
    // Zero rows, columns or images throw before the transport is touched.
    if (rows == 0 || cols == 0 || imageCount == 0) {
        krvHelper::throwRuntimeException(m_Unit,
                                         "Invalid image size r = " + std::to_string(rows) +
                                             ", c = " + std::to_string(cols) +
                                             " , # imgs = " + std::to_string(imageCount),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    m_CamIo->SetupImgXfer(rows, cols, imageCount, bulkSequence);
}

void CameraIo::CancelImgXfer() {
    m_CamIo->CancelImgXfer();
}

void CameraIo::GetImageData(std::vector<uint16_t>& image) {
    FetchImage(image, std::nullopt);
}

void CameraIo::GetImageData(std::vector<uint16_t>& image, uint32_t boundMs) {
    FetchImage(image, boundMs);
}

// An empty vector is refused; no bound selects the unbounded transport read.
void CameraIo::FetchImage(std::vector<uint16_t>& image, std::optional<uint32_t> boundMs) {
    if (image.empty()) {
        krvHelper::throwRuntimeException(m_Unit, "input vector size to GetImageData must not be zero",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    try {
        if (boundMs) {
            m_CamIo->GetImageData(image, *boundMs);
        } else {
            m_CamIo->GetImageData(image);
        }
    } catch (const std::exception&) {
        KrvLogger::Instance().Write(
            KrvLogger::Level_Normal, "error",
            krvHelper::mkMsg(m_Unit,
                             "Exception caught trying to fetch the image.  Canceling exposure and resetting "
                             "the camera.",
                             __LINE__));
        // An error of the recovery itself replaces the first one.
        Reset(true);
        // The transfer is cancelled after the reset, and the bare throw passes on the original
        // transport error unless the recovery itself threw.
        m_CamIo->CancelImgXfer();
        throw;
    }
}

void CameraIo::GetStatus(CameraStatusRegs::BasicStatus& status) {
    m_CamIo->GetStatus(status);
}

void CameraIo::GetStatus(CameraStatusRegs::AdvStatus& status) {
    m_CamIo->GetStatus(status);
}

uint16_t CameraIo::GetFirmwareRev() {
    return m_CamIo->GetFirmwareRev();
}

std::string CameraIo::GetInfo() {
    return m_CamIo->GetInfo();
}

std::string CameraIo::GetDriverVersion() {
    return m_CamIo->GetDriverVersion();
}

bool CameraIo::IsError() {
    return m_CamIo->IsError();
}

// The interface type is checked first, then the transport class; the returned pointer keeps the
// transport alive for the caller's call.
std::shared_ptr<CamUsbIo> CameraIo::UsbTransport(const std::string& operation,
                                                 const std::string& refusal) const {
    if (m_InterfaceType != CamModel::Interface_Usb) {
        krvHelper::throwRuntimeException(m_Unit, refusal, __LINE__, Krv::ErrorType_NotSupported);
    }
    std::shared_ptr<CamUsbIo> usb = std::dynamic_pointer_cast<CamUsbIo>(m_CamIo);
    if (!usb) {
        krvHelper::throwRuntimeException(m_Unit, "error " + operation + " needs a USB camera transport",
                                         __LINE__, Krv::ErrorType_NotSupported);
    }
    return usb;
}

void CameraIo::GetUsbVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId) {
    UsbTransport("GetUsbVendorInfo", "error cannot get Usb vendor info via ethernet")
        ->GetUsbVendorInfo(vendorId, productId, deviceId);
}

std::string CameraIo::GetUsbFirmwareVersion() {
    return UsbTransport("GetUsbFirmwareVersion", "error cannot get Usb firwmare version via ethernet")
        ->GetUsbFirmwareVersion();
}

uint8_t CameraIo::ReadBufConReg(uint16_t reg) {
    return UsbTransport("ReadBufConReg", "error ReadBufConReg not supported via ethernet")
        ->ReadBufConReg(reg);
}

void CameraIo::WriteBufConReg(uint16_t reg, uint8_t value) {
    UsbTransport("WriteBufConReg", "error WriteBufConReg not supported via ethernet")
        ->WriteBufConReg(reg, value);
}

uint8_t CameraIo::ReadFx2Reg(uint16_t reg) {
    return UsbTransport("ReadFx2Reg", "error ReadFx2Reg not supported via ethernet")->ReadFx2Reg(reg);
}

void CameraIo::WriteFx2Reg(uint16_t reg, uint8_t value) {
    UsbTransport("WriteFx2Reg", "error WriteFx2Reg not supported via ethernet")->WriteFx2Reg(reg, value);
}

std::string CameraIo::GetSerialNumber() {
    return UsbTransport("GetSerialNumber", "error GetSerialNumber not supported via ethernet")
        ->GetSerialNumber();
}

void CameraIo::SetSerialNumber(const std::string& serialNumber) {
    UsbTransport("SetSerialNumber", "error SetSerialNumber not supported via ethernet")
        ->SetSerialNumber(serialNumber);
}

// The header is read through the USB transport and each field printed on its own line.
std::string CameraIo::GetFirmwareHdr() {
    Eeprom::Header header;
    UsbTransport("GetFirmwareHdr", "error GetFirmwareHdr not supported via ethernet")->ReadHeader(header);
    return "BufCon Size = " + std::to_string(header.BufConSize) + "\n" +
           "CamCon Size = " + std::to_string(header.CamConSize) + "\n" +
           "CheckSum = " + std::to_string(header.CheckSum) + "\n" +
           "DeviceId = " + std::to_string(header.DeviceId) + "\n" +
           "Fields = " + std::to_string(header.Fields) + "\n" +
           "ProductId = " + std::to_string(header.ProductId) + "\n" +
           "Serial Number Index = " + std::to_string(header.SerialNumberIndex) + "\n" +
           "Size =" + std::to_string(header.Size) + "\n" + "VendorId = " + std::to_string(header.VendorId) +
           "\n" + "Version = " + std::to_string(header.Version) + "\n";
}
