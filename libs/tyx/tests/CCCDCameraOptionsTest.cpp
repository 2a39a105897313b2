// Shutter and exposure options of the camera object: AltMode1 read-modify-write, the manual
// shutter, the excluded model, the shutter state, the PCB temperature's pending-failure rule.
#include <gtest/gtest.h>

#include "CameraFixture.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;

namespace {

class OptionsTest : public tyxtest::CameraFixture {
protected:
    // Every test here runs against the model "830M"; RefusalsSendNothing depends on it to match
    // the excluded-model entry "830".
    OptionsTest() { camera->details.model = "830M"; }
    // The excluded-model list is shared by all camera objects, so a test that fills it must not
    // leave it filled for the next test.
    ~OptionsTest() override { tyx::hostTimedExcludedModels().clear(); }
    // lastError() returns text such as "0x80040400: No Shutter Installed"; "0x", eight hex digits,
    // a colon and a space make 12 characters, so substr(12) leaves only the message.
    std::string errorText() { return lastError().substr(12); }
};

// Each bit setter reads AltMode1 with 0x50 and writes it back with 0x4F, changing only its own
// bit: 0x06 becomes 0x07, 0x07 becomes 0x05 and 0x01 becomes 0x05. Opening or closing the manual
// shutter writes a fixed value with no read first.
TEST_F(OptionsTest, AltModeBitsAreChangedOneAtATime) {
    connect();
    struct Case {
        std::uint8_t before;
        std::function<CCCDCamera::Result()> call;
        std::vector<Bytes> sent;
    } cases[] = {
        {0x06, [&] { return cam.put_EnableShutterStatusOutput(true); }, {{0x50, 0}, {0x4F, 1, 0x07}}},
        {0x07, [&] { return cam.put_ManualShutterMode(false); }, {{0x50, 0}, {0x4F, 1, 0x05}}},
        {0x01, [&] { return cam.put_HostTimedExposure(true); }, {{0x50, 0}, {0x4F, 1, 0x05}}},
        {0x07, [&] { return cam.put_ManualShutterOpen(true); }, {{0x4F, 1, 0x10}}},
        {0x07, [&] { return cam.put_ManualShutterOpen(false); }, {{0x4F, 1, 0x20}}},
    };
    for (const auto& c : cases) {
        camera->altMode = c.before;
        // Without this, requests from connect() and from the previous case would be part of the
        // compared list.
        camera->clearRequests();
        EXPECT_EQ(c.call(), 0u);
        std::vector<Bytes> sent;
        for (const auto& r : camera->requests()) sent.push_back(r.bytes);
        EXPECT_EQ(sent, c.sent);
    }
}

// With no shutter, the shutter setters are refused before anything is sent, while the getter still
// reports manual mode from altMode bit 0x02.
TEST_F(OptionsTest, RefusalsSendNothing) {
    camera->details.hasShutter = false;
    connect();
    camera->altMode = 0x02;
    bool on = false;
    ASSERT_EQ(cam.get_ManualShutterMode(&on), 0u);
    EXPECT_TRUE(on);
    camera->clearRequests();
    EXPECT_EQ(cam.put_ManualShutterMode(true), 0x80040400u);
    EXPECT_EQ(errorText(), "No Shutter Installed");
    EXPECT_EQ(cam.put_ManualShutterOpen(true), 0x80040400u);
    // The entry "830" refuses the model "830M", so an entry need not equal the whole model name.
    tyx::hostTimedExcludedModels() = {"830"};
    EXPECT_EQ(cam.put_HostTimedExposure(true), 0x80040400u);
    EXPECT_EQ(errorText(), "Feature not available on the currect camera model");
    EXPECT_TRUE(camera->requests().empty());

    // Both failures report 290000 plus the camera's status: status 1 on the read gives 290001, and
    // status 2 on the write gives 290002.
    camera->statusFor[0x50] = 1;
    EXPECT_EQ(cam.put_EnableShutterStatusOutput(true), 290001u);
    EXPECT_EQ(errorText(), "Cannot get AltMode1");
    EXPECT_EQ(camera->codes(), std::vector<std::uint8_t>{0x50});  // no write after a failed read
    // Only the write fails now, so the read succeeds and the write is reached.
    camera->statusFor = {{0x4F, 2}};
    EXPECT_EQ(cam.put_EnableShutterStatusOutput(true), 290002u);
    EXPECT_EQ(errorText(), "Cannot set AltMode1");
}

TEST_F(OptionsTest, ShutterStateAndHeldValues) {
    connect();
    camera->script[0x6A] = {0x0B, 0};
    CCCDCamera::ShutterStateEnum state{};
    ASSERT_EQ(cam.get_ShutterState(&state), 0u);
    EXPECT_EQ(state, 3);
    // A second byte of 9 makes the query fail, but the failure is not kept in m_LastCommandResult,
    // so the next command is not blocked.
    camera->script[0x6A] = {0, 9};
    EXPECT_EQ(cam.get_ShutterState(&state), 0x80040401u);
    EXPECT_EQ(errorText(), "Get Shutter State failed.");
    EXPECT_EQ(cam.m_LastCommandResult, 0);
    // The 7 shows that the getter overwrites the output: it reports 0 before any download.
    std::uint16_t mean = 7;
    ASSERT_EQ(cam.get_LastOverscanMean(&mean), 0u);
    EXPECT_EQ(mean, 0);
    double seconds = 0;
    ASSERT_EQ(cam.get_MaxExposureTime(&seconds), 0u);
    EXPECT_EQ(seconds, 3600.0);
    double pcb = 0;
    camera->pcb = 31.5;
    ASSERT_EQ(cam.get_PCBTemperature(&pcb), 0u);
    EXPECT_EQ(pcb, 31.5);

    // Once disconnected, both getters refuse with Not Connected before anything is sent.
    cam.put_Connected(false);
    camera->clearRequests();
    EXPECT_EQ(cam.get_LastOverscanMean(&mean), 0x80040410u);
    EXPECT_EQ(cam.get_ShutterState(&state), 0x80040410u);
    EXPECT_TRUE(camera->requests().empty());
}

// With 0x5B silent from connection on, each failing call leaves a failure that the following call
// reports as "Camera Error", so the messages alternate.
TEST_F(OptionsTest, PcbTemperatureWithoutTheCommandAlternates) {
    camera->silentTo = {0x5B};
    connect();
    double pcb = 0;
    const char* expected[] = {"Cannot Get PCB Temperature", "Camera Error", "Cannot Get PCB Temperature"};
    for (const char* text : expected) {
        EXPECT_EQ(cam.get_PCBTemperature(&pcb), 0x80040400u);
        EXPECT_EQ(errorText(), text);
    }
}

}  // namespace
