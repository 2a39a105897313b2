// The motor focuser, the differential guider and the camera's serial port on the simulated USB
// camera. The virtual clock runs the focuser's recovery wait.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraAccessories.h"
#include "Clock.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

namespace {

// The focuser model is hung in the simulated micro under FOCUSER. The guider's registers sit at
// GUIDER plus an offset: control at +5, levels at +2 and +4.
constexpr uint8_t FOCUSER = 0xAA;
constexpr uint16_t GUIDER = 0xC000;

class Accessories : public ::testing::Test {
protected:
    // The virtual clock lets the focuser's recovery wait pass without real time. The command log
    // is cleared so that each test sees only its own traffic.
    void SetUp() override {
        openSimulatedCamera(camera);
        ta::useVirtualClock(1000000);
        current().cameraType = 17;
        focuser = std::make_shared<FocuserAccessory>();
        camera->micro.accessories[FOCUSER] = focuser;
        camera->micro.commands.clear();
    }
    // `out` is reset on every call, so a field a failing command leaves untouched cannot carry
    // over from the previous call.
    int16_t focus(uint16_t model, uint16_t cmd, int64_t param1, MotorFocusResults& out, uint16_t receiveLength = 0,
                  void* buffer = nullptr) {
        MotorFocusParams p{};
        p.mfModel = model;
        p.mfCommand = cmd;
        p.mfParam1 = param1;
        p.receiveLength = receiveLength;
        p.receiveBuffer = buffer;
        out = MotorFocusResults{};
        return command(CC_MOTOR_FOCUS, &p, &out);
    }
    int16_t guider(uint16_t cmd, DiffGuiderResults& out, uint16_t length = 8, void* buffer = nullptr) {
        DiffGuiderParams p{};
        p.dgCommand = cmd;
        p.sendLength = p.receiveLength = length;
        p.sendBuffer = p.receiveBuffer = buffer;
        out = DiffGuiderResults{};
        return command(CC_DIFF_GUIDER, &p, &out);
    }
    // Accessory I2C accesses travel as MC_EEPROM commands, so counting those counts I2C traffic.
    std::size_t i2cAccesses() const {
        std::size_t n = 0;
        for (const auto& c : camera->micro.commands) n += c.command == MC_EEPROM;
        return n;
    }
    std::shared_ptr<MorvCamera> camera;
    std::shared_ptr<FocuserAccessory> focuser;
};

}  // namespace

// Detection writes 0xBE to register 0x5A and expects it back. When the focuser stops echoing,
// detection fails with CFWE_DEVICE_NOT_OPEN. A type 16 camera of model16 2 fails with model 1
// reported and no I2C at all, while model16 4 detects normally.
TEST_F(Accessories, FocuserDetection) {
    MotorFocusResults out;
    ASSERT_EQ(focus(1, 0, 0, out), 0);
    EXPECT_EQ(out.mfModel, 2);
    EXPECT_EQ(focuser->writes, (Writes{{0x5A, 0xBE}}));

    focuser->echoes = false;
    EXPECT_EQ(focus(1, 0, 0, out), MORV_ERR_MOTOR_FOCUS_ERROR);
    EXPECT_EQ(out.mfError, CFWE_DEVICE_NOT_OPEN);

    current().cameraType = 16;
    current().model16 = 2;
    camera->micro.commands.clear();
    EXPECT_EQ(focus(1, 0, 0, out), MORV_ERR_MOTOR_FOCUS_ERROR);
    EXPECT_EQ(out.mfError, CFWE_DEVICE_NOT_OPEN);
    EXPECT_EQ(out.mfModel, 1);
    EXPECT_EQ(i2cAccesses(), 0u) << "no I2C traffic";
    current().model16 = 4;
    focuser->echoes = true;
    EXPECT_EQ(focus(1, 0, 0, out), 0);
}

TEST_F(Accessories, FocuserQuery) {
    const struct {
        int position;
        uint16_t sensor;
        uint8_t errorBits;
        int16_t error;
        uint16_t mfError;
        int64_t converted;
    } cases[] = {
        {0, 0, 0, 0, 0, -28775},
        {-16384, 512, 0, 0, 0, 20478},
        {16383, 1024, 0x80, MORV_ERR_MOTOR_FOCUS_ERROR, CFWE_BAD_COMMAND, 69731},
        {5, 300, 0x40, MORV_ERR_MOTOR_FOCUS_ERROR, CFWE_MOTOR_TIMEOUT, 83},
        {5, 300, 0x20, MORV_ERR_MOTOR_FOCUS_ERROR, CFWE_CAL_ERROR, 83},
    };
    // Error bits 0x80, 0x40 and 0x20 become bad-command, motor-timeout and calibration errors. The
    // position is still reported and the status stays idle in every row.
    for (const auto& c : cases) {
        focuser->position = c.position;
        focuser->sensor = c.sensor;
        focuser->errorBits = c.errorBits;
        MotorFocusResults out;
        EXPECT_EQ(focus(2, 0, 0, out), c.error) << c.position;
        EXPECT_EQ(out.mfPosition, c.position);
        EXPECT_EQ(out.mfError, c.mfError) << c.position;
        EXPECT_EQ(out.mfResult1, c.converted) << c.sensor;
        EXPECT_EQ(out.mfStatus, CFWS_IDLE);
    }
    // Registers 2 = 0 and 3 = 0x40 are position 0.
    focuser->position = 0;
    focuser->errorBits = 0;
    MotorFocusResults out;
    Bytes registers(6, 0xEE);
    // Command 3 with param 1 and receive length 4 reads raw registers. Only the first four bytes
    // of the buffer change; the last two keep 0xEE.
    ASSERT_EQ(focus(2, 3, 1, out, 4, registers.data()), 0);
    EXPECT_EQ(registers, (Bytes{0, 0, 0x00, 0x40, 0xEE, 0xEE}));
}

