// The USB transport of the Quelm line.
#include "QuelmUsbIo.h"

#include <algorithm>

#include "KorvelConstants.h"
#include "PromFx2Io.h"
#include "UsbFrmwr.h"
#include "krvHelper.h"

namespace {
// Each firmware, header and EEPROM call in this file builds a PromFx2Io with this geometry (4
// banks per block, 1 block).
constexpr uint32_t kBanksPerBlock = 4;
constexpr uint32_t kBlocks = 1;
constexpr uint16_t kHeaderAddress = 0x4000;
constexpr uint16_t kDescriptorAddress = 0x4200;
// 8192 bytes from StrDbAddress 0x1F8000 end at 0x1FA000. This same count is read back by
// ReadStrDatabase and kept across programming.
constexpr std::size_t kStrDbBytes = 8192;
constexpr std::size_t kPieceBytes = 4096;
constexpr unsigned kSettleMs = 5000;

// Multiplied by 4096, the sector numbers give the byte addresses used with them: 504 × 4096 =
// 0x1F8000 (StrDbAddress) and 509 × 4096 = 0x1FD000 (NetDbAddress). Two such spans make up the
// 8192-byte string database.
constexpr uint16_t kStrDbSector = 504;
constexpr uint16_t kStrDbSectors = 2;
constexpr uint16_t kNetDbSector = 509;
constexpr uint16_t kNetDbSectors = 1;

// Flash places of the programmed images.
constexpr uint32_t kBufConAddress = 0x000000;
// Only each image's start is fixed here. CheckFlashRange bounds each image against the 0x200000
// flash end, not against the next image's start.
constexpr uint32_t kFlash2Address = 0x100000;
constexpr uint32_t kFlash1Address = 0x180000;
constexpr uint32_t kFlash3Address = 0x1FC000;

// In 64 bits: an address near the top of 32 bits must not wrap into range.
bool fitsInFlash(uint32_t address, std::size_t size) {
    // Example: 0x1FF000 + 0x1000 = 0x200000 passes and one byte more fails. 0xFFFFF000 + 0x2000
    // becomes 0x100001000 here, not 0x1000.
    return static_cast<uint64_t>(address) + size <= QuelmUsbIo::FlashBytes;
}
}  // namespace

// Both constructors give CamUsbIo the same 0x1FF000 transfer limit and false flag. The second
// takes an existing IUsb instead of opening one by address.
QuelmUsbIo::QuelmUsbIo(const std::string& deviceAddress) : CamUsbIo(deviceAddress, MaxTransferBytes, false) {}

QuelmUsbIo::QuelmUsbIo(std::shared_ptr<IUsb> usb) : CamUsbIo(std::move(usb), MaxTransferBytes, false) {}

void QuelmUsbIo::DownloadFirmware() {
    // Read and checked whole before the first transfer: a missing or bad file sends nothing.
    const std::vector<UsbFrmwr::IntelHexRec> records = UsbFrmwr::QuelmFirmware();
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    prom.FirmwareDownload(records);
}

void QuelmUsbIo::ReadHeader(Eeprom::Header& header) {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    // The header sits at EEPROM offset 0x4000, just below the descriptor image that Program writes
    // at 0x4200.
    prom.ReadEepromHdr(header, 0, 0, kHeaderAddress);
}

void QuelmUsbIo::Program(const std::string& bufConFile, const std::string& fx2File,
                         const std::string& descriptorFile, const std::string& flashFile1,
                         const std::string& flashFile2, const std::string& flashFile3, bool print2StdOut) {
    // Passing nullptr makes ProgramFrom read back the string database already in flash and write
    // it again after the erase.
    ProgramFrom(bufConFile, fx2File, descriptorFile, flashFile1, flashFile2, flashFile3, nullptr,
                print2StdOut);
}

void QuelmUsbIo::Program(const std::string& bufConFile, const std::string& fx2File,
                         const std::string& descriptorFile, const std::string& flashFile1,
                         const std::string& flashFile2, const std::string& flashFile3,
                         const std::vector<uint8_t>& strDbImage, bool print2StdOut) {
    ProgramFrom(bufConFile, fx2File, descriptorFile, flashFile1, flashFile2, flashFile3, &strDbImage,
                print2StdOut);
}

