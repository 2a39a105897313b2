// The RTL-SDR spectrograph on the librtlsdr fake: the device table, connection, receiver set-up
// and read-back, the reader thread filling a spectrum, the settings handler and the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "RTLSDR.h"
#include "noreceivers.h"
#include "zant/harness.h"
#include "zanttest/fake_librtlsdr.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace fr = zanttest::fakertlsdr;

namespace {

using zant::Event;
constexpr const char* RX0 = "RTL-SDR Receiver 0";

class RtlsdrTest : public ::testing::Test {
protected:
    void SetUp() override {
        fr::reset();
        h.bindWallClock(1700000000.0);
    }
    // The << operand is evaluated only when the expectation fails, so front() is called only on a
    // non-empty list.
    void TearDown() override {
        receiverTable().resetForTests();
        EXPECT_TRUE(fr::misuses().empty()) << fr::misuses().front();
        fr::reset();
    }
    // Plugs count fake receivers and returns the first; with a count of 0 the result is null.
    // getProperties is sent after plugging, so the driver finds every receiver.
    std::shared_ptr<fr::Receiver> plugged(int count = 1) {
        std::shared_ptr<fr::Receiver> first;
        for (int i = 0; i < count; ++i) {
            auto r = fr::plug(std::make_shared<fr::Receiver>());
            if (!first) first = r;
        }
        h.getProperties();
        return first;
    }
    // Valid only for an index below receiverTable().size().
    RTLSDR& device(int i = 0) { return *static_cast<RTLSDR*>(receiverTable().device(i)); }
    void connect(const char* dev = RX0) { h.newSwitches(dev, "CONNECTION", {{"CONNECT", SWITCH_ON}}); }

    zanttest::ScopedHome home;
    zant::Harness h{"zant_rtlsdr_spectrograph"};
};

TEST_F(RtlsdrTest, DevicesAndRouting) {
    plugged(6);
    // Six receivers are plugged but the table holds four, named from 0 to 3.
    ASSERT_EQ(receiverTable().size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(device(i).getDeviceName()), "RTL-SDR Receiver " + std::to_string(i));
    h.clear();
    h.getProperties();  // no name: every device
    std::vector<std::string> devices;
    for (auto& e : h.find(Event::Kind::Define, "CONNECTION")) devices.push_back(e.device);
    EXPECT_EQ(devices.size(), 4u);
    h.clear();
    h.newSwitches("Nobody", "CONNECTION", {{"CONNECT", SWITCH_ON}});
    // A request for a device name that is not in the table produces no Set event.
    EXPECT_TRUE(h.find(Event::Kind::Set).empty());
}

TEST_F(RtlsdrTest, NoReceiversSayso) {
    expectNoReceivers(h, "No RTLSDR receivers detected. Power on?");
}

TEST_F(RtlsdrTest, OpenFailureAndDefaults) {
    fr::plug(std::make_shared<fr::Receiver>());
    // The second receiver has index 1, so the failure message names index 1.
    fr::plug(std::make_shared<fr::Receiver>())->openFails = true;
    h.getProperties();
    connect("RTL-SDR Receiver 1");
    EXPECT_FALSE(device(1).isConnected());
    EXPECT_TRUE(h.sawMessage("Failed to open rtlsdr device index 1."));
    EXPECT_EQ(h.last(Event::Kind::Set, "CONNECTION")->state, STATE_ALERT);

    auto first = std::make_shared<fr::Receiver>();
    // Both the table and the fake are reset, so the next getProperties builds the table from the
    // one working receiver alone.
    receiverTable().resetForTests();
    fr::reset();
    fr::plug(first);
    h.getProperties();
    connect();
    ASSERT_TRUE(device().isConnected());
    EXPECT_EQ(first->settings(), (std::vector<std::pair<std::string, int64_t>>{{"set_agc_mode", 0},
                                                                               {"set_tuner_gain_mode", 1},
                                                                               {"set_tuner_gain", 100},
                                                                               {"set_center_freq", 1420000000},
                                                                               {"set_sample_rate", 1000000},
                                                                               {"set_tuner_bandwidth", 1000000}}));
    EXPECT_DOUBLE_EQ(device().getGain(), 8.7);  // the tuner's nearest gain, 87 tenths
    EXPECT_EQ(device().getFrequency(), 1420000000);
    EXPECT_EQ(device().getSampleRate(), 1000000);
    EXPECT_EQ(device().getBandwidth(), 1000000);
}

TEST_F(RtlsdrTest, OneSecondInBlocks) {
    auto rx = plugged();
    connect();
    ASSERT_TRUE(h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 1}}));
    ASSERT_TRUE(zanttest::waitUntil([&] { return h.last(Event::Kind::Set, "SENSOR_DATA").has_value(); },
                                    std::chrono::milliseconds(20000)));
    EXPECT_EQ(device().getBufferSize(), 2000000u);
    const uint8_t* p = device().getBuffer();
    // The fake serves byte k as k % 256, so each byte is checked at its position in the buffer.
    for (std::size_t k = 0; k < 2000000; ++k) ASSERT_EQ(p[k], k % 256) << k;
    // Seven full reads give 7 × 262144 = 1835008 bytes, leaving 164992 of the 2000000 for the
    // eighth.
    EXPECT_EQ(rx->bytesServed(), 8u * 262144u);  // eight reads; the eighth gave 164992 bytes
    EXPECT_TRUE(h.sawMessage("Download complete."));
}

