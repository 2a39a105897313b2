// FX2 RAM firmware download and EEPROM access by bank and block.
#include "PromFx2Io.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "KorvelConstants.h"
#include "krvHelper.h"

namespace {
// Packs block into the high byte and bank into the low byte of the request's value field: block 1,
// bank 2 gives 0x0102.
uint16_t eepromValue(uint8_t block, uint8_t bank) {
    return static_cast<uint16_t>((block << 8) | bank);
}
}  // namespace

// The shared pointer is copied, so this object shares ownership of the USB link; banksPerBlock and
// blocks set the limits that IncrEepromAddrBlockBank checks.
PromFx2Io::PromFx2Io(std::shared_ptr<IUsb>& usb, uint32_t banksPerBlock, uint32_t blocks)
    : m_Usb(usb), m_BanksPerBlock(banksPerBlock), m_Blocks(blocks) {}

void PromFx2Io::FirmwareDownload(const std::vector<UsbFrmwr::IntelHexRec>& records) {
    const uint8_t holdInReset = 1;
    const uint8_t run = 0;
    // The CPU is held in reset before any record is sent; if a record or request throws, the
    // releasing write at the end is never sent and the CPU stays held.
    m_Usb->UsbRequestOut(KrvUsb::ReqFx2Ram, 0, KrvUsb::Fx2CpuControl, &holdInReset, 1);
    for (const UsbFrmwr::IntelHexRec& record : records) {
        // A record without data bytes ends the download here with out_of_range.
        const uint8_t& first = record.Data.at(0);
        // Each record goes to its own address as one request, its length converted to 32 bits by
        // SizeT2Uint32.
        m_Usb->UsbRequestOut(KrvUsb::ReqFx2Ram, 0, record.Address, &first,
                             krvHelper::SizeT2Uint32(record.Data.size()));
    }
    // Writing 0 to the same control location lets the CPU run the loaded code.
    m_Usb->UsbRequestOut(KrvUsb::ReqFx2Ram, 0, KrvUsb::Fx2CpuControl, &run, 1);
}

void PromFx2Io::WriteEeprom(uint16_t address, uint8_t block, uint8_t bank, const uint8_t* data,
                            uint32_t length) {
    // The EEPROM address travels as the request's second argument and the packed block and bank as
    // the third; no splitting or bounds check happens here.
    m_Usb->UsbRequestOut(KrvUsb::ReqEeprom, address, eepromValue(block, bank), data, length);
}

void PromFx2Io::ReadEeprom(uint16_t address, uint8_t block, uint8_t bank, uint8_t* data, uint32_t length) {
    m_Usb->UsbRequestIn(KrvUsb::ReqEeprom, address, eepromValue(block, bank), data, length);
}

// block, bank and address are copies that are advanced after each piece, so the caller's values
// stay unchanged.
void PromFx2Io::BufferWriteEeprom(uint8_t block, uint8_t bank, uint16_t address,
                                  const std::vector<uint8_t>& data) {
    if (data.empty()) return;  // nothing to write, and no piece size to divide by
    const std::size_t piece = std::min<std::size_t>(data.size(), KrvUsb::EepromPieceBytes);
    // With a piece of 4096 bytes, 10000 bytes go as two whole pieces and a remainder of 1808; data
    // shorter than a piece makes one piece of its own size with no remainder.
    const std::size_t whole = data.size() / piece;
    const std::size_t remainder = data.size() % piece;
    const uint8_t* next = data.data();
    for (std::size_t i = 0; i < whole; ++i, next += piece) {
        WriteEeprom(address, block, bank, next, static_cast<uint32_t>(piece));
        // Only a location still to be written moves on: a write that ends exactly at the
        // last bank's end has succeeded.
        if (i + 1 < whole || remainder != 0)
            IncrEepromAddrBlockBank(static_cast<uint16_t>(piece), address, block, bank);
    }
    // The remainder starts where the last whole piece ended, because the loop advanced the
    // location once more when a remainder was due.
    if (remainder != 0) WriteEeprom(address, block, bank, next, static_cast<uint32_t>(remainder));
}

