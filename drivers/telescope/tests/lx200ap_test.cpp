// The classic Astro-Physics mount and the GTOCP2 mount against the classic Astro-Physics
// simulator on a real pseudo-terminal: connection, start-up or automatic initialisation, time and
// site, slew and park ends, sync, rates, firmware and the GTOCP2 guide-rate workaround.
#include "lx200ap.h"

#include <sys/stat.h>

#include <fstream>

#include "lx200ap_gtocp2.h"
#include "mountfixture.h"
#include "zant/config.h"
#include "zanttest/child.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using namespace std::chrono_literals;

namespace {

// Device names that the properties are addressed to; ApClassicProgram checks that each program's
// DRIVER_INFO carries one of them.
constexpr const char* CLASSIC = "AstroPhysics";
constexpr const char* GTOCP2 = "AstroPhysics GTOCP2";

// Makes the inherited currentRA public; otherwise it behaves exactly as LX200AstroPhysics.
class ProbeClassic : public LX200AstroPhysics {
public:
    using LX200Telescope::currentRA;
};

// Makes firmwareVersion and usePulseCommand public, so the tests can read the index the driver
// derives from the firmware letter.
class ProbeGtocp2 : public LX200AstroPhysicsGTOCP2 {
public:
    using LX200AstroPhysicsGTOCP2::firmwareVersion;
    using LX200Telescope::usePulseCommand;
};

// sim, h, home and the transcript helpers (mark, inOrderSince, countSince, sent, nothingSentSince,
// lastElement, pollUntil) are inherited from MountTest. dev_ is set by connectAs, and the helpers
// below address it, so connectAs must run first.
class ApClassicTest : public MountTest {
protected:
    // The order matters: the simulator is built before the harness, and the mount is installed
    // before getProperties, so the harness records the definitions of this mount. Ownership passes
    // to installMountForTests, and the returned pointer is only valid while that mount stays
    // installed. A second call replaces sim and h.
    template <class Mount>
    Mount* startAs(const char* profile, const char* program, mountsim::MountModel model) {
        sim = mountsim::makeSimulator(profile, model);
        h = std::make_unique<zant::Harness>(program);
        auto owned = std::make_unique<Mount>();
        Mount* m = owned.get();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        return m;
    }
    bool connectAs(const char* dev) {
        dev_ = dev;
        // Points DEVICE_PORT at the simulator's pseudo-terminal before connecting.
        h->newTexts(dev, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        return reconnect();
    }
    // Success means that the last Set event of CONNECTION came back in the OK state.
    bool reconnect() {
        h->newSwitches(dev_, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(Kind::Set, "CONNECTION");
        return c && c->state == STATE_OK;
    }
    void sw(const char* p, const char* e) { h->newSwitches(dev_, p, {{e, SWITCH_ON}}); }
    // Worked example: 10:00 UTC with offset -5 is expected to send local time ":SL 05:00:00#", the
    // date "03/15/21" and the offset with its sign flipped, "+05:00:00". East longitude 10 goes
    // out as 360 - 10 = 350 ("#:Sg 350*00:00#").
    void timeAndSite(const char* offset = "-5") {
        h->newTexts(dev_, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", offset}});
        h->newNumbers(dev_, "GEOGRAPHIC_COORD", {{"LAT", 45}, {"LONG", 10}, {"ELEV", 0}});
    }
    void target(double ra, double dec) { h->newNumbers(dev_, "EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", dec}}); }
    // Waits up to 3 s for the n-th copy of command to appear in the simulator's transcript.
    bool arrived(const std::string& command, std::size_t n = 1) {
        return sim->transcript().waitForCount(command, n, 3000ms);
    }
    std::string dev_;
};

}  // namespace

TEST_F(ApClassicTest, ClassicConnectDefinesItsPropertiesAndWaitsForTheStartUp) {
    startAs<ProbeClassic>("lx200ap", "zant_lx200ap", {});
    ASSERT_TRUE(connectAs(CLASSIC));
    // Connecting sends "#", "#:U", "#:Br 00:00:00#" and ":GR#" in that order, with other traffic
    // allowed in between.
    EXPECT_TRUE(sim->transcript().hasSubsequence({"#", "#:U", "#:Br 00:00:00#", ":GR#"}));
    std::vector<std::string> order;
    const std::vector<std::string> own = {"STARTUP", "Firmware Info", "GOTO Rate", "SWAP", "SYNCCMR", "Guide Rate",
                                          "Slew Accuracy"};
    // Collects the driver's own definitions in arrival order, so the comparison checks their order
    // as well as their presence.
    for (const auto& e : h->find(Kind::Define))
        if (std::find(own.begin(), own.end(), e.property) != own.end()) order.push_back(e.property);
    EXPECT_EQ(order, own);
    EXPECT_TRUE(h->sawMessage("Please initialize the mount before issuing any command."));
    EXPECT_EQ(lastElement("SYNCCMR", ":CMR#")->value, "On");
    const auto before = mark();
    // Even 3 s of advanced time must produce no polling before start-up is chosen.
    h->advance(3000);
    EXPECT_TRUE(nothingSentSince(before)) << "no poll before the start-up";

    const auto pressed = mark();
    // Without time and site, WARM puts STARTUP in the ALERT state and writes nothing to the mount.
    sw("STARTUP", "WARM");
    EXPECT_EQ(lastState("STARTUP"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Time and location must be set before mount initialization is invoked."));
    EXPECT_TRUE(nothingSentSince(pressed));
}

TEST_F(ApClassicTest, ClassicTimeSiteAndWarmStart) {
    startAs<ProbeClassic>("lx200ap", "zant_lx200ap", {});
    ASSERT_TRUE(connectAs(CLASSIC));
    auto before = mark();
    timeAndSite();
    EXPECT_TRUE(inOrderSince(before, {":SL 05:00:00#", ":SC 03/15/21#", "#:SG +05:00:00#", "#:Sg 350*00:00#",
                                      "#:St +45*00:00#"}));
    EXPECT_TRUE(h->sawMessage("Time updated."));
    before = mark();
    sw("STARTUP", "WARM");
    // A warm start selects sidereal tracking (RT2), centre rate 1, slew rate 0, reads position and
    // version, and must not unpark ("#:PO" count 0).
    EXPECT_TRUE(inOrderSince(before, {"#:RT2#", "#:RC1#", "#:RS0#", ":GR#", ":GD#", "#:V#"}));
    EXPECT_EQ(countSince(before, "#:PO"), 0u);
    EXPECT_EQ(lastElement("Firmware Info", "Number")->value, "F");
    EXPECT_TRUE(h->sawMessage("Mount initialized."));
    before = mark();
    // Once the mount is initialised, a second start-up request writes nothing. The next poll, one
    // second later, reads RA, Dec and then pier side.
    sw("STARTUP", "COLD");
    EXPECT_TRUE(h->sawMessage("Mount is already initialized."));
    EXPECT_TRUE(nothingSentSince(before));
    h->advance(1000);
    EXPECT_TRUE(inOrderSince(before, {":GR#", ":GD#", ":pS#"}));
}

// A cold start sets the park position to azimuth 0 and altitude equal to the latitude (45). It
// then unparks, loads that alt-az position, syncs with ":CM#" and stops, sets the rates and reads
// the version, leaving the mount unparked.
TEST_F(ApClassicTest, ClassicColdStartUnparksAtThePoleThenStops) {
    auto* m = startAs<ProbeClassic>("lx200ap", "zant_lx200ap", {});
    ASSERT_TRUE(connectAs(CLASSIC));
    timeAndSite();
    const auto before = mark();
    sw("STARTUP", "COLD");
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 0);
    EXPECT_DOUBLE_EQ(m->GetAxis2Park(), 45);
    EXPECT_TRUE(inOrderSince(before, {"#:PO", "#:Sz 000*00:00#", "#:Sa +45*00:00#", "#:CM#", "#:Q", "#:RT2#",
                                      "#:RC1#", "#:RS0#", "#:V#"}));
    EXPECT_FALSE(m->isParked());
}

TEST_F(ApClassicTest, ClassicSlewEndsWithinTheAccuracyAcrossMidnightAndParksAcrossNorth) {
    mountsim::MountModel model;
    // slewSpeed 0 keeps the mount at RA 00:00:01 throughout, so the slew can only end by counting
    // as close enough.
    model.ra = 1.0 / 3600;  // 00:00:01
    model.dec = 10;
    model.slewSpeed = 0;    // the mount stays where it is
    model.az = 359.98;
    model.alt = 45;
    auto* m = startAs<ProbeClassic>("lx200ap", "zant_lx200ap", model);
    ASSERT_TRUE(connectAs(CLASSIC));
    sw("TELESCOPE_PARK", "PARK");
    // Parking before initialisation is refused with a message.
    EXPECT_TRUE(h->sawMessage("You must initialize the mount before parking."));
    timeAndSite();
    sw("STARTUP", "WARM");
    sw("ON_COORD_SET", "SLEW");
    // The target, 23:59:55, lies 6 s of time behind 00:00:01 across midnight. Within one poll (1
    // s) the status must go from slewing to tracking, so the difference is taken across 0h, not as
    // nearly 24h.
    target(23 + 59 / 60.0 + 55 / 3600.0, 10);  // 23:59:55, six seconds of time away
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING);
    h->advance(1000);
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);

