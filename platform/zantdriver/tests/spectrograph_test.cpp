// ZANT::Spectrograph and ZANT::SensorInterface: integration requests, the settings vector and its
// current values, FITS spectra; and ZANT::Correlator's UV coordinates and silence.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testcamera.h"
#include "testdevice.h"
#include "zant/correlator.h"
#include "zant/harness.h"
#include "zant/spectrograph.h"
#include "zanttest/tempdir.h"

namespace {

using zant::Event;
constexpr const char* DEV = "Test Spectrograph";

// StartIntegration records each requested duration and returns startResult, so a test can make a
// start fail.
class TestSpectrograph : public ZANT::Spectrograph {
public:
    const char* getDefaultName() override { return DEV; }
    bool initProperties() override {
        // The base properties are set up before the aux controls are added.
        Spectrograph::initProperties();
        addAuxControls();
        return true;
    }
    bool StartIntegration(double seconds) override {
        calls.push_back(seconds);
        return startResult;
    }
    std::vector<double> calls;
    bool startResult = true;
};

// Makes the spectrograph current and asks for its properties before each test. TearDown clears the
// pointer so that no later test reaches the destroyed device.
class SpectrographTest : public ::testing::Test {
protected:
    void SetUp() override {
        zanttest::current = &sg;
        h.getProperties();
    }
    void TearDown() override { zanttest::current = nullptr; }
    void connect() { ASSERT_TRUE(h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}})); }

    zanttest::ScopedHome home;
    zant::Harness h{"zant_test_spectrograph"};
    TestSpectrograph sg;
};

TEST_F(SpectrographTest, SpectraAreOneAxisFits) {
    connect();
    sg.setFrequency(1420000000);
    sg.setSampleRate(2000000);
    sg.setBandwidth(1000000);
    sg.setGain(25);
    sg.setIntegrationTime(1.5);
    struct Case {
        int bps;
        long bitpix;
    };
    // A bps of 16 means four 16-bit words, 8 bytes; a bps of -32 means four floats, 16 bytes. Both
    // must give a one-axis image of length 4 whose BITPIX equals bps.
    for (const Case c : {Case{16, 16}, Case{-32, -32}}) {
        SCOPED_TRACE(c.bps);
        sg.setBPS(c.bps);
        const std::size_t bytes = c.bps == 16 ? 8 : 16;
        ASSERT_TRUE(sg.setBufferSize(bytes));
        // 40000 and 65535 lie above 32767, so the round trip shows that unsigned 16-bit values are
        // kept.
        const uint16_t words[4] = {0, 1, 40000, 65535};
        const float floats[4] = {0.5f, -1.25f, 3e9f, 7.0f};
        std::memcpy(sg.getBuffer(), c.bps == 16 ? static_cast<const void*>(words) : floats, bytes);
        h.clear();
        ASSERT_TRUE(sg.IntegrationComplete());
        auto data = h.last(Event::Kind::Set, "SENSOR_DATA");
        ASSERT_TRUE(data);
        EXPECT_EQ(data->elements[0].format, ".fits");
        zanttest::FitsReader fits(data->elements[0].blob);
        ASSERT_TRUE(fits.ok());
        EXPECT_EQ(fits.key("NAXIS"), 1);
        EXPECT_EQ(fits.key("NAXIS1"), 4);
        EXPECT_EQ(fits.key("BITPIX"), c.bitpix);
        EXPECT_EQ(fits.number("FREQ"), 1420000000);
        EXPECT_EQ(fits.number("SAMPRATE"), 2000000);
        EXPECT_EQ(fits.number("BANDWID"), 1000000);
        EXPECT_EQ(fits.number("GAIN"), 25);
        EXPECT_EQ(fits.number("EXPTIME"), 1.5);
        EXPECT_TRUE(fits.has("DATE"));
        if (c.bps == 16) {
            auto values = fits.pixels(4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], words[i]);
        } else {
            std::vector<float> values(4);
            int status = 0, anynull = 0;
            // Read through a second reader: FitsReader offers unsigned values only.
            fitsfile* f = nullptr;
            // A copy is handed to cfitsio, which takes mutable pointers to the memory and its
            // size.
            std::vector<unsigned char> blob = data->elements[0].blob;
            void* mem = blob.data();
            size_t size = blob.size();
            fits_open_memfile(&f, "s.fits", READONLY, &mem, &size, 0, nullptr, &status);
            // Reads the four floats, starting at pixel 1, the first pixel in FITS numbering.
            fits_read_img(f, TFLOAT, 1, 4, nullptr, values.data(), &anynull, &status);
            fits_close_file(f, &status);
            // cfitsio routines do nothing when status is already set, so a single check after all
            // three calls covers all of them.
            EXPECT_EQ(status, 0);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], floats[i]);
        }
        auto integration = h.last(Event::Kind::Set, "SENSOR_INTEGRATION");
        // After completion, the integration is Ok with 0 time left.
        EXPECT_EQ(integration->state, STATE_OK);
        EXPECT_EQ(integration->elements[0].number, 0);
    }
    // Another extension: the bytes as they are.
    sg.setIntegrationFileExtension("raw");
    ASSERT_TRUE(sg.IntegrationComplete());
    auto data = h.last(Event::Kind::Set, "SENSOR_DATA");
    EXPECT_EQ(data->elements[0].format, ".raw");
    // The buffer still holds the 16 float bytes from the last loop pass, and these must be sent
    // unconverted.
    EXPECT_EQ(data->elements[0].blob, std::vector<unsigned char>(sg.getBuffer(), sg.getBuffer() + 16));
}

