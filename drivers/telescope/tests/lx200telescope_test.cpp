// The base mount class against the generic LX200 simulator: properties by feature word,
// handshake, polling, goto, sync, park, motion, rates, tracking, sites, and the simulator mode.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "mountfixture.h"
#include "zant/config.h"
#include "zant/sexa.h"
#include "zant/timer.h"

using namespace mounttest;
using zant::Event;
using Kind = zant::Event::Kind;

namespace {

// True if a Define event for the property was ever recorded since the harness began.
bool defined(zant::Harness& h, const std::string& property) {
    return !h.find(Kind::Define, property).empty();
}
// The same check for Delete events, used after a disconnect.
bool deleted(zant::Harness& h, const std::string& property) {
    return !h.find(Kind::Delete, property).empty();
}

}  // namespace

// ---- Properties by feature word ----

TEST_F(MountTest, ConnectWithGenericFeaturesDefinesTheLx200PropertiesAndDisconnectDeletesThem) {
    // The generic feature word gives Polar alignment, a tracking frequency of 56.4 to 60.1 in
    // steps of 0.1 starting at 60.1, pulse guiding shown On, Site 1, and a two-speed focus control
    // with no position properties.
    start();
    ASSERT_TRUE(connectPty());

    auto align = h->last(Kind::Define, "Alignment");
    ASSERT_TRUE(align);
    EXPECT_EQ(align->element("Polar")->value, "On");
    auto freq = h->last(Kind::Define, "Tracking Frequency");
    ASSERT_TRUE(freq);
    const auto* f = freq->element("trackFreq");
    EXPECT_DOUBLE_EQ(f->min, 56.4);
    EXPECT_DOUBLE_EQ(f->max, 60.1);
    EXPECT_DOUBLE_EQ(f->step, 0.1);
    EXPECT_DOUBLE_EQ(f->number, 60.1);
    EXPECT_EQ(h->last(Kind::Define, "Use Pulse Cmd")->element("On")->value, "On");
    EXPECT_EQ(h->last(Kind::Define, "Sites")->element("Site 1")->value, "On");
    EXPECT_TRUE(defined(*h, "Site Name"));
    EXPECT_TRUE(defined(*h, "TELESCOPE_TIMED_GUIDE_NS"));
    EXPECT_TRUE(defined(*h, "TELESCOPE_TIMED_GUIDE_WE"));
    auto speed = h->last(Kind::Define, "FOCUS_SPEED");
    ASSERT_TRUE(speed);
    EXPECT_DOUBLE_EQ(speed->elements[0].min, 1);
    EXPECT_DOUBLE_EQ(speed->elements[0].max, 2);
    EXPECT_DOUBLE_EQ(speed->elements[0].number, 1);
    EXPECT_FALSE(defined(*h, "ABS_FOCUS_POSITION"));
    EXPECT_FALSE(defined(*h, "REL_FOCUS_POSITION"));
    // start() installs a ProbeMount, so the active mount can be cast back to reach its interface
    // bits.
    auto* m = static_cast<ProbeMount*>(lx200::activeMountForTests());
    EXPECT_TRUE(m->getDriverInterface() & ZANT::GUIDER_INTERFACE);
    EXPECT_FALSE(m->getDriverInterface() & ZANT::FOCUSER_INTERFACE);

    // Every property defined at connect, FOCUS_MOTION included, must be deleted by the disconnect.
    disconnect();
    for (const char* p :
         {"Alignment", "Tracking Frequency", "Use Pulse Cmd", "Sites", "Site Name",
          "TELESCOPE_TIMED_GUIDE_NS", "TELESCOPE_TIMED_GUIDE_WE", "FOCUS_SPEED", "FOCUS_MOTION"})
        EXPECT_TRUE(deleted(*h, p)) << p;
}

// One feature word with the properties it must and must not define. A freqMax of 0 skips the
// frequency check. savesPulseCmd says whether the saved config holds the pulse-command switch.
struct FeatureCase {
    uint32_t features;
    std::vector<std::string> present, absent;
    double freqMin, freqMax, freqStep, freqValue;
    bool savesPulseCmd;
};

class FeatureWordTest : public MountTest, public ::testing::WithParamInterface<FeatureCase> {};

