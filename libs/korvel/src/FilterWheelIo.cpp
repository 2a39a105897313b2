// The USB layer of the stand-alone filter wheel.
#include "FilterWheelIo.h"

#include <cstring>

#include "GenOneLinuxUSB.h"
#include "KorvelConstants.h"
#include "PromFx2Io.h"
#include "UsbFrmwr.h"
#include "help.h"

namespace {
// The wheel's EEPROM: one block of four banks; firmware, header and descriptor places.
constexpr uint32_t kBanksPerBlock = 4;
constexpr uint32_t kBlocks = 1;
constexpr uint16_t kFirmwareAddress = 0x0000;
constexpr uint16_t kHeaderAddress = 0x4000;
constexpr uint16_t kDescriptorAddress = 0x4200;
// Header Fields values: Program stores the first once the firmware is written and the second once
// the descriptor is written too.
constexpr uint16_t kFieldsFirmware = 0x0004;
constexpr uint16_t kFieldsFirmwareAndDescriptor = 0x0104;
}  // namespace

// The address text is read without the hexadecimal flag, which is also how FindDeviceUsb writes
// the device number as text.
FilterWheelIo::FilterWheelIo(const std::string& deviceAddress)
    : m_Usb(std::make_shared<GenOneLinuxUSB>(help::Str2uShort(deviceAddress, false))) {}

FilterWheelIo::FilterWheelIo(std::shared_ptr<IUsb> usb) : m_Usb(std::move(usb)) {}

// Each of the three id getters makes its own GetVendorInfo request and keeps one of the three
// values it returns.
uint16_t FilterWheelIo::GetVendorId() {
    uint16_t vendorId = 0, productId = 0, deviceId = 0;
    m_Usb->GetVendorInfo(vendorId, productId, deviceId);
    return vendorId;
}

uint16_t FilterWheelIo::GetProductId() {
    uint16_t vendorId = 0, productId = 0, deviceId = 0;
    m_Usb->GetVendorInfo(vendorId, productId, deviceId);
    return productId;
}

uint16_t FilterWheelIo::GetDeviceId() {
    uint16_t vendorId = 0, productId = 0, deviceId = 0;
    m_Usb->GetVendorInfo(vendorId, productId, deviceId);
    return deviceId;
}

std::string FilterWheelIo::GetUsbFirmwareRev() {
    // This buffer is one byte longer than the version and zeroed, so the text ends even when the
    // device fills every byte; strnlen then stops at the first zero or at the full length.
    char text[KrvUsb::UsbFirmwareVersionBytes + 1] = {};
    m_Usb->GetUsbFirmwareVersion(text, KrvUsb::UsbFirmwareVersionBytes);
    return std::string(text, strnlen(text, KrvUsb::UsbFirmwareVersionBytes));
}

void FilterWheelIo::ReadCtrlPort(uint8_t& lowByte, uint8_t& highByte) {
    uint8_t port[2] = {0, 0};
    m_Usb->UsbRequestIn(KrvUsb::ReqFilterWheelPort, 0, KrvUsb::ValueFilterWheelPort, port, sizeof port);
    lowByte = port[0];
    highByte = port[1];
}

void FilterWheelIo::WriteCtrlPort(uint8_t lowByte, uint8_t highByte) {
    const uint8_t port[2] = {lowByte, highByte};
    m_Usb->UsbRequestOut(KrvUsb::ReqFilterWheelPort, 0, KrvUsb::ValueFilterWheelPort, port, sizeof port);
}

void FilterWheelIo::DownloadFirmware() {
    // Read and checked whole before the first transfer: a missing or bad file sends nothing.
    const std::vector<UsbFrmwr::IntelHexRec> records = UsbFrmwr::FilterWheelFirmware();
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.FirmwareDownload(records);
}

void FilterWheelIo::Program(const std::string& fx2File, const std::string& descriptorFile) {
    // The loader is made before any firmware download; DownloadFirmware builds its own loader over
    // the same device.
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    // A controller still showing the FX2's own id runs no firmware that could write the EEPROM.
    if (GetVendorId() == KrvUsb::Fx2VendorId) DownloadFirmware();

    Eeprom::Header header;
    header.Size = KrvUsb::EepromHeaderSize;
    header.Version = KrvUsb::EepromHeaderVersion;
    // Each write fills this output, and Program never reads it.
    uint32_t length = 0;
    prom.WriteFile2Eeprom(fx2File, 0, 0, kFirmwareAddress, length);
    header.Fields = kFieldsFirmware;
    prom.WriteFile2Eeprom(descriptorFile, 0, 0, kDescriptorAddress, length);
    header.Fields = kFieldsFirmwareAndDescriptor;
    // The checksum is computed after every other field is set, since it sums the header's other
    // bytes; changing a field afterwards would break the check.
    header.CheckSum = Eeprom::CalcHdrCheckSum(header);
    // The header is written last: if either file write throws, no header is written at all.
    prom.WriteEepromHdr(header, 0, 0, kHeaderAddress);
}
