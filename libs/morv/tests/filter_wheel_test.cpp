// Filter wheels on the simulated USB camera: model resolution and its cache, I2C identification,
// queries, moves of pulse, servo and I2C wheels, the waits, GET_INFO and the shutter sequence of
// the fourth position. The virtual clock runs every wait unless a test says otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "CameraEEPROM.h"
#include "Clock.h"
#include "FilterWheel.h"
#include "MorvSimSupport.h"
#include "zanttest/wait.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

// I2C addresses of the two wheel slots. Accessories and absentDevices are keyed by them.
constexpr uint8_t FIRST = 0xA4;
constexpr uint8_t SECOND = 0xA8;

class FilterWheel : public ::testing::Test {
protected:
    // Commands are cleared at the end of setup, so the open's traffic is never counted. Type 4 is
    // the default camera.
    void SetUp() override {
        openSimulatedCamera(camera);
        // virtualClock is read here, so the real-clock subclass clears it in its constructor,
        // which runs before SetUp.
        if (virtualClock) ta::useVirtualClock(1000000);
        current().cameraType = 4;
        camera->micro.commands.clear();
    }
    // Replaces any wheel already at the address. The returned pointer lets a test set position,
    // error bits and busy reads, and read back the wheel's writes.
    std::shared_ptr<FilterWheelAccessory> plugWheel(uint8_t device, uint8_t ident = 0) {
        auto wheel = std::make_shared<FilterWheelAccessory>();
        wheel->ident = ident;
        camera->micro.accessories[device] = wheel;
        return wheel;
    }
    int16_t cfw(uint16_t model, uint16_t cmd, uint64_t param1, CFWResults& out, uint16_t receiveLength = 0,
                void* buffer = nullptr) {
        CFWParams p{};
        p.cfwModel = model;
        p.cfwCommand = cmd;
        p.cfwParam1 = param1;
        p.receiveLength = receiveLength;
        p.receiveBuffer = buffer;
        // The results are zeroed before each call. The memcmp comparisons depend on unwritten
        // fields reading zero.
        out = CFWResults{};
        return command(CC_CFW, &p, &out);
    }
    std::vector<Bytes> payloadsOf(uint16_t mc) const { return morvtest::payloadsOf(camera->micro, mc); }
    // Third status byte of a type-16 camera: the pulse wheel's position (bits 0-2). The serial-status
    // bit is set, so a servo wheel reads idle too.
    void pulsePosition(uint8_t position) { camera->micro.status = {0, 0x04, position}; }
    // The driver's millisecond clock follows the virtual clock, so waits measured with it are
    // exact.
    static uint64_t nowMs() { return morv::MillisecondClock(); }

    bool virtualClock = true;
    std::shared_ptr<MorvCamera> camera;
};

class FilterWheelRealClock : public FilterWheel {
protected:
    FilterWheelRealClock() { virtualClock = false; }
    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

}  // namespace

TEST_F(FilterWheel, SelectorEightBehavesAsAuto) {
    auto wheel = plugWheel(FIRST, 0x10);
    std::vector<DecodedCommand> traffic[2];
    CFWResults out[2];
    int16_t error[2];
    const uint16_t selectors[2] = {CFWSEL_AUTO, 8};
    for (int i = 0; i < 2; ++i) {
        // The cache and the second-probe flag are cleared each round, so both selectors detect
        // from scratch. Selector 8 must match auto in error, results and every payload.
        current().cfwCachedModel = 0;
        current().cfwSecondProbeDone = 0;
        camera->micro.commands.clear();
        error[i] = cfw(selectors[i], CFWC_QUERY, 0, out[i]);
        traffic[i] = camera->micro.commands;
    }
    EXPECT_EQ(error[0], 0);
    EXPECT_EQ(error[1], error[0]);
    EXPECT_EQ(out[0].cfwModel, 8);
    EXPECT_EQ(std::memcmp(&out[0], &out[1], sizeof out[0]), 0);
    ASSERT_EQ(traffic[0].size(), traffic[1].size());
    for (std::size_t i = 0; i < traffic[0].size(); ++i) EXPECT_EQ(traffic[0][i].payload, traffic[1][i].payload) << i;
}

