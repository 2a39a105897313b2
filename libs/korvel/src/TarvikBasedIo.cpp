// The register front end of the Tarvik and OskaF lines.
#include "TarvikBasedIo.h"

#include "TarvikBasedUsbIo.h"
#include "krvHelper.h"

namespace {
// Keeps the low 9 bits of the register value: 0x0A37 becomes 0x037.
constexpr uint16_t IdMask = 0x1FF;
}

TarvikBasedIo::TarvikBasedIo(CamModel::InterfaceType type, const std::string& deviceAddress)
    : CameraIo(type) {
    // Logged before the type check, so a refused interface is still logged.
    LogConnecting(m_Unit, deviceAddress, __LINE__);
    if (type != CamModel::Interface_Usb) {
        krvHelper::throwRuntimeException(m_Unit, "Undefined camera interface type", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    m_CamIo = std::make_shared<TarvikBasedUsbIo>(deviceAddress);
}

uint16_t TarvikBasedIo::GetId() {
    // Reads the whole string database from EEPROM on every call. The register is read only when
    // the camera-id text is NotSet.
    const std::string text = ReadStrDatabase().Texts[CamInfo::StrDb_CameraId];
    if (text != CamInfo::NotSet) return IdFromText(text);
    return static_cast<uint16_t>(GetIdFromReg() & IdMask);
}

void TarvikBasedIo::Program(const std::string& bufConFile, const std::string& fx2File,
                            const std::string& descriptorFile, bool print2StdOut) {
    TransportAs<TarvikBasedUsbIo>(m_Unit, "Program")
        ->Program(bufConFile, fx2File, descriptorFile, print2StdOut);
}

CamInfo::StrDb TarvikBasedIo::ReadStrDatabase() {
    return CamInfo::MkStrDbFromStrVect(
        TransportAs<TarvikBasedUsbIo>(m_Unit, "ReadStrDatabase")->ReadStrDatabase());
}

void TarvikBasedIo::WriteStrDatabase(const CamInfo::StrDb& db) {
    TransportAs<TarvikBasedUsbIo>(m_Unit, "WriteStrDatabase")
        ->WriteStrDatabase(CamInfo::MkStrVectFromStrDb(db));
}
