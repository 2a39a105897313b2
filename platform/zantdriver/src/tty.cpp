// Port I/O for the command layers: every read waits in poll() against one deadline for the whole
// call, reads never run past a reply's stop byte, and a closed peer is reported at once.
#include "zant/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "zant/property.h"

namespace {

using Clock = std::chrono::steady_clock;

// A write that cannot finish (flow control held, a peer that stopped reading) gives up after this,
// counted for the whole call.
constexpr auto WRITE_BOUND = std::chrono::milliseconds(5000);
// The drain stops after this much, so a device that never stops talking cannot hold it forever.
constexpr std::size_t DRAIN_LIMIT = 1 << 20;

std::atomic<bool> traceOn{false};
std::atomic<bool> clearTrailingLf{false};
std::atomic<bool> geminiUdpFormat{false};

// The system's reason for the last failure on this thread, for tty_error_msg.
thread_local int lastErrno = 0;

// Descriptors whose last section read ended at its stop byte while trailing-LF clearing was on.
std::mutex lfMutex;
std::set<int> lfPending;

int fail(int code, int err = 0) {
    lastErrno = err;
    return code;
}

bool takeLfPending(int fd) {
    if (!clearTrailingLf.load()) return false;
    std::lock_guard<std::mutex> lock(lfMutex);
    return lfPending.erase(fd) > 0;
}

void setLfPending(int fd) {
    std::lock_guard<std::mutex> lock(lfMutex);
    lfPending.insert(fd);
}

// The byte trace goes to the driver log, bytes outside printable ASCII as \xNN.
void trace(const char* what, int fd, const char* bytes, std::size_t n) {
    if (!traceOn.load()) return;
    std::string text;
    text.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    IDLog("tty %s fd %d (%zu bytes): <%s>", what, fd, n, text.c_str());
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// 1 when the descriptor has something to say (data, end or error), 0 at the deadline, else a code.
int waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(TTY_READ_ERROR, errno);
        }
        if (r == 0) {
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        if (p.revents & POLLNVAL) return fail(TTY_BAD_ARGUMENT, EBADF);
        return 1;
    }
}

int readFailure(int err) {
    // A pty whose master closed gives EIO; a socket whose peer went away gives ECONNRESET.
    if (err == EIO || err == ECONNRESET || err == EPIPE) return fail(TTY_PEER_CLOSED, err);
    return fail(TTY_READ_ERROR, err);
}

// Reads at most `max` bytes that are available by the deadline: >0 bytes read, 0 time-out, <0 code.
int readSome(int fd, char* buf, std::size_t max, Clock::time_point deadline) {
    for (;;) {
        const int ready = waitReadable(fd, deadline);
        if (ready <= 0) return ready;
        const ssize_t n = ::read(fd, buf, max);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return fail(TTY_PEER_CLOSED);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return readFailure(errno);
    }
}

Clock::time_point deadlineAfter(int timeoutSeconds) {
    return Clock::now() + std::chrono::seconds(timeoutSeconds);
}

// Reads one byte at a time (so nothing after the stop byte is consumed) into at most `capacity`
// bytes. `stopped` tells whether the stop byte came.
int readUntilStop(int fd, char* buf, std::size_t capacity, char stop, Clock::time_point deadline, int* count,
                  bool* stopped) {
    bool skipLf = takeLfPending(fd);
    std::size_t got = 0;
    *stopped = false;
    int rc = TTY_OK;
    while (got < capacity) {
        const int r = readSome(fd, buf + got, 1, deadline);
        if (r == 0) {
            rc = fail(TTY_TIME_OUT);
            break;
        }
        if (r < 0) {
            rc = r;
            break;
        }
        if (skipLf && buf[got] == '\n') continue;
        skipLf = false;
        if (buf[got++] == stop) {
            *stopped = true;
            break;
        }
    }
    if (skipLf) setLfPending(fd);
    if (*stopped && clearTrailingLf.load() && stop != '\n') setLfPending(fd);
    *count = static_cast<int>(got);
    trace("read", fd, buf, got);
    return rc;
}

}  // namespace

