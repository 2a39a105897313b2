// The guider, focuser and weather mix-ins on a mount: their properties, how requests reach the
// device's operations, and definitions that happen once per connection.
#include <gtest/gtest.h>

#include "testmount.h"
#include "zant/config.h"

namespace {

using zant::Event;
using zanttest::MountFixture;

using Guider = MountFixture;
using Focuser = MountFixture;
using Weather = MountFixture;

TEST_F(Guider, FirstNonZeroDurationPicksTheDirection) {
    make();
    start();
    connect();
    // With N 500 and S 0 the first non-zero element wins, giving "GuideNorth 500"; the east-west
    // request with W 0 and E 250 gives "GuideEast 250".
    EXPECT_TRUE(numbers("TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 500}, {"TIMED_GUIDE_S", 0}}));
    EXPECT_TRUE(numbers("TELESCOPE_TIMED_GUIDE_WE", {{"TIMED_GUIDE_W", 0}, {"TIMED_GUIDE_E", 250}}));
    // Answers for the next guide request only, so the alert shows on the east-west property while
    // north-south keeps its busy state.
    m->guideAnswer = STATE_ALERT;
    // A request naming only W 300 still picks west.
    EXPECT_TRUE(numbers("TELESCOPE_TIMED_GUIDE_WE", {{"TIMED_GUIDE_W", 300}}));
    EXPECT_EQ((std::vector<std::string>{"GuideNorth 500", "GuideEast 250", "GuideWest 300"}), m->calls);
    EXPECT_EQ(lastSeen("TELESCOPE_TIMED_GUIDE_WE").state, STATE_ALERT);  // the device's answer shows
    EXPECT_EQ(lastSeen("TELESCOPE_TIMED_GUIDE_NS").state, STATE_BUSY);
    EXPECT_DOUBLE_EQ(lastSeen("TELESCOPE_TIMED_GUIDE_NS").element("TIMED_GUIDE_N")->number, 500);

    m->calls.clear();
    // Both durations zero: no guide call is made and the property goes idle.
    EXPECT_TRUE(numbers("TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 0}, {"TIMED_GUIDE_S", 0}}));
    EXPECT_EQ(m->guideNSProperty.s, STATE_IDLE);
    // Neither 60001 nor -5 reaches the device; both leave the property in alert.
    EXPECT_TRUE(numbers("TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_S", 60001}}));
    EXPECT_TRUE(numbers("TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_S", -5}}));
    EXPECT_TRUE(m->calls.empty());
    EXPECT_EQ(m->guideNSProperty.s, STATE_ALERT);
    EXPECT_FALSE(m->getDriverInterface() & ZANT::GUIDER_INTERFACE);
}

TEST_F(Focuser, CapabilityWordPicksTheProperties) {
    struct Case {
        uint32_t capability;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {44,
         {"FOCUS_MOTION", "FOCUS_TIMER", "FOCUS_SPEED", "FOCUS_ABORT_MOTION", "FOCUS_REVERSE_MOTION"},
         {"ABS_FOCUS_POSITION", "REL_FOCUS_POSITION"}},
        {7,
         {"FOCUS_MOTION", "ABS_FOCUS_POSITION", "REL_FOCUS_POSITION", "FOCUS_ABORT_MOTION"},
         {"FOCUS_TIMER", "FOCUS_SPEED", "FOCUS_REVERSE_MOTION"}},
    };
    // Each case builds a fresh mount with its own capability word after clearing the recorded
    // events, so the counts below cover only that case.
    for (const Case& c : cases) {
        h.clear();
        make();
        m->focuserCapability = c.capability;
        start();
        connect();
        // A device that calls updateProperties at every poll still defines once.
        for (int i = 0; i < 3; ++i) m->updateProperties();
        for (const char* p : c.present)
            EXPECT_EQ(count(Event::Kind::Define, p), 1) << c.capability << " " << p;
        for (const char* p : c.absent) EXPECT_FALSE(defined(p)) << c.capability << " " << p;
        // After disconnect, one more updateProperties must delete every property that was defined,
        // each exactly once.
        disconnect();
        m->updateProperties();
        for (const char* p : c.present) EXPECT_EQ(count(Event::Kind::Delete, p), 1) << p;
        // The mount is destroyed before the next case makes a new one.
        m.reset();
    }
}

TEST_F(Focuser, RequestsReachTheFocuserOperations) {
    make();
    // Both capability words combined, so every focuser property exists for the requests below.
    m->focuserCapability = 44 | 7;
    start();
    connect();
    EXPECT_TRUE(numbers("FOCUS_SPEED", {{"FOCUS_SPEED_VALUE", 2}}));
    // The inward switch alone makes no call; the timer request then moves with direction 0, the
    // speed 2 set above and 1000 ms, giving "MoveFocuser 0 2 1000".
    EXPECT_TRUE(switches("FOCUS_MOTION", {{"FOCUS_INWARD", SWITCH_ON}}));
    EXPECT_TRUE(numbers("FOCUS_TIMER", {{"FOCUS_TIMER_VALUE", 1000}}));
    EXPECT_TRUE(numbers("ABS_FOCUS_POSITION", {{"FOCUS_ABSOLUTE_POSITION", 5000}}));
    // Likewise the outward switch makes no call, and the relative move of 50 then reports
    // direction 1 as "MoveRelFocuser 1 50".
    EXPECT_TRUE(switches("FOCUS_MOTION", {{"FOCUS_OUTWARD", SWITCH_ON}}));
    EXPECT_TRUE(numbers("REL_FOCUS_POSITION", {{"FOCUS_RELATIVE_POSITION", 50}}));
    EXPECT_TRUE(switches("FOCUS_ABORT_MOTION", {{"ABORT", SWITCH_ON}}));
    EXPECT_TRUE(switches("FOCUS_REVERSE_MOTION", {{"ENABLED", SWITCH_ON}}));
    EXPECT_EQ((std::vector<std::string>{"SetFocuserSpeed 2", "MoveFocuser 0 2 1000", "MoveAbsFocuser 5000",
                                        "MoveRelFocuser 1 50", "AbortFocuser", "ReverseFocuser 1"}),
              m->calls);
    // Abort turned the busy moves idle.
    EXPECT_EQ(m->focusAbsPosProperty.s, STATE_IDLE);
    EXPECT_EQ(m->focusRelPosProperty.s, STATE_IDLE);
    EXPECT_EQ(m->focusReverseProperty.s, STATE_OK);

    // The device now refuses the reverse request: the switch stays on index 0 (ENABLED) and the
    // property turns alert.
    m->answer["ReverseFocuser"] = false;
    EXPECT_TRUE(switches("FOCUS_REVERSE_MOTION", {{"DISABLED", SWITCH_ON}}));
    EXPECT_EQ(IUFindOnSwitchIndex(&m->focusReverseProperty), 0);
    EXPECT_EQ(m->focusReverseProperty.s, STATE_ALERT);

    m->calls.clear();
    // A target of 1e9 is refused before any device call, and the property turns alert.
    EXPECT_TRUE(numbers("ABS_FOCUS_POSITION", {{"FOCUS_ABSOLUTE_POSITION", 1e9}}));
    EXPECT_EQ(m->focusAbsPosProperty.s, STATE_ALERT);
    EXPECT_TRUE(m->calls.empty());

    // Names the focuser does not own.
    double v = 1;
    char name[] = "FocusTarget2";
    char* names[] = {name};
    ISState on = SWITCH_ON;
    char rate[] = "SLEW_RATE_0";
    char* rates[] = {rate};
    // processNumber and processSwitch return false for names that are not the focuser's and for
    // another device's name, which leaves those requests to other handlers.
    EXPECT_FALSE(m->processNumber(m->getDeviceName(), "Foc2Targ", &v, names, 1));
    EXPECT_FALSE(m->processSwitch(m->getDeviceName(), "TELESCOPE_SLEW_RATE", &on, rates, 1));
    EXPECT_FALSE(m->processNumber("Another Device", "FOCUS_TIMER", &v, names, 1));
}

TEST_F(Focuser, ReverseSwitchIsSaved) {
    make();
    start();
    connect();
    switches("FOCUS_REVERSE_MOTION", {{"ENABLED", SWITCH_ON}});
    // The reverse switch set just before must land in the saved configuration, where ENABLED is
    // index 0.
    ASSERT_TRUE(m->saveConfig(true));
    int index = -1;
    EXPECT_EQ(IUGetConfigOnSwitch(m->getDeviceName(), "FOCUS_REVERSE_MOTION", &index), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(Weather, LightsFollowTheRangeAndWarningBand) {
    make();
    start();
    connect();
    struct Case {
        double value;
        IPState light;
    };
    // -40 to 85 with 15 %: OK from -21.25 to 66.25.
    const Case cases[] = {{20, STATE_OK},    {70, STATE_BUSY},   {-30, STATE_BUSY},
                          {90, STATE_ALERT}, {-45, STATE_ALERT}, {66.25, STATE_OK}};
    IPState last = STATE_IDLE;
    for (const Case& c : cases) {
        m->setParameterValue("WEATHER_TEMPERATURE", c.value);
        // syncCriticalParameters returns true only when the light changes; the first case, 20,
        // goes from IDLE to OK and so returns true.
        EXPECT_EQ(m->syncCriticalParameters(), c.light != last) << c.value;
        EXPECT_EQ(m->weatherStatusProperty.lp[0].s, c.light) << c.value;
        EXPECT_EQ(m->weatherStatusProperty.s, c.light);
        EXPECT_FALSE(m->syncCriticalParameters());  // nothing changed since
        last = c.light;
    }
    // Humidity is not critical: it never lights anything.
    m->setParameterValue("WEATHER_HUMIDITY", 500);
    EXPECT_FALSE(m->syncCriticalParameters());
    EXPECT_EQ(m->weatherStatusProperty.nlp, 1);

    // Repeated updateProperties calls define each weather property once; the parameters property
    // is read-only and holds two elements.
    for (int i = 0; i < 3; ++i) m->updateProperties();
    EXPECT_EQ(count(Event::Kind::Define, "WEATHER_PARAMETERS"), 1);
    EXPECT_EQ(count(Event::Kind::Define, "WEATHER_STATUS"), 1);
    EXPECT_EQ(lastSeen("WEATHER_PARAMETERS").elements.size(), 2u);
    EXPECT_EQ(lastSeen("WEATHER_PARAMETERS").perm, IP_RO);
    disconnect();
    EXPECT_EQ(count(Event::Kind::Delete, "WEATHER_STATUS"), 1);
}

}  // namespace
