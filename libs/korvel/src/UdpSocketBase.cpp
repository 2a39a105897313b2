// The UDP side of Ethernet discovery.
#include "UdpSocketBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "krvHelper.h"

namespace {

// The length of one listening cycle. With the ten-cycle limit a search listens for at most about
// ten seconds, and a cycle ends early when a datagram arrives.
constexpr uint32_t CycleMicroseconds = 1000000;

// Writes "0x" followed by lower-case digits, for example 66 gives "0x42". Twenty-four bytes hold
// any 64-bit value with its prefix and terminator.
std::string lowerHex(std::size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

}  // namespace

UdpSocketBase::UdpSocketBase() = default;

UdpSocketBase::Overrides& UdpSocketBase::TestOverrides() {
    // A function-local static, created on first use and shared by every instance;
    // UdpSocketTestAccess changes it.
    static Overrides overrides;
    return overrides;
}

std::vector<std::string> UdpSocketBase::Search4KorvelDevices(const std::string& subnet, uint16_t port) {
    const Overrides& o = TestOverrides();
    try {
        CreateSocket(o.bindPort.value_or(port));
        SetSocketOptions();
        CreateUpdPacket();
        BroadcastMsg(subnet, o.destinationPort.value_or(port));
        std::vector<std::string> replies = GetReturnedMsgs();
        // CloseSocket runs after success and after any exception, and the original exception is
        // then rethrown.
        CloseSocket();
        return replies;
    } catch (...) {
        CloseSocket();
        throw;
    }
}

void UdpSocketBase::CreateSocket(uint16_t port) {
    // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        krvHelper::throwRuntimeException(m_Unit, "Failed to create a socket", __LINE__,
                                         Krv::ErrorType_Connect);
    }
    // Bound on all interfaces at the given port, so the request leaves from that port and replies
    // sent back to it reach this socket.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_Socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        krvHelper::throwRuntimeException(m_Unit, "Binding socket failed", __LINE__, Krv::ErrorType_Connect);
    }
}

void UdpSocketBase::SetSocketOptions() {
    const int on = 1;
    // Without SO_BROADCAST, sendto to a broadcast address fails.
    const int result = ::setsockopt(m_Socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (result != 0) {
        krvHelper::throwRuntimeException(m_Unit, "setsockopt failed with error " + std::to_string(result),
                                         __LINE__, Krv::ErrorType_Connect);
    }
}

void UdpSocketBase::CreateUpdPacket() {
    const std::string body = "Discovery::Request-Except: \"Korvel\"; 0x12345678; 0; 5; 0; 0\r\n\r\n";
    // Content-Length is the body size in hexadecimal, built with lowerHex.
    m_Packet =
        "MIME-Version: 1.0\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "Content-Length: " +
        lowerHex(body.size()) +
        "\r\n"
        "X-Project: Korvel\r\n"
        "X-Project-Version: 0.1\r\n"
        "\r\n" +
        body;
}

void UdpSocketBase::BroadcastMsg(const std::string& subnet, uint16_t port) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    bool resolved = false;
    // A test resolver, when set, replaces getaddrinfo entirely.
    if (TestOverrides().resolver) {
        resolved = TestOverrides().resolver(subnet, destination.sin_addr);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // Only the first address found is used. The list is freed whether or not the lookup
        // succeeded.
        if (::getaddrinfo(subnet.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
            destination.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
            resolved = true;
        }
        if (found != nullptr) ::freeaddrinfo(found);
    }
    if (!resolved) {
        krvHelper::throwRuntimeException(m_Unit, "Failed to create hostent structure", __LINE__,
                                         Krv::ErrorType_Connect);
    }
    // SizeT2Int32 throws if the packet is larger than int32 can hold.
    const int32_t length = krvHelper::SizeT2Int32(m_Packet.size());
    const ssize_t sent = ::sendto(m_Socket, m_Packet.data(), static_cast<std::size_t>(length), 0,
                                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent < 0) {
        krvHelper::throwRuntimeException(m_Unit, "sendto failed with error -1", __LINE__,
                                         Krv::ErrorType_Connect);
    }
}

std::vector<std::string> UdpSocketBase::GetReturnedMsgs() {
    // Integer division to milliseconds: 1000000 µs gives 1000 ms, and an override below 1000 µs
    // gives 0, which makes poll return at once.
    const uint32_t cycleMs = TestOverrides().cycleMicroseconds.value_or(CycleMicroseconds) / 1000;
    std::vector<std::string> replies;
    // Reset at the start of each search, so threads reading progress see a count from 0 up to the
    // limit.
    m_CyclesDone = 0;
    while (m_CyclesDone < m_CycleLimit) {
        pollfd p{m_Socket, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(cycleMs));
        // An interrupted poll counts as an empty cycle and still uses one of the cycles.
        if (ready < 0 && errno == EINTR) ready = 0;
        if (ready < 0) {
            krvHelper::throwRuntimeException(m_Unit, "select failed with error -1", __LINE__,
                                             Krv::ErrorType_Connect);
        }
        // At most one datagram is read per cycle, so a search returns at most ten replies. Later
        // datagrams stay queued until the socket closes.
        if (ready > 0) replies.push_back(FetchMsgFromSocket());
        ++m_CyclesDone;
    }
    return replies;
}

std::string UdpSocketBase::FetchMsgFromSocket() {
    // The buffer is zero-filled and strnlen is capped at the received count. The text therefore
    // stops at the first zero byte, and recvfrom drops any part of a datagram beyond the buffer.
    std::vector<char> buffer(ReceiveBytes, 0);
    const ssize_t received = ::recvfrom(m_Socket, buffer.data(), buffer.size(), 0, nullptr, nullptr);
    if (received < 0) {
        krvHelper::throwRuntimeException(m_Unit, "recvfrom socket operation failed", __LINE__,
                                         Krv::ErrorType_Connect);
    }
    return std::string(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(received)));
}
