// The two serial ports of a first-generation camera (0 is port A, 1 port B), passed through
// by both of its transports.
#pragma once
#include <cstdint>
#include <string>

#include "KrvTypes.h"

class IOskaSerialPortIo {
public:
    virtual ~IOskaSerialPortIo() = default;

    virtual void SetSerialBaudRate(uint16_t portId, uint32_t baudRate) = 0;
    virtual uint32_t GetSerialBaudRate(uint16_t portId) = 0;
    virtual Krv::SerialFC GetSerialFlowControl(uint16_t portId) = 0;
    virtual void SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode) = 0;
    virtual Krv::SerialParity GetSerialParity(uint16_t portId) = 0;
    virtual void SetSerialParity(uint16_t portId, Krv::SerialParity parity) = 0;
    // The text received on the port replaces buffer.
    virtual void ReadSerial(uint16_t portId, std::string& buffer) = 0;
    virtual void WriteSerial(uint16_t portId, const std::string& buffer) = 0;
};
