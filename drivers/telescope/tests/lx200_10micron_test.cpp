// The 10Micron mount against the simulated controller on a real pseudo-terminal: the connection
// and its reads, the "#:Ginfo#" poll, park and unpark, the refraction model, the alignment-model
// building, the ISO date, simulation, and the program started under the dialect's name.
#include "lx200_10micron.h"

#include "mountfixture.h"
#include "zant/tty.h"
#include "zanttest/child.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using namespace std::chrono_literals;

namespace {

// Device name used in every property message these tests send.
constexpr const char* TEN = "10micron";

// Lifts protected members into public view so the tests can check internal state directly.
class ProbeTen : public LX200_10MICRON {
public:
    using LX200_10MICRON::alignmentState;
    using LX200_10MICRON::ginfo;
    using LX200_10MICRON::previousGstat;
    using LX200_10MICRON::siderealTime;
};

class TenMicronTest : public MountTest {
protected:
    // Builds the simulator and a harness under the program's name. Ownership of the probe moves to
    // the active-mount slot, and the raw pointer is kept for assertions. The function then asks
    // for properties so the definitions are recorded.
    ProbeTen* start(mountsim::MountModel model = {}) {
        sim = mountsim::makeSimulator("lx200_10micron", model);
        h = std::make_unique<zant::Harness>("zant_lx200_10micron");
        auto owned = std::make_unique<ProbeTen>();
        ProbeTen* m = owned.get();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        return m;
    }
    // Succeeds only when the last CONNECTION update reports state OK.
    bool connectPty() {
        h->newTexts(TEN, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        h->newSwitches(TEN, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(Kind::Set, "CONNECTION");
        return c && c->state == STATE_OK;
    }
    // Sets the line the simulator will answer to the next #:Ginfo#.
    void ginfo(const std::string& line) {
        sim->updateModel([&](mountsim::MountModel& m) { m.tenMicronGinfo = line; });
    }
    // Clears the record first, so the result reflects only this poll. One 1000 ms advance runs one
    // poll, and the function reports whether that poll published a position.
    bool poll() {
        h->clear();
        h->advance(1000);
        return h->last(Kind::Set, "EQUATORIAL_EOD_COORD").has_value();
    }
    bool saw(const std::string& text) { return h->sawMessage(text); }
};

}  // namespace

TEST_F(TenMicronTest, ConnectSetsUltraPrecisionThenReadsProductRefractionModelsSiteAndTime) {
    start();
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(saw("Setting Ultra Precision Mode."));
    // The connection uses #:U2# to enter ultra precision; the plain :U# toggle must never be sent.
    // The "\x06" entry is the mount-type query byte sent ahead of the position reads.
    EXPECT_TRUE(inOrderSince(0, {"#:U2#", "#:GVP#", "#:GVZ#", "#:GVN#", "#:GVD#", "#:GVT#", "\x06", ":GR#", ":GT#",
                                 "#:GRTMP#", "#:GRPRS#", "#:modelcnt#", "#:getalst#", ":Gt#", ":Gg#", ":GG#", ":GL#",
                                 ":GC#"}));
    EXPECT_EQ(countSince(0, ":U#"), 0u);
    EXPECT_EQ(lastElement("PRODUCT_INFO", "FIRMWARE_DATE")->value, "2020-03-19T12:00:00");
    EXPECT_TRUE(saw("Product:Simulated Mount Control box:Simulated Box Firmware:2.16.9 of 2020-03-19T12:00:00"));
    EXPECT_DOUBLE_EQ(lastElement("REFRACTION_MODEL_TEMPERATURE", "TEMPERATURE")->number, 12.5);
    EXPECT_TRUE(saw("RefractionModelTemperature is +012.5 degrees C"));
    EXPECT_NEAR(lastElement("REFRACTION_MODEL_PRESSURE", "PRESSURE")->number, 1013.2, 1e-4);
    EXPECT_DOUBLE_EQ(lastElement("MODEL_COUNT", "COUNT")->number, 3);
    EXPECT_TRUE(saw("3 Alignment Models"));
    EXPECT_DOUBLE_EQ(lastElement("ALIGNMENT_POINTS", "COUNT")->number, 12);
    // These base-driver properties must not be defined for this mount.
    for (const char* absent : {"Sites", "Site Name", "FOCUS_MOTION"}) EXPECT_FALSE(h->last(Kind::Define, absent)) << absent;
    // "Alignment" is this class's model switch, never the base's alignment mode.
    auto align = h->last(Kind::Define, "Alignment");
    ASSERT_TRUE(align);
    EXPECT_TRUE(align->element("Start"));
    // Every published Alignment update carries the Start element, so the switch stays this class's
    // model control.
    for (const auto& e : h->find(Kind::Set, "Alignment")) EXPECT_TRUE(e.element("Start"));
}

TEST_F(TenMicronTest, AnUnknownMonthGivesMonthZero) {
    mountsim::MountModel model;
    model.tenMicronFirmwareDate = "Foo 19 2020";
    start(model);
    ASSERT_TRUE(connectPty());
    // An unknown month name gives month 00 in the date instead of failing the connection.
    // Lowercase "dec" still maps to 12.
    EXPECT_EQ(lastElement("PRODUCT_INFO", "FIRMWARE_DATE")->value, "2020-00-19T12:00:00");
    EXPECT_EQ(LX200_10MICRON::monthToNumber("dec"), 12);
}

TEST_F(TenMicronTest, GinfoPollSetsStatusPierSideAndPosition) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    // The fields read here are RA, DEC and pier side, with the seventh field being the status
    // code. Status 0 gives tracking.
    ginfo("12.5,45.2,W,180.0,45.0,2458849.5,0,0#");
    ASSERT_TRUE(poll());
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);
    EXPECT_TRUE(saw("Gstat initialized at 0"));
    EXPECT_DOUBLE_EQ(lastElement("EQUATORIAL_EOD_COORD", "RA")->number, 12.5);
    // DEC is compared against a float-rounded 45.2 because the driver holds it at float precision.
    EXPECT_DOUBLE_EQ(lastElement("EQUATORIAL_EOD_COORD", "DEC")->number, static_cast<double>(45.2f));
    EXPECT_EQ(lastElement("TELESCOPE_PIER_SIDE", "PIER_WEST")->value, "On");
    // A west pier sets the minimal alignment point's side to 1.
    EXPECT_DOUBLE_EQ(lastElement("MINIMAL_NEW_ALIGNMENT_POINT_RO", "MSIDE")->number, 1);
    EXPECT_GE(m->siderealTime, 0);
    EXPECT_TRUE(sim->transcript().hasSubsequence({"#:Ginfo#", "#:GS#"}));