TEST_F(RtlsdrTest, SettingsHandler) {
    auto rx = plugged();
    connect();
    h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_GAIN", 10.5}});
    // 10.5 goes to the tuner as 105 tenths. The published gain is 8.7, the value read back.
    EXPECT_EQ(rx->settings()[8].second, 105);
    auto sent = h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS");
    EXPECT_DOUBLE_EQ(sent->element("SPECTROGRAPH_GAIN")->number, 8.7);
    h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_SAMPLERATE", 2000000}});
    h.clear();
    // A fresh definition is needed to see the limits, which the 2000000 sample rate pinned to a
    // single bandwidth.
    h.getProperties(RX0);
    auto def = h.last(Event::Kind::Define, "SPECTROGRAPH_SETTINGS");
    EXPECT_EQ(def->element("SPECTROGRAPH_BANDWIDTH")->min, 2000000);
    EXPECT_EQ(def->element("SPECTROGRAPH_BANDWIDTH")->max, 2000000);
    EXPECT_EQ(def->element("SPECTROGRAPH_BANDWIDTH")->step, 2000000);
    h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS",
                 {{"SPECTROGRAPH_SAMPLERATE", 1000000},
                  {"SPECTROGRAPH_BITSPERSAMPLE", 16},
                  {"SPECTROGRAPH_FREQUENCY", 100000000},
                  {"SPECTROGRAPH_BANDWIDTH", 1000000},
                  {"SPECTROGRAPH_GAIN", 20}});
    sent = h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS");
    EXPECT_EQ(sent->element("SPECTROGRAPH_SAMPLERATE")->number, 1000000);
    EXPECT_EQ(sent->element("SPECTROGRAPH_FREQUENCY")->number, 100000000);
    EXPECT_EQ(sent->element("SPECTROGRAPH_BANDWIDTH")->number, 1000000);
    EXPECT_EQ(sent->element("SPECTROGRAPH_BITSPERSAMPLE")->number, 16);
    // A requested gain of 20 comes back as the tuner's 19.7.
    EXPECT_DOUBLE_EQ(sent->element("SPECTROGRAPH_GAIN")->number, 19.7);
}

TEST_F(RtlsdrTest, ReaderThreadsNeverOverlapTheReceiver) {
    auto rx = plugged();
    rx->pace = fr::Pace::Paced;
    connect();
    // With the fake paced and the rate lowered, the 5 s integrations are still reading when the
    // disconnect arrives. The second request comes while the first is running.
    h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_SAMPLERATE", 250000}});
    h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 5}});
    h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 5}});
    // Waits for the first read, so the disconnect lands during reading.
    ASSERT_TRUE(zanttest::waitUntil([&] { return rx->bytesServed() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    h.newSwitches(RX0, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    // The disconnect must stop the reader within 3 s rather than wait out the integrations.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_FALSE(device().inIntegration());
    EXPECT_EQ(fr::openHandles(), 0);
    // TearDown checks the fake saw no overlapping read and no close during a read.
}

TEST_F(RtlsdrTest, EmptyAndOversizedIntegrationsAreRefused) {
    plugged();
    connect();
    for (double seconds : {0.0005, 86164.0}) {
        // Only the long case raises the rate, which makes its size 344656000000 bytes.
        if (seconds > 1) h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_SAMPLERATE", 2000000}});
        h.clear();
        h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", seconds}});
        EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_ALERT) << seconds;
        EXPECT_FALSE(device().inIntegration());
    }
    // Checked after the loop; each iteration clears the events, so only the long case's messages
    // remain.
    EXPECT_TRUE(h.sawMessage("344656000000 bytes exceeds the limit"));
}

}  // namespace
