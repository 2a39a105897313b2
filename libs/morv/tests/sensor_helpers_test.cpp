// A/D gain, gate array, information blocks, the alternate-pipe query and the gain ratio, on the
// simulated USB camera.
#include <gtest/gtest.h>

#include <cstring>

#include "Clock.h"
#include "MorvCameraSim.h"
#include "MorvSimSupport.h"
#include "MorvTestSupport.h"
#include "SensorHelpers.h"
#include "zanttest/tempdir.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test opens a fresh simulated camera. The handle is kept so tests can read its command log,
// memory and failure settings.
class Sensor : public ::testing::Test {
protected:
    void SetUp() override {
        openSimulatedCamera(camera);
    }
    // Returns the camera's decoded commands with the given micro-controller code, in the order
    // they were sent.
    std::vector<DecodedCommand> sentOf(uint16_t mc) const {
        std::vector<DecodedCommand> out;
        for (const auto& c : camera->micro.commands)
            if (c.command == mc) out.push_back(c);
        return out;
    }
    void setControl(uint16_t index, uint64_t value) {
        SetDriverControlParams p{index, value};
        ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &p), 0);
    }
    std::shared_ptr<MorvCamera> camera;
};

}  // namespace

// Codes 0 and 63 map to gains 1.0 and 6.0, and codes above 63 stay at 6.0. The inverse maps gains
// below 1.0 to 0, 3.4 to 53 and 2.95 to 50.
TEST(ADGainCurve, EndsAndInverse) {
    EXPECT_DOUBLE_EQ(morv::ADGainFromCode(0), 1.0);
    EXPECT_DOUBLE_EQ(morv::ADGainFromCode(63), 6.0);
    EXPECT_DOUBLE_EQ(morv::ADGainFromCode(99), 6.0);
    const struct {
        double gain;
        int code;
    } cases[] = {{3.4, 53}, {1.7, 31}, {1.0, 0}, {6.0, 63}, {0.5, 0}, {2.95, 50}};
    for (const auto& c : cases) EXPECT_EQ(morv::ADGainCode(c.gain), c.code) << c.gain;
}

TEST_F(Sensor, AutomaticADGainWritesRegisterTwo) {
    // Each case gives type, model, option 4, horizontal binning and the control-5 percentage, plus
    // the expected RS_WRITE_AD records. Type 21 writes both sides, type 17 writes none, and type
    // 14 with option 4 and binning 2 writes code 0.
    const struct {
        uint32_t type, model;
        uint16_t option4, hBin;
        uint64_t percent;
        std::vector<Bytes> records;
    } cases[] = {
        {16, 4, 0, 1, 100, {{RS_WRITE_AD, 0x20, 53}}},
        {16, 4, 0, 1, 50, {{RS_WRITE_AD, 0x20, 31}}},
        {14, 0, 1, 2, 100, {{RS_WRITE_AD, 0x20, 0}}},
        {21, 1, 0, 1, 100, {{RS_WRITE_AD, 0x20, 50}, {RS_WRITE_AD_RIGHT, 0x20, 50}}},
        {17, 0, 0, 1, 100, {}},
    };
    for (const auto& c : cases) {
        auto& r = current();
        r.cameraType = c.type;
        r.model16 = r.model21 = c.model;
        r.eepromOption4 = c.option4;
        // Control 5 holds a percentage: on the type-16 case, 100 gives code 53 and 50 gives 31.
        setControl(5, c.percent);
        camera->micro.commands.clear();
        EXPECT_EQ(morv::MicroInitADGain(0, c.hBin), 0) << c.type;
        std::vector<Bytes> sent;
        for (const auto& d : sentOf(MC_READOUT)) sent.push_back(d.payload);
        EXPECT_EQ(sent, c.records) << c.type << " " << c.percent;
    }
    current().cameraType = 16;
    camera->micro.commands.clear();
    // CCD 1 and control 9 off both send nothing. The log was cleared before the first call, so the
    // empty check covers both.
    EXPECT_EQ(morv::MicroInitADGain(1, 1), 0) << "CCD 1";
    setControl(9, 0);
    EXPECT_EQ(morv::MicroInitADGain(0, 1), 0) << "control 9 off";
    EXPECT_TRUE(camera->micro.commands.empty());
    setControl(9, 1);
    current().cameraType = 21;
    current().model21 = 3;
    // Type 21 model 3 is refused, and the refusal is logged as one line on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(morv::MicroInitADGain(0, 1), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "parmicro -> MicroInitADGain -> CE_DEVICE_NOT_IMPLEMENTED\n");
}

TEST_F(Sensor, GateArrayCheckWithoutALoadWritesTheRegisterTable) {
    current().cameraType = 16;
    current().model16 = 4;
    ta::setGateArrayImage("/nonexistent/moxtanga.bin");
    EXPECT_EQ(morv::CheckGateArray(), 0) << "the file is never opened";
    // The six-byte register table lands at micro memory 0x37 onwards even though no image is
    // loaded.
    for (uint16_t i = 0; i < 6; ++i)
        EXPECT_EQ(camera->micro.memory[0x37 + i], (Bytes{0x0F, 0x08, 0x08, 0x08, 0x0D, 0x07})[i]);
}