namespace {
// Keeps a descriptor non-blocking for one call, so a write never sleeps past the call's deadline
// whatever mode the connection left it in; the mode is put back afterwards.
class NonBlocking {
public:
    explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    int fd_;
    int flags_;
};

// 1 when the descriptor takes bytes, 0 at the deadline, else a code.
int waitWritable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(TTY_WRITE_ERROR, errno);
        }
        if (r == 0) return 0;
        if (p.revents & POLLNVAL) return fail(TTY_BAD_ARGUMENT, EBADF);
        return 1;  // writable, or an error the write itself reports
    }
}
}  // namespace

int tty_write(int fd, const char* buf, int nbytes, int* nbytes_written) {
    int localCount = 0;
    int& written = nbytes_written ? *nbytes_written : localCount;
    written = 0;
    if (fd < 0 || buf == nullptr || nbytes < 0) return fail(TTY_BAD_ARGUMENT, EINVAL);
    trace("write", fd, buf, static_cast<std::size_t>(nbytes));
    const auto deadline = Clock::now() + WRITE_BOUND;
    NonBlocking nonBlocking(fd);
    bool socket = true;  // send() keeps a closed socket from raising SIGPIPE
    while (written < nbytes) {
        const int ready = waitWritable(fd, deadline);
        if (ready == 0) return fail(TTY_TIME_OUT);
        if (ready < 0) return ready;
        const std::size_t left = static_cast<std::size_t>(nbytes - written);
        ssize_t n = socket ? ::send(fd, buf + written, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : ::write(fd, buf + written, left);
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n == 0) return fail(TTY_WRITE_ERROR, EIO);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == EIO) return fail(TTY_PEER_CLOSED, errno);
        return fail(TTY_WRITE_ERROR, errno);
    }
    return TTY_OK;
}

int tty_write_string(int fd, const char* buf, int* nbytes_written) {
    if (buf == nullptr) {
        if (nbytes_written) *nbytes_written = 0;
        return fail(TTY_BAD_ARGUMENT, EINVAL);
    }
    const std::size_t len = std::strlen(buf);
    if (len > 0x7FFFFFFF) return fail(TTY_BAD_ARGUMENT, EINVAL);
    return tty_write(fd, buf, static_cast<int>(len), nbytes_written);
}

int tty_read(int fd, char* buf, int nbytes, int timeout, int* nbytes_read) {
    int localCount = 0;
    int& got = nbytes_read ? *nbytes_read : localCount;
    got = 0;
    if (fd < 0 || buf == nullptr || nbytes < 0 || timeout < 0) return fail(TTY_BAD_ARGUMENT, EINVAL);
    const auto deadline = deadlineAfter(timeout);
    bool skipLf = takeLfPending(fd);
    int rc = TTY_OK;
    while (got < nbytes) {
        const int r = readSome(fd, buf + got, static_cast<std::size_t>(nbytes - got), deadline);
        if (r == 0) {
            rc = fail(TTY_TIME_OUT);
            break;
        }
        if (r < 0) {
            rc = r;
            break;
        }
        int fresh = r;
        if (skipLf) {
            int lead = 0;
            while (lead < fresh && buf[got + lead] == '\n') ++lead;
            if (lead < fresh) skipLf = false;
            std::memmove(buf + got, buf + got + lead, static_cast<std::size_t>(fresh - lead));
            fresh -= lead;
        }
        got += fresh;
    }
    if (skipLf) setLfPending(fd);
    trace("read", fd, buf, static_cast<std::size_t>(got));
    return rc;
}

int tty_nread_section(int fd, char* buf, int nsize, char stop, int timeout, int* nbytes_read) {
    int localCount = 0;
    int& got = nbytes_read ? *nbytes_read : localCount;
    got = 0;
    if (fd < 0 || buf == nullptr || nsize <= 0 || timeout < 0) return fail(TTY_BAD_ARGUMENT, EINVAL);
    bool stopped = false;
    return readUntilStop(fd, buf, static_cast<std::size_t>(nsize), stop, deadlineAfter(timeout), &got,
                         &stopped);
}

