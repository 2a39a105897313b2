// The USB transport of the Tarvik and OskaF lines.
#include "TarvikBasedUsbIo.h"

#include "CamHelpers.h"
#include "KorvelConstants.h"
#include "PromFx2Io.h"
#include "UsbFrmwr.h"
#include "krvHelper.h"

namespace {
// Header and descriptor offsets match the Quelm transport, but with 2 blocks. The string database
// lives in EEPROM at 0x5000, not in flash.
constexpr uint32_t kBanksPerBlock = 4;
constexpr uint32_t kBlocks = 2;
constexpr uint16_t kHeaderAddress = 0x4000;
constexpr uint16_t kDescriptorAddress = 0x4200;
// ReadStrDatabase always reads this full 8192-byte span starting at 0x5000.
constexpr uint16_t kStrDbAddress = 0x5000;
constexpr std::size_t kStrDbBytes = 8192;
}  // namespace

TarvikBasedUsbIo::TarvikBasedUsbIo(const std::string& deviceAddress)
    : CamUsbIo(deviceAddress, MaxTransferBytes, false) {}

TarvikBasedUsbIo::TarvikBasedUsbIo(std::shared_ptr<IUsb> usb)
    : CamUsbIo(std::move(usb), MaxTransferBytes, false) {}

void TarvikBasedUsbIo::DownloadFirmware() {
    // Read and checked whole before the first transfer: a missing or bad file sends nothing.
    const std::vector<UsbFrmwr::IntelHexRec> records = UsbFrmwr::TarvikFirmware();
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.FirmwareDownload(records);
}

void TarvikBasedUsbIo::ReadHeader(Eeprom::Header& header) {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.ReadEepromHdr(header, 0, 0, kHeaderAddress);
}

void TarvikBasedUsbIo::Program(const std::string& bufConFile, const std::string& fx2File,
                               const std::string& descriptorFile, bool print2StdOut) {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    // All three files are read before the progress scope starts and before any USB request.
    const std::vector<uint8_t> bufCon = prom.ReadFirmwareFile(bufConFile);
    const std::vector<uint8_t> fx2 = prom.ReadFirmwareFile(fx2File);
    const std::vector<uint8_t> descriptor = prom.ReadFirmwareFile(descriptorFile);

    ProgressScope progress(*this, print2StdOut);
    uint16_t vendorId = 0, productId = 0, deviceId = 0;
    GetUsbVendorInfo(vendorId, productId, deviceId);
    // A controller still showing the FX2's own id runs no firmware that could write the EEPROM.
    if (vendorId == KrvUsb::Fx2VendorId) DownloadFirmware();
    Progress2StdOut(16);

    Eeprom::Header header;
    header.Size = KrvUsb::EepromHeaderSize;
    header.Version = KrvUsb::EepromHeaderVersion;
    Progress2StdOut(32);

    // The buffer-controller image is the only one written with 1 as the second argument; the
    // controller and descriptor images use 0. Its size is kept for the header.
    prom.BufferWriteEeprom(0, 1, 0x0000, bufCon);
    header.BufConSize = krvHelper::SizeT2Uint32(bufCon.size());
    // Fields changes after each image (0x0001, 0x0005, 0x0105) and holds its final value before
    // the checksum.
    header.Fields = 0x0001;
    Progress2StdOut(48);

    prom.BufferWriteEeprom(0, 0, 0x0000, fx2);
    header.Fields = 0x0005;
    Progress2StdOut(64);

    prom.BufferWriteEeprom(0, 0, kDescriptorAddress, descriptor);
    header.Fields = 0x0105;
    Progress2StdOut(80);

    // The checksum is computed from the filled header, so it must come after the last field
    // change. The header is written last.
    header.CheckSum = Eeprom::CalcHdrCheckSum(header);
    prom.WriteEepromHdr(header, 0, 0, kHeaderAddress);
    Progress2StdOut(100);
}

std::vector<std::string> TarvikBasedUsbIo::ReadStrDatabase() {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    // Reads all 8192 bytes whatever the texts hold, then unpacks them.
    std::vector<uint8_t> image(kStrDbBytes, 0);
    prom.BufferReadEeprom(0, 0, kStrDbAddress, image);
    return CamStrDb::UnpackStrings(image);
}

void TarvikBasedUsbIo::WriteStrDatabase(const std::vector<std::string>& texts) {
    // No erase step: the packed image is written straight over the EEPROM at 0x5000.
    const std::vector<uint8_t> image = CamStrDb::PackStrings(texts);
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.BufferWriteEeprom(0, 0, kStrDbAddress, image);
}

std::string TarvikBasedUsbIo::GetSerialNumber() {
    return CamInfo::MkStrDbFromStrVect(ReadStrDatabase()).Texts[CamInfo::StrDb_SerialNumber];
}

void TarvikBasedUsbIo::SetSerialNumber(const std::string& serialNumber) {
    // Read-modify-write over the whole database, so every other text is kept.
    CamInfo::StrDb db = CamInfo::MkStrDbFromStrVect(ReadStrDatabase());
    db.Texts[CamInfo::StrDb_SerialNumber] = serialNumber;
    WriteStrDatabase(CamInfo::MkStrVectFromStrDb(db));
}