void QuelmUsbIo::ProgramFrom(const std::string& bufConFile, const std::string& fx2File,
                             const std::string& descriptorFile, const std::string& flashFile1,
                             const std::string& flashFile2, const std::string& flashFile3,
                             const std::vector<uint8_t>* strDbImage, bool print2StdOut) {
    PromFx2Io prom(m_Usb, kBanksPerBlock, kBlocks);
    // The whole flash is erased before the images go in: a file found missing or too large only
    // then would lose the string database (serial number, identity) with the old images.
    const std::vector<uint8_t> bufCon = prom.ReadFirmwareFile(bufConFile);
    const std::vector<uint8_t> fx2 = prom.ReadFirmwareFile(fx2File);
    const std::vector<uint8_t> descriptor = prom.ReadFirmwareFile(descriptorFile);
    const std::vector<uint8_t> flash1 = prom.ReadFirmwareFile(flashFile1);
    const std::vector<uint8_t> flash2 = prom.ReadFirmwareFile(flashFile2);
    const std::vector<uint8_t> flash3 = prom.ReadFirmwareFile(flashFile3);
    // These checks run after every file is read and before the progress scope or any USB request.
    // A failure here therefore leaves the device untouched.
    CheckFlashRange(kBufConAddress, bufCon.size());
    CheckFlashRange(kFlash2Address, flash2.size());
    CheckFlashRange(kFlash1Address, flash1.size());
    CheckFlashRange(kFlash3Address, flash3.size());
    if (strDbImage) CheckFlashRange(StrDbAddress, strDbImage->size());

    ProgressScope progress(*this, print2StdOut);
    // Holds either the caller's image or the 8192 stored bytes, which go back to StrDbAddress
    // after the whole-flash erase.
    std::vector<uint8_t> kept;
    if (strDbImage) {
        kept = *strDbImage;
    } else {
        // ReadFlash fills the whole vector, so sizing it to kStrDbBytes sets how much is read. The
        // read costs one program-mode enable and a 5 s settle.
        kept.assign(kStrDbBytes, 0);
        ReadFlash(StrDbAddress, kept);
    }

    uint16_t vendorId = 0, productId = 0, deviceId = 0;
    GetUsbVendorInfo(vendorId, productId, deviceId);
    // A device still reporting the FX2 vendor id gets the Quelm firmware before anything is
    // written.
    if (vendorId == KrvUsb::Fx2VendorId) DownloadFirmware();
    Progress2StdOut(10);

    Eeprom::Header header;
    header.Size = KrvUsb::EepromHeaderSize;
    header.Version = KrvUsb::EepromHeaderVersion;
    Progress2StdOut(20);

    // Erases everything, including both the string and network databases. Only the string database
    // is written back below.
    EraseEntireFlash();
    Progress2StdOut(30);

    // Each WriteFlash enters and leaves program mode on its own, so each of these five writes adds
    // a 5 s settle. An empty image is skipped without a request.
    WriteFlash(kBufConAddress, bufCon);
    Progress2StdOut(40);
    WriteFlash(kFlash2Address, flash2);
    Progress2StdOut(50);
    WriteFlash(kFlash1Address, flash1);
    Progress2StdOut(60);
    WriteFlash(kFlash3Address, flash3);
    // The saved or supplied string database returns to 0x1F8000. The network database stays
    // erased.
    WriteFlash(StrDbAddress, kept);
    Progress2StdOut(70);

    // The buffer-controller image went to flash above, but its size is still recorded in the
    // EEPROM header.
    header.BufConSize = krvHelper::SizeT2Uint32(bufCon.size());
    header.Fields = 0x0001;
    // The controller image goes to EEPROM offset 0 and the descriptor to 0x4200. Fields changes
    // after each write and reaches 0x0105 before the checksum.
    prom.BufferWriteEeprom(0, 0, 0x0000, fx2);
    header.Fields = 0x0005;
    Progress2StdOut(80);

    prom.BufferWriteEeprom(0, 0, kDescriptorAddress, descriptor);
    header.Fields = 0x0105;
    Progress2StdOut(90);

    // CalcHdrCheckSum works on the filled header, so it must follow the last field change. The
    // header itself is written last, after both images.
    header.CheckSum = Eeprom::CalcHdrCheckSum(header);
    prom.WriteEepromHdr(header, 0, 0, kHeaderAddress);
    Progress2StdOut(100);
}

void QuelmUsbIo::EraseEntireFlash() {
    m_Usb->UsbReqOutWithExtendedTimeout(KrvUsb::ReqFlashEraseAll, 0, 0, nullptr, 0);
}

void QuelmUsbIo::EnableFlashProgramMode() {
    m_Usb->UsbReqOutWithExtendedTimeout(KrvUsb::ReqFlashProgramMode, 0, 1, nullptr, 0);
}

void QuelmUsbIo::DisableFlashProgramMode() {
    m_Usb->UsbReqOutWithExtendedTimeout(KrvUsb::ReqFlashProgramMode, 0, 0, nullptr, 0);
    // Every exit pays this 5000 ms wait, so each ReadFlash, WriteFlash and EraseSectors call takes
    // at least 5 s.
    krvHelper::KorvelSleep(kSettleMs);
}

void QuelmUsbIo::CheckFlashRange(uint32_t address, std::size_t size) {
    if (!fitsInFlash(address, size)) {
        // Reported as not supported, whereas GetFlashBuffer's own range check reports a bad
        // argument.
        krvHelper::throwRuntimeException(m_Unit, "File exceeds flash memory size", __LINE__,
                                         Krv::ErrorType_NotSupported);
    }
}

