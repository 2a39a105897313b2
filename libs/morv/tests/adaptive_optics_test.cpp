// Adaptive optics on the simulated USB camera: unit detection, I2C moves and status polls, the
// serial packets and the centring.
#include <gtest/gtest.h>

#include <chrono>

#include "AdaptiveOptics.h"
#include "Clock.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t AO = 0xA600;

// Every test starts on a simulated camera of type 17 with the remembered AO position set to 2048,
// 2048. It also starts with an empty command log, so the expectations below count only the
// commands the test itself causes.
class AdaptiveOptics : public ::testing::Test {
protected:
    void SetUp() override {
        openSimulatedCamera(camera);
        current().cameraType = 17;
        // The AO module keeps its last position between tests, so it is reset here; otherwise the
        // single-register move in SixteenBitUnitMoves would depend on which test ran before.
        morv::ao_state::setLast(2048, 2048);
        camera->micro.commands.clear();
    }
    // (register, value) of every I2C write to the AO unit.
    std::vector<std::pair<uint8_t, uint8_t>> writes() const {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        // A write is an MC_EEPROM command whose third payload byte is the 0xA6 device byte and
        // whose first byte has bit 7 clear. The size check skips payloads too short to hold those
        // bytes.
        for (const auto& c : camera->micro.commands)
            if (c.command == MC_EEPROM && c.payload.size() >= 3 && c.payload[2] == 0xA6 && (c.payload[0] & 0x80) == 0)
                out.emplace_back(c.payload[0], c.payload[1]);
        return out;
    }
    // Collects the payload of each MC_TX_BYTES command, in the order sent, without its first byte.
    std::vector<Bytes> packets() const {
        std::vector<Bytes> out;
        for (const auto& c : camera->micro.commands)
            if (c.command == MC_TX_BYTES) out.emplace_back(c.payload.begin() + 1, c.payload.end());
        return out;
    }
    // Counts MC_EEPROM commands whose first byte is exactly 0x80 and whose device byte is 0xA6;
    // each match adds 1 through the bool-to-size conversion.
    std::size_t statusReads() const {
        std::size_t n = 0;
        for (const auto& c : camera->micro.commands)
            n += c.command == MC_EEPROM && c.payload.size() >= 3 && c.payload[0] == 0x80 && c.payload[2] == 0xA6;
        return n;
    }
    // Sends CC_AO_TIP_TILT with the given x and y and returns the driver's error code unchanged.
    int16_t tipTilt(uint16_t x, uint16_t y) {
        AOTipTiltParams p{x, y};
        return command(CC_AO_TIP_TILT, &p);
    }
    std::shared_ptr<MorvCamera> camera;
};

}  // namespace

// Only the byte preset at register 15 differs between the two calls: 0x47 yields model 2 and 0x30
// yields 0. The second detection must therefore replace the model set by the first, not keep it.
TEST_F(AdaptiveOptics, Detection) {
    camera->micro.i2c[AO + 15] = 0x47;
    morv::DetectI2CAO();
    EXPECT_EQ(current().aoModel, 2u);
    camera->micro.i2c[AO + 15] = 0x30;
    morv::DetectI2CAO();
    EXPECT_EQ(current().aoModel, 0u) << "register 14 does not echo the walking zero";
}

TEST_F(AdaptiveOptics, SixteenBitUnitMoves) {
    current().aoModel = 1;
    ASSERT_EQ(tipTilt(2048, 2048), 0);
    using W = std::vector<std::pair<uint8_t, uint8_t>>;
    // A first move of a 16-bit unit to 2048, 2048 writes four register/value pairs.
    EXPECT_EQ(writes(), (W{{16, 0x00}, {10, 0x08}, {16, 0x00}, {11, 0x08}}));
    camera->micro.commands.clear();
    // Moving on to 2060, 2060 writes only register 12, and the remembered position stays at 2048,
    // 2048 afterwards.
    ASSERT_EQ(tipTilt(2060, 2060), 0);
    EXPECT_EQ(writes(), (W{{12, 0x88}}));
    EXPECT_EQ(morv::ao_state::lastX(), 2048);
    EXPECT_EQ(morv::ao_state::lastY(), 2048);
}

