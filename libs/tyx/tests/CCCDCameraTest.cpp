// Camera object against simulated cameras behind the libftdi1 fake, on virtual time: the failure
// report, the connection sequence and roles, lists, advanced settings in the file, information,
// exposure checks, state, image download with auto-zero and hot pixels, and two cameras on two
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "CCCDCamera.h"
#include "HotPixelMap.h"
#include "TyxCameraSim.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;
using Codes = std::vector<std::uint8_t>;

namespace {

// Section prefix of the selection keys, for example SelectedMainCamera, in the config file.
constexpr const char* kApi = "SOFTWARE/TYX/API/";

class CameraTest : public ::testing::Test {
protected:
    // Turned off so that methods return their codes; tests that check throwing turn it back on.
    CameraTest() { cam.put_UseStructuredExceptions(false); }

    // Registers a simulated camera with the fake FTDI layer and sets the serial and sensor size it
    // reports, 64 x 48 unless given.
    std::shared_ptr<TyxCamera> plug(const std::string& serial, int columns = 64, int rows = 48) {
        auto c = ff::plug(std::make_shared<TyxCamera>(0xEB48, "TYX Camera A", serial));
        c->details.serial = serial;
        c->details.columns = columns;
        c->details.rows = rows;
        return c;
    }
    std::string lastError() {
        std::string text;
        cam.get_LastError(text);
        return text;
    }
    void connect() { ASSERT_EQ(cam.put_Connected(true), 0u) << lastError(); }
    tyxtest::IniContent ini() const { return tyxtest::parseIni(home.path() + "/.TYXConfig"); }
    // Starts an exposure and lets the camera finish it.
    void expose(double seconds = 0.01) {
        ASSERT_EQ(cam.StartExposure(seconds, true), 0u) << lastError();
        // Advances virtual time by the exposure plus 200000 µs, for example 210000 µs for 0.01 s,
        // so the camera has finished by the next call.
        home.clock.advance(static_cast<std::int64_t>(seconds * 1e6) + 200000);
    }

    // Declared before camera and cam, so the config home and the virtual clock exist before the
    // simulator is plugged and the camera object is built.
    tyxtest::TyxHome home;
    std::shared_ptr<TyxCamera> camera = plug("1234");
    CCCDCamera cam;
};

// A new object throws by default. Its exception text has no space after the colon, while
// get_LastError has one. Reading the record clears it, so a second read gives code 0 and empty
// text.
TEST_F(CameraTest, FailureReportThrowsOrReturnsAndTheRecordClearsOnRead) {
    CCCDCamera fresh;
    // The fixture's object has not failed yet, so its record reads "No Error".
    EXPECT_EQ(lastError(), "0x00000000: No Error");
    long size = 0;
    try {
        fresh.get_CameraXSize(&size);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "0x80040410:Not Connected");
    }
    fresh.put_UseStructuredExceptions(false);
    EXPECT_EQ(fresh.get_CameraXSize(&size), 0x80040410u);
    std::string text;
    fresh.get_LastError(text);
    EXPECT_EQ(text, "0x80040410: Not Connected");
    fresh.get_LastError(text);
    EXPECT_EQ(text, "0x00000000: ");
    bool connected = true;
    // get_Connected succeeds even when disconnected.
    EXPECT_EQ(fresh.get_Connected(&connected), 0u);
    EXPECT_FALSE(connected);
}

// WrongEcho makes the state query fail with 1500, which is stored. The next StartExposure reports
// it (0x5dc is 1500) and sends nothing.
TEST_F(CameraTest, AFailedCommandBlocksTheNextStartWithoutSending) {
    connect();
    camera->fault = TyxCamera::Fault::WrongEcho;
    CCCDCamera::CameraState state;
    EXPECT_EQ(cam.get_CameraState(&state), 1500u);
    camera->fault = TyxCamera::Fault::None;
    camera->clearRequests();
    cam.put_UseStructuredExceptions(true);
    try {
        cam.StartExposure(1.0, true);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "0x5dc:Camera Error");
    }
    EXPECT_TRUE(camera->requests().empty());
}

// Before connecting, the description is a fixed text returned with success.
TEST_F(CameraTest, DescriptionNamesModelAndVersions) {
    std::string text;
    const std::string before = lastError();
    EXPECT_EQ(cam.get_Description(text), 0u);
    EXPECT_EQ(text, "Camera not connected");
    connect();
    cam.get_Description(text);
    EXPECT_EQ(text, "TYX 8300M HW 01.02.03 FW 04.05.06");
    // A failing EEPROM read at address 30 on the reconnect leaves both version strings as zeros.
    // Connecting while connected closes and reopens.
    camera->eepromFailsAt = {30};
    connect();  // again, while connected: closed and reopened
    cam.get_Description(text);
    EXPECT_EQ(text, "TYX 8300M HW 00.00.00 FW 00.00.00");
}

