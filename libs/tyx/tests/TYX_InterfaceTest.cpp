// Command layer against the simulated camera behind the libftdi1 fake, on virtual time: the open
// and its probes, request bytes, reply decoding, result numbers, retries, the state query's
// refusal, features, burst, image rows, raw access, versions, the automatic gain choice, advanced
// settings and sensor specifications. The auto-zero arithmetic is tested with no camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>

#include "TYX_Interface.h"
#include "TyxCameraSim.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;

namespace {

// Each test gets a fresh layer, built on first use, over the camera object that is plugged into
// the libftdi1 fake when the fixture is built; home supplies the settings, the marker, the log and
// the virtual clock.
class InterfaceTest : public ::testing::Test {
protected:
    TYX_Interface& layer() {
        if (!layer_) layer_ = std::make_unique<TYX_Interface>();
        return *layer_;
    }
    // Opens (again) the simulated camera; the transport is closed first, as a caller does.
    void open() {
        // Closing first lets a test call open() again after changing the camera's setup.
        layer().CloseCamera();
        ASSERT_EQ(layer().OpenCamera("1234"), 0);
        // Drops the open's own requests, so later checks see only what the test itself sends.
        camera->clearRequests();
    }
    // Open, read the details (so the filter wheel and probes are known), forget the requests.
    void openWithDetails() {
        open();
        TYX_DeviceDetails_t d;
        ASSERT_EQ(layer().CMD_GetDeviceDetails(d), 0);
        camera->clearRequests();
    }
    // Returns the request bytes in the order the camera received them.
    std::vector<Bytes> sent() const {
        std::vector<Bytes> out;
        for (const auto& r : camera->requests()) out.push_back(r.bytes);
        return out;
    }
    // Returns only the INT messages, with their line headers left out, so the lines can be
    // compared as plain text.
    std::vector<std::string> log() const { return tyxtest::logMessages(home.logPath(), "INT"); }
    bool logged(const std::string& line) const {
        const auto l = log();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

    tyxtest::TyxHome home;
    std::shared_ptr<TyxCamera> camera = ff::plug(std::make_shared<TyxCamera>());
    std::unique_ptr<TYX_Interface> layer_;
};

using Codes = std::vector<std::uint8_t>;

TEST_F(InterfaceTest, OpenRunsInitFeaturesTriggerCancelAndTheProbes) {
    ASSERT_EQ(layer().OpenCamera("1234"), 0);
    // Open sends init (0x4B), the feature query (0x5C) and a trigger cancel (0x71), because the
    // feature bytes offer the hardware trigger, and then the two probes 0x5B and 0x59.
    EXPECT_EQ(camera->codes(), (Codes{0x4B, 0x5C, 0x71, 0x5B, 0x59}));  // no 0x5A before any details
    const auto requests = camera->requests();
    // The code, a payload length of 1, then mode 0.
    EXPECT_EQ(requests[2].bytes, (Bytes{0x71, 1, 0x00}));
    // Both probes wait at most 1000 ms for a reply.
    EXPECT_EQ(requests[3].readTimeoutMs, 1000);
    EXPECT_EQ(requests[4].readTimeoutMs, 1000);
    // With no MaxPixelsPerBlock setting the read block is 32640 bytes.
    EXPECT_EQ(layer().ReadBlockBytes, 32640);
    EXPECT_EQ(layer().LastCommandStatus, 0);

    TYX_DeviceDetails_t d;
    ASSERT_EQ(layer().CMD_GetDeviceDetails(d), 0);
    EXPECT_TRUE(d.HasGetTemperatureEx);
    EXPECT_TRUE(d.HasStartExposureEx);
    EXPECT_FALSE(d.FilterWheelTrim);
    EXPECT_TRUE(d.HasBasicHWTrigger);

    // A second open finds the wheel in the kept details and probes the trim.
    camera->clearRequests();
    layer().CloseCamera();
    ASSERT_EQ(layer().OpenCamera("1234"), 0);
    // The details kept from the first open show a filter wheel, so this open ends with the trim
    // probe 0x5A.
    EXPECT_EQ(camera->codes().back(), 0x5A);
}

TEST_F(InterfaceTest, OpenWithoutTheTriggerFeatureSendsNoCancel) {
    // The third feature byte is 0, so the camera offers no hardware trigger and no 0x71 goes out.
    camera->features = {1, 1, 0, 1, 0};
    ASSERT_EQ(layer().OpenCamera("1234"), 0);
    EXPECT_EQ(camera->codes(), (Codes{0x4B, 0x5C, 0x5B, 0x59}));
}

TEST_F(InterfaceTest, OpenBySerialIsExactAndListingIndexesAreChecked) {
    camera->serial = "ab12";  // listed as "AB12"
    // The camera is listed as "AB12" and the match is exact, so opening "ab12" fails with 200
    // before any request is sent.
    EXPECT_EQ(layer().OpenCamera("ab12"), 200);
    EXPECT_TRUE(camera->requests().empty());
    EXPECT_EQ(layer().CountDevices(), 1);
    CameraID id;
    // Index 1 is past the single listed device and gives 230000.
    EXPECT_EQ(layer().GetDeviceInfo(1, id), 230000);
    EXPECT_EQ(layer().GetDeviceInfo(0, id), 0);
    EXPECT_EQ(id.SerialNumber, "AB12");
    std::vector<CameraID> list{CameraID()};
    int count = 0;
    // ListDevices appends to the vector, so the one entry already there plus one device makes 2.
    EXPECT_EQ(layer().ListDevices(list, count), 0);
    EXPECT_EQ(count, 2);  // appended to what the caller had
}

TEST_F(InterfaceTest, OldFirmwareStillOpens) {
    // The camera never answers the feature query or the 0x59 probe, yet it still opens with status
    // 0. With no feature bytes there is no trigger, so no 0x71 is sent, and the details report
    // neither the extended start nor HSR exposure.
    camera->silentTo = {0x5C, 0x59};
    ASSERT_EQ(layer().OpenCamera("1234"), 0);
    EXPECT_EQ(layer().LastCommandStatus, 0);
    EXPECT_FALSE(layer().Features.HasBasicHWTrigger());
    const Codes codes = camera->codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x71), 0);
    TYX_DeviceDetails_t d;
    ASSERT_EQ(layer().CMD_GetDeviceDetails(d), 0);
    EXPECT_FALSE(d.HasStartExposureEx);
    EXPECT_FALSE(d.HasHSRExposure);
}

