// The focuser's report protocol: moves, setters and their busy rule, getters, temperature by
// firmware, raw exchange, failures of the link, and the close and open sequences.
#include <zanttest/wait.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "KfsFixture.h"
#include "ThermistorTable.h"

namespace fh = zanttest::fakehid;

namespace {
// Same high-byte-first order as the report layout.
int be16(const Report& r, std::size_t at) { return (r[at] << 8) | r[at + 1]; }
}  // namespace

// 70000 is clamped to the default maximum step 65000 (0xFDE8), -5 is clamped to 0, and 12345
// (0x3039) is sent as given.
TEST_F(KfsTest, MoveSendsTheClampedTargetAndTheFocuserGetsThere) {
    struct Case {
        int target;
        unsigned char high, low;
    } cases[] = {{70000, 0xFD, 0xE8}, {-5, 0x00, 0x00}, {12345, 0x30, 0x39}};
    const int id = openFocuser();
    for (const auto& c : cases) {
        model->clearSent();
        ASSERT_EQ(KFSMove(id, c.target), KFS_SUCCESS) << c.target;
        auto sent = model->sent();
        // A move first sends a status query for the busy check, then one control report.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(KfsModel::isStatusQuery(sent[0]));
        EXPECT_EQ(sent[1][4], 1) << "mode";
        EXPECT_EQ(sent[1][8], c.high);
        EXPECT_EQ(sent[1][9], c.low);
        EXPECT_EQ(sent[1][10], 0) << "action";

        const int expected = (c.high << 8) | c.low;
        // Each KFSIsMoving call sends a status query, which is what moves the model 1000 steps.
        // Reaching 65000 from 1000 therefore takes many polls.
        ASSERT_TRUE(zanttest::waitUntil([&] {
            bool moving = true;
            return KFSIsMoving(id, &moving, nullptr) == KFS_SUCCESS && !moving;
        }));
        int position = -1;
        ASSERT_EQ(KFSGetPosition(id, &position), KFS_SUCCESS);
        EXPECT_EQ(position, expected);
    }
}

