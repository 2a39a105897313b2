// Temperature regulation, the status query and the TE freeze on linked simulated cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "Conversions.h"
#include "MorvSimSupport.h"
#include "zanttest/tempdir.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

class Temperature : public LinkedCameraTest {
protected:
    // Sends CC_SET_TEMPERATURE_REGULATION with the given mode and setpoint counts and returns the
    // command's result.
    static int16_t regulate(uint16_t regulation, uint16_t counts = 0) {
        SetTemperatureRegulationParams p{regulation, counts};
        return command(CC_SET_TEMPERATURE_REGULATION, &p);
    }
    // The payloads of the recorded micro-controller commands with number `mc`, in the order sent.
    std::vector<Bytes> payloads(uint16_t mc) const { return payloadsOf(cam->micro, mc); }
};

}  // namespace

TEST_F(Temperature, SetpointsInCountsWithTheirPreload) {
    linked(OLDER, identity(4));
    cam->micro.temperature = {1, 125, 0, 125, 0};  // enabled, setpoint 2000, ambient 2000
    ASSERT_EQ(regulate(1, 1000), 0);
    // The middle byte is the setpoint counts shifted right by 4 (1000 >> 4 = 0x3E); the camera's
    // sample {1, 125, ...} likewise stands for 125 << 4 = 2000.
    EXPECT_EQ(payloads(MC_REGULATE_TEMP), (std::vector<Bytes>{{0x01, 0x3E, 0x14}}));

    const auto coldest = static_cast<uint16_t>(morv::CCDDegreesToThermistor(-35.0));
    SetTemperatureRegulationParams p{1, static_cast<uint16_t>(coldest + 100)};
    ASSERT_EQ(command(CC_SET_TEMPERATURE_REGULATION, &p), 0);
    // A setpoint colder than -35.0 is clamped, and the clamped counts are written back into the
    // caller's record.
    EXPECT_EQ(p.ccdSetpoint, coldest) << "no colder than -35.0";
}

TEST_F(Temperature, SetpointsInDegrees) {
    linked(BRUNTA, identity(19));
    const struct {
        double asked, given;
        Bytes sent;
    } cases[] = {{-10.0, -9.96875, {0x01, 0xFE, 0xC0}}, {10.0, 10.0, {0x01, 0x81, 0x40}}};
    for (const auto& c : cases) {
        cam->micro.commands.clear();
        SetTemperatureRegulationParams2 p{1, c.asked};
        ASSERT_EQ(command(CC_SET_TEMPERATURE_REGULATION2, &p), 0);
        EXPECT_EQ(p.ccdSetpoint, c.given);
        EXPECT_EQ(payloads(MC_REGULATE_TEMP), (std::vector<Bytes>{c.sent}));
    }
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    fu::reset();
    linked(OLDER, identity(4));
    SetTemperatureRegulationParams2 p{1, -50.0};
    ASSERT_EQ(command(CC_SET_TEMPERATURE_REGULATION2, &p), 0);
    const uint32_t counts = morv::CCDDegreesToThermistor(-35.0);
    // The older camera gets counts >> 4, so the reported setpoint is the clamped counts with their
    // low 4 bits cleared, converted back to degrees.
    EXPECT_DOUBLE_EQ(p.ccdSetpoint, morv::CCDThermistorToDegrees(counts & 0xFF0)) << "what the camera will hold";
    EXPECT_EQ(payloads(MC_REGULATE_TEMP).at(0).at(1), static_cast<uint8_t>(counts >> 4));
}