// Expected order: five opening codes, 0x41, any number of 0x60 EEPROM reads, 0x4C 0x4D 0x58 0x4C,
// then exactly sixteen EEPROM reads at addresses 24 to 39.
TEST_F(CameraTest, ConnectSequenceOfOneCamera) {
    // A subframe start set before connecting survives the connection.
    cam.put_StartX(3);
    connect();
    EXPECT_EQ(ini()[kApi]["SelectedMainCamera"], "1234");
    std::string selected;
    cam.get_SelectCamera(selected);
    EXPECT_EQ(selected, "1234");

    Codes codes = camera->codes();
    const Codes open{0x4B, 0x5C, 0x71, 0x5B, 0x59};
    ASSERT_GE(codes.size(), open.size() + 1);
    EXPECT_EQ(Codes(codes.begin(), codes.begin() + 5), open);
    std::size_t i = 5;
    EXPECT_EQ(codes[i++], 0x41);
    while (i < codes.size() && codes[i] == 0x60) ++i;  // the model description's EEPROM reads
    EXPECT_EQ(Codes(codes.begin() + static_cast<std::ptrdiff_t>(i),
                    codes.begin() + static_cast<std::ptrdiff_t>(i) + 4),
              (Codes{0x4C, 0x4D, 0x58, 0x4C}));
    i += 4;
    const auto requests = camera->requests();
    // After the four fixed codes, exactly sixteen requests remain.
    ASSERT_EQ(requests.size() - i, 16u);
    for (int a = 0; a < 16; ++a)
        EXPECT_EQ(requests[i + static_cast<std::size_t>(a)].bytes,
                  (Bytes{0x60, 2, 0, static_cast<std::uint8_t>(24 + a)}));

    long v = 0;
    cam.get_NumX(&v);
    EXPECT_EQ(v, 64);
    cam.get_NumY(&v);
    EXPECT_EQ(v, 48);
    cam.get_StartX(&v);
    EXPECT_EQ(v, 3);
    short bin = 0;
    cam.get_BinX(&bin);
    EXPECT_EQ(bin, 1);
}

TEST_F(CameraTest, SelectionAmongSeveralCameras) {
    auto second = plug("5678");
    connect();
    EXPECT_TRUE(ff::isOpen(*camera));
    EXPECT_EQ(ini()[kApi]["SelectedMainCamera"], "1234");
    cam.put_Connected(false);

    CCCDCamera other;
    other.put_UseStructuredExceptions(false);
    // Emptying the file removes the choice the first object saved, so only the key written next
    // decides.
    tyxtest::writeFile(home.path() + "/.TYXConfig", "");
    home.settings(kApi, {{"SelectedMainCamera", "5678"}});
    ASSERT_EQ(other.put_Connected(true), 0u);
    EXPECT_TRUE(ff::isOpen(*second));
    other.put_Connected(false);

    tyxtest::writeFile(home.path() + "/.TYXConfig", "[SOFTWARE/TYX/API/]\nSelectedMainCamera=9999\n");
    CCCDCamera absent;
    absent.put_UseStructuredExceptions(false);
    // A saved serial that no plugged camera has fails with 200.
    EXPECT_EQ(absent.put_Connected(true), 200u);
    std::string text;
    absent.get_LastError(text);
    EXPECT_EQ(text, "0x000000c8: Cannot open camera connection");
    // An empty selection clears the saved key, and the next connect picks a plugged camera again.
    EXPECT_EQ(absent.put_SelectCamera(""), 0u);
    EXPECT_EQ(ini()[kApi]["SelectedMainCamera"], "");
    EXPECT_EQ(absent.put_Connected(true), 0u);  // chooses again

    ff::unplug(*camera);
    ff::unplug(*second);
    CCCDCamera none;
    none.put_UseStructuredExceptions(false);
    // With nothing plugged, the code becomes 0x80040410 while the text stays the same.
    EXPECT_EQ(none.put_Connected(true), 0x80040410u);
    none.get_LastError(text);
    EXPECT_EQ(text, "0x80040410: Cannot open camera connection");
}

// The role and selection setters are refused with 0x80040413 while connected; once disconnected,
// the role can change.
TEST_F(CameraTest, RoleAndSelectionAreFixedWhileConnected) {
    connect();
    struct Case {
        std::function<CCCDCamera::Result()> call;
        const char* text;
    } cases[] = {
        {[&] { return cam.put_IsMainCamera(false); }, "Already connected - Disconnect to change roles."},
        {[&] { return cam.put_SelectCamera("x"); }, "Already connected - Disconnect to change cameras."},
        {[&] { return cam.put_TYXSelectedDevice("x"); },
         "Camera already connected.  Set Connected false before changing selected camera."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 0x80040413u);
        EXPECT_EQ(lastError(), std::string("0x80040413: ") + c.text);
    }
    bool main = false;
    cam.get_IsMainCamera(&main);
    EXPECT_TRUE(main);
    std::string selected;
    cam.get_TYXSelectedDevice(selected);
    EXPECT_EQ(selected, "1234");
    cam.put_Connected(false);
    EXPECT_EQ(cam.put_IsMainCamera(false), 0u);
    EXPECT_FALSE(cam.GetCameraRole());
}

