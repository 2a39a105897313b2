// The first-generation register front end.
#include "OskaIo.h"

#include "OskaEthernetIo.h"
#include "OskaUsbIo.h"
#include "krvHelper.h"

namespace {
// GetId keeps only the low 7 bits of the raw id; for example, a raw 0x0185 gives 0x05.
constexpr uint16_t IdMask = 0x7F;
// SetSerialBaudRate accepts only these eight rates. For example, 9600 passes, while 14400 throws a
// bad-argument error before any request is sent.
constexpr uint32_t BaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}  // namespace

// LogConnecting runs before the switch, so even an unknown interface type is logged before the
// constructor throws. The transport is chosen once here and does not change afterwards.
OskaIo::OskaIo(CamModel::InterfaceType type, const std::string& deviceAddress) : CameraIo(type) {
    LogConnecting(m_Unit, deviceAddress, __LINE__);
    switch (type) {
        case CamModel::Interface_Usb:
            m_CamIo = std::make_shared<OskaUsbIo>(deviceAddress);
            break;
        case CamModel::Interface_Ethernet:
            m_CamIo = std::make_shared<OskaEthernetIo>(deviceAddress);
            break;
        default:
            // The constructor throws, so no OskaIo exists for such a type.
            krvHelper::throwRuntimeException(m_Unit, "Undefined camera interface type", __LINE__,
                                             Krv::ErrorType_BadArgument);
    }
}

uint16_t OskaIo::GetId() {
    return static_cast<uint16_t>(GetIdFromReg() & IdMask);
}

void OskaIo::Program(const std::string& camConFile, const std::string& bufConFile, const std::string& fx2File,
                     const std::string& descriptorFile1, const std::string& descriptorFile2,
                     const std::string& descriptorFile3, bool print2StdOut) {
    // The interface check comes before the transport lookup, so a programming call over Ethernet
    // reaches Refuse first.
    if (m_InterfaceType == CamModel::Interface_Ethernet)
        Refuse(m_Unit, "cannot program camera via ethernet", __LINE__);
    TransportAs<OskaUsbIo>(m_Unit, "Program")
        ->Program(camConFile, bufConFile, fx2File, descriptorFile1, descriptorFile2, descriptorFile3,
                  print2StdOut);
}

// The MAC address is asked for only over Ethernet; over USB, Refuse is called before any lookup.
std::string OskaIo::GetMacAddress() {
    if (m_InterfaceType == CamModel::Interface_Usb)
        Refuse(m_Unit, "cannot read mac address via usb", __LINE__);
    std::string mac;
    TransportAs<OskaEthernetIo>(m_Unit, "GetMacAddress")->GetMacAddress(mac);
    return mac;
}

// The check is unsigned, so only 0 and 1 pass; 2 and above throw a bad-argument error.
void OskaIo::VerifyPortIdGood(uint16_t portId) {
    if (portId > 1) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid port " + std::to_string(portId), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
}

// Both ports share one transport object; the port id travels in each call rather than selecting a
// different object.
std::shared_ptr<IOskaSerialPortIo> OskaIo::SerialPorts(uint16_t portId) {
    VerifyPortIdGood(portId);
    return TransportAs<IOskaSerialPortIo>(m_Unit, "serial port access");
}

// The port is checked first, so a bad port and a bad rate together report the port. SerialPorts
// then checks the port again.
void OskaIo::SetSerialBaudRate(uint16_t portId, uint32_t baudRate) {
    VerifyPortIdGood(portId);
    bool known = false;
    // This is a linear scan; known stays true once any rate matches, and an exact match is
    // required.
    for (uint32_t rate : BaudRates) known = known || rate == baudRate;
    if (!known) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid baud rate " + std::to_string(baudRate), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    SerialPorts(portId)->SetSerialBaudRate(portId, baudRate);
}

uint32_t OskaIo::GetSerialBaudRate(uint16_t portId) {
    return SerialPorts(portId)->GetSerialBaudRate(portId);
}

Krv::SerialFC OskaIo::GetSerialFlowControl(uint16_t portId) {
    return SerialPorts(portId)->GetSerialFlowControl(portId);
}

void OskaIo::SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode) {
    SerialPorts(portId)->SetSerialFlowControl(portId, mode);
}

Krv::SerialParity OskaIo::GetSerialParity(uint16_t portId) {
    return SerialPorts(portId)->GetSerialParity(portId);
}

void OskaIo::SetSerialParity(uint16_t portId, Krv::SerialParity parity) {
    SerialPorts(portId)->SetSerialParity(portId, parity);
}

void OskaIo::ReadSerial(uint16_t portId, std::string& buffer) {
    SerialPorts(portId)->ReadSerial(portId, buffer);
}

void OskaIo::WriteSerial(uint16_t portId, const std::string& buffer) {
    SerialPorts(portId)->WriteSerial(portId, buffer);
}
