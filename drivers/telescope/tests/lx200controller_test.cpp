// The mount's controller data against the generic LX200 simulator: what a connect reads (format,
// alignment, clock format, site name, tracking frequency, site, clock), time and site updates
// from the client, and the simulated controller. Clock arithmetic runs under several POSIX zones.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mountfixture.h"
#include "zant/config.h"
#include "zant/sexa.h"
#include "zanttest/tempdir.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// Each clock and client-time case runs under UTC, a US Eastern zone and a Central European zone,
// both with daylight-saving rules, so the results must not depend on the host's zone.
const char* const ZONES[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"};

// The generic mount with the controller-data operations in reach.
class ControllerProbe : public ProbeMount {
public:
    using LX200Telescope::getAlignment;
    using LX200Telescope::sendScopeLocation;
    using LX200Telescope::sendScopeTime;
};

// A POSIX zone for the test's duration.
class Zone {
public:
    // TZ is set first, then tzset makes the C library's local-time functions read it.
    explicit Zone(const char* tz) : env_(std::make_unique<zanttest::ScopedEnv>("TZ", std::string(tz))) {
        tzset();
    }
    ~Zone() {
        // The environment is restored before tzset, so the library reloads the host's own zone and
        // not the test's.
        env_.reset();
        tzset();
    }

private:
    // A unique_ptr is used so the destructor can drop the ScopedEnv, restoring TZ, before it calls
    // tzset.
    std::unique_ptr<zanttest::ScopedEnv> env_;
};

class ControllerTest : public MountTest {
protected:
    // The default model is the generic simulator's high-precision, 24-hour controller.
    ControllerProbe* startProbe(mountsim::MountModel model = {}) {
        sim = mountsim::makeSimulator("lx200generic", model);
        h = std::make_unique<zant::Harness>("zant_lx200generic");
        auto owned = std::make_unique<ControllerProbe>();
        ControllerProbe* m = owned.get();
        // Ownership of the probe passes to the driver layer as the active mount; the raw pointer
        // returned stays usable until teardown.
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        ZANT::Logger::getInstance().setDebug(true);
        return m;
    }
    // The next reply to `command` is `reply` in place of the simulator's own.
    void answer(const std::string& command, const std::string& reply) {
        // A garbage fault carrying `reply` makes the simulator send that text in place of its own
        // answer to `command`.
        sim->injectFault(command, Fault::garbage(reply));
    }

    std::string text(const std::string& property, const std::string& element) {
        const auto* e = lastElement(property, element);
        return e ? e->value : "<none>";
    }
    double number(const std::string& property, const std::string& element) {
        const auto* e = lastElement(property, element);
        // -999 marks a missing element; no case here expects that value.
        return e ? e->number : -999;
    }
    // True once any Set of the property has been seen since the harness was last cleared.
    bool published(const std::string& property) { return h->last(Kind::Set, property).has_value(); }
};

}  // namespace

// ---- Connect ----

TEST_F(ControllerTest, AConnectToAHighPrecisionControllerReadsItsDataInOrderAndPublishesIt) {
    mountsim::MountModel model;
    // The controller's offset of -2 is published with the opposite sign, as OFFSET "2.00".
    model.utcOffset = -2;  // two hours east of Greenwich, in the controller's sign
    startProbe(model);
    ASSERT_TRUE(connectPty());
    // The connect probes with "\x06", reads the precision with ":GR#", reads the alignment, then
    // reads the controller data in the order checked here, ending with the date.
    EXPECT_EQ(since(0), (Commands{"\x06", ":GR#", "\x06", ":Gc#", ":GM#", ":GT#", ":Gt#", ":Gg#", ":GG#",
                                  ":GL#", ":GC#"}));

    EXPECT_EQ(text("Alignment", "Polar"), "On");
    EXPECT_EQ(h->last(Kind::Set, "Alignment")->state, STATE_OK);
    EXPECT_EQ(text("Site Name", "Name"), "Home");
    EXPECT_NEAR(number("Tracking Frequency", "trackFreq"), 60.1, 1e-5);
    EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "LAT"), 29.5);
    EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "LONG"), 48.0);
    EXPECT_EQ(text("TIME_UTC", "OFFSET"), "2.00");
    EXPECT_EQ(h->last(Kind::Set, "TIME_UTC")->state, STATE_OK);
    // The controller's clock is the host's: its UTC comes back within a few seconds of now.
    std::tm fields{};
    // The published UTC is parsed back, and timegm reads the fields as UTC, so the check holds
    // under any host zone.
    ASSERT_NE(strptime(text("TIME_UTC", "UTC").c_str(), "%Y-%m-%dT%H:%M:%S", &fields), nullptr);
    EXPECT_LE(std::abs(static_cast<double>(timegm(&fields) - std::time(nullptr))), 5.0);

    setCoordMode("SLEW");
    const auto before = mark();
    sendTarget(12.5, -5.25);
    // High precision sends 12.5 h as "12:30:00" and -5.25° as "-05:15:00".
    EXPECT_TRUE(sent(before, (Commands{":Sr 12:30:00#", ":Sd -05:15:00#", ":MS#"})));
}

