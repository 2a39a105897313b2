// The GotoNova against its simulator profile: guide rate, park position and sync-mode switches,
// goto with the pier-side poll, sync modes, time and site forms, park.
#include "lx200gotonova.h"

#include <functional>
#include <string>
#include <vector>

#include "mountfixture.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// startGotoNova starts the "lx200gotonova" simulator profile. It uses the low-precision model
// unless a test passes a changed one.
class GotoNovaTest : public MountTest {
protected:
    LX200GotoNova* startGotoNova(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<LX200GotoNova>("lx200gotonova", model);
    }
    // Searches every Set event of the property, not only the last, and accepts a message that
    // contains the text.
    bool setWithMessage(const std::string& property, const std::string& message) {
        for (const auto& e : h->find(Kind::Set, property))
            if (e.message.find(message) != std::string::npos) return true;
        return false;
    }
    std::string on(const std::string& property) {
        auto e = h->last(Kind::Set, property);
        if (!e) e = h->last(Kind::Define, property);
        if (!e) return "<none>";
        for (const auto& el : e->elements)
            if (el.value == "On") return el.name;
        return "<off>";
    }
};

}  // namespace

// Connect sends exactly ":V#" then ":GGS#". A mount guide rate of 2 shows as "0.6x"; 7 lies
// outside 0 to 3, so it is logged and ignored, and "1.0x" stays chosen.
TEST_F(GotoNovaTest, ConnectReadsTheGuideRateAndIgnoresOneOutOfRange) {
    mountsim::MountModel model = lowPrecisionModel();
    model.ioptron.gotoNovaGuideRate = 2;
    startGotoNova(model);
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(since(0), (Commands{":V#", ":GGS#"}));
    EXPECT_EQ(on("GUIDE_RATE"), "0.6x");
    // TearDown ends the first run here, so the next startGotoNova uses the model with rate 7.
    TearDown();

    model.ioptron.gotoNovaGuideRate = 7;
    startGotoNova(model);
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(on("GUIDE_RATE"), "1.0x");
    EXPECT_TRUE(h->sawMessage("Guide rate 7 from the mount is not one of 0 to 3: ignored."));
}

// Each switch goes out as its index: "0.4x" as ":SGS3#", "Right and Horizon" as ":STPKP4#",
// SLEW_RATE_0 as ":RC0#", TRACK_LUNAR as ":STR2#".
TEST_F(GotoNovaTest, SwitchesGoOutByTheirIndexAndARefusalRestoresThePreviousChoice) {
    startGotoNova();
    ASSERT_TRUE(connectPty());
    struct Case {
        std::function<void()> ask;
        Commands wire;
    } cases[] = {
        {[&] { h->newSwitches(dev, "GUIDE_RATE", {{"0.4x", SWITCH_ON}}); }, {":SGS3#"}},
        {[&] { h->newSwitches(dev, "PARKING_POSITION", {{"Right and Horizon", SWITCH_ON}}); }, {":STPKP4#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_SLEW_RATE", {{"SLEW_RATE_0", SWITCH_ON}}); }, {":RC0#"}},
        {[&] { h->newSwitches(dev, "TELESCOPE_TRACK_MODE", {{"TRACK_LUNAR", SWITCH_ON}}); }, {":STR2#"}},
    };
    // The case index is printed on failure because the cases have no names.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto before = mark();
        cases[i].ask();
        EXPECT_TRUE(sent(before, cases[i].wire)) << i;
    }
    EXPECT_EQ(on("PARKING_POSITION"), "Right and Horizon");
    EXPECT_EQ(lastState("PARKING_POSITION"), STATE_OK);

    // Once the simulator refuses park positions, the new choice is undone: "Right and Horizon"
    // stays on and the vector goes to ALERT.
    sim->updateModel([](mountsim::MountModel& m) { m.ioptron.acceptParkPosition = false; });
    h->newSwitches(dev, "PARKING_POSITION", {{"North Pole", SWITCH_ON}});
    EXPECT_EQ(on("PARKING_POSITION"), "Right and Horizon");
    EXPECT_EQ(lastState("PARKING_POSITION"), STATE_ALERT);
}