// After connect, the config is saved and read back from disk, to check whether the pulse-command
// switch is persisted.
TEST_P(FeatureWordTest, DefinesOnlyWhatTheWordAsksFor) {
    const FeatureCase& c = GetParam();
    ProbeMount* m = start(lowPrecisionModel(), c.features);
    ASSERT_TRUE(connectPty());
    for (const auto& p : c.present) EXPECT_TRUE(defined(*h, p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(defined(*h, p)) << p;
    if (c.freqMax > 0) {
        auto freq = h->last(Kind::Define, "Tracking Frequency");
        ASSERT_TRUE(freq);
        const auto* f = freq->element("trackFreq");
        EXPECT_DOUBLE_EQ(f->min, c.freqMin);
        EXPECT_DOUBLE_EQ(f->max, c.freqMax);
        EXPECT_DOUBLE_EQ(f->step, c.freqStep);
        EXPECT_DOUBLE_EQ(f->number, c.freqValue);
    }
    ASSERT_TRUE(m->saveConfig(true));
    const std::string saved = zanttest::TempDir::read(zant::configPath(DEV));
    EXPECT_EQ(saved.find("Use Pulse Cmd") != std::string::npos, c.savesPulseCmd) << saved;
}

// 0x00 defines only the guide properties. 0x10 adds the pulse-command switch. 0x3E adds alignment,
// sites, site name and a precise frequency of 55 to 65 in steps of 0.00001, starting at 60.16427.
// None of the three defines focus motion.
INSTANTIATE_TEST_SUITE_P(
    Words, FeatureWordTest,
    ::testing::Values(FeatureCase{0x00,
                                  {"TELESCOPE_TIMED_GUIDE_NS", "TELESCOPE_TIMED_GUIDE_WE"},
                                  {"Alignment", "Tracking Frequency", "Use Pulse Cmd", "Sites", "Site Name",
                                   "FOCUS_MOTION"},
                                  0,
                                  0,
                                  0,
                                  0,
                                  false},
                      FeatureCase{0x10,
                                  {"Use Pulse Cmd", "TELESCOPE_TIMED_GUIDE_NS"},
                                  {"Alignment", "Tracking Frequency", "Sites", "Site Name", "FOCUS_MOTION"},
                                  0,
                                  0,
                                  0,
                                  0,
                                  true},
                      FeatureCase{0x3E,
                                  {"Alignment", "Tracking Frequency", "Use Pulse Cmd", "Sites", "Site Name"},
                                  {"FOCUS_MOTION", "FOCUS_SPEED"},
                                  55.0,
                                  65.0,
                                  0.00001,
                                  60.16427,
                                  true}),
    [](const auto& info) {
        // Gives names such as "Features0x3E": ten characters plus two hex digits fit the 16-byte
        // buffer with its terminator.
        char name[16];
        std::snprintf(name, sizeof name, "Features0x%02X", info.param.features);
        return std::string(name);
    });

// ---- Handshake and polling ----

TEST_F(MountTest, ConnectSendsTheAcknowledgeAndPollsOnePeriodLater) {
    // Connect opens with the 0x06 acknowledge byte. With a 1000 ms period, nothing goes out at 999
    // ms and the RA and Dec reads go out at exactly 1000 ms.
    start();
    ASSERT_TRUE(connectPty());
    auto cmds = since(0);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front(), "\x06");
    const auto afterConnect = mark();
    h->advance(999);
    EXPECT_TRUE(since(afterConnect).empty());
    h->advance(1);
    EXPECT_TRUE(sent(afterConnect, (std::vector<std::string>{":GR#", ":GD#"})));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
}

// Given no count, the fault silences only the first acknowledge, since the second probe here is
// answered and connect succeeds.
TEST_F(MountTest, AMountAnsweringOnlyTheSecondAcknowledgeConnects) {
    start();
    sim->injectFault("\x06", mountsim::Fault::silence());
    EXPECT_TRUE(connectPty());
    // Two probes, then the connect-time reads (the alignment read sends one more 0x06).
    const auto cmds = since(0);
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[0], "\x06");
    EXPECT_EQ(cmds[1], "\x06");
    EXPECT_EQ(cmds[2], ":GR#");
}

// Silencing both probes fails the connect. The port is left closed (fd -1) and the mount
// disconnected.
TEST_F(MountTest, ASilentMountFailsTheConnectAfterTwoProbes) {
    start();
    sim->injectFault("\x06", mountsim::Fault::silence(), 2);
    EXPECT_FALSE(connectPty());
    EXPECT_EQ(sim->transcript().count("\x06"), 2u);
    auto* m = static_cast<ProbeMount*>(lx200::activeMountForTests());
    EXPECT_EQ(m->portFd, -1);
    EXPECT_FALSE(m->isConnected());
}

// A silent ":GR#" ends the poll before ":GD#" and turns the coordinates Alert, but the connection
// stays up. The next poll succeeds and returns them to Ok.
TEST_F(MountTest, AFailedPollAlertsKeepsTheConnectionAndTheNextPollRetries) {
    start();
    ASSERT_TRUE(connectPty());
    sim->injectFault(":GR#", mountsim::Fault::silence());
    const auto before = mark();
    h->advance(1000);
    EXPECT_TRUE(sent(before, std::vector<std::string>{":GR#"}));  // no :GD# after the failed read
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Error reading RA/DEC."));
    EXPECT_TRUE(lx200::activeMountForTests()->isConnected());
    h->advance(1000);
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
}

// 63 digits parse as hours, far outside the sky: an unreadable position, not one to show.
TEST_F(MountTest, ACoordinateOutsideItsRangeFailsThePoll) {
    // Done for RA and Dec in turn. The published RA stays under 24, showing the bad value was
    // never set. A clean poll afterwards returns to Ok.
    start();
    ASSERT_TRUE(connectPty());
    for (const char* command : {":GR#", ":GD#"}) {
        sim->injectFault(command, mountsim::Fault::overLong(63, '9'));
        h->clear();
        h->advance(1000);
        EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT) << command;
        EXPECT_TRUE(h->sawMessage("Error reading RA/DEC.")) << command;
        EXPECT_LT(h->last(Kind::Set, "EQUATORIAL_EOD_COORD")->element("RA")->number, 24) << command;
    }
    h->advance(1000);
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
}

