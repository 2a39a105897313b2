// The instrument side of the example thermometer, for tests: answers its commands on a
// pseudo-terminal master or on loopback TCP connections, in a thread of its own.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zanttest/loopback.h"

namespace thermo {

class Peer {
public:
    // Serves an existing descriptor (a pty master); the caller keeps it open.
    explicit Peer(int fd);
    // Listens on 127.0.0.1 (port()) and serves each connection in turn.
    Peer();
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint16_t port() const { return listener_ ? listener_->port() : 0; }
    void setTemperature(double celsius);
    void setLog(std::string bytes);
    void setSilent(bool silent);  // read commands, answer nothing

    // Commands received so far, and when (steady clock).
    std::vector<std::string> commands() const;
    std::vector<std::chrono::steady_clock::time_point> commandTimes(const std::string& command) const;
    int connections() const { return connections_.load(); }

private:
    void serve(int fd);
    void run();
    std::string answer(const std::string& command);

    int fd_ = -1;
    std::unique_ptr<zanttest::TcpListener> listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    double celsius_ = 21.5;
    std::string log_ = "log";
    bool silent_ = false;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> commands_;
    std::thread thread_;
};

}  // namespace thermo
