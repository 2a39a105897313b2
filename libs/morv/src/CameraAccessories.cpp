// The motor focuser at device 0xAA, the differential guider at 0xC0 and the camera's serial port.
// Focuser positions travel offset by 16384 so that the device sees only unsigned values.
#include "CameraAccessories.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "CameraControls.h"
#include "Clock.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "I2CRegisters.h"
#include "MicroCommand.h"
#include "MorvConstants.h"
#include "Records.h"

namespace morv {

// These records cross the driver boundary as raw memory, so their sizes and field offsets are
// checked at build time. Resizing or reordering a field stops the build.
static_assert(sizeof(MotorFocusParams) == 56 && offsetof(MotorFocusParams, receiveBuffer) == 48,
              "focuser parameter record");
static_assert(sizeof(MotorFocusResults) == 40 && offsetof(MotorFocusResults, mfPosition) == 8 &&
                  offsetof(MotorFocusResults, mfStatus) == 16 && offsetof(MotorFocusResults, mfError) == 18 &&
                  offsetof(MotorFocusResults, mfResult1) == 24 && offsetof(MotorFocusResults, mfResult2) == 32,
              "focuser result record");
static_assert(sizeof(DiffGuiderParams) == 56 && offsetof(DiffGuiderParams, sendLength) == 24 &&
                  offsetof(DiffGuiderParams, receiveLength) == 40,
              "guider parameter record");

namespace {

constexpr uint8_t FOCUSER = 0xAA;
constexpr uint16_t MF_AUTO = 1;
constexpr uint16_t MF_I2C = 2;
constexpr uint16_t MF_QUERY = 0, MF_GOTO = 1, MF_INIT = 2, MF_GET_INFO = 3, MF_ABORT = 4;
constexpr uint8_t MF_REG_STATUS = 0;
constexpr uint8_t MF_REG_POSITION_LOW = 2;
constexpr uint8_t MF_REG_POSITION_HIGH = 3;
constexpr uint8_t MF_REG_SENSOR_LOW = 4;
constexpr uint8_t MF_REG_SENSOR_HIGH = 5;
constexpr uint8_t MF_REG_ECHO = 14;
constexpr uint8_t MF_REG_VERSION = 15;
constexpr uint8_t MF_REG_INIT = 16;
constexpr uint8_t MF_REG_TARGET_LOW = 0x5A;
constexpr uint8_t MF_REG_TARGET_HIGH = 0x5B;
constexpr uint8_t MF_REG_ABORT = 0xFF;
// Written to the target-low register during detection and expected back from the echo register.
constexpr uint8_t MF_DETECT_PATTERN = 0xBE;
// Positions from −16383 to 16383 travel as 1 to 32767.
constexpr int64_t MF_OFFSET = 16384;
constexpr int64_t MF_LIMIT = 16383;
constexpr uint64_t MF_RECOVERY_POLL_MS = 10;

constexpr uint8_t GUIDER = 0xC0;
constexpr uint8_t DG_REG_CONTROL = 5;
constexpr uint8_t DG_REG_A = 2;
constexpr uint8_t DG_REG_B = 4;
constexpr uint16_t DG_DETECT = 0, DG_GET = 1, DG_SET = 2;
// The values stored in dgError; the call itself then returns MORV_ERR_DIFFERENTIAL_GUIDER_ERROR.
constexpr uint16_t DG_NOT_FOUND = 1, DG_BAD_COMMAND = 2, DG_BAD_BUFFER = 3;
// Brightness buffers hold four 16-bit words.
constexpr uint16_t DG_BUFFER_LENGTH = 8;

// Records the specific kind in mfError and returns the general focuser error, which callers pass
// straight out.
uint16_t focuserError(MotorFocusResults& r, uint16_t kind) {
    r.mfError = kind;
    return MORV_ERR_MOTOR_FOCUS_ERROR;
}

// The camera types on which MF_AUTO may look for the focuser; type 16 counts only as model 4.
bool focuserTypes(const DriverHandleRecord& h) {
    switch (h.cameraType) {
        case 4: case 5: case 10: case 12: case 13: case 14: case 15: case 17: case 18: case 19: case 21:
            return true;
        case 16:
            return h.model16 == 4;
        default:
            return false;
    }
}

// Status, busy check and model check shared by goto and init.
uint16_t readyToMove(const MotorFocusParams& p, MotorFocusResults& r) {
    // The status is stored in the results before the busy check, so a busy reply reports both the
    // status and CFWE_BUSY.
    uint16_t status = CFWS_IDLE;
    const uint16_t error = MFGetStatus(p.mfModel, status);
    if (error != MORV_ERR_NO_ERROR) return error;
    r.mfStatus = status;
    if (status != CFWS_IDLE) return focuserError(r, CFWE_BUSY);
    return p.mfModel == MF_I2C ? static_cast<uint16_t>(MORV_ERR_NO_ERROR) : static_cast<uint16_t>(MORV_ERR_BAD_PARAMETER);
}

// After an initialise: status reads 10 ms apart until idle, for at most the recovery limit.
uint16_t waitForRecovery(MotorFocusResults& r) {
    // The first status read happens at once, and an I2C error ends the wait with that error. The
    // elapsed time comes from MillisecondClock and is compared with FOCUSER_RECOVERY_LIMIT after
    // each non-idle reading.
    const uint64_t start = MillisecondClock();
    for (;;) {
        uint16_t status = CFWS_IDLE;
        const uint16_t error = MFGetStatus(MF_I2C, status);
        if (error != MORV_ERR_NO_ERROR || status == CFWS_IDLE) return error;
        if (MillisecondClock() - start >= static_cast<uint64_t>(FOCUSER_RECOVERY_LIMIT.count()))
            return focuserError(r, CFWE_MOTOR_TIMEOUT);
        SleepMilliseconds(MF_RECOVERY_POLL_MS);
    }
}

// Word index i sits at byte 2i in native byte order, for example index 3 at bytes 6 and 7. memcpy
// lifts any alignment requirement.
void putWord(void* buffer, std::size_t index, uint16_t value) {
    std::memcpy(static_cast<uint8_t*>(buffer) + 2 * index, &value, sizeof value);
}

uint16_t getWord(const void* buffer, std::size_t index) {
    uint16_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(buffer) + 2 * index, sizeof value);
    return value;
}

// Detection shared by the brightness commands.
uint16_t requireGuider(DiffGuiderResults& r) {
    bool present = false;
    const uint16_t error = DGDetect(present);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (!present) {
        r.dgError = DG_NOT_FOUND;
        return MORV_ERR_DIFFERENTIAL_GUIDER_ERROR;
    }
    r.dgDetected = 1;
    return MORV_ERR_NO_ERROR;
}

uint16_t guiderBufferError(DiffGuiderResults& r) {
    r.dgError = DG_BAD_BUFFER;
    return MORV_ERR_DIFFERENTIAL_GUIDER_ERROR;
}

}  // namespace