// With the far side closed, the second poll fails in under 900 ms of real time rather than waiting
// out a timeout. Afterwards a disconnect and a connect to a second simulator on a new pty resume
// normal polls.
TEST_F(MountTest, AClosedFarSideFailsEachPollAtOnceAndAReconnectToANewMountWorks) {
    start();
    ASSERT_TRUE(connectPty());
    sim->injectFault(":GR#", mountsim::Fault::close());
    h->advance(1000);
    const auto t0 = std::chrono::steady_clock::now();
    h->advance(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    disconnect();
    EXPECT_FALSE(lx200::activeMountForTests()->isConnected());

    auto second = mountsim::makeSimulator("lx200generic", lowPrecisionModel());
    h->newTexts(DEV, "DEVICE_PORT", {{"PORT", second->servePty()}});
    ASSERT_TRUE(connect());
    const auto afterConnect = second->transcript().mark();
    h->advance(1000);
    EXPECT_EQ(second->transcript().commandsSince(afterConnect), (std::vector<std::string>{":GR#", ":GD#"}));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
    lx200::installMountForTests(nullptr);
}

// The same handshake, goto commands and slew-end polls as over a pty, with a slew speed high
// enough to finish within the poll bound.
TEST_F(MountTest, OverLoopbackTcpTheHandshakeGotoAndPollsAreTheSame) {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 200;
    start(model);
    ASSERT_TRUE(connectTcp());
    EXPECT_EQ(since(0).front(), "\x06");
    const auto before = mark();
    sendTarget(12.5, -5.25);
    EXPECT_TRUE(inOrderSince(before, {":Sr 12:30.0#", ":Sd -05*15#", ":MS#"}));
    ASSERT_TRUE(pollUntil([&] { return h->sawMessage("Slew is complete. Tracking..."); }));
    EXPECT_TRUE(inOrderSince(before, {":D#", ":GR#", ":GD#"}));
}

// ---- Goto ----

TEST_F(MountTest, GotoSendsTheTargetAndPollsTheSlewUntilItEnds) {
    // 12.5 h is sent as 12:30.0 and -5.25 degrees as -05*15. While slewing, each poll asks ":D#"
    // before the position reads. After the slew ends, polls drop ":D#", rate 1 is selected, and
    // the position settles within low-precision tolerance.
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 60;
    start(model);
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    const auto before = mark();
    sendTarget(12.5, -5.25);
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":Sr 12:30.0#", ":Sd -05*15#", ":MS#"})));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_BUSY);

    const auto polls = mark();
    h->advance(1000);
    EXPECT_TRUE(sent(polls, (std::vector<std::string>{":D#", ":GR#", ":GD#"})));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_BUSY);

    ASSERT_TRUE(pollUntil([&] { return h->sawMessage("Slew is complete. Tracking..."); }));
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_1")->value, "On");
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
    const auto tracking = mark();
    h->advance(1000);
    EXPECT_TRUE(sent(tracking, (std::vector<std::string>{":GR#", ":GD#"})));
    const auto* ra = lastElement("EQUATORIAL_EOD_COORD", "RA");
    EXPECT_NEAR(ra->number, 12.5, 0.01);
    EXPECT_NEAR(lastElement("EQUATORIAL_EOD_COORD", "DEC")->number, -5.25, 0.02);
}

// At slew speed 1 the first goto is still running, so the second one sends ":Q#" first. The test
// asserts at least 90 ms between the abort and the new RA target.
TEST_F(MountTest, AGotoWhileSlewingAbortsFirstAndWaitsBeforeTheNewTarget) {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 1;
    start(model);
    ASSERT_TRUE(connectPty());
    sendTarget(12.5, -5.25);
    const auto before = mark();
    sendTarget(6.0, 10.0);
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":Q#", ":Sr 06:00.0#", ":Sd +10*00#", ":MS#"})));
    EXPECT_TRUE(h->sawMessage("Slew aborted."));
    auto entries = sim->transcript().entries();
    mountsim::Clock::time_point abortAt{}, targetAt{};
    // Scans the simulator's timed transcript for when the abort and the new RA target arrived.
    for (const auto& e : entries) {
        if (e.kind != mountsim::Entry::Kind::Command) continue;
        if (e.bytes == ":Q#") abortAt = e.at;
        if (e.bytes == ":Sr 06:00.0#") targetAt = e.at;
    }
    // The driver waits 100 ms; arrival times at the simulator may jitter by a few milliseconds.
    EXPECT_GE(targetAt - abortAt, std::chrono::milliseconds(90));
}

// One way the mount refuses a goto, and the message the driver must show for it.
struct SlewRefusal {
    const char* name;
    int code;           // the simulator's refusal digit, 0: garbage 'E'
    bool refuseTarget;  // ":Sr" answers '0'
    const char* message;
};

class SlewRefusalTest : public MountTest, public ::testing::WithParamInterface<SlewRefusal> {};

