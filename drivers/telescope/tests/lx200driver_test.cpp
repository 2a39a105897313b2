// The LX200 command layer on the slave side of a real pseudo-terminal (and a loopback socket),
// against the strict scripted peer or the simulated generic LX200 controller; log lines are
// captured through the framework's test harness.
#include "lx200driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mountsim/profiles.h"
#include "mountsim/scripted_peer.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zant/property.h"
#include "zant/tty.h"
#include "zanttest/loopback.h"
#include "zanttest/pty.h"
#include "zanttest/wait.h"

// These layer tests have no program: the harness dispatches to its stand-in entry functions.
#include "program_entry_standins.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mountsim::ScriptedPeer;
using Steps = std::vector<ScriptedPeer::Step>;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One serial line: the layer's port and the peer's end.
struct Line {
    // Member initialisers run in declaration order, so the pty pair exists before openSlave is
    // called on it; destruction runs the other way, so the port closes before the pty pair goes
    // away.
    Line() : pty(std::make_unique<zanttest::PtyPair>()), port(pty->openSlave()) {}
    int fd() const { return port.get(); }
    // The master end is the side the scripted peer reads commands from and writes replies to.
    int peer() const { return pty->master(); }
    // Held through a unique_ptr so that a test can reset it and close the peer's end while the
    // layer's port stays open.
    std::unique_ptr<zanttest::PtyPair> pty;
    zanttest::UniqueFd port;
};

class Lx200Layer : public ::testing::Test {
protected:
    // controller_format and the time-out are global to the layer, so every test starts from the
    // same values. Debug output is on so CMD, RES and VAL lines reach the harness, and the
    // one-second time-out keeps the silence cases short.
    void SetUp() override {
        ZANT::Logger::getInstance().setDebug(true);
        // One second: every expected duration below (1.05 s, 2.5 s, 0.99 s) is counted in
        // multiples of this.
        setLX200TimeoutForTests(1);
        controller_format = PRECISION_LOW;
    }
    // Matches only whole Message events from unit "lx200driver" whose text is equal to the
    // argument. A substring or a line from another unit does not count.
    bool logged(const std::string& text) const {
        for (const auto& e : harness.events())
            if (e.kind == zant::Event::Kind::Message && e.unit == "lx200driver" && e.message == text)
                return true;
        return false;
    }
    // Builds a dump of every captured message, one indented line each, for failure output only.
    std::string allLines() const {
        std::string out;
        for (const auto& m : harness.messages()) out += "  " + m + "\n";
        return out;
    }
    // Events accumulate for the whole test unless clear() is called, so a logged() check can see
    // lines from earlier cases in the same test.
    zant::Harness harness{"zant_lx200generic"};
};

// A call against a scripted exchange, and the result it must give.
struct Case {
    const char* name;
    Steps steps;
    // Compared with the call's return value: a status, a parsed flag or a TTY code.
    int result;
    // Left null when the case checks nothing in the log.
    const char* logLine = nullptr;  // a line that must have been logged
};

// For each case, clears the log, opens a fresh pty, and scripts the peer with that case's steps.
// It then evaluates the call text with a local fd in scope and checks that the peer saw exactly
// its script. The try_lock check shows that lx200CommsLock was released on every path, time-outs
// included. The unlock that follows leaves the mutex free for the next case.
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

/* ---------------------------------------------------------------- exchanges */

TEST_F(Lx200Layer, StandardProcedureStatusByte) {
    // Only a '0' byte refuses. Any other single byte counts as acceptance, and no byte within the
    // time-out gives TTY_TIME_OUT.
    const std::vector<Case> cases = {
        {"accepted", {{":Sw8#", "1"}}, 0, "CMD <:Sw8#> successful."},
        {"refused", {{":Sw8#", "0"}}, -1, "CMD <:Sw8#> failed."},
        {"other byte accepts", {{":Sw8#", "X"}}, 0},
        {"silence", {{":Sw8#", ""}}, TTY_TIME_OUT},
    };
    RUN_CASES(cases, setStandardProcedure(fd, ":Sw8#"));
}