TEST_F(Temperature, StatusIsTheMedianOfFiveSamples) {
    linked(BRUNTA, identity(19));
    cam->micro.temperature = Bytes(8, 0);  // the longer sample of types 17 and 19
    uint8_t power = 0;
    // Sorted, the thermistor readings are 899, 900, 901, 905, 950; the median 901 is the third
    // sample, whose power byte is 2, so the whole sample is taken from it.
    for (uint16_t thermistor : {900, 905, 901, 950, 899})
        cam->micro.temperatureSeries.push_back(
            {1, 0, 0, static_cast<uint8_t>(thermistor >> 8), static_cast<uint8_t>(thermistor), 0, 0, power++});
    const uint64_t before = ta::virtualClock();
    QueryTemperatureStatusParams p{0};
    QueryTemperatureStatusResults out{};
    ASSERT_EQ(command(CC_QUERY_TEMPERATURE_STATUS, &p, &out), 0);
    EXPECT_EQ(out.ccdThermistor, 901);
    EXPECT_EQ(out.power, 2) << "the whole third sample";
    // Five rounds must advance the virtual clock by at least 150000.
    EXPECT_GE(ta::virtualClock() - before, 150000u);

    // An unknown request runs its rounds and writes nothing.
    cam->micro.commands.clear();
    p.request = 7;
    QueryTemperatureStatusResults untouched{0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    ASSERT_EQ(command(CC_QUERY_TEMPERATURE_STATUS, &p, &untouched), 0);
    // A request of 7 still sends all five MC_TEMP_STATUS rounds.
    EXPECT_EQ(payloads(MC_TEMP_STATUS).size(), 5u);
    EXPECT_EQ(untouched.enabled, 0xAAAA);

    // A failed round ends the query with nothing written.
    cam->micro.nakOnce.insert(MC_TEMP_STATUS);
    p.request = 0;
    // nakOnce makes one of the five rounds fail.
    EXPECT_NE(command(CC_QUERY_TEMPERATURE_STATUS, &p, &untouched), 0);
    EXPECT_EQ(untouched.enabled, 0xAAAA);
}

TEST_F(Temperature, AdvancedStatus) {
    linked(NOLLIN, identity(16));
    ASSERT_EQ(current().hasTrackingCCD, 0);
    QueryTemperatureStatusParams p{1};
    QueryTemperatureStatusResults2 out{};
    ASSERT_EQ(command(CC_QUERY_TEMPERATURE_STATUS, &p, &out), 0);
    // A type-16 NOLLIN camera without a tracking CCD reports 25.0 degrees and power 0 for both
    // tracking fields.
    EXPECT_EQ(out.trackingCcdTemperature, 25.0);
    EXPECT_EQ(out.extTrackingCcdTemperature, 25.0);
    EXPECT_EQ(out.trackingCcdPower, 0.0);
    EXPECT_EQ(out.extTrackingCcdPower, 0.0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    // The extended block of a ZELMO camera, with its second sensor asked for.
    fu::reset();
    linked(ZELMO, identity(17));
    cam->micro.temperature = Bytes(8, 0);
    // The extended block is placed in MC_SYSTEM memory at 0x44; temperatures are in 1/32 degree,
    // so -320 is -10.0 and -640 is -20.0.
    uint8_t block[76] = {1, 0, 76, 0};
    auto put = [&](std::size_t at, int16_t v) { std::memcpy(block + at, &v, 2); };
    put(4, 1);      // enabled
    put(10, -320);  // CCD -10.0
    put(12, -640);  // second sensor -20.0
    put(18, 4095);  // CCD power
    put(22, 2048);  // second sensor power
    put(28, -480);  // second setpoint -15.0
    for (std::size_t i = 0; i < sizeof block; ++i) cam->micro.memory[static_cast<uint16_t>(0x44 + i)] = block[i];
    p.request = 0x8002;
    ASSERT_EQ(command(CC_QUERY_TEMPERATURE_STATUS, &p, &out), 0);
    EXPECT_EQ(p.request, 2) << "bit 15 cleared in the caller's record";
    EXPECT_EQ(out.imgCcdTemperature, -10.0);
    EXPECT_EQ(out.trackingCcdTemperature, -20.0);
    EXPECT_NEAR(out.trackingCcdPower, 100.0 * 2048 / 4095, 1e-9);
    // Power 4095 is full scale, 100 percent, so 2048 reads as 100 * 2048 / 4095.
    EXPECT_EQ(out.imgCcdPower, 100.0);
    EXPECT_EQ(out.trackingCcdSetpoint, -15.0);
}

TEST_F(Temperature, FreezeAndResume) {
    linked(OLDER, identity(4));
    auto& r = current();
    cam->micro.temperature = {0, 0, 0, 0, 0};  // regulation off
    // Mode 3 freezes and mode 4 resumes; with regulation off, both only set the flags and send
    // nothing.
    ASSERT_EQ(regulate(3), 0);
    EXPECT_EQ(r.teFrozen, 1);
    EXPECT_EQ(r.teFrozenWhileOff, 1);
    ASSERT_EQ(regulate(4), 0);
    EXPECT_EQ(r.teFrozen, 0);
    EXPECT_TRUE(payloads(MC_REGULATE_TEMP).empty());
    EXPECT_TRUE(payloads(MC_REGULATE_TEMP2).empty());

    // Without a USB-class link the freeze drives the power and the resume restores the setpoint.
    r.usbClassLink = 0;
    cam->micro.temperature = {1, 100, 0, 0, 77};  // setpoint 1600, power 77
    ASSERT_EQ(regulate(3), 0);
    ASSERT_EQ(regulate(4), 0);
    // The freeze sends mode 2 with the sampled power 77, and the resume sends mode 1 with setpoint
    // byte 100 taken from the sample.
    EXPECT_EQ(payloads(MC_REGULATE_TEMP), (std::vector<Bytes>{{0x02, 77, 77}, {0x01, 100, 77}}));
    EXPECT_EQ(r.teFrozen, 0);

    QueryTemperatureStatusParams p{0};
    QueryTemperatureStatusResults out{};
    r.teFrozen = 1;
    ASSERT_EQ(command(CC_QUERY_TEMPERATURE_STATUS, &p, &out), 0);
    // The query reports enabled 1 with bit 15 set while frozen.
    EXPECT_EQ(out.enabled, 0x8001) << "frozen shows in bit 15";
}

TEST_F(Temperature, AutoFreezeCoversTheImagingLines) {
    linked(OLDER, identity(4));
    cam->micro.lineEngine = true;
    cam->micro.temperature = {1, 100, 0, 0, 77};
    // Mode 5 makes readout freeze the cooler: the first line sends payload 0x18 and later lines
    // send nothing more.
    ASSERT_EQ(regulate(5), 0);
    ReadoutLineParams line{0, 0, 0, 10};
    std::vector<uint16_t> pixels(10);
    ASSERT_EQ(command(CC_READOUT_LINE, &line, pixels.data()), 0);
    ASSERT_EQ(command(CC_READOUT_LINE, &line, pixels.data()), 0);
    EXPECT_EQ(payloads(MC_REGULATE_TEMP2), (std::vector<Bytes>{{0x18, 0, 0}})) << "frozen once";
    EndExposureParams end{0};
    ASSERT_EQ(command(CC_END_READOUT, &end), 0);
    EXPECT_EQ(payloads(MC_REGULATE_TEMP2), (std::vector<Bytes>{{0x18, 0, 0}, {0x10, 0, 0}}));

    // A link made while frozen resumes the cooler.
    ASSERT_EQ(command(CC_READOUT_LINE, &line, pixels.data()), 0);
    ASSERT_EQ(current().teFrozen, 1);
    cam->micro.commands.clear();
    // A link made while frozen sends the resume payload 0x10 and clears teFrozen.
    ASSERT_EQ(command(CC_ESTABLISH_LINK), 0);
    EXPECT_EQ(payloads(MC_REGULATE_TEMP2), (std::vector<Bytes>{{0x10, 0, 0}}));
    EXPECT_EQ(current().teFrozen, 0);
}

// The camera's temperature event log, dumped through the debug log when the temperature trace
// flag is set: one line per entry that holds an event.
class TemperatureEventLog : public Temperature {
protected:
    // 640 is 0x0280, the address in the first MC_SYSTEM read of the dump.
    static constexpr uint16_t LOG_ADDRESS = 640;
    static constexpr uint16_t TEMPERATURE_FLAG = 0x08;
    struct Entry {
        uint64_t time;
        uint16_t code, index;
        int16_t heatSink;  // 1/32 degree
        uint64_t value;
    };
    // A camera of `f` with the sample form of types 17 and 19, logging from here on.
    void linkedLogging(const Family& f, uint8_t type) {
        linked(f, identity(type));
        cam->micro.temperature = Bytes(8, 0);
        ta::setLogPath(dir_.file("morvudrv.log"));
    }
    void storeLog(const std::vector<Entry>& entries, uint16_t version = 1) {
        // The log layout is a version word and a size word, then 16 entries of 24 bytes each (4 +
        // 16 * 24 = 388); an entry holds time, code, index, heat sink, the filler 0xBEEF and an
        // 8-byte value, all little-endian.
        Bytes log(388, 0);
        auto put = [&](std::size_t at, uint64_t v, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) log[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, version, 2);
        put(2, 388, 2);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const std::size_t at = 4 + 24 * k;
            put(at, entries[k].time, 8);
            put(at + 8, entries[k].code, 2);
            put(at + 10, entries[k].index, 2);
            put(at + 12, static_cast<uint16_t>(entries[k].heatSink), 2);
            put(at + 14, 0xBEEF, 2);
            put(at + 16, entries[k].value, 8);
        }
        for (std::size_t i = 0; i < log.size(); ++i)
            cam->micro.memory[static_cast<uint16_t>(LOG_ADDRESS + i)] = log[i];
    }
    // The texts of the log's lines, without their time stamps.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        std::istringstream in(zanttest::TempDir::read(dir_.file("morvudrv.log")));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The time stamp ends at the first ": ", so the text after it is kept.
            const auto colon = line.find(": ");
            out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return out;
    }
    int16_t query() {
        QueryTemperatureStatusParams p{0};
        QueryTemperatureStatusResults out{};
        return command(CC_QUERY_TEMPERATURE_STATUS, &p, &out);
    }
    zanttest::TempDir dir_;
};