TEST_F(ControllerTest, ALowPrecisionControllerIsSwitchedToHighPrecision) {
    mountsim::MountModel model;
    model.precision = mountsim::Precision::Low;
    model.ra = 12 + 34.5 / 60.0;
    startProbe(model);
    ASSERT_TRUE(connectPty());
    const auto cmds = since(0);
    ASSERT_GE(cmds.size(), 4u);
    // The low-precision ":GR#" reply makes the driver send ":U#" and read again. The simulator's
    // RA of 12h 34.5m appears first as "12:34.5#" and then as "12:34:30#".
    EXPECT_EQ(Commands(cmds.begin(), cmds.begin() + 4), (Commands{"\x06", ":GR#", ":U#", ":GR#"}));
    EXPECT_TRUE(sim->transcript().find("12:34.5#", mountsim::Entry::Kind::Reply));
    EXPECT_TRUE(sim->transcript().find("12:34:30#", mountsim::Entry::Kind::Reply));
    EXPECT_EQ(getLX200Format(), PRECISION_HIGH);
    const auto before = mark();
    sendTarget(12.5, -5.25);
    EXPECT_TRUE(inOrderSince(before, {":Sr 12:30:00#", ":Sd -05:15:00#"}));
}

TEST_F(ControllerTest, ATwelveHourClockIsSwitchedOnTheFirstConnectOnly) {
    mountsim::MountModel model;
    model.clock24 = false;
    ControllerProbe* m = startProbe(model);
    ASSERT_TRUE(connectPty());
    // The ":Gc#" reply "12#" makes the driver send ":H#" once. timeFormat then reads 1 and the
    // simulator's clock is in 24-hour mode.
    EXPECT_TRUE(sim->transcript().find("12#", mountsim::Entry::Kind::Reply));
    EXPECT_TRUE(inOrderSince(0, {":Gc#", ":H#", ":GM#"}));
    EXPECT_EQ(sim->transcript().count(":H#"), 1u);
    EXPECT_EQ(m->timeFormat, 1);
    EXPECT_TRUE(sim->model().clock24);

    disconnect();
    const auto again = mark();
    ASSERT_TRUE(connect());
    // With the clock format already known, a reconnect skips both ":Gc#" and ":H#".
    EXPECT_EQ(countSince(again, ":Gc#"), 0u);
    EXPECT_EQ(countSince(again, ":H#"), 0u);
    EXPECT_TRUE(inOrderSince(
        again, {"\x06", ":GR#", "\x06", ":GM#", ":GT#", ":Gt#", ":Gg#", ":GG#", ":GL#", ":GC#"}));
}