// The reply is read as a number and cut toward zero, so -3.9 becomes -3. A reply that does not
// parse, or one too large for an int such as 1e30, returns -1 and leaves the output alone.
TEST_F(Lx200Layer, CommandIntParsesIntegersAndTruncatesDecimals) {
    struct IntCase {
        const char* reply;
        int rc, value;
    } cases[] = {{"12.7#", 0, 12}, {"-3.9#", 0, -3}, {"42#", 0, 42}, {"abc#", -1, 777}, {"1e30.#", -1, 777}};
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{":GG#", c.reply}});
        // The 777 sentinel shows whether the call wrote the output at all.
        int v = 777;
        EXPECT_EQ(getCommandInt(line.fd(), &v, ":GG#"), c.rc) << c.reply;
        EXPECT_EQ(v, c.value) << c.reply;
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(Lx200Layer, CommandSexaParsesAndLogs) {
    {
        Line line;
        ScriptedPeer peer(line.peer(), {{":GR#", "12:34:56#"}});
        double v = 0;
        // 12:34:56 is 12 + 34/60 + 56/3600 = 12.582222 hours. The VAL line below shows it rounded
        // to four decimals.
        EXPECT_EQ(getCommandSexa(line.fd(), &v, ":GR#"), 0);
        EXPECT_NEAR(v, 12 + 34 / 60.0 + 56 / 3600.0, 1e-9);
        EXPECT_TRUE(logged("VAL [12.5822]")) << allLines();
        EXPECT_TRUE(logged("RES <12:34:56>"));
    }
    Line line;
    ScriptedPeer peer(line.peer(), {{":GR#", "xx#"}});
    // On a parse failure the output keeps its sentinel 5 and the call returns -1.
    double v = 5;
    EXPECT_EQ(getCommandSexa(line.fd(), &v, ":GR#"), -1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(logged("Unable to parse response"));
}

TEST_F(Lx200Layer, SlewCompleteReadsTheBars) {
    // A reply that is only '#', blanks and then '#', or 33 blanks means the slew is over (1). Any
    // bar in the reply means it is still moving (0).
    const std::vector<Case> cases = {
        {"arrived", {{":D#", "#"}}, 1},
        {"blanks then #", {{":D#", "   #"}}, 1},
        {"33 blanks", {{":D#", std::string(33, ' ')}}, 1},
        {"bars", {{":D#", "|||#"}}, 0},
        {"blank and bar", {{":D#", " |#"}}, 0},
        {"silence", {{":D#", ""}}, TTY_TIME_OUT},
    };
    RUN_CASES(cases, isSlewComplete(fd));
}

// 33 bytes are the whole reply: the read ends there instead of waiting out the time-out.
TEST_F(Lx200Layer, SlewCompleteStopsReadingAfter33Bytes) {
    // With a 10 s time-out, a read that waited the time-out out would take at least 10 s, so
    // finishing under 5 s shows that it stopped at 33 bytes.
    setLX200TimeoutForTests(10);
    Line line;
    ScriptedPeer peer(line.peer(), {{":D#", std::string(33, ' ')}});
    const auto start = Clock::now();
    EXPECT_EQ(isSlewComplete(line.fd()), 1);
    EXPECT_LT(secondsSince(start), 5.0);  // half the time-out
    EXPECT_TRUE(peer.verify());
}

// getCommandString logs its command before it waits for the lock; the others after.
TEST_F(Lx200Layer, CommandStringLogsBeforeTakingTheLock) {
    Line line;
    ScriptedPeer peer(line.peer(), {{":GC#", "12/31/26#"}});
    // The test thread holds the comms lock, so the async call blocks until the unlock below.
    // Seeing "CMD <:GC#>" logged while the lock is still held shows that the log line comes first.
    std::unique_lock<std::mutex> held(lx200CommsLock);
    char text[64] = {};
    auto result = std::async(std::launch::async, [&] { return getCommandString(line.fd(), text, ":GC#"); });
    EXPECT_TRUE(zanttest::waitUntil([&] { return logged("CMD <:GC#>"); }));
    held.unlock();
    EXPECT_EQ(result.get(), 0);
    // The terminating '#' is stripped from the returned text.
    EXPECT_STREQ(text, "12/31/26");
    EXPECT_TRUE(peer.verify());
}

TEST_F(Lx200Layer, PrecisionDetection) {
    // Reads the global controller_format, which SetUp set to low.
    EXPECT_EQ(getLX200Format(), PRECISION_LOW);  // before any check
    struct FormatCase {
        const char* name;
        Steps steps;
        int rc, format;
    } cases[] = {
        {"low then toggled", {{":GR#", "12:34.5#"}, {":U#:GR#", "12:34:56#"}}, 0, PRECISION_HIGH},
        {"high", {{":GR#", "12:34:56#"}}, 0, PRECISION_HIGH},
        {"ultra", {{":GR#", "12:34:56.78#"}}, 0, PRECISION_ULTRA_HIGH},
        {"low twice", {{":GR#", "12:34.5#"}, {":U#:GR#", "12:34.5#"}}, 0, PRECISION_LOW},
        {"silence", {{":GR#", ""}}, TTY_TIME_OUT, PRECISION_HIGH},
    };
    for (const auto& c : cases) {
        // checkLX200Format writes the global format, so each case starts again from low.
        controller_format = PRECISION_LOW;
        Line line;
        ScriptedPeer peer(line.peer(), c.steps);
        EXPECT_EQ(checkLX200Format(line.fd()), c.rc) << c.name;
        EXPECT_EQ(getLX200Format(), c.format) << c.name;
        EXPECT_TRUE(peer.verify()) << c.name;
    }
}

TEST_F(Lx200Layer, ConnectionTestRetriesOnceAfterAPause) {
    // Descriptors 0 and -1 give -1 with no exchange.
    EXPECT_EQ(check_lx200_connection(0), -1);
    EXPECT_EQ(check_lx200_connection(-1), -1);
    {
        Line line;
        // The peer ignores the first ACK and answers the second, so success costs one time-out
        // plus the pause between tries.
        ScriptedPeer peer(line.peer(), {{"\x06", ""}, {"\x06", "P"}});
        const auto start = Clock::now();
        EXPECT_EQ(check_lx200_connection(line.fd()), 0);
        EXPECT_GE(secondsSince(start), 1.05);  // one time-out and the 50 ms pause
        EXPECT_TRUE(peer.verify());
    }
    Line line;
    ScriptedPeer peer(line.peer(), {{"\x06", ""}, {"\x06", ""}});
    const auto start = Clock::now();
    EXPECT_EQ(check_lx200_connection(line.fd()), -1);
    // Upper bound: two 1 s time-outs and two 50 ms pauses, with slack, and no third attempt.
    EXPECT_LT(secondsSince(start), 2.5);  // two time-outs and two pauses, no more
    EXPECT_TRUE(peer.verify());           // and no third try
    EXPECT_TRUE(logged("Failure. Telescope is not responding to ACK!"));
}

TEST_F(Lx200Layer, AckReturnsTheAlignmentLetter) {
    const std::vector<Case> cases = {
        {"polar", {{"\x06", "P"}}, 'P'},
        {"alt-az", {{"\x06", "A"}}, 'A'},
        {"land", {{"\x06", "L"}}, 'L'},
        {"high byte", {{"\x06", "\xC1"}}, static_cast<signed char>(0xC1)},
        {"silence", {{"\x06", ""}}, TTY_TIME_OUT},
    };
    RUN_CASES(cases, ACK(fd));
    EXPECT_LT(static_cast<signed char>(0xC1), 0);
    // In the silence case the RES line is logged with one NUL byte between the brackets, so the
    // expected text is built with an explicit length of 7.
    EXPECT_TRUE(logged(std::string("RES <\0>", 7))) << allLines();  // logged with no byte too
}

/* ---------------------------------------------------------------- targets */

TEST_F(Lx200Layer, TargetsInEachPrecision) {
    // One target command per precision: ra picks setObjectRA with ":Sr", otherwise setObjectDEC
    // with ":Sd".
    struct TargetCase {
        int format;
        bool ra;
        double value;
        const char* command;
    } cases[] = {
        {PRECISION_LOW, true, 12.5, ":Sr 12:30.0#"},
        {PRECISION_HIGH, true, 12.5, ":Sr 12:30:00#"},
        {PRECISION_ULTRA_HIGH, true, 12.5, ":Sr 12:30:00.00#"},
        {PRECISION_HIGH, true, 5 + 35 / 60.0, ":Sr 05:35:00#"},
        {PRECISION_ULTRA_HIGH, true, 1 + 59 / 60.0 + 59.999 / 3600, ":Sr 02:00:00.00#"},
        {PRECISION_HIGH, true, 23.9999999, ":Sr 00:00:00#"},
        {PRECISION_ULTRA_HIGH, true, 12.5 + 45.25 / 3600, ":Sr 12:30:45.25#"},
        {PRECISION_HIGH, false, -0.5, ":Sd -00:30:00#"},
        {PRECISION_HIGH, false, -10.5, ":Sd -10:30:00#"},
        {PRECISION_LOW, false, 5.25, ":Sd +05*15#"},
        {PRECISION_LOW, false, -0.5, ":Sd -00*30#"},
        {PRECISION_ULTRA_HIGH, false, -0.5, ":Sd -00:30:00.00#"},
        {PRECISION_ULTRA_HIGH, false, 45.5 + 1.5 / 3600, ":Sd +45:30:01.50#"},
    };
    for (const auto& c : cases) {
        controller_format = c.format;
        Line line;
        ScriptedPeer peer(line.peer(), {{c.command, "1"}});
        EXPECT_EQ(c.ra ? setObjectRA(line.fd(), c.value) : setObjectDEC(line.fd(), c.value), 0) << c.command;
        EXPECT_TRUE(peer.verify()) << c.command;
    }
    // A format outside the known precisions sends nothing (the peer has no steps), returns -1, and
    // logs the value.
    controller_format = 7;
    Line line;
    ScriptedPeer peer(line.peer(), {});
    EXPECT_EQ(setObjectRA(line.fd(), 1.0), -1);
    EXPECT_TRUE(logged("Unknown controller_format <7>"));
}

TEST_F(Lx200Layer, SettersFormatTheirCommands) {
    controller_format = PRECISION_HIGH;
    struct SetCase {
        const char* command;
        std::function<int(int)> call;
    } cases[] = {
        {":Sh05#", [](int fd) { return setMinElevationLimit(fd, 5); }},
        {":So85*#", [](int fd) { return setMaxElevationLimit(fd, 85); }},
        {":Sw8#", [](int fd) { return setMaxSlewRate(fd, 8); }},
        {":SG -02#", [](int fd) { return setUTCOffset(fd, -2.7); }},
        {":Sg075:30#", [](int fd) { return setSiteLongitude(fd, 75.5 + 20 / 3600.0); }},
        {":St+29:30:00#", [](int fd) { return setSiteLatitude(fd, 29.5); }},
        {":St-00:30:00#", [](int fd) { return setSiteLatitude(fd, -0.5); }},
        {":St-33:52:12#", [](int fd) { return setSiteLatitude(fd, -(33 + 52 / 60.0 + 12 / 3600.0)); }},
        {":Sz180:15#", [](int fd) { return setObjAz(fd, 180.25); }},
        {":Sa+45*30#", [](int fd) { return setObjAlt(fd, 45.5); }},
        {":Sa-00*30#", [](int fd) { return setObjAlt(fd, -0.5); }},
        {":SN Backyard#", [](int fd) { return setSiteName(fd, "Backyard", 2); }},
        {":ST 59.9#", [](int fd) { return setTrackFreq(fd, 59.9); }},
        {":ST 60.16427#", [](int fd) { return setPreciseTrackFreq(fd, 60.16427); }},
        {":SL 21:05:09#", [](int fd) { return setCommandXYZ(fd, 21, 5, 9, ":SL"); }},
    };
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{c.command, "1"}});
        EXPECT_EQ(c.call(line.fd()), 0) << c.command;
        EXPECT_TRUE(peer.verify()) << c.command;
    }
}

