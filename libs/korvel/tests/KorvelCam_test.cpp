// The camera base through a plain test model: lifecycle, Init's register set-up, reset,
// descriptions, cooling and fan with the suspend handshake, shutter, LEDs, I/O port,
// sequences and the region forwards, against the register double.
#include "KorvelCam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "AcqParamsFixture.h"
#include "CamGen2CcdAcqParams.h"
#include "CameraIo.h"
#include "CaptureLog.h"
#include "CcdAcqParams.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "KvnCamData.h"
#include "ModeFsm.h"
#include "OskaCcdAcqParams.h"
#include "PlatformData.h"
#include "VirtualClock.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

using Texts = std::vector<std::string>;

// A model that fills the pure operations plainly: the register double as its camera, the
// configuration the test gives (or the configuration folder's row when none), either
// generation's mode machine and acquisition parameters.
class TestCam : public KorvelCam {
public:
    // The platform data is assigned after the base class is constructed. Second generation is the
    // default.
    TestCam(CamModel::PlatformType type, std::shared_ptr<PlatformData> platform, bool secondGen = true)
        : KorvelCam(type), m_SecondGen(secondGen) {
        platformData = std::move(platform);
    }
    // Closes a still-open connection so that tests can let the camera go out of scope while
    // connected.
    ~TestCam() override {
        if (isConnected) DefaultCloseConnection();
    }

    // Builds a fake front end over this camera's register double and records the revision and the
    // identity. It checks the firmware before loading any configuration, so a mismatch throws
    // while isConnected is still false. It then picks either generation's mode machine and
    // acquisition parameters, and marks the camera connected last.
    void OpenConnection(const std::string& /*ioType*/, const std::string& /*DeviceAddr*/, uint16_t FirmwareRev,
                        uint16_t Id) override {
        camIo = std::make_shared<FakeFrontEnd>(io, interfaceType, Id);
        firmwareRev = FirmwareRev;
        cameraId = Id;
        VerifyFrmwrRev();
        CfgCamFromId(Id);
        if (m_SecondGen) {
            camMode = std::make_shared<CamGen2ModeFsm>(camIo, camData, firmwareRev);
            ccdAcqParams = std::make_shared<CamGen2CcdAcqParams>(camData, camIo, platformData);
        } else {
            camMode = std::make_shared<OskaModeFsm>(camIo, camData, firmwareRev);
            ccdAcqParams = std::make_shared<OskaCcdAcqParams>(camData, camIo, platformData);
        }
        isConnected = true;
        LogConnectAndDisconnect(true);
    }
    void CloseConnection() override { DefaultCloseConnection(); }
    void Init() override { DefaultInit(); }
    void StartExposure(double, bool) override { imageInProgress = true; }
    // Reads the advanced status through the front end and wraps it in the status registers.
    CameraStatusRegs GetStatus() override {
        CameraStatusRegs::AdvStatus status{};
        Io("GetStatus").GetStatus(status);
        return CameraStatusRegs(status);
    }
    Krv::Status GetImagingStatus() override { return Krv::Status_Idle; }
    void GetImage(std::vector<uint16_t>&) override {}
    void StopExposure(bool) override {}
    int32_t GetAvailableMemory() override { return 0; }
    int32_t GetNumAds() override { return 2; }
    int32_t GetNumAdChannels() override { return adChannels; }
    double GetCoolerDrive() override { return 0; }
    void SetFanMode(Krv::FanMode mode, bool PreCondCooling) override { DefaultSetFanMode(mode, PreCondCooling); }
    Krv::FanMode GetFanMode() override { return DefaultGetFanMode(); }
    double GetTempHeatsink() override { return DefaultGetTempHeatsink(); }
    // A test-supplied configuration takes precedence. Setting data to null makes the camera look
    // its row up by identity from the configuration folder.
    void CfgCamFromId(uint16_t CameraId) override {
        if (data) {
            camData = data;
        } else {
            DefaultCfgCamFromId(CameraId);
        }
    }
    void ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) override { rows = cols = 0; }
    uint16_t ExposureZ() override { return 1; }
    uint16_t GetImageZ() override { return 1; }
    uint16_t GetIlluminationMask() override { return illuminationMask; }
    void FixImgFromCamera(const std::vector<uint16_t>&, std::vector<uint16_t>&, int32_t, int32_t) override {}

    // Exposes protected state, so tests can read it and set the in-progress flag.
    bool& inProgress() { return imageInProgress; }
    bool initialized() const { return isInitialized; }
    bool connected() const { return isConnected; }
    std::shared_ptr<CKvnCamData> loaded() const { return camData; }

    // The register double shared with the front end; every call the camera makes is recorded here.
    std::shared_ptr<FakeCamIo> io = std::make_shared<FakeCamIo>();
    std::shared_ptr<CKvnCamData> data = makeCamData();
    CamModel::InterfaceType interfaceType = CamModel::Interface_Usb;
    // Returned by GetNumAdChannels. With a value of 1, only channel 0 is accepted by the converter
    // setters.
    int32_t adChannels = 1;
    uint16_t illuminationMask = 0xFFFF;

