// The correlator device through the harness, against the simulated correlator on a real
// pseudo-terminal: the handshake, line and baud commands, disconnection, packets, exposures and
// their image, snooping, statistics, and the capture thread beside the event loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "correlation.h"
#include "fitsimage.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zant/sexa.h"
#include "zant_interferometer.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace {

using namespace std::chrono_literals;
using mountsim::CorrelatorState;
using mountsim::Fault;
using mountsim::Pattern;
using zant::Event;
// Drives the interferometer device end to end through the harness. Each test resets the device
// singleton, starts a simulated correlator serving a pseudo-terminal, connects, and then checks
// three things: the bytes the simulator transcribed, the properties and messages the harness
// recorded, and the simulator's model. model() must run before every connection, because the
// handshake takes exactly the two packets it releases. Later packets leave only when a test
// releases them or switches pacing off, so counts, exposure time and delay loads can be tied to
// exact packet numbers. harness advance() drives the device's timer.
constexpr const char* DEV = "RUVO Telescope array correlator";

// The fields the simulator's header answers with; the trailing comments spell out the 16 hex
// characters each one makes.
struct Header {
    unsigned first, bits, lines, channels;
    uint32_t clock;
};
constexpr Header THREE_LINES{0x01, 0x20, 3, 8, 0x10000000};  // 0120030810000000
constexpr Header TWO_LINES{0x01, 0x08, 2, 4, 0x11E1A300};    // 0108020411E1A300

class CorrelatorTest : public ::testing::Test {
protected:
    // The device is reset before its properties are read, so no lines from an earlier test remain.
    // The pty path is what connect() writes into DEVICE_PORT.
    void SetUp() override {
        interferometer::resetForTests();
        dev = interferometer::device();
        h.getProperties();
        sim = mountsim::makeSimulator("correlator");
        path = sim->servePty();
    }
    // The device is dropped while the simulator's pseudo-terminal still exists.
    void TearDown() override {
        interferometer::dropForTests();
        sim.reset();
    }

    // The correlator answers with `header`; packets leave only when released, and the handshake
    // gets the two it needs.
    void model(const Header& header, const std::function<void(CorrelatorState&)>& more = {}) {
        sim->updateModel([&](mountsim::MountModel& m) {
            CorrelatorState& c = m.correlator;
            c.first = header.first;
            c.bits = header.bits;
            c.lines = header.lines;
            c.channels = header.channels;
            c.clock = header.clock;
            // Released pacing holds packets back until release(), and 2 lets the handshake read
            // its packets and no more.
            c.pace = CorrelatorState::Pace::Released;
            c.released = 2;
            c.capture = false;  // as if just switched on
            if (more) more(c);
        });
    }
    // Connected, with the capture thread running.
    void started() {
        ASSERT_TRUE(connect());
        ASSERT_TRUE(captureRunning());
    }
    bool connect() {
        h.newTexts(DEV, "DEVICE_PORT", {{"PORT", path}});
        h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        return dev->isConnected();
    }
    // Waits until the capture thread has sent its capture-on byte (the second one); it makes its
    // 32 MiB plane first, which may take a while under the thread sanitizer.
    bool captureRunning() { return sim->transcript().waitForCount(Pattern::exact("\x1D"), 2, 30000ms); }
    void release(int packets) {
        sim->updateModel([&](mountsim::MountModel& m) { m.correlator.released += packets; });
    }
    bool accepted(std::size_t n) {
        return zanttest::waitUntil([&] { return dev->packetsAccepted() >= n; }, 20000ms);
    }
    // The bytes the correlator received since `mark`, once at least `atLeast` have arrived.
    std::vector<int> bytesSince(std::size_t mark, std::size_t atLeast = 0) const {
        // The wait is capped at 5 s and whatever arrived is returned, so a short transcript fails
        // the comparison instead of hanging the test.
        zanttest::waitUntil([&] { return sim->transcript().commandsSince(mark).size() >= atLeast; }, 5000ms);
        std::vector<int> out;
        for (const auto& c : sim->transcript().commandsSince(mark))
            for (unsigned char b : c) out.push_back(b);
        return out;
    }
    CorrelatorState state() { return sim->model().correlator; }
    // The simulator puts a byte in its transcript before its model takes it in: a check of the
    // model after the transcript showed the byte waits for the model to catch up.
    bool modelHolds(const std::function<bool(const CorrelatorState&)>& holds) {
        return zanttest::waitUntil([&] { return holds(state()); }, 5000ms);
    }
    std::vector<std::string> order(Event::Kind kind) const {
        std::vector<std::string> names;
        for (const auto& e : h.find(kind)) names.push_back(e.property);
        return names;
    }
    void enable(int line, bool on = true) {
        char name[32];
        // Property names number lines from 1, zero-padded, while the simulator's arrays index from
        // 0.
        std::snprintf(name, sizeof name, "LINE_ENABLE_%02d", line);
        ASSERT_TRUE(h.newSwitches(DEV, name, {{on ? "LINE_ENABLE" : "LINE_DISABLE", SWITCH_ON}}));
    }

