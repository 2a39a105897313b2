// Loopback peers for network code under test: everything binds to 127.0.0.1 on an ephemeral port,
// or to another address of 127.0.0.0/8 where a test needs a fixed port or several peers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "zanttest/fd.h"

namespace zanttest {

class TcpListener {
public:
    TcpListener();  // 127.0.0.1, ephemeral port; throws std::runtime_error on failure
    explicit TcpListener(uint16_t port);  // 127.0.0.1:port (0: ephemeral)
    // `bindAddress` must lie in 127.0.0.0/8 (std::invalid_argument otherwise).
    TcpListener(uint16_t port, const std::string& bindAddress);
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    // The next connection, or an invalid descriptor when none came in time.
    UniqueFd accept(Millis deadline) const;

private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// A TCP client connection to 127.0.0.1:port (invalid on failure).
UniqueFd connectLoopback(uint16_t port, Millis deadline = Millis(2000));

class UdpSocket {
public:
    UdpSocket();  // bound to 127.0.0.1, ephemeral port
    explicit UdpSocket(uint16_t port);  // bound to 127.0.0.1:port (0: ephemeral)
    UdpSocket(uint16_t port, const std::string& bindAddress);  // within 127.0.0.0/8
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    bool sendTo(uint16_t port, std::string_view bytes) const;
    // One datagram, or empty when none came in time; `fromPort` gets the sender's port.
    std::string receive(Millis deadline, uint16_t* fromPort = nullptr) const;

private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

}  // namespace zanttest
