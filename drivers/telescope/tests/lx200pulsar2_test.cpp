// The Pulsar2 command layer on a real pseudo-terminal against the strict scripted peer (its real
// one-second reads), and the Pulsar2 mount against the simulated controller: connection and its
// reads, goto, sync, park, motion, guiding, time, site and the controller settings.
#include "lx200pulsar2.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "mountfixture.h"
#include "mountsim/scripted_peer.h"
#include "zant/tty.h"
#include "zanttest/child.h"
#include "zanttest/pty.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::ScriptedPeer;
using Steps = std::vector<ScriptedPeer::Step>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace P2 = Pulsar2Commands;

namespace {

// Elapsed wall time in seconds, used to measure the command layer's real reads.
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A fresh pseudo-terminal pair per exchange: the slave end is the port the command layer uses, the
// master goes to the ScriptedPeer. pty is declared before port and so is built first, which port's
// initializer needs.
struct Line {
    Line() : pty(std::make_unique<zanttest::PtyPair>()), port(pty->openSlave()) {}
    int fd() const { return port.get(); }
    std::unique_ptr<zanttest::PtyPair> pty;
    zanttest::UniqueFd port;
};

class Pulsar2Layer : public ::testing::Test {
protected:
    // resynchronizeNeeded is one flag shared by every Pulsar2 command call; a value left over from
    // an earlier test would make the next send resynchronise first and break the peer's script.
    void SetUp() override {
        ZANT::Logger::getInstance().setDebug(true);
        P2::resynchronizeNeeded = false;
    }
    zant::Harness harness{"zant_lx200pulsar2"};
};

}  // namespace

TEST_F(Pulsar2Layer, EmptyAnswersAreSkippedAndEveryReadCounts) {
    {
        Line line;
        // The answer's leading '#' is an empty answer that receive skips; what is stored stops
        // before the closing '#', as the next check shows.
        ScriptedPeer peer(line.pty->master(), {{"#:GR#", "#12:34:56#"}});
        char buf[24];
        ASSERT_TRUE(P2::send(line.fd(), "#:GR#"));
        EXPECT_TRUE(P2::receive(line.fd(), buf));
        EXPECT_STREQ(buf, "12:34:56");
        EXPECT_TRUE(peer.verify());
    }
    // setPoleCrossing is true only when the controller answers "1".
    for (auto [answer, ok] : {std::pair{"#1", true}, std::pair{"#0", false}}) {
        Line line;
        ScriptedPeer peer(line.pty->master(), {{"#:YSQ1#", answer}});
        EXPECT_EQ(P2::setPoleCrossing(line.fd(), P2::PoleCrossingOn), ok) << answer;
        EXPECT_TRUE(peer.verify());
    }
    // Only '#' answers: three reads in all, then false, for both.
    {
        Line line;
        ScriptedPeer peer(line.pty->master(), {{"#:YSQ1#", "###"}});
        char reply = 0;
        EXPECT_FALSE(P2::confirmed(line.fd(), "#:YSQ1#", reply));
        // A failed confirmation leaves the port out of step, so the shared flag is raised for the
        // next send.
        EXPECT_TRUE(P2::resynchronizeNeeded);
        EXPECT_TRUE(peer.verify());
    }
    // Lowered again so that the next send goes out at once, as its script expects, instead of
    // resynchronising first.
    P2::resynchronizeNeeded = false;
    {
        Line line;
        ScriptedPeer peer(line.pty->master(), {{"#:GR#", "###"}});
        char buf[24];
        ASSERT_TRUE(P2::send(line.fd(), "#:GR#"));
        EXPECT_FALSE(P2::receive(line.fd(), buf));
        EXPECT_TRUE(peer.verify());
    }
    // An answer longer than the buffer: false, the rest drained, out of step.
    P2::resynchronizeNeeded = false;
    Line line;
    // Thirty digits plus '#' do not fit the 24-byte buffer.
    ScriptedPeer peer(line.pty->master(), {{"#:GR#", std::string(30, '7') + "#"}});
    char buf[24];
    ASSERT_TRUE(P2::send(line.fd(), "#:GR#"));
    EXPECT_FALSE(P2::receive(line.fd(), buf));
    EXPECT_TRUE(P2::resynchronizeNeeded);
    char left = 0;
    int n = 0;
    // A read with time-out 0 that gets TTY_TIME_OUT shows the overlong answer was drained entirely
    // from the port.
    EXPECT_EQ(tty_read(line.fd(), &left, 1, 0, &n), TTY_TIME_OUT);
}

