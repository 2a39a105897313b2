// The tty helpers against real peers: the slave side of a pseudo-terminal and a loopback TCP socket.
#include "zant/tty.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "zanttest/fd.h"
#include "zanttest/loopback.h"
#include "zanttest/pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zanttest::Millis;

// A port as a driver sees it (`port`) and the instrument's end of the line (`peer`).
class Link {
public:
    // port() is the descriptor handed to the tty calls and peer() the instrument's end; send and
    // received work only on the peer side.
    virtual ~Link() = default;
    virtual int port() const = 0;
    virtual int peer() const = 0;
    virtual void closePeer() = 0;
    bool send(const std::string& bytes) const { return zanttest::writeAll(peer(), bytes); }
    // Reads exactly n bytes from the peer, waiting up to 2 s for them.
    std::string received(std::size_t n) const { return zanttest::readExactly(peer(), n, Millis(2000)); }
};

class PtyLink : public Link {
public:
    // pty_ is declared before port_, so it is built first and port_'s initializer can open its
    // slave side.
    PtyLink() : pty_(std::make_unique<zanttest::PtyPair>()), port_(pty_->openSlave()) {}
    int port() const override { return port_.get(); }
    int peer() const override { return pty_->master(); }
    // Drops the PtyPair that owns peer(), while the slave port stays open.
    void closePeer() override { pty_.reset(); }

private:
    std::unique_ptr<zanttest::PtyPair> pty_;
    zanttest::UniqueFd port_;
};

class TcpLink : public Link {
public:
    // Member order matters: the listener exists before port_ connects to it, and the accept into
    // peer_ follows that connect.
    TcpLink() : port_(zanttest::connectLoopback(listener_.port())), peer_(listener_.accept(Millis(2000))) {}
    int port() const override { return port_.get(); }
    int peer() const override { return peer_.get(); }
    void closePeer() override { peer_.reset(); }

private:
    zanttest::TcpListener listener_;
    zanttest::UniqueFd port_;
    zanttest::UniqueFd peer_;
};

enum class Transport { Pty, Tcp };

