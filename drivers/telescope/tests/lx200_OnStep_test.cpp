// The OnStep mount class against the simulated OnStep controller on a pseudo-terminal: selection
// by program name, the properties and connect-time set-up, the one-byte exchange, and the client
// settings.
#include "lx200_OnStep.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <typeinfo>

#include "onstepfixture.h"
#include "zanttest/child.h"

using namespace onsteptest;

namespace {

// The properties a connect defines, in the order it defines them.
const Commands CONNECTED_PROPERTIES = {"RETICULE_BRIGHTNESS",
                                       "Slew elevation Limit",
                                       "Object Info",
                                       "OnStep Status",
                                       "Max slew Rate",
                                       "Compensation",
                                       "Multi-Axis",
                                       "Backlash",
                                       "GUIDE_RATE",
                                       "AutoFlip",
                                       "HomePause",
                                       "FrequencyAdjust",
                                       "Preferred Pier Side",
                                       "Minutes Past Meridian",
                                       "TELESCOPE_PARK_OPTION",
                                       "HOME_INIT",
                                       "Foc1Rate",
                                       "Foc2Mot",
                                       "Foc2Rate",
                                       "Foc2Targ",
                                       "Firmware Info",
                                       "PEC Status",
                                       "PEC Index Detect",
                                       "PEC Operations",
                                       "PEC File",
                                       "AlignStars",
                                       "NewAlignStar",
                                       "NewAlignStar2",
                                       "NAlign Process",
                                       "ErrAlign Process",
                                       "AlignMP",
                                       "Outputs",
                                       "Set Temperature (C)",
                                       "Set Pressure (hPa)",
                                       "Set Relative Humidity (%)",
                                       "Set Altitude (m)"};

// Keeps the entries of names that also appear in wanted, in the order of names and with any
// repeats, so a sequence of defined properties can be compared with the table while the base
// class's own properties in between are dropped.
std::vector<std::string> only(const std::vector<std::string>& names, const Commands& wanted) {
    std::vector<std::string> out;
    for (const auto& n : names)
        if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) out.push_back(n);
    return out;
}

}  // namespace

// ---- Selection and properties before connecting ----