private:
    bool m_SecondGen;
};

// The virtual clock counts requested sleeps instead of waiting for them, so the timing checks
// below compare counted amounts.
struct KorvelCamTest : ::testing::Test {
    ScopedLogCapture log;
    VirtualClock clock;

    // Opens a camera whose registers are as its initialisation leaves them (all 0, mirrored).
    std::unique_ptr<TestCam> open(std::shared_ptr<PlatformData> platform = std::make_shared<TarvikData>(),
                                  bool secondGen = true,
                                  CamModel::PlatformType type = CamModel::Platform_Tarvik) {
        // Opens with identity 52 and firmware revision 110 for the second generation or 30 for the
        // first. Afterwards it clears the camera's registers, the double's register map, its call
        // record and the log, so each test sees only its own calls.
        auto cam = std::make_unique<TestCam>(type, std::move(platform), secondGen);
        cam->io->firmwareRev = secondGen ? 110 : 30;
        cam->OpenConnection("usb", "fake", cam->io->firmwareRev, 52);
        cam->ClearAllRegisters();
        cam->io->registers.clear();
        cam->io->clear();
        log.sink().lines.clear();
        return cam;
    }
    static Trace trace(const TestCam& cam) { return traceOf(*cam.io); }
    static size_t count(const TestCam& cam, const std::string& op) {
        size_t n = 0;
        // Counts the recorded calls whose operation name matches op exactly.
        for (const CamIoCall& call : cam.io->calls) n += call.op == op;
        return n;
    }
};

// An unopened camera describes itself as "Unknown" and "No Sensor" with revision 0, and its
// destructor logs that description. Once opened, the model text is a platform prefix followed by
// the configured model name.
TEST_F(KorvelCamTest, DescriptionsWithAndWithoutConfiguration) {
    {
        TestCam cam(CamModel::Platform_OskaU, std::make_shared<OskaData>(), false);
        EXPECT_EQ(cam.GetModel(), "Unknown");
        EXPECT_EQ(cam.GetSensor(), "No Sensor");
        EXPECT_EQ(cam.GetFirmwareRev(), 0);
        EXPECT_EQ(cam.GetPlatformType(), CamModel::Platform_OskaU);
    }
    // The scoped camera has been destroyed by this point, so its deletion message is the only log
    // line.
    EXPECT_EQ(log.texts(), (Texts{"Deleting camera:\nModel: Unknown\nSensor: No Sensor\n"}));

    auto oska = open(std::make_shared<OskaData>(), false, CamModel::Platform_OskaU);
    oska->data->m_MetaData.CameraModel = "1600";
    oska->data->m_MetaData.Sensor = "SYN";
    EXPECT_EQ(oska->GetModel(), "QuelmU-1600");
    EXPECT_EQ(oska->GetInfo(), "Model: QuelmU-1600\nSensor: SYN\nlibkorvel: 3.0.3234\nInterface: fake\n");
    auto tarvik = open();
    tarvik->data->m_MetaData.CameraModel = "4020";
    EXPECT_EQ(tarvik->GetModel(), "Quelm-4020");
}

// The expected revision is 16 and the camera reports 17. Open throws a kind-0 error and the camera
// stays disconnected.
TEST_F(KorvelCamTest, OpenChecksTheFirmwareRevision) {
    TestCam cam(CamModel::Platform_Tarvik, std::make_shared<TarvikData>());
    cam.io->firmwareRev = 17;
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.OpenConnection("usb", "fake", 16, 52); }), "KorvelCam",
                              "firmware rev mis-match expected rev =16 received from camera rev = 17", 0));
    EXPECT_FALSE(cam.connected());
}

// ScopedHome supplies a home directory holding the sample configuration. With data set to null,
// identity 270 selects the folder's matching row.
TEST_F(KorvelCamTest, ConfigurationComesFromTheFolderById) {
    zanttest::ScopedHome home;
    writeSampleConfig(home.prefix());
    TestCam cam(CamModel::Platform_Tarvik, std::make_shared<TarvikData>());
    cam.data = nullptr;
    cam.io->firmwareRev = 110;
    cam.OpenConnection("usb", "fake", 110, 270);
    EXPECT_EQ(cam.GetModel(), "Tarvik-Tarvik 4020");
    EXPECT_EQ(cam.GetSensor(), "SYN-4020");
    EXPECT_EQ(cam.GetMaxImgCols(), 2048);
}

// Init's set-up, step by step; the imaging registers and the converter set-up come from the
// acquisition parameters, whose own tests cover them, so a twin of them supplies those lines.
TEST_F(KorvelCamTest, InitWritesTheSetUpInOrder) {
    struct Case {
        bool hFlushDisable;
        bool dataReduction;
        uint16_t ampCutoffDisable;
    };
    // The third case passes 2 for AmpCutoffDisable to show that only the value 1 sets the cutoff
    // bit.
    for (const Case& c : {Case{false, false, 0}, Case{true, true, 1}, Case{false, false, 2}}) {
        SCOPED_TRACE(c.ampCutoffDisable);
        auto data = makeCamData();
        CamCfg::KVN_CAMERA_METADATA& m = data->m_MetaData;
        m.VFlushBinning = 4;
        m.ShutterCloseDelay = 10;  // ms
        m.TempBackoffPoint = 2.0;
        m.TempRampRateOne = 0x111;
        m.TempRampRateTwo = 0x222;
        m.HFlushDisable = c.hFlushDisable;
        m.DefaultDataReduction = c.dataReduction;
        m.AmpCutoffDisable = c.ampCutoffDisable;

        TestCam cam(CamModel::Platform_Tarvik, std::make_shared<TarvikData>());
        cam.data = data;
        cam.io->firmwareRev = 110;
        cam.OpenConnection("usb", "fake", 110, 52);
        cam.io->clear();
        cam.Init();
        EXPECT_TRUE(cam.initialized());

        // The twin runs the same acquisition parameters against its own double. The lines it
        // records are spliced into the expected trace, and its final registers 2 and 3 seed the
        // read-modify-write expectations.
        AcqParamsFixture twin;
        twin.data = data;
        CamGen2CcdAcqParams acq(twin.data, twin.front, twin.platform);
        acq.SetImagingRegs(110);
        const Trace imaging = twin.trace();
        twin.io->clear();
        acq.Init();
        const Trace converters = twin.trace();
        uint16_t r2 = twin.io->registers[2];
        uint16_t r3 = twin.io->registers[3];

        Trace want = resetTrace(false) + Trace{"R3", "W3=0", "R3", "W3=0", "W1=10"} + resetTrace(false) +
                     Trace{"W9=EA"} + loadTrace(0x40, 7, {0xE1, 0xE2}) + Trace{"W13=14"} + imaging +
                     Trace{"W17=0"} + converters + Trace{"W19=4"};
        // HFlushDisable sets bit 0x40 of register 2.
        if (c.hFlushDisable) want = want + Trace{"R2", "W2=" + hexText(r2 |= 0x40)};
        want = want + resetTrace(true) + Trace{"W18=1", "W47=1", "R2", "W2=" + hexText(r2 &= ~0x8), "W20=51E",
                                               "W52=0", "R2", "W2=" + hexText(r2 &= 0xFFDE), "W51=0", "W21=0",
                                               "W50=0", "W48=4949", "R59", "W54=1", "W44=1", "W24=BBF9", "W23=5D"};
        // Data reduction sets bit 0 of register 3.
        if (c.dataReduction) want = want + Trace{"R3", "W3=" + hexText(r3 |= 1)};
        // The final register 3 write clears bits 0x100 and 0x80 and then sets 0x80. This is the
        // same pattern the fan load uses.
        want = want + Trace{"W60=4F", "W57=111", "W58=222", "GetStatus(adv)", "W25=C1CB", "R3",
                            "W3=" + hexText(static_cast<uint16_t>((r3 & 0xFE7F) | 0x80)), "W1=4000", "R2"};
        // AmpCutoffDisable equal to 1 sets bit 0x10 of register 2; the values 0 and 2 both clear
        // it.
        r2 = c.ampCutoffDisable == 1 ? (r2 | 0x10) : (r2 & ~0x10);
        want.push_back("W2=" + hexText(r2));
        EXPECT_EQ(trace(cam), want);
        EXPECT_TRUE(cam.IsBulkDownloadOn());
        EXPECT_EQ(cam.GetFanMode(), Krv::FanMode_Low);
    }
}

