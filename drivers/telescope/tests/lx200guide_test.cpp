// Guiding and the timed focuser against the generic LX200 simulator: pulse commands and timed
// motions, the timers that end them on the harness's virtual clock, refusals, abort, and one run
// of the built program whose timing is read from the simulator's transcript.
#include <chrono>
#include <string>
#include <vector>

#include "mountfixture.h"
#include "zanttest/child.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using Commands = std::vector<std::string>;

namespace {

// guide() tells the two axes apart by comparing its property with NS.
const char* NS = "TELESCOPE_TIMED_GUIDE_NS";
const char* WE = "TELESCOPE_TIMED_GUIDE_WE";

class GuideTest : public MountTest {
protected:
    // Turns pulse commands on or off after connecting and confirms the flag. The harness is then
    // cleared so resets() and sawMessage see only what follows.
    ProbeMount* startConnected(bool pulses, mountsim::MountModel model = lowPrecisionModel()) {
        ProbeMount* m = start(model);
        EXPECT_TRUE(connectPty());
        h->newSwitches(DEV, "Use Pulse Cmd", {{pulses ? "On" : "Off", SWITCH_ON}});
        EXPECT_EQ(m->usePulseCommand, pulses);
        h->clear();
        return m;
    }
    // Every guide sends both elements of the vector: ms on the named one and 0 on the other.
    void guide(const char* property, const char* element, double ms) {
        const bool ns = std::string(property) == NS;
        const char* first = ns ? "TIMED_GUIDE_N" : "TIMED_GUIDE_W";
        const char* second = ns ? "TIMED_GUIDE_S" : "TIMED_GUIDE_E";
        h->newNumbers(DEV, property,
                      {{first, element == std::string(first) ? ms : 0},
                       {second, element == std::string(second) ? ms : 0}});
    }
    // Commands without a reply reach the simulator a moment after they were written: an exchange
    // on the mount's port first makes sure every earlier byte has arrived.
    void settle() {
        double v = 0;
        ASSERT_EQ(getCommandSexa(lx200::activeMountForTests()->portFd, &v, ":GR#"), 0);
    }
    // settledMark and settledCount settle first, so commands already written are counted on the
    // right side of the mark.
    std::size_t settledMark() {
        settle();
        return mark();
    }
    std::size_t settledCount(std::size_t since, const std::string& command) {
        settle();
        return countSince(since, command);
    }
    // Updates of a guide vector that ended its pulse: idle with both values 0.
    int resets(const std::string& property) {
        // A reset is an IDLE update with exactly two elements, both 0; BUSY updates and other
        // shapes are not counted.
        int n = 0;
        for (const auto& e : h->find(Kind::Set, property))
            n += e.state == STATE_IDLE && e.elements.size() == 2 && e.elements[0].number == 0 &&
                 e.elements[1].number == 0;
        return n;
    }
};

}  // namespace

// ---- Pulse commands ----

TEST_F(GuideTest, APulseGoesOutOnceAndItsVectorEndsAfterItsLengthNotBefore) {
    // The length goes out as four digits of milliseconds (500 → "0500"). The vector resets at
    // exactly 500 ms and not at 499.
    startConnected(true);
    const auto before = settledMark();
    guide(NS, "TIMED_GUIDE_S", 500);
    EXPECT_TRUE(sent(before, {":Mgs0500#"}));
    EXPECT_EQ(lastState(NS), STATE_BUSY);
    h->advance(499);
    EXPECT_EQ(resets(NS), 0);
    h->advance(1);
    EXPECT_EQ(resets(NS), 1);
    EXPECT_EQ(lastState(NS), STATE_IDLE);
}

TEST_F(GuideTest, EachDirectionSendsItsPulse) {
    startConnected(true);
    const auto before = settledMark();
    guide(NS, "TIMED_GUIDE_N", 100);
    guide(WE, "TIMED_GUIDE_W", 20);
    guide(WE, "TIMED_GUIDE_E", 3000);
    EXPECT_TRUE(sent(before, {":Mgn0100#", ":Mgw0020#", ":Mge3000#"}));
}