// Every call here must write nothing; the peer has no steps, so verify fails on any byte. The
// return values differ: most give -1, pulse direction 7 and the Messier sub-catalog give 1, and
// several out-of-range choices give 0 while still sending nothing.
TEST_F(Lx200Layer, ArgumentsOutsideTheTablesSendNothing) {
    controller_format = PRECISION_HIGH;
    struct RefusedCase {
        const char* name;
        std::function<int(int)> call;
        int result;
    } cases[] = {
        {"slew rate 1", [](int fd) { return setMaxSlewRate(fd, 1); }, -1},
        {"slew rate 9", [](int fd) { return setMaxSlewRate(fd, 9); }, -1},
        {"site name 5", [](int fd) { return setSiteName(fd, "x", 5); }, -1},
        {"get site 5",
         [](int fd) {
             char b[64];
             return getSiteName(fd, b, 5);
         },
         -1},
        {"halt 5", [](int fd) { return HaltMovement(fd, 5); }, -1},
        {"pulse 7", [](int fd) { return SendPulseCmd(fd, 7, 500); }, 1},
        {"select site 0", [](int fd) { return selectSite(fd, 0); }, -1},
        {"catalog object 3", [](int fd) { return selectCatalogObject(fd, 3, 1); }, -1},
        {"tracking mode 4", [](int fd) { return selectTrackingMode(fd, 4); }, -1},
        {"messier sub-catalog", [](int fd) { return selectSubCatalog(fd, 6, 1); }, 1},
        {"sub-catalog 3", [](int fd) { return selectSubCatalog(fd, 3, 1); }, 0},
        {"move 9", [](int fd) { return MoveTo(fd, 9); }, 0},
        {"alignment 3", [](int fd) { return setAlignmentMode(fd, 3); }, 0},
        {"slew mode 4", [](int fd) { return setSlewMode(fd, 4); }, 0},
        {"focus motion 2", [](int fd) { return setFocuserMotion(fd, 2); }, 0},
        {"focus speed 3", [](int fd) { return setFocuserSpeedMode(fd, 3); }, 0},
        {"RA NaN", [](int fd) { return setObjectRA(fd, NAN); }, -1},
        {"DEC infinity", [](int fd) { return setObjectDEC(fd, INFINITY); }, -1},
        {"latitude NaN", [](int fd) { return setSiteLatitude(fd, NAN); }, -1},
        {"longitude NaN", [](int fd) { return setSiteLongitude(fd, NAN); }, -1},
        {"UTC offset infinity", [](int fd) { return setUTCOffset(fd, -INFINITY); }, -1},
        {"altitude NaN", [](int fd) { return setObjAlt(fd, NAN); }, -1},
        {"azimuth NaN", [](int fd) { return setObjAz(fd, NAN); }, -1},
        {"track frequency NaN", [](int fd) { return setTrackFreq(fd, NAN); }, -1},
        {"precise frequency infinity", [](int fd) { return setPreciseTrackFreq(fd, INFINITY); }, -1},
        {"RA 1e300", [](int fd) { return setObjectRA(fd, 1e300); }, -1},
        {"focuser speed too wide", [](int fd) { return setGPSFocuserSpeed(fd, 123456); }, -1},
    };
    for (const auto& c : cases) {
        Line line;
        // An empty script: verify succeeds only if not one byte reached the peer.
        ScriptedPeer peer(line.peer(), {});  // not one byte
        EXPECT_EQ(c.call(line.fd()), c.result) << c.name;
        EXPECT_TRUE(peer.verify()) << c.name;
    }
}

