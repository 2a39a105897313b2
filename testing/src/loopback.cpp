// Loopback-only sockets for simulated network instruments.
#include "zanttest/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zanttest {

namespace {
// Port and address are stored in network byte order, as sockaddr_in requires.
sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// An address of 127.0.0.0/8 only: no test peer may listen anywhere a packet could leave the host.
sockaddr_in loopbackAddress(uint16_t port, const std::string& text) {
    sockaddr_in a = loopbackAddress(port);
    if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw std::invalid_argument("not a loopback address: " + text);
    return a;
}

// Reads back the port the kernel chose when bind was given port 0.
uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(a.sin_port);
}

bool pollFor(int fd, short events, Millis deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(deadline.count()));
        if (r < 0 && errno == EINTR) continue;
        // True when poll reported any event, including an error or hang-up without the requested
        // one; false on time-out or failure.
        return r > 0;
    }
}
}  // namespace

// Port 0 lets the kernel pick a free port, which port_ then records.
TcpListener::TcpListener() : TcpListener(0) {}

TcpListener::TcpListener(uint16_t port) : TcpListener(port, "127.0.0.1") {}

TcpListener::TcpListener(uint16_t port, const std::string& bindAddress) {
    sockaddr_in a = loopbackAddress(port, bindAddress);
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) throw std::runtime_error("socket failed");
    int one = 1;
    // Lets a fixed port be bound again while an earlier connection on it is still in TIME_WAIT.
    setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 16) != 0)
        throw std::runtime_error("cannot listen on " + bindAddress + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    port_ = boundPort(fd_.get());
}

UniqueFd TcpListener::accept(Millis deadline) const {
    // A time-out gives an empty UniqueFd; a failed accept4 is wrapped with its -1 as is.
    if (!pollFor(fd_.get(), POLLIN, deadline)) return UniqueFd();
    int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
        int one = 1;
        // Sends small writes at once instead of holding them to coalesce.
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return UniqueFd(c);
}

UniqueFd connectLoopback(uint16_t port, Millis deadline) {
    // Non-blocking so that connect can be bounded by the deadline; blocking mode is restored below
    // once connected.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fd;
    sockaddr_in a = loopbackAddress(port);
    int r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r != 0) {
        // EINPROGRESS means the handshake is under way; becoming writable marks its end, and
        // SO_ERROR then tells success from refusal.
        if (errno != EINPROGRESS || !pollFor(fd.get(), POLLOUT, deadline)) return UniqueFd();
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return UniqueFd();
    }
    int flags = fcntl(fd.get(), F_GETFL);
    // Reads and writes on the returned descriptor block again; the readers bound them with poll.
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

UdpSocket::UdpSocket() : UdpSocket(0) {}

UdpSocket::UdpSocket(uint16_t port) : UdpSocket(port, "127.0.0.1") {}

UdpSocket::UdpSocket(uint16_t port, const std::string& bindAddress) {
    sockaddr_in a = loopbackAddress(port, bindAddress);
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    port_ = boundPort(fd_.get());
}

bool UdpSocket::sendTo(uint16_t port, std::string_view bytes) const {
    sockaddr_in a = loopbackAddress(port);
    // Success only when the whole datagram went out in one sendto.
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
}

std::string UdpSocket::receive(Millis deadline, uint16_t* fromPort) const {
    if (!pollFor(fd_.get(), POLLIN, deadline)) return {};
    // 64 KiB holds the largest IPv4 UDP payload, so no datagram is truncated.
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // An error returns empty, just like a time-out or an empty datagram.
    if (n < 0) return {};
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace zanttest