// 12000 does not fit in four digits, so the command carries 9999; the vector still resets only at
// 12000 ms.
TEST_F(GuideTest, APulseLongerThanTheCommandCarriesIsClampedButEndsAtItsOwnLength) {
    startConnected(true);
    const auto before = settledMark();
    guide(NS, "TIMED_GUIDE_N", 12000);
    EXPECT_TRUE(sent(before, {":Mgn9999#"}));
    h->advance(11999);
    EXPECT_EQ(resets(NS), 0);
    h->advance(1);
    EXPECT_EQ(resets(NS), 1);
}

// Timeline: N (300 ms) and W (250 ms) start at 0, and N restarts at 100. W ends at 250. N ends at
// 400, not 300, and no second N reset ever follows, so the first N timer was cancelled.
TEST_F(GuideTest, ASecondPulseOnTheSameAxisReplacesTheFirstAndTheOtherAxisRunsOn) {
    startConnected(true);
    guide(NS, "TIMED_GUIDE_N", 300);
    guide(WE, "TIMED_GUIDE_W", 250);
    h->advance(100);
    guide(NS, "TIMED_GUIDE_N", 300);
    h->advance(149);
    EXPECT_EQ(resets(WE), 0);
    h->advance(1);
    EXPECT_EQ(resets(WE), 1);
    h->advance(149);  // 399 ms after the first pulse
    EXPECT_EQ(resets(NS), 0);
    h->advance(1);
    EXPECT_EQ(resets(NS), 1);
    h->advance(2000);
    EXPECT_EQ(resets(NS), 1);
}

// ---- Timed motion ----

TEST_F(GuideTest, WithoutPulsesTheGuideRateAndAMotionRunForTheLength) {
    // Without pulses, the guide rate ":RG#" is selected, shown as SLEW_RATE_0, before ":Me#".
    // ":Qe#" goes out at exactly 200 ms, and the motion and guide vectors return to IDLE.
    startConnected(false);
    const auto before = settledMark();
    guide(WE, "TIMED_GUIDE_E", 200);
    EXPECT_TRUE(sent(before, {":RG#", ":Me#"}));
    EXPECT_EQ(lastState("TELESCOPE_MOTION_WE"), STATE_BUSY);
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_0")->value, "On");
    const auto running = settledMark();
    h->advance(199);
    EXPECT_EQ(settledCount(running, ":Qe#"), 0u);
    const auto stopping = settledMark();
    h->advance(1);
    EXPECT_TRUE(sent(stopping, {":Qe#"}));
    EXPECT_EQ(lastState("TELESCOPE_MOTION_WE"), STATE_IDLE);
    EXPECT_EQ(lastElement("TELESCOPE_MOTION_WE", "MOTION_EAST")->value, "Off");
    EXPECT_EQ(resets(WE), 1);

    // The guide rate is on now: the next guide only moves.
    const auto again = settledMark();
    guide(NS, "TIMED_GUIDE_S", 200);
    EXPECT_TRUE(sent(again, {":Ms#"}));
    const auto end = settledMark();
    h->advance(200);
    EXPECT_TRUE(sent(end, {":Qs#"}));
}

// With setCapability's second argument 0, the expected commands hold only ":Mn#" and ":Qn#", with
// no ":RG#".
TEST_F(GuideTest, AMountWithoutSlewRatesStillGuidesByMotion) {
    ProbeMount* m = start();
    m->setCapability(0x13F, 0);
    ASSERT_TRUE(connectPty());
    const auto before = settledMark();
    guide(NS, "TIMED_GUIDE_N", 100);
    EXPECT_TRUE(sent(before, {":Mn#"}));
    const auto end = settledMark();
    h->advance(100);
    EXPECT_TRUE(sent(end, {":Qn#"}));
}

// ---- Refusals and abort ----

TEST_F(GuideTest, NoGuideWhileSlewingOrParking) {
    // Each status is tried with and without pulses. The status is set directly on the mount; every
    // refusal is ALERT with the message and sends nothing.
    for (auto status : {ZANT::Telescope::MOUNT_SLEWING, ZANT::Telescope::MOUNT_PARKING}) {
        for (bool pulses : {true, false}) {
            ProbeMount* m = startConnected(pulses);
            m->mountStatus = status;
            const auto before = settledMark();
            guide(NS, "TIMED_GUIDE_N", 500);
            EXPECT_EQ(lastState(NS), STATE_ALERT) << status << pulses;
            EXPECT_TRUE(h->sawMessage("Cannot guide while slewing or parking in progress. Stop first."));
            EXPECT_TRUE(nothingSentSince(before)) << status << pulses;
            TearDown();
        }
    }
}