TEST_F(InterfaceTest, FeatureReplyWithSurplusBytesIsPurgedAndTheOpenGoesOn) {
    home.marker("LOGINTERFACETOFILE", "2");
    // The feature reply carries more bytes than were asked for; the layer logs the upgrade
    // message, takes a count of 0 and goes on without the trigger cancel.
    camera->featuresSurplus = true;
    ASSERT_EQ(layer().OpenCamera("1234"), 0);
    EXPECT_TRUE(logged("GetFeatures - Too much Rx data.  Please upgrade camera firmware to version 6.1.8 or later"));
    EXPECT_FALSE(layer().Features.HasHSRExposure());  // count 0: nothing taken
    EXPECT_EQ(camera->codes(), (Codes{0x4B, 0x5C, 0x5B, 0x59}));
}

TEST_F(InterfaceTest, ReadBlockComesFromTheSettings) {
    struct Case {
        const char* value;
        int block;
    } cases[] = {{"0", 1}, {"-5", 1}, {"4096", 4096}, {nullptr, 32640}};
    for (const auto& c : cases) {
        // Empties the config file, so the previous round's value does not carry over.
        tyxtest::writeFile(home.path() + "/.TYXConfig", "");
        if (c.value) home.settings("SOFTWARE/TYX/API/", {{"MaxPixelsPerBlock", c.value}});
        ASSERT_EQ(layer().OpenCamera("1234"), 0);
        EXPECT_EQ(layer().GetMaxBytesPerReadBlock(), c.block) << (c.value ? c.value : "absent");
        // Each round opens anew after writing its own settings.
        layer().CloseCamera();
    }
}

TEST_F(InterfaceTest, GainOverridesApplyToTheirSerialOnly) {
    // Overrides are keyed by serial. 1234 is the camera that is opened, so its HIGHGAIN of 2500
    // becomes 2.5 electrons per ADU, while the LOWGAIN under 9999 is ignored.
    home.settings("Software\\TYX\\1234", {{"HIGHGAIN", "2500"}});
    home.settings("Software\\TYX\\9999", {{"LOWGAIN", "7000"}});
    openWithDetails();
    TYX_AdvSettings_t adv;
    ASSERT_EQ(layer().CMD_SendAdvSettings(adv), 0);
    EXPECT_DOUBLE_EQ(layer().CCDSpecs.EADUHigh, 2.5);
    EXPECT_DOUBLE_EQ(layer().CCDSpecs.EADULow, 1.5);  // the camera's own figure
}

TEST_F(InterfaceTest, SensorSpecificationsFromTheReply) {
    openWithDetails();
    TYX_CCDSpecs_t s;
    ASSERT_EQ(layer().CMD_GetCCDSpecs(s), 0);
    EXPECT_EQ(s.MaxADU, 65535);
    EXPECT_DOUBLE_EQ(s.EADUHigh, 1.5);
    EXPECT_DOUBLE_EQ(s.EADULow, 1.5);
    EXPECT_DOUBLE_EQ(s.FullWell, 25500.0);
    // The minimum is 0.003 s because the 0x59 probe answered; when that probe goes unanswered, as
    // below, it is 0.03 s.
    EXPECT_DOUBLE_EQ(s.MinExp, 0.003);  // the camera knows the extended start
    EXPECT_DOUBLE_EQ(s.MaxExp, 3600.0);

    camera->silentTo = {0x59};
    layer().CloseCamera();
    ASSERT_EQ(layer().OpenCamera("1234"), 0);
    TYX_DeviceDetails_t d;
    ASSERT_EQ(layer().CMD_GetDeviceDetails(d), 0);
    ASSERT_EQ(layer().CMD_GetCCDSpecs(s), 0);
    EXPECT_DOUBLE_EQ(s.MinExp, 0.03);
}

TEST_F(InterfaceTest, BuiltInElectronsPerAduMatchThreeDigitModelsOnly) {
    // Entries are matched on three model digits. "830M" hits "830", while "8300M" and "83" hit
    // nothing and keep the camera's own 1.5. The table is cleared at the end so later tests see
    // none of it.
    tyx::eaduTable() = {{"830", 0.4, 1.4}, {"8300", 0.7, 1.7}};
    struct Case {
        const char* model;
        double high;
        double low;
    } cases[] = {{"830M", 0.4, 1.4}, {"8300M", 1.5, 1.5}, {"83", 1.5, 1.5}};
    for (const auto& c : cases) {
        camera->details.model = c.model;
        openWithDetails();
        TYX_CCDSpecs_t s;
        ASSERT_EQ(layer().CMD_GetCCDSpecs(s), 0);
        EXPECT_DOUBLE_EQ(s.EADUHigh, c.high) << c.model;
        EXPECT_DOUBLE_EQ(s.EADULow, c.low) << c.model;
    }
    tyx::eaduTable().clear();
}

TEST_F(InterfaceTest, DeviceDetailsDecodeTheReplyAndFallBackToItsTexts) {
    camera->details.columns = 3326;
    camera->details.rows = 2504;
    camera->details.numFilters = 7;
    openWithDetails();
    const TYX_DeviceDetails_t& d = layer().DeviceDetails;
    EXPECT_EQ(d.ArrayColumns, 3326);
    EXPECT_EQ(d.ArrayRows, 2504);
    // The aspect, binning limits, asymmetric binning and rows per block are decoded from the
    // details reply; the columns, rows and filter count are the values set above.
    EXPECT_DOUBLE_EQ(d.XAspect, 9.0);
    EXPECT_EQ(d.MaxHBinning, 4);
    EXPECT_TRUE(d.AsymBin);
    EXPECT_EQ(d.NumRowsPerBlock, 16);
    EXPECT_EQ(d.NumFilters, 7);
    EXPECT_EQ(d.ModelDigits, "8300");
    // Text fields keep their full fixed width with trailing NULs: 32 bytes for the model number
    // and the name, 16 for the serial.
    EXPECT_EQ(d.RawModelNumber, std::string("8300M") + std::string(27, '\0'));
    EXPECT_EQ(d.ModelNumber, d.RawModelNumber);  // the EEPROM names no model
    EXPECT_EQ(d.ModelName, std::string("Sim Camera") + std::string(22, '\0'));
    EXPECT_EQ(d.SerialNumber, std::string("1234") + std::string(12, '\0'));
    EXPECT_TRUE(d.HasHSRExposure);
    EXPECT_TRUE(d.HasPVIMode);
    EXPECT_TRUE(d.HasLockCamera);
}