TEST_F(OnStepTest, TheProgramNameMakesTheOnStepMountWithItsVersionInterfaceAndDefaults) {
    // The harness is built under the program name, and the mount selection is checked through it:
    // after getProperties the active mount must have the OnStep class and the log must hold
    // exactly one line.
    zant::Harness harness("zant_lx200_OnStep");
    harness.getProperties();
    // The mount comes back as a base pointer; typeid of the dereferenced object gives its dynamic
    // type, so any other subclass of the same base fails here.
    auto* m = lx200::activeMountForTests();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(typeid(*m), typeid(LX200_OnStep));
    EXPECT_EQ(harness.logLines(), std::vector<std::string>{"initializing from LX200 OnStep device..."});
    auto info = harness.last(Kind::Define, "DRIVER_INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device, OS);
    EXPECT_EQ(info->element("DRIVER_VERSION")->value, "1.9");
    // DRIVER_INTERFACE arrives as decimal text; masking with 0x8C checks that all three bits are
    // set and still allows any others.
    const unsigned long bits = std::stoul(info->element("DRIVER_INTERFACE")->value);
    EXPECT_EQ(bits & 0x8Cu, 0x8Cu);  // focuser, weather and guider

    // The static_cast is only sound because the earlier checks stopped the test on a null pointer
    // and expected the dynamic type to be LX200_OnStep.
    const auto* os = static_cast<LX200_OnStep*>(m);
    // Ten slew-rate switches: index 5 is labelled "8x" and is the one on before any connect, and
    // the last one is named "9".
    ASSERT_EQ(os->slewRateProperty.nsp, 10);
    EXPECT_STREQ(os->slewRateProperty.sp[5].label, "8x");
    EXPECT_EQ(IUFindOnSwitchIndex(&os->slewRateProperty), 5);
    EXPECT_STREQ(os->slewRateProperty.sp[9].name, "9");
    // Range holds a reference, so the loop reads the mount's live elements. Both focuser positions
    // have step 10 and start at 0, with absolute position 0..60000 and relative 0..30000.
    struct Range {
        const INumber& n;
        double min, max, step;
    } ranges[] = {{os->focusAbsPosProperty.np[0], 0, 60000, 10},
                  {os->focusRelPosProperty.np[0], 0, 30000, 10}};
    for (const auto& r : ranges) {
        EXPECT_EQ(r.n.min, r.min) << r.n.name;
        EXPECT_EQ(r.n.max, r.max) << r.n.name;
        EXPECT_EQ(r.n.step, r.step) << r.n.name;
        EXPECT_EQ(r.n.value, 0) << r.n.name;
    }
    struct Weather {
        const char* name;
        double min, max;
    } weather[] = {{"WEATHER_TEMPERATURE", -40, 85},
                   {"WEATHER_HUMIDITY", 0, 100},
                   {"WEATHER_BAROMETER", 0, 1500},
                   {"WEATHER_DEWPOINT", 0, 100}};
    // The count is asserted first because the loop below indexes np and the weather table with the
    // same i, up to 4.
    ASSERT_EQ(os->weatherParametersProperty.nnp, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(os->weatherParametersProperty.np[i].name, weather[i].name);
        EXPECT_EQ(os->weatherParametersProperty.np[i].min, weather[i].min);
        EXPECT_EQ(os->weatherParametersProperty.np[i].max, weather[i].max);
    }
    // The weather status vector carries one light only, for the temperature.
    ASSERT_EQ(os->weatherStatusProperty.nlp, 1);
    EXPECT_STREQ(os->weatherStatusProperty.lp[0].name, "WEATHER_TEMPERATURE");
}

// ---- Connect and disconnect ----

TEST_F(OnStepTest, ConnectReadsTheFirmwareThenDefinesThePropertiesOfTheFocusersFound) {
    // Each case gets a new simulator and a new connect. With silentFocuser1 set, the first focuser
    // query gets no answer.
    struct Case {
        bool focuser1, focuser2;
        bool silentFocuser1;  // ":FA#" unanswered, at the real 3 s time-out
    } cases[] = {{true, false, false}, {false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focuser2 ? "focuser 2" : "focuser 1");
        mountsim::MountModel model;
        model.onStep.focuser1 = c.focuser1;
        model.onStep.focuser2 = c.focuser2;
        model.onStep.firmwareName = "OnStep";
        startOnStep(model);
        if (c.silentFocuser1) {
            // Silencing the query and raising the time-out to 3 s means the connect has to wait
            // out the full time-out before it goes on.
            sim->injectFault(":FA#", Fault::silence());
            LX200_OnStep::setCommandTimeoutForTests(3);
        }
        const auto began = Clock::now();
        ASSERT_TRUE(connectOnStep());
        if (c.silentFocuser1) {
            // 2900 ms, just under 3 s, leaves slack for timer rounding. The time-out goes back to
            // 1 s so the rest of this case stays fast.
            EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(2900));
            EXPECT_TRUE(logged("Unable to parse response.", ZANT::Logger::DBG_ERROR));
            LX200_OnStep::setCommandTimeoutForTests(1);
        }
        // The generic connect reads first; the dialect's own reads follow.
        EXPECT_TRUE(inOrderSince(0, {":GR#", ":GC#", ":GVD#", ":GVT#", ":GVN#", ":GVP#", ":FA#", ":fA#"}));
        auto firmware = h->last(Kind::Define, "Firmware Info");
        ASSERT_TRUE(firmware);
        EXPECT_EQ(firmware->element("Date")->value, "Jan 10 2021");
        EXPECT_EQ(firmware->element("Time")->value, "10:00:00");
        EXPECT_EQ(firmware->element("Number")->value, "4.24j");
        EXPECT_EQ(firmware->element("Name")->value, "OnStep");

        // The framework defines the park options too, before the class does again.
        Commands ordered = CONNECTED_PROPERTIES, expected;
        // only() keeps every occurrence of a name. Without TELESCOPE_PARK_OPTION in the list, both
        // of its definitions drop out of the comparison.
        ordered.erase(std::find(ordered.begin(), ordered.end(), "TELESCOPE_PARK_OPTION"));
        for (const auto& name : ordered) {
            // Foc1Rate counts only with focuser 1, and any name starting with "Foc2" only with
            // focuser 2. rfind(prefix, 0) == 0 is a prefix test. For example, the case {false,
            // true} keeps Foc2Mot, Foc2Rate and Foc2Targ and skips Foc1Rate.
            if (name == "Foc1Rate" && !c.focuser1) continue;
            if (name.rfind("Foc2", 0) == 0 && !c.focuser2) continue;
            expected.push_back(name);
        }
        const auto defined = definedNames();
        // The defined table properties must come in exactly the table's order, with the absent
        // focuser's entries left out.
        EXPECT_EQ(only(defined, ordered), expected);
        EXPECT_EQ(mount->focuser1Present, c.focuser1);
        EXPECT_EQ(mount->focuser2Present, c.focuser2);
        // Beyond the base's properties the connect defines the table's and nothing else.
        const std::set<std::string> base = {"CONNECTION",
                                            "DRIVER_INFO",
                                            "DEBUG",
                                            "SIMULATION",
                                            "CONFIG_PROCESS",
                                            "POLLING_PERIOD",
                                            "CONNECTION_MODE",
                                            "DEVICE_PORT",
                                            "DEVICE_BAUD_RATE",
                                            "DEVICE_ADDRESS",
                                            "EQUATORIAL_EOD_COORD",
                                            "ON_COORD_SET",
                                            "TELESCOPE_ABORT_MOTION",
                                            "TELESCOPE_MOTION_NS",
                                            "TELESCOPE_MOTION_WE",
                                            "TELESCOPE_SLEW_RATE",
                                            "TELESCOPE_PARK",
                                            "TELESCOPE_PARK_POSITION",
                                            "TELESCOPE_TRACK_MODE",
                                            "TELESCOPE_TRACK_STATE",
                                            "TELESCOPE_TRACK_RATE",
                                            "TELESCOPE_PEC",
                                            "TELESCOPE_PIER_SIDE",
                                            "TIME_UTC",
                                            "GEOGRAPHIC_COORD",
                                            "Alignment",
                                            "Tracking Frequency",
                                            "Use Pulse Cmd",
                                            "Sites",
                                            "Site Name",
                                            "TELESCOPE_TIMED_GUIDE_NS",
                                            "TELESCOPE_TIMED_GUIDE_WE",
                                            "FOCUS_MOTION",
                                            "ABS_FOCUS_POSITION",
                                            "REL_FOCUS_POSITION",
                                            "FOCUS_ABORT_MOTION",
                                            "WEATHER_PARAMETERS",
                                            "WEATHER_STATUS"};
        // Every defined name must be in the base set or in the table. std::count is nonzero when
        // the name is in the table, and a failure reports the name.
        for (const auto& name : defined)
            EXPECT_TRUE(base.count(name) ||
                        std::count(CONNECTED_PROPERTIES.begin(), CONNECTED_PROPERTIES.end(), name))
                << name;
        auto rates = h->last(Kind::Define, "TELESCOPE_SLEW_RATE");
        ASSERT_TRUE(rates);
        EXPECT_EQ(rates->elements.size(), 10u);
        // Outputs is defined in the OK state and as write-only.
        EXPECT_EQ(h->last(Kind::Define, "Outputs")->state, STATE_OK);
        EXPECT_EQ(h->last(Kind::Define, "Outputs")->perm, IP_WO);

        // After the disconnect, every table property this connect defined must have been deleted.
        // Names the connect never defined, such as the other focuser's, are not checked.
        h->newSwitches(OS, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
        for (const auto& name : only(defined, CONNECTED_PROPERTIES))
            EXPECT_TRUE(h->last(Kind::Delete, name).has_value()) << name << " left behind";
        // Running TearDown and then SetUp by hand gives the next case fresh fixture state instead
        // of this case's connection.
        TearDown();
        SetUp();
    }
}

// With a fresh home there is no stored park data. Axis 1 then comes out as 180 for the southern
// latitude and 0 for the northern one. Axis 2 must match the latitude to within one arcminute
// (1/60 degree); for example, -33.9 gives 180 and about -33.9.
TEST_F(OnStepTest, WithoutStoredParkDataTheParkPositionFollowsTheHemisphere) {
    struct Case {
        double latitude, axis1;
    } cases[] = {{-33.9, 180}, {45, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude);
        // ScopedHome gives the mount an empty home for this case only, so no park data file from
        // an earlier run can be found.
        const zanttest::ScopedHome fresh;
        mountsim::MountModel model;
        model.latitude = c.latitude;
        startOnStep(model);
        ASSERT_TRUE(connectOnStep());
        EXPECT_EQ(mount->GetAxis1Park(), c.axis1);
        EXPECT_NEAR(mount->GetAxis2Park(), c.latitude, 1.0 / 60);
        EXPECT_EQ(mount->GetAxis1ParkDefault(), c.axis1);
        EXPECT_NEAR(mount->GetAxis2ParkDefault(), c.latitude, 1.0 / 60);
        EXPECT_TRUE(logged("=============== Parkdata Load Failed"));
        TearDown();
        SetUp();
    }
}

// Each block starts its own simulator. TearDown and SetUp between the blocks keep the first
// block's connect out of the second block's count.
TEST_F(OnStepTest, TheConnectWritesTheSiteTheConfigurationHoldsOnlyWhenItIsWhole) {
    {
        // The controller's own site, saved by the connect's site read, goes back to it.
        mountsim::MountModel model;
        model.latitude = 45.5;
        // Latitude 45.5 is written as 45:30:00, since half a degree is 30 minutes. Both writes
        // must follow the site reads and the focuser query.
        model.longitude = 350;  // west
        startOnStep(model);
        ASSERT_TRUE(connectOnStep());
        EXPECT_TRUE(inOrderSince(0, {":Gt#", ":Gg#", ":fA#", ":Sg350:00#", ":St+45:30:00#"}));
    }
    TearDown();
    SetUp();
    {
        // Only a longitude stored and no site read from the controller: nothing written at connect.
        // The configuration replay after the connect sends the stored longitude once on its own.
        const zanttest::ScopedHome fresh;
        // The configuration holds only the LONG element of GEOGRAPHIC_COORD. Silencing ":Gt#"
        // keeps any latitude from being read from the controller.
        std::filesystem::create_directories(fresh.home() + "/.zant");
        std::ofstream(fresh.home() + "/.zant/LX200_OnStep_config.xml")
            << "<cfg><newn d=\"LX200 OnStep\" p=\"GEOGRAPHIC_COORD\"><e n=\"LONG\">10</e></newn></cfg>\n";
        startOnStep();
        sim->injectFault(":Gt#", Fault::silence());
        ASSERT_TRUE(connectOnStep());
        // The stored 10 comes out as the same ":Sg350:00#" text the first block sends. Exactly one
        // such write is allowed, so the connect itself must have sent none.
        EXPECT_EQ(countSince(0, ":Sg350:00#"), 1u);
    }
}

// ---- The one-byte exchange ----

TEST_F(OnStepTest, TheOneByteExchangeIsAcknowledgedByAnyByteButZero) {
    // connected() is the fixture's ready connection. The cases below differ only in how the
    // controller answers, or whether the write can happen at all.
    connected();
    struct Case {
        const char* name;
        std::optional<Fault> reply;  // none: the write fails
        bool notAcknowledged;
        bool parseError;
    } cases[] = {{"1", Fault::garbage("1"), false, false},
                 {"X", Fault::garbage("X"), false, false},
                 {"0", Fault::garbage("0"), true, false},
                 {"silence", Fault::silence(), true, true},
                 {"write error", std::nullopt, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h->clear();
        // The real descriptor is saved before it is replaced with -1 to make the write fail, and
        // it is put back straight after the call, before any assertion can end the test.
        const int fd = mount->portFd;
        if (c.reply)
            sim->injectFault(":Tn#", *c.reply);
        else
            mount->portFd = -1;
        const auto began = Clock::now();
        // The method returns true when the command was not acknowledged. So "1" and "X" give
        // false, and "0", silence and a failed write give true.
        EXPECT_EQ(mount->sendOnStepCommand(":Tn#"), c.notAcknowledged);
        mount->portFd = fd;
        if (c.parseError) {
            // The silent case must wait close to the one-second read time-out. 950 ms leaves slack
            // below it.
            EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(950));
        }
        const auto logs = h->events();
        ASSERT_FALSE(logs.empty());
        // The command echo is the first event even when the write fails.
        EXPECT_EQ(logs.front().message, "CMD <:Tn#>");
        EXPECT_EQ(logged("Unable to parse response.", ZANT::Logger::DBG_ERROR), c.parseError);
    }
}

// ---- Number settings ----

TEST_F(OnStepTest, MaxSlewRateTakesWholeRatesZeroToNineOnly) {
    connected();
    auto before = mark();
    // numbers() must report success for rate 3, which goes out as ":R3#". The slew-rate switch
    // named "3" then turns on.
    EXPECT_TRUE(numbers("Max slew Rate", {{"maxSlew", 3}}));
    EXPECT_TRUE(sent(before, {":R3#"}));
    // The number handler formats the rate with a leading zero and one decimal place, so 3 shows as
    // "03.0".
    EXPECT_EQ(messagesOf("Max slew Rate").back(), "Slewrate set to 03.0");
    EXPECT_EQ(lastState("Max slew Rate"), STATE_OK);
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "3")->value, "On");
    EXPECT_EQ(lastState("TELESCOPE_SLEW_RATE"), STATE_OK);

    // 12 and -1 are out of range, 2.5 is not a whole number, and NaN fails every comparison. Each
    // must send nothing, leave the property in Alert with a "0 to 9" message, and leave
    // TELESCOPE_SLEW_RATE unset.
    for (double bad : {12.0, -1.0, 2.5, std::nan("")}) {
        SCOPED_TRACE(bad);
        h->clear();
        before = mark();
        h->newNumbers(OS, "Max slew Rate", {{"maxSlew", bad}});
        EXPECT_TRUE(nothingSentSince(before));
        EXPECT_EQ(lastState("Max slew Rate"), STATE_ALERT);
        EXPECT_NE(messagesOf("Max slew Rate").back().find("0 to 9"), std::string::npos);
        EXPECT_FALSE(h->last(Kind::Set, "TELESCOPE_SLEW_RATE"));
    }
}