TEST_F(Pulsar2Layer, ThreeSilentReadsOfOneSecondThenResynchronisationBeforeTheNextCommand) {
    Line line;
    // The script: the command gets no answer, then two ACKs both answered "A" (two equal answers),
    // then the next command.
    ScriptedPeer peer(line.pty->master(),
                      {{"#:YSQ1#", ""}, {"\x06", "A"}, {"\x06", "A"}, {"#:Q#", ""}}, 10000ms);
    char reply = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(P2::confirmed(line.fd(), "#:YSQ1#", reply));
    const double took = secondsSince(start);
    EXPECT_GE(took, 2.95);  // three reads of the real one-second time-out
    EXPECT_LT(took, 4.5);
    EXPECT_TRUE(P2::resynchronizeNeeded);
    // This send first resynchronises with the two ACK exchanges, which lowers the flag, and only
    // then writes the command.
    EXPECT_TRUE(P2::send(line.fd(), "#:Q#"));
    EXPECT_FALSE(P2::resynchronizeNeeded);
    EXPECT_TRUE(peer.verify());
}

// The peer's script lists every ACK sent: with A L L L four are sent and then the command; with
// six alternating answers no agreement comes and the command stays unsent; three unanswered ACKs
// also end it unsent, and in both failures the flag stays up.
TEST_F(Pulsar2Layer, ResynchronisationNeedsTwoEqualAnswersAndIsBounded) {
    struct Case {
        const char* name;
        Steps steps;
        bool sent;
    } cases[] = {
        {"A L L L", {{"\x06", "A"}, {"\x06", "L"}, {"\x06", "L"}, {"\x06", "L"}, {"#:Q#", ""}}, true},
        {"A L forever",
         {{"\x06", "A"}, {"\x06", "L"}, {"\x06", "A"}, {"\x06", "L"}, {"\x06", "A"}, {"\x06", "L"}},
         false},
        {"silence", {{"\x06", ""}, {"\x06", ""}, {"\x06", ""}}, false},
    };
    for (const auto& c : cases) {
        P2::resynchronizeNeeded = true;
        Line line;
        ScriptedPeer peer(line.pty->master(), c.steps, 10000ms);
        EXPECT_EQ(P2::send(line.fd(), "#:Q#"), c.sent) << c.name;
        EXPECT_EQ(P2::resynchronizeNeeded, !c.sent) << c.name;
        EXPECT_TRUE(peer.verify()) << c.name;
    }
}

// Each call must put exactly its scripted text on the port and return true. setDate(5, 11, 2019)
// goes out as month/day/two-digit year with no leading '#'; pulseGuide turns 500 ms into "500", 0
// ms into "001" and 5000 ms into "999", followed by a "3"; ensureLongFormat sends ":U#" only after
// a short-format ":GR#" answer.
TEST_F(Pulsar2Layer, CommandTexts) {
    struct Case {
        std::function<bool(int)> call;
        Steps steps;
    } cases[] = {
        {[](int fd) { return P2::setDate(fd, 5, 11, 2019); }, {{":SC 11/05/19#", "1a#b#"}}},
        {[](int fd) { return P2::setObjectRA(fd, 5 + 35 / 60.0); }, {{"#:Sr 05:35:00#", "1"}}},
        {[](int fd) { return P2::setObjectDEC(fd, -5); }, {{"#:Sd -05:00:00#", "1"}}},
        {[](int fd) { return P2::setObjectDEC(fd, -0.5); }, {{"#:Sd -00:30:00#", "1"}}},
        {[](int fd) { return P2::pulseGuide(fd, P2::DirectionNorth, 500); }, {{"#:MGn5003#", ""}}},
        {[](int fd) { return P2::pulseGuide(fd, P2::DirectionNorth, 0); }, {{"#:MGn0013#", ""}}},
        {[](int fd) { return P2::pulseGuide(fd, P2::DirectionWest, 5000); }, {{"#:MGw9993#", ""}}},
        {[](int fd) { return P2::ensureLongFormat(fd); }, {{"#:GR#", "12:34.5#"}, {"#:U#", "1"}}},
        {[](int fd) { return P2::ensureLongFormat(fd); }, {{"#:GR#", "12:34:56#"}}},
        {[](int fd) { return P2::setSideOfPier(fd, P2::WestOfPier); }, {{"#:YSN1#", "1"}}},
        {[](int fd) { return P2::setRCorrection(fd, P2::RCorrectionOn, P2::RCorrectionOff); }, {{"#:YSR1,0#", "1"}}},
    };
    for (const auto& c : cases) {
        Line line;
        ScriptedPeer peer(line.pty->master(), c.steps, 3000ms);
        EXPECT_TRUE(c.call(line.fd())) << c.steps[0].expect;
        EXPECT_TRUE(peer.verify()) << c.steps[0].expect;
    }
    struct DateCase {
        const char* answer;
        int year;
    } dates[] = {{"11/05/19#", 2019}, {"01/01/75#", 1975}};
    // The controller answers MM/DD/YY: "19" must become 2019 and "75" 1975, while the month comes
    // from the first two digits.
    for (const auto& d : dates) {
        Line line;
        ScriptedPeer peer(line.pty->master(), {{"#:GC#", d.answer}});
        int month = 0, day = 0, year = 0;
        EXPECT_TRUE(P2::getUTCDate(line.fd(), &month, &day, &year));
        EXPECT_EQ(year, d.year);
        EXPECT_EQ(month, d.answer[1] - '0' + 10 * (d.answer[0] - '0'));
    }
}

