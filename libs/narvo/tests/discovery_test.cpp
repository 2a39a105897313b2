// Discovery of raw and programmed cameras, the camera database, opening and closing, and the
// library's start and shutdown.
#include <gtest/gtest.h>

#include "narvo_test_support.h"

namespace narvotest {
namespace {

// Before each test, writes the controller image and a revision-16 S-record file, and keeps srec to
// compare with what the camera receives.
class DiscoveryTest : public NarvoTest {
protected:
    void SetUp() override {
        NarvoTest::SetUp();
        writeFirmware("narvo_usb.hex", controllerImage());
        srec = srecImage(3, 0x16);
        writeFirmware("narvo_rev16_intel.srec", srec);
    }
    // Counts the library's 400 ms reopen sleeps as failed attempts of this raw camera.
    void countReopens(const std::shared_ptr<RawCamera>& raw) {
        // The hook captures the shared_ptr, so the camera outlives the test body. Each 400000 µs
        // sleep counts one failed reopen, and the final device appears after failedOpens of them.
        setSleepHook([raw](std::uint64_t us) {
            if (us == 400000) raw->reopenAttemptFailed();
        });
    }
    std::string srec;
};

// The three devices from other vendors are ignored. The first search programs the raw camera and
// reports -1 with state 1, and counts no camera.
TEST_F(DiscoveryTest, RawCameraIsProgrammedAndComesBackUnderItsSerial) {
    for (std::uint16_t vendor : {0x046D, 0x0BDA, 0x8087})
        fu::plug(std::make_shared<fu::Device>(vendor, 0x0001));
    auto raw = fu::plug(std::make_shared<RawCamera>(0x3039));
    raw->failedOpens = 3;
    countReopens(raw);

    EXPECT_EQ(qzUsb_FindCameras(), -1);
    EXPECT_EQ(qzUsb_GetFindCamsState(), 1);
    EXPECT_EQ(qzUsb_GetNumCameras(), 0);
    // The controller ran only after its RAM was written, with the descriptor patched.
    ASSERT_GE(raw->writes.size(), 5u);
    EXPECT_EQ(raw->cpuWrites, (std::vector<std::uint16_t>{1, 0}));
    EXPECT_EQ(raw->writes.front().wValue, 0xE600);
    EXPECT_EQ(raw->writes.back().wValue, 0xE600);
    // Bytes 0x070A..0x070D hold product 3 and release 0x3039, low byte first; the raw camera reads
    // its final identity from these bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(raw->ram.begin() + 0x070A, raw->ram.begin() + 0x070E),
              (std::vector<std::uint8_t>{0x03, 0x00, 0x39, 0x30}));
    EXPECT_EQ(raw->ram[0x0103], 0xEF);
    // Every write uses wIndex 0.
    for (const auto& w : raw->writes) EXPECT_EQ(w.wIndex, 0);
    // It reappeared as product 3 with the raw serial only through that patch, took its S-records
    // and was closed again.
    ASSERT_TRUE(raw->final);
    EXPECT_EQ(raw->final->srecText, srec);
    EXPECT_TRUE(raw->final->srecDone);
    EXPECT_EQ(gCamerasFound[0].camVendor, 0x1887);
    EXPECT_EQ(gCamerasFound[0].camRawProduct, 2);
    EXPECT_EQ(gCamerasFound[0].camFinalProduct, 3);
    EXPECT_EQ(gCamerasFound[0].camRelease, 0x3039);
    EXPECT_EQ(gCamerasFound[0].camHandle, nullptr);
    EXPECT_EQ(fu::counters().openHandles, 0);
    int reopenSleeps = 0;
    for (auto us : sleeps()) reopenSleeps += us == 400000;
    // Three 400 ms sleeps, one for each of the failedOpens set above.
    EXPECT_EQ(reopenSleeps, 3);
    const std::string log = logText();
    EXPECT_NE(log.find("|---- RawDeviceAdded - added RAW camera to DB index at index = 0\n"),
              std::string::npos);
    EXPECT_NE(log.find("qzUsb_CloseCamera to intialize it: opening cam #1, returns 0\n"), std::string::npos);