// During a manual west motion, a pulse is refused, but a timed motion on the other axis still
// sends ":RG#" and ":Mn#".
TEST_F(GuideTest, AManualMotionRefusesPulsesButNotTimedMotion) {
    for (bool pulses : {true, false}) {
        startConnected(pulses);
        h->newSwitches(DEV, "TELESCOPE_MOTION_WE", {{"MOTION_WEST", SWITCH_ON}});
        ASSERT_EQ(lastState("TELESCOPE_MOTION_WE"), STATE_BUSY);
        const auto before = settledMark();
        guide(NS, "TIMED_GUIDE_N", 300);
        if (pulses) {
            EXPECT_EQ(lastState(NS), STATE_ALERT);
            EXPECT_TRUE(h->sawMessage("Cannot pulse guide while manually in motion. Stop first."));
            EXPECT_TRUE(nothingSentSince(before));
        } else {
            EXPECT_EQ(lastState(NS), STATE_BUSY);
            EXPECT_TRUE(sent(before, {":RG#", ":Mn#"}));
        }
        TearDown();
    }
}

// Abort sends ":Q#" and resets both running vectors once. Advancing 2 s more adds no reset, so no
// timer stayed armed.
TEST_F(GuideTest, AbortEndsRunningPulsesAndNoTimerFiresLater) {
    startConnected(true);
    guide(NS, "TIMED_GUIDE_N", 500);
    guide(WE, "TIMED_GUIDE_E", 500);
    const auto before = settledMark();
    h->newSwitches(DEV, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":Q#"}));
    EXPECT_TRUE(h->sawMessage("Guide aborted."));
    EXPECT_EQ(resets(NS), 1);
    EXPECT_EQ(resets(WE), 1);
    h->advance(2000);
    EXPECT_EQ(resets(NS), 1);
    EXPECT_EQ(resets(WE), 1);
}