// The raw open sends only the five opening codes and reports connected, but allocates no image
// buffer. An exposure can start, but no download is possible.
TEST_F(CameraTest, RawOpenReadsNothingAndHoldsNoBuffer) {
    ASSERT_EQ(cam.put_TYXOpen(true), 0u);
    bool connected = false;
    cam.get_Connected(&connected);
    EXPECT_TRUE(connected);
    EXPECT_EQ(camera->codes(), (Codes{0x4B, 0x5C, 0x71, 0x5B, 0x59}));
    EXPECT_EQ(cam.m_ImageBuffer, nullptr);
    ASSERT_EQ(cam.StartExposure(1.0, true), 0u);
    EXPECT_EQ(cam.FillImageBuffer(true), 0x80040410u);
    EXPECT_EQ(lastError(), "0x80040410: Not connected");
    std::vector<std::uint16_t> image(1);
    EXPECT_EQ(cam.get_ImageArray(image.data()), 0x8004040Fu);
    EXPECT_EQ(lastError(), "0x8004040f: No Image Available");
}

// The lists fill at most 128 caller slots and set unused slots to "", while the count includes
// every device.
TEST_F(CameraTest, CameraListsFillAtMost128Entries) {
    auto second = plug("5678");
    std::vector<std::string> serials(128, "x"), descriptions(128, "x");
    int count = 0;
    ASSERT_EQ(cam.get_AvailableCameras(serials.data(), descriptions.data(), count), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(serials[0], "1234");
    EXPECT_EQ(serials[1], "5678");
    EXPECT_EQ(descriptions[1], "TYX Camera");
    EXPECT_EQ(serials[2], "");
    EXPECT_EQ(descriptions[127], "");

    for (int i = 0; i < 64; ++i) plug("A" + std::to_string(i));
    for (int i = 0; i < 64; ++i)
        ff::plug(std::make_shared<TyxCamera>(0xEB49, "Cam", "B" + std::to_string(i)));
    ASSERT_EQ(cam.get_TYXSerialNumbers(serials.data(), count), 0u);
    EXPECT_EQ(count, 130);
    // Slots 0 to 1 hold the first two cameras and slots 2 to 65 hold the 64 A serials, so B0 to
    // B61 fill slots 66 to 127. The count still says 130.
    EXPECT_EQ(serials[127], "B61");
    std::int16_t n = 0;
    cam.get_TYXDeviceCount(n);
    EXPECT_EQ(n, 130);
}

// Listing reads every bridge's strings; the camera this object holds open stays open through it.
TEST_F(CameraTest, ListingWhileConnectedAndExposingLeavesTheCameraWorking) {
    auto second = plug("5678");
    second->details.columns = 40;
    second->details.rows = 30;
    // The object opens the second camera, which must stay open through each listing, while the
    // first is left closed.
    ASSERT_EQ(cam.put_SelectCamera("5678"), 0u);
    connect();
    ASSERT_EQ(cam.StartExposure(0.5, true), 0u) << lastError();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> serials(128), descriptions(128);
        int count = 0;
        ASSERT_EQ(cam.get_AvailableCameras(serials.data(), descriptions.data(), count), 0u) << lastError();
        EXPECT_EQ(count, 2);
        EXPECT_EQ(serials[0], "1234");
        EXPECT_EQ(serials[1], "5678");
        EXPECT_EQ(descriptions[0], "TYX Camera");
        ASSERT_EQ(cam.get_TYXSerialNumbers(serials.data(), count), 0u) << lastError();
        EXPECT_EQ(count, 2);
        EXPECT_EQ(serials[0], "1234");
        std::int16_t n = 0;
        cam.get_TYXDeviceCount(n);
        EXPECT_EQ(n, 2);
        EXPECT_TRUE(ff::isOpen(*second));
    }
    EXPECT_FALSE(ff::isOpen(*camera));
    // 700000 µs covers the 0.5 s exposure.
    home.clock.advance(700000);
    bool ready = false;
    ASSERT_EQ(cam.get_ImageReady(&ready), 0u) << lastError();
    EXPECT_TRUE(ready);
    int x = 0, y = 0, size = 0;
    ASSERT_EQ(cam.get_ImageArraySize(x, y, size), 0u) << lastError();
    ASSERT_EQ(x, 40);
    ASSERT_EQ(y, 30);
    std::vector<std::uint16_t> image(static_cast<std::size_t>(x * y));
    ASSERT_EQ(cam.get_ImageArray(image.data()), 0u) << lastError();
    // Pixels are shifted by zeroLevel - overscanLevel and clamped to 0..64000.
    const int adjust = second->zeroLevel - second->overscanLevel;
    for (int j = 0; j < y; ++j)
        for (int i = 0; i < x; ++i)
            ASSERT_EQ(image[static_cast<std::size_t>(j * x + i)],
                      std::clamp(TyxCamera::pixel(i, j) + adjust, 0, 64000))
                << i << "," << j;
    // Later commands reach the camera, and the next exposure runs.
    double celsius = 0;
    EXPECT_EQ(cam.get_CCDTemperature(&celsius), 0u) << lastError();
    expose();
    ASSERT_EQ(cam.get_ImageArray(image.data()), 0u) << lastError();
    // The fake FTDI layer records no misuse across the listings, the download and the next
    // exposure.
    EXPECT_TRUE(ff::misuses().empty());
}