TEST_F(TemperatureEventLog, EntriesWithAnEventAreWrittenByName) {
    linkedLogging(BRUNTA, 19);
    storeLog({{1234567, 1, 3, -320, 42}, {0, 0, 0, 0, 0}, {99, 5, 12, 1000, 7}, {5, 9, 1, 16, 0}});
    current().logFlagsCommand = TEMPERATURE_FLAG;
    ASSERT_EQ(query(), 0);

    const auto texts = logTexts();
    // Six lines remain: the query line, one line before the table, the table header, and three
    // entries; the all-zero entry holds no event and is skipped.
    ASSERT_EQ(texts.size(), 6u);
    const std::vector<std::string> table(texts.begin() + 2, texts.end());
    // The heat-sink column is the 1/32-degree value: -320 is -10.00, 1000 is 31.25, and 16 is
    // 0.50; code 9 prints as an unknown event.
    EXPECT_EQ(table, (std::vector<std::string>{"Index\tEvent\t\tTime\t\tHS Temp\tLong",
                                               "00003\tTE Fan Up      \t0001234567\t-10.00\t0000000042",
                                               "00012\tLV TE Off      \t0000000099\t31.25\t0000000007",
                                               "00001\tUnknown Event  \t0000000005\t0.50 \t0000000000"}));
    EXPECT_EQ(texts.front().rfind("QueryTemperatureStatus: request 0, err = 0", 0), 0u) << texts.front();

    // The header alone, then the entries in pieces of 8 bytes, all in camera type 17's form.
    std::vector<Bytes> reads;
    for (const auto& r : payloads(MC_SYSTEM))
        reads.emplace_back(r.begin(), r.begin() + 4);  // sub, n, address
    // The header is read first, then 384 / 8 = 48 pieces; the last piece is at 640 + 4 + 47 * 8 =
    // 0x03FC.
    ASSERT_EQ(reads.size(), 1u + 384 / 8);
    EXPECT_EQ(reads[0], (Bytes{2, 4, 0x80, 0x02}));
    EXPECT_EQ(reads[1], (Bytes{2, 8, 0x84, 0x02}));
    EXPECT_EQ(reads.back(), (Bytes{2, 8, 0xFC, 0x03}));
}

