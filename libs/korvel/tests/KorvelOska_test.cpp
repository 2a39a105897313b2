// The first-generation model end to end on the simulated camera behind the libusb fake: open
// with its identity checks, status forms, the exposure cycle, stopping, figures, converters and
// the two serial ports.
#include "Oska.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KorvelCameraSim.h"
#include "KorvelHttpSim.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "KvnCamData.h"
#include "VirtualClock.h"
#include "krvHelper.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

using Texts = std::vector<std::string>;

// Each test gets a scoped home with the sample configuration written into it before the test runs,
// a capture of the library's log lines, and a virtual clock that tests move on with advance()
// instead of waiting.
struct OskaTest : ::testing::Test {
    zanttest::ScopedHome home;
    ScopedLogCapture log;
    VirtualClock clock;

    void SetUp() override { writeSampleConfig(home.prefix()); }

    // The defaults are raw id 0xB4 and revision 20, the values the passing opens below are checked
    // against; fu::plug returns the simulator so the test can change its registers and flags.
    std::shared_ptr<KorvelCameraSim> plug(uint16_t rawId = 0xB4, uint16_t revision = 20) {
        return fu::plug(std::make_shared<KorvelCameraSim>(0x0010, 4, rawId, revision, 2.56e-6, 0.000327));
    }
    // Opened, initialised, with a 40 x 40 region and the frame the camera sends for it.
    void openWithRegion(Oska& cam, KorvelCameraSim& sim, uint16_t revision = 20) {
        // The last argument is the id the camera must report; the first test's error text shows it
        // as "expected id =52".
        cam.OpenConnection("usb", "4", revision, 52);
        cam.Init();
        // The frame is set only after the region exists, because its size depends on the rows and
        // columns the camera reports for that region.
        sim.frame = regionFrame(cam);
    }
    // Sets a 40 x 40 region; the frame the camera sends for it.
    static std::vector<uint16_t> regionFrame(Oska& cam) {
        cam.SetRoiNumRows(40);
        cam.SetRoiNumCols(40);
        uint16_t rows = 0;
        uint16_t cols = 0;
        // Rows and columns come back as the camera will send them, so cols - 40 is the number of
        // columns beyond the 40 of the region that the simulated frame must carry.
        cam.ExposureAndGetImgRC(rows, cols);
        return singleOutputFrame(rows, 40, cols - 40);
    }
    // Row-major 40 x 40 pattern: the tests expect GetImage to return exactly this, with none of
    // the extra columns that regionFrame put into the frame.
    static std::vector<uint16_t> expected() {
        std::vector<uint16_t> values;
        for (int i = 0; i < 40; ++i) {
            for (int j = 0; j < 40; ++j) values.push_back(pattern(i, j));
        }
        return values;
    }
    // Counts the writes of exactly this register and value, so a write of another value to the
    // same register does not count.
    static int count(const KorvelCameraSim& sim, uint16_t reg, uint16_t value) {
        int n = 0;
        for (const auto& w : sim.writes) n += w == std::pair<uint16_t, uint16_t>{reg, value};
        return n;
    }
};

TEST_F(OskaTest, OpenChecksTheSevenBitIdAndTheRevision) {
    auto sim = plug(0xB4);
    Oska cam;
    cam.OpenConnection("usb", "4", 20, 52);
    EXPECT_EQ(cam.GetModel(), "OskaU-" + sampleCamera(52).model);
    EXPECT_EQ(cam.GetPlatformType(), CamModel::Platform_OskaU);

    // A wrong id, then the right one on the same object: the second open claims the camera again.
    sim->registers[100] = 53;
    // The mismatch throws with error code 0, and the object can then be opened again once register
    // 100 holds the expected id.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.OpenConnection("usb", "4", 20, 52); }), "Oska",
                              "id rev mis-match expected id =52 received from camera id = 53", 0));
    sim->registers[100] = 52;
    cam.OpenConnection("usb", "4", 20, 52);
    cam.Init();

    sim->registers[101] = 100;
    Oska other;
    // cam is closed before other opens the same camera; the revision 100 set in register 101 is
    // then refused with code 6.
    cam.CloseConnection();
    EXPECT_TRUE(isKorvelError(thrownText([&] { other.OpenConnection("usb", "4", 100, 52); }), "Oska",
                              "Invalid firmware version, 100, for Oska's.\n", 6));
}

TEST_F(OskaTest, StatusFormFollowsTheRevision) {
    // fu::reset unplugs the previous loop's camera so each revision opens a fresh simulator. The
    // single status read (request 0xC0) asks for 21 bytes on revision 15 and 27 bytes on revision
    // 16.
    for (uint16_t revision : {15, 16}) {
        fu::reset();
        plug(0xB4, revision);
        Oska cam;
        cam.OpenConnection("usb", "4", revision, 52);
        fu::clearTransfers();
        cam.GetStatus();
        const auto reads = controlTransfers(0xC0);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads.front().requested, revision == 15 ? 21u : 27u);
    }
}