TEST_F(FilterWheel, AutodetectedModelIsCachedUntilTheHandleReset) {
    plugWheel(FIRST, 0x10);
    CFWResults out;
    ASSERT_EQ(cfw(CFWSEL_AUTO, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwModel, 8);
    EXPECT_EQ(current().cfwCachedModel, 8u);
    camera->micro.accessories[FIRST]->reads = 0;
    // Once auto found model 8, a named selector 4 still reports 8. Only reopening the device
    // clears the cache.
    ASSERT_EQ(cfw(4, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwModel, 8) << "the cache wins over the named selector";

    OpenDeviceParams open{};
    open.deviceType = DEV_USB1;
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    EXPECT_EQ(current().cfwCachedModel, 0u);
}

TEST_F(FilterWheel, AutodetectionByCameraType) {
    const struct {
        uint32_t type;
        uint32_t modelIndex;
        bool optionBit;
        int16_t error;
        uint16_t model;
    } cases[] = {
        {16, 1, true, 0, 13}, {16, 1, false, 0, 5}, {16, 0, false, 0, 5}, {16, 2, false, 0, 5},
        {20, 0, false, MORV_ERR_BAD_PARAMETER, 0}, {7, 0, false, MORV_ERR_BAD_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        current().cameraType = c.type;
        current().model16 = c.modelIndex;
        current().cfwCachedModel = 0;
        CameraEEPROM e{};
        e.version = 1;
        e.options = c.optionBit ? 0x02 : 0;
        // The checksum is computed over the filled record, then the record is copied into the I2C
        // map at 0xA000 onward.
        e.checksum = morv::EEPROMChecksum(e);
        for (std::size_t i = 0; i < sizeof e; ++i)
            camera->micro.i2c[static_cast<uint16_t>(0xA000 + i)] = reinterpret_cast<const uint8_t*>(&e)[i];
        pulsePosition(1);
        camera->micro.commands.clear();
        CFWResults out;
        EXPECT_EQ(cfw(CFWSEL_AUTO, CFWC_QUERY, 0, out), c.error) << c.type << "/" << c.modelIndex;
        EXPECT_EQ(out.cfwModel, c.model) << c.type << "/" << c.modelIndex;
        if (c.type == 7) {
            EXPECT_TRUE(camera->micro.commands.empty()) << "refused before anything is sent";
        }
    }
}

TEST_F(FilterWheel, I2CIdentification) {
    const struct {
        int first;   // identification at 0xA4, -1: nothing answers
        int second;  // identification at 0xA8, -1: nothing answers
        uint32_t type;
        int16_t error;
        uint16_t model;
        uint64_t waitedMs;
    } cases[] = {
        {0x52, 0x2B, 4, 0, 12, 0},  // the redirect reads 0xA8 in the same try
        {0x41, -1, 4, 0, 16, 0},
        {0x42, -1, 4, 0, 15, 0},
        {0xBB, -1, 4, 0, 18, 0},
        {0x38, -1, 17, 0, 17, 0},
        {-1, -1, 17, MORV_ERR_BAD_PARAMETER, 0, 1250},
        {-1, -1, 4, 0, 3, 1250},
        {0x70, -1, 15, 0, 4, 1250},  // an unknown identification is retried
    };
    for (const auto& c : cases) {
        camera->micro.accessories.clear();
        camera->micro.absentDevices.clear();
        if (c.first < 0) camera->micro.absentDevices.insert(FIRST);
        else plugWheel(FIRST, static_cast<uint8_t>(c.first));
        if (c.second < 0) camera->micro.absentDevices.insert(SECOND);
        else plugWheel(SECOND, static_cast<uint8_t>(c.second));
        current().cameraType = c.type;
        current().cfwCachedModel = 0;
        current().cfwSecondProbeDone = 0;
        const uint64_t start = nowMs();
        CFWResults out;
        EXPECT_EQ(cfw(CFWSEL_AUTO, CFWC_GET_INFO, 0, out), c.error) << c.first;
        EXPECT_EQ(out.cfwModel, c.model) << c.first;
        EXPECT_EQ(nowMs() - start, c.waitedMs) << c.first;
    }
}

TEST_F(FilterWheel, SecondAddressProbe) {
    auto second = plugWheel(SECOND, 35);
    second->position = 2;
    CFWResults out;
    // Named model 11 reads its position from 0xA8. A later auto query finds 11 by the probe but
    // leaves the cache empty.
    ASSERT_EQ(cfw(11, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwModel, 11);
    EXPECT_EQ(out.cfwPosition, 2) << "read from the second address";
    ASSERT_EQ(cfw(CFWSEL_AUTO, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwModel, 11);
    EXPECT_EQ(current().cfwCachedModel, 0u) << "found by the probe, not by autodetection";

    ASSERT_EQ(cfw(4, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwModel, 4);
    EXPECT_EQ(current().cfwSecondProbeDone, 0) << "a named model clears the probe";
}

TEST_F(FilterWheel, I2CQueries) {
    auto wheel = plugWheel(FIRST);
    const struct {
        uint16_t model;
        uint8_t position;
        uint8_t errorBits;
        int busyReads;
        int16_t error;
        CFWResults expected;
    } cases[] = {
        {4, 3, 0, 0, 0, {4, 3, CFWS_IDLE, CFWE_NONE, 0, 0}},
        {4, 0, 0, 0, 0, {4, 0, CFWS_BUSY, CFWE_BUSY, 0, 0}},
        {18, 0, 0, 0, 0, {18, 1, CFWS_IDLE, CFWE_NONE, 0, 0}},
        {4, 11, 0, 0, 0, {4, 0, CFWS_BUSY, CFWE_BUSY, 0, 0}},
        {4, 3, 0, 1, 0, {4, 0, CFWS_BUSY, CFWE_BUSY, 0, 0}},
        {4, 3, 0x80, 0, MORV_ERR_CFW_ERROR, {4, 3, CFWS_IDLE, CFWE_BAD_COMMAND, 0, 0}},
        {4, 3, 0x40, 0, MORV_ERR_CFW_ERROR, {4, 3, CFWS_IDLE, CFWE_MOTOR_TIMEOUT, 0, 0}},
        {4, 3, 0x20, 0, MORV_ERR_CFW_ERROR, {4, 3, CFWS_IDLE, CFWE_CAL_ERROR, 0, 0}},
    };
    for (const auto& c : cases) {
        wheel->position = c.position;
        wheel->errorBits = c.errorBits;
        wheel->busy.left = c.busyReads;
        CFWResults out;
        EXPECT_EQ(cfw(c.model, CFWC_QUERY, 0, out), c.error) << int(c.position) << "/" << int(c.errorBits);
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0)
            << int(c.position) << "/" << int(c.errorBits) << ": " << out.cfwPosition << " " << out.cfwStatus << " "
            << out.cfwError;
    }
    camera->micro.accessories.clear();
    camera->micro.absentDevices.insert(FIRST);
    CFWResults out;
    // With no device answering, the transport's own error is returned, with status unknown and
    // error I2C_ERROR.
    const int16_t error = cfw(4, CFWC_QUERY, 0, out);
    EXPECT_NE(error, 0);
    EXPECT_NE(error, MORV_ERR_CFW_ERROR) << "the transport's error passes through";
    EXPECT_EQ(out.cfwStatus, CFWS_UNKNOWN);
    EXPECT_EQ(out.cfwError, CFWE_I2C_ERROR);
}

TEST_F(FilterWheel, I2CGoto) {
    auto wheel = plugWheel(FIRST);
    wheel->position = 3;
    CFWResults out;
    EXPECT_EQ(cfw(4, CFWC_GOTO, 3, out), 0);
    EXPECT_TRUE(wheel->writes.empty()) << "already there";

    camera->micro.commands.clear();
    // Targets 9 and 0 are refused before anything is sent.
    EXPECT_EQ(cfw(4, CFWC_GOTO, 9, out), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(cfw(4, CFWC_GOTO, 0, out), MORV_ERR_BAD_PARAMETER);
    EXPECT_TRUE(camera->micro.commands.empty()) << "refused before anything is sent";

    ASSERT_EQ(cfw(17, CFWC_GOTO, 7, out), 0);
    using W = std::vector<std::pair<uint8_t, uint8_t>>;
    // A move writes the target into register 0.
    EXPECT_EQ(wheel->writes, (W{{0, 7}}));

    // A wheel reporting an error is cleared, waited for, then moved.
    wheel->writes.clear();
    wheel->position = 2;
    wheel->errorBits = 0x80;
    wheel->busyReadsPerMove = 3;
    wheel->busy.left = 0;
    wheel->reads = 0;
    ASSERT_EQ(cfw(4, CFWC_GOTO, 5, out), 0);
    // The wheel with an error gets 1 written to register 0 before the target 5. It is read 6
    // times: one wait, the query, three busy reads and one idle read.
    EXPECT_EQ(wheel->writes, (W{{0, 1}, {0, 5}}));
    EXPECT_EQ(out.cfwStatus, CFWS_IDLE);
    EXPECT_EQ(wheel->reads, 6u) << "the first wait, the query, then three busy reads and one idle";
}

TEST_F(FilterWheel, BusyWheelEndsAfterTheIdlePolls) {
    auto wheel = plugWheel(FIRST);
    wheel->busy.left = -1;
    const uint64_t start = nowMs();
    CFWResults out;
    EXPECT_EQ(cfw(4, CFWC_GOTO, 2, out), MORV_ERR_CFW_ERROR);
    EXPECT_EQ(out.cfwError, CFWE_BUSY);
    // A wheel that stays busy is read 101 times at 50 ms each, 5050 ms in all. The move fails with
    // BUSY and writes nothing.
    EXPECT_EQ(wheel->reads, 101u);
    EXPECT_EQ(nowMs() - start, 101u * 50u);
    EXPECT_TRUE(wheel->writes.empty());
}

TEST_F(FilterWheelRealClock, BusyWheelWaitsFiveSeconds) {
    auto wheel = plugWheel(FIRST);
    wheel->busy.left = -1;
    const auto start = std::chrono::steady_clock::now();
    CFWResults out;
    EXPECT_EQ(cfw(4, CFWC_GOTO, 2, out), MORV_ERR_CFW_ERROR);
    const double waited = secondsSince(start);
    EXPECT_EQ(wheel->reads, 101u);
    // The same 101 reads in real time must take at least 5 s.
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 9.0);
}

TEST_F(FilterWheel, PulseAndServoMoves) {
    current().cameraType = 16;
    pulsePosition(1);
    const struct {
        uint16_t model;
        uint64_t target;
        Bytes pulse;  // MC_PULSE payload: count, width - 9, period - width - 38 (big-endian)
    } cases[] = {
        {5, 1, {1, 0, 0, 0, 3}},
        {5, 4, {1, 0, 0, 0, 2}},
        {1, 2, {1, 0, 0, 0, 2}},
        {13, 3, {1, 0, 0, 0, 3}},
        {3, 2, {5, 0x03, 0x0D, 0x44, 0x2B}},  // width 790, period 18270
        {7, 10, {60, 0, 1, 0x47, 0x37}},      // width 4 goes out as 1
    };
    for (const auto& c : cases) {
        camera->micro.commands.clear();
        current().cfwMoveActive = 0;
        CFWResults out;
        ASSERT_EQ(cfw(c.model, CFWC_GOTO, c.target, out), 0) << c.model;
        EXPECT_EQ(payloadsOf(MC_PULSE), std::vector<Bytes>{c.pulse}) << c.model;
    }
    // Each (model, target) pair is past that model's positions and is refused.
    for (const auto& bad : {std::make_pair(5, 5), std::make_pair(1, 3), std::make_pair(3, 7), std::make_pair(13, 5)}) {
        CFWResults out;
        EXPECT_EQ(cfw(bad.first, CFWC_GOTO, bad.second, out), MORV_ERR_BAD_PARAMETER) << bad.first;
    }

    // Model 5's positions are rotated by two both ways.
    pulsePosition(3);
    CFWResults out;
    ASSERT_EQ(cfw(5, CFWC_QUERY, 0, out), 0);
    // Raw position 3 on model 5 reads as 1.
    EXPECT_EQ(out.cfwPosition, 1);
    EXPECT_EQ(out.cfwStatus, CFWS_IDLE);
    pulsePosition(0);
    ASSERT_EQ(cfw(2, CFWC_QUERY, 0, out), 0);
    // Raw position 0 reads as busy.
    EXPECT_EQ(out.cfwStatus, CFWS_BUSY);
}

TEST_F(FilterWheel, ServoMoveStartsTheTimer) {
    camera->micro.status = {0, 0x04, 0};  // serial-status bit: idle
    const uint64_t start = nowMs();
    CFWResults out;
    ASSERT_EQ(cfw(3, CFWC_GOTO, 2, out), 0);
    // The move waits 110 ms, marks itself active, and records a duration of 54 in TickCount18
    // units from the current tick. The real-clock test below sees that as about three seconds.
    EXPECT_EQ(nowMs() - start, 110u) << "the status sleep and the 100 ms after the pulses";
    EXPECT_EQ(current().cfwMoveActive, 1);
    EXPECT_EQ(current().cfwMoveDuration, 54u);
    EXPECT_EQ(current().cfwMoveStart, morv::TickCount18());

    // Without a status answer the timer decides.
    camera->micro.refused.insert(MC_STATUS);
    ASSERT_EQ(cfw(3, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwStatus, CFWS_BUSY);
    ta::advanceClock(3000000);
    ASSERT_EQ(cfw(3, CFWC_QUERY, 0, out), 0);
    EXPECT_EQ(out.cfwStatus, CFWS_IDLE);
    EXPECT_EQ(current().cfwMoveActive, 0);
}

TEST_F(FilterWheelRealClock, ServoTimerRunsThreeSeconds) {
    camera->micro.refused.insert(MC_STATUS);
    CFWResults out;
    ASSERT_EQ(cfw(3, CFWC_GOTO, 2, out), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(zanttest::waitUntil(
        [&] { return cfw(3, CFWC_QUERY, 0, out) == 0 && out.cfwStatus == CFWS_IDLE; }, std::chrono::seconds(10)));
    const double waited = secondsSince(start);
    // The real-time wait must fall between 2.7 s and 4.5 s.
    EXPECT_GE(waited, 2.7);
    EXPECT_LT(waited, 4.5);
}

TEST_F(FilterWheel, SerialWheelHasNoTransport) {
    for (uint16_t c : {CFWC_QUERY, CFWC_GOTO, CFWC_INIT, CFWC_GET_INFO, CFWC_OPEN_DEVICE, CFWC_CLOSE_DEVICE}) {
        CFWResults out;
        // Model 9 answers every command with DEVICE_NOT_IMPLEMENTED but still names itself, and
        // sends nothing.
        EXPECT_EQ(cfw(9, c, c == CFWC_GOTO ? 3 : 0, out), MORV_ERR_DEVICE_NOT_IMPLEMENTED) << c;
        EXPECT_EQ(out.cfwModel, 9);
    }
    EXPECT_TRUE(camera->micro.commands.empty());
}

TEST_F(FilterWheel, GetInfo) {
    auto wheel = plugWheel(FIRST, 0x3A);
    wheel->dataBlock = {9, 8, 7, 6, 5};
    for (uint8_t i = 1; i < 16; ++i) wheel->registers[i] = static_cast<uint8_t>(0x60 + i);
    CFWResults out;
    ASSERT_EQ(cfw(17, CFWC_GET_INFO, 0, out), 0);
    // result1 is the identification byte and result2 is 7 for model 17. Model 13 reports 3.
    EXPECT_EQ(out.cfwResult1, 0x3Au);
    EXPECT_EQ(out.cfwResult2, 7u);
    current().cameraType = 16;
    ASSERT_EQ(cfw(13, CFWC_GET_INFO, 0, out), 0);
    EXPECT_EQ(out.cfwResult2, 3u) << "although GOTO takes 4";

    Bytes buffer(2001, 0xEE);
    // Request 2 needs 16 bytes, request 1 takes at most 2000, request 3 is refused, and model 5
    // cannot serve request 2.
    EXPECT_EQ(cfw(4, CFWC_GET_INFO, 2, out, 15, buffer.data()), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(cfw(4, CFWC_GET_INFO, 1, out, 2001, buffer.data()), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(cfw(4, CFWC_GET_INFO, 3, out, 16, buffer.data()), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(cfw(5, CFWC_GET_INFO, 2, out, 16, buffer.data()), MORV_ERR_BAD_PARAMETER);
    wheel->reads = 0;
    // A receive length of 0 succeeds without reading the wheel or touching the buffer.
    EXPECT_EQ(cfw(4, CFWC_GET_INFO, 1, out, 0, buffer.data()), 0);
    EXPECT_EQ(wheel->reads, 0u) << "an empty buffer reads nothing";
    EXPECT_EQ(buffer, Bytes(2001, 0xEE));

    ASSERT_EQ(cfw(4, CFWC_GET_INFO, 1, out, 4, buffer.data()), 0);
    // Request 1 copies exactly the 4 bytes asked for from the data block.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{9, 8, 7, 6, 0xEE}));
    wheel->position = 3;
    // Request 2 fills 16 bytes: byte 0 is the position, byte 1 register 1 and byte 15 the
    // identification. Byte 16 is untouched.
    ASSERT_EQ(cfw(4, CFWC_GET_INFO, 2, out, 16, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[1], 0x61);
    EXPECT_EQ(buffer[15], 0x3A);
    EXPECT_EQ(buffer[16], 0xEE);
}

TEST_F(FilterWheel, MissingReceiveBufferIsRefusedBeforeAnyTraffic) {
    plugWheel(FIRST);
    for (uint64_t request : {1, 2}) {
        camera->micro.commands.clear();
        CFWResults out;
        // A null receive buffer is refused for both requests before any traffic. A null results
        // pointer is refused too.
        EXPECT_EQ(cfw(CFWSEL_AUTO, CFWC_GET_INFO, request, out, 16, nullptr), MORV_ERR_BAD_PARAMETER);
        EXPECT_TRUE(camera->micro.commands.empty()) << request;
    }
    CFWParams p{};
    EXPECT_EQ(command(CC_CFW, &p, nullptr), MORV_ERR_BAD_PARAMETER);
}

TEST_F(FilterWheel, Init) {
    auto wheel = plugWheel(FIRST);
    CFWResults out;
    ASSERT_EQ(cfw(4, CFWC_INIT, 0, out), 0);
    using W = std::vector<std::pair<uint8_t, uint8_t>>;
    // Init on an I2C wheel writes 0 to register 0. A busy wheel fails it with BUSY.
    EXPECT_EQ(wheel->writes, (W{{0, 0}}));
    wheel->busy.left = 1;
    EXPECT_EQ(cfw(4, CFWC_INIT, 0, out), MORV_ERR_CFW_ERROR);
    EXPECT_EQ(out.cfwError, CFWE_BUSY);

    current().cameraType = 16;
    pulsePosition(2);
    camera->micro.commands.clear();
    ASSERT_EQ(cfw(2, CFWC_INIT, 0, out), 0);
    // Init on pulse model 2 from position 2 sends one pulse command. Model 0 and command 6 are
    // refused.
    EXPECT_EQ(payloadsOf(MC_PULSE), (std::vector<Bytes>{{1, 0, 0, 0, 7}}));
    EXPECT_EQ(cfw(0, CFWC_INIT, 0, out), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(cfw(4, 6, 0, out), MORV_ERR_BAD_PARAMETER);
}

TEST_F(FilterWheel, FourthPositionCyclesTheShutter) {
    current().cameraType = 16;
    camera->micro.systemByte = 0x06;  // a = 2
    const struct {
        uint8_t shutterState;
        bool flag;
        std::vector<uint8_t> shutters;  // shutter commands sent, in order
        // With the shutter state at 0 and flag 8 set, the shutter goes 2, 1, 2 in 500 + 1010 + 10
        // + 2 × 1010 + 3000 = 6540 ms. At state 1 without the flag it is untouched, in 500 + 10 +
        // 3000 = 3510 ms.
        uint64_t waitedMs;
    } cases[] = {
        {0, true, {2, 1, 2}, 500 + 1010 + 10 + 2 * 1010 + 3000},
        {1, false, {}, 500 + 10 + 3000},
    };
    for (const auto& c : cases) {
        // Byte 0 carries the shutter state from bit 4 up, and byte 2 the position 3 plus flag 8.
        camera->micro.status = {static_cast<uint8_t>(c.shutterState << 4), 0, static_cast<uint8_t>(3 | (c.flag ? 8 : 0))};
        camera->micro.commands.clear();
        const uint64_t start = nowMs();
        CFWResults out;
        ASSERT_EQ(cfw(13, CFWC_GOTO, 4, out), 0);
        EXPECT_EQ(nowMs() - start, c.waitedMs);
        EXPECT_EQ(payloadsOf(MC_PULSE), (std::vector<Bytes>{{1, 0, 0, 0, 3}}));
        std::vector<uint8_t> shutters;
        for (const auto& m : payloadsOf(MC_MISC_CONTROL)) shutters.push_back(m[0] & 3);
        EXPECT_EQ(shutters, c.shutters);
        // The same four MC_SYSTEM payloads and one MC_SYSTEM_TEST are sent whichever shutter case
        // runs.
        EXPECT_EQ(payloadsOf(MC_SYSTEM), (std::vector<Bytes>{{7, 4}, {7, 1}, {7, 0}, {7, 0xFF}}));
        EXPECT_EQ(payloadsOf(MC_SYSTEM_TEST), (std::vector<Bytes>{{0, 0}}));
    }
}

TEST_F(FilterWheelRealClock, FourthPositionSequenceTakesItsSleeps) {
    current().cameraType = 16;
    camera->micro.status = {0, 0, 3};
    const auto start = std::chrono::steady_clock::now();
    CFWResults out;
    ASSERT_EQ(cfw(13, CFWC_GOTO, 4, out), 0);
    const double waited = secondsSince(start);
    // The real-time sequence must take between 4.5 s and 8 s.
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 8.0);
}

TEST(FilterWheelNames, SelectorTable) {
    EXPECT_STREQ(morv::CFWSelectorName(0), "CFWSEL_UNKNOWN");
    EXPECT_STREQ(morv::CFWSelectorName(6), "CFWSEL_AUTO");
    // Every selector below the count has a non-empty name, and the count itself gives an empty
    // string.
    for (uint32_t i = 0; i < MORV_CFW_SELECTOR_COUNT; ++i) EXPECT_STRNE(morv::CFWSelectorName(i), "") << i;
    EXPECT_STREQ(morv::CFWSelectorName(MORV_CFW_SELECTOR_COUNT), "");
}