TEST_F(InterfaceTest, RequestBytes) {
    open();
    TYX_ExposureSettings_t e;
    e.Duration = 150;
    e.ColumnOffset = 10;
    e.RowOffset = 20;
    e.ColumnsToRead = 100;
    e.RowsToRead = 50;
    e.BinFactorX = 2;
    e.BinFactorY = 2;
    e.OpenShutter = true;
    // Each case runs one command and checks its last request: code, payload length, payload. A
    // target of -10.5 goes out in hundredths, -1050 = 0xFBE6, after 0xFF for on and 0x00 for off.
    // Trigger mode 4 with polarity 1 becomes 0x05. The start request packs duration 150 into three
    // big-endian bytes, then two bytes each for offsets and sizes, the bin factors, 0xFF for an
    // open shutter and two zero bytes.
    struct Case {
        const char* name;
        std::function<int(TYX_Interface&)> call;
        Bytes expected;
    } cases[] = {
        {"set temperature", [](TYX_Interface& l) { return l.CMD_SetTemperature(true, false, -10.5); },
         {0x46, 4, 0xFF, 0x00, 0xFB, 0xE6}},
        {"relay X", [](TYX_Interface& l) { return l.CMD_ActivateRelay(300, 200); }, {0x48, 4, 0x01, 0x2C, 0, 0}},
        {"relay Y", [](TYX_Interface& l) { return l.CMD_ActivateRelay(0, -1); }, {0x48, 4, 0, 0, 0xFF, 0xFF}},
        {"abort after a relay", [](TYX_Interface& l) { return l.CMD_AbortExposure(); }, {0x44, 2, 0, 0}},
        {"trigger 4 with polarity", [](TYX_Interface& l) { return l.CMD_ExtTrigMode(4, 1); }, {0x71, 1, 0x05}},
        {"trigger 1 ignores polarity", [](TYX_Interface& l) { return l.CMD_ExtTrigMode(1, 1); }, {0x71, 1, 0x01}},
        {"start exposure", [e](TYX_Interface& l) { return l.CMD_StartExposure(e); },
         {0x43, 0x10, 0x00, 0x00, 0x96, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x64, 0x00, 0x32, 0x02, 0x02, 0xFF, 0x00, 0x00}},
        {"filter wheel", [](TYX_Interface& l) { return l.CMD_SetFilterWheel(3); }, {0x4A, 1, 3}},
        {"eeprom", [](TYX_Interface& l) {
             // The EEPROM address 0x0229 goes out big-endian, as 0x02 0x29.
             std::uint8_t b;
             return l.CMD_GetEEPROM(0x0229, b);
         },
         {0x60, 2, 0x02, 0x29}},
    };
    // The relay cases send only one time: 300 (0x012C) first leaves the second slot at zero even
    // though 200 was given, and with 0 first, -1 goes out as 0xFFFF in the second slot.
    for (const auto& c : cases) {
        camera->clearRequests();
        EXPECT_EQ(c.call(layer()), 0) << c.name;
        ASSERT_FALSE(camera->requests().empty()) << c.name;
        EXPECT_EQ(camera->requests().back().bytes, c.expected) << c.name;
    }
    // Mode 1 is sent but not stored, so TriggerMode keeps 4.
    EXPECT_EQ(layer().TriggerMode, 4);  // 1 does not replace it
    // The camera read a column count of 100 from the start request.
    EXPECT_EQ(camera->lastExposure.columns, 100);
}

