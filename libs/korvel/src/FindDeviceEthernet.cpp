// Ethernet discovery.
#include "FindDeviceEthernet.h"

#include <algorithm>
#include <exception>

#include "CameraInfo.h"
#include "UdpSocketLinux.h"
#include "help.h"
#include "krvHelper.h"

namespace {

constexpr uint16_t DiscoveryPort = 2571;
// The reply keys of the items read; discovery reads them itself, so a malformed line of one
// reply is logged once, where the reply is skipped.
constexpr const char* IdKey = "CameraModel:";
constexpr const char* FirmwareKey = "FirmwareRev:";
constexpr const char* AddressKey = "Configure-Tcp-Ip::IPv4-Address-1-Current:";
constexpr const char* PortKey = "Configure-Tcp-Ip::IPv4-Port-1:";
constexpr const char* MacKey = "Monitor-Camera::Name-Camera-1:";
constexpr const char* StatusKey = "InterfaceStatus:";
constexpr uint16_t RevisionWhenUnknown = 33;  // masks a camera without revision as first generation

std::string recordHex(uint16_t value) {
    return value == 0 ? "0" : help::uShort2Str(value, true);
}

// The text after the line's first ": ", when the line holds the key.
void readItem(const std::string& line, const char* key, std::string& value) {
    if (line.find(key) == std::string::npos) return;
    value = help::MakeTokens(line, ": ").at(1);
}

// readItem for the single-item getters: a malformed line raises as a connection error.
void readItemOrRaise(const std::string& unit, const std::string& line, const char* key,
                     std::string& value) try {
    readItem(line, key, value);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(unit, __LINE__, Krv::ErrorType_Connect);
}

// A hexadecimal raw id is masked by the generation of its revision; a decimal one is taken as is.
uint16_t idFromText(const std::string& idText, uint16_t firmwareRev) {
    if (idText.find("0x") == std::string::npos) return help::Str2uShort(idText, false);
    return CamModel::MaskRawId(firmwareRev == 0 ? RevisionWhenUnknown : firmwareRev,
                               help::Str2uShort(idText, true));
}

std::string withoutQuotes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

}  // namespace

FindDeviceEthernet::FindDeviceEthernet()
    : m_ReplyPrefix("Discovery::Response: \"Korvel\"; 0x12345678;"),
      m_Socket(std::make_unique<UdpSocketLinux>()) {}

FindDeviceEthernet::~FindDeviceEthernet() = default;

uint32_t FindDeviceEthernet::GetTimeout() {
    return m_Socket->GetCycleLimit();
}

uint32_t FindDeviceEthernet::GetElapsedSecs() {
    return m_Socket->GetCyclesDone();
}

std::string FindDeviceEthernet::Find(const std::string& subnet) try {
    const std::vector<std::string> replies = m_Socket->Search4KorvelDevices(subnet, DiscoveryPort);
    std::string answer;
    for (const std::string& reply : replies) {
        if (reply.compare(0, m_ReplyPrefix.size(), m_ReplyPrefix) != 0) continue;
        ReplyItems items;
        try {
            items = ReadReply(reply);
        } catch (const std::exception& e) {
            // Any host may answer: one reply that describes no camera must not hide the others.
            krvHelper::LogErrorMsg(m_Unit, e.what(), __LINE__);
            continue;
        }
        try {
            answer += Record(items);
        } catch (const std::exception& e) {
            // A camera the configuration cannot describe is the caller's to hear of, as over USB.
            krvHelper::LogErrorMsg(m_Unit, e.what(), __LINE__);
            throw;
        }
    }
    return answer.empty() ? "<d></d>" : answer;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Unit, __LINE__, Krv::ErrorType_Connect);
}

FindDeviceEthernet::ReplyItems FindDeviceEthernet::ReadReply(const std::string& reply) {
    ReplyItems items;
    std::string id = "0xFFFF";
    std::string firmware = "0";
    for (const std::string& line : help::MakeTokens(reply, "\r\n")) {
        readItem(line, IdKey, id);
        readItem(line, FirmwareKey, firmware);
        readItem(line, AddressKey, items.address);
        readItem(line, PortKey, items.port);
        readItem(line, MacKey, items.mac);
        readItem(line, StatusKey, items.interfaceStatus);
    }
    items.firmwareRev = help::Str2uShort(firmware, false);
    items.id = idFromText(id, items.firmwareRev);
    return items;
}

std::string FindDeviceEthernet::Record(const ReplyItems& items) {
    // Reply values must not add items or records of their own.
    return "<d>interface=ethernet,deviceType=camera,address=" + help::RecordValue(items.address) +
           ",port=" + help::RecordValue(items.port) + ",mac=" + help::RecordValue(withoutQuotes(items.mac)) +
           ",interfaceStatus=" + help::RecordValue(withoutQuotes(items.interfaceStatus)) + "," +
           InfoOf(items.id, items.firmwareRev) + "</d>";
}

std::string FindDeviceEthernet::MakeDeviceStr(const std::string& reply) try {
    return Record(ReadReply(reply));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Unit, __LINE__, Krv::ErrorType_Connect);
}

std::string FindDeviceEthernet::CameraInfo(const std::string& idText, const std::string& firmwareText) try {
    const uint16_t firmwareRev = help::Str2uShort(firmwareText, false);
    return InfoOf(idFromText(idText, firmwareRev), firmwareRev);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Unit, __LINE__, Krv::ErrorType_Connect);
}

std::string FindDeviceEthernet::InfoOf(uint16_t id, uint16_t firmwareRev) {
    return "id=" + recordHex(id) + ",firmwareRev=" + recordHex(firmwareRev) +
           ",model=" + help::RecordValue(CamModel::GetPlatformStr(id, true)) + "-" +
           help::RecordValue(CamModel::GetModelStr(id));
}

void FindDeviceEthernet::GetId(const std::string& line, std::string& value) {
    readItemOrRaise(m_Unit, line, IdKey, value);
}

void FindDeviceEthernet::GetFirmwareRev(const std::string& line, std::string& value) {
    readItemOrRaise(m_Unit, line, FirmwareKey, value);
}

void FindDeviceEthernet::GetIpAddr(const std::string& line, std::string& value) {
    readItemOrRaise(m_Unit, line, AddressKey, value);
}

void FindDeviceEthernet::GetPort(const std::string& line, std::string& value) {
    readItemOrRaise(m_Unit, line, PortKey, value);
}

void FindDeviceEthernet::GetMacAddr(const std::string& line, std::string& value) {
    readItemOrRaise(m_Unit, line, MacKey, value);
}

void FindDeviceEthernet::GetInterfaceStatus(const std::string& line, std::string& value) {
    readItemOrRaise(m_Unit, line, StatusKey, value);
}
