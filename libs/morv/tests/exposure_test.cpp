// Exposure start and end through the dispatcher on linked simulated cameras: the time sent, the
// refusals, clears, supply, trigger, shutter handling, waits and the window set-ups.
#include <gtest/gtest.h>

#include <cstring>

#include "Clock.h"
#include "MorvServerSim.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

// start sends a 100 × 100 window unless one is given. statusWord fails the test if the status
// query itself errs.
class Exposure : public LinkedCameraTest {
protected:
    static int16_t start(uint16_t ccd, uint64_t time, uint16_t shutter = 0, uint16_t mode = 0,
                         uint16_t window[4] = nullptr) {
        StartExposureParams2 p{};
        p.ccd = ccd;
        p.exposureTime = time;
        p.shutter = shutter;
        p.readoutMode = mode;
        p.width = 100;
        p.height = 100;
        // The window array is ordered top, left, height, width, which differs from the order of
        // the parameter fields.
        if (window != nullptr) p.top = window[0], p.left = window[1], p.height = window[2], p.width = window[3];
        return command(CC_START_EXPOSURE2, &p);
    }
    static int16_t end(uint16_t ccd) {
        EndExposureParams p{ccd};
        return command(CC_END_EXPOSURE, &p);
    }
    static uint16_t statusWord() {
        QueryCommandStatusParams p{CC_START_EXPOSURE};
        QueryCommandStatusResults out{};
        EXPECT_EQ(command(CC_QUERY_COMMAND_STATUS, &p, &out), 0);
        return out.status;
    }
    // The (time, flags) of every MC_START_EXPOSURE.
    std::vector<std::pair<uint32_t, uint8_t>> starts() const {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const auto& c : sent(MC_START_EXPOSURE))
            out.emplace_back(c.payload[0] << 16 | c.payload[1] << 8 | c.payload[2], c.payload[3]);
        return out;
    }
    // Shutter field of every MC_MISC_CONTROL.
    std::vector<int> shutterCommands() const {
        std::vector<int> out;
        // The shutter field is the low two bits of the first payload byte.
        for (const auto& c : sent(MC_MISC_CONTROL)) out.push_back(c.payload[0] & 3);
        return out;
    }
};

}  // namespace

