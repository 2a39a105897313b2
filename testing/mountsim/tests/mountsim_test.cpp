// The mount simulator's own checks: framing, rule precedence, each fault as a driver's read sees
// it, TCP re-listen, the transcript, the generic LX200 profile, the scripted peer and the runner.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "mountsim/framer.h"
#include "mountsim/profiles.h"
#include "mountsim/scripted_peer.h"
#include "zant/tty.h"
#include "zanttest/child.h"
#include "zanttest/loopback.h"
#include "zanttest/pty.h"
#include "zanttest/wait.h"

namespace {

using namespace std::chrono_literals;
using mountsim::Entry;
using mountsim::Fault;
using mountsim::Frame;
using mountsim::Pattern;
using mountsim::Reply;
using zanttest::Millis;
using Clock = std::chrono::steady_clock;

// --- framing -------------------------------------------------------------------------------

TEST(Lx200Framer, SplitsCommandsAckAndNoise) {
    // The cases cover commands split across feeds, ACK bytes as frames of their own, leading junk
    // as noise, a ':' inside an argument, a bare CR LF, and 200 bytes with no ':' that stay noise.
    struct Case {
        std::vector<std::string> feeds;
        std::vector<std::string> frames;  // noise shown as "~bytes"
    } cases[] = {
        {{":GR#"}, {":GR#"}},
        {{":G", "R", "#:GD#"}, {":GR#", ":GD#"}},
        {{"\x06"}, {"\x06"}},
        {{"\x06:GR#\x06"}, {"\x06", ":GR#", "\x06"}},
        {{"xy:GR#"}, {"~xy", ":GR#"}},
        {{":Sr 12:30:00#"}, {":Sr 12:30:00#"}},  // ':' inside an argument after the code
        {{"\r\n"}, {"~\r\n"}},
        {{std::string(200, 'A')}, {"~" + std::string(200, 'A')}},
    };
    // Each case uses a fresh framer, and chunks are fed separately, so a frame must survive a
    // split at any byte, as in ":G", "R", "#:GD#".
    for (const auto& c : cases) {
        mountsim::Lx200Framer framer;
        std::vector<Frame> out;
        for (const auto& f : c.feeds) framer.feed(f.data(), f.size(), out);
        std::vector<std::string> got;
        for (const auto& f : out) got.push_back((f.kind == Frame::Kind::Noise ? "~" : "") + f.bytes);
        EXPECT_EQ(got, c.frames) << mountsim::printable(c.feeds.front());
    }
}

// A command that runs past MAX_COMMAND before its '#' is given out as noise. Framing then
// recovers, so after one or more noise frames ":GR#" still arrives as a command.
TEST(Lx200Framer, UnterminatedCommandBecomesNoise) {
    mountsim::Lx200Framer framer;
    std::vector<Frame> out;
    const std::string longCommand = ":" + std::string(mountsim::Lx200Framer::MAX_COMMAND + 5, 'x') + "#:GR#";
    framer.feed(longCommand.data(), longCommand.size(), out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front().kind, Frame::Kind::Noise);
    EXPECT_EQ(out.back().bytes, ":GR#");
    EXPECT_EQ(out.back().kind, Frame::Kind::Command);
}

// --- rules ---------------------------------------------------------------------------------

TEST(Dispatch, ExactBeatsPrefixBeatsRegexAndNewestWins) {
    // Rules are registered from weakest to strongest, with a second exact rule for the same
    // command registered last.
    mountsim::Dispatch d;
    auto says = [](const char* text) {
        return [text](const std::string&, mountsim::MountModel&) { return Reply::text(text); };
    };
    d.on(Pattern::regex(":G.#"), says("regex"));
    d.on(Pattern::prefix(":G"), says("short prefix"));
    d.on(Pattern::prefix(":GR"), says("long prefix"));
    d.on(":GR#", says("exact"));
    d.on(":GR#", says("newer exact"));
    mountsim::MountModel m;
    auto answer = [&](const std::string& c) {
        const auto* h = d.find(c);
        return h ? (*h)(c, m).bytes() : std::string("none");
    };
    // ":GR#" matches every rule, and the newer of the two exact rules answers.
    EXPECT_EQ(answer(":GR#"), "newer exact");
    // ":GRx#" misses the regex, which allows exactly one character after ":G". Both prefixes
    // match, and the longer one answers.
    EXPECT_EQ(answer(":GRx#"), "long prefix");
    // ":GD#" matches the regex and the short prefix, and the prefix answers.
    EXPECT_EQ(answer(":GD#"), "short prefix");
    // No rule matches, so find returns null.
    EXPECT_EQ(answer(":Q#"), "none");
}

// --- a simulator with a driver-side port ------------------------------------------------------

class SimPort {
public:
    // Starts the generic profile on a pty and opens its driver side in raw mode.
    explicit SimPort(mountsim::MountModel model = {}) : sim(mountsim::makeSimulator("lx200generic", model)) {
        path = sim->servePty();
        port = zanttest::UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        zanttest::PtyPair::makeRaw(port.get());
    }
    // Reads up to '#' with a time-out. The read's return code is kept in lastRc, because a
    // time-out still yields partial bytes.
    std::string exchange(const std::string& command, int timeout = 2) {
        int n = 0;
        if (tty_write_string(port.get(), command.c_str(), &n) != TTY_OK) return "write failed";
        char buf[128];
        const int rc = tty_nread_section(port.get(), buf, sizeof buf, '#', timeout, &n);
        lastRc = rc;
        return std::string(buf, static_cast<std::size_t>(n));
    }
    std::unique_ptr<mountsim::Simulator> sim;
    std::string path;
    zanttest::UniqueFd port;
    int lastRc = 0;
};

TEST(Simulator, UnknownCommandsAreRecordedAndUnanswered) {
    SimPort p;
    EXPECT_EQ(p.exchange(":XYZ#", 0), "");
    // The event text starts with "unknown " and the command. The wait is needed because the record
    // may lag the write.
    ASSERT_TRUE(
        p.sim->transcript().waitForCount(Pattern::prefix("unknown :XYZ#"), 1, 2000ms, Entry::Kind::Event));
    EXPECT_EQ(p.exchange(":GR#"), "00:00:00#");  // the line still works
}

// Each fault on ":GR#" is seen through a one-second read as a return code, the bytes read and a
// lower bound on elapsed time.
TEST(Simulator, EachFaultAsADriverReadSeesIt) {
    struct Case {
        const char* name;
        Fault fault;
        int rc;
        std::string got;
        // The bounds follow from each fault: 0.99 for the whole one-second time-out, 0.29 for a
        // 300 ms delay, and 0.39 for three pieces with two 200 ms gaps between them.
        double minSeconds;
    } cases[] = {
        {"silence", Fault::silence(), TTY_TIME_OUT, "", 0.99},
        {"delay", Fault::delayed(300ms), TTY_OK, "00:00:00#", 0.29},
        {"garbage", Fault::garbage("\x01zz#"), TTY_OK, "\x01zz#", 0},
        {"no terminator", Fault::noTerminator(), TTY_TIME_OUT, "00:00:00", 0.99},
        {"over-long", Fault::overLong(70), TTY_OK, std::string(64, 'X'), 0},
        {"split", Fault::split(3, 200ms), TTY_OK, "00:00:00#", 0.39},
    };
    for (const auto& c : cases) {
        SimPort p;
        p.sim->injectFault(":GR#", c.fault);
        const auto start = Clock::now();
        char buf[64];
        int n = 0;
        ASSERT_EQ(tty_write_string(p.port.get(), ":GR#", &n), TTY_OK);
        // The 64-byte buffer caps the 70-byte over-long reply at 64 'X's, and the read still
        // returns TTY_OK.
        EXPECT_EQ(tty_nread_section(p.port.get(), buf, sizeof buf, '#', 1, &n), c.rc) << c.name;
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.got) << c.name;
        EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), c.minSeconds) << c.name;
        // The fault is spent: after a drain of what is left, the next exchange is clean.
        ASSERT_TRUE(p.sim->transcript().waitForCount(Pattern::any(), 1, 2000ms, Entry::Kind::Reply) ||
                    c.rc == TTY_TIME_OUT);
        // Draining discards leftovers, such as the rest of the over-long reply, before the clean
        // exchange.
        ASSERT_EQ(tty_drain_input(p.port.get()), TTY_OK);
        EXPECT_EQ(p.exchange(":GR#"), "00:00:00#") << c.name;
    }
}

