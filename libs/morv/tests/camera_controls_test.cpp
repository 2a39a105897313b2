// The small camera commands on the simulated USB camera: pulse positions, status words, fan /
// shutter / LED control with its waits, the clock update and the offset reads.
#include <gtest/gtest.h>

#include <chrono>

#include "Clock.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;

namespace {

// Every test starts on a simulated camera of type 4 with an empty command log.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        openSimulatedCamera(camera);
        current().cameraType = 4;
        camera->micro.commands.clear();
    }
    // Counts how many logged camera commands carry the given MC_ code.
    std::size_t sent(uint16_t mc) const {
        std::size_t n = 0;
        for (const auto& c : camera->micro.commands) n += c.command == mc ? 1 : 0;
        return n;
    }
    // The result is preset to 0xBEEF so that a test can see whether the command wrote it at all.
    int16_t statusOf(int16_t n, uint16_t& value) {
        QueryCommandStatusParams p{static_cast<uint16_t>(n)};
        QueryCommandStatusResults out{0xBEEF};
        const int16_t error = command(CC_QUERY_COMMAND_STATUS, &p, &out);
        value = out.status;
        return error;
    }
    std::shared_ptr<MorvCamera> camera;
};

}  // namespace

// On type 15 a pulse width becomes a position 1 to 5 at i2c address 0xA400. The case pairs 650/651
// and 1570/1571 mark the first and last boundaries, and no MC_PULSE command is sent.
TEST_F(Controls, ServoPulseWidthsBecomePositions) {
    current().cameraType = 15;
    const struct {
        uint16_t width;
        uint8_t position;
    } cases[] = {{650, 1}, {651, 2}, {950, 2}, {1260, 3}, {1570, 4}, {1571, 5}};
    for (const auto& c : cases) {
        PulseOutParams p{1, c.width, 100};
        ASSERT_EQ(command(CC_PULSE_OUT, &p), 0);
        EXPECT_EQ(camera->micro.i2c[0xA400], c.position) << c.width;
    }
    EXPECT_EQ(sent(MC_PULSE), 0u);
    camera->micro.i2c[0xA400] = 0x10;
    uint16_t value = 0;
    ASSERT_EQ(statusOf(CC_PULSE_OUT, value), 0);
    EXPECT_EQ(value, 1) << "the servo is moving";
}

TEST_F(Controls, StatusWordsOfEarlierCommands) {
    uint16_t value = 0;
    // Status number 104 is refused with the result left at 0xBEEF. Number 103 answers 0 without
    // any camera command.
    EXPECT_EQ(statusOf(104, value), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(value, 0xBEEF) << "result untouched";
    EXPECT_EQ(statusOf(103, value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(camera->micro.commands.empty());

    // Imaging exposure in progress, tracking idle; the camera reports the imaging CCD idle.
    auto& r = current();
    r.exposureState[0] = 2;
    r.exposureState[1] = 0;
    camera->micro.status = {0x00, 0x00, 0x00};
    ASSERT_EQ(statusOf(CC_START_EXPOSURE2, value), 0);
    // Status 3 is answered for CC_START_EXPOSURE2 and is also stored under CC_START_EXPOSURE in
    // the handle's commandStatus record.
    EXPECT_EQ(value, 3);
    EXPECT_EQ(r.commandStatus[CC_START_EXPOSURE], 3);

    camera->micro.status = {0x00, 0xA0, 0x00};  // relays 1 and 3 of the four
    ASSERT_EQ(statusOf(CC_ACTIVATE_RELAY, value), 0);
    EXPECT_EQ(value, 4 + 1);

    camera->micro.status = {0x60, 0x01, 0x42};  // shutter state 2, LED 1, fan on, shutter code 0x42
    ASSERT_EQ(statusOf(CC_MISCELLANEOUS_CONTROL, value), 0);
    // Shift binds tighter than |, so the expected word is 0x42 | 0x100 | 0x400 | 0x800 = 0xD42:
    // shutter code in the low byte, fan at bit 8, shutter state from bit 9, LED at bit 11.
    EXPECT_EQ(value, 0x42 | 0x100 | 2 << 9 | 1 << 11);
}

TEST_F(Controls, ShutterInitialiseWaits) {
    ta::useVirtualClock(1000000);
    // On type 4, shutter command 3 takes 3000 to 3100 ms of virtual time without any MC_STATUS
    // poll, and the command is kept in miscControlRecord.
    MiscellaneousControlParams p{1, 3, 1};
    uint64_t before = morv::MillisecondClock();
    ASSERT_EQ(command(CC_MISCELLANEOUS_CONTROL, &p), 0);
    EXPECT_GE(morv::MillisecondClock() - before, 3000u);
    EXPECT_LT(morv::MillisecondClock() - before, 3100u);
    EXPECT_EQ(sent(MC_STATUS), 0u);
    EXPECT_EQ(current().miscControlRecord.shutterCommand, 3);

    p.shutterCommand = 1;
    before = morv::MillisecondClock();
    ASSERT_EQ(command(CC_MISCELLANEOUS_CONTROL, &p), 0);
    // Shutter command 1 returns without any wait.
    EXPECT_EQ(morv::MillisecondClock(), before);

    current().cameraType = 17;
    camera->micro.status = {0x10, 0x00, 0x00};  // shutter state 1
    p.shutterCommand = 3;
    // On type 17 the same command 3 sends exactly one MC_STATUS instead.
    ASSERT_EQ(command(CC_MISCELLANEOUS_CONTROL, &p), 0);
    EXPECT_EQ(sent(MC_STATUS), 1u);
}

TEST_F(Controls, ClockUpdateAndOffsets) {
    // On type 4 the clock update answers 0 without any camera command.
    EXPECT_EQ(command(CC_UPDATE_CLOCK), 0);
    EXPECT_TRUE(camera->micro.commands.empty());

    auto& r = current();
    r.cameraType = 17;
    r.highestCCD = 1;
    r.microReadout = 1;
    r.vddStaysOn = 1;
    r.ccdGeometry[0].totalWidth = 300;
    r.ccdGeometry[0].totalHeight = 200;
    ReadOffsetParams p{2};
    ReadOffsetResults2 out{7, 1.5};
    EXPECT_EQ(command(CC_READ_OFFSET2, &p, &out), MORV_ERR_BAD_PARAMETER);
    // CCD 2 is refused, and the noise field preset to 1.5 comes back as 0.0, so this refusal does
    // write the results.
    EXPECT_EQ(out.noise, 0.0);

    p.ccd = 0;
    ASSERT_EQ(command(CC_READ_OFFSET2, &p, &out), 0);
    bool found = false;
    for (const auto& c : camera->micro.commands)
        if (c.command == MC_READOUT && c.payload.at(0) == RS_OFFSET_PIXELS) {
            // The pixel count is read big-endian from payload bytes 2 and 3: 2 × 300 total width =
            // 600.
            EXPECT_EQ(c.payload.at(2) << 8 | c.payload.at(3), 600) << "twice the total width";
            found = true;
        }
    EXPECT_TRUE(found);

    r.cameraType = 4;
    r.model21 = 0;
    ReadOffsetResults single{9};
    EXPECT_EQ(command(CC_READ_OFFSET, &p, &single), MORV_ERR_BAD_PARAMETER);
}

// The three-second shutter wait, timed on the real clock. The 6 s ceiling allows for a slow
// machine.
TEST_F(Controls, ShutterInitialiseTakesThreeSecondsOnTheRealClock) {
    MiscellaneousControlParams p{1, 3, 1};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(command(CC_MISCELLANEOUS_CONTROL, &p), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}