TEST_F(OnStepTest, BacklashAndMeridianLimitsGoOutAsPairsAndAreStoredEvenWhenOneIsRefused) {
    connected();
    // Both values, one pair after the other at least 100 ms apart.
    auto before = mark();
    // Both values go out with DEC first. The simulator then holds the RA value, which shows that
    // the second command arrived.
    numbers("Backlash", {{"Backlash DEC", 15}, {"Backlash RA", 20}});
    EXPECT_TRUE(sent(before, {":$BD15#", ":$BR20#"}));
    EXPECT_GE(gap(":$BD15#", ":$BR20#"), RECEIVED_PAUSE);
    EXPECT_EQ(lastState("Backlash"), STATE_OK);
    EXPECT_EQ(sim->model().onStep.backlashRa, 20);

    // Only one of the pair: refused before anything is sent.
    h->clear();
    before = mark();
    // A request with only RA is refused before anything is written. It gets Alert and the message
    // "Backlash invalid.".
    numbers("Backlash", {{"Backlash RA", 30}});
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(lastState("Backlash"), STATE_ALERT);
    EXPECT_EQ(messagesOf("Backlash").back(), "Backlash invalid.");

    // The controller refuses the DEC value: reported, the RA value still goes, both stored.
    h->clear();
    // refuse makes the simulator answer '0' to commands starting with this prefix. The property
    // still ends OK, the DEC element keeps 25, and only the DEC error is reported.
    refuse(":$BD");
    before = mark();
    numbers("Backlash", {{"Backlash DEC", 25}, {"Backlash RA", 26}});
    EXPECT_TRUE(sent(before, {":$BD25#", ":$BR26#"}));
    EXPECT_EQ(messagesOf("Backlash"), std::vector<std::string>{"Error Backlash DEC limit."});
    EXPECT_EQ(lastState("Backlash"), STATE_OK);
    EXPECT_EQ(lastElement("Backlash", "Backlash DEC")->number, 25);

    // Minutes past the meridian, addressed with no device name.
    h->clear();
    before = mark();
    // Calling ISNewNumber directly lets the device name be null, and the handler must still accept
    // it. East 30 and West 45 each go out as their own command, at least the received pause apart.
    double values[2] = {30, 45};
    char east[] = "East", west[] = "West";
    char* names[2] = {east, west};
    EXPECT_TRUE(mount->ISNewNumber(nullptr, "Minutes Past Meridian", values, names, 2));
    EXPECT_TRUE(sent(before, {":SXE9,30#", ":SXEA,45#"}));
    EXPECT_GE(gap(":SXE9,30#", ":SXEA,45#"), RECEIVED_PAUSE);
    EXPECT_EQ(lastState("Minutes Past Meridian"), STATE_OK);
    EXPECT_EQ(sim->model().onStep.meridianWest, 45);
}