class TtyTest : public ::testing::TestWithParam<Transport> {
protected:
    // Picks the link for the parameter, and asserts that both ends are open descriptors before any
    // test runs.
    void SetUp() override {
        if (GetParam() == Transport::Pty)
            link = std::make_unique<PtyLink>();
        else
            link = std::make_unique<TcpLink>();
        ASSERT_GE(link->port(), 0);
        ASSERT_GE(link->peer(), 0);
    }
    // Waits until bytes the peer sent are readable on the port, so a drain has something to drain.
    void awaitInput() const {
        // Waits up to 2000 ms; exactly one ready descriptor means input is waiting on the port.
        pollfd p{link->port(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
    }
    std::unique_ptr<Link> link;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_P(TtyTest, ReadsExactlyTheCountAsked) {
    ASSERT_TRUE(link->send("ABCDEFG"));
    char buf[8] = {};
    int n = -1;
    // The timeout argument is in seconds. Only 5 of the 7 bytes are taken, and the other 2 stay
    // for the next read.
    EXPECT_EQ(tty_read(link->port(), buf, 5, 5, &n), TTY_OK);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "ABCDE");
    EXPECT_EQ(tty_read(link->port(), buf, 2, 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, 2), "FG");
}

TEST_P(TtyTest, SilenceTimesOutWithTheBytesSoFar) {
    ASSERT_TRUE(link->send("AB"));
    char buf[8] = {};
    int n = -1;
    const auto start = Clock::now();
    // Only 2 of the 5 bytes arrive. The call gives up after the 1 s timeout, keeps the bytes it
    // has, and reports the count through n.
    EXPECT_EQ(tty_read(link->port(), buf, 5, 1, &n), TTY_TIME_OUT);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(buf, 2), "AB");
    EXPECT_GE(secondsSince(start), 0.99);
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST_P(TtyTest, TheTimeOutBoundsTheWholeCallNotEachByte) {
    // Sends one byte every 300 ms for about 2.4 s and never sends the '#' stop byte. If the
    // timeout restarted with each byte, the read would last until the trickle stopped.
    std::thread trickle([this] {
        for (int i = 0; i < 8; ++i) {
            if (!link->send("x")) return;
            std::this_thread::sleep_for(300ms);
        }
    });
    char buf[64];
    int n = -1;
    const auto start = Clock::now();
    // With a 1 s bound on the whole call, bytes sent at about 0, 300, 600 and 900 ms arrive in
    // time; the range 3 to 5 allows for scheduling jitter.
    EXPECT_EQ(tty_nread_section(link->port(), buf, sizeof buf, '#', 1, &n), TTY_TIME_OUT);
    EXPECT_LT(secondsSince(start), 1.5);
    EXPECT_GE(n, 3);
    EXPECT_LE(n, 5);
    trickle.join();
}

TEST_P(TtyTest, ZeroTimeOutPollsOnce) {
    char buf[4];
    int n = -1;
    const auto start = Clock::now();
    // A timeout of 0 checks once and returns at once, with nothing read.
    EXPECT_EQ(tty_read(link->port(), buf, 1, 0, &n), TTY_TIME_OUT);
    EXPECT_EQ(n, 0);
    EXPECT_LT(secondsSince(start), 0.5);  // half the shortest time-out there is, 1 s
}

TEST_P(TtyTest, ClosedPeerIsReportedAtOnce) {
    ASSERT_TRUE(link->send("A"));
    awaitInput();
    // Input is already waiting before the close, so the test covers a close that follows unread
    // data.
    link->closePeer();
    char buf[8];
    int n = -1;
    const auto start = Clock::now();
    // A socket still delivers the byte sent before the close; a pty hang-up discards it.
    EXPECT_EQ(tty_read(link->port(), buf, 4, 5, &n), TTY_PEER_CLOSED);
    EXPECT_EQ(n, GetParam() == Transport::Tcp ? 1 : 0);
    // A second read on the closed line, this time a section read, also reports the close, with
    // nothing read.
    EXPECT_EQ(tty_nread_section(link->port(), buf, sizeof buf, '#', 5, &n), TTY_PEER_CLOSED);
    EXPECT_EQ(n, 0);
    EXPECT_LT(secondsSince(start), 2.5);  // at once, not after the 5 s time-out
}

TEST_P(TtyTest, WriteAfterThePeerClosedFailsWithoutKillingTheProcess) {
    link->closePeer();
    int rc = TTY_OK;
    // TCP reports a reset only on the write after the one the peer answered with RST.
    for (int i = 0; i < 50 && rc == TTY_OK; ++i) {
        int n = -1;
        rc = tty_write_string(link->port(), ":GR#", &n);
        if (rc == TTY_OK) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rc, TTY_PEER_CLOSED);
}

TEST_P(TtyTest, WritesTheWholeBuffer) {
    // 100000 bytes ending in '#', so the reader knows where the data ends.
    std::string big(100000, 'z');
    big.back() = '#';
    std::string got;
    // The peer reads at the same time, so the writer does not wait on full buffers; the cap is the
    // data's own size.
    std::thread reader([&] { got = zanttest::readUntil(link->peer(), '#', Millis(5000), big.size()); });
    int n = -1;
    EXPECT_EQ(tty_write(link->port(), big.data(), static_cast<int>(big.size()), &n), TTY_OK);
    EXPECT_EQ(n, static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(got, big);
}

// A peer that stops reading cannot hold a blocking port for ever: the call gives up near its bound.
TEST_P(TtyTest, WriteToAPeerThatStopsReadingTimesOutNearTheBound) {
    ::fcntl(link->port(), F_SETFL, ::fcntl(link->port(), F_GETFL) & ~O_NONBLOCK);  // as a connection leaves it
    // 32 << 20 is 32 MiB.
    const std::string big(32 << 20, 'z');  // beyond what loopback TCP buffers take in
    int n = -1;
    const auto start = Clock::now();
    EXPECT_EQ(tty_write(link->port(), big.data(), static_cast<int>(big.size()), &n), TTY_TIME_OUT);
    const double took = secondsSince(start);
    // The test accepts an elapsed time of 4 to 7.5 s, and a partial count, neither 0 nor the whole
    // buffer.
    EXPECT_GE(took, 4.0);
    EXPECT_LT(took, 7.5);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
    EXPECT_FALSE(::fcntl(link->port(), F_GETFL) & O_NONBLOCK);  // the port's mode is left as it was
    // The port still works once the peer reads again.
    zanttest::drain(link->peer());
    EXPECT_EQ(tty_write_string(link->port(), ":GR#", &n), TTY_OK);
}

TEST_P(TtyTest, SectionKeepsTheStopByteAndLeavesTheNextReply) {
    ASSERT_TRUE(link->send("12:34#56#"));
    char buf[16];
    std::memset(buf, '@', sizeof buf);
    int n = -1;
    // n counts the stop byte, so "12:34#" is 6. The '@' after it shows no zero byte was added, and
    // "56#" is left for the next read.
    EXPECT_EQ(tty_nread_section(link->port(), buf, sizeof buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(buf, 7), "12:34#@");  // no terminator written
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "56#");
}

TEST_P(TtyTest, SizedSectionFullWithoutStopIsSuccess) {
    ASSERT_TRUE(link->send("ABCDEFGH"));
    char buf[4];
    int n = -1;
    // A full buffer without the stop byte still counts as success, and the bytes after it stay on
    // the line.
    EXPECT_EQ(tty_nread_section(link->port(), buf, 4, '#', 5, &n), TTY_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "ABCD");
}

TEST_P(TtyTest, BoundedSectionRefusesAReplyTooLongAndDrainsIt) {
    ASSERT_TRUE(link->send(std::string(20, 'L') + "#1#"));
    char small[8];
    int n = -1;
    // In an 8-byte array, 7 bytes are kept. The rest of the reply, 13 more L and the '#', is
    // drained, so the next read starts at "1#".
    EXPECT_EQ(tty_read_section(link->port(), small, '#', 5, &n), TTY_OVERFLOW);
    EXPECT_EQ(n, 7);  // one byte stays free for the caller's terminator
    char next[8];
    EXPECT_EQ(tty_read_section(link->port(), next, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(next, static_cast<std::size_t>(n)), "1#");
}

// "123456#" is 7 bytes, exactly one less than the array, so it fits. The test then overwrites the
// '#' with a zero byte to get a C string.
TEST_P(TtyTest, BoundedSectionFitsAReplyOfNMinusOneBytes) {
    ASSERT_TRUE(link->send("123456#"));
    char buf[8];
    int n = -1;
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(n, 7);
    buf[n - 1] = '\0';
    EXPECT_STREQ(buf, "123456");
}

TEST_P(TtyTest, DrainEmptiesPendingInput) {
    ASSERT_TRUE(link->send("stale reply#0"));
    awaitInput();
    // The test waits for the whole message to arrive, because a drain takes only what is already
    // there.
    std::this_thread::sleep_for(20ms);  // let the whole burst land; the drain takes what is there
    EXPECT_EQ(tty_drain_input(link->port()), TTY_OK);
    char buf[4];
    int n = -1;
    // A zero-timeout read finds nothing, so the drain left no bytes behind.
    EXPECT_EQ(tty_read(link->port(), buf, 1, 0, &n), TTY_TIME_OUT);
    EXPECT_EQ(n, 0);
    // The line still works after the drain.
    ASSERT_TRUE(link->send("1"));
    EXPECT_EQ(tty_read(link->port(), buf, 1, 5, &n), TTY_OK);
    EXPECT_EQ(buf[0], '1');
}

// The line-feed setting takes no descriptor and persists across calls, so the test switches it
// back off at the end.
TEST_P(TtyTest, TrailingLineFeedsAreDroppedOnlyWhenAsked) {
    char buf[8];
    int n = -1;
    ASSERT_TRUE(link->send("#\n1#"));
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "#");
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "\n1#");  // off by default

    tty_clr_trailing_read_lf(1);
    ASSERT_TRUE(link->send("#\n"));
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "#");
    ASSERT_TRUE(link->send("1#"));
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "1#");
    // A single-byte read after a section drops the line feeds too, and nothing else.
    ASSERT_TRUE(link->send("#\n\nP\n"));
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    // Both line feeds after the section are dropped. The one after P is kept, because only line
    // feeds directly after a section are removed.
    EXPECT_EQ(tty_read(link->port(), buf, 2, 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, 2), "P\n");
    tty_clr_trailing_read_lf(0);
}