    zanttest::ScopedHome home;
    zant::Harness h{"zant_interferometer"};
    Interferometer* dev = nullptr;
    std::unique_ptr<mountsim::Simulator> sim;
    std::string path;
};

TEST_F(CorrelatorTest, HandshakeBuildsTheLinesAndStartsTheThread) {
    model(THREE_LINES);
    const std::size_t mark = sim->transcript().mark();
    h.clear();
    ASSERT_NO_FATAL_FAILURE(started());
    // 0x1D then 0x0D during the handshake, then the capture thread's 0x1D.
    EXPECT_EQ(bytesSince(mark, 3), (std::vector<int>{0x1D, 0x0D, 0x1D}));
    EXPECT_EQ(dev->valueWidth(), 8);
    EXPECT_EQ(dev->lineCount(), 3);
    EXPECT_EQ(dev->channelCount(), 8);
    EXPECT_EQ(dev->clockFrequency(), 268435456u);
    // Three lines make 3 × 2 / 2 = 3 baselines.
    EXPECT_EQ(dev->baselineCount(), 3u);

    std::vector<std::string> defined;
    for (const auto& name : order(Event::Kind::Define))
        if (name.rfind("LINE_", 0) == 0 || name == "CORRELATIONS" || name == "INTERFEROMETER_SETTINGS")
            defined.push_back(name);
    // At connection only the line enables exist; the other per-line properties wait for enable().
    EXPECT_EQ(defined, (std::vector<std::string>{"LINE_ENABLE_01", "LINE_ENABLE_02", "LINE_ENABLE_03",
                                                 "CORRELATIONS", "INTERFEROMETER_SETTINGS"}));
    const auto corr = h.last(Event::Kind::Define, "CORRELATIONS");
    std::vector<std::string> names;
    for (const auto& e : corr->elements) names.push_back(e.name);
    // Pairs are numbered from 1 in pairIndex order, each correlation followed by its coherence.
    EXPECT_EQ(names, (std::vector<std::string>{"CORRELATIONS_1_2", "COHERENCE_1_2", "CORRELATIONS_1_3",
                                               "COHERENCE_1_3", "CORRELATIONS_2_3", "COHERENCE_2_3"}));
    EXPECT_EQ(corr->elements[0].label, "Correlations 1*2");
    EXPECT_EQ(corr->elements[1].label, "Coherence ratio (1*2)/(1+2)");
    // The frame is ready for the thread from the first connection on.
    const auto info = h.last(Event::Kind::Define, "CCD_INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->elements[0].number, 2048);
    // This is 512 bytes more than 2048 × 2048 pixels of 16 bits.
    EXPECT_EQ(dev->PrimaryCCD.getFrameBufferSize(), 8389120u);
}

TEST_F(CorrelatorTest, OneLineMakesNoBaselines) {
    model({0x01, 0x20, 1, 8, 0x10000000});
    ASSERT_TRUE(connect());
    EXPECT_EQ(dev->baselineCount(), 0u);
    // With one line there is no pair, so CORRELATIONS is defined with no elements rather than left
    // out.
    EXPECT_TRUE(h.last(Event::Kind::Define, "CORRELATIONS")->elements.empty());
}

TEST_F(CorrelatorTest, FailedHandshakesSayWhyAndLeaveNoLink) {
    struct Case {
        const char* what;
        Header header;
        std::vector<Fault> faults;  // applied to the packets in turn, the last one repeating (paced)
        const char* message;
    } cases[] = {
        {"no line end", THREE_LINES, {Fault::silence()}, "no packet end within 1 s"},
        {"short header", THREE_LINES, {Fault::garbage("\r0120030810"), Fault::silence()}, "10 of the 16"},
        {"17 lines", {0x01, 0x20, 17, 8, 1}, {}, "0120110800000001"},
        {"2 bits", {0x01, 0x02, 3, 8, 1}, {}, "0102030800000001"},
        {"36 bits", {0x01, 0x24, 3, 8, 1}, {}, "0124030800000001"},
        // Last: the rest of the noise is still on its way when the next connection would start.
        {"endless noise",
         THREE_LINES,
         {Fault::garbage(std::string(300000, 'X')), Fault::silence()},
         "no packet end in 262144 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with faults switch to paced output. For the header cases the refused header itself
        // is the failure, and the message must quote its hex.
        model(c.header, [&](CorrelatorState& s) {
            if (!c.faults.empty()) s.pace = CorrelatorState::Pace::Paced;
        });
        sim->clearFaults();
        for (std::size_t i = 0; i < c.faults.size(); ++i)
            sim->injectFault(Pattern::exact("packet"), c.faults[i], i + 1 == c.faults.size() ? 1000000 : 1);
        h.clear();
        // A refusal must leave CONNECTION in alert and width, lines and channels back at 0.
        EXPECT_FALSE(connect());
        EXPECT_TRUE(h.sawMessage(c.message)) << ::testing::PrintToString(h.messages());
        EXPECT_EQ(h.last(Event::Kind::Set, "CONNECTION")->state, STATE_ALERT);
        EXPECT_EQ(dev->valueWidth(), 0);
        EXPECT_EQ(dev->lineCount(), 0);
        EXPECT_EQ(dev->channelCount(), 0);
    }
}

TEST_F(CorrelatorTest, SlowBaudRatesBecome57600ByName) {
    model(THREE_LINES);
    ASSERT_NO_FATAL_FAILURE(started());
    struct Case {
        std::vector<std::pair<std::string, ISState>> request;
        int on;  // the element on afterwards
        std::vector<int> bytes;
    } cases[] = {
        {{{"19200", SWITCH_ON}}, 3, {0x03}},
        {{{"230400", SWITCH_ON}}, 5, {0x23}},
        {{{"230400", SWITCH_OFF},
          {"115200", SWITCH_OFF},
          {"57600", SWITCH_OFF},
          {"38400", SWITCH_OFF},
          {"19200", SWITCH_OFF},
          {"9600", SWITCH_ON}},
         3,
         {0x03}},
    };
    const char* rates[] = {"9600", "19200", "38400", "57600", "115200", "230400"};
    // Rates below 57600 select 57600 by name: 19200 and the request with only 9600 on both leave
    // element 3 on and send 0x03. 230400 sends 0x23.
    for (const Case& c : cases) {
        const std::size_t mark = sim->transcript().mark();
        h.clear();
        h.newSwitches(DEV, "DEVICE_BAUD_RATE", c.request);
        EXPECT_EQ(bytesSince(mark, c.bytes.size()), c.bytes) << c.request[0].first;
        const auto v = h.last(Event::Kind::Set, "DEVICE_BAUD_RATE");
        ASSERT_TRUE(v);
        // Exactly one rate element may be on after each request.
        for (int e = 0; e < 6; ++e) EXPECT_EQ(v->element(rates[e])->value == "On", e == c.on) << rates[e];
    }
    // The last request brought the correlator back to 57600 after 230400.
    EXPECT_TRUE(modelHolds([](const CorrelatorState& s) { return s.baud == 57600; }));
}

TEST_F(CorrelatorTest, LineEnableAndPowerCommandsAndProperties) {
    model(THREE_LINES);
    ASSERT_NO_FATAL_FAILURE(started());
    const std::vector<std::string> six = {"LINE_POWER_02",     "LINE_GEOGRAPHIC_COORD_02",
                                          "TELESCOPE_INFO_02", "LINE_DELAY_02",
                                          "LINE_STATS_02",     "LINE_SNOOP_DEVICES_02"};
    std::size_t mark = sim->transcript().mark();
    h.clear();
    enable(2);
    EXPECT_EQ(bytesSince(mark, 2), (std::vector<int>{0x11, 0x12}));
    // Enabling defines these six in this order; disabling deletes them with LINE_DELAY last.
    EXPECT_EQ(order(Event::Kind::Define), six);

    mark = sim->transcript().mark();
    h.newSwitches(DEV, "LINE_POWER_02", {{"LINE_POWER_ON", SWITCH_ON}});
    EXPECT_EQ(bytesSince(mark, 2), (std::vector<int>{0x11, 0x32}));

    mark = sim->transcript().mark();
    h.clear();
    enable(2, false);
    EXPECT_EQ(bytesSince(mark, 2), (std::vector<int>{0x11, 0x02}));
    EXPECT_EQ(order(Event::Kind::Delete),
              (std::vector<std::string>{"LINE_POWER_02", "LINE_GEOGRAPHIC_COORD_02", "TELESCOPE_INFO_02",
                                        "LINE_STATS_02", "LINE_SNOOP_DEVICES_02", "LINE_DELAY_02"}));

    mark = sim->transcript().mark();
    h.clear();
    enable(2);  // the power switch stayed on
    EXPECT_EQ(bytesSince(mark, 2), (std::vector<int>{0x11, 0x32}));
    EXPECT_EQ(order(Event::Kind::Define), six);
    mark = sim->transcript().mark();
    enable(3);
    EXPECT_EQ(bytesSince(mark, 2), (std::vector<int>{0x21, 0x12}));
    mark = sim->transcript().mark();
    h.newSwitches(DEV, "LINE_POWER_03", {{"LINE_POWER_ON", SWITCH_ON}});
    EXPECT_EQ(bytesSince(mark, 2), (std::vector<int>{0x21, 0x32}));
    EXPECT_TRUE(modelHolds([](const CorrelatorState& s) {
        return s.enabled[1] && s.powered[1] && s.enabled[2] && s.powered[2];
    }));
    EXPECT_FALSE(state().enabled[0]);

    // A saved configuration replays the line switches at the next connection.
    enable(3, false);
    h.newSwitches(DEV, "LINE_POWER_02", {{"LINE_POWER_OFF", SWITCH_ON}});
    ASSERT_TRUE(dev->saveConfig(true));
    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    model(THREE_LINES);
    mark = sim->transcript().mark();
    ASSERT_TRUE(connect());
    const std::vector<int> expected = {0x11, 0x12};
    EXPECT_TRUE(zanttest::waitUntil([&] {
        const std::vector<int> replay = bytesSince(mark);
        return std::search(replay.begin(), replay.end(), expected.begin(), expected.end()) != replay.end();
    }));
}

TEST_F(CorrelatorTest, DisconnectTurnsLinesOffJoinsTheThreadThenCloses) {
    model(THREE_LINES);
    ASSERT_NO_FATAL_FAILURE(started());
    const std::size_t mark = sim->transcript().mark();
    const auto start = std::chrono::steady_clock::now();
    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // one read time-out at most
    EXPECT_FALSE(dev->isConnected());
    // Each line is selected and sent 0x02, then 0x0D follows, after which the model shows capture
    // off. Released packets must then draw no further byte.
    EXPECT_EQ(bytesSince(mark, 7), (std::vector<int>{0x01, 0x02, 0x11, 0x02, 0x21, 0x02, 0x0D}));
    EXPECT_TRUE(modelHolds([](const CorrelatorState& s) { return !s.capture; }));
    release(3);  // nothing streams, and the driver sends nothing more
    EXPECT_EQ(bytesSince(mark).size(), 7u);
}

TEST_F(CorrelatorTest, OnlyWholePacketsCountAndTheExposureCountsDownInWireTime) {
    model(TWO_LINES, [](CorrelatorState& c) {
        c.counts = {10, 30};
        c.channelValues = {{3, 4, 4, 2}};
    });
    ASSERT_NO_FATAL_FAILURE(started());
    enable(1);
    h.newNumbers(DEV, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 1}});
    release(1);
    ASSERT_TRUE(accepted(1));
    h.clear();
    h.advance(500);
    EXPECT_EQ(h.last(Event::Kind::Set, "LINE_STATS_01")->element("LINE_COUNTS")->number, 10);
    const auto left = h.last(Event::Kind::Set, "CCD_EXPOSURE");
    ASSERT_TRUE(left);
    // Each 28-character packet counts as 28 × 10 / 57600 s of wire time, at 10 bits per character,
    // off the 1 s exposure.
    EXPECT_NEAR(left->elements[0].number, 1 - 28 * 10.0 / 57600, 1e-9);

    // 27 and 29 characters are dropped; the good packet after them counts.
    const std::string good = state().packet();
    // The 28 characters plus the line end.
    ASSERT_EQ(good.size(), 29u);
    // 27 characters, and 29 characters ending in an extra 7, are refused on length. Only the good
    // third packet raises the total to 2.
    sim->injectFault(Pattern::exact("packet"), Fault::garbage(good.substr(0, 27) + "\r"));
    sim->injectFault(Pattern::exact("packet"), Fault::garbage(good.substr(0, 28) + "7\r"));
    release(3);
    ASSERT_TRUE(accepted(2));
    h.clear();
    h.advance(500);
    EXPECT_EQ(dev->packetsAccepted(), 2u);
    EXPECT_EQ(h.last(Event::Kind::Set, "LINE_STATS_01")->element("LINE_COUNTS")->number, 10);
    EXPECT_NEAR(h.last(Event::Kind::Set, "CCD_EXPOSURE")->elements[0].number, 1 - 2 * 28 * 10.0 / 57600,
                1e-9);
    // A second exposure is refused while this one runs.
    EXPECT_FALSE(dev->StartExposure(5));
}