TEST_F(OnStepTest, ElevationLimitsNeedBothValuesInRangeAndReportARefusedMaximum) {
    connected();
    auto before = mark();
    // Both limits go out when both are valid, minimum first.
    numbers("Slew elevation Limit", {{"minAlt", -10}, {"maxAlt", 89}});
    EXPECT_TRUE(sent(before, {":Sh-10#", ":So89#"}));
    EXPECT_EQ(lastState("Slew elevation Limit"), STATE_OK);

    h->clear();
    before = mark();
    // -35 is outside the accepted range, so nothing is sent. The state becomes Idle, not Alert.
    numbers("Slew elevation Limit", {{"minAlt", -35}, {"maxAlt", 89}});
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(lastState("Slew elevation Limit"), STATE_IDLE);
    EXPECT_EQ(messagesOf("Slew elevation Limit").back(), "elevation limit missing or invalid.");

    h->clear();
    // With the maximum refused, the state becomes Alert, and the maxAlt element keeps 89 from the
    // first request instead of taking 80.
    refuse(":So");
    numbers("Slew elevation Limit", {{"minAlt", -5}, {"maxAlt", 80}});
    EXPECT_EQ(lastState("Slew elevation Limit"), STATE_ALERT);
    EXPECT_EQ(messagesOf("Slew elevation Limit").back(), "Error setting max elevation limit.");
    EXPECT_EQ(lastElement("Slew elevation Limit", "maxAlt")->number, 89);
}

