// The simulated spectrograph through the harness: defaults at connection, spectra of
// pseudo-random bytes, the settings handler, the count-down, the stream thread and the limits.
#include "RadioSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "zant/harness.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace {

using zant::Event;
constexpr const char* SIM = "Spectrograph Simulator";

class SimulatorTest : public ::testing::Test {
protected:
    // The simulator is reset before its pointer is taken, so each test starts from a fresh
    // receiver. getProperties then defines its properties.
    void SetUp() override {
        h.bindWallClock(1700000000.0);
        radiosim::resetForTests();
        sim = radiosim::receiver();
        h.getProperties();
    }
    // Releases the receiver so the next SetUp's reset starts clean.
    void TearDown() override { radiosim::dropForTests(); }
    void connect() { ASSERT_TRUE(h.newSwitches(SIM, "CONNECTION", {{"CONNECT", SWITCH_ON}})); }
    // The remaining seconds published while the integration was busy, in event order. Repeats are
    // possible; callers drop them.
    std::vector<double> leftPublished() {
        std::vector<double> out;
        for (auto& e : h.find(Event::Kind::Set, "SENSOR_INTEGRATION"))
            if (e.state == STATE_BUSY) out.push_back(e.elements[0].number);
        return out;
    }

    // Declared before the harness, so it is constructed first and destroyed last.
    zanttest::ScopedHome home;
    zant::Harness h{"zant_simulated_spectrograph"};
    RadioSim* sim = nullptr;
};

TEST_F(SimulatorTest, DefaultsThenOneSecondOfBytes) {
    connect();
    EXPECT_EQ(sim->getFrequency(), 1420000000);
    EXPECT_EQ(sim->getSampleRate(), 1000000);
    EXPECT_EQ(sim->getBPS(), 16);
    EXPECT_EQ(sim->getBandwidth(), 10000);
    EXPECT_EQ(sim->getGain(), 10);
    h.clear();
    ASSERT_TRUE(h.newNumbers(SIM, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 1}}));
    auto info = h.last(Event::Kind::Set, "STREAM_INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->element("WIDTH")->number, 16960);
    EXPECT_EQ(info->element("HEIGHT")->number, 1);
    h.advance(500);
    auto data = h.last(Event::Kind::Set, "SENSOR_DATA");
    ASSERT_TRUE(data);
    // One second at 1000000 samples and 16 bits per sample: 1000000 × 2 = 2000000 bytes.
    EXPECT_EQ(sim->getBufferSize(), 2000000u);
    const uint8_t* p = sim->getBuffer();
    // The bytes are rand() % 255, so 254 is the largest possible value.
    EXPECT_LT(*std::max_element(p, p + 2000000), 255);
    // The C library's unseeded rand() sequence, as a fresh program makes it.
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(p[i], std::rand() % 255) << i;
    EXPECT_TRUE(h.sawMessage("Download complete."));
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_OK);
}