TEST_F(ControllerTest, AFailedClockFormatReadIsLoggedAndTriedAgainAtTheNextConnect) {
    ControllerProbe* m = startProbe();
    sim->injectFault(":Gc#", Fault::silence());
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(h->sawMessage("Failed to retrieve time format from device."));
    // A silent ":Gc#" leaves timeFormat at -1. The next connect reads it again and, on the default
    // 24-hour controller, gets 0.
    EXPECT_EQ(m->timeFormat, -1);
    EXPECT_TRUE(inOrderSince(0, {":Gc#", ":GM#", ":GT#", ":Gt#", ":Gg#", ":GG#", ":GL#", ":GC#"}));
    disconnect();
    const auto again = mark();
    ASSERT_TRUE(connect());
    EXPECT_EQ(countSince(again, ":Gc#"), 1u);
    EXPECT_EQ(m->timeFormat, 0);
}

TEST_F(ControllerTest, TheAlignmentByteSetsTheAlignmentSwitch) {
    struct Case {
        char byte;
        const char* on;  // null: all off
    };
    // 'Z' is no known alignment: all three switches read Off, yet the property is still published
    // as Ok.
    for (const Case c : {Case{'P', "Polar"}, Case{'A', "AltAz"}, Case{'L', "Land"}, Case{'Z', nullptr}}) {
        // A fresh home per pass keeps the previous pass's saved alignment from being replayed.
        const zanttest::ScopedHome fresh;  // saved settings are replayed at connect
        mountsim::MountModel model;
        model.alignment = c.byte;
        startProbe(model);
        ASSERT_TRUE(connectPty()) << c.byte;
        for (const char* e : {"Polar", "AltAz", "Land"})
            EXPECT_EQ(text("Alignment", e), c.on && std::string(c.on) == e ? "On" : "Off")
                << c.byte << " " << e;
        EXPECT_EQ(h->last(Kind::Set, "Alignment")->state, STATE_OK) << c.byte;
        TearDown();
    }
}

TEST_F(ControllerTest, ASilentAlignmentReadIsReportedAndLeavesTheSwitch) {
    ControllerProbe* m = startProbe();
    ASSERT_TRUE(connectPty());
    h->clear();
    sim->injectFault("\x06", Fault::silence());
    m->getAlignment();
    auto set = h->last(Kind::Set, "Alignment");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->message, "Failed to get telescope alignment.");
    // A silent read keeps the Polar switch set by the connect and reports the failure in the
    // property's message.
    EXPECT_EQ(set->element("Polar")->value, "On");
}

TEST_F(ControllerTest, WithoutTheAlignmentFeatureTheReadRunsButTheVectorStaysUnsent) {
    ControllerProbe* m = startProbe();
    // With this feature mask the connect sends "\x06" only as the probe. A direct getAlignment
    // still sends it but publishes nothing.
    m->lx200Features = 0x1B;
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(sim->transcript().count("\x06"), 1u);  // the probe only
    m->getAlignment();
    EXPECT_EQ(sim->transcript().count("\x06"), 2u);
    EXPECT_FALSE(published("Alignment"));
}

TEST_F(ControllerTest, FailedNameAndFrequencyReadsAreLoggedAndTheRestOfTheConnectRuns) {
    startProbe();
    sim->injectFault(":GM#", Fault::silence());
    // A reply of "fast#" is unreadable as a frequency. Both failures are logged, neither property
    // is published, and the remaining reads run in order.
    sim->injectFault(":GT#", Fault::garbage("fast#"));
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(h->sawMessage("Failed to get site name from device"));
    EXPECT_TRUE(h->sawMessage("Failed to get tracking frequency from device."));
    EXPECT_FALSE(published("Site Name"));
    EXPECT_FALSE(published("Tracking Frequency"));
    EXPECT_TRUE(inOrderSince(0, {":GM#", ":GT#", ":Gt#", ":Gg#", ":GG#", ":GL#", ":GC#"}));
    EXPECT_TRUE(published("TIME_UTC"));
}

// ---- Site read from the controller ----

