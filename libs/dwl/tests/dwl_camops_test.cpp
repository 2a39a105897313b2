// Camera operations on models of both camera generations: the dispatcher's code and argument
// checks, and the exact command words each setting sends.
#include <cmath>

#include "dwl_test_support.h"
#include "dwlcamera.h"

// The internal dispatcher, declared with C linkage so tests can pass raw codes and argument
// counts.
extern "C" long dwl_camera_command(dwldev_t dev, long code, long argc, ...);

namespace dwltest {
namespace {

// Builders for both generations; open and data come from DwlCameraTest.
class DwlCamOps : public DwlCameraTest {
protected:
    std::shared_ptr<CameraModel> gen1(uint16_t release = 0x0200) {
        // The counter gives each model a distinct serial and port {1, n}; second-generation models
        // use {2, n}.
        return firstGeneration(release, 2, uniqueName("C1-" + std::to_string(++models)), {1, models});
    }
    std::shared_ptr<CameraModel> gen2(uint16_t release = 0x0200, int32_t capabilities = 0) {
        auto cam = secondGeneration(release, "Dwl Model 2", uniqueName("C2-" + std::to_string(++models)),
                                    {2, models});
        // A 32-byte geometry reply carrying the requested capability bits.
        cam->replies[0x0003] = secondGenerationGeometry(32, capabilities);
        return cam;
    }
    uint8_t models = 0;  // each model on its own port, under its own serial
};

// Codes 41 to 44, 0 and 59, wheel, focuser and DAC codes, wrong argument counts, a null output and
// bit depth 16 are all refused. No frame reaches the camera, so refusals happen before any
// exchange.
TEST_F(DwlCamOps, DispatcherRefusesWhatIsNoCameraOperation) {
    auto cam = gen2();
    const dwldev_t dev = open(cam);
    long value = 0;
    for (long code = 41; code <= 44; ++code) EXPECT_EQ(dwl_camera_command(dev, code, 0), -EINVAL) << code;
    EXPECT_EQ(dwl_camera_command(dev, 0, 0), -EINVAL);
    EXPECT_EQ(dwl_camera_command(dev, 59, 0), -EINVAL);
    EXPECT_EQ(DWLSetFilterPos(dev, 1), -EINVAL);  // a wheel's code
    EXPECT_EQ(DWLGetFocuserExtent(dev, &value), -EINVAL);
    EXPECT_EQ(DWLSetDAC(dev, 1), -EINVAL);
    long ms = 5;
    // Code 4 is refused both with two arguments and with none.
    EXPECT_EQ(dwl_camera_command(dev, 4, 2, &ms, &ms), -EINVAL);  // wrong argument count
    EXPECT_EQ(dwl_camera_command(dev, 4, 0), -EINVAL);
    EXPECT_EQ(DWLGetExposureStatus(dev, nullptr), -EINVAL);
    EXPECT_EQ(DWLSetBitDepth(dev, 16), -EINVAL);
    EXPECT_TRUE(cam->frames.empty());
}

// Frame type 8 and 17 flushes are refused, while 7 and 16 are accepted; -1 is refused for both.
// The closing valid pair leaves both stored values at 0.
TEST_F(DwlCamOps, FrameTypeAndFlushCountRanges) {
    const dwldev_t dev = open(gen1());
    const struct {
        long frameType;
        long flushes;
        long expected;
    } cases[] = {{8, 17, -EINVAL}, {7, 16, 0}, {-1, -1, -EINVAL}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(DWLSetFrameType(dev, c.frameType), c.expected) << c.frameType;
        EXPECT_EQ(DWLSetNFlushes(dev, c.flushes), c.expected) << c.flushes;
    }
    EXPECT_EQ(data(dev).frametype, 0);
    EXPECT_EQ(data(dev).flushes, 0);
}

// The rows run in sequence on one device, so each expectation includes state left by earlier rows.
// Setting 16 returns -EINVAL yet leaves the trigger at 0 with polarity still 1. Only setting 1
// sends a frame.
TEST_F(DwlCamOps, ShutterSettingsSelectTriggersOrMoveTheShutter) {
    auto cam = gen2();
    // The camera answers 0x000A with a zero word.
    cam->replies[0x000A] = be16({0});
    const dwldev_t dev = open(cam);
    const struct {
        long setting;
        long rc;
        long trigger, polarity, exposure;
        std::size_t frames;
    } cases[] = {
        {2, 0, 1, 0, 0, 0}, {4, 0, 1, 1, 0, 0},        {8, 0, 1, 1, 1, 0},
        {5, 0, 1, 1, 0, 0}, {16, -EINVAL, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        cam->frames.clear();
        EXPECT_EQ(DWLControlShutter(dev, c.setting), c.rc) << c.setting;
        EXPECT_EQ(data(dev).exttrigger, c.trigger) << c.setting;
        EXPECT_EQ(data(dev).exttrigger_polarity, c.polarity) << c.setting;
        EXPECT_EQ(data(dev).extexposure, c.exposure) << c.setting;
        EXPECT_EQ(cam->frames.size(), c.frames) << c.setting;
    }
    // Setting 1 sends command 0x000A with argument byte 1.
    EXPECT_EQ(cam->frames.back(), (Bytes{0x00, 0x0A, 0x01}));

    auto first = gen1();
    const dwldev_t dev1 = open(first);
    EXPECT_EQ(DWLControlShutter(dev1, 0x101), 0);
    // Setting 0x101 on a first-generation camera sends command 0x010F with byte 1.
    EXPECT_EQ(first->frames, (std::vector<Bytes>{{0x01, 0x0F, 0x01}}));
}

TEST_F(DwlCamOps, TemperatureWordsOfBothGenerations) {
    auto cam = gen2();
    // Temperatures travel as signed big-endian words in 256ths: 0xF580 is -2688 / 256 = -10.5, and
    // 0x1440 is 5184 / 256 = 20.25.
    cam->replies[0x0009] = be16({0xF580});
    Bytes status(14, 0);
    status[0] = 0x14;  // channel 0: 20.25
    status[1] = 0x40;
    status[2] = 0xF5;  // channel 1: -10.5
    status[3] = 0x80;
    // The cooler power word 0xFFFD reads as plain signed -3.
    status[4] = 0xFF;  // cooler power -3
    status[5] = 0xFD;
    cam->replies[0x0008] = status;
    const dwldev_t dev = open(cam);
    EXPECT_EQ(DWLSetTemperature(dev, -10.5), 0);
    // -10.5 * 256 = -2688 = 0xF580, sent after command 0x0009.
    EXPECT_EQ(cam->frames.back(), (Bytes{0x00, 0x09, 0xF5, 0x80}));
    double t = 0;
    EXPECT_EQ(DWLReadTemperature(dev, 1, &t), 0);
    EXPECT_EQ(t, -10.5);
    EXPECT_EQ(DWLGetTemperature(dev, &t), 0);
    EXPECT_EQ(t, 20.25);
    // Channel 2 is refused; only 0 and 1 are read.
    EXPECT_EQ(DWLReadTemperature(dev, 2, &t), -EINVAL);
    EXPECT_EQ(DWLGetCoolerPower(dev, &t), 0);
    EXPECT_EQ(t, -3.0);

    // First generation: the A/D value by the calibration; nothing set below release 0x200.
    auto early = gen1(0x0150);
    const dwldev_t devEarly = open(early);
    // Release 0x0150 returns 0 but sends nothing, and has no cooler power reading.
    EXPECT_EQ(DWLSetTemperature(devEarly, -20.0), 0);
    EXPECT_TRUE(early->frames.empty());
    EXPECT_EQ(DWLGetCoolerPower(devEarly, &t), -EFAULT);

    auto first = gen1(0x0200);
    // The camera reports A/D value 100 to 0x0104.
    first->replies[0x0104] = Bytes{0x00, 100};
    const dwldev_t dev1 = open(first);
    EXPECT_EQ(DWLSetTemperature(dev1, -20.0), 0);  // (-20 + 61.613) / 0.49726... = 83.68
    // 83.68 goes out as 83, so the fraction is dropped rather than rounded.
    EXPECT_EQ(first->frames.back(), (Bytes{0x01, 0x04, 0x00, 83}));
    EXPECT_EQ(DWLGetTemperature(dev1, &t), 0);
    // The reading maps back as 100 * slope + intercept with the release 0x0200 calibration.
    EXPECT_DOUBLE_EQ(t, 100 * 0.4972650422675286 - 61.613);
    EXPECT_EQ(DWLReadTemperature(dev1, 1, &t), 0);
    // Channel 1 on a first-generation camera reads 0.0.
    EXPECT_EQ(t, 0.0);
}

// First generation allows horizontal binning up to 16 and refuses vertical 0. Second generation
// allows horizontal up to 255. Vertical 32767 is accepted at 0x0130 and 0x01FF, while 256 is
// refused at 0x0120 and 0x0200.
TEST_F(DwlCamOps, BinningRangesAndCommands) {
    const struct {
        bool second;
        uint16_t release;
        long h, v;
        long expected;
    } cases[] = {
        {false, 0x0200, 17, 1, -EINVAL}, {false, 0x0200, 16, 1, 0},       {false, 0x0200, 1, 0, -EINVAL},
        {true, 0x0200, 256, 1, -EINVAL}, {true, 0x0200, 255, 255, 0},     {true, 0x0130, 1, 32767, 0},
        {true, 0x01FF, 1, 32767, 0},     {true, 0x0120, 1, 256, -EINVAL}, {true, 0x0200, 1, 256, -EINVAL},
    };
    for (const auto& c : cases) {
        fu::reset();
        auto cam = c.second ? gen2(c.release) : gen1(c.release);
        const dwldev_t dev = open(cam);
        // The vertical binning is only tried after the horizontal one succeeds.
        const long rc = DWLSetHBin(dev, c.h) == 0 ? DWLSetVBin(dev, c.v) : -EINVAL;
        EXPECT_EQ(rc, c.expected) << c.release << " " << c.h << "x" << c.v;
        if (rc == 0) {
            EXPECT_EQ(data(dev).hbin, c.h);
            EXPECT_EQ(data(dev).vbin, c.v);
            // The row width is the image width divided by the horizontal binning.
            EXPECT_EQ(data(dev).row_width, (data(dev).image_area[2] - data(dev).image_area[0]) / c.h);
        }
        if (!c.second && rc == 0) {
            // First generation sends 0x0106 with both factors; second generation sends no frame
            // for binning.
            EXPECT_EQ(cam->frames.back(), be16({0x0106, uint16_t(c.h), uint16_t(c.v)}));
        }
        if (c.second) {
            EXPECT_TRUE(cam->frames.empty());
        }
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

TEST_F(DwlCamOps, ImageAreaBoundsOnEarlyFirstGenerationCameras) {
    auto cam = gen1(0x0200);
    cam->replies[0x0006] = be16({0x0100});
    const dwldev_t dev = open(cam);
    // Set so the test can see that a refused area clears it.
    data(dev).vertical_table = 1;
    // Right edge 783 passes the visible 782; the refusal also resets vertical_table to 0.
    EXPECT_EQ(DWLSetImageArea(dev, 0, 0, 783, 100), -EINVAL);  // beyond the visible 782
    EXPECT_EQ(data(dev).vertical_table, 0);
    EXPECT_EQ(DWLSetImageArea(dev, -1, 0, 100, 100), -EINVAL);
    EXPECT_TRUE(cam->frames.empty());
    EXPECT_EQ(DWLSetImageArea(dev, 10, 20, 110, 120), 0);
    // Only the left and top edges travel, after command 0x0105; the width 110 - 10 = 100 becomes
    // row_width.
    EXPECT_EQ(cam->frames.back(), be16({0x0105, 10, 20}));
    EXPECT_EQ(data(dev).row_width, 100);
    long w = 0, x = 0, b = 0, h = 0, y = 0, v = 0;
    EXPECT_EQ(DWLGetReadoutDimensions(dev, &w, &x, &b, &h, &y, &v), 0);
    EXPECT_EQ(std::vector<long>({w, x, b, h, y, v}), (std::vector<long>{100, 10, 1, 100, 20, 1}));
    // Any output pointer may be null.
    EXPECT_EQ(DWLGetReadoutDimensions(dev, nullptr, nullptr, nullptr, &h, nullptr, nullptr), 0);
}

// Seventy bytes move as 32, 32 and 6. Each request carries the address as two bytes, then the
// first argument, then the count, and the address grows by 32. Read replies start their data at
// byte 1.
TEST_F(DwlCamOps, UserEepromMovesInPiecesOf32Bytes) {
    auto cam = gen2();
    Bytes reply(33);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
    cam->replies[0x0020] = reply;
    cam->replies[0x0021] = Bytes(38, 0);
    const dwldev_t dev = open(cam);
    std::vector<uint8_t> buffer(70, 0xEE);
    EXPECT_EQ(DWLReadUserEEPROM(dev, 1, 0x100, 70, buffer.data()), 0);
    const auto reads = cam->framesOf(0x0020);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], (Bytes{0x00, 0x20, 0x01, 0x00, 1, 32}));
    EXPECT_EQ(reads[1], (Bytes{0x00, 0x20, 0x01, 0x20, 1, 32}));
    EXPECT_EQ(reads[2], (Bytes{0x00, 0x20, 0x01, 0x40, 1, 6}));
    // The reply's byte 1 value 1 lands in buffer[0]. buffer[69] is the third piece's sixth data
    // byte, reply byte 6.
    EXPECT_EQ(buffer[0], 1);   // the reply from its byte 1
    EXPECT_EQ(buffer[64], 1);  // the third piece's first byte
    EXPECT_EQ(buffer[69], 6);
    EXPECT_EQ(DWLReadUserEEPROM(dev, 2, 0, 10, buffer.data()), -EINVAL);

    std::vector<uint8_t> data(33, 0x5A);
    // 33 bytes at 0x10 go as 32 at 0x10 and 1 at 0x30. The first frame is a 6-byte header plus 32
    // data bytes, 38 in all.
    EXPECT_EQ(DWLWriteUserEEPROM(dev, 0, 0x10, 33, data.data()), 0);
    const auto writes = cam->framesOf(0x0021);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size(), 38u);
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 6), (Bytes{0x00, 0x21, 0x00, 0x10, 0, 32}));
    EXPECT_EQ(writes[1], (Bytes{0x00, 0x21, 0x00, 0x30, 0, 1, 0x5A}));

