// The FS-2 against the generic simulator: a connect without a probe, slew end by accuracy, park and
// unpark at the stored Alt/Az, and the stop-after-park sequence one step per poll.
#include "lx200fs2.h"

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

// Re-exports the driver's protected state so the tests can read the stop-after-park step and the
// saved slew rate, and can set the current and target coordinates directly.
class FS2Probe : public LX200FS2 {
public:
    using LX200FS2::savedSlewRate;
    using LX200FS2::stopAfterParkState;
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
    using LX200Telescope::targetDE;
    using LX200Telescope::targetRA;
};

class FS2Test : public MountTest {
protected:
    FS2Probe* startFS2(mountsim::MountModel model = lowPrecisionModel()) {
        return startDialect<FS2Probe>("lx200fs2", model);
    }
    // Must run before startFS2, because the driver reads the file at start-up. In the test below,
    // a1 comes back as Axis1Park, so a1 holds the azimuth and a2 the altitude. The file's device
    // name has to match the driver's name for the entry to be used.
    void writeParkData(bool parked, double az, double alt) {
        std::filesystem::create_directories(home.home() + "/.zant");
        std::ofstream(home.home() + "/.zant/ParkData.xml")
            << "<parkdata>\n<park d=\"Astro-Electronic FS-2\" parked=\"" << (parked ? 1 : 0) << "\" a1=\"" << az
            << "\" a2=\"" << alt << "\"/>\n</parkdata>\n";
    }
    // The slew and stop commands since `from`, in order.
    Commands motion(std::size_t from) {
        // The :GR# query waits for its reply, and the simulator answers in order. So once it
        // returns, every command sent before it is in the transcript. The value read is thrown
        // away.
        double v = 0;
        (void)getCommandSexa(lx200::activeMountForTests()->portFd, &v, ":GR#");
        Commands out;
        // Keeps only the slew-rate and motor commands, so the :GR# above and the routine poll
        // queries never show up in the result.
        for (const auto& c : since(from))
            if (c == ":RC#" || c == ":RM#" || c == ":Q#" || c == ":Me#" || c == ":Qe#") out.push_back(c);
        return out;
    }
};

// A slew speed of 2000 lets the park slew finish within a few polls. Latitude 45 is the value the
// default park altitude is checked against.
mountsim::MountModel fastModel() {
    mountsim::MountModel model = lowPrecisionModel();
    model.slewSpeed = 2000;
    model.latitude = 45;
    return model;
}

}  // namespace

TEST_F(FS2Test, ConnectsWithNothingAnsweringAndHasNoTimeProperty) {
    startFS2();
    // Every command gets silence for the whole test, so the connection has to succeed without
    // reading any answer.
    sim->injectFault(mountsim::Pattern::any(), Fault::silence(), 1000);
    ASSERT_TRUE(connectPty());
    const auto all = since(0);
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.front(), "\x06");  // no probe: the first command is a connect read
    EXPECT_TRUE(h->sawMessage("Failed to get telescope alignment."));
    for (const char* p : {"Slew Accuracy", "Stop after Park", "TELESCOPE_SLEW_RATE"})
        EXPECT_TRUE(h->last(Kind::Define, p).has_value()) << p;
    EXPECT_FALSE(h->last(Kind::Define, "TIME_UTC").has_value());
}

// With no park data, the park position is azimuth 0 at an altitude equal to the site latitude.
// With stored data marked parked, connecting takes the stored azimuth and starts the
// stop-after-park sequence at step 1. It remembers the rate that was on, switches to rate index 1
// and sends :RC#.
TEST_F(FS2Test, ParkPositionComesFromParkDataOrTheLatitude) {
    FS2Probe* m = startFS2(fastModel());
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(m->GetAxis1Park(), 0);
    EXPECT_DOUBLE_EQ(m->GetAxis2Park(), 45);
    EXPECT_DOUBLE_EQ(m->GetAxis2ParkDefault(), 45);
    EXPECT_EQ(m->stopAfterParkState, 0);
    // Ends the first driver, so that the second start reads the park file written next.
    TearDown();

    writeParkData(true, 10, 20);
    m = startFS2(fastModel());
    const int before = IUFindOnSwitchIndex(&m->slewRateProperty);
    ASSERT_TRUE(connectPty());
    EXPECT_EQ(m->GetAxis1Park(), 10);
    EXPECT_EQ(m->stopAfterParkState, 1);
    EXPECT_EQ(m->savedSlewRate, before);
    EXPECT_EQ(IUFindOnSwitchIndex(&m->slewRateProperty), 1);
    EXPECT_TRUE(inOrderSince(0, {":RC#"}));
}

TEST_F(FS2Test, ASlewEndsWithinTheAccuracyWithoutAskingTheController) {
    FS2Probe* m = startFS2(fastModel());
    ASSERT_TRUE(connectPty());
    setCoordMode("SLEW");
    const auto before = mark();
    sendTarget(3, 20);
    EXPECT_TRUE(inOrderSince(before, {":MS#"}));
    ASSERT_TRUE(pollUntil([&] { return m->mountStatus == ZANT::Telescope::MOUNT_TRACKING; }));
    EXPECT_EQ(countSince(0, ":D#"), 0u);
    EXPECT_EQ(IUFindOnSwitchIndex(&m->slewRateProperty), 1);

    // The cases bracket the default accuracy. 12 s of RA and 3′ of Dec count as arrived, in both
    // signs; 13 s or 3.1′ do not. The offsets are converted to hours (÷3600) and degrees (÷60).
    struct Case {
        double raOffSeconds, decOffMinutes;
        bool ended;
    } cases[] = {{12, 3, true}, {-12, -3, true}, {13, 0, false}, {0, 3.1, false}};
    for (const auto& c : cases) {
        m->targetRA = 10;
        m->targetDE = 20;
        m->currentRA = 10 + c.raOffSeconds / 3600;
        m->currentDE = 20 + c.decOffMinutes / 60;
        EXPECT_EQ(m->isSlewComplete(), c.ended) << c.raOffSeconds << " " << c.decOffMinutes;
    }
}

