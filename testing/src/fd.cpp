// Descriptor ownership and deadline-bounded reads used by every peer in the tests.
#include "zanttest/fd.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zanttest {

namespace {
using Clock = std::chrono::steady_clock;

// Clamps at zero, so a passed deadline makes poll return at once instead of waiting forever on a
// negative timeout.
int remainingMs(Clock::time_point end) {
    auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for input until `end`; true when readable (or hung up, so the read reports it).
bool waitReadable(int fd, Clock::time_point end) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, remainingMs(end));
        if (r > 0) return true;
        if (r == 0) return false;
        // EINTR retries with the remaining time; any other poll error reports not readable.
        if (errno != EINTR) return false;
    }
}
}  // namespace

namespace {
// send() keeps a vanished peer from raising SIGPIPE; ptys and pipes take write().
ssize_t writeSome(int fd, const char* data, size_t n, bool& socket) {
    // `socket` starts true and is cleared on the first ENOTSOCK, so a pipe or pty costs one failed
    // send per writeAll call.
    if (socket) {
        ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
        if (r >= 0 || errno != ENOTSOCK) return r;
        socket = false;
    }
    return ::write(fd, data, n);
}
}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    bool socket = true;
    while (done < bytes.size()) {
        ssize_t n = writeSome(fd, bytes.data() + done, bytes.size() - done, socket);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full non-blocking descriptor waits up to 100 ms for room, then retries; there is
            // no overall deadline.
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string readFor(int fd, std::size_t max, Millis deadline) {
    std::string out;
    const auto end = Clock::now() + deadline;
    char buf[4096];
    // Stops at max bytes, at the deadline, or at end of stream or a read error, returning whatever
    // arrived.
    while (out.size() < max && waitReadable(fd, end)) {
        size_t want = std::min(sizeof buf, max - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string readUntil(int fd, char stop, Millis deadline, std::size_t max) {
    std::string out;
    const auto end = Clock::now() + deadline;
    while (out.size() < max && waitReadable(fd, end)) {
        char c;
        // One byte per read, so nothing after `stop` is taken from the descriptor.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.push_back(c);
        if (c == stop) break;
    }
    return out;
}

// May return fewer than n bytes when the deadline passes or the peer closes.
std::string readExactly(int fd, std::size_t n, Millis deadline) { return readFor(fd, n, deadline); }

void drain(int fd) {
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Discards only what is pending now and returns as soon as nothing is readable.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        if (::read(fd, buf, sizeof buf) <= 0) return;
    }
}

}  // namespace zanttest