    m->SetAxis1Park(0);
    m->SetAxis2Park(45);
    const auto before = mark();
    sw("TELESCOPE_PARK", "PARK");
    // The park sends the alt-az target and then ":MS#". The model's azimuth 359.98 is 0.02° from
    // the park azimuth 0 across north, so the next poll must read ":GZ#" and ":GA#", treat the
    // park as reached and send "#:KA".
    EXPECT_TRUE(inOrderSince(before, {"#:Sz 000*00:00#", "#:Sa +45*00:00#", ":MS#"}));
    h->advance(1000);  // azimuth 359.98 is next to 0
    EXPECT_TRUE(m->isParked());
    EXPECT_TRUE(arrived("#:KA"));
    EXPECT_TRUE(inOrderSince(before, {":GZ#", ":GA#", "#:KA"}));
}

TEST_F(ApClassicTest, ClassicSyncAccuracyWarningAndTracking) {
    auto* m = startAs<ProbeClassic>("lx200ap", "zant_lx200ap", {});
    ASSERT_TRUE(connectAs(CLASSIC));
    // The default sync command, CMR, follows the RA and Dec setters. After SYNCCMR switches to
    // ":CM#", the sync uses CM instead.
    sw("ON_COORD_SET", "SYNC");
    auto before = mark();
    target(3, 20);
    EXPECT_TRUE(inOrderSince(before, {"#:Sr 03:00:00#", "#:Sd +20*00:00#", "#:CMR#"}));
    EXPECT_TRUE(h->sawMessage("Synchronization successful."));
    sw("SYNCCMR", ":CM#");
    before = mark();
    target(4, 20);
    EXPECT_TRUE(inOrderSince(before, {":CM#"}));
    // With the ":CM#" element turned off, the sync fails and writes nothing. h is cleared first,
    // so the failure message must come from this sync.
    h->newSwitches(CLASSIC, "SYNCCMR", {{":CM#", SWITCH_OFF}});
    before = mark();
    h->clear();
    target(5, 20);
    EXPECT_TRUE(h->sawMessage("Synchronization failed."));
    EXPECT_TRUE(nothingSentSince(before));

    h->clear();
    // Setting the slew accuracy must yield two Set events of the property together with the
    // dead-lock warning.
    h->newNumbers(CLASSIC, "Slew Accuracy", {{"SlewRA", 2}, {"SlewDEC", 3}});
    EXPECT_EQ(h->find(Kind::Set, "Slew Accuracy").size(), 2u);
    EXPECT_TRUE(h->sawMessage("Warning: Setting the slew accuracy too low may result in a dead lock"));

    before = mark();
    // Disabling tracking sends RT9. The 900 GOTO rate maps to RS1 and the 0.5 guide rate to RG1.
    // The NS swap sends "#:NS#", and the SWAP switch then reads back Off.
    EXPECT_TRUE(m->SetTrackEnabled(false));
    sw("GOTO Rate", "900");
    sw("Guide Rate", "0.5");
    sw("SWAP", "NS");
    EXPECT_TRUE(sent(before, {"#:RT9#", "#:RS1#", "#:RG1#", "#:NS#"}));
    EXPECT_EQ(lastElement("SWAP", "NS")->value, "Off");
}