// Reads exactly data.size() bytes into data in place, split and advanced the same way as
// BufferWriteEeprom; the caller sizes the vector first.
void PromFx2Io::BufferReadEeprom(uint8_t block, uint8_t bank, uint16_t address, std::vector<uint8_t>& data) {
    if (data.empty()) return;
    const std::size_t piece = std::min<std::size_t>(data.size(), KrvUsb::EepromPieceBytes);
    const std::size_t whole = data.size() / piece;
    const std::size_t remainder = data.size() % piece;
    uint8_t* next = data.data();
    for (std::size_t i = 0; i < whole; ++i, next += piece) {
        ReadEeprom(address, block, bank, next, static_cast<uint32_t>(piece));
        if (i + 1 < whole || remainder != 0)
            IncrEepromAddrBlockBank(static_cast<uint16_t>(piece), address, block, bank);
    }
    if (remainder != 0) ReadEeprom(address, block, bank, next, static_cast<uint32_t>(remainder));
}

// Moves the location forward and carries into bank, then block: an address reaching
// EepromBankBytes becomes 0 with the next bank, and a bank reaching m_BanksPerBlock becomes 0 with
// the next block.
void PromFx2Io::IncrEepromAddrBlockBank(uint16_t increment, uint16_t& address, uint8_t& block,
                                        uint8_t& bank) {
    address = static_cast<uint16_t>(address + increment);
    if (address < KrvUsb::EepromBankBytes) return;
    address = 0;
    bank = static_cast<uint8_t>(bank + 1);
    if (bank < m_BanksPerBlock) return;
    bank = 0;
    block = static_cast<uint8_t>(block + 1);
    // With 2 banks per block and 4 blocks, passing the end of bank 1 of block 3 leaves address 0,
    // bank 0, block 4 in the caller's variables and then throws.
    if (block < m_Blocks) return;
    krvHelper::throwRuntimeException(m_Unit, "Invalid number of EEPROM banks", __LINE__,
                                     Krv::ErrorType_BadArgument);
}

std::vector<uint8_t> PromFx2Io::ReadFirmwareFile(const std::string& path) {
    // A folder or a device opens like a file but has no length to trust.
    std::error_code ignored;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ignored)) in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        krvHelper::throwRuntimeException(m_Unit, "Error: opening file  " + path, __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    in.seekg(0, std::ios::end);
    // tellg gives -1 when the seek fails; that value is not zero, passes this check and is thrown
    // after the read below.
    const std::streamoff length = in.tellg();
    if (length == 0) {
        krvHelper::throwRuntimeException(m_Unit, "Error: zero file length for file " + path, __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // A negative length makes an empty vector rather than a huge size from the cast.
    std::vector<uint8_t> data(length > 0 ? static_cast<std::size_t>(length) : 0u);
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A partly read file must never reach an EEPROM as zeros.
    if (length < 0 || in.gcount() != static_cast<std::streamsize>(data.size())) {
        krvHelper::throwRuntimeException(m_Unit, "Error: reading file " + path, __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    return data;
}

void PromFx2Io::WriteFile2Eeprom(const std::string& path, uint8_t block, uint8_t bank, uint16_t address,
                                 uint32_t& length) {
    const std::vector<uint8_t> data = ReadFirmwareFile(path);
    // length is set before the write, so it holds the file size even if BufferWriteEeprom then
    // throws.
    length = krvHelper::SizeT2Uint32(data.size());
    BufferWriteEeprom(block, bank, address, data);
}

void PromFx2Io::ReadEepromHdr(Eeprom::Header& header, uint8_t block, uint8_t bank, uint16_t address) {
    // Reads EepromHeaderBytes bytes from the given location, which may cross into the next bank or
    // block.
    std::vector<uint8_t> bytes(KrvUsb::EepromHeaderBytes, 0);
    BufferReadEeprom(block, bank, address, bytes);
    Eeprom::Image image{};
    // Image is zero-initialised, so any of its bytes past the header read stay zero before
    // FromImage decodes it.
    std::copy(bytes.begin(), bytes.end(), image.begin());
    header = Eeprom::FromImage(image);
}

void PromFx2Io::WriteEepromHdr(const Eeprom::Header& header, uint8_t block, uint8_t bank, uint16_t address) {
    const Eeprom::Image image = Eeprom::ToImage(header);
    // The whole image is written, copied into a vector because BufferWriteEeprom takes one.
    BufferWriteEeprom(block, bank, address, std::vector<uint8_t>(image.begin(), image.end()));
}
