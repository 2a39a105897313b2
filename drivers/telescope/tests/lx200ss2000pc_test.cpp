// The SkySensor2000PC against its simulator profile: the reduced connect, the date and offset
// sent only when they differ with the date's three-part answer, its site forms, slew end by
// accuracy, park by an Alt/Az slew ending in land alignment, unpark, and simulation.
#include "lx200ss2000pc.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mountfixture.h"
#include "lx200fs2.h"
#include "zant/sexa.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// Adds SkySensor helpers to the shared mount fixture. Each test starts the lx200ss2000pc dialect
// and, where it needs to, writes park data first and replaces the simulator's reply to one
// command. Tests that loop call TearDown themselves at the end of each pass, so the next pass
// starts a new mount and simulator.
class SS2000PCTest : public MountTest {
protected:
    // Uses the low-precision model unless a test passes its own, and returns the typed driver so
    // tests can read its members directly.
    LX200SS2000PC* startSS(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<LX200SS2000PC>("lx200ss2000pc", model);
    }
    // Must run before startSS so the driver started afterwards finds the file. a1 is the azimuth
    // and a2 the altitude of the park point, in degrees.
    void writeParkData(bool parked, double az, double alt) {
        std::filesystem::create_directories(home.home() + "/.zant");
        std::ofstream(home.home() + "/.zant/ParkData.xml")
            << "<parkdata>\n<park d=\"SkySensor2000PC\" parked=\"" << (parked ? 1 : 0) << "\" a1=\"" << az
            << "\" a2=\"" << alt << "\"/>\n</parkdata>\n";
    }
    // UTC is fixed at 10:00, so only the offset moves the local time: "-5" gives ":SL 05:00:00#"
    // and "-5.5" gives ":SL 04:30:00#".
    void setTime(const char* offset) {
        h->newTexts(dev, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", offset}});
    }
    // The garbage fault makes the simulator answer `command` with exactly `reply`, so a test can
    // script the controller's date and offset.
    void answer(const std::string& command, const std::string& reply) {
        sim->injectFault(command, Fault::garbage(reply));
    }
};

// The high slew speed lets parks and gotos end within the polls' virtual-time bound.
mountsim::MountModel fastModel() {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 2000;
    return model;
}

}  // namespace

// The expected wire is exact. After the acknowledge comes an RA read, then ":U#" and a second RA
// read, then the site, offset, local time and date reads and nothing else.
TEST_F(SS2000PCTest, ConnectReadsOnlyPositionSiteAndTime) {
    mountsim::MountModel model;  // high precision, answers to ":U#"
    model.precision = mountsim::Precision::Low;
    startSS(model);
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(since(0), (Commands{"\x06", ":GR#", ":U#", ":GR#", ":Gt#", ":Gg#", ":GG#", ":GL#", ":GC#"}));
}

// The controller's offset has the opposite sign, so an offset of -5 matches "+05#". In case one
// the date and offset both match, so only the time is set. In case two both differ, so ":SC" and
// ":SG" follow. In case three an unreadable date counts as different, and ":SG +05#" still goes
// out for -5.5.
TEST_F(SS2000PCTest, DateAndOffsetGoOutOnlyWhenTheControllersDiffer) {
    startSS();
    ASSERT_TRUE(connectPty());
    struct Case {
        const char* date;
        const char* offsetReply;
        const char* offset;
        Commands wire;
    } cases[] = {
        {"03/15/21#", "+05#", "-5", {":SL 05:00:00#", ":GC#", ":GG#"}},
        {"03/14/21#", "+04#", "-5", {":SL 05:00:00#", ":GC#", ":SC 03/15/21#", ":GG#", ":SG +05#"}},
        {"garbage#", "+05#", "-5.5", {":SL 04:30:00#", ":GC#", ":SC 03/15/21#", ":GG#", ":SG +05#"}},
    };
    // The reply is scripted before the mark, and the events are cleared, so each case is judged
    // only on its own wire and messages.
    for (const auto& c : cases) {
        answer(":GC#", c.date);
        answer(":GG#", c.offsetReply);
        const auto before = mark();
        h->clear();
        setTime(c.offset);
        EXPECT_TRUE(sent(before, c.wire)) << c.date;
        EXPECT_TRUE(h->sawMessage("Time updated.")) << c.date;
    }
}