TEST_F(Accessories, FocuserGoto) {
    focuser->position = 100;
    MotorFocusResults out;
    ASSERT_EQ(focus(2, 1, 100, out), 0);
    // The target goes out as two register writes, 0x5A then 0x5B.
    EXPECT_EQ(focuser->writes, (Writes{{0x5A, 0x64}, {0x5B, 0x40}})) << "written even where it stands";
    ASSERT_EQ(focus(2, 1, -16383, out), 0);
    EXPECT_EQ(focuser->position, -16383);
    focuser->writes.clear();
    // Targets of ±16384 lie outside the accepted range, as does model 0. None of them causes a
    // register write.
    for (int64_t bad : {int64_t{16384}, int64_t{-16384}}) {
        EXPECT_EQ(focus(2, 1, bad, out), MORV_ERR_BAD_PARAMETER) << bad;
    }
    EXPECT_EQ(focus(0, 1, 0, out), MORV_ERR_BAD_PARAMETER);
    EXPECT_TRUE(focuser->writes.empty());

    // busy.left = 1 makes the focuser report busy once. Both goto and init refuse with CFWE_BUSY
    // and status CFWS_BUSY before writing anything.
    focuser->busy.left = 1;
    EXPECT_EQ(focus(2, 1, 0, out), MORV_ERR_MOTOR_FOCUS_ERROR);
    EXPECT_EQ(out.mfError, CFWE_BUSY);
    EXPECT_EQ(out.mfStatus, CFWS_BUSY);
    focuser->busy.left = 1;
    EXPECT_EQ(focus(2, 2, 0, out), MORV_ERR_MOTOR_FOCUS_ERROR) << "init checks the same";
    EXPECT_TRUE(focuser->writes.empty());
}

// A pending error bit makes the move write register 16 first. The move then waits through three
// busy reads before writing the target.
TEST_F(Accessories, FocuserErrorIsClearedBeforeTheMove) {
    focuser->errorBits = 0x40;
    focuser->busyReadsAfterInit = 3;
    MotorFocusResults out;
    ASSERT_EQ(focus(2, 1, 1, out), 0);
    EXPECT_EQ(focuser->writes, (Writes{{16, 0}, {0x5A, 0x01}, {0x5B, 0x40}}));
    EXPECT_EQ(focuser->position, 1);

    // One that never recovers ends at the bound.
    ASSERT_EQ(morv::FOCUSER_RECOVERY_LIMIT, std::chrono::seconds(60));
    focuser->writes.clear();
    focuser->errorBits = 0x40;
    focuser->errorClearsOnInit = false;
    focuser->busyReadsAfterInit = -1;
    const uint64_t start = morv::MillisecondClock();
    EXPECT_EQ(focus(2, 1, 7, out), MORV_ERR_MOTOR_FOCUS_ERROR);
    EXPECT_EQ(out.mfError, CFWE_MOTOR_TIMEOUT);
    EXPECT_EQ(morv::MillisecondClock() - start, 60000u);
    EXPECT_EQ(focuser->writes, (Writes{{16, 0}}));
}

