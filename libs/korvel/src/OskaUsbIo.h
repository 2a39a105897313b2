// The first-generation USB transport: EEPROM layout and programming, the serial number in
// its EEPROM field, and the camera's two serial ports.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "CamUsbIo.h"
#include "IOskaSerialPortIo.h"

class OskaUsbIo : public CamUsbIo, public IOskaSerialPortIo {
public:
    static constexpr uint32_t MaxTransferBytes = 0x1F000;

    // The 5-byte settings record of one port: baud rate (little-endian), then the control byte.
    struct SerialPortSettings {
        std::array<uint8_t, 5> Bytes{};
    };

    explicit OskaUsbIo(const std::string& deviceAddress);
    explicit OskaUsbIo(std::shared_ptr<IUsb> usb);

    void DownloadFirmware();
    void ReadHeader(Eeprom::Header& header) override;
    // Every file is read and checked before the first request; then the EEPROM is rewritten
    // and the header, written last, marks a finished programming.
    void Program(const std::string& camConFile, const std::string& bufConFile, const std::string& fx2File,
                 const std::string& descriptorFile1, const std::string& descriptorFile2,
                 const std::string& descriptorFile3, bool print2StdOut);

    std::string GetSerialNumber() override;
    // At most 64 bytes; the field is zero-filled after them.
    void SetSerialNumber(const std::string& serialNumber) override;

    SerialPortSettings ReadSerialSettings(uint16_t portId);
    void WriteSerialSettings(uint16_t portId, SerialPortSettings& settings);

    void SetSerialBaudRate(uint16_t portId, uint32_t baudRate) override;
    uint32_t GetSerialBaudRate(uint16_t portId) override;
    Krv::SerialFC GetSerialFlowControl(uint16_t portId) override;
    void SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode) override;
    Krv::SerialParity GetSerialParity(uint16_t portId) override;
    void SetSerialParity(uint16_t portId, Krv::SerialParity parity) override;
    void ReadSerial(uint16_t portId, std::string& buffer) override;
    void WriteSerial(uint16_t portId, const std::string& buffer) override;

private:
    const std::string m_Unit = "OskaUsbIo";
};
