// The Quelm register front end.
#include "QuelmIo.h"

#include "QuelmEthernetIo.h"
#include "QuelmUsbIo.h"
#include "krvHelper.h"

namespace {
// Keeps the low 9 bits of the id register: 0x0A05 gives 5.
constexpr uint16_t IdMask = 0x1FF;
}

QuelmIo::QuelmIo(CamModel::InterfaceType type, const std::string& deviceAddress) : CameraIo(type) {
    // The connection is logged before the transport is built, so the attempt is logged even when
    // the constructor then throws.
    LogConnecting(m_Unit, deviceAddress, __LINE__);
    switch (type) {
        case CamModel::Interface_Usb:
            m_CamIo = std::make_shared<QuelmUsbIo>(deviceAddress);
            break;
        case CamModel::Interface_Ethernet:
            // Creating the Ethernet transport opens its session at once and throws if the camera
            // does not echo the key.
            m_CamIo = std::make_shared<QuelmEthernetIo>(deviceAddress);
            break;
        default:
            // Any type other than USB or Ethernet throws, leaving no transport.
            krvHelper::throwRuntimeException(m_Unit, "Undefined camera interface type", __LINE__,
                                             Krv::ErrorType_BadArgument);
    }
}

uint16_t QuelmIo::GetId() {
    return static_cast<uint16_t>(GetIdFromReg() & IdMask);
}

uint16_t QuelmIo::GetIdFromStrDB() {
    const std::string text = ReadStrDatabase().Texts[CamInfo::StrDb_CameraId];
    // The NotSet marker reads as id 0; any other text is parsed by IdFromText.
    return text == CamInfo::NotSet ? 0 : IdFromText(text);
}

void QuelmIo::Program(const std::string& bufConFile, const std::string& fx2File,
                      const std::string& descriptorFile, const std::string& flashFile1,
                      const std::string& flashFile2, const std::string& flashFile3, bool print2StdOut) {
    // Programming, flash reads and the net database are USB-only; on Ethernet, Refuse is called
    // before the transport is fetched.
    if (m_InterfaceType == CamModel::Interface_Ethernet)
        Refuse(m_Unit, "cannot program camera via ethernet", __LINE__);
    // All six file names and the print flag pass unchanged to the USB transport.
    TransportAs<QuelmUsbIo>(m_Unit, "Program")
        ->Program(bufConFile, fx2File, descriptorFile, flashFile1, flashFile2, flashFile3, print2StdOut);
}

CamInfo::StrDb QuelmIo::ReadStrDatabase() {
    // The string database is the one store read over both transports; each returns a vector of
    // strings, turned into a StrDb the same way.
    if (m_InterfaceType == CamModel::Interface_Ethernet) {
        return CamInfo::MkStrDbFromStrVect(
            TransportAs<QuelmEthernetIo>(m_Unit, "ReadStrDatabase")->ReadStrDatabase());
    }
    return CamInfo::MkStrDbFromStrVect(TransportAs<QuelmUsbIo>(m_Unit, "ReadStrDatabase")->ReadStrDatabase());
}

void QuelmIo::WriteStrDatabase(const CamInfo::StrDb& db) {
    if (m_InterfaceType == CamModel::Interface_Ethernet)
        Refuse(m_Unit, "cannot write string db via ethernet", __LINE__);
    // The StrDb is flattened into a vector of strings for the USB transport.
    TransportAs<QuelmUsbIo>(m_Unit, "WriteStrDatabase")->WriteStrDatabase(CamInfo::MkStrVectFromStrDb(db));
}

std::vector<uint8_t> QuelmIo::GetFlashBuffer(uint32_t address, uint32_t length) {
    if (m_InterfaceType == CamModel::Interface_Ethernet)
        Refuse(m_Unit, "cannot read flash ethernet", __LINE__);
    return TransportAs<QuelmUsbIo>(m_Unit, "GetFlashBuffer")->GetFlashBuffer(address, length);
}

CamInfo::NetDb QuelmIo::ReadNetDatabase() {
    if (m_InterfaceType == CamModel::Interface_Ethernet)
        Refuse(m_Unit, "cannot read net db via ethernet", __LINE__);
    return TransportAs<QuelmUsbIo>(m_Unit, "ReadNetDatabase")->ReadNetDatabase();
}

void QuelmIo::WriteNetDatabase(const CamInfo::NetDb& db) {
    if (m_InterfaceType == CamModel::Interface_Ethernet)
        Refuse(m_Unit, "cannot write net db via ethernet", __LINE__);
    TransportAs<QuelmUsbIo>(m_Unit, "WriteNetDatabase")->WriteNetDatabase(db);
}

std::string QuelmIo::GetMacAddress() {
    // The reverse case: only Ethernet provides the MAC address, so on USB Refuse is called.
    if (m_InterfaceType == CamModel::Interface_Usb)
        Refuse(m_Unit, "cannot read mac address via usb", __LINE__);
    std::string mac;
    TransportAs<QuelmEthernetIo>(m_Unit, "GetMacAddress")->GetMacAddress(mac);
    // The transport fills mac through a reference, and it is returned by value.
    return mac;
}