TEST_F(OskaTest, ExposureCycleWithResetsAroundTheImagingRegisters) {
    auto sim = plug();
    Oska cam;
    openWithRegion(cam, *sim);
    sim->writes.clear();
    cam.StartExposure(1.0, true);
    // Writes were cleared after opening, so the two (1, 2) writes both come from StartExposure
    // itself.
    EXPECT_EQ(count(*sim, 1, 2), 2);
    std::vector<uint16_t> image;
    cam.GetImage(image);  // waits for the image on the library clock
    EXPECT_EQ(image, expected());

    cam.StartExposure(1.0, true);
    // With neverDone the image never completes, so GetImage fails with imaging status 1 and code
    // 4; Reset then clears the exposure before the object is destroyed.
    sim->neverDone = true;
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetImage(image); }), "Oska",
                              "Invalid imaging status, 1, for getting image data.", 4));
    sim->neverDone = false;
    cam.Reset();
}

TEST_F(OskaTest, TdiRowsAreReadOneByOneAtStatusTwo) {
    auto sim = plug();
    Oska cam;
    openWithRegion(cam, *sim);
    cam.SetCameraMode(Krv::CameraMode_TDI);
    cam.SetTdiRows(5);
    cam.SetBulkDownload(false);
    uint16_t rows = 0;
    uint16_t cols = 0;
    cam.ExposureAndGetImgRC(rows, cols);
    // With TDI and bulk download off the camera reports a single row per image, so the simulated
    // frame is a one-row frame and each of the five reads returns the pattern's first row.
    ASSERT_EQ(rows, 1);
    sim->frame = singleOutputFrame(1, 40, cols - 40);
    const std::vector<uint16_t> whole = expected();
    const std::vector<uint16_t> firstRow(whole.begin(), whole.begin() + 40);
    cam.StartExposure(0.01, true);
    std::vector<uint16_t> image;
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_ImagingActive);
        // Writes are cleared before every read, so the checks after the loop see only the fifth
        // read's writes.
        sim->writes.clear();
        cam.GetImage(image);
        EXPECT_EQ(image, firstRow);
    }
    // The fifth ends the exposure with a reset that restarts flushing.
    EXPECT_EQ(sim->writes.back(), (std::pair<uint16_t, uint16_t>{53, 0x8088}));
    EXPECT_EQ(count(*sim, 0, 0x0010), 1);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);
}

TEST_F(OskaTest, StoppingByModeAndImageState) {
    auto sim = plug();
    Oska cam;
    openWithRegion(cam, *sim);
    std::vector<uint16_t> image;

    // Each of the first two exposures lasts 0.01 s and the clock is moved past it before stopping,
    // so the image is already complete when StopExposure runs.
    cam.StartExposure(0.01, true);
    clock.advance(20000);
    cam.StopExposure(true);  // the finished image stays
    cam.GetImage(image);
    EXPECT_EQ(image, expected());

    cam.StartExposure(0.01, true);
    clock.advance(20000);
    cam.StopExposure(false);  // read and dropped
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    // With bulk download off and three images, stopping after advance(1000000) takes two cancels
    // and writes (1, 0x0080) first; the image count goes back to 1 so later cases are unaffected.
    cam.SetBulkDownload(false);
    cam.SetImageCount(3);
    cam.StartExposure(0.01, true);
    clock.advance(1000000);
    const int cancels = sim->cancels;
    sim->writes.clear();
    cam.StopExposure(false);
    EXPECT_EQ(sim->cancels, cancels + 2);  // the stop's own cancel, then the hard stop's
    EXPECT_EQ(sim->writes.front(), (std::pair<uint16_t, uint16_t>{1, 0x0080}));
    cam.SetImageCount(1);

    // Test mode is refused with "Unknown camera mode" (code 4), and TDI with no exposure started
    // refuses StopExposure(true) (code 4).
    cam.SetCameraMode(Krv::CameraMode_Test);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StopExposure(false); }), "Oska", "Error: Unknown camera mode.", 4));
    cam.SetCameraMode(Krv::CameraMode_TDI);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StopExposure(true); }), "Oska",
                              "Error exposure never started, thus no image to digitize", 4));
}