TEST(Simulator, LateReplyLandsInTheNextExchange) {
    SimPort p;
    // The reply is held for 1.5 s, past the one-second read below, so that read times out empty.
    p.sim->injectFault(":GR#", Fault::late(1500ms));
    EXPECT_EQ(p.exchange(":GR#", 1), "");
    EXPECT_EQ(p.lastRc, TTY_TIME_OUT);
    // The next command's answer comes after the late one, as from a real controller.
    EXPECT_EQ(p.exchange(":Gc#", 2), "00:00:00#");
    char buf[16];
    int n = 0;
    // The answer to ":Gc#" comes after the late ":GR#" reply that the previous read took.
    EXPECT_EQ(tty_nread_section(p.port.get(), buf, sizeof buf, '#', 2, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "(24)#");
}

TEST(Simulator, FaultsCountDownAndMatchByPattern) {
    SimPort p;
    // The fault matches any command starting ":G" and lasts two uses; the third use gets the real
    // answer.
    p.sim->injectFault(Pattern::prefix(":G"), Fault::garbage("?#"), 2);
    EXPECT_EQ(p.exchange(":GR#"), "?#");
    EXPECT_EQ(p.exchange(":Gc#"), "?#");
    EXPECT_EQ(p.exchange(":Gc#"), "(24)#");
}

TEST(Simulator, CloseFaultHangsUpThePty) {
    SimPort p;
    p.sim->injectFault(":GR#", Fault::close());
    int n = 0;
    ASSERT_EQ(tty_write_string(p.port.get(), ":GR#", &n), TTY_OK);
    char buf[16];
    const auto start = Clock::now();
    // The hang-up shows as TTY_PEER_CLOSED well before the five-second time-out.
    EXPECT_EQ(tty_nread_section(p.port.get(), buf, sizeof buf, '#', 5, &n), TTY_PEER_CLOSED);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.5);  // half the time-out
}