uint8_t MFI2CAddress() {
    return FOCUSER;
}

// The results of the two status reads are ignored. Detection then rests on the pattern written to
// the target-low register coming back from the echo register.
bool MFDetect() {
    uint8_t value = 0;
    (void)I2CReadRegister(FOCUSER, MF_REG_STATUS, value);
    (void)I2CReadRegister(FOCUSER, MF_REG_STATUS, value);
    if (I2CWriteRegister(FOCUSER, MF_REG_TARGET_LOW, MF_DETECT_PATTERN) != MORV_ERR_NO_ERROR) return false;
    return I2CReadRegister(FOCUSER, MF_REG_ECHO, value) == MORV_ERR_NO_ERROR && value == MF_DETECT_PATTERN;
}

// Bit 0x10 of the status register means busy. status is preset to idle, so a wrong model or a
// failed read reports idle.
uint16_t MFGetStatus(uint16_t model, uint16_t& status) {
    status = CFWS_IDLE;
    if (model != MF_I2C) return MORV_ERR_BAD_PARAMETER;
    uint8_t value = 0;
    const uint16_t error = I2CReadRegister(FOCUSER, MF_REG_STATUS, value);
    if (error == MORV_ERR_NO_ERROR && (value & 0x10) != 0) status = CFWS_BUSY;
    return error;
}

