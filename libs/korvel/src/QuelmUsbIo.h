// The USB transport of the Quelm line: EEPROM header and controller images, the 2 MB flash
// (buffer-controller and further images, the string and network databases) and programming.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CamHelpers.h"
#include "CamUsbIo.h"

class QuelmUsbIo : public CamUsbIo {
public:
    static constexpr uint32_t MaxTransferBytes = 0x1FF000;
    static constexpr uint64_t FlashBytes = 0x200000;
    static constexpr uint32_t StrDbAddress = 0x1F8000;
    static constexpr uint32_t NetDbAddress = 0x1FD000;
    static constexpr uint32_t NetDbCopyAddress = 0x1FD00C;

    explicit QuelmUsbIo(const std::string& deviceAddress);
    explicit QuelmUsbIo(std::shared_ptr<IUsb> usb);

    void DownloadFirmware();
    void ReadHeader(Eeprom::Header& header) override;
    // Keeps the stored string database across the whole-flash erase. Every file is read and
    // checked before the first request.
    void Program(const std::string& bufConFile, const std::string& fx2File, const std::string& descriptorFile,
                 const std::string& flashFile1, const std::string& flashFile2, const std::string& flashFile3,
                 bool print2StdOut);
    // The same, writing the caller's string database image in place of the stored one.
    void Program(const std::string& bufConFile, const std::string& fx2File, const std::string& descriptorFile,
                 const std::string& flashFile1, const std::string& flashFile2, const std::string& flashFile3,
                 const std::vector<uint8_t>& strDbImage, bool print2StdOut);

    void EraseEntireFlash();
    void EnableFlashProgramMode();
    // Leaves program mode and waits 5 s for the flash to settle.
    void DisableFlashProgramMode();
    // Nothing is sent for empty data; data past the flash's end is refused before any request.
    void WriteFlash(uint32_t address, const std::vector<uint8_t>& data);
    // Fills the whole vector.
    void ReadFlash(uint32_t address, std::vector<uint8_t>& data);
    std::vector<uint8_t> GetFlashBuffer(uint32_t address, uint32_t length);

    std::vector<std::string> ReadStrDatabase();
    void WriteStrDatabase(const std::vector<std::string>& texts);
    void EraseStrDb();
    CamInfo::NetDb ReadNetDatabase();
    void WriteNetDatabase(const CamInfo::NetDb& db);
    void EraseNetDb();

    std::string GetSerialNumber() override;
    void SetSerialNumber(const std::string& serialNumber) override;

private:
    void EraseSectors(uint16_t firstSector, uint16_t count);
    void CheckFlashRange(uint32_t address, std::size_t size);
    void ProgramFrom(const std::string& bufConFile, const std::string& fx2File,
                     const std::string& descriptorFile, const std::string& flashFile1,
                     const std::string& flashFile2, const std::string& flashFile3,
                     const std::vector<uint8_t>* strDbImage, bool print2StdOut);

    const std::string m_Unit = "QuelmUsbIo";
};
