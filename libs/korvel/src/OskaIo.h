// The first-generation register front end: USB or Ethernet transport, the 7-bit identity,
// programming, the MAC address and the camera's two serial ports.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "CameraIo.h"
#include "IOskaSerialPortIo.h"

class OskaIo : public CameraIo {
public:
    // Throws "Undefined camera interface type" (kind 6) for a type other than USB or Ethernet.
    OskaIo(CamModel::InterfaceType type, const std::string& deviceAddress);

    uint16_t GetId() override;  // register 100 AND 0x7F

    void Program(const std::string& camConFile, const std::string& bufConFile, const std::string& fx2File,
                 const std::string& descriptorFile1, const std::string& descriptorFile2,
                 const std::string& descriptorFile3, bool print2StdOut);
    std::string GetMacAddress();

    // Port 0 is A, 1 is B; the port is checked before anything is sent.
    void SetSerialBaudRate(uint16_t portId, uint32_t baudRate);
    uint32_t GetSerialBaudRate(uint16_t portId);
    Krv::SerialFC GetSerialFlowControl(uint16_t portId);
    void SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode);
    Krv::SerialParity GetSerialParity(uint16_t portId);
    void SetSerialParity(uint16_t portId, Krv::SerialParity parity);
    void ReadSerial(uint16_t portId, std::string& buffer);
    void WriteSerial(uint16_t portId, const std::string& buffer);
    void VerifyPortIdGood(uint16_t portId);

private:
    std::shared_ptr<IOskaSerialPortIo> SerialPorts(uint16_t portId);
    const std::string m_Unit = "OskaIo";
};
