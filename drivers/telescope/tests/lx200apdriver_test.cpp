// The Astro-Physics command layer and the experimental helper layer on the slave side of a real
// pseudo-terminal, against the strict scripted peer; log lines through the framework's harness.
#include "lx200apdriver.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lx200ap_experimentaldriver.h"
#include "lx200driver.h"
#include "lx200generic.h"
#include "mountsim/profiles.h"
#include "mountsim/scripted_peer.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zant/tty.h"
#include "zanttest/pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mountsim::ScriptedPeer;
using Steps = std::vector<ScriptedPeer::Step>;

// Returns the elapsed steady-clock time in seconds as a double.
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Pairs a pseudo-terminal with its opened slave end. fd() is the port under test, and peer() is
// the master end handed to the scripted peer. pty must be declared before port, because port's
// initialiser dereferences pty and members are built in declaration order.
struct Line {
    Line() : pty(std::make_unique<zanttest::PtyPair>()), port(pty->openSlave()) {}
    int fd() const { return port.get(); }
    int peer() const { return pty->master(); }
    std::unique_ptr<zanttest::PtyPair> pty;
    zanttest::UniqueFd port;
};

class ApLayer : public ::testing::Test {
protected:
    // Debug logging is switched on so DBG_DEBUG notices are recorded. The read time-out is cut to
    // 1 (5 by default, per ApLayerDefaults), and both layers are given the name "AP".
    void SetUp() override {
        ZANT::Logger::getInstance().setDebug(true);
        setLX200TimeoutForTests(1);
        set_lx200ap_name("AP", 8);
        set_lx200ap_exp_name("AP", 8);
    }
    // level 0 matches a message at any level; any other value must equal the event's level.
    bool logged(const std::string& text, unsigned level = 0) const {
        for (const auto& e : harness.events())
            if (e.kind == zant::Event::Kind::Message && e.message == text && (level == 0 || static_cast<unsigned>(e.level) == level))
                return true;
        return false;
    }
    std::string allLines() const {
        std::string out;
        for (const auto& m : harness.messages()) out += "  " + m + "\n";
        return out;
    }
    // Collects the log events that logged() and allLines() inspect.
    zant::Harness harness{"zant_lx200ap_experimental"};
};

// A call against a scripted exchange, the result it must give and a line it must log.
struct Case {
    // Labels the case in failure output.
    const char* name;
    // The exact exchange the peer expects; verify() fails if a step is left over or unexpected
    // bytes arrive.
    Steps steps;
    int result;
    const char* logLine = nullptr;
};

// Each case gets a fresh pseudo-terminal, a fresh peer and a cleared harness. fd is bound for the
// call expression. After the call, lx200CommsLock must be free: try_lock succeeds only if the call
// released it, on every return path.
#define RUN_CASES(cases, call)                                                  \
    for (const auto& c : cases) {                                               \
        harness.clear();                                                        \
        Line line;                                                              \
        ScriptedPeer peer(line.peer(), c.steps);                                \
        const int fd = line.fd();                                               \
        EXPECT_EQ((call), c.result) << c.name;                                  \
        EXPECT_TRUE(peer.verify()) << c.name;                                   \
        if (c.logLine) {                                                        \
            EXPECT_TRUE(logged(c.logLine)) << c.name << "\n" << allLines();     \
        }                                                                       \
        EXPECT_TRUE(lx200CommsLock.try_lock()) << c.name << ": lock left held"; \
        lx200CommsLock.unlock();                                                \
    }

