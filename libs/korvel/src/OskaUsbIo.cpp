// The first-generation USB transport.
#include "OskaUsbIo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KorvelConstants.h"
#include "KrvBytes.h"
#include "PromFx2Io.h"
#include "UsbFrmwr.h"
#include "krvHelper.h"

namespace {
// EEPROM geometry and places: (block, bank, address).
constexpr uint32_t kBanksPerBlock = 6;
// Every PromFx2Io built in this file gets these two counts: 6 banks per block and 2 blocks.
constexpr uint32_t kBlocks = 2;
// The header sits at block 0, bank 4, address 0. ReadHeader reads it there, and Program writes it
// there last.
constexpr uint8_t kHeaderBank = 4;
// Block 0, bank 5 holds the three descriptors at 0x0000, 0x0080 and 0x0100, and the serial field
// at 0x0400.
constexpr uint8_t kDescriptorBank = 5;
constexpr uint16_t kSerialNumberAddress = 0x0400;
constexpr std::size_t kSerialNumberBytes = 64;
// Program keeps the old serial number only when the device id is at least this value. It always
// writes this value into the new header, so a later programming keeps the serial.
constexpr uint16_t kDeviceIdWithSerial = 17;

// In the control byte, bit 0 is flow control and bits 3 and 4 are parity. 0x08 means even and 0x18
// means odd; 0x00 and 0x10 both read back as none.
constexpr uint8_t kFlowControlBit = 0x01;
constexpr uint8_t kParityBits = 0x18;
constexpr uint8_t kParityOdd = 0x18;
constexpr uint8_t kParityEven = 0x08;
// ReadSerial returns at most this many bytes per call.
constexpr uint16_t kSerialReadBytes = 64;
}  // namespace

OskaUsbIo::OskaUsbIo(const std::string& deviceAddress) : CamUsbIo(deviceAddress, MaxTransferBytes, false) {}

OskaUsbIo::OskaUsbIo(std::shared_ptr<IUsb> usb) : CamUsbIo(std::move(usb), MaxTransferBytes, false) {}

// Program and SetSerialNumber both call this before writing the EEPROM. In Program, that means the
// firmware is downloaded twice.
void OskaUsbIo::DownloadFirmware() {
    // Read and checked whole before the first transfer: a missing or bad file sends nothing.
    const std::vector<UsbFrmwr::IntelHexRec> records = UsbFrmwr::OskaFirmware();
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.FirmwareDownload(records);
}

void OskaUsbIo::ReadHeader(Eeprom::Header& header) {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.ReadEepromHdr(header, 0, kHeaderBank, 0x0000);
}