// A code of 0 without a target refusal scripts a garbage "E" reply to ":MS#". When the target
// itself is refused, ":MS#" is never sent.
TEST_P(SlewRefusalTest, IsReportedAndTheCoordinatesTurnAlert) {
    const SlewRefusal& c = GetParam();
    mountsim::MountModel model = lowPrecisionModel();
    model.slewRefusal = c.code;
    model.refuseTargets = c.refuseTarget;
    start(model);
    ASSERT_TRUE(connectPty());
    if (!c.refuseTarget && c.code == 0) sim->injectFault(":MS#", mountsim::Fault::garbage("E"));
    const auto before = mark();
    sendTarget(12.5, -5.25);
    EXPECT_TRUE(h->sawMessage(c.message));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_EQ(countSince(before, ":MS#"), c.refuseTarget ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, SlewRefusalTest,
                         ::testing::Values(SlewRefusal{"BelowHorizon", 1, false, "Object below horizon."},
                                           SlewRefusal{"BelowLimit", 2, false,
                                                       "Object below the minimum elevation limit."},
                                           SlewRefusal{"NotADigit", 0, false, "Slew failed."},
                                           SlewRefusal{"TargetRefused", 0, true, "Error setting RA/DEC."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A silent ":Sr" fails the goto before the slew command.
TEST_F(MountTest, ASilentMountFailsTheGotoWithoutSlewing) {
    start();
    ASSERT_TRUE(connectPty());
    sim->injectFault(mountsim::Pattern::prefix(":Sr"), mountsim::Fault::silence());
    const auto before = mark();
    sendTarget(1.0, 10.0);
    EXPECT_TRUE(h->sawMessage("Error setting RA/DEC."));
    EXPECT_EQ(countSince(before, ":MS#"), 0u);
}

// Each pair has one value that is not finite, outside 0 to 24 h of RA, or beyond ±90 degrees of
// Dec. Goto and Sync both refuse it without writing a byte, and the coordinates go Alert.
TEST_F(MountTest, TargetsOutsideTheSkyAreRefusedBeforeAnythingIsSent) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    for (auto [ra, dec] : std::vector<std::pair<double, double>>{
             {NAN, 10}, {1, INFINITY}, {-0.5, 10}, {24.5, 10}, {1, 91}, {1, -90.5}}) {
        EXPECT_FALSE(m->Goto(ra, dec));
        EXPECT_FALSE(m->Sync(ra, dec));
    }
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
}

// ---- Sync ----

TEST_F(MountTest, SyncSendsTheTargetAndTakesTheNewPosition) {
    // A successful ":CM#" publishes the synced target as the exact new position. When ":CM#" is
    // silent, the sync fails and the coordinates go Alert.
    start();
    ASSERT_TRUE(connectPty());
    setCoordMode("SYNC");
    const auto before = mark();
    sendTarget(3.25, 20.5);
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":Sr 03:15.0#", ":Sd +20*30#", ":CM#"})));
    EXPECT_TRUE(h->sawMessage("Synchronization successful."));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
    EXPECT_DOUBLE_EQ(lastElement("EQUATORIAL_EOD_COORD", "RA")->number, 3.25);
    EXPECT_DOUBLE_EQ(lastElement("EQUATORIAL_EOD_COORD", "DEC")->number, 20.5);

    sim->injectFault(":CM#", mountsim::Fault::silence());
    sendTarget(4.0, 21.0);
    EXPECT_TRUE(h->sawMessage("Synchronization failed."));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
}

// ---- Park and unpark ----

TEST_F(MountTest, ParkRunsUntilTheMountStopsThenRefusesGotoUntilUnparked) {
    // Park sends ":hP#" and stays Busy until the polls find the mount parked. A goto while parked
    // sends no ":MS#". Unpark sends nothing, and afterwards a goto slews again.
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 100;
    ProbeMount* m = start(model);
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->newSwitches(DEV, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(sent(before, std::vector<std::string>{":hP#"}));
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY);
    EXPECT_TRUE(h->sawMessage("Parking telescope in progress..."));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKED);

    const auto parked = mark();
    sendTarget(5.0, 10.0);
    EXPECT_EQ(countSince(parked, ":MS#"), 0u);

    h->newSwitches(DEV, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_FALSE(m->isParked());
    EXPECT_TRUE(nothingSentSince(parked));  // the LX200 set has no unpark command
    const auto unparked = mark();
    sendTarget(5.0, 10.0);
    EXPECT_EQ(countSince(unparked, ":MS#"), 1u);
}

// ---- Motion, abort, slew rate ----

TEST_F(MountTest, MotionSwitchesStartAndStopEachDirection) {
    // Switching a direction on sends its move command, and switching it off sends the matching
    // stop command.
    start();
    ASSERT_TRUE(connectPty());
    struct Case {
        const char* property;
        const char* element;
        const char* start;
        const char* stop;
    };
    for (const Case& c : {Case{"TELESCOPE_MOTION_NS", "MOTION_NORTH", ":Mn#", ":Qn#"},
                          Case{"TELESCOPE_MOTION_NS", "MOTION_SOUTH", ":Ms#", ":Qs#"},
                          Case{"TELESCOPE_MOTION_WE", "MOTION_WEST", ":Mw#", ":Qw#"},
                          Case{"TELESCOPE_MOTION_WE", "MOTION_EAST", ":Me#", ":Qe#"}}) {
        const auto before = mark();
        h->newSwitches(DEV, c.property, {{c.element, SWITCH_ON}});
        EXPECT_EQ(lastState(c.property), STATE_BUSY) << c.element;
        h->newSwitches(DEV, c.property, {{c.element, SWITCH_OFF}});
        EXPECT_TRUE(sent(before, (std::vector<std::string>{c.start, c.stop}))) << c.element;
    }
}

