// The HC8406 hand controller against its simulator profile: start-up commands, the controller's
// time, rate switches, track modes, slew end by position, park, time and site forms, and long
// pulses split into chunks by timers while the loop serves everything else.
#include "ioptronHC8406.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mountfixture.h"
#include "zanttest/tempdir.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// Replaces the base class's slewEndPause with a recorder, so a slew's closing pause is captured in
// milliseconds instead of being waited out.
class HC8406Probe : public ioptronHC8406 {
public:
    HC8406Probe() {
        slewEndPause = [this](int ms) { pauses.push_back(ms); };
    }
    // Holds each pause the driver asked for, in call order; the slew test expects exactly one
    // entry of 1000.
    std::vector<int> pauses;
};

class HC8406Test : public MountTest {
protected:
    HC8406Probe* startHC(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<HC8406Probe>("ioptronHC8406", model);
    }
    // Sends both elements of the guide pair: the named element gets ms and the other gets 0. For
    // example, ("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", 2500) sends N=2500 and S=0. Any
    // property other than the NS one is treated as the WE pair.
    void pulse(const char* property, const char* element, double ms) {
        const bool ns = std::string(property) == "TELESCOPE_TIMED_GUIDE_NS";
        const char* first = ns ? "TIMED_GUIDE_N" : "TIMED_GUIDE_W";
        const char* second = ns ? "TIMED_GUIDE_S" : "TIMED_GUIDE_E";
        h->newNumbers(dev, property, {{first, element == std::string(first) ? ms : 0},
                                      {second, element == std::string(second) ? ms : 0}});
    }
    // Commands without a reply reach the simulator late: an exchange first settles them.
    std::size_t settledMark() {
        double v = 0;
        // The :GR# query is used because it gets a reply. A zero return shows the read succeeded,
        // which also means every earlier unanswered command has reached the simulator.
        EXPECT_EQ(getCommandSexa(lx200::activeMountForTests()->portFd, &v, ":GR#"), 0);
        return mark();
    }
    std::string text(const std::string& property, const std::string& element) {
        const auto* e = lastElement(property, element);
        return e ? e->value : "<none>";
    }
};

}  // namespace

// The start-up sequence runs in this order: version, position, precision toggle, site and time
// reads, then tracking off (:RT9#) and the guide rate (:RG1#). The mount ends unparked and idle.
TEST_F(HC8406Test, ConnectReadsPositionSiteAndTimeThenUnparksAndStopsTracking) {
    HC8406Probe* m = startHC();
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(sent(0, (Commands{":V#", ":GR#", ":U#", ":GR#", ":Gt#", ":Gg#", ":GG#", ":GL#", ":GC#", ":RT9#",
                                  ":RG1#"})));
    EXPECT_FALSE(m->isParked());
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_IDLE);
}

TEST_F(HC8406Test, TheControllersTimeIsItsLocalTimeLessItsOffsetInAnyZone) {
    // Two of these zones observe daylight saving time. The offset and the UTC value must still
    // come out the same, so the driver's reading cannot depend on the host's zone.
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        zanttest::ScopedEnv tz("TZ", std::string(zone));
        tzset();
        startHC();
        ASSERT_TRUE(connectPty());
        EXPECT_EQ(text("TIME_UTC", "OFFSET"), "+05:00:00");
        // The simulated controller's local time is the host's UTC.
        std::tm fields{};
        ASSERT_NE(strptime(text("TIME_UTC", "UTC").c_str(), "%Y-%m-%dT%H:%M:%S", &fields), nullptr) << zone;
        const double shown = static_cast<double>(timegm(&fields));
        // The shown UTC is the controller's local time (the host's UTC) less the +5 h offset,
        // allowed within 5 seconds of the clock.
        EXPECT_NEAR(shown, static_cast<double>(std::time(nullptr) - 5 * 3600), 5) << zone;
        // Tears down inside the loop so each zone gets a fresh driver and simulator.
        TearDown();
    }
    // Runs once the ScopedEnv has restored TZ, so later code sees the host's own zone again.
    tzset();

    mountsim::MountModel model = lowPrecisionModel();
    // An unparsable offset must produce the error message and publish no TIME_UTC at all.
    model.ioptron.utcOffset = "junk";
    startHC(model);
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(h->sawMessage("Error reading UTC offset from Telescope."));
    EXPECT_FALSE(h->last(Kind::Set, "TIME_UTC").has_value());
}

