// The Autostar and GPS controllers against their simulator profiles: firmware information, the
// four-speed focuser, the extended GPS features, the GPS time order and its unpark.
#include "lx200gps.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mountfixture.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// settle reads RA through the active mount's port; the round trip means earlier commands that get
// no reply have reached the simulator before a mark is taken.
class GpsTest : public MountTest {
protected:
    void settle() {
        double v = 0;
        ASSERT_EQ(getCommandSexa(lx200::activeMountForTests()->portFd, &v, ":GR#"), 0);
    }
    // Collects, in order, the properties defined after the first Define of first, which is itself
    // left out; the flag is set after the push for this reason.
    std::vector<std::string> definedAfter(const std::string& first) {
        std::vector<std::string> names;
        bool after = false;
        for (const auto& e : h->find(Kind::Define)) {
            if (after) names.push_back(e.property);
            after = after || e.property == first;
        }
        return names;
    }
    void press(const std::string& property, const std::string& element) {
        h->newSwitches(dev, property, {{element, SWITCH_ON}});
    }
};

// The five clock and site reads that follow a GPS restart, or a GPS update that succeeds.
const Commands CLOCK_AND_SITE_READS{":GG#", ":GL#", ":GC#", ":Gt#", ":Gg#"};

}  // namespace

// Autostar connects with the base reads, ending with ":GC#", and then reads its five firmware
// fields. Firmware Info shows the simulator's number and name.
TEST_F(GpsTest, AutostarReadsItsFirmwareAfterTheBaseData) {
    startDialect<LX200Autostar>("lx200autostar");
    ASSERT_TRUE(connectPty());
    const auto all = since(0);
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(Commands(all.end() - 6, all.end()), (Commands{":GC#", ":GVD#", ":GVT#", ":GVN#", ":GVF#", ":GVP#"}));
    auto fw = h->last(Kind::Define, "Firmware Info");
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->element("Number")->value, "43Eg");
    EXPECT_EQ(fw->element("Name")->value, "Autostar");
}

// Autostar accepts speed 3 and sends ":F3#" before the outward ":F-#". The timer then sends ":FQ#"
// at exactly 500 ms, not at 499.
TEST_F(GpsTest, AutostarFocusesAtFourSpeedsWhereTheGenericMountHasTwo) {
    startDialect<LX200Autostar>("lx200autostar");
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "FOCUS_MOTION", {{"FOCUS_OUTWARD", SWITCH_ON}});
    h->newNumbers(dev, "FOCUS_SPEED", {{"FOCUS_SPEED_VALUE", 3}});
    settle();
    const auto before = mark();
    h->newNumbers(dev, "FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 500}});
    EXPECT_TRUE(sent(before, {":F3#", ":F-#"}));
    const auto running = mark();
    h->advance(499);
    EXPECT_TRUE(nothingSentSince(running));
    const auto ending = mark();
    h->advance(1);
    EXPECT_TRUE(sent(ending, {":FQ#"}));

    h->newNumbers(dev, "FOCUS_SPEED", {{"FOCUS_SPEED_VALUE", 4}});
    EXPECT_EQ(lastElement("FOCUS_SPEED", "FOCUS_SPEED_VALUE")->number, 4);
    // The second half reruns the test with start(), which makes the generic probe mount; it must
    // not keep speed 4.
    TearDown();

    start();
    ASSERT_TRUE(connectPty());
    h->newNumbers(DEV, "FOCUS_SPEED", {{"FOCUS_SPEED_VALUE", 4}});
    EXPECT_NE(lastElement("FOCUS_SPEED", "FOCUS_SPEED_VALUE")->number, 4);
}

// Names and order of the GPS-only properties defined right after Firmware Info.
TEST_F(GpsTest, ConnectDefinesTheGpsFeaturesAfterTheFirmware) {
    startDialect<LX200GPS>("lx200gps");
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(definedAfter("Firmware Info"),
              (std::vector<std::string>{"GPS Power", "GPS Status", "GPS System", "Alt/Dec PEC", "Az/RA PEC",
                                        "Selenographic Sync", "Alt/Dec Anti-backlash", "Az/Ra Anti-backlash",
                                        "OTA Temp (C)", "OTA Update"}));
}

// Each press must send its command and report OK with its message. Anti-backlash is pressed twice
// and sends ":$BAdd#" both times, because the switch reads Off again after each press.
TEST_F(GpsTest, TheGpsSwitchesWriteTheirCommands) {
    startDialect<LX200GPS>("lx200gps");
    ASSERT_TRUE(connectPty());
    struct Case {
        const char* property;
        const char* element;
        Commands wire;
        const char* message;
    } cases[] = {
        {"GPS Power", "On", {":g+#"}, "GPS System is ON"},
        {"GPS Status", "Sleep", {":hN#"}, "GPS system is in sleep mode."},
        {"GPS Status", "Wake Up", {":hW#"}, "GPS system is reactivated."},
        {"Alt/Dec PEC", "Enable", {":QA+#"}, "Alt/Dec Compensation Enabled."},
        {"Az/RA PEC", "Disable", {":QZ-#"}, "Ra/Az Compensation Disabled."},
        {"Alt/Dec Anti-backlash", "Activate", {":$BAdd#"}, "Alt/Dec Anti-backlash enabled"},
        {"Alt/Dec Anti-backlash", "Activate", {":$BAdd#"}, "Alt/Dec Anti-backlash enabled"},
    };
    for (const auto& c : cases) {
        const auto before = mark();
        press(c.property, c.element);
        EXPECT_TRUE(sent(before, c.wire)) << c.property;
        auto set = h->last(Kind::Set, c.property);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->message, c.message);
        EXPECT_EQ(set->state, STATE_OK);
    }
    EXPECT_EQ(h->last(Kind::Set, "Alt/Dec Anti-backlash")->element("Activate")->value, "Off");

    // Restart sends ":I#" and then rereads clock and site.
    const auto before = mark();
    press("GPS Status", "Restart");
    Commands expected{":I#"};
    expected.insert(expected.end(), CLOCK_AND_SITE_READS.begin(), CLOCK_AND_SITE_READS.end());
    EXPECT_TRUE(sent(before, expected));
}

