// Connection::TCP: a TCP stream to a network-attached controller, with a bounded connect time.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "zant/config.h"
#include "zant/connection.h"
#include "zant/device.h"
#include "zant/logger.h"

namespace Connection {

namespace {
// 1..65535, digits only.
bool parsePort(const char* text, int& port) {
    // Only digits are allowed, so signs and spaces are refused. More than five digits is refused
    // before atoi, so it cannot overflow. For example, 08080 gives 8080, while 0 and 99999 fail
    // the range check.
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    if (std::strlen(text) > 5) return false;
    port = std::atoi(text);
    return port >= 1 && port <= 65535;
}

// Connects one address within the time-out; an invalid descriptor with errno set on failure.
ZANT::UniqueFd connectWithin(const addrinfo* ai, int timeoutMs) {
    // Non-blocking, so connect returns EINPROGRESS at once instead of blocking beyond the
    // time-out.
    ZANT::UniqueFd sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    const int fd = sock.get();
    if (fd < 0) return sock;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        // An immediate failure other than "in progress". errno is saved because reset closes the
        // socket and may change it.
        if (errno != EINPROGRESS) {
            const int e = errno;
            sock.reset();
            errno = e;
            return sock;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        // An interrupted poll restarts with the full time-out.
        do r = ::poll(&p, 1, timeoutMs);
        while (r < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        // No ready descriptor means the time-out ran out. Otherwise SO_ERROR holds the outcome of
        // the pending connect, which is 0 on success.
        if (r == 0)
            err = ETIMEDOUT;
        else if (r < 0)
            err = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            sock.reset();
            errno = err;
            return sock;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sock;
}
}  // namespace

// Host and port start empty; setDefaultHost and setDefaultPort fill them before activation.
TCP::TCP(ZANT::DefaultDevice* device) : Interface(device) {
    IUFillText(&addressT_[0], "ADDRESS", "Address", "");
    IUFillText(&addressT_[1], "PORT", "Port", "");
    fill();
}

TCP::~TCP() {
    IUFreeTexts(addressT_, 2);
}

// The device stays blank until activate copies in the current device name.
void TCP::fill() {
    IUFillTextVector(&addressTP_, addressT_, 2, "", "DEVICE_ADDRESS", "Server", CONNECTION_TAB, IP_RW, 60,
                     STATE_IDLE);
}

void TCP::activate() {
    std::snprintf(addressTP_.device, MAXNAME, "%s", device_->getDeviceName());
    device_->defineText(&addressTP_);
}

void TCP::deactivate() {
    device_->deleteProperty(addressTP_.name);
}

bool TCP::ownsProperty(const char* property) const {
    return property && std::strcmp(property, addressTP_.name) == 0;
}

// The address is refused while connected, and the current value is sent back so the client's
// display matches the open connection.
bool TCP::ISNewText(const char*, const char* name, char* texts[], char* names[], int n) {
    if (std::strcmp(name, addressTP_.name) != 0) return false;
    if (refuseWhileConnected(addressTP_.name)) {
        IDSetText(&addressTP_, nullptr);
        return false;
    }
    if (IUUpdateText(&addressTP_, texts, names, n) < 0) {
        addressTP_.s = STATE_ALERT;
        IDSetText(&addressTP_, nullptr);
        return false;
    }
    addressTP_.s = STATE_OK;
    IDSetText(&addressTP_, nullptr);
    return true;
}

bool TCP::saveConfigItems(FILE* fp) {
    IUSaveConfigText(fp, &addressTP_);
    return true;
}

void TCP::setDefaultHost(const char* host) {
    IUSaveText(&addressT_[0], host);
}
// Stores the port as decimal text; Connect checks it with parsePort.
void TCP::setDefaultPort(int port) {
    IUSaveText(&addressT_[1], std::to_string(port).c_str());
}

// Any earlier socket is closed first. In simulation no socket is opened and only the handshake
// runs.
bool TCP::Connect() {
    closePort();
    const char* dev = device_->getDeviceName();
    if (device_->isSimulation()) return handshake();
    const char* host = addressT_[0].text ? addressT_[0].text : "";
    const char* portText = addressT_[1].text ? addressT_[1].text : "";
    int port = 0;
    if (!*host) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "No network address is set.");
        return false;
    }
    if (!parsePort(portText, port)) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Bad port number '%s' for %s: use 1 to 65535.", portText,
                 host);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AF_UNSPEC allows both IPv4 and IPv6 results. AI_NUMERICSERV treats the port as a number,
    // with no service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int gai = ::getaddrinfo(host, portText, &hints, &list);
    if (gai != 0) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Cannot resolve %s: %s.", host, ::gai_strerror(gai));
        return false;
    }
    ZANT::UniqueFd sock;
    int err = 0;
    // Tries each resolved address in order until one connects. Each try has its own time-out, so
    // three addresses may take up to three time-outs. err keeps the last failure, which is what
    // gets reported.
    for (addrinfo* ai = list; ai && !sock.valid(); ai = ai->ai_next) {
        sock = connectWithin(ai, connectTimeoutMs_);
        if (!sock.valid()) err = errno;
    }
    ::freeaddrinfo(list);
    if (!sock.valid()) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Failed to connect to %s:%s: %s.", host, portText,
                 std::strerror(err));
        return false;
    }
    // The socket passes to fd_ only after a successful connect.
    fd_ = std::move(sock);
    ZANT_LOG(dev, ZANT::Logger::DBG_SESSION, "Connected to %s:%s.", host, portText);
    return handshake();
}

bool TCP::Disconnect() {
    closePort();
    return true;
}

}  // namespace Connection