TEST_P(TtyTest, EveryByteValuePassesUnchanged) {
    // The explicit length of 9 keeps the leading zero byte, which the plain char* constructor
    // would stop at. The bytes are checked in both directions.
    const std::string bytes("\x00\x03\x0D\x0A\x11\x13\x7F\xFF#", 9);
    int n = -1;
    ASSERT_EQ(tty_write(link->port(), bytes.data(), static_cast<int>(bytes.size()), &n), TTY_OK);
    EXPECT_EQ(link->received(bytes.size()), bytes);
    ASSERT_TRUE(link->send(bytes));
    char buf[16];
    EXPECT_EQ(tty_read_section(link->port(), buf, '#', 5, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), bytes);
}

TEST_P(TtyTest, DebugTracesBytesToTheDriverLog) {
    tty_set_debug(1);
    ::testing::internal::CaptureStderr();
    int n = -1;
    // With debug on, the written bytes appear in angle brackets, and the non-printable byte is
    // shown as \x06. The write made after switching debug off must not appear.
    ASSERT_EQ(tty_write_string(link->port(), ":GR#\x06", &n), TTY_OK);
    tty_set_debug(0);
    ASSERT_EQ(tty_write_string(link->port(), ":Q#", &n), TTY_OK);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("<:GR#\\x06>"), std::string::npos) << log;
    EXPECT_EQ(log.find(":Q#"), std::string::npos) << log;
}

