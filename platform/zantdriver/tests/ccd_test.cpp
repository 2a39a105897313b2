// ZANT::CCD: FITS and native frame delivery, header keywords, local upload, properties by
// capability, and the exposure, abort and frame requests.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "testcamera.h"
#include "testdevice.h"
#include "zant/harness.h"
#include "zant/sexa.h"
#include "zanttest/tempdir.h"

namespace {

using zant::Event;
// Device name the camera publishes under, used in every request.
constexpr const char* CAM = "Test Camera";

class CameraTest : public ::testing::Test {
protected:
    // Points the harness-side hook at this fixture's camera. Tests that build another camera
    // repoint it and set it back before the end.
    void SetUp() override { zanttest::current = &cam; }
    void TearDown() override { zanttest::current = nullptr; }

    // 390 is the capability most tests use. getProperties comes before CONNECT, as with a real
    // client.
    void connect(uint32_t capability = 390) {
        cam.SetCCDCapability(capability);
        h.getProperties();
        ASSERT_TRUE(h.newSwitches(CAM, "CONNECTION", {{"CONNECT", SWITCH_ON}}));
    }
    // Chip resolution, frame and a buffer of `recorded` bytes holding a packed frame pattern.
    void loadFrame(int bits, int axes, int x, int y, int w, int hgt, uint32_t recorded) {
        cam.SetCCDParams(64, 48, bits, 5.2f, 5.2f);
        cam.PrimaryCCD.setFrame(x, y, w, hgt);
        cam.PrimaryCCD.setNAxis(axes);
        cam.PrimaryCCD.setFrameBufferSize(recorded);
        uint8_t* p = cam.PrimaryCCD.getFrameBuffer();
        for (uint32_t i = 0; i < recorded; ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    std::vector<unsigned char> lastImage(std::string* format = nullptr) {
        // Empty when no CCD_IMAGE set was sent. format is taken from the first element.
        auto ev = h.last(Event::Kind::Set, "CCD_IMAGE");
        if (!ev) return {};
        if (format) *format = ev->elements.at(0).format;
        return ev->elements.at(0).blob;
    }
    // Property names in the order their events arrived, as compared in
    // PropertiesFollowTheCapability.
    std::vector<std::string> names(Event::Kind kind) {
        std::vector<std::string> out;
        for (auto& e : h.find(kind)) out.push_back(e.property);
        return out;
    }

    // Members are built in declaration order, so the home directory exists before the harness and
    // the camera are created.
    zanttest::ScopedHome home;
    zant::Harness h{"zant_test_camera"};
    zanttest::TestCamera cam;
};

TEST_F(CameraTest, FitsIsSizedFromTheChipFrame) {
    struct Case {
        const char* what;
        int bits, axes, x, y, w, hgt;
        uint32_t recorded;
        long planes, bitpix;
    };
    // The recorded sizes match the data: 6144 = 64 * 48 * 2 for the full 16-bit chip, 72 = 6 * 4 *
    // 3 and 24 = 6 * 4. The expected header uses only the frame width and height, not the chip
    // size or the subframe origin.
    const Case cases[] = {
        {"16-bit subframe of a larger buffer", 16, 2, 8, 4, 20, 10, 6144, 1, 16},
        {"8-bit three planes", 8, 3, 0, 0, 6, 4, 72, 3, 8},
        {"one axis is a plain image", 8, 1, 0, 0, 6, 4, 24, 1, 8},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadFrame(c.bits, c.axes, c.x, c.y, c.w, c.hgt, c.recorded);
        h.clear();
        ASSERT_TRUE(cam.ExposureComplete(&cam.PrimaryCCD));
        std::string format;
        auto bytes = lastImage(&format);
        EXPECT_EQ(format, ".fits");
        zanttest::FitsReader fits(bytes);
        ASSERT_TRUE(fits.ok());
        EXPECT_EQ(fits.key("BITPIX"), c.bitpix);
        // NAXIS is 3 only for three planes; one or two axes both give a plain 2-D image.
        EXPECT_EQ(fits.key("NAXIS"), c.planes == 3 ? 3 : 2);
        EXPECT_EQ(fits.key("NAXIS1"), c.w);
        EXPECT_EQ(fits.key("NAXIS2"), c.hgt);
        EXPECT_EQ(fits.has("NAXIS3"), c.planes == 3);
        // 16-bit pixels are unsigned, so FITS needs BZERO 32768 to store them as signed; 8-bit
        // data needs no offset.
        EXPECT_EQ(fits.has("BZERO"), c.bits == 16);
        if (c.bits == 16) {
            EXPECT_EQ(fits.key("BZERO"), 32768);
        }
        const long count = static_cast<long>(c.w) * c.hgt * c.planes;
        auto pixels = fits.pixels(count);
        const uint8_t* raw = cam.PrimaryCCD.getFrameBuffer();
        // Pixels are compared from the start of the buffer: the frame is expected packed there,
        // with 16-bit values in host byte order.
        for (long i = 0; i < count; ++i) {
            unsigned expected = raw[i];
            if (c.bits == 16) {
                uint16_t v;
                std::memcpy(&v, raw + 2 * i, 2);
                expected = v;
            }
            ASSERT_EQ(pixels[static_cast<std::size_t>(i)], expected) << "pixel " << i;
        }
        // After delivery the exposure is published as OK with 0 seconds left.
        auto exposure = h.last(Event::Kind::Set, "CCD_EXPOSURE");
        ASSERT_TRUE(exposure);
        EXPECT_EQ(exposure->state, STATE_OK);
        EXPECT_EQ(exposure->elements[0].number, 0);
    }
}

TEST_F(CameraTest, FrameBeyondTheBufferIsNotSent) {
    connect();
    // 20 * 10 pixels * 2 bytes = 400, so 399 recorded bytes must be refused: no image, the
    // exposure in alert and a message naming both sizes.
    loadFrame(16, 2, 0, 0, 20, 10, 399);  // needs 400
    h.clear();
    EXPECT_FALSE(cam.ExposureComplete(&cam.PrimaryCCD));
    EXPECT_TRUE(h.find(Event::Kind::Set, "CCD_IMAGE").empty());
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_EXPOSURE")->state, STATE_ALERT);
    EXPECT_TRUE(h.sawMessage("needs 400 bytes but the buffer holds 399"));
}

TEST_F(CameraTest, NativeFileIsSentUnchanged) {
    connect();
    // Any extension other than FITS sends the buffer as it is, with a dot put before the format.
    cam.PrimaryCCD.setImageExtension("cr2");
    cam.PrimaryCCD.setFrameBufferSize(1000);
    uint8_t* p = cam.PrimaryCCD.getFrameBuffer();
    for (int i = 0; i < 1000; ++i) p[i] = static_cast<uint8_t>(255 - i % 256);
    ASSERT_TRUE(cam.ExposureComplete(&cam.PrimaryCCD));
    std::string format;
    auto bytes = lastImage(&format);
    EXPECT_EQ(format, ".cr2");
    EXPECT_EQ(bytes, std::vector<unsigned char>(p, p + 1000));
}

TEST_F(CameraTest, HeaderKeywords) {
    struct Case {
        uint32_t capability;
        int x;
        bool bayer;
    };
    connect();
    // Only capability 390 adds the Bayer keywords; 6 leaves them out.
    for (const Case c : {Case{390, 101, true}, Case{6, 101, false}}) {
        SCOPED_TRACE(c.capability);
        // The fraction .25 of the bound clock shows up as the .250 milliseconds of DATE-OBS.
        h.bindWallClock(1700000000.25);
        cam.extraKeys = true;
        cam.SetCCDCapability(c.capability);
        cam.setBayerPattern("RGGB");
        // With the frame origin at (101, 1), both Bayer offsets are expected to be 1.
        loadFrame(16, 2, c.x, 1, 4, 2, 16);
        cam.PrimaryCCD.setExposureDuration(2.5);
        ASSERT_TRUE(cam.ExposureComplete(&cam.PrimaryCCD));
        zanttest::FitsReader fits(lastImage());
        ASSERT_TRUE(fits.ok());
        std::string comment;
        // ISOSPEED and CCD-TEMP, with their comments, come from the test camera's extraKeys.
        EXPECT_EQ(fits.key("ISOSPEED"), 400);
        fits.number("ISOSPEED", &comment);
        EXPECT_EQ(comment, "ISO Speed");
        EXPECT_EQ(fits.number("CCD-TEMP", &comment), -12.5);
        EXPECT_EQ(comment, "CCD Temperature (Celsius)");
        EXPECT_EQ(fits.number("EXPTIME"), 2.5);
        EXPECT_EQ(fits.text("DATE-OBS"), "2023-11-14T22:13:20.250");
        EXPECT_NEAR(fits.number("PIXSIZE1"), 5.2, 1e-6);
        EXPECT_NEAR(fits.number("PIXSIZE2"), 5.2, 1e-6);
        EXPECT_EQ(fits.text("INSTRUME"), CAM);
        EXPECT_TRUE(fits.has("DATE"));
        EXPECT_EQ(fits.has("BAYERPAT"), c.bayer);
        if (c.bayer) {
            EXPECT_EQ(fits.text("BAYERPAT"), "RGGB");
            EXPECT_EQ(fits.key("XBAYROFF"), 1);
            EXPECT_EQ(fits.key("YBAYROFF"), 1);
        }
    }
}

TEST_F(CameraTest, LocalUpload) {
    ::umask(022);
    connect();
    const std::string dir = home.home() + "/images";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // A link in the way is skipped, never followed.
    const std::string victim = home.home() + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/IMAGE_2.fits").c_str()), 0);
    ASSERT_TRUE(h.newTexts(CAM, "UPLOAD_SETTINGS", {{"UPLOAD_DIR", dir}}));
    ASSERT_TRUE(h.newSwitches(CAM, "UPLOAD_MODE", {{"UPLOAD_LOCAL", SWITCH_ON}}));
    // Choosing local upload reaches the camera as mode 1.
    EXPECT_EQ(cam.callsSoFar().back(), "UpdateCCDUploadMode:1");
    loadFrame(16, 2, 0, 0, 4, 2, 16);
    h.clear();
    ASSERT_TRUE(cam.ExposureComplete(&cam.PrimaryCCD));
    ASSERT_TRUE(cam.ExposureComplete(&cam.PrimaryCCD));
    // Local only: two exposures write files and send no BLOB. IMAGE_2 is taken by the link, so the
    // second exposure lands in IMAGE_3.
    EXPECT_TRUE(h.find(Event::Kind::Set, "CCD_IMAGE").empty());
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/IMAGE_1.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(::stat((dir + "/IMAGE_3.fits").c_str(), &st), 0);
    EXPECT_EQ(zanttest::TempDir::read(victim), "keep");
    EXPECT_TRUE(h.sawMessage(dir + "/IMAGE_3.fits"));

    ASSERT_TRUE(h.newSwitches(CAM, "UPLOAD_MODE", {{"UPLOAD_BOTH", SWITCH_ON}}));
    h.clear();
    ASSERT_TRUE(cam.ExposureComplete(&cam.PrimaryCCD));
    EXPECT_EQ(::stat((dir + "/IMAGE_4.fits").c_str(), &st), 0);
    // In both mode the saved file and the sent BLOB must be identical bytes.
    const std::string saved = zanttest::TempDir::read(dir + "/IMAGE_4.fits");
    EXPECT_EQ(lastImage(), std::vector<unsigned char>(saved.begin(), saved.end()));

    // A prefix that is a path is refused; the old one stays.
    h.clear();
    h.newTexts(CAM, "UPLOAD_SETTINGS", {{"UPLOAD_PREFIX", "../x"}});
    EXPECT_EQ(h.last(Event::Kind::Set, "UPLOAD_SETTINGS")->state, STATE_ALERT);
    EXPECT_EQ(h.last(Event::Kind::Set, "UPLOAD_SETTINGS")->element("UPLOAD_PREFIX")->value, "IMAGE");

    // An unwritable folder: the error, the exposure in alert, and in "both" mode the BLOB anyway.
    ASSERT_TRUE(h.newTexts(CAM, "UPLOAD_SETTINGS", {{"UPLOAD_DIR", home.home() + "/missing"}}));
    h.clear();
    EXPECT_FALSE(cam.ExposureComplete(&cam.PrimaryCCD));
    EXPECT_EQ(h.find(Event::Kind::Set, "CCD_IMAGE").size(), 1u);
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_EXPOSURE")->state, STATE_ALERT);
    EXPECT_TRUE(h.sawMessage("Saving the image failed"));
}

// Defines are compared in their exact order, deletes only as sorted sets.
TEST_F(CameraTest, PropertiesFollowTheCapability) {
    const std::vector<std::string> always = {"CCD_EXPOSURE", "CCD_INFO", "UPLOAD_MODE", "UPLOAD_SETTINGS",
                                             "CCD_IMAGE"};
    struct Case {
        uint32_t capability;
        std::vector<std::string> defined;
    };
    const Case cases[] = {
        {390,
         {"CCD_EXPOSURE", "CCD_ABORT_EXPOSURE", "CCD_FRAME", "CCD_INFO", "CCD_CFA", "UPLOAD_MODE", "UPLOAD_SETTINGS",
          "CCD_IMAGE", "STREAM_STATE", "STREAM_EXPOSURE", "STREAM_INFO", "STREAM_FRAME"}},
        {1030,
         {"CCD_EXPOSURE", "CCD_ABORT_EXPOSURE", "CCD_FRAME", "CCD_INFO", "UPLOAD_MODE", "UPLOAD_SETTINGS",
          "CCD_IMAGE"}},
        {0x400, always},
        {0, always},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capability);
        zanttest::TestCamera camera;
        zanttest::current = &camera;
        camera.SetCCDCapability(c.capability);
        h.getProperties();
        h.clear();
        ASSERT_TRUE(h.newSwitches(CAM, "CONNECTION", {{"CONNECT", SWITCH_ON}}));
        EXPECT_EQ(names(Event::Kind::Define), c.defined);
        h.clear();
        // 0x186 is 390, so 390 switches to 0 and 0 switches to 390. The disconnect must still
        // delete exactly what the connect defined.
        camera.SetCCDCapability(c.capability ^ 0x186);  // while connected: nothing defined or deleted
        EXPECT_TRUE(h.events().empty());
        ASSERT_TRUE(h.newSwitches(CAM, "CONNECTION", {{"DISCONNECT", SWITCH_ON}}));
        auto deleted = names(Event::Kind::Delete);
        std::sort(deleted.begin(), deleted.end());
        auto expected = c.defined;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(deleted, expected);
        zanttest::current = &cam;
    }
}

TEST_F(CameraTest, ExposureAbortAndFrameRequests) {
    connect();
    cam.SetCCDParams(64, 48, 16, 5.2f, 5.2f);
    h.clear();
    ASSERT_TRUE(h.newNumbers(CAM, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 2.5}}));
    // The requested duration reaches the camera as StartExposure with six decimals.
    EXPECT_EQ(cam.callsSoFar().back(), "StartExposure:2.500000");
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_EXPOSURE")->state, STATE_BUSY);
    // Updating the time left publishes it at once, still busy.
    cam.PrimaryCCD.setExposureLeft(1.5);
    auto left = h.last(Event::Kind::Set, "CCD_EXPOSURE");
    EXPECT_EQ(left->state, STATE_BUSY);
    EXPECT_EQ(left->elements[0].number, 1.5);