void OskaUsbIo::Program(const std::string& camConFile, const std::string& bufConFile,
                        const std::string& fx2File, const std::string& descriptorFile1,
                        const std::string& descriptorFile2, const std::string& descriptorFile3,
                        bool print2StdOut) {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    // A file missing late in the sequence must not leave a half-rewritten EEPROM.
    const std::vector<uint8_t> camCon = prom.ReadFirmwareFile(camConFile);
    const std::vector<uint8_t> bufCon = prom.ReadFirmwareFile(bufConFile);
    const std::vector<uint8_t> fx2 = prom.ReadFirmwareFile(fx2File);
    const std::vector<uint8_t> descriptor1 = prom.ReadFirmwareFile(descriptorFile1);
    const std::vector<uint8_t> descriptor2 = prom.ReadFirmwareFile(descriptorFile2);
    const std::vector<uint8_t> descriptor3 = prom.ReadFirmwareFile(descriptorFile3);

    // The progress scope lives until Program returns or throws.
    ProgressScope progress(*this, print2StdOut);
    uint16_t vendorId = 0, productId = 0, deviceId = 0;
    GetUsbVendorInfo(vendorId, productId, deviceId);
    std::string keptSerial;
    // The serial number is read before the firmware download and EEPROM rewrite, then restored at
    // the end. For other products or device ids below 17, keptSerial stays empty, so the serial
    // field is written as 64 zero bytes.
    if (productId == KrvUsb::ProductOska && deviceId >= kDeviceIdWithSerial) keptSerial = GetSerialNumber();

    Progress2StdOut(8);
    DownloadFirmware();
    Progress2StdOut(16);

    Eeprom::Header header;
    header.Size = KrvUsb::EepromHeaderSize;
    header.Version = KrvUsb::EepromHeaderVersion;
    Progress2StdOut(24);

    // The write order is bufCon to block 0 bank 1, camCon to block 1 bank 0, fx2 to block 0 bank
    // 0, then the descriptors. header.Fields gains bits along the way (0x0001, 0x0003, 0x0007,
    // 0x0047, 0x007F), but it is only stored when the header is written.
    prom.BufferWriteEeprom(0, 1, 0x0000, bufCon);
    header.BufConSize = krvHelper::SizeT2Uint32(bufCon.size());
    header.Fields = 0x0001;
    Progress2StdOut(32);

    prom.BufferWriteEeprom(1, 0, 0x0000, camCon);
    header.CamConSize = krvHelper::SizeT2Uint32(camCon.size());
    header.Fields = 0x0003;
    Progress2StdOut(40);

    prom.BufferWriteEeprom(0, 0, 0x0000, fx2);
    header.Fields = 0x0007;
    Progress2StdOut(48);

    prom.BufferWriteEeprom(0, kDescriptorBank, 0x0000, descriptor2);
    Progress2StdOut(56);
    prom.BufferWriteEeprom(0, kDescriptorBank, 0x0080, descriptor1);
    Progress2StdOut(64);
    prom.BufferWriteEeprom(0, kDescriptorBank, 0x0100, descriptor3);
    header.Fields = 0x0047;
    Progress2StdOut(72);

    header.VendorId = KrvUsb::KorvelVendorId;
    header.ProductId = KrvUsb::ProductOska;
    header.DeviceId = kDeviceIdWithSerial;
    header.Fields = 0x007F;
    Progress2StdOut(80);

    // The checksum must be taken after every header field is set; a field changed after this line
    // would not match it.
    header.CheckSum = Eeprom::CalcHdrCheckSum(header);
    prom.WriteEepromHdr(header, 0, kHeaderBank, 0x0000);
    Progress2StdOut(88);

    // This downloads the firmware again, then writes the kept or empty serial number.
    SetSerialNumber(keptSerial);
    Progress2StdOut(100);
}

std::string OskaUsbIo::GetSerialNumber() {
    // The one extra zero byte keeps the text terminated even if the device fills all 64 bytes.
    char text[kSerialNumberBytes + 1] = {};
    m_Usb->GetSerialNumber(text, kSerialNumberBytes);
    return std::string(text);
}