TEST_F(SimulatorTest, OneSettingChangesOnlyItself) {
    connect();
    h.newNumbers(SIM, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_BANDWIDTH", 5000}});
    EXPECT_EQ(sim->getBandwidth(), 5000);
    EXPECT_EQ(sim->getFrequency(), 1420000000);
    EXPECT_EQ(sim->getSampleRate(), 1000000);
    EXPECT_EQ(sim->getGain(), 10);
    EXPECT_EQ(h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS")->element("SPECTROGRAPH_BANDWIDTH")->number,
              5000);
}

// The bits-per-sample range is [16, 16], so both -32 and 8 are refused. Each refusal must leave
// bits per sample at 16 and the gain at 10.
TEST_F(SimulatorTest, ValuesOutsideTheirRangeAreRefusedByName) {
    connect();
    struct Case {
        const char* element;
        double value;
        const char* message;
    } cases[] = {
        {"SPECTROGRAPH_BITSPERSAMPLE", -32,
         "Value -32 of SPECTROGRAPH_BITSPERSAMPLE is outside its range [16, 16]."},
        {"SPECTROGRAPH_BITSPERSAMPLE", 8,
         "Value 8 of SPECTROGRAPH_BITSPERSAMPLE is outside its range [16, 16]."},
        {"SPECTROGRAPH_GAIN", 26, "Value 26 of SPECTROGRAPH_GAIN is outside its range [0, 25]."},
    };
    for (const Case& c : cases) {
        // Cleared per case so sawMessage can only match this case's message.
        h.clear();
        h.newNumbers(SIM, "SPECTROGRAPH_SETTINGS", {{c.element, c.value}});
        const auto sent = h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS");
        ASSERT_TRUE(sent) << c.element;
        EXPECT_EQ(sent->state, STATE_ALERT) << c.element;
        EXPECT_TRUE(h.sawMessage(c.message)) << c.element;
        EXPECT_EQ(sent->element("SPECTROGRAPH_BITSPERSAMPLE")->number, 16);
        EXPECT_EQ(sim->getGain(), 10);
    }
    // The one value the receiver has is accepted.
    EXPECT_TRUE(h.newNumbers(SIM, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_BITSPERSAMPLE", 16}}));
    EXPECT_EQ(h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS")->state, STATE_OK);
}

TEST_F(SimulatorTest, CountDownInWholeSeconds) {
    connect();
    h.newNumbers(SIM, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 3}});
    h.clear();
    // At 2000 ms into a 3 s integration no done message has appeared; by 2500 ms it has.
    h.advance(2000);
    EXPECT_FALSE(h.sawMessage("Integration done"));
    h.advance(500);
    EXPECT_TRUE(h.sawMessage("Integration done, expecting data..."));
    auto left = leftPublished();
    // std::unique collapses only adjacent repeats, so the order 2, 1, 0 is still checked.
    left.erase(std::unique(left.begin(), left.end()), left.end());
    EXPECT_EQ(left, (std::vector<double>{2, 1, 0}));
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_OK);
    EXPECT_TRUE(h.last(Event::Kind::Set, "SENSOR_DATA"));

    // Disconnected, the next tick stops the count-down for good.
    h.newNumbers(SIM, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 3}});
    h.newSwitches(SIM, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    h.clear();
    h.advance(5000);
    EXPECT_TRUE(h.find(Event::Kind::Set, "SENSOR_INTEGRATION").empty());
}

TEST_F(SimulatorTest, StreamFramesEndWithTheConnection) {
    connect();
    h.newNumbers(SIM, "STREAM_EXPOSURE", {{"STREAM_EXPOSURE_VALUE", 0.02}});
    h.newSwitches(SIM, "STREAM_STATE", {{"STREAM_ON", SWITCH_ON}});
    // Frames come from the stream thread, so the test polls for up to 20 s instead of advancing
    // the harness clock.
    ASSERT_TRUE(zanttest::waitUntil([&] { return h.find(Event::Kind::Set, "STREAM_FRAME").size() >= 3; },
                                    std::chrono::milliseconds(20000)));
    const auto frames = h.find(Event::Kind::Set, "STREAM_FRAME");
    EXPECT_EQ(frames[0].elements[0].blob.size(), 40000u);  // 0.02 s at 1000000 samples of 2 bytes
    h.newSwitches(SIM, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    // Counted right after the disconnect. Reconnecting and 3 s of harness time must then produce
    // no frames and no spectrum.
    const std::size_t after = h.find(Event::Kind::Set, "STREAM_FRAME").size();
    h.clear();
    connect();
    h.advance(3000);
    EXPECT_TRUE(h.find(Event::Kind::Set, "STREAM_FRAME").empty());
    EXPECT_TRUE(h.find(Event::Kind::Set, "SENSOR_DATA").empty());
    EXPECT_GE(after, 3u);
}

TEST_F(SimulatorTest, OversizedIntegrationIsRefused) {
    connect();
    h.newNumbers(SIM, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_SAMPLERATE", 2000000}});
    h.clear();
    // 86164 s × 2000000 samples/s × 2 bytes = 344656000000 bytes, the size the message must name.
    h.newNumbers(SIM, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 86164}});
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_ALERT);
    EXPECT_TRUE(h.sawMessage("344656000000 bytes exceeds the limit"));
    EXPECT_FALSE(sim->inIntegration());
    // A refused request leaves at most one byte of buffer.
    EXPECT_LE(sim->getBufferSize(), 1u);
}

}  // namespace
