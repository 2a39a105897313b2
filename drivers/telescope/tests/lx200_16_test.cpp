// The 16-inch LX200 against its simulator profile: Alt/Az slews ended by the read-back position,
// the home search ended by the poll, fan and field de-rotator, and the simulated mount.
#include "lx200_16.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "mountfixture.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;

namespace {

// Fixture for the 16-inch dialect: each helper works through the harness `h` and the device `dev`,
// and reads back only the last event the harness recorded for a property.
class SixteenTest : public MountTest {
protected:
    // Starts the "lx200_16" dialect against the simulator with the given model and returns the
    // driver, so tests can read fields such as mountStatus directly.
    LX200_16* startSixteen(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<LX200_16>("lx200_16", model);
    }
    // Sends all the given pairs as one new-number request, so tests can also pass sets with a
    // missing or invalid element.
    void requestAltAz(std::vector<std::pair<std::string, double>> values) {
        h->newNumbers(dev, "HORIZONTAL_COORD", values);
    }
    IPState horizontalState() { return lastState("HORIZONTAL_COORD"); }
    std::string lastMessage(const std::string& property) {
        auto e = h->last(Kind::Set, property);
        return e ? e->message : "<none>";
    }
};

// Switches to High precision and slewSpeed 400 so a slew ends within a few polls. The residual
// shifts the read-back azimuth away from the target: a target of 90 with residual 0.06 reads back
// as 90.06.
mountsim::MountModel fastModel(double residual = 0) {
    mountsim::MountModel model = lowPrecisionModel();
    model.precision = mountsim::Precision::High;
    model.slewSpeed = 400;
    model.meade.residual = residual;
    return model;
}

}  // namespace

TEST_F(SixteenTest, ConnectReadsTheHorizontalPositionAfterTheFirmware) {
    mountsim::MountModel model = fastModel();
    model.meade.az = 123.5;
    model.meade.alt = 12.25;
    startSixteen(model);
    ASSERT_TRUE(connectPty());
    const auto all = since(0);
    ASSERT_GE(all.size(), 3u);
    // Compares only the last three commands of the whole transcript, so whatever the connect sent
    // before them is ignored.
    EXPECT_EQ(Commands(all.end() - 3, all.end()), (Commands{":GVP#", ":GZ#", ":GA#"}));
    auto define = h->last(Kind::Define, "HORIZONTAL_COORD");
    ASSERT_TRUE(define);
    EXPECT_DOUBLE_EQ(define->element("AZ")->number, 123.5);
    EXPECT_DOUBLE_EQ(define->element("ALT")->number, 12.25);
}

TEST_F(SixteenTest, AnAltAzSlewRunsUntilTheReadBackPositionArrives) {
    LX200_16* m = startSixteen(fastModel());
    ASSERT_TRUE(connectPty());
    // Marks the transcript here so the check below sees only the slew's commands and none from the
    // connect.
    const auto before = mark();
    requestAltAz({{"AZ", 180}, {"ALT", 45}});
    // The target is formatted as degrees:minutes, with a sign and '*' for altitude: Az 180 becomes
    // ":Sz180:00#" and Alt 45 becomes ":Sa+45*00#".
    EXPECT_TRUE(sent(before, {":Sz180:00#", ":Sa+45*00#", ":MA#"}));
    EXPECT_EQ(horizontalState(), STATE_BUSY);
    EXPECT_EQ(lastMessage("HORIZONTAL_COORD"), "Slewing to Alt 45:00:00 - Az 180:00:00");
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_SLEWING);

    // A second mark, so the order check covers only the polls that ended the slew.
    const auto polls = mark();
    ASSERT_TRUE(pollUntil([&] { return horizontalState() == STATE_OK; }));
    EXPECT_TRUE(inOrderSince(polls, {":GZ#", ":GA#"}));
    EXPECT_EQ(lastMessage("HORIZONTAL_COORD"), "Slew is complete.");
    EXPECT_DOUBLE_EQ(lastElement("HORIZONTAL_COORD", "AZ")->number, 180);
}

TEST_F(SixteenTest, ArrivalToleratesTheAzimuthWrapButNotAResidualBeyondTheLimit) {
    startSixteen(fastModel(-0.02));
    ASSERT_TRUE(connectPty());
    requestAltAz({{"AZ", 0}, {"ALT", 30}});  // read back as 359.98
    EXPECT_TRUE(pollUntil([&] { return horizontalState() == STATE_OK; }));
    // Restarts the fixture inside the test so the second half runs against a fresh simulator with
    // a different residual.
    TearDown();

    startSixteen(fastModel(0.06));
    ASSERT_TRUE(connectPty());
    requestAltAz({{"AZ", 90}, {"ALT", 30}});
    ASSERT_TRUE(pollUntil([&] { return std::fabs(lastElement("HORIZONTAL_COORD", "AZ")->number - 90.06) < 0.001; }));
    // One more second of virtual time after the 90.06 read-back arrives: the state stays busy
    // because that offset is outside the arrival limit.
    h->advance(1000);
    EXPECT_EQ(horizontalState(), STATE_BUSY);
}

