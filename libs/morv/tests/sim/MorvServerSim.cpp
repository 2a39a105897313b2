// The simulated Ethernet camera server.
#include "MorvServerSim.h"

#include "zanttest/fd.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace morvsim {
namespace {

constexpr uint16_t PORT = 5000;
// The frame header is 10 bytes: the whole frame's length at 0-1 big-endian, the code at 2-5, the
// reply status at 6-7, and the requested reply length at 8-9.
constexpr std::size_t HEADER = 10;
constexpr uint32_t IOCTL_LPT_GET_PIXELS = 0x9C4020E8;
constexpr uint32_t IOCTL_LPT_SET_VDD = 0x9C402108;
constexpr uint32_t IOCTL_MICRO_COMMAND = 0x9C4020DC;
constexpr uint32_t IOCTL_MICRO_COMMAND_PIXELS = 0x9C402148;
constexpr uint32_t IOCTL_READ_BYTES = 0x9C4020E4;
constexpr uint32_t IOCTL_DRIVER_INFO = 0x9C402120;
constexpr uint32_t IOCTL_GET_PIXELS = 0x9C402124;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr zanttest::Millis READ_LIMIT{30000};  // a client that stalls mid-frame for this long is gone

// Any short read makes the caller drop the connection.
bool readAll(int fd, uint8_t* to, std::size_t n) {
    const std::string bytes = zanttest::readExactly(fd, n, READ_LIMIT);
    if (bytes.size() != n) return false;
    std::memcpy(to, bytes.data(), n);
    return true;
}

bool writeAll(int fd, const uint8_t* from, std::size_t n) {
    return zanttest::writeAll(fd, std::string_view(reinterpret_cast<const char*>(from), n));
}

}  // namespace

MorvCameraServer::MorvCameraServer() : driverInfo(68, 0) {
    setDriverName(driverInfo, "Morv Ethernet Server");
    for (int host = 2; host < 255 && !listener_; ++host) {
        const std::string candidate = "127.0.0." + std::to_string(host);
        try {
            listener_ = std::make_unique<zanttest::TcpListener>(PORT, candidate);
            address_ = candidate;
        } catch (const std::runtime_error&) {
            // taken by another test process
        }
    }
    if (!listener_) throw std::runtime_error("no free loopback address for the camera server");
    thread_ = std::thread([this] { run(); });
}

// run and serve check stop_ every 20 ms and 10 ms, but a read in the middle of a frame can delay
// the join by up to READ_LIMIT.
MorvCameraServer::~MorvCameraServer() {
    stop_ = true;
    thread_.join();
}

uint32_t MorvCameraServer::addressValue() const {
    in_addr a{};
    ::inet_pton(AF_INET, address_.c_str(), &a);
    return ntohl(a.s_addr);
}

// The record is the 68 bytes that IOCTL_DRIVER_INFO answers: version bytes 0 and 2 at 0-1, the
// name at 2 cut to 63 bytes so a zero follows it, and 2 at byte 66.
void MorvCameraServer::setDriverName(std::vector<uint8_t>& record, const std::string& name) {
    record.assign(68, 0);
    record[0] = 0x00;
    record[1] = 0x02;  // version 2.00
    std::memcpy(record.data() + 2, name.data(), std::min<std::size_t>(name.size(), 63));
    record[66] = 2;
}

void MorvCameraServer::sendRaw(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    rawToSend_.insert(rawToSend_.end(), bytes.begin(), bytes.end());
}

std::vector<ServerExchange> MorvCameraServer::exchanges() {
    std::lock_guard<std::mutex> g(mutex_);
    return exchanges_;
}

bool MorvCameraServer::waitForExchanges(std::size_t count, int milliseconds) {
    std::unique_lock<std::mutex> lk(mutex_);
    return changed_.wait_for(lk, std::chrono::milliseconds(milliseconds), [&] { return exchanges_.size() >= count; });
}

// Connections are served one at a time, and the next is accepted only after serve returns.
void MorvCameraServer::run() {
    while (!stop_) {
        zanttest::UniqueFd client = listener_->accept(zanttest::Millis(20));
        if (!client.valid()) continue;
        ++connections_;
        serve(client.get());
    }
}

void MorvCameraServer::serve(int fd) {
    std::vector<uint8_t> frame;
    // Each turn first flushes the bytes queued by sendRaw, then polls for only 10 ms, so queued
    // bytes and stop_ are seen promptly while idle.
    while (!stop_) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (!rawToSend_.empty()) {
                if (!writeAll(fd, rawToSend_.data(), rawToSend_.size())) return;
                rawToSend_.clear();
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        bool raw = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            // rawMode is read under the lock on every turn, so a test can switch modes on an open
            // connection.
            raw = rawMode;
        }
        if (raw) {
            uint8_t buffer[65536];
            const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0) return;
            std::lock_guard<std::mutex> g(mutex_);
            rawReceived.insert(rawReceived.end(), buffer, buffer + r);
            continue;
        }
        uint8_t head[2];
        if (!readAll(fd, head, 2)) return;
        // The length counts the whole frame including these two bytes; anything shorter than a
        // header ends the connection.
        const std::size_t length = be16(head);
        if (length < HEADER) return;
        frame.assign(length, 0);
        frame[0] = head[0];
        frame[1] = head[1];
        if (!readAll(fd, frame.data() + 2, length - 2)) return;
        if (!handleFrame(fd, frame)) return;
    }
}

