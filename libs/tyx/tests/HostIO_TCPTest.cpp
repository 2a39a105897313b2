// TCP transport against listeners on 127.0.0.1: connect and its failures, socket time-outs, raw
// bytes, purge, the packet operations that move nothing, and descriptors it must not close.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "HostIO_TCP.h"
#include "TYX_PacketWrapper.h"
#include "TyxCameraSim.h"
#include "zanttest/fd.h"
#include "zanttest/loopback.h"
#include "zanttest/wait.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host byte order

// Counts the entries of /proc/self/fd, which include the listing's own descriptor and the dot
// entries. Only differences between two calls are compared, so the fixed extra entries cancel.
int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

// F_GETFD fails with -1 for a number that has no open descriptor.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Reads a socket time-out and turns it into milliseconds, for example 15 s and 0 µs into 15000. It
// returns -1 if the option can't be read.
int socketTimeoutMs(int fd, int option) {
    timeval tv{};
    socklen_t length = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, option, &tv, &length) != 0) return -1;
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class HostIOTCPTest : public ::testing::Test {
protected:
    HostIOTCPTest() { home.marker("LOGTCPTOFILE", "2"); }
    // The port and connect-wait overrides are global, so resetting them here keeps one test's
    // values out of the next.
    ~HostIOTCPTest() override { tyx::tcpSeams() = tyx::TcpSeams{}; }

    // The transport connected to a listener on an ephemeral port; `peer` is the camera's end.
    void connect(HostIO_TCP& io) {
        // Points the transport at the ephemeral listener instead of its fixed port 27727.
        tyx::tcpSeams().port = listener.port();
        ASSERT_EQ(io.OpenEx(CameraID("cam", kLoopback)), 0);
        // accept waits up to 2 s; peer holds the accepted socket.
        peer = listener.accept(2000ms);
        ASSERT_TRUE(peer.valid());
    }
    std::vector<std::string> log() const { return tyxtest::logMessages(home.logPath(), "TCP"); }

    tyxtest::TyxHome home{false};
    zanttest::TcpListener listener;
    zanttest::UniqueFd peer;
};

// After open, the receive time-out is 15 s and the send time-out 5 s. SetTimeouts(10, 10) sets
// both to 1000 ms, and the extended I/O time-out raises receive to 20 s.
TEST_F(HostIOTCPTest, ConnectsWithTheStandardTimeouts) {
    HostIO_TCP io;
    connect(io);
    EXPECT_EQ(socketTimeoutMs(io.Socket(), SO_RCVTIMEO), 15000);
    EXPECT_EQ(socketTimeoutMs(io.Socket(), SO_SNDTIMEO), 5000);
    EXPECT_TRUE(contains(log(), "TCP/IP: connect() is OK."));

    ASSERT_EQ(io.SetTimeouts(10, 10), 0);
    EXPECT_EQ(socketTimeoutMs(io.Socket(), SO_RCVTIMEO), 1000);
    EXPECT_EQ(socketTimeoutMs(io.Socket(), SO_SNDTIMEO), 1000);
    ASSERT_EQ(io.SetIOTimeout(IOTimeoutExtended), 0);
    EXPECT_EQ(socketTimeoutMs(io.Socket(), SO_RCVTIMEO), 20000);
}

TEST_F(HostIOTCPTest, AddressZeroMakesNoSocket) {
    HostIO_TCP io;
    const int before = openDescriptors();
    // A default ID has address zero. The open fails with 200 before any socket is made, so the
    // descriptor count is unchanged and Socket() stays -1.
    EXPECT_EQ(io.OpenEx(CameraID()), 200);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(io.Socket(), -1);
    EXPECT_TRUE(contains(log(), "TCP/IP address is zero. Open failed."));
}

TEST_F(HostIOTCPTest, ARefusedConnectFailsAndLeavesNoDescriptor) {
    // The port is taken from a listener that closes at once, so a connect to it is refused.
    std::uint16_t closedPort = 0;
    {
        zanttest::TcpListener gone;
        closedPort = gone.port();
    }
    tyx::tcpSeams().port = closedPort;
    HostIO_TCP io;
    const int before = openDescriptors();
    EXPECT_EQ(io.OpenEx(CameraID("cam", kLoopback)), 200);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(contains(log(), "TCP/IP: Failed to connect."));
}