    // The second search finds the programmed device and updates database entry 0 instead of adding
    // an entry.
    EXPECT_EQ(qzUsb_FindCameras(), 1);
    EXPECT_EQ(qzUsb_GetFindCamsState(), 4);
    EXPECT_NE(logText().find("|---- NewDeviceAdded - updating RAW camera at DB index = 0\n"),
              std::string::npos);
    EXPECT_EQ(qzUsb_OpenCamera(1), 0);
    EXPECT_EQ(qzUsb_cmd_nop(1), 0);
    // Exactly one nop frame reaches the final device.
    EXPECT_EQ(raw->final->framesOf(0).size(), 1u);
}

// The 1000 failures are never used up: the library stops after 25 reopen sleeps, and its last
// sleep is 1 s.
TEST_F(DiscoveryTest, ReopenGivesUpAfterTwentyFiveAttempts) {
    auto raw = fu::plug(std::make_shared<RawCamera>(0x0042));
    raw->failedOpens = 1000;
    countReopens(raw);
    EXPECT_EQ(qzUsb_FindCameras(), -1);
    int reopenSleeps = 0;
    for (auto us : sleeps()) reopenSleeps += us == 400000;
    EXPECT_EQ(reopenSleeps, 25);
    EXPECT_EQ(sleeps().back(), 1000000u);
    EXPECT_EQ(gCamerasFound[0].camHandle, nullptr);
    EXPECT_NE(logText().find("Unable to open the final USB device\n"), std::string::npos);
    EXPECT_NE(logText().find("qzUsb_CloseCamera to intialize it: opening cam #1, returns -1\n"),
              std::string::npos);
    EXPECT_EQ(qzUsb_OpenCamera(1), -1);
    EXPECT_NE(logText().find("qzUsb_OpenCamera to intialize it: opening cam #1, returns -1\n"), std::string::npos);
    // A camera without a handle answers every command with the failure value, never idle or done.
    EXPECT_EQ(qzUsb_cmd_getState(1), -1);
    EXPECT_EQ(qzUsb_cmd_nop(1), -1);
    EXPECT_EQ(qzUsb_cmd_setIntegrationTime(1, 100), -1);
    EXPECT_EQ(qzUsb_cmd_getBlackPedestal(1), -1);
    EXPECT_FALSE(qzUsb_cmd_getTECInPowerOK(1));
    EXPECT_NE(logText().find("Error on Sending Libusb Bulk Transfer: no camera handle\n"), std::string::npos);
}

// Nine cameras are plugged but the database holds eight. With eight entries getNextFreeDBIndex
// gives -1, and serial 9 is never seen.
TEST_F(DiscoveryTest, EightCamerasFillTheDatabaseANinthIsNotRecorded) {
    for (std::uint16_t serial = 1; serial <= 9; ++serial)
        fu::plug(std::make_shared<FinalCamera>(3, serial, false));
    EXPECT_EQ(qzUsb_FindCameras(), 8);
    EXPECT_EQ(getNextFreeDBIndex(), -1);
    EXPECT_TRUE(qzUsb_haveCamera());
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(qzUsb_GetCameraSerialNum(n), n);
    EXPECT_FALSE(sawThisCameraAlready(0x1887, 0xFFFF, 3, 9));

    // With entries 2 and 5 alike the lookup gives 5. The value 0xFFFF in the product fields still
    // finds the entry, and final product 7 finds none.
    gCamerasFound[5] = gCamerasFound[2];
    EXPECT_EQ(getCameraDBIndex(0x1887, 2, 3, 3), 5);
    EXPECT_EQ(getCameraDBIndex(0x1887, 0xFFFF, 0xFFFF, 3), 5);
    EXPECT_EQ(getCameraDBIndex(0x1887, 2, 7, 3), -1);
}

// Each camera number talks over its own handle: a nop on camera 2 reaches only the second device.
TEST_F(DiscoveryTest, TwoCamerasEachOpenTheirOwnDevice) {
    auto first = fu::plug(std::make_shared<FinalCamera>(3, 0x0020, false));
    auto second = fu::plug(std::make_shared<FinalCamera>(3, 0x0010, false));
    ASSERT_EQ(qzUsb_FindCameras(), 2);
    ASSERT_EQ(qzUsb_OpenCamera(1), 0);
    ASSERT_EQ(qzUsb_OpenCamera(2), 0);
    first->frames.clear();
    second->frames.clear();
    qzUsb_cmd_nop(2);
    EXPECT_EQ(second->framesOf(0).size(), 1u);
    EXPECT_TRUE(first->frames.empty());
}

// Searching again closes the handle opened before, releases its interface and records no misuse.
TEST_F(DiscoveryTest, RediscoveryClosesAnOpenHandleFirst) {
    auto camera = fu::plug(std::make_shared<FinalCamera>(3, 0x0077, false));
    ASSERT_EQ(qzUsb_FindCameras(), 1);
    ASSERT_EQ(qzUsb_OpenCamera(1), 0);
    ASSERT_EQ(fu::counters().openHandles, 1);
    EXPECT_EQ(qzUsb_FindCameras(), 1);
    EXPECT_EQ(gCamerasFound[0].camHandle, nullptr);
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_TRUE(fu::claimedInterfaces(*camera).empty());
    EXPECT_TRUE(fu::misuses().empty());
}

// Closing a camera that was never opened fails. qzUsb_init while the library is running keeps the
// database and per-camera values and creates no second context.
TEST_F(DiscoveryTest, CloseAndStartKeepOrResetTheState) {
    EXPECT_EQ(qzUsb_CloseCamera(1), -1);
    gCamerasFound[0] = qzCamDbEntry{0x1887, 2, 3, 5, nullptr};
    gRoi_right[0] = 100;
    gCurrentIntegrationTime[0] = 999;
    qzUsb_init();
    EXPECT_EQ(gCamerasFound[0].camRelease, 5);
    EXPECT_EQ(gRoi_right[0], 100);
    EXPECT_EQ(gCurrentIntegrationTime[0], 999);
    EXPECT_EQ(fu::counters().inits, 1);  // one context from the first start to qzUsb_close
    EXPECT_EQ(fu::counters().liveContexts, 1);

    qzUsb_close();
    EXPECT_EQ(fu::counters().liveContexts, 0);
    EXPECT_EQ(gFrameBuffer, nullptr);
    // After qzUsb_close there is no frame buffer, and a frame request with black reading set still
    // returns 0.
    gReadBlack[0] = 1;
    std::vector<std::uint16_t> pixels(4);
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 2, 2, pixels.data()), 0);

    // Starting after a close resets the defaults: ROI 1279×1023, integration time 50, data format
    // 4, black reading off and a new frame buffer.
    qzUsb_init();
    EXPECT_EQ(gCamerasFound[0].camVendor, 0);
    EXPECT_EQ(gRoi_right[0], 1279);
    EXPECT_EQ(gRoi_bottom[0], 1023);
    EXPECT_EQ(gCurrentIntegrationTime[0], 50);
    EXPECT_EQ(gDataFormat[0], 4);
    EXPECT_EQ(gReadBlack[0], 0);
    EXPECT_NE(gFrameBuffer, nullptr);
    EXPECT_EQ(std::string(driverSupportPath), home.prefix() + "/Contents/Resources/DriverSupport/narvo");
}

