// The USB camera transport shared by both camera generations.
#include "CamUsbIo.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>

#include "GenOneLinuxUSB.h"
#include "KorvelConstants.h"
#include "help.h"
#include "krvHelper.h"

// The address text becomes an unsigned short for a GenOneLinuxUSB device, and construction then
// goes through the IUsb constructor.
CamUsbIo::CamUsbIo(const std::string& address, uint32_t maxTransferBytes, bool padToEightPixels)
    : CamUsbIo(std::make_shared<GenOneLinuxUSB>(help::Str2uShort(address, false)), maxTransferBytes,
               padToEightPixels) {}

CamUsbIo::CamUsbIo(std::shared_ptr<IUsb> usb, uint32_t maxTransferBytes, bool padToEightPixels)
    : m_Usb(std::move(usb)), m_Pad(padToEightPixels), m_MaxTransferBytes(maxTransferBytes) {}

uint16_t CamUsbIo::GetFirmwareRev() {
    return ReadReg(KrvUsb::RegFirmwareRevision);
}

// Three shapes: bulk sends the images side by side as one image of rows by cols times imageCount
// (100 rows, 512 cols, 4 images gives 100 by 2048), two or more images set up a sequence, and a
// count of 1 or 0 sets up a single image.
void CamUsbIo::SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) {
    if (bulkSequence) {
        // The whole sequence as one transfer; the device layer refuses a count that overflows.
        m_Usb->SetupSingleImgXfer(rows, static_cast<uint32_t>(cols) * imageCount);
    } else if (imageCount >= 2) {
        m_Usb->SetupSequenceImgXfer(rows, cols, imageCount);
    } else {
        m_Usb->SetupSingleImgXfer(rows, cols);
    }
}

void CamUsbIo::CancelImgXfer() {
    m_Usb->CancelImgXfer();
}

void CamUsbIo::GetImageData(std::vector<uint16_t>& image) {
    GetImageData(image, KrvUsb::ImageReadTimeoutMs);
}

// With padding on, 1001 pixels become 1008 read, and the Unpad destructor trims the 7 zero pixels
// again even when a read throws.
void CamUsbIo::GetImageData(std::vector<uint16_t>& image, uint32_t boundMs) {
    const int32_t pixels = krvHelper::SizeT2Int32(image.size());
    const int pad = GetPadding(pixels);
    if (pad > 0) image.resize(image.size() + static_cast<std::size_t>(pad), 0);
    // The caller gets back the size it asked for, whether the read ends well or not.
    struct Unpad {
        std::vector<uint16_t>& image;
        int pad;
        ~Unpad() {
            if (pad > 0) image.resize(image.size() - static_cast<std::size_t>(pad));
        }
    } unpad{image, pad};

    // Two bytes per pixel, padding included.
    const uint64_t total = 2ull * krvHelper::SizeT2Uint32(image.size());
    uint64_t remaining = total;
    uint16_t* position = image.data();  // reads land straight in the caller's vector
    while (remaining != 0) {
        // Reads go in chunks of at most m_MaxTransferBytes: 3,000,000 bytes with a 1,048,576 limit
        // read as 1,048,576, 1,048,576 and 902,848.
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(m_MaxTransferBytes, remaining));
        uint32_t received = 0;
        m_Usb->ReadImage(position, chunk, received, boundMs);
        // Clamped so that a device reporting more than was left cannot wrap remaining below zero.
        remaining -= std::min<uint64_t>(received, remaining);
        // Only a full chunk moves the write position on; a short read is accepted only when it
        // finishes the image, otherwise it throws with the byte counts.
        if (received == chunk) {
            position += chunk / 2;
            continue;
        }
        if (remaining == 0) break;
        krvHelper::throwRuntimeException(m_Unit,
                                         "GetImageData error - Expected " + std::to_string(2 * image.size()) +
                                             " bytes.  Downloaded " + std::to_string(total - remaining) +
                                             " bytes.  " + std::to_string(remaining) + " bytes remaining.",
                                         __LINE__, Krv::ErrorType_Transfer);
    }
}

uint16_t CamUsbIo::ReadReg(uint16_t reg) const {
    return m_Usb->ReadReg(reg);
}

void CamUsbIo::WriteReg(uint16_t reg, uint16_t value) {
    m_Usb->WriteReg(reg, value);
}

void CamUsbIo::WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) {
    for (uint16_t value : values) WriteReg(reg, value);
}

