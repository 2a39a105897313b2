// The classic LX200 against its simulator profile: the object library, the maximum slew rate and
// elevation limits, park at a stored azimuth and altitude with the land-mode countdown, unpark;
// and the mount core's conversion between horizontal and equatorial positions.
#include "lx200classic.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mountfixture.h"
#include "zant/sexa.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// Makes the protected horizontal/equatorial conversions of LX200Telescope public so the last test
// can call them directly; it adds no state, so startDialect can build it in place of the plain
// driver.
class ClassicProbe : public LX200Classic {
public:
    using LX200Telescope::azAltToRaDecNow;
    using LX200Telescope::raDecToAzAltNow;
};

// A goto's target commands carry the position: only their codes are compared.
Commands codes(Commands commands) {
    // Each ":Sr" or ":Sd" command is cut to its three-letter code plus an ellipsis, so ":Sr
    // 00:42.7#" becomes ":Sr…"; all other commands pass unchanged. The vector is taken by value,
    // and the altered copy is returned.
    for (auto& c : commands)
        if (c.rfind(":Sr", 0) == 0 || c.rfind(":Sd", 0) == 0) c = c.substr(0, 3) + "…";
    return commands;
}

class ClassicTest : public MountTest {
protected:
    // The classic dialect of the simulator answers in low precision by default, which is why the
    // target commands in these tests look like ":Sr 00:42.7#".
    ClassicProbe* startClassic(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<ClassicProbe>("lx200classic", model);
    }
    // The park record is written before the driver starts, so the connect finds it under device
    // "LX200 Classic". The parked flag is written as 1 or 0, with azimuth in a1 and altitude in
    // a2. create_directories is needed because the temporary home starts without a .zant
    // directory.
    void writeParkData(bool parked, double az, double alt) {
        std::filesystem::create_directories(home.home() + "/.zant");
        std::ofstream(home.home() + "/.zant/ParkData.xml")
            << "<parkdata>\n<park d=\"LX200 Classic\" parked=\"" << (parked ? 1 : 0) << "\" a1=\"" << az
            << "\" a2=\"" << alt << "\"/>\n</parkdata>\n";
    }
    // Sends one ":GR#" read of its own through the active mount's port and ignores the value. It
    // then drops that trailing ":GR#" from the log, so only the commands since `mark` remain, with
    // target positions masked.
    Commands sentCodes(std::size_t mark) {
        double v = 0;
        (void)getCommandSexa(lx200::activeMountForTests()->portFd, &v, ":GR#");
        auto got = since(mark);
        if (!got.empty() && got.back() == ":GR#") got.pop_back();
        return codes(got);
    }
    std::string text(const std::string& property, const std::string& element) {
        const auto* e = lastElement(property, element);
        return e ? e->value : "<none>";
    }
};

}  // namespace

TEST_F(ClassicTest, ConnectDefinesTheLibraryAndParksByLatitudeWithoutParkData) {
    mountsim::MountModel model = lowPrecisionModel();
    model.latitude = -33.9;
    ClassicProbe* m = startClassic(model);
    h->clear();
    ASSERT_TRUE(connectPty());
    std::vector<std::string> mine;
    const std::vector<std::string> expected{"TELESCOPE_ELEVATION_SLEW_LIMIT", "Object Info", "SOLAR_SYSTEM",
                                            "Star Catalogs", "Deep Sky Catalogs", "Object Number",
                                            "TELESCOPE_MAX_SLEW_RATE", "Unpark Mode"};
    // Only the properties in `expected` are kept, in the order they were defined, so the
    // comparison checks both that each one is defined and the order of definition.
    for (const auto& e : h->find(Kind::Define))
        if (std::find(expected.begin(), expected.end(), e.property) != expected.end()) mine.push_back(e.property);
    EXPECT_EQ(mine, expected);
    // Without ParkData.xml, the park position is azimuth 180 with an altitude equal to the site
    // latitude (-33.9 here), both as the current park and as the default.
    EXPECT_NEAR(m->GetAxis1Park(), 180, 1e-9);
    EXPECT_NEAR(m->GetAxis2Park(), -33.9, 1e-9);
    EXPECT_NEAR(m->GetAxis1ParkDefault(), 180, 1e-9);
    EXPECT_NEAR(m->GetAxis2ParkDefault(), -33.9, 1e-9);
    // The .zant directory is removed after teardown so the second start finds no park data saved
    // by the first.
    TearDown();
    std::filesystem::remove_all(home.home() + "/.zant");

    // On the equator the start-up rule and the default rule part ways.
    model.latitude = 0;
    m = startClassic(model);
    ASSERT_TRUE(connectPty());
    // At latitude 0 both the start-up park azimuth and the default azimuth read 0, but
    // SetDefaultPark then moves the park to azimuth 180, altitude 0.
    EXPECT_EQ(m->GetAxis1Park(), 0);
    EXPECT_EQ(m->GetAxis1ParkDefault(), 0);
    ASSERT_TRUE(m->SetDefaultPark());
    EXPECT_EQ(m->GetAxis1Park(), 180);
    EXPECT_EQ(m->GetAxis2Park(), 0);
}