TEST(Simulator, TcpEndpointListensAgainAfterAClose) {
    auto sim = mountsim::makeSimulator("lx200generic");
    // Each round connects, gets 'P' for the ACK byte and disconnects when fd leaves scope, so the
    // endpoint must listen again.
    const uint16_t port = sim->serveTcp();
    for (int round = 0; round < 2; ++round) {
        auto fd = zanttest::connectLoopback(port);
        ASSERT_TRUE(fd.valid());
        int n = 0;
        ASSERT_EQ(tty_write_string(fd.get(), "\x06", &n), TTY_OK);
        char c = 0;
        EXPECT_EQ(tty_read(fd.get(), &c, 1, 2, &n), TTY_OK) << "round " << round;
        EXPECT_EQ(c, 'P');
    }
    // A fault-closed client is dropped too, and the next one is served.
    sim->injectFault("\x06", Fault::close());
    {
        auto fd = zanttest::connectLoopback(port);
        int n = 0;
        ASSERT_EQ(tty_write_string(fd.get(), "\x06", &n), TTY_OK);
        char c = 0;
        // The close fault drops this client, so the read sees the peer close.
        EXPECT_EQ(tty_read(fd.get(), &c, 1, 2, &n), TTY_PEER_CLOSED);
    }
    auto fd = zanttest::connectLoopback(port);
    int n = 0;
    ASSERT_EQ(tty_write_string(fd.get(), "\x06", &n), TTY_OK);
    char c = 0;
    EXPECT_EQ(tty_read(fd.get(), &c, 1, 2, &n), TTY_OK);
    // Four connections were made: the two rounds, the fault-closed client and the last one.
    EXPECT_EQ(sim->transcript().count("connected", Entry::Kind::Event), 4u);
}