// Worked examples: 5h35m becomes "05:35:00". Dec -0.5 keeps its sign as "-00*30:00". Azimuth 0.1°
// is 6 arc-minutes, "000*06:00". A UTC offset of -0.5 becomes "-00:30:00". Reply "1" gives 0, "0"
// gives -1 and a "failed." line, and silence gives TTY_TIME_OUT.
TEST_F(ApLayer, SettersFormatTheirCommands) {
    struct Setter {
        int (*call)(int, double);
        double value;
        const char* command;
    } cases[] = {
        {setAPObjectRA, 5 + 35 / 60.0, "#:Sr 05:35:00#"},
        {setAPObjectDEC, -0.5, "#:Sd -00*30:00#"},
        {setAPObjectDEC, 45.5, "#:Sd +45*30:00#"},
        {setAPObjectDEC, -5, "#:Sd -05*00:00#"},
        {setAPObjectAZ, 0.1, "#:Sz 000*06:00#"},
        {setAPObjectAZ, 359.1, "#:Sz 359*06:00#"},
        {setAPObjectAlt, 45, "#:Sa +45*00:00#"},
        {setAPObjectAlt, -0.5, "#:Sa -00*30:00#"},
        {setAPObjectAlt, 0, "#:Sa +00*00:00#"},
        {setAPObjectAlt, 5.5, "#:Sa +05*30:00#"},
        {setAPUTCOffset, -2, "#:SG -02:00:00#"},
        {setAPUTCOffset, 5, "#:SG +05:00:00#"},
        {setAPUTCOffset, -0.5, "#:SG -00:30:00#"},
        {setAPSiteLongitude, 350, "#:Sg 350*00:00#"},
        {setAPSiteLatitude, 45, "#:St +45*00:00#"},
        {setAPSiteLatitude, -33.5, "#:St -33*30:00#"},
        {setAPSiteLatitude, -0.5, "#:St -00*30:00#"},  // the southern hemisphere, not +00
    };
    // Each setter must write exactly its command, return 0 on "1" and log the command it sent.
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{c.command, "1"}});
        EXPECT_EQ(c.call(line.fd(), c.value), 0) << c.command;
        EXPECT_TRUE(peer.verify()) << c.command;
        EXPECT_TRUE(logged(std::string("CMD <") + c.command + ">"));
    }
    const std::vector<Case> replies = {
        {"refused", {{"#:Sr 05:35:00#", "0"}}, -1, "CMD <#:Sr 05:35:00#> failed."},
        {"silence", {{"#:Sr 05:35:00#", ""}}, TTY_TIME_OUT},
    };
    RUN_CASES(replies, setAPObjectRA(fd, 5 + 35 / 60.0));
}