// On model 2 the first write goes to register 0x5A. The table fits x / 16 capped at 255: 2048
// gives 128, 4095 gives 255.9, which becomes 255, and 5000, beyond 4095, also gives 255.
TEST_F(AdaptiveOptics, LowCostUnitPositions) {
    current().aoModel = 2;
    const struct {
        uint16_t x;
        uint8_t written;
    } cases[] = {{4095, 255}, {0, 0}, {2048, 128}, {5000, 255}};
    for (const auto& c : cases) {
        camera->micro.commands.clear();
        ASSERT_EQ(tipTilt(c.x, 2048), 0) << c.x;
        // Asserted before indexing so that an empty write list fails the test instead of reading
        // past the vector.
        ASSERT_FALSE(writes().empty());
        EXPECT_EQ(writes()[0], std::make_pair(uint8_t{0x5A}, c.written)) << c.x;
    }
}

// Register 0 is held at 1 and the virtual clock never advances, so the give-up after 2560 status
// reads shows the move's poll is limited by a count here, not by elapsed time.
TEST_F(AdaptiveOptics, BusyUnitEndsInAOError) {
    ta::useVirtualClock(1000000);
    current().aoModel = 2;
    camera->micro.i2c[AO + 0] = 1;
    EXPECT_EQ(tipTilt(2048, 2048), MORV_ERR_AO_ERROR);
    EXPECT_EQ(statusReads(), 2560u) << "the clock never moved";
}

TEST_F(AdaptiveOptics, SerialPackets) {
    ASSERT_EQ(tipTilt(0x0123, 0x0456), 0);
    ASSERT_EQ(packets().size(), 1u);
    EXPECT_EQ(packets()[0], (Bytes{0xA5, 0x10, 0x05, 0x01, 0x01, 0x23, 0x04, 0x56, 0x39}));
    // The simulator reports 8 bytes sent for the 9-byte packet, and the move then fails with
    // MORV_ERR_AO_ERROR.
    camera->micro.txCountReply = 8;
    EXPECT_EQ(tipTilt(0x0123, 0x0456), MORV_ERR_AO_ERROR);
    camera->micro.txCountReply = -1;

    camera->micro.commands.clear();
    AOSetFocusParams focus{1};
    ASSERT_EQ(command(CC_AO_SET_FOCUS, &focus), 0);
    EXPECT_EQ(packets(), (std::vector<Bytes>{{0xA5, 0x10, 0x02, 0x02, 0x04, 0xBD}}));
    focus.focusCommand = 5;
    // The command log is not cleared here, so a packet count still at 1 proves the refused focus
    // command 5 sent nothing.
    EXPECT_EQ(command(CC_AO_SET_FOCUS, &focus), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(packets().size(), 1u);

    // Type 20 sends focus packets but no moves.
    current().cameraType = 20;
    camera->micro.commands.clear();
    EXPECT_EQ(tipTilt(100, 100), 0);
    EXPECT_EQ(command(CC_AO_CENTER), 0);
    focus.focusCommand = 0;
    EXPECT_EQ(command(CC_AO_SET_FOCUS, &focus), 0);
    EXPECT_EQ(packets().size(), 1u);
}

// A delay of 0 returns without moving the virtual clock at all.
TEST_F(AdaptiveOptics, DelayAndCentre) {
    ta::useVirtualClock(1000000);
    AODelayParams delay{0};
    uint64_t before = morv::MillisecondClock();
    EXPECT_EQ(command(CC_AO_DELAY, &delay), 0);
    EXPECT_EQ(morv::MillisecondClock(), before);

    current().aoModel = 2;  // centred through register 16, so register 0 stays busy
    camera->micro.i2c[AO + 0] = 1;
    before = morv::MillisecondClock();
    EXPECT_EQ(command(CC_AO_CENTER), 0) << "using up the passes is not an error";
    EXPECT_EQ(statusReads(), 100u);
    // 100 status reads spread over 10000 ms of virtual time is 100 ms per pass. Running out of
    // passes still returns 0.
    EXPECT_EQ(morv::MillisecondClock() - before, 10000u);

    camera->micro.commands.clear();
    current().aoModel = 1;
    EXPECT_EQ(command(CC_AO_CENTER), 0);
    // Model 1 centres with a write of 0 to register 0, the register held at 1 above, and its poll
    // ends after one pass.
    EXPECT_EQ(writes().at(0), std::make_pair(uint8_t{0}, uint8_t{0}));
    EXPECT_EQ(statusReads(), 2u) << "idle after one pass";

    current().aoModel = 3;
    EXPECT_EQ(morv::I2CAOCenter(), MORV_ERR_AO_ERROR);
}

// The same give-up as in DelayAndCentre, timed on the real clock. The 30 s ceiling leaves room for
// a slow machine.
TEST_F(AdaptiveOptics, CentringABusyUnitGivesUpAfterTenSecondsOnTheRealClock) {
    current().aoModel = 2;
    camera->micro.i2c[AO + 0] = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(command(CC_AO_CENTER), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(statusReads(), 100u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(9900));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}
