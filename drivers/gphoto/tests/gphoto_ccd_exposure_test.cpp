// Exposures of the DSLR device through the harness on the virtual clock: refusals, the countdown,
// FITS and native delivery from fake cameras and from the simulation file, subframes, failures,
// header keywords, the temperature and the abort.
#include <fitsio.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ccdfixture.h"
#include "imagefiles.h"
#include "zant/logger.h"
#include "zanttest/wait.h"

namespace gphototest {
namespace {

using namespace std::string_literals;

// Filled by readFits. dims are in FITS axis order, first axis first, so a colour image reads
// {width, height, 3}. keys holds each keyword's raw value text as cfitsio returns it, so string
// values keep their quotes and padding, as in "'RGGB    '".
struct Fits {
    int bitpix = 0;
    int naxis = 0;
    std::vector<long> dims;
    std::vector<uint8_t> bytes;  // 8-bit images only
    std::map<std::string, std::string> keys;
};

// Copies the const blob into a malloc'd buffer because fits_open_memfile takes a pointer to
// writable memory and its size. If the open fails, it returns a default Fits with bitpix 0, naxis
// 0 and no dims, so the callers' comparisons fail instead of crashing.
Fits readFits(const std::vector<unsigned char>& blob) {
    Fits out;
    fitsfile* f = nullptr;
    int status = 0;
    size_t size = blob.size();
    void* mem = malloc(size);
    memcpy(mem, blob.data(), size);
    if (fits_open_memfile(&f, "image.fits", READONLY, &mem, &size, 0, nullptr, &status)) {
        free(mem);
        return out;
    }
    // Up to three axes are read. A two-axis raw frame leaves naxes[2] at 0, and dims takes only
    // naxis entries.
    long naxes[3] = {0, 0, 0};
    fits_get_img_param(f, 3, &out.bitpix, &out.naxis, naxes, &status);
    out.dims.assign(naxes, naxes + out.naxis);
    // Pixels are read only for 8-bit images, so 16-bit raw frames leave bytes empty. n is the
    // product of the dims, for example 64*48*3 = 9216 bytes.
    if (out.bitpix == 8) {
        long n = 1;
        for (long d : out.dims) n *= d;
        out.bytes.resize(static_cast<size_t>(n));
        int anynull = 0;
        fits_read_img(f, TBYTE, 1, n, nullptr, out.bytes.data(), &anynull, &status);
    }
    // Each keyword has its own status, so a missing one adds no entry to keys and does not put the
    // shared status into error for fits_close_file. keys.count("ISOSPEED") == 0 therefore means
    // the header lacks it.
    for (const char* key : {"ISOSPEED", "CCD-TEMP", "BAYERPAT"}) {
        char value[FLEN_VALUE], comment[FLEN_COMMENT];
        int keyStatus = 0;
        if (fits_read_keyword(f, key, value, comment, &keyStatus) == 0) out.keys[key] = value;
    }
    fits_close_file(f, &status);
    // The copy is freed only after the file is closed, since cfitsio reads from it until then.
    free(mem);
    return out;
}

// libjpeg's decode cut to a frame: planes one after another (or the one grey plane).
std::vector<uint8_t> expectedCut(const std::string& jpeg, int w, int x, int y, int cw, int ch) {
    // The reference decode is interleaved, with `components` bytes per pixel; the loops below emit
    // it plane by plane. For example, with w = 64, the plane-1 byte of row 1, column 2 is at
    // (1*64+2)*3+1 = 199.
    int components = 0;
    const auto decoded = referenceDecode(jpeg, &components);
    std::vector<uint8_t> out;
    for (int p = 0; p < components; ++p)
        for (int r = y; r < y + ch; ++r)
            for (int c = x; c < x + cw; ++c)
                out.push_back(decoded[(static_cast<size_t>(r) * w + c) * components + p]);
    return out;
}

// A JPEG whose end marker is a second start marker: libjpeg fails when it finishes.
std::string endsInASecondStart(std::string jpeg) {
    jpeg[jpeg.size() - 1] = '\xD8';
    return jpeg;
}

// Lists the paths matching /tmp/zant_ plus six characters. A nonzero glob result, including no
// match, yields an empty set, and globfree runs in both cases.
std::set<std::string> tempFiles() {
    std::set<std::string> out;
    glob_t g{};
    if (glob("/tmp/zant_??????", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) out.insert(g.gl_pathv[i]);
    globfree(&g);
    return out;
}

// Each test gets a freshly plugged fake camera model. TearDown then requires that every temporary
// file created during the test has gone again.
class ExposureTest : public CcdTest {
protected:
    void SetUp() override {
        CcdTest::SetUp();
        cam = fg::plug(fg::canonEos600D());
        // The snapshot is taken before any driver starts, so every matching file that appears
        // later is counted as this test's own.
        before = tempFiles();
    }
    void TearDown() override {
        // Files of tests running beside this one come and go; none of ours may stay.
        EXPECT_TRUE(zanttest::waitUntil([&] {
            for (const auto& f : tempFiles())
                if (!before.count(f)) return false;
            return true;
        }));
        CcdTest::TearDown();
    }
    // Connects the generic device (in simulation when asked), with a pixel size and with
    // preset speeds, so that whole seconds are captures the worker runs at once.
    void begin(bool simulation = false) {
        start("zant_gphoto_ccd");
        h->bindWallClock(1700000000.0);
        if (simulation) simulate();
        ASSERT_TRUE(connect());
        // A nonzero pixel size is needed: RefusalsLeaveTheDeviceIdle shows StartExposure refusing
        // when it is zero.
        device().PrimaryCCD.setPixelSize(4.3, 4.3);
        // Only camera runs switch CCD_FORCE_BLOB off here.
        // StartPassesRoundedUpMicrosecondsAndMirrorLock and the bulb case in NativeDelivery turn
        // it on again.
        if (!simulation) h->newSwitches(name(), "CCD_FORCE_BLOB", {{"Off", SWITCH_ON}});
        // Clearing here means later checks see only events that follow the connection.
        h->clear();
    }
    // Sets, under the model's lock, the file and name that the fake camera hands out for the next
    // capture. The name's extension decides which reader the driver uses. w and hgt default to 0.
    void cameraFile(const std::string& bytes, const char* fileName, unsigned w = 0, unsigned hgt = 0) {
        std::lock_guard<std::mutex> guard(cam->lock);
        cam->captureName = fileName;
        cam->captureFile = {bytes, w, hgt};
    }
    void uploadFile(const std::string& path) { h->newTexts(name(), "CCD_UPLOAD_FILE", {{"PATH", path}}); }
    // One exposure of `seconds`, run to its end on the virtual clock.
    void expose(double seconds = 1) {
        h->newNumbers(name(), "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", seconds}});
        // The clock runs one second past the exposure to cover the download. For example, 1 s
        // advances 2000 ms and 29.5 s advances 30500 ms.
        h->advance(static_cast<int64_t>(std::ceil(seconds * 1000)) + 1000);
    }
    // This is the last CCD_IMAGE set since the last clear. The tests clear before each exposure,
    // so an earlier image cannot satisfy a later check.
    std::optional<Event> image() { return h->last(Event::Kind::Set, "CCD_IMAGE"); }
    Fits fits() {
        auto blob = image();
        return blob ? readFits(blob->elements[0].blob) : Fits{};
    }
    // Reads n bytes straight from the chip's frame buffer, so n must not exceed what the last
    // exposure wrote.
    std::vector<uint8_t> chipBytes(size_t n) {
        const uint8_t* p = device().PrimaryCCD.getFrameBuffer();
        return std::vector<uint8_t>(p, p + n);
    }
    // The last CCD_EXPOSURE set is dereferenced unchecked, so this may only be called after an
    // exposure was requested. STATE_ALERT marks the failure.
    bool failed() { return h->last(Event::Kind::Set, "CCD_EXPOSURE")->state == STATE_ALERT; }