// Each of these values is rejected with -1 before anything is written: Dec -100 and azimuth 12345
// are too wide for their fields, 1e30 and 1e9 are far out of range, and NaN and infinity are not
// finite. The peer has no steps, so any write fails verify(), and an error-level event must be
// logged.
TEST_F(ApLayer, ValuesWhoseTextWouldNotFitOrAreNotFiniteSendNothing) {
    struct Refused {
        int (*call)(int, double);
        double value;
    } cases[] = {
        {setAPObjectDEC, -100},
        {setAPObjectRA, 1000},
        {setAPObjectAZ, 12345},
        {setAPSiteLatitude, 1e30},
        {setAPObjectAlt, std::numeric_limits<double>::quiet_NaN()},
        {setAPUTCOffset, std::numeric_limits<double>::infinity()},
        {setAPRATrackRate, 1e9},
        {setAPDETrackRate, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        harness.clear();
        Line line;
        ScriptedPeer peer(line.peer(), {});
        EXPECT_EQ(c.call(line.fd(), c.value), -1) << c.value;
        EXPECT_TRUE(peer.verify()) << c.value;
        bool errorLine = false;
        for (const auto& e : harness.events()) errorLine = errorLine || e.level == ZANT::Logger::DBG_ERROR;
        EXPECT_TRUE(errorLine) << c.value << "\n" << allLines();
    }
}

// The replies are empty, so none of these calls waits for an answer. The index maps to commands as
// follows. Tracking mode: 0→RT2, 1→RT1, 2→RT0, 4→RT9. Mode 3 writes nothing yet succeeds, and mode
// 5 fails. The centre rate is shifted by one: 0 selects guide (RG), and 1–4 select RC0–RC3.
// Indexes out of range write nothing and return -1.
TEST_F(ApLayer, SelectionsWriteOnlyTheirCommand) {
    struct Selection {
        int (*call)(int, int);
        int index;
        const char* command;  // null: nothing written
        int result;
        const char* notice;
    } cases[] = {
        {selectAPMoveToRate, 0, "#:RC0#", 0, "selectAPMoveToRate: Setting move to rate to 12x"},
        {selectAPMoveToRate, 3, "#:RC3#", 0, "selectAPMoveToRate: Setting move to rate to 1200x"},
        {selectAPMoveToRate, 4, nullptr, -1, nullptr},
        {selectAPSlewRate, 1, "#:RS1#", 0, "selectAPSlewRate: Setting slew to rate to 900x"},
        {selectAPSlewRate, -1, nullptr, -1, nullptr},
        {selectAPGuideRate, 0, "#:RG0#", 0, "selectAPGuideRate: Setting guide to rate to 0.25x"},
        {selectAPGuideRate, 2, "#:RG2#", 0, "selectAPGuideRate: Setting guide to rate to 1.00x"},
        {selectAPTrackingMode, 0, "#:RT2#", 0, "selectAPTrackingMode: Setting tracking mode to sidereal."},
        {selectAPTrackingMode, 1, "#:RT1#", 0, "selectAPTrackingMode: Setting tracking mode to solar."},
        {selectAPTrackingMode, 2, "#:RT0#", 0, "selectAPTrackingMode: Setting tracking mode to lunar."},
        {selectAPTrackingMode, 3, nullptr, 0, "selectAPTrackingMode: Setting tracking mode to Custom."},
        {selectAPTrackingMode, 4, "#:RT9#", 0, "selectAPTrackingMode: Setting tracking mode to Zero."},
        {selectAPTrackingMode, 5, nullptr, -1, nullptr},
        {selectAPPECState, 0, "#:p#", 0, "selectAPPECState: Setting PEC OFF"},
        {selectAPPECState, 1, "#:pP#", 0, "selectAPPECState: Setting PEC ON"},
        {swapAPButtons, 0, "#:NS#", 0, nullptr},
        {swapAPButtons, 1, "#:EW#", 0, nullptr},
        {swapAPButtons, 2, nullptr, -1, nullptr},
        {selectAPCenterRate, 0, "#:RG#", 0, "selectAPMoveToRate: Setting move to rate to GUIDE"},
        {selectAPCenterRate, 1, "#:RC0#", 0, "selectAPMoveToRate: Setting move to rate to 12x"},
        {selectAPCenterRate, 4, "#:RC3#", 0, "selectAPMoveToRate: Setting move to rate to 1200x"},
        {selectAPCenterRate, 5, nullptr, -1, nullptr},
    };
    for (const auto& c : cases) {
        harness.clear();
        Line line;
        Steps steps;
        if (c.command) steps.push_back({c.command, ""});
        ScriptedPeer peer(line.peer(), steps, 2000ms);
        EXPECT_EQ(c.call(line.fd(), c.index), c.result) << c.index;
        EXPECT_TRUE(peer.verify()) << (c.command ? c.command : "nothing");
        if (c.notice) {
            EXPECT_TRUE(logged(c.notice, ZANT::Logger::DBG_DEBUG)) << c.notice << "\n" << allLines();
        }
    }
}

// Park and unpark write their four bytes, return 0 and never read. The "junk#" reply is therefore
// still waiting, and a 5-byte read takes it.
TEST_F(ApLayer, ParkAndUnparkWriteFourBytesAndReadNothing) {
    for (auto [call, command] : {std::pair{APParkMount, "#:KA"}, std::pair{APUnParkMount, "#:PO"}}) {
        Line line;
        ScriptedPeer peer(line.peer(), {{command, "junk#"}});
        EXPECT_EQ(call(line.fd()), 0);
        EXPECT_TRUE(peer.verify());
        char left[8];
        int n = 0;
        EXPECT_EQ(tty_read(line.fd(), left, 5, 1, &n), TTY_OK) << "the reply is left unread";
    }
}

// Plain replies read as positive hours ("05" → 5). The controller's other forms map as listed:
// "A1" → -5, "A1:30" → -5.5, "00" → -6, "@9" → -7, "@4:30" → -12.5, with minutes adding a half
// hour where given.
TEST_F(ApLayer, UtcOffsetDecodesTheControllersNegativeForms) {
    struct Offset {
        const char* reply;
        double hours;
    } cases[] = {{"05:00:00#", 5},      {"A1:00:00#", -5},   {"A1:30:00#", -5.5}, {"A5:00:00#", -1},
                 {"00:00:00#", -6},     {"@9:00:00#", -7},   {"@6:00:00#", -10},  {"@4:30:00#", -12.5}};
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{"#:GG#", c.reply}});
        double v = 99;
        EXPECT_EQ(getAPUTCOffset(line.fd(), &v), 0) << c.reply;
        EXPECT_DOUBLE_EQ(v, c.hours) << c.reply;
        EXPECT_TRUE(peer.verify());
    }
    // On every failure the output is left unchanged, so v stays 42. A 40-digit reply with no room
    // for it gives TTY_OVERFLOW rather than a parse error.
    const std::vector<Case> bad = {
        {"undecodable", {{"#:GG#", "A7:00:00#"}}, -1, "getAPUTCOffset: string not handled A7:00:00"},
        {"unparsable", {{"#:GG#", "xx#"}}, -1, "getAPUTCOffset: unable to process xx"},
        {"silence", {{"#:GG#", ""}}, TTY_TIME_OUT, "getAPUTCOffset: saying good bye -4, 0"},
        {"over-long", {{"#:GG#", std::string(40, '1') + "#"}}, TTY_OVERFLOW},
    };
    double v = 42;
    RUN_CASES(bad, getAPUTCOffset(fd, &v));
    EXPECT_EQ(v, 42);
}