    struct Case {
        const char* line;
        ZANT::Telescope::TelescopeStatus status;
    } cases[] = {{"1,2,E,0,0,0,2,0#", ZANT::Telescope::MOUNT_PARKING},
                 {"1,2,e,0,0,0,4,0#", ZANT::Telescope::MOUNT_SLEWING},
                 {"1,2,E,0,0,0,7,0#", ZANT::Telescope::MOUNT_IDLE},
                 {"1,2,E,0,0,0,5,0#", ZANT::Telescope::MOUNT_PARKED}};
    for (const auto& c : cases) {
        ginfo(c.line);
        ASSERT_TRUE(poll()) << c.line;
        EXPECT_EQ(m->mountStatus, c.status) << c.line;
        EXPECT_EQ(lastElement("TELESCOPE_PIER_SIDE", "PIER_EAST")->value, "On") << c.line;
    }
    EXPECT_TRUE(m->isParked());

    // Status 42 is unknown. Each poll then publishes no position and logs the change again. The
    // remembered previous status stays at 5, the last one known.
    ginfo("1,2,E,0,0,0,42,0#");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(poll());
        EXPECT_TRUE(saw("Gstat changed from 5 to 42"));
    }
    EXPECT_EQ(m->previousGstat, 5);
}

TEST_F(TenMicronTest, ShortEmptyNoiseSilentAndOverlongRepliesFailWithoutHarm) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    ginfo("12.5,45.2,W,180.0,45.0,2458849.5,0,0#");
    ASSERT_TRUE(poll());
    // A reply that stops after three fields still updates the position. The status then reads 0.
    ginfo("3.5,10.0,E#");  // used with the fields it filled
    ASSERT_TRUE(poll());
    EXPECT_DOUBLE_EQ(lastElement("EQUATORIAL_EOD_COORD", "RA")->number, 3.5);
    EXPECT_EQ(m->ginfo.gstat, 0);
    for (const char* bad : {"#", "abc#"}) {
        ginfo(bad);
        EXPECT_FALSE(poll()) << bad;
    }
    ginfo("");
    // After an empty line, three faults follow: silence, a missing terminator, and a 100-character
    // reply. Each one fails the poll without stopping later polls, as the final good line shows.
    sim->injectFault("#:Ginfo#", mountsim::Fault::silence());
    EXPECT_FALSE(poll());
    sim->injectFault("#:Ginfo#", mountsim::Fault::noTerminator());
    EXPECT_FALSE(poll());
    sim->injectFault("#:Ginfo#", mountsim::Fault::overLong(100));
    EXPECT_FALSE(poll());
    ginfo("4.5,11.0,E,0,0,0,0,0#");
    EXPECT_TRUE(poll());
    EXPECT_DOUBLE_EQ(lastElement("EQUATORIAL_EOD_COORD", "RA")->number, 4.5);
}