// Runs every TtyTest once over a pseudo-terminal and once over TCP, and names each run after its
// transport.
INSTANTIATE_TEST_SUITE_P(Ports, TtyTest, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const auto& info) { return info.param == Transport::Pty ? "Pty" : "Tcp"; });

// An fd of -1, a null string or a zero buffer size each return TTY_BAD_ARGUMENT.
TEST(TtyArguments, BadDescriptorsAndBuffersGiveTheirOwnCode) {
    char buf[8];
    int n = -1;
    EXPECT_EQ(tty_read(-1, buf, 1, 1, &n), TTY_BAD_ARGUMENT);
    EXPECT_EQ(tty_write_string(-1, ":Q#", &n), TTY_BAD_ARGUMENT);
    EXPECT_EQ(tty_write_string(0, nullptr, &n), TTY_BAD_ARGUMENT);
    EXPECT_EQ(tty_nread_section(-1, buf, 8, '#', 1, &n), TTY_BAD_ARGUMENT);
    EXPECT_EQ(tty_nread_section(0, buf, 0, '#', 1, &n), TTY_BAD_ARGUMENT);
    EXPECT_EQ(tty_drain_input(-1), TTY_BAD_ARGUMENT);
    // A descriptor number that is not open answers at once, it is never waited on.
    zanttest::PtyPair pty;
    // release() takes the descriptor from its owner, so closing it here leaves a number that
    // refers to no open file. The read on it must answer at once rather than wait out its 5 s
    // timeout.
    int closedFd = pty.openSlave().release();
    ::close(closedFd);
    EXPECT_EQ(tty_read(closedFd, buf, 1, 5, &n), TTY_BAD_ARGUMENT);
}

// tty_read_section takes only a real array, so its bound is always the caller's buffer.
template <class Buffer, class = void>
struct TakesSection : std::false_type {};
// This specialization is picked only when the call compiles with Buffer as the array argument. A
// char array reference must compile and a bare char* must not.
template <class Buffer>
struct TakesSection<Buffer, std::void_t<decltype(tty_read_section(0, std::declval<Buffer>(), '#', 1,
                                                                  static_cast<int*>(nullptr)))>>
    : std::true_type {};
static_assert(TakesSection<char (&)[64]>::value, "arrays are accepted");
static_assert(!TakesSection<char*>::value, "a bare pointer must not compile");

// Every code must be negative, differ from -1 and from the others, and have its own text;
// TTY_TIME_OUT is fixed at -4. A 6-byte buffer holds 5 characters and the terminator, so the
// message is cut to "Reply".
TEST(TtyErrors, EveryCodeHasItsOwnTextAndNoneIsMinusOne) {
    const int codes[] = {TTY_READ_ERROR,  TTY_WRITE_ERROR,  TTY_TIME_OUT,
                         TTY_PEER_CLOSED, TTY_BAD_ARGUMENT, TTY_OVERFLOW};
    std::set<std::string> texts;
    std::set<int> seen;
    for (int code : codes) {
        EXPECT_LT(code, 0);
        EXPECT_NE(code, -1);
        seen.insert(code);
        char text[128];
        tty_error_msg(code, text, sizeof text);
        texts.insert(text);
    }
    EXPECT_EQ(seen.size(), std::size(codes));
    EXPECT_EQ(texts.size(), std::size(codes));
    EXPECT_EQ(TTY_TIME_OUT, -4);
    char tiny[6];
    tty_error_msg(TTY_OVERFLOW, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Reply");
}

}  // namespace