// One mount is started per outcome, and TearDown ends it inside the loop. The reads follow ":gT#"
// only on success; a failure leaves the vector IDLE, not ALERT.
TEST_F(GpsTest, AGpsUpdateReadsClockAndSiteOnlyWhenTheControllerSucceeds) {
    for (bool succeeds : {true, false}) {
        mountsim::MountModel model = lowPrecisionModel();
        model.meade.gpsUpdateSucceeds = succeeds;
        startDialect<LX200GPS>("lx200gps", model);
        ASSERT_TRUE(connectPty());
        const auto before = mark();
        press("GPS System", "Update GPS");
        Commands expected{":gT#"};
        if (succeeds) expected.insert(expected.end(), CLOCK_AND_SITE_READS.begin(), CLOCK_AND_SITE_READS.end());
        EXPECT_TRUE(sent(before, expected));
        EXPECT_TRUE(h->sawMessage(succeeds ? "GPS system update successful." : "GPS system update failed."));
        EXPECT_EQ(lastState("GPS System"), succeeds ? STATE_OK : STATE_IDLE);
        TearDown();
    }
}

// A read gives the simulator's 20.5 °C; silence on ":fT#" turns only the temperature vector to
// ALERT with the time-out message.
TEST_F(GpsTest, TheOtaTemperatureIsReadOrItsTimeOutReported) {
    startDialect<LX200GPS>("lx200gps");
    ASSERT_TRUE(connectPty());
    press("OTA Update", "Update");
    EXPECT_DOUBLE_EQ(lastElement("OTA Temp (C)", "Temp")->number, 20.5);
    EXPECT_EQ(lastState("OTA Temp (C)"), STATE_OK);
    EXPECT_EQ(lastState("OTA Update"), STATE_OK);

    sim->injectFault(":fT#", Fault::silence());
    press("OTA Update", "Update");
    EXPECT_EQ(lastState("OTA Temp (C)"), STATE_ALERT);
    EXPECT_EQ(h->last(Kind::Set, "OTA Temp (C)")->message, "Error: OTA temperature read timed out.");
}

// GPS sends local time, then the UTC date, then the offset negated (+2 goes out as -02). At 23:30
// UTC + 2, local time rolls to 01:30, yet the date sent stays 03/15/21.
TEST_F(GpsTest, TheTimeGoesOutAsLocalTimeThenUtcDateThenOffset) {
    struct Case {
        const char* utc;
        const char* offset;
        Commands wire;
    } cases[] = {
        {"2021-03-15T23:30:00", "2", {":SL 01:30:00#", ":SC 03/15/21#", ":SG -02#"}},
        // libnova returns this local time a hair short of 05:00:00.
        {"2021-03-15T10:00:00", "-5", {":SL 05:00:00#", ":SC 03/15/21#", ":SG +05#"}},
    };
    startDialect<LX200GPS>("lx200gps");
    ASSERT_TRUE(connectPty());
    for (const auto& c : cases) {
        const auto before = mark();
        h->newTexts(dev, "TIME_UTC", {{"UTC", c.utc}, {"OFFSET", c.offset}});
        EXPECT_TRUE(sent(before, c.wire)) << c.utc;
        EXPECT_EQ(lastState("TIME_UTC"), STATE_OK);
    }
}

// The park file, written before start, marks "LX200 GPS" parked, so the mount connects parked.
// Unpark sends only ":I#", and a goto right after still sends ":MS#".
TEST_F(GpsTest, UnparkReinitialisesTheControllerAndLeavesTheMountUnparked) {
    std::filesystem::create_directories(home.home() + "/.zant");
    std::ofstream(home.home() + "/.zant/ParkData.xml")
        << "<parkdata>\n<park d=\"LX200 GPS\" parked=\"1\" a1=\"0\" a2=\"90\"/>\n</parkdata>\n";
    LX200GPS* m = startDialect<LX200GPS>("lx200gps");
    ASSERT_TRUE(connectPty());
    ASSERT_TRUE(m->isParked());
    auto before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":I#"}));
    EXPECT_FALSE(m->isParked());
    EXPECT_EQ(lastElement("TELESCOPE_PARK", "UNPARK")->value, "On");

    setCoordMode("SLEW");
    before = mark();
    sendTarget(12.5, -5.25);
    EXPECT_TRUE(inOrderSince(before, {":MS#"}));
}