// ---- The mount ----

namespace {

// The device name of the Pulsar2 mount, used in every client message below.
constexpr const char* PULSAR = "Pulsar2";

// Makes protected state of the mount readable and settable by the tests.
class ProbePulsar : public LX200Pulsar2 {
public:
    using LX200Pulsar2::justStartedSlewing;
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
    using LX200Telescope::usePulseCommand;
};

class Pulsar2Test : public MountTest {
protected:
    void SetUp() override {
        MountTest::SetUp();
        P2::resynchronizeNeeded = false;
    }
    // Whatever model is passed, slewSpeed is set to 50. The mount is installed before
    // getProperties so the definitions come from it; the returned pointer is the installed
    // mount's, held by the installer.
    ProbePulsar* start(mountsim::MountModel model = {}) {
        model.slewSpeed = 50;
        sim = mountsim::makeSimulator("lx200pulsar2", model);
        h = std::make_unique<zant::Harness>("zant_lx200pulsar2");
        auto owned = std::make_unique<ProbePulsar>();
        ProbePulsar* m = owned.get();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        return m;
    }
    bool connectPty() {
        // Each call gives the mount the simulator's current pseudo-terminal and reports success
        // only when the last CONNECTION update is in state Ok.
        h->newTexts(PULSAR, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        h->newSwitches(PULSAR, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(Kind::Set, "CONNECTION");
        return c && c->state == STATE_OK;
    }
    void sendTarget(double ra, double dec) {
        h->newNumbers(PULSAR, "EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", dec}});
    }
    void setCoordMode(const char* mode) { h->newSwitches(PULSAR, "ON_COORD_SET", {{mode, SWITCH_ON}}); }
    void sw(const char* property, const char* element) { h->newSwitches(PULSAR, property, {{element, SWITCH_ON}}); }
    // A marker exchange on the port proves every byte written before it has arrived.
    ::testing::AssertionResult exactly(std::size_t mark, const std::vector<std::string>& expected) {
        double v = 0;
        // The marker ":GD#" is sent on the mount's own port and its answer awaited, so every
        // command written before it is already in the simulator's transcript.
        if (!P2::getSexa(lx200::activeMountForTests()->portFd, "#:GD#", &v))
            return ::testing::AssertionFailure() << "the marker exchange failed";
        auto got = since(mark);
        // The marker itself is dropped before the comparison.
        if (!got.empty() && got.back() == "#:GD#") got.pop_back();
        if (got == expected) return ::testing::AssertionSuccess();
        std::string all;
        for (const auto& c : got) all += "[" + c + "] ";
        return ::testing::AssertionFailure() << "sent: " << all;
    }
};

}  // namespace

