// Gate array, A/D gain and sensor helpers over micro-controller commands.
#include "SensorHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CameraEEPROM.h"
#include "Clock.h"
#include "Conversions.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "USBLinkLayer.h"

namespace morv {
namespace {

constexpr const char* GATE_ARRAY_IMAGE = "//System/Library/Extensions/moxtanga.bin";
constexpr uint8_t AD_GAIN_REGISTER_BYTE = 0x20;  // register 2 x 16
constexpr int DC_AD_GAIN_PERCENT = 5;
constexpr int DC_AUTO_AD_GAIN = 9;
constexpr uint16_t GATE_ARRAY_STATUS = 0x8000;
constexpr uint16_t GATE_ARRAY_DATA = 0x8000;
constexpr uint16_t USB_CONTROL_REGISTER = 0xE600;
constexpr uint16_t GATE_ARRAY_SCRATCH = 0x9000;
constexpr uint8_t CLOCK_DEVICE = 0x8E;
constexpr uint8_t CLOCK_REGISTER = 0xF8;
// Serves both as the size of each gate-array file chunk in LoadGateArray and as the data capacity
// of systemWrite's request buffer, so a write's count must not exceed it.
constexpr std::size_t GATE_ARRAY_PIECE = 58;
constexpr uint16_t REGISTER_TABLE_FIRST = 0x37;
constexpr uint8_t TABLE_A[6] = {0x0F, 0x08, 0x08, 0x08, 0x0D, 0x07};
constexpr uint8_t TABLE_B[6] = {0x0F, 0x08, 0x08, 0x08, 0x0D, 0x1E};
constexpr uint16_t IMAGING_SIZE_BLOCK = 0x150;
constexpr uint16_t TRACKING_SIZE_BLOCK = 0x19C;
constexpr uint16_t TEMPERATURE_BLOCK = 0x44;
constexpr uint16_t INFO_BLOCK_CAMERA_TYPE = 17;
constexpr uint8_t ALT_PIPE_QUERY = 0xF1;

// A function-local static, created from GATE_ARRAY_IMAGE on the first call;
// gate_array_control::setImagePath replaces it, and every later LoadGateArray opens the new path.
std::string& imagePath() {
    static std::string path = GATE_ARRAY_IMAGE;
    return path;
}

uint16_t handleType() {
    return static_cast<uint16_t>(CurrentRecord().cameraType);
}

// Builds an MC_SYSTEM read request {2, count, address low byte, address high byte}; address 0xE600
// becomes bytes 0x00, 0xE6. The reply holds 8 bytes, so count must be at most 8. `out` is filled
// only when the command succeeds.
uint16_t systemRead(uint16_t type, uint16_t address, uint8_t count, uint8_t* out) {
    uint8_t request[4 + 8] = {2, count, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
    uint8_t reply[8] = {};
    const uint16_t error = morv::MicroCommand(MC_SYSTEM, type, request, reply);
    if (error == MORV_ERR_NO_ERROR) std::memcpy(out, reply, count);
    return error;
}

// Sub-command 3 carries `count` data bytes after the 4-byte header, at most GATE_ARRAY_PIECE of
// them. No reply buffer is passed.
uint16_t systemWrite(uint16_t type, uint16_t address, const uint8_t* data, uint8_t count) {
    uint8_t request[4 + GATE_ARRAY_PIECE] = {3, count, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
    std::memcpy(request + 4, data, count);
    return morv::MicroCommand(MC_SYSTEM, type, request, nullptr);
}

// Sub-command 5 with {device, register, value}, always sent under the handle's camera type; the
// first reply byte is stored only on success and when `reply` is non-null.
uint16_t deviceRegister(uint8_t device, uint8_t reg, uint8_t value, uint8_t* reply) {
    uint8_t request[4] = {5, device, reg, value};
    uint8_t out[8] = {};
    const uint16_t error = morv::MicroCommand(MC_SYSTEM, handleType(), request, out);
    if (error == MORV_ERR_NO_ERROR && reply != nullptr) *reply = out[0];
    return error;
}

// Passes the record {0, 4, value} to BitIO with no results record; LoadGateArray raises it to 1
// before streaming the image and drops it to 0 afterwards.
uint16_t bit4(uint16_t value) {
    BitIOParams params{0, 4, value};
    return BitIO(&params, nullptr);
}

// Writes the six table bytes one per command to addresses 0x37 through 0x3C, always under type 16,
// and stops at the first error.
uint16_t writeTable(const uint8_t (&table)[6]) {
    uint16_t error = MORV_ERR_NO_ERROR;
    for (uint16_t i = 0; i < 6 && error == MORV_ERR_NO_ERROR; ++i)
        error = systemWrite(16, static_cast<uint16_t>(REGISTER_TABLE_FIRST + i), &table[i], 1);
    return error;
}

// The base gain of the handle's camera for `hBin`; false when the camera has none.
bool baseGain(const DriverHandleRecord& r, uint16_t hBin, double& gain) {
    // Every branch picks a gain from the type, its model field and whether hBin is exactly 1. For
    // example, type 14 with eepromOption4 set gives 1.5 at hBin 1 and 1.0 at any other binning.
    const bool one = hBin == 1;
    switch (r.cameraType) {
        case 10: gain = 1.4; return true;
        case 14: gain = r.eepromOption4 ? (one ? 1.5 : 1.0) : (one ? 3.3 : 1.65); return true;
        case 15:
            switch (r.model15) {
                case 1: gain = one ? 2.4 : 1.2; return true;
                case 2: gain = 1.65; return true;
                case 4: gain = one ? 2.0 : 1.2; return true;
                case 5: gain = 2.2; return true;
                default: return false;
            }
        case 16:
            switch (r.model16) {
                case 0: case 1: gain = r.sensorOptionOne ? (one ? 2.8 : 1.4) : (one ? 2.0 : 4.0 / 3.0); return true;
                case 3: gain = one ? 2.0 : 4.0 / 3.0; return true;
                case 4: gain = 3.4; return true;
                default: return false;
            }
        case 18: gain = one ? 2.0 : 1.33; return true;
        case 20: gain = 1.9; return true;
        case 21:
            if (r.model21 == 0) gain = 3.4;
            else gain = one ? 2.95 : 1.47;
            return true;
        default: return false;
    }
}

// Reads a 76-byte block: its header first, then the rest 8 bytes at a time.
uint16_t readInfoBlock(uint16_t base, uint8_t (&record)[INFO_BLOCK_BYTES]) {
    // The header is read before the body so that a block with the wrong version or length fails
    // with a memory error before any further reads are made. The two header words are copied in
    // host byte order.
    uint16_t error = systemRead(INFO_BLOCK_CAMERA_TYPE, base, 4, record);
    if (error != MORV_ERR_NO_ERROR) return error;
    uint16_t version, length;
    std::memcpy(&version, record, 2);
    std::memcpy(&length, record + 2, 2);
    if (version != 1 || length != INFO_BLOCK_BYTES) return MORV_ERR_MEMORY_ERROR;
    // The 72 bytes after the header divide evenly into nine reads of 8 bytes, at offsets 4 through
    // 68. The std::min only trims a final piece if the block size changes.
    for (std::size_t offset = 4; offset < INFO_BLOCK_BYTES; offset += 8) {
        const auto count = static_cast<uint8_t>(std::min<std::size_t>(8, INFO_BLOCK_BYTES - offset));
        error = systemRead(INFO_BLOCK_CAMERA_TYPE, static_cast<uint16_t>(base + offset), count, record + offset);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    return MORV_ERR_NO_ERROR;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// The code is clamped to 0..63 and maps onto gains from 1.0 at code 0 to 6.0 at code 63. Code 38
// gives 6 / (25 × 5 / 63 + 1) ≈ 2.011.
double ADGainFromCode(int code) {
    const int c = code < 0 ? 0 : code > 63 ? 63 : code;
    return 6.0 / ((63.0 - c) * 5.0 / 63.0 + 1.0);
}

int ADGainCode(double gain) {
    // This inverts ADGainFromCode and rounds to the nearest code. For gain 2: 6/2 − 1 = 2, then 1
    // − 2/5 = 0.6, then 63 × 0.6 = 37.8, which rounds to 38. Gains at or below 1 clamp to 0, and
    // gains at or above 6 clamp to 63.
    const double code = std::floor(63.0 * (1.0 - (6.0 / gain - 1.0) / 5.0) + 0.5);
    return code < 0 ? 0 : code > 63 ? 63 : static_cast<int>(code);
}

uint16_t MicroInitADGain(uint16_t ccd, uint16_t hBin) {
    // No command is sent and no error is returned when the automatic gain control is 0, when the
    // CCD is not 0, or when the camera has no base gain.
    if (DriverControlValue(DC_AUTO_AD_GAIN) == 0 || ccd != 0) return MORV_ERR_NO_ERROR;
    const DriverHandleRecord& r = CurrentRecord();
    if (r.cameraType == 21 && r.model21 > 2) {
        std::fputs("parmicro -> MicroInitADGain -> CE_DEVICE_NOT_IMPLEMENTED\n", stderr);
        return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
    double g = 0;
    if (!baseGain(r, hBin, g)) return MORV_ERR_NO_ERROR;
    // The percent control scales the base gain. At 100 %, type 10's gain of 1.4 gives 63 × (1 −
    // (6/1.4 − 1)/5) ≈ 21.6, which rounds to code 22.
    const double gain = static_cast<double>(DriverControlValue(DC_AD_GAIN_PERCENT)) / 100.0 * g;
    const auto code = static_cast<uint8_t>(ADGainCode(gain));
    uint8_t left[3] = {RS_WRITE_AD, AD_GAIN_REGISTER_BYTE, code};
    uint16_t error = morv::MicroCommand(MC_READOUT, handleType(), left, nullptr);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Only type-21 models 1 and 2 also get the same code written to the right-hand converter; the
    // left-hand converter's error stops the sequence before this point.
    if (r.cameraType == 21 && (r.model21 == 1 || r.model21 == 2)) {
        uint8_t right[3] = {RS_WRITE_AD_RIGHT, AD_GAIN_REGISTER_BYTE, code};
        error = morv::MicroCommand(MC_READOUT, handleType(), right, nullptr);
    }
    return error;
}

uint16_t CheckGateArray() {
    const DriverHandleRecord& r = CurrentRecord();
    uint8_t status[8] = {};
    uint16_t result = systemRead(handleType(), GATE_ARRAY_STATUS, 8, status);
    if (result == MORV_ERR_NO_ERROR) {
        bool needsLoad = false;
        // Bytes 0 and 1 of the status are ignored; a nonzero value in any of bytes 2 through 7
        // triggers a full load.
        for (int i = 2; i < 8; ++i) needsLoad = needsLoad || status[i] != 0;
        if (needsLoad) result = LoadGateArray();
    }
    // Whenever a table is written, its result is what the function returns, in place of the result
    // of the status read or the load.
    if (r.model16 == 4)
        result = writeTable(TABLE_A);
    else if (r.model16 == 3 || (r.model16 == 1 && (r.eepromCopy.options & 0x02) == 0))
        result = writeTable(TABLE_B);
    return result;
}

uint16_t LoadGateArray() {
    // The image is opened before any camera command, so a missing file sends nothing. FileCloser
    // closes the file on every return.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(imagePath().c_str(), "rb"));
    if (!file) return MORV_ERR_MEMORY_ERROR;
    const uint16_t type = handleType();
    uint8_t control = 0;
    // Bits 0x18 of the USB control register are cleared before loading, and the register is set
    // back to 0x10 in those bits afterwards. The clock register is written with 7 and then
    // restored to its reply ANDed with 7, with a 1 ms pause between.
    uint16_t error = systemRead(type, USB_CONTROL_REGISTER, 1, &control);
    if (error == MORV_ERR_NO_ERROR) {
        const uint8_t cleared = control & static_cast<uint8_t>(~0x18);
        error = systemWrite(type, USB_CONTROL_REGISTER, &cleared, 1);
    }
    uint8_t clock = 0;
    if (error == MORV_ERR_NO_ERROR) error = deviceRegister(CLOCK_DEVICE, CLOCK_REGISTER, 7, &clock);
    uint8_t scratch = 0;
    if (error == MORV_ERR_NO_ERROR) error = systemRead(type, GATE_ARRAY_SCRATCH, 1, &scratch);
    if (error == MORV_ERR_NO_ERROR) {
        SleepMilliseconds(1);
        error = deviceRegister(CLOCK_DEVICE, CLOCK_REGISTER, clock & 7, nullptr);
    }
    if (error == MORV_ERR_NO_ERROR) error = bit4(1);
    // Any failure in the preparation steps returns at once, before the BitIO line is raised, so
    // the streaming and the closing steps never run.
    if (error != MORV_ERR_NO_ERROR) return error;
    SleepMilliseconds(1);

    uint16_t result = MORV_ERR_NO_ERROR;
    uint8_t piece[GATE_ARRAY_PIECE];
    // The image is streamed in 58-byte pieces with a short last piece. A 130-byte file goes as 58,
    // 58 and 14 bytes, and the next fread returning 0 ends the loop.
    for (;;) {
        const std::size_t n = std::fread(piece, 1, sizeof piece, file.get());
        if (n == 0) break;
        result = systemWrite(type, GATE_ARRAY_DATA, piece, static_cast<uint8_t>(n));
        if (result != MORV_ERR_NO_ERROR) break;
    }
    // This lowers the BitIO line even after a failed write; `result` keeps the first error, and
    // later errors only fill it if it is still clear.
    error = bit4(0);
    if (result == MORV_ERR_NO_ERROR) result = error;
    SleepMilliseconds(1);
    error = systemRead(type, USB_CONTROL_REGISTER, 1, &control);
    if (error == MORV_ERR_NO_ERROR) {
        // The restart sequence runs in order, with each step only if the previous one succeeded:
        // the control register with 0x10 set, MC_SYSTEM sub-command 6, a 100 ms pause,
        // MC_MISC_CONTROL {1, 3, 1} and a 3 s pause.
        const uint8_t started = static_cast<uint8_t>((control & ~0x18) | 0x10);
        error = systemWrite(type, USB_CONTROL_REGISTER, &started, 1);
    }
    if (error == MORV_ERR_NO_ERROR) {
        uint8_t start[4] = {6, 0, 0, 0};
        error = morv::MicroCommand(MC_SYSTEM, type, start, nullptr);
    }
    if (error == MORV_ERR_NO_ERROR) {
        SleepMilliseconds(100);
        uint16_t misc[3] = {1, 3, 1};
        error = morv::MicroCommand(MC_MISC_CONTROL, type, misc, nullptr);
        SleepMilliseconds(3000);
    }
    if (result == MORV_ERR_NO_ERROR) result = error;
    return result;
}

uint16_t ZELMOGetCCDSizeInfo(uint16_t selector, uint8_t (&record)[INFO_BLOCK_BYTES]) {
    return readInfoBlock(selector == 0 ? TRACKING_SIZE_BLOCK : IMAGING_SIZE_BLOCK, record);
}

uint16_t ZELMOGetTemperatureInfo(uint8_t (&record)[INFO_BLOCK_BYTES]) {
    return readInfoBlock(TEMPERATURE_BLOCK, record);
}

// `value` is zeroed first, so it stays 0 on any error. The one-byte query is written before the
// two-byte reply is read, and the reply is taken high byte first: {0x01, 0x02} gives 258.
uint16_t QueryAltPipeWord(uint16_t& value) {
    value = 0;
    const uint8_t query[1] = {ALT_PIPE_QUERY};
    uint64_t length = 1;
    uint16_t error = USBWriteAlt(query, length);
    if (error != MORV_ERR_NO_ERROR) return error;
    uint8_t reply[2] = {};
    length = 2;
    error = USBReadAlt(reply, length);
    if (error != MORV_ERR_NO_ERROR) return error;
    value = static_cast<uint16_t>(reply[0] * 256 + reply[1]);
    return MORV_ERR_NO_ERROR;
}

void AdjustGainRatio(GetCCDInfoResults& results) {
    const CCDGeometry& g = CurrentRecord().ccdGeometry[0];
    // Either code at 64 or above gives a ratio of 1 and p = 100. Codes 38 and 0 give about 2.011 /
    // 1, so p = 201.
    const double ratio =
        g.adGainCode < 64 && g.adGainCode2 < 64 ? ADGainFromCode(g.adGainCode) / ADGainFromCode(g.adGainCode2) : 1.0;
    const auto p = static_cast<int16_t>(std::floor(ratio * 100.0 + 0.5));
    const ReadoutModeInfo& first = results.readoutModes[0];
    const int rows = results.readoutModeCount < 20 ? results.readoutModeCount : 20;
    // At most 20 modes are visited. Only modes whose width or height differs from mode 0's get a
    // new gain, derived from mode 0's gain through ScaleBCD with p and 100; mode 0 and same-size
    // modes keep theirs.
    for (int i = 0; i < rows; ++i) {
        ReadoutModeInfo& row = results.readoutModes[i];
        if (row.height != first.height || row.width != first.width) row.gain = ScaleBCD(first.gain, p, 100);
    }
}

namespace gate_array_control {
void setImagePath(const std::string& path) {
    imagePath() = path;
}
}  // namespace gate_array_control

}  // namespace morv