// Abort sends ":Q#". Slew rates 0 to 3 map in order to ":RG#", ":RC#", ":RM#" and ":RS#".
TEST_F(MountTest, AbortAndSlewRatesSendTheirCommands) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(DEV, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    EXPECT_TRUE(sent(before, std::vector<std::string>{":Q#"}));
    EXPECT_EQ(lastState("TELESCOPE_ABORT_MOTION"), STATE_OK);

    before = mark();
    for (int i = 0; i < 4; ++i)
        h->newSwitches(DEV, "TELESCOPE_SLEW_RATE", {{"SLEW_RATE_" + std::to_string(i), SWITCH_ON}});
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":RG#", ":RC#", ":RM#", ":RS#"})));
}

// At slew speed 1 the park is still running when it is aborted. Once the polls see the mount
// stopped, it ends Idle and not parked, and gotos are accepted.
TEST_F(MountTest, AnAbortedParkIsNotReportedAsParkedWhenTheMountStops) {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 1;
    ProbeMount* m = start(model);
    ASSERT_TRUE(connectPty());
    h->newSwitches(DEV, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    ASSERT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);
    h->newSwitches(DEV, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    for (int i = 0; i < 3; ++i) h->advance(1000);  // the stopped mount answers ":D#" with "#"
    EXPECT_FALSE(m->isParked());
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_IDLE);
    const auto after = mark();
    sendTarget(5.0, 10.0);
    EXPECT_EQ(countSince(after, ":MS#"), 1u);
}

// With no pulse running, Abort publishes nothing for guiding. With a north pulse Busy and its
// timer armed, Abort removes the timer, idles both guide properties and zeroes the pulse length,
// so the callback never fires.
TEST_F(MountTest, AbortEndsRunningGuidePulsesAndLeavesIdleGuidingAlone) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    h->clear();
    ASSERT_TRUE(m->Abort());
    EXPECT_TRUE(h->find(Kind::Set, "TELESCOPE_TIMED_GUIDE_NS").empty());
    EXPECT_FALSE(h->sawMessage("Guide aborted."));

    // A north pulse under way, its end armed on the loop.
    static bool fired = false;
    m->guideNSProperty.s = STATE_BUSY;
    m->guideNSProperty.np[0].value = 500;
    m->guideTimerNS = IEAddTimer(
        500, [](void*) { fired = true; }, nullptr);
    ASSERT_TRUE(m->Abort());
    EXPECT_EQ(m->guideTimerNS, 0);
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_NS"), STATE_IDLE);
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_WE"), STATE_IDLE);
    EXPECT_DOUBLE_EQ(lastElement("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N")->number, 0);
    EXPECT_TRUE(h->sawMessage("Guide aborted."));
    h->advance(1000);
    EXPECT_FALSE(fired);
}

// Only indexes 0 to 3 are accepted. Index 2 is already selected, so it succeeds with nothing sent,
// while index 0 sends ":RG#".
TEST_F(MountTest, UpdateSlewRateOutsideTheVectorSendsNothing) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    EXPECT_FALSE(m->updateSlewRate(4));
    EXPECT_FALSE(m->updateSlewRate(-1));
    EXPECT_TRUE(m->updateSlewRate(2));  // already on: nothing to send
    EXPECT_TRUE(nothingSentSince(before));
    const auto selected = mark();
    EXPECT_TRUE(m->updateSlewRate(0));
    EXPECT_TRUE(sent(selected, std::vector<std::string>{":RG#"}));
}

// With this capability set, the slew still ends in tracking once the completion message appears.
TEST_F(MountTest, ASlewEndingOnAMountWithOneRateLeavesTheRatesAlone) {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 500;
    ProbeMount* m = start(model);
    m->setCapability(0x13F, 1);
    ASSERT_TRUE(connectPty());
    sendTarget(0.5, 80);
    ASSERT_TRUE(pollUntil([&] { return h->sawMessage("Slew is complete. Tracking..."); }));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);
}

// Unknown elements, two alignment elements at once, and a request for another device are all
// refused with nothing written to the port.
TEST_F(MountTest, SwitchRequestsWithUnknownOrSeveralElementsAreRefusedWithNothingSent) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    char bogus[] = "Nowhere", polar[] = "Polar", altaz[] = "AltAz";
    ISState on[] = {SWITCH_ON, SWITCH_ON};
    char* unknown[] = {bogus};
    char* both[] = {polar, altaz};
    EXPECT_FALSE(m->ISNewSwitch(DEV, "Alignment", on, unknown, 1));
    EXPECT_FALSE(m->ISNewSwitch(DEV, "Alignment", on, both, 2));
    EXPECT_FALSE(m->ISNewSwitch(DEV, "Sites", on, unknown, 1));
    EXPECT_FALSE(m->ISNewSwitch(DEV, "Use Pulse Cmd", on, unknown, 1));
    // Another device's request goes to the framework, which does not take it.
    EXPECT_FALSE(m->ISNewSwitch("Other Mount", "Alignment", on, both + 1, 1));
    EXPECT_TRUE(nothingSentSince(before));
}