TEST_F(Lx200Layer, SiteNameMayNotCarryCommandsOrControlBytes) {
    // Names with '#', ':', a control byte or bytes above 0x7F are refused; the lone "#" is also
    // refused.
    for (const char* name : {"x#:hP", "a:b", "tab\there", "caf\xC3\xA9", "#"}) {
        Line line;
        ScriptedPeer peer(line.peer(), {});
        EXPECT_EQ(setSiteName(line.fd(), name, 1), -1) << name;
        EXPECT_TRUE(peer.verify()) << name;
    }
    // A long name is cut so that the command keeps its '#' within 63 characters.
    const std::string longName(100, 'n');
    // ":SM " is 4 characters, then 58 name characters, then '#', for 63 in all.
    const std::string command = ":SM " + std::string(58, 'n') + "#";
    ASSERT_EQ(command.size(), 63u);
    Line line;
    ScriptedPeer peer(line.peer(), {{command, "1"}});
    EXPECT_EQ(setSiteName(line.fd(), longName.c_str(), 1), 0);
    EXPECT_TRUE(peer.verify());
}

/* ---------------------------------------------------------------- getters */

TEST_F(Lx200Layer, CalendarDateReadsYearMonthDay) {
    struct DateCase {
        const char* reply;
        int rc;
        const char* date;
    } cases[] = {{"03/15/21#", 0, "2021-03-15"},
                 {"12/31/99#", 0, "1999-12-31"},
                 {"2021-03-15#", 0, "2021-03-15"},
                 {"garbage#", -1, nullptr}};
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{":GC#", c.reply}});
        char date[64] = {};
        EXPECT_EQ(getCalendarDate(line.fd(), date), c.rc) << c.reply;
        if (c.date) {
            EXPECT_STREQ(date, c.date);
        }
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(Lx200Layer, TimeFormatSiteNameAndHomeStatus) {
    // The time format is read with or without the surrounding parentheses.
    for (auto [reply, format] : {std::pair{"(24)#", 24}, std::pair{"12#", 12}}) {
        Line line;
        ScriptedPeer peer(line.peer(), {{":Gc#", reply}});
        int f = 0;
        EXPECT_EQ(getTimeFormat(line.fd(), &f), 0);
        EXPECT_EQ(f, format);
    }
    {
        Line line;
        // With no closing '#' the call returns TTY_TIME_OUT as soon as the read ends, instead of
        // parsing a partial reply.
        ScriptedPeer peer(line.peer(), {{":Gc#", "(24"}});  // cut short: the read's code at once
        int f = 0;
        EXPECT_EQ(getTimeFormat(line.fd(), &f), TTY_TIME_OUT);
    }
    for (auto [reply, name] :
         {std::pair{"Home Observatory#", "Home"}, std::pair{"<AN UNUSED SITE>#", "unused site"}}) {
        Line line;
        ScriptedPeer peer(line.peer(), {{":GO#", reply}});
        char text[64] = {};
        EXPECT_EQ(getSiteName(line.fd(), text, 3), 0);
        EXPECT_STREQ(text, name);
    }
    EXPECT_TRUE(logged("Site Name <unused site>"));
    // A reply that does not parse still returns 0 but leaves the status at its sentinel 9.
    for (auto [reply, status] : {std::pair{"1#", 1}, std::pair{"2#", 2}, std::pair{"x#", 9}}) {
        Line line;
        ScriptedPeer peer(line.peer(), {{":h?#", reply}});
        int s = 9;
        EXPECT_EQ(getHomeSearchStatus(line.fd(), &s), 0);
        EXPECT_EQ(s, status) << reply;
    }
}