TEST_F(CorrelatorTest, TheExposureEndsOnThePacketThatUsesUpItsTime) {
    model(THREE_LINES);
    ASSERT_NO_FATAL_FAILURE(started());
    enable(1);
    enable(3);
    h.newNumbers(DEV, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 1}});
    release(24);  // 24 x 232 x 10 / 57600 s is still short of 1 s
    // 24 packets make 0.9667 s and the 25th reaches 1.0069 s, so no image may exist before that
    // packet.
    ASSERT_TRUE(accepted(24));
    EXPECT_FALSE(h.last(Event::Kind::Set, "CCD_IMAGE"));
    release(1);
    ASSERT_TRUE(
        zanttest::waitUntil([&] { return h.last(Event::Kind::Set, "CCD_IMAGE").has_value(); }, 10000ms));
    EXPECT_EQ(dev->packetsAccepted(), 25u);
    EXPECT_TRUE(h.sawMessage("Exposure done, downloading image..."));
    EXPECT_TRUE(h.sawMessage("Download complete."));
    // Each accepted packet reprogrammed the delay of every enabled line, and of no other.
    EXPECT_TRUE(modelHolds([](const CorrelatorState& s) { return s.loads[0] == 25 && s.loads[2] == 25; }));
    const CorrelatorState s = state();
    EXPECT_EQ(s.loads[1], 0);
    EXPECT_EQ(s.interleavedLoads, 0);
}

