// The LimeSDR spectrograph on the LimeSuite fake: the device table, connection, board set-up,
// integrations through the receive stream's FIFO into FITS spectra, the stream's life and the
// limits.
#include "LIMESDR.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noreceivers.h"
#include "zant/harness.h"
#include "zanttest/fake_limesuite.h"
#include "zanttest/tempdir.h"

namespace fl = zanttest::fakelime;

namespace {

using zant::Event;
constexpr const char* RX0 = "LIME-SDR Receiver 0";

// The floats of a FITS spectrum sent on "SENSOR_DATA", read back with cfitsio.
std::vector<float> spectrumOf(const Event& data) {
    // The blob is copied so cfitsio can open it in memory without touching the event; a file that
    // fails to open, or an image that is not float, gives an empty vector.
    std::vector<unsigned char> bytes = data.elements.at(0).blob;
    void* mem = bytes.data();
    std::size_t size = bytes.size();
    fitsfile* f = nullptr;
    int status = 0, bitpix = 0;
    long n = 0;
    std::vector<float> values;
    if (fits_open_memfile(&f, "spectrum", READONLY, &mem, &size, 0, nullptr, &status)) return values;
    fits_get_img_type(f, &bitpix, &status);
    // NAXIS1 gives how many floats are read.
    fits_read_key(f, TLONG, "NAXIS1", &n, nullptr, &status);
    if (status == 0 && bitpix == FLOAT_IMG) {
        values.resize(static_cast<std::size_t>(n));
        int anynull = 0;
        fits_read_img(f, TFLOAT, 1, n, nullptr, values.data(), &anynull, &status);
    }
    fits_close_file(f, &status);
    return values;
}

class LimesdrTest : public ::testing::Test {
protected:
    void SetUp() override {
        fl::reset();
        // Each test starts with no boards, no recorded misuses and the harness clock fixed at one
        // wall time.
        h.bindWallClock(1700000000.0);
    }
    void TearDown() override {
        receiverTable().resetForTests();
        const auto m = fl::misuses();
        // The text after << is built only when the check fails, so m.front() is never read on an
        // empty list.
        EXPECT_TRUE(m.empty()) << m.front();
        fl::reset();
    }
    // Boards are plugged before getProperties, since the table counts receivers only on its first
    // entry call.
    std::shared_ptr<fl::Board> plugged(int count = 1) {
        std::shared_ptr<fl::Board> first;
        for (int i = 0; i < count; ++i) {
            auto b = fl::plug(std::make_shared<fl::Board>());
            if (!first) first = b;
        }
        h.getProperties();
        return first;
    }
    LIMESDR& device(int i = 0) { return *static_cast<LIMESDR*>(receiverTable().device(i)); }
    void connect(const char* dev = RX0) { h.newSwitches(dev, "CONNECTION", {{"CONNECT", SWITCH_ON}}); }
    // Connected at 2000000 samples per second, an integration of `seconds` running.
    std::shared_ptr<fl::Board> integrating(double seconds) {
        auto board = plugged();
        connect();
        h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_SAMPLERATE", 2000000}});
        // The integration's acceptance is checked here, so each test that uses this starts from a
        // running integration.
        EXPECT_TRUE(h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", seconds}}));
        return board;
    }

    zanttest::ScopedHome home;
    zant::Harness h{"zant_limesdr_spectrograph"};
};

TEST_F(LimesdrTest, NoBoardSaysSo) {
    // With no board, the table's no-receivers text is what the client sees.
    expectNoReceivers(h, "No LIMESDR receivers detected. Power on?");
}

TEST_F(LimesdrTest, ConnectOpensTheListedBoard) {
    auto first = fl::plug(std::make_shared<fl::Board>());
    auto second = fl::plug(std::make_shared<fl::Board>());
    h.getProperties();
    ASSERT_EQ(receiverTable().size(), 2);
    EXPECT_EQ(std::string(device(1).getDeviceName()), "LIME-SDR Receiver 1");

    // The second board has left the list since: nothing is opened in its place.
    fl::unplug(*second);
    // The table still lists receiver 1 but its board is gone: no open call is made and the
    // connection goes to alert.
    connect("LIME-SDR Receiver 1");
    EXPECT_TRUE(h.sawMessage("Failed to open limesdr device index 1."));
    EXPECT_EQ(fl::openCalls(), 0);
    EXPECT_EQ(h.last(Event::Kind::Set, "CONNECTION")->state, STATE_ALERT);

    // The first board is listed but refuses to open: one open call is made and the device stays
    // disconnected.
    first->openFails = true;
    h.clear();
    connect();
    EXPECT_TRUE(h.sawMessage("Failed to open limesdr device index 0."));
    EXPECT_EQ(fl::openCalls(), 1);
    EXPECT_FALSE(device().isConnected());
}

TEST_F(LimesdrTest, DefaultsAtConnection) {
    auto board = plugged();
    connect();
    ASSERT_TRUE(device().isConnected());
    // The exact calls, in order, that connecting makes on the board with the default rate,
    // frequency, bandwidth and gain.
    EXPECT_EQ(board->calls(), (std::vector<fl::Call>{{"Init", fl::NONE, fl::NONE, {}},
                                                     {"EnableChannel", fl::RX, 0, {1}},
                                                     {"SetAntenna", fl::RX, 0, {0}},
                                                     {"SetNormalizedGain", fl::RX, 0, {10}},
                                                     {"SetLOFrequency", fl::RX, 0, {1420000000}},
                                                     {"SetSampleRate", fl::NONE, fl::NONE, {1000000, 0}},
                                                     {"Calibrate", fl::RX, 0, {10000, 0}}}));
    EXPECT_TRUE(h.sawMessage("LIME-SDR Spectrograph connected successfully!"));
    // What the board was asked for is current.
    EXPECT_EQ(device().getSampleRate(), 1000000);
    EXPECT_EQ(device().getFrequency(), 1420000000);
    EXPECT_EQ(device().getBandwidth(), 10000);
    EXPECT_EQ(device().getGain(), 10);
    // -32 is the FITS bits-per-pixel code for 32-bit floats, the type spectrumOf expects.
    EXPECT_EQ(device().getBPS(), -32);
}

TEST_F(LimesdrTest, OneSettingKeepsTheOthers) {
    auto board = plugged();
    connect();
    const std::size_t before = board->calls().size();
    // Changing only the gain re-sends antenna, gain, frequency and rate and recalibrates, with the
    // other values kept at their defaults.
    ASSERT_TRUE(h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_GAIN", 0.5}}));
    const auto calls = board->calls();
    EXPECT_EQ(std::vector<fl::Call>(calls.begin() + static_cast<long>(before), calls.end()),
              (std::vector<fl::Call>{{"SetAntenna", fl::RX, 0, {0}},
                                     {"SetNormalizedGain", fl::RX, 0, {0.5}},
                                     {"SetLOFrequency", fl::RX, 0, {1420000000}},
                                     {"SetSampleRate", fl::NONE, fl::NONE, {1000000, 0}},
                                     {"Calibrate", fl::RX, 0, {10000, 0}}}));
    const auto sent = h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS");
    EXPECT_EQ(sent->element("SPECTROGRAPH_GAIN")->number, 0.5);
    EXPECT_EQ(sent->element("SPECTROGRAPH_SAMPLERATE")->number, 1000000);
    EXPECT_EQ(sent->element("SPECTROGRAPH_BITSPERSAMPLE")->number, -32);

    // A value outside its range never reaches the board.
    board->results = {{"Calibrate", -1}};
    // The failing calibration result set above waits unused: gain 2 is refused before any board
    // call, so the count stays at before + 5.
    h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_GAIN", 2}});
    EXPECT_EQ(h.last(Event::Kind::Set, "SPECTROGRAPH_SETTINGS")->state, STATE_ALERT);
    EXPECT_TRUE(h.sawMessage("Value 2 of SPECTROGRAPH_GAIN is outside its range [0, 1]."));
    EXPECT_EQ(board->calls().size(), before + 5);
    // An in-range frequency reaches the board; the calibration's -1 result makes the device report
    // an error, and that calibration is the last call made.
    h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_FREQUENCY", 1000000000}});
    EXPECT_TRUE(h.sawMessage("Error(s) setting parameters."));
    EXPECT_EQ(board->calls().back(), (fl::Call{"Calibrate", fl::RX, 0, {10000, 0}}));
}

TEST_F(LimesdrTest, HalfASecondAtTwoMillion) {
    auto board = integrating(0.5);
    ASSERT_TRUE(device().inIntegration());
    ASSERT_EQ(board->streams().size(), 1u);
    const fl::Stream s = board->streams()[0];
    EXPECT_FALSE(s.isTx);
    EXPECT_EQ(s.channel, 0u);
    // The FIFO holds the integration's samples: 2000000 per second for 0.5 s is 1000000.
    EXPECT_EQ(s.fifoSize, 1000000u);
    EXPECT_EQ(s.throughputVsLatency, 0.5f);
    EXPECT_EQ(s.dataFmt, static_cast<int>(lms_stream_t::LMS_FMT_F32));
    EXPECT_TRUE(s.started);
    // 1000000 samples of two 4-byte floats make 8000000 bytes.
    EXPECT_EQ(device().getBufferSize(), 8000000u);  // an I and a Q float a sample

    h.advance(500);  // the FIFO is still empty: nothing received
    // The count-down ends on the first tick, but with an empty FIFO the download waits for data.
    EXPECT_TRUE(h.sawMessage("Integration done, expecting data..."));
    EXPECT_FALSE(h.sawMessage("Downloading..."));
    board->setFill(1200000);  // more than asked for: only what the buffer holds is taken
    h.advance(500);
    EXPECT_TRUE(h.sawMessage("Downloading..."));
    EXPECT_TRUE(h.sawMessage("Download complete."));
    const fl::Stream done = board->streams()[0];
    // Only the buffer's 1000000 of the 1200000 samples filled are taken.
    EXPECT_EQ(done.received, 1000000u);
    EXPECT_TRUE(done.stopped);
    EXPECT_TRUE(done.destroyed);
    EXPECT_FALSE(device().inIntegration());

    const auto data = h.last(Event::Kind::Set, "SENSOR_DATA");
    ASSERT_TRUE(data);
    const std::vector<float> spectrum = spectrumOf(*data);
    // Each sample becomes two floats, so the spectrum has 2000000.
    ASSERT_EQ(spectrum.size(), 2000000u);
    for (uint64_t k = 0; k < 1000000; k += 997) {
        ASSERT_EQ(spectrum[2 * k], fl::patternI(k)) << k;
        ASSERT_EQ(spectrum[2 * k + 1], -fl::patternI(k)) << k;
    }
    EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_OK);
}

TEST_F(LimesdrTest, ShortOrFailedReceives) {
    // A receive capped at 400000 samples still sends a spectrum of 800000 floats with a warning; a
    // failed receive sends none and puts the integration in alert.
    const struct {
        int maxRecv;
        int result;
        std::size_t floats;  // in the spectrum sent; 0: none sent
        const char* message;
    } cases[] = {{400000, 0, 800000, "Only 400000 of 1000000 samples arrived."},
                 {0, -1, 0, "No samples arrived from the board (-1)."}};
    for (const auto& c : cases) {
        auto board = integrating(0.5);
        board->maxRecv = c.maxRecv;
        // A zero result leaves the fake's receive results untouched.
        if (c.result) board->results = {{"RecvStream", c.result}};
        board->setFill(1000000);
        h.clear();
        h.advance(500);
        EXPECT_TRUE(h.sawMessage(c.message)) << c.message;
        const auto data = h.last(Event::Kind::Set, "SENSOR_DATA");
        EXPECT_EQ(data ? spectrumOf(*data).size() : 0u, c.floats) << c.message;
        if (!c.floats) {
            EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_ALERT);
        }
        EXPECT_TRUE(board->streams()[0].destroyed);
        // Each case clears the table and the fake so the next integrating() call builds a fresh
        // device on a fresh board.
        receiverTable().resetForTests();
        fl::reset();
    }
}

TEST_F(LimesdrTest, TheStreamEndsWithItsIntegration) {
    enum class Ending { AbortEmpty, AbortFilling, NewIntegration, Disconnect };
    for (Ending ending :
         {Ending::AbortEmpty, Ending::AbortFilling, Ending::NewIntegration, Ending::Disconnect}) {
        auto board = integrating(5);
        // runFor lets the board fill for a time, so the abort meets a FIFO that is filling.
        if (ending == Ending::AbortFilling) board->runFor(1);
        switch (ending) {
            case Ending::AbortEmpty:
            case Ending::AbortFilling:
                h.newSwitches(RX0, "SENSOR_ABORT_INTEGRATION", {{"ABORT", SWITCH_ON}});
                EXPECT_FALSE(device().inIntegration());
                break;
            case Ending::NewIntegration:
                h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 2}});
                EXPECT_TRUE(device().inIntegration());
                ASSERT_EQ(board->streams().size(), 2u);
                // The second integration, 2 s at 2000000 per second, opens a new stream of 4000000
                // samples while the first is stopped and destroyed.
                EXPECT_EQ(board->streams()[1].fifoSize, 4000000u);
                EXPECT_FALSE(board->streams()[1].destroyed);
                break;
            case Ending::Disconnect:
                h.newSwitches(RX0, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
                EXPECT_FALSE(device().inIntegration());
                EXPECT_EQ(fl::openDevices(), 0);
                break;
        }
        const fl::Stream first = board->streams()[0];
        EXPECT_TRUE(first.stopped && first.destroyed) << static_cast<int>(ending);
        // Nothing more comes of the ended integration.
        h.advance(6000);
        // 6000 ms passes the 5 s the first integration asked for; its received count must not have
        // grown.
        EXPECT_EQ(first.received, board->streams()[0].received);
        EXPECT_TRUE(fl::misuses().empty()) << static_cast<int>(ending);
        receiverTable().resetForTests();
        fl::reset();
    }
}

TEST_F(LimesdrTest, EmptyAndOversizedIntegrationsAreRefused) {
    auto board = plugged();
    connect();
    // An integration of zero seconds is refused.
    EXPECT_FALSE(device().StartIntegration(0));
    // Both rates make 86164 s exceed the FIFO limit of 4294967295: 172328000000 samples at 2000000
    // per second and 2412592000000 at 28000000.
    for (double rate : {2000000.0, 28000000.0}) {
        h.newNumbers(RX0, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_SAMPLERATE", rate}});
        h.clear();
        h.newNumbers(RX0, "SENSOR_INTEGRATION", {{"SENSOR_INTEGRATION_VALUE", 86164}});
        EXPECT_EQ(h.last(Event::Kind::Set, "SENSOR_INTEGRATION")->state, STATE_ALERT) << rate;
        EXPECT_TRUE(h.sawMessage("samples exceeds the board's FIFO limit of 4294967295 samples.")) << rate;
    }
    EXPECT_TRUE(h.sawMessage("An integration of 2412592000000 samples"));
    // No stream was ever set up, no integration is running and the buffer is at most one byte.
    EXPECT_TRUE(board->streams().empty());
    EXPECT_FALSE(device().inIntegration());
    EXPECT_LE(device().getBufferSize(), 1u);
}

}  // namespace