TEST_F(CameraTest, AdvancedSettingsLiveInTheFile) {
    // A zero in slot 4 of the camera's advanced defaults means no fan mode is offered.
    camera->advDefaults[4] = 0;  // fan mode not offered
    connect();
    const std::string main = std::string(kApi) + "Main/1234/";
    EXPECT_EQ(ini()["SOFTWARE/TYX/1234"]["SelectedMainFilterWheel"], "Default");
    bool led = false;
    ASSERT_EQ(cam.get_LEDEnabled(led), 0u);
    EXPECT_TRUE(led);  // the camera's default

    const std::string before = tyxtest::readFile(home.path() + "/.TYXConfig");
    // The refusal comes before any write, so the file is byte for byte unchanged.
    EXPECT_EQ(cam.put_FanMode(2), 0x80040400u);
    EXPECT_EQ(lastError(), "0x80040400: Option not available on this model");
    EXPECT_EQ(tyxtest::readFile(home.path() + "/.TYXConfig"), before);

    // The out-of-range value 5 is stored as 1, read back as ReadoutOptimized and sent as 1 in byte
    // 8 of the last advanced block.
    ASSERT_EQ(cam.put_ReadoutSpeed(static_cast<CCCDCamera::ReadoutSpeed>(5)), 0u);
    EXPECT_EQ(ini()[main]["OptimizeReadoutSpeed"], "1");
    CCCDCamera::ReadoutSpeed speed = CCCDCamera::ReadoutNormal;
    cam.get_ReadoutSpeed(speed);
    EXPECT_EQ(speed, CCCDCamera::ReadoutOptimized);
    EXPECT_EQ(camera->advReceived.back()[8], 1);

    camera->statusFor[0x4D] = 3;
    // The file still records SoundOn=0 although the camera's status 3 makes the call fail with
    // 320003.
    EXPECT_EQ(cam.put_SoundEnabled(false), 320003u);
    EXPECT_EQ(ini()[main]["SoundOn"], "0");
    camera->statusFor.clear();

    // Edited by hand: the next getter reads it, with no command.
    tyxtest::writeFile(home.path() + "/.TYXConfig",
                       tyxtest::readFile(home.path() + "/.TYXConfig") + "[" + main + "]\nFanModeIndex=7\n");
    camera->clearRequests();
    CCCDCamera::FanMode fan = 0;
    // Getters read the file, so the hand-edited 7 comes back with no request sent.
    ASSERT_EQ(cam.get_FanMode(fan), 0u);
    EXPECT_EQ(fan, 7);
    EXPECT_TRUE(camera->requests().empty());

    cam.put_Connected(false);
    CCCDCamera::FlushCycles cycles{};
    // Both are refused whatever the connection state.
    EXPECT_EQ(cam.get_FlushCycles(cycles), 0x80040400u);
    EXPECT_EQ(lastError(), "0x80040400: No longer support.  Use PreExposureFlush");
    CCCDCamera::ShutterMode mode{};
    EXPECT_EQ(cam.put_ShutterMode(mode), 0x80040400u);
}

// The guider role saves SelectedGuiderCamera and keeps its settings under Guider/serial; no Main
// section is created.
TEST_F(CameraTest, GuiderSettingsAreKeptApart) {
    cam.put_IsMainCamera(false);
    connect();
    EXPECT_EQ(ini()[kApi]["SelectedGuiderCamera"], "1234");
    ASSERT_EQ(cam.put_LEDEnabled(false), 0u);
    auto content = ini();
    EXPECT_EQ(content[std::string(kApi) + "Guider/1234/"]["LEDIndicatorOn"], "0");
    EXPECT_EQ(content.count(std::string(kApi) + "Main/1234/"), 0u);
}

