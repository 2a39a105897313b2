// Start-up paths of the classic Astro-Physics and GTOCP2 mounts: the GTOCP2 initialisation after a
// reconnection, both classes started in simulation, and the cold-start park position (the
// celestial pole) at a southern site and on the equator.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "lx200ap.h"
#include "lx200ap_gtocp2.h"
#include "mountfixture.h"
#include "zant/config.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using namespace std::chrono_literals;

namespace {

// Device names that every property request carries through `dev`, so they choose which mount class
// the harness is addressing.
constexpr const char* CLASSIC = "AstroPhysics";
constexpr const char* GTOCP2 = "AstroPhysics GTOCP2";

// Makes the protected position fields of LX200Telescope public, so a test holding the probe
// pointer can read them.
class ProbeClassic : public LX200AstroPhysics {
public:
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
};

// Also makes firmwareVersion public, so the tests can check its value before and after
// initialisation.
class ProbeGtocp2 : public LX200AstroPhysicsGTOCP2 {
public:
    using LX200AstroPhysicsGTOCP2::firmwareVersion;
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
};

class ApStartUp : public MountTest {
protected:
    // A fresh start: no park data left from an earlier case.
    template <class Mount>
    Mount* startAs(const char* device, const char* profile, const char* program,
                   mountsim::MountModel model = {}) {
        // Deletes the saved park file so that a park position written by an earlier case or loop
        // pass cannot decide how this start-up behaves.
        std::remove((home.home() + "/.zant/ParkData.xml").c_str());
        dev = device;
        sim = mountsim::makeSimulator(profile, model);
        h = std::make_unique<zant::Harness>(program);
        // Ownership passes to installMountForTests, and the raw pointer returned to the test does
        // not own the mount.
        auto owned = std::make_unique<Mount>();
        Mount* m = owned.get();
        lx200::installMountForTests(std::move(owned));
        // Runs after installation, so the harness sees the properties of the mount that was just
        // installed.
        h->getProperties();
        return m;
    }
    void simulate() { h->newSwitches(dev, "SIMULATION", {{"ENABLE", SWITCH_ON}}); }
    // The offset of -5 hours is the source of the local time and offset commands checked after a
    // reconnection.
    void time() { h->newTexts(dev, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "-5"}}); }
    void site(double latitude) {
        h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", latitude}, {"LONG", 10}, {"ELEV", 0}});
    }
    // Writes the site into the device's config file before start-up, so the driver gets its
    // latitude without a site() call. Callers must set dev first, because configPath depends on
    // it.
    void saveSite(double latitude) {
        ::mkdir((home.home() + "/.zant").c_str(), 0700);
        std::ofstream(zant::configPath(dev))
            << "<cfg>\n<newn d=\"" << dev << "\" p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">" << latitude
            << "</e><e n=\"LONG\">10</e><e n=\"ELEV\">0</e></newn>\n</cfg>\n";
    }
    // No line at error level since `from` events.
    ::testing::AssertionResult noErrorSince(std::size_t from) {
        // Checks only the events recorded from index `from` onward, so errors logged during
        // connection are ignored. It fails on the first message whose level has the error bit set.
        const auto all = h->events();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].kind == Kind::Message && (all[i].level & ZANT::Logger::DBG_ERROR))
                return ::testing::AssertionFailure() << all[i].message;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ApStartUp, Gtocp2InitialisesAgainAtTheFirstTimeUpdateAfterAReconnection) {
    auto* m = startAs<ProbeGtocp2>(GTOCP2, "lx200ap_gtocp2", "zant_lx200ap_gtocp2");
    ASSERT_TRUE(connectPty());
    time();
    site(45);
    // Initialisation, marked by the version query, needs both time and site, and it has run
    // exactly once at this point.
    ASSERT_EQ(countSince(0, "#:V#"), 1u) << "initialised once time and site are known";
    ASSERT_EQ(m->firmwareVersion, 1);

    disconnect();
    ASSERT_TRUE(connect());
    const auto reconnected = mark();
    // An empty expected list means nothing at all was written to the port after reconnecting.
    EXPECT_TRUE(sent(reconnected, {})) << "no initialisation before the time comes";
    time();  // the site flag outlives the connection: the time alone starts it
    // The local time is 05:00, which is 10:00 UTC plus the -5 offset. The offset is sent with its
    // sign flipped, as +05:00:00. The version query comes last in the sequence.
    EXPECT_TRUE(inOrderSince(reconnected, {":SL 05:00:00#", ":SC 03/15/21#", "#:SG +05:00:00#", ":GR#",
                                           ":GD#", "#:RT2#", "#:RC1#", "#:RS0#", "#:V#"}));
    EXPECT_EQ(lastState("Firmware"), STATE_OK);
    const auto again = mark();
    time();
    // A second time update on the same connection must not start initialisation again.
    EXPECT_EQ(countSince(again, "#:V#"), 0u) << "once per connection";
}