// The sign is reported separately in negative, because -00*30 would otherwise lose it: dd is 0 and
// negative is true.
TEST_F(Lx200Layer, SiteCoordinatesKeepTheSignAndPartialReplies) {
    struct SiteCase {
        bool latitude;
        const char* reply;
        int rc, dd, mm;
        bool negative;
    } cases[] = {
        {true, "+45*30#", 0, 45, 30, false},
        {true, "-00*30#", 0, 0, 30, true},
        {true, "+45*30", 0, 45, 30, false},  // cut short: every byte that came is parsed
        {false,
         "075\xDF"
         "30#",
         0, 75, 30, false},
        {false, "-05*10#", 0, -5, 10, true},
        {true, "junk#", -1, 99, 99, false},
    };
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{c.latitude ? ":Gt#" : ":Gg#", c.reply}});
        int dd = 99, mm = 99;
        bool negative = false;
        const int rc = c.latitude ? getSiteLatitude(line.fd(), &dd, &mm, &negative)
                                  : getSiteLongitude(line.fd(), &dd, &mm, &negative);
        EXPECT_EQ(rc, c.rc) << c.reply;
        EXPECT_EQ(dd, c.dd) << c.reply;
        EXPECT_EQ(mm, c.mm) << c.reply;
        EXPECT_EQ(negative, c.negative) << c.reply;
        EXPECT_TRUE(peer.verify());
    }
    Line line;
    ScriptedPeer peer(line.peer(), {{":Gt#", ""}});
    int dd = 0, mm = 0;
    // Called without the sign pointer; silence gives TTY_TIME_OUT.
    EXPECT_EQ(getSiteLatitude(line.fd(), &dd, &mm), TTY_TIME_OUT);
}

TEST_F(Lx200Layer, TrackFrequencyAndTemperature) {
    {
        Line line;
        ScriptedPeer peer(line.peer(), {{":GT#", "60.1#"}});
        double hz = 0;
        EXPECT_EQ(getTrackFreq(line.fd(), &hz), 0);
        // The tolerance is 1e-5 rather than exact equality with 60.1.
        EXPECT_NEAR(hz, 60.1, 1e-5);
    }
    Line line;
    ScriptedPeer peer(line.peer(), {{":fT#", "x#"}});
    double t = 3;
    // An unparsable temperature returns -1 and keeps the sentinel 3.
    EXPECT_EQ(getOTATemp(line.fd(), &t), -1);
    EXPECT_EQ(t, 3);
}