TEST_F(CorrelatorTest, TheImageHoldsTheCoherenceAtTheBaselineAndItsMirror) {
    model(TWO_LINES, [](CorrelatorState& c) {
        c.counts = {10, 30};
        c.channelValues = {{3, 4, 4, 2}};
    });
    ASSERT_NO_FATAL_FAILURE(started());
    enable(1);
    enable(2);
    for (int line : {1, 2}) {
        char name[32];
        std::snprintf(name, sizeof name, "LINE_SNOOP_DEVICES_%02d", line);
        // Each line takes its location from its own GPS device, so the two setn messages below fix
        // the one baseline.
        h.newTexts(DEV, name, {{"ACTIVE_GPS", "GPS " + std::to_string(line)}});
    }
    // Line 1 on the equator at longitude 0, line 2 at 90 degrees east.
    h.send(
        "<setn d=\"GPS 1\" p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">0</e><e n=\"LONG\">0</e><e "
        "n=\"ELEV\">0</e></setn>");
    h.send(
        "<setn d=\"GPS 2\" p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">0</e><e n=\"LONG\">90</e><e "
        "n=\"ELEV\">0</e></setn>");
    enable(2, false);
    const auto uv = dev->getBaseline(0)->getUVCoordinates();
    std::size_t q = 0, mirror = 0;
    ASSERT_TRUE(correlation::planeIndex(uv.first, uv.second, 2048, 2048, q, mirror));

    // Packets flow once the baseline has its place: the plane holds only this position.
    h.newNumbers(DEV, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 1}});
    // Unpaced output streams packets freely until the wire time reaches 1 s.
    sim->updateModel([](mountsim::MountModel& m) { m.correlator.pace = CorrelatorState::Pace::Unpaced; });
    ASSERT_TRUE(
        zanttest::waitUntil([&] { return h.last(Event::Kind::Set, "CCD_IMAGE").has_value(); }, 60000ms));
    const auto blob = h.last(Event::Kind::Set, "CCD_IMAGE")->elements[0].blob;
    zanttest::TempDir dir;
    const std::string file = dir.file("uv.fits");
    // The blob is written to a file so that cfitsio can read it back.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    const auto image = correlatortest::readFitsImage(file);
    ASSERT_EQ(image.status, 0);
    EXPECT_EQ(image.type, USHORT_IMG);
    EXPECT_EQ(image.width, 2048);
    EXPECT_EQ(image.height, 2048);
    EXPECT_NE(image.date, "");
    const auto& pixels = image.pixels;
    // Every other cell is 0, so scaling puts the coherence at 65535 in the baseline's cell and its
    // mirror, and exactly two pixels are lit.
    EXPECT_EQ(pixels[q], 65535);
    EXPECT_EQ(pixels[mirror], 65535);
    std::size_t lit = 0;
    for (uint16_t p : pixels) lit += p != 0;
    EXPECT_EQ(lit, 2u);
}