    // The camera refusing to start puts the exposure in alert.
    cam.startResult = false;
    h.newNumbers(CAM, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 1}});
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_EXPOSURE")->state, STATE_ALERT);

    // Refused before the camera hears of them, naming the element and its range.
    const size_t calls = cam.callsSoFar().size();
    for (double bad : {0.0, 4000.0, std::nan("")}) {
        h.clear();
        h.newNumbers(CAM, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", bad}});
        EXPECT_TRUE(h.sawMessage("CCD_EXPOSURE_VALUE")) << bad;
        EXPECT_TRUE(h.sawMessage("[0.001, 3600]")) << bad;
    }
    h.clear();
    // X 10 + WIDTH 55 = 65 goes past the 64-pixel sensor, so the frame is refused.
    h.newNumbers(CAM, "CCD_FRAME", {{"X", 10}, {"Y", 0}, {"WIDTH", 55}, {"HEIGHT", 10}});
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_FRAME")->state, STATE_ALERT);
    EXPECT_TRUE(h.sawMessage("WIDTH 55 is beyond the sensor width 64"));
    h.newNumbers(CAM, "CCD_FRAME", {{"HEIGHT", 49}});
    EXPECT_TRUE(h.sawMessage("HEIGHT 49 is outside 1 to 48"));
    EXPECT_EQ(cam.callsSoFar().size(), calls);

    // 10 + 54 = 64 fits exactly. Y and HEIGHT, which are not sent, keep their values, so the
    // height stays 48.
    h.newNumbers(CAM, "CCD_FRAME", {{"X", 10}, {"WIDTH", 54}});
    EXPECT_EQ(cam.callsSoFar().back(), "UpdateCCDFrame");
    EXPECT_EQ(cam.PrimaryCCD.getSubX(), 10);
    EXPECT_EQ(cam.PrimaryCCD.getSubW(), 54);
    EXPECT_EQ(cam.PrimaryCCD.getSubH(), 48);
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_FRAME")->state, STATE_OK);

    // An abort sets the exposure back to idle.
    h.newSwitches(CAM, "CCD_ABORT_EXPOSURE", {{"ABORT", SWITCH_ON}});
    EXPECT_EQ(cam.callsSoFar().back(), "AbortExposure");
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_ABORT_EXPOSURE")->state, STATE_OK);
    EXPECT_EQ(h.last(Event::Kind::Set, "CCD_EXPOSURE")->state, STATE_IDLE);

    // The temperature is the camera's to report, never the client's to set.
    cam.showTemperature();
    h.clear();
    h.newNumbers(CAM, "CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", -10}});
    EXPECT_TRUE(h.sawMessage("does not control its temperature"));
}

