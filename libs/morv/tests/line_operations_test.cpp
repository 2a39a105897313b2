// CCD line operations on the simulated USB camera and through the simulated camera server.
#include <gtest/gtest.h>

#include <cmath>

#include "CCDLineOperations.h"
#include "Clock.h"
#include "MorvCameraSim.h"
#include "MorvConstants.h"
#include "MorvServerSim.h"
#include "MorvSimSupport.h"
#include "MorvTestSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;

namespace {

// Reads a big-endian word from a command payload; at() throws if the payload holds fewer than at
// plus 2 bytes.
uint16_t be(const std::vector<uint8_t>& p, std::size_t at) {
    return static_cast<uint16_t>(p.at(at) << 8 | p.at(at + 1));
}

void setControl(uint16_t index, uint64_t value) {
    SetDriverControlParams p{index, value};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &p), 0);
}

// Runs on a simulated USB camera with DO_KEEP_VDD_SWITCHING set; the Vdd test shows this option
// must be set before an off request reaches the camera.
class LineOpsUsb : public ::testing::Test {
protected:
    void SetUp() override {
        openSimulatedCamera(camera);
        current().driverOptions[morv::DO_KEEP_VDD_SWITCHING] = 1;
    }
    // Picks the recorded MC_READOUT commands whose first payload byte is the given sub-command, in
    // the order they were sent.
    std::vector<std::vector<uint8_t>> readouts(uint8_t sub) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& c : camera->micro.commands)
            if (c.command == MC_READOUT && !c.payload.empty() && c.payload[0] == sub) out.push_back(c.payload);
        return out;
    }
    // Replaces the camera's pixel stream with the values as little-endian byte pairs and rewinds
    // it to the start.
    void servePixels(const std::vector<uint16_t>& values) {
        camera->micro.pixels.clear();
        camera->micro.pixelPosition = 0;
        for (uint16_t v : values) {
            camera->micro.pixels.push_back(static_cast<uint8_t>(v));
            camera->micro.pixels.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    std::shared_ptr<MorvCamera> camera;
};

// Opens an Ethernet device at a simulated camera server and sets linkEstablished directly, so
// camera commands pass without a link step; the 2000 ms timeout is set before the server is made.
class LineOpsServer : public ::testing::Test {
protected:
    void SetUp() override {
        ta::setEthernetTimeoutMs(2000);
        server = std::make_unique<MorvCameraServer>();
        openDriver();
        MorvCameraServer::setDriverName(server->driverInfo, "Camera Server");
        OpenDeviceParams params{};
        params.deviceType = DEV_ETH;
        params.ipAddress = server->addressValue();
        ASSERT_EQ(command(CC_OPEN_DEVICE, &params), 0);
        current().linkEstablished = 1;
    }
    // Keeps the server exchanges of one request code, in order.
    std::vector<ServerExchange> exchangesOf(uint32_t code) {
        std::vector<ServerExchange> out;
        for (const auto& x : server->exchanges())
            if (x.code == code) out.push_back(x);
        return out;
    }
    std::unique_ptr<MorvCameraServer> server;
};

}  // namespace