/* ---------------------------------------------------------------- motion, slew, sync, date */

TEST_F(Lx200Layer, SlewStatusCodes) {
    // The first reply byte decides: '0' gives 0 and '2' gives 2, with any text after it read. Any
    // other byte gives -1. Silence also logs the error line given here.
    const std::vector<Case> cases = {
        {"started", {{":MS#", "0"}}, 0},
        {"below the limit", {{":MS#", "2Object Below Higher#"}}, 2},
        {"other byte", {{":MS#", "E"}}, -1},
        {"silence", {{":MS#", ""}}, TTY_TIME_OUT, "RES ERROR <-4>"},
    };
    RUN_CASES(cases, Slew(fd));
}

TEST_F(Lx200Layer, SyncReadsTheObjectText) {
    Line line;
    ScriptedPeer peer(line.peer(), {{":CM#", " M31 EX GAL#"}});
    char text[64] = {};
    EXPECT_EQ(Sync(line.fd(), text), 0);
    // The object text keeps its leading blank; only the final '#' goes.
    EXPECT_STREQ(text, " M31 EX GAL");
}

// The date 15 March 2021 goes out as ":SC 03/15/21#". After a '1' the call reads two further
// '#'-terminated texts, so one missing text costs a whole time-out. minSeconds is a lower bound on
// how long the call takes.
TEST_F(Lx200Layer, CalendarDateTakesTwoReplies) {
    struct DateCase {
        const char* name;
        Steps steps;
        int rc;
        double minSeconds;
        bool unparsable = false;
    } cases[] = {
        {"accepted", {{":SC 03/15/21#", "1Updating Planetary Data#                #"}}, 0, 0.01},
        {"refused", {{":SC 03/15/21#", "0#second#"}}, -1, 0},
        {"no second text", {{":SC 03/15/21#", "1Updating Planetary Data#"}}, TTY_TIME_OUT, 0.99, true},
        // Nothing within the first time-out is no acceptance, whatever comes after it.
        {"no status", {{":SC 03/15/21#", "1#", 1200ms}}, TTY_TIME_OUT, 0.99, true},
    };
    for (const auto& c : cases) {
        harness.clear();
        Line line;
        ScriptedPeer peer(line.peer(), c.steps);
        const auto start = Clock::now();
        // The expected log line is checked per case, after harness.clear(), so one case's parse
        // failure cannot satisfy another.
        EXPECT_EQ(setCalenderDate(line.fd(), 15, 3, 2021), c.rc) << c.name;
        EXPECT_GE(secondsSince(start), c.minSeconds) << c.name;
        EXPECT_TRUE(peer.verify()) << c.name;
        EXPECT_EQ(logged("Unable to parse response"), c.unparsable) << c.name;
    }
}

// The peer answers nothing, and each call returns 0 without waiting a time-out.
TEST_F(Lx200Layer, CommandsWithoutReply) {
    struct QuietCase {
        const char* command;
        std::function<int(int)> call;
    } cases[] = {
        {":Q#", [](int fd) { return HaltMovement(fd, LX200_DIR_ALL); }},
        {":Qw#", [](int fd) { return HaltMovement(fd, LX200_DIR_WEST); }},
        {":Mge0500#", [](int fd) { return SendPulseCmd(fd, LX200_DIR_EAST, 500); }},
        {":Mgn9999#", [](int fd) { return SendPulseCmd(fd, LX200_DIR_NORTH, 12000); }},
        {":Mgs0000#", [](int fd) { return SendPulseCmd(fd, LX200_DIR_SOUTH, -5); }},
        {":W0#", [](int fd) { return selectSite(fd, 1); }},
        {":Ms#", [](int fd) { return MoveTo(fd, LX200_DIR_SOUTH); }},
        {":Q#", [](int fd) { return abortSlew(fd); }},
        {":AL#", [](int fd) { return setAlignmentMode(fd, 2); }},
        {":RG#", [](int fd) { return setSlewMode(fd, 3); }},
        {":F-#", [](int fd) { return setFocuserMotion(fd, 1); }},
        {":FF#", [](int fd) { return setFocuserSpeedMode(fd, 2); }},
        {":F3#", [](int fd) { return setGPSFocuserSpeed(fd, 3); }},
        {":FQ#", [](int fd) { return setGPSFocuserSpeed(fd, 0); }},
        {":LM31#", [](int fd) { return selectCatalogObject(fd, 6, 31); }},
        {":TM#", [](int fd) { return selectTrackingMode(fd, 3); }},
        {":Sg12#", [](int fd) { return setCommandInt(fd, 12, ":Sg"); }},
    };
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.peer(), {{c.command, ""}});
        EXPECT_EQ(c.call(line.fd()), 0) << c.command;
        EXPECT_TRUE(peer.verify()) << c.command;
    }
    EXPECT_TRUE(logged("CMD <:W1#>"));  // the site's number, not the controller's slot
    EXPECT_TRUE(logged("Pulse of 12000 ms sent as 9999 ms."));
}

