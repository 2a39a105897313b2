// The thermometer's peer simulator: frames ':'..'#' commands and answers like the device.
#include "thermopeer.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "thermoprotocol.h"
#include "zanttest/fd.h"

namespace thermo {

// fd_ is set in the initializer list before the thread starts, so run never sees -1 in pty mode.
Peer::Peer(int fd) : fd_(fd) {
    thread_ = std::thread([this] { run(); });
}

// The listener exists before the thread starts, so run picks the TCP loop.
Peer::Peer() : listener_(std::make_unique<zanttest::TcpListener>()) {
    thread_ = std::thread([this] { run(); });
}

Peer::~Peer() {
    // The thread checks stop_ between 20 ms polls and 50 ms accepts, so join returns shortly
    // after; the destructor must not run on the peer's own thread.
    stop_ = true;
    thread_.join();
}

void Peer::setTemperature(double celsius) {
    std::lock_guard<std::mutex> lock(lock_);
    celsius_ = celsius;
}

void Peer::setLog(std::string bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    log_ = std::move(bytes);
}

void Peer::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(lock_);
    silent_ = silent;
}

std::vector<std::string> Peer::commands() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> out;
    for (auto& c : commands_) out.push_back(c.first);
    return out;
}

std::vector<std::chrono::steady_clock::time_point> Peer::commandTimes(const std::string& command) const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::chrono::steady_clock::time_point> out;
    for (auto& c : commands_)
        if (c.first == command) out.push_back(c.second);
    return out;
}

std::string Peer::answer(const std::string& command) {
    std::lock_guard<std::mutex> lock(lock_);
    // Every command is recorded with its arrival time, even while silent, so tests can check what
    // was sent and when.
    commands_.emplace_back(command, std::chrono::steady_clock::now());
    if (silent_) return {};
    if (command == CMD_IDENT) return IDENT_REPLY;
    if (command == CMD_TEMPERATURE) {
        char buf[32];
        // "%+.2f#" always writes the sign, so 21.5 gives "+21.50#".
        std::snprintf(buf, sizeof buf, "%+.2f#", celsius_);
        return buf;
    }
    if (command == CMD_HEATER_ON || command == CMD_HEATER_OFF) return "1#";
    // The size reply is followed at once by the raw bytes, e.g. log "log" gives "3#log".
    if (command == CMD_DUMP_LOG) return std::to_string(log_.size()) + "#" + log_;
    // Any command not listed above is answered "0#".
    return "0#";
}

void Peer::serve(int fd) {
    std::string pending;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        // A 20 ms poll keeps the loop checking stop_ even when no bytes arrive.
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;  // closed (TCP) or hang-up (pty slave closed)
        pending.append(buf, static_cast<std::size_t>(n));
        // Framing: bytes before ':' are dropped; a frame without its '#' is kept from ':' on for
        // the next read. E.g. "x:GT#:I" answers ":GT#" and keeps ":I".
        for (;;) {
            const auto start = pending.find(':');
            if (start == std::string::npos) {
                pending.clear();
                break;
            }
            const auto end = pending.find(STOP, start);
            if (end == std::string::npos) {
                pending.erase(0, start);
                break;
            }
            const std::string reply = answer(pending.substr(start, end - start + 1));
            pending.erase(0, end + 1);
            // An empty reply (silent mode) writes nothing.
            if (!reply.empty()) (void)zanttest::writeAll(fd, reply);
        }
    }
}

void Peer::run() {
    if (!listener_) {
        // A pty master reports a hang-up while no one holds the slave open; keep serving.
        while (!stop_) {
            serve(fd_);
            if (!stop_) ::usleep(5000);
        }
        return;
    }
    while (!stop_) {
        // One connection is served at a time; a new one is accepted only after serve returns when
        // the previous one closes.
        zanttest::UniqueFd conn = listener_->accept(zanttest::Millis(50));
        if (!conn.valid()) continue;
        ++connections_;
        serve(conn.get());
    }
}

}  // namespace thermo