TEST_F(ControllerTest, SiteRepliesBecomeLatitudeAndEastLongitudeAndAreSaved) {
    struct Case {
        const char* latitude;
        const char* longitude;
        double lat, lon;
    };
    // Longitude replies are positive to the west and are published as east longitude in [0, 360).
    // For example, "075*30#" is 75.5 west, which becomes 360 - 75.5 = 284.5, and "-75*30#" becomes
    // 75.5. A sign on 00 degrees is kept: "-00*30#" is -0.5 and "000*30#" is 359.5. The \xDF
    // separator is read like '*'.
    const Case cases[] = {
        {"+45*30#", "075*30#", 45.5, 284.5},
        {"+45*30#", "-75*30#", 45.5, 75.5},
        {"-00*30#", "000*30#", -0.5, 359.5},
        {"+00*30#", "-00*30#", 0.5, 0.5},
        {"-33\xDF"
         "52#",
         "000\xDF"
         "00#",
         -33 - 52 / 60.0, 0.0},
    };
    for (const Case& c : cases) {
        const zanttest::ScopedHome fresh;  // saved settings are replayed at connect
        startProbe();
        answer(":Gt#", c.latitude);
        answer(":Gg#", c.longitude);
        ASSERT_TRUE(connectPty()) << c.latitude;
        EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "LAT"), c.lat) << c.latitude;
        EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "LONG"), c.lon) << c.longitude;
        EXPECT_EQ(lastElement("GEOGRAPHIC_COORD", "LONG")->value.find('-'), std::string::npos) << c.longitude;
        double saved = -1;
        // The site is also saved to the config; IUGetConfigNumber returns 0 when it finds the
        // value.
        EXPECT_EQ(IUGetConfigNumber(DEV, "GEOGRAPHIC_COORD", "LONG", &saved), 0);
        EXPECT_DOUBLE_EQ(saved, c.lon) << c.longitude;
        TearDown();
    }
}

TEST_F(ControllerTest, AFailedSiteReadPublishesNoSiteAndTheClockIsStillRead) {
    for (const char* silent : {":Gt#", ":Gg#"}) {
        const zanttest::ScopedHome fresh;  // saved settings are replayed at connect
        startProbe();
        sim->injectFault(silent, Fault::silence());
        ASSERT_TRUE(connectPty());
        EXPECT_TRUE(h->sawMessage(std::string(silent) == ":Gt#"
                                      ? "Failed to get site latitude from device."
                                      : "Failed to get site longitude from device."));
        // Latitude and longitude are published together, so one silent read leaves the site
        // unpublished while the offset, time and date reads still run.
        EXPECT_FALSE(published("GEOGRAPHIC_COORD")) << silent;
        EXPECT_TRUE(inOrderSince(0, {":GG#", ":GL#", ":GC#"})) << silent;
        EXPECT_TRUE(published("TIME_UTC")) << silent;
        TearDown();
    }
}

TEST_F(ControllerTest, ChoosingASiteReadsThatSiteBack) {
    startProbe();
    ASSERT_TRUE(connectPty());
    const auto before = mark();
    h->clear();
    h->newSwitches(DEV, "Sites", {{"Site 2", SWITCH_ON}});
    // "Site 2" goes out as ":W1#", one less, and the site's name and position are then read back;
    // the simulator names that site "Field".
    EXPECT_TRUE(sent(before, {":W1#", ":GN#", ":Gt#", ":Gg#"}));
    EXPECT_EQ(text("Site Name", "Name"), "Field");
    EXPECT_TRUE(published("GEOGRAPHIC_COORD"));
}

// ---- Controller clock, under each zone ----

struct ClockCase {
    const char* name;
    const char* offset;  // ":GG#" reply; null: silent
    const char* time;    // ":GL#" reply; null: silent
    const char* date;    // ":GC#" reply
    const char* utc;     // TIME_UTC published; null: nothing published
    const char* message;
};