    auto first = gen1();
    const dwldev_t dev1 = open(first);
    // First generation accepts the read and returns 0 without any exchange.
    EXPECT_EQ(DWLReadUserEEPROM(dev1, 0, 0, 70, buffer.data()), 0);
    EXPECT_TRUE(first->frames.empty());
}

TEST_F(DwlCamOps, CameraModesAndTheirTexts) {
    const dwldev_t dev1 = open(gen1());
    char name[32] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    // First generation offers only mode 0, "Default Mode".
    EXPECT_EQ(DWLGetCameraModeString(dev1, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "Default Mode");
    // A 5-byte buffer takes "Defa" plus the terminator, and the call still returns 0.
    EXPECT_EQ(DWLGetCameraModeString(dev1, 0, name, 5), 0);
    EXPECT_STREQ(name, "Defa");
    EXPECT_EQ(DWLGetCameraModeString(dev1, 1, name, sizeof name), -EINVAL);
    EXPECT_EQ(DWLSetCameraMode(dev1, 0), 0);
    EXPECT_EQ(DWLSetCameraMode(dev1, 1), -EINVAL);
    long mode = 7;
    EXPECT_EQ(DWLGetCameraMode(dev1, &mode), 0);
    EXPECT_EQ(mode, 0);

    auto cam = gen2();
    // The camera's 32-byte name is cut to 31 characters plus the terminator in the 32-byte buffer.
    cam->replies[0x000E] = text("Binned 2x2 fast read-out mode, long name", 32);
    cam->replies[0x000F] = be16({3});
    cam->replies[0x000D] = be16({3});
    const dwldev_t dev2 = open(cam);
    EXPECT_EQ(DWLGetCameraModeString(dev2, 2, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), std::string("Binned 2x2 fast read-out mode, ").substr(0, 31));
    // The name request is command 0x000E with the mode index.
    EXPECT_EQ(cam->frames.back(), be16({0x000E, 2}));
    EXPECT_EQ(DWLSetCameraMode(dev2, 3), 0);
    EXPECT_EQ(DWLSetCameraMode(dev2, 4), -EINVAL);  // the camera performed 3
    // The mode read back is the camera's answer to 0x000D, 3.
    EXPECT_EQ(DWLGetCameraMode(dev2, &mode), 0);
    EXPECT_EQ(mode, 3);
}

// Release 0x0110 lacks fan, vertical table, end exposure and TDI, and refuses background flush 2.
// Each refusal comes with no frame sent.
TEST_F(DwlCamOps, FeaturesTheFirmwareLacks) {
    auto early = gen2(0x0110);
    const dwldev_t dev = open(early);
    long status = 0;
    EXPECT_EQ(DWLSetFanSpeed(dev, 3), -EFAULT);
    EXPECT_EQ(DWLControlBackgroundFlush(dev, 2), -EINVAL);
    EXPECT_EQ(DWLSetVerticalTableEntry(dev, 1, 2, 1, 0), -EFAULT);
    EXPECT_EQ(DWLEnableVerticalTable(dev, 100, 0, 0), -EFAULT);
    EXPECT_EQ(DWLEndExposure(dev), -EINVAL);
    EXPECT_EQ(DWLSetTDI(dev, -1, 0), -EINVAL);
    EXPECT_TRUE(early->frames.empty());

    auto first = gen1(0x0200);
    const dwldev_t dev1 = open(first);
    // First generation reports background flush and fan as -EFAULT. It gives status 0xFFFFFFFF
    // without an exchange and refuses TDI.
    EXPECT_EQ(DWLControlBackgroundFlush(dev1, 1), -EFAULT);
    EXPECT_EQ(DWLSetFanSpeed(dev1, 3), -EFAULT);
    EXPECT_EQ(DWLGetDeviceStatus(dev1, &status), 0);
    EXPECT_EQ(status, 0xFFFFFFFF);
    EXPECT_EQ(DWLSetTDI(dev1, 10, 0), -EINVAL);
    EXPECT_TRUE(first->frames.empty());
}

TEST_F(DwlCamOps, SecondGenerationPortStatusFanTdiAndVerticalTable) {
    auto cam = gen2(0x0200, dwl::CAP_SUPPORTS_VERTICAL_TABLE);
    cam->replies[0x0012] = be16({0x00A5});
    cam->replies[0x0011] = be16({0});
    cam->replies[0x0010] = be16({0});
    // The status reply 0xFFFF, 0xFFFE comes back from DWLGetDeviceStatus as -2.
    cam->replies[0x000C] = be16({0xFFFF, 0xFFFE});
    cam->replies[0x0016] = be16({0});
    cam->replies[0x0013] = be16({0});
    cam->replies[0x0017] = be16({0, 0, 600});
    cam->replies[0x0018] = be16({480, 0x0203, 0});
    const dwldev_t dev = open(cam);
    long value = 0;
    EXPECT_EQ(DWLReadIOPort(dev, &value), 0);
    EXPECT_EQ(value, 0xA5);
    EXPECT_EQ(DWLWriteIOPort(dev, 0x1234), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0011, 0x1234}));
    EXPECT_EQ(DWLConfigureIOPort(dev, 0x00FF), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0010, 0x00FF}));
    EXPECT_EQ(DWLGetDeviceStatus(dev, &value), 0);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(DWLSetFanSpeed(dev, 2), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0016, 2}));
    EXPECT_EQ(DWLSetTDI(dev, 0x10203, 1), 0);  // release 0x200 has TDI
    // The rate 0x10203 travels as four big-endian bytes after command 0x0013.
    EXPECT_EQ(cam->frames.back(), (Bytes{0x00, 0x13, 0x00, 0x01, 0x02, 0x03}));
    EXPECT_EQ(data(dev).tdirate, 0x10203);

    // Entries are refused until the table is enabled.
    EXPECT_EQ(DWLSetVerticalTableEntry(dev, 1, 2, 1, 0), -EFAULT);  // not enabled
    EXPECT_EQ(DWLEnableVerticalTable(dev, 500, 20, 0), 0);
    EXPECT_EQ(cam->frames.back(), (Bytes{0x00, 0x17, 0x00, 63, 0x00, 0x00, 0, 0}));
    const int32_t* area = data(dev).image_area;
    // The area spans 20 to 20 + 500 = 520 across; the height 600 is the third word of the 0x0017
    // reply.
    EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{20, 0, 520, 600}));
    long h = 0, b = 0, m = 0;
    EXPECT_EQ(DWLGetVerticalTableEntry(dev, 5, &h, &b, &m), 0);
    // Entry 5 comes from the 0x0018 reply {480, 0x0203, 0}: 480 rows, then 2 and 3 from the high
    // and low bytes of 0x0203.
    EXPECT_EQ(std::vector<long>({h, b, m}), (std::vector<long>{480, 2, 3}));
    // Outputs not wanted may be null.
    EXPECT_EQ(DWLGetVerticalTableEntry(dev, 5, nullptr, &b, nullptr), 0);
}

TEST_F(DwlCamOps, ExchangeFailuresAreLoggedAndReturned) {
    auto cam = gen2();  // no reply to 0x0008: the read times out
    const dwldev_t dev = open(cam);
    (void)DWLSetDebugLevel(nullptr, 2);
    StderrCapture err;
    double t = 0;
    // The timed-out read is returned as -ETIMEDOUT, and at debug level 2 it is logged as a
    // communication error with its negative code.
    EXPECT_EQ(DWLGetTemperature(dev, &t), -ETIMEDOUT);
    (void)DWLSetDebugLevel(nullptr, 0);
    EXPECT_TRUE(contains(err.text(), "libdwl: Communication error: -"));
}

}  // namespace
}  // namespace dwltest