// Before connecting, Name succeeds with empty text, while SerialNumber and PowerOfTwoBinning
// refuse with the same code but differently capitalised texts. DriverInfo is the same on both
// sides of the connection.
TEST_F(CameraTest, InformationBeforeAndAfterConnection) {
    std::string text = "x";
    EXPECT_EQ(cam.get_Name(text), 0u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(cam.get_SerialNumber(text), 0x80040410u);
    EXPECT_EQ(lastError(), "0x80040410: Not Connected");
    bool flag = false;
    EXPECT_EQ(cam.get_PowerOfTwoBinning(&flag), 0x80040410u);
    EXPECT_EQ(lastError(), "0x80040410: Not connected");
    EXPECT_EQ(cam.get_DriverInfo(text), 0u);
    EXPECT_EQ(text, "7.6.0 unknown");
    connect();
    cam.get_Name(text);
    EXPECT_EQ(text, "Sim Camera");
    cam.get_SerialNumber(text);
    EXPECT_EQ(text, "1234");
    cam.get_HasFilterWheel(&flag);
    EXPECT_TRUE(flag);
    cam.get_DriverInfo(text);
    EXPECT_EQ(text, "7.6.0 unknown");
}

TEST_F(CameraTest, ExposureDurationOnTheWire) {
    connect();
    // The extended start 0x59 carries the duration in bytes 2 to 5; 0.0123 s is sent as 0, 0, 1,
    // 0x17.
    ASSERT_EQ(cam.StartExposure(0.0123, true), 0u);  // the camera knows the extended start
    Bytes sent = camera->requests().back().bytes;
    EXPECT_EQ(sent[0], 0x59);
    EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 6), (Bytes{0, 0, 1, 0x17}));
    // Without the extended start, 0x43 carries three bytes: 1.5 s gives 0x96 = 150, a count of
    // hundredths, and 0.0123 s gives 1.
    cam.m_DeviceDetails.HasStartExposureEx = false;
    for (auto [seconds, wire] : {std::pair<double, Bytes>{1.5, {0, 0, 0x96}}, {0.0123, {0, 0, 1}}}) {
        ASSERT_EQ(cam.StartExposure(seconds, true), 0u);
        sent = camera->requests().back().bytes;
        EXPECT_EQ(sent[0], 0x43);
        EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 5), wire);
    }
}

// On a 100 x 80 sensor, start 10 plus 40 columns at bin 2 reaches 50 x 2 = 100, the last column,
// and 41 columns pass it. A start of -1000 is refused although the end lies inside, and 2147483000
// + 2000 passes 2^31 - 1 without wrapping.
TEST_F(CameraTest, StartChecksTheRequestFirst) {
    camera->details.columns = 100;
    camera->details.rows = 80;
    camera->details.asymBin = false;
    connect();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        long startX, startY, numX, numY;
        short binX, binY;
        double duration;
        std::uint32_t result;
    } cases[] = {
        {"ends at the last column, bin 2", 10, 0, 40, 40, 2, 2, 1.0, 0},
        {"one column more", 10, 0, 41, 40, 2, 2, 1.0, 0x80040404},
        {"1 x 2 without asymmetric binning", 0, 0, 10, 10, 1, 2, 1.0, 0},
        {"2 x 1", 0, 0, 10, 10, 2, 1, 1.0, 0x80040407},
        {"duration 0", 0, 0, 10, 10, 1, 1, 0.0, 0},
        {"the maximum", 0, 0, 10, 10, 1, 1, 3600.0, 0},
        {"above the maximum", 0, 0, 10, 10, 1, 1, 3600.5, 0x80040408},
        {"negative", 0, 0, 10, 10, 1, 1, -1.0, 0x80040408},
        {"NaN", 0, 0, 10, 10, 1, 1, nan, 0x80040408},
        {"start column -1000", -1000, 0, 1100, 10, 1, 1, 1.0, 0x80040404},
        {"start row -1", 0, -1, 10, 10, 1, 1, 1.0, 0x80040405},
        {"start + size past 2^31", 2147483000L, 0, 2000, 10, 1, 1, 1.0, 0x80040404},
    };
    // The request is checked before anything is sent, so every refused case leaves the request
    // list empty. Durations of 0 and 3600 are accepted.
    for (const auto& c : cases) {
        cam.put_StartX(c.startX);
        cam.put_StartY(c.startY);
        cam.put_NumX(c.numX);
        cam.put_NumY(c.numY);
        ASSERT_EQ(cam.put_BinX(c.binX), 0u);
        ASSERT_EQ(cam.put_BinY(c.binY), 0u);
        camera->clearRequests();
        EXPECT_EQ(cam.StartExposure(c.duration, false), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_TRUE(camera->requests().empty()) << c.name;
        }
    }
}