// Closing makes no calls and keeps the configuration. The model text is just the prefix, because
// the test configuration has no model name.
TEST_F(KorvelCamTest, CloseKeepsTheConfigurationAndResetStopsTheExposure) {
    auto cam = open();
    cam->CloseConnection();
    EXPECT_TRUE(cam->io->calls.empty());
    EXPECT_FALSE(cam->connected());
    EXPECT_NE(cam->loaded(), nullptr);
    EXPECT_EQ(cam->GetModel(), "Quelm-");

    // Reset runs the reset sequence, cancels the image transfer, and runs the reset sequence
    // again. It clears the in-progress flag and logs at info level.
    auto reset = open();
    reset->inProgress() = true;
    reset->Reset();
    EXPECT_EQ(trace(*reset), resetTrace(true) + Trace{"CancelImgXfer"} + resetTrace(true));
    EXPECT_FALSE(reset->inProgress());
    EXPECT_EQ(log.texts("info"), (Texts{"Camera Reset Called"}));
}

// The cancel must not throw even when both the transport and the log sink fail.
TEST_F(KorvelCamTest, CancelNeverThrowsEvenWhenLoggingFails) {
    auto cam = open();
    cam->inProgress() = true;
    cam->io->fail("CancelImgXfer", std::make_exception_ptr(std::runtime_error("link down")));
    log.sink().failWith = "sink down";
    EXPECT_NO_THROW(cam->CancelExposureNoThrow());
    log.sink().failWith.reset();
    // This second call runs with a working sink, so both error lines come from it: first the
    // wrapped transfer error, then the cancel message that carries it.
    cam->CancelExposureNoThrow();
    // The transport's bare error became the library's at HardStopExposure (logged there once).
    const Texts errors = log.texts("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "link down:1");
    const std::string cancelled =
        "Exception caught stopping exposure in CancelExposureNoThrow() msg = libkorvel:";
    EXPECT_EQ(errors[1].rfind(cancelled, 0), 0u) << errors[1];
    EXPECT_NE(errors[1].find("):link down:1"), std::string::npos) << errors[1];
    cam->inProgress() = false;
}

TEST_F(KorvelCamTest, StandardErrorsOfTheFrontEndLeaveAsTheLibrarys) {
    // Whatever standard exception the transport raises, an exported operation raises the
    // library's own error (kind 1) carrying its text; the library's own errors pass unchanged.
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error), "usb")),
        std::make_exception_ptr(std::bad_alloc()),
        std::make_exception_ptr(std::out_of_range("vector::_M_range_check")),
        std::make_exception_ptr(std::invalid_argument("stoi")),
    };
    // Each case names the front-end call to break and an exported operation that reaches that
    // call.
    const struct {
        const char* name;
        const char* failingCall;
        std::function<void(TestCam&)> operation;
    } cases[] = {
        {"ReadReg", "ReadReg", [](TestCam& c) { c.ReadReg(2); }},
        {"WriteReg", "WriteReg", [](TestCam& c) { c.WriteReg(2, 1); }},
        {"SetCooler", "WriteReg", [](TestCam& c) { c.SetCooler(true); }},
        {"GetTempCcd", "GetStatus(adv)", [](TestCam& c) { c.GetTempCcd(); }},
        {"SetShutterState", "WriteReg", [](TestCam& c) { c.SetShutterState(Krv::ShutterState_ForceOpen); }},
        {"SetLedAState", "WriteReg", [](TestCam& c) { c.SetLedAState(Krv::LedState_3); }},
        {"SetIoPortData", "WriteReg", [](TestCam& c) { c.SetIoPortData(1); }},
        {"SetCameraMode", "WriteReg", [](TestCam& c) { c.SetCameraMode(Krv::CameraMode_Test); }},
        {"IssueExposeCmd", "WriteReg", [](TestCam& c) { c.IssueExposeCmd(true); }},
        {"GetInfo", "GetInfo", [](TestCam& c) { c.GetInfo(); }},
    };
    auto cam = open();
    for (const auto& c : cases) {
        for (const std::exception_ptr& failure : failures) {
            std::string original;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                original = e.what();
            }
            SCOPED_TRACE(std::string(c.name) + " / " + original);
            // Every standard exception thrown by the transport must come out of the operation as
            // the library's kind-1 error with the same text.
            cam->io->fail(c.failingCall, failure);
            try {
                c.operation(*cam);
                ADD_FAILURE() << "nothing thrown";
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(isKorvelError(e.what(), "KorvelCam", original, Krv::ErrorType_Transfer));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "bare standard exception: " << e.what();
            }
        }
        // The injected failure is removed before the next case, so it only breaks its own call.
        cam->io->fail(c.failingCall, nullptr);
    }
    // The library's own error is not wrapped a second time.
    cam->io->fail("WriteReg", std::make_exception_ptr(std::runtime_error("libkorvel:CameraIo(9):gone:1")));
    EXPECT_EQ(thrownText([&] { cam->WriteReg(2, 1); }), "libkorvel:CameraIo(9):gone:1");
}

// Operations that need a connection refuse with kind 4 when there is none. Those that need only a
// configuration refuse with a different kind-4 message until one is loaded. After a close, calls
// throw without reaching the front end, while the configuration stays loaded.
TEST_F(KorvelCamTest, OperationsNeedAnOpenCamera) {
    TestCam cam(CamModel::Platform_Tarvik, std::make_shared<TarvikData>());
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.SetCooler(true); }), "KorvelCam",
                              "SetCooler failed.  Camera is not connected", 4));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.SetCameraMode(Krv::CameraMode_TDI); }), "KorvelCam",
                              "SetCameraMode failed.  Camera is not connected", 4));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.SetRoiNumRows(10); }), "KorvelCam",
                              "SetRoiNumRows failed.  Camera is not connected", 4));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.GetMaxImgRows(); }), "KorvelCam",
                              "GetMaxImgRows failed.  No camera configuration loaded", 4));
    cam.io->firmwareRev = 110;
    cam.OpenConnection("usb", "fake", 110, 52);
    cam.CloseConnection();
    cam.io->clear();
    EXPECT_THROW(cam.GetTempCcd(), std::runtime_error);
    EXPECT_THROW(cam.Reset(), std::runtime_error);
    EXPECT_THROW(cam.GetInfo(), std::runtime_error);
    EXPECT_TRUE(cam.io->calls.empty());
    EXPECT_EQ(cam.GetMaxImgRows(), 1000);  // the configuration stays
}

// On this platform the firmware updates return without making any call, and the string database
// operations are refused with kind 5.
TEST_F(KorvelCamTest, FirmwareAndDatabasePassThroughsFollowThePlatform) {
    auto cam = open(std::make_shared<OskaData>(), false, CamModel::Platform_OskaU);
    cam->UpdateQuelm("a", "b", "c", "d", "e", "f");
    cam->UpdateTarvikOrOskaF("a", "b", "c");
    EXPECT_TRUE(cam->io->calls.empty());
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->ReadStrDatabase(); }), "KorvelCam",
                              "ReadStrDatabase not supported on this camera", 5));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->WriteStrDatabase(CamInfo::GetNoOpDb()); }), "KorvelCam",
                              "WriteStrDatabase not supported on this camera", 5));
}

// 0x4000 means off and 0x8000 on. Adding 0x4000 gives bit 14, and bit 13 takes precedence over bit
// 14 (0xE000). 0x0100 alone with 0x8000 means suspended, but with 0xC000 it means off. Every
// status except off counts as on.
TEST_F(KorvelCamTest, CoolerStatusDecodesRegister91) {
    auto cam = open();
    const std::pair<uint16_t, Krv::CoolerStatus> cases[] = {
        {0x4000, Krv::CoolerStatus_Off},     {0x8000, Krv::CoolerStatus_On},
        {0xC000, Krv::CoolerStatus_OnBit14}, {0xA000, Krv::CoolerStatus_OnBit13},
        {0xE000, Krv::CoolerStatus_OnBit13}, {0x8100, Krv::CoolerStatus_Suspended},
        {0xC100, Krv::CoolerStatus_Off}};
    for (const auto& [status, want] : cases) {
        cam->io->adv.Status = status;
        EXPECT_EQ(cam->GetCoolerStatus(), want) << std::hex << status;
        EXPECT_EQ(cam->IsCoolerOn(), want != Krv::CoolerStatus_Off);
    }
}

// Out-of-range set points are clamped with exactly one warning per clamp. A set point of 39 writes
// 4008 with no warning, and a backoff of 0 writes 0 with no warning. A backoff of 0.05 is raised
// to 0.1, which is 3.98 counts of 0.025146 truncated to 3, so it reads back as 0.075438. NaN is
// refused with kind 6 before any write.
TEST_F(KorvelCamTest, SetPointsAreClampedWithOneWarning) {
    auto cam = open(std::make_shared<OskaData>(), false, CamModel::Platform_OskaU);
    cam->SetCoolerSetPoint(-100);
    cam->SetCoolerSetPoint(39);
    cam->SetCoolerBackoffPoint(0);
    cam->SetCoolerBackoffPoint(0.05);
    EXPECT_EQ(cam->io->writes(),
              (std::vector<std::pair<uint16_t, uint16_t>>{{55, 71}, {55, 4008}, {60, 0}, {60, 3}}));
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input cooler set point from -100 to -60",
                                        "Changing input cooler backoff point from 0.05 to 0.1"}));
    EXPECT_NEAR(cam->GetCoolerBackoffPoint(), 3 * 0.025146, 1e-12);

    cam->io->clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetCoolerSetPoint(nan); }), "KorvelCam",
                              "Invalid value nan for input cooler set point", 6));
    EXPECT_THROW(cam->SetShutterCloseDelay(nan), std::runtime_error);
    EXPECT_THROW(cam->SetTdiRate(nan), std::runtime_error);
    EXPECT_THROW(cam->SetLedBrightness(nan), std::runtime_error);
    EXPECT_TRUE(cam->io->writes().empty());
}

// Eight status reads at 65535 each are averaged without 16-bit wrapping, giving (65535 - 2458) *
// 0.025146.
TEST_F(KorvelCamTest, CcdTemperatureAveragesEightReadingsWithoutWrapping) {
    auto cam = open(std::make_shared<OskaData>(), false, CamModel::Platform_OskaU);
    cam->io->adv.TempCcd = 65535;
    EXPECT_NEAR(cam->GetTempCcd(), (65535 - 2458) * 0.025146, 1e-9);
    EXPECT_EQ(count(*cam, "GetStatus(adv)"), 8u);
}

// With the cooler off the fan DAC is written directly. Register 3 then goes from 0x301 to 0x281,
// because (0x301 & 0xFE7F) | 0x80 = 0x281, and register 1 is written with 0x4000.
TEST_F(KorvelCamTest, FanLevelIsLoadedWithTheCoolerSuspended) {
    auto cam = open();
    cam->io->registers[3] = 0x0301;
    cam->SetFanMode(Krv::FanMode_High, false);
    EXPECT_EQ(trace(*cam), (Trace{"GetStatus(adv)", "W25=F8F3", "R3", "W3=281", "W1=4000"}));

    // Cooler on: the suspend request waits for its acknowledge, and the resume for its end.
    cam->io->clear();
    cam->io->adv.Status = 0x8000;
    // Register 91 reads 0, 0 and then 0x0100, so the acknowledgement arrives on the third poll.
    // After the resume, one more read confirms the suspend bit has gone.
    cam->io->scriptedReads[91] = {0, 0, 0x0100};
    const uint64_t before = clock.slept();
    cam->SetFanMode(Krv::FanMode_Medium, false);
    EXPECT_EQ(trace(*cam), (Trace{"GetStatus(adv)", "R2", "W2=2000", "R91", "R91", "R91", "W25=DB8E", "R3",
                                  "W3=281", "W1=4000", "R2", "W2=0", "R91"}));
    EXPECT_EQ(clock.slept() - before, 400000u);

    cam->io->clear();
    // With PreCondCooling set, nothing is written. An invalid mode is refused before any write,
    // and a DAC value that matches no mode is refused when it is read back.
    cam->SetFanMode(Krv::FanMode_Medium, true);
    EXPECT_TRUE(cam->io->writes().empty());
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetFanMode(static_cast<Krv::FanMode>(4), false); }),
                              "KorvelCam", "Invalid fan mode: 4", 6));
    EXPECT_TRUE(cam->io->writes().empty());
    cam->WriteReg(25, 1234);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->GetFanMode(); }), "KorvelCam", "Unknow fan DAC value: 1234", 6));
}

// The cooler is on but never acknowledges. The wait polls register 91 ten times over 1000000
// counted sleep, writes register 2 back to 0 to resume, and throws a kind-1 timeout.
TEST_F(KorvelCamTest, UnacknowledgedSuspendResumesTheCooler) {
    auto cam = open();
    cam->io->adv.Status = 0x8000;
    const uint64_t before = clock.slept();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetFanMode(Krv::FanMode_High, false); }), "KorvelCam",
                              "Waiting for temp suspension timed out.", 1));
    EXPECT_EQ(clock.slept() - before, 1000000u);
    EXPECT_EQ(count(*cam, "ReadReg"), 12u);  // register 2 twice, register 91 ten times
    EXPECT_EQ(cam->io->writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{2, 0x2000}, {2, 0}}));
}

// Runs on the real clock to confirm that the timed-out suspend wait takes about one second.
TEST(KorvelCamRealClock, SuspendWaitLastsOneSecond) {
    ScopedLogCapture log;
    TestCam cam(CamModel::Platform_Tarvik, std::make_shared<TarvikData>());
    cam.io->firmwareRev = 110;
    cam.OpenConnection("usb", "fake", 110, 52);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(cam.WaitForCoolerSuspendBit(0x0100, true), std::runtime_error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.99);
    EXPECT_LT(seconds, 3.0);
}

