// TCP transport: a non-blocking connect bounded by a wait on the library clock, socket
// time-outs, raw send and receive, and a purge of waiting input. Every path that made a socket
// and failed closes it, and no descriptor is closed that the transport does not hold.
#include "HostIO_TCP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Clock.h"
#include "TYXConstants.h"

using namespace tyx;

namespace tyx {

// One shared instance, made on first use. Tests write its fields before OpenEx reads them.
TcpSeams& tcpSeams() {
    static TcpSeams seams;
    return seams;
}

}  // namespace tyx

namespace {

// Closes a socket under construction unless it is handed on.
class SocketGuard {
public:
    // Takes ownership of fd. A negative fd, from a failed socket(), is never closed.
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor on and disarms the destructor, so only its new owner closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// FIONBIO sets or clears non-blocking mode on the descriptor; any ioctl failure gives false.
bool setNonBlocking(int fd, bool on) {
    int value = on ? 1 : 0;
    return ::ioctl(fd, FIONBIO, &value) == 0;
}

// Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
timeval toTimeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

}  // namespace

// Time-outs are read from the settings once, here; a later change to the settings reaches only a
// transport built after it.
HostIO_TCP::HostIO_TCP()
    : timeouts_(TransportTimeouts::fromSettings()), log_(LOG_FILE_NAME, LOG_KEY_TCP, LOG_TAG_TCP) {
    log_.TestForLogging();
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Constructor Done.");
}

HostIO_TCP::~HostIO_TCP() {
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Destructor.");
    closeSocket();
    log_.Close();
    log_.TestForLogging();
}

// Resetting to -1 makes a repeated call do nothing, so Close, OpenEx, GetReadQueueStatus and the
// destructor may each call it.
void HostIO_TCP::closeSocket() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

int HostIO_TCP::ListDevices(std::vector<CameraID>& list) {
    // There is no discovery over the network: the list is emptied and stays empty.
    list.clear();
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP ListDevices Done.");
    return 0;
}

int HostIO_TCP::OpenEx(CameraID id) {
    // A second open replaces the connection; the old one is never left behind.
    closeSocket();
    if (id.IPv4Address == 0) {
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP address is zero. Open failed.");
        return 200;
    }
    // SOCK_CLOEXEC keeps the socket out of programs started with exec. From here on, every return
    // before release closes the socket through the guard.
    SocketGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd.get() < 0) {
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Error at socket(): %d.", fd.get());
        return 200;
    }
    if (!setNonBlocking(fd.get(), true)) {
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Error at ioctl(FIONBIO): %d.", fd.get());
        return 200;
    }
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: socket() is OK.");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A non-zero test port overrides TCP_PORT.
    address.sin_port = htons(tcpSeams().port != 0 ? tcpSeams().port : TCP_PORT);
    address.sin_addr.s_addr = htonl(id.IPv4Address);
    // A non-blocking connect usually fails with EINPROGRESS. An immediate success skips the wait
    // and goes straight to blocking mode.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Failed to connect.");
            return 200;
        }
        const std::int64_t wait =
            tcpSeams().connectWaitMicros > 0 ? tcpSeams().connectWaitMicros : TCP_CONNECT_WAIT_MICROS;
        // The wait is measured on the library clock, so a test clock controls how long it lasts.
        const std::int64_t deadline = clock().steadyMicros() + wait;
        for (;;) {
            const std::int64_t left = deadline - clock().steadyMicros();
            if (left <= 0) {
                log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Failed to connect after select timeout.");
                return 200;
            }
            pollfd p{fd.get(), POLLIN | POLLOUT, 0};
            // The microseconds left are rounded up to whole milliseconds (1500 µs waits 2 ms), so
            // poll is never asked for 0 ms while time remains. A poll that times out, or one cut
            // short by EINTR, loops back to recompute what is left.
            const int ready = ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) {
                log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Failed to select.");
                return 200;
            }
        }
        // Ready is not connected: a refused connect also wakes the wait.
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the connect's outcome; any non-zero value, such as a refusal, fails the
        // open.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Failed to connect.");
            return 200;
        }
    }
    // Back to blocking mode, so send and recv wait for data and the socket time-outs set below
    // bound how long they wait.
    if (!setNonBlocking(fd.get(), false)) {
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Error at ioctl(FIONBIO): %d.", fd.get());
        return 200;
    }
    socket_ = fd.release();
    (void)SetTimeouts(timeouts_.standard.readMs, timeouts_.standard.writeMs);
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: connect() is OK.");
    return 0;
}

int HostIO_TCP::SetTimeouts(int readMs, int writeMs) {
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP SetTimeouts %d ReadTimeout %d WriteTimeout", readMs, writeMs);
    // Requests below MIN_TIMEOUT_MS are raised to it before being turned into timevals.
    readMs = std::max(readMs, MIN_TIMEOUT_MS);
    writeMs = std::max(writeMs, MIN_TIMEOUT_MS);
    const timeval receive = toTimeval(readMs);
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0) {
        log_.Write(LOG_LEVEL_NORMAL, "setsockopt SO_RCVTIMEO failed");
        return 300;
    }
    // Recorded only once the receive option has taken effect, so Purge's bound follows the
    // time-out actually in force.
    readTimeoutMs_ = readMs;
    const timeval send = toTimeval(writeMs);
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0) {
        log_.Write(LOG_LEVEL_NORMAL, "setsockopt SO_SNDTIMEO failed");
        return 300;
    }
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP SetTimeouts Done.");
    return 0;
}