TEST_F(Exposure, TimeSentInHundredthsOrMilliseconds) {
    linked(ZELMO, identity(17, 0));
    // The millisecond cases run on a camera that the link step marks as vertical-flush capable.
    ASSERT_EQ(current().verticalFlushCapable, 1);
    const struct {
        uint16_t ccd;
        uint32_t time;
        uint32_t sent;
        bool msFlag;
    } cases[] = {
        {0, 4 | MORV_EXP_MS, 4, true},
        {0, 120 | MORV_EXP_MS, 12, false},
        {1, 4 | MORV_EXP_MS, 1, false},
        {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        cam->micro.commands.clear();
        ASSERT_EQ(start(c.ccd, c.time), 0) << c.time;
        ASSERT_EQ(starts().size(), 1u);
        EXPECT_EQ(starts()[0].first, c.sent) << std::hex << c.time;
        EXPECT_EQ((starts()[0].second & 0x80) != 0, c.msFlag) << std::hex << c.time;
    }
}

TEST_F(Exposure, RefusalsComeBeforeAnyTraffic) {
    linked(ZELMO, identity(17, 0));
    current().highestCCD = 1;
    // CCD 2 exceeds highestCCD (1) and is refused, the one-form start is refused on this camera,
    // and end(3) is refused. None of them sends a micro command.
    EXPECT_EQ(start(2, 100), MORV_ERR_BAD_PARAMETER);
    StartExposureParams p{0, 100, 0, 0};
    EXPECT_EQ(command(CC_START_EXPOSURE, &p), MORV_ERR_BAD_CAMERA_COMMAND) << "this camera needs the 2 form";
    EXPECT_EQ(end(3), MORV_ERR_BAD_PARAMETER);
    EXPECT_TRUE(cam->micro.commands.empty());
}

TEST_F(Exposure, TrackingClearsDependOnTheLastStart) {
    linked(OLDER, identity(4));
    ASSERT_EQ(start(1, 100), 0);
    cam->micro.commands.clear();
    // A short gap since the last tracking start gives a single clear command.
    ta::advanceClock(200000);  // under 5 ticks
    ASSERT_EQ(start(1, 100), 0);
    auto clears = sent(MC_READOUT, RS_CLEAR_CCD);
    ASSERT_EQ(clears.size(), 1u);
    cam->micro.commands.clear();
    ta::advanceClock(400000);  // 6 ticks and more
    ASSERT_EQ(start(1, 100), 0);
    auto four = sent(MC_READOUT, RS_CLEAR_CCD);
    // After the longer gap, two clear commands go out with equal payloads. Their payload differs
    // from the single clear's.
    ASSERT_EQ(four.size(), 2u);
    EXPECT_EQ(four[0].payload, four[1].payload);
    EXPECT_NE(four[0].payload, clears[0].payload) << "four clears, not one";
}

TEST_F(Exposure, SupplyStaysOnForShortExposuresWhenAsked) {
    linked(NOLLIN, identity(16, 0));
    for (uint32_t time : {299u, 300u}) {
        cam->micro.commands.clear();
        ASSERT_EQ(start(0, time), 0);
        std::vector<uint8_t> vdd;
        for (const auto& c : sent(MC_READOUT, RS_SET_VDD)) vdd.push_back(c.payload[1]);
        // 299 keeps the supply on, so only the "on" command is sent. 300 switches it on and then
        // off.
        EXPECT_EQ(current().keepVddOn, time < 300 ? 1 : 0) << time;
        EXPECT_EQ(vdd, (time < 300 ? Bytes{1} : Bytes{1, 0})) << time;
        // Resets vddState so the next round does not start from the state this one left.
        current().vddState = 0xFFFF;
    }
}

TEST_F(Exposure, TriggeredStartWaitsForTheTriggerInput) {
    linked(OLDER, identity(4), {0x02, 0x04, 9});  // exposing; trigger input not yet active
    // The trigger input is not active in status byte 1. The start therefore sends no
    // MC_START_EXPOSURE and leaves exposure state 0, and status queries report 0x8000.
    ASSERT_EQ(start(0, 100 | MORV_EXP_TRIGGER_IN), 0);
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(current().exposureState[0], 0u);
    EXPECT_EQ(statusWord(), 0x8000);
    EXPECT_EQ(sent(MC_READOUT, RS_DUMP_ROWS).size(), 1u) << "a row dumped while waiting";
    EXPECT_TRUE(starts().empty());

    // Once the trigger input is active, the next query dumps another row, sends the start once and
    // reports 2. A further query does not start again.
    cam->micro.status[1] = 0;
    EXPECT_EQ(statusWord(), 2);
    EXPECT_EQ(sent(MC_READOUT, RS_DUMP_ROWS).size(), 2u);
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(statusWord(), 2) << "started once";
    EXPECT_EQ(starts().size(), 1u);

    // A start that fails is not tried again.
    ASSERT_EQ(start(0, 100 | MORV_EXP_TRIGGER_IN), 0);
    // The start is NAKed once. The query returns NAK_RECEIVED and clears triggerPending, so later
    // queries report the earlier start's state and send no new start.
    cam->micro.nakOnce.insert(MC_START_EXPOSURE);
    cam->micro.commands.clear();
    QueryCommandStatusParams q{CC_START_EXPOSURE2};
    QueryCommandStatusResults out{};
    EXPECT_EQ(command(CC_QUERY_COMMAND_STATUS, &q, &out), MORV_ERR_NAK_RECEIVED);
    EXPECT_EQ(current().triggerPending, 0);
    EXPECT_EQ(statusWord(), 2) << "the state of the earlier start";
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Exposure, TriggeredExternalCCDRunsInTheTrackingSlot) {
    linked(ZELMO, identity(17, 0), {0, 0, 9});
    ASSERT_EQ(current().highestCCD, 2u);
    ASSERT_EQ(start(2, 100 | MORV_EXP_TRIGGER_IN), 0);
    // CCD 2's state sits in the tracking slot, two bits up: exposing (2) reads 2 × 4 = 8 and done
    // (3) reads 12. Its own exposureState entry stays 0.
    EXPECT_EQ(statusWord(), 4 * 2) << "CCD 2 exposes in the tracking slot";
    EXPECT_EQ(current().exposureState[2], 0u);
    cam->micro.status[0] = 0;
    EXPECT_EQ(statusWord(), 4 * 3);
    ASSERT_EQ(end(2), 0);
    EXPECT_EQ(statusWord(), 0);
}

TEST_F(Exposure, CompletionAndTheShutterCode) {
    linked(OLDER, identity(4), {0, 0, 9});
    cam->micro.exposureModel = true;
    // The start consumes one poll, so the first query reports exposing (2) and the second reports
    // done (3).
    cam->micro.exposurePolls = 2;  // the start's own poll, then one query
    ASSERT_EQ(start(0, 100), 0);
    EXPECT_EQ(statusWord(), 2);
    EXPECT_EQ(statusWord(), 3);

    // With shutter code 12, outside 7 to 11, the start returns SHUTTER_FAILURE even though the
    // start command itself went out.
    cam->micro.status[2] = 12;  // a shutter code outside 7..11 with the check on
    EXPECT_EQ(start(0, 100), MORV_ERR_SHUTTER_FAILURE);
    EXPECT_EQ(current().exposureState[0], 2u) << "the start itself went out";
}

TEST_F(Exposure, ShutterCycleAndItsLimit) {
    linked(NOLLIN, identity(16, 1), {0, 0, 0x08});  // the camera asks for a shutter cycle
    cam->micro.shutterModel = true;
    cam->micro.shutterPolls = 3;
    ASSERT_EQ(start(0, 100, 1), 0);
    // The cycle sends shutter fields 0, 1 and 2, then the single start.
    EXPECT_EQ(shutterCommands(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(starts().size(), 1u);

    cam->micro.commands.clear();
    // A shutter that never settles is polled 20000 times after the first status request, 20001 in
    // all. The start then fails and is never sent.
    cam->micro.shutterPolls = -1;
    EXPECT_EQ(start(0, 100, 1), MORV_ERR_SHUTTER_FAILURE);
    EXPECT_EQ(sent(MC_STATUS).size(), 1u + 20000u);
    EXPECT_TRUE(starts().empty());
}

TEST_F(Exposure, GirvaShutterIsDrivenBeforeTheStart) {
    linked(GIRVA, identity(20), {0, 0, 0});
    cam->micro.shutterModel = true;
    cam->micro.shutterPolls = 2;
    ASSERT_EQ(start(0, 100, 2), 0);
    // This camera drives the shutter (0 then 2) before the start, and the start itself carries
    // shutter field 0.
    EXPECT_EQ(shutterCommands(), (std::vector<int>{0, 2}));
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ((starts()[0].second >> 2) & 3, 0) << "the start carries shutter 0";
    EXPECT_EQ(current().readoutWindow.width, 100) << "type 20 keeps the window";

    cam->micro.shutterPolls = -1;
    // Status byte 0 at 0 calls for the close again, which never settles, so the start fails.
    cam->micro.status[0] = 0;  // open: a close is needed again
    EXPECT_EQ(start(0, 100, 2), MORV_ERR_SHUTTER_FAILURE);
}

TEST_F(Exposure, ExternalShutterSettles) {
    linked(ZELMO, identity(17, 0), {0, 0x08, 9});  // status bit 3 set
    ASSERT_EQ(current().externalTrackingCCD, 1);
    ASSERT_EQ(start(2, 100, 1), 0);
    const auto misc = sent(MC_MISC_CONTROL);
    ASSERT_EQ(misc.size(), 1u);
    // The single MISC_CONTROL has 0x20 in bits 5 and 6. The temperature freeze follows at least
    // 500000 virtual-clock units later.
    EXPECT_EQ(misc[0].payload[0] & 0x60, 0x20) << "external open";
    const auto freeze = sent(MC_REGULATE_TEMP2);
    ASSERT_EQ(freeze.size(), 1u);
    EXPECT_GE(freeze[0].time - misc[0].time, 500000u);
}

TEST_F(Exposure, ShortExposureFlushRoad) {
    linked(OLDER, identity(14));
    current().verticalFlushCapable = current().verticalFlushFirmware = 1;
    ASSERT_EQ(start(0, 10, 1), 0);
    const auto system = sent(MC_SYSTEM);
    ASSERT_FALSE(system.empty()) << "vertical flush switched off";
    const auto misc = sent(MC_MISC_CONTROL);
    ASSERT_EQ(misc.size(), 2u);
    // The second MISC_CONTROL is 0x10 + 0x08 + 1 = 0x19. The start follows at least 120000 clock
    // units later and itself carries shutter 0.
    EXPECT_EQ(misc[1].payload[0], 0x10 + 0x08 + 1) << "fan, LED 2, shutter 1";
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_GE(sent(MC_START_EXPOSURE)[0].time - misc[1].time, 120000u);
    EXPECT_EQ((starts()[0].second >> 2) & 3, 0);
    EXPECT_EQ(current().vflushOffForExposure, 1);

    cam->micro.commands.clear();
    ASSERT_EQ(end(0), 0);
    // The end closes the shutter (field 2), sends MC_SYSTEM and clears vflushOffForExposure.
    EXPECT_EQ(shutterCommands(), (std::vector<int>{2}));
    EXPECT_FALSE(sent(MC_SYSTEM).empty()) << "flush restored";
    EXPECT_EQ(current().vflushOffForExposure, 0);
}

TEST_F(Exposure, EndWaitsForTheShutterToSettle) {
    const struct {
        Family family;
        uint8_t model, modelIndex;
        uint16_t shutter, ccd;
        uint64_t wait;
    } cases[] = {
        {OLDER, 4, 0, 1, 0, 250000},  {OLDER, 4, 0, 0, 0, 390000},      {NOLLIN, 16, 0, 1, 0, 20000},
        {NOLLIN, 16, 0, 0, 0, 100000}, {OLDER, 4, 0, 1, 0x8000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.model} << " shutter " << c.shutter << " ccd " << c.ccd);
        fu::reset();
        linked(c.family, identity(c.model, c.modelIndex));
        ASSERT_EQ(start(0, 100, c.shutter), 0);
        const uint64_t before = ta::virtualClock();
        ASSERT_EQ(end(c.ccd), 0);
        EXPECT_EQ(ta::virtualClock() - before, c.wait);
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

TEST_F(Exposure, EndBehindTheServerWaitsLonger) {
    ta::setEthernetTimeoutMs(2000);
    for (uint16_t shutter : {1, 0}) {
        MorvCameraServer server;
        server.micro.status = {0, 0, 9};
        storeIdentity(server.micro, identity(4));
        ASSERT_EQ(openServerCamera(server, VERSION_CODE4), 0);
        ASSERT_EQ(start(0, 100, shutter), 0);
        const uint64_t before = ta::virtualClock();
        ASSERT_EQ(end(0), 0);
        // 300000 and 423500 are 50000 and 33500 above the direct-link waits of 250000 and 390000
        // in the test above.
        EXPECT_EQ(ta::virtualClock() - before, shutter ? 300000u : 423500u);
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

TEST_F(Exposure, EndDumpsTheTopRowsExceptOnType21) {
    linked(OLDER, identity(4));
    ASSERT_EQ(start(0, 100), 0);
    cam->micro.commands.clear();
    // Bit 14 of the CCD field is cleared in the caller's own record. One row dump and one end
    // command still go out.
    EndExposureParams p{0x4000};
    ASSERT_EQ(command(CC_END_EXPOSURE, &p), 0);
    EXPECT_EQ(p.ccd, 0) << "bit 14 cleared in the caller's record";
    EXPECT_EQ(sent(MC_READOUT, RS_DUMP_ROWS).size(), 1u);
    EXPECT_EQ(sent(MC_END_EXPOSURE).size(), 1u);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    fu::reset();
    linked(MOXTAN, identity(21, 0));
    ASSERT_EQ(start(0, 100), 0);
    // On type 21 the end sends no row dump and clears imagingReadoutStarted.
    current().imagingReadoutStarted = 1;
    cam->micro.commands.clear();
    ASSERT_EQ(end(0), 0);
    EXPECT_TRUE(sent(MC_READOUT, RS_DUMP_ROWS).empty());
    EXPECT_EQ(current().imagingReadoutStarted, 0);
}

TEST_F(Exposure, ZelmoWindowAndAutoFreeze) {
    linked(ZELMO, identity(17, 0));
    const struct {
        uint16_t mode;
        Bytes head;
        uint16_t left, height, width;
    } cases[] = {
        {9, {18, 0, 3, 9}, 30, 100, 300},
        {0x0204, {18, 0, 2, 2}, 10, 100, 100},
        {7, {18, 0, 2, 1}, 10, 200, 100},
    };
    for (const auto& c : cases) {
        cam->micro.commands.clear();
        uint16_t window[4] = {5, 10, 100, 100};
        ASSERT_EQ(start(0, 100, 0, c.mode, window), 0);
        const auto setup = sent(MC_READOUT, RS_DL_SETUP2);
        ASSERT_EQ(setup.size(), 1u);
        const Bytes& b = setup[0].payload;
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), c.head) << c.mode;
        EXPECT_EQ(b[6] << 8 | b[7], c.left) << c.mode;
        EXPECT_EQ(b[8] << 8 | b[9], c.height) << c.mode;
        EXPECT_EQ(b[10] << 8 | b[11], c.width) << c.mode;
    }
    for (uint16_t word5 : {1, 0}) {
        // Option word 5 picks the freeze payload, 0x70 when set and 0x30 when clear. In both cases
        // the freeze is sent before the window setup.
        current().driverOptions[5] = word5;
        cam->micro.commands.clear();
        ASSERT_EQ(start(0, 100), 0);
        ASSERT_EQ(sent(MC_REGULATE_TEMP2).size(), 1u);
        EXPECT_EQ(sent(MC_REGULATE_TEMP2)[0].payload, (Bytes{static_cast<uint8_t>(word5 ? 0x70 : 0x30), 0, 0}));
        std::size_t freeze = 0, window = 0;
        for (std::size_t i = 0; i < cam->micro.commands.size(); ++i) {
            if (cam->micro.commands[i].command == MC_REGULATE_TEMP2) freeze = i;
            if (cam->micro.commands[i].command == MC_READOUT && cam->micro.commands[i].payload[0] == RS_DL_SETUP2)
                window = i;
        }
        EXPECT_LT(freeze, window);
    }
}

TEST_F(Exposure, MoxtanWindows) {
    linked(MOXTAN, identity(21, 0));
    const auto& g = current().ccdGeometry[0];
    uint16_t window[4] = {0, 10, 50, 100};
    ASSERT_EQ(start(0, 100, 0, 9, window), 0);
    auto setup = sent(MC_READOUT, RS_DL_SETUP3);
    ASSERT_EQ(setup.size(), 1u);
    Bytes b = setup[0].payload;
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[3], 9);
    // In mode 9 the width goes out as 3 × 100 = 300, and the left total is 50 rows × 300 = 15000.
    EXPECT_EQ(b[10] << 8 | b[11], 300) << "pixels 3 x width";
    EXPECT_EQ(current().leftPixelsTotal, 50u * 300u);

    // A window reaching past the frame leaves nothing after it.
    cam->micro.commands.clear();
    uint16_t past[4] = {static_cast<uint16_t>(g.height - 10), static_cast<uint16_t>(g.width - 10), 50, 100};
    ASSERT_EQ(start(0, 100, 0, 0, past), 0);
    b = sent(MC_READOUT, RS_DL_SETUP3).at(0).payload;
    // A window 10 short of both frame edges leaves zero in bytes 12-13 and 14-15.
    EXPECT_EQ(b[12] << 8 | b[13], 0);
    EXPECT_EQ(b[14] << 8 | b[15], 0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    // Two channels: 100 columns starting 30 left of the centre.
    fu::reset();
    linked(MOXTAN, identity(21, 1));
    const auto& g1 = current().ccdGeometry[0];
    // The left edge is placed 30 columns left of the centre, so 100 columns split into 30 on
    // channel A and 70 on channel B. Over 10 rows the totals are 300 and 700.
    const int centre = (2 * g1.leftColumns + g1.width) / 2;
    uint16_t split[4] = {0, static_cast<uint16_t>(centre - g1.leftColumns - 30), 10, 100};
    ASSERT_EQ(start(0, 100 | MORV_EXP_DUAL_CHANNEL, 0, 0, split), 0);
    b = sent(MC_READOUT, RS_DL_SETUP4).at(0).payload;
    ASSERT_EQ(b.size(), 21u);
    EXPECT_EQ(b[12] << 8 | b[13], 30) << "channel A";
    EXPECT_EQ(b[18] << 8 | b[19], 70) << "channel B";
    EXPECT_EQ(current().readoutChannels, 2u);
    EXPECT_EQ(current().leftPixelsTotal, 300u);
    EXPECT_EQ(current().rightPixelsTotal, 700u);

    // The binned full frame with N = 0 is refused before anything is sent.
    cam->micro.commands.clear();
    // Mode 0x0003 with the binned full-frame flag is refused before any setup or start is sent.
    EXPECT_EQ(start(0, 100 | MORV_EXP_BINNED_FULL_FRAME, 0, 0x0003), MORV_ERR_BAD_PARAMETER);
    EXPECT_TRUE(sent(MC_READOUT, RS_DL_SETUP3).empty());
    EXPECT_TRUE(starts().empty());
}