// The first byte of the 0x42 reply maps as follows: 0 to error, 1 to 3 to waiting, 4 to download,
// 5 to reading, 6 to exposing, and 7 to 9 to idle.
TEST_F(CameraTest, CameraStatesMapToTheInterfaceStates) {
    connect();
    using S = CCCDCamera::CameraState;
    const S expected[] = {S::CameraStateError,    S::CameraStateWaiting,  S::CameraStateWaiting,
                          S::CameraStateWaiting,  S::CameraStateDownload, S::CameraStateReading,
                          S::CameraStateExposing, S::CameraStateIdle,     S::CameraStateIdle,
                          S::CameraStateIdle};
    for (int state = 0; state < 10; ++state) {
        camera->script[0x42] = {static_cast<std::uint8_t>(state), 0, 0, 0};
        S got = S::CameraStateIdle;
        ASSERT_EQ(cam.get_CameraState(&got), 0u);
        EXPECT_EQ(got, expected[state]) << state;
    }
}

TEST_F(CameraTest, ImageReadyAndSizeFollowTheExposure) {
    connect();
    bool ready = true;
    // A stored failure makes ImageReady report false while still returning success.
    cam.m_LastCommandResult = 77;
    EXPECT_EQ(cam.get_ImageReady(&ready), 0u);
    EXPECT_FALSE(ready);
    cam.m_LastCommandResult = 0;
    int x = 0, y = 0, size = 0;
    EXPECT_EQ(cam.get_ImageArraySize(x, y, size), 0x8004040Fu);
    EXPECT_EQ(lastError(), "0x8004040f: No Exposure Taken");
    double seconds = 0;
    EXPECT_EQ(cam.get_LastExposureDuration(&seconds), 0x8004040Au);

    // The 999 µs past the whole second do not appear: the start time shows .000 milliseconds.
    home.clock.setWall(1700000000LL * 1000000 + 999);
    ASSERT_EQ(cam.StartExposure(0.5, true), 0u);
    std::string start;
    cam.get_LastExposureStartTime(start);
    EXPECT_EQ(start, "2023-11-14T22:13:20.000");
    cam.get_ImageReady(&ready);
    EXPECT_FALSE(ready);
    home.clock.advance(700000);
    cam.get_ImageReady(&ready);
    EXPECT_TRUE(ready);
    ASSERT_EQ(cam.get_ImageArraySize(x, y, size), 0u);
    EXPECT_EQ(x, 64);
    EXPECT_EQ(size, 2);

    // Aborting discards the exposure, so no image size remains.
    ASSERT_EQ(cam.AbortExposure(), 0u);
    EXPECT_EQ(cam.get_ImageArraySize(x, y, size), 0x8004040Fu);
    EXPECT_EQ(lastError(), "0x8004040f: No Image Available");

    // A timed-out trigger returns 0x80040415 and is not stored as a failure.
    camera->triggerTimedOut = true;
    EXPECT_EQ(cam.get_ImageReady(&ready), 0x80040415u);
    EXPECT_EQ(cam.m_LastCommandResult, 0);
}

// The map is saved before connecting and loaded at the connection.
TEST_F(CameraTest, DownloadAppliesTheZeroAdjustmentAndHotPixels) {
    HotPixelMap map("1234");
    map.Enable = true;
    map.Pixels = {{12, 7}};
    map.Save();
    camera->zeroLevel = 1100;
    camera->overscanLevel = 1000;
    connect();
    cam.put_StartX(2);
    cam.put_StartY(3);
    cam.put_NumX(50);
    cam.put_NumY(40);
    expose();
    cam.put_NumX(10);  // changes the next exposure, not this image
    int x = 0, y = 0, size = 0;
    ASSERT_EQ(cam.get_ImageArraySize(x, y, size), 0u);
    ASSERT_EQ(x, 50);
    std::vector<std::uint16_t> image(static_cast<std::size_t>(x * y));
    ASSERT_EQ(cam.get_ImageArray(image.data()), 0u) << lastError();
    std::vector<double> real(image.size());
    ASSERT_EQ(cam.get_ImageArray(real.data()), 0u);
    const Codes codes = camera->codes();
    // The integer read and the double read share one download, so 0x45 is sent once.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x45), 1);
    for (int j = 0; j < y; ++j) {
        for (int i = 0; i < x; ++i) {
            int raw = TyxCamera::pixel(2 + i, 3 + j);
            // With the offset (2, 3), sensor pixel (12, 7) is image pixel (10, 4); its raw value
            // becomes the zero level, 1100.
            if (2 + i == 12 && 3 + j == 7) raw = 1100;
            // The adjustment is 1100 - 1000 = +100, and the result is clamped to 0..64000.
            const int expected = std::clamp(raw + 1100 - 1000, 0, 64000);
            ASSERT_EQ(image[static_cast<std::size_t>(j * x + i)], expected) << i << "," << j;
            ASSERT_EQ(real[static_cast<std::size_t>(j * x + i)], expected) << i << "," << j;
        }
    }
}