TEST_F(OskaTest, CloseStopsARunningExposureAndTheDestructorSaysGoodbye) {
    auto sim = plug();
    {
        Oska cam;
        openWithRegion(cam, *sim);
        cam.StartExposure(5.0, true);
        cam.CloseConnection();  // stopped and drained
        // Bit 0x0010 of the simulator's status register 91 is set once CloseConnection has stopped
        // the running exposure.
        EXPECT_EQ(sim->status91() & 0x0010, 0x0010);
    }
    // Read after the inner scope has destroyed cam; the next-to-last info line is the Oska
    // destructor's, the last the base class's.
    const Texts info = log.texts("info");
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info[info.size() - 2], "Deleting Oska object");  // then the base's own line
}

TEST_F(OskaTest, FiguresAndConverters) {
    auto sim = plug();
    Oska cam;
    cam.OpenConnection("usb", "4", 20, 52);
    cam.Init();
    // The raw reading is stored low byte first in status bytes 4 and 5. The first three pairs lie
    // on a line from 600 (0 %) to 3200 (100 %): 1900 is 1300 of 2600 above 600, so 50 %; 4000
    // gives 100, and 0x1258 gives 0.
    for (const auto& [raw, percent] : std::vector<std::pair<uint16_t, double>>{
             {600, 0}, {1900, 50}, {3200, 100}, {4000, 100}, {0x1258, 0}}) {
        sim->statusBlock[4] = static_cast<uint8_t>(raw & 0xFF);
        sim->statusBlock[5] = static_cast<uint8_t>(raw >> 8);
        EXPECT_EQ(cam.GetCoolerDrive(), percent) << raw;
    }
    EXPECT_EQ(cam.GetAvailableMemory(), 32768);
    cam.SetLedBrightness(50);
    EXPECT_EQ(sim->registers[26], 2047);

    sim->writes.clear();
    // Gain 1 writes register 62 then (1, 0x8000), in that order.
    cam.SetCcdAdc12BitGain(1);
    ASSERT_GE(sim->writes.size(), 2u);
    EXPECT_EQ(sim->writes[0], (std::pair<uint16_t, uint16_t>{62, 0x4400}));
    EXPECT_EQ(sim->writes[1], (std::pair<uint16_t, uint16_t>{1, 0x8000}));
    EXPECT_EQ(cam.GetCcdAdc12BitGain(), 1);
    CKvnCamData data;
    // The 16-bit gain is not read from the camera; it must equal the value in camera 52's
    // configuration data.
    data.Set(krvHelper::GetCamCfgDir(), krvHelper::GetCfgFileName(), 52);
    EXPECT_EQ(cam.GetCcdAdc16BitGain(), data.m_MetaData.ReportedGainSixteenBit);
    // A MAC address cannot be read over USB; it fails with code 5 from the Oska I/O layer.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetMacAddress(); }), "OskaIo", "cannot read mac address via usb", 5));
}

TEST_F(OskaTest, SerialPorts) {
    auto sim = plug();
    Oska cam;
    EXPECT_FALSE(cam.IsSerialPortOpen(0));
    EXPECT_FALSE(cam.IsSerialPortOpen(1));
    cam.OpenConnection("usb", "4", 20, 52);
    // Port 0's settings are preset so the open below can be seen to overwrite them.
    sim->serialSettings[0] = {1, 2, 3, 4, 0x19};
    fu::clearTransfers();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.IsSerialPortOpen(2); }), "Oska", "Invalid serial port 2", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.OpenSerial(2); }), "Oska", "Invalid serial port 2", 6));
    // The invalid port is rejected before any settings request (0xC4) reaches the camera.
    EXPECT_TRUE(controlTransfers(0xC4).empty());

    cam.OpenSerial(0);
    // A second open is refused with code 6 and sends no request, and closing a port that was never
    // opened is refused too.
    EXPECT_EQ(controlTransfers(0xC4).size(), 6u);  // three read-and-write pairs
    EXPECT_EQ(sim->serialSettings[0], (std::array<uint8_t, 5>{0x80, 0x25, 0x00, 0x00, 0x00}));
    fu::clearTransfers();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.OpenSerial(0); }), "Oska", "Serial port 0 already open", 6));
    EXPECT_TRUE(controlTransfers(0xC4).empty());
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.CloseSerial(1); }), "Oska", "Serial port 1 is not open", 6));
    EXPECT_TRUE(contains(thrownText([&] { cam.SetSerialParity(0, static_cast<Krv::SerialParity>(3)); }),
                         "Invalid Parity value = 3"));

    // A failing settings request leaves the port closed.
    sim->failRequest(0xC4, LIBUSB_ERROR_IO, 1);
    EXPECT_THROW(cam.OpenSerial(1), std::runtime_error);
    EXPECT_FALSE(cam.IsSerialPortOpen(1));

    // The flags outlive the connection; the requests then need it again.
    cam.CloseConnection();
    EXPECT_TRUE(cam.IsSerialPortOpen(0));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetSerialBaudRate(0); }), "KorvelCam",
                              "GetSerialBaudRate failed.  Camera is not connected", 4));
}

// OskaE on the loopback HTTP camera: the revision it reports, the settings it refuses and the
// serial ports in its dialect.
TEST_F(OskaTest, EthernetCameraOnTheLoopbackSimulator) {
    // Register 100 holds the id and 101 the revision; the open passes revision 5, yet
    // GetFirmwareRev reports 20, the value in register 101.
    OskaHttpCamera http;
    http.model.registers[100] = 52;
    http.model.registers[101] = 20;
    Oska cam;
    cam.OpenConnection("ethernet", http.server.address(), 5, 52);
    EXPECT_EQ(cam.GetFirmwareRev(), 20);
    EXPECT_EQ(cam.GetPlatformType(), CamModel::Platform_OskaE);
    EXPECT_EQ(cam.GetModel(), "OskaE-" + sampleCamera(52).model);
    // Ethernet reports 28672 bytes of memory where USB reports 32768.
    EXPECT_EQ(cam.GetAvailableMemory(), 28672);
    EXPECT_EQ(cam.GetMacAddress(), http.model.mac);

    http.server.clearTargets();
    log.sink().lines.clear();
    // The 12-bit setting is not sent; it produces exactly one warning.
    cam.SetCcdAdcResolution(Krv::Resolution_TwelveBit);  // only warned about
    EXPECT_EQ(log.texts("warn").size(), 1u);
    cam.SetPipelineDownload(false);
    // The number of requests is taken after turning the flag off, so the next check shows turning
    // it on sends nothing.
    const std::size_t sent = http.server.targets().size();
    cam.SetPipelineDownload(true);  // refused over Ethernet: the flag stays off, nothing sent
    EXPECT_FALSE(cam.IsPipelineDownloadOn());
    EXPECT_EQ(http.server.targets().size(), sent);

    http.server.clearTargets();
    cam.OpenSerial(1);
    // Port 1 is port B in this dialect; the three settings take the model's default values.
    EXPECT_EQ(http.server.targets(), (std::vector<std::string>{"/SERCFG?SetBitRate=B,9600",
                                                               "/SERCFG?SetFlowControl=B,N",
                                                               "/SERCFG?SetParityBits=B,N"}));
    // Reading a serial port over Ethernet is refused with code 6.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.ReadSerial(1); }), "OskaEthernetIo", "Not implemented", 6));
}

// OskaE exposures on the loopback HTTP camera: the image in its byte order, and an image reply
// of the wrong size: the transport's error logged first, the camera reset, the cancel's refusal
// to the caller, and the camera exposes again.
TEST_F(OskaTest, EthernetExposureAndAWrongSizeImageReply) {
    OskaHttpCamera http;
    http.model.registers[100] = 52;
    http.model.registers[101] = 20;
    // With the exposure core set, register 91 follows the exposure, so GetImagingStatus sees
    // exposing and then flushing.
    http.model.exposure.emplace(2.56e-6, 0.000327);
    Oska cam;
    cam.OpenConnection("ethernet", http.server.address(), 20, 52);
    cam.Init();
    const std::vector<uint16_t> frame = regionFrame(cam);
    http.model.setImage(frame);
    std::vector<uint16_t> image;
    cam.StartExposure(1.0, true);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    cam.GetImage(image);  // waits for status 3 on the library clock
    EXPECT_EQ(image, expected());
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    // Only the image download is faulted: a 10-byte body in place of the full image. Every other
    // request still reaches the model.
    http.server.inject([](const std::string& target) -> std::optional<HttpReply> {
        if (target == "/UE/image.bin") return HttpReply::text(std::string(10, '\0'));
        return std::nullopt;
    });
    cam.StartExposure(1.0, true);
    clock.advance(2000000);
    http.model.writes.clear();
    log.sink().lines.clear();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetImage(image); }), "OskaEthernetIo",
                              "CancelImgXfer not supported on oska ethernet cameras.", 5));
    const Texts errors = log.texts("error");
    ASSERT_FALSE(errors.empty());
    // The transport's own error names the requested size, two bytes per pixel of the frame,
    // against the 10 received.
    EXPECT_TRUE(contains(errors.front(), "/UE/image.bin error - " + std::to_string(2 * frame.size()) +
                                             " bytes requsted 10 bytes received."));
    // Ten register writes after the failure make the flushing reset that leaves the camera ready
    // to expose again.
    EXPECT_EQ(http.model.writes.size(), 10u);  // the flushing reset
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    // With the fault removed, the next exposure downloads the full image again.
    http.server.inject(nullptr);
    cam.StartExposure(1.0, true);
    cam.GetImage(image);
    EXPECT_EQ(image, expected());
}

}  // namespace