TEST_F(CorrelatorTest, SnoopedDevicesLocationsAndBaselines) {
    model(THREE_LINES);
    ASSERT_TRUE(connect());
    for (int line : {1, 2}) enable(line);
    h.clear();
    const std::string longName(70, 'L');
    h.newTexts(DEV, "LINE_SNOOP_DEVICES_01",
               {{"ACTIVE_TELESCOPE", "T"}, {"ACTIVE_GPS", "G"}, {"ACTIVE_DOME", "D"}});
    h.newTexts(DEV, "LINE_SNOOP_DEVICES_02", {{"ACTIVE_GPS", longName}});
    std::vector<std::string> asks;
    for (const auto& e : h.find(Event::Kind::Ask)) asks.push_back(e.device + "." + e.property);
    ASSERT_GE(asks.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(asks.begin(), asks.begin() + 4),
              (std::vector<std::string>{"T.EQUATORIAL_EOD_COORD", "T.TELESCOPE_INFO", "G.GEOGRAPHIC_COORD",
                                        "D.GEOGRAPHIC_COORD"}));
    // Device names are cut to 63 characters, and the cut name is asked for only once.
    const std::string kept = longName.substr(0, 63);
    EXPECT_EQ(std::count(asks.begin(), asks.end(), kept + ".GEOGRAPHIC_COORD"), 1);

    h.send("<setn d=\"T\" p=\"EQUATORIAL_EOD_COORD\"><e n=\"RA\">5.5</e><e n=\"DEC\">-20</e></setn>");
    h.send(
        "<setn d=\"T\" p=\"TELESCOPE_INFO\"><e n=\"TELESCOPE_APERTURE\">200</e>"
        "<e n=\"TELESCOPE_FOCAL_LENGTH\">1000</e></setn>");
    const auto info = h.last(Event::Kind::Set, "TELESCOPE_INFO_01");
    ASSERT_TRUE(info);
    // The telescope's coordinates and optics merge into one per-line property, shown busy.
    EXPECT_EQ(info->state, STATE_BUSY);
    EXPECT_EQ(info->element("RA")->number, 5.5);
    EXPECT_EQ(info->element("DEC")->number, -20);
    EXPECT_EQ(info->element("TELESCOPE_APERTURE")->number, 200);
    EXPECT_EQ(info->element("TELESCOPE_FOCAL_LENGTH")->number, 1000);

    // A location for line 2 (index 1) moves baselines (0,1) and (1,2), not (0,2).
    h.send("<setn d=\"" + kept +
           "\" p=\"GEOGRAPHIC_COORD\"><e n=\"LAT\">10</e><e n=\"LONG\">20</e>"
           "<e n=\"ELEV\">5</e></setn>");
    EXPECT_EQ(h.last(Event::Kind::Set, "LINE_GEOGRAPHIC_COORD_02")->element("LONG")->number, 20);
    const auto p = correlation::geodeticPosition(10, 20, 5), o = correlation::geodeticPosition(0, 0, 0);
    const auto b0 = dev->getBaseline(0)->getBaseline(), b1 = dev->getBaseline(1)->getBaseline(),
               b2 = dev->getBaseline(2)->getBaseline();
    EXPECT_DOUBLE_EQ(b0.x, o.x - p.x);
    EXPECT_DOUBLE_EQ(b0.z, o.z - p.z);
    EXPECT_DOUBLE_EQ(b2.y, p.y - o.y);
    EXPECT_EQ(b1.x, 0);
    EXPECT_EQ(b1.y, 0);
    EXPECT_EQ(b1.z, 0);
}

