// Every name the mount program answers to, in simulation: the mount class it picks connects, takes
// a site and a time, slews, parks and unparks on the harness's virtual clock with no port open,
// and says nothing at the error level on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "eq500x.h"
#include "lx200generic.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zanttest/tempdir.h"

using Kind = zant::Event::Kind;

namespace {

const char* const PROGRAM_NAMES[] = {
    "zant_lx200generic",   "zant_lx200classic",  "zant_lx200_OnStep",         "zant_lx200gps",
    "zant_lx200_16",       "zant_lx200autostar", "zant_lx200ap_experimental", "zant_lx200ap_gtocp2",
    "zant_lx200ap",        "zant_lx200gemini",   "zant_lx200zeq25",           "zant_lx200gotonova",
    "zant_ioptronHC8406",  "zant_lx200pulsar2",  "zant_lx200ss2000pc",        "zant_lx200fs2",
    "zant_lx200_10micron", "zant_eq500x"};

constexpr double START = 1.8e9;         // the virtual wall clock's start, seconds since 1970
constexpr double LATITUDE = 45.0;       // north
constexpr double LONGITUDE = 10.0;      // east
constexpr int64_t STEP_MS = 1000;       // one poll
constexpr int64_t LONGEST_MS = 900000;  // of virtual time for any one step

class SimulatedNamesTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        h = std::make_unique<zant::Harness>(GetParam());
        h->bindWallClock(START);
        // The choice the program's first entry call makes from its name.
        lx200::installMountForTests(
            lx200::selectMount(GetParam(), lx200::classicMountRow, lx200::mountRows, lx200::MOUNT_ROW_COUNT));
        // The EQ500X's simulated axes run on a monotonic clock of their own: the virtual one here.
        if (auto* eq = dynamic_cast<EQ500X*>(lx200::activeMountForTests()))
            eq->setMonotonicClockForTests([this] { return h->nowMs(); });
        h->getProperties();
        auto info = h->last(Kind::Define, "DRIVER_INFO");
        ASSERT_TRUE(info);
        dev = info->device;
    }
    void TearDown() override {
        lx200::installMountForTests(nullptr);
        h.reset();
    }

    // The state of the last update of `property`; "none" before any.
    std::string state(const char* property) {
        auto e = h->last(Kind::Set, property);
        if (!e) return "none";
        static const char* const NAMES[] = {"Idle", "Ok", "Busy", "Alert"};
        return NAMES[e->state];
    }
    bool on(const char* property, const char* element) {
        auto e = h->last(Kind::Set, property);
        if (!e) e = h->last(Kind::Define, property);
        return e && e->element(element) && e->element(element)->value == "On";
    }
    // Polls on the virtual clock until `done`, within a bound of virtual time.
    template <class Pred>
    bool pollUntil(Pred done) {
        for (int64_t t = 0; t < LONGEST_MS; t += STEP_MS) {
            if (done()) return true;
            h->advance(STEP_MS);
        }
        return done();
    }
    bool parkEnds(const char* element) {
        h->newSwitches(dev, "TELESCOPE_PARK", {{element, SWITCH_ON}});
        return pollUntil([&] { return state("TELESCOPE_PARK") == "Ok" && on("TELESCOPE_PARK", element); });
    }
    std::string errors() {
        std::string all;
        for (const auto& e : h->events())
            if ((e.kind == Kind::Message && e.level == ZANT::Logger::DBG_ERROR) ||
                (e.state == STATE_ALERT && e.kind == Kind::Set))
                all += "[" + e.property + ": " + e.message + "] ";
        return all;
    }

    zanttest::ScopedHome home;
    std::unique_ptr<zant::Harness> h;
    std::string dev;
};

}  // namespace

TEST_P(SimulatedNamesTest, ConnectsSlewsParksAndUnparksWithoutErrors) {
    h->newSwitches(dev, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(dev, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_EQ(state("CONNECTION"), "Ok") << errors();
    EXPECT_EQ(lx200::activeMountForTests()->portFd, -1);

    h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", LATITUDE}, {"LONG", LONGITUDE}, {"ELEV", 100}});
    EXPECT_EQ(state("GEOGRAPHIC_COORD"), "Ok") << errors();
    if (h->last(Kind::Define, "TIME_UTC")) {  // a mount without a clock has no time to set
        h->newTexts(dev, "TIME_UTC", {{"UTC", "2027-01-15T03:00:00"}, {"OFFSET", "1"}});
        EXPECT_EQ(state("TIME_UTC"), "Ok") << errors();
    }

    // The classic Astro-Physics controller starts only when told to, once it has time and site.
    if (h->last(Kind::Define, "STARTUP")) {
        h->newSwitches(dev, "STARTUP", {{"COLD", SWITCH_ON}});
        ASSERT_EQ(state("STARTUP"), "Ok") << errors();
    }
    if (on("TELESCOPE_PARK", "PARK")) {
        ASSERT_TRUE(parkEnds("UNPARK")) << errors();
    }

    // Two hours west of the meridian and well up in the sky.
    const double ra = std::fmod(get_local_sidereal_time(LONGITUDE) - 2.0 + 24.0, 24.0);
    h->newSwitches(dev, "ON_COORD_SET", {{"SLEW", SWITCH_ON}});
    h->newNumbers(dev, "EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", 30.0}});
    ASSERT_EQ(state("EQUATORIAL_EOD_COORD"), "Busy") << errors();
    ASSERT_TRUE(pollUntil([&] { return state("EQUATORIAL_EOD_COORD") == "Ok"; })) << errors();

    // A track mode, where the mount has a choice of them.
    if (auto modes = h->last(Kind::Define, "TELESCOPE_TRACK_MODE")) {
        h->newSwitches(dev, "TELESCOPE_TRACK_MODE", {{modes->elements.at(0).name, SWITCH_ON}});
        EXPECT_EQ(state("TELESCOPE_TRACK_MODE"), "Ok") << errors();
    }
    ASSERT_TRUE(parkEnds("PARK")) << errors();
    ASSERT_TRUE(parkEnds("UNPARK")) << errors();
    h->advance(10 * STEP_MS);  // a parked or unparked mount keeps polling quietly

    EXPECT_EQ(errors(), "");
    // The driver log holds the start-up line and nothing else: every other line goes through
    // the logger with a level.
    for (const auto& line : h->logLines()) EXPECT_NE(line.find("nitializ"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(EveryName, SimulatedNamesTest, ::testing::ValuesIn(PROGRAM_NAMES),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });
