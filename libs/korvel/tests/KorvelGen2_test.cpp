// The second-generation models end to end: opened from a discovery record on the simulated
// camera behind the libusb fake, initialised, exposed and read, on the library's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "CaptureLog.h"
#include "FindDeviceUsb.h"
#include "ForwardingUsb.h"
#include "GenOneLinuxUSB.h"
#include "KorvelCameraSim.h"
#include "KorvelHttpSim.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "OskaF.h"
#include "Quelm.h"
#include "Tarvik.h"
#include "TarvikBasedIo.h"
#include "TarvikBasedUsbIo.h"
#include "Tevra.h"
#include "VirtualClock.h"
#include "help.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

using namespace krvtest;

namespace {

using Writes = std::vector<std::pair<uint16_t, uint16_t>>;
using Texts = std::vector<std::string>;

// A string database with every text set to NotSet except the camera id, which holds `id` in
// decimal.
CamInfo::StrDb strDb(uint16_t id) {
    CamInfo::StrDb db = CamInfo::GetNoOpDb();
    for (auto& text : db.Texts) text = CamInfo::NotSet;
    db.Texts[CamInfo::StrDb_CameraId] = std::to_string(id);
    return db;
}

// Each test gets a temporary home with the wide configuration, a captured log and the virtual
// clock. The library's sleeps and time readings follow that clock, so `slept` and `advance`
// measure and move them.
struct Gen2Test : ::testing::Test {
    zanttest::ScopedHome home;
    ScopedLogCapture log;
    VirtualClock clock;

    // The sample rows, with multi-output rows whose column total fits each output's half:
    // TotalColumns = imaging columns + 2 x (clamp + pre-region skip).
    void SetUp() override { writeWideConfig(home.prefix()); }

    // With `wholeImageRows`, the Quelm row has two switchable outputs and the Tevra row four.
    static void writeWideConfig(const std::string& prefix, const std::string& preflashMs = "0",
                                bool wholeImageRows = false) {
        // writeSampleConfig writes the base files. kvnmatrix.txt is then written again with the
        // changed rows.
        writeSampleConfig(prefix);
        std::vector<std::string> rows;
        for (SampleCamera camera : sampleCameras()) {
            if (wholeImageRows && camera.id == 330) {
                camera.numAdOutputs = 2;
                camera.dualSwitching = true;
            }
            if (wholeImageRows && camera.id == 412) camera.numAdOutputs = 4;
            std::vector<std::string> cells = matrixRowCells(camera);
            cells[39] = preflashMs;  // IRPreflashTime
            // For Tarvik's 2048 imaging columns this gives 2048 + 2 x (8 + 4) = 2072, with 8 clamp
            // and 4 skipped columns on each side. One-output rows keep the sample total.
            if (camera.numAdOutputs > 1) cells[9] = std::to_string(camera.imagingColumns + 2 * (8 + 4));
            rows.push_back(joinCells(cells));
        }
        writeCfgFile(prefix, "kvnmatrix.txt", matrixText(rows));
    }

    std::shared_ptr<KorvelCameraSim> plug(uint16_t product, uint16_t id, uint16_t revision,
                                          bool idInStrDb = true) {
        // Every simulated camera sits at USB address 5, which the tests pass to OpenConnection as
        // "5". A second camera therefore needs fu::reset first.
        auto sim = fu::plug(std::make_shared<KorvelCameraSim>(product, 5, id, revision));
        if (idInStrDb) sim->storeStrDb(strDb(id));
        return sim;
    }
    // A 100 x 100 region from the corner, and the one-output frame the camera sends for it.
    template <class Cam>
    void region(Cam& cam, KorvelCameraSim& sim, uint16_t rows = 100, uint16_t cols = 100) {
        cam.SetRoiStartRow(0);
        cam.SetRoiStartCol(0);
        cam.SetRoiNumRows(rows);
        cam.SetRoiNumCols(cols);
        uint16_t camRows = 0;
        uint16_t camCols = 0;
        cam.ExposureAndGetImgRC(camRows, camCols);
        // camCols - cols is the count of latency values before each row: the camera's row width
        // less the region's columns.
        sim.frame = singleOutputFrame(camRows, cols, camCols - cols);
    }
    // Opens and initialises the camera at id 270, revision 109, with the 100 x 100 region.
    template <class Cam>
    void openWithRegion(Cam& cam, KorvelCameraSim& sim) {
        cam.OpenConnection("usb", "5", 109, 270);
        cam.Init();
        region(cam, sim);
    }
    // The pattern values of `images` copies of a rows x cols image, row by row. This is what a
    // correctly assembled read must equal.
    static std::vector<uint16_t> expected(int rows, int cols, int images = 1) {
        std::vector<uint16_t> values;
        for (int k = 0; k < images; ++k) {
            for (int i = 0; i < rows; ++i) {
                for (int j = 0; j < cols; ++j) values.push_back(pattern(i, j));
            }
        }
        return values;
    }
    // The timeouts of the bulk transfers recorded since the last clearTransfers, in order.
    static std::vector<unsigned> bulkTimeouts() {
        std::vector<unsigned> found;
        for (const fu::Transfer& t : fu::transfers()) {
            if (t.kind == fu::Transfer::Kind::Bulk) found.push_back(t.timeoutMs);
        }
        return found;
    }
    // True when any recorded write went to register `reg`, whatever its value.
    static bool wrote(const KorvelCameraSim& sim, uint16_t reg) {
        for (const auto& w : sim.writes) {
            if (w.first == reg) return true;
        }
        return false;
    }
};

// The simulated camera's USB link, raising a standard exception on every request once armed
// (as a driver or an allocation under the transport may).
class ThrowingUsb : public ForwardingUsb {
public:
    using ForwardingUsb::ForwardingUsb;
    // Setting this arms the link: each overridden call rethrows it before reaching the inner link,
    // and nullptr lets calls through.
    std::exception_ptr error;

    uint16_t ReadReg(uint16_t reg) override {
        raise();
        return inner_->ReadReg(reg);
    }
    void WriteReg(uint16_t reg, uint16_t value) override {
        raise();
        inner_->WriteReg(reg, value);
    }
    void GetStatus(uint8_t* buffer, uint32_t length) override {
        raise();
        inner_->GetStatus(buffer, length);
    }
    void UsbRequestIn(uint8_t r, uint16_t i, uint16_t v, uint8_t* d, uint32_t n) override {
        raise();
        inner_->UsbRequestIn(r, i, v, d, n);
    }
    void UsbRequestOut(uint8_t r, uint16_t i, uint16_t v, const uint8_t* d, uint32_t n) override {
        raise();
        inner_->UsbRequestOut(r, i, v, d, n);
    }

private:
    void raise() const {
        if (error) std::rethrow_exception(error);
    }
};

// A Tarvik whose front end talks to the simulated camera through ThrowingUsb.
class TarvikOnThrowingUsb : public Tarvik {
public:
    std::shared_ptr<ThrowingUsb> usb;

protected:
    // Replaces the camera's I/O so that its USB link is a ThrowingUsb the test can reach through
    // `usb`.
    void MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) override {
        struct Io : TarvikBasedIo {
            Io(CamModel::InterfaceType t, const std::string& address, std::shared_ptr<ThrowingUsb>& link)
                : TarvikBasedIo(t, address) {
                m_CamIo.reset();  // one open handle at a time
                // `link` refers to the camera's `usb` member, so the test arms the same object
                // this I/O sends through.
                link = std::make_shared<ThrowingUsb>(
                    std::make_shared<GenOneLinuxUSB>(static_cast<uint16_t>(std::stoi(address))));
                m_CamIo = std::make_shared<TarvikBasedUsbIo>(link);
            }
        };
        camIo = std::make_shared<Io>(type, DeviceAddr, usb);
    }
};

// Each listed operation runs once per failure with the link armed. The library must turn every
// standard exception into a runtime_error whose text starts with "libkorvel:". std::system_error
// is itself a runtime_error, so for it only the prefix check tells a wrapped error from one passed
// through. An unwrapped bad_alloc or length_error reaches the second handler.
TEST_F(Gen2Test, StandardErrorsUnderAModelLeaveAsTheLibrarys) {
    auto sim = plug(0x0020, 270, 109);
    TarvikOnThrowingUsb cam;
    cam.OpenConnection("usb", "5", 109, 270);
    cam.Init();
    const struct {
        const char* name;
        std::function<void()> operation;
    } cases[] = {
        {"GetStatus", [&] { cam.GetStatus(); }},
        {"GetImagingStatus", [&] { cam.GetImagingStatus(); }},
        {"StartExposure", [&] { cam.StartExposure(0.1, true); }},
        {"GetTempHeatsink", [&] { cam.GetTempHeatsink(); }},
        {"GetCoolerDrive", [&] { cam.GetCoolerDrive(); }},
        {"WriteReg", [&] { cam.WriteReg(12, 0); }},
        {"GetFilterWheelPos", [&] { cam.GetFilterWheelPos(); }},
        {"ReadStrDatabase", [&] { cam.ReadStrDatabase(); }},
        {"Init", [&] { cam.Init(); }},
        {"Reset", [&] { cam.Reset(); }},
    };
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_such_device), "usb")),
        std::make_exception_ptr(std::bad_alloc()),
        std::make_exception_ptr(std::length_error("vector::_M_default_append")),
    };
    for (const auto& c : cases) {
        for (const std::exception_ptr& failure : failures) {
            cam.usb->error = failure;
            try {
                c.operation();
                ADD_FAILURE() << c.name << ": nothing thrown";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("libkorvel:", 0), 0u) << c.name << ": " << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << c.name << ": bare standard exception: " << e.what();
            }
            // Disarmed after every case so the next operation starts on a working link.
            cam.usb->error = nullptr;
        }
    }
    // The camera keeps working once the link does.
    EXPECT_NO_THROW(cam.GetStatus());
}

TEST_F(Gen2Test, TarvikOpensFromItsRecordAndStartsInSingleReadout) {
    auto sim = plug(0x0020, 270, 109);
    FindDeviceUsb finder;
    // The discovery record carries the device address as its "address=" item; here that is 5,
    // where plug put the camera.
    const std::string record = finder.Find();
    const std::string address = help::GetItemFromFindStr(record, "address=");
    ASSERT_EQ(address, "5");

    Tarvik cam;
    cam.OpenConnection("usb", address, 109, 270);
    bool logged = false;
    for (const std::string& text : log.texts("info")) logged |= text.rfind("Successfully created connected to camera:\n", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(cam.GetDualReadout());  // as configured, until Init
    // 0x0021 is stored before Init so the test can watch Init clear one bit of register 59 and set
    // another.
    sim->registers[59] = 0x0021;
    cam.Init();
    EXPECT_FALSE(cam.GetDualReadout());
    EXPECT_EQ(sim->registers[12] & 0x0008, 0);
    EXPECT_EQ(sim->registers[59], 0x0011);  // interline bit cleared, then the Tarvik bit set
    EXPECT_EQ(sim->registers[45], 270);
    EXPECT_EQ(cam.GetModel(), "Tarvik-" + sampleCamera(270).model);
}

TEST_F(Gen2Test, ConverterDefaultsAndIdentityAtOpen) {
    auto sim = plug(0x0020, 270, 109);
    CamInfo::StrDb db = strDb(270);
    db.Texts[CamInfo::StrDb_DefaultGainLeft] = "17";
    db.Texts[CamInfo::StrDb_DefaultOffsetLeft] = "70000";  // not a 16-bit number: the matrix value stays
    sim->storeStrDb(db);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    cam.Init();
    EXPECT_EQ(cam.GetAdcGain(0, 0), 17);
    // The single warning is for the offset text 70000, which does not fit in 16 bits, while the
    // gain text 17 is taken.
    EXPECT_EQ(log.texts("warn").size(), 1u);

    // A wrong id refuses the open; the same object then opens with the right one.
    cam.CloseConnection();
    // After CloseConnection the same object is opened expecting id 53. The camera reports 270, so
    // the open fails with code 0, and the next open with 270 succeeds.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.OpenConnection("usb", "5", 109, 53); }), "Tarvik",
                              "Error: Expected camera id of 53. Read from camera id of 270", 0));
    cam.OpenConnection("usb", "5", 109, 270);
    cam.Init();
}

TEST_F(Gen2Test, QuelmTakesConverterDefaultsFromRegisters) {
    // A Quelm without the id in its string database. Registers 26 and 46 hold the converter
    // defaults that Init reads.
    auto sim = plug(0x0030, 330, 110, false);
    sim->registers[26] = 0x2C0B;
    sim->registers[46] = 0x2C0A;
    Quelm cam;
    cam.OpenConnection("usb", "5", 110, 330);
    for (const std::string& text : log.texts("info")) EXPECT_EQ(text.find("Successfully created"), std::string::npos);
    cam.Init();
    EXPECT_EQ(cam.GetAdcGain(0, 0), 11);
    EXPECT_EQ(cam.GetAdcOffset(0, 0), 5);
    // Quelm's Init never writes register 45, whereas the Tarvik Init leaves the camera id there.
    EXPECT_FALSE(wrote(*sim, 45));
    cam.SetFanMode(Krv::FanMode_Medium, false);
    EXPECT_EQ(sim->registers[25], 25000);
}

TEST_F(Gen2Test, StartWritesTheExposureAndClampsTheDuration) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    openWithRegion(cam, *sim);
    sim->writes.clear();
    // The exposure goes out in registers 5 and 4, and the last write is the start command,
    // register 0 set to 1.
    cam.StartExposure(1.0, true);
    EXPECT_EQ(sim->registers[5], 30986);
    EXPECT_EQ(sim->registers[4], 11);
    EXPECT_EQ(sim->writes.back(), (std::pair<uint16_t, uint16_t>{0, 1}));
    std::vector<uint16_t> image;
    cam.GetImage(image);

    log.sink().lines.clear();
    cam.StartExposure(0, false);
    EXPECT_EQ(sim->registers[5], 10);
    cam.GetImage(image);
    cam.StartExposure(6000, true);
    // Out-of-range durations are clamped with a warning: 0 s becomes 1e-05 s, which puts 10 in
    // register 5, and 6000 s becomes 5712.3 s. The log was cleared first, so only these two
    // warnings remain.
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input exposure duration from 0 to 1e-05",
                                        "Changing input exposure duration from 6000 to 5712.3"}));
    cam.StopExposure(true);
}

TEST_F(Gen2Test, ResetsAroundTheImagingRegistersByModelAndRevision) {
    // Counts the writes of 2 to register 1 during one StartExposure, then stops the exposure and
    // unplugs the sim with fu::reset so the next camera can be plugged at address 5. Tarvik and
    // OskaF at revision 108 write it twice and Tarvik at 109 never does; Tevra at 110 writes it
    // twice.
    const auto resetsAtStart = [&](auto& cam, uint16_t product, uint16_t id, uint16_t rev) {
        auto sim = plug(product, id, rev);
        cam.OpenConnection("usb", "5", rev, id);
        cam.Init();
        region(cam, *sim);
        if (id == 412) {  // centred and symmetric: the full frame
            cam.SetRoiNumRows(3000);
            cam.SetRoiStartCol(4);
            cam.SetRoiNumCols(3000);
        }
        sim->writes.clear();
        cam.StartExposure(0.001, true);
        int resets = 0;
        for (const auto& w : sim->writes) resets += w == std::pair<uint16_t, uint16_t>{1, 2};
        cam.StopExposure(true);
        fu::reset();
        return resets;
    };
    {
        Tarvik t108;
        EXPECT_EQ(resetsAtStart(t108, 0x0020, 270, 108), 2);
    }
    {
        Tarvik t109;
        EXPECT_EQ(resetsAtStart(t109, 0x0020, 270, 109), 0);
    }
    {
        OskaF f108;
        EXPECT_EQ(resetsAtStart(f108, 0x0020, 300, 108), 2);
    }
    {
        Tevra tevra;
        EXPECT_EQ(resetsAtStart(tevra, 0x0020, 412, 110), 2);
    }
}

// While the camera never shows flushing, StartExposure waits exactly 3 s on the virtual clock
// (3000000 in slept's units) and then refuses with status 0.
TEST_F(Gen2Test, ACameraThatNeverFlushesIsNotExposed) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    openWithRegion(cam, *sim);
    sim->neverFlushes = true;
    const uint64_t before = clock.slept();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StartExposure(1.0, true); }), "CamGen2Base",
                              "Invalid image status, 0, for starting an exposure", 4));
    EXPECT_EQ(clock.slept() - before, 3000000u);
}

// The same 3 s wait on the real clock, without Init. CheckAndWaitForStatus for flushing returns
// false after at least 3 s of steady time, and 10 s is the upper bound allowed.
TEST(Gen2RealClock, FlushingWaitLastsThreeSeconds) {
    zanttest::ScopedHome home;
    Gen2Test::writeWideConfig(home.prefix());
    ScopedLogCapture log;
    auto sim = fu::plug(std::make_shared<KorvelCameraSim>(0x0020, 5, 270, 109));
    sim->storeStrDb(strDb(270));
    Tarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    sim->neverFlushes = true;
    Krv::Status last = Krv::Status_Idle;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cam.CheckAndWaitForStatus(Krv::Status_Flushing, last));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 10.0);
}

// The vector already has the region's size, so the read must keep its data pointer and overwrite
// the 7s in place.
TEST_F(Gen2Test, ImageCycleWritesInPlaceWithTheReadBound) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    openWithRegion(cam, *sim);
    std::vector<uint16_t> image(100 * 100, 7);
    const uint16_t* data = image.data();

    cam.StartExposure(1.0, true);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    // Advancing 1.1 s on the virtual clock passes the 1.0 s exposure, so the status turns to image
    // ready.
    clock.advance(1100000);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_ImageReady);
    fu::clearTransfers();
    cam.GetImage(image);
    EXPECT_EQ(image, expected(100, 100));
    EXPECT_EQ(image.data(), data);
    // With the exposure already over, every bulk transfer gets 10021 ms. After a fresh 5 s start
    // the first one gets 15021, which is 10021 plus the 5000 ms still ahead.
    for (unsigned t : bulkTimeouts()) EXPECT_EQ(t, 10021u);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    // Right after the command the whole exposure is still ahead.
    cam.StartExposure(5.0, true);
    fu::clearTransfers();
    cam.GetImage(image);
    ASSERT_FALSE(bulkTimeouts().empty());
    EXPECT_EQ(bulkTimeouts().front(), 15021u);

    // With a trigger on, a trigger may come at any time: the transport's own bound.
    cam.SetExternalTrigger(true, Krv::TriggerMode_ExternalReadoutIo, Krv::TriggerType_Each);
    cam.StartExposure(1.0, true);
    fu::clearTransfers();
    cam.GetImage(image);
    // With the trigger on, the first bulk timeout no longer follows the 1.0 s exposure.
    EXPECT_EQ(bulkTimeouts().front(), 11100000u);
}

TEST_F(Gen2Test, StatusErrorsOfTheCamera) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    // 0x0084 sets the pattern bit 0x0080 and the data-error bit 0x0004. Together with the flushing
    // bit 0x0010, register 91 reads 0x0094 = 148, the value in the error, and one error line is
    // logged.
    sim->extraStatus = 0x0084;
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetImagingStatus(); }), "KorvelCam",
                              "Camera Pattern Error Bit Set. Status reg = 148", 2));
    EXPECT_TRUE(log.texts("error").size() == 1u);
    // The data-error bit alone is logged, not thrown: 0x0004 | 0x0010 = 20, and the status still
    // reads as flushing.
    sim->extraStatus = 0x0004;
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);
    EXPECT_EQ(log.texts("error").back(), "Status_DataError; status register = 20");
}

// Three images without bulk download come one per GetImage call. With bulk download, a single
// GetImage returns all three images, 3 x 40 x 40 values, and the camera is flushing again after
// either.
TEST_F(Gen2Test, SequencesWithAndWithoutBulkDownload) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    cam.Init();
    region(cam, *sim, 40, 40);
    cam.SetImageCount(3);
    cam.SetBulkDownload(false);
    cam.StartExposure(0.5, true);
    std::vector<uint16_t> image;
    for (int k = 0; k < 3; ++k) {
        cam.GetImage(image);
        EXPECT_EQ(image, expected(40, 40));
    }
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    cam.SetBulkDownload(true);
    cam.StartExposure(0.5, true);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(40, 40, 3));
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);
}

TEST_F(Gen2Test, StoppingAnExposure) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    openWithRegion(cam, *sim);
    std::vector<uint16_t> image;

    cam.StartExposure(10.0, true);
    cam.StopExposure(true);
    // A digitizing stop writes 0x0080 to register 1, and the image is still read whole afterwards.
    EXPECT_EQ(sim->registers[1], 0x0080);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(100, 100));

    cam.StartExposure(10.0, true);
    cam.StopExposure(false);  // read and dropped
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    cam.StartExposure(10.0, true);
    // With neverDone the camera never frees its data, so the non-digitizing stop waits out 100 s
    // and fails. Reset then ends the stuck exposure.
    sim->neverDone = true;
    const uint64_t before = clock.slept();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StopExposure(false); }), "KorvelCam",
                              "Stop image no digitize failed.  Camera has not freed image data in 100 seconds.", 1));
    EXPECT_EQ(clock.slept() - before, 100000000u);  // 1000 pauses of 100 ms
    sim->neverDone = false;
    cam.Reset();

    // After Reset no exposure is running, so a digitizing stop has nothing to read. In TDI mode
    // the normal-mode stop is refused outright.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StopExposure(true); }), "KorvelCam",
                              "Error exposure never started, thus no image to digitize", 4));
    cam.SetCameraMode(Krv::CameraMode_TDI);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StopExposure(false); }), "KorvelCam",
                              "Error: StopExposureModeNorm camera is not in normal mode", 4));
}

TEST_F(Gen2Test, AShortReadFailsAndTheNextExposureWorks) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    openWithRegion(cam, *sim);
    std::vector<uint16_t> image;
    cam.StartExposure(0.1, true);
    // Armed after the start so that it is the image read that comes up short. The failed read
    // cancels the transfer once, and the latency-removal handler logs its error line.
    sim->shortBy = 2;
    const int cancels = sim->cancels;
    EXPECT_TRUE(contains(thrownText([&] { cam.GetImage(image); }), ":1"));
    EXPECT_EQ(sim->cancels, cancels + 1);
    bool logged = false;
    for (const std::string& t : log.texts("error")) logged |= t == "Removing AD latency pixels in exception handler";
    EXPECT_TRUE(logged);

    cam.StartExposure(0.1, true);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(100, 100));

    // A silent camera fails the read at once, and the camera exposes again afterwards.
    cam.StartExposure(0.1, true);
    sim->silent = true;
    EXPECT_THROW(cam.GetImage(image), std::runtime_error);
    sim->silent = false;
    cam.StartExposure(0.1, true);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(100, 100));
}

TEST_F(Gen2Test, DualReadoutNeedsCentredColumns) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    cam.Init();
    cam.SetDualReadout(true);
    cam.SetRoiNumRows(10);
    struct Case {
        uint16_t start;
        uint16_t cols;
        bool centred;
    };
    // 2048 imaging columns in a row of 2072 with 8 clamp columns: the centre is 1028 columns after
    // the clamp columns. The default region (start 4, all 2048 columns) is centred.
    EXPECT_TRUE(cam.AreColsCentered());
    // The row centre lies 1028 columns after the clamp columns, and start + cols / 2 must come to
    // it. 4 + 1024 = 1028 and 504 + 524 = 1028 pass, and 504 + 524.5 = 1028.5 for 1049 columns
    // passes too. 504 + 525.5 = 1029.5, 500 + 524 = 1024 and 1024 + 5 fail.
    for (const Case& c : {Case{4, 2048, true}, Case{504, 1048, true}, Case{504, 1049, true},
                          Case{504, 1051, false}, Case{500, 1048, false}, Case{1024, 10, false}}) {
        cam.SetRoiStartCol(c.start);
        cam.SetRoiNumCols(c.cols);
        EXPECT_EQ(cam.AreColsCentered(), c.centred) << c.start << "/" << c.cols;
    }
    sim->writes.clear();
    // The refusal comes before any register write, so the off-centre region (1024, 10) left by the
    // loop never reaches the camera.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StartExposure(1.0, true); }), "Tarvik",
                              "Colmns not centered on dual readout system: ; start col = 1024; # roi cols = 10", 6));
    EXPECT_TRUE(sim->writes.empty());

    Tarvik old;
    // Unplugs the revision 109 sim so the revision 108 camera can be plugged at the same address.
    fu::reset();
    plug(0x0020, 270, 108);
    old.OpenConnection("usb", "5", 108, 270);
    old.Init();
    // Revision 108 does not support dual readout: turning it on is refused, while turning it off
    // is accepted.
    EXPECT_FALSE(old.IsDualReadoutSupported());
    EXPECT_TRUE(isKorvelError(thrownText([&] { old.SetDualReadout(true); }), "Tarvik",
                              "Dual read out not supported on this camera", 6));
    old.SetDualReadout(false);
}

TEST_F(Gen2Test, TevraRegionMustBeCentredAndSymmetric) {
    plug(0x0020, 412, 110);
    Tevra cam;
    cam.OpenConnection("usb", "5", 110, 412);
    // The region must leave equal margins on both sides of 2048. 0 + 2048 fills it, and 1 + 2046
    // leaves 1 on each side. 1 + 2047 leaves 1 and 0, and a zero size fails.
    EXPECT_TRUE(cam.IsRoiCenteredAndSymmetric(2048, 0, 2048));
    EXPECT_TRUE(cam.IsRoiCenteredAndSymmetric(2048, 1, 2046));
    EXPECT_FALSE(cam.IsRoiCenteredAndSymmetric(2048, 1, 2047));
    EXPECT_FALSE(cam.IsRoiCenteredAndSymmetric(2048, 1024, 0));
    // Rows 1 to 2997 leave one row above and two below of 3000, so StartExposure refuses the
    // region.
    cam.SetRoiStartRow(1);
    cam.SetRoiNumRows(2997);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StartExposure(1.0, true); }), "Tevra",
                              "Invaild roi: ccd imaging rows = 3000; start row = 1; # roi rows = 2997", 6));
    // Two outputs are not a Tevra readout.
    std::vector<uint16_t> image(4);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.FixImgFromCamera(std::vector<uint16_t>(8), image, 1, 4); }),
                              "Tevra", "Invaild number of ad ouputs = 2", 6));
}

TEST_F(Gen2Test, CapacitiesAndFans) {
    auto sim = plug(0x0020, 300, 109);
    OskaF oskaF;
    oskaF.OpenConnection("usb", "5", 109, 300);
    EXPECT_EQ(oskaF.GetAvailableMemory(), 32768);
    EXPECT_EQ(oskaF.GetNumAds(), 2);
    EXPECT_EQ(oskaF.GetIlluminationMask(), 0xFFFF);
    EXPECT_EQ(oskaF.GetNumAdChannels(), 2);
    EXPECT_EQ(oskaF.GetCoolerDrive(), 0.0);  // drive 0 is below the offset
    oskaF.SetFanMode(Krv::FanMode_Medium, false);
    EXPECT_EQ(oskaF.GetFanMode(), Krv::FanMode_Medium);
    EXPECT_EQ(oskaF.ReadReg(25), 56206);
    // The cooler drive sits in status block bytes 4 and 5, low byte first. 60000 there reads as
    // 100 %, while 0 read as 0 % above.
    sim->statusBlock[4] = 60000 & 0xFF;  // the cooler drive at its maximum
    sim->statusBlock[5] = 60000 >> 8;
    EXPECT_EQ(oskaF.GetCoolerDrive(), 100.0);

    Tarvik tarvik;
    Tevra tevra;
    Quelm quelm;
    // Channel counts come from objects never opened, so they need no connection.
    EXPECT_EQ(tarvik.GetNumAdChannels(), 1);
    EXPECT_EQ(quelm.GetNumAdChannels(), 1);
    EXPECT_EQ(tevra.GetNumAdChannels(), 2);
    tarvik.SetFanMode(Krv::FanMode_High, false);  // no fan, not even connected: nothing happens
    EXPECT_EQ(tarvik.GetFanMode(), Krv::FanMode_Off);
    EXPECT_EQ(tevra.GetFanMode(), Krv::FanMode_Off);
}

// A Tarvik that runs the infrared pre-flash before each exposure.
class FlashingTarvik : public Tarvik {
public:
    // preFlashOn is set in the constructor so every StartExposure runs the pre-flash first.
    FlashingTarvik() { preFlashOn = true; }
};

TEST_F(Gen2Test, PreFlashRunsBeforeTheExposureAndRestoresTheCamera) {
    // An IR pre-flash time of 20 ms in every matrix row; the later checks rely on that 0.02 s.
    writeWideConfig(home.prefix(), "20");
    auto sim = plug(0x0020, 270, 109);
    FlashingTarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    cam.Init();
    region(cam, *sim);
    cam.SetExternalTrigger(true, Krv::TriggerMode_ExternalReadoutIo, Krv::TriggerType_Each);
    // The strobe value before the flash, which the flash must put back.
    const uint16_t strobe = sim->registers[23];
    sim->writes.clear();
    cam.StartExposure(1.0, true);

    // The index of the first recorded write of `value` to `reg`, or -1 if there is none. Comparing
    // indices checks the order of the writes.
    const auto at = [&](uint16_t reg, uint16_t value) {
        const auto found = std::find(sim->writes.begin(), sim->writes.end(), std::make_pair(reg, value));
        return found == sim->writes.end() ? -1 : static_cast<int>(found - sim->writes.begin());
    };
    EXPECT_GE(at(3, static_cast<uint16_t>(sim->registers[3] | 0x0202)), 0);  // both flash bits were set
    EXPECT_EQ(sim->registers[3] & 0x0202, 0);
    EXPECT_LT(at(2, 0), at(23, 1873));  // trigger off, then the strobe at 0.02 s
    EXPECT_LT(at(23, 1873), at(5, 52634));  // 0.07 s of dark exposure
    EXPECT_LT(at(5, 52634), at(0, 2));
    EXPECT_LT(at(0, 2), at(2, 0x0200));  // then the trigger back on
    // After a good flash the strobe register is back to its earlier value, and the last write is
    // the real exposure's start command.
    EXPECT_EQ(sim->registers[23], strobe);
    EXPECT_EQ(sim->writes.back(), (std::pair<uint16_t, uint16_t>{0, 1}));
    std::vector<uint16_t> image;
    cam.GetImage(image);
    EXPECT_EQ(image, expected(100, 100));

    // The flash never ends: the camera is put back before the error goes on.
    sim->neverFlushes = true;
    const uint64_t before = clock.slept();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.ExectuePreFlash(); }), "KorvelCam",
                              "Preflash dark image failed to finish.", 1));
    // The failing flash sleeps 20 ms once, then 1001 pauses of 20 ms: 20000 + 20020000 before
    // giving up. The flash bits, the trigger bit 0x0200 and the strobe are restored before the
    // error leaves.
    EXPECT_EQ(clock.slept() - before, 20000u + 1001u * 20000u);
    EXPECT_EQ(sim->registers[3] & 0x0202, 0);
    EXPECT_EQ(sim->registers[2] & 0x0200, 0x0200);
    EXPECT_EQ(sim->registers[23], strobe);
}

TEST_F(Gen2Test, OversizedTransfersAreRefusedBeforeAnything) {
    auto sim = plug(0x0020, 412, 110);
    Tevra cam;
    cam.OpenConnection("usb", "5", 110, 412);
    cam.Init();
    cam.SetRoiNumRows(3000);
    cam.SetRoiStartCol(4);
    cam.SetRoiNumCols(3000);
    // 3000 rows x 3006 columns x 300 images is 2,705,400,000 values.
    cam.SetImageCount(300);  // 3000 x 3000 x 300 values: more than one transfer can count
    const std::size_t setups = sim->imageSetups.size();
    sim->writes.clear();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.StartExposure(1.0, true); }), "CamGen2Base",
                              "Invalid image size r = 3000, c = 3006 , # imgs = 300", 6));
    // No image setup and no register write: the size is refused before anything reaches the
    // camera.
    EXPECT_EQ(sim->imageSetups.size(), setups);
    EXPECT_TRUE(sim->writes.empty());
}

TEST_F(Gen2Test, WheelNeedsToBeOpened) {
    plug(0x0020, 270, 108);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 108, 270);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.FilterWheelOpen(Tarvik::FW_UNKNOWN_TYPE); }), "Tarvik",
                              "FilterWheelOpen failed.  Invalid input type.", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.SetFilterWheelPos(1); }), "Tarvik",
                              "SetFilterWheelPos failed.  No filter wheel connected", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetFilterWheelPos(); }), "Tarvik",
                              "GetFilterWheelPos failed.  No filter wheel connected", 6));
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_NotConnected);

    // A type outside the table has no positions: every target is refused, nothing written.
    cam.FilterWheelOpen(static_cast<Tarvik::FilterWheelType>(9));
    // An unknown type 9 still opens, with zero positions, so every target including 0 is refused.
    EXPECT_EQ(cam.GetFilterWheelMaxPositions(), 0);
    EXPECT_EQ(cam.GetFilterWheelName(), "Unknown");
    EXPECT_THROW(cam.SetFilterWheelPos(0), std::runtime_error);
}

TEST_F(Gen2Test, WheelMovesOnOldFirmwareByTheEstimate) {
    auto sim = plug(0x0020, 270, 108);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 108, 270);
    cam.FilterWheelOpen(Tarvik::FW_EIGHT_POSITION);
    EXPECT_EQ(cam.GetFilterWheelMaxPositions(), 8);
    EXPECT_EQ(cam.GetFilterWheelName().size(), 8u);
    // Register 59's high byte holds the wheel position and its low byte is kept: 0x0635 becomes
    // 0x0135 for target 1. On revision 108 the move 6 to 7 to 0 to 1 is judged by time, so the
    // wheel is moving at 1.69 s and ready at 1.71 s.
    sim->registers[59] = 0x0635;
    cam.SetFilterWheelPos(1);  // 6 to 7, 7 to 0, 0 to 1: 1.7 s
    EXPECT_EQ(sim->registers[59], 0x0135);
    clock.advance(1690000);
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Moving);
    clock.advance(20000);
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Ready);

    // A target equal to the current position needs no move, so the wheel is ready at once.
    cam.SetFilterWheelPos(1);  // already there
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Ready);
    sim->registers[59] = 0x0035;
    cam.SetFilterWheelPos(5);
    EXPECT_EQ(sim->registers[59], 0x0535);
    sim->registers[59] = 0x0735;
    cam.SetFilterWheelPos(2);
    EXPECT_EQ(sim->registers[59], 0x0235);

    sim->writes.clear();
    // Eight positions run from 0 to 7, so 8 is refused. With six positions, 6 is refused. Neither
    // refusal writes anything.
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.SetFilterWheelPos(8); }), "Tarvik",
                              "SetFilterWheelPos failed.  Invalid position 8", 6));
    cam.FilterWheelOpen(Tarvik::FW_SIX_POSITION);
    EXPECT_THROW(cam.SetFilterWheelPos(6), std::runtime_error);
    EXPECT_TRUE(sim->writes.empty());

    // Closing the camera keeps the wheel; closing the wheel disconnects it.
    cam.CloseConnection();
    // The six-position wheel outlives CloseConnection; only FilterWheelClose disconnects it.
    EXPECT_EQ(cam.GetFilterWheelMaxPositions(), 6);
    cam.FilterWheelClose();
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_NotConnected);
}

TEST_F(Gen2Test, WheelStatusComesFromTheCameraOnNewFirmware) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    cam.OpenConnection("usb", "5", 109, 270);
    cam.FilterWheelOpen(Tarvik::FW_EIGHT_POSITION);
    cam.SetFilterWheelPos(3);
    // On revision 109 the status follows bit 0x0200 of register 91, not time. The wheel is still
    // moving after 10 s while the bit is set and ready as soon as it clears.
    sim->extraStatus = 0x0200;
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Moving);
    clock.advance(10000000);
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Moving);
    sim->extraStatus = 0;
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Ready);
}

TEST(Gen2RealClock, OneWheelStepTakesNineTenthsOfASecond) {
    zanttest::ScopedHome home;
    Gen2Test::writeWideConfig(home.prefix());
    ScopedLogCapture log;
    auto sim = fu::plug(std::make_shared<KorvelCameraSim>(0x0020, 5, 270, 108));
    sim->storeStrDb(strDb(270));
    Tarvik cam;
    cam.OpenConnection("usb", "5", 108, 270);
    cam.FilterWheelOpen(Tarvik::FW_SIX_POSITION);
    // The real clock against the camera's own timing: one step from position 0 to 1 is expected to
    // take 0.9 s.
    const auto start = std::chrono::steady_clock::now();
    cam.SetFilterWheelPos(1);
    EXPECT_EQ(cam.GetFilterWheelStatus(), Krv::FilterWheelStatus_Moving);
    EXPECT_TRUE(zanttest::waitUntil([&] { return cam.GetFilterWheelStatus() == Krv::FilterWheelStatus_Ready; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The camera's stopwatch adds half a millisecond to each reading (it rounds to the
    // millisecond), so the move may end that much before 0.9 s of steady time.
    EXPECT_GE(seconds, 0.899);
    EXPECT_LT(seconds, 3.0);
}

// With the log sink failing, destroying an open camera must still let no exception out.
TEST_F(Gen2Test, DestructorLetsNothingOut) {
    plug(0x0020, 270, 109);
    auto cam = std::make_unique<Tarvik>();
    cam->OpenConnection("usb", "5", 109, 270);
    log.sink().failWith = "sink down";
    EXPECT_NO_THROW(cam.reset());
}

}  // namespace

namespace {

// The whole image of a region: every column the camera read, and 0 where it read none (the last
// column of an odd two-output region).
std::vector<uint16_t> wholeImage(int rows, int cols, int readCols, int images = 1) {
    std::vector<uint16_t> values;
    for (int k = 0; k < images; ++k) {
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) values.push_back(j < readCols ? pattern(i, j) : 0);
        }
    }
    return values;
}

// A Quelm status record over HTTP: eleven big-endian words, the fetch count, the flag.
std::string quelmStatusRecord(uint16_t status) {
    // 27 bytes: eleven two-byte words, then the fetch count and the flag. The status fills bytes
    // 12 and 13, high byte first, which makes it the seventh word.
    std::string record(27, '\0');
    record[12] = static_cast<char>(status >> 8);
    record[13] = static_cast<char>(status & 0xFF);
    return record;
}

}  // namespace

TEST_F(Gen2Test, DualReadoutImagesAreWholeThroughGetImage) {
    writeWideConfig(home.prefix(), "0", true);
    // Each camera in dual readout: its region's frame in two-output order, read and put together.
    const auto readDual = [&](auto& cam, KorvelCameraSim& sim) {
        // Each camera is switched to dual readout first. The assert stops at once if its current
        // region is not centred, since the read below would then be refused.
        cam.SetDualReadout(true);
        ASSERT_TRUE(cam.AreColsCentered());
        const int rows = cam.GetRoiNumRows();
        const int cols = cam.GetRoiNumCols();
        uint16_t camRows = 0;
        uint16_t camCols = 0;
        cam.ExposureAndGetImgRC(camRows, camCols);
        const int readCols = cols / 2 * 2;  // an odd column count reads one column fewer
        // The latency count is the camera row width less the columns actually read, not less the
        // region's columns.
        sim.frame = dualOutputFrame(camRows, cols, camCols - readCols);
        cam.StartExposure(0.01, true);
        std::vector<uint16_t> image;
        cam.GetImage(image);
        EXPECT_EQ(image, wholeImage(rows, cols, readCols));
        EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);
    };
    {
        // Tarvik: the default region, the whole sensor.
        auto sim = plug(0x0020, 270, 109);
        Tarvik cam;
        cam.OpenConnection("usb", "5", 109, 270);
        cam.Init();
        EXPECT_EQ(cam.GetRoiStartCol(), 4);
        EXPECT_EQ(cam.GetRoiNumCols(), 2048);
        readDual(cam, *sim);
        // The imaging registers: each half skips the pre-region columns and reads to the centre.
        EXPECT_EQ(sim->registers[14], 4);
        // Register 16 is 0 for both cameras in dual readout.
        EXPECT_EQ(sim->registers[16], 0);
    }
    fu::reset();
    {
        // Quelm: a narrower centred region of an odd column count. The row of 3350 columns has
        // its centre 1667 columns after the 8 clamp columns.
        auto sim = plug(0x0030, 330, 110, false);
        Quelm cam;
        cam.OpenConnection("usb", "5", 110, 330);
        cam.Init();
        cam.SetRoiStartRow(100);
        cam.SetRoiNumRows(40);
        // 1167 + 1001 / 2 = 1667.5 passes the centre check. At 1168 the sum is 1668.5, which is
        // refused below.
        cam.SetRoiStartCol(1167);
        cam.SetRoiNumCols(1001);
        readDual(cam, *sim);
        // Register 14 holds the region's start column, 1167 here.
        EXPECT_EQ(sim->registers[14], 1167);
        EXPECT_EQ(sim->registers[16], 0);
        // One column off the centre is refused before anything is written.
        cam.SetRoiStartCol(1168);
        sim->writes.clear();
        EXPECT_TRUE(isKorvelError(
            thrownText([&] { cam.StartExposure(0.01, true); }), "Quelm",
            "Colmns not centered on dual readout system: ; start col = 1168; # roi cols = 1001", 6));
        EXPECT_TRUE(sim->writes.empty());
    }
}

TEST_F(Gen2Test, QuelmOverEthernetIsDoneByItsTimer) {
    writeWideConfig(home.prefix(), "0", true);
    // The HTTP camera answers register reads from `registers`. The injected handler answers each
    // Get_Status request with a record built from `status` at that moment, and leaves every other
    // request to the model.
    QuelmHttpCamera camera;
    camera.model.registers = {{100, 330}, {101, 110}, {26, 0x2C0B}, {46, 0x300D}};
    std::atomic<uint16_t> status{0x0010};  // flushing
    camera.server.inject([&status](const std::string& target) -> std::optional<HttpReply> {
        if (target.find("req=Get_Status") == std::string::npos) return std::nullopt;
        return HttpReply::text(quelmStatusRecord(status));
    });
    Quelm cam;
    cam.OpenConnection("ethernet", camera.server.address(), 110, 330);
    cam.Init();
    // Converter defaults from registers 26 (left: gain 11, offset 5) and 46 (right: 12, 6).
    EXPECT_EQ(cam.GetAdcGain(0, 0), 11);
    EXPECT_EQ(cam.GetAdcOffset(0, 0), 5);
    EXPECT_EQ(cam.GetAdcGain(1, 0), 12);
    EXPECT_EQ(cam.GetAdcOffset(1, 0), 6);

    cam.SetRoiStartRow(0);
    cam.SetRoiStartCol(0);
    cam.SetRoiNumRows(50);
    cam.SetRoiNumCols(60);
    uint16_t camRows = 0;
    uint16_t camCols = 0;
    cam.ExposureAndGetImgRC(camRows, camCols);
    camera.model.setImage(singleOutputFrame(camRows, 60, camCols - 60));

    // Pipelined download: the camera's image-done bit never comes; the requested time decides.
    cam.SetPipelineDownload(true);
    // With pipelining, the camera's status stays at exposing (0x0003), yet after 0.99 s the
    // library reports exposing and after 1.01 s image ready, by the requested 1.0 s alone.
    cam.StartExposure(1.0, true);
    status = 0x0003;  // exposing
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    clock.advance(990000);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    clock.advance(20000);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_ImageReady);
    std::vector<uint16_t> image;
    cam.GetImage(image);
    EXPECT_EQ(image, expected(50, 60));
    ASSERT_FALSE(camera.model.imageSetups.empty());
    // The last image setup asks for camRows x camCols values with param=0.
    EXPECT_EQ(camera.model.imageSetups.back(), "imgSize=" + std::to_string(camRows * camCols) + "&param=0");

    // Without pipelining only the camera's bit counts.
    status = 0x0010;
    cam.SetPipelineDownload(false);
    cam.StartExposure(1.0, true);
    status = 0x0003;
    // Without pipelining, 5 s past the start is still exposing until the status shows 0x0008.
    clock.advance(5000000);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    status = 0x0008;
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_ImageReady);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(50, 60));
}