// Each setter sends a whole control report, so the last one carries every value set before it.
TEST_F(KfsTest, SettersCarryTheWholeConfigurationAndGettersReadItBack) {
    const int id = openFocuser();
    EXPECT_EQ(KFSSetSpeed(id, 1234), KFS_SUCCESS);
    EXPECT_EQ(KFSSetBacklash(id, 7), KFS_SUCCESS);
    EXPECT_EQ(KFSSetBeep(id, true), KFS_SUCCESS);
    EXPECT_EQ(KFSSetReverse(id, true), KFS_SUCCESS);
    EXPECT_EQ(KFSSetMaxForce(id, 5), KFS_SUCCESS);
    EXPECT_EQ(KFSSetMaxStep(id, 40000), KFS_SUCCESS);
    EXPECT_EQ(KFSResetPostion(id, 500), KFS_SUCCESS);

    auto controls = model->controlReports();
    // Seven setters give seven reports. Index 5 is the max-step setter, index 6 the position
    // reset.
    ASSERT_EQ(controls.size(), 7u);
    const Report& last = controls.back();
    EXPECT_EQ(last[4], 0) << "mode";
    EXPECT_EQ(last[5], 7);
    EXPECT_EQ(be16(last, 6), 1234);
    EXPECT_EQ(be16(last, 8), 500);
    EXPECT_EQ(last[10], 1) << "declare position";
    // 0x53 is bits 0 and 1 (beep, reverse) plus force 5 in bits 4-7 (0x50).
    EXPECT_EQ(last[13], 0x53) << "beep, reverse, force 5";
    EXPECT_EQ(be16(last, 14), 40000);
    EXPECT_EQ(controls[5][10], 2) << "max step is taken with action 2";
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(controls[i][10], 0) << i;

    int value = 0;
    bool flag = false;
    EXPECT_EQ(KFSGetSpeed(id, &value), KFS_SUCCESS);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(KFSGetBacklash(id, &value), KFS_SUCCESS);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(KFSGetMaxForce(id, &value), KFS_SUCCESS);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(KFSGetMaxStep(id, &value), KFS_SUCCESS);
    EXPECT_EQ(value, 40000);
    EXPECT_EQ(KFSGetPosition(id, &value), KFS_SUCCESS);
    EXPECT_EQ(value, 500);
    EXPECT_EQ(KFSGetBeep(id, &flag), KFS_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(KFSGetReverse(id, &flag), KFS_SUCCESS);
    EXPECT_TRUE(flag);

    // Bit 2 is kept by the device, and the test expects it alone to make KFSIsMoving report moving
    // while the state is idle.
    model->edit([](KfsModel::State& s) { s.flags |= 0x04; });
    bool moving = false, bit2 = false;
    EXPECT_EQ(KFSIsMoving(id, &moving, &bit2), KFS_SUCCESS);
    EXPECT_TRUE(moving);
    EXPECT_TRUE(bit2);
}

TEST_F(KfsTest, SettersAreRefusedUnlessTheFocuserIsIdle) {
    const int id = openFocuser();
    // State 2 counts as moving, so the setter stops after its status query with code 5.
    model->edit([](KfsModel::State& s) { s.state = 2; });
    EXPECT_EQ(KFSSetBeep(id, true), KFS_MOVING);
    auto sent = model->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(KfsModel::isStatusQuery(sent[0]));

    // Error state: with the clear-error switch off it stays there and every setter gives 5.
    model->edit([](KfsModel::State& s) { s.state = 6; });
    model->clearSent();
    EXPECT_EQ(KFSMove(id, 10), KFS_MOVING);
    EXPECT_EQ(KFSMove(id, 10), KFS_MOVING);
    // Two refused moves send one status query each, and nothing else.
    EXPECT_EQ(model->sent().size(), 2u);

    // Switch on: the status query is followed by the clear-error command.
    EXPECT_EQ(KFSSetClearErr(id, true), KFS_SUCCESS);
    model->clearSent();
    // The clear command returns the model to idle, yet this call still reports the busy result
    // from its query; only the next move succeeds.
    EXPECT_EQ(KFSMove(id, 10), KFS_MOVING);
    sent = model->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Report{3, 0x7E, 0x5A, 1, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(KFSMove(id, 10), KFS_SUCCESS);

    // Stop does not test for busy.
    model->edit([](KfsModel::State& s) { s.state = 1; });
    EXPECT_EQ(KFSStop(id), KFS_SUCCESS);
    EXPECT_EQ(model->controlReports().back()[4], 0);
}

// Each case opens a further focuser at a new path. The earlier ones stay open, and openFocuser
// takes the last index. A failed reading gives -273 with a general error.
TEST_F(KfsTest, TemperatureFollowsTheFirmwareGeneration) {
    struct Case {
        std::array<unsigned char, 3> firmware;
        int raw;
        KFS_RESULT result;
        float low, high;
    } cases[] = {
        {{3, 0, 0}, 520, KFS_GENERAL_ERROR, -273.0f, -273.0f},
        {{3, 0, 0}, 1000, KFS_SUCCESS, -5.0f, -4.0f},
        {{3, 0, 0}, 32000, KFS_GENERAL_ERROR, -273.0f, -273.0f},  // 3.0.0 keeps the table
        {{3, 0, 1}, 32000, KFS_SUCCESS, 20.0f, 20.0f},
        {{4, 0, 0}, 32000, KFS_SUCCESS, 20.0f, 20.0f},
        {{4, 0, 0}, 5000, KFS_GENERAL_ERROR, -273.0f, -273.0f},
        {{2, 1, 0}, 30050, KFS_SUCCESS, 0.5f, 0.5f},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Position 100 is not the power-up value, so no restore report is mixed in.
        KfsModel::State s = idleAt(100);
        s.firmware = c.firmware;
        s.temperatureValue = c.raw;
        const int id = openFocuser("/dev/hidraw" + std::to_string(n++), s);
        float t = 0;
        EXPECT_EQ(KFSGetTemp(id, &t), c.result) << c.raw;
        EXPECT_GE(t, c.low) << c.raw;
        EXPECT_LE(t, c.high) << c.raw;
        unsigned char major = 0, minor = 0, build = 0;
        EXPECT_EQ(KFSGetFirmwareVersion(id, &major, &minor, &build), KFS_SUCCESS);
        EXPECT_EQ((std::array<unsigned char, 3>{major, minor, build}), c.firmware);
    }
}

// Row i holds degree i - 20, which is why -5 is index 15 and -4 is index 16.
TEST(KfsThermistor, TableKeepsTheMeasuredRowsAndFallsSmoothly) {
    const auto& table = kfs::thermistorTable();
    ASSERT_EQ(table.front().celsius, -20);
    ASSERT_EQ(table.back().celsius, 250);
    const std::pair<int, float> measured[] = {{-20, 975.8038f}, {-19, 920.5962f}, {0, 327.0195f}, {25, 100.0f},
                                              {50, 35.8842f},   {100, 6.6101f},   {150, 1.7215f}, {200, 0.574f},
                                              {249, 0.2344f},   {250, 0.2305f}};
    for (const auto& [celsius, kOhm] : measured) EXPECT_EQ(table[static_cast<std::size_t>(celsius + 20)].kOhm, kOhm);
    // Degrees step by exactly one, and resistance falls strictly at every row.
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i].kOhm, table[i - 1].kOhm) << table[i].celsius;
        EXPECT_EQ(table[i].celsius, table[i - 1].celsius + 1);
    }
    // 416.7 kOhm lies between -5 and -4 degrees.
    EXPECT_GT(table[15].kOhm, 416.7f);
    EXPECT_LT(table[16].kOhm, 416.7f);
}