TEST_F(TenMicronTest, ParkAndUnpark) {
    mountsim::MountModel model;
    model.dec = 10;
    // A low dec and a slow slew make the park take several polls before it completes.
    model.slewSpeed = 30;
    auto* m = start(model);
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->newSwitches(TEN, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(saw("Parking."));
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    EXPECT_TRUE(inOrderSince(before, {"#:KA#"}));
    h->newSwitches(TEN, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_TRUE(saw("Unparking."));
    EXPECT_FALSE(m->isParked());
    // Unparking clears the flag at once, and #:PO# reaches the mount within 2 seconds.
    EXPECT_TRUE(sim->transcript().waitForCount("#:PO#", 1, 2000ms));
}

TEST_F(TenMicronTest, RefractionModelValues) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newNumbers(TEN, "REFRACTION_MODEL_TEMPERATURE", {{"TEMPERATURE", 12.5}});
    EXPECT_EQ(lastState("REFRACTION_MODEL_TEMPERATURE"), STATE_OK);
    EXPECT_TRUE(saw("RefractionModelTemperature set to +012.5 degrees C"));
    h->newNumbers(TEN, "REFRACTION_MODEL_PRESSURE", {{"PRESSURE", 1013.2}});
    h->newNumbers(TEN, "REFRACTION_MODEL_PRESSURE", {{"PRESSURE", 900}});
    // Pressure goes out with four integer digits and one decimal, so 900 becomes 0900.0.
    // Temperature goes out signed, with three integer digits.
    EXPECT_TRUE(sent(before, {"#:SRTMP+012.5#", "#:SRPRS1013.2#", "#:SRPRS0900.0#"}));
    before = mark();
    // An out-of-range pressure is rejected before anything is written to the port.
    h->newNumbers(TEN, "REFRACTION_MODEL_PRESSURE", {{"PRESSURE", 1e7}});
    EXPECT_TRUE(nothingSentSince(before));
    sim->updateModel([](mountsim::MountModel& m) { m.tenMicronRefuse = true; });
    h->newNumbers(TEN, "REFRACTION_MODEL_TEMPERATURE", {{"TEMPERATURE", 12.5}});
    EXPECT_EQ(lastState("REFRACTION_MODEL_TEMPERATURE"), STATE_ALERT);
    EXPECT_TRUE(saw("SetRefractionModelTemperature error"));
}

TEST_F(TenMicronTest, AlignmentModelBuilding) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newNumbers(TEN, "NEW_ALIGNMENT_POINT", {{"MRA", 12.5}});
    // Adding a point before an alignment has started is refused locally: nothing is sent and no
    // update is published.
    EXPECT_TRUE(saw("Cannot add alignment points yet, need to start a new alignment first"));
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_FALSE(h->last(Kind::Set, "NEW_ALIGNMENT_POINT"));

    sim->updateModel([](mountsim::MountModel& mm) { mm.tenMicronRefuse = true; });
    h->newSwitches(TEN, "Alignment", {{"Start", SWITCH_ON}});
    EXPECT_EQ(lastState("Alignment"), STATE_ALERT);
    EXPECT_TRUE(saw("New alignment start error"));
    // A refused start leaves the alignment state at 0.
    EXPECT_EQ(m->alignmentState, 0);
    sim->updateModel([](mountsim::MountModel& mm) { mm.tenMicronRefuse = false; });
    h->newSwitches(TEN, "Alignment", {{"Start", SWITCH_ON}});
    EXPECT_EQ(lastState("Alignment"), STATE_OK);
    EXPECT_TRUE(saw("New Alignment started"));

    sim->updateModel([](mountsim::MountModel& mm) { mm.newAlignmentPoints = 4; });
    before = mark();
    h->newNumbers(TEN, "NEW_ALIGNMENT_POINT", {{"MRA", 12.5}, {"MDEC", 45.2}, {"MSIDE", 1}, {"SIDTIME", 6.5},
                                               {"PRA", 12.51}, {"PDEC", 45.25}});
    // Values are converted to sexagesimal. PRA 12.51 h gives 0.51 × 60 = 30.6 min, which is
    // 12:30:36.0. PDEC 45.25 gives 45:15:00. MSIDE 1 gives W, and SIDTIME 6.5 gives 6:30:00.0.
    EXPECT_TRUE(inOrderSince(before, {"#:newalpt12:30:00.0,45:12:00,W,12:30:36.0,45:15:00,6:30:00.0#"}));
    // The new count, 5, comes from the mount's reply after the point was added.
    EXPECT_DOUBLE_EQ(lastElement("NEW_ALIGNMENT_POINTS", "COUNT")->number, 5);
    EXPECT_EQ(lastState("NEW_ALIGNMENT_POINT"), STATE_OK);

    // The short form takes the last poll's position, pier and sidereal time.
    ginfo("12.5,45.2,W,180.0,45.0,2458849.5,0,0#");
    ASSERT_TRUE(poll());
    before = mark();
    h->newNumbers(TEN, "MINIMAL_NEW_ALIGNMENT_POINT", {{"PRA", 12.51}, {"PDEC", 45.25}});
    const auto cmds = since(before);
    ASSERT_FALSE(cmds.empty());
    // The short form reuses the polled RA, DEC and pier side. Only the prefix is checked because
    // the trailing sidereal time comes from the mount's clock.
    EXPECT_EQ(cmds.back().rfind("#:newalpt12:30:00.0,45:12:00,W,12:30:36.0,45:15:00,", 0), 0u) << cmds.back();

    sim->updateModel([](mountsim::MountModel& mm) { mm.tenMicronRefuse = true; });
    h->newNumbers(TEN, "NEW_ALIGNMENT_POINT", {{"MRA", 1}});
    EXPECT_TRUE(saw("AddSyncPoint error"));
    EXPECT_EQ(lastState("NEW_ALIGNMENT_POINT"), STATE_ALERT);
    sim->updateModel([](mountsim::MountModel& mm) { mm.tenMicronRefuse = false; });

    before = mark();
    h->newSwitches(TEN, "Alignment", {{"End", SWITCH_ON}});
    h->newSwitches(TEN, "Alignment", {{"Del", SWITCH_ON}});
    h->newSwitches(TEN, "Alignment", {{"Idle", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {"#:endalig#", "#:delalig#"}));
    EXPECT_TRUE(saw("Alignment state is IDLE"));
    // Choosing Idle returns the alignment state to 0.
    EXPECT_EQ(m->alignmentState, 0);

    h->newTexts(TEN, "NEW_MODEL_NAME", {{"NAME", "m1"}});
    EXPECT_TRUE(saw("Model saved with name m1"));
}

TEST_F(TenMicronTest, DateGoesOutInIsoFormAndGuidingWorksWithoutSlewRates) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newTexts(TEN, "TIME_UTC", {{"UTC", "2024-01-31T10:00:00"}, {"OFFSET", "0"}});
    // The date goes out in year-month-day form with no separators beyond the dashes.
    EXPECT_TRUE(inOrderSince(before, {":SC2024-01-31#"}));
    EXPECT_TRUE(saw("Time updated, updating planetary data..."));
    sim->updateModel([](mountsim::MountModel& mm) { mm.tenMicronRefuse = true; });
    h->newTexts(TEN, "TIME_UTC", {{"UTC", "2024-01-31T10:00:00"}, {"OFFSET", "0"}});
    EXPECT_TRUE(saw("Error setting local date."));

    h->newSwitches(TEN, "Use Pulse Cmd", {{"Off", SWITCH_ON}});
    before = mark();
    h->newNumbers(TEN, "TELESCOPE_TIMED_GUIDE_WE", {{"TIMED_GUIDE_E", 200}});
    h->advance(200);
    // With pulse commands off, guiding starts motion with :Me# and stops it with :Qe# once the 200
    // ms have passed.
    EXPECT_TRUE(sent(before, {":Me#", ":Qe#"}));
}

