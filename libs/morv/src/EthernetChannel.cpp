// Ethernet IOCTL channel over BSD sockets. Frames are bounded by the one library-wide frame buffer:
// a reply that claims more than it holds ends the connection instead of overrunning it.
#include "EthernetChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "Clock.h"
#include "DriverHandles.h"
#include "Records.h"
#include "morvudrv.h"

namespace morv {
namespace {

// The single frame buffer shared by every framed exchange. Each request is built here in place and
// its reply overwrites it, so a reply has to be copied out before the next frame is set up.
std::array<uint8_t, IOCTL_HEADER_SIZE + IOCTL_PAYLOAD_MAX> ethFrame;
// Payload bytes, without the header, that the last sendFrame actually sent. Callers compare this
// with the `n` they asked for.
uint32_t payloadSent = 0;
// Payload bytes, without the header, in the last frame accepted by recvFrame. Callers compare this
// with the `m` they expected.
uint32_t payloadReceived = 0;
// Set by a pipelined ETHSendMicroBlock while a duplicate request's reply is still queued at the
// server. It is cleared after that reply is drained or when the connection closes.
bool ethReplyPending = false;
// Holds one block of lines from IOCTL_GET_PIXELS. ETHGetPixels hands it out one line per call.
std::array<uint8_t, ETH_PIXEL_BLOCK_BYTES> pixelBlock;
// Ten little-endian 16-bit fields built by ETHInitPixelReadout. They are sent unchanged with every
// block request.
std::array<uint8_t, 20> readoutRequest;
// Read only by ETHOpenDevice, so a new value takes effect at the next open.
unsigned socketTimeoutMs = ETH_SOCKET_TIMEOUT_MS;

// Writes the low 16 bits of `v` into the frame, high byte first. For example, 0x1234 becomes 0x12,
// 0x34.
void putBE16(std::size_t at, uint32_t v) {
    ethFrame[at] = static_cast<uint8_t>(v >> 8);
    ethFrame[at + 1] = static_cast<uint8_t>(v);
}
uint16_t getBE16(std::size_t at) {
    return static_cast<uint16_t>(ethFrame[at] << 8 | ethFrame[at + 1]);
}

// Header layout: bytes 0-1 hold the whole frame length (header plus payload); bytes 2-5 hold the
// code, high half first; bytes 6-7 hold a status cleared to 0, which replies fill in; bytes 8-9
// hold the reply length wanted.
void setHeader(uint32_t code, uint32_t payloadLength, uint32_t replyLength) {
    putBE16(0, static_cast<uint32_t>(IOCTL_HEADER_SIZE) + payloadLength);
    putBE16(2, code >> 16);
    putBE16(4, code & 0xFFFF);
    putBE16(6, 0);
    putBE16(8, replyLength);
}

int socketOf() {
    return CurrentRecord().ethSocket;
}

// Sends as many bytes as the frame's own length field states, so setHeader must run first. Only a
// send error closes the connection. A short send is reported only through payloadSent; for
// example, header plus 3 of a 4-byte payload gives 3.
uint16_t sendFrame() {
    const int fd = socketOf();
    if (fd < 0) return MORV_ERR_SOCKET_ERROR;
    const std::size_t length = getBE16(0);
    const ssize_t sent = ::send(fd, ethFrame.data(), length, MSG_NOSIGNAL);
    if (sent < 0) {
        ETHCloseOnError();
        return MORV_ERR_SOCKET_ERROR;
    }
    payloadSent = sent >= static_cast<ssize_t>(IOCTL_HEADER_SIZE) ? static_cast<uint32_t>(sent - IOCTL_HEADER_SIZE) : 0;
    return MORV_ERR_NO_ERROR;
}

// Receives exactly `n` bytes into `to`; false when the connection closed, failed or stayed silent.
bool receiveAll(int fd, uint8_t* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, to + got, n - got, 0);
        // An interrupted recv is retried. A result of 0 (peer closed) or an error, including an
        // SO_RCVTIMEO time-out, ends the read.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The reply frame into the frame buffer. A length outside 10 .. buffer size leaves the stream
// unreadable: the connection is given up like a broken one.
uint16_t recvFrame() {
    const int fd = socketOf();
    if (fd < 0) return MORV_ERR_SOCKET_ERROR;
    // The two length bytes come first so that the size of the rest is known before it is read.
    if (!receiveAll(fd, ethFrame.data(), 2)) {
        ETHCloseOnError();
        return MORV_ERR_RX_TIMEOUT;
    }
    const std::size_t length = getBE16(0);
    // The bounds check runs before receiveAll, so the read can never pass the buffer's end. Two
    // length bytes are already in, which is why only `length - 2` remain.
    if (length < IOCTL_HEADER_SIZE || length > ethFrame.size() || !receiveAll(fd, ethFrame.data() + 2, length - 2)) {
        ETHCloseOnError();
        return MORV_ERR_RX_TIMEOUT;
    }
    payloadReceived = static_cast<uint32_t>(length - IOCTL_HEADER_SIZE);
    return MORV_ERR_NO_ERROR;
}

// A reply carries the server's status in bytes 6-7. Callers return a non-zero status as their own
// error.
uint16_t frameStatus() {
    return getBE16(6);
}

// Discards the reply of a pipelined duplicate. It polls FIONREAD with a sleep after each empty
// check. If nothing arrives the connection stays open and the caller keeps its pending flag.
uint16_t drainPendingReply() {
    const int fd = socketOf();
    if (fd < 0) return MORV_ERR_SOCKET_ERROR;
    for (int asked = 0;; ++asked) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) return MORV_ERR_SOCKET_ERROR;
        if (waiting > 0) break;
        // With ETH_DRAIN_POLLS polls there are that many checks and that many sleeps, the last one
        // just before the time-out return.
        if (asked + 1 >= ETH_DRAIN_POLLS) {
            SleepMilliseconds(ETH_DRAIN_WAIT_MS);
            return MORV_ERR_RX_TIMEOUT;
        }
        SleepMilliseconds(ETH_DRAIN_WAIT_MS);
    }
    // Once the queued reply has started to arrive, a connection that ends mid-way is broken.
    uint8_t scratch[ETH_DRAIN_PIECE];
    if (!receiveAll(fd, scratch, 2)) {
        ETHCloseOnError();
        return MORV_ERR_RX_TIMEOUT;
    }
    // The rest of the queued frame is taken from its own length field, minus the two bytes already
    // read. A length of 2 or less leaves nothing. No upper bound is needed, because the bytes are
    // read into scratch piece by piece and thrown away.
    std::size_t rest = static_cast<std::size_t>(scratch[0] << 8 | scratch[1]);
    rest = rest > 2 ? rest - 2 : 0;
    while (rest > 0) {
        const std::size_t piece = rest < sizeof scratch ? rest : sizeof scratch;
        const ssize_t r = ::recv(fd, scratch, piece, 0);
        if (r <= 0) {
            ETHCloseOnError();
            return MORV_ERR_RX_TIMEOUT;
        }
        rest -= static_cast<std::size_t>(r);
    }
    return MORV_ERR_NO_ERROR;
}

