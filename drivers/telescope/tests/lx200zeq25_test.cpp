// The ZEQ25 family against its simulator profile: the iOptron handshake and simulator step shared
// by the family, the ZEQ25's connect readings, rates, goto, time and site forms, home, park,
// motion and pulses.
#include "lx200zeq25.h"

#include <string>
#include <vector>

#include "mountfixture.h"
#include "zant/sexa.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// Widens the protected currentRA and currentDE of LX200Telescope to public so the tests can place
// the mount and read back where the driver thinks it is.
class ZEQ25Probe : public LX200ZEQ25 {
public:
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
};

class ZEQ25Test : public MountTest {
protected:
    // Every test starts from the low-precision model unless it passes its own, which is why
    // coordinates below go out in the short ":Sr 05:35.0#" form.
    ZEQ25Probe* startZEQ25(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<ZEQ25Probe>("lx200zeq25", model);
    }
    std::string lastMessage(const std::string& property) {
        auto e = h->last(Kind::Set, property);
        return e ? e->message : "<none>";
    }
};

}  // namespace

// Each case injects its faults on the first ":V#" replies in turn, so the second fault, if any,
// hits the retry.
TEST_F(ZEQ25Test, TheHandshakeWantsExactlyTheVersionReplyAndTriesTwice) {
    struct Case {
        const char* what;
        std::vector<Fault> faults;  // on the first ":V#" replies
        bool connects;
    } cases[] = {
        {"plain", {}, true},
        {"no terminator twice", {Fault::garbage("V1.00"), Fault::garbage("V1.00")}, false},
        {"right on the second try", {Fault::garbage("V2.00#")}, true},
        {"over-long first reply", {Fault::overLong(20)}, true},
    };
    for (const auto& c : cases) {
        startZEQ25();
        for (const auto& f : c.faults) sim->injectFault(":V#", f);
        EXPECT_EQ(connectPty(), c.connects) << c.what;
        // One clean reply costs one query; any bad first reply, even an over-long one that is then
        // answered well, costs exactly one retry, and two bad replies stop at two queries without
        // connecting.
        EXPECT_EQ(sim->transcript().count(":V#"), c.faults.empty() ? 1u : 2u) << c.what;
        // Tears the fixture down inside the loop so the next case starts a fresh simulator and
        // transcript.
        TearDown();
    }
}

// Runs the driver's own simulation step rather than the serial simulator, with the clock replaced
// so elapsed time is exact.
TEST_F(ZEQ25Test, TheSimulatedMountMovesOneDegreeASecondAndArrives) {
    ZEQ25Probe* m = startZEQ25();
    double now = 1615802400.0;
    ZANT::setClockForTests([&now] { return now; });
    h->newSwitches(dev, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    ASSERT_TRUE(connect());
    m->currentRA = 10;
    m->currentDE = 0;
    h->advance(1000);  // the first step only starts the clock
    setCoordMode("SLEW");
    sendTarget(14, 10);
    // Two seconds toward the target: declination goes 0 to 2 degrees, and RA moves 2 degrees,
    // which is 2/15 hours, so 10 becomes 10.1333.
    now += 2;
    h->advance(1000);
    EXPECT_NEAR(m->currentDE, 2, 1e-9);
    EXPECT_NEAR(m->currentRA, 10 + 2.0 / 15, 1e-9);
    // Placed just short of the target, one more second is expected to land on it and switch to
    // tracking.
    m->currentDE = 9.5;
    m->currentRA = 13.5;
    now += 1;
    h->advance(1000);
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_TRACKING);
    now -= 100;  // a clock set back moves nothing
    h->advance(1000);
    // RA stays exactly at 14 hours, the target, after the clock is set back.
    EXPECT_NEAR(m->currentRA, 14, 1e-9);
    // Restores the real clock so later tests are not frozen at the stubbed time.
    ZANT::setClockForTests({});
}