// The reply "M31#" comes back as "M31" without its '#'. The call takes at least 10 ms.
TEST_F(ApLayer, SyncReturnsTheReplyWithoutItsTerminator) {
    for (auto [call, command] : {std::pair{APSyncCM, "#:CM#"}, std::pair{APSyncCMR, "#:CMR#"}}) {
        Line line;
        ScriptedPeer peer(line.peer(), {{command, "M31#"}});
        char reply[64] = "";
        const auto start = Clock::now();
        EXPECT_EQ(call(line.fd(), reply, sizeof reply), 0);
        EXPECT_GE(secondsSince(start), 0.01);
        EXPECT_STREQ(reply, "M31");
        EXPECT_TRUE(peer.verify());
    }
    char reply[8];
    // An 11-byte reply into an 8-byte buffer gives TTY_OVERFLOW.
    const std::vector<Case> bad = {
        {"silence", {{"#:CM#", ""}}, TTY_TIME_OUT},
        {"longer than the buffer", {{"#:CM#", "0123456789#"}}, TTY_OVERFLOW},
    };
    RUN_CASES(bad, APSyncCM(fd, reply, sizeof reply));
}

// -0.5 is written as ":RR-0.5000#": sign, then four decimals. Any single reply byte counts as
// success, even "0". Silence gives TTY_TIME_OUT, and for Dec it also logs at error level.
TEST_F(ApLayer, TrackRatesSendOneCommandAndReadOneByte) {
    const std::vector<Case> ra = {
        {"negative", {{":RR-0.5000#", "1"}}, 0, "CMD (:RR-0.5000#)"},
        {"any byte", {{":RR-0.5000#", "0"}}, 0},
        {"silence", {{":RR-0.5000#", ""}}, TTY_TIME_OUT},
    };
    RUN_CASES(ra, setAPRATrackRate(fd, -0.5));
    const std::vector<Case> de = {{"zero", {{":RD+0.0000#", "1"}}, 0, "RES (1)"}};
    RUN_CASES(de, setAPDETrackRate(fd, 0.0));
    bool errorLine = false;
    harness.clear();
    {
        Line line;
        ScriptedPeer peer(line.peer(), {{":RD+0.0000#", ""}});
        EXPECT_EQ(setAPDETrackRate(line.fd(), 0.0), TTY_TIME_OUT);
    }
    for (const auto& e : harness.events()) errorLine = errorLine || e.level == ZANT::Logger::DBG_ERROR;
    EXPECT_TRUE(errorLine) << allLines();
}