TEST_F(OnStepTest, WeatherSettingsGoOutWholeWithinTheirRangesAndLeaveTheElementsAlone) {
    connected();
    // Cases: a null command means the value is refused and nothing is sent.
    struct Case {
        const char* property;
        double value;
        const char* command;  // null: refused
        const char* message;
    } cases[] = {{"Set Temperature (C)", 12.7, ":SX9A,12#", "Temperature set to 12"},
                 {"Set Temperature (C)", 150, nullptr, "Setting Temperature Failed"},
                 {"Set Relative Humidity (%)", 55, ":SX9C,55#", "Humidity set to 55"},
                 {"Set Pressure (hPa)", 1013, ":SX9B,1013#", "Pressure set to 1013"},
                 {"Set Pressure (hPa)", 1600, nullptr, "Setting Pressure Failed"},
                 {"Set Pressure (hPa)", std::nan(""), nullptr, "Setting Pressure Failed"}};
    // 12.7 goes out without its fraction, as 12. 150, 1600 and NaN are refused with a failure
    // message and Alert.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        h->clear();
        const auto before = mark();
        numbers(c.property, {{c.property, c.value}});
        EXPECT_TRUE(sent(before, c.command ? Commands{c.command} : Commands{}));
        EXPECT_EQ(lastState(c.property), c.command ? STATE_OK : STATE_ALERT);
        EXPECT_EQ(messagesOf(c.property).back(), c.message);
    }
    // After the accepted cases the elements still hold 10 and 1010, so the handlers write to the
    // controller without storing the value sent.
    EXPECT_EQ(mount->setTemperatureN[0].value, 10);
    EXPECT_EQ(mount->setPressureN[0].value, 1010);

    // The altitude has no handler of its own: the base leaves it as it was.
    const auto before = mark();
    // A request for 500 sends nothing, and the element stays at 110.
    h->newNumbers(OS, "Set Altitude (m)", {{"Set Altitude (m)", 500}});
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(mount->setAltitudeN[0].value, 110);
}