TEST_F(InterfaceTest, ReplyDecoding) {
    open();
    camera->temperature = -12.25;
    camera->heatSink = 21.5;
    camera->pcb = 33.0;
    camera->power = 55.0;
    int cooler = -1;
    double t = 0, hs = 0, pcb = 0;
    std::uint16_t power = 0;
    ASSERT_EQ(layer().CMD_GetTemperature(cooler, t, hs, power), 0);
    EXPECT_DOUBLE_EQ(t, -12.25);
    EXPECT_DOUBLE_EQ(hs, 21.5);
    EXPECT_EQ(power, 55);
    ASSERT_EQ(layer().CMD_GetTemperatureEx(cooler, t, hs, power, pcb, false), 0);
    // Without kept details the extended query is not used: 0x47 goes out and pcb stays 0.
    EXPECT_EQ(camera->codes().back(), 0x47);  // no details kept yet: the plain query
    EXPECT_EQ(pcb, 0.0);
    TYX_DeviceDetails_t d;
    ASSERT_EQ(layer().CMD_GetDeviceDetails(d), 0);
    ASSERT_EQ(layer().CMD_GetTemperatureEx(cooler, t, hs, power, pcb, false), 0);
    EXPECT_EQ(camera->codes().back(), 0x5B);
    EXPECT_DOUBLE_EQ(pcb, 33.0);

    struct Case {
        Bytes reply;
        double seconds;
    } exposures[] = {{{0xFF, 0xFF, 0xFF, 0}, -1.0}, {{0x00, 0x01, 0x2C, 0}, 3.0}};
    for (const auto& c : exposures) {
        camera->script[0x54] = c.reply;
        double seconds = 0;
        ASSERT_EQ(layer().CMD_GetLastExposure(seconds), 0);
        EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
}

TEST_F(InterfaceTest, ResultNumbersOfStatusesAndFailedExchanges) {
    open();
    camera->statusFor[0x42] = 3;
    int state = 0;
    bool shutter = false, wheel = false;
    // A status reply adds its status to the command's base number: 70000 + 3.
    EXPECT_EQ(layer().CMD_GetDeviceState(state, shutter, wheel), 70003);
    camera->statusFor.clear();

    camera->fault = TyxCamera::Fault::WrongEcho;
    TYX_ExposureSettings_t e;
    e.BinFactorX = e.BinFactorY = 1;
    // A wrong echo gives 1500 for the plain start and 1800 for the extended one, and 1500 on top
    // of the command's base elsewhere: 120000 + 1500 for the filter wheel and 290000 + 1500 for
    // the features.
    EXPECT_EQ(layer().CMD_StartExposure(e), 1500);
    EXPECT_EQ(layer().CMD_StartExposureEx(e), 1800);
    EXPECT_EQ(layer().CMD_SetFilterWheel(1), 121500);
    std::uint8_t buffer[8];
    int count = 0;
    EXPECT_EQ(layer().CMD_GetFeatures(buffer, sizeof buffer, count), 291500);
    camera->fault = TyxCamera::Fault::None;

    camera->refusedTriggerModes = {6};
    // A trigger mode the camera refuses gives 340000, and a status of 9 in reply to 0x71 gives
    // 330000 + 9.
    EXPECT_EQ(layer().CMD_ExtTrigMode(6, 0), 340000);
    camera->statusFor[0x71] = 9;
    EXPECT_EQ(layer().CMD_ExtTrigMode(4, 0), 330009);
}

TEST_F(InterfaceTest, QueriesRetryWithPausesAndInitRetriesAtOnce) {
    home.marker("LOGINTERFACETOFILE", "2");
    openWithDetails();
    camera->fault = TyxCamera::Fault::WrongEcho;
    int state = 0, cooler = 0;
    bool shutter = false, wheel = false;
    double t = 0, hs = 0, pcb = 0;
    std::uint16_t power = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        std::uint8_t code;
    } cases[] = {
        {"GetDeviceState", [&] { return layer().CMD_GetDeviceState(state, shutter, wheel); }, 0x42},
        {"GetTemperature", [&] { return layer().CMD_GetTemperature(cooler, t, hs, power); }, 0x47},
        {"GetTemperatureEx", [&] { return layer().CMD_GetTemperatureEx(cooler, t, hs, power, pcb, false); }, 0x5B},
    };
    // Each query is sent three times, with a pause after every failed try, the last one included,
    // which adds up to between 7.5 and 7.6 s on the virtual clock. The log gives the error in hex
    // (0x5dc is 1500) and counts the retries left down from 2.
    for (const auto& c : cases) {
        layer().LastCommandStatus = 0;
        camera->clearRequests();
        const std::int64_t start = home.clock.steadyMicros();
        EXPECT_EQ(c.call(), 1500) << c.name;
        EXPECT_EQ(camera->codes(), Codes(3, c.code)) << c.name;
        EXPECT_GE(home.clock.steadyMicros() - start, 7500000) << c.name;
        EXPECT_LT(home.clock.steadyMicros() - start, 7600000) << c.name;
        for (int left : {2, 1, 0})
            EXPECT_TRUE(logged(std::string(c.name) + " Send/Rec Packet Error 5dc, retries left: " +
                               std::to_string(left)))
                << c.name << " " << left;
    }
    camera->clearRequests();
    const std::int64_t start = home.clock.steadyMicros();
    // Init is also tried three times, but with no pause, so the whole call takes well under 0.1 s.
    EXPECT_EQ(layer().CMD_InitCamera(), 1500);
    EXPECT_EQ(camera->codes(), Codes(3, 0x4B));
    EXPECT_LT(home.clock.steadyMicros() - start, 100000);

    // A status is an answer, never retried.
    camera->fault = TyxCamera::Fault::None;
    // A status is an answer, so the call returns 90000 + 4 after a single request.
    camera->statusFor[0x47] = 4;
    camera->clearRequests();
    EXPECT_EQ(layer().CMD_GetTemperature(cooler, t, hs, power), 90004);
    EXPECT_EQ(camera->codes().size(), 1u);
}

// The same three tries are timed on the real steady clock, so the 2.5 s pauses really elapse.
TEST(InterfaceRealTime, TheRetryPauseIsTwoAndAHalfSeconds) {
    tyxtest::TyxHome home(false);
    auto camera = ff::plug(std::make_shared<TyxCamera>());
    TYX_Interface layer;
    ASSERT_EQ(layer.OpenCamera("1234"), 0);
    camera->fault = TyxCamera::Fault::WrongEcho;
    int state = 0;
    bool shutter = false, wheel = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(layer.CMD_GetDeviceState(state, shutter, wheel), 1500);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7500));
}

TEST_F(InterfaceTest, StateQueryRefusesAfterAFailureUntilACommandSucceeds) {
    open();
    // Status 2 from the set-temperature command gives 80000 + 2. From then on the state query
    // returns that status, sets state to -1 and sends nothing, until a later command succeeds.
    camera->statusFor[0x46] = 2;
    EXPECT_EQ(layer().CMD_SetTemperature(true, false, 0), 80002);
    camera->statusFor.clear();
    camera->clearRequests();
    int state = 0;
    bool shutter = false, wheel = false;
    EXPECT_EQ(layer().CMD_GetDeviceState(state, shutter, wheel), 2);
    EXPECT_EQ(state, -1);
    EXPECT_TRUE(camera->requests().empty());
    ASSERT_EQ(layer().CMD_SetTemperature(true, false, 0), 0);
    EXPECT_EQ(layer().CMD_GetDeviceState(state, shutter, wheel), 0);
    EXPECT_EQ(state, 7);
}