// A move rate of 7 on the wire shows up as SLEW_RATE_6, since the controller counts rates from 1
// and the switch names from 0.
TEST_F(ZEQ25Test, ConnectReadsModelRateParkHomeAndGuideRate) {
    mountsim::MountModel model = lowPrecisionModel();
    model.ioptron.moveRate = 7;
    startZEQ25(model);
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(since(0), (Commands{":V#", ":MountInfo#", ":Gr#", ":AP#", ":AH#", ":AG#"}));
    EXPECT_TRUE(h->sawMessage("Detected ZEQ25 Mount."));
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_6")->value, "On");
    EXPECT_DOUBLE_EQ(lastElement("GUIDE_RATE", "GUIDE_RATE")->number, 0.5);
    TearDown();

    // A three-byte model reply is reported as short, yet the connect still goes on to read the
    // rate and the guide rate.
    model.ioptron.mountInfo = "840";
    startZEQ25(model);
    ASSERT_TRUE(connectPty());
    EXPECT_TRUE(h->sawMessage("Only received #3 bytes, expected 4."));
    EXPECT_TRUE(inOrderSince(0, {":MountInfo#", ":Gr#", ":AG#"}));
}

// A zero, a two-digit value and a non-digit are all rejected, and the rate switch stays on
// SLEW_RATE_4.
TEST_F(ZEQ25Test, ARateReplyOutsideOneToNineLeavesTheRatesAlone) {
    for (const char* reply : {"0#", "12#", "x#"}) {
        startZEQ25();
        sim->injectFault(":Gr#", Fault::garbage(reply));
        ASSERT_TRUE(connectPty());
        EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_4")->value, "On") << reply;
        TearDown();
    }
}

// Guide rates go out as hundredths in three digits (0.57 becomes 050 plus 7, i.e. "057"), and slew
// switch N goes out as rate N+1.
TEST_F(ZEQ25Test, RatesAndTrackModesGoOutInTheControllersNumbers) {
    startZEQ25();
    ASSERT_TRUE(connectPty());
    struct Case {
        std::function<void()> ask;
        Commands wire;
    } cases[] = {
        {[&] { h->newNumbers(dev, "GUIDE_RATE", {{"GUIDE_RATE", 0.5}}); }, {":RG050#"}},
        {[&] { h->newNumbers(dev, "GUIDE_RATE", {{"GUIDE_RATE", 0.57}}); }, {":RG057#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_SLEW_RATE", {{"SLEW_RATE_0", SWITCH_ON}}); }, {":SR1#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_SLEW_RATE", {{"SLEW_RATE_8", SWITCH_ON}}); }, {":SR9#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_MODE", {{"TRACK_CUSTOM", SWITCH_ON}}); }, {":RT4#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_ON}}); }, {":mn#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_MOTION_NS", {{"MOTION_NORTH", SWITCH_OFF}}); }, {":q#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_MOTION_WE", {{"MOTION_EAST", SWITCH_ON}}); }, {":me#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_MOTION_WE", {{"MOTION_EAST", SWITCH_OFF}}); }, {":q#"}},
    };
    // Streams the case index so a failure names which row broke.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto before = mark();
        cases[i].ask();
        EXPECT_TRUE(sent(before, cases[i].wire)) << i;
    }
    EXPECT_EQ(lastState("GUIDE_RATE"), STATE_OK);
}

TEST_F(ZEQ25Test, AGotoSlewsUntilTheControllerSaysDone) {
    mountsim::MountModel model = lowPrecisionModel();
    // A high slew speed keeps the poll below short enough to finish.
    model.slewSpeed = 2000;
    ZEQ25Probe* m = startZEQ25(model);
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    const auto before = mark();
    sendTarget(5 + 35.0 / 60, -5);
    // 5 + 35/60 hours is 5h35.0m, and -5 degrees becomes "-05*00" with the asterisk as the degree
    // sign.
    EXPECT_TRUE(sent(before, {":Sr 05:35.0#", ":Sd -05*00#", ":MS#"}));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING);
    ASSERT_TRUE(pollUntil([&] { return m->mountStatus == ZANT::Telescope::MOUNT_TRACKING; }));
    // While slewing, each poll asks ":SE#" for completion before reading RA and declination back.
    EXPECT_TRUE(inOrderSince(before, {":SE#", ":GR#", ":GD#"}));
    EXPECT_TRUE(h->sawMessage("Slew is complete. Tracking..."));

    // A refused slew marks the coordinates ALERT and reports the target as below the horizon.
    sim->updateModel([](mountsim::MountModel& mm) { mm.ioptron.acceptSlew = false; });
    sendTarget(6, 10);
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Object below horizon."));
}