// Each case pairs a client request with the controller code it must produce. Solar maps to 1,
// lunar to 0, sidereal to 2 and tracking off to 9. Tracking on is requested after sidereal has
// been chosen and sends :RT2#.
TEST_F(HC8406Test, RatesAndTrackModesGoOutInTheControllersNumbers) {
    startHC();
    ASSERT_TRUE(connectPty());
    struct Case {
        std::function<void()> ask;
        Commands wire;
    } cases[] = {
        {[&] { h->newSwitches(dev, "CENTER_RATE", {{"600x", SWITCH_ON}}); }, {":RC2#"}},
        {[&] { h->newSwitches(dev, "GUIDE_RATE", {{"1.0x", SWITCH_ON}}); }, {":RG2#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_MODE", {{"TRACK_SOLAR", SWITCH_ON}}); }, {":RT1#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_MODE", {{"TRACK_LUNAR", SWITCH_ON}}); }, {":RT0#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_MODE", {{"TRACK_SIDEREAL", SWITCH_ON}}); }, {":RT2#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_STATE", {{"TRACK_OFF", SWITCH_ON}}); }, {":RT9#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_STATE", {{"TRACK_ON", SWITCH_ON}}); }, {":RT2#"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Settling before each request keeps late, unanswered commands from the previous case out
        // of this case's window.
        const auto before = settledMark();
        cases[i].ask();
        EXPECT_TRUE(sent(before, cases[i].wire)) << i;
        // Choosing a centering rate also switches the cursor move mode to the centering speed.
        // Choosing a guide rate (case 1) switches it to the guide speed.
        if (i == 0) {
            EXPECT_EQ(text("CURSOR_MOVE_MODE", "USE_CENTERING_SPEED"), "On");
        }
        if (i == 1) {
            EXPECT_EQ(text("CURSOR_MOVE_MODE", "USE_GUIDE_SPEED"), "On");
        }
    }
}

TEST_F(HC8406Test, ASlewEndsAtTheTargetAfterAPauseByTheCoordinateChoice) {
    struct Case {
        const char* choice;
        ZANT::Telescope::TelescopeStatus end;
        const char* track;
        const char* message;
    } cases[] = {{"SLEW", ZANT::Telescope::MOUNT_IDLE, ":RT9#", "Slew is complete. IDLE"},
                 {"TRACK", ZANT::Telescope::MOUNT_TRACKING, ":RT2#", "Slew is complete. TRACKING"}};
    for (const auto& c : cases) {
        mountsim::MountModel model = lowPrecisionModel();
        // A fast simulated slew reaches the target within a few polls.
        model.slewSpeed = 2000;
        HC8406Probe* m = startHC(model);
        ASSERT_TRUE(connectPty());
        setCoordMode(c.choice);
        // Off the low-precision grid: the controller holds 05:35.2 and 00:30'.
        const auto before = mark();
        sendTarget(5 + 35.17 / 60, 0.51);
        ASSERT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING);
        ASSERT_TRUE(pollUntil([&] { return m->mountStatus != ZANT::Telescope::MOUNT_SLEWING; }));
        EXPECT_EQ(m->mountStatus, c.end) << c.choice;
        // The slew end calls the pause hook once, asking for 1000 ms.
        EXPECT_EQ(m->pauses, std::vector<int>{1000});
        EXPECT_TRUE(h->sawMessage(c.message));
        // After the slew command, the coordinate choice decides what follows: SLEW turns tracking
        // off with :RT9#, and TRACK resumes sidereal tracking with :RT2#.
        EXPECT_TRUE(inOrderSince(before, {":MS#", c.track}));
        TearDown();
    }
}