// ---- Tracking ----

TEST_F(MountTest, SolarTrackModeIsSentAndTheFrequencyReadBack) {
    // Solar tracking sends ":TS#" and reads the frequency back with ":GT#", so the 60.0 set in the
    // model is what gets shown.
    start();
    ASSERT_TRUE(connectPty());
    sim->updateModel([](mountsim::MountModel& m) { m.trackFrequency = 60.0; });
    const auto before = mark();
    h->newSwitches(DEV, "TELESCOPE_TRACK_MODE", {{"TRACK_SOLAR", SWITCH_ON}});
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":TS#", ":GT#"})));
    EXPECT_DOUBLE_EQ(lastElement("Tracking Frequency", "trackFreq")->number, 60.0);
}

// At low precision a frequency is sent twice, then ":TM#" switches to custom tracking. The next
// frequency sends no ":TM#", since custom is already selected.
TEST_F(MountTest, APlainFrequencyGoesTwiceThenSwitchesToCustomOnce) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newNumbers(DEV, "Tracking Frequency", {{"trackFreq", 59.9}});
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":ST 59.9#", ":ST 59.9#", ":TM#"})));
    EXPECT_TRUE(h->sawMessage("Tracking frequency set to 59.9"));
    EXPECT_EQ(lastState("Tracking Frequency"), STATE_OK);
    EXPECT_EQ(lastElement("TELESCOPE_TRACK_MODE", "TRACK_CUSTOM")->value, "On");

    before = mark();
    h->newNumbers(DEV, "Tracking Frequency", {{"trackFreq", 58.0}});
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":ST 58.0#", ":ST 58.0#"})));
}

// Three "0" answers mean three tries, no ":TM#", and an Alert.
TEST_F(MountTest, APlainFrequencyTheMountKeepsRefusingEndsAlertAfterAThirdTry) {
    start();
    ASSERT_TRUE(connectPty());
    sim->injectFault(mountsim::Pattern::prefix(":ST"), mountsim::Fault::garbage("0"), 3);
    const auto before = mark();
    h->newNumbers(DEV, "Tracking Frequency", {{"trackFreq", 59.9}});
    EXPECT_EQ(countSince(before, ":ST 59.9#"), 3u);
    EXPECT_EQ(countSince(before, ":TM#"), 0u);
    EXPECT_EQ(lastState("Tracking Frequency"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Error setting tracking frequency"));
}

// The precise feature word sends the value once, with its five decimals.
TEST_F(MountTest, APreciseFrequencyIsSentOnce) {
    start(lowPrecisionModel(), 0x3E);
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->newNumbers(DEV, "Tracking Frequency", {{"trackFreq", 60.16427}});
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":ST 60.16427#", ":TM#"})));
    EXPECT_TRUE(h->sawMessage("Tracking frequency set to 60.16427"));
}

// 70 and 50 fall outside the generic range of 56.4 to 60.1, and NaN is refused too. Nothing is
// sent and the property goes Alert.
TEST_F(MountTest, AFrequencyOutsideItsRangeIsRefusedWithNothingSent) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    char el[] = "trackFreq";
    char* names[] = {el};
    for (double v : {70.0, 50.0, std::nan("")}) {
        double values[] = {v};
        EXPECT_FALSE(m->ISNewNumber(DEV, "Tracking Frequency", values, names, 1)) << v;
    }
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(lastState("Tracking Frequency"), STATE_ALERT);
}

// ---- Sites, site name, alignment, pulse command ----

TEST_F(MountTest, ChoosingASiteSelectsItAndShowsItsNameCutAtTheFirstBlank) {
    // Site 3 selects ":W2#", one below its number, then reads the name and position. The name
    // "Club House" is shown only up to its first blank: "Club".
    mountsim::MountModel model = lowPrecisionModel();
    model.siteNames[2] = "Club House";
    ProbeMount* m = start(model);
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->newSwitches(DEV, "Sites", {{"Site 3", SWITCH_ON}});
    EXPECT_TRUE(sent(before, (std::vector<std::string>{":W2#", ":GO#", ":Gt#", ":Gg#"})));
    EXPECT_EQ(m->siteNumber, 3);
    EXPECT_EQ(lastElement("Site Name", "Name")->value, "Club");
    EXPECT_EQ(lastState("Sites"), STATE_OK);
}

