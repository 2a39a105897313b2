// The FX2 controller's two memories: firmware records loaded into its RAM, and its EEPROM
// read and written by bank and block, whole files and the header included.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Eeprom.h"
#include "IUsb.h"
#include "UsbFrmwr.h"

class PromFx2Io {
public:
    PromFx2Io(std::shared_ptr<IUsb>& usb, uint32_t banksPerBlock, uint32_t blocks);
    virtual ~PromFx2Io() = default;

    // Holds the CPU in reset, loads the records in order, then starts the CPU.
    void FirmwareDownload(const std::vector<UsbFrmwr::IntelHexRec>& records);

    // One request each, arguments unchanged.
    void WriteEeprom(uint16_t address, uint8_t block, uint8_t bank, const uint8_t* data, uint32_t length);
    void ReadEeprom(uint16_t address, uint8_t block, uint8_t bank, uint8_t* data, uint32_t length);

    // In pieces of up to 4096 bytes, moving on through banks and blocks.
    void BufferWriteEeprom(uint8_t block, uint8_t bank, uint16_t address, const std::vector<uint8_t>& data);
    void BufferReadEeprom(uint8_t block, uint8_t bank, uint16_t address, std::vector<uint8_t>& data);

    // The part of an increment past the end of a bank is dropped: a bank starts at 0.
    void IncrEepromAddrBlockBank(uint16_t increment, uint16_t& address, uint8_t& block, uint8_t& bank);

    std::vector<uint8_t> ReadFirmwareFile(const std::string& path);
    void WriteFile2Eeprom(const std::string& path, uint8_t block, uint8_t bank, uint16_t address,
                          uint32_t& length);

    void ReadEepromHdr(Eeprom::Header& header, uint8_t block, uint8_t bank, uint16_t address);
    // The header's CheckSum is written as it is; the caller computes it first.
    void WriteEepromHdr(const Eeprom::Header& header, uint8_t block, uint8_t bank, uint16_t address);

private:
    std::shared_ptr<IUsb> m_Usb;
    uint32_t m_BanksPerBlock;
    uint32_t m_Blocks;
    const std::string m_Unit = "PromFx2Io";
};