TEST_F(ApStartUp, ClassicStartsUpInSimulation) {
    // Both start-up kinds go through the same sequence, and each pass ends with TearDown so the
    // next startAs begins fresh.
    for (const char* kind : {"WARM", "COLD"}) {
        auto* m = startAs<ProbeClassic>(CLASSIC, "lx200ap", "zant_lx200ap");
        simulate();
        ASSERT_TRUE(connect()) << kind;
        EXPECT_TRUE(h->sawMessage("setBasicDataPart0 simulation complete."));
        EXPECT_TRUE(h->sawMessage("Please initialize the mount before issuing any command."));
        const auto from = h->events().size();
        time();
        site(45);
        h->newSwitches(dev, "STARTUP", {{kind, SWITCH_ON}});
        EXPECT_EQ(lastState("STARTUP"), STATE_OK) << kind;
        EXPECT_TRUE(h->sawMessage("Mount initialized.")) << kind;
        EXPECT_EQ(lastElement("Firmware Info", "Number")->value, "1.0") << kind;
        EXPECT_TRUE(noErrorSince(from)) << kind;
        // In simulation the transcript must record no commands at all, even after polling.
        EXPECT_EQ(sim->transcript().commandsSince(0).size(), 0u) << "simulation writes nothing";
        // Only a cold start unparks. At latitude 45 the pole sits at altitude 45, and the mount
        // ends up tracking.
        if (std::string(kind) == "COLD") {
            EXPECT_FALSE(m->isParked());
            EXPECT_DOUBLE_EQ(m->GetAxis2Park(), 45);
            EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);
        }
        // The polls run on the simulated position.
        h->advance(2000);
        EXPECT_TRUE(noErrorSince(from)) << kind;
        EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK) << kind;
        TearDown();
    }
}

TEST_F(ApStartUp, Gtocp2InitialisesInSimulation) {
    auto* m = startAs<ProbeGtocp2>(GTOCP2, "lx200ap_gtocp2", "zant_lx200ap_gtocp2");
    simulate();
    ASSERT_TRUE(connect());
    EXPECT_TRUE(h->sawMessage("Simulated Astrophysics is online. Retrieving basic data..."));
    const auto from = h->events().size();
    time();
    // After the time alone the value is still 8; it changes only once the site is known.
    EXPECT_EQ(m->firmwareVersion, 8) << "not before the site is known";
    site(45);
    EXPECT_EQ(lastElement("Firmware", "Version")->value, "E");
    EXPECT_TRUE(h->sawMessage("Firmware Version: E"));
    EXPECT_EQ(m->firmwareVersion, 0);
    EXPECT_EQ(lastState("TELESCOPE_SLEW_RATE"), STATE_OK);
    EXPECT_EQ(lastState("GOTO Rate"), STATE_OK);
    EXPECT_FALSE(m->isParked());
    h->advance(2000);
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
    EXPECT_TRUE(noErrorSince(from));
    EXPECT_EQ(sim->transcript().commandsSince(0).size(), 0u) << "simulation writes nothing";
}

// The cold start unparks at the celestial pole: north at 0 degrees of azimuth, south at 180, at
// the altitude of the site's distance from the equator (on the equator, the northern horizon).
TEST_F(ApStartUp, ColdStartParksAtThePoleSouthAndOnTheEquator) {
    // Each case holds a latitude, the expected park azimuth and altitude, and the exact axis
    // commands. For example, at -30 the pole is at azimuth 180 and altitude 30, sent as "#:Sz
    // 180*00:00#".
    struct Case {
        double latitude;
        double az, alt;
        const char* azCommand;
        const char* altCommand;
    } cases[] = {
        {-30, 180, 30, "#:Sz 180*00:00#", "#:Sa +30*00:00#"},
        {0, 0, 0, "#:Sz 000*00:00#", "#:Sa +00*00:00#"},
    };
    for (const auto& c : cases) {
        auto* m = startAs<ProbeClassic>(CLASSIC, "lx200ap", "zant_lx200ap");
        ASSERT_TRUE(connectPty());
        time();
        site(c.latitude);
        const auto before = mark();
        h->newSwitches(dev, "STARTUP", {{"COLD", SWITCH_ON}});
        EXPECT_DOUBLE_EQ(m->GetAxis1Park(), c.az) << c.latitude;
        EXPECT_DOUBLE_EQ(m->GetAxis2Park(), c.alt) << c.latitude;
        // The axis values must be set between the "#:PO" command and the sync "#:CM#", in this
        // order.
        EXPECT_TRUE(inOrderSince(before, {"#:PO", c.azCommand, c.altCommand, "#:CM#", "#:Q"})) << c.latitude;
        EXPECT_FALSE(m->isParked());
        // The default park button gives the same pole.
        h->newSwitches(dev, "TELESCOPE_PARK_OPTION", {{"PARK_DEFAULT", SWITCH_ON}});
        EXPECT_DOUBLE_EQ(m->GetAxis2Park(), c.alt) << c.latitude;
        TearDown();
    }
}

// GTOCP2 sets the same defaults at connection, from the saved site.
TEST_F(ApStartUp, Gtocp2ParkDefaultsFollowTheSavedSite) {
    for (double latitude : {-30.0, 0.0}) {
        // Set before saveSite, because configPath(dev) needs the GTOCP2 device name to find the
        // right file.
        dev = GTOCP2;
        saveSite(latitude);
        auto* m = startAs<ProbeGtocp2>(GTOCP2, "lx200ap_gtocp2", "zant_lx200ap_gtocp2");
        ASSERT_TRUE(connectPty());
        // A latitude of 0 counts as north, so azimuth is 180 only for negative latitudes. Altitude
        // is |latitude|, for example 30 at -30.
        EXPECT_DOUBLE_EQ(m->GetAxis1Park(), latitude < 0 ? 180 : 0) << latitude;
        EXPECT_DOUBLE_EQ(m->GetAxis2Park(), std::fabs(latitude)) << latitude;
        TearDown();
    }
}

}  // namespace