// Command 3 with param 0 returns two values. Param 2, param 1 with a null buffer, and command 5
// are refused. Abort succeeds and reports idle even while the focuser stays busy.
TEST_F(Accessories, FocuserInfoInitAndAbort) {
    MotorFocusResults out;
    ASSERT_EQ(focus(2, 3, 0, out), 0);
    EXPECT_EQ(out.mfResult1, 0x21);
    EXPECT_EQ(out.mfResult2, 16383);
    EXPECT_EQ(focus(2, 3, 2, out), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(focus(2, 3, 1, out, 4, nullptr), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(focus(2, 5, 0, out), MORV_ERR_BAD_PARAMETER);
    ASSERT_EQ(focus(2, 2, 0, out), 0);
    focuser->busy.left = -1;
    ASSERT_EQ(focus(2, 4, 0, out), 0);
    EXPECT_EQ(out.mfStatus, CFWS_IDLE);
    EXPECT_EQ(focuser->writes, (Writes{{16, 0}, {0x7F, 0}})) << "register 0xFF keeps seven bits in the frame";
}

// The missing buffer is caught before detection, so no I2C access happens.
TEST_F(Accessories, MissingFocuserBufferIsRefusedBeforeDetection) {
    MotorFocusResults out;
    EXPECT_EQ(focus(1, 3, 1, out, 8, nullptr), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(i2cAccesses(), 0u);
}

TEST_F(Accessories, GuiderDetection) {
    const struct {
        uint32_t type;
        uint8_t control;
        int16_t error;
        uint16_t detected;
    } cases[] = {
        {16, 0xFF, 0, 1},
        {17, 0xFF, MORV_ERR_DIFFERENTIAL_GUIDER_ERROR, 0},
        {19, 0xFF, MORV_ERR_DIFFERENTIAL_GUIDER_ERROR, 0},
        {17, 0xF3, 0, 1},
        {4, 0x7F, MORV_ERR_DIFFERENTIAL_GUIDER_ERROR, 0},
    };
    // A type 16 camera detects with control 0xFF. Types 17 and 19 refuse 0xFF but accept 0xF3, and
    // type 4 is refused. dgError is 0 when a guider is detected and 1 otherwise.
    for (const auto& c : cases) {
        current().cameraType = c.type;
        camera->micro.i2c[GUIDER + 5] = c.control;
        DiffGuiderResults out;
        EXPECT_EQ(guider(0, out), c.error) << c.type << "/" << int(c.control);
        EXPECT_EQ(out.dgDetected, c.detected);
        EXPECT_EQ(out.dgError, c.detected ? 0 : 1);
    }
}

TEST_F(Accessories, GuiderBrightness) {
    // Setting brightness changes the control byte from 0xF0 to 0xF2 and stores the levels at +2
    // and +4. Reading them back with control 0xFC gives a different four-value set.
    camera->micro.i2c[GUIDER + 5] = 0xF0;
    uint16_t levels[4] = {1, 0, 100, 50};
    DiffGuiderResults out;
    ASSERT_EQ(guider(2, out, 8, levels), 0);
    EXPECT_EQ(out.dgDetected, 1);
    EXPECT_EQ(camera->micro.i2c[GUIDER + 5], 0xF2);
    EXPECT_EQ(camera->micro.i2c[GUIDER + 2], 255);
    EXPECT_EQ(camera->micro.i2c[GUIDER + 4], 127);

    camera->micro.i2c[GUIDER + 5] = 0xFC;
    uint16_t read[4] = {9, 9, 9, 9};
    ASSERT_EQ(guider(1, out, 8, read), 0);
    EXPECT_EQ(read[0], 0);
    EXPECT_EQ(read[1], 1);
    EXPECT_EQ(read[2], 100);
    EXPECT_EQ(read[3], 49);

    const struct {
        uint16_t cmd;
        uint16_t length;
        bool buffer;
        uint16_t dgError;
    } bad[] = {{2, 6, true, 3}, {1, 9, true, 3}, {3, 8, true, 2}, {1, 8, false, 3}, {2, 8, false, 3}};
    for (const auto& c : bad) {
        camera->micro.commands.clear();
        EXPECT_EQ(guider(c.cmd, out, c.length, c.buffer ? read : nullptr), MORV_ERR_DIFFERENTIAL_GUIDER_ERROR)
            << c.cmd << "/" << c.length;
        EXPECT_EQ(out.dgError, c.dgError) << c.cmd << "/" << c.length;
        if (!c.buffer) {
            EXPECT_EQ(i2cAccesses(), 0u) << "nothing read first";
        }
    }
}

TEST_F(Accessories, CameraSerialPort) {
    TxSerialBytesParams p{};
    TxSerialBytesResults sent{};
    // 61 data bytes is accepted, and the camera receives a 62-byte payload, one byte more than the
    // data. 62 data bytes are refused and nothing is sent.
    p.dataLength = 61;
    for (int i = 0; i < 61; ++i) p.data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(command(CC_TX_SERIAL_BYTES, &p, &sent), 0);
    EXPECT_EQ(sent.bytesSent, 61);
    ASSERT_EQ(camera->micro.commands.size(), 1u);
    EXPECT_EQ(camera->micro.commands[0].payload.size(), 62u);
    p.dataLength = 62;
    EXPECT_EQ(command(CC_TX_SERIAL_BYTES, &p, &sent), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(camera->micro.commands.size(), 1u) << "nothing sent";

    GetSerialStatusResults status{7};
    // Status byte 1 with bit 0x04 set gives serial status 1, and with every other bit set (0xFB)
    // gives 0. A refused MC_STATUS leaves the caller's value unchanged.
    camera->micro.status = {0, 0x04, 0};
    ASSERT_EQ(command(CC_GET_SERIAL_STATUS, nullptr, &status), 0);
    EXPECT_EQ(status.serialStatus, 1);
    camera->micro.status = {0, 0xFB, 0};
    ASSERT_EQ(command(CC_GET_SERIAL_STATUS, nullptr, &status), 0);
    EXPECT_EQ(status.serialStatus, 0);
    camera->micro.refused.insert(MC_STATUS);
    status.serialStatus = 7;
    EXPECT_NE(command(CC_GET_SERIAL_STATUS, nullptr, &status), 0);
    EXPECT_EQ(status.serialStatus, 7) << "untouched on error";
}