// The date command gets a status, a first line and a last line, and each part is scripted on its
// own. Twenty-four blanks with no end marker pass as success, but other text fails.
TEST_F(SS2000PCTest, TheDateAnswerIsCheckedPartByPart) {
    struct Case {
        const char* what;
        std::function<void(mountsim::MountModel&)> script;
        bool ok;
        const char* message;  // null: none
    } cases[] = {
        {"status 0", [](mountsim::MountModel& m) { m.skySensor.dateStatus = "0"; }, false, nullptr},
        {"first line", [](mountsim::MountModel& m) { m.skySensor.dateLine = "Foo#"; }, false,
         "Received unexpected first line 'Foo#'."},
        {"blanks without end", [](mountsim::MountModel& m) { m.skySensor.dateLastLine = std::string(24, ' '); },
         true, nullptr},
        {"other text without end", [](mountsim::MountModel& m) { m.skySensor.dateLastLine = "xx"; }, false,
         "Received unexpected second line 'xx'."},
    };
    // Each case needs its own model, so it starts a new mount and tears it down at the end of the
    // pass.
    for (const auto& c : cases) {
        mountsim::MountModel model = lowPrecisionModel();
        c.script(model);
        startSS(model);
        ASSERT_TRUE(connectPty());
        // This date differs from the local date being set, so ":SC" is sent and its three-part
        // answer is read.
        answer(":GC#", "03/14/21#");
        h->clear();
        setTime("-5");
        EXPECT_EQ(h->sawMessage("Error setting local date."), !c.ok) << c.what;
        if (c.message) {
            EXPECT_TRUE(h->sawMessage(c.message)) << c.what;
        }
        // A refusal in the status alone fails the update without any "unexpected" line being
        // logged.
        if (!c.ok && !c.message) {
            EXPECT_FALSE(h->sawMessage("unexpected")) << c.what;
        }
        TearDown();
    }
}

// An empty last line makes the driver wait. The test measures real time to show the wait lasts ten
// seconds, not the general timeout.
TEST_F(SS2000PCTest, TheLastLineOfTheDateAnswerIsAwaitedTenSeconds) {
    mountsim::MountModel model = lowPrecisionModel();
    model.skySensor.dateLastLine = "";
    startSS(model);
    ASSERT_TRUE(connectPty());
    // The general timeout is set below ten seconds so a pass cannot come from that timeout.
    setLX200TimeoutForTests(5);  // the controller's own waits
    EXPECT_EQ(LX200SS2000PC::dateLastLineTimeout(), 10);
    answer(":GC#", "03/14/21#");
    const auto started = std::chrono::steady_clock::now();
    setTime("-5");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(h->sawMessage("Error setting local date."));
}

// Two-digit years pivot between 50 and 51: "50" reads as 2050 and "51" as 1951.
TEST_F(SS2000PCTest, TwoDigitYearsAndALocalTimeRoundedToTheSecond) {
    LX200SS2000PC* m = startSS();
    ASSERT_TRUE(connectPty());
    for (const auto& [reply, year] : std::vector<std::pair<std::string, int>>{{"01/02/50#", 2050}, {"01/02/51#", 1951}}) {
        answer(":GC#", reply);
        int y = 0, mo = 0, d = 0;
        ASSERT_TRUE(m->getCalendarDate(y, mo, d));
        EXPECT_EQ(y, year);
    }
    // 59.6 s is the next minute, here the next day, not ":SL 23:59:60#".
    answer(":GC#", "03/15/21#");
    answer(":GG#", "+00#");
    const auto before = mark();
    // 23:59:59.6 rounds up to 00:00:00 of the next day. The controller's date of 03/15 then
    // differs from the new local date, so ":SC 03/16/21#" follows.
    ln_date utc{2021, 3, 15, 23, 59, 59.6};
    EXPECT_TRUE(m->updateTime(&utc, 0));
    EXPECT_TRUE(inOrderSince(before, {":SL 00:00:00#", ":GC#", ":SC 03/16/21#"}));
}

// Latitude -33.5 becomes -033*30 (33 degrees 30 minutes). Longitude is sent as 360 minus the east
// value, so 10 east gives 350*00. A zero latitude is sent as "-000*00", and 0,0 sends nothing in
// this sequence.
TEST_F(SS2000PCTest, SiteFormsAndARefusedLatitudeStopsTheUpdate) {
    startSS();
    ASSERT_TRUE(connectPty());
    struct Case {
        double latitude, longitude;
        Commands wire;
    } cases[] = {
        {-33.5, 10, {":St -033*30#", ":Sg 350*00#"}},
        {0, 0, {}},
        {45, 0, {":St +045*00#", ":Sg 000*00#"}},
        {0, 10, {":St -000*00#", ":Sg 350*00#"}},
    };
    for (const auto& c : cases) {
        const auto before = mark();
        h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", c.latitude}, {"LONG", c.longitude}, {"ELEV", 0}});
        EXPECT_TRUE(sent(before, c.wire)) << c.latitude << " " << c.longitude;
    }
    // A "0" answer to ":St" stops the update before ":Sg", so the longitude is never sent.
    sim->injectFault(mountsim::Pattern::prefix(":St"), Fault::garbage("0"));
    const auto before = mark();
    h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", 40}, {"LONG", 10}, {"ELEV", 0}});
    EXPECT_TRUE(sent(before, {":St +040*00#"}));
    EXPECT_TRUE(h->sawMessage("Error setting site latitude coordinates"));
}