TEST_F(Pulsar2Test, ConnectWakesAParkedMountThenReadsTheControllerTwice) {
    ::mkdir((home.home() + "/.zant").c_str(), 0700);
    // Saved park data marks the mount parked, so it starts parked before any connection.
    std::ofstream(home.home() + "/.zant/ParkData.xml")
        << "<parkdata>\n<park d=\"Pulsar2\" parked=\"1\" a1=\"0\" a2=\"0\"/>\n</parkdata>\n";
    mountsim::MountModel model;
    model.parked = true;
    model.latitude = -0.5;
    // 10.5° west is shown below as 349.5, east-positive over 360 degrees.
    model.longitude = 10.5;  // west
    auto* m = start(model);
    ASSERT_TRUE(m->isParked());
    h->newSwitches(PULSAR, "DEBUG", {{"ENABLE", SWITCH_ON}});
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(h->sawMessage("Trying to wake up the mount."));
    EXPECT_FALSE(m->isParked());
    const std::vector<std::string> reads = {"#:GR#", "#:GR#", "#:GD#", "#:YGN#", "#:YGP#", "#:YGQ#",
                                            "#:YGR#", "#:GL#", "#:GC#"};
    // Wake-up and the "#:YL#" come once, then the same nine reads are made twice.
    std::vector<std::string> expected = {"#:YGk#", "#:YL#"};
    for (int twice = 0; twice < 2; ++twice)
        for (const auto& r : reads) expected.push_back(r);
    EXPECT_TRUE(inOrderSince(0, expected));
    for (const char* p : {"PE_CORRECTION", "POLE_CROSSING", "REFR_CORRECTION"})
        EXPECT_TRUE(h->last(Kind::Define, p)) << p;
    EXPECT_EQ(h->last(Kind::Define, "TELESCOPE_PIER_SIDE")->perm, IP_RW);
    EXPECT_DOUBLE_EQ(lastElement("GEOGRAPHIC_COORD", "LAT")->number, -0.5);
    EXPECT_DOUBLE_EQ(lastElement("GEOGRAPHIC_COORD", "LONG")->number, 349.5);
    EXPECT_EQ(lastElement("PE_CORRECTION", "PEC_ON")->value, "On");
}

TEST_F(Pulsar2Test, SiteSignsSettingsOutsideTheirTableAndTheControllersUtcClock) {
    // Each zone must give the same results: the model's 349.5 shows as 10.5, and the UTC time
    // stays 21:07 whatever the local zone.
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        zanttest::ScopedEnv tz("TZ", std::string(zone));
        tzset();
        mountsim::MountModel model;
        model.longitude = 349.5;  // 10.5 east
        // A PEC value outside the table makes the check fail with an alert while the shown PEC
        // stays On.
        model.pulsarPec[0] = 7;
        model.utcOffset = 0;
        std::tm july{};
        // tm_year counts from 1900 and tm_mon from 0, so this is 2019-07-15, read as UTC by
        // timegm.
        july.tm_year = 119;
        july.tm_mon = 6;
        july.tm_mday = 15;
        july.tm_hour = 21;
        july.tm_min = 7;
        model.setLocalTime(static_cast<double>(timegm(&july)));
        start(model);
        ASSERT_TRUE(connectPty());
        EXPECT_DOUBLE_EQ(lastElement("GEOGRAPHIC_COORD", "LONG")->number, 10.5) << zone;
        EXPECT_EQ(lastState("PE_CORRECTION"), STATE_ALERT);
        EXPECT_TRUE(h->sawMessage("Can't check whether PEC is enabled."));
        EXPECT_EQ(lastElement("PE_CORRECTION", "PEC_ON")->value, "On");
        const std::string utc = lastElement("TIME_UTC", "UTC")->value;
        EXPECT_EQ(utc.substr(0, 16), "2019-07-15T21:07") << zone;
        EXPECT_EQ(lastElement("TIME_UTC", "OFFSET")->value, "0");
        // Ends this round so that the next zone starts with a fresh simulator, harness and mount.
        TearDown();
    }
    // Run again once ScopedEnv has restored TZ, so later code sees the original zone.
    tzset();
}