// A "0" answer to ":SM" turns the property Alert and leaves the previous name "Home" shown.
TEST_F(MountTest, SettingTheSiteNameSendsItAndARefusalAlerts) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newTexts(DEV, "Site Name", {{"Name", "Home"}});
    EXPECT_TRUE(sent(before, std::vector<std::string>{":SM Home#"}));
    EXPECT_TRUE(h->sawMessage("Site name updated"));
    EXPECT_EQ(lastState("Site Name"), STATE_OK);

    sim->injectFault(mountsim::Pattern::prefix(":SM"), mountsim::Fault::garbage("0"));
    h->newTexts(DEV, "Site Name", {{"Name", "Away"}});
    EXPECT_EQ(lastState("Site Name"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Setting site name"));
    EXPECT_EQ(lastElement("Site Name", "Name")->value, "Home");
}

// Names containing '#', ':', a tab or a non-ASCII byte are refused with "refused" in the message.
// A request naming the wrong element returns false. Nothing reaches the port.
TEST_F(MountTest, SiteNamesThatCouldBreakTheCommandAreRefusedWithNothingSent) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    for (const char* bad : {"Ho#me", "a:MS", "tab\there", "caf\xc3\xa9"}) {
        h->clear();
        h->newTexts(DEV, "Site Name", {{"Name", bad}});
        EXPECT_EQ(lastState("Site Name"), STATE_ALERT) << bad;
        auto e = h->last(Kind::Set, "Site Name");
        ASSERT_TRUE(e);
        EXPECT_NE(e->message.find("refused"), std::string::npos) << e->message;
    }
    char wrong[] = "Title", text[] = "Home";
    char* names[] = {wrong};
    char* texts[] = {text};
    EXPECT_FALSE(m->ISNewText(DEV, "Site Name", texts, names, 1));
    EXPECT_TRUE(nothingSentSince(before));
}

// Right after connect the member is false even though the switch shows On. Selecting AltAz sends
// ":AA#". Turning pulse commands on sets the member, logs at session level, and writes the switch
// into the saved config.
TEST_F(MountTest, AlignmentAndPulseCommandChoicesAreApplied) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    EXPECT_FALSE(m->usePulseCommand);  // the switch shows On, the member waits for the switch
    const auto before = mark();
    h->newSwitches(DEV, "Alignment", {{"AltAz", SWITCH_ON}});
    EXPECT_TRUE(sent(before, std::vector<std::string>{":AA#"}));
    EXPECT_EQ(lastState("Alignment"), STATE_OK);

    h->newSwitches(DEV, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    EXPECT_TRUE(m->usePulseCommand);
    bool logged = false;
    for (const auto& e : h->events())
        logged = logged || (e.message == "Pulse guiding is enabled." && e.level == ZANT::Logger::DBG_SESSION);
    EXPECT_TRUE(logged);
    ASSERT_TRUE(m->saveConfig(true));
    const std::string saved = zanttest::TempDir::read(zant::configPath(DEV));
    EXPECT_NE(saved.find("Use Pulse Cmd"), std::string::npos);
}

// With debug on, the next poll's ":GR#" is logged as "CMD <:GR#>" under the unit "lx200driver",
// the mount's device name, its own debug level and the tag "SCOPE".
TEST_F(MountTest, DebugOnMakesTheCommandLayerLogUnderTheMountNameAndItsOwnLevel) {
    ProbeMount* m = start();
    ASSERT_TRUE(connectPty());
    h->newSwitches(DEV, "DEBUG", {{"ENABLE", SWITCH_ON}});
    h->clear();
    h->advance(1000);
    bool seen = false;
    for (const auto& e : h->events())
        seen = seen || (e.unit == "lx200driver" && e.device == DEV && e.level == m->debugLevel &&
                        e.levelTag == "SCOPE" && e.message == "CMD <:GR#>");
    EXPECT_TRUE(seen);
}

// ---- Simulation ----

class SimulatedMountTest : public MountTest {
protected:
    // The simulator's wall clock: the harness's virtual time unless a test sets its own.
    void harnessReady() override {
        // Each virtual millisecond becomes a thousandth of a second past START, so 2500 ms reads
        // as START+2.5. A clock already set by the test, as in the clock-set-back test, is kept.
        if (!clock) clock = [this] { return START + static_cast<double>(h->nowMs()) / 1000.0; };
        ZANT::setClockForTests(clock);
    }
    // The base teardown runs first, then the framework clock returns to the system time.
    void TearDown() override {
        MountTest::TearDown();
        ZANT::setClockForTests({});
    }
    // SIMULATION is enabled before any connect, so connect never opens a port.
    ProbeMount* startSimulated() {
        ProbeMount* m = start();
        h->newSwitches(DEV, "SIMULATION", {{"ENABLE", SWITCH_ON}});
        return m;
    }
    static constexpr double START = 1.8e9;
    std::function<double()> clock;
};

// Even a port path that does not exist opens nothing. From Dec 90 to 80, the slew covers 10
// degrees over four 500 ms steps, Slewing before each step and Tracking after the fourth, with an
// empty transcript.
TEST_F(SimulatedMountTest, OpensNothingAndSlewsTenDegreesInFourHalfSecondSteps) {
    ProbeMount* m = startSimulated();
    h->newTexts(DEV, "DEVICE_PORT", {{"PORT", "/nonexistent/port"}});
    ASSERT_TRUE(connect());
    EXPECT_EQ(m->portFd, -1);
    h->newNumbers(DEV, "POLLING_PERIOD", {{"PERIOD_MS", 500}});

    h->advance(1000);  // the first step only starts the clock
    const double ra = m->currentRA, de = m->currentDE;
    EXPECT_DOUBLE_EQ(de, 90);
    ASSERT_TRUE(m->Goto(ra, 80));
    for (int step = 1; step <= 4; ++step) {
        EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING) << step;
        h->advance(500);
    }
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);
    EXPECT_DOUBLE_EQ(m->currentDE, 80);
    EXPECT_EQ(sim->transcript().entries().size(), 0u);
}