// The slew ends once the position is within accuracy, with ":D#" never sent. Slew rate 1 is
// selected afterwards.
TEST_F(SS2000PCTest, ASlewEndsWithinTheAccuracyWithoutAskingTheController) {
    LX200SS2000PC* m = startSS(fastModel());
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    sendTarget(3, 20);
    ASSERT_TRUE(pollUntil([&] { return m->mountStatus == ZANT::Telescope::MOUNT_TRACKING; }));
    EXPECT_EQ(countSince(0, ":D#"), 0u);
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_1")->value, "On");
    EXPECT_TRUE(h->sawMessage("Slew is complete. Tracking..."));
}

// Runs twice: with the controller's clock even, and with it 60 s ahead. The park point of azimuth
// 180 and altitude 30 goes out as ":Sz180:00#" and ":Sa+30*00#" before ":MS#". The park ends with
// ":AL#" once the polls see the mount there.
TEST_F(SS2000PCTest, ParkSlewsToTheAltAzPointAndEndsInLandAlignment) {
    for (double clockAhead : {0.0, 60.0}) {
        writeParkData(false, 180, 30);
        mountsim::MountModel model = fastModel();
        model.clockSkew = clockAhead;  // the controller's clock agrees with the driver's
        LX200SS2000PC* m = startSS(model);
        ASSERT_TRUE(connectPty());
        const auto before = mark();
        h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
        EXPECT_TRUE(sent(before, {":Sz180:00#", ":Sa+30*00#", ":MS#"})) << clockAhead;
        EXPECT_EQ(m->eqCoordsProperty.s, STATE_BUSY);
        EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);
        // The driver's clock jumps between the park request and the polls that end it.
        if (clockAhead != 0) {
            const double ahead = clockAhead;
            ZANT::setClockForTests([ahead] {
                return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
                       ahead;
            });
        }
        ASSERT_TRUE(pollUntil([&] { return m->isParked(); })) << clockAhead;
        EXPECT_TRUE(inOrderSince(before, {":MS#", ":AL#"}));
        // Clears the clock override and the park file so the next pass starts from fresh data.
        ZANT::setClockForTests({});
        TearDown();
        std::filesystem::remove_all(home.home() + "/.zant");
    }
}

// A slew refusal code of 1 leaves the park in Alert, with the reason shown and the mount never
// marked as parking.
TEST_F(SS2000PCTest, ARefusedParkSlewIsReported) {
    mountsim::MountModel model = fastModel();
    model.slewRefusal = 1;
    LX200SS2000PC* m = startSS(model);
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(h->sawMessage("Object below horizon."));
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_ALERT);
    EXPECT_NE(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);
}

// Unpark sends ":AP#", sets the park point as azimuth and altitude, then syncs with ":CM#". A
// silent ":CM#" leaves the mount parked and reports "Sync failed."
TEST_F(SS2000PCTest, UnparkSetsPolarAlignmentAndSyncsOnTheParkPoint) {
    for (bool syncAnswers : {true, false}) {
        writeParkData(true, 180, 30);
        LX200SS2000PC* m = startSS();
        ASSERT_TRUE(connectPty());
        ASSERT_TRUE(m->isParked());
        if (!syncAnswers) sim->injectFault(":CM#", Fault::silence());
        const auto before = mark();
        h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
        EXPECT_TRUE(sent(before, {":AP#", ":Sz180:00#", ":Sa+30*00#", ":CM#"}));
        EXPECT_EQ(m->isParked(), !syncAnswers);
        if (!syncAnswers) {
            EXPECT_TRUE(h->sawMessage("Sync failed."));
        }
        TearDown();
    }
}

// Runs once for SS2000PC and once for FS2. In simulation a park and an unpark both finish without
// a single byte on the wire.
TEST_F(SS2000PCTest, SimulatedMountsParkAndUnparkWithoutTheWire) {
    for (bool fs2 : {false, true}) {
        LX200Telescope* m = fs2 ? static_cast<LX200Telescope*>(startDialect<LX200FS2>("lx200fs2"))
                                : static_cast<LX200Telescope*>(startSS());
        // The simulated slew runs on the framework clock and the park position follows the
        // sky: a fixed start on the polls' virtual time keeps the slew's length independent
        // of the hour the test runs (near 0 h of RA it goes the long way round).
        h->bindWallClock(1797530400.0);
        h->newSwitches(dev, "SIMULATION", {{"ENABLE", SWITCH_ON}});
        ASSERT_TRUE(connect());
        h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
        // This overload bounds the wait at 60 s of virtual time.
        ASSERT_TRUE(pollUntil([&] { return m->isParked(); }, std::chrono::milliseconds(60000))) << fs2;
        h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
        EXPECT_FALSE(m->isParked());
        EXPECT_TRUE(since(0).empty());
        TearDown();
    }
}
