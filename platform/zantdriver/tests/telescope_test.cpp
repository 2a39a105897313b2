// The telescope class: properties by capability, goto and sync, the parked state, motion,
// slew rates, tracking, time and site, the status poll, pier side and published coordinates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "testmount.h"
#include "zant/config.h"
#include "zanttest/pty.h"

namespace {

using zant::Event;
using zanttest::MountFixture;
using Mount = ZANT::Telescope;

using Telescope = MountFixture;

// Each case builds a mount from a capability word and a slew-rate count, connects, and checks
// which properties are defined and which are not.
TEST_F(Telescope, PropertiesFollowTheCapabilityWord) {
    struct Case {
        uint32_t capability;
        int rates;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {0x13F,
         4,
         {"EQUATORIAL_EOD_COORD", "ON_COORD_SET", "TELESCOPE_ABORT_MOTION", "TELESCOPE_MOTION_NS",
          "TELESCOPE_MOTION_WE", "TELESCOPE_SLEW_RATE", "TELESCOPE_PARK", "TELESCOPE_PARK_POSITION",
          "TELESCOPE_PARK_OPTION", "TIME_UTC", "GEOGRAPHIC_COORD", "TELESCOPE_TRACK_MODE"},
         {"TELESCOPE_PIER_SIDE", "TELESCOPE_PEC", "TELESCOPE_TRACK_STATE", "TELESCOPE_TRACK_RATE"}},
        // No abort bit, yet a moving mount must stay stoppable.
        {0x6B, 4, {"TELESCOPE_ABORT_MOTION", "TELESCOPE_PIER_SIDE", "GEOGRAPHIC_COORD"}, {"TIME_UTC"}},
        {0x77F,
         0,
         {"TELESCOPE_PIER_SIDE", "TELESCOPE_TRACK_STATE", "TELESCOPE_TRACK_RATE"},
         {"TELESCOPE_SLEW_RATE", "TELESCOPE_PEC"}},
        {0x7FF, 5, {"TELESCOPE_PEC"}, {}},
    };
    // h.clear drops the previous case's events so defined() sees only this case. m.reset destroys
    // the mount before the next make.
    for (const Case& c : cases) {
        h.clear();
        make(c.capability, c.rates);
        start();
        connect();
        for (const char* p : c.present) EXPECT_TRUE(defined(p)) << std::hex << c.capability << " " << p;
        for (const char* p : c.absent) EXPECT_FALSE(defined(p)) << std::hex << c.capability << " " << p;
        // Only the four-rate cases check the count: TELESCOPE_SLEW_RATE then has one switch per
        // rate.
        if (c.rates == 4) {
            EXPECT_EQ(lastSeen("TELESCOPE_SLEW_RATE").elements.size(), 4u);
        }
        // Whatever the capability word, the driver reports the telescope interface and neither the
        // guider nor the focuser interface.
        EXPECT_TRUE(m->getDriverInterface() & ZANT::TELESCOPE_INTERFACE);
        EXPECT_FALSE(m->getDriverInterface() & (ZANT::GUIDER_INTERFACE | ZANT::FOCUSER_INTERFACE));
        disconnect();
        // Disconnecting deletes every property the case expected, so the next case starts with
        // none.
        for (const char* p : c.present) EXPECT_FALSE(defined(p)) << p;
        m.reset();
    }
}

TEST_F(Telescope, PortDescriptorFollowsTheConnection) {
    zanttest::PtyPair pty;
    make();
    start();
    // -2 is a sentinel distinct from the -1 of a closed port, so a handshake that never ran fails
    // the check below.
    int seen = -2;
    bool accept = false;
    m->onHandshake = [&] {
        seen = m->portFd;
        return accept;
    };
    texts("DEVICE_PORT", {{"PORT", pty.slavePath()}});
    switches("CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_GE(seen, 0);  // open while the handshake runs
    EXPECT_FALSE(m->isConnected());
    EXPECT_EQ(m->portFd, -1);  // closed again after a refused handshake

    // The second attempt accepts the handshake, so the port stays open after it.
    accept = true;
    switches("CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_TRUE(m->isConnected());
    ASSERT_GE(m->portFd, 0);
    // Writing four bytes on portFd and reading the same four at the pty master shows that portFd
    // is the opened slave.
    ASSERT_EQ(::write(m->portFd, ":GR#", 4), 4);
    EXPECT_EQ(pty.readMaster(4, zanttest::Millis(2000)), ":GR#");
    disconnect();
    EXPECT_EQ(m->portFd, -1);
}

// With zero rates the slew-rate vector has no elements. No index is on, the reset and IDSetSwitch
// must cope with the empty vector, and a request for SLEW_RATE_0 is refused without a mount call.
TEST_F(Telescope, EmptySlewRateVectorIsHarmless) {
    make(0x77F, 0);
    start();
    connect();
    EXPECT_EQ(IUFindOnSwitchIndex(&m->slewRateProperty), -1);
    IUResetSwitch(&m->slewRateProperty);
    IDSetSwitch(&m->slewRateProperty, nullptr);
    EXPECT_FALSE(switches("TELESCOPE_SLEW_RATE", {{"SLEW_RATE_0", SWITCH_ON}}));
    EXPECT_TRUE(m->calls.empty());
}

TEST_F(Telescope, GotoAndSyncReachTheMountWithCheckedCoordinates) {
    make();
    start();
    connect();
    // A goto passes RA and DEC through unchanged, as "Goto 5.5 -20", and leaves the coordinates
    // busy.
    EXPECT_TRUE(numbers("EQUATORIAL_EOD_COORD", {{"RA", 5.5}, {"DEC", -20}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"Goto 5.5 -20"});
    EXPECT_EQ(m->eqCoordsProperty.s, STATE_BUSY);

    // answer maps a call name to what the mount returns. Here false makes Goto fail, and the
    // coordinates turn alert.
    m->answer["Goto"] = false;
    EXPECT_FALSE(numbers("EQUATORIAL_EOD_COORD", {{"RA", 6}, {"DEC", 10}}));
    EXPECT_EQ(m->eqCoordsProperty.s, STATE_ALERT);

    // Setting ON_COORD_SET to SYNC makes the same coordinate request a sync instead of a goto.
    switches("ON_COORD_SET", {{"SYNC", SWITCH_ON}});
    m->calls.clear();
    EXPECT_TRUE(numbers("EQUATORIAL_EOD_COORD", {{"RA", 1}, {"DEC", 2}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"Sync 1 2"});

    // Refused before any call: out of range, not a number, or one coordinate alone.
    const std::vector<std::vector<std::pair<std::string, double>>> bad = {
        {{"RA", 24.5}, {"DEC", 0}}, {{"RA", NAN}, {"DEC", 0}}, {{"RA", 1}, {"DEC", 91}}, {{"RA", 3}}};
    // RA 24.5 is past 24 hours, NAN is not a number, DEC 91 is past 90 degrees, and the last
    // request has RA alone. Each is refused with alert and a non-empty message.
    for (const auto& request : bad) {
        m->calls.clear();
        h.clear();
        EXPECT_FALSE(numbers("EQUATORIAL_EOD_COORD", request));
        EXPECT_TRUE(m->calls.empty());
        EXPECT_EQ(m->eqCoordsProperty.s, STATE_ALERT);
        EXPECT_FALSE(lastSeen("EQUATORIAL_EOD_COORD").message.empty());
    }
}

TEST_F(Telescope, ParkedStateRefusesGotoAndMotionButNotParkOrUnpark) {
    make();
    start();
    connect();
    // SetParked(true) sets the status, turns the park switch to PARK with OK, and writes
    // parked="1" to ParkData.xml under the test home.
    m->SetParked(true);
    EXPECT_EQ(m->mountStatus, Mount::MOUNT_PARKED);
    EXPECT_EQ(onElement(lastSeen("TELESCOPE_PARK")), "PARK");
    EXPECT_EQ(lastSeen("TELESCOPE_PARK").state, STATE_OK);
    EXPECT_NE(zanttest::TempDir::read(home.home() + "/.zant/ParkData.xml").find("parked=\"1\""),
              std::string::npos);

    // While parked, goto and northward motion are refused with no mount call. The motion switch is
    // left with nothing on, in alert, and a message mentions parked.
    EXPECT_FALSE(numbers("EQUATORIAL_EOD_COORD", {{"RA", 5}, {"DEC", 5}}));
    EXPECT_FALSE(switches("TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_ON}}));
    EXPECT_TRUE(m->calls.empty());
    EXPECT_EQ(m->motionNSProperty.s, STATE_ALERT);
    EXPECT_EQ(IUFindOnSwitchIndex(&m->motionNSProperty), -1);
    EXPECT_TRUE(h.sawMessage("parked"));

    // Park and unpark always reach the class, whatever the framework believes.
    EXPECT_TRUE(switches("TELESCOPE_PARK", {{"PARK", SWITCH_ON}}));
    EXPECT_TRUE(switches("TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}}));
    // The mount sees both requests, in order.
    EXPECT_EQ((std::vector<std::string>{"Park", "UnPark"}), m->calls);

    // Unparking returns the status to idle and rewrites the file with parked="0".
    m->SetParked(false);
    EXPECT_EQ(m->mountStatus, Mount::MOUNT_IDLE);
    EXPECT_NE(zanttest::TempDir::read(home.home() + "/.zant/ParkData.xml").find("parked=\"0\""),
              std::string::npos);
}

TEST_F(Telescope, ParkResultsShowOnTheParkSwitch) {
    make();
    start();
    connect();
    // True with the state left to the framework: park on, busy.
    EXPECT_TRUE(switches("TELESCOPE_PARK", {{"PARK", SWITCH_ON}}));
    EXPECT_EQ(onElement(lastSeen("TELESCOPE_PARK")), "PARK");
    EXPECT_EQ(m->parkProperty.s, STATE_BUSY);
    // False: the previous elements come back, alert.
    m->SetParked(false);
    m->answer["Park"] = false;
    EXPECT_FALSE(switches("TELESCOPE_PARK", {{"PARK", SWITCH_ON}}));
    EXPECT_EQ(onElement(lastSeen("TELESCOPE_PARK")), "UNPARK");
    EXPECT_EQ(m->parkProperty.s, STATE_ALERT);
    // The framework's own unpark clears the parked state and sends nothing to the mount.
    m->SetParked(true);
    m->useDefaultUnPark = true;
    EXPECT_TRUE(switches("TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}}));
    EXPECT_FALSE(m->isParked());
    EXPECT_EQ(m->mountStatus, Mount::MOUNT_IDLE);
    EXPECT_EQ(m->parkProperty.s, STATE_OK);
}

// The steps run in order, and each one depends on the switch the step before it left on.
TEST_F(Telescope, MotionStartsStopsAndSwitchesDirection) {
    make();
    start();
    connect();
    struct Step {
        const char* property;
        std::vector<std::pair<std::string, ISState>> request;
        std::vector<std::string> calls;
        IPState state;
        int on;
    };
    // As these steps read, a Move call gives the direction index, then 0 to start or 1 to stop:
    // north on is "MoveNS 0 0" and both off is "MoveNS 0 1". Going from north to south stops north
    // and then starts south, leaving index 1 on.
    const Step steps[] = {
        {"TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_ON}}, {"MoveNS 0 0"}, STATE_BUSY, 0},
        {"TELESCOPE_MOTION_NS",
         {{"MOTION_NORTH", SWITCH_OFF}, {"MOTION_SOUTH", SWITCH_OFF}},
         {"MoveNS 0 1"},
         STATE_IDLE,
         -1},
        {"TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_ON}}, {"MoveNS 0 0"}, STATE_BUSY, 0},
        {"TELESCOPE_MOTION_NS", {{"MOTION_SOUTH", SWITCH_ON}}, {"MoveNS 0 1", "MoveNS 1 0"}, STATE_BUSY, 1},
        // The class's own call, as guiding by motion makes it.
        {"TELESCOPE_MOTION_WE",
         {{"MOTION_WEST", SWITCH_ON}, {"MOTION_EAST", SWITCH_OFF}},
         {"MoveWE 0 0"},
         STATE_BUSY,
         0},
    };
    // For each step the calls are cleared, the request is sent, and the calls, the state and the
    // on index are compared; vp picks the NS or WE vector by property name.
    for (const Step& s : steps) {
        m->calls.clear();
        switches(s.property, s.request);
        EXPECT_EQ(m->calls, s.calls) << s.property;
        auto& vp =
            std::string(s.property) == "TELESCOPE_MOTION_NS" ? m->motionNSProperty : m->motionWEProperty;
        EXPECT_EQ(vp.s, s.state);
        EXPECT_EQ(IUFindOnSwitchIndex(&vp), s.on);
    }
    // A refused start leaves no direction on; a refused stop keeps the old one on.
    m->answer["MoveWE"] = false;
    // West is on from the last step, so asking for east first stops west. That stop is refused, so
    // west, index 0, stays on, in alert.
    EXPECT_FALSE(switches("TELESCOPE_MOTION_WE", {{"MOTION_EAST", SWITCH_ON}}));
    EXPECT_EQ(IUFindOnSwitchIndex(&m->motionWEProperty), 0);
    EXPECT_EQ(m->motionWEProperty.s, STATE_ALERT);
    m->answer["MoveWE"] = true;
    // A successful stop leaves no WE direction on, which the last check below needs.
    switches("TELESCOPE_MOTION_WE", {{"MOTION_WEST", SWITCH_OFF}});
    m->answer["MoveNS"] = false;
    // South, on since the fourth step, stays on when its stop is refused.
    switches("TELESCOPE_MOTION_NS", {{"MOTION_SOUTH", SWITCH_OFF}});
    EXPECT_EQ(IUFindOnSwitchIndex(&m->motionNSProperty), 1);
    m->answer["MoveNS"] = true;
    switches("TELESCOPE_MOTION_NS", {{"MOTION_SOUTH", SWITCH_OFF}});
    m->calls.clear();
    m->answer["MoveWE"] = false;
    // With no WE direction on, a refused east start turns nothing on: the index is -1 and the
    // state is alert.
    EXPECT_FALSE(switches("TELESCOPE_MOTION_WE", {{"MOTION_EAST", SWITCH_ON}}));
    EXPECT_EQ(IUFindOnSwitchIndex(&m->motionWEProperty), -1);
    EXPECT_EQ(m->motionWEProperty.s, STATE_ALERT);
}

// A goto and a northward motion are made busy first, so abort has both to clear.
TEST_F(Telescope, AbortStopsWhatIsBusy) {
    make();
    start();
    connect();
    numbers("EQUATORIAL_EOD_COORD", {{"RA", 5}, {"DEC", 5}});
    switches("TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_ON}});
    m->calls.clear();
    EXPECT_TRUE(switches("TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"Abort"});
    EXPECT_EQ(m->abortProperty.s, STATE_OK);
    EXPECT_EQ(m->eqCoordsProperty.s, STATE_IDLE);
    EXPECT_EQ(m->motionNSProperty.s, STATE_IDLE);
    EXPECT_EQ(IUFindOnSwitchIndex(&m->motionNSProperty), -1);
    // A refused abort turns the abort property alert.
    m->answer["Abort"] = false;
    EXPECT_FALSE(switches("TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}}));
    EXPECT_EQ(m->abortProperty.s, STATE_ALERT);
}

TEST_F(Telescope, SlewRateTurnsOnOnlyWhenTheMountTookIt) {
    make();
    start();
    connect();
    EXPECT_EQ(IUFindOnSwitchIndex(&m->slewRateProperty), 2);  // count / 2
    EXPECT_TRUE(switches("TELESCOPE_SLEW_RATE", {{"SLEW_RATE_1", SWITCH_ON}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"SetSlewRate 1"});
    EXPECT_EQ(IUFindOnSwitchIndex(&m->slewRateProperty), 1);
    EXPECT_EQ(m->slewRateProperty.s, STATE_OK);
    // The refused rate 3 leaves rate 1, the one the mount took, on.
    m->answer["SetSlewRate"] = false;
    EXPECT_FALSE(switches("TELESCOPE_SLEW_RATE", {{"SLEW_RATE_3", SWITCH_ON}}));
    EXPECT_EQ(IUFindOnSwitchIndex(&m->slewRateProperty), 1);
    EXPECT_EQ(m->slewRateProperty.s, STATE_ALERT);

    // A class's own ten-element array.
    ISwitch ten[10];
    // Ten switches named "0" to "9", with "5" on, replace the mount's vector. The request for "9"
    // shows the index reaching SetSlewRate and that element turned on in the local array.
    for (int i = 0; i < 10; ++i)
        IUFillSwitch(&ten[i], std::to_string(i).c_str(), "", i == 5 ? SWITCH_ON : SWITCH_OFF);
    // From here the property points into the local array ten.
    IUFillSwitchVector(&m->slewRateProperty, ten, 10, m->getDeviceName(), "TELESCOPE_SLEW_RATE", "Slew Rate",
                       MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    m->answer["SetSlewRate"] = true;
    m->calls.clear();
    EXPECT_TRUE(switches("TELESCOPE_SLEW_RATE", {{"9", SWITCH_ON}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"SetSlewRate 9"});
    EXPECT_EQ(ten[9].s, SWITCH_ON);
    disconnect();  // before `ten` goes out of scope
}

TEST_F(Telescope, TrackingRequestsCarryTheirValues) {
    make(0x77F, 4);
    start();
    connect();
    // With 0x77F and four rates, the mode, state and rate requests each reach the mount with their
    // values: mode index 2, tracking on as 1, rates 15.5 and -2.
    EXPECT_TRUE(switches("TELESCOPE_TRACK_MODE", {{"TRACK_MODE_2", SWITCH_ON}}));
    EXPECT_TRUE(switches("TELESCOPE_TRACK_STATE", {{"TRACK_ON", SWITCH_ON}}));
    EXPECT_TRUE(numbers("TELESCOPE_TRACK_RATE", {{"TRACK_RATE_RA", 15.5}, {"TRACK_RATE_DE", -2}}));
    EXPECT_EQ((std::vector<std::string>{"SetTrackMode 2", "SetTrackEnabled 1", "SetTrackRate 15.5 -2"}),
              m->calls);

    // Modes cut to three by the class: three are sent, the last one reachable.
    m->trackModeProperty.nsp = 3;
    h.clear();
    // ISGetProperties sends the definitions again. With nsp cut to 3, three mode elements go out,
    // and TRACK_MODE_2, the last of them, is still accepted.
    m->ISGetProperties(nullptr);
    EXPECT_EQ(lastSeen("TELESCOPE_TRACK_MODE").elements.size(), 3u);
    m->calls.clear();
    EXPECT_TRUE(switches("TELESCOPE_TRACK_MODE", {{"TRACK_MODE_2", SWITCH_ON}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"SetTrackMode 2"});

    // A class that does not track answers no, with a message.
    m->useDefaultTrack = true;
    // Request 0 is TRACK_OFF and request 1 a track rate; each fails with a "not supported"
    // message.
    for (auto request : {0, 1}) {
        h.clear();
        const bool ok = request == 0 ? switches("TELESCOPE_TRACK_STATE", {{"TRACK_OFF", SWITCH_ON}})
                                     : numbers("TELESCOPE_TRACK_RATE", {{"TRACK_RATE_RA", 15}});
        EXPECT_FALSE(ok);
        EXPECT_TRUE(h.sawMessage("not supported"));
    }
    // After the refusals the track state is alert, and the switch left on is index 0, as it was
    // before the refused TRACK_OFF.
    EXPECT_EQ(m->trackStateProperty.s, STATE_ALERT);
    EXPECT_EQ(IUFindOnSwitchIndex(&m->trackStateProperty), 0);
}

TEST_F(Telescope, TimeAndSiteAreParsedCheckedAndSaved) {
    make();
    start();
    connect();
    // UTC is sent in ISO form with a T, and OFFSET as "2.50"; the mount gets date and time split
    // apart, and offset 2.5.
    EXPECT_TRUE(texts("TIME_UTC", {{"UTC", "2021-03-15T22:10:05"}, {"OFFSET", "2.50"}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"updateTime 2021-03-15 22:10:05 2.5"});
    EXPECT_EQ(m->timeProperty.s, STATE_OK);

    // Each is refused before any call: February 30 does not exist, a space replaces the T, text
    // trails the time, there is no date at all, the offset is not a number, or it is 30.
    for (auto bad : {std::pair<const char*, const char*>{"2021-02-30T10:00:00", "0"},
                     {"2021-03-15 22:10:05", "0"},
                     {"2021-03-15T22:10:05x", "0"},
                     {"yesterday", "0"},
                     {"2021-03-15T22:10:05", "two"},
                     {"2021-03-15T22:10:05", "30"}}) {
        m->calls.clear();
        EXPECT_FALSE(texts("TIME_UTC", {{"UTC", bad.first}, {"OFFSET", bad.second}})) << bad.first;
        EXPECT_TRUE(m->calls.empty());
        EXPECT_EQ(m->timeProperty.s, STATE_ALERT);
    }

    m->calls.clear();
    // A valid site makes one updateLocation call, turns OK, and saves LONG to the config, where
    // IUGetConfigNumber reads 151.2 back.
    EXPECT_TRUE(numbers("GEOGRAPHIC_COORD", {{"LAT", -33.9}, {"LONG", 151.2}, {"ELEV", 40}}));
    EXPECT_EQ(m->calls, std::vector<std::string>{"updateLocation -33.9 151.2 40"});
    EXPECT_EQ(m->locationProperty.s, STATE_OK);
    double lon = 0;
    EXPECT_EQ(IUGetConfigNumber(m->getDeviceName(), "GEOGRAPHIC_COORD", "LONG", &lon), 0);
    EXPECT_DOUBLE_EQ(lon, 151.2);

    m->calls.clear();
    // LONG 361 and LAT -91 are out of range and refused with no mount call.
    EXPECT_FALSE(numbers("GEOGRAPHIC_COORD", {{"LONG", 361}}));
    EXPECT_FALSE(numbers("GEOGRAPHIC_COORD", {{"LAT", -91}}));
    EXPECT_TRUE(m->calls.empty());
    // A site the mount refuses turns alert and is not saved: the config still holds 151.2.
    m->answer["updateLocation"] = false;
    EXPECT_FALSE(numbers("GEOGRAPHIC_COORD", {{"LONG", 10}}));
    EXPECT_EQ(m->locationProperty.s, STATE_ALERT);
    EXPECT_EQ(IUGetConfigNumber(m->getDeviceName(), "GEOGRAPHIC_COORD", "LONG", &lon), 0);
    EXPECT_DOUBLE_EQ(lon, 151.2);
}

TEST_F(Telescope, PierSideAndCoordinatesArePublished) {
    make(0x77F, 4);
    start();
    connect();
    m->setPierSide(Mount::SIDE_EAST);
    EXPECT_EQ(onElement(lastSeen("TELESCOPE_PIER_SIDE")), "PIER_EAST");
    EXPECT_EQ(lastSeen("TELESCOPE_PIER_SIDE").state, STATE_OK);
    // SIDE_UNKNOWN turns every pier-side element off, so onElement finds none.
    m->setPierSide(Mount::SIDE_UNKNOWN);
    EXPECT_EQ(onElement(lastSeen("TELESCOPE_PIER_SIDE")), "");

    struct Case {
        Mount::TelescopeStatus status;
        IPState state;
    };
    // NewRaDec publishes the coordinates with a state taken from mountStatus: busy while slewing
    // or parking, OK while tracking or idle.
    for (const Case c : {Case{Mount::MOUNT_SLEWING, STATE_BUSY}, Case{Mount::MOUNT_PARKING, STATE_BUSY},
                         Case{Mount::MOUNT_TRACKING, STATE_OK}, Case{Mount::MOUNT_IDLE, STATE_OK}}) {
        m->mountStatus = c.status;
        m->NewRaDec(6.25, -12.5);
        const Event e = lastSeen("EQUATORIAL_EOD_COORD");
        EXPECT_EQ(e.state, c.state);
        EXPECT_DOUBLE_EQ(e.element("RA")->number, 6.25);
        EXPECT_DOUBLE_EQ(e.element("DEC")->number, -12.5);
    }
}

// The poll runs on its own clock here, so a slow ReadScopeStatus can move time forward.
struct PollFixture : MountFixture {
    // nowUs is in microseconds and is read by the framework's timers through setTimerClock.
    // pollsMs records the clock in milliseconds at each poll.
    int64_t nowUs = 0;
    std::vector<int64_t> pollsMs;
    PollFixture() {
        zant::setTimerClock([this] { return nowUs; });
    }
    // Runs each due timer in deadline order up to now plus ms, moving the clock to each deadline
    // first. std::max stops a timer that pushed nowUs forward from being rewound, and the clock
    // ends at the target or later.
    void advance(int64_t ms) {
        const int64_t target = nowUs + ms * 1000;
        for (;;) {
            const int64_t next = zant::nextTimerDeadline();
            // A negative deadline means no timer is armed.
            if (next < 0 || next > target) break;
            nowUs = std::max(nowUs, next);
            zant::runDueTimers();
        }
        nowUs = std::max(nowUs, target);
    }
};

TEST_F(PollFixture, PollsOnePeriodApartWithoutBacklog) {
    make();
    start();
    m->onPoll = [this] { pollsMs.push_back(nowUs / 1000); };
    connect();
    // The first poll comes one full period after connect: none at 999 ms, one at 1000.
    advance(999);
    EXPECT_TRUE(pollsMs.empty());
    advance(1);
    EXPECT_EQ(pollsMs, std::vector<int64_t>{1000});

    // The period is read again at each re-arm: set to 100 inside a poll, the next comes 100 ms later.
    m->onPoll = [this] {
        pollsMs.push_back(nowUs / 1000);
        m->pollingPeriod = 100;
    };
    // The poll at 2000 sets the period to 100, so the next one fires at 2100.
    advance(1000);
    advance(100);
    EXPECT_EQ(pollsMs, (std::vector<int64_t>{1000, 2000, 2100}));

    // A poll that takes 3 s with a 1 s period: the next one is 1 s after it returned.
    pollsMs.clear();
    m->onPoll = [this] {
        pollsMs.push_back(nowUs / 1000);
        m->pollingPeriod = 1000;
        if (pollsMs.size() == 1) nowUs += 3000 * 1000;
    };
    // The clock is at 2100, so the target is 7100. The poll at 2200 moves the clock to 5200 and
    // re-arms for 6200. That poll runs, and the next deadline, 7200, is past the target, so no
    // missed polls are replayed.
    advance(5000);
    EXPECT_EQ(pollsMs, (std::vector<int64_t>{2200, 6200}));

    // After disconnect polling stops: ten more seconds bring no mount call.
    disconnect();
    m->calls.clear();
    advance(10000);
    EXPECT_TRUE(m->calls.empty());
}

}  // namespace