// The test thread holds the comms lock. If a direction-7 pulse waited for the lock, the future
// would not be ready within 2 s; it returns 1 without touching the lock.
TEST_F(Lx200Layer, BadPulseDirectionDoesNotTakeTheLock) {
    Line line;
    std::lock_guard<std::mutex> held(lx200CommsLock);
    auto result = std::async(std::launch::async, [&] { return SendPulseCmd(line.fd(), 7, 500); });
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
}

TEST_F(Lx200Layer, WriteErrorsOfMotionAndPulsesAreReported) {
    Line line;
    // Closing the master end makes writes and reads on the slave fail at once.
    line.pty.reset();  // the mount's end is gone
    setLX200TimeoutForTests(10);
    EXPECT_LT(MoveTo(line.fd(), LX200_DIR_NORTH), 0);
    EXPECT_LT(SendPulseCmd(line.fd(), LX200_DIR_WEST, 100), 0);
    EXPECT_LT(HaltMovement(line.fd(), LX200_DIR_ALL), 0);
    const auto start = Clock::now();
    double v = 0;
    EXPECT_LT(getCommandSexa(line.fd(), &v, ":GR#"), 0);
    // Even with a 10 s time-out the failed read returns in under 5 s.
    EXPECT_LT(secondsSince(start), 5.0);  // at once: at most half the 10 s time-out
}

// The peer closes a TCP connection. Writing to it must return an error rather than raise SIGPIPE,
// which would end the test process.
TEST_F(Lx200Layer, ClosedSocketFailsAtOnceWithoutSigpipe) {
    zanttest::TcpListener listener;
    auto port = zanttest::connectLoopback(listener.port());
    // The accepted connection is closed at once, so the layer's socket sees the hang-up.
    listener.accept(2000ms).reset();  // the mount accepts and hangs up
    setLX200TimeoutForTests(10);
    const auto start = Clock::now();
    double v = 0;
    EXPECT_LT(getCommandSexa(port.get(), &v, ":GR#"), 0);
    EXPECT_LT(ACK(port.get()), 0);
    EXPECT_LT(setStandardProcedure(port.get(), ":Sw5#"), 0);
    EXPECT_LT(MoveTo(port.get(), LX200_DIR_EAST), 0);  // the reset has come back by now
    EXPECT_LT(secondsSince(start), 5.0);               // at once: at most half the 10 s time-out
}

/* ---------------------------------------------------------------- replies that misbehave */