uint16_t MFQuery(const MotorFocusParams& p, MotorFocusResults& r) {
    if (p.mfModel != MF_I2C) return MORV_ERR_BAD_PARAMETER;
    uint8_t s = 0;
    uint16_t error = I2CReadRegister(FOCUSER, MF_REG_STATUS, s);
    if (error != MORV_ERR_NO_ERROR) return error;
    r.mfStatus = (s & 0x10) != 0 ? CFWS_BUSY : CFWS_IDLE;
    bool faulted = true;
    // Only the highest of the three fault bits is recorded. Example: 0x60 reports
    // CFWE_MOTOR_TIMEOUT.
    if ((s & 0x80) != 0) r.mfError = CFWE_BAD_COMMAND;
    else if ((s & 0x40) != 0) r.mfError = CFWE_MOTOR_TIMEOUT;
    else if ((s & 0x20) != 0) r.mfError = CFWE_CAL_ERROR;
    else faulted = false;

    uint8_t low = 0;
    uint8_t high = 0;
    error = I2CReadRegister(FOCUSER, MF_REG_POSITION_LOW, low);
    if (error != MORV_ERR_NO_ERROR) return error;
    error = I2CReadRegister(FOCUSER, MF_REG_POSITION_HIGH, high);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Example: low 0x10 and high 0x40 give 16 + 16384 − 16384 = 16.
    r.mfPosition = low + 256 * int64_t{high} - MF_OFFSET;

    // The preset 2500 remains if a sensor read fails.
    r.mfResult1 = 2500;
    error = I2CReadRegister(FOCUSER, MF_REG_SENSOR_LOW, low);
    if (error != MORV_ERR_NO_ERROR) return error;
    error = I2CReadRegister(FOCUSER, MF_REG_SENSOR_HIGH, high);
    if (error != MORV_ERR_NO_ERROR) return error;
    const double t = low + 256.0 * high;
    // Rounded half up before the 2000 is removed. Example: t = 512 gives 1650 − 897 = 753, then
    // 75300 / 3.35 ≈ 22477.6, rounded to 22478, minus 2000 gives 20478.
    r.mfResult1 = static_cast<int64_t>(std::trunc(100.0 * (3300.0 * t / 1024.0 - 897.0) / 3.35 + 0.5)) - 2000;
    // All fields are filled before a latched fault is reported.
    return faulted ? static_cast<uint16_t>(MORV_ERR_MOTOR_FOCUS_ERROR) : static_cast<uint16_t>(MORV_ERR_NO_ERROR);
}

uint16_t MFGoto(const MotorFocusParams& p, MotorFocusResults& r) {
    uint16_t error = readyToMove(p, r);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (p.mfParam1 < -MF_LIMIT || p.mfParam1 > MF_LIMIT) return MORV_ERR_BAD_PARAMETER;
    // The query goes into a scratch record so that its fields do not overwrite the caller's
    // results; only its error is used.
    MotorFocusResults scratch{};
    error = MFQuery(p, scratch);
    if (error == MORV_ERR_MOTOR_FOCUS_ERROR) {
        error = I2CWriteRegister(FOCUSER, MF_REG_INIT, 0);  // also clears the error
        if (error == MORV_ERR_NO_ERROR) error = waitForRecovery(r);
    }
    if (error != MORV_ERR_NO_ERROR) return error;
    // The low byte is written before the high byte. Example: −100 becomes 16284, which is written
    // as 156 then 63.
    const auto target = static_cast<uint16_t>(p.mfParam1 + MF_OFFSET);
    error = I2CWriteRegister(FOCUSER, MF_REG_TARGET_LOW, static_cast<uint8_t>(target % 256));
    if (error == MORV_ERR_NO_ERROR) error = I2CWriteRegister(FOCUSER, MF_REG_TARGET_HIGH, static_cast<uint8_t>(target / 256));
    return error;
}

uint16_t MFInit(const MotorFocusParams& p, MotorFocusResults& r) {
    const uint16_t error = readyToMove(p, r);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Unlike the recovery inside MFGoto, this returns without waiting for the focuser to go idle.
    return I2CWriteRegister(FOCUSER, MF_REG_INIT, 0);
}