// A dump of 256 rows goes out as two commands of 129 and 127 rows, while 255 rows go in one; the
// count sits at payload offset 5, and the dump also clears imagingReadoutStarted.
TEST_F(LineOpsUsb, DumpSplitsMultiplesOf256Rows) {
    current().cameraType = 17;
    current().imagingReadoutStarted = 1;
    ASSERT_EQ(morv::DumpCCDLines(17, 0, 4000, 256, 1), 0);
    auto sent = readouts(RS_DUMP_ROWS);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(be(sent[0], 5), 129);
    EXPECT_EQ(be(sent[1], 5), 127);
    EXPECT_EQ(current().imagingReadoutStarted, 0);
    camera->micro.commands.clear();
    ASSERT_EQ(morv::DumpCCDLines(17, 0, 4000, 255, 1), 0);
    sent = readouts(RS_DUMP_ROWS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(be(sent[0], 5), 255);
}

// On the virtual clock the first on request sends one set-Vdd readout and waits 150 ms; the
// repeated on request sends nothing.
TEST_F(LineOpsUsb, VddSwitchesOnceAndWaitsToSettle) {
    ta::useVirtualClock(1000000);
    auto& r = current();
    r.cameraType = 16;
    camera->micro.readoutReply = {0, 1};
    const uint64_t before = morv::MillisecondClock();
    morv::SetVdd(true);
    morv::SetVdd(true);
    EXPECT_EQ(readouts(RS_SET_VDD).size(), 1u);
    EXPECT_EQ(morv::MillisecondClock() - before, 150u);
    EXPECT_EQ(r.vddState, 1);

    // Off requests that must leave the supply on.
    camera->micro.commands.clear();
    // keepVddOn, camera code 20 and a cleared DO_KEEP_VDD_SWITCHING each block the off request on
    // their own, so no command goes out and vddState stays 1.
    r.keepVddOn = 1;
    morv::SetVdd(false);
    r.keepVddOn = 0;
    r.cameraType = 20;
    morv::SetVdd(false);
    r.cameraType = 16;
    r.driverOptions[morv::DO_KEEP_VDD_SWITCHING] = 0;
    morv::SetVdd(false);
    EXPECT_TRUE(readouts(RS_SET_VDD).empty());
    EXPECT_EQ(r.vddState, 1);

    // A switch the camera reports as not made needs no settling.
    r.driverOptions[morv::DO_KEEP_VDD_SWITCHING] = 1;
    // This off request reaches the camera; with the reply now {0, 0} the next on request is sent,
    // making two commands, but the clock does not move.
    morv::SetVdd(false);
    camera->micro.readoutReply = {0, 0};
    const uint64_t again = morv::MillisecondClock();
    morv::SetVdd(true);
    EXPECT_EQ(readouts(RS_SET_VDD).size(), 2u);
    EXPECT_EQ(morv::MillisecondClock(), again);
}

// These eight option words make the driver send one set-Vdd readout with byte 1 at 1, switching
// the supply on.
TEST_F(LineOpsUsb, DriverOptionsSwitchTheSupplyOn) {
    current().cameraType = 17;
    uint16_t options[8] = {5, 16, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(command(CC_SET_DRIVER_OPTIONS, options), 0);
    const auto sent = readouts(RS_SET_VDD);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(1), 1);
}

// The 260 pixels alternate between 1000 and 1010; the read asks for 260 pixels at payload offset 4
// and 50 at offset 2, after one clear. The offset is the rounded mean, (130000 + 131300 + 130) /
// 260 = 1005, and each pixel lies 5 from it, so the noise is 5.
TEST_F(LineOpsUsb, OffsetStatisticsOfType21) {
    auto& r = current();
    r.cameraType = 21;
    r.model21 = 0;
    r.vddStaysOn = 1;
    std::vector<uint16_t> pixels(260);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(1000 + (i % 2) * 10);
    servePixels(pixels);
    uint16_t offset = 0;
    double noise = -1;
    ASSERT_EQ(morv::MeasureOffsetStats(21, 0, 100, 50, offset, &noise), 0);
    const auto reads = readouts(RS_OFFSET_PIXELS);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(be(reads[0], 4), 260);
    EXPECT_EQ(be(reads[0], 2), 50);
    EXPECT_EQ(readouts(RS_CLEAR_CCD).size(), 1u);
    EXPECT_EQ(offset, (130 * 1000 + 130 * 1010 + 130) / 260);
    EXPECT_NEAR(noise, 5.0, 1e-9);
}

// A request for 10000 A/D clocks goes out as a read of 4352 pixels; with no parameter block the
// command is refused.
TEST_F(LineOpsUsb, ClockADOnUsbReadsAndDiscardsPixels) {
    current().cameraType = 17;
    uint16_t params[4] = {0, 0, 0, 10000};
    ASSERT_EQ(command(CC_CLOCK_AD, params), 0);
    const auto reads = readouts(RS_OFFSET_PIXELS);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(be(reads[0], 4), 4352);
    EXPECT_EQ(command(CC_CLOCK_AD), MORV_ERR_BAD_PARAMETER);
}

// With driver control 12 at 1 on code 14, disabling clears bit 0x04 of micro memory byte 42 (0xFF
// becomes 0xFB) and enabling sets it again. Code 16 refuses, code 17 answers 0, and with control
// 12 at 0 the call returns 0 without sending any command.
TEST_F(LineOpsUsb, VerticalFlushSwitch) {
    auto& r = current();
    setControl(12, 1);
    r.verticalFlushCapable = r.verticalFlushFirmware = 1;
    r.cameraType = 14;
    camera->micro.memory[42] = 0xFF;
    ASSERT_EQ(morv::EnableVerticalFlush(false), 0);
    EXPECT_EQ(camera->micro.memory[42], 0xFB);
    ASSERT_EQ(morv::EnableVerticalFlush(true), 0);
    EXPECT_EQ(camera->micro.memory[42], 0xFF);
    r.cameraType = 16;
    EXPECT_EQ(morv::EnableVerticalFlush(false), MORV_ERR_BAD_CAMERA_COMMAND);
    camera->micro.commands.clear();
    r.cameraType = 17;
    EXPECT_EQ(morv::EnableVerticalFlush(false), 0);
    setControl(12, 0);
    r.cameraType = 14;
    EXPECT_EQ(morv::EnableVerticalFlush(false), 0);
    EXPECT_TRUE(camera->micro.commands.empty());
}

// imagingOffset is preset to 7 so each row shows a stored value: a parallel-port pixel of 1100
// leaves 1000 and one of 50 leaves 0. Each measurement asks for 128 pixels, and code 16 stores 0
// with no server exchange.
TEST_F(LineOpsServer, ExposureOffsetOfAnOlderCamera) {
    auto& r = current();
    r.cameraType = 4;
    r.driverOptions[morv::DO_MEASURE_OFFSET] = 1;
    const struct {
        int pixel;
        uint16_t stored;
    } cases[] = {{1100, 1000}, {50, 0}};
    for (const auto& c : cases) {
        server->lptPixelValue = c.pixel;
        r.imagingOffset = 7;
        ASSERT_EQ(morv::MeasureExposureOffset(4, 0, 800, 20), 0);
        EXPECT_EQ(r.imagingOffset, c.stored) << c.pixel;
    }
    const auto reads = exchangesOf(morv::IOCTL_LPT_GET_PIXELS);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].payload.at(6) | reads[0].payload.at(7) << 8, 128);

    const std::size_t before = server->exchanges().size();
    r.cameraType = 16;
    ASSERT_EQ(morv::MeasureExposureOffset(16, 0, 800, 20), 0);
    EXPECT_EQ(r.imagingOffset, 0);
    EXPECT_EQ(server->exchanges().size(), before);
}

// Over the server the same 10000 clocks are capped at 4352, and the parallel offset is masked:
// 0xF123 with mask 0x0FFF gives 0x0123, taken from a single pixel read.
TEST_F(LineOpsServer, ClockADIsCappedAndParallelOffsetMasked) {
    current().cameraType = 4;
    uint16_t params[4] = {0, 0, 0, 10000};
    ASSERT_EQ(command(CC_CLOCK_AD, params), 0);
    const auto clocks = exchangesOf(morv::IOCTL_LPT_CLOCK_AD);
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0].payload.at(0) | clocks[0].payload.at(1) << 8, 4352);

    server->lptPixelValue = 0xF123;
    uint16_t offset = 0;
    ASSERT_EQ(morv::ReadParallelOffset(4, 30, offset, 0x0FFF), 0);
    EXPECT_EQ(offset, 0x0123);
    const auto reads = exchangesOf(morv::IOCTL_LPT_GET_PIXELS);
    ASSERT_EQ(reads.size(), 1u);
}