// The saved configuration holds the site, so connecting must send the site from it (Sg 350, St
// +45) without the "#:U" the classic mount sends. Before connecting, firmwareVersion is 8.
TEST_F(ApClassicTest, Gtocp2ConnectSendsTheSavedSiteAndInitialisesOnceTimeComes) {
    ::mkdir((home.home() + "/.zant").c_str(), 0700);
    std::ofstream(zant::configPath(GTOCP2))
        << "<cfg>\n<newn d=\"" << GTOCP2
        << "\" p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">45</e><e n=\"LONG\">10</e><e n=\"ELEV\">0</e></newn>\n</cfg>\n";
    mountsim::MountModel model;
    model.apPowerOn = 1;
    auto* m = startAs<ProbeGtocp2>("lx200ap_gtocp2", "zant_lx200ap_gtocp2", model);
    EXPECT_EQ(m->firmwareVersion, 8);
    ASSERT_TRUE(connectAs(GTOCP2));
    EXPECT_TRUE(inOrderSince(0, {"#", "#:Br 00:00:00#", ":GR#", "#:Sg 350*00:00#", "#:St +45*00:00#"}));
    EXPECT_EQ(countSince(0, "#:U"), 0u);
    EXPECT_EQ(lastElement("SYNCCMR", ":CM#")->value, "On");
    EXPECT_EQ(lastElement("Guide Rate", "0.5")->value, "On");

    const auto before = mark();
    // Setting only the time, with the site already known, triggers the whole initialisation:
    // unpark (PO), stop, rates, then version. The letter "F" maps to index 1.
    h->newTexts(GTOCP2, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "-5"}});
    EXPECT_TRUE(inOrderSince(before, {":SL 05:00:00#", ":SC 03/15/21#", "#:SG +05:00:00#", ":GR#", ":GD#", "#:PO",
                                      ":Q#", "#:RT2#", "#:RC1#", "#:RS0#", "#:V#"}));
    EXPECT_EQ(lastElement("Firmware", "Version")->value, "F");
    EXPECT_EQ(m->firmwareVersion, 1);
}