// UTC is the local time plus the controller's offset. For example, 12:00 with "-02#" gives 10:00,
// and 21:00 on 03/14 with "+05#" gives 02:00 on 03/15. The result is the same in every host zone,
// even at an hour the host zone repeats.
const ClockCase CLOCK_CASES[] = {
    {"Winter", "-02#", "12:00:00#", "03/15/21#", "2021-03-15T10:00:00", nullptr},
    {"Summer", "-02#", "12:00:00#", "07/15/21#", "2021-07-15T10:00:00", nullptr},
    {"DaylightSavingEnds", "-02#", "03:30:00#", "10/31/21#", "2021-10-31T01:30:00", nullptr},
    {"WestOfGreenwichAcrossMidnight", "+05#", "21:00:00#", "03/14/21#", "2021-03-15T02:00:00", nullptr},
    {"SilentTime", "-02#", nullptr, "03/15/21#", nullptr, "Could not obtain local time from mount!"},
    {"SilentOffset", nullptr, "12:00:00#", "03/15/21#", nullptr, "Could not obtain UTC offset from mount!"},
    {"UnreadableDate", "-02#", "12:00:00#", "someday#", nullptr, "Could not obtain local date from mount!"},
    {"ImpossibleDate", "-02#", "12:00:00#", "13/45/21#", nullptr,
     "Could not process mount date and time: 2021-13-45T12:00:00"},
};

// gtest prints the case name in failure output instead of the struct's bytes.
void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class ControllerClockTest : public ControllerTest,
                            public ::testing::WithParamInterface<std::tuple<const char*, ClockCase>> {};