// A send failing with -1 maps to removed and -2 to a general error. A reply without its echo byte
// also gives a general error.
TEST_F(KfsTest, LinkFailuresMapToResultCodes) {
    const int id = openFocuser();
    int position = 0;
    fh::failNext("/dev/hidraw0", fh::Op::SendFeature, -1);
    EXPECT_EQ(KFSMove(id, 10), KFS_REMOVED);
    fh::failNext("/dev/hidraw0", fh::Op::SendFeature, -2);
    EXPECT_EQ(KFSMove(id, 10), KFS_GENERAL_ERROR);
    fh::failNext("/dev/hidraw0", fh::Op::GetFeature, -1);
    EXPECT_EQ(KFSGetPosition(id, &position), KFS_REMOVED);
    model->edit([](KfsModel::State& s) { s.echo = false; });
    EXPECT_EQ(KFSGetPosition(id, &position), KFS_GENERAL_ERROR);
    model->edit([](KfsModel::State& s) { s.echo = true; });
    EXPECT_EQ(KFSGetPosition(id, &position), KFS_SUCCESS);

    // Unplugged: 4 from the failing report; the next enumeration closes the slot, frees its ID.
    fh::removeDevice("/dev/hidraw0");
    EXPECT_EQ(KFSGetPosition(id, &position), KFS_REMOVED);
    EXPECT_EQ(KFSGetNum(), 0);
    EXPECT_EQ(fh::openHandles(), 0);
    EXPECT_EQ(KFSGetPosition(id, &position), KFS_INVALID_ID);
}

// Every getter and the raw exchange refuse a null output with 1 before any report is sent.
TEST_F(KfsTest, NullOutPointersAreRefusedWithNothingSent) {
    const int id = openFocuser();
    std::function<KFS_RESULT()> calls[] = {
        [&] { return KFSGetPosition(id, nullptr); },
        [&] { return KFSGetTemp(id, nullptr); },
        [&] { return KFSGetBeep(id, nullptr); },
        [&] { return KFSGetMaxStep(id, nullptr); },
        [&] { return KFSGetBacklash(id, nullptr); },
        [&] { return KFSGetReverse(id, nullptr); },
        [&] { return KFSGetSpeed(id, nullptr); },
        [&] { return KFSGetMaxForce(id, nullptr); },
        [&] { return KFSIsMoving(id, nullptr, nullptr); },
        [&] { return KFSGetFirmwareVersion(id, nullptr, nullptr, nullptr); },
        [&] { return KFSSendCMD(id, nullptr, 4, false, nullptr); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), KFS_INVALID_VALUE) << i;
    EXPECT_TRUE(model->sent().empty());
    // KFSIsMoving needs only its first pointer; the second may be null.
    bool moving = true;
    EXPECT_EQ(KFSIsMoving(id, &moving, nullptr), KFS_SUCCESS);
    EXPECT_FALSE(moving);
}