TEST_F(CameraTest, AStalledDownloadFailsOnceAndLeavesNoImage) {
    connect();
    expose();
    camera->fault = TyxCamera::Fault::Stall;
    // The stall hits after the 3-byte reply and 1000 image bytes, and only once.
    camera->faultBytes = 3 + 1000;  // reply and part of the first rows
    camera->faultCount = 1;
    std::vector<std::uint16_t> image(64 * 48);
    // The code 52300 is 0xcc4c, and no image is kept.
    EXPECT_EQ(cam.FillImageBuffer(true), 52300u);
    EXPECT_EQ(lastError(), "0x0000cc4c: Image transfer error");
    EXPECT_EQ(cam.get_ImageArray(image.data()), 0x8004040Fu);
    // The failure blocks the next start; a new connection clears it.
    EXPECT_EQ(cam.StartExposure(0.01, true), 52300u);
    // Reconnecting clears the stored failure, so the next exposure can start.
    connect();
    cam.put_UseStructuredExceptions(true);
    expose();
    camera->fault = TyxCamera::Fault::Stall;
    camera->faultCount = 1;
    EXPECT_THROW(cam.FillImageBuffer(true), std::runtime_error);
}

TEST_F(CameraTest, AnImageLargerThanTheBufferIsRefused) {
    auto small = plug("5678", 16, 8);
    connect();  // the first camera, 64 x 48
    expose();
    cam.put_Connected(false);
    cam.put_SelectCamera("5678");
    connect();
    // The exposure recorded on the 64 x 48 camera is still pending, and its pixels do not fit the
    // buffer made at connection for 16 x 8.
    EXPECT_EQ(cam.FillImageBuffer(true), 0x8004040Eu);
    EXPECT_EQ(lastError(), "0x8004040e: Image transfer error");
}

TEST_F(CameraTest, OverscanLimitsAndFailures) {
    connect();
    expose();
    // 8193 is one above what the download accepts, so no overscan is read and m_ZeroAdjust keeps
    // 1234.
    camera->overscanPixels = 8193;
    cam.m_ZeroAdjust = 1234;
    std::vector<std::uint16_t> image(64 * 48);
    ASSERT_EQ(cam.get_ImageArray(image.data()), 0u);
    EXPECT_EQ(cam.m_ZeroAdjust, 1234);  // no read, adjustment kept
    // The unread overscan bytes are dropped from the bridge and the simulator so that the next
    // exposure starts clean.
    ASSERT_EQ(cam.m_Interface.Connection().Current()->Purge(), 0);
    camera->discardPending();

    camera->overscanPixels = 8192;
    camera->overscanLevel = 1050;
    expose();
    ASSERT_EQ(cam.FillImageBuffer(true), 0u);
    EXPECT_EQ(cam.m_LastOverscanMean, 1050);
    int waiting = -1;
    cam.m_Interface.Connection().Current()->GetReadQueueStatus(waiting);
    // 8192 pixels x 2 bytes = 16384 bytes, all consumed; the mean equals the simulated level of
    // 1050.
    EXPECT_EQ(waiting, 0);  // all 16384 bytes read

    cam.m_OverscanPixels[0] = 4321;
    camera->statusFor[0x4E] = 2;
    expose();
    // Status 2 for 0x4E gives 50002 (0xc352), and the overscan buffer is left untouched.
    EXPECT_EQ(cam.FillImageBuffer(true), 50002u);
    EXPECT_EQ(lastError(), "0x0000c352: Auto zero get data error");
    EXPECT_EQ(cam.m_OverscanPixels[0], 4321);
    camera->statusFor.clear();
    connect();  // clears the failure the next start would meet

    // An overscan that never comes: 0, and nothing blocks the next command.
    camera->overscanPixels = 100;
    expose();
    camera->fault = TyxCamera::Fault::Stall;
    camera->faultCount = 1;
    camera->faultBytes = 3 + 64 * 48 * 2;  // reply and the whole image, then silence
    // The handler answers 0x4E itself, while the stalled stream never delivers the overscan data.
    camera->handler = [](const tyxtest::Request& r) -> std::optional<Bytes> {
        if (r.code() == 0x4E) return Bytes{1, 0x04, 0x4C, 0, 100, 0};
        return std::nullopt;
    };
    // The download still succeeds and stores no failure.
    ASSERT_EQ(cam.FillImageBuffer(true), 0u);
    camera->handler = nullptr;
    EXPECT_EQ(cam.m_LastCommandResult, 0);
    CCCDCamera::CameraState state;
    EXPECT_EQ(cam.get_CameraState(&state), 0u);
}