TEST_F(OnStepTest, OutputsSendOnlyChangedLevelsOfTheFirstTen) {
    connected();
    // all builds all ten Output values, which are zero except at index changed. Passing -1 leaves
    // every value at zero.
    auto all = [](int changed, double level) {
        std::vector<std::pair<std::string, double>> v;
        for (int i = 0; i < 10; ++i) v.push_back({"Output " + std::to_string(i), i == changed ? level : 0.0});
        return v;
    };
    auto before = mark();
    // All zeros match the current levels, so nothing changes and nothing is sent.
    h->newNumbers(OS, "Outputs", all(-1, 0));
    EXPECT_TRUE(nothingSentSince(before));

    before = mark();
    h->newNumbers(OS, "Outputs", all(3, 255));
    EXPECT_TRUE(sent(before, {":SXG3,255#"}));
    EXPECT_EQ(messagesOf("Outputs").back(), "Set port 3 to value =255");
    EXPECT_EQ(lastState("Outputs"), STATE_OK);

    // An eleventh value has no output; a level out of range is skipped, the others still go.
    h->clear();
    // Index 3 is 255 again, so it is unchanged and not resent. Index 8 at 300 is refused. Index 9
    // at 7 goes out. Index 10 has no output.
    double values[11] = {0, 0, 0, 255, 0, 0, 0, 0, 300, 7, 9};
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("Output " + std::to_string(i));
    // The char pointers point into names, which must stay alive until ISNewNumber returns.
    std::vector<char*> ptrs;
    for (auto& n : names) ptrs.push_back(n.data());
    before = mark();
    EXPECT_TRUE(mount->ISNewNumber(OS, "Outputs", values, ptrs.data(), 11));
    EXPECT_TRUE(sent(before, {":SXG9,7#"}));
    EXPECT_TRUE(h->sawMessage("Output 8 refused"));
    // The refused level leaves output 8 at 0, while output 9 takes 7.
    EXPECT_EQ(mount->outputsN[9].value, 7);
    EXPECT_EQ(mount->outputsN[8].value, 0);
}