int HostIO_TCP::Close() {
    closeSocket();
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Close Done.");
    return 0;
}

int HostIO_TCP::Write(const std::uint8_t* bytes, int count, int& written) {
    // A peer that has gone gives an error, never a signal that ends the caller's process.
    const ssize_t sent = ::send(socket_, bytes, static_cast<std::size_t>(std::max(count, 0)), MSG_NOSIGNAL);
    if (sent < 0) {
        written = 0;
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: write failed.");
        return TCP_READ_FAILED;
    }
    written = static_cast<int>(sent);
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Bytes sent: %ld", static_cast<long>(sent));
    return 0;
}

int HostIO_TCP::Read(std::uint8_t* buffer, int count, int& received) {
    // A return of 0, from a peer that closed the connection, counts as success with nothing
    // received.
    const ssize_t got = ::recv(socket_, buffer, static_cast<std::size_t>(std::max(count, 0)), 0);
    if (got < 0) {
        received = 0;
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Read Failed. %d Status Returned.", -1);
        return TCP_READ_FAILED;
    }
    received = static_cast<int>(got);
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Read Done. %d Bytes Returned.", received);
    return 0;
}

int HostIO_TCP::GetReadQueueStatus(int& rxBytes) {
    rxBytes = 0;
    // FIONREAD gives the bytes waiting to be read. A failure closes the socket, so later calls on
    // this transport have no socket to use.
    if (::ioctl(socket_, FIONREAD, &rxBytes) != 0) {
        rxBytes = 0;
        log_.Write(LOG_LEVEL_NORMAL, "TCP/IP: Failed to FIONREAD.");
        closeSocket();
        return 200;
    }
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP ReadQueueStatus Done.");
    return 0;
}

int HostIO_TCP::GetReadWriteQueueStatus(int& rxBytes, int& /*txBytes*/) {
    // txBytes is left as the caller passed it.
    const int status = GetReadQueueStatus(rxBytes);
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP GetReadWriteQueueStatus Done.");
    return status;
}

int HostIO_TCP::ResetDevice() {
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP ResetDevice Done.");
    return 0;
}

int HostIO_TCP::Purge() {
    std::uint8_t piece[TCP_PURGE_PIECE_BYTES];
    int waiting = 0;
    // Input that keeps coming for longer than a read may wait is a peer still sending, not stale
    // input: the purge stops there.
    const std::int64_t deadline = clock().steadyMicros() + static_cast<std::int64_t>(readTimeoutMs_) * 1000;
    // Each pass reads at most what is waiting, and at most one piece. The loop ends when nothing
    // waits, when the status query fails, or when recv returns 0 or an error; all of these return
    // 0.
    while (GetReadQueueStatus(waiting) == 0 && waiting > 0) {
        // The bound runs from the start of the purge: with 500 ms in force, bytes still arriving
        // after 500 ms fail it.
        if (clock().steadyMicros() > deadline) {
            log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Purge Failed: bytes keep arriving.");
            return TCP_READ_FAILED;
        }
        const ssize_t got =
            ::recv(socket_, piece, static_cast<std::size_t>(std::min(waiting, TCP_PURGE_PIECE_BYTES)), 0);
        if (got <= 0) break;
    }
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP Purge Done.");
    return 0;
}

int HostIO_TCP::SetStandardReadTimeout(int ms) {
    // The new value is kept, and both standard values are applied together, so the write time-out
    // is set again as well.
    timeouts_.standard.readMs = ms;
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP SetStandardReadTimeouts Done.");
    return SetTimeouts(timeouts_.standard.readMs, timeouts_.standard.writeMs);
}

int HostIO_TCP::SetStandardWriteTimeout(int ms) {
    timeouts_.standard.writeMs = ms;
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP SetStandardWriteTimeouts Done.");
    return SetTimeouts(timeouts_.standard.readMs, timeouts_.standard.writeMs);
}

int HostIO_TCP::SetIOTimeout(IOTimeout timeout) {
    // The chosen pair is applied but not stored; a later SetStandard call puts the standard pair
    // back.
    const TimeoutPair pair = timeouts_.select(timeout);
    log_.Write(LOG_LEVEL_NORMAL, "TCP/IP SetIOTimeouts Done.");
    return SetTimeouts(pair.readMs, pair.writeMs);
}

int HostIO_TCP::MaxBytesPerReadBlock() {
    return TCP_MAX_BYTES_PER_READ_BLOCK;
}

// Packet framing over the network was never built: nothing moves.
int HostIO_TCP::WritePacket(const std::uint8_t*, int, int&) {
    return 0;
}

int HostIO_TCP::ReadPacket(std::uint8_t*, int, int&) {
    return 0;
}

int HostIO_TCP::GetTransferType() {
    // The same value the USB transport gives.
    return 1;
}

int HostIO_TCP::TCPIP_ErrorDecode() {
    return 0;
}