// A delay of 1.0 is clamped to 0.49996 and written as 65529; 0 is raised to 8e-06 and written as
// 1. Register 2 value 0x1800 reads as force open and 0x1000 as force closed. Forcing open from
// 0x1000 takes two read-modify-writes, ending at 0x800. An invalid state makes no calls.
TEST_F(KorvelCamTest, ShutterAndStrobe) {
    auto cam = open();
    cam->SetShutterCloseDelay(1.0);
    cam->SetShutterCloseDelay(0);
    EXPECT_EQ(cam->io->writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{20, 65529}, {20, 1}}));
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input shutter delay from 1 to 0.49996",
                                        "Changing input shutter delay from 0 to 8e-06"}));

    cam->io->registers[2] = 0x1800;
    EXPECT_EQ(cam->GetShutterState(), Krv::ShutterState_ForceOpen);
    EXPECT_FALSE(cam->IsShutterForcedClosed());
    cam->io->registers[2] = 0x1000;
    EXPECT_EQ(cam->GetShutterState(), Krv::ShutterState_ForceClosed);
    EXPECT_TRUE(cam->IsShutterForcedClosed());
    cam->io->clear();
    cam->SetShutterState(Krv::ShutterState_ForceOpen);
    EXPECT_EQ(trace(*cam), (Trace{"R2", "W2=1800", "R2", "W2=800"}));
    cam->io->clear();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetShutterState(static_cast<Krv::ShutterState>(4)); }),
                              "KorvelCam", "Invalid shutter state.", 6));
    EXPECT_TRUE(cam->io->calls.empty());

    TarvikData tarvik;
    cam->SetShutterStrobePosition(tarvik.StrobePositionMin);
    EXPECT_EQ(cam->io->writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{23, 0}}));
    EXPECT_EQ(cam->GetShutterStrobePosition(), tarvik.StrobePositionMin);
}

// Register 2 value 0x21 reads as LED mode 2. Both LED states share register 52, with A in the low
// nibble and B in the next one, so 5 and 3 combine to 0x35. An invalid state throws, logs an
// error, and leaves register 52 unchanged.
TEST_F(KorvelCamTest, LedModesAndStates) {
    auto cam = open();
    cam->io->registers[2] = 0x0021;
    EXPECT_EQ(cam->GetLedMode(), Krv::LedMode_2);
    cam->SetLedMode(Krv::LedMode_1);
    EXPECT_EQ(cam->GetLedMode(), Krv::LedMode_1);
    cam->io->clear();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetLedMode(static_cast<Krv::LedMode>(3)); }), "KorvelCam",
                              "Invalid led mode: 3", 6));
    cam->SetLedAState(Krv::LedState_5);
    cam->SetLedBState(Krv::LedState_3);
    EXPECT_EQ(cam->io->writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{52, 0x05}, {52, 0x35}}));
    EXPECT_EQ(cam->GetLedAState(), Krv::LedState_5);
    EXPECT_EQ(cam->GetLedBState(), Krv::LedState_3);
    EXPECT_THROW(cam->SetLedAState(static_cast<Krv::LedState>(9)), std::runtime_error);
    EXPECT_THROW(cam->SetLedBState(static_cast<Krv::LedState>(9)), std::runtime_error);
    EXPECT_TRUE(contains(log.texts("error").back(), "Undefine led state: 9"));
    EXPECT_EQ(cam->io->registers[52], 0x35);
}

// 50 percent writes 32767, which reads back as 49.9992. That does not match 50 within the
// tolerance, so a second 50 is written again. 150 is clamped to 100, giving 65535, and the 0x0FFF
// mask scales 50 percent down to 2047.
TEST_F(KorvelCamTest, LedBrightnessIsScaledToTheMaskAndClamped) {
    auto cam = open();
    cam->SetLedBrightness(50);
    EXPECT_NEAR(cam->GetLedBrightness(), 49.9992, 1e-4);
    cam->SetLedBrightness(50);  // not equal within the tolerance: written again
    cam->SetLedBrightness(150);
    cam->illuminationMask = 0x0FFF;
    cam->SetLedBrightness(50);
    EXPECT_EQ(cam->io->writes(),
              (std::vector<std::pair<uint16_t, uint16_t>>{{26, 32767}, {26, 32767}, {26, 65535}, {26, 2047}}));
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input led brightness from 150 to 100"}));
}

