// The USB transport of the Tarvik and OskaF lines: EEPROM layout and programming, and the
// string database (serial number included) kept in the EEPROM.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CamUsbIo.h"

class TarvikBasedUsbIo : public CamUsbIo {
public:
    static constexpr uint32_t MaxTransferBytes = 0x1FF000;

    explicit TarvikBasedUsbIo(const std::string& deviceAddress);
    explicit TarvikBasedUsbIo(std::shared_ptr<IUsb> usb);

    void DownloadFirmware();
    void ReadHeader(Eeprom::Header& header) override;
    // Every file is read and checked before the first request.
    void Program(const std::string& bufConFile, const std::string& fx2File, const std::string& descriptorFile,
                 bool print2StdOut);

    std::vector<std::string> ReadStrDatabase();
    void WriteStrDatabase(const std::vector<std::string>& texts);

    // Text 1 of the string database.
    std::string GetSerialNumber() override;
    void SetSerialNumber(const std::string& serialNumber) override;

private:
    const std::string m_Unit = "TarvikBasedUsbIo";
};