// Letter F maps to index 1 and E to index 0. D is reported as invalid and EF as unsupported; both
// leave the index at 8, the value seen before connection.
TEST_F(ApClassicTest, Gtocp2FirmwareLetters) {
    struct Case {
        const char* reply;
        int index;
        const char* message;
    } cases[] = {{"F", 1, "Firmware Version: F"},
                 {"E", 0, "Firmware Version: E"},
                 {"D", 8, "Invalid version: D"},
                 {"EF", 8, "Version not supported GTOCP2 driver: EF"}};
    for (const auto& c : cases) {
        mountsim::MountModel model;
        model.apLetterFirmware = c.reply;
        auto* m = startAs<ProbeGtocp2>("lx200ap_gtocp2", "zant_lx200ap_gtocp2", model);
        ASSERT_TRUE(connectAs(GTOCP2));
        timeAndSite();
        EXPECT_EQ(m->firmwareVersion, c.index) << c.reply;
        EXPECT_TRUE(h->sawMessage(c.message)) << c.reply;
        // TearDown runs between cases, so that the next startAs begins with a new simulator,
        // harness and mount.
        TearDown();
    }
}

TEST_F(ApClassicTest, Gtocp2WorkaroundSlewEndAndParkEnd) {
    mountsim::MountModel model;
    model.apLetterFirmware = "E";
    model.slewSpeed = 30;
    auto* m = startAs<ProbeGtocp2>("lx200ap_gtocp2", "zant_lx200ap_gtocp2", model);
    ASSERT_TRUE(connectAs(GTOCP2));
    timeAndSite();
    ASSERT_EQ(m->firmwareVersion, 0);
    sw("ON_COORD_SET", "SLEW");
    target(3, 40);
    // At slew speed 30 the mount reaches the target in simulated time; pollUntil waits for the
    // status to become tracking.
    ASSERT_TRUE(pollUntil([&] { return m->mountStatus == ZANT::Telescope::MOUNT_TRACKING; }));
    sw("Use Pulse Cmd", "On");
    const auto before = mark();
    // With pulse commands on, the first of two north pulses sends the guide-rate selection
    // "#:RG1#" once, and each pulse sends ":Mn100#"; the count check allows only one RG1.
    h->newNumbers(GTOCP2, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 100}});
    h->advance(100);
    h->newNumbers(GTOCP2, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 100}});
    EXPECT_TRUE(arrived(":Mn100#", 2));
    EXPECT_TRUE(inOrderSince(before, {"#:RG1#", ":Mn100#", ":Mn100#"}));
    EXPECT_EQ(countSince(before, "#:RG1#"), 1u);

    m->SetAxis1Park(90);
    m->SetAxis2Park(10);
    const auto parking = mark();
    sw("TELESCOPE_PARK", "PARK");
    // The park azimuth is formatted with three digits ("090") and the altitude with a sign. Once
    // parked, the mount is sent KA and then RT9, and the driver asks for power-off. Unparking
    // sends RT2 and clears the parked state.
    EXPECT_TRUE(inOrderSince(parking, {"#:Sz 090*00:00#", "#:Sa +10*00:00#", ":MS#"}));
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    EXPECT_TRUE(arrived("#:RT9#"));
    EXPECT_TRUE(inOrderSince(parking, {"#:KA", "#:RT9#"}));
    EXPECT_TRUE(h->sawMessage("Please disconnect and power off the mount."));
    const auto unparking = mark();
    sw("TELESCOPE_PARK", "UNPARK");
    EXPECT_TRUE(sent(unparking, {"#:RT2#"}));
    EXPECT_FALSE(m->isParked());
}

