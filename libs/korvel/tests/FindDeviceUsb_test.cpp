// USB discovery over the libusb fake: records of cameras of each line and of the wheel, the
// matrix's model text, and failures that abort after one log line with everything closed.
#include "FindDeviceUsb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CaptureLog.h"
#include "GenOneLinuxUSB.h"
#include "KorvelUsbModels.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

class FindDeviceUsbTest : public ::testing::Test {
protected:
    // Writes the camera matrix that the model text in each record comes from.
    void SetUp() override { writeSampleConfig(home_.prefix()); }
    zanttest::ScopedHome home_;
    ScopedLogCapture log_;
    FindDeviceUsb finder_;
};

}  // namespace

TEST_F(FindDeviceUsbTest, RecordsOfEachDevice) {
    // With nothing plugged in, the answer is still one empty record.
    EXPECT_EQ(finder_.Find(), "<d></d>");

    fu::plug(std::make_shared<FilterWheelModel>(5));
    auto oska = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 4));
    // Register 100 supplies the id and 101 the firmware: 0xB4 shows up as id=0x34, and 50 as
    // firmwareRev=0x32.
    oska->registers = {{100, 0xB4}, {101, 50}};
    auto tarvik = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 7));
    tarvik->registers = {{100, 412}, {101, 0}};  // erased EEPROM: identity from register 100
    auto other = std::make_shared<KorvelCameraModel>(0x0042, 8);
    // The product 0x0042 device at address 8 makes no record.
    fu::plug(other);

    const std::string model52 = sampleCamera(52).model;
    const std::string model412 = sampleCamera(412).model;
    // Records follow the plug order. The wheel's record carries id 0xFFFF and firmwareRev 0xFFEE,
    // and only the camera records end with interfaceStatus=NA.
    EXPECT_EQ(finder_.Find(),
              "<d>address=5,interface=usb,model=Filter "
              "Wheel,deviceType=filterWheel,id=0xFFFF,firmwareRev=0xFFEE</d>"
              "<d>address=4,interface=usb,deviceType=camera,id=0x34,firmwareRev=0x32,model=OskaU-" +
                  model52 +
                  ",interfaceStatus=NA</d>"
                  "<d>address=7,interface=usb,deviceType=camera,id=0x19c,firmwareRev=0,model=Tevra-" +
                  model412 + ",interfaceStatus=NA</d>");
    // Find closes every handle it opened and leaves no device marked as open.
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_FALSE(finder_.IsDeviceAlreadyOpen(4));
    EXPECT_EQ(finder_.GetKrvDevices().size(), 3u);
}

TEST_F(FindDeviceUsbTest, FailuresAbortAfterOneLogLine) {
    fu::plug(std::make_shared<FilterWheelModel>(3));
    auto good = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 4));
    good->registers = {{100, 52}, {101, 20}};
    auto bad = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 6));
    // The camera at address 6 refuses to open, so Find fails even though a good camera was listed
    // before it.
    bad->openResult = LIBUSB_ERROR_ACCESS;
    const std::size_t before = log_.lines().size();
    const std::string error = thrownText([&] { finder_.Find(); });
    EXPECT_FALSE(error.empty());
    // At least two new lines appear, and the last is an error from the finder.
    ASSERT_GE(log_.lines().size(), before + 2);  // the raise's own line, then discovery's
    EXPECT_EQ(log_.lines().back().type, "error");
    EXPECT_TRUE(contains(log_.lines().back().message, "FindDeviceUsb("));
    EXPECT_EQ(fu::counters().openHandles, 0);

    // A camera whose interface another handle holds.
    bad->openResult = LIBUSB_SUCCESS;
    // holder keeps device 6's interface claimed, so Find's own claim fails and it throws.
    // Releasing holder must then leave no handle open.
    auto holder = std::make_unique<GenOneLinuxUSB>(6);
    EXPECT_THROW(finder_.Find(), std::runtime_error);
    holder.reset();
    EXPECT_EQ(fu::counters().openHandles, 0);
}