TEST_F(ClassicTest, StarCatalogSelectionFollowsTheControllersAnswer) {
    mountsim::MountModel model = lowPrecisionModel();
    // The simulator refuses its catalog index 2. Choosing SAO sends ":LsD1#" and is accepted;
    // choosing GCVS sends ":LsD2#", is refused, and leaves the property Idle with a message.
    model.meade.starCatalogs[2] = false;
    startClassic(model);
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(dev, "Star Catalogs", {{"SAO", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":LsD1#"}));
    EXPECT_EQ(lastState("Star Catalogs"), STATE_OK);
    before = mark();
    h->newSwitches(dev, "Star Catalogs", {{"GCVS", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":LsD2#"}));
    EXPECT_EQ(lastState("Star Catalogs"), STATE_IDLE);
    EXPECT_EQ(h->last(Kind::Set, "Star Catalogs")->message, "Catalog unavailable.");
}

TEST_F(ClassicTest, AMessierNumberSelectsTheObjectShowsItsInfoAndSlewsThere) {
    startClassic();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(dev, "Deep Sky Catalogs", {{"Messier", SWITCH_ON}});
    // Choosing the Messier catalog sends nothing by itself: the catalog letter goes out later with
    // the object number, as ":LM31#".
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(lastState("Deep Sky Catalogs"), STATE_OK);

    before = mark();
    h->newNumbers(dev, "Object Number", {{"ObjectN", 31}});
    // A library goto selects the object, reads the current RA and Dec, reads the object info, then
    // sets the target and slews.
    EXPECT_EQ(sentCodes(before), (Commands{":LM31#", ":Gr#", ":Gd#", ":LI#", ":Sr…", ":Sd…", ":MS#"}));
    // The low-precision target formats are RA as hh:mm.m and Dec as sdd*mm.
    EXPECT_TRUE(inOrderSince(before, {":Sr 00:42.7#", ":Sd +41*16#"}));
    EXPECT_EQ(h->last(Kind::Set, "Object Number")->message, "Object updated.");
    EXPECT_EQ(text("Object Info", "Info"), "M31 EX GAL MAG 3.5 SZ178.0'");
}

TEST_F(ClassicTest, APlanetIsSelectedInTheStarCatalogAndThePreviousSelectionComesBack) {
    startClassic();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->newSwitches(dev, "SOLAR_SYSTEM", {{"5", SWITCH_ON}});
    // Planet 5 is selected as star 905 in star catalog 0. The second ":LsD0#", sent after the info
    // read, puts back the star catalog that was selected before, which here is also 0.
    EXPECT_EQ(sentCodes(before),
              (Commands{":LsD0#", ":LS905#", ":LI#", ":LsD0#", ":Gr#", ":Gd#", ":Sr…", ":Sd…", ":MS#"}));
    EXPECT_TRUE(inOrderSince(before, {":Sr 22:36.0#", ":Sd -10*24#"}));
    EXPECT_EQ(lastState("SOLAR_SYSTEM"), STATE_OK);
}

TEST_F(ClassicTest, ASilentObjectInfoIsReportedAndTheGotoStillRuns) {
    startClassic();
    ASSERT_TRUE(connectPty());
    // Only ":LI#" goes unanswered. The failure is reported as a message, and the target and slew
    // commands still follow.
    sim->injectFault(":LI#", Fault::silence());
    const auto before = mark();
    h->newNumbers(dev, "Object Number", {{"ObjectN", 12}});
    EXPECT_TRUE(h->sawMessage("Getting object info failed."));
    EXPECT_TRUE(inOrderSince(before, {":LS12#", ":LI#", ":MS#"}));
}

