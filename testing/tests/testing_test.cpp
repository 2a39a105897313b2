// The test support itself: a pty must pass every byte unchanged, peers must honour deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "zanttest/child.h"
#include "zanttest/loopback.h"
#include "zanttest/pty.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

using namespace zanttest;
using namespace std::chrono_literals;

TEST(PtyPair, ControlBytesCrossBothWaysUnchanged) {
    PtyPair pty;
    UniqueFd slave = pty.openSlave();
    ASSERT_TRUE(slave.valid());
    // The explicit length 9 is needed because the string holds a NUL byte; built from the literal
    // alone it would stop at the first zero.
    const std::string bytes("\x06\x00\r\n#\x11\x13\x03\xff", 9);

    ASSERT_TRUE(pty.writeMaster(bytes));
    // The same bytes are then sent back from the slave side, so each direction is checked
    // separately.
    EXPECT_EQ(readExactly(slave.get(), bytes.size(), 1000ms), bytes);

    ASSERT_TRUE(writeAll(slave.get(), bytes));
    EXPECT_EQ(pty.readMaster(bytes.size(), 1000ms), bytes);
}

TEST(PtyPair, TimedReadReturnsWhatCameBeforeTheDeadline) {
    PtyPair pty;
    UniqueFd slave = pty.openSlave();
    ASSERT_TRUE(writeAll(slave.get(), "abc"));
    auto start = std::chrono::steady_clock::now();
    // Ten bytes are asked for but only three exist, so the read returns what it has only once the
    // 200ms deadline passes, which the next check measures.
    EXPECT_EQ(pty.readMaster(10, 200ms), "abc");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    ASSERT_TRUE(writeAll(slave.get(), "12#34"));
    // The returned text includes the delimiter, and reading stops there, leaving "34" unread.
    EXPECT_EQ(pty.readMasterUntil('#', 1000ms), "12#");
}

TEST(Loopback, TcpAndUdpStayOnLoopback) {
    TcpListener listener;
    UniqueFd client = connectLoopback(listener.port());
    ASSERT_TRUE(client.valid());
    UniqueFd server = listener.accept(1000ms);
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(writeAll(client.get(), "ping"));
    EXPECT_EQ(readExactly(server.get(), 4, 1000ms), "ping");
    // No second client connects, so accept gives up after 50ms and returns an invalid descriptor.
    EXPECT_FALSE(listener.accept(50ms).valid());

    UdpSocket a, b;
    ASSERT_TRUE(a.sendTo(b.port(), "hello"));
    uint16_t from = 0;
    EXPECT_EQ(b.receive(1000ms, &from), "hello");
    EXPECT_EQ(from, a.port());
    // An empty string means no datagram arrived before the deadline.
    EXPECT_EQ(b.receive(50ms), "");
}

TEST(Loopback, OtherLoopbackAddressesBindAndOthersAreRefused) {
    TcpListener listener(0, "127.0.0.3");
    UdpSocket responder(0, "127.0.0.3");
    UdpSocket a;
    ASSERT_TRUE(responder.sendTo(a.port(), "ACK"));
    EXPECT_EQ(a.receive(1000ms), "ACK");
    // Each address must be refused by both constructors, including text that is not an address at
    // all.
    for (const char* outside : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "not an address"}) {
        EXPECT_THROW(TcpListener(0, outside), std::invalid_argument) << outside;
        EXPECT_THROW(UdpSocket(0, outside), std::invalid_argument) << outside;
    }
}

TEST(Loopback, FixedPortListenerAndAVanishedPeerNeverRaisesSigpipe) {
    uint16_t port = 0;
    {
        // The probe takes a free port and releases it at the end of the block, so the listener
        // below can bind that fixed number.
        TcpListener probe;
        port = probe.port();
    }
    TcpListener listener(port);
    EXPECT_EQ(listener.port(), port);
    UniqueFd client = connectLoopback(port);
    ASSERT_TRUE(client.valid());
    {
        // The accepted socket closes at the end of this block, leaving the client writing to a
        // closed peer.
        UniqueFd server = listener.accept(1000ms);
        ASSERT_TRUE(server.valid());
    }
    // The peer is gone: writes fail instead of killing the test process.
    const std::string block(65536, 'x');
    bool failed = false;
    // Up to 64 blocks of 64 KiB are written so the loss of the peer is seen once buffers fill; the
    // loop stops at the first failed write.
    for (int i = 0; i < 64 && !failed; ++i) failed = !writeAll(client.get(), block);
    EXPECT_TRUE(failed);
}