TEST_F(Pulsar2Test, GotoEndsOnceTheControllerWasSeenSlewingAndAbortLetsItEnd) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    auto before = mark();
    sendTarget(5 + 35 / 60.0, -5);
    EXPECT_TRUE(inOrderSince(before, {"#:Sr 05:35:00#", "#:Sd -05:00:00#", "#:MS#"}));
    EXPECT_TRUE(m->justStartedSlewing);
    ASSERT_TRUE(pollUntil([&] { return h->sawMessage("Slew is complete. Tracking..."); }));
    // At least two polls asked the controller whether it still slews.
    EXPECT_GE(countSince(before, "#:YGi#"), 2u);
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_1")->value, "On");

    // An abort before the controller once said it slews: the next poll still ends the slew.
    sendTarget(1, 40);
    ASSERT_TRUE(m->justStartedSlewing);
    h->newSwitches(PULSAR, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    EXPECT_FALSE(m->justStartedSlewing);
    h->clear();
    ASSERT_TRUE(pollUntil([&] { return h->sawMessage("Slew is complete. Tracking..."); }, 5000ms));

    // A slew code of '1' from the controller makes the next goto fail with an alert.
    sim->updateModel([](mountsim::MountModel& mm) { mm.pulsarSlewCode = '1'; });
    h->clear();
    sendTarget(2, 10);
    EXPECT_TRUE(h->sawMessage("Error Slewing to JNow RA"));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
}

TEST_F(Pulsar2Test, AGotoToWhereTheMountStandsEndsAtTheFirstPollWithoutAsking) {
    mountsim::MountModel model;
    model.ra = 6;
    model.dec = 30;
    auto* m = start(model);
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    // The target equals the mount's own position, so the first poll ends the slew without asking
    // the controller.
    sendTarget(m->currentRA, m->currentDE);
    const auto before = mark();
    h->advance(1000);
    EXPECT_TRUE(h->sawMessage("Slew is complete. Tracking..."));
    EXPECT_EQ(countSince(before, "#:YGi#"), 0u);
}

TEST_F(Pulsar2Test, SyncParkUnparkRatesMotionAndSettings) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    setCoordMode("SYNC");
    sendTarget(3, 20);
    EXPECT_TRUE(h->sawMessage("Synchronization successful."));
    EXPECT_DOUBLE_EQ(m->currentRA, 3);
    // A reply to the sync that is not what the mount accepts must fail the second sync.
    sim->injectFault("#:CM#", mountsim::Fault::garbage("only one#"));
    sendTarget(4, 20);
    EXPECT_TRUE(h->sawMessage("Synchronization failed."));

    sim->updateModel([](mountsim::MountModel& mm) { mm.pulsarParkDefined = false; });
    sw("TELESCOPE_PARK", "PARK");
    EXPECT_TRUE(h->sawMessage("No parking position defined."));
    sim->updateModel([](mountsim::MountModel& mm) { mm.pulsarParkDefined = true; });
    sw("TELESCOPE_PARK", "PARK");
    EXPECT_TRUE(h->sawMessage("Parking telescope in progress..."));
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    sw("TELESCOPE_PARK", "PARK");
    EXPECT_TRUE(h->sawMessage("Scope has already been parked."));
    sw("TELESCOPE_PARK", "UNPARK");
    EXPECT_TRUE(h->sawMessage("Telescope has been unparked."));
    EXPECT_FALSE(m->isParked());
    sw("TELESCOPE_PARK", "UNPARK");
    EXPECT_TRUE(h->sawMessage("Mount is not parked."));

    auto before = mark();
    sw("TELESCOPE_SLEW_RATE", "SLEW_RATE_0");
    sw("TELESCOPE_SLEW_RATE", "SLEW_RATE_3");
    sw("TELESCOPE_MOTION_NS", "MOTION_NORTH");
    h->newSwitches(PULSAR, "TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_OFF}});
    sw("TELESCOPE_PIER_SIDE", "PIER_EAST");
    sw("TELESCOPE_PIER_SIDE", "PIER_WEST");
    sw("PE_CORRECTION", "PEC_ON");
    sw("REFR_CORRECTION", "REFR_CORR_ON");
    sw("POLE_CROSSING", "POLE_CROSS_OFF");
    // In order: guide rate for SLEW_RATE_0, slew rate for SLEW_RATE_3, start and stop north, pier
    // east then west, PEC on, refraction on for both, pole crossing off.
    EXPECT_TRUE(exactly(before, {"#:RG#", "#:RS#", "#:Mn#", "#:Qn#", "#:YSN0#", "#:YSN1#", "#:YSP1,0#",
                                 "#:YSR1,1#", "#:YSQ0#"}));
    // From here the controller refuses settings, so the pier side update ends in an alert.
    sim->updateModel([](mountsim::MountModel& mm) { mm.pulsarRefuse = true; });
    sw("TELESCOPE_PIER_SIDE", "PIER_EAST");
    EXPECT_EQ(lastState("TELESCOPE_PIER_SIDE"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Could not set side of mount"));
}

TEST_F(Pulsar2Test, GuidingTimedAndByPulse) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    // Without pulse commands a 200 ms guide sets the guide rate and starts moving north; the stop
    // comes at exactly 200 ms, none at 199.
    h->newNumbers(PULSAR, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 200}});
    EXPECT_TRUE(exactly(before, {"#:RG#", "#:Mn#"}));
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_NS"), STATE_BUSY);
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_0")->value, "On");
    h->advance(199);
    EXPECT_EQ(countSince(before, "#:Qn#"), 0u);
    h->advance(1);
    EXPECT_TRUE(sim->transcript().waitForCount("#:Qn#", 1, 3000ms));
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_NS"), STATE_IDLE);

    // With pulse commands the same 200 ms goes out as one timed command and nothing is needed to
    // stop it.
    m->usePulseCommand = true;
    before = mark();
    h->newNumbers(PULSAR, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 200}});
    EXPECT_TRUE(exactly(before, {"#:MGn2003#"}));
    h->advance(200);
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_NS"), STATE_IDLE);
}