TEST(Simulator, TranscriptOrderMarksCountsAndBytes) {
    SimPort p;
    p.exchange(":GR#");
    // The mark is taken after ":GR#", so the checks that use it see only the two later commands.
    const auto mark = p.sim->transcript().mark();
    p.exchange(":GD#");
    p.exchange(":Gc#");
    auto& t = p.sim->transcript();
    EXPECT_TRUE(t.exactCommandsSince(mark, {":GD#", ":Gc#"}));
    const auto wrong = t.exactCommandsSince(mark, {":Gc#"});
    EXPECT_FALSE(wrong);
    // The failure text lists what was received, in listText's form.
    EXPECT_NE(wrong.why.find("received [\":GD#\", \":Gc#\"]"), std::string::npos) << wrong.why;
    EXPECT_TRUE(t.hasSubsequence({":GR#", ":Gc#"}));
    EXPECT_FALSE(t.hasSubsequence({":Gc#", ":GR#"}));
    // ":GR#" and ":GD#" each appear once as commands, and ":Gc#" does not match the pattern.
    EXPECT_EQ(t.count(Pattern::regex(":G[RD]#")), 2u);
    EXPECT_EQ(t.find(":Gc#")->bytes, ":Gc#");
    EXPECT_FALSE(t.find(":Q#").has_value());
    // Three four-byte commands make 12 bytes in.
    EXPECT_EQ(t.bytesIn(), 12u);
    // The bytes out are the three replies as sent, joined together.
    EXPECT_EQ(t.bytesOut(), std::string("00:00:00#+90\xDF"
                                        "00'00#(24)#")
                                .size());
    const auto entries = t.entries();
    // Entry stamps never go backward.
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].at, entries[i].at);
}

// --- the generic LX200 profile ---------------------------------------------------------------

TEST(Lx200Profile, PositionInEachPrecisionAndTheToggle) {
    mountsim::MountModel m;
    m.ra = 12.5822222;  // 12:34:56
    m.dec = -5.5;
    m.precision = mountsim::Precision::Low;
    SimPort p(m);
    // Low precision gives minutes to one decimal: 56 s is 0.93 min, shown as 34.9.
    EXPECT_EQ(p.exchange(":GR#"), "12:34.9#");
    EXPECT_EQ(p.exchange(":GD#"),
              "-05\xDF"
              "30#");
    int n = 0;
    // ":U#" is silent here, so it is written without a read.
    ASSERT_EQ(tty_write_string(p.port.get(), ":U#", &n), TTY_OK);
    EXPECT_EQ(p.exchange(":GR#"), "12:34:56#");
    EXPECT_EQ(p.exchange(":GD#"),
              "-05\xDF"
              "30'00#");
    p.sim->updateModel([](mountsim::MountModel& mm) {
        mm.precision = mountsim::Precision::UltraHigh;
        // Ultra-high precision keeps hundredths of a second, so 45.25 s comes back unchanged.
        mm.ra = 12.5 + 45.25 / 3600;
    });
    EXPECT_EQ(p.exchange(":GR#"), "12:30:45.25#");
    // With the toggle disabled ":U#" changes nothing.
    p.sim->updateModel([](mountsim::MountModel& mm) {
        mm.precision = mountsim::Precision::Low;
        mm.precisionToggle = false;
    });
    ASSERT_EQ(tty_write_string(p.port.get(), ":U#", &n), TTY_OK);
    // Still low precision: 30 min 45.25 s is 30.754 min, shown as 30.8.
    EXPECT_EQ(p.exchange(":GR#"), "12:30.8#");
}

