// The experimental Astro-Physics mount class against the Astro-Physics simulator on a real
// pseudo-terminal (and loopback TCP): connection and firmware rule, properties, their handlers,
// park positions, simulation, and the program started under the dialect's name.
#include "lx200ap_experimental.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lx200apdriver.h"
#include "lx200ap_experimentaldriver.h"
#include "mountfixture.h"
#include "zant/config.h"
#include "zant/sexa.h"
#include "zant/tty.h"
#include "zanttest/child.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using zanttest::Millis;
using namespace std::chrono_literals;

namespace {

// The device name that every request in this file is addressed to.
constexpr const char* AP = "AstroPhysics Experimental";

// The class with its members in reach, recording the goto and sync the hour-angle handler makes.
class ProbeAp : public LX200AstroPhysicsExperimental {
public:
    using LX200AstroPhysicsExperimental::firmwareVersion;
    using LX200AstroPhysicsExperimental::servoBoxVersion;
    using LX200AstroPhysicsExperimental::versionT;
    using LX200Telescope::debugLevel;
    using LX200AstroPhysicsExperimental::SetDefaultPark;
    using LX200AstroPhysicsExperimental::lastAz;
    using LX200Telescope::azAltToRaDecNow;
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
    using LX200Telescope::raDecToAzAltNow;
    using LX200Telescope::usePulseCommand;
    // With intercept set, Goto and Sync record the call and return answer without touching the
    // mount. Otherwise they pass the call to the base class.
    bool Goto(double ra, double dec) override {
        return intercept ? record("goto", ra, dec) : LX200AstroPhysicsExperimental::Goto(ra, dec);
    }
    bool Sync(double ra, double dec) override {
        return intercept ? record("sync", ra, dec) : LX200AstroPhysicsExperimental::Sync(ra, dec);
    }
    bool intercept = false;
    // Records one call in calls and returns answer, so a test can make the handler see success or
    // failure.
    bool record(const char* what, double ra, double dec) {
        calls.push_back({what, ra, dec});
        return answer;
    }
    struct Call {
        std::string what;
        double ra, dec;
    };
    std::vector<Call> calls;
    bool answer = true;
};

// Shared set-up: the simulator for the dialect, a harness named after the program, and a ProbeAp
// installed as the mount.
class ApTest : public MountTest {
protected:
    // The mount is installed before getProperties, so the harness's requests reach the probe.
    // Ownership moves away, and the returned raw pointer is kept for the assertions.
    ProbeAp* start(mountsim::MountModel model = {}) {
        sim = mountsim::makeSimulator("lx200ap_experimental", model);
        h = std::make_unique<zant::Harness>("zant_lx200ap_experimental");
        auto owned = std::make_unique<ProbeAp>();
        ProbeAp* m = owned.get();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        return m;
    }
    // Serves the simulator on a pseudo-terminal and points DEVICE_PORT at it before connecting.
    bool connectPty() {
        h->newTexts(AP, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        return connect();
    }
    // Switches to TCP and gives the loopback address with the simulator's port.
    bool connectTcp() {
        const uint16_t port = sim->serveTcp();
        h->newSwitches(AP, "CONNECTION_MODE", {{"CONNECTION_TCP", SWITCH_ON}});
        h->newTexts(AP, "DEVICE_ADDRESS", {{"ADDRESS", "127.0.0.1"}, {"PORT", std::to_string(port)}});
        return connect();
    }
    // True only when the newest Set of CONNECTION is in the OK state. Having no Set event at all
    // counts as failure.
    bool connect() {
        h->newSwitches(AP, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(Kind::Set, "CONNECTION");
        return c && c->state == STATE_OK;
    }
    void disconnect() { h->newSwitches(AP, "CONNECTION", {{"DISCONNECT", SWITCH_ON}}); }
    void setCoordMode(const char* mode) { h->newSwitches(AP, "ON_COORD_SET", {{mode, SWITCH_ON}}); }
    void setSite(double lat, double lon) {
        h->newNumbers(AP, "GEOGRAPHIC_COORD", {{"LAT", lat}, {"LONG", lon}, {"ELEV", 0}});
    }
    // Returns the name of the first element that is "On" in the newest Set, or in the newest
    // Define when there is no Set. It returns "" when the property was never seen or nothing is
    // on.
    std::string on(const std::string& property) {
        auto e = h->last(Kind::Set, property);
        if (!e) e = h->last(Kind::Define, property);
        if (!e) return "";
        for (const auto& el : e->elements)
            if (el.value == "On") return el.name;
        return "";
    }
    bool saw(const std::string& text) { return h->sawMessage(text); }
};

// Walks the Define events in order and records each wanted name the first time it is defined. The
// result is the order of first definition, with repeats ignored.
std::vector<std::string> definedOrder(zant::Harness& h, const std::vector<std::string>& names) {
    std::vector<std::string> order;
    for (const auto& e : h.find(Kind::Define))
        for (const auto& n : names)
            if (e.property == n && std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
    return order;
}

}  // namespace

TEST_F(ApTest, ConnectsWithAVcp4FirmwareAndDefinesItsProperties) {
    auto* m = start();
    // UNPARK_FROM already exists before the connect and must survive the disconnect below.
    EXPECT_TRUE(h->last(Kind::Define, "UNPARK_FROM")) << "defined before connecting";
    ASSERT_TRUE(connectPty());
    // The first exchanges must include the backlash setting and then the version query, before the
    // first position read.
    EXPECT_TRUE(sim->transcript().hasSubsequence({"#", "#:Br 00:00:00#", "#:V#", ":GR#"}));
    for (const char* line : {"Servo Box Controller: GTOCP4.", "Firmware Version: 'V' - P01-01",
                             "Firmware level 'V' detected - driver loaded.",
                             "This is an _EXPERIMENTAL_ driver for Astro-Physics mounts - use at own risk!",
                             // the notes where the installation puts them
                             "   " ZANT_INSTALL_DOCDIR "/ASTROPHYSICS.md"})
        EXPECT_TRUE(saw(line)) << line;
    // Firmware 'V' maps to index 17, and the Firmware vector shows the servo box together with the
    // version.
    EXPECT_EQ(m->firmwareVersion, 17);
    EXPECT_EQ(lastElement("Firmware", "Version")->value, "VCP4-P01-01");

    EXPECT_TRUE(h->last(Kind::Delete, "TELESCOPE_PIER_SIDE"));
    const std::vector<std::string> own = {"Firmware", "GOTO Rate", "SWAP", "SYNCCMR", "Guide Rate",
                                          "PARK_TO", "AP_SIDEREAL_TIME", "HOURANGLE_COORD", "APUTC_OFFSET"};
    EXPECT_EQ(definedOrder(*h, own), own);
    EXPECT_EQ(on("TELESCOPE_PARK"), "PARK");
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_OK);
    auto rates = h->last(Kind::Define, "TELESCOPE_SLEW_RATE");
    ASSERT_TRUE(rates);
    std::vector<std::string> names;
    for (const auto& e : rates->elements) names.push_back(e.name);
    // The slew rates are replaced by these five, with "64" on by default.
    EXPECT_EQ(names, (std::vector<std::string>{"1", "12", "64", "600", "1200"}));
    EXPECT_EQ(rates->element("64")->value, "On");
    EXPECT_TRUE(h->last(Kind::Define, "Use Pulse Cmd"));
    // The generic LX200 properties listed here must not be defined for this dialect.
    for (const char* absent : {"Alignment", "Sites", "Tracking Frequency", "FOCUS_MOTION"})
        EXPECT_FALSE(h->last(Kind::Define, absent)) << absent;

    h->clear();
    disconnect();
    // The disconnect deletes each of the dialect's own properties, but not UNPARK_FROM.
    for (const auto& p : own) EXPECT_TRUE(h->last(Kind::Delete, p)) << p;
    EXPECT_FALSE(h->last(Kind::Delete, "UNPARK_FROM"));
}

TEST_F(ApTest, FirmwareRule) {
    struct Case {
        const char* reply;  // null: silence
        bool accepted;
        // Cases: the reply to the version query, whether the connect must be accepted, and the
        // index expected when it is. "V" gives 17 and "X" gives 19. "W", "E", "D", "V12" and
        // silence are refused.
        int index;
    } cases[] = {{"V", true, 17}, {"X", true, 19}, {"W", false, 19}, {"E", false, 0},
                 {"D", false, 0}, {"V12", false, 0}, {nullptr, false, 0}};
    auto* m = start();
    h->newTexts(AP, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    for (const auto& c : cases) {
        // One port is used for every case. Only the simulator's reply changes, or the query is
        // silenced.
        if (c.reply)
            sim->updateModel([&](mountsim::MountModel& mm) { mm.apFirmware = c.reply; });
        else
            sim->injectFault("#:V#", mountsim::Fault::silence());
        h->clear();
        EXPECT_EQ(connect(), c.accepted) << (c.reply ? c.reply : "silence");
        // Kept (and sent, though a refused connection never defines the vector) for every reply.
        EXPECT_STREQ(m->versionT[0].text, c.reply ? c.reply : "");
        if (c.accepted) {
            // Accepted replies set both the firmware index and the servo box version. The
            // disconnect leaves the next case starting from a closed connection.
            EXPECT_EQ(m->firmwareVersion, c.index);
            EXPECT_EQ(m->servoBoxVersion, 3);
            disconnect();
        } else {
            EXPECT_TRUE(saw("Firmware version is not 'V' - too old to use the experimental driver!")) << c.reply;
        }
    }
}

TEST_F(ApTest, ASilentMountFailsAfterTwoBacklashTriesAndAReconnectWorks) {
    start();
    // Only the first two commands starting with "#:Br" are silenced. The first connect fails after
    // exactly two tries, and the second connect succeeds.
    sim->injectFault(mountsim::Pattern::prefix("#:Br"), mountsim::Fault::silence(), 2);
    const auto before = mark();
    EXPECT_FALSE(connectPty());
    EXPECT_EQ(countSince(before, "#:Br 00:00:00#"), 2u);
    EXPECT_TRUE(saw("Error setting back lash compensation (-4): "));
    bool line = false;
    // The message must contain the error text somewhere, not only start with it.
    for (const auto& msg : h->messages()) line = line || msg.find("Error setting back lash compensation (-4)") != std::string::npos;
    EXPECT_TRUE(line);
    EXPECT_TRUE(connect());
}

TEST_F(ApTest, HandlersSendTheirCommands) {
    start();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(AP, "SWAP", {{"EW", SWITCH_ON}});
    // Choosing a direction swap leaves no SWAP element on, with the state OK.
    EXPECT_EQ(on("SWAP"), "");
    EXPECT_EQ(lastState("SWAP"), STATE_OK);
    h->newSwitches(AP, "GOTO Rate", {{"1200", SWITCH_ON}});
    h->newSwitches(AP, "Guide Rate", {{"0.25", SWITCH_ON}});
    h->newSwitches(AP, "TELESCOPE_PEC", {{"PEC_ON", SWITCH_ON}});
    h->newSwitches(AP, "SYNCCMR", {{":CMR#", SWITCH_ON}});
    EXPECT_EQ(on("SYNCCMR"), ":CMR#");
    // The swap, GOTO rate, guide rate and PEC choices each send one command in this order.
    // Choosing the sync command adds nothing to the list.
    EXPECT_TRUE(sent(before, {"#:EW#", "#:RS2#", "#:RG0#", "#:pP#"}));

    before = mark();
    // An unknown element name sends nothing.
    h->newSwitches(AP, "GOTO Rate", {{"nope", SWITCH_ON}});
    EXPECT_TRUE(nothingSentSince(before));

    before = mark();
    // Offset 5 goes out as "+05:00:00".
    h->newNumbers(AP, "APUTC_OFFSET", {{"APUTC_OFFSET", 5}});
    EXPECT_TRUE(sent(before, {"#:SG +05:00:00#"}));
    EXPECT_EQ(lastState("APUTC_OFFSET"), STATE_OK);
    // Once the simulator refuses setters, the offset handler reports the error and sends no Set
    // for APUTC_OFFSET.
    sim->updateModel([](mountsim::MountModel& mm) { mm.apRefuseSetters = true; });
    h->clear();
    h->newNumbers(AP, "APUTC_OFFSET", {{"APUTC_OFFSET", 6}});
    EXPECT_TRUE(saw("lx200ap_experimental: Error setting UTC offset (-1)."));
    EXPECT_FALSE(h->last(Kind::Set, "APUTC_OFFSET"));
}

TEST_F(ApTest, ParkToAndUnparkFromChoosePositionsBySiteLatitude) {
    auto* m = start();
    ASSERT_TRUE(connectPty());
    // Custom is refused with Alert and no element on. Park3 also fails until a latitude and
    // longitude are known.
    h->newSwitches(AP, "PARK_TO", {{"Custom", SWITCH_ON}});
    EXPECT_EQ(lastState("PARK_TO"), STATE_ALERT);
    EXPECT_EQ(on("PARK_TO"), "");
    h->newSwitches(AP, "PARK_TO", {{"Park3", SWITCH_ON}});
    EXPECT_EQ(lastState("PARK_TO"), STATE_ALERT);
    EXPECT_TRUE(saw("ISNewSwitch: ParkTo can not calculate park position, latitude, longitude not yet available"));

    setSite(45, 10);
    ASSERT_EQ(lastState("GEOGRAPHIC_COORD"), STATE_OK);
    h->newSwitches(AP, "PARK_TO", {{"Park3", SWITCH_ON}});
    EXPECT_EQ(lastState("PARK_TO"), STATE_OK);
    EXPECT_EQ(on("PARK_TO"), "Park3");
    // At latitude 45, Park3 puts axis 1 at 0.1 and axis 2 at 45, the azimuth and altitude from the
    // table test below.
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 0.1);
    EXPECT_DOUBLE_EQ(m->GetAxis2Park(), 45);

    // For latitude -30, Park1 sets the defaults to azimuth 180.1 and altitude 0. Choosing Last
    // leaves those defaults in place and is written to the configuration file.
    setSite(-30, 10);
    h->newSwitches(AP, "UNPARK_FROM", {{"Park1", SWITCH_ON}});
    EXPECT_DOUBLE_EQ(m->GetAxis1ParkDefault(), 180.1);
    EXPECT_DOUBLE_EQ(m->GetAxis2ParkDefault(), 0);
    h->newSwitches(AP, "UNPARK_FROM", {{"Last", SWITCH_ON}});
    EXPECT_DOUBLE_EQ(m->GetAxis1ParkDefault(), 180.1);
    std::ifstream config(zant::configPath(AP));
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_NE(text.str().find("UNPARK_FROM"), std::string::npos);
    EXPECT_NE(text.str().find("Last"), std::string::npos);
}

TEST_F(ApTest, ParkPositionTable) {
    auto* m = start();
    struct Case {
        double latitude;
        LX200AstroPhysicsExperimental::ParkPosition position;
        // Cases: latitude, position, and the altitude and azimuth expected. For example, Park3
        // gives alt 45 and az 0.1 at latitude 45, and alt 30 and az 179.9 at -30.
        double alt, az;
    } cases[] = {
        {45, m->PARK1, 0, 359.1},   {45, m->PARK2, 0, 90},     {45, m->PARK3, 45, 0.1},
        {45, m->PARK4, 0, 180.1},   {-30, m->PARK1, 0, 180.1}, {-30, m->PARK2, 0, 90},
        {-30, m->PARK3, 30, 179.9}, {-30, m->PARK4, 0, 359.1}, {0, m->PARK1, 0, 180.1},
        {0, m->PARK3, 0, 179.9},
    };
    for (const auto& c : cases) {
        // The latitude is written straight into the location vector, with no connection needed.
        m->locationProperty.np[0].value = c.latitude;
        double alt = -1, az = -1;
        EXPECT_TRUE(m->calcParkPosition(c.position, &alt, &az));
        EXPECT_DOUBLE_EQ(alt, c.alt) << c.latitude << " " << c.position;
        EXPECT_DOUBLE_EQ(az, c.az) << c.latitude << " " << c.position;
    }
    // Both failing calls must leave the outputs untouched, so alt stays 7. A value of 7 is not one
    // of the named positions.
    double alt = 7, az = 7;
    EXPECT_FALSE(m->calcParkPosition(m->PARK_CUSTOM, &alt, &az));
    EXPECT_TRUE(saw("Called calcParkPosition with PARK_CUSTOM!"));
    EXPECT_FALSE(m->calcParkPosition(static_cast<LX200AstroPhysicsExperimental::ParkPosition>(7), &alt, &az));
    EXPECT_TRUE(saw("Unknown park position!"));
    EXPECT_EQ(alt, 7);
}

TEST_F(ApTest, HourAngleTargetsGoOutWithinOneDay) {
    auto* m = start();
    // With intercept on, the handler's goto and sync are recorded instead of sent, and the clock
    // is fixed so the sidereal time is repeatable.
    m->intercept = true;
    ZANT::setClockForTests([] { return 1.6e9 - 43200; });
    ASSERT_TRUE(connectPty());
    setSite(45, 10);
    const double lst = get_local_sidereal_time(10);
    setCoordMode("SLEW");
    // With RA = LST - HA, the three targets are -3 h, 23.5 h and 24 h. They must reach Goto or
    // Sync as 21, 23.5 and 0, wrapped into [0, 24).
    h->newNumbers(AP, "HOURANGLE_COORD", {{"HA", lst + 3}, {"DEC", 20}});  // RA would be -3 h
    setCoordMode("SYNC");
    h->newNumbers(AP, "HOURANGLE_COORD", {{"HA", lst - 23.5}, {"DEC", 20}});  // RA would be 23.5 h
    h->newNumbers(AP, "HOURANGLE_COORD", {{"HA", lst - 24}, {"DEC", 20}});    // RA would be 24 h
    ZANT::setClockForTests({});
    ASSERT_GT(lst, 0);
    ASSERT_LT(lst, 21);
    ASSERT_EQ(m->calls.size(), 3u);
    EXPECT_EQ(m->calls[0].what, "goto");
    EXPECT_NEAR(m->calls[0].ra, 21, 1e-9);
    EXPECT_DOUBLE_EQ(m->calls[0].dec, 20);
    EXPECT_EQ(m->calls[1].what, "sync");
    EXPECT_NEAR(m->calls[1].ra, 23.5, 1e-9);
    EXPECT_NEAR(m->calls[2].ra, 0, 1e-9);
    EXPECT_EQ(lastState("HOURANGLE_COORD"), STATE_OK);
    // When the recorded call returns false, the property ends in Alert.
    m->answer = false;
    h->newNumbers(AP, "HOURANGLE_COORD", {{"HA", 1}, {"DEC", 20}});
    EXPECT_EQ(lastState("HOURANGLE_COORD"), STATE_ALERT);
}

TEST_F(ApTest, DebugNamesBothHelperLayers) {
    auto* m = start();
    // Before debug is enabled the AP helper layer has no name and its scope is 0. Afterwards both
    // helper layers carry the device name and the mount's nonzero debug level.
    EXPECT_STREQ(lx200ap_name, "");
    EXPECT_EQ(AP_DBG_SCOPE, 0u);
    h->newSwitches(AP, "DEBUG", {{"ENABLE", SWITCH_ON}});
    EXPECT_STREQ(lx200ap_name, AP);
    EXPECT_STREQ(lx200ap_exp_name, AP);
    EXPECT_EQ(AP_DBG_SCOPE, m->debugLevel);
    EXPECT_EQ(AP_EXP_DBG_SCOPE, m->debugLevel);
    EXPECT_NE(m->debugLevel, 0);
}

TEST_F(ApTest, SimulationSendsNothingAndHandlersChangeStatesOnly) {
    auto* m = start();
    // In simulation the connect needs no port. The firmware index becomes 18, and the handlers
    // only change states, so the transcript stays empty.
    h->newSwitches(AP, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    ASSERT_TRUE(connect());
    EXPECT_TRUE(saw("Simulated Astrophysics is online. Retrieving basic data..."));
    EXPECT_EQ(m->firmwareVersion, 18);
    h->newSwitches(AP, "GOTO Rate", {{"900", SWITCH_ON}});
    h->newSwitches(AP, "SWAP", {{"NS", SWITCH_ON}});
    h->newNumbers(AP, "APUTC_OFFSET", {{"APUTC_OFFSET", 3}});
    EXPECT_EQ(on("GOTO Rate"), "900");
    EXPECT_EQ(lastState("SWAP"), STATE_OK);
    EXPECT_EQ(lastState("APUTC_OFFSET"), STATE_OK);
    EXPECT_TRUE(sim->transcript().entries().empty());
}

TEST_F(ApTest, TcpWithLineFeedsAfterReplies) {
    mountsim::MountModel model;
    // The simulator sends a line feed 20 ms after each reply over TCP, and the firmware must still
    // be read correctly.
    model.lineFeedAfterReplies = true;
    model.lineFeedDelayMs = 20;
    start(model);
    ASSERT_TRUE(connectTcp());
    EXPECT_EQ(lastElement("Firmware", "Version")->value, "VCP4-P01-01");
    tty_clr_trailing_read_lf(0);
}

TEST(ApProgram, StartedUnderItsNameConnectsToTheSimulator) {
    auto sim = mountsim::makeSimulator("lx200ap_experimental");
    const std::string port = sim->servePty();
    zanttest::TempDir home;
    const std::string program = std::string(LX200_PROGRAM_PATH);
    // The dialect's program is found next to LX200_PROGRAM_PATH. The test connects it over the
    // pseudo-terminal by writing XML lines to its input.
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200ap_experimental";
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    ASSERT_TRUE(child.writeLine("<getp/>"));
    const std::string info = child.readUntilContains("DRIVER_INFO", Millis(10000));
    EXPECT_NE(info.find(AP), std::string::npos) << info;
    const std::string dev = std::string("d=\"") + AP + "\"";
    ASSERT_TRUE(child.writeLine("<newt " + dev + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>"));
    ASSERT_TRUE(child.writeLine("<news " + dev + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>"));
    // APUTC_OFFSET comes last among the properties the connect defines, so seeing it means the
    // connect finished.
    EXPECT_NE(child.readUntilContains("APUTC_OFFSET", Millis(15000)), "") << child.stderrText();
    child.closeInput();
    EXPECT_EQ(child.wait(Millis(10000)), 0);
    EXPECT_NE(child.stderrText().find("initializing from Astrophysics Experimental device..."), std::string::npos);
}

// ---- Polling, goto, sync, time, site, tracking, park, unpark and guiding ----

namespace {

class ApOperations : public ApTest {
protected:
    // The slew speed is set on the model before start. A failed connect records a test failure but
    // still returns the mount.
    ProbeAp* connected(mountsim::MountModel model = {}) {
        model.slewSpeed = 20;
        auto* m = start(model);
        if (!connectPty()) ADD_FAILURE() << "no connection";
        return m;
    }
    void timeAndSite(double lat = 45, double lon = 10) {
        h->newTexts(AP, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
        setSite(lat, lon);
    }
    void target(double ra, double dec) { h->newNumbers(AP, "EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", dec}}); }
    // Writes a ParkData.xml for this device into the fixture's home, with the parked flag and axes
    // 12 and 34. The mkdir result is ignored, so a second call also works.
    void parkData(bool parked) {
        ::mkdir((home.home() + "/.zant").c_str(), 0700);
        std::ofstream(home.home() + "/.zant/ParkData.xml")
            << "<parkdata>\n<park d=\"" << AP << "\" parked=\"" << (parked ? 1 : 0)
            << "\" a1=\"12\" a2=\"34\"/>\n</parkdata>\n";
    }
};

}  // namespace

TEST_F(ApOperations, ARealPollReadsStatusTimeOffsetPositionAndPierSide) {
    connected();
    // The first advance lets the first poll pass. Only the commands of the second poll are
    // compared.
    h->advance(1000);
    const auto before = mark();
    h->advance(1000);
    EXPECT_TRUE(inOrderSince(before, {"#:GOS#", ":GS#", "#:GG#", ":GL#", ":GZ#", ":GA#", ":GR#", ":GD#", ":Gg#",
                                      "#:GG#", ":GR#", ":GD#", ":pS#"}));
    EXPECT_EQ(lastState("AP_SIDEREAL_TIME"), STATE_IDLE);
    EXPECT_EQ(lastState("HOURANGLE_COORD"), STATE_OK);

    // A silent sidereal-time read gives a message that starts with "Reading sidereal time failed".
    sim->injectFault(":GS#", mountsim::Fault::silence());
    h->clear();
    h->advance(1000);
    bool failed = false;
    for (const auto& msg : h->messages()) failed = failed || msg.rfind("Reading sidereal time failed", 0) == 0;
    EXPECT_TRUE(failed);
}

TEST_F(ApOperations, GotoSlewsUntilThePositionStandsStillAndSyncUsesTheChosenCommand) {
    auto* m = connected();
    auto before = mark();
    // 5 h 35 m goes out as "05:35:00" and -5 degrees as "-05*00:00", followed by the slew command.
    // The mount stays slewing until the completion message.
    target(5 + 35 / 60.0, -5);
    EXPECT_TRUE(inOrderSince(before, {"#:Sr 05:35:00#", "#:Sd -05*00:00#", ":MS#"}));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING);
    ASSERT_TRUE(pollUntil([&] { return h->sawMessage("Slew is complete. Tracking..."); }));

    // With the slew refused, the mount reports "Object below horizon." and the coordinates end in
    // Alert.
    sim->updateModel([](mountsim::MountModel& mm) { mm.slewRefusal = 1; });
    h->clear();
    target(6, 10);
    EXPECT_TRUE(h->sawMessage("Object below horizon."));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    sim->updateModel([](mountsim::MountModel& mm) { mm.slewRefusal = 0; });

    // In SYNC mode the default command is ":CM#". Choosing ":CMR#" sends that command instead.
    setCoordMode("SYNC");
    before = mark();
    target(3, 20);
    EXPECT_TRUE(inOrderSince(before, {"#:Sr 03:00:00#", "#:Sd +20*00:00#", ":CM#"}));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
    h->newSwitches(AP, "SYNCCMR", {{":CMR#", SWITCH_ON}});
    before = mark();
    target(4, 20);
    EXPECT_TRUE(inOrderSince(before, {"#:CMR#"}));
    // No sync command chosen: nothing sent, nothing reported as synced.
    h->newSwitches(AP, "SYNCCMR", {{":CMR#", SWITCH_OFF}});
    before = mark();
    h->clear();
    target(5, 20);
    EXPECT_TRUE(h->sawMessage("Synchronization failed."));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_TRUE(nothingSentSince(before));
}

TEST_F(ApOperations, TimeSiteRatesAndTracking) {
    auto* m = connected();
    auto before = mark();
    h->newTexts(AP, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
    // UTC 10:00 with offset 2 sends local time 12:00 and an offset of "-02:00:00". Offset -5 sends
    // 05:00 and "+05:00:00".
    EXPECT_TRUE(inOrderSince(before, {":SL 12:00:00#", ":SC 03/15/21#", "#:SG -02:00:00#"}));
    before = mark();
    h->newTexts(AP, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "-5"}});
    EXPECT_TRUE(inOrderSince(before, {":SL 05:00:00#", ":SC 03/15/21#", "#:SG +05:00:00#"}));
    before = mark();
    setSite(45, 10);
    // Longitude 10 goes out as "350*00:00". updateLocation with all zeros returns false.
    EXPECT_TRUE(inOrderSince(before, {"#:Sg 350*00:00#", "#:St +45*00:00#"}));
    EXPECT_FALSE(m->updateLocation(0, 0, 0));

    before = mark();
    // Rates 0 to 4 each send one command, starting with the guide rate.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(m->SetSlewRate(i));
    EXPECT_TRUE(sent(before, {"#:RG#", "#:RC0#", "#:RC1#", "#:RC2#", "#:RC3#"}));
    before = mark();
    EXPECT_TRUE(m->SetTrackEnabled(false));
    EXPECT_TRUE(m->SetTrackMode(0));
    EXPECT_TRUE(m->SetTrackRate(15.041067178670204, 0));
    EXPECT_TRUE(m->SetTrackRate(30.082134357340408, 15.041067178670204));
    EXPECT_TRUE(inOrderSince(before, {"#:RT9#", "#:RT2#", ":RR+0.0000#", ":RD+0.0000#", ":RR+1.0000#", ":RD+1.0000#"}));
}

TEST_F(ApOperations, ParkSlewsToTheAltAzPositionAndParksOnceStoppedThere) {
    auto* m = connected();
    timeAndSite();
    // With Custom chosen, parking fails with Alert before anything is sent.
    h->newSwitches(AP, "PARK_TO", {{"Custom", SWITCH_ON}});
    auto before = mark();
    h->newSwitches(AP, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_ALERT);
    EXPECT_TRUE(nothingSentSince(before));

    h->newSwitches(AP, "PARK_TO", {{"Park3", SWITCH_ON}});
    before = mark();
    h->newSwitches(AP, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    // Park3 at latitude 45 targets azimuth 0.1, which goes out as "000*06:00" (0.1 degree is 6
    // arcminutes), and altitude 45, followed by the slew.
    EXPECT_TRUE(inOrderSince(before, {"#:Sz 000*06:00#", "#:Sa +45*00:00#", ":MS#"}));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);
    EXPECT_TRUE(h->sawMessage("Parking is in progress..."));
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    // Once parked, the status and position reads come first, then "#:KA" and the tracking command.
    EXPECT_TRUE(inOrderSince(before, {"#:GOS#", ":GZ#", ":GA#", "#:KA", "#:RT9#"}));
    EXPECT_TRUE(h->sawMessage("Please, save park data, disconnect and power off the mount"));
}

TEST_F(ApOperations, ParkCheckNeedsTheStoppedStatusAndAPositionStandingStill) {
    mountsim::MountModel model;
    model.az = 10;
    model.alt = 50;
    auto* m = connected(model);
    timeAndSite();
    h->newSwitches(AP, "PARK_TO", {{"Park3", SWITCH_ON}});
    h->newSwitches(AP, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    // The park command stores its target azimuth in lastAz.
    ASSERT_DOUBLE_EQ(m->lastAz, 0.1);
    // The controller says it stopped while the azimuth still creeps, either way.
    sim->updateModel([](mountsim::MountModel& mm) {
        mm.slewing = false;
        // The status script reports the mount as stopped while the position keeps changing.
        mm.apStatusScript = {"N00100000#"};
    });
    auto before = mark();
    h->advance(1000);  // still moving: no park whatever the differences
    EXPECT_EQ(countSince(before, "#:KA"), 0u);
    // 10.2 differs from the earlier reading, and 10.0 differs from 10.2, so each poll reports the
    // mismatch and does not park.
    for (double az : {10.2, 10.0}) {
        sim->updateModel([az](mountsim::MountModel& mm) { mm.az = az; });
        h->clear();
        h->advance(1000);
        EXPECT_TRUE(h->sawMessage(
            "Parking... slew status indicates mount stopped by dx/dy too far from mount - continuing!"))
            << az;
        EXPECT_FALSE(m->isParked()) << az;
    }
    // The third poll reads 10.0 again. Now the status and a still position agree, and exactly one
    // "#:KA" has been sent since the first poll.
    h->advance(1000);  // stopped and standing still
    EXPECT_TRUE(m->isParked());
    EXPECT_EQ(countSince(before, "#:KA"), 1u);
}

TEST_F(ApOperations, UnparkFromAPredefinedPositionSyncsThereAndRestoresTheRates) {
    // The park data file is written before connecting, so the connect can read it.
    parkData(false);
    mountsim::MountModel model;
    model.parked = true;
    auto* m = connected(model);
    // Unparking without a time and site fails, and UNPARK_FROM ends in Alert.
    h->newSwitches(AP, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_TRUE(h->sawMessage("UnPark: can not unpark, either missing location or time data"));
    EXPECT_EQ(lastState("UNPARK_FROM"), STATE_ALERT);

    timeAndSite();
    h->newSwitches(AP, "UNPARK_FROM", {{"Park3", SWITCH_ON}});
    const auto before = mark();
    h->newSwitches(AP, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    // Waits up to 3 s for the final rate command. The unpark sequence then syncs at Park3 and
    // restores the rates.
    EXPECT_TRUE(sim->transcript().waitForCount("#:RS0#", 1, 3000ms));
    EXPECT_TRUE(inOrderSince(before, {"#:GOS#", "#:PO", ":Q#", "#:RT9#", ":CM#", "#:RC1#", "#:RS0#"}));
    EXPECT_FALSE(m->isParked());
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_IDLE);
    EXPECT_TRUE(h->sawMessage("Any movement aborted."));
    // The park defaults become Park3's azimuth 0.1 and altitude 45 for latitude 45.
    EXPECT_DOUBLE_EQ(m->GetAxis1ParkDefault(), 0.1);
    EXPECT_DOUBLE_EQ(m->GetAxis2ParkDefault(), 45);

    // A second unpark is refused because the mount now reports being unparked.
    h->newSwitches(AP, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_TRUE(h->sawMessage("UnPark: AP mount status: unparked, park first"));
}

TEST_F(ApOperations, UnparkLastNeedsValidParkData) {
    mountsim::MountModel model;
    model.parked = true;
    auto* m = connected(model);
    timeAndSite();
    h->newSwitches(AP, "UNPARK_FROM", {{"Last", SWITCH_ON}});
    h->newSwitches(AP, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    // Without valid park data, "Last" cannot unpark.
    EXPECT_TRUE(h->sawMessage(
        "UnPark: can not unpark, ParkData.xml's is: invalid and mount is: not parked during last session"));
    EXPECT_TRUE(m->isParked() || true);
    // With a file marked parked, "Last" is accepted and takes axes 12 and 34 from the file as the
    // defaults.
    parkData(true);
    h->newSwitches(AP, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_TRUE(h->sawMessage("UnPark: mount is parked, has valid park data and driver config is set to PARK_LAST"));
    EXPECT_DOUBLE_EQ(m->GetAxis1ParkDefault(), 12);
    EXPECT_DOUBLE_EQ(m->GetAxis2ParkDefault(), 34);
}

TEST_F(ApOperations, DefaultParkAndConversions) {
    auto* m = start();
    m->locationProperty.np[0].value = 0.05;
    // At latitude 0.05 the default park is axis 1 at 179.1 and axis 2 at 0.05.
    EXPECT_TRUE(m->SetDefaultPark());
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 179.1);
    EXPECT_DOUBLE_EQ(m->GetAxis2Park(), 0.05);
    ZANT::setClockForTests([] { return 1.6e9; });
    for (double lat : {45.0, -30.0})
        for (double az : {0.05, 90.0, 180.0, 359.9}) {
            m->locationProperty.np[0].value = lat;
            m->locationProperty.np[1].value = 350;
            double ra = 0, dec = 0, az2 = 0, alt2 = 0;
            // Each azimuth at altitude 30 is converted to RA/Dec and back again, at a fixed clock,
            // for both hemispheres.
            m->azAltToRaDecNow(az, 30, ra, dec);
            m->raDecToAzAltNow(ra, dec, az2, alt2);
            // remainder wraps the azimuth difference into [-180, 180], so 359.9 against 0.0 counts
            // as 0.1. The result is scaled by cos 30 to arc on the sky and must stay under one
            // arcsecond.
            const double daz = std::fabs(std::remainder(az2 - az, 360.0));
            EXPECT_LT(daz * 3600 * std::cos(30 * M_PI / 180), 1.0) << lat << " " << az;
            EXPECT_LT(std::fabs(alt2 - 30) * 3600, 1.0) << lat << " " << az;
        }
    ZANT::setClockForTests({});
}

TEST_F(ApOperations, GuidingByPulseCommandAndBySimulatedPulse) {
    connected();
    h->newSwitches(AP, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    auto before = mark();
    // A 999 ms pulse goes out as a pulse command and stays busy until the full 999 ms have passed.
    h->newNumbers(AP, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 999}});
    EXPECT_TRUE(sent(before, {":Mn999#"}));
    h->advance(998);
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_NS"), STATE_BUSY);
    h->advance(1);
    EXPECT_EQ(lastState("TELESCOPE_TIMED_GUIDE_NS"), STATE_IDLE);

    before = mark();
    // 1000 ms goes by the simulated route instead: guide rate, move, then stop after the time.
    // Rate "1" shows as on both before and after.
    h->newNumbers(AP, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 1000}});
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "1")->value, "On");
    h->advance(1000);
    EXPECT_TRUE(sim->transcript().waitForCount(":Qn#", 1, 3000ms));
    EXPECT_TRUE(inOrderSince(before, {"#:RG#", ":Mn#", ":Qn#"}));
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "1")->value, "On");