// A listener whose accept queue is full drops new connection requests, so a connect waits.
void fillBacklog(const zanttest::TcpListener& listener, std::vector<zanttest::UniqueFd>& held) {
    // Each connect gets 300 ms, and the first that fails shows the queue is full. held keeps the
    // earlier connections open so the queue stays full. After 64 successes the test fails.
    for (int i = 0; i < 64; ++i) {
        zanttest::UniqueFd c = zanttest::connectLoopback(listener.port(), 300ms);
        if (!c.valid()) return;
        held.push_back(std::move(c));
    }
    FAIL() << "the listener never stopped accepting connections";
}

TEST_F(HostIOTCPTest, APeerThatNeverAnswersFailsAfterTheConnectWait) {
    std::vector<zanttest::UniqueFd> held;
    fillBacklog(listener, held);
    tyx::tcpSeams().port = listener.port();
    // 300000 µs shortens the connect wait to 300 ms. The open must take at least that long and
    // leave no descriptor behind.
    tyx::tcpSeams().connectWaitMicros = 300000;
    HostIO_TCP io;
    const int before = openDescriptors();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(io.OpenEx(CameraID("cam", kLoopback)), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(contains(log(), "TCP/IP: Failed to connect after select timeout."));
}

TEST_F(HostIOTCPTest, TheStandardConnectWaitIsFiveSeconds) {
    std::vector<zanttest::UniqueFd> held;
    fillBacklog(listener, held);
    tyx::tcpSeams().port = listener.port();
    HostIO_TCP io;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(io.OpenEx(CameraID("cam", kLoopback)), 200);
    const auto waited = std::chrono::steady_clock::now() - start;
    // With no override the wait lasts at least 5 s; the 7.5 s ceiling leaves slack for a slow
    // machine.
    EXPECT_GE(waited, 5000ms);
    EXPECT_LT(waited, 7500ms);
}

// There is no port override here, so the open uses the transport's own port. The test is skipped
// if something else holds it.
TEST_F(HostIOTCPTest, TheCameraPortIs27727) {
    std::optional<zanttest::TcpListener> fixed;
    try {
        fixed.emplace(27727);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "port 27727 is held by something else on this machine: " << e.what();
    }
    HostIO_TCP io;
    ASSERT_EQ(io.OpenEx(CameraID("cam", kLoopback)), 0);
    EXPECT_TRUE(fixed->accept(2000ms).valid());
}

TEST_F(HostIOTCPTest, RawBytesRoundTripAndPurgeEmptiesTheQueue) {
    HostIO_TCP io;
    connect(io);
    const std::uint8_t out[] = {1, 2, 3, 4, 5};
    int written = 0;
    ASSERT_EQ(io.Write(out, 5, written), 0);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(zanttest::readExactly(peer.get(), 5, 2000ms), std::string("\1\2\3\4\5"));

    ASSERT_TRUE(zanttest::writeAll(peer.get(), "abc"));
    std::uint8_t in[16] = {};
    int received = 0;
    ASSERT_EQ(io.Read(in, sizeof in, received), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), received), "abc");

    ASSERT_TRUE(zanttest::writeAll(peer.get(), std::string(20000, 'x')));
    int waiting = 0;
    // waitUntil polls until all 20000 bytes are queued, so Purge has the whole amount to discard.
    ASSERT_TRUE(zanttest::waitUntil([&] { return io.GetReadQueueStatus(waiting) == 0 && waiting == 20000; }));
    EXPECT_EQ(io.Purge(), 0);
    EXPECT_EQ(io.GetReadQueueStatus(waiting), 0);
    EXPECT_EQ(waiting, 0);
    // tx starts at 42 to show that the call reports the read queue but never writes the send
    // count.
    int tx = 42;
    EXPECT_EQ(io.GetReadWriteQueueStatus(waiting, tx), 0);
    EXPECT_EQ(tx, 42);  // left as the caller set it
}