// Direction 0 is north (Mn), 1 west (Mw) and 3 south (Ms). Durations are zero-padded to three
// digits (50 → "050"), and anything over 999 is clamped to 999 with a notice. Direction 4 writes
// nothing and returns 1.
TEST_F(ApLayer, PulseCommandClampsTo999AndReportsWriteErrors) {
    const std::vector<Case> cases = {
        {"north clamped", {{":Mn999#", ""}}, 0, "APSendPulseCmd requested 1500 msec limited to 999 msec!"},
    };
    RUN_CASES(cases, APSendPulseCmd(fd, 0, 1500));
    const std::vector<Case> south = {{"south", {{":Ms050#", ""}}, 0}};
    RUN_CASES(south, APSendPulseCmd(fd, 3, 50));
    const std::vector<Case> west = {{"west", {{":Mw999#", ""}}, 0}};
    RUN_CASES(west, APSendPulseCmd(fd, 1, 999));
    const std::vector<Case> none = {{"no direction", {}, 1}};
    RUN_CASES(none, APSendPulseCmd(fd, 4, 10));
    // A closed port: the write's error, not success.
    Line line;
    const int fd = line.fd();
    // Resetting pty closes the master end while fd stays open, so the write fails and its negative
    // error comes back.
    line.pty.reset();
    EXPECT_LT(APSendPulseCmd(fd, 0, 100), 0);
}

TEST_F(ApLayer, ConnectionProbeRetriesOnceAfterAPause) {
    // Descriptor 0 is refused with -1.
    EXPECT_EQ(check_lx200ap_connection(0), -1);
    {
        Line line;
        // The first ":GG#" goes unanswered and the second is answered, so the probe succeeds on
        // its second try. If both go unanswered, it returns -1 and logs an error.
        ScriptedPeer peer(line.peer(), {{"#:GG#", ""}, {"#:GG#", "05:00:00#"}});
        EXPECT_EQ(check_lx200ap_connection(line.fd()), 0);
        EXPECT_TRUE(peer.verify());
    }
    Line line;
    ScriptedPeer peer(line.peer(), {{"#:GG#", ""}, {"#:GG#", ""}});
    EXPECT_EQ(check_lx200ap_connection(line.fd()), -1);
    EXPECT_TRUE(logged("check_lx200ap_connection: wrote, but nothing received.", ZANT::Logger::DBG_ERROR));
}

TEST_F(ApLayer, StatusHandsBackParkAndSlewCharacters) {
    char park = 0, slew = 0;
    // The park character is the first byte of the ":GOS#" reply ('P' here). A reply of only "#"
    // and a silent peer both give -1, not TTY_TIME_OUT. 100 bytes with no '#' give TTY_OVERFLOW.
    EXPECT_EQ(check_lx200ap_status(0, &park, &slew), -1);
    const std::vector<Case> ok = {{"parked, stopped", {{"#:GOS#", "P00000000#"}}, 0}};
    RUN_CASES(ok, check_lx200ap_status(fd, &park, &slew));
    EXPECT_EQ(park, 'P');
    EXPECT_EQ(slew, '0');
    const std::vector<Case> bad = {
        {"only #", {{"#:GOS#", "#"}}, -1, "check_lx200ap_status: wrote, but nothing received."},
        {"silence", {{"#:GOS#", ""}}, -1},
        {"over-long", {{"#:GOS#", std::string(100, 'X')}}, TTY_OVERFLOW},
    };
    RUN_CASES(bad, check_lx200ap_status(fd, &park, &slew));
}

// The simulator answers the first ":GG#" and the first ":GOS#" with 100 bytes of garbage. Each
// overflowing call fails with TTY_OVERFLOW, and the call after it must succeed, so no leftover
// garbage may spill into the next exchange.
TEST_F(ApLayer, OverLongRepliesFailOneExchangeAndTheNextIsClean) {
    auto sim = mountsim::makeSimulator("lx200ap_experimental");
    const std::string path = sim->servePty();
    zanttest::UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // Raw mode keeps the terminal driver from altering the bytes or buffering them by line.
    zanttest::PtyPair::makeRaw(port.get());
    sim->injectFault("#:GG#", mountsim::Fault::garbage(std::string(100, 'X')));
    sim->injectFault("#:GOS#", mountsim::Fault::garbage(std::string(100, 'X')));
    double hours = 0;
    char park = 0, slew = 0;
    EXPECT_EQ(getAPUTCOffset(port.get(), &hours), TTY_OVERFLOW);
    EXPECT_EQ(getAPUTCOffset(port.get(), &hours), 0);
    EXPECT_EQ(check_lx200ap_status(port.get(), &park, &slew), TTY_OVERFLOW);
    EXPECT_EQ(check_lx200ap_status(port.get(), &park, &slew), 0);
    EXPECT_EQ(park, 'N');
}

