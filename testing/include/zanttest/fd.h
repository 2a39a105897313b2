// RAII for file descriptors and timed reads, shared by every test that talks to a peer.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zanttest {

using Millis = std::chrono::milliseconds;

// Owns one descriptor; closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all bytes; false on any failure. A socket whose peer has gone gives false, never SIGPIPE.
bool writeAll(int fd, std::string_view bytes);

// Reads what arrives until `max` bytes came or `deadline` passed (whichever first).
std::string readFor(int fd, std::size_t max, Millis deadline);

// Reads until `stop` arrives (kept in the result), `max` bytes came, or `deadline` passed.
std::string readUntil(int fd, char stop, Millis deadline, std::size_t max = 65536);

// Reads exactly `n` bytes unless the deadline passes first.
std::string readExactly(int fd, std::size_t n, Millis deadline);

// Discards whatever is waiting now.
void drain(int fd);

}  // namespace zanttest