TEST_F(Gen2Test, UsbPipelinedImageIsReadyOnTheDataFlag) {
    auto sim = plug(0x0020, 270, 109);
    Tarvik cam;
    openWithRegion(cam, *sim);
    sim->neverDone = true;  // status stays exposing: bit 0x0008 never comes
    sim->dataAvailFlag = 1;
    std::vector<uint16_t> image;

    // Without pipelining the flag is not looked at.
    cam.SetPipelineDownload(false);
    cam.StartExposure(1.0, true);
    // Without pipelining the data flag 1 is ignored, so 2 s after a 1.0 s start the status is
    // still exposing. Reset ends that exposure.
    clock.advance(2000000);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    cam.Reset();

    cam.SetPipelineDownload(true);
    // With pipelining and the image-done bit never set, the flag alone decides: 0 reads as
    // exposing and 1 as image ready.
    sim->dataAvailFlag = 0;
    cam.StartExposure(1.0, true);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Exposing);
    sim->dataAvailFlag = 1;
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_ImageReady);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(100, 100));
}

TEST_F(Gen2Test, TevraFourOutputSequenceThroughGetImage) {
    writeWideConfig(home.prefix(), "0", true);
    auto sim = plug(0x0020, 412, 110);
    Tevra cam;
    cam.OpenConnection("usb", "5", 110, 412);
    cam.Init();
    // Centred and symmetric: rows about row 1500 of 3000, columns about the row's centre 1504
    // columns after the clamp columns (3024 in the row, 8 clamp columns each side).
    cam.SetRoiStartRow(1490);
    // Rows 1490 + 20 / 2 = 1500, the middle of 3000. Columns 1454 + 100 / 2 = 1504, the row's
    // centre after the clamp columns.
    cam.SetRoiNumRows(20);
    cam.SetRoiStartCol(1454);
    cam.SetRoiNumCols(100);
    uint16_t camRows = 0;
    uint16_t camCols = 0;
    cam.ExposureAndGetImgRC(camRows, camCols);
    sim->frame = quadOutputFrame(camRows, 100, camCols - 100);
    // Two images in one bulk read: each is put together on its own.
    cam.SetImageCount(2);
    // Two images come in one bulk read, and each is assembled from four-output order on its own.
    cam.StartExposure(0.01, true);
    std::vector<uint16_t> image;
    cam.GetImage(image);
    EXPECT_EQ(image, expected(20, 100, 2));
    // Register 14 holds the region's start column, 1454.
    EXPECT_EQ(sim->registers[14], 1454);
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);

    // The whole frame passes the region check too.
    cam.SetRoiStartRow(0);
    // The whole frame is centred as well: 0 + 3000 / 2 = 1500 rows and 4 + 3000 / 2 = 1504
    // columns.
    cam.SetRoiNumRows(3000);
    cam.SetRoiStartCol(4);
    cam.SetRoiNumCols(3000);
    cam.SetImageCount(1);
    cam.ExposureAndGetImgRC(camRows, camCols);
    sim->frame = quadOutputFrame(camRows, 3000, camCols - 3000);
    cam.StartExposure(0.01, true);
    cam.GetImage(image);
    EXPECT_EQ(image, expected(3000, 3000));
}

TEST_F(Gen2Test, TdiSequenceReadsOneImageOrRowPerRead) {
    // Each model in TDI mode with three TDI rows and no bulk download: three reads, the camera
    // reset after the last one only.
    const auto tdi = [&](auto& cam, uint16_t id, uint16_t rowsPerRead) {
        // Tarvik returns the whole 10-row image on each read and OskaF one row. The reset write of
        // 2 to register 1 comes only with the third read.
        auto sim = plug(0x0020, id, 109);
        cam.OpenConnection("usb", "5", 109, id);
        cam.Init();
        cam.SetCameraMode(Krv::CameraMode_TDI);
        cam.SetTdiRows(3);
        cam.SetBulkDownload(false);
        region(cam, *sim, 10, 100);
        cam.StartExposure(0.01, true);
        const std::pair<uint16_t, uint16_t> reset{1, 2};
        std::vector<uint16_t> image;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            sim->writes.clear();
            cam.GetImage(image);
            EXPECT_EQ(image, expected(rowsPerRead, 100));
            const bool resetNow =
                std::find(sim->writes.begin(), sim->writes.end(), reset) != sim->writes.end();
            EXPECT_EQ(resetNow, k == 2);
        }
        EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);
        fu::reset();
    };
    {
        Tarvik tarvik;
        tdi(tarvik, 270, 10);
    }
    {
        OskaF oskaF;
        tdi(oskaF, 300, 1);
    }
}

TEST_F(Gen2Test, ZeroFilledQuelmStringDatabaseIsEmptyOnBothTransports) {
    const CamInfo::StrDb empty = CamInfo::GetNoOpDb();
    {
        auto sim = plug(0x0030, 330, 110, false);
        // Every byte of the simulated flash is zero, so the USB read finds an empty database.
        std::fill(sim->flash.begin(), sim->flash.end(), 0);
        Quelm cam;
        cam.OpenConnection("usb", "5", 110, 330);
        EXPECT_EQ(cam.ReadStrDatabase().Texts, empty.Texts);
    }
    QuelmHttpCamera camera;
    camera.model.registers = {{100, 330}, {101, 110}};
    // 8192 zero bytes make up the HTTP camera's string database.
    camera.model.strDb.assign(8192, 0);
    Quelm cam;
    cam.OpenConnection("ethernet", camera.server.address(), 110, 330);
    EXPECT_EQ(cam.ReadStrDatabase().Texts, empty.Texts);
    EXPECT_EQ(camera.strDbBlocks.size(), 1u);  // the stored size says there is nothing more
}