TEST(Lx200Profile, SlewRunsToTheTargetAndReportsArrival) {
    mountsim::MountModel m;
    m.slewSpeed = 20;
    m.ra = 1.0;
    m.dec = 10.0;
    SimPort p(m);
    // This read takes the setter's byte and waits out its two seconds for a '#' that never comes;
    // substr(0, 0) throws the result away.
    EXPECT_EQ(p.exchange(":Sr 01:30:00#", 2).substr(0, 0), "");
    char c = 0;
    int n = 0;
    // Status replies are one byte without '#'.
    ASSERT_EQ(tty_read(p.port.get(), &c, 1, 0, &n), TTY_TIME_OUT);
    ASSERT_TRUE(p.sim->transcript().waitForCount(Pattern::prefix(":Sr"), 1, 2000ms));
    p.sim->updateModel([](mountsim::MountModel&) {});
    // ":Sr 01:30:00#" stores 1.5 hours.
    EXPECT_DOUBLE_EQ(p.sim->model().targetRa, 1.5);
    ASSERT_EQ(tty_write_string(p.port.get(), ":Sd +20:00:00#", &n), TTY_OK);
    ASSERT_EQ(tty_read(p.port.get(), &c, 1, 2, &n), TTY_OK);
    EXPECT_EQ(c, '1');
    ASSERT_EQ(tty_write_string(p.port.get(), ":MS#", &n), TTY_OK);
    ASSERT_EQ(tty_read(p.port.get(), &c, 1, 2, &n), TTY_OK);
    // '0' means the slew was accepted.
    EXPECT_EQ(c, '0');
    EXPECT_NE(p.exchange(":D#").front(), '#');  // bars while moving
    // Polls every 50 ms until the bar graph is a lone '#', which means the slew has ended.
    EXPECT_TRUE(zanttest::waitUntil([&] { return p.exchange(":D#") == "#"; }, 3000ms, 50ms));
    // With slewSpeed 20, the mount reaches the target within the wait and reports it exactly.
    EXPECT_EQ(p.exchange(":GR#"), "01:30:00#");
    EXPECT_EQ(p.exchange(":GD#"),
              "+20\xDF"
              "00'00#");
}

TEST(Lx200Profile, RefusalsAndBadArguments) {
    mountsim::MountModel m;
    m.slewRefusal = 1;
    SimPort p(m);
    // With slewRefusal 1, ":MS#" answers '1' followed by a reason that ends in '#'.
    EXPECT_EQ(p.exchange(":MS#"), "1Object Below Horizon#");
    // Out-of-range and malformed values answer '0'; shorter forms such as "12:30.0" and "-00*30"
    // are accepted.
    struct Case {
        const char* command;
        char answer;
    } cases[] = {{":Sr 25:00:00#", '0'}, {":Sd +95:00:00#", '0'}, {":Sr 12:61:00#", '0'},
                 {":Sr xx#", '0'},       {":Sr 12:30.0#", '1'},   {":Sd -00*30#", '1'},
                 {":St-00:30:00#", '1'}, {":Sg 075:30#", '1'},    {":SG +05#", '1'},
                 {":SG x#", '0'},        {":SL 25:00:00#", '0'}};
    for (const auto& c : cases) {
        int n = 0;
        ASSERT_EQ(tty_write_string(p.port.get(), c.command, &n), TTY_OK);
        char got = 0;
        ASSERT_EQ(tty_read(p.port.get(), &got, 1, 2, &n), TTY_OK) << c.command;
        EXPECT_EQ(got, c.answer) << c.command;
    }
    const auto model = p.sim->model();
    // Latitude comes from ":St-00:30:00#", which has no space after the code; longitude comes from
    // ":Sg 075:30#" and the offset from ":SG +05#".
    EXPECT_DOUBLE_EQ(model.latitude, -0.5);
    EXPECT_DOUBLE_EQ(model.longitude, 75.5);
    EXPECT_EQ(model.utcOffset, 5);
    // refuseTargets turns away even a valid RA.
    p.sim->updateModel([](mountsim::MountModel& mm) { mm.refuseTargets = true; });
    int n = 0;
    ASSERT_EQ(tty_write_string(p.port.get(), ":Sr 12:30:00#", &n), TTY_OK);
    char got = 0;
    ASSERT_EQ(tty_read(p.port.get(), &got, 1, 2, &n), TTY_OK);
    EXPECT_EQ(got, '0');
}