// Each value goes to the next register number up, while WriteSRMD sends all values to the same
// register.
void CamUsbIo::WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) {
    uint16_t reg = startReg;
    for (uint16_t value : values) WriteReg(reg++, value);
}

void CamUsbIo::GetStatus(CameraStatusRegs::BasicStatus& status) {
    // The zero-filled buffer of a fixed size is what DecodeBasic reads, whatever the device left
    // unwritten.
    uint8_t bytes[KrvUsb::BasicStatusBytes] = {};
    m_Usb->GetStatus(bytes, sizeof bytes);
    status = CameraStatusRegs::DecodeBasic(bytes);
}

void CamUsbIo::GetStatus(CameraStatusRegs::AdvStatus& status) {
    std::string lastError;
    // A throw from either the read or the decode counts as a failed attempt; only the last message
    // is kept for the final error.
    for (int attempt = 0; attempt < KrvUsb::AdvStatusAttempts; ++attempt) {
        try {
            uint8_t bytes[KrvUsb::AdvStatusBytes] = {};
            m_Usb->GetStatus(bytes, sizeof bytes);
            status = CameraStatusRegs::DecodeAdv(bytes);
            return;
        } catch (const std::exception& e) {
            lastError = e.what();
        }
    }
    krvHelper::throwRuntimeException(m_Unit,
                                     "CamUsbIo::GetStatus (adv) failed after " +
                                         std::to_string(KrvUsb::AdvStatusAttempts - 1) +
                                         " retries with error " + lastError,
                                     __LINE__, Krv::ErrorType_Transfer);
}

void CamUsbIo::GetUsbVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId) {
    m_Usb->GetVendorInfo(vendorId, productId, deviceId);
}

std::string CamUsbIo::GetUsbFirmwareVersion() {
    // One byte more than is read, so the text stays terminated even when the device fills every
    // byte; strnlen stops at the first NUL or at the limit.
    char text[KrvUsb::UsbFirmwareVersionBytes + 1] = {};
    m_Usb->GetUsbFirmwareVersion(text, KrvUsb::UsbFirmwareVersionBytes);
    return std::string(text, strnlen(text, KrvUsb::UsbFirmwareVersionBytes));
}

// BufCon and Fx2 accesses are one-byte vendor requests with the register as value and index 0.
uint8_t CamUsbIo::ReadBufConReg(uint16_t reg) {
    uint8_t value = 0;
    m_Usb->UsbRequestIn(KrvUsb::ReqBufCon, reg, 0, &value, 1);
    return value;
}

void CamUsbIo::WriteBufConReg(uint16_t reg, uint8_t value) {
    m_Usb->UsbRequestOut(KrvUsb::ReqBufCon, reg, 0, &value, 1);
}

uint8_t CamUsbIo::ReadFx2Reg(uint16_t reg) {
    uint8_t value = 0;
    m_Usb->UsbRequestIn(KrvUsb::ReqFx2Register, reg, 0, &value, 1);
    return value;
}

void CamUsbIo::WriteFx2Reg(uint16_t reg, uint8_t value) {
    m_Usb->UsbRequestOut(KrvUsb::ReqFx2Register, reg, 0, &value, 1);
}

std::string CamUsbIo::GetInfo() {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t deviceId = 0;
    GetUsbVendorInfo(vendorId, productId, deviceId);
    return "Interface: USB\nCamera Firmware: " + std::to_string(GetFirmwareRev()) +
           "\nUSB Firmware: " + GetUsbFirmwareVersion() + "\nUSB Vendor ID: " + std::to_string(vendorId) +
           "\nUSB Prodcut ID: " + std::to_string(productId) + "\nUSB Device ID: " + std::to_string(deviceId) +
           "\nUSB Driver Version: " + GetDriverVersion() +
           "\nUSB Device Number: " + std::to_string(m_Usb->GetDeviceNumber()) + "\n";
}

std::string CamUsbIo::GetDriverVersion() {
    return m_Usb->GetDriverVersion();
}

bool CamUsbIo::IsError() {
    return m_Usb->IsError();
}

int CamUsbIo::GetPadding(int pixelCount) const {
    // With padding on, 1001 pixels give 8 minus 1, so 7; a multiple of 8 or padding off gives 0.
    if (!m_Pad || pixelCount % 8 == 0) return 0;
    return 8 - pixelCount % 8;
}

// Prints only while a ProgressScope has the flag set.
void CamUsbIo::Progress2StdOut(int percent) {
    if (!m_ShowProgress) return;
    std::cout << "Precent:" << percent << '\n' << std::flush;
}
