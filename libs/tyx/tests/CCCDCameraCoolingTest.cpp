// Cooling and guide pulses of the camera object against the simulated camera: the commands each
// operation sends, the set-point range, the failure texts, the stored-failure rules and the
// 64-bit pulse limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "CameraFixture.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;
using Codes = std::vector<std::uint8_t>;

namespace {

// The fixture connects in its constructor, so each test begins with a connected camera.
class CoolingTest : public tyxtest::CameraFixture {
protected:
    CoolingTest() { connect(); }
};

// Both limits, -100 and 100, are accepted. Values just outside them and NaN fail with 0x80040414
// and send nothing. Once disconnected, 150 reports Not Connected instead, so the connection is
// checked before the range.
TEST_F(CoolingTest, SetPointRangeIsChecked) {
    EXPECT_EQ(cam.put_SetCCDTemperature(-100), 0u);
    EXPECT_EQ(cam.put_SetCCDTemperature(100), 0u);
    EXPECT_EQ(camera->setPoint, 100.0);
    // Calling sent() discards the commands of the accepted set points, so the check after the loop
    // sees only what the rejected values sent.
    sent();
    for (double bad : {-100.01, 100.01, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(cam.put_SetCCDTemperature(bad), 0x80040414u);
        EXPECT_EQ(lastError(), "0x80040414: Temperature Out of Range");
    }
    EXPECT_TRUE(sent().empty());
    cam.put_Connected(false);
    EXPECT_EQ(cam.put_SetCCDTemperature(150), 0x80040410u);
    EXPECT_EQ(lastError(), "0x80040410: Not Connected");
}

// The set point travels in hundredths of a degree as a signed big-endian 16-bit value: -20 gives
// -2000, which is 0xF830. Setting it first asks for the cooler state (0x47) so that byte 2 keeps
// the cooler off (0x00).
TEST_F(CoolingTest, SetPointAndCoolerKeepEachOther) {
    camera->coolerOn = false;
    ASSERT_EQ(cam.put_SetCCDTemperature(-20), 0u);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Bytes{0x47, 0}));
    EXPECT_EQ(s[1], (Bytes{0x46, 4, 0x00, 0x00, 0xF8, 0x30}));

    // Switching the cooler on asks for the stored set point (0x51) and sends it back with flag
    // 0xFF: -12.34 gives -1234, which is 0xFB2E.
    camera->setPoint = -12.34;
    ASSERT_EQ(cam.put_CoolerOn(true), 0u);
    s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Bytes{0x51, 0}));
    EXPECT_EQ(s[1], (Bytes{0x46, 4, 0xFF, 0x00, 0xFB, 0x2E}));
    double setPoint = 0;
    ASSERT_EQ(cam.get_SetCCDTemperature(&setPoint), 0u);
    EXPECT_DOUBLE_EQ(setPoint, -12.34);
}

// With the cooler off, a single request is sent and the power reads 0 whatever the camera holds.
// With it on, a second request fetches the real power.
TEST_F(CoolingTest, CoolerPowerAsksTwiceOnlyWhenOn) {
    camera->coolerOn = false;
    camera->power = 42.0;
    double power = -1;
    ASSERT_EQ(cam.get_CoolerPower(&power), 0u);
    EXPECT_EQ(power, 0.0);
    EXPECT_EQ(sent().size(), 1u);
    camera->coolerOn = true;
    ASSERT_EQ(cam.get_CoolerPower(&power), 0u);
    EXPECT_EQ(power, 42.0);
    EXPECT_EQ(sent().size(), 2u);
    double t = 0;
    camera->heatSink = 23.5;
    ASSERT_EQ(cam.get_HeatSinkTemperature(&t), 0u);
    EXPECT_DOUBLE_EQ(t, 23.5);
}

// The failed 0x46 with status 1 gives 80001. get_CoolerOn keeps returning that stored number,
// while the first temperature read returns it and clears it, so the second read succeeds.
TEST_F(CoolingTest, TemperaturePollingClearsAStoredFailureOnce) {
    camera->statusFor[0x46] = 1;
    EXPECT_EQ(cam.put_CoolerOn(true), 80001u);
    camera->statusFor.clear();
    bool on = false;
    EXPECT_EQ(cam.get_CoolerOn(&on), 80001u);
    EXPECT_EQ(cam.get_CoolerOn(&on), 80001u);
    EXPECT_EQ(lastError(), "0x00013881: Camera Error");
    double t = 0;
    camera->temperature = -5.5;
    EXPECT_EQ(cam.get_CCDTemperature(&t), 80001u);
    EXPECT_EQ(cam.get_CCDTemperature(&t), 0u);
    EXPECT_DOUBLE_EQ(t, -5.5);
}