// The goto sends RA, then Dec, then ":MS#", and leaves the coordinates BUSY until polling reports
// tracking. Each poll reads ":SE?#", RA, Dec and then ":pS#".
TEST_F(GotoNovaTest, AGotoSlewsOnAnyReplyByteAndThePollReadsThePierSide) {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 2000;
    model.ioptron.pierSide = "East";
    LX200GotoNova* m = startGotoNova(model);
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    auto before = mark();
    sendTarget(5 + 35.0 / 60, -5);
    EXPECT_TRUE(sent(before, {":Sr 05:35.0#", ":Sd -05*00#", ":MS#"}));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_BUSY);
    ASSERT_TRUE(pollUntil([&] { return m->mountStatus == ZANT::Telescope::MOUNT_TRACKING; }));
    EXPECT_TRUE(inOrderSince(before, {":SE?#", ":GR#", ":GD#", ":pS#"}));
    // The capability word has no pier-side property to show it: the mount keeps it.
    EXPECT_EQ(m->pierSideProperty.sp[1].s, SWITCH_ON);  // east
    // A reply of "Wes" moves the pier side to element 0 (west) at the next poll, one virtual
    // second later.
    sim->updateModel([](mountsim::MountModel& mm) { mm.ioptron.pierSide = "Wes"; });
    h->advance(1000);
    EXPECT_EQ(m->pierSideProperty.sp[0].s, SWITCH_ON);  // west

    // A garbage "0" reply to ":MS#" still starts the slew. Silence instead gives ALERT and an
    // error message that names the target, double space included.
    sim->injectFault(":MS#", Fault::garbage("0"));
    sendTarget(6, 10);
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING);
    sim->injectFault(":MS#", Fault::silence());
    sendTarget(7, 10);
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_TRUE(setWithMessage("EQUATORIAL_EOD_COORD", "Error Slewing to JNow RA  7:00:00 - DEC 10:00:00"));
}

// Sync defaults to ":CM#"; after ":CMR#" is chosen, the same target is synced with ":CMR#" and
// reported as a success.
TEST_F(GotoNovaTest, SyncUsesTheChosenCommandAndARefusedChoiceKeepsTheOldOne) {
    startGotoNova();
    ZANT::Logger::getInstance().setDebug(true);
    ASSERT_TRUE(connectPty());
    setCoordMode("SYNC");
    auto before = mark();
    sendTarget(5, 10);
    EXPECT_TRUE(sent(before, {":Sr 05:00.0#", ":Sd +10*00#", ":CM#"}));
    h->newSwitches(dev, "SYNCCMR", {{":CMR#", SWITCH_ON}});
    before = mark();
    sendTarget(5, 10);
    EXPECT_TRUE(sent(before, {":Sr 05:00.0#", ":Sd +10*00#", ":CMR#"}));
    EXPECT_TRUE(h->sawMessage("CMR Synchronization successful Coordinates     matched."));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);

    // A request turning both commands on is refused, and ":CMR#" stays the one chosen.
    h->newSwitches(dev, "SYNCCMR", {{":CM#", SWITCH_ON}, {":CMR#", SWITCH_ON}});
    EXPECT_EQ(on("SYNCCMR"), ":CMR#");
}

// Local time is UTC plus the offset (10:00 + 2 = 12:00, 10:00 - 3.5 = 06:30), followed by the
// date. The offset goes out as whole hours with the sign as given: -3.5 becomes -03, not -04.
TEST_F(GotoNovaTest, TimeGoesOutInWholeHoursAndABadDateReplyStopsTheUpdate) {
    startGotoNova();
    ASSERT_TRUE(connectPty());
    struct Case {
        const char* offset;
        Commands wire;
    } cases[] = {{"2", {":SL 12:00:00#", ":SC 03/15/21#", ":SG +02#"}},
                 {"-3.5", {":SL 06:30:00#", ":SC 03/15/21#", ":SG -03#"}}};
    for (const auto& c : cases) {
        const auto before = mark();
        h->newTexts(dev, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", c.offset}});
        EXPECT_TRUE(sent(before, c.wire)) << c.offset;
        EXPECT_EQ(lastState("TIME_UTC"), STATE_OK);
    }
    // A date reply of "0#" logs an error; the expected commands end at ":SC", with no ":SG" after
    // it.
    sim->updateModel([](mountsim::MountModel& m) { m.ioptron.dateReply = "0#"; });
    const auto before = mark();
    h->newTexts(dev, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
    EXPECT_TRUE(sent(before, {":SL 12:00:00#", ":SC 03/15/21#"}));
    EXPECT_TRUE(h->sawMessage("Error setting local date."));
}

// The site goes out longitude first. 350 east is sent as -010, and latitude 48.5 as +48*30 (0.5° =
// 30′). Park sends ":PK#" and reports parked only once the slew ends; unpark clears the flag and
// sends nothing.
TEST_F(GotoNovaTest, SiteFormsAndParkUntilTheSlewEnds) {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 2000;
    LX200GotoNova* m = startGotoNova(model);
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", 48.5}, {"LONG", 350}, {"ELEV", 0}});
    EXPECT_TRUE(sent(before, {":Sg -010*00:00#", ":St +48*30:00#"}));

    before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":PK#"}));
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_FALSE(m->isParked());
    EXPECT_TRUE(nothingSentSince(before));
}