uint16_t MFGetInfo(const MotorFocusParams& p, MotorFocusResults& r) {
    if (p.mfModel != MF_I2C || (p.mfParam1 != 0 && p.mfParam1 != 1)) return MORV_ERR_BAD_PARAMETER;
    if (p.mfParam1 == 0) {
        uint8_t version = 0;
        const uint16_t error = I2CReadRegister(FOCUSER, MF_REG_VERSION, version);
        if (error == MORV_ERR_NO_ERROR) r.mfResult1 = version;
        // MF_LIMIT is reported even when the version read fails.
        r.mfResult2 = MF_LIMIT;
        return error;
    }
    // Registers 0 up to receiveLength − 1 are copied, with the register index narrowed to 8 bits.
    // The first failed read stops the copy, leaving the bytes read so far in place.
    auto* buffer = static_cast<uint8_t*>(p.receiveBuffer);
    for (uint16_t i = 0; i < p.receiveLength; ++i) {
        uint8_t value = 0;
        const uint16_t error = I2CReadRegister(FOCUSER, static_cast<uint8_t>(i), value);
        if (error != MORV_ERR_NO_ERROR) return error;
        buffer[i] = value;
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t MFAbort(const MotorFocusParams& p, MotorFocusResults& r) {
    if (p.mfModel != MF_I2C) return MORV_ERR_BAD_PARAMETER;
    const uint16_t error = I2CWriteRegister(FOCUSER, MF_REG_ABORT, 0);
    if (error != MORV_ERR_NO_ERROR) return error;
    // The status read after the abort becomes the result.
    return MFGetStatus(p.mfModel, r.mfStatus);
}

uint16_t MotorFocus(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    auto p = readRecord<MotorFocusParams>(params);
    MotorFocusResults r{};
    r.mfModel = p.mfModel;
    // The model goes out at once, so even an early return leaves the caller an initialised record.
    writeRecord(results, r);
    // A buffer the request would write through must exist.
    if (p.mfCommand == MF_GET_INFO && p.mfParam1 == 1 && p.receiveLength != 0 && p.receiveBuffer == nullptr)
        return MORV_ERR_BAD_PARAMETER;

    if (p.mfModel == MF_AUTO) {
        // MF_AUTO searches only on focuser-capable types. A failed search is reported as
        // CFWE_DEVICE_NOT_OPEN; success resolves the model to I2C for both the command and the
        // results.
        if (!focuserTypes(CurrentRecord()) || !MFDetect()) {
            const uint16_t error = focuserError(r, CFWE_DEVICE_NOT_OPEN);
            writeRecord(results, r);
            return error;
        }
        p.mfModel = MF_I2C;
        r.mfModel = MF_I2C;
    }
    uint16_t error = MORV_ERR_BAD_PARAMETER;
    switch (p.mfCommand) {
        case MF_QUERY: error = MFQuery(p, r); break;
        case MF_GOTO: error = MFGoto(p, r); break;
        case MF_INIT: error = MFInit(p, r); break;
        case MF_GET_INFO: error = MFGetInfo(p, r); break;
        case MF_ABORT: error = MFAbort(p, r); break;
        // An unknown command keeps MORV_ERR_BAD_PARAMETER.
        default: break;
    }
    writeRecord(results, r);
    return error;
}

uint16_t DGDetect(bool& present) {
    present = false;
    uint8_t value = 0;
    const uint16_t error = I2CReadRegister(GUIDER, DG_REG_CONTROL, value);
    if (error != MORV_ERR_NO_ERROR) return error;
    const uint32_t type = CurrentRecord().cameraType;
    // On types 17 and 19 a reading of 0xFF counts as absent. Otherwise the guider is present when
    // the upper four bits are all set.
    if ((type == 17 || type == 19) && value == 0xFF) return MORV_ERR_NO_ERROR;  // an empty bus reads 0xFF there
    present = (value & 0xF0) == 0xF0;
    return MORV_ERR_NO_ERROR;
}

uint16_t DGGetBrightness(const DiffGuiderParams& p, DiffGuiderResults& r) {
    uint16_t error = requireGuider(r);
    if (error != MORV_ERR_NO_ERROR) return error;
    // The length must be exactly eight bytes.
    if (p.receiveLength != DG_BUFFER_LENGTH) return guiderBufferError(r);
    // The buffer is zeroed first, so words not yet written by a failed read stay zero.
    std::memset(p.receiveBuffer, 0, DG_BUFFER_LENGTH);
    uint8_t value = 0;
    error = I2CReadRegister(GUIDER, DG_REG_CONTROL, value);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Words 0 and 1 are flags taken from control bits 0–1 and 2–3.
    putWord(p.receiveBuffer, 0, (value & 0x03) != 0 ? 1 : 0);
    putWord(p.receiveBuffer, 1, (value & 0x0C) != 0 ? 1 : 0);
    error = I2CReadRegister(GUIDER, DG_REG_A, value);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Scales 0–255 to 0–100 with truncation; 128 gives 12800 / 255 = 50.
    putWord(p.receiveBuffer, 2, static_cast<uint16_t>(value * 100 / 255));
    error = I2CReadRegister(GUIDER, DG_REG_B, value);
    if (error != MORV_ERR_NO_ERROR) return error;
    putWord(p.receiveBuffer, 3, static_cast<uint16_t>(value * 100 / 255));
    return MORV_ERR_NO_ERROR;
}

uint16_t DGSetBrightness(const DiffGuiderParams& p, DiffGuiderResults& r) {
    uint16_t error = requireGuider(r);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (p.sendLength != DG_BUFFER_LENGTH) return guiderBufferError(r);
    // Example: both flag words non-zero give 0xF0 + 0x02 + 0x0C = 0xFE.
    const uint32_t control =
        0xF0u + (getWord(p.sendBuffer, 0) != 0 ? 0x02u : 0u) + (getWord(p.sendBuffer, 1) != 0 ? 0x0Cu : 0u);
    // Writes go in register order 5, 1, 2, 3, 4, with registers 1 and 3 zeroed, and stop at the
    // first failure. Example: level 50 is written as 50 × 255 / 100 = 127.
    const uint8_t writes[][2] = {
        {DG_REG_CONTROL, static_cast<uint8_t>(control)},
        {1, 0},
        {DG_REG_A, static_cast<uint8_t>(getWord(p.sendBuffer, 2) * 255u / 100u)},
        {3, 0},
        {DG_REG_B, static_cast<uint8_t>(getWord(p.sendBuffer, 3) * 255u / 100u)},
    };
    for (const auto& w : writes) {
        error = I2CWriteRegister(GUIDER, w[0], w[1]);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t DiffGuider(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto p = readRecord<DiffGuiderParams>(params);
    DiffGuiderResults r{};
    uint16_t error = MORV_ERR_NO_ERROR;
    // The results record is written for every command, with whatever error fields were set.
    switch (p.dgCommand) {
        case DG_DETECT:
            error = requireGuider(r);
            break;
        case DG_GET:
            // A missing buffer is refused before the guider is asked anything.
            error = p.receiveBuffer == nullptr ? guiderBufferError(r) : DGGetBrightness(p, r);
            break;
        case DG_SET:
            error = p.sendBuffer == nullptr ? guiderBufferError(r) : DGSetBrightness(p, r);
            break;
        default:
            r.dgError = DG_BAD_COMMAND;
            error = MORV_ERR_DIFFERENTIAL_GUIDER_ERROR;
            break;
    }
    writeRecord(results, r);
    return error;
}

uint16_t TxSerialBytes(void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // The first word is the byte count and must not exceed MC_TX_BYTES_MAX. The whole record then
    // goes to the camera's current code as it is.
    if (readRecord<uint16_t>(params) > MC_TX_BYTES_MAX) return MORV_ERR_BAD_PARAMETER;
    return morv::MicroCommand(MC_TX_BYTES, CurrentCameraCode(), params, results);
}

uint16_t GetSerialStatus(void* results) {
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    MicroStatusResults s{};
    const uint16_t error = MicroStatus(CurrentCameraCode(), s);
    // Results are written only when the status read succeeds.
    if (error == MORV_ERR_NO_ERROR) writeRecord(results, GetSerialStatusResults{s.serialStatus});
    return error;
}

}  // namespace morv