// Marking the record with -1 is what socketOf and every caller test for a closed connection.
void closeSocket(DriverHandleRecord& record) {
    if (record.ethSocket >= 0) ::close(record.ethSocket);
    record.ethSocket = -1;
    ethReplyPending = false;  // a queued reply dies with its connection
}

void putLE16(std::size_t index, uint32_t v) {
    readoutRequest[2 * index] = static_cast<uint8_t>(v);
    readoutRequest[2 * index + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// CC_OPEN_DEVICE opens the connection; any other command closes an open one.
uint16_t ETHOpenDevice(int16_t command, const void* params) {
    DriverHandleRecord& record = CurrentRecord();
    if (command != CC_OPEN_DEVICE) {
        if (record.ethSocket < 0) return MORV_ERR_DEVICE_NOT_OPEN;
        (void)ETHDeviceIOControl(IOCTL_SHUT_DOWN_SERVER, nullptr, 0, nullptr, 0);  // the server may be gone
        if (record.ethSocket >= 0) ::shutdown(record.ethSocket, SHUT_RDWR);
        closeSocket(record);
        return MORV_ERR_NO_ERROR;
    }
    if (record.ethSocket >= 0) return MORV_ERR_DEVICE_NOT_CLOSED;
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    in_addr address{};
    // The host-order address goes into network order and is turned into dotted text. That text is
    // parsed back into the server address below.
    address.s_addr = htonl(static_cast<uint32_t>(readRecord<OpenDeviceParams>(params).ipAddress));
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return MORV_ERR_BAD_PARAMETER;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return MORV_ERR_SOCKET_ERROR;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // sin_port stays 0, so the system picks the local port.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    timeval timeout{};
    // The millisecond time-out is split into a timeval. For example, 2500 ms gives 2 s and 500000
    // µs.
    timeout.tv_sec = socketTimeoutMs / 1000;
    timeout.tv_usec = static_cast<suseconds_t>((socketTimeoutMs % 1000) * 1000);
    // With these time-outs a stalled send or recv fails instead of blocking. recvFrame then treats
    // the failure like a broken connection.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        ::close(fd);
        return MORV_ERR_SOCKET_ERROR;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(ETH_SERVER_PORT);
    if (::inet_pton(AF_INET, text, &server.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return MORV_ERR_SERVER_NOT_FOUND;
    }
    // The descriptor is stored only after connect succeeds. Every failure path above closes it
    // first.
    record.ethSocket = fd;
    return MORV_ERR_NO_ERROR;
}

// Sizes are checked before anything is written into the shared frame buffer.
uint16_t ETHDeviceIOControl(uint32_t code, const void* request, uint32_t n, void* reply, uint32_t m) {
    if (n > IOCTL_PAYLOAD_MAX || m > IOCTL_PAYLOAD_MAX) return MORV_ERR_MEMORY_ERROR;
    if ((n > 0 && request == nullptr) || (m > 0 && reply == nullptr)) return MORV_ERR_BAD_PARAMETER;
    setHeader(code, n, m);
    if (n > 0) std::memcpy(ethFrame.data() + IOCTL_HEADER_SIZE, request, n);
    uint16_t error = sendFrame();
    // The reply is read only when the request went out.
    if (error == MORV_ERR_NO_ERROR) error = recvFrame();
    if (error != MORV_ERR_NO_ERROR) return error;
    const uint16_t status = frameStatus();
    // The server's status takes precedence over the length checks, so a failing reply with a short
    // payload reports its own status.
    if (status != MORV_ERR_NO_ERROR) return status;
    // A short send is reported even though a full reply arrived.
    if (payloadSent != n) return MORV_ERR_TX_TIMEOUT;
    if (payloadReceived != m) return MORV_ERR_RX_TIMEOUT;
    if (m > 0) std::memcpy(reply, ethFrame.data() + IOCTL_HEADER_SIZE, m);
    return MORV_ERR_NO_ERROR;
}

uint16_t ETHSendMicroBlock(const uint8_t* frame, uint32_t& n, void* reply, uint32_t& m, bool pixelFlag,
                           bool pipelineFlag) {
    if ((n > 0 && frame == nullptr) || (m > 0 && reply == nullptr)) return MORV_ERR_BAD_PARAMETER;
    if (n > IOCTL_PAYLOAD_MAX || m > IOCTL_PAYLOAD_MAX) return MORV_ERR_MEMORY_ERROR;
    // Pipelining needs the caller's flag and both driver controls to be non-zero.
    const bool pipeline =
        pipelineFlag && DriverControlValue(DC_ETH_PIPELINE) != 0 && DriverControlValue(DC_ETH_PIPELINE_TOO) != 0;
    // The frame is rebuilt for each send, because a received reply overwrites the buffer.
    auto send = [&]() {
        setHeader(pixelFlag ? IOCTL_MICRO_COMMAND_PIXELS : IOCTL_MICRO_COMMAND, n, m);
        std::memcpy(ethFrame.data() + IOCTL_HEADER_SIZE, frame, n);
        return sendFrame();
    };
    uint16_t error = MORV_ERR_NO_ERROR;
    if (n > 0 && (error = send()) != MORV_ERR_NO_ERROR) return error;
    // A plain call that follows pipelined ones first discards the queued duplicate reply.
    // Otherwise the next reply read would belong to the earlier request.
    if (!pipeline && ethReplyPending) {
        if ((error = drainPendingReply()) != MORV_ERR_NO_ERROR) return error;
        ethReplyPending = false;
    }
    // The first pipelined call sends the frame twice and reads one reply. Each later pipelined
    // call sends once and reads the reply still queued from the call before.
    if (pipeline && !ethReplyPending) {
        // One duplicate stays queued at the server, so its next reply is ready when asked for.
        if (n > 0 && (error = send()) != MORV_ERR_NO_ERROR) return error;
        ethReplyPending = true;
    }
    uint16_t result = MORV_ERR_NO_ERROR;
    // With `m` of 0 no reply is read and the result stays no error.
    if (m > 0) {
        if ((error = recvFrame()) != MORV_ERR_NO_ERROR) return error;
        result = frameStatus();
    }
    if (result == MORV_ERR_NO_ERROR) {
        if (n > 0 && payloadSent != n)
            result = MORV_ERR_TX_TIMEOUT;
        else if (m > 0 && payloadReceived != m)
            result = MORV_ERR_RX_TIMEOUT;
        else if (m > 0)
            std::memcpy(reply, ethFrame.data() + IOCTL_HEADER_SIZE, m);
    }
    // `n` and `m` come back with the counts actually moved. They are left unchanged on the early
    // error returns above.
    if (n > 0) n = payloadSent;
    if (m > 0) m = payloadReceived;
    return result;
}

// Sends an IOCTL_READ_BYTES frame with no payload that asks for `m` bytes. `m` is overwritten with
// the received count even when the status is non-zero.
uint16_t ETHReadMicroReply(void* reply, uint32_t& m) {
    if (m > IOCTL_PAYLOAD_MAX) return MORV_ERR_MEMORY_ERROR;
    if (m > 0 && reply == nullptr) return MORV_ERR_BAD_PARAMETER;
    setHeader(IOCTL_READ_BYTES, 0, m);
    uint16_t error = sendFrame();
    if (error == MORV_ERR_NO_ERROR) error = recvFrame();
    if (error != MORV_ERR_NO_ERROR) return error;
    uint16_t result = frameStatus();
    if (result == MORV_ERR_NO_ERROR) {
        if (payloadReceived != m)
            result = MORV_ERR_RX_TIMEOUT;
        else if (m > 0)
            std::memcpy(reply, ethFrame.data() + IOCTL_HEADER_SIZE, m);
    }
    m = payloadReceived;
    return result;
}

// Only builds state and sends nothing; the request goes out from ETHGetPixels.
uint16_t ETHInitPixelReadout(uint16_t cameraType, uint16_t ccd, uint16_t start, uint16_t count, uint16_t after,
                             uint16_t height, uint16_t hb, uint16_t vb, uint16_t width) {
    if (count < 1) return MORV_ERR_BAD_PARAMETER;  // no line, no block
    // The line width is clamped to one block and the offsets to ETH_START_MAX.
    if (count > ETH_BLOCK_PIXELS) count = ETH_BLOCK_PIXELS;
    if (start > ETH_START_MAX) start = ETH_START_MAX;
    if (after > ETH_START_MAX) after = ETH_START_MAX;
    DriverHandleRecord& record = CurrentRecord();
    record.readoutLineWidth = record.readoutCopyWidth = static_cast<int16_t>(count);
    // Lines per block is as many lines as fit in ETH_BLOCK_PIXELS, clamped between 1 and
    // ETH_LINES_PER_BLOCK_MAX and then by height. For example, a count of a quarter block gives 4
    // lines. A height of 0 bounds the lines by count instead.
    uint32_t lines = ETH_BLOCK_PIXELS / count;
    if (lines > ETH_LINES_PER_BLOCK_MAX) lines = ETH_LINES_PER_BLOCK_MAX;
    if (lines < 1) lines = 1;
    const uint32_t bound = height == 0 ? count : height;
    if (lines > bound) lines = bound;
    record.readoutLinesPerBlock = static_cast<int16_t>(lines);
    // Both left counters are zeroed, so the first ETHGetPixels call fetches a block.
    record.readoutLinesLeft = 0;
    record.readoutBlockPixels = static_cast<int64_t>(lines) * count;
    record.readoutPixelsLeft = 0;
    pixelBlock.fill(0);
    // The order of the fields in the request, each stored as little-endian 16 bits.
    const uint32_t fields[10] = {cameraType, ccd, start, count, after, hb, vb, width, record.adc16Bit, lines};
    for (std::size_t i = 0; i < 10; ++i) putLE16(i, fields[i]);
    return MORV_ERR_NO_ERROR;
}

uint16_t ETHGetPixels(uint16_t /*cameraType*/, void* destination) {
    DriverHandleRecord& record = CurrentRecord();
    if (record.readoutLinesPerBlock < 1) return MORV_ERR_BAD_PARAMETER;  // no readout set up
    uint16_t result = MORV_ERR_NO_ERROR;
    // When the block is used up, the next one is requested: lines × 2 bytes × width. The counters
    // advance whatever the request returned.
    if (record.readoutLinesLeft <= 0) {
        const uint32_t bytes = static_cast<uint32_t>(record.readoutLinesPerBlock) * 2u *
                               static_cast<uint32_t>(record.readoutLineWidth);
        result = ETHDeviceIOControl(IOCTL_GET_PIXELS, readoutRequest.data(), readoutRequest.size(), pixelBlock.data(),
                                    bytes);
        record.readoutLinesLeft = static_cast<int16_t>(record.readoutLinesLeft + record.readoutLinesPerBlock);
        record.readoutPixelsLeft += record.readoutBlockPixels;
    }
    const int k = record.readoutLinesPerBlock - record.readoutLinesLeft;
    if (destination != nullptr && k >= 0)
        std::memcpy(destination, pixelBlock.data() + 2u * static_cast<std::size_t>(k) * record.readoutLineWidth,
                    2u * static_cast<std::size_t>(record.readoutCopyWidth));
    record.readoutLinesLeft = static_cast<int16_t>(record.readoutLinesLeft - 1);
    record.readoutPixelsLeft -= record.readoutLineWidth;
    return result;
}

// Sends in pieces of at most ETH_RAW_PIECE with no framing. On an error `n` is set to the bytes
// sent so far and the connection is left open.
uint16_t ETHSendRaw(const void* buffer, uint64_t& n) {
    const int fd = socketOf();
    if (fd < 0) return MORV_ERR_SOCKET_ERROR;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t sent = 0;
    while (sent < n) {
        const std::size_t piece = n - sent < ETH_RAW_PIECE ? static_cast<std::size_t>(n - sent) : ETH_RAW_PIECE;
        const ssize_t r = ::send(fd, bytes + sent, piece, MSG_NOSIGNAL);
        if (r < 0) {
            n = sent;
            return MORV_ERR_SOCKET_ERROR;
        }
        sent += static_cast<uint64_t>(r);
    }
    n = sent;
    return MORV_ERR_NO_ERROR;
}

// Reads only once a whole piece is queued. Each read resets the idle count. After
// ETH_RAW_IDLE_POLLS polls without a full piece, it takes whatever is waiting and returns a
// time-out, with `n` set to the total read.
uint16_t ETHRecvRaw(void* buffer, uint64_t& n) {
    const int fd = socketOf();
    if (fd < 0) return MORV_ERR_SOCKET_ERROR;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint64_t wanted = n;
    uint64_t got = 0;
    int idle = 0;
    while (got < wanted) {
        const std::size_t piece =
            wanted - got < ETH_RAW_PIECE ? static_cast<std::size_t>(wanted - got) : ETH_RAW_PIECE;
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) {
            n = got;
            return MORV_ERR_SOCKET_ERROR;
        }
        if (static_cast<std::size_t>(waiting) >= piece) {
            const ssize_t r = ::recv(fd, bytes + got, piece, 0);
            if (r <= 0) {
                n = got;
                return r < 0 ? MORV_ERR_SOCKET_ERROR : MORV_ERR_RX_TIMEOUT;
            }
            got += static_cast<uint64_t>(r);
            idle = 0;
            continue;
        }
        if (++idle >= ETH_RAW_IDLE_POLLS) {
            if (waiting > 0) {
                const ssize_t r = ::recv(fd, bytes + got, static_cast<std::size_t>(waiting), 0);
                if (r > 0) got += static_cast<uint64_t>(r);
            }
            n = got;
            return MORV_ERR_RX_TIMEOUT;
        }
        SleepMicroseconds(ETH_RAW_POLL_US);
    }
    n = got;
    return MORV_ERR_NO_ERROR;
}

// The socket is closed before the close command runs.
void ETHCloseOnError() {
    DriverHandleRecord& record = CurrentRecord();
    closeSocket(record);
    // Finds the socket closed, so no shutdown request goes out; the handle is released below.
    (void)MORVUnivDrvCommand(CC_CLOSE_DEVICE, nullptr, nullptr);
    // The driver and handle flags are cleared after the close command returns.
    record.driverOpen = 0;
    record.inUse = 0;
}

namespace eth_control {
// Reports whether a pipelined duplicate's reply is still queued at the server.
bool replyPending() {
    return ethReplyPending;
}
void setSocketTimeoutMs(unsigned milliseconds) {
    socketTimeoutMs = milliseconds;
}
}  // namespace eth_control

}  // namespace morv