TEST_F(Lx200Layer, OverLongReplyIsCutAndCannotAnswerTheNextCommand) {
    auto sim = mountsim::makeSimulator("lx200generic");
    // The simulator's pty is opened directly and put in raw mode so bytes pass through unchanged.
    zanttest::UniqueFd port(::open(sim->servePty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    zanttest::PtyPair::makeRaw(port.get());
    // The next ":GR#" reply is 70 bytes long.
    sim->injectFault(":GR#", mountsim::Fault::overLong(70));
    char text[64] = {};
    EXPECT_EQ(getCommandString(port.get(), text, ":GR#"), 0);
    // Only 63 bytes are kept, and the rest of the over-long reply is dropped. The next command
    // gets its own reply, "(24)", rather than leftovers.
    EXPECT_EQ(std::string(text), std::string(63, 'X'));
    EXPECT_EQ(getCommandString(port.get(), text, ":Gc#"), 0);
    EXPECT_STREQ(text, "(24)");
}

// A reply that comes after the time-out lands in the next exchange: getCommandString (no flush
// before writing) takes it as its answer, getCommandSexa (flushes first) drops it.
class LateReply : public Lx200Layer, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter picks TCP (true) or a pty (false). The first ":GR#" answer is delayed 1.3 s,
    // past the 1 s time-out, so that exchange times out and its reply arrives afterwards.
    void SetUp() override {
        Lx200Layer::SetUp();
        sim = mountsim::makeSimulator("lx200generic");
        if (GetParam()) {
            port = zanttest::connectLoopback(sim->serveTcp());
        } else {
            port = zanttest::UniqueFd(::open(sim->servePty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            zanttest::PtyPair::makeRaw(port.get());
        }
        ASSERT_TRUE(port.valid());
        sim->injectFault(":GR#", mountsim::Fault::late(1300ms));
        double v = 0;
        ASSERT_EQ(getCommandSexa(port.get(), &v, ":GR#"), TTY_TIME_OUT);
        // Wait until the late reply is in our input queue.
        pollfd p{port.get(), POLLIN, 0};
        // Wait up to 3 s for the late bytes, then a further 20 ms so the whole reply has arrived
        // before the test body runs.
        ASSERT_EQ(::poll(&p, 1, 3000), 1);
        std::this_thread::sleep_for(20ms);
    }
    std::unique_ptr<mountsim::Simulator> sim;
    zanttest::UniqueFd port;
};

TEST_P(LateReply, StringExchangeTakesIt) {
    char text[64] = {};
    EXPECT_EQ(getCommandString(port.get(), text, ":GD#"), 0);
    // The declination request receives the leftover right-ascension reply as its answer.
    EXPECT_STREQ(text, "00:00:00");  // the right ascension, answering a declination request
}

TEST_P(LateReply, SexaExchangeDropsIt) {
    double dec = 0;
    EXPECT_EQ(getCommandSexa(port.get(), &dec, ":GD#"), 0);
    // After the leftover is flushed, the real declination reply, 90.0, is read.
    EXPECT_DOUBLE_EQ(dec, 90.0);
}

// The suffix names each instance after its transport, Tcp or Pty.
INSTANTIATE_TEST_SUITE_P(Ports, LateReply, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Pty"; });

/* ---------------------------------------------------------------- log identity, lock, defaults */

TEST_F(Lx200Layer, LogLinesCarryTheDeviceNameAndLevel) {
    // Returns the newest message event, or a default Event when nothing was logged.
    auto lastLine = [&]() -> zant::Event {
        const auto events = harness.find(zant::Event::Kind::Message);
        return events.empty() ? zant::Event{} : events.back();
    };
    // Before setLX200Debug the device name is empty and lines use level 8.
    EXPECT_EQ(std::string(lx200Name), "");
    EXPECT_EQ(DBG_SCOPE, 8u);
    Line line;
    {
        ScriptedPeer peer(line.peer(), {{":Q#", ""}});
        EXPECT_EQ(HaltMovement(line.fd(), LX200_DIR_ALL), 0);
    }
    EXPECT_EQ(lastLine().device, "");
    EXPECT_EQ(lastLine().level, 8);
    EXPECT_EQ(lastLine().unit, "lx200driver");

    // A new debug level is registered and passed to the layer together with a device name. Later
    // lines must carry both.
    const unsigned verbose = ZANT::Logger::getInstance().addDebugLevel("Scope Verbose", "SCOPE");
    setLX200Debug("Standard LX200", verbose);
    {
        ScriptedPeer peer(line.peer(), {{":Q#", ""}});
        EXPECT_EQ(HaltMovement(line.fd(), LX200_DIR_ALL), 0);
    }
    EXPECT_EQ(lastLine().device, "Standard LX200");
    EXPECT_EQ(lastLine().level, static_cast<int>(verbose));
    EXPECT_EQ(lastLine().message, "CMD <:Q#>");

    const std::string longName(100, 'd');
    setLX200Debug(longName.c_str(), verbose);
    // The device name is cut to 63 characters.
    EXPECT_EQ(std::string(lx200Name), std::string(63, 'd'));
}

TEST_F(Lx200Layer, TwoThreadsNeverInterleaveBytes) {
    auto sim = mountsim::makeSimulator("lx200generic");
    zanttest::UniqueFd port(::open(sim->servePty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    zanttest::PtyPair::makeRaw(port.get());
    // Logging is off so that 160 exchanges do not fill the harness.
    ZANT::Logger::getInstance().setDebug(false);
    std::atomic<int> failures{0};
    // Each call checks its own value, 0.0 for RA and 90.0 for DEC, so a reply read by the wrong
    // thread counts as a failure.
    auto hammer = [&](const char* command, double expected) {
        for (int i = 0; i < 40; ++i) {
            double v = -1;
            if (getCommandSexa(port.get(), &v, command) != 0 || v != expected) ++failures;
            if (setStandardProcedure(port.get(), ":Sw5#") != 0) ++failures;
        }
    };
    std::thread a(hammer, ":GR#", 0.0);
    std::thread b(hammer, ":GD#", 90.0);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto& t = sim->transcript();
    // A noise count of zero means the simulator never saw bytes outside whole commands, so writes
    // from the two threads were never interleaved.
    EXPECT_EQ(t.count(mountsim::Pattern::any(), mountsim::Entry::Kind::Noise), 0u);
    // 2 threads × 40 rounds × 2 commands = 160 commands.
    EXPECT_EQ(t.count(":GR#") + t.count(":GD#") + t.count(":Sw5#"), 160u);
}

// Outside the fixture, which sets the precision itself: what a fresh program starts with.
TEST(Lx200LayerDefaults, TargetsGoOutInLowPrecisionUntilChecked) {
    zant::Harness harness("zant_lx200generic");
    EXPECT_EQ(getLX200Format(), PRECISION_LOW);
    Line line;
    ScriptedPeer peer(line.peer(), {{":Sr 12:30.0#", "1"}});
    EXPECT_EQ(setObjectRA(line.fd(), 12.5), 0);
    EXPECT_TRUE(peer.verify());
}

// Uses the layer's default time-out rather than the one-second test value.
TEST(Lx200LayerDefaults, TimeOutIsFiveSeconds) {
    zant::Harness harness("zant_lx200generic");
    EXPECT_EQ(getLX200Timeout(), 5);
    Line line;
    // The answer comes 7.5 s late: a read that waited longer than 5 s by half a time-out or more
    // would take it and succeed.
    ScriptedPeer peer(line.peer(), {{":Sw4#", "1", 7500ms}}, 10000ms);
    const auto start = Clock::now();
    // The answer comes 2.5 s after the time-out, so the call gives TTY_TIME_OUT after at least
    // about 5 s.
    EXPECT_EQ(setMaxSlewRate(line.fd(), 4), TTY_TIME_OUT);
    EXPECT_GE(secondsSince(start), 4.99);
}

}  // namespace