// ---- Switch settings ----

TEST_F(OnStepTest, SwitchSettingsSendTheirCommandsAndShowTheOutcome) {
    // Each case switches one element on against a fresh connection and checks the commands, the
    // final state, the messages and whether any element stays on.
    struct Case {
        const char* property;
        const char* element;
        const char* refusedPrefix;  // the controller answers '0' to commands starting so
        Commands commands;
        IPState state;
        const char* message;  // "" : none
        bool reset;           // no element left on
    } cases[] = {
        {"RETICULE_BRIGHTNESS", "PLUS", nullptr, {":B+#"}, STATE_OK, "Bright", true},
        {"RETICULE_BRIGHTNESS", "MOINS", nullptr, {":B-#"}, STATE_OK, "Dark", true},
        {"HOME_INIT", "RETURN_HOME", nullptr, {":hC#"}, STATE_IDLE, "Return Home", true},
        {"HOME_INIT", "AT_HOME", nullptr, {":hF#"}, STATE_IDLE, "At Home (Reset)", true},
        {"Compensation", "2", nullptr, {":Tr#"}, STATE_OK, "Refraction Tracking On", false},
        {"Compensation", "2", ":Tr", {":Tr#"}, STATE_IDLE, "", true},
        {"Multi-Axis", "2", nullptr, {":T2#"}, STATE_OK, "Dual Axis Tracking On", false},
        {"AutoFlip", "2", nullptr, {":SX95,1#"}, STATE_OK, "Auto Meridian Flip ON", false},
        {"AutoFlip", "2", ":SX95", {":SX95,1#"}, STATE_BUSY, "", true},
        {"HomePause", "3", nullptr, {":SX99,1#"}, STATE_OK, "Home Pause: Continue", true},
        {"HomePause", "2", ":SX98", {":SX98,1#"}, STATE_IDLE, "", true},
        {"Preferred Pier Side", "3", nullptr, {":SX96,B#"}, STATE_OK, "Preferred Pier Side: Best", false},
        {"FrequencyAdjust", "1", nullptr, {":T-#"}, STATE_IDLE, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.element + (c.refusedPrefix ? " refused" : ""));
        // Connecting per case and tearing down at the end keeps one case's refusal prefix from
        // reaching the next case.
        connected();
        if (c.refusedPrefix) refuse(c.refusedPrefix);
        const auto before = mark();
        switchOn(c.property, c.element);
        EXPECT_TRUE(sent(before, c.commands));
        auto last = h->last(Kind::Set, c.property);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->state, c.state);
        const auto messages = messagesOf(c.property);
        // An empty message means no message may be sent at all. *c.message tests the first
        // character.
        if (*c.message)
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(messages.empty());
        bool anyOn = false;
        // reset cases must leave every element off. The others must leave at least one element on.
        for (const auto& e : last->elements) anyOn = anyOn || e.value == "On";
        EXPECT_EQ(anyOn, !c.reset);
        TearDown();
        SetUp();
    }
}

