// Camera geometry set-up: fixed codes, model tables, reported sizes, the extra overscan control
// and the capability flags.
#include <gtest/gtest.h>

#include "CameraGeometry.h"
#include "MorvCameraSim.h"
#include "MorvSimSupport.h"
#include "MorvTestSupport.h"

using namespace morvtest;
using namespace morvsim;

namespace {

// Each case starts with the driver open, driver control 15 at zero and the handle flags reset, so
// no case sees the extra overscan or flags another case left; TearDown zeroes control 15 again for
// whatever runs next.
class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        openDriver();
        setControl(15, 0);
        fresh();
    }
    void TearDown() override { setControl(15, 0); }
    // Sets one driver control through CC_SET_DRIVER_CONTROL; since this is a gtest ASSERT inside a
    // void helper, a failed set ends only this helper and the calling case goes on.
    static void setControl(uint16_t index, uint64_t value) {
        SetDriverControlParams p{index, value};
        ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &p), 0);
    }
    // The flags a handle reset leaves, so each case starts as a new link would.
    static morv::DriverHandleRecord& fresh() {
        auto& r = current();
        r.hasTrackingCCD = 1;
        r.highestCCD = 1;
        r.externalTrackingCCD = r.verticalFlushCapable = r.verticalFlushFirmware = r.kaiTransferFirmware = 0;
        r.usbClassLink = 0;
        // Codes 12, 21 and 22 and the out-of-table row expect an imaging gain of 0x0230, and code
        // 4 expects a tracking gain of 0x0130, the values stored here, so those rows take their
        // gain from this EEPROM copy.
        r.eepromCopy.imagingGain = 0x0230;
        r.eepromCopy.trackingGain = 0x0130;
        return r;
    }
    static const morv::CCDGeometry& imaging() { return current().ccdGeometry[0]; }
    static const morv::CCDGeometry& tracking() { return current().ccdGeometry[1]; }
};

}  // namespace

// Each row gives a camera code, a model index, the color flag and the imaging geometry expected;
// the last two rows show an unknown code and a model index past the table both landing on the same
// 100 by 100 default with the EEPROM gain.
TEST_F(Geometry, FixedAndTableCodes) {
    const struct {
        uint32_t code, model;
        uint16_t color;
        int16_t width, height, left, totalWidth, totalHeight;
        uint16_t pixel, gain;
        uint32_t highest;
    } cases[] = {
        {12, 0, 0, 2184, 1472, 46, 2267, 1510, 0x0680, 0x0230, 1},
        {6, 0, 0, 320, 240, 14, 335, 242, 0x1000, 0x0125, 0},
        {15, 1, 1, 4008, 2672, 37, 4077, 2720, 0x0900, 0x0460, 2},
        {16, 3, 0, 2184, 1472, 46, 2267, 1510, 0x0680, 0x0345, 0},
        {21, 1, 0, 3320, 2496, 33, 3375, 2522, 0x0550, 0x0230, 0},
        {22, 0, 0, 100, 100, 0, 100, 100, 0x1000, 0x0230, 0},
        {16, 9, 0, 100, 100, 0, 100, 100, 0x1000, 0x0230, 0},  // a model index past the table
    };
    for (const auto& c : cases) {
        auto& r = fresh();
        // All three model fields take the row's model, so the one value reaches whichever of codes
        // 15, 16 and 21 the row names.
        r.model15 = r.model16 = r.model21 = c.model;
        r.colorCCD = c.color;
        morv::SetupCameraGeometry(c.code, 0);
        const auto& g = imaging();
        EXPECT_EQ(g.width, c.width) << c.code;
        EXPECT_EQ(g.height, c.height) << c.code;
        EXPECT_EQ(g.leftColumns, c.left) << c.code;
        EXPECT_EQ(g.totalWidth, c.totalWidth) << c.code;
        EXPECT_EQ(g.totalHeight, c.totalHeight) << c.code;
        EXPECT_EQ(g.pixelWidth, c.pixel) << c.code;
        EXPECT_EQ(g.gain, c.gain) << c.code;
        // In every row the column factors hold 9 at index 9 and 0 at index 10, so the binning list
        // ends after factor 9 whatever the code.
        EXPECT_EQ(g.columnFactors[9], 9) << c.code;
        EXPECT_EQ(g.columnFactors[10], 0) << c.code;
        // highestCCD starts at 1 from fresh(): code 12 keeps it, the color code-15 row raises it
        // to 2 and the other rows drop it to 0.
        EXPECT_EQ(r.highestCCD, c.highest) << c.code;
    }
}

// Only the driver is open and no simulated camera is attached, so the code-17 set-up cannot read
// the sizes; it falls back to a 4096 square imaging CCD, an 800 by 600 tracking CCD and the flags
// checked here.
TEST_F(Geometry, ReportingCameraFallsBackWhenTheSizeReadFails) {
    auto& r = current();
    r.cameraType = 17;
    r.model17 = 3;
    r.firmwareVersion = 0x220;
    morv::SetupCameraGeometry(17, 0);
    EXPECT_EQ(imaging().width, 4096);
    EXPECT_EQ(imaging().height, 4096);
    EXPECT_EQ(imaging().totalWidth, 4096);
    EXPECT_EQ(imaging().pixelWidth, 0x0900);
    EXPECT_EQ(imaging().adGainCode, 0);
    EXPECT_EQ(imaging().adGainCode2, 0);
    EXPECT_EQ(tracking().width, 800);
    EXPECT_EQ(tracking().height, 600);
    EXPECT_EQ(tracking().extraRows, 600);
    EXPECT_EQ(tracking().dumpRows, 600);
    EXPECT_EQ(r.msExposureCapable, 1);
    EXPECT_EQ(r.requiresStartExposure2, 1);
    EXPECT_EQ(r.externalTrackingCCD, 1);
    EXPECT_EQ(r.highestCCD, 2u);
}