TEST_F(ClassicTest, ALibraryGotoOfAParkedMountIsRefused) {
    writeParkData(true, 180, 30);
    startClassic();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->newNumbers(dev, "Object Number", {{"ObjectN", 12}});
    // The object is still selected, positioned and described; the exchange stops after the info
    // read, so no target or slew command is sent.
    EXPECT_TRUE(sent(before, {":LS12#", ":Gr#", ":Gd#", ":LI#"}));
    EXPECT_TRUE(h->sawMessage("The mount is parked: unpark it before a goto."));
}

TEST_F(ClassicTest, NumbersOutsideTheirRangeNeverReachTheController) {
    startClassic();
    ASSERT_TRUE(connectPty());
    // For each case, `wire` is the exact list of commands expected, `state` is the resulting
    // property state, and a null `message` skips the message check.
    struct Case {
        const char* property;
        std::vector<std::pair<std::string, double>> values;
        Commands wire;
        IPState state;
        const char* message;
    } cases[] = {
        {"TELESCOPE_MAX_SLEW_RATE", {{"RATE", 5}}, {":Sw5#"}, STATE_OK, ""},
        // 9 is the property's top, but the command layer takes 2 to 8.
        {"TELESCOPE_MAX_SLEW_RATE", {{"RATE", 9}}, {}, STATE_ALERT, "Error setting maximum slew rate."},
        {"TELESCOPE_MAX_SLEW_RATE", {{"RATE", NAN}}, {}, STATE_ALERT, nullptr},
        {"Object Number", {{"ObjectN", 1001}}, {}, STATE_ALERT, nullptr},
        {"TELESCOPE_ELEVATION_SLEW_LIMIT", {{"MIN_ALT", 10}, {"MAX_ALT", 80}}, {":Sh10#", ":So80*#"}, STATE_OK, ""},
        {"TELESCOPE_ELEVATION_SLEW_LIMIT", {{"MIN_ALT", 10}}, {}, STATE_IDLE, "elevation limit missing or invalid."},
        {"TELESCOPE_ELEVATION_SLEW_LIMIT", {{"MIN_ALT", 95}, {"MAX_ALT", 80}}, {}, STATE_IDLE,
         "elevation limit missing or invalid."},
    };
    // The harness is cleared on each pass so lastState and last see only this case's publication.
    for (const auto& c : cases) {
        const auto before = mark();
        h->clear();
        h->newNumbers(dev, c.property, c.values);
        EXPECT_TRUE(sent(before, c.wire)) << c.property;
        EXPECT_EQ(lastState(c.property), c.state) << c.property;
        if (c.message) {
            EXPECT_EQ(h->last(Kind::Set, c.property)->message, c.message) << c.property;
        }
    }
}

// The stored park point is azimuth 180, altitude 30 with the mount unparked. Alignment 'A' is what
// gets remembered, and the simulated slew speed is raised so the park slew finishes within
// pollUntil.
TEST_F(ClassicTest, ParkRemembersTheAlignmentSlewsThereAndSetsLandModeOnTheThirdPollAfter) {
    writeParkData(false, 180, 30);
    mountsim::MountModel model = lowPrecisionModel();
    model.alignment = 'A';
    model.slewSpeed = 2000;
    ClassicProbe* m = startClassic(model);
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    // Park first reads the alignment byte with "\x06", then sends the park point converted to RA
    // and Dec as the target, then slews.
    EXPECT_EQ(sentCodes(before), (Commands{"\x06", ":Sr…", ":Sd…", ":MS#"}));
    // The AltAz alignment read before the slew is kept as the unpark mode and saved in the config
    // file, which the next line checks by looking for "Unpark Mode".
    EXPECT_EQ(text("Unpark Mode", "AltAz"), "On");
    EXPECT_NE(zanttest::TempDir::read(home.home() + "/.zant/LX200_Classic_config.xml").find("Unpark Mode"),
              std::string::npos);
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);

    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    before = mark();
    // The land-mode countdown counts polls once the mount is parked: after two 1000 ms advances
    // ":AL#" has not been sent.
    h->advance(1000);
    h->advance(1000);
    EXPECT_EQ(countSince(before, ":AL#"), 0u);
    h->advance(1000);
    // On the third poll ":AL#" is sent, and the alignment is read again, so the switch shows Land.
    EXPECT_TRUE(inOrderSince(before, {":AL#", "\x06"}));
    EXPECT_EQ(text("Alignment", "Land"), "On");
    h->advance(5000);
    // The countdown fires once: five more seconds of polls send no second ":AL#".
    EXPECT_EQ(countSince(before, ":AL#"), 1u);
}

