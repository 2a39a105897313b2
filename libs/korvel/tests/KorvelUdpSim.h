// A loopback UDP camera for Ethernet discovery: it waits for the discovery request on
// 127.0.0.1, keeps it for the test to check byte for byte, and answers the sender with
// scripted datagrams.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zanttest/loopback.h"

namespace krvtest {

class UdpCameraSim {
public:
    explicit UdpCameraSim(std::vector<std::string> replies);
    ~UdpCameraSim();
    UdpCameraSim(const UdpCameraSim&) = delete;
    UdpCameraSim& operator=(const UdpCameraSim&) = delete;

    uint16_t port() const { return socket_.port(); }
    std::string request();  // the request received, empty when none came

private:
    zanttest::UdpSocket socket_;
    std::vector<std::string> replies_;
    std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// The start of every reply of a Korvel camera.
inline const std::string kReplyPrefix = "Discovery::Response: \"Korvel\"; 0x12345678;";

// A reply of the given "key: value" lines.
std::string cameraReply(const std::vector<std::string>& lines);

}  // namespace krvtest