// The pier-side exchange against a mount of the program.
class PierSide : public ApLayer {
protected:
    // A generic mount is installed and its properties are fetched, so pierSideProperty exists
    // before syncSideOfPier updates it. TearDown uninstalls the mount.
    void SetUp() override {
        ApLayer::SetUp();
        lx200ap::setPierSideTimeoutForTests(1);
        auto owned = std::make_unique<LX200Generic>();
        mount = owned.get();
        lx200::installMountForTests(std::move(owned));
        harness.getProperties();
    }
    void TearDown() override { lx200::installMountForTests(nullptr); }
    // No switch on gives SIDE_UNKNOWN, index 1 gives east, and any other index gives west.
    int side() const {
        const int i = IUFindOnSwitchIndex(&mount->pierSideProperty);
        return i < 0 ? ZANT::Telescope::SIDE_UNKNOWN : i == 1 ? ZANT::Telescope::SIDE_EAST : ZANT::Telescope::SIDE_WEST;
    }
    LX200Generic* mount = nullptr;
};

// The mount persists across cases, so a rejected reply leaves the side from the case before, west.
// Lower-case "east#" is logged as invalid. Twenty 'E's with no '#' overflow, and the overflow
// error must carry the unit from the __FILE__ argument. After every case, the port must hold no
// unread bytes.
TEST_F(PierSide, OnlyEastOrWestChangeTheSide) {
    struct SideCase {
        std::string reply;
        int side;
        const char* logLine;
    } cases[] = {
        {"East#", ZANT::Telescope::SIDE_EAST, nullptr},
        {"West#", ZANT::Telescope::SIDE_WEST, nullptr},
        {"east#", ZANT::Telescope::SIDE_WEST, "Invalid pier side response from device-> east"},
        {std::string(20, 'E'), ZANT::Telescope::SIDE_WEST, nullptr},
    };
    for (const auto& c : cases) {
        harness.clear();
        Line line;
        ScriptedPeer peer(line.peer(), {{":pS#", c.reply}});
        lx200ap::syncSideOfPier(*mount, line.fd(), __FILE__);
        EXPECT_TRUE(peer.verify());
        EXPECT_EQ(side(), c.side) << c.reply;
        if (c.logLine) {
            EXPECT_TRUE(logged(c.logLine, ZANT::Logger::DBG_ERROR)) << allLines();
        }
        char left[4];
        int n = 0;
        EXPECT_EQ(tty_read(line.fd(), left, 1, 0, &n), TTY_TIME_OUT) << "nothing left unread: " << c.reply;
    }
    bool overflowLine = false;
    for (const auto& e : harness.events())
        overflowLine = overflowLine || (e.message.rfind("Error reading from device", 0) == 0 &&
                                        e.message.find("(" + std::to_string(TTY_OVERFLOW) + ")") != std::string::npos &&
                                        e.unit == "lx200apdriver_test");
    EXPECT_TRUE(overflowLine) << allLines();
}

// Outside the fixtures: the product's time-outs.
TEST(ApLayerDefaults, ReadsWaitFiveSecondsAndThePierSideThree) {
    // This test has no fixture SetUp, so it sees the program's own time-outs: 5 for reads and 3
    // for the pier-side exchange.
    zant::Harness harness("zant_lx200ap_experimental");
    EXPECT_EQ(getLX200Timeout(), 5);
    EXPECT_EQ(lx200ap::pierSideTimeout(), 3);
    Line line;
    // The answer comes 7.5 s late: a read that waited longer than 5 s by half a time-out or more
    // would take it and succeed.
    ScriptedPeer peer(line.peer(), {{"#:GG#", "-05:00:00#", 7500ms}}, 10000ms);
    const auto start = Clock::now();
    double v = 0;
    // The read gives up at its 5 s limit, before the answer arrives at 7.5 s. Taking at least 4.99
    // s shows it waited the full time-out, not a shortened one.
    EXPECT_EQ(getAPUTCOffset(line.fd(), &v), TTY_TIME_OUT);
    EXPECT_GE(secondsSince(start), 4.99);
}

}  // namespace