TEST(Lx200Profile, DateTimeSiteAndSettings) {
    SimPort p;
    int n = 0;
    ASSERT_EQ(tty_write_string(p.port.get(), ":SC 03/15/21#", &n), TTY_OK);
    EXPECT_EQ(p.exchange("").substr(0, 1), "1");  // first text, then a second one
    char buf[64];
    // Consumes the second text so it cannot be taken for the ":GC#" answer.
    ASSERT_EQ(tty_nread_section(p.port.get(), buf, sizeof buf, '#', 2, &n), TTY_OK);
    EXPECT_EQ(p.exchange(":GC#"), "03/15/21#");
    ASSERT_EQ(tty_write_string(p.port.get(), ":SL 21:05:00#", &n), TTY_OK);
    ASSERT_EQ(tty_read(p.port.get(), buf, 1, 2, &n), TTY_OK);
    EXPECT_EQ(p.exchange(":GL#").substr(0, 5), "21:05");
    ASSERT_EQ(tty_write_string(p.port.get(), ":H#", &n), TTY_OK);
    // ":H#" switches to the 12-hour form, so ":Gc#" says 12 and 21:05 reads back as 09:05.
    EXPECT_EQ(p.exchange(":Gc#"), "12#");
    EXPECT_EQ(p.exchange(":GL#").substr(0, 5), "09:05");
    EXPECT_EQ(p.exchange(":GP#"), "<AN UNUSED SITE>#");
    // ":SN" answers one status byte, which is read off before ":GN#".
    ASSERT_EQ(tty_write_string(p.port.get(), ":SN Backyard#", &n), TTY_OK);
    ASSERT_EQ(tty_read(p.port.get(), buf, 1, 2, &n), TTY_OK);
    EXPECT_EQ(p.exchange(":GN#"), "Backyard#");
    EXPECT_EQ(p.exchange(":Gt#"),
              "+29\xDF"
              "30#");
    EXPECT_EQ(p.exchange(":Gg#"),
              "312\xDF"
              "00#");
    EXPECT_EQ(p.exchange(":GG#"), "+00#");
    EXPECT_EQ(p.exchange(":GT#"), "60.1#");
    // None of these commands answers. The ACK reply after them shows they were all handled before
    // the model is read.
    const char* quiet[] = {":W2#", ":TL#", ":AA#", ":F-#", ":FF#", ":RG#", ":Me#", ":Mgs0500#", ":Qe#"};
    for (const char* c : quiet) ASSERT_EQ(tty_write_string(p.port.get(), c, &n), TTY_OK);
    EXPECT_EQ(p.exchange("\x06", 2), "A");  // a status byte ends the read at the time-out
    const auto m = p.sim->model();
    EXPECT_EQ(m.site, 3);
    EXPECT_EQ(m.trackMode, 'L');
    EXPECT_EQ(m.focuserMotion, -1);
    EXPECT_EQ(m.focuserSpeed, 2);
    EXPECT_EQ(m.rate, 'G');
    // ":Me#" followed by ":Qe#" leaves east motion off.
    EXPECT_FALSE(m.moving[static_cast<int>(mountsim::Direction::East)]);
    ASSERT_EQ(m.pulses.size(), 1u);
    // ":Mgs0500#" records one pulse south lasting 500 ms.
    EXPECT_EQ(m.pulses[0].direction, mountsim::Direction::South);
    EXPECT_EQ(m.pulses[0].ms, 500);
}

TEST(Lx200Profile, ParkEndsParked) {
    mountsim::MountModel m;
    m.slewSpeed = 50;
    m.dec = 60;
    SimPort p(m);
    int n = 0;
    ASSERT_EQ(tty_write_string(p.port.get(), ":hP#", &n), TTY_OK);
    ASSERT_TRUE(p.sim->transcript().waitForCount(":hP#", 1, 2000ms));
    // The park slew ends with parked set; a slewSpeed of 50 keeps it within the three-second wait.
    EXPECT_TRUE(zanttest::waitUntil([&] { return p.sim->model().parked; }, 3000ms, 20ms));
    // Once the mount is parked, the bar graph is only '#'.
    EXPECT_EQ(p.exchange(":D#"), "#");
}

