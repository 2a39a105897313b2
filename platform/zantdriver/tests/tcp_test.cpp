// Connection::TCP and the connection-mode switch: loopback peers only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testdevice.h"
#include "zant/harness.h"
#include "zant/tty.h"
#include "zanttest/loopback.h"

namespace {

using zant::Event;
// Device name that every harness request in this file is addressed to.
constexpr const char* DEV = "Test Device";

// Serial and TCP registered; the handshake asks "?" and wants "!" within a second.
class NetDevice : public zanttest::TestDevice {
public:
    // Both connections are built with this device and registered serial first, then TCP; the same
    // probe serves both.
    NetDevice() : serial(this), tcp(this) {
        auto probe = [this] {
            // handshakes counts every probe run, simulated ones included, so tests can tell
            // whether a failure came before the handshake.
            ++handshakes;
            // In simulation the probe does no I/O and passes.
            if (isSimulation()) return true;
            const int fd = getActiveConnection()->descriptor();
            int n = 0;
            char reply[8];
            // The probe writes "?" and then reads up to '!'. Any tty error, a timed-out read
            // included, fails the handshake.
            if (tty_write_string(fd, "?", &n) != 0) return false;
            return tty_read_section(fd, reply, '!', 1, &n) == 0;
        };
        serial.registerHandshake(probe);
        tcp.registerHandshake(probe);
        registerConnection(&serial);
        registerConnection(&tcp);
    }
    Connection::Serial serial;
    Connection::TCP tcp;
    int handshakes = 0;
};

// Each Fixture owns a fresh harness and device, points zanttest::current at the device before
// getProperties, and selects TCP mode before any test step.
struct Fixture {
    zant::Harness h;
    NetDevice d;
    Fixture() {
        zanttest::current = &d;
        h.getProperties();
        h.newSwitches(DEV, "CONNECTION_MODE", {{"CONNECTION_TCP", SWITCH_ON}});
    }
    // DEVICE_ADDRESS is sent before CONNECT so the connect uses this host and port.
    void connectTo(const std::string& host, const std::string& port) {
        h.newTexts(DEV, "DEVICE_ADDRESS", {{"ADDRESS", host}, {"PORT", port}});
        h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    }
    // At least one CONNECTION Set event must already be recorded, because the result of last is
    // dereferenced unchecked.
    IPState connectionState() { return h.last(Event::Kind::Set, "CONNECTION")->state; }
};

// Choosing TCP deletes the serial port and baud-rate properties and defines DEVICE_ADDRESS;
// choosing serial again deletes DEVICE_ADDRESS.
TEST(Tcp, ModeSwitchReplacesTheConnectionProperties) {
    Fixture f;
    EXPECT_STREQ(f.d.getActiveConnectionName(), "CONNECTION_TCP");
    EXPECT_TRUE(f.h.last(Event::Kind::Delete, "DEVICE_PORT"));
    EXPECT_TRUE(f.h.last(Event::Kind::Delete, "DEVICE_BAUD_RATE"));
    EXPECT_TRUE(f.h.last(Event::Kind::Define, "DEVICE_ADDRESS"));
    f.h.newSwitches(DEV, "CONNECTION_MODE", {{"CONNECTION_SERIAL", SWITCH_ON}});
    EXPECT_STREQ(f.d.getActiveConnectionName(), "CONNECTION_SERIAL");
    EXPECT_TRUE(f.h.last(Event::Kind::Delete, "DEVICE_ADDRESS"));
}

TEST(Tcp, ConnectsWithHandshakeAndNoDelay) {
    Fixture f;
    zanttest::TcpListener listener;
    zanttest::UniqueFd conn;
    // The peer runs on its own thread because connectTo blocks through the handshake. It accepts,
    // reads one byte and answers "!" only to "?", waiting at most 5 s each time.
    std::thread peer([&] {
        conn = listener.accept(zanttest::Millis(5000));
        if (zanttest::readExactly(conn.get(), 1, zanttest::Millis(5000)) == "?")
            zanttest::writeAll(conn.get(), "!");
    });
    f.connectTo("127.0.0.1", std::to_string(listener.port()));
    // The thread is joined before the asserts, so conn is set and the peer's reply has been
    // written.
    peer.join();
    ASSERT_TRUE(f.d.isConnected());
    const int fd = f.d.tcp.descriptor();
    ASSERT_GE(fd, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // A non-zero TCP_NODELAY read back from the socket shows the connection turned Nagle's
    // algorithm off.
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
    f.h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    // Disconnecting closes the socket and resets the descriptor to -1.
    EXPECT_EQ(f.d.tcp.descriptor(), -1);
    EXPECT_EQ(zanttest::readFor(conn.get(), 16, zanttest::Millis(2000)), "");  // peer sees the close
}

TEST(Tcp, SilentPeerFailsTheHandshakeWithoutHanging) {
    Fixture f;
    zanttest::TcpListener listener;  // never accepts: the kernel completes the connect, nobody answers
    const auto start = std::chrono::steady_clock::now();
    f.connectTo("127.0.0.1", std::to_string(listener.port()));
    // The 5 s bound shows the handshake read timed out rather than blocking on a peer that never
    // writes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Exactly one handshake ran and failed, and its socket was closed afterwards.
    EXPECT_EQ(f.d.handshakes, 1);
    EXPECT_FALSE(f.d.isConnected());
    EXPECT_EQ(f.connectionState(), STATE_ALERT);
    EXPECT_EQ(f.d.tcp.descriptor(), -1);
}

TEST(Tcp, RefusedAndBadAddressesAlertWithReason) {
    struct Case {
        std::string host, port, needle;
    };
    // The listener is opened and dropped inside the block, so its port is known but nothing
    // listens on it.
    uint16_t closedPort;
    {
        zanttest::TcpListener l;
        closedPort = l.port();
    }
    // 70000 is above 65535, the largest TCP port. "12ab" is not all digits, and the last case has
    // no host at all.
    const std::vector<Case> cases = {
        {"127.0.0.1", std::to_string(closedPort), "Connection refused"},
        {"127.0.0.1", "70000", "Bad port number '70000'"},
        {"127.0.0.1", "12ab", "Bad port number '12ab'"},
        {"", "4000", "No network address"},
    };
    for (const auto& c : cases) {
        // A fresh Fixture for each case, so no connection state carries from one case to the next.
        Fixture f;
        f.connectTo(c.host, c.port);
        EXPECT_FALSE(f.d.isConnected()) << c.needle;
        EXPECT_EQ(f.connectionState(), STATE_ALERT) << c.needle;
        EXPECT_TRUE(f.h.sawMessage(c.needle)) << c.needle;
        // handshakes stays 0: every one of these cases fails before the probe runs.
        EXPECT_EQ(f.d.handshakes, 0) << c.needle;
    }
}

TEST(Tcp, AddressChangeWhileConnectedIsRefused) {
    Fixture f;
    // With simulation on, connect succeeds on port 4000 with nothing listening, since the probe
    // returns true without I/O.
    f.h.newSwitches(DEV, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    f.connectTo("127.0.0.1", "4000");
    ASSERT_TRUE(f.d.isConnected());
    // While connected, both the address change and the mode change are refused with a message, and
    // the mode stays TCP.
    f.h.newTexts(DEV, "DEVICE_ADDRESS", {{"ADDRESS", "127.0.0.2"}, {"PORT", "4001"}});
    f.h.newSwitches(DEV, "CONNECTION_MODE", {{"CONNECTION_SERIAL", SWITCH_ON}});
    EXPECT_TRUE(f.h.sawMessage("Disconnect before changing DEVICE_ADDRESS"));
    EXPECT_TRUE(f.h.sawMessage("Disconnect before changing the connection mode"));
    EXPECT_STREQ(f.d.getActiveConnectionName(), "CONNECTION_TCP");
}

}  // namespace

namespace {
// Counts this process's open descriptors as the symlinks in /proc/self/fd, which is Linux only.
// The iterator's own descriptor is counted on every call, so it cancels out between two counts.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
    return n;
}
}  // namespace

// Every way a connect can fail, on either connection, closes what it opened, once.
TEST(Connections, FailedConnectsLeaveNoDescriptorOpen) {
    zanttest::TcpListener silent;  // accepts in the kernel, never answers the handshake
    uint16_t closedPort;
    {
        zanttest::TcpListener l;
        closedPort = l.port();
    }
    Fixture f;
    // The listeners and the Fixture are created before the first count, so their descriptors
    // appear in both counts.
    const size_t before = openDescriptors();
    // The first attempt is refused outright; the second connects, and its handshake then fails for
    // lack of an answer.
    f.connectTo("127.0.0.1", std::to_string(closedPort));
    f.connectTo("127.0.0.1", std::to_string(silent.port()));
    f.h.newSwitches(DEV, "CONNECTION_MODE", {{"CONNECTION_SERIAL", SWITCH_ON}});
    for (const char* port : {"/dev/null", "/nonexistent/tty"}) {  // not a serial line; absent
        f.h.newTexts(DEV, "DEVICE_PORT", {{"PORT", port}});
        f.h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        EXPECT_FALSE(f.d.isConnected()) << port;
    }
    EXPECT_EQ(f.d.serial.descriptor(), -1);
    EXPECT_EQ(f.d.tcp.descriptor(), -1);
    // Equal counts mean none of the four failed connects left a descriptor open.
    EXPECT_EQ(openDescriptors(), before);
}
