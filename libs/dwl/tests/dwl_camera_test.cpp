// Camera identification at open, for both generations, on camera models over the libusb fake.
#include <cmath>

#include "dwl_test_support.h"
#include "dwlcamera.h"

namespace dwltest {
namespace {

// Fixture whose helpers plug a camera model, open it and reach its camera data.
class DwlCamera : public DwlTest {
protected:
    // Opens a plugged model by its serial; the open's result.
    long open(const std::shared_ptr<CameraModel>& cam, dwldev_t& dev) {
        fu::plug(cam);
        // The open uses the model's third string, its serial, in domain 0x102.
        return DWLOpen(&dev, const_cast<char*>(cam->strings[2].c_str()), 0x102);
    }
    dwl_camera_data_t& data(dwldev_t dev) {
        // device_data of the open record, seen as camera data; only meaningful while dev is open.
        return *static_cast<dwl_camera_data_t*>(record(dev).device_data);
    }
};

// Three first-generation releases, each with its own temperature calibration from the sensor
// table. Release 0x0050 gets slope 1e-12 and intercept 0. All three get 20.0 pixels, the same
// geometry and the same buffer sizes.
TEST_F(DwlCamera, FirstGenerationFromTheSensorTable) {
    const struct {
        uint16_t release;
        double slope;
        double intercept;
    } cases[] = {
        {0x0150, 0.32444959443800697, -52.5681},
        {0x0200, 0.4972650422675286, -61.613},
        {0x0050, 1e-12, 0.0},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh fake, so frames and transfers belong to this case only.
        fu::reset();
        auto cam = firstGeneration(c.release, 2, uniqueName("G1"));
        dwldev_t dev = -1;
        ASSERT_EQ(open(cam, dev), 0) << c.release;
        const auto& d = data(dev);
        EXPECT_EQ(d.pixel_size_x, 20.0);
        EXPECT_EQ(d.pixel_size_y, 20.0);
        EXPECT_EQ(d.tempslope, c.slope);
        EXPECT_EQ(d.tempintercept, c.intercept);
        const auto geometry = cam->framesOf(0x0007);
        ASSERT_EQ(geometry.size(), 1u);
        // The geometry frame is command 0x0007 with words 796, 520, 768, 512, 14, 4. The visible
        // area runs from (14, 4) to (14 + 768, 4 + 512) = (782, 516), on an array of 796 by 520.
        EXPECT_EQ(geometry[0], (be16({0x0007, 796, 520, 768, 512, 14, 4})));
        EXPECT_EQ(record(dev).devinfo.hwrev, 0x0011);
        EXPECT_EQ(record(dev).devinfo.serno, 4242);
        EXPECT_STREQ(record(dev).devinfo.model, "KAF-0400 camera");
        EXPECT_EQ(std::vector<int32_t>(d.array_area, d.array_area + 4),
                  (std::vector<int32_t>{0, 0, 796, 520}));
        EXPECT_EQ(std::vector<int32_t>(d.visible_area, d.visible_area + 4),
                  (std::vector<int32_t>{14, 4, 782, 516}));
        EXPECT_EQ(std::vector<int32_t>(d.image_area, d.image_area + 4),
                  (std::vector<int32_t>{14, 4, 782, 516}));
        // The row width equals the visible width, 782 - 14 = 768, at binning 1.
        EXPECT_EQ(d.row_width, 768);
        EXPECT_EQ(d.vflushbin, 4);
        EXPECT_EQ(d.exposure, 100);
        EXPECT_EQ(d.bitdepth, 1);
        EXPECT_EQ(d.background_flush, 1);
        EXPECT_EQ(d.row_buffer_size, 131072);
        EXPECT_EQ(d.max_transfer, 65536);
        // Every command went to the first generation's endpoints, in the identification order.
        std::vector<uint16_t> words;
        // The first two bytes of each frame, read big-endian, give the command word.
        for (const auto& f : cam->frames) words.push_back(static_cast<uint16_t>(f[0] << 8 | f[1]));
        // The identification sequence ends with commands 0x100, 0x102 and 0x103.
        EXPECT_EQ(words, (std::vector<uint16_t>{6, 4, 5, 7, 1, 0x100, 0x102, 0x103}));
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

// At release 0x0300 the calibration comes from the camera's reply to 0x0008. Four little-endian
// floats sit at offsets 23, 27, 31 and 35: slope, intercept, then the x and y pixel sizes.
TEST_F(DwlCamera, FirstGenerationCalibrationFromTheCamera) {
    auto cam = firstGeneration(0x0300, 2, uniqueName("G1C"));
    Bytes calibration(64, 0);
    const uint8_t slope[4] = {0x00, 0x00, 0x00, 0x3F};      // 0.5
    const uint8_t intercept[4] = {0x00, 0x00, 0x48, 0xC2};  // -50
    const uint8_t pixel[4] = {0x00, 0x00, 0x10, 0x41};      // 9
    std::memcpy(&calibration[23], slope, 4);
    std::memcpy(&calibration[27], intercept, 4);
    std::memcpy(&calibration[31], pixel, 4);
    std::memcpy(&calibration[35], pixel, 4);
    cam->replies[0x0008] = calibration;
    dwldev_t dev = -1;
    ASSERT_EQ(open(cam, dev), 0);
    EXPECT_EQ(data(dev).tempslope, 0.5);
    EXPECT_EQ(data(dev).tempintercept, -50.0);
    EXPECT_EQ(data(dev).pixel_size_x, 9.0);
    // This path sends no 0x0007 geometry command.
    EXPECT_TRUE(cam->framesOf(0x0007).empty());
}

// Each failure must leave no slot, no claimed interface, no open handle and no unbalanced libusb
// init behind.
TEST_F(DwlCamera, FailedIdentificationUndoesTheOpen) {
    // Unknown sensors (the table's closing row is no sensor), a silent camera, a short answer.
    auto unknown = firstGeneration(0x0150, 0x20, uniqueName("U"), {4, 1});
    auto zero = firstGeneration(0x0150, 0, uniqueName("Z"), {4, 2});
    auto silent = firstGeneration(0x0150, 2, uniqueName("S"), {4, 3});
    // Without a reply to 0x0100, the read times out and the open returns -ETIMEDOUT.
    silent->replies.erase(0x0100);
    auto shortAnswer = firstGeneration(0x0150, 2, uniqueName("H"), {4, 4});
    // A single word is fewer than the answer needs, so the open returns -EIO.
    shortAnswer->replies[0x0100] = be16({796});
    const std::pair<std::shared_ptr<CameraModel>, long> cases[] = {
        {unknown, -ENODEV}, {zero, -ENODEV}, {silent, -ETIMEDOUT}, {shortAnswer, -EIO}};
    for (const auto& [cam, expected] : cases) {
        dwldev_t dev = -1;
        EXPECT_EQ(open(cam, dev), expected) << cam->strings[2];
        EXPECT_EQ(devices[dev], nullptr);
        EXPECT_EQ(fu::claimedInterfaces(*cam), std::set<int>{});
        const auto c = fu::counters();
        // Every default-context init was matched by an exit.
        EXPECT_EQ(c.defaultInits, c.defaultExits);
        EXPECT_EQ(c.openHandles, 0);
    }
    EXPECT_EQ(dwl::registryStats().held, 0);  // nothing of the failed opens left behind
}

// Release 0x0100 reports firmware 0x0101 and no capabilities. Release 0x0110 reports its own
// release and gains the TDI and background-flush bits.
TEST_F(DwlCamera, SecondGenerationGeometryNamesAndCapabilities) {
    const struct {
        uint16_t release;
        long fwrev;
        long capabilities;
    } cases[] = {
        {0x0100, 0x0101, 0},
        {0x0110, 0x0110, dwl::CAP_SUPPORTS_TDI | dwl::CAP_SUPPORTS_BGFLUSH},
    };
    for (const auto& c : cases) {
        fu::reset();
        auto cam = secondGeneration(c.release, "Dwl Model 2", uniqueName("G2"));
        dwldev_t dev = -1;
        ASSERT_EQ(open(cam, dev), 0);
        const auto& d = data(dev);
        EXPECT_EQ(record(dev).devinfo.fwrev, c.fwrev);
        EXPECT_EQ(d.capabilities, c.capabilities);
        EXPECT_EQ(record(dev).devinfo.hwrev, 0x0100);
        EXPECT_EQ(record(dev).devinfo.serno, 77);
        EXPECT_EQ(std::vector<int32_t>(d.array_area, d.array_area + 4),
                  (std::vector<int32_t>{0, 0, 1040, 1030}));
        EXPECT_EQ(std::vector<int32_t>(d.visible_area, d.visible_area + 4),
                  (std::vector<int32_t>{8, 3, 1032, 1027}));
        EXPECT_EQ(d.pixel_size_x, 9.0);
        EXPECT_EQ(d.tempslope, 1.0);
        EXPECT_EQ(d.vflushbin, 0);
        // devnam is the fixed "Dwl Gen2", while model is the text the model was built with.
        EXPECT_STREQ(record(dev).devinfo.devnam, "Dwl Gen2");
        EXPECT_STREQ(record(dev).devinfo.model, "Dwl Model 2");
        // Every second-generation command frame here is two bytes long.
        for (const auto& f : cam->frames) EXPECT_EQ(f.size(), 2u);
        // The second generation's endpoints.
        for (const auto& t : fu::transfers()) {
            if (t.kind == fu::Transfer::Kind::Bulk) {
                // Bulk traffic uses only endpoints 0x01 and 0x81.
                EXPECT_TRUE(t.endpoint == 0x01 || t.endpoint == 0x81);
            }
        }
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

// The model text alone changes the pixel size. Both axes become 7.4e-6 instead of the 9.0 of the
// plain model.
TEST_F(DwlCamera, PixelSizeOverrideByModelText) {
    auto cam = secondGeneration(0x0120, "TARNEL TN7310-M mono", uniqueName("TN"));
    dwldev_t dev = -1;
    ASSERT_EQ(open(cam, dev), 0);
    EXPECT_EQ(data(dev).pixel_size_x, 7.4e-6);
    EXPECT_EQ(data(dev).pixel_size_y, 7.4e-6);
}

TEST_F(DwlCamera, GeometryReplyLengthIsBoundedAndChecked) {
    // Longer than the command buffer: read no more than it holds.
    auto cam = secondGeneration(0x0110, "Dwl Model 2", uniqueName("GL"));
    // The third word announces the geometry reply's length, here 300, and 24 and 32 in the tests
    // below.
    cam->replies[0x0001] = be16({0x0100, 77, 300});
    cam->replies[0x0003] = secondGenerationGeometry(300, 0x10000);
    dwldev_t dev = -1;
    ASSERT_EQ(open(cam, dev), 0);
    // Capability word 0x10000 from the reply is combined with the TDI and background-flush bits of
    // release 0x0110.
    EXPECT_EQ(data(dev).capabilities, 0x10000 | dwl::CAP_SUPPORTS_TDI | dwl::CAP_SUPPORTS_BGFLUSH);
    bool sawGeometryRead = false;
    const auto log = fu::transfers();
    // Finds a command frame whose second byte is 0x03 followed by a read on 0x81; that read asks
    // for 64 bytes, not 300.
    for (std::size_t i = 1; i < log.size(); ++i) {
        if (log[i - 1].data.size() >= 2 && log[i - 1].data[1] == 0x03 && log[i].endpoint == 0x81) {
            EXPECT_EQ(log[i].requested, 64u);
            sawGeometryRead = true;
        }
    }
    EXPECT_TRUE(sawGeometryRead);
    EXPECT_EQ(DWLClose(dev), 0);

    // Too short to hold the capabilities: the open fails.
    fu::reset();
    auto shortReply = secondGeneration(0x0110, "Dwl Model 2", uniqueName("GS"));
    // 24 bytes cannot hold the capabilities, so the open fails with -EIO and frees its slot.
    shortReply->replies[0x0001] = be16({0x0100, 77, 24});
    shortReply->replies[0x0003] = secondGenerationGeometry(24);
    EXPECT_EQ(open(shortReply, dev), -EIO);
    EXPECT_EQ(devices[dev], nullptr);
}

// Hardware revision 0x0050 is below 0x100, so no 0x0003 geometry request is sent and the model
// stays null. DWLGetModel then gives an empty string and 0.
TEST_F(DwlCamera, SecondGenerationBelowHardwareRevision100AsksNoGeometry) {
    auto cam = secondGeneration(0x0110, "Dwl Model 2", uniqueName("G2old"));
    cam->replies[0x0001] = be16({0x0050, 77, 32});
    dwldev_t dev = -1;
    ASSERT_EQ(open(cam, dev), 0);
    EXPECT_TRUE(cam->framesOf(0x0003).empty());
    EXPECT_EQ(record(dev).devinfo.model, nullptr);
    char text[8] = "x";
    EXPECT_EQ(DWLGetModel(dev, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace dwltest