TEST_F(OnStepTest, TheReticleBytesAndTheSlewRateSwitch) {
    connected();
    auto before = mark();
    switchOn("RETICULE_BRIGHTNESS", "PLUS");
    // The reticle command is written raw, and its leading '#' lands in the transcript as noise.
    ASSERT_TRUE(sent(before, {":B+#"}));
    // The leading '#' of the raw write is noise to the controller.
    EXPECT_TRUE(sim->transcript().find("#", mountsim::Entry::Kind::Noise));

    h->clear();
    before = mark();
    // Switch "7" sends ":R7#" and copies the rate into Max slew Rate. Its message is "Slewrate set
    // to 7", without the "03.0" formatting of the number handler.
    switchOn("TELESCOPE_SLEW_RATE", "7");
    EXPECT_TRUE(sent(before, {":R7#"}));
    EXPECT_EQ(lastElement("Max slew Rate", "maxSlew")->number, 7);
    EXPECT_EQ(messagesOf("Max slew Rate"), std::vector<std::string>{"Slewrate set to 7"});
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "7")->value, "On");
    EXPECT_EQ(lastState("TELESCOPE_SLEW_RATE"), STATE_OK);
    EXPECT_EQ(sim->model().onStep.slewRate, 7);

    // A request the vector's rule forbids changes nothing.
    before = mark();
    // Turning off the only switch that is on is forbidden, so the request sends nothing.
    h->newSwitches(OS, "TELESCOPE_SLEW_RATE", {{"7", SWITCH_OFF}});
    EXPECT_TRUE(nothingSentSince(before));
}

// ---- The program ----

TEST(OnStepProgramTest, StartedUnderItsNameTheProgramServesTheOnStepMount) {
    const std::string program = LX200_PROGRAM_PATH;
    // The last path component of LX200_PROGRAM_PATH is replaced with the OnStep program's name,
    // for example "a/b/prog" becomes "a/b/zant_lx200_OnStep".
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200_OnStep";
    zanttest::TempDir home;
    // HOME and ZANTPREFIX point at a temporary directory, so the child works with none of the
    // user's configuration.
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    ASSERT_TRUE(child.writeLine("<getp/>"));
    // An empty result means DRIVER_INFO did not arrive within 10 s, and the test prints the
    // child's error output.
    const std::string info = child.readUntilContains("DRIVER_INFO", zanttest::Millis(10000));
    ASSERT_NE(info, "") << child.stderrText();
    EXPECT_NE(info.find("LX200 OnStep"), std::string::npos) << info;
    EXPECT_NE(info.find(">1.9<"), std::string::npos) << info;
    // Once its input is closed, the child is expected to exit with status 0 within 10 s and to
    // have logged the initialization line.
    child.closeInput();
    EXPECT_EQ(child.wait(zanttest::Millis(10000)), 0);
    EXPECT_NE(child.stderrText().find("initializing from LX200 OnStep device..."), std::string::npos)
        << child.stderrText();
}