TEST_F(ClassicTest, AMountUnparkedBeforeTheCountdownEndsStaysOutOfLandMode) {
    writeParkData(false, 180, 30);
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 2000;
    ClassicProbe* m = startClassic(model);
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    const auto before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    // Unparking within the three polls after park cancels the countdown, so no ":AL#" follows.
    ASSERT_FALSE(m->isParked());
    h->advance(5000);
    EXPECT_EQ(countSince(before, ":AL#"), 0u);
}

TEST_F(ClassicTest, UnparkRestoresTheAlignmentAndSyncsOnTheParkPoint) {
    // The same unpark runs once with the sync answered and once with ":CM#" unanswered.
    for (bool syncAnswers : {true, false}) {
        writeParkData(true, 180, 30);
        ClassicProbe* m = startClassic();
        ASSERT_TRUE(connectPty());
        ASSERT_TRUE(m->isParked());
        if (!syncAnswers) sim->injectFault(":CM#", Fault::silence());
        const auto before = mark();
        h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
        // Unpark sends ":AP#", re-reads the alignment, sets the stored park point as the target,
        // and syncs there with ":CM#".
        EXPECT_EQ(sentCodes(before), (Commands{":AP#", "\x06", ":Sr…", ":Sd…", ":CM#"}));
        // A silent sync leaves the mount parked and reports "Unpark Sync failed."
        EXPECT_EQ(m->isParked(), !syncAnswers);
        if (!syncAnswers) {
            EXPECT_TRUE(h->sawMessage("Unpark Sync failed."));
        }
        // Tearing down at the end of each pass gives the next pass a fresh simulator and driver;
        // writeParkData rewrites the parked record first.
        TearDown();
    }
}

TEST_F(ClassicTest, APollWhosePositionReadFailsIsReportedAsFailed) {
    ClassicProbe* m = startClassic();
    ASSERT_TRUE(connectPty());
    sim->injectFault(":GR#", Fault::silence());
    // The silenced ":GR#" fails only the first poll; the next poll reads the position and
    // succeeds.
    EXPECT_FALSE(m->ReadScopeStatus());
    EXPECT_TRUE(m->ReadScopeStatus());
}

TEST_F(ClassicTest, HorizontalAndEquatorialPositionsConvertAtTheSiteAndTheSetInstant) {
    ClassicProbe* m = startClassic();
    const double instant = 1615802400.0;  // 2021-03-15T10:00:00Z
    // The clock is fixed so the conversions and get_local_sidereal_time use the same instant.
    ZANT::setClockForTests([instant] { return instant; });
    // The site is latitude 45, east longitude 350, written straight into the location property
    // without any controller exchange.
    m->locationProperty.np[0].value = 45;
    m->locationProperty.np[1].value = 350;
    const double lst = get_local_sidereal_time(350);

    double ra = 0, dec = 0;
    // At the zenith the declination equals the latitude and the RA equals the local sidereal time.
    m->azAltToRaDecNow(0, 90, ra, dec);  // the zenith
    EXPECT_NEAR(dec, 45, 1e-6);
    // Taking fmod of (ra - lst + 36) over 24 and subtracting 12 maps the difference into [-12,
    // 12), so values on either side of 0h compare correctly. For example, ra 23.99 and lst 0.01
    // give 59.98 mod 24 = 11.98, minus 12 = -0.02.
    EXPECT_NEAR(std::fmod(ra - lst + 36, 24) - 12, 0, 1e-4);
    m->azAltToRaDecNow(180, 0, ra, dec);  // the south point of the horizon
    // The south point of the horizon lies on the meridian at declination 45 - 90 = -45, so its RA
    // is again the sidereal time.
    EXPECT_NEAR(dec, -45, 1e-6);
    EXPECT_NEAR(std::fmod(ra - lst + 36, 24) - 12, 0, 1e-4);

    // Azimuths near 0 and 360 check the wrap: a round trip must return within one arcsecond on
    // both axes.
    for (double az : {0.5, 90.0, 200.0, 359.5}) {
        double back = 0, alt = 0;
        m->azAltToRaDecNow(az, 30, ra, dec);
        m->raDecToAzAltNow(ra, dec, back, alt);
        EXPECT_NEAR(back, az, 1.0 / 3600);
        EXPECT_NEAR(alt, 30, 1.0 / 3600);
    }
    // An empty function puts the clock back on the system time for the tests that follow.
    ZANT::setClockForTests({});
}
