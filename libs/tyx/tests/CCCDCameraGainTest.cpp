// Gain, anti-blooming, shutter priority and pre-exposure flush of the camera object: the settings
// file as the master copy, the offered flags, and the model sets (filled through their seam).
#include <gtest/gtest.h>

#include "CameraFixture.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::TyxCamera;

namespace {

class GainTest : public tyxtest::CameraFixture {
protected:
    GainTest() {
        camera->details.model = "830M";
        camera->advDefaults[10] = 0;  // anti-blooming not offered
        camera->advDefaults[11] = 3;  // its default
    }
    ~GainTest() override {
        tyx::fixedGainModels().clear();
        tyx::fixedShutterPriorityModels().clear();
    }
    std::string config() const { return tyxtest::readFile(home.path() + "/.TYXConfig"); }

    const std::string section = "SOFTWARE/TYX/API/Main/1234/";
};

TEST_F(GainTest, FileIsTheMasterCopy) {
    connect();
    CCCDCamera::AntiBloom bloom{};
    const std::string before = config();
    EXPECT_EQ(cam.put_AntiBlooming(static_cast<CCCDCamera::AntiBloom>(1)), 0x80040400u);
    EXPECT_EQ(config(), before);
    ASSERT_EQ(cam.get_AntiBlooming(bloom), 0u);
    EXPECT_EQ(bloom, 3);  // no section yet: the camera's default

    CCCDCamera::CameraGain gain{};
    ASSERT_EQ(cam.put_CameraGain(CCCDCamera::CameraGainAuto), 0u);
    EXPECT_EQ(tyxtest::parseIni(home.path() + "/.TYXConfig")[section]["CameraGainIndex"], "2");
    ASSERT_EQ(cam.get_CameraGain(gain), 0u);
    EXPECT_EQ(gain, CCCDCamera::CameraGainAuto);

    tyxtest::writeFile(home.path() + "/.TYXConfig", config() + "[" + section + "]\nShutterPriorityIndex=4\n");
    CCCDCamera::ShutterPriority priority{};
    ASSERT_EQ(cam.get_ShutterPriority(priority), 0u);
    EXPECT_EQ(priority, 4);
    tyx::fixedShutterPriorityModels() = {"830"};
    ASSERT_EQ(cam.get_ShutterPriority(priority), 0u);
    EXPECT_EQ(priority, 0);

    camera->statusFor[0x4D] = 2;
    EXPECT_EQ(cam.put_PreExposureFlush(static_cast<CCCDCamera::PreExposureFlush>(5)), 320002u);
    EXPECT_EQ(tyxtest::parseIni(home.path() + "/.TYXConfig")[section]["PreExposureFlushIndex"], "5");
    bool can = false;
    EXPECT_EQ(cam.get_CanSetGain(&can), 320002u);  // "Camera Error" with the stored result
    camera->statusFor.clear();
    double t = 0;
    cam.get_CCDTemperature(&t);
    ASSERT_EQ(cam.get_CanSetGain(&can), 0u);
    EXPECT_TRUE(can);
    tyx::fixedGainModels() = {"830"};
    ASSERT_EQ(cam.get_CanSetGain(&can), 0u);
    EXPECT_FALSE(can);
}

}  // namespace