// A descriptor failure stops the search with the one camera found before it and state 1, and every
// device reference is released.
TEST_F(DiscoveryTest, DescriptorFailureEndsDiscoveryWithOne) {
    struct Broken : fu::Device {
        Broken() : Device(0x1234, 0x5678) {}
        int activeConfigDescriptor(libusb_config_descriptor&) override { return LIBUSB_ERROR_IO; }
    };
    fu::plug(std::make_shared<FinalCamera>(3, 0x0001, false));
    fu::plug(std::make_shared<Broken>());
    EXPECT_EQ(qzUsb_FindCameras(), 1);
    EXPECT_EQ(qzUsb_GetFindCamsState(), 1);
    EXPECT_NE(logText().find("libusb_get_active_config_descriptor failed: LIBUSB_ERROR_IO\n"),
              std::string::npos);
    EXPECT_EQ(fu::counters().liveDevices, 0);
}

TEST_F(DiscoveryTest, WithoutAUsbContextNothingReachesLibusb) {
    fu::plug(std::make_shared<FinalCamera>(3, 0x0005, false));
    // Closing the library leaves no USB context for the calls below.
    qzUsb_close();  // no context, as when libusb could not start
    EXPECT_EQ(qzUsb_FindCameras(), 1);
    EXPECT_EQ(qzUsb_GetFindCamsState(), 1);
    EXPECT_NE(logText().find("libusb is not started"), std::string::npos);
    // Both a programmed entry and a raw entry (final product 0) fail to open when there is no
    // context, and neither leaves a handle.
    gCamerasFound[0] = qzCamDbEntry{0x1887, 2, 3, 0x0005, nullptr};
    EXPECT_EQ(qzUsb_OpenCamera(1), -1);  // the final device cannot be opened
    gCamerasFound[1] = qzCamDbEntry{0x1887, 2, 0, 0x0006, nullptr};
    EXPECT_EQ(qzUsb_OpenCamera(2), -1);
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_TRUE(fu::misuses().empty());
}

TEST_F(DiscoveryTest, EmptyBusFindsNothing) {
    // An empty bus gives 0 and logs a hint about permissions.
    EXPECT_EQ(qzUsb_FindCameras(), 0);
    EXPECT_NE(logText().find("  No device match or lack of permissions.\n"), std::string::npos);
}

}  // namespace
}  // namespace narvotest