TEST_F(TemperatureEventLog, QuietWithoutEventsOrFlagAndNamedWhenUnreadable) {
    linkedLogging(ZELMO, 17);
    storeLog({{1, 1, 1, 0, 1}});
    ASSERT_EQ(query(), 0);
    // Without the trace flag, the query reads nothing from MC_SYSTEM.
    EXPECT_TRUE(payloads(MC_SYSTEM).empty()) << "no flag, no dump";
    EXPECT_TRUE(logTexts().empty());

    current().logFlagsCommand = TEMPERATURE_FLAG;
    storeLog({});
    ASSERT_EQ(query(), 0);
    for (const auto& t : logTexts()) EXPECT_EQ(t.find("Index"), std::string::npos) << "no events, no table";

    // A log of another layout is not trusted; the query's own result stands.
    cam->micro.commands.clear();
    // Version 2 stops the dump after the header and logs err 26, while the query itself still
    // returns 0.
    storeLog({{1, 1, 1, 0, 1}}, 2);
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(payloads(MC_SYSTEM).size(), 1u) << "the header only";
    EXPECT_EQ(logTexts().back(), "Temperature event log not read: err = 26");
    // A failed round is logged with its non-zero err on the line before the last one.
    cam->micro.nakOnce.insert(MC_TEMP_STATUS);
    EXPECT_NE(query(), 0);
    const auto texts = logTexts();
    EXPECT_EQ(texts.at(texts.size() - 2).rfind("QueryTemperatureStatus: request 0, err = ", 0), 0u);
    EXPECT_NE(texts.at(texts.size() - 2), "QueryTemperatureStatus: request 0, err = 0");
}