// Three refused sets: azimuth 400 out of range, azimuth missing, and azimuth NaN. Each must leave
// the transcript untouched.
TEST_F(SixteenTest, RefusedRequestsSendNothingAndARefusedSlewIsReported) {
    startSixteen();
    ASSERT_TRUE(connectPty());
    for (const auto& values : std::vector<std::vector<std::pair<std::string, double>>>{
             {{"AZ", 400}, {"ALT", 45}}, {{"ALT", 45}}, {{"AZ", NAN}, {"ALT", 45}}}) {
        const auto before = mark();
        requestAltAz(values);
        EXPECT_TRUE(nothingSentSince(before));
        EXPECT_EQ(horizontalState(), STATE_ALERT);
        EXPECT_EQ(lastMessage("HORIZONTAL_COORD"), "Altitude or Azimuth missing or invalid");
    }
    // The simulator answers the next ":MA#" with "0", which the driver treats as a refused slew.
    sim->injectFault(":MA#", Fault::garbage("0"));
    requestAltAz({{"AZ", 10}, {"ALT", 45}});
    EXPECT_EQ(horizontalState(), STATE_ALERT);
    EXPECT_EQ(lastMessage("HORIZONTAL_COORD"), "Slew is not possible.");
}

TEST_F(SixteenTest, ASecondRequestWhileBusyAbortsAndWaitsBeforeTheNewTarget) {
    mountsim::MountModel model = fastModel();
    // slewSpeed 1 keeps the first slew running, so the second request arrives while the first is
    // still busy.
    model.slewSpeed = 1;
    startSixteen(model);
    ASSERT_TRUE(connectPty());
    requestAltAz({{"AZ", 180}, {"ALT", 45}});
    const auto before = mark();
    // The wall clock is used because the pause happens inside the request itself, not on the
    // harness's virtual clock.
    const auto started = std::chrono::steady_clock::now();
    requestAltAz({{"AZ", 90}, {"ALT", 20}});
    // The pause is the driver's own: the request takes at least its length.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_TRUE(sent(before, {":Q#", ":Sz090:00#", ":Sa+20*00#", ":MA#"}));
}

TEST_F(SixteenTest, TheHomeSearchIsFollowedByThePoll) {
    struct Case {
        char result;
        IPState state;
        const char* message;
    } cases[] = {{'1', STATE_OK, "Home search successful."},
                 {'0', STATE_ALERT, "Home search failed."},
                 {'x', STATE_ALERT, "Home search error."}};
    for (const auto& c : cases) {
        mountsim::MountModel model = lowPrecisionModel();
        // With one poll of search, the first advance still reports progress and the second reports
        // the result from homeSearchResult. 'x' is neither '1' nor '0'.
        model.meade.homeSearchPolls = 1;
        model.meade.homeSearchResult = c.result;
        startSixteen(model);
        ASSERT_TRUE(connectPty());
        const auto before = mark();
        h->newSwitches(dev, "Home", {{"Set Home", SWITCH_ON}});
        EXPECT_TRUE(sent(before, {":hF#"}));
        EXPECT_EQ(lastState("Home"), STATE_BUSY);
        h->advance(1000);
        EXPECT_EQ(lastState("Home"), STATE_BUSY);
        EXPECT_EQ(lastMessage("Home"), "Home search in progress...");
        h->advance(1000);
        EXPECT_EQ(lastState("Home"), c.state) << c.result;
        EXPECT_EQ(lastMessage("Home"), c.message);
        TearDown();
    }
}

TEST_F(SixteenTest, FanAndFieldDeRotatorWriteTheirCommands) {
    startSixteen();
    ASSERT_TRUE(connectPty());
    auto before = mark();
    h->newSwitches(dev, "Fan", {{"Off", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":f-#"}));
    EXPECT_EQ(lastMessage("Fan"), "Fan is OFF");
    EXPECT_EQ(lastState("Fan"), STATE_OK);
    before = mark();
    h->newSwitches(dev, "Field De-Rotator", {{"On", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {":r+#"}));
    EXPECT_EQ(lastMessage("Field De-Rotator"), "Field deRotator is ON");
    // The simulator's model confirms the de-rotator command really took effect, not only the
    // reported text.
    EXPECT_TRUE(sim->model().meade.deRotatorOn);
}

TEST_F(SixteenTest, ASimulatedAltAzSlewEndsAtTheNextPoll) {
    startSixteen();
    // With simulation enabled there is no serial port, so the transcript must stay empty. The
    // second request replaces the first, and one poll ends at azimuth 200.
    h->newSwitches(dev, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    ASSERT_TRUE(connect());
    requestAltAz({{"AZ", 180}, {"ALT", 45}});
    requestAltAz({{"AZ", 200}, {"ALT", 40}});
    EXPECT_EQ(horizontalState(), STATE_BUSY);
    h->advance(1000);
    EXPECT_EQ(horizontalState(), STATE_OK);
    EXPECT_EQ(lastMessage("HORIZONTAL_COORD"), "Slew is complete.");
    EXPECT_DOUBLE_EQ(lastElement("HORIZONTAL_COORD", "AZ")->number, 200);
    EXPECT_TRUE(since(0).empty());
}