// Answers one request frame; false ends the connection.
bool MorvCameraServer::handleFrame(int fd, const std::vector<uint8_t>& frame) {
    ServerExchange x;
    x.code = static_cast<uint32_t>(be16(&frame[2])) << 16 | be16(&frame[4]);
    x.replyLength = be16(&frame[8]);
    x.payload.assign(frame.begin() + HEADER, frame.end());

    // The lock covers the answer and its record, so tests see consistent state; it is released
    // before the socket write, so a slow client never blocks them.
    std::unique_lock<std::mutex> lk(mutex_);
    std::vector<uint8_t> reply;
    switch (x.code) {
        case IOCTL_DRIVER_INFO:
            reply = driverInfo;
            break;
        case IOCTL_MICRO_COMMAND:
        case IOCTL_MICRO_COMMAND_PIXELS:
            // A new command's reply replaces one never fetched; it comes back now when the
            // request sizes it, else it waits for IOCTL_READ_BYTES.
            pendingMicro_.clear();
            for (MicroReply& r : micro.receive(x.payload.data(), x.payload.size()))
                pendingMicro_.insert(pendingMicro_.end(), r.bytes.begin(), r.bytes.end());
            if (x.replyLength == 0) break;
            [[fallthrough]];
        case IOCTL_READ_BYTES:
            // The reply is exactly replyLength bytes, padded with zeros, and the pending bytes are
            // then dropped, so a second fetch returns only zeros.
            for (uint16_t i = 0; i < x.replyLength; ++i)
                reply.push_back(i < pendingMicro_.size() ? pendingMicro_[i] : 0);
            pendingMicro_.clear();
            break;
        case IOCTL_GET_PIXELS:
            // A little-endian counting pattern that continues across requests; replyLength 6 from
            // counter 0 gives 00 00 01 00 02 00, and an odd length loses its last byte.
            for (uint16_t i = 0; i < x.replyLength / 2; ++i, ++pixelCounter_) {
                reply.push_back(static_cast<uint8_t>(pixelCounter_));
                reply.push_back(static_cast<uint8_t>(pixelCounter_ >> 8));
            }
            break;
        case IOCTL_LPT_GET_PIXELS: {
            // The pixel count is little-endian at payload bytes 6 and 7, or 0 in a payload shorter
            // than 8 bytes.
            const std::size_t count = x.payload.size() >= 8 ? (x.payload[6] | x.payload[7] << 8) : 0;
            for (std::size_t i = 0; i < count; ++i) {
                // The counting pattern repeats every 256 pixels: pixel 257 is 0x1001.
                const auto value = static_cast<uint16_t>(lptPixelValue >= 0 ? lptPixelValue : 0x1000 + (i & 0xFF));
                reply.push_back(static_cast<uint8_t>(value));
                reply.push_back(static_cast<uint8_t>(value >> 8));
            }
            break;
        }
        case IOCTL_LPT_SET_VDD:
            reply = {static_cast<uint8_t>(vddWord), static_cast<uint8_t>(vddWord >> 8)};
            break;
        default:  // the rest of the family and the shutdown request answer with an empty payload
            break;
    }
    uint16_t status = 0;
    std::optional<ServerFault> fault;
    // A fault is taken for every exchange, including a micro-controller frame that gets no reply,
    // where it has no effect.
    if (!faults.empty()) {
        fault = faults.front();
        faults.pop_front();
    }
    const uint32_t code = x.code;
    const uint16_t replyLength = x.replyLength;
    // The exchange is recorded before its reply is written, so waitForExchanges can return before
    // the client has read the reply.
    exchanges_.push_back(std::move(x));
    changed_.notify_all();
    lk.unlock();

    if (fault && fault->kind == ServerFault::Silent) return true;
    // A micro-controller frame whose reply is fetched later gets no reply frame of its own.
    const bool microFrame = code == IOCTL_MICRO_COMMAND || code == IOCTL_MICRO_COMMAND_PIXELS;
    if (microFrame && replyLength == 0) return true;
    if (fault && fault->kind == ServerFault::Status) status = fault->value;
    if (fault && fault->kind == ServerFault::OtherLength) reply.resize(reply.size() + 2, 0);
    std::vector<uint8_t> out(HEADER + reply.size(), 0);
    const std::size_t length = out.size();
    // FrameLength claims its own value in the header but still writes the real number of bytes.
    const uint16_t claimed = fault && fault->kind == ServerFault::FrameLength ? fault->value
                                                                              : static_cast<uint16_t>(length);
    out[0] = static_cast<uint8_t>(claimed >> 8);
    out[1] = static_cast<uint8_t>(claimed);
    out[6] = static_cast<uint8_t>(status >> 8);
    out[7] = static_cast<uint8_t>(status);
    std::copy(reply.begin(), reply.end(), out.begin() + HEADER);
    if (fault && fault->kind == ServerFault::CloseMidFrame) {
        // Only the first 5 bytes go out, and false then closes the connection.
        writeAll(fd, out.data(), std::min<std::size_t>(5, out.size()));
        return false;
    }
    return writeAll(fd, out.data(), out.size());
}

}  // namespace morvsim