// The controller takes local time, so UTC 10:00 plus the offset is sent. With 5.5 this gives
// 15:30, and the offset itself goes out as +05:30.
TEST_F(ZEQ25Test, TimeAndSiteGoOutInTheirForms) {
    startZEQ25();
    ASSERT_TRUE(connectPty());
    struct Case {
        const char* utc;
        const char* offset;
        Commands wire;
    } cases[] = {
        {"2021-03-15T10:00:00", "2", {":SL 12:00:00#", ":SC 03/15/21#", ":SG +02:00#"}},
        {"2021-03-15T10:00:00", "-5", {":SL 05:00:00#", ":SC 03/15/21#", ":SG -05:00#"}},
        {"2021-03-15T10:00:00", "5.5", {":SL 15:30:00#", ":SC 03/15/21#", ":SG +05:30#"}},
        {"2021-03-15T10:00:00", "0", {":SL 10:00:00#", ":SC 03/15/21#", ":SG -00:00#"}},
    };
    for (const auto& c : cases) {
        const auto before = mark();
        h->newTexts(dev, "TIME_UTC", {{"UTC", c.utc}, {"OFFSET", c.offset}});
        EXPECT_TRUE(sent(before, c.wire)) << c.offset;
    }
    const auto before = mark();
    // An east longitude of 350 degrees goes out as -010:00:00, i.e. 360 minus 350 with the sign
    // flipped; latitude 45.5 becomes +45:30:00.
    h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", 45.5}, {"LONG", 350}, {"ELEV", 0}});
    EXPECT_TRUE(sent(before, {":Sg -010:00:00#", ":St +45:30:00#"}));
    EXPECT_TRUE(h->sawMessage("Site location updated to Lat  45:30:00 - Long  350:00:00"));
}

TEST_F(ZEQ25Test, HomeAndParkEndWhenTheControllerReportsHome) {
    mountsim::MountModel model = lowPrecisionModel();
    // A mount already at home only gets the ":AH#" query, and Home goes straight to OK without a
    // move.
    model.ioptron.atHome = true;
    startZEQ25(model);
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(dev, "Home", {{"Home", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":AH#"}));
    EXPECT_TRUE(h->sawMessage("Telescope is already homed."));
    EXPECT_EQ(lastState("Home"), STATE_OK);
    TearDown();

    model.ioptron.atHome = false;
    model.slewSpeed = 2000;
    ZEQ25Probe* m = startZEQ25(model);
    ASSERT_TRUE(connectPty());
    before = mark();
    // Park is carried out as a move home (":MH#"), so Home stays BUSY until the controller reports
    // arrival and the mount counts as parked.
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":MH#"}));
    EXPECT_EQ(lastState("Home"), STATE_BUSY);
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    EXPECT_TRUE(h->sawMessage("Telescope arrived at home position."));
    before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":MP0#"}));
    EXPECT_FALSE(m->isParked());
}

TEST_F(ZEQ25Test, PulsesAreClampedToTheCommandsFourDigits) {
    startZEQ25();
    ASSERT_TRUE(connectPty());
    // Pulse commands must be switched on first, or timed guiding would not use ":Mn".
    h->newSwitches(dev, "Use Pulse Cmd", {{"On", SWITCH_ON}});
    auto before = mark();
    h->newNumbers(dev, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 500}, {"TIMED_GUIDE_S", 0}});
    EXPECT_TRUE(sent(before, {":Mn0500#"}));
    // Lets the 500 ms pulse run out before the next one is asked for.
    h->advance(600);
    before = mark();
    // 12000 ms exceeds four digits and is clamped to 9999.
    h->newNumbers(dev, "TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 12000}, {"TIMED_GUIDE_S", 0}});
    EXPECT_TRUE(sent(before, {":Mn9999#"}));
}
