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

    // "<d></d>" when no camera answered. A reply that describes no camera is logged and skipped;
    // a camera the configuration cannot describe (no matrix, or no row for its id) raises the
    // error USB discovery raises, after one log line; socket failures are raised (kind 0).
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
    struct ReplyItems {
        std::string address = "0.0.0.0";
        std::string port = "0";
        std::string mac = "0";
        std::string interfaceStatus = "NA";
        uint16_t id = 0;
        uint16_t firmwareRev = 0;
    };
    // The items of one reply; raises for a reply that describes no camera.
    ReplyItems ReadReply(const std::string& reply);
    // The record of a camera; raises when the configuration cannot describe it.
    std::string Record(const ReplyItems& items);
    std::string InfoOf(uint16_t id, uint16_t firmwareRev);

    const std::string m_Unit = "FindDeviceEthernet";
    const std::string m_ReplyPrefix;
    std::unique_ptr<UdpSocketBase> m_Socket;
};