// Reopens on a simulated camera whose micro memory holds the reported sizes. put stores a
// little-endian word, and the blocks at 0x150 and 0x19C both start with the words 1 and 76. With
// control 15 at 300 each reported size gains 128, and the tracking extraRows of 508 is the block's
// 500 plus the 8 at offset 12.
TEST_F(Geometry, ReportingCameraTakesTheReportedSizes) {
    ASSERT_EQ(command(CC_CLOSE_DRIVER), 0);
    std::shared_ptr<MorvCamera> camera;
    openSimulatedCamera(camera);
    auto& m = camera->micro.memory;
    const auto put = [&m](uint16_t at, uint16_t value) {
        m[at] = static_cast<uint8_t>(value);
        m[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(value >> 8);
    };
    for (uint16_t base : {uint16_t{0x150}, uint16_t{0x19C}}) {
        put(base, 1);
        put(base + 2, 76);
    }
    put(0x150 + 4, 2000);
    put(0x150 + 6, 3000);
    put(0x150 + 36, 10);
    put(0x150 + 38, 20);
    put(0x150 + 52, 2);
    put(0x19C + 4, 500);
    put(0x19C + 6, 700);
    put(0x19C + 12, 8);
    auto& r = current();
    r.cameraType = 17;
    r.model17 = 1;
    setControl(15, 300);
    morv::SetupCameraGeometry(17, 0);
    EXPECT_EQ(imaging().height, 2000 + 128);
    EXPECT_EQ(imaging().width, 3000 + 128);
    EXPECT_EQ(imaging().adGainCode, 10);
    EXPECT_EQ(imaging().adGainCode2, 20);
    EXPECT_EQ(imaging().pixelWidth, 0x0540);
    EXPECT_EQ(tracking().width, 700 + 128);
    EXPECT_EQ(tracking().totalWidth, 700) << "the tracking totals leave the extra overscan out";
    EXPECT_EQ(tracking().extraRows, 508);
    EXPECT_EQ(r.msExposureCapable, 0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
}

// On code 12 a control value of 300 adds only 200: width 2184 becomes 2384, height 1472 becomes
// 1672 and both totals grow by 200; code 15 model 1 shows the width held at 3743 instead of 4008
// plus 200.
TEST_F(Geometry, ExtraOverscanIsCappedAndWidthLimited) {
    setControl(15, 300);
    morv::SetupCameraGeometry(12, 0);
    EXPECT_EQ(imaging().width, 2384);
    EXPECT_EQ(imaging().height, 1672);
    EXPECT_EQ(imaging().totalWidth, 2267 + 200);
    EXPECT_EQ(imaging().totalHeight, 1510 + 200);
    setControl(15, 200);
    current().model15 = 1;
    morv::SetupCameraGeometry(15, 0);
    EXPECT_EQ(imaging().width, 3743);
}

// Three set-ups on fresh flags: code 16 over a USB class link with boot EEPROM byte 5 at 2 and
// firmware 0x250; code 14 with firmware 0x243; then code 4, whose second argument 1 switches the
// tracking geometry from 190 by 162 to 657 wide with 503 dump rows.
TEST_F(Geometry, CapabilityFlags) {
    auto& r = current();
    r.usbClassLink = 1;
    r.bootEepromCopy[5] = 2;
    r.firmwareVersion = 0x250;
    morv::SetupCameraGeometry(16, 0);
    EXPECT_EQ(r.externalTrackingCCD, 1);
    EXPECT_EQ(r.highestCCD, 0u);
    EXPECT_EQ(r.btdiCapable, 1);

    auto& k = fresh();
    k.firmwareVersion = 0x243;
    morv::SetupCameraGeometry(14, 0);
    EXPECT_EQ(k.kaiTransferFirmware, 1);
    EXPECT_EQ(k.verticalFlushFirmware, 0);
    EXPECT_EQ(k.verticalFlushCapable, 1);
    EXPECT_EQ(k.highestCCD, 1u);

    fresh();
    morv::SetupCameraGeometry(4, 0);
    EXPECT_EQ(tracking().width, 190);
    EXPECT_EQ(tracking().height, 162);
    EXPECT_EQ(tracking().pixelHeight, 0x1600);
    EXPECT_EQ(tracking().gain, 0x0130);
    EXPECT_EQ(tracking().columnFactors[0], 1);
    EXPECT_EQ(tracking().columnFactors[1], 2);
    morv::SetupCameraGeometry(4, 1);
    EXPECT_EQ(tracking().width, 657);
    EXPECT_EQ(tracking().dumpRows, 503);
}