TEST(Lx200Profile, ManualMotionMovesTheRightWay) {
    mountsim::MountModel m;
    m.ra = 6.0;
    m.dec = 10.0;
    SimPort p(m);
    // Each case names a move, its halt and a check that the position passed a small threshold in
    // the expected direction.
    struct Case {
        const char* move;
        const char* halt;
        bool (*arrived)(const mountsim::MountModel&);
    } cases[] = {
        {":Me#", ":Qe#", [](const mountsim::MountModel& mm) { return mm.ra > 6.01; }},  // east: RA grows
        {":Mw#", ":Qw#", [](const mountsim::MountModel& mm) { return mm.ra < 5.99; }},
        {":Mn#", ":Qn#", [](const mountsim::MountModel& mm) { return mm.dec > 10.2; }},
        {":Ms#", ":Qs#", [](const mountsim::MountModel& mm) { return mm.dec < 9.8; }},
    };
    int n = 0;
    // ":RM#" sets the rate once before any move and gets no reply.
    ASSERT_EQ(tty_write_string(p.port.get(), ":RM#", &n), TTY_OK);
    for (const auto& c : cases) {
        // The position is reset before each case, so every threshold is measured from 6 h and 10°.
        p.sim->updateModel([](mountsim::MountModel& mm) {
            mm.ra = 6.0;
            mm.dec = 10.0;
        });
        ASSERT_EQ(tty_write_string(p.port.get(), c.move, &n), TTY_OK);
        EXPECT_TRUE(zanttest::waitUntil([&] { return c.arrived(p.sim->model()); }, 3000ms, 20ms)) << c.move;
        ASSERT_EQ(tty_write_string(p.port.get(), c.halt, &n), TTY_OK);
        // After the halt, all four moving flags must clear.
        ASSERT_TRUE(zanttest::waitUntil(
            [&] {
                const auto mm = p.sim->model();
                return !mm.moving[0] && !mm.moving[1] && !mm.moving[2] && !mm.moving[3];
            },
            2000ms))
            << c.halt;
    }
}

// --- scripted peer ---------------------------------------------------------------------------

TEST(ScriptedPeer, PassesAnExactExchange) {
    zanttest::PtyPair pty;
    auto port = pty.openSlave();
    // The peer plays the master side of the pty from a fixed script of expected bytes and replies.
    // verify checks that each step was met with nothing extra.
    mountsim::ScriptedPeer peer(pty.master(), {{":GR#", "12:34:56#"}, {"\x06", "P", 100ms}});
    int n = 0;
    char buf[16];
    ASSERT_EQ(tty_write_string(port.get(), ":GR#", &n), TTY_OK);
    ASSERT_EQ(tty_nread_section(port.get(), buf, sizeof buf, '#', 2, &n), TTY_OK);
    ASSERT_EQ(tty_write_string(port.get(), "\x06", &n), TTY_OK);
    ASSERT_EQ(tty_read(port.get(), buf, 1, 2, &n), TTY_OK);
    EXPECT_EQ(buf[0], 'P');
    EXPECT_TRUE(peer.verify());
}

TEST(ScriptedPeer, FailsOnWrongExtraOrMissingBytes) {
    zanttest::PtyPair pty;
    auto port = pty.openSlave();
    int n = 0;
    // EXPECT_NONFATAL_FAILURE passes only if the block reports a non-fatal failure containing the
    // given text. Each block makes a fresh peer on the same pty.
    EXPECT_NONFATAL_FAILURE(
        {
            mountsim::ScriptedPeer peer(pty.master(), {{":GR#", "1#"}});
            ASSERT_EQ(tty_write_string(port.get(), ":GD#", &n), TTY_OK);
            peer.verify();
        },
        "expected \":GR#\", driver sent \":GD#\"");
    EXPECT_NONFATAL_FAILURE(
        {
            mountsim::ScriptedPeer peer(pty.master(), {{":Q#", ""}});
            ASSERT_EQ(tty_write_string(port.get(), ":Q#:Q#", &n), TTY_OK);
            peer.verify();
        },
        "extra bytes after the script: \":Q#\"");
    // Only ":GR" arrives, so verify reports missing bytes.
    EXPECT_NONFATAL_FAILURE(
        {
            mountsim::ScriptedPeer peer(pty.master(), {{":GR#", ""}}, 300ms);
            ASSERT_EQ(tty_write_string(port.get(), ":GR", &n), TTY_OK);
            peer.verify();
        },
        "missing bytes");
}

// --- the runner ------------------------------------------------------------------------------