TEST_F(InterfaceTest, StateZeroWithATriggerSetRearmsTheTrigger) {
    open();
    // Trigger mode 4 is stored; when the camera then reports state 0 for a timed-out trigger, the
    // layer follows the state query with a 0x71 carrying 0x01.
    ASSERT_EQ(layer().CMD_ExtTrigMode(4, 0), 0);
    camera->triggerTimedOut = true;
    camera->clearRequests();
    int state = -1;
    bool shutter = false, wheel = false;
    EXPECT_EQ(layer().CMD_GetDeviceState(state, shutter, wheel), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x42, 0}, {0x71, 1, 0x01}}));
}

TEST_F(InterfaceTest, FeatureCountsAndTheCallersBuffer) {
    open();
    std::uint8_t buffer[8];
    int count = -1;
    // An empty feature list, or a single 0xFF before the status byte, counts as no features: count
    // 0 and result 290000.
    for (const Bytes& reply : {Bytes{0}, Bytes{0xFF, 0}}) {
        camera->script[0x5C] = reply;
        EXPECT_EQ(layer().CMD_GetFeatures(buffer, 4, count), 290000);
        EXPECT_EQ(count, 0);
    }
    // Ten feature bytes and a status of 0; only the 4 bytes the caller allows are copied, and the
    // rest of the buffer keeps 0xAA.
    camera->script[0x5C] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(layer().CMD_GetFeatures(buffer, 4, count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(layer().CMD_GetFeatures(buffer, 0, count), 0);
    EXPECT_EQ(count, 0);
    camera->script[0x5C] = {1, 2, 5};
    // Here the last byte, 5, is the status: 290000 + 5.
    EXPECT_EQ(layer().CMD_GetFeatures(buffer, 4, count), 290005);
}

TEST_F(InterfaceTest, FilterTrimNeedsAWheelAndAValidPosition) {
    open();
    // Without device details no wheel is known, so 120000 comes back before any request is sent.
    EXPECT_EQ(layer().CMD_SetFilterTrim(0, false), 120000);
    EXPECT_TRUE(camera->requests().empty());
    TYX_DeviceDetails_t d;
    ASSERT_EQ(layer().CMD_GetDeviceDetails(d), 0);
    TYX_AdvSettings_t adv;
    adv.FilterWheelProfile = FilterWheel(5);
    adv.FilterWheelProfile.Filters[2].Trim = -7;
    ASSERT_EQ(layer().CMD_SendAdvSettings(adv), 0);
    camera->clearRequests();
    // A five-filter profile allows positions 0 to 4. Position 5 is refused without sending
    // anything, and position 2 sends its trim of -7 as the 16-bit value 0xFFF9.
    EXPECT_EQ(layer().CMD_SetFilterTrim(5, false), 120000);
    EXPECT_TRUE(camera->requests().empty());
    EXPECT_EQ(layer().CMD_SetFilterTrim(2, false), 0);
    EXPECT_EQ(camera->lastTrim, 0xFFF9);
    EXPECT_TRUE(layer().HasFilterWheelTrim());
}

TEST_F(InterfaceTest, BurstBlockReportsTheFirstMismatch) {
    open();
    std::uint8_t data[4];
    int mismatch = 0;
    // The third byte of the reply differs, so the mismatch index is 2; without a scripted reply
    // nothing differs and the index is -1.
    camera->script[0x65] = {0, 1, 7, 3, 0};
    EXPECT_EQ(layer().CMD_BurstBlock(4, data, mismatch), 0);
    EXPECT_EQ(mismatch, 2);
    camera->script.clear();
    EXPECT_EQ(layer().CMD_BurstBlock(4, data, mismatch), 0);
    EXPECT_EQ(mismatch, -1);
    camera->clearRequests();
    std::uint8_t big[255];
    // Sizes 0 and 255 are rejected with -1 before any request is sent.
    EXPECT_EQ(layer().CMD_BurstBlock(0, big, mismatch), -1);
    EXPECT_EQ(layer().CMD_BurstBlock(255, big, mismatch), -1);
    EXPECT_TRUE(camera->requests().empty());
    // A reply that cannot hold what was asked never reads past the reply buffer.
    camera->script[0x65] = {0, 0};
    // A two-byte reply to a 200-byte burst gives 1900.
    EXPECT_EQ(layer().CMD_BurstBlock(200, big, mismatch), 1900);
}

TEST_F(InterfaceTest, ImageRowsComeInBlocksOfWholeRows) {
    open();
    // Each case sets the read block, queues the delivered bytes and asks for rows of 2-byte
    // pixels. A 32640-byte block holds 16 whole 2000-byte rows, 32000 bytes. A row larger than the
    // block, a 1-byte block, or a row length other than 2000 for 1000 columns each read one row at
    // a time. With only 5 rows left, 5 are read. When 16 rows are expected but only 31000 bytes
    // arrive, 15 rows are read and the call returns 52300.
    struct Case {
        const char* name;
        int block;
        int rows;
        int columns;
        int rowLength;
        int delivered;
        int rowsRead;
        int result;
    } cases[] = {
        {"2000-byte rows in 32640", 32640, 100, 1000, 2000, 40000, 16, 0},
        {"40000-byte rows", 32640, 3, 20000, 40000, 80000, 1, 0},
        {"block of 1 byte", 1, 100, 1000, 2000, 40000, 1, 0},
        {"row length differs", 32640, 100, 1000, 2002, 40000, 1, 0},
        {"last rows of the image", 32640, 5, 1000, 2000, 40000, 5, 0},
        {"15.5 rows for 16", 32640, 100, 1000, 2000, 31000, 15, 52300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer().ReadBlockBytes = c.block;
        camera->deliver(Bytes(static_cast<std::size_t>(c.delivered), 0x11));
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.delivered));
        int rowsRead = -1;
        EXPECT_EQ(layer().ReadImageByRow(buffer.data(), c.rows, c.columns, c.rowLength, 2, rowsRead), c.result);
        EXPECT_EQ(rowsRead, c.rowsRead);
        // The purge and the discard leave nothing queued for the next case.
        ASSERT_EQ(layer().Connection().Current()->Purge(), 0);
        camera->discardPending();
    }
}

TEST_F(InterfaceTest, TransferedImageAndOverscanFollowTheirReplies) {
    openWithDetails();
    TYX_ExposureSettings_t e;
    e.Duration = 1;
    e.ColumnOffset = 2;
    e.RowOffset = 3;
    e.ColumnsToRead = 40;
    e.RowsToRead = 30;
    e.BinFactorX = e.BinFactorY = 1;
    ASSERT_EQ(layer().CMD_StartExposure(e), 0);
    // The virtual clock moves 200 ms on, past the exposure, before the image is requested.
    home.clock.advance(200000);
    ASSERT_EQ(layer().CMD_TransferImage(), 0);
    std::vector<std::uint16_t> image(40 * 30);
    int done = 0;
    // Reads until all 30 rows are in, since each call may return fewer; the destination moves 40
    // pixels for each row already read.
    while (done < 30) {
        int rows = 0;
        ASSERT_EQ(layer().ReadImageByRow(reinterpret_cast<std::uint8_t*>(image.data() + done * 40), 30 - done, 40,
                                         80, 2, rows),
                  0);
        done += rows;
    }
    EXPECT_EQ(image[0], TyxCamera::pixel(2, 3));  // little-endian host: bytes as sent
    // The last pixel is at column 2 + 39 and row 3 + 29, because the offsets shift the read
    // window.
    EXPECT_EQ(image[40 * 29 + 39], TyxCamera::pixel(41, 32));

    TYX_AutoZeroData_t az;
    // The auto-zero reply says enabled, level 1100 and 100 overscan pixels, which then arrive as
    // 200 raw bytes.
    ASSERT_EQ(layer().CMD_GetAutoZero(az), 0);
    EXPECT_TRUE(az.ZeroEnable);
    EXPECT_EQ(az.ZeroLevel, 1100);
    EXPECT_EQ(az.PixelCount, 100);
    std::vector<std::uint16_t> overscan(az.PixelCount);
    int received = 0;
    ASSERT_EQ(layer().TYXRead(reinterpret_cast<std::uint8_t*>(overscan.data()), 200, received), 0);
    EXPECT_EQ(received, 200);
    EXPECT_EQ(overscan[99], 1000);

    camera->clearRequests();
    ASSERT_EQ(layer().CMD_HSRExposure(e, az), 0);
    // With no gain change pending only the HSR exposure code 0x5F goes out, and the pixel count
    // stays at 100.
    EXPECT_EQ(camera->codes(), Codes{0x5F});  // no gain update
    EXPECT_EQ(az.PixelCount, 100);
    EXPECT_EQ(layer().Connection().Current()->Purge(), 0);
}

TEST_F(InterfaceTest, RawAccessPassesBytesThrough) {
    TYX_Interface& l = layer();
    std::uint8_t buffer[16] = {};
    int n = 0;
    // Before any open, every raw call and command returns 2700 and nothing reaches the camera.
    EXPECT_EQ(l.TYXWrite(buffer, 2, n), 2700);
    EXPECT_EQ(l.TYXRead(buffer, 2, n), 2700);
    EXPECT_EQ(l.TYXReadDataAvailable(n), 2700);
    EXPECT_EQ(l.TYXWriteDataPending(n), 2700);
    EXPECT_EQ(l.TYXReadTimeout(200), 2700);
    EXPECT_EQ(l.TYXWriteTimeout(200), 2700);
    int state = 0;
    bool a = false, b = false;
    EXPECT_EQ(l.CMD_GetDeviceState(state, a, b), 2700);
    EXPECT_EQ(l.CMD_InitCamera(), 2700);
    EXPECT_EQ(l.CMD_SetFilterTrim(0, true), 2700);
    TYX_AutoZeroData_t az;
    EXPECT_EQ(l.CMD_GetAutoZero(az), 2700);
    int rows = 0;
    EXPECT_EQ(l.ReadImageByRow(buffer, 1, 1, 2, 2, rows), 2700);
    EXPECT_TRUE(camera->requests().empty());

    open();
    const std::uint8_t request[] = {0x57, 0};
    EXPECT_EQ(l.TYXWrite(request, 2, n), 0);
    EXPECT_EQ(l.TYXRead(buffer, 4, n), 0);
    EXPECT_EQ(n, 4);
    // The reply to 0x57 is passed through unchanged: the code, length 2, then two zero bytes.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x57, 2, 0, 0}));

    // TYXReadTimeout(200) succeeds, yet the next request the camera records still carries a 1000
    // ms read timeout.
    EXPECT_EQ(l.TYXReadTimeout(200), 0);
    EXPECT_EQ(l.TYXWrite(request, 2, n), 0);
    EXPECT_EQ(camera->requests().back().readTimeoutMs, 1000);
    camera->discardPending();
}

TEST_F(InterfaceTest, VersionTextsFromTheEeprom) {
    open();
    char hw[9], fw[9];
    EXPECT_EQ(layer().GetVersionInfo(hw, fw), 0);
    // Both texts are read from the EEPROM in two-character groups separated by dots.
    EXPECT_STREQ(hw, "01.02.03");
    EXPECT_STREQ(fw, "04.05.06");
    // fw[1] comes from EEPROM address 33 and is copied unchanged, even when it is not a digit.
    camera->eeprom[33] = 0x07;
    EXPECT_EQ(layer().GetVersionInfo(hw, fw), 0);
    EXPECT_EQ(fw[1], '\x07');  // copied as it is
    // A failed read at address 25 turns both texts into "00.00.00", and EepromRead returns 0xFF
    // for that address.
    camera->eepromFailsAt = {25};
    EXPECT_EQ(layer().GetVersionInfo(hw, fw), 0);
    EXPECT_STREQ(hw, "00.00.00");
    EXPECT_STREQ(fw, "00.00.00");
    EXPECT_EQ(layer().EepromRead(25), 0xFF);
}

TEST_F(InterfaceTest, AutomaticGainFollowsBinningAndItsCache) {
    openWithDetails();
    TYX_AdvSettings_t adv;
    adv.CameraGainIndex = 2;
    ASSERT_EQ(layer().CMD_SendAdvSettings(adv), 0);
    // Gain index 2 is automatic and goes out with gain byte 0, the same value as high gain.
    EXPECT_EQ(camera->advReceived.back()[3], 0);  // automatic goes out as high gain
    TYX_AdvSettings_t low = adv;
    low.CameraGainIndex = 1;
    // UpdateAdvSettings with a fixed gain does not end the automatic choice; the next start still
    // picks the gain itself.
    ASSERT_EQ(layer().UpdateAdvSettings(low), 0);

    auto start = [&](int bin) {
        TYX_ExposureSettings_t e;
        e.Duration = 1;
        e.ColumnsToRead = e.RowsToRead = 8;
        e.BinFactorX = e.BinFactorY = bin;
        camera->clearRequests();
        camera->advReceived.clear();
        EXPECT_EQ(layer().CMD_StartExposure(e), 0);
        return camera->codes();
    };
    // An unbinned start picks high gain and sends the settings (0x4D), the specs query (0x58) and
    // the start (0x43). A repeat with the same binning sends only the start, and binning 2
    // switches to low gain (byte 1).
    EXPECT_EQ(start(1), (Codes{0x4D, 0x58, 0x43}));
    EXPECT_EQ(camera->advReceived.at(0)[3], 0);
    EXPECT_EQ(start(1), Codes{0x43});
    EXPECT_EQ(start(2), (Codes{0x4D, 0x58, 0x43}));
    EXPECT_EQ(camera->advReceived.at(0)[3], 1);

    // A gain the camera refused is not taken as set.
    camera->statusFor[0x4D] = 1;
    // After status 1 to 0x4D the specs query is skipped and the gain is not remembered, so the
    // next unbinned start sends it again.
    EXPECT_EQ(start(1), (Codes{0x4D, 0x43}));
    camera->statusFor.clear();
    EXPECT_EQ(start(1), (Codes{0x4D, 0x58, 0x43}));
    EXPECT_EQ(start(1), Codes{0x43});

    // A fixed gain that was sent last is left alone.
    low.CameraGainIndex = 1;
    // Once a fixed gain is the last setting sent, starts send no settings at all.
    ASSERT_EQ(layer().CMD_SendAdvSettings(low), 0);
    EXPECT_EQ(start(1), Codes{0x43});
}

TEST_F(InterfaceTest, AdvancedSettingsSendAndDefaults) {
    openWithDetails();
    TYX_AdvSettings_t adv;
    adv.LEDIndicatorOn = true;
    adv.FanModeIndex = 2;
    adv.CameraGainIndex = 1;
    adv.AntiBloomingIndex = 1;
    adv.OptimizeReadoutSpeed = true;
    camera->statusFor[0x58] = 6;
    // The settings go out, then status 6 on the specs query adds 290006 to the 320000 base.
    EXPECT_EQ(layer().CMD_SendAdvSettings(adv), 320000 + 290006);  // the specs query's own result
    // The nine bytes the camera received: LED on is the first byte, fan 2 the third and gain 1 the
    // fourth.
    EXPECT_EQ(camera->advReceived.back(), (Bytes{1, 0, 2, 1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(layer().SentAdvSettings.FanModeIndex, 2);
    // Status 4 on the settings command itself gives 320000 + 4.
    camera->statusFor[0x4D] = 4;
    EXPECT_EQ(layer().CMD_SendAdvSettings(adv), 320004);
    camera->statusFor.clear();

    TYX_AdvSettings_t defaults;
    TYX_AdvEnabledOptions_t offered;
    // The defaults come from the camera and the kept details: LED on, fan 1, automatic gain 2 and
    // a five-filter wheel profile.
    ASSERT_EQ(layer().CMD_GetCamDefaultAdvDetails(defaults, offered, layer().DeviceDetails), 0);
    EXPECT_TRUE(offered.LEDIndicatorOn);
    EXPECT_TRUE(offered.CameraGainIndex);
    EXPECT_TRUE(defaults.LEDIndicatorOn);
    EXPECT_EQ(defaults.FanModeIndex, 1);
    EXPECT_EQ(defaults.CameraGainIndex, 2);
    EXPECT_EQ(defaults.FilterWheelProfile.NumFilters, 5);
}

// Built like InterfaceTest's fixture but with no camera: GetAutoZeroAdjustment and AdjustZero work
// only on the settings and the pixels they are given.
class AutoZeroTest : public ::testing::Test {
protected:
    TYX_Interface& layer() {
        if (!layer_) layer_ = std::make_unique<TYX_Interface>();
        return *layer_;
    }
    tyxtest::TyxHome home;
    std::unique_ptr<TYX_Interface> layer_;
};

TEST_F(AutoZeroTest, MedianMeanAndSkips) {
    TYX_AutoZeroData_t data;
    data.ZeroEnable = true;
    data.ZeroLevel = 100;
    std::vector<std::uint16_t> pixels(100);
    std::iota(pixels.rbegin(), pixels.rend(), 0);  // 99..0: sorted in place
    data.PixelCount = 100;
    std::uint16_t level = 0;
    int adjust = -1;
    double real = -1;
    // The 100 pixels are sorted in place, 32 are skipped at each end, and the 36 kept values, 32
    // to 67, end up at the front. Their mean of 49.5 truncates to level 49, so adjust is 100 - 49
    // = 51 and the real adjustment is 100 - 49.5 = 50.5.
    layer().GetAutoZeroAdjustment(data, pixels.data(), level, adjust, real);
    EXPECT_EQ(level, 49);
    EXPECT_EQ(adjust, 51);
    EXPECT_DOUBLE_EQ(real, 50.5);
    EXPECT_EQ(pixels[0], 32);
    EXPECT_EQ(pixels[35], 67);

    std::vector<std::uint16_t> few(64, 500);
    data.PixelCount = 64;
    level = 7;
    // Skipping 32 at each end leaves none of the 64 pixels, so adjust is 0 and level keeps its 7.
    layer().GetAutoZeroAdjustment(data, few.data(), level, adjust, real);
    EXPECT_EQ(adjust, 0);
    EXPECT_EQ(level, 7);
}

TEST_F(AutoZeroTest, MedianWhenAsked) {
    // AUTOZEROMEDIANNOTMEAN set to 1 takes the median instead: the level is 50 and adjust 100 - 50
    // = 50, while the real value of 50.5 matches 49.5, the average of the two middle values.
    home.settings("SOFTWARE/TYX", {{"AUTOZEROMEDIANNOTMEAN", "1"}});
    TYX_AutoZeroData_t data;
    data.ZeroLevel = 100;
    data.PixelCount = 100;
    std::vector<std::uint16_t> pixels(100);
    std::iota(pixels.begin(), pixels.end(), 0);
    std::uint16_t level = 0;
    int adjust = 0;
    double real = 0;
    layer().GetAutoZeroAdjustment(data, pixels.data(), level, adjust, real);
    EXPECT_EQ(level, 50);
    EXPECT_EQ(adjust, 50);
    EXPECT_DOUBLE_EQ(real, 50.5);
}

TEST_F(AutoZeroTest, NegativeSkipsNeverReadOutsideThePixels) {
    // Negative skip counts remove nothing, and neither count reaches outside the array.
    home.settings("SOFTWARE/TYX", {{"AUTOZEROSKIPSTARTPIXELS", "-10"}, {"AUTOSKIPENDPIXELS", "-10"}});
    TYX_AutoZeroData_t data;
    data.ZeroLevel = 100;
    data.PixelCount = 40;
    auto pixels = std::make_unique<std::uint16_t[]>(40);  // exactly the pixels given
    for (int i = 0; i < 40; ++i) pixels[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(10 + i);
    std::uint16_t level = 0;
    int adjust = 0;
    double real = 0;
    layer().GetAutoZeroAdjustment(data, pixels.get(), level, adjust, real);
    EXPECT_EQ(level, 29);  // all 40 kept: mean of 10..49
    EXPECT_DOUBLE_EQ(real, 100 - 29.5);
}

TEST_F(AutoZeroTest, SaturatedOverscanDrivesEveryPixelToTheMaximum) {
    TYX_AutoZeroData_t data;
    data.ZeroLevel = 100;
    data.PixelCount = 100;
    std::vector<std::uint16_t> pixels(100, 20000);
    std::uint16_t level = 0;
    int adjust = 0;
    double real = 0;
    // Overscan far above the zero level gives adjust 65535, and applying that adjustment pushes
    // every pixel to the 64000 ceiling.
    layer().GetAutoZeroAdjustment(data, pixels.data(), level, adjust, real);
    EXPECT_EQ(adjust, 65535);
    const std::uint16_t image[] = {0, 100, 65535};
    std::uint16_t out[3];
    layer().AdjustZero(image, out, 3, 1, adjust, true);
    for (std::uint16_t v : out) EXPECT_EQ(v, 64000);
}

TEST_F(AutoZeroTest, AdjustmentClampsInEveryForm) {
    home.marker("LOGINTERFACETOFILE", "6");
    const std::uint16_t image[] = {100, 65000, 5000};
    std::uint16_t out16[3];
    double outD[3];
    std::int64_t out64[3];
    // Applying -150 with negatives clamped turns 100 into 0, caps 65000 at 64000 and turns 5000
    // into 4850; at log level 6 the counts of negative and over-ceiling pixels are logged.
    layer().AdjustZero(image, out16, 3, 1, -150, true);
    EXPECT_EQ(out16[0], 0);
    EXPECT_EQ(out16[1], 64000);
    EXPECT_EQ(out16[2], 4850);
    const auto lines = tyxtest::logMessages(home.logPath(), "INT");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "NegPixels: 1, Lowest Net Pixel: -50, Pixels Exceeding Sat Threshold : 1"),
              lines.end());
    // With false, the pixel that would go negative keeps its input value of 100, but the 64000
    // ceiling still holds.
    layer().AdjustZero(image, out16, 3, 1, -150, false);
    EXPECT_EQ(out16[0], 100);
    EXPECT_EQ(out16[1], 64000);
    // Double output keeps the fraction, 5000 - 150.5 = 4849.5, and clamps the negative result to
    // 0.0.
    layer().AdjustZero(image, outD, 3, 1, -150.5, true);
    EXPECT_DOUBLE_EQ(outD[2], 4849.5);
    EXPECT_DOUBLE_EQ(outD[0], 0.0);
    // Int64 output gives 100 + 10 = 110, and 65010 is still capped at 64000.
    layer().AdjustZero(image, out64, 3, 1, 10, true);
    EXPECT_EQ(out64[0], 110);
    EXPECT_EQ(out64[1], 64000);
}

TEST_F(AutoZeroTest, SwitchedOffLeavesPixelsUnsortedAndOnlyClamps) {
    // AUTOZEROENABLE set to 2 switches the adjustment off: adjust and real are 0, the pixels stay
    // unsorted, and AdjustZero ignores the -50, only capping 65000 at 64000.
    home.settings("SOFTWARE/TYX", {{"AUTOZEROENABLE", "2"}});
    TYX_AutoZeroData_t data;
    data.ZeroLevel = 100;
    data.PixelCount = 3;
    std::uint16_t pixels[] = {3, 1, 2};
    std::uint16_t level = 9;
    int adjust = -1;
    double real = -1;
    layer().GetAutoZeroAdjustment(data, pixels, level, adjust, real);
    EXPECT_EQ(adjust, 0);
    EXPECT_EQ(real, 0.0);
    EXPECT_EQ(pixels[0], 3);
    const std::uint16_t image[] = {100, 65000};
    std::uint16_t out[2];
    layer().AdjustZero(image, out, 2, 1, -50, true);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 64000);
}

// compareUSHORT returns -1, 0 or 1 for ascending order, the form qsort expects.
TEST(CompareUShort, OrdersAscending) {
    const std::uint16_t a = 1, b = 2;
    EXPECT_EQ(TYX_Interface::compareUSHORT(&a, &b), -1);
    EXPECT_EQ(TYX_Interface::compareUSHORT(&b, &a), 1);
    EXPECT_EQ(TYX_Interface::compareUSHORT(&a, &a), 0);
}

}  // namespace