TEST_F(CorrelatorTest, StatisticsPerPollingPeriod) {
    model(THREE_LINES, [](CorrelatorState& c) {
        c.counts = {100, 300, 500};
        c.channelValues = {{0, 0, 0, 0, 40, 0, 0, 0}};  // the middle channel weighs 1
    });
    ASSERT_NO_FATAL_FAILURE(started());
    enable(1);
    h.newTexts(DEV, "LINE_SNOOP_DEVICES_01", {{"ACTIVE_TELESCOPE", "T"}});
    h.send(
        "<setn d=\"T\" p=\"TELESCOPE_INFO\"><e n=\"TELESCOPE_APERTURE\">200</e>"
        "<e n=\"TELESCOPE_FOCAL_LENGTH\">1000</e></setn>");
    release(1);
    ASSERT_TRUE(accepted(1));
    h.clear();
    h.advance(500);
    EXPECT_EQ(h.last(Event::Kind::Set, "LINE_STATS_01")->element("LINE_COUNTS")->number, 100);
    h.clear();
    h.advance(500);  // the figures of the period before, the totals cleared since
    const auto corr = h.last(Event::Kind::Set, "CORRELATIONS");
    ASSERT_TRUE(corr);
    // Correlation 40 comes from the middle channel, and the coherence is 40 / ((100 + 300) / 2) =
    // 0.2.
    EXPECT_EQ(corr->element("CORRELATIONS_1_2")->number, 40);
    EXPECT_DOUBLE_EQ(corr->element("COHERENCE_1_2")->number, 0.2);
    const auto stats = h.last(Event::Kind::Set, "LINE_STATS_01");
    EXPECT_EQ(stats->element("LINE_COUNTS")->number, 0);
    // Aperture 200 over twice the focal length 1000 gives a half-angle sine of 0.1.
    const double omega = std::pow(std::asin(0.1), 2), wl = 0.211121449, bw = 1199.169832;
    const double k = wl * 0.00146412884 / 1.9864458571489286e-25;
    // The flux expected is 200 over k, twice the 100 counts of the 0.5 s period.
    EXPECT_NEAR(stats->element("LINE_FLUX")->number, 200 / k, 1e-9 / k);
    EXPECT_NEAR(stats->element("LINE_FLUX0")->number, calc_photon_flux(0, bw, wl, omega) / k, 1e-6);
    EXPECT_NEAR(stats->element("LINE_MAGNITUDE")->number, calc_rel_magnitude(200, bw, wl, omega), 1e-4);

    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    h.clear();
    h.advance(5000);
    // While disconnected, the timer publishes nothing for 5 s.
    EXPECT_TRUE(h.find(Event::Kind::Set, "CORRELATIONS").empty());

    // Reconnected before the last tick came due: still one tick per period.
    model(THREE_LINES);
    ASSERT_TRUE(connect());
    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    model(THREE_LINES);
    ASSERT_TRUE(connect());
    h.clear();
    h.advance(500);
    // Two connections in a row must not leave two timers running: one 500 ms advance gives exactly
    // one CORRELATIONS update.
    EXPECT_EQ(h.find(Event::Kind::Set, "CORRELATIONS").size(), 1u);
}