TEST(MountsimRunner, ServesAPtyUntilItsInputEnds) {
    // The runner prints the pty path as its first line.
    zanttest::ChildProcess child(MOUNTSIM_PATH, {"mountsim", "--profile", "lx200generic", "--pty",
                                                 "--precision", "low", "--latitude", "-33.5"});
    std::string path;
    ASSERT_TRUE(child.readLine(path, 5000ms));
    zanttest::UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.valid()) << path;
    zanttest::PtyPair::makeRaw(port.get());
    int n = 0;
    char buf[32];
    // "--latitude -33.5" reads back as -33 degrees and 30 minutes.
    ASSERT_EQ(tty_write_string(port.get(), ":Gt#", &n), TTY_OK);
    ASSERT_EQ(tty_nread_section(port.get(), buf, sizeof buf, '#', 2, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              "-33\xDF"
              "30#");
    ASSERT_EQ(tty_write_string(port.get(), ":GR#", &n), TTY_OK);
    ASSERT_EQ(tty_nread_section(port.get(), buf, sizeof buf, '#', 2, &n), TTY_OK);
    // "--precision low" gives the short RA form.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "00:00.0#");
    // Closing the child's input ends it with exit code 0. Its transcript on stderr uses the "<-"
    // and "->" arrows.
    child.closeInput();
    EXPECT_EQ(child.wait(5000ms), 0);
    EXPECT_NE(child.stderrText().find("<- :Gt#"), std::string::npos) << child.stderrText();
    EXPECT_NE(child.stderrText().find("-> 00:00.0#"), std::string::npos);
}

TEST(MountsimRunner, TcpPortAndSignals) {
    // With port 0 the runner picks the port itself and prints it as its first line.
    zanttest::ChildProcess child(MOUNTSIM_PATH, {"mountsim", "--profile", "lx200generic", "--tcp", "0"});
    std::string line;
    ASSERT_TRUE(child.readLine(line, 5000ms));
    const int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;
    auto fd = zanttest::connectLoopback(static_cast<uint16_t>(port));
    ASSERT_TRUE(fd.valid());
    int n = 0;
    char c = 0;
    ASSERT_EQ(tty_write_string(fd.get(), "\x06", &n), TTY_OK);
    ASSERT_EQ(tty_read(fd.get(), &c, 1, 2, &n), TTY_OK);
    EXPECT_EQ(c, 'P');
    // SIGTERM also ends the runner with exit code 0.
    child.kill(SIGTERM);
    EXPECT_EQ(child.wait(5000ms), 0);
}

TEST(MountsimRunner, HelpListsTheOptionsAndEveryProfile) {
    zanttest::ChildProcess child(MOUNTSIM_PATH, {"mountsim", "--help"});
    std::string all, line;
    while (child.readLine(line, 5000ms)) all += line + "\n";
    EXPECT_EQ(child.wait(5000ms), 0);
    for (const char* option :
         {"--profile NAME", "--pty", "--tcp PORT", "--slew-speed", "--latitude", "--longitude"})
        EXPECT_NE(all.find(option), std::string::npos) << option << "\n" << all;
    // Each profile name must appear indented by two spaces and followed by a space, as in a help
    // table.
    for (const auto& name : mountsim::profileNames())
        EXPECT_NE(all.find("  " + name + " "), std::string::npos) << name << "\n" << all;
    EXPECT_NE(all.find("lx200gemini            the Losmandy Gemini"), std::string::npos) << all;
}

TEST(MountsimRunner, BadArgumentsExplainThemselves) {
    // An unknown profile, no endpoint, a port above 65535 and an unknown precision must each exit
    // with code 2 and print usage.
    const std::vector<std::vector<std::string>> bad = {
        {"mountsim", "--profile", "nosuch", "--pty"},
        {"mountsim", "--profile", "lx200generic"},
        {"mountsim", "--profile", "lx200generic", "--tcp", "70000"},
        {"mountsim", "--profile", "lx200generic", "--pty", "--precision", "medium"},
    };
    for (const auto& args : bad) {
        zanttest::ChildProcess child(MOUNTSIM_PATH, args);
        // args.back() names the failing case in the message.
        EXPECT_EQ(child.wait(5000ms), 2) << args.back();
        EXPECT_NE(child.stderrText().find("usage:"), std::string::npos);
    }
}

}  // namespace