void OskaUsbIo::SetSerialNumber(const std::string& serialNumber) {
    // The length is checked before the firmware download, so a 65-byte serial number throws and
    // nothing is sent.
    if (serialNumber.size() > kSerialNumberBytes) {
        krvHelper::throwRuntimeException(m_Unit,
                                         "Serial number of " + std::to_string(serialNumber.size()) +
                                             " bytes exceeds the limit of " +
                                             std::to_string(kSerialNumberBytes) + " bytes",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    DownloadFirmware();
    std::vector<uint8_t> field(kSerialNumberBytes, 0);
    // The bytes after the copied text stay zero; for example, "AB12" fills 4 bytes and leaves 60
    // zeros.
    std::copy(serialNumber.begin(), serialNumber.end(), field.begin());
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.BufferWriteEeprom(0, kDescriptorBank, kSerialNumberAddress, field);
}

OskaUsbIo::SerialPortSettings OskaUsbIo::ReadSerialSettings(uint16_t portId) {
    SerialPortSettings settings;
    m_Usb->UsbRequestIn(KrvUsb::ReqSerialSettings, portId, 0, settings.Bytes.data(),
                        static_cast<uint32_t>(settings.Bytes.size()));
    return settings;
}

void OskaUsbIo::WriteSerialSettings(uint16_t portId, SerialPortSettings& settings) {
    m_Usb->UsbRequestOut(KrvUsb::ReqSerialSettings, portId, 0, settings.Bytes.data(),
                         static_cast<uint32_t>(settings.Bytes.size()));
}

// This is a read-modify-write, so the control byte in Bytes[4] keeps its flow-control and parity
// bits.
void OskaUsbIo::SetSerialBaudRate(uint16_t portId, uint32_t baudRate) {
    SerialPortSettings settings = ReadSerialSettings(portId);
    // The rate is stored little-endian; for example, 115200 (0x0001C200) becomes the bytes 0x00,
    // 0xC2, 0x01, 0x00.
    settings.Bytes[0] = static_cast<uint8_t>(baudRate & 0xFF);
    settings.Bytes[1] = static_cast<uint8_t>((baudRate >> 8) & 0xFF);
    settings.Bytes[2] = static_cast<uint8_t>((baudRate >> 16) & 0xFF);
    settings.Bytes[3] = static_cast<uint8_t>(baudRate >> 24);
    WriteSerialSettings(portId, settings);
}

uint32_t OskaUsbIo::GetSerialBaudRate(uint16_t portId) {
    return KrvBytes::GetLe32(ReadSerialSettings(portId).Bytes.data());
}

// Only bit 0 is tested; the parity bits in the same byte are ignored.
Krv::SerialFC OskaUsbIo::GetSerialFlowControl(uint16_t portId) {
    return (ReadSerialSettings(portId).Bytes[4] & kFlowControlBit) != 0 ? Krv::SerialFC_On
                                                                        : Krv::SerialFC_Off;
}

void OskaUsbIo::SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode) {
    SerialPortSettings settings = ReadSerialSettings(portId);
    switch (mode) {
        case Krv::SerialFC_On:
            settings.Bytes[4] = static_cast<uint8_t>(settings.Bytes[4] | kFlowControlBit);
            break;
        case Krv::SerialFC_Off:
            settings.Bytes[4] = static_cast<uint8_t>(settings.Bytes[4] & ~kFlowControlBit);
            break;
        default:
            krvHelper::throwRuntimeException(m_Unit,
                                             "Invalid SerialFlowControl value = " + std::to_string(mode),
                                             __LINE__, Krv::ErrorType_BadArgument);
    }
    WriteSerialSettings(portId, settings);
}

Krv::SerialParity OskaUsbIo::GetSerialParity(uint16_t portId) {
    // Only the two parity bits are compared, so a byte of 0x10 or 0x00 maps to None.
    switch (ReadSerialSettings(portId).Bytes[4] & kParityBits) {
        case kParityEven:
            return Krv::SerialParity_Even;
        case kParityOdd:
            return Krv::SerialParity_Odd;
        default:
            return Krv::SerialParity_None;
    }
}

void OskaUsbIo::SetSerialParity(uint16_t portId, Krv::SerialParity parity) {
    SerialPortSettings settings = ReadSerialSettings(portId);
    // The parity bits are cleared first, so switching from odd (0x18) to even leaves 0x08 rather
    // than 0x18. The flow-control bit is kept.
    uint8_t control = static_cast<uint8_t>(settings.Bytes[4] & ~kParityBits);
    switch (parity) {
        case Krv::SerialParity_Odd:
            control |= kParityOdd;
            break;
        case Krv::SerialParity_Even:
            control |= kParityEven;
            break;
        case Krv::SerialParity_None:
            break;
        default:
            // The throw comes before the write, so the port's settings stay as they were.
            krvHelper::throwRuntimeException(m_Unit, "Invalid Parity value = " + std::to_string(parity),
                                             __LINE__, Krv::ErrorType_BadArgument);
    }
    settings.Bytes[4] = control;
    WriteSerialSettings(portId, settings);
}

void OskaUsbIo::ReadSerial(uint16_t portId, std::string& buffer) {
    // The buffer starts zeroed, and strnlen stops at the first zero byte or at 64 bytes. Anything
    // after an embedded zero byte is dropped.
    uint8_t data[kSerialReadBytes + 1] = {};
    m_Usb->ReadSerialPort(portId, data, kSerialReadBytes);
    buffer.assign(reinterpret_cast<const char*>(data),
                  strnlen(reinterpret_cast<const char*>(data), kSerialReadBytes));
}

// The whole string goes out in one request; no length limit is checked here.
void OskaUsbIo::WriteSerial(uint16_t portId, const std::string& buffer) {
    m_Usb->UsbRequestOut(KrvUsb::ReqSerialData, portId, 0, reinterpret_cast<const uint8_t*>(buffer.data()),
                         krvHelper::SizeT2Uint32(buffer.size()));
}