// Data and assignment keep only the low six bits: 0xFF becomes 0x3F, 0xC1 becomes 0x01, and a read
// of 0xFFC2 from register 90 gives 2.
TEST_F(KorvelCamTest, IoPortKeepsSixLines) {
    auto cam = open();
    cam->SetIoPortData(0xFF);
    cam->SetIoPortAssignment(0xC1);
    EXPECT_EQ(cam->io->writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{49, 0x3F}, {51, 0x01}}));
    EXPECT_EQ(cam->GetIoPortAssignment(), 1);
    cam->io->registers[90] = 0xFFC2;
    EXPECT_EQ(cam->GetIoPortData(), 2);
}

// A sequence delay of 100 is clamped to the platform maximum of 24.6064, written as 65534. On the
// Oska platform, zero TDI rate, image count and binning are each raised with a warning. A shift
// interval and a TDI rate of 0.01 both write register 48 as 0.01 / 5.12e-06, which is 1953.
TEST_F(KorvelCamTest, SequenceSettingsAreClampedToThePlatform) {
    auto tarvik = open();
    tarvik->SetSequenceDelay(100);
    EXPECT_EQ(tarvik->io->writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{47, 65534}}));
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input sequence delay  from 100 to 24.6064"}));

    auto oska = open(std::make_shared<OskaData>(), false, CamModel::Platform_OskaU);
    oska->SetTdiRate(0);
    oska->SetImageCount(0);
    oska->SetTdiBinningRows(0);
    EXPECT_EQ(oska->GetImageCount(), 1);
    oska->SetKineticsShiftInterval(0.01);
    oska->SetTdiRate(0.01);
    EXPECT_EQ(oska->io->writes(),
              (std::vector<std::pair<uint16_t, uint16_t>>{{48, 1}, {18, 1}, {44, 1}, {48, 1953}, {48, 1953}}));
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input tdi rate from 0 to 5.12e-06",
                                        "Changing image count  from 0 to 1",
                                        "Changing input tdi bining v from 0 to 1"}));
}

// The binning write sits between the two reset sequences. 0 is raised to 1, and max + 1 is lowered
// to max, each with a warning.
TEST_F(KorvelCamTest, FlushBinningRowsBetweenResets) {
    auto cam = open();
    cam->SetFlushBinningRows(0);
    EXPECT_EQ(trace(*cam), resetTrace(false) + Trace{"W19=1"} + resetTrace(true));
    const uint16_t max = cam->GetMaxBinRows();
    cam->io->clear();
    cam->SetFlushBinningRows(static_cast<uint16_t>(max + 1));
    EXPECT_EQ(cam->GetFlushBinningRows(), max);
    EXPECT_EQ(log.texts("warn"),
              (Texts{"Changing input flush binning rows from 0 to 1",
                     "Changing input flush binning rows from " + std::to_string(max + 1) + " to " +
                         std::to_string(max)}));
}

// Without bulk download the count is the ready frame (2); with bulk download it is the sequence
// counter (4). On an interline sensor, fast sequence sets bit 0x4 of register 2 and forces the
// shutter delay to its minimum.
TEST_F(KorvelCamTest, SequenceCountsAndFastSequences) {
    auto cam = open();
    cam->io->adv.SequenceCounter = 4;
    cam->io->adv.ReadyFrame = 2;
    cam->SetBulkDownload(false);
    EXPECT_EQ(cam->GetImgSequenceCount(), 2);
    cam->SetBulkDownload(true);
    EXPECT_EQ(cam->GetImgSequenceCount(), 4);

    cam->data->m_MetaData.InterlineCCD = true;
    cam->io->clear();
    cam->SetFastSequence(true);
    EXPECT_EQ(trace(*cam), (Trace{"R59", "R2", "W2=4", "W20=1"}));
    EXPECT_EQ(log.texts("warn"), (Texts{"Changing input shutter delay from 0 to 8e-06"}));
}

// An invalid converter number or channel is refused with kind 6 before any call. Setting the speed
// to its current value writes nothing.
TEST_F(KorvelCamTest, ConverterNumbersAreCheckedBeforeAnyWrite) {
    auto cam = open();
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetAdcGain(10, 2, 0); }), "KorvelCam",
                              "Invalid adc number, 2, passed to function = KorvelCam::SetAdcGain", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam->SetAdcOffset(10, 0, 1); }), "KorvelCam",
                              "Invalid adc channel, 1, passed to function = KorvelCam::SetAdcOffset", 6));
    EXPECT_TRUE(cam->io->calls.empty());
    // Reads are not checked here: the acquisition parameters refuse on their own.
    EXPECT_TRUE(contains(thrownText([&] { cam->GetAdcGain(2, 0); }), "libkorvel:CamGen2CcdAcqParams("));

    cam->SetCcdAdcSpeed(cam->GetCcdAdcSpeed());
    EXPECT_TRUE(cam->io->calls.empty());
}

}  // namespace