TEST_F(CameraTest, NameCutPollingDefaultAndBoundClock) {
    zanttest::TestCamera named;
    zanttest::current = &named;
    // A name with spaces is used unchanged on every defined property.
    named.setDeviceName("Canon DSLR EOS 600D");
    h.getProperties();
    h.newSwitches("Canon DSLR EOS 600D", "CONNECTION", {{"CONNECT", SWITCH_ON}});
    for (auto& e : h.find(Event::Kind::Define)) {
        EXPECT_EQ(e.device, "Canon DSLR EOS 600D") << e.property;
    }

    zanttest::TestCamera longName;
    longName.setDeviceName(std::string(80, 'n').c_str());
    // Names are cut to 63 characters.
    EXPECT_EQ(std::string(longName.getDeviceName()), std::string(63, 'n'));

    EXPECT_EQ(h.last(Event::Kind::Define, "POLLING_PERIOD")->element("PERIOD_MS")->number, 500);
    EXPECT_EQ(named.pollingPeriod, 500u);

    h.bindWallClock(1000.0);
    EXPECT_DOUBLE_EQ(ZANT::clockNow(), 1000.0);
    // Advancing 2500 ms moves the bound wall clock by 2.5 seconds.
    h.advance(2500);
    EXPECT_DOUBLE_EQ(ZANT::clockNow(), 1002.5);
}

TEST_F(CameraTest, SavedPollingPeriodReplaysOverTheDefault) {
    connect();
    h.newNumbers(CAM, "POLLING_PERIOD", {{"PERIOD_MS", 700}});
    h.newSwitches(CAM, "CONFIG_PROCESS", {{"CONFIG_SAVE", SWITCH_ON}});
    zanttest::TestCamera again;
    zanttest::current = &again;
    h.getProperties();
    // The saved period is not applied at getProperties; the default 500 holds until the connect
    // replays the saved 700.
    EXPECT_EQ(again.pollingPeriod, 500u);
    h.newSwitches(CAM, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_EQ(again.pollingPeriod, 700u);
}

}  // namespace