// The exception text comes from the failed cooler-state query inside the set-point call: status 2
// gives 90002, which is 0x15f92. It is written in unpadded hex with no space after the colon.
TEST_F(CoolingTest, ANestedFailureThrowsWithItsOwnText) {
    cam.put_UseStructuredExceptions(true);
    camera->statusFor[0x47] = 2;
    try {
        cam.put_SetCCDTemperature(-10);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "0x15f92:Cannot Get Cooler State");
    }
}

// Pulse lengths travel in 10 ms units, truncated and clamped to 5000, which is 50 s. East is bytes
// 2 and 3 and north/south is bytes 4 and 5, with south negative. 1234 ms gives 123 (0x7B); 9 ms
// gives 0; -100 ms north gives -10 (0xFFF6). 100 s south gives -5000 (0xEC78), and 2^40 ms east
// gives 5000 (0x1388) instead of wrapping.
TEST_F(CoolingTest, GuidePulsesGoToOneRelay) {
    using G = CCCDCamera::GuideDirections;
    struct Case {
        const char* name;
        G direction;
        std::int64_t ms;
        std::vector<Bytes> sent;
    } cases[] = {
        {"east 1234 ms", G::GuideEast, 1234, {{0x49, 0}, {0x48, 4, 0x00, 0x7B, 0x00, 0x00}}},
        {"north 9 ms: zero units", G::GuideNorth, 9, {{0x49, 0}, {0x53, 0}, {0x48, 4, 0, 0, 0, 0}}},
        {"no such direction", static_cast<G>(7), 5000, {{0x49, 0}, {0x53, 0}, {0x48, 4, 0, 0, 0, 0}}},
        {"south 100 s, clamped", G::GuideSouth, 100000, {{0x49, 0}, {0x48, 4, 0, 0, 0xEC, 0x78}}},
        {"north -100 ms", G::GuideNorth, -100, {{0x49, 0}, {0x48, 4, 0, 0, 0xFF, 0xF6}}},
        {"east 2^40 ms stays east", G::GuideEast, std::int64_t{1} << 40, {{0x49, 0}, {0x48, 4, 0x13, 0x88, 0, 0}}},
    };
    for (const auto& c : cases) {
        // Idle relays before each case.
        ASSERT_EQ(cam.PulseGuide(G::GuideNorth, 0), 0u);
        // Virtual time moves 100 ms on before the case, and sent() then discards the idling
        // commands.
        home.clock.advance(100000);
        sent();
        ASSERT_EQ(cam.PulseGuide(c.direction, c.ms), 0u) << c.name;
        EXPECT_EQ(sent(), c.sent) << c.name;
    }
    bool guiding = false;
    ASSERT_EQ(cam.get_IsPulseGuiding(&guiding), 0u);
    EXPECT_TRUE(guiding);  // the last, 50 s pulse is running
}

TEST_F(CoolingTest, ARunningPulseIsAbortedBeforeTheNextAndFailuresNameTheirStep) {
    using G = CCCDCamera::GuideDirections;
    // When the second pulse arrives while the first is still running, an abort (0x53) is sent
    // between the status read and the activation.
    ASSERT_EQ(cam.PulseGuide(G::GuideEast, 2000), 0u);
    sent();
    ASSERT_EQ(cam.PulseGuide(G::GuideWest, 500), 0u);
    Codes codes;
    for (const auto& b : sent()) codes.push_back(b[0]);
    EXPECT_EQ(codes, (Codes{0x49, 0x53, 0x48}));

    struct Case {
        std::uint8_t failing;
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0x49, 0x8004040B, "Cannot Get Relay Status"},
        {0x53, 0x8004040C, "Cannot Abort Relays"},
        {0x48, 0x8004040D, "Cannot Activate Relays"},
    };
    for (const auto& c : cases) {
        camera->statusFor = {{c.failing, 3}};
        EXPECT_EQ(cam.PulseGuide(G::GuideEast, 2000), c.code);
        // The expected text is built with eight lowercase hex digits, for example 0x8004040b.
        EXPECT_EQ(lastError(), "0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%08x", c.code);
            return std::string(b);
        }() + ": " + c.text);
        camera->statusFor.clear();
        bool guiding = false;
        // The pulse-guiding query returns the stored failure number, which matches
        // m_LastCommandResult.
        EXPECT_EQ(cam.get_IsPulseGuiding(&guiding), static_cast<std::uint32_t>(cam.m_LastCommandResult));
        EXPECT_NE(cam.m_LastCommandResult, 0);
        double t = 0;
        cam.get_CCDTemperature(&t);  // clears the stored failure
    }
}

}  // namespace