TEST_F(CameraTest, BinningAndSensorProperties) {
    camera->details.maxHBin = 4;
    camera->details.maxVBin = 2;
    camera->details.asymBin = false;
    camera->details.xAspect = 740;
    camera->advDefaults[6] = 0;  // gain not offered
    camera->advDefaults[7] = 1;  // default gain: low
    connect();
    struct Case {
        short bin;
        std::uint32_t result;
    } cases[] = {{0, 0x80040409}, {-1, 0x80040409}, {4, 0}, {5, 0x80040409}};
    // Zero and negative values are refused; values up to maxHBin (4) are accepted.
    for (const auto& c : cases) EXPECT_EQ(cam.put_BinX(c.bin), c.result) << c.bin;
    EXPECT_EQ(cam.put_BinY(3), 0x80040409u);  // checked against the vertical maximum
    short max = 0;
    cam.get_MaxBinY(&max);
    EXPECT_EQ(max, 4);  // reported as the horizontal one
    // NumX is not range-checked when set and is kept as given.
    ASSERT_EQ(cam.put_NumX(-5), 0u);
    long v = 0;
    cam.get_NumX(&v);
    EXPECT_EQ(v, -5);
    double d = 0;
    cam.get_PixelSizeX(&d);
    // An xAspect of 740 is reported as 7.4.
    EXPECT_DOUBLE_EQ(d, 7.4);
    cam.get_ElectronsPerADU(&d);
    // Even with gain not offered and the default low, ElectronsPerADU returns EADUHigh.
    EXPECT_DOUBLE_EQ(d, cam.m_Interface.CCDSpecs.EADUHigh);
    bool flag = false;
    cam.get_CanGetCoolerPower(&flag);
    EXPECT_TRUE(flag);
    cam.get_CanAbortExposure(&flag);
    EXPECT_TRUE(flag);
    cam.get_MaxADU(&v);
    EXPECT_EQ(v, 65535);
    // StopExposure is always refused on this camera object.
    EXPECT_EQ(cam.StopExposure(), 0x80040400u);
}

// A hook that returns true makes the image allocation fail. The connection attempt returns
// 0x80040403 and leaves the object disconnected.
TEST_F(CameraTest, AFailedImageBufferAllocationLeavesTheCameraDisconnected) {
    tyx::setImageAllocationHook([](std::size_t) { return true; });
    EXPECT_EQ(cam.put_Connected(true), 0x80040403u);
    // The hook is process-wide, so it is reset before any check, letting later allocations proceed
    // normally.
    tyx::setImageAllocationHook(nullptr);
    EXPECT_EQ(lastError(), "0x80040403: Cannot allocate image buffer");
    bool connected = true;
    cam.get_Connected(&connected);
    EXPECT_FALSE(connected);
}

// Two objects on two threads each connect their own camera and run five exposures, both advancing
// the shared virtual clock. The simulator's monitorTrips count must not grow.
TEST(CameraThreads, TwoCamerasOnTwoThreadsNeverShareTheWire) {
    tyxtest::TyxHome home;
    auto a = ff::plug(std::make_shared<TyxCamera>(0xEB48, "Cam", "1111"));
    auto b = ff::plug(std::make_shared<TyxCamera>(0xEB49, "Cam", "2222"));
    a->details.serial = "1111";
    b->details.serial = "2222";
    const int tripsBefore = TyxCamera::monitorTrips();
    auto run = [&home](const std::string& serial, bool main) {
        CCCDCamera cam;
        cam.put_UseStructuredExceptions(false);
        cam.put_IsMainCamera(main);
        cam.put_TYXSelectedDevice(serial);
        ASSERT_EQ(cam.put_Connected(true), 0u);
        std::vector<std::uint16_t> image(64 * 48);
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(cam.StartExposure(0.01, true), 0u);
            bool ready = false;
            // Polls up to 1000 times at 10000 µs, a limit of 10 s of virtual time per exposure.
            for (int poll = 0; poll < 1000 && !ready; ++poll) {
                ASSERT_EQ(cam.get_ImageReady(&ready), 0u);
                if (!ready) home.clock.advance(10000);
            }
            ASSERT_TRUE(ready);
            ASSERT_EQ(cam.get_ImageArray(image.data()), 0u);
        }
    };
    std::thread first(run, "1111", true);
    std::thread second(run, "2222", false);
    first.join();
    second.join();
    EXPECT_EQ(TyxCamera::monitorTrips(), tripsBefore);
    EXPECT_GE(a->exposureStarts, 5);
    EXPECT_GE(b->exposureStarts, 5);
}

}  // namespace