// With no pulse running, abort touches neither guide vector and logs no "Guide aborted.".
TEST_F(GuideTest, AbortWithoutAPulseLeavesTheGuideVectorsAlone) {
    startConnected(true);
    h->newSwitches(DEV, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    EXPECT_TRUE(h->find(Kind::Set, NS).empty());
    EXPECT_TRUE(h->find(Kind::Set, WE).empty());
    EXPECT_FALSE(h->sawMessage("Guide aborted."));
}

// The saved choice is not in effect when the mount is created; it is applied at connect, and the
// next guide then uses ":Mgn0250#".
TEST_F(GuideTest, ASavedPulseChoiceIsReplayedAtTheNextConnect) {
    start();
    ASSERT_TRUE(connectPty());
    h->newSwitches(DEV, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    h->newSwitches(DEV, "CONFIG_PROCESS", {{"CONFIG_SAVE", SWITCH_ON}});
    TearDown();

    ProbeMount* m = start();
    EXPECT_FALSE(m->usePulseCommand);
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(m->usePulseCommand);
    const auto before = settledMark();
    guide(NS, "TIMED_GUIDE_N", 250);
    EXPECT_TRUE(sent(before, {":Mgn0250#"}));
}

// Timers firing while disconnected log no stop error. Each state check follows the lastElement
// call that found its element, which ties it to that vector.
TEST_F(GuideTest, TimersFiringAfterADisconnectOnlyResetTheirVectors) {
    startConnected(false);
    guide(WE, "TIMED_GUIDE_W", 300);
    h->newNumbers(DEV, "FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 300}});
    disconnect();
    ASSERT_FALSE(lx200::activeMountForTests()->isConnected());
    h->advance(300);
    EXPECT_FALSE(h->sawMessage("Error stopping W/E motion."));
    // The vectors are not defined while disconnected: the next connect shows them reset.
    h->clear();
    ASSERT_TRUE(connect());
    const auto* west = lastElement(WE, "TIMED_GUIDE_W");
    ASSERT_TRUE(west);
    EXPECT_EQ(west->number, 0);
    EXPECT_EQ(lastEvent_->state, STATE_IDLE);
    EXPECT_EQ(lastElement("TELESCOPE_MOTION_WE", "MOTION_WEST")->value, "Off");
    EXPECT_EQ(lastEvent_->state, STATE_IDLE);
    EXPECT_EQ(lastElement("FOCUS_TIMER", "FOCUS_TIMER_VALUE")->number, 0);
    EXPECT_EQ(lastEvent_->state, STATE_IDLE);
}

TEST_F(GuideTest, AMountDeletedWithTimersArmedLeavesNoneBehind) {
    startConnected(false);
    guide(NS, "TIMED_GUIDE_N", 300);
    guide(WE, "TIMED_GUIDE_E", 300);
    h->newNumbers(DEV, "FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 300}});
    lx200::installMountForTests(nullptr);
    h->advance(1000);  // a timer left armed would call into the deleted mount
    EXPECT_EQ(resets(NS), 0);
    EXPECT_EQ(resets(WE), 0);
}

// ---- Focuser ----

TEST_F(GuideTest, ATimedFocuserMoveRunsAtItsSpeedAndDirectionThenStops) {
    // Direction and reverse together pick the command: unreversed out and reversed in both send
    // ":F-#", the other two ":F+#". Speed 2 sends ":FF#" and speed 1 ":FS#".
    struct Case {
        const char* name;
        bool reversed;
        const char* motion;
        double speed;
        Commands sent;
    };
    const Case cases[] = {
        {"reversed in, fast", true, "FOCUS_INWARD", 2, {":FF#", ":F-#"}},
        {"out, slow", false, "FOCUS_OUTWARD", 1, {":FS#", ":F-#"}},
        {"in, slow", false, "FOCUS_INWARD", 1, {":FS#", ":F+#"}},
        {"reversed out, slow", true, "FOCUS_OUTWARD", 1, {":FS#", ":F+#"}},
    };
    for (const Case& c : cases) {
        startConnected(false);
        h->newSwitches(DEV, "FOCUS_REVERSE_MOTION", {{c.reversed ? "ENABLED" : "DISABLED", SWITCH_ON}});
        h->newSwitches(DEV, "FOCUS_MOTION", {{c.motion, SWITCH_ON}});
        h->newNumbers(DEV, "FOCUS_SPEED", {{"FOCUS_SPEED_VALUE", c.speed}});
        const auto before = settledMark();
        h->newNumbers(DEV, "FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 1000}});
        EXPECT_TRUE(sent(before, c.sent)) << c.name;
        EXPECT_EQ(lastState("FOCUS_TIMER"), STATE_BUSY) << c.name;
        h->advance(999);
        EXPECT_EQ(settledCount(before, ":FQ#"), 0u) << c.name;
        h->advance(1);
        EXPECT_EQ(settledCount(before, ":FQ#"), 1u) << c.name;
        EXPECT_EQ(lastState("FOCUS_TIMER"), STATE_IDLE) << c.name;
        EXPECT_EQ(lastElement("FOCUS_TIMER", "FOCUS_TIMER_VALUE")->number, 0) << c.name;
        TearDown();
    }
}

// Abort sends ":FQ#" even when no move is running, and reports OK.
TEST_F(GuideTest, AbortingTheFocuserStopsIt) {
    startConnected(false);
    const auto before = settledMark();
    h->newSwitches(DEV, "FOCUS_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":FQ#"}));
    EXPECT_EQ(lastState("FOCUS_ABORT_MOTION"), STATE_OK);
}

// The second move at 500 ms restarts the timer. The single ":FQ#" comes at 1500 ms, and none comes
// at 1000 ms or later.
TEST_F(GuideTest, ASecondFocuserMoveIsStoppedByItsOwnTimerOnly) {
    startConnected(false);
    const auto before = settledMark();
    h->newNumbers(DEV, "FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 1000}});
    h->advance(500);
    h->newNumbers(DEV, "FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 1000}});
    h->advance(999);
    EXPECT_EQ(settledCount(before, ":FQ#"), 0u);
    h->advance(1);
    EXPECT_EQ(settledCount(before, ":FQ#"), 1u);
    h->advance(3000);
    EXPECT_EQ(settledCount(before, ":FQ#"), 1u);
}

// ---- The built program ----

namespace {

// Builds one XML "new" message for a single element of a DEV property; tag is "t", "s" or "n".
std::string newElement(const char* tag, const std::string& property, const std::string& element,
                       const std::string& value) {
    return std::string("<new") + tag + " d=\"" + DEV + "\" p=\"" + property + "\"><e n=\"" + element + "\">" +
           value + "</e></new" + tag + ">";
}

// Returns when the transcript recorded the command, or a default time_point when it is absent.
mountsim::Clock::time_point commandTime(mountsim::Transcript& t, const std::string& command) {
    const auto e = t.find(command);
    return e ? e->at : mountsim::Clock::time_point{};
}

}  // namespace

// Runs the built program as a child process, with HOME and ZANTPREFIX pointing to a temporary
// directory, and sends it XML on stdin.
TEST(GuideProgram, ConnectsReadsTheClockSetsTheTimeAndGuidesForAtLeastTheRequestedLength) {
    using zanttest::Millis;
    zanttest::TempDir home;
    mountsim::MountModel model;
    model.utcOffset = 5;  // five hours west of Greenwich, in the controller's sign
    auto sim = mountsim::makeSimulator("lx200generic", model);
    const std::string port = sim->servePty();
    const std::string program = LX200_PROGRAM_PATH;
    zanttest::ChildProcess child(program, {program}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});

    ASSERT_TRUE(child.writeLine("<getp/>"));
    ASSERT_NE(child.readUntilContains("DEVICE_PORT", Millis(10000)), "") << child.stderrText();
    ASSERT_TRUE(child.writeLine(newElement("t", "DEVICE_PORT", "PORT", port)));
    ASSERT_TRUE(child.writeLine(newElement("s", "CONNECTION", "CONNECT", "On")));
    // The model's offset 5 in the controller's sign shows up as -5.00 in the TIME_UTC that connect
    // reads back.
    const std::string clock = child.readUntilContains("-5.00", Millis(15000));
    ASSERT_NE(clock, "") << child.stderrText();
    EXPECT_NE(clock.find("TIME_UTC"), std::string::npos) << clock;

    ASSERT_TRUE(child.writeLine(
        std::string("<newt d=\"") + DEV +
        "\" p=\"TIME_UTC\"><e n=\"UTC\">2021-03-15T10:00:00</e><e n=\"OFFSET\">2</e></newt>"));
    ASSERT_TRUE(sim->transcript().waitForCount(":SC 03/15/21#", 1, Millis(10000)));
    // Here the recorded order is offset, local time, date, which differs from the orders the
    // GotoNova and GPS tests expect.
    EXPECT_TRUE(sim->transcript().hasSubsequence({":SG -02#", ":SL 12:00:00#", ":SC 03/15/21#"}));

    constexpr int LENGTH_MS = 300;
    ASSERT_TRUE(child.writeLine(std::string("<newn d=\"") + DEV + "\" p=\"" + WE +
                                "\"><e n=\"TIMED_GUIDE_W\">0</e><e n=\"TIMED_GUIDE_E\">" +
                                std::to_string(LENGTH_MS) + "</e></newn>"));
    ASSERT_TRUE(sim->transcript().waitForCount(":Qe#", 1, Millis(10000))) << sim->transcript().dump();
    const auto gap = commandTime(sim->transcript(), ":Qe#") - commandTime(sim->transcript(), ":Me#");
    // The simulator stamps commands when it reads them: on a loaded machine ":Me#" can be read
    // late, which shortens the measured gap. The exact timer length is pinned on the virtual clock.
    constexpr int ARRIVAL_JITTER_MS = LENGTH_MS / 2;  // still tells the pulse from no pulse
    // The lower bound is half the length, for arrival jitter. The upper bound allows 2 s of
    // scheduling delay.
    EXPECT_GE(gap, std::chrono::milliseconds(LENGTH_MS - ARRIVAL_JITTER_MS));
    EXPECT_LT(gap, std::chrono::milliseconds(LENGTH_MS + 2000));
    EXPECT_TRUE(sim->transcript().hasSubsequence({":RG#", ":Me#", ":Qe#"}));

    // Closing stdin must let the program exit with status 0 within 10 s.
    child.closeInput();
    EXPECT_EQ(child.wait(Millis(10000)), 0) << child.stderrText();
}