TEST_F(FS2Test, ALowAccuracyIsKeptWithAWarningAndTheSiteIsNotSent) {
    startFS2();
    ASSERT_TRUE(connectPty());
    h->clear();
    // A low accuracy is accepted. It produces two Set events: first the warning, then the plain
    // update carrying the value 2.
    h->newNumbers(dev, "Slew Accuracy", {{"SlewRA", 2}, {"SlewDEC", 3}});
    const auto sets = h->find(Kind::Set, "Slew Accuracy");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].message, "Warning: Setting the slew accuracy too low may result in a dead lock");
    EXPECT_EQ(sets[1].message, "");
    EXPECT_DOUBLE_EQ(sets[1].element("SlewRA")->number, 2);
    const auto before = mark();
    h->newNumbers(dev, "GEOGRAPHIC_COORD", {{"LAT", 45}, {"LONG", 10}, {"ELEV", 0}});
    EXPECT_EQ(lastState("GEOGRAPHIC_COORD"), STATE_OK);
    EXPECT_TRUE(nothingSentSince(before));
}

// The sequence takes one motor step per poll. The poll that ends the park sends :RC#, then :Q#,
// then :Me#, after which three more polls send nothing. Unpark syncs with :CM#, sends :Qe# at once
// and :RM# on the next poll, then resets the step to 0.
TEST_F(FS2Test, StopAfterParkStopsTheMotorsOneStepAPollAndUnparkUndoesIt) {
    FS2Probe* m = startFS2(fastModel());
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "Stop after Park", {{"ON", SWITCH_ON}});
    h->newSwitches(dev, "TELESCOPE_SLEW_RATE", {{"SLEW_RATE_2", SWITCH_ON}});
    auto before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_TRUE(inOrderSince(before, {":MS#"}));
    EXPECT_EQ(m->mountStatus, ZANT::Telescope::MOUNT_PARKING);
    // The poll that ends the park takes the first step.
    before = mark();
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    EXPECT_EQ(motion(before), (Commands{":RC#"}));
    before = mark();
    h->advance(1000);
    EXPECT_EQ(motion(before), (Commands{":Q#"}));
    before = mark();
    h->advance(1000);
    EXPECT_EQ(motion(before), (Commands{":Me#"}));
    before = mark();
    h->advance(3000);
    EXPECT_TRUE(motion(before).empty());

    before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_FALSE(m->isParked());
    EXPECT_EQ(motion(before), (Commands{":Qe#"}));
    EXPECT_TRUE(inOrderSince(before, {":CM#", ":Qe#"}));
    before = mark();
    h->advance(1000);
    EXPECT_EQ(motion(before), (Commands{":RM#"}));
    EXPECT_EQ(m->stopAfterParkState, 0);
}

// With the switch off, a park sends no motion commands, even over three later polls, and an unpark
// only syncs.
TEST_F(FS2Test, WithoutStopAfterParkAParkOnlyParksAndUnparkOnlySyncs) {
    FS2Probe* m = startFS2(fastModel());
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    auto before = mark();
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    h->advance(3000);
    EXPECT_TRUE(motion(before).empty());
    before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    h->advance(2000);
    EXPECT_TRUE(motion(before).empty());
    EXPECT_TRUE(inOrderSince(before, {":CM#"}));
}

// The park-ending poll plus two more polls take the sequence to step 3. Turning the switch off
// afterwards does not clear that step, so unpark still restarts the motors and restores the rate.
TEST_F(FS2Test, MotorsStoppedBeforeTheSwitchWentOffStillRestartAtUnpark) {
    FS2Probe* m = startFS2(fastModel());
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "Stop after Park", {{"ON", SWITCH_ON}});
    h->newSwitches(dev, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    ASSERT_TRUE(pollUntil([&] { return m->isParked(); }));
    h->advance(2000);
    ASSERT_EQ(m->stopAfterParkState, 3);
    h->newSwitches(dev, "Stop after Park", {{"OFF", SWITCH_ON}});
    (void)motion(0);  // every earlier command has arrived
    auto before = mark();
    h->newSwitches(dev, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    h->advance(1000);
    EXPECT_EQ(motion(before), (Commands{":Qe#", ":RM#"}));  // the rate on at park comes back
    EXPECT_EQ(m->stopAfterParkState, 0);
}

// A second ON has no effect. It is reported with a message, and the property goes back to Idle
// rather than OK.
TEST_F(FS2Test, SwitchingStopAfterParkToItsOwnStateSaysSo) {
    startFS2();
    ASSERT_TRUE(connectPty());
    h->newSwitches(dev, "Stop after Park", {{"ON", SWITCH_ON}});
    EXPECT_EQ(lastState("Stop after Park"), STATE_OK);
    h->newSwitches(dev, "Stop after Park", {{"ON", SWITCH_ON}});
    EXPECT_TRUE(h->sawMessage("Stop After Park is already ON"));
    EXPECT_EQ(lastState("Stop after Park"), STATE_IDLE);
}