TEST_F(Sensor, GateArrayLoadStreamsTheImage) {
    zanttest::TempDir dir;
    ta::setGateArrayImage(dir.write("moxtanga.bin", std::string(130, '\x5A')));
    // A virtual clock lets the load's waits be measured without real delay.
    ta::useVirtualClock(1000000);
    current().cameraType = 16;
    current().model16 = 0;
    camera->micro.memory[0x8002] = 1;  // the gate array asks for its image
    camera->micro.memory[0xE600] = 0xFF;
    const uint64_t start = morv::MillisecondClock();
    EXPECT_EQ(morv::CheckGateArray(), 0);
    std::vector<std::size_t> pieces;
    for (const auto& c : sentOf(MC_SYSTEM))
        if (c.payload[0] == 3 && c.payload[2] == 0x00 && c.payload[3] == 0x80) pieces.push_back(c.payload[1]);
    EXPECT_EQ(pieces, (std::vector<std::size_t>{58, 58, 14}));
    EXPECT_EQ(camera->micro.memory[0xE600], 0xF7) << "bits 3 and 4 cleared, then bit 4 set";
    const auto systems = sentOf(MC_SYSTEM);
    EXPECT_TRUE(std::any_of(systems.begin(), systems.end(),
                            [](const DecodedCommand& c) { return c.payload == Bytes{6, 0, 0, 0}; }));
    EXPECT_EQ(sentOf(MC_MISC_CONTROL).back().payload, (Bytes{0x17}));
    // At least 3100 ms of virtual time pass during the check.
    EXPECT_GE(morv::MillisecondClock() - start, 3100u);

    ta::setGateArrayImage(dir.file("missing.bin"));
    EXPECT_EQ(morv::LoadGateArray(), MORV_ERR_MEMORY_ERROR);
}

TEST_F(Sensor, InformationBlocks) {
    uint8_t record[morv::INFO_BLOCK_BYTES] = {};
    // The size block for CCD 1 declares length 72 at 0x152. Reading it fails with a memory error
    // after a single system read.
    camera->micro.memory[0x150] = 1;
    camera->micro.memory[0x152] = 72;
    EXPECT_EQ(morv::ZELMOGetCCDSizeInfo(1, record), MORV_ERR_MEMORY_ERROR);
    EXPECT_EQ(sentOf(MC_SYSTEM).size(), 1u);
    // CCD 0's block at 0x19C declares length 76, and bytes 4 to 75 hold their own offsets.
    camera->micro.memory[0x19C] = 1;
    camera->micro.memory[0x19E] = 76;
    for (uint16_t i = 4; i < 76; ++i) camera->micro.memory[0x19C + i] = static_cast<uint8_t>(i);
    camera->micro.commands.clear();
    ASSERT_EQ(morv::ZELMOGetCCDSizeInfo(0, record), 0);
    const auto reads = sentOf(MC_SYSTEM);
    // There are ten reads: a 4-byte header then nine 8-byte pieces, 4 + 9 × 8 = 76. The last piece
    // starts at offset 68.
    ASSERT_EQ(reads.size(), 10u);
    EXPECT_EQ(reads[0].payload[1], 4);
    EXPECT_EQ(reads[9].payload[1], 8);
    EXPECT_EQ(reads[9].payload[2] | reads[9].payload[3] << 8, 0x19C + 68);
    EXPECT_EQ(record[75], 75);
    // The length byte from the block header is copied into the record.
    EXPECT_EQ(record[2], 76);
}

TEST_F(Sensor, AlternatePipeWord) {
    uint16_t value = 0;
    ASSERT_EQ(morv::QueryAltPipeWord(value), 0);
    EXPECT_EQ(value, 0x1234);
    // A failing bulk write gives a transmit timeout and resets the value to 0.
    camera->bulkOutFailure = LIBUSB_ERROR_PIPE;
    EXPECT_EQ(morv::QueryAltPipeWord(value), MORV_ERR_TX_TIMEOUT);
    EXPECT_EQ(value, 0);
    camera->bulkOutFailure = LIBUSB_SUCCESS;
    // An empty queued answer makes the simulated read time out at once, giving a receive timeout.
    camera->altWord = {};  // no answer
    EXPECT_EQ(morv::QueryAltPipeWord(value), MORV_ERR_RX_TIMEOUT);
}

TEST(GainRatio, BinnedRowsGetTheRatioOfTheTwoGainCodes) {
    auto& g = current().ccdGeometry[0];
    g.adGainCode = 53;
    g.adGainCode2 = 31;
    GetCCDInfoResults results{};
    results.readoutModeCount = 3;
    results.readoutModes[0] = {0, 1000, 800, 0x0230, 0, 0};
    results.readoutModes[1] = {1, 500, 400, 0x0230, 0, 0};
    results.readoutModes[2] = {2, 1000, 800, 0x0111, 0, 0};
    // Mode 1, whose size differs from row 0, gets a new gain from the two codes. Mode 2 has row
    // 0's size and keeps its gain.
    morv::AdjustGainRatio(results);
    EXPECT_EQ(results.readoutModes[0].gain, 0x0230);
    EXPECT_EQ(results.readoutModes[1].gain, 0x0453);
    EXPECT_EQ(results.readoutModes[2].gain, 0x0111) << "the size of row 0 keeps its gain";
    g.adGainCode2 = 64;
    results.readoutModes[1].gain = 0;
    morv::AdjustGainRatio(results);
    // With code 2 at 64 the ratio is 1, so row 0's gain 0x0230 is copied.
    EXPECT_EQ(results.readoutModes[1].gain, 0x0230) << "ratio 1";
}