// Runs each real executable as a child process and talks to it in the XML protocol through its
// standard input and output. HOME and ZANTPREFIX point at a fresh temporary directory. The GTOCP2
// program must also reach "#:V#" once time and site are set.
TEST(ApClassicProgram, EachNameMakesItsClass) {
    for (auto [name, dev, line] : {std::tuple{"zant_lx200ap", CLASSIC, "initializing from Astrophysics device..."},
                                   std::tuple{"zant_lx200ap_gtocp2", GTOCP2,
                                              "initializing from Astrophysics GTOCP2 device..."}}) {
        // substr(5) drops the "zant_" prefix, so "zant_lx200ap" selects the simulator profile
        // "lx200ap".
        auto sim = mountsim::makeSimulator(std::string(name).substr(5));
        ASSERT_TRUE(sim) << name;
        const std::string port = sim->servePty();
        zanttest::TempDir home;
        const std::string program = std::string(LX200_PROGRAM_PATH);
        // The program is looked up next to LX200_PROGRAM_PATH: for "/a/b/prog" the path becomes
        // "/a/b/zant_lx200ap".
        const std::string path = program.substr(0, program.rfind('/')) + "/" + name;
        zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
        ASSERT_TRUE(child.writeLine("<getp/>"));
        const std::string info = child.readUntilContains("DRIVER_INFO", zanttest::Millis(10000));
        EXPECT_NE(info.find(std::string("\"") + dev + "\""), std::string::npos) << info;
        const std::string d = std::string("d=\"") + dev + "\"";
        ASSERT_TRUE(child.writeLine("<newt " + d + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>"));
        ASSERT_TRUE(child.writeLine("<news " + d + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>"));
        // Connecting is judged by the Guide Rate property appearing within 15 s; if it fails, the
        // child's stderr is printed.
        ASSERT_NE(child.readUntilContains("Guide Rate", zanttest::Millis(15000)), "") << child.stderrText();
        ASSERT_TRUE(child.writeLine(
            "<newt " + d + " p=\"TIME_UTC\"><e n=\"UTC\">2021-03-15T10:00:00</e><e n=\"OFFSET\">2</e></newt>"));
        ASSERT_TRUE(child.writeLine(
            "<newn " + d + " p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">45</e><e n=\"LONG\">10</e><e n=\"ELEV\">0</e></newn>"));
        EXPECT_TRUE(sim->transcript().waitForCount("#:St +45*00:00#", 1, zanttest::Millis(10000)));
        if (std::string(name) == "zant_lx200ap_gtocp2") {
            EXPECT_TRUE(sim->transcript().waitForCount("#:V#", 1, zanttest::Millis(10000))) << name;
        }
        // Closing stdin must end the child with exit code 0, and its stderr must hold the
        // initialisation line for its device.
        child.closeInput();
        EXPECT_EQ(child.wait(zanttest::Millis(10000)), 0);
        EXPECT_NE(child.stderrText().find(line), std::string::npos) << name;
    }
}