TEST_F(Pulsar2Test, TimeAndSiteGoOutInTheControllersForms) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newTexts(PULSAR, "TIME_UTC", {{"UTC", "2019-11-05T21:07:09"}, {"OFFSET", "5"}});
    // Time goes out as given and the date as month/day/two-digit year.
    EXPECT_TRUE(inOrderSince(before, {"#:SL 21:07:09#", ":SC 11/05/19#"}));
    EXPECT_TRUE(h->sawMessage("Time updated, updating planetary data..."));
    before = mark();
    h->newNumbers(PULSAR, "GEOGRAPHIC_COORD", {{"LAT", 45.5}, {"LONG", 10.25}, {"ELEV", 0}});
    // Longitude goes first, east-positive 10.25 as 360 - 10.25 = 349.75, i.e. "349:45"; latitude
    // 45.5 as "045:30".
    EXPECT_TRUE(inOrderSince(before, {"#:Sl 349:45#", "#:St 045:30#"}));
    EXPECT_TRUE(h->sawMessage("Site location updated to Lat"));
}

TEST_F(Pulsar2Test, SimulationWritesNothingAndReadsNoPierSide) {
    start();
    h->newSwitches(PULSAR, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(PULSAR, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    // In simulation nothing reaches the port, no pier side update is an alert, and coordinates are
    // still published.
    h->advance(3000);
    EXPECT_TRUE(sim->transcript().entries().empty());
    for (const auto& e : h->find(Kind::Set, "TELESCOPE_PIER_SIDE")) EXPECT_NE(e.state, STATE_ALERT);
    EXPECT_TRUE(h->last(Kind::Set, "EQUATORIAL_EOD_COORD"));
}

TEST_F(Pulsar2Test, VersionCheckAsksAgainAfterASilentAnswer) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    // The first ":YV#" gets no answer; the check asks once more and succeeds with the second.
    sim->injectFault(":YV#", mountsim::Fault::silence());
    EXPECT_TRUE(m->checkConnection());
    EXPECT_EQ(sim->transcript().count(":YV#"), 2u);
    EXPECT_TRUE(h->sawMessage("Pulsar2 version 5.73a dated 2019.11.05"));
}

TEST(Pulsar2Program, StartedUnderItsName) {
    zanttest::TempDir home;
    const std::string program = std::string(LX200_PROGRAM_PATH);
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200pulsar2";
    // The symlinked Pulsar2 name must bring up that mount, carrying "1.1" in DRIVER_INFO, and log
    // its start-up line on exit.
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    ASSERT_TRUE(child.writeLine("<getp/>"));
    const std::string info = child.readUntilContains("DRIVER_INFO", zanttest::Millis(10000));
    EXPECT_NE(info.find("Pulsar2"), std::string::npos) << info;
    EXPECT_NE(info.find("1.1"), std::string::npos) << info;
    child.closeInput();
    EXPECT_EQ(child.wait(zanttest::Millis(10000)), 0);
    EXPECT_NE(child.stderrText().find("initializing from pulsar2 device..."), std::string::npos);
}