// Of the 20 bytes given, only the first 16 go out, and all 17 reply bytes are copied back. Byte 3
// is 3 from the echo, and bytes 8-9 hold the position 1000.
TEST_F(KfsTest, RawExchangeCopiesAtMostSixteenBytesAndReadsSeventeen) {
    const int id = openFocuser();
    unsigned char query[20] = {3, 0x7E, 0x5A, 2, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0xAA, 0xAA, 0xAA, 0xAA};
    unsigned char reply[17];
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    ASSERT_EQ(KFSSendCMD(id, query, 20, true, reply), KFS_SUCCESS);
    auto sent = model->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Report(query, query + 16));
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[3], 3);
    EXPECT_EQ(be16(Report(reply, reply + 17), 8), 1000);

    // A negative length copies nothing: the previous output goes out again.
    ASSERT_EQ(KFSSendCMD(id, query, -3, false, reply), KFS_SUCCESS);
    ASSERT_EQ(KFSSendCMD(id, nullptr, 0, false, nullptr), KFS_SUCCESS);
    sent = model->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[2], sent[0]);
}

// Close sends a status query, then mode 2 (store), then mode 0, releases the handle and saves.
// Position 1000 is written low byte first as e8030000.
TEST_F(KfsTest, CloseStoresTheConfigurationInTheDeviceThenSavesSettings) {
    const int id = openFocuser();
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    auto sent = model->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(KfsModel::isStatusQuery(sent[0]));
    EXPECT_EQ(sent[1][3], 3);
    EXPECT_EQ(sent[1][4], 2) << "store";
    EXPECT_EQ(sent[2][4], 0);
    EXPECT_EQ(fh::openHandles(), 0);
    EXPECT_NE(zanttest::TempDir::read(configFile()).find("<Position type=\"4\">e8030000</Position>"),
              std::string::npos);

    // A moving focuser is not asked to store; it is still closed and its settings saved.
    const int other = openFocuser("/dev/hidraw1", idleAt(2000));
    // The model now reports moving, so close sends only its status query and no control report. It
    // still saves 2000 (d0070000).
    model->edit([](KfsModel::State& s) { s.state = 1; });
    ASSERT_EQ(KFSClose(other), KFS_SUCCESS);
    EXPECT_TRUE(model->controlReports().empty());
    EXPECT_NE(zanttest::TempDir::read(configFile()).find("d0070000"), std::string::npos);
}

// The file's values are stored low byte first: 39300000 is 12345, 0c000000 is 12 and 409c0000 is
// 40000.
TEST_F(KfsTest, OpenRestoresTheSavedPositionWhenTheFocuserLostIt) {
    writeConfig(R"(<?xml version="1.0" encoding="UTF-8" ?>
<software date="20240101_000000">
    <QIV_Plisko date="20240101_000000">
        <Position type="4">39300000</Position>
        <Backlash type="4">0c000000</Backlash>
        <Beep type="3">01</Beep>
        <MaxStep type="4">409c0000</MaxStep>
    </QIV_Plisko>
</software>
)");
    // Position 30000 is the model's power-up value, which makes the library treat the position as
    // lost and restore it.
    model = plugKfs("/dev/hidraw0");  // reports 30000
    ASSERT_EQ(KFSGetNum(), 1);
    ASSERT_EQ(KFSOpen(0), KFS_SUCCESS);
    auto controls = model->controlReports();
    // The restore is a single mode-0 report with action 1 that declares 12345 and carries
    // backlash, beep and max step along with it.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0][4], 0);
    EXPECT_EQ(controls[0][8], 0x30);
    EXPECT_EQ(controls[0][9], 0x39);
    EXPECT_EQ(controls[0][10], 1);
    EXPECT_EQ(controls[0][5], 12);
    EXPECT_EQ(controls[0][13] & 1, 1);
    EXPECT_EQ(be16(controls[0], 14), 40000);
    int position = 0;
    EXPECT_EQ(KFSGetPosition(0, &position), KFS_SUCCESS);
    EXPECT_EQ(position, 12345);
}

// Runs with the real 200 ms pause. A setter's query and control report are separated by exactly
// one pause.
TEST_F(KfsTest, ReportPauseIsKeptWithTheRealDelay) {
    hidcommon::reportPauseMs = 200;
    const int id = openFocuser();
    unsigned pauses = hidcommon::reportPausesTaken;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(KFSSetBeep(id, true), KFS_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(hidcommon::reportPausesTaken - pauses, 1u);  // the pause, and no second one

    pauses = hidcommon::reportPausesTaken;
    start = std::chrono::steady_clock::now();
    // Three reports mean at least two pauses, so close takes at least 400 ms.
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);  // status query, store, back to mode 0
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_GE(hidcommon::reportPausesTaken - pauses, 2u);
}