TEST_F(SpectrographTest, SettingsIntegrationAndOtherNumbers) {
    // Called before connecting so that the integration definition sent on connect already carries
    // the new maximum.
    sg.setMinMaxStep("SPECTROGRAPH_INTEGRATION", "SPECTROGRAPH_INTEGRATION_VALUE", 0.001, 86164.098903691, 0.001,
                       false);
    sg.setBPS(16);
    h.clear();
    connect();
    auto settings = h.last(Event::Kind::Define, "SPECTROGRAPH_SETTINGS");
    ASSERT_TRUE(settings);
    std::vector<std::string> order;
    for (auto& e : settings->elements) order.push_back(e.name);
    EXPECT_EQ(order, (std::vector<std::string>{"SPECTROGRAPH_GAIN", "SPECTROGRAPH_FREQUENCY", "SPECTROGRAPH_BANDWIDTH",
                                               "SPECTROGRAPH_BITSPERSAMPLE", "SPECTROGRAPH_SAMPLERATE"}));
    auto integration = h.last(Event::Kind::Define, "SENSOR_INTEGRATION");
    ASSERT_TRUE(integration);
    EXPECT_EQ(integration->elements[0].max, 86164.098903691);

    h.newNumbers(DEV, "SPECTROGRAPH_SETTINGS",
                 {{"SPECTROGRAPH_FREQUENCY", 1420000000}, {"SPECTROGRAPH_BITSPERSAMPLE", -32}});
    // Within the same request, the frequency is applied but the -32 for bits per sample is not:
    // BPS stays 16, and the settings are sent back with 16.
    EXPECT_EQ(sg.getFrequency(), 1420000000);
    EXPECT_EQ(sg.getBPS(), 16);
    EXPECT_EQ(h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS")->element("SPECTROGRAPH_BITSPERSAMPLE")->number, 16);
    h.newNumbers(DEV, "POLLING_PERIOD", {{"PERIOD_MS", 250}});
    EXPECT_EQ(sg.pollingPeriod, 250u);

    // A request for 2 seconds reaches StartIntegration and marks the integration busy.
    // setIntegrationLeft then publishes 1 second left. A failing start turns the state to alert.
    h.newNumbers(DEV, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 2}});
    EXPECT_EQ(sg.calls, std::vector<double>{2});
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_BUSY);
    sg.setIntegrationLeft(1);
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->elements[0].number, 1);
    sg.startResult = false;
    h.newNumbers(DEV, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 3}});
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_ALERT);
    h.clear();
    // 90000 exceeds the maximum set above, so it is refused with a message that names the element,
    // and calls keeps only 2 and 3.
    h.newNumbers(DEV, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 90000}});
    EXPECT_EQ(sg.calls.size(), 2u);  // refused before the device hears of it
    EXPECT_TRUE(h.sawMessage("SENSOR_INTEGRATION_VALUE"));
}

TEST_F(SpectrographTest, StreamingCapabilityBringsTheStream) {
    // With the streaming capability, connecting defines STREAM_STATE and creates Streamer.
    // Disconnecting deletes both STREAM_STATE and SENSOR_INTEGRATION.
    sg.SetCapability(ZANT::SensorInterface::SENSOR_HAS_STREAMING);
    h.clear();
    connect();
    EXPECT_TRUE(h.last(Event::Kind::Define, "STREAM_STATE"));
    ASSERT_TRUE(sg.Streamer);
    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    EXPECT_TRUE(h.last(Event::Kind::Delete, "STREAM_STATE"));
    EXPECT_TRUE(h.last(Event::Kind::Delete, "SENSOR_INTEGRATION"));
}

class Baseline : public ZANT::Correlator {
public:
    const char* getDefaultName() override { return "baseline"; }
    double getCorrelationDegree() override { return 0.0; }
};

TEST(Correlator, UVCoordinatesAndSilence) {
    zant::Harness h;
    Baseline b;
    struct Case {
        ZANT::Correlator::Baseline v;
        double u, w;
    };
    // The expected coordinates are the same at both wavelengths. A zero baseline gives 0, 0, and
    // so does a baseline that lies only along its third component.
    for (const Case& c : {Case{{6378137, -6378137, 0}, 0.5, -0.5}, Case{{0, 0, 0}, 0, 0}, Case{{0, 0, 9e6}, 0, 0}}) {
        b.setBaseline(c.v);
        for (double wavelength : {0.21, 5e-7}) {
            b.setWavelength(wavelength);
            EXPECT_DOUBLE_EQ(b.getUVCoordinates().first, c.u);
            EXPECT_DOUBLE_EQ(b.getUVCoordinates().second, c.w);
        }
    }
    // None of these lifecycle calls sends anything. A connect fails for either device name,
    // including the device's own, so the device stays disconnected and no event is recorded.
    b.initProperties();
    b.ISGetProperties(nullptr);
    char connect[] = "CONNECT";
    char* names[] = {connect};
    ISState on[] = {SWITCH_ON};
    EXPECT_FALSE(b.ISNewSwitch("RUVO Telescope array correlator", "CONNECTION", on, names, 1));
    EXPECT_FALSE(b.ISNewSwitch("baseline", "CONNECTION", on, names, 1));
    b.updateProperties();
    EXPECT_TRUE(h.events().empty());
    EXPECT_FALSE(b.isConnected());
}

}  // namespace