TEST_F(CorrelatorTest, LineAndBaudChangesNeverBreakADelayLoad) {
    model(THREE_LINES, [](CorrelatorState& c) { c.pace = CorrelatorState::Pace::Unpaced; });
    ASSERT_NO_FATAL_FAILURE(started());
    const char* rates[] = {"57600", "115200", "230400"};
    for (int i = 0; i < 300; ++i) {
        enable(1 + i % 3, i % 2 == 0);
        h.newSwitches(DEV, "DEVICE_BAUD_RATE", {{rates[i % 3], SWITCH_ON}});
        h.advance(100);
    }
    // Line 2 was enabled last: the packets after the changes load its delay.
    const std::size_t before = dev->packetsAccepted();
    ASSERT_TRUE(accepted(before + 3));
    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    EXPECT_TRUE(modelHolds([](const CorrelatorState& s) { return s.loads[1] > 0 && !s.capture; }));
    // No delay load may be split by a line or rate command sent from the event loop.
    EXPECT_EQ(state().interleavedLoads, 0);
}

TEST_F(CorrelatorTest, NoiseAndTruncatedPacketsAreDroppedQuietly) {
    model(TWO_LINES, [](CorrelatorState& c) {
        c.counts = {1, 2};
        c.channelValues = {{1, 1, 1, 1}};
    });
    ASSERT_NO_FATAL_FAILURE(started());
    enable(1);
    const std::string good = state().packet();
    // A fixed seed makes the storm repeatable. Even faults are up to 63 random bytes; odd ones are
    // a good packet cut short, every other one ended by a carriage return.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), cut(0, static_cast<int>(good.size()) - 2);
    const int storm = 3000;
    for (int i = 0; i < storm; ++i) {
        std::string bytes;
        if (i % 2 == 0) {
            for (int n = byte(rng) % 64; n > 0; --n) bytes += static_cast<char>(byte(rng));
        } else {
            bytes = good.substr(0, static_cast<std::size_t>(cut(rng))) + (i % 4 == 1 ? "\r" : "");
        }
        sim->injectFault(Pattern::exact("packet"), Fault::garbage(bytes));
    }
    // A lone carriage return ends whatever partial line the storm left, and three packets beyond
    // the faults are released.
    sim->injectFault(Pattern::exact("packet"), Fault::garbage("\r"));
    const std::size_t before = dev->packetsAccepted();
    release(storm + 1 + 3);
    ASSERT_TRUE(accepted(before + 1));
    // Bad lines are dropped without disconnecting, and at least one good packet still counts.
    EXPECT_TRUE(dev->isConnected());
    EXPECT_EQ(state().interleavedLoads, 0);
}

}  // namespace