namespace zant_tty_detail {

int readSectionBounded(int fd, char* buf, std::size_t capacity, char stop, int timeout, int* nbytes_read) {
    int localCount = 0;
    int& got = nbytes_read ? *nbytes_read : localCount;
    got = 0;
    if (fd < 0 || buf == nullptr || capacity == 0 || timeout < 0) return fail(TTY_BAD_ARGUMENT, EINVAL);
    const auto deadline = deadlineAfter(timeout);
    bool stopped = false;
    const int rc = readUntilStop(fd, buf, capacity, stop, deadline, &got, &stopped);
    if (rc != TTY_OK || stopped) return rc;
    // Full without its stop byte: discard the rest of this reply so it cannot answer the next command.
    std::size_t dropped = 0;
    for (;;) {
        char c;
        const int r = readSome(fd, &c, 1, deadline);
        if (r <= 0 || c == stop || ++dropped >= DRAIN_LIMIT) break;
    }
    return fail(TTY_OVERFLOW);
}

}  // namespace zant_tty_detail

int tty_drain_input(int fd) {
    if (fd < 0) return fail(TTY_BAD_ARGUMENT, EINVAL);
    // Fails harmlessly with ENOTTY on sockets and pipes; the reads below cover them.
    (void)::tcflush(fd, TCIFLUSH);
    char scrap[512];
    std::size_t dropped = 0;
    while (dropped < DRAIN_LIMIT) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(TTY_READ_ERROR, errno);
        }
        if (r == 0) break;
        if (p.revents & POLLNVAL) return fail(TTY_BAD_ARGUMENT, EBADF);
        const ssize_t n = ::read(fd, scrap, sizeof scrap);
        if (n > 0) {
            trace("drained", fd, scrap, static_cast<std::size_t>(n));
            dropped += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return fail(TTY_PEER_CLOSED);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return readFailure(errno);
    }
    return TTY_OK;
}

void tty_error_msg(int err_code, char* err_msg, int err_msg_len) {
    if (err_msg == nullptr || err_msg_len <= 0) return;
    const std::size_t len = static_cast<std::size_t>(err_msg_len);
    const char* reason = lastErrno != 0 ? std::strerror(lastErrno) : "";
    const char* sep = lastErrno != 0 ? ": " : "";
    switch (err_code) {
        case TTY_OK:
            std::snprintf(err_msg, len, "No error");
            break;
        case TTY_READ_ERROR:
            std::snprintf(err_msg, len, "Read error%s%s", sep, reason);
            break;
        case TTY_WRITE_ERROR:
            std::snprintf(err_msg, len, "Write error%s%s", sep, reason);
            break;
        case TTY_TIME_OUT:
            std::snprintf(err_msg, len, "Timeout error");
            break;
        case TTY_PEER_CLOSED:
            std::snprintf(err_msg, len, "Connection closed by the device%s%s", sep, reason);
            break;
        case TTY_BAD_ARGUMENT:
            std::snprintf(err_msg, len, "Bad argument (closed port or invalid buffer)");
            break;
        case TTY_OVERFLOW:
            std::snprintf(err_msg, len, "Reply too long for its buffer");
            break;
        default:
            std::snprintf(err_msg, len, "Unknown error %d", err_code);
            break;
    }
}

void tty_set_debug(int debug) {
    traceOn.store(debug != 0);
}

void tty_clr_trailing_read_lf(int enabled) {
    clearTrailingLf.store(enabled != 0);
    if (enabled == 0) {
        std::lock_guard<std::mutex> lock(lfMutex);
        lfPending.clear();
    }
}

void tty_set_gemini_udp_format(int enabled) {
    geminiUdpFormat.store(enabled != 0);
}

int tty_get_gemini_udp_format() {
    return geminiUdpFormat.load() ? 1 : 0;
}