// Fills the camera's end until its kernel holds bytes back, as a camera that keeps sending.
void keepSending(int fd) {
    // MSG_DONTWAIT ends the loop once the kernel buffer is full instead of blocking. MSG_NOSIGNAL
    // keeps a closed peer from raising SIGPIPE.
    const std::string bytes(16384, 'f');
    while (::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

// The library clock for a peer that keeps sending: a pause runs `pause` (the peer sends on), and
// while `busy` each reading of the clock finds 5 s gone.
struct PeerClock : tyxtest::VirtualClock {
    std::function<void()> pause;
    bool busy = false;
    // Returns the reading before advancing, so with busy set, successive readings are 0, 5, 10 and
    // 15 s on. A 15 s time-out passes after three more readings.
    std::int64_t steadyMicros() override {
        const std::int64_t now = VirtualClock::steadyMicros();
        if (busy) advance(5000000);
        return now;
    }
    // Sleeping advances virtual time, not real time, then calls pause, which must be set before
    // any sleep; the test uses it to refill the peer's buffer.
    void sleepMicros(std::int64_t micros) override {
        advance(micros);
        pause();
    }
};

TEST_F(HostIOTCPTest, PurgeAndTheExchangeDrainStopWhileThePeerKeepsSending) {
    HostIO_TCP io;
    connect(io);
    const int size = 1 << 20;
    // A 1 MiB send buffer lets the peer hold far more than the 65536 bytes waited for below.
    ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    // Refills the peer's buffer and waits until the transport sees more than 65536 bytes waiting,
    // so each drain attempt finds data.
    const auto peerSends = [&] {
        keepSending(peer.get());
        int waiting = 0;
        EXPECT_TRUE(
            zanttest::waitUntil([&] { return io.GetReadQueueStatus(waiting) == 0 && waiting > 65536; }));
    };
    PeerClock clock;
    tyxtest::ScopedClock scoped(clock);

    // Purge: the read time-out in force (15 s) passes with bytes still waiting.
    peerSends();
    clock.busy = true;
    // With a 15 s read time-out and 5 s per clock reading, the purge gives up with 1700.
    EXPECT_EQ(io.Purge(), 1700);
    EXPECT_TRUE(contains(log(), "TCP/IP Purge Failed: bytes keep arriving."));

    // The exchange's drain: ten pauses of 100 ms, then the transport's purge (on a busy clock from
    // then on), whose failure it reports as a failed queue check.
    clock.busy = false;
    peerSends();
    int pauses = 0;
    clock.pause = [&] {
        peerSends();
        // On the tenth pause the clock turns busy, so the purge that follows fails the same way as
        // above.
        clock.busy = ++pauses == 10;
    };
    TYX_PacketWrapper wrapper;
    // The drain's own code 500 plus the purge's 1700 gives 2200.
    EXPECT_EQ(wrapper.PKT_CheckQueues(io), 500 + 1700);
    EXPECT_EQ(pauses, 10);
}

TEST_F(HostIOTCPTest, PacketOperationsMoveNothing) {
    HostIO_TCP io;
    std::vector<CameraID> list{CameraID()};
    // On TCP the listing clears the list and adds nothing.
    EXPECT_EQ(io.ListDevices(list), 0);
    EXPECT_TRUE(list.empty());
    connect(io);
    std::uint8_t bytes[4] = {0x10, 2, 0, 0};
    int count = 77;
    // Packet write and read return 0 but leave the count at 77.
    EXPECT_EQ(io.WritePacket(bytes, 4, count), 0);
    EXPECT_EQ(io.ReadPacket(bytes, 4, count), 0);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(io.MaxBytesPerReadBlock(), 65536);

    TYX_PacketWrapper wrapper;
    PacketBuffer request{}, reply{};
    request[0] = 0x10;
    // A packet send fails with 1200, and nothing reaches the peer within 50 ms.
    EXPECT_EQ(wrapper.PKT_SendPacket(io, request, reply, false, IOTimeoutStandard), 1200);
    EXPECT_EQ(zanttest::readFor(peer.get(), 16, 50ms), "");
}

TEST_F(HostIOTCPTest, CloseNeverClosesADescriptorItDoesNotHold) {
    // Makes sure descriptor 0 is open, since open returns the lowest free number; a Close that
    // closed 0 would then be seen.
    if (!isOpen(0)) {
        ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
    }
    {
        HostIO_TCP never;
        EXPECT_EQ(never.Close(), 0);
        EXPECT_TRUE(isOpen(0));
    }
    HostIO_TCP io;
    connect(io);
    const int number = io.Socket();
    EXPECT_EQ(io.Close(), 0);
    EXPECT_FALSE(isOpen(number));
    // This file reuses the closed socket's number, so a second Close that closed the stored number
    // would close the file instead.
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(file, number);  // the lowest free number comes back
    EXPECT_EQ(io.Close(), 0);
    EXPECT_TRUE(isOpen(file));
    ::close(file);

    // A second open replaces the first connection; destruction closes the last.
    connect(io);
    // firstPeer outlives the second connect so it can keep watching. recv returning 0 shows the
    // transport closed the first connection in order.
    zanttest::UniqueFd firstPeer = std::move(peer);
    connect(io);
    EXPECT_TRUE(zanttest::waitUntil([&] {
        char c;
        return ::recv(firstPeer.get(), &c, 1, MSG_DONTWAIT) == 0;  // the peer sees the end
    }));
}

}  // namespace
