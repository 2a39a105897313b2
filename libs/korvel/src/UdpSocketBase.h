// The UDP side of Ethernet discovery: one socket per search, one request sent, the replies
// collected over at most ten listening cycles.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class UdpSocketBase {
public:
    static constexpr uint32_t CycleLimit = 10;
    static constexpr std::size_t ReceiveBytes = 16384;

    UdpSocketBase();
    virtual ~UdpSocketBase() = default;
    UdpSocketBase(const UdpSocketBase&) = delete;
    UdpSocketBase& operator=(const UdpSocketBase&) = delete;

    // Bound to and sending to `port`; the socket is closed however the search ends.
    std::vector<std::string> Search4KorvelDevices(const std::string& subnet, uint16_t port);
    void CreateSocket(uint16_t port);  // every local address
    void SetSocketOptions();           // broadcast sending on
    void CreateUpdPacket();
    void BroadcastMsg(const std::string& subnet, uint16_t port);
    std::vector<std::string> GetReturnedMsgs();
    // One datagram, cut to 16384 bytes and at its first zero byte.
    std::string FetchMsgFromSocket();
    virtual void CloseSocket() = 0;

    uint32_t GetCycleLimit() const { return m_CycleLimit; }
    uint32_t GetCyclesDone() const { return m_CyclesDone; }
    const std::string& GetPacket() const { return m_Packet; }

protected:
    int32_t m_Socket = -1;
    std::string m_Packet;
    const std::string m_Unit = "UdpSocketBase";
    const uint32_t m_CycleLimit = CycleLimit;
    std::atomic<uint32_t> m_CyclesDone{0};  // read by other threads to show progress

private:
    friend class UdpSocketTestAccess;
    // Test seams; the shipped search uses none of them.
    struct Overrides {
        std::optional<uint16_t> bindPort;
        std::optional<uint16_t> destinationPort;
        std::optional<uint32_t> cycleMicroseconds;
        std::function<bool(const std::string& host, in_addr& address)> resolver;
    };
    static Overrides& TestOverrides();
};