void QuelmUsbIo::WriteFlash(uint32_t address, const std::vector<uint8_t>& data) {
    // Returns before the range check and before entering program mode.
    if (data.empty()) return;
    CheckFlashRange(address, data.size());
    EnableFlashProgramMode();
    for (std::size_t done = 0; done < data.size();) {
        // Pieces are at most 4096 bytes: 5000 bytes go as 4096 then 904.
        const uint32_t piece = static_cast<uint32_t>(std::min(kPieceBytes, data.size() - done));
        const uint32_t at = address + static_cast<uint32_t>(done);
        // The 32-bit flash address is split across the two 16-bit request fields: 0x1F9000 goes as
        // 0x001F and 0x9000.
        m_Usb->UsbRequestOut(KrvUsb::ReqFlash, static_cast<uint16_t>(at >> 16),
                             static_cast<uint16_t>(at & 0xFFFF), data.data() + done, piece);
        done += piece;
    }
    DisableFlashProgramMode();
}

void QuelmUsbIo::ReadFlash(uint32_t address, std::vector<uint8_t>& data) {
    EnableFlashProgramMode();
    // Uses the same piecewise addressing as WriteFlash, reading into the vector in place. Unlike
    // WriteFlash, it does no range check and still enters and leaves program mode for an empty
    // vector.
    for (std::size_t done = 0; done < data.size();) {
        const uint32_t piece = static_cast<uint32_t>(std::min(kPieceBytes, data.size() - done));
        const uint32_t at = address + static_cast<uint32_t>(done);
        m_Usb->UsbRequestIn(KrvUsb::ReqFlash, static_cast<uint16_t>(at >> 16),
                            static_cast<uint16_t>(at & 0xFFFF), data.data() + done, piece);
        done += piece;
    }
    DisableFlashProgramMode();
}

std::vector<uint8_t> QuelmUsbIo::GetFlashBuffer(uint32_t address, uint32_t length) {
    // Checked before anything is allocated or asked: a caller's length may be up to 4 GiB.
    if (!fitsInFlash(address, length)) {
        krvHelper::throwRuntimeException(
            m_Unit,
            "Invalid flash read of " + std::to_string(length) + " bytes at address " +
                std::to_string(address) + ".  Flash memory size is " + std::to_string(FlashBytes) + " bytes.",
            __LINE__, Krv::ErrorType_BadArgument);
    }
    std::vector<uint8_t> data(length, 0);
    ReadFlash(address, data);
    return data;
}

void QuelmUsbIo::EraseSectors(uint16_t firstSector, uint16_t count) {
    EnableFlashProgramMode();
    // The first sector and the count ride in the two request fields. The erase happens inside
    // program mode and is followed by the 5 s settle.
    m_Usb->UsbRequestOut(KrvUsb::ReqFlashErase, firstSector, count, nullptr, 0);
    DisableFlashProgramMode();
}

std::vector<std::string> QuelmUsbIo::ReadStrDatabase() {
    // Reads all 8192 bytes whatever the database holds.
    return CamStrDb::UnpackStrings(GetFlashBuffer(StrDbAddress, kStrDbBytes));
}

void QuelmUsbIo::WriteStrDatabase(const std::vector<std::string>& texts) {
    const std::vector<uint8_t> image = CamStrDb::PackStrings(texts);
    // Both sectors are erased first, so a packed image shorter than 8192 bytes leaves the rest of
    // them erased, not holding old texts.
    EraseSectors(kStrDbSector, kStrDbSectors);
    WriteFlash(StrDbAddress, image);
}

void QuelmUsbIo::EraseStrDb() {
    EraseSectors(kStrDbSector, kStrDbSectors);
}

CamInfo::NetDb QuelmUsbIo::ReadNetDatabase() {
    const CamInfo::NetDb db =
        CamInfo::MkNetDbFromU8Vect(GetFlashBuffer(NetDbAddress, CamInfo::NetDbImageBytes));
    // Falls back to the copy at NetDbCopyAddress when the first word lacks the valid marker. The
    // copy is returned whatever its own first word holds.
    if (db.FirstWord == CamInfo::NetDbValidMarker) return db;
    return CamInfo::MkNetDbFromU8Vect(GetFlashBuffer(NetDbCopyAddress, CamInfo::NetDbImageBytes));
}

void QuelmUsbIo::WriteNetDatabase(const CamInfo::NetDb& db) {
    const std::vector<uint8_t> image = CamInfo::MkU8VectFromNetDb(db);
    // Only NetDbAddress is written; nothing is written at NetDbCopyAddress.
    EraseSectors(kNetDbSector, kNetDbSectors);
    WriteFlash(NetDbAddress, image);
}

void QuelmUsbIo::EraseNetDb() {
    EraseSectors(kNetDbSector, kNetDbSectors);
}

std::string QuelmUsbIo::GetSerialNumber() {
    return CamInfo::MkStrDbFromStrVect(ReadStrDatabase()).Texts[CamInfo::StrDb_SerialNumber];
}

void QuelmUsbIo::SetSerialNumber(const std::string& serialNumber) {
    // Read-modify-write that carries every other text over. The read, erase and write cost three 5
    // s settles.
    CamInfo::StrDb db = CamInfo::MkStrDbFromStrVect(ReadStrDatabase());
    db.Texts[CamInfo::StrDb_SerialNumber] = serialNumber;
    WriteStrDatabase(CamInfo::MkStrVectFromStrDb(db));
}