TEST_F(TenMicronTest, SimulationConnectsWithoutWritingAndParksAtOnce) {
    auto* m = start();
    h->newSwitches(TEN, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(TEN, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_TRUE(saw("Simulate Connect."));
    h->advance(2000);
    EXPECT_TRUE(h->last(Kind::Set, "EQUATORIAL_EOD_COORD"));
    // Simulation supplies a fixed latitude of 29.5 without asking the mount.
    EXPECT_DOUBLE_EQ(lastElement("GEOGRAPHIC_COORD", "LAT")->number, 29.5);
    h->newSwitches(TEN, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(m->isParked());
    h->newSwitches(TEN, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_FALSE(m->isParked());
    // The transcript stays empty, so nothing was written to the mount in simulation.
    EXPECT_TRUE(sim->transcript().entries().empty());
}

TEST(TenMicronProgram, StartedUnderItsNameConnectsAndPolls) {
    auto sim = mountsim::makeSimulator("lx200_10micron");
    const std::string port = sim->servePty();
    zanttest::TempDir home;
    const std::string program = std::string(LX200_PROGRAM_PATH);
    // The program is run under this name from the same directory as LX200_PROGRAM_PATH.
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200_10micron";
    // HOME and ZANTPREFIX point at a temporary directory, so the child reads no configuration from
    // the user's own files.
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    ASSERT_TRUE(child.writeLine("<getp/>"));
    EXPECT_NE(child.readUntilContains("DRIVER_INFO", zanttest::Millis(10000)).find(TEN), std::string::npos);
    const std::string dev = std::string("d=\"") + TEN + "\"";
    ASSERT_TRUE(child.writeLine("<newt " + dev + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>"));
    ASSERT_TRUE(child.writeLine("<news " + dev + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>"));
    // Two #:Ginfo# polls within 20 seconds show that the polling timer is running in the real
    // process.
    EXPECT_TRUE(sim->transcript().waitForCount("#:Ginfo#", 2, zanttest::Millis(20000))) << child.stderrText();
    child.closeInput();
    // Closing the child's input must make it exit with status 0.
    EXPECT_EQ(child.wait(zanttest::Millis(10000)), 0);
    EXPECT_NE(child.stderrText().find("initializing for 10Micron mount..."), std::string::npos);
}
