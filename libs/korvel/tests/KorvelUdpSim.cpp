// The loopback UDP camera for Ethernet discovery.
#include "KorvelUdpSim.h"

namespace krvtest {

// The thread serves one request only: it waits up to 5000 ms, keeps what arrived under the mutex,
// and on a non-empty request sends each scripted reply in order to the sender's port.
UdpCameraSim::UdpCameraSim(std::vector<std::string> replies)
    : replies_(std::move(replies)), thread_([this] {
          uint16_t from = 0;
          const std::string request = socket_.receive(zanttest::Millis(5000), &from);
          {
              std::lock_guard<std::mutex> lock(mutex_);
              request_ = request;
          }
          if (request.empty()) return;
          for (const std::string& reply : replies_) socket_.sendTo(from, reply);
      }) {}

// Joining can block until the receive times out when no request comes.
UdpCameraSim::~UdpCameraSim() {
    thread_.join();
}

std::string UdpCameraSim::request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
}

// {"a: 1"} gives the prefix, then "\r\na: 1", then a closing "\r\n".
std::string cameraReply(const std::vector<std::string>& lines) {
    std::string reply = kReplyPrefix;
    for (const std::string& line : lines) reply += "\r\n" + line;
    return reply + "\r\n";
}

}  // namespace krvtest
