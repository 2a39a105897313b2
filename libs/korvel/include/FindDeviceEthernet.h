// Ethernet discovery: one UDP request to the given destination (normally the broadcast
// address of the network to search, port 2571), replies collected for about ten seconds, one
// device record per Korvel camera that answered.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "KorvelExport.h"

class UdpSocketBase;

class KORVEL_EXPORT FindDeviceEthernet {
public:
    FindDeviceEthernet();
    virtual ~FindDeviceEthernet();
    FindDeviceEthernet(const FindDeviceEthernet&) = delete;
    FindDeviceEthernet& operator=(const FindDeviceEthernet&) = delete;

    // "<d></d>" when no camera answered. A reply that makes no record is logged and skipped;
    // socket failures are raised (kind 0).
    std::string Find(const std::string& subnet);
    uint32_t GetTimeout();      // the number of one-second listening cycles, 10
    uint32_t GetElapsedSecs();  // cycles done in the current or last search; any thread may ask

    // One reply to one record; raises for a reply it cannot describe.
    std::string MakeDeviceStr(const std::string& reply);
    // "id=...,firmwareRev=...,model=<platform>-<model>"
    std::string CameraInfo(const std::string& idText, const std::string& firmwareText);

    // Each sets value from a reply line holding its key, and leaves it otherwise.
    void GetId(const std::string& line, std::string& value);
    void GetFirmwareRev(const std::string& line, std::string& value);
    void GetIpAddr(const std::string& line, std::string& value);
    void GetPort(const std::string& line, std::string& value);
    void GetMacAddr(const std::string& line, std::string& value);
    void GetInterfaceStatus(const std::string& line, std::string& value);

private:
    const std::string m_Unit = "FindDeviceEthernet";
    const std::string m_ReplyPrefix;
    std::unique_ptr<UdpSocketBase> m_Socket;
};