TEST_P(ControllerClockTest, IsPublishedAsUtcWhateverTheHostZone) {
    // The zone stays in force for the whole test body and is restored when it goes out of scope.
    const Zone zone(std::get<0>(GetParam()));
    const ClockCase& c = std::get<1>(GetParam());
    ControllerProbe* m = startProbe();
    ASSERT_TRUE(connectPty());
    h->clear();
    const auto before = mark();
    auto reply = [&](const char* command, const char* text) {
        if (text)
            answer(command, text);
        else
            sim->injectFault(command, Fault::silence());
    };
    reply(":GG#", c.offset);
    reply(":GL#", c.time);
    reply(":GC#", c.date);
    // sendScopeTime succeeds exactly when a UTC is published.
    EXPECT_EQ(m->sendScopeTime(), c.utc != nullptr);
    if (c.utc) {
        EXPECT_EQ(text("TIME_UTC", "UTC"), c.utc);
        // Only "-02#" and "+05#" reach this branch; they publish as "2.00" and "-5.00".
        EXPECT_EQ(text("TIME_UTC", "OFFSET"), std::string(c.offset[0] == '-' ? "2.00" : "-5.00"));
        EXPECT_EQ(h->last(Kind::Set, "TIME_UTC")->state, STATE_OK);
    } else {
        EXPECT_FALSE(published("TIME_UTC"));
        EXPECT_TRUE(h->sawMessage(c.message)) << c.message;
        // The exchanges stop at the first failure.
        if (!c.offset) {
            // With a silent offset, only ":GG#" goes out.
            EXPECT_EQ(since(before), Commands{":GG#"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ControllerClockTest,
                         ::testing::Combine(::testing::ValuesIn(ZONES), ::testing::ValuesIn(CLOCK_CASES)),
                         [](const auto& info) {
                             // The first three characters of the zone string make the prefix (UTC,
                             // EST, CET), so names such as "EST_Winter" stay unique and valid.
                             std::string zone = std::get<0>(info.param);
                             zone = zone.substr(0, 3);
                             return zone + "_" + std::get<1>(info.param).name;
                         });

// ---- Time and site from the client ----

struct TimeCase {
    const char* name;
    const char* utc;
    const char* offset;
    Commands sent;
};

// The local time sent is UTC plus the offset, and the offset goes out with the opposite sign. For
// example, offset -11 on 2021-01-01T00:00 gives ":SG +11#", 13:00 on 12/31/20. Offset 5.5 is sent
// as "-05" while the local time shows 15:30.
const TimeCase TIME_CASES[] = {
    {"EastOfGreenwich", "2021-03-15T10:00:00", "2", {":SG -02#", ":SL 12:00:00#", ":SC 03/15/21#"}},
    {"WestAcrossMidnight", "2021-03-15T02:00:00", "-5", {":SG +05#", ":SL 21:00:00#", ":SC 03/14/21#"}},
    // The Julian-day round trip must not lose the whole second (12:59:59.99998).
    {"AcrossTheYear", "2021-01-01T00:00:00", "-11", {":SG +11#", ":SL 13:00:00#", ":SC 12/31/20#"}},
    // The offset command has whole hours only; the local time keeps the half hour.
    {"HalfHourOffset", "2021-03-15T10:00:00", "5.5", {":SG -05#", ":SL 15:30:00#", ":SC 03/15/21#"}},
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientTimeTest : public ControllerTest,
                       public ::testing::WithParamInterface<std::tuple<const char*, TimeCase>> {};

TEST_P(ClientTimeTest, GoesToTheControllerAsOffsetLocalTimeAndDate) {
    const Zone zone(std::get<0>(GetParam()));
    const TimeCase& c = std::get<1>(GetParam());
    startProbe();
    ASSERT_TRUE(connectPty());
    h->clear();
    const auto before = mark();
    h->newTexts(DEV, "TIME_UTC", {{"UTC", c.utc}, {"OFFSET", c.offset}});
    EXPECT_TRUE(sent(before, c.sent));
    EXPECT_TRUE(h->sawMessage("Time updated, updating planetary data..."));
    EXPECT_EQ(h->last(Kind::Set, "TIME_UTC")->state, STATE_OK);
}

INSTANTIATE_TEST_SUITE_P(Zones, ClientTimeTest,
                         ::testing::Combine(::testing::ValuesIn(ZONES), ::testing::ValuesIn(TIME_CASES)),
                         [](const auto& info) {
                             // The instance names follow the same zone-prefix scheme as the clock
                             // cases.
                             return std::string(std::get<0>(info.param)).substr(0, 3) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST_F(ControllerTest, ATimeUpdateLogsTheJulianDay) {
    startProbe();
    ASSERT_TRUE(connectPty());
    h->newTexts(DEV, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
    // 2021-03-15 at 0h UTC is JD 2459288.5; adding 10/24 gives 2459288.9167, which is logged to
    // two places as 2459288.92.
    EXPECT_TRUE(h->sawMessage("New JD is 2459288.92"));
}

TEST_F(ControllerTest, ATimeUpdateStopsAtTheFirstRefusal) {
    struct Case {
        const char* refused;
        std::string reply;
        Commands sent;
        const char* message;
    };
    // Each case refuses one command with a reply starting "0". The commands after the refused one
    // are never sent, and the success message never appears.
    const Case cases[] = {
        {":SG -02#", "0", {":SG -02#"}, "Error setting UTC Offset."},
        {":SL 12:00:00#", "0", {":SG -02#", ":SL 12:00:00#"}, "Error setting local time."},
        {":SC 03/15/21#",
         "0#                              #",
         {":SG -02#", ":SL 12:00:00#", ":SC 03/15/21#"},
         "Error setting local date."},
    };
    for (const Case& c : cases) {
        const zanttest::ScopedHome fresh;  // saved settings are replayed at connect
        startProbe();
        ASSERT_TRUE(connectPty());
        h->clear();
        answer(c.refused, c.reply);
        const auto before = mark();
        h->newTexts(DEV, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
        EXPECT_TRUE(sent(before, c.sent)) << c.refused;
        EXPECT_TRUE(h->sawMessage(c.message)) << c.refused;
        EXPECT_FALSE(h->sawMessage("Time updated")) << c.refused;
        EXPECT_EQ(h->last(Kind::Set, "TIME_UTC")->state, STATE_ALERT) << c.refused;
        TearDown();
    }
}

TEST_F(ControllerTest, ALocationGoesToTheControllerAsWestLongitudeThenLatitude) {
    struct Case {
        double lat, lon;
        Commands sent;
    };
    // East longitude is sent as west longitude, 360 - lon, with 360 written as 000. For example,
    // 10 gives 350:00, 0 gives 000:00 and 359.5 gives 000:30. The latitude keeps its sign at zero
    // degrees: -0.5 gives "-00:30:00".
    const Case cases[] = {
        {45.5, 10, {":Sg350:00#", ":St+45:30:00#"}},
        {-0.5, 0, {":Sg000:00#", ":St-00:30:00#"}},
        {-33.25, 359.5, {":Sg000:30#", ":St-33:15:00#"}},
    };
    for (const Case& c : cases) {
        const zanttest::ScopedHome fresh;  // saved settings are replayed at connect
        startProbe();
        ASSERT_TRUE(connectPty());
        h->clear();
        const auto before = mark();
        h->newNumbers(DEV, "GEOGRAPHIC_COORD", {{"LAT", c.lat}, {"LONG", c.lon}, {"ELEV", 100}});
        EXPECT_TRUE(sent(before, c.sent)) << c.lat;
        EXPECT_TRUE(h->sawMessage("Site location updated to Lat")) << c.lat;
        EXPECT_EQ(h->last(Kind::Set, "GEOGRAPHIC_COORD")->state, STATE_OK);
        TearDown();
    }
}

TEST_F(ControllerTest, ALocationStopsAtTheFirstRefusal) {
    for (const char* refused : {":Sg350:00#", ":St+45:30:00#"}) {
        const zanttest::ScopedHome fresh;  // saved settings are replayed at connect
        startProbe();
        ASSERT_TRUE(connectPty());
        h->clear();
        answer(refused, "0");
        const auto before = mark();
        h->newNumbers(DEV, "GEOGRAPHIC_COORD", {{"LAT", 45.5}, {"LONG", 10}, {"ELEV", 0}});
        // Longitude goes out first, so refusing it means the latitude is never sent.
        const bool longitude = std::string(refused) == ":Sg350:00#";
        EXPECT_TRUE(
            sent(before, longitude ? Commands{":Sg350:00#"} : Commands{":Sg350:00#", ":St+45:30:00#"}));
        EXPECT_TRUE(h->sawMessage(longitude ? "Error setting site longitude coordinates"
                                            : "Error setting site latitude coordinates"));
        EXPECT_EQ(h->last(Kind::Set, "GEOGRAPHIC_COORD")->state, STATE_ALERT);
        TearDown();
    }
}

// ---- Simulation ----

TEST_F(ControllerTest, TheSimulatedControllerShowsHostTimeMinusThreeHoursAndItsOwnSite) {
    const Zone zone("EST5EDT,M3.2.0,M11.1.0");
    // 12:00Z in July is 08:00 EDT in this zone.
    const std::time_t now = 1626350400;  // 2021-07-15T12:00:00Z: daylight saving in the zone
    startProbe();  // the harness starts on the system clock: the test clock comes after it
    ZANT::setClockForTests([now] { return static_cast<double>(now); });
    // Simulation is enabled before the connect, while the serial simulator is still served on the
    // port.
    h->newSwitches(DEV, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newTexts(DEV, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    ASSERT_TRUE(connect());
    // 08:00 local (EDT), read as the controller's local time at offset 3: 05:00.
    EXPECT_EQ(text("TIME_UTC", "UTC"), "2021-07-15T05:00:00");
    EXPECT_EQ(text("TIME_UTC", "OFFSET"), "3.00");
    EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "LAT"), 29.5);
    EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "LONG"), 48.0);
    // In simulation the site published is latitude 29.5, longitude 48.0, elevation 10.
    EXPECT_DOUBLE_EQ(number("GEOGRAPHIC_COORD", "ELEV"), 10.0);

    h->newTexts(DEV, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
    h->newNumbers(DEV, "GEOGRAPHIC_COORD", {{"LAT", 45.5}, {"LONG", 10}, {"ELEV", 0}});
    EXPECT_EQ(h->last(Kind::Set, "TIME_UTC")->state, STATE_OK);
    EXPECT_EQ(h->last(Kind::Set, "GEOGRAPHIC_COORD")->state, STATE_OK);
    // Both updates are accepted as Ok, yet the serial simulator recorded no exchange at all,
    // neither at connect nor for the updates.
    EXPECT_TRUE(sim->transcript().entries().empty());
    ZANT::setClockForTests({});
}