    std::shared_ptr<fg::CameraModel> cam;
    std::set<std::string> before;
};

// Each refusal breaks one precondition, checks the message, and restores that precondition before
// the next one: pixel size, an exposure already running, no format selected, and a session without
// an exposure widget.
TEST_F(ExposureTest, RefusalsLeaveTheDeviceIdle) {
    begin();
    device().PrimaryCCD.setPixelSize(0, 0);
    EXPECT_FALSE(device().StartExposure(1));
    EXPECT_TRUE(
        h->sawMessage("Please update the CCD Information in the Image Info section before proceeding. The "
                      "camera resolution shall be updated after the first exposure is complete."));
    device().PrimaryCCD.setPixelSize(4.3, 4.3);

    device().InExposure = true;
    EXPECT_FALSE(device().StartExposure(1));
    EXPECT_TRUE(h->sawMessage("GPhoto driver is already exposing."));
    device().InExposure = false;

    ISwitchVectorProperty& formats = GPhotoCCDTest::formats(device());
    IUResetSwitch(&formats);
    EXPECT_FALSE(device().StartExposure(1));
    EXPECT_TRUE(h->sawMessage("Please select a format before capturing an image."));
    formats.sp[1].s = SWITCH_ON;

    gphoto_widget* exposureSetting = session()->exposure_widget;
    session()->exposure_widget = nullptr;  // the session cannot expose
    EXPECT_FALSE(device().StartExposure(1));
    session()->exposure_widget = exposureSetting;
    EXPECT_TRUE(h->sawMessage("Error starting exposure"));
    // A failed start must not leave the device marked as exposing.
    EXPECT_FALSE(device().InExposure);
}

TEST_F(ExposureTest, StartPassesRoundedUpMicrosecondsAndMirrorLock) {
    begin();
    // Debug logging is on so the driver's "exptime:" debug line reaches the messages.
    ZANT::Logger::getInstance().setDebug(true);
    h->newSwitches(name(), "CCD_FORCE_BLOB", {{"On", SWITCH_ON}});
    h->newNumbers(name(), "MIRROR_LOCK", {{"MIRROR_LOCK_SECONDS", 2}});
    // The float 1/3 is 0.33333334..., which is 333333.34 µs. Rounded up, that gives 333334 µs,
    // which the debug line prints as 0.333334, while the info line prints 0.333333.
    ASSERT_TRUE(device().StartExposure(1.0f / 3));
    EXPECT_TRUE(h->sawMessage("Starting 0.333333 seconds exposure (+2 seconds mirror lock)."));
    EXPECT_TRUE(h->sawMessage("exptime: 0.333334 secs, mirror lock: 2"));
    EXPECT_TRUE(device().InExposure);
    // The abort ensures no exposure outlives the test.
    device().AbortExposure();
}

TEST_F(ExposureTest, CountdownTicksThenDownloadsAtTheEnd) {
    zanttest::TempDir files;
    const std::string path = files.write("sky.jpg", encodeJpeg(testPicture(64, 48, 3), 64, 48, 3));
    begin(true);
    uploadFile(path);
    h->newNumbers(name(), "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 29.5}});
    // Clearing after the request means only the countdown ticks are collected below.
    h->clear();
    h->advance(29000);
    std::vector<double> left;
    for (const auto& e : h->find(Event::Kind::Set, "CCD_EXPOSURE"))
        if (e.state == STATE_BUSY) left.push_back(e.elements[0].number);
    // One BUSY update per second, from 28.5 down to 0.5, gives 29 ticks in 29000 ms.
    ASSERT_EQ(left.size(), 29u);
    EXPECT_DOUBLE_EQ(left.front(), 28.5);
    EXPECT_DOUBLE_EQ(left.back(), 0.5);
    // The image must not exist at 29449 ms after the request; it must arrive at 29450 ms.
    h->advance(449);
    EXPECT_FALSE(image());
    h->advance(1);
    ASSERT_TRUE(image());
    EXPECT_FALSE(device().InExposure);
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_EXPOSURE")->state, STATE_OK);
    h->clear();
    // A quiet further five seconds shows that no timer survives the finished exposure.
    h->advance(5000);  // nothing more is armed
    EXPECT_TRUE(h->events().empty());
}

TEST_F(ExposureTest, JpegAndRawDelivery) {
    zanttest::TempDir files;
    begin();
    const std::string jpeg = encodeJpeg(testPicture(64, 48, 3), 64, 48, 3);
    // An upper-case .JPG must still give a three-axis 8-bit cube equal to the libjpeg decode laid
    // out in planes. It also must not set the Bayer capability.
    cameraFile(jpeg, "IMG_0001.JPG");  // upper case goes to the JPEG reader too
    expose();
    Fits colour = fits();
    EXPECT_EQ(colour.naxis, 3);
    EXPECT_EQ(colour.dims, (std::vector<long>{64, 48, 3}));
    EXPECT_EQ(colour.bitpix, 8);
    EXPECT_EQ(colour.bytes, expectedCut(jpeg, 64, 0, 0, 64, 48));
    EXPECT_EQ(device().GetCCDCapability() & ZANT::CCD::CCD_HAS_BAYER, 0u);

    // The default DNG layout must come out as a two-axis 16-bit frame with an RGGB pattern in both
    // the header and CCD_CFA, and with the Bayer capability set.
    ASSERT_TRUE(writeDng(files.file("raw.dng"), DngLayout{}));
    cameraFile(zanttest::TempDir::read(files.file("raw.dng")), "IMG_0002.DNG");
    h->clear();
    expose();
    Fits raw = fits();
    EXPECT_EQ(raw.naxis, 2);
    EXPECT_EQ(raw.dims, (std::vector<long>{64, 48}));
    EXPECT_EQ(raw.bitpix, 16);
    EXPECT_EQ(raw.keys["BAYERPAT"], "'RGGB    '");
    EXPECT_NE(device().GetCCDCapability() & ZANT::CCD::CCD_HAS_BAYER, 0u);
    auto cfa = h->last(Event::Kind::Set, "CCD_CFA");
    ASSERT_TRUE(cfa);
    EXPECT_EQ(cfa->element("CFA_TYPE")->value, "RGGB");
}

// The delivered frame is the requested one clipped to the camera image. Right edge: x = 40 and w =
// 30 on width 64 give 64 - 40 = 24. Bottom: y = 40 and h = 10 on height 48 give 8. An origin
// outside the image, or a width of 70 > 64, falls back to the whole 64x48 image.
TEST_F(ExposureTest, SubframesCutPackedPlanes) {
    zanttest::TempDir files;
    struct Case {
        const char* name;
        int w, h, components;
        int frame[4];
        int expected[4];  // the frame delivered
        const char* warning;
    } cases[] = {
        {"large colour", 6000, 4000, 3, {100, 100, 200, 100}, {100, 100, 200, 100}, nullptr},
        {"every byte", 6, 4, 3, {0, 0, 5, 4}, {0, 0, 5, 4}, nullptr},
        {"equal to the image", 64, 48, 3, {0, 0, 64, 48}, {0, 0, 64, 48}, nullptr},
        {"wider than the image",
         64,
         48,
         3,
         {0, 0, 70, 10},
         {0, 0, 64, 48},
         "Camera image size (64x48) is less than requested size (70,10). Purge configuration and update "
         "frame size "
         "to match camera size."},
        {"past the right edge",
         64,
         48,
         3,
         {40, 0, 30, 10},
         {40, 0, 24, 10},
         "Frame (40,0) 30x10 runs past the camera image (64x48); it is clipped to 24x10."},
        {"past the bottom", 64, 48, 3, {0, 40, 10, 10}, {0, 40, 10, 8}, "runs past the camera image"},
        {"origin outside", 64, 48, 3, {70, 0, 10, 10}, {0, 0, 64, 48}, "lies outside the camera image"},
        {"grey", 64, 48, 1, {8, 4, 16, 8}, {8, 4, 16, 8}, nullptr},
    };
    begin(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = encodeJpeg(testPicture(c.w, c.h, c.components), c.w, c.h, c.components);
        // Each case writes its own file, named by its index in cases (for example frame3.jpg), so
        // every upload is a new path.
        uploadFile(files.write(std::string("frame") + std::to_string(&c - cases) + ".jpg", jpeg));
        device().PrimaryCCD.setFrame(c.frame[0], c.frame[1], c.frame[2], c.frame[3]);
        h->clear();
        expose();
        ASSERT_TRUE(image());
        const int* e = c.expected;
        EXPECT_EQ(device().PrimaryCCD.getSubX(), e[0]);
        EXPECT_EQ(device().PrimaryCCD.getSubY(), e[1]);
        EXPECT_EQ(device().PrimaryCCD.getSubW(), e[2]);
        EXPECT_EQ(device().PrimaryCCD.getSubH(), e[3]);
        // XRes and YRes take the camera image size, whatever frame was requested.
        EXPECT_EQ(device().PrimaryCCD.getXRes(), c.w);
        EXPECT_EQ(device().PrimaryCCD.getYRes(), c.h);
        Fits f = fits();
        std::vector<long> dims = {e[2], e[3]};
        if (c.components == 3) dims.push_back(3);
        EXPECT_EQ(f.dims, dims);
        const auto expected = expectedCut(jpeg, c.w, e[0], e[1], e[2], e[3]);
        // Both the FITS pixels and the frame buffer must hold the cut in plane order. EXPECT_TRUE
        // on == keeps a mismatch from printing whole vectors: the large case alone is 200*100*3 =
        // 60000 bytes.
        EXPECT_TRUE(f.bytes == expected);
        EXPECT_TRUE(chipBytes(expected.size()) == expected);
        bool warned = false;
        // A substring match, so a fragment such as "runs past the camera image" is enough.
        for (const auto& m : h->messages())
            warned = warned || (c.warning && m.find(c.warning) != std::string::npos);
        EXPECT_EQ(warned, c.warning != nullptr);
    }
}

// Each failure must set CCD_EXPOSURE to ALERT and send no image. TearDown also checks that no
// temporary file is left behind. The last exposure shows the driver still delivers afterwards.
TEST_F(ExposureTest, FailuresFailTheExposureAndLeaveNoFile) {
    zanttest::TempDir files;
    begin();
    const std::string jpeg = encodeJpeg(testPicture(64, 48, 3), 64, 48, 3);

    cameraFile(jpeg, "IMG_0001.JPG");
    // The injected code makes the next fetch of the captured file fail, which takes the
    // save-failure path with its two hints.
    cam->failNext("gp_camera_file_get", -107);
    expose();
    EXPECT_TRUE(h->sawMessage("Exposure failed to save image... "));
    EXPECT_TRUE(h->sawMessage("Make sure BULB switch is ON in the camera. Try setting AF switch to OFF."));
    EXPECT_TRUE(failed());

    struct Case {
        const char* fileName;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"IMG_0001", jpeg, "Exposure failed."},
        {"IMG_0001.JPG", std::string("\xFF\xD8", 2) + std::string(200, '\x5A'),
         "Exposure failed to parse jpeg."},
        {"IMG_0001.DNG", "", "Exposure failed to parse raw image."},
        // Fails only at its end, after the reader has moved the buffer to a larger one.
        {"IMG_0001.JPG", endsInASecondStart(encodeJpeg(testPicture(600, 400, 3), 600, 400, 3)),
         "Exposure failed to parse jpeg."},
    };
    DngLayout linear;
    linear.linearRaw = true;
    ASSERT_TRUE(writeDng(files.file("linear.dng"), linear));
    // The DNG entry starts empty and gets its bytes here, so its position in cases must stay at
    // index 2.
    cases[2].bytes = zanttest::TempDir::read(files.file("linear.dng"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        h->clear();
        cameraFile(c.bytes, c.fileName);
        expose();
        EXPECT_TRUE(h->sawMessage(c.message));
        EXPECT_TRUE(failed());
        EXPECT_FALSE(image());
    }

    // The driver goes on.
    h->clear();
    // A lower-case .jpg goes to the JPEG reader as well.
    cameraFile(jpeg, "IMG_0002.jpg");
    expose();
    EXPECT_EQ(fits().dims, (std::vector<long>{64, 48, 3}));
}

TEST_F(ExposureTest, SimulationFileNamesItsOwnExtension) {
    zanttest::TempDir files;
    const std::string jpeg = encodeJpeg(testPicture(32, 16, 3), 32, 16, 3);
    begin(true);
    expose();
    // With no simulation file set, the exposure fails at once.
    EXPECT_TRUE(h->sawMessage("You must specify simulation file path under Options."));
    EXPECT_TRUE(failed());

    // The extension is taken from the file name, not from the dotted folder, so this is still read
    // as a JPEG.
    const std::string dotted = files.write("a.b/img.jpg", jpeg);  // a dotted folder: still a JPEG
    uploadFile(dotted);
    h->clear();
    expose();
    EXPECT_EQ(fits().dims, (std::vector<long>{32, 16, 3}));
    EXPECT_EQ(zanttest::TempDir::read(dotted), jpeg);  // never removed

    // A simulation file without an extension is refused with the generic failure message.
    uploadFile(files.write("noextension", jpeg));
    h->clear();
    expose();
    EXPECT_TRUE(h->sawMessage("Exposure failed."));
}

TEST_F(ExposureTest, NativeDelivery) {
    begin();
    h->newSwitches(name(), "CCD_TRANSFER_FORMAT", {{"FORMAT_NATIVE", SWITCH_ON}});
    // In native mode a subframe is refused before any exposure.
    EXPECT_FALSE(device().UpdateCCDFrame(0, 0, 10, 10));
    EXPECT_TRUE(h->sawMessage("Subframing is only supported in FITS transport mode."));

    // The s suffix makes a std::string that keeps the bytes after the embedded '\0'. A plain char
    // literal would end there, and the comparison below would miss them.
    const std::string bytes = "CR2 camera bytes\0with a zero"s;
    cameraFile(bytes, "IMG_0001.CR2", 5184, 3456);
    expose();
    auto blob = image();
    ASSERT_TRUE(blob);
    // The format comes from the camera file's extension, and the sub-size comes from the
    // dimensions given to cameraFile.
    EXPECT_EQ(blob->elements[0].format, ".CR2");
    EXPECT_EQ(std::string(blob->elements[0].blob.begin(), blob->elements[0].blob.end()), bytes);
    EXPECT_EQ(device().PrimaryCCD.getSubW(), 5184);
    EXPECT_EQ(device().PrimaryCCD.getSubH(), 3456);

    // A preset capture whose fetch fails, then a bulb whose fetch fails on the event path.
    h->clear();
    cam->failNext("gp_camera_file_get", GP_ERROR_IO);
    expose();
    EXPECT_TRUE(h->sawMessage("Failed to expose."));
    EXPECT_TRUE(
        h->sawMessage("If your camera mirror lock is enabled, you must set a value for the mirror locking "
                      "duration."));
    h->clear();
    h->newSwitches(name(), "CCD_FORCE_BLOB", {{"On", SWITCH_ON}});
    {
        std::lock_guard<std::mutex> guard(cam->lock);
        // The file is stored at its folder path, and a FILE_ADDED event names it, so the driver
        // learns of the bulb capture from the event queue.
        cam->files["/store_00010001/DCIM/100CANON/IMG_0009.CR2"] = {bytes, 1, 1};
        cam->events.push_back({GP_EVENT_FILE_ADDED, "/store_00010001/DCIM/100CANON", "IMG_0009.CR2", ""});
    }
    cam->failNext("gp_camera_file_get", GP_ERROR_IO);
    expose();
    EXPECT_TRUE(h->sawMessage("Failed to expose."));
    EXPECT_FALSE(image());
    EXPECT_TRUE(failed());
}

TEST_F(ExposureTest, NativeSimulationSendsTheFileAndRefusesALink) {
    zanttest::TempDir files;
    const std::string jpeg = encodeJpeg(testPicture(32, 16, 3), 32, 16, 3);
    const std::string path = files.write("sky.jpg", jpeg);
    begin(true);
    h->newSwitches(name(), "CCD_TRANSFER_FORMAT", {{"FORMAT_NATIVE", SWITCH_ON}});
    uploadFile(path);
    expose();
    auto blob = image();
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->elements[0].format, ".jpg");
    EXPECT_EQ(std::string(blob->elements[0].blob.begin(), blob->elements[0].blob.end()), jpeg);

    const std::string link = files.file("link.jpg");
    // The link points at the same valid file, so only its being a link differs from the first
    // exposure.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    uploadFile(link);
    h->clear();
    expose();
    EXPECT_TRUE(h->sawMessage("Error opening file " + link + ": "));
    EXPECT_FALSE(image());
}

TEST_F(ExposureTest, IsoAndTemperatureKeywords) {
    begin();
    cameraFile(encodeJpeg(testPicture(16, 8, 3), 16, 8, 3), "IMG_0001.JPG");
    h->newSwitches(name(), "CCD_ISO", {{"ISO3", SWITCH_ON}});  // "400"
    session()->sensor_temperature = 18.5f;
    expose();
    Fits f = fits();
    EXPECT_EQ(f.keys["ISOSPEED"], "400");
    EXPECT_EQ(f.keys["CCD-TEMP"], "0.");                       // the value when the header was written
    h->newSwitches(name(), "CCD_ISO", {{"ISO0", SWITCH_ON}});  // "Auto"
    h->clear();
    expose();
    f = fits();
    EXPECT_EQ(f.keys.count("ISOSPEED"), 0u);
    // The reading set before the first exposure appears only in the second exposure's header. An
    // Auto ISO writes no ISOSPEED at all.
    EXPECT_EQ(f.keys["CCD-TEMP"], "18.5");
}

TEST_F(ExposureTest, TemperatureAfterEachExposure) {
    begin();
    cameraFile(encodeJpeg(testPicture(16, 8, 3), 16, 8, 3), "IMG_0001.JPG");
    expose();  // the session has read no temperature yet: -273
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_TEMPERATURE")->state, STATE_ALERT);

    struct Step {
        float reading;
        bool sent;
        IPState state;
        double value;
    } steps[] = {
        {18.5f, true, STATE_OK, 18.5}, {-61, true, STATE_ALERT, 18.5}, {-61, false, STATE_ALERT, 18.5}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.reading);
        session()->sensor_temperature = s.reading;
        h->clear();
        expose();
        auto sent = h->last(Event::Kind::Set, "CCD_TEMPERATURE");
        ASSERT_EQ(sent.has_value(), s.sent);
        if (sent) {
            EXPECT_EQ(sent->state, s.state);
            // An exact comparison is sound here because 18.5 is exactly representable in both
            // float and double.
            EXPECT_EQ(sent->elements[0].number, s.value);
        }
    }
}

// The abort comes straight after the two-second request. Five quiet seconds afterwards show that
// neither the countdown nor the download stays armed.
TEST_F(ExposureTest, AbortStopsTheCountdown) {
    begin();
    cameraFile(encodeJpeg(testPicture(16, 8, 3), 16, 8, 3), "IMG_0001.JPG");
    h->newNumbers(name(), "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 2}});
    h->newSwitches(name(), "CCD_ABORT_EXPOSURE", {{"ABORT", SWITCH_ON}});
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_ABORT_EXPOSURE")->state, STATE_OK);
    EXPECT_FALSE(device().InExposure);
    h->clear();
    h->advance(5000);
    EXPECT_TRUE(h->events().empty());
}

}  // namespace
}  // namespace gphototest
