// A simulated Ethernet camera server on port 5000 of a loopback address (the first free one of
// 127.0.0.2, 127.0.0.3, ...): speaks IOCTL frames, answers micro-controller frames through the
// camera model core, pixel blocks from a pattern, the parallel-port family as a legacy camera, and
// a raw stream mode. Faults are queued per exchange; every exchange is recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MorvMicroModel.h"
#include "zanttest/loopback.h"

namespace morvsim {

struct ServerExchange {
    uint32_t code = 0;
    uint16_t replyLength = 0;
    std::vector<uint8_t> payload;
};

struct ServerFault {
    enum Kind { Status, OtherLength, CloseMidFrame, FrameLength, Silent } kind;
    uint16_t value = 0;  // the status, or the frame length claimed
};

class MorvCameraServer {
public:
    MorvCameraServer();
    ~MorvCameraServer();
    MorvCameraServer(const MorvCameraServer&) = delete;
    MorvCameraServer& operator=(const MorvCameraServer&) = delete;

    const std::string& address() const { return address_; }
    uint32_t addressValue() const;  // host order, for OpenDeviceParams

    // Behaviour; set before the exchanges that use it, or under lock().
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    std::vector<uint8_t> driverInfo;  // the 68-byte IOCTL_DRIVER_INFO reply
    MicroModel micro;
    uint16_t vddWord = 1;
    int lptPixelValue = -1;  // every parallel-port pixel at this value; -1: a counting pattern
    std::deque<ServerFault> faults;
    bool rawMode = false;               // bytes that arrive are kept in rawReceived, not parsed
    std::vector<uint8_t> rawReceived;
    void sendRaw(std::vector<uint8_t> bytes);  // written to the open connection as they are

    // What happened.
    std::vector<ServerExchange> exchanges();
    int connections() const { return connections_.load(); }
    bool waitForExchanges(std::size_t count, int milliseconds = 5000);

    static void setDriverName(std::vector<uint8_t>& record, const std::string& name);

private:
    void run();
    void serve(int fd);
    bool handleFrame(int fd, const std::vector<uint8_t>& frame);

    std::unique_ptr<zanttest::TcpListener> listener_;
    std::string address_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServerExchange> exchanges_;
    std::vector<uint8_t> rawToSend_;
    std::deque<uint8_t> pendingMicro_;  // micro-controller reply bytes not yet fetched
    uint32_t pixelCounter_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace morvsim