TEST(TempDir, HomeAndPrefixAreScopedAndRemoved) {
    // getenv may return null, and a std::string cannot be built from null, hence the fallback to
    // an empty string.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string dir;
    {
        ScopedHome home;
        dir = home.home();
        EXPECT_EQ(std::getenv("HOME"), dir);
        EXPECT_EQ(std::getenv("ZANTPREFIX"), home.prefix());
        TempDir t;
        std::string f = t.write("a/b.txt", "content");
        EXPECT_EQ(TempDir::read(f), "content");
        // This file is written straight into the scoped home, not through TempDir, so the check
        // below shows the whole folder is removed.
        std::ofstream(dir + "/x") << "y";
    }
    EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", oldHome);
    // A nonzero result from access means the directory no longer exists.
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

TEST(ChildProcess, PipesArgumentsEnvironmentAndExitStatus) {
    ChildProcess child("/bin/sh", {"sh", "-c", "read x; echo \"got $x $ZT_VAR\"; echo err >&2; exit 3"},
                       {"ZT_VAR=v1"});
    ASSERT_TRUE(child.writeLine("hello"));
    std::string line;
    ASSERT_TRUE(child.readLine(line, 5000ms));
    EXPECT_EQ(line, "got hello v1");
    // The exit status of the script is returned once the child ends within the deadline.
    EXPECT_EQ(child.wait(5000ms), 3);
    EXPECT_EQ(child.stderrText(), "err\n");
    // The child has exited, so no further line can arrive.
    EXPECT_FALSE(child.readLine(line, 100ms));
}

TEST(ChildProcess, DeadlinesHoldAgainstASilentChild) {
    ChildProcess child("/bin/cat", {"cat"});
    std::string line;
    EXPECT_FALSE(child.readLine(line, 100ms));
    // cat keeps running while its input is open, so wait returns -1 at the deadline; closing input
    // lets it exit with 0.
    EXPECT_EQ(child.wait(50ms), -1);
    child.closeInput();
    EXPECT_EQ(child.wait(5000ms), 0);
}

TEST(WaitUntil, ReturnsAsSoonAsTheConditionHolds) {
    std::atomic<bool> flag{false};
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;
    });
    EXPECT_TRUE(waitUntil([&] { return flag.load(); }, 5000ms));
    t.join();
    // A condition that never holds makes waitUntil return false after the 20ms deadline.
    EXPECT_FALSE(waitUntil([] { return false; }, 20ms));
}

// The test main (testing/src/test_main.cpp): a home of its own for each test process, and a test
// that writes into the HOME it was started with fails.
TEST(TestMain, EveryProcessHasAHomeAndAPrefixOfItsOwn) {
    const char* home = std::getenv("HOME");
    const char* prefix = std::getenv("ZANTPREFIX");
    ASSERT_NE(home, nullptr);
    ASSERT_NE(prefix, nullptr);
    EXPECT_NE(std::string(home).find("/zanttest-"), std::string::npos) << home;
    EXPECT_NE(std::string(prefix).find("/zanttest-"), std::string::npos) << prefix;
    // The home must exist and be writable, not merely be named.
    EXPECT_EQ(::access(home, W_OK), 0);
}

// Run only as the child of the next test, told where to write.
TEST(TestMain, DISABLED_WritesWhereItIsTold) {
    const char* target = std::getenv("ZANTTEST_WRITE_INTO");
    ASSERT_NE(target, nullptr);
    ::mkdir((std::string(target) + "/.zant").c_str(), 0700);
    // The file lands under the target's .zant folder; with the target equal to the child's
    // starting HOME, this is the write the test main must catch.
    std::ofstream(std::string(target) + "/.zant/Telescope Simulator_config.xml") << "<config/>\n";
}

TEST(TestMain, ATestThatWritesIntoTheHomeItWasGivenFails) {
    TempDir shared;
    // The same test binary is run again through /proc/self/exe, with HOME pointing at a folder
    // that outlives the child.
    ChildProcess child("/proc/self/exe",
                       {"testing_tests", "--gtest_filter=TestMain.DISABLED_WritesWhereItIsTold",
                        "--gtest_also_run_disabled_tests"},
                       {"HOME=" + shared.path(), "ZANTTEST_WRITE_INTO=" + shared.path()});
    // An empty result means the failure message never appeared within 30 seconds.
    EXPECT_NE(child.readUntilContains("a test wrote outside its temporary folders", Millis(30000)), "");
    EXPECT_NE(child.wait(Millis(30000)), 0);
}