// After the abort, Dec stays fixed through 5 s of polls, and the mount is left tracking rather
// than Busy.
TEST_F(SimulatedMountTest, AnAbortStopsTheSimulatedSlew) {
    ProbeMount* m = startSimulated();
    ASSERT_TRUE(connect());
    h->newNumbers(DEV, "POLLING_PERIOD", {{"PERIOD_MS", 500}});
    h->advance(1000);
    ASSERT_TRUE(m->Goto(m->currentRA, 60));
    h->advance(500);
    h->newSwitches(DEV, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    const double stopped = m->currentDE;
    h->advance(5000);
    EXPECT_DOUBLE_EQ(m->currentDE, stopped);
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);
    EXPECT_NE(lastState("EQUATORIAL_EOD_COORD"), STATE_BUSY);
}

// The first step only starts the simulated clock. After an hour a stopped mount's RA grows by 3600
// × 0.004178074216297279 / 15, about 1.0027 h, wrapped into 24 h.
TEST_F(SimulatedMountTest, TheFirstStepMovesNothingAndTheSkyTurnsUnderAStoppedMount) {
    ProbeMount* m = startSimulated();
    ASSERT_TRUE(connect());
    const double seeded = m->currentRA;
    h->advance(1000);
    EXPECT_DOUBLE_EQ(m->currentRA, seeded);
    h->advance(3600 * 1000);
    EXPECT_NEAR(m->currentRA, std::fmod(seeded + 3600 * 0.004178074216297279 / 15, 24), 1e-6);
}

// Thirty 600 s polls make five hours of drift. Both the member and the published RA must stay
// within [0, 24).
TEST_F(SimulatedMountTest, RightAscensionStaysWithinADayAfterLongDrift) {
    ProbeMount* m = startSimulated();
    ASSERT_TRUE(connect());
    h->newNumbers(DEV, "POLLING_PERIOD", {{"PERIOD_MS", 600000}});
    h->advance(1000);
    for (int i = 0; i < 30; ++i) h->advance(600000);  // five hours of drift
    EXPECT_GE(m->currentRA, 0);
    EXPECT_LT(m->currentRA, 24);
    EXPECT_GE(lastElement("EQUATORIAL_EOD_COORD", "RA")->number, 0);
    EXPECT_LT(lastElement("EQUATORIAL_EOD_COORD", "RA")->number, 24);
}

// The clock reads the test's own `now` by reference. Moving it back 3600 s between polls must
// leave RA unchanged.
TEST_F(SimulatedMountTest, AClockSetBackCountsAsNoTime) {
    double now = START;
    clock = [&] { return now; };
    ProbeMount* m = startSimulated();
    ASSERT_TRUE(connect());
    h->advance(1000);
    const double ra = m->currentRA;
    now -= 3600;
    h->advance(1000);
    EXPECT_DOUBLE_EQ(m->currentRA, ra);
}

// A saved site, and the Dec the simulator must start at under it.
struct SeedCase {
    double longitude, latitude, expectedDe;
};

class SimulatorSeedTest : public SimulatedMountTest, public ::testing::WithParamInterface<SeedCase> {};

// Writes the site into the config before start, so the mount seeds from it: RA is the local
// sidereal time at that longitude, and Dec is +90 for a northern latitude and -90 for a southern
// or zero one. mkdir fails if the folder already exists.
TEST_P(SimulatorSeedTest, StartsAtThePoleUnderTheSavedSite) {
    const SeedCase& c = GetParam();
    const std::string cfg = std::string("<cfg d=\"") + DEV +
                            "\">\n<newn d=\"Standard LX200\" p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">" +
                            std::to_string(c.latitude) + "</e><e n=\"LONG\">" + std::to_string(c.longitude) +
                            "</e><e n=\"ELEV\">0</e></newn>\n</cfg>\n";
    ASSERT_EQ(::mkdir(zant::configFolder().c_str(), 0700), 0);
    std::ofstream(zant::configPath(DEV)) << cfg;
    ProbeMount* m = start();
    EXPECT_NEAR(m->currentRA, get_local_sidereal_time(c.longitude), 1e-9);
    EXPECT_DOUBLE_EQ(m->currentDE, c.expectedDe);
}

// The names add 90 to the latitude so they need no minus sign: Long100Lat135, Long250Lat57 and
// Long0Lat90.
INSTANTIATE_TEST_SUITE_P(Sites, SimulatorSeedTest,
                         ::testing::Values(SeedCase{100, 45, 90}, SeedCase{250, -33, -90},
                                           SeedCase{0, 0, -90}),
                         [](const auto& info) {
                             return "Long" + std::to_string(static_cast<int>(info.param.longitude)) + "Lat" +
                                    std::to_string(static_cast<int>(info.param.latitude) + 90);
                         });