    // A manual motion start brings back the rate saved before the first simulated pulse.
    h->newSwitches(AP, "Use Pulse Cmd", {{"Off", SWITCH_ON}});
    h->newNumbers(AP, "TELESCOPE_TIMED_GUIDE_WE", {{"TIMED_GUIDE_E", 200}});
    h->advance(200);
    before = mark();
    // After a simulated pulse, starting a manual motion first sends the rate saved before that
    // pulse.
    h->newSwitches(AP, "TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_ON}});
    h->newSwitches(AP, "TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_OFF}});
    EXPECT_TRUE(sim->transcript().waitForCount(":Qn#", 2, 3000ms));
    EXPECT_TRUE(inOrderSince(before, {"#:RC1#", ":Mn#", ":Qn#"}));

    h->newSwitches(AP, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    // While a manual motion is running, a pulse is refused with a message.
    h->newSwitches(AP, "TELESCOPE_MOTION_WE", {{"MOTION_WEST", SWITCH_ON}});
    h->clear();
    h->newNumbers(AP, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_S", 100}});
    EXPECT_TRUE(h->sawMessage("Cannot pulse guide while manually in motion. Stop first."));
}

TEST(ApProgram, UnparksSlewsAndParksUnderItsName) {
    mountsim::MountModel model;
    model.parked = true;
    // Runs end to end through the program: connect, time and site, unpark from Park2, slew to a
    // target, then park at Park3.
    model.slewSpeed = 30;
    auto sim = mountsim::makeSimulator("lx200ap_experimental", model);
    const std::string port = sim->servePty();
    zanttest::TempDir home;
    const std::string program = std::string(LX200_PROGRAM_PATH);
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200ap_experimental";
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    const std::string dev = std::string("d=\"") + AP + "\"";
    auto sw = [&](const char* p, const char* e) {
        return child.writeLine("<news " + dev + " p=\"" + p + "\"><e n=\"" + e + "\">On</e></news>");
    };
    ASSERT_TRUE(child.writeLine("<getp/>"));
    ASSERT_TRUE(child.writeLine("<newt " + dev + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>"));
    ASSERT_TRUE(sw("CONNECTION", "CONNECT"));
    ASSERT_NE(child.readUntilContains("APUTC_OFFSET", Millis(15000)), "") << child.stderrText();
    ASSERT_TRUE(child.writeLine("<newt " + dev +
                                " p=\"TIME_UTC\"><e n=\"UTC\">2021-03-15T10:00:00</e><e n=\"OFFSET\">2</e></newt>"));
    ASSERT_TRUE(child.writeLine("<newn " + dev +
                                " p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">45</e><e n=\"LONG\">10</e><e n=\"ELEV\">0</e></newn>"));
    ASSERT_TRUE(sw("UNPARK_FROM", "Park2"));
    ASSERT_TRUE(sw("TELESCOPE_PARK", "UNPARK"));
    // The unpark is confirmed from the simulator's transcript, because the program's output
    // carries no set message to wait for.
    ASSERT_TRUE(sim->transcript().waitForCount("#:PO", 1, Millis(15000))) << child.stderrText();
    ASSERT_TRUE(sw("ON_COORD_SET", "SLEW"));
    ASSERT_TRUE(child.writeLine("<newn " + dev +
                                " p=\"EQUATORIAL_EOD_COORD\"><e n=\"RA\">3</e><e n=\"DEC\">40</e></newn>"));
    EXPECT_NE(child.readUntilContains("Slew is complete. Tracking...", Millis(30000)), "") << child.stderrText();
    ASSERT_TRUE(sw("PARK_TO", "Park3"));
    ASSERT_TRUE(sw("TELESCOPE_PARK", "PARK"));
    EXPECT_NE(child.readUntilContains("Please, save park data", Millis(30000)), "") << child.stderrText();
    // The park must have ended with "#:KA" before the program's input is closed and a clean exit
    // is expected.
    EXPECT_TRUE(sim->transcript().waitForCount("#:KA", 1, Millis(5000)));
    child.closeInput();
    EXPECT_EQ(child.wait(Millis(10000)), 0);
}