TEST_F(HC8406Test, ParkEndsAtTheNextPollAndTimeAndSiteGoOutInTheirForms) {
    HC8406Probe* m = startHC();
    ASSERT_TRUE(connectPty());
    auto before = settledMark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    // Parking sends :KA#, but the mount is not yet flagged as parked.
    EXPECT_TRUE(sent(before, {":KA#"}));
    // Advancing 1000 ms runs one poll, and that poll completes the park.
    h->advance(1000);
    EXPECT_TRUE(m->isParked());

    before = mark();
    h->newTexts(dev, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
    // The local time is UTC plus the offset (10:00 + 2 = 12:00:00). The date goes out as
    // month:day:two-digit year, and the offset as a signed two-digit value.
    EXPECT_TRUE(sent(before, {":SL 12:00:00#", ":SC 03:15:21#", ":SG +02#"}));
    EXPECT_EQ(lastState("TIME_UTC"), STATE_OK);

    for (const auto& [longitude, wire] : std::vector<std::pair<double, std::string>>{
             {350, ":Sg 010*00:00#"}, {10, ":Sg 350*00:00#"}, {0, ":Sg 000*00:00#"}}) {
        before = mark();
        h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", 45}, {"LONG", longitude}, {"ELEV", 0}});
        EXPECT_TRUE(sent(before, {wire, ":St +45*00:00#"})) << longitude;
    }
}

// Pulses split into chunks of at most 999 ms, with the remainder sent last. For 2500 ms that gives
// 999 + 999 + 502, and for 1000 ms it gives 999 + 001.
TEST_F(HC8406Test, LongPulsesGoOutInChunksASecondApart) {
    struct Case {
        const char* property;
        const char* element;
        int ms;
        Commands chunks;
    } cases[] = {
        {"TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", 2500, {":Mn999#", ":Mn999#", ":Mn502#"}},
        {"TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", 1000, {":Mn999#", ":Mn001#"}},
        {"TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_W", 500, {":Mw500#"}},
    };
    startHC();
    ASSERT_TRUE(connectPty());
    // With pulse commands on, guiding goes out as :M<direction><ms># commands. The helper below
    // keeps only those commands.
    h->newSwitches(dev, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    auto pulsesSince = [&](std::size_t from) {
        Commands out;
        for (const auto& command : since(from))
            if (command.rfind(":M", 0) == 0) out.push_back(command);
        return out;
    };
    for (const auto& c : cases) {
        const auto before = settledMark();
        pulse(c.property, c.element, c.ms);
        EXPECT_TRUE(sent(before, {c.chunks[0]})) << c.ms;
        for (std::size_t i = 1; i < c.chunks.size(); ++i) {
            const auto gap = settledMark();
            // No chunk may go out at 999 ms; the next one is due exactly 1000 ms after the
            // previous chunk.
            h->advance(999);
            (void)settledMark();
            EXPECT_TRUE(pulsesSince(gap).empty()) << c.ms;
            const auto chunk = settledMark();
            h->advance(1);
            (void)settledMark();
            EXPECT_EQ(pulsesSince(chunk), Commands{c.chunks[i]}) << c.ms;
        }
        // Lets any leftover chunk timers finish so they cannot leak into the next case.
        h->advance(3000);
    }
}

TEST_F(HC8406Test, TheLoopServesOthersDuringAPulseAndANewPulseAbortOrDisconnectEndsIt) {
    startHC();
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    auto before = settledMark();
    pulse("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", 2500);
    // The client's request and the poll are served at once, before the next chunk.
    h->newSwitches(dev, "CENTER_RATE", {{"12x", SWITCH_ON}});
    EXPECT_EQ(lastState("CENTER_RATE"), STATE_OK);
    h->advance(1000);
    (void)settledMark();
    // Between the first two chunks, the loop also sent the rate change and the poll's :GD#.
    EXPECT_TRUE(inOrderSince(before, {":Mn999#", ":RC0#", ":GD#", ":Mn999#"}));

    // A new pulse on the axis replaces the rest of the old one.
    before = settledMark();
    // A south pulse on the same axis cancels the remaining north chunks. After 3000 ms no further
    // :Mn999# goes out, and the new pulse is sent once.
    pulse("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_S", 300);
    h->advance(3000);
    EXPECT_EQ(countSince(before, ":Mn999#"), 0u);
    EXPECT_EQ(countSince(before, ":Ms300#"), 1u);

    pulse("TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", 2500);
    h->newSwitches(dev, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    // The mark is taken after the abort, so the first chunk, sent before the abort, is not
    // counted. Neither later chunk may follow.
    before = settledMark();
    h->advance(3000);
    EXPECT_EQ(countSince(before, ":Me999#") + countSince(before, ":Me502#"), 0u);

    pulse("TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", 2500);
    (void)settledMark();
    // Disconnecting cancels the pending chunks, just as the abort did.
    disconnect();
    before = mark();
    h->advance(3000);
    EXPECT_EQ(countSince(before, ":Me999#") + countSince(before, ":Me502#"), 0u);
}

TEST_F(HC8406Test, SimulationShowsTheFixedControllerTime) {
    startHC();
    // The format is set before connecting. Seeing it unchanged afterwards shows that no format
    // query replaced it.
    controller_format = PRECISION_LOW;
    h->newSwitches(dev, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    ASSERT_TRUE(connect());
    // In simulation the controller reports a fixed time and offset rather than reading them from a
    // port.
    EXPECT_EQ(text("TIME_UTC", "UTC"), "1979-06-25T03:30:30");
    EXPECT_EQ(text("TIME_UTC", "OFFSET"), "3");
    // The time line goes through the logger, not bare to the driver log; and no format query
    // went to the port that simulation never opens.
    EXPECT_TRUE(h->logLines().empty());
    EXPECT_EQ(getLX200Format(), PRECISION_LOW);
    h->newSwitches(dev, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    pulse("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", 2500);
    h->advance(3000);
    // Nothing at all reaches the simulator in simulation, not even the pulse.
    EXPECT_TRUE(since(0).empty());
}
