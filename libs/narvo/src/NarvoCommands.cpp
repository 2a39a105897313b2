// Camera commands of the Narvo protocol: the two bulk transfer routines, the shared reply
// buffer and every qzUsb_cmd_ command with what it records and what it answers in simulation.
#include "NarvoCommands.h"

#include <libusb.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "NarvoBytes.h"
#include "NarvoClock.h"
#include "NarvoConstants.h"
#include "NarvoFrame.h"
#include "NarvoLog.h"
#include "NarvoState.h"
#include "narvo.h"

namespace narvo {
namespace {

// One reply buffer for all cameras, cleared before every receive so that a failed receive
// never hands out the words of an earlier reply.
std::array<std::uint8_t, kReplyBytes> gBuffer{};

// What a command answers for a camera that has no USB handle (not open, or its open failed):
// never 0, which reads as success or, from the state query, as idle.
constexpr int kNoCamera = -1;

// Success here means only that the camera has a handle. Transfer failures are logged by SendUSB
// and RcvUSB but do not change the answer.
int setter(int n, const char* name, std::uint16_t command, std::initializer_list<std::uint16_t> params) {
    logf("%s\n", name);
    if (gDoSimulation) return 0;
    return exchange(n, command, params) ? 0 : kNoCamera;
}

// Like setter, but on success it answers the given reply word, for example word 0 for a register
// read.
int getter(int n, const char* name, std::uint16_t command, std::initializer_list<std::uint16_t> params,
           std::size_t word) {
    logf("%s\n", name);
    if (gDoSimulation) return 0;
    if (!exchange(n, command, params)) return kNoCamera;
    return replyWord(word);
}

// Splits the time into two 16-bit words and drops bits above 32: 0x12345678 gives high 0x1234 and
// low 0x5678, and 0x100000005 gives high 0 and low 5.
std::uint16_t high(std::int64_t time) {
    return static_cast<std::uint16_t>((time >> 16) & 0xFFFF);
}
std::uint16_t low(std::int64_t time) {
    return static_cast<std::uint16_t>(time & 0xFFFF);
}

}  // namespace

// The send's byte count is not checked; callers judge success through exchange or by reading the
// reply.
void sendFrame(int n, std::uint16_t command, std::initializer_list<std::uint16_t> params) {
    const CommandFrame frame(command, params);
    (void)SendUSB(n, frame.data(), frame.size());
}

// The order is send, then clear, then receive, so a reply that is short or missing leaves zeros
// rather than the previous words.
bool exchange(int n, std::uint16_t command, std::initializer_list<std::uint16_t> params) {
    sendFrame(n, command, params);
    gBuffer.fill(0);
    (void)RcvUSB(n, gBuffer.data(), static_cast<int>(gBuffer.size()));
    return handleOf(n) != nullptr;
}

// Word k starts kReplyHeaderBytes + 2k bytes in, read little-endian. A word that would run past
// the buffer reads as 0.
std::uint16_t replyWord(std::size_t k) {
    const std::size_t at = kReplyHeaderBytes + 2 * k;
    return at + 1 < gBuffer.size() ? readLe16(&gBuffer[at]) : 0;
}

// The time is recorded before the exchange, so it is stored even when there is no handle.
bool sendIntegrationTime(int n, std::int64_t time) {
    record(gCurrentIntegrationTime, n, time);
    return exchange(n, CMD_SETINTEGRATIONTIME, {high(time), low(time)});
}

// Outside simulation it starts the exposure, then polls the state up to kExposureWaitMaxPolls
// times. It returns true at the first idle (0) answer and false on a missing handle or when the
// polls run out.
bool exposureWait(int n) {
    if (gDoSimulation) return true;
    if (!exchange(n, CMD_STARTEXPOSURE, {})) return false;
    for (int poll = 0; poll < kExposureWaitMaxPolls; ++poll) {
        if (!exchange(n, CMD_GETSTATE, {})) return false;
        const std::uint16_t state = replyWord(0);
        // The sleep comes before the idle test, so even the poll that finds 0 costs one sleep.
        sleepMicros(kStatePollSleepUs);
        if (state == 0) return true;
    }
    logf("exposure still busy after %d polls, giving up\n", kExposureWaitMaxPolls);
    return false;
}

}  // namespace narvo

using namespace narvo;

extern "C" {

void qzUsb_setSimulation(int flag) {
    gDoSimulation = static_cast<uint8_t>(flag);
}

// The handle is checked before the arguments, so a missing camera is logged even when the buffer
// is null.
int SendUSB(int cameraNumber, const uint8_t* bytes, int length) {
    libusb_device_handle* handle = handleOf(cameraNumber);
    if (!handle) {
        logf("Error on Sending Libusb Bulk Transfer: no camera handle\n");
        return 0;
    }
    if (!bytes || length < 0) return 0;
    int sent = 0;
    // libusb takes a non-const buffer for both directions; this OUT transfer only reads it.
    const int rc = libusb_bulk_transfer(handle, kEndpointOut, const_cast<unsigned char*>(bytes), length,
                                        &sent, kBulkTimeoutMs);
    if (rc != 0) {
        logf("Error on Sending Libusb Bulk Transfer: %s\n", libusb_error_name(rc));
        return 0;
    }
    logf("Sent - %d bytes\n", sent);
    return sent;
}

int RcvUSB(int cameraNumber, uint8_t* buffer, int length) {
    libusb_device_handle* handle = handleOf(cameraNumber);
    if (!handle) {
        logf("Error on Receiving Libusb Bulk Transfer: no camera handle\n");
        return 0;
    }
    if (!buffer || length < 0) return 0;
    int received = 0;
    const int rc = libusb_bulk_transfer(handle, kEndpointIn, buffer, length, &received, kBulkTimeoutMs);
    if (rc != 0) {
        logf("Error on Receiving Libusb Bulk Transfer: %s\n", libusb_error_name(rc));
        return 0;
    }
    logf("RcvUSB - %d bytes\n", received);
    return received;
}

int qzUsb_cmd_nop(int n) {
    return setter(n, "qzUsb_cmd_nop", CMD_NOP, {});
}
int qzUsb_cmd_rst(int n) {
    return setter(n, "qzUsb_cmd_rst", CMD_RST, {});
}

// Always returns 0, whether or not the exchange reached a camera.
int qzUsb_cmd_getinfo(int n, qzCamInfoReply* info) {
    logf("qzUsb_cmd_getinfo\n");
    qzCamInfoReply rec{};
    if (gDoSimulation) {
        rec.boardVersion = 2;
        rec.boardRevision = 1;
        rec.fpgaVersion = 2;
        rec.fpgaRevision = 1;
        rec.width = 1280;
        rec.height = 1024;
    } else {
        // The exchange result is ignored; with no handle the cleared buffer makes every field read
        // 0.
        exchange(n, CMD_GETINFO, {});
        // The record takes reply words 0 to 39 as they come; the library then sets its own fields.
        std::uint16_t* words[] = {&rec.boardVersion, &rec.boardRevision, &rec.fpgaVersion, &rec.fpgaRevision,
                                  &rec.width,        &rec.height,        &rec.pixelWidth,  &rec.pixelHeight};
        for (std::size_t k = 0; k < 8; ++k) *words[k] = replyWord(k);
        // The text begins 16 bytes after the header, past the eight leading words: 32 serial
        // bytes, then 32 name bytes.
        const std::uint8_t* text = gBuffer.data() + kReplyHeaderBytes + 16;
        std::memcpy(rec.camSerialStr, text, sizeof rec.camSerialStr);
        std::memcpy(rec.camNameStr, text + sizeof rec.camSerialStr, sizeof rec.camNameStr);
    }
    rec.pixelWidth = 52;
    rec.pixelHeight = 52;
    const qzCamDbEntry none{};
    // A camera with no database entry uses an all-zero entry, so its serial string reads
    // 0000-0000-0000-0000.
    const qzCamDbEntry* e = entryFor(n) ? entryFor(n) : &none;
    // Four four-digit fields and three dashes make 19 characters, so the limit of 20 just fits
    // them and the terminator.
    std::snprintf(rec.camSerialStr, 20, "%04x-%04x-%04x-%04x", e->camVendor, e->camRawProduct,
                  e->camFinalProduct, e->camRelease);
    // sizeof on the literal includes its terminator, so 12 bytes are copied.
    std::memcpy(rec.camNameStr, "Ombrit Mono", sizeof "Ombrit Mono");
    logf("qzUsb_cmd_getinfo:\n");
    logf("     boardVersion  - 0x%02x\n", rec.boardVersion);
    logf("     boardRevision - 0x%02x\n", rec.boardRevision);
    logf("     fpgaVersion   - 0x%02x\n", rec.fpgaVersion);
    logf("     fpgaRevision  - 0x%02x\n", rec.fpgaRevision);
    logf("     width         - 0x%02x\n", rec.width);
    logf("     height        - 0x%02x\n", rec.height);
    logf("     pixelWidth    - 0x%02x\n", rec.pixelWidth);
    logf("     pixelHeight   - 0x%02x\n", rec.pixelHeight);
    logf("     camSerialStr  - %s\n", rec.camSerialStr);
    logf("     camNameStr    - %s\n", rec.camNameStr);
    if (info) *info = rec;
    return 0;
}

int qzUsb_cmd_setRegister(int n, uint16_t reg, uint16_t value) {
    return setter(n, "qzUsb_cmd_setRegister", CMD_SETREGISTER, {reg, value});
}

int qzUsb_cmd_getRegister(int n, uint16_t reg) {
    return getter(n, "qzUsb_cmd_getRegister", CMD_GETREGISTER, {reg}, 0);
}

// In simulation this returns before recording, so gCurrentIntegrationTime keeps its old value.
int qzUsb_cmd_setIntegrationTime(int n, int64_t time) {
    logf("qzUsb_cmd_setIntegrationTime\n");
    if (gDoSimulation) return 0;
    return sendIntegrationTime(n, time) ? 0 : kNoCamera;
}

int qzUsb_cmd_startExposure(int n) {
    return setter(n, "qzUsb_cmd_startExposure", CMD_STARTEXPOSURE, {});
}
int qzUsb_cmd_abortExposure(int n) {
    return setter(n, "qzUsb_cmd_abortExposure", CMD_ABORTEXPOSURE, {});
}

int qzUsb_cmd_getState(int n) {
    if (gDoSimulation) return 0;
    if (!exchange(n, CMD_GETSTATE, {})) return kNoCamera;  // never "idle"
    const int state = replyWord(0);
    sleepMicros(kStatePollSleepUs);
    return state;
}

int qzUsb_cmd_setFrameGrabberTestPattern(int n, uint16_t pattern) {
    return setter(n, "qzUsb_cmd_setFrameGrabberTestPattern", CMD_SETFRAMEGRABBERTESTPATTERN, {pattern});
}

// There is no simulation check, so in simulation the frame is still sent to whatever handle the
// camera has.
int qzUsb_cmd_rdScanLine(int n, uint16_t line, uint16_t firstColumn, uint16_t lastColumn, uint16_t* pixels) {
    logf("qzUsb_cmd_rdScanLine\n");
    sendFrame(n, CMD_RDSCANLINE, {line, 0, firstColumn, lastColumn});
    std::array<std::uint8_t, kScanLineReplyBytes> reply{};
    (void)RcvUSB(n, reply.data(), static_cast<int>(reply.size()));
    if (lastColumn >= firstColumn && pixels) {
        std::size_t count = static_cast<std::size_t>(lastColumn - firstColumn) + 1;
        // An odd count is rounded up: columns 0 to 4 give 5, which becomes 6, so the caller's
        // buffer must hold the even count.
        count += count & 1;
        const std::size_t fits = (reply.size() - kScanLinePixelOffset) / 2;
        // The count is capped at the pixels that fit after kScanLinePixelOffset in the fixed
        // reply.
        if (count > fits) count = fits;
        std::memcpy(pixels, reply.data() + kScanLinePixelOffset, count * 2);
    }
    return 0;
}

int qzUsb_cmd_setRoi(int n, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
    logf("qzUsb_cmd_setRoi\n");
    record(gRoi_left, n, left);
    record(gRoi_top, n, top);
    record(gRoi_right, n, right);
    record(gRoi_bottom, n, bottom);
    if (gDoSimulation) return 0;
    // The 16-bit cast wraps if right + kBlackColumns exceeds 65535.
    const std::uint16_t sentRight =
        valueOf(gReadBlack, n) ? static_cast<std::uint16_t>(right + kBlackColumns) : right;
    return exchange(n, CMD_SETROI, {left, top, sentRight, bottom}) ? 0 : kNoCamera;
}

int qzUsb_cmd_setBin(int n, uint16_t bin) {
    return setter(n, "qzUsb_cmd_setBin", CMD_SETBIN, {bin});
}
int qzUsb_cmd_setRelay(int n, uint16_t relay) {
    return setter(n, "qzUsb_cmd_setRelay", CMD_SETRELAY, {relay});
}
int qzUsb_cmd_clearRelay(int n, uint16_t relay) {
    return setter(n, "qzUsb_cmd_clearRelay", CMD_CLEARRELAY, {relay});
}

int qzUsb_cmd_pulseRelay(int n, uint16_t relay, int a, int b, int c) {
    return setter(n, "qzUsb_cmd_pulseRelay", CMD_PULSERELAY,
                  {relay, static_cast<std::uint16_t>(a & 0x7FFF), static_cast<std::uint16_t>(b & 0x7FFF),
                   static_cast<std::uint16_t>(c & 0xFF)});
}

// The simulation check comes before the log, so a simulated call logs nothing.
int qzUsb_cmd_setTemperature(int n, int16_t temperature) {
    if (gDoSimulation) return 0;
    logf("qzUsb_cmd_setTemperature\n");
    return exchange(n, CMD_SETTEMPERATURE, {static_cast<std::uint16_t>(temperature)}) ? 0 : kNoCamera;
}

int qzUsb_cmd_getTemperature(int n) {
    logf("qzUsb_cmd_getTemperature\n");
    if (gDoSimulation) return 25;
    // The exchange result is ignored; with no handle the cleared buffer gives 0.
    exchange(n, CMD_GETTEMPERATURE, {});
    // The reply word is reinterpreted as signed: 0xF830 becomes −2000, logged as −20.0 °C.
    const int hundredths = static_cast<std::int16_t>(replyWord(0));
    logf("     Got temperature - %2.1f degrees C\n", hundredths / 100.0);
    return hundredths;
}

int qzUsb_cmd_getTECPowerLevel(int n) {
    logf("qzUsb_cmd_getTECPowerLevel\n");
    if (gDoSimulation) return 50;
    // This makes its own temperature exchange and reads word 1 of that reply.
    if (!exchange(n, CMD_GETTEMPERATURE, {})) return kNoCamera;
    const int percent = replyWord(1);
    logf("     Got power level - %d percent\n", percent);
    return percent;
}

bool qzUsb_cmd_getTECInPowerOK(int n) {
    logf("qzUsb_cmd_getTECInPowerOK\n");
    if (gDoSimulation) return true;
    // Also its own exchange: false with no handle, otherwise true when reply word 2 is nonzero.
    return exchange(n, CMD_GETTEMPERATURE, {}) && replyWord(2) != 0;
}

int qzUsb_cmd_turnOffCooler(int n) {
    return setter(n, "qzUsb_cmd_turnOffCooler", CMD_TURNOFFCOOLER, {});
}

int qzUsb_cmd_setReadMode(int n, uint16_t readMode, uint16_t dataFormat) {
    logf("qzUsb_cmd_setReadMode\n");
    if (gDoSimulation) return 0;
    // The third word is 0 for the Ibis product and 0xFFFF for any other.
    const std::uint16_t third = finalProductOf(n) == kProductIbis ? 0 : 0xFFFF;
    // Reading black columns is switched off before the exchange, whatever its result.
    record(gReadBlack, n, 0);
    record(gDataXfrReadMode, n, readMode);
    record(gDataFormat, n, dataFormat);
    return exchange(n, CMD_SETREADMODE, {readMode, dataFormat, third}) ? 0 : kNoCamera;
}

int qzUsb_cmd_setCameraGain(int n, uint16_t gain) {
    logf("qzUsb_cmd_setCameraGain\n");
    if (gDoSimulation) return 0;
    if (!exchange(n, CMD_SETCAMERAGAIN, {gain})) return kNoCamera;
    // This runs after the gain exchange and before the pedestal is read back.
    if (finalProductOf(n) == kProductIbis) qzImage_IBIS_computeAvgColOffsets(n);
    // The pedestal is queried even on non-Ibis products and recorded as returned.
    const int pedestal = qzUsb_cmd_getBlackPedestal(n);
    record(gBlackPedestal, n, pedestal);
    return 0;
}

int qzUsb_cmd_setCameraOffset(int n, uint16_t offset) {
    logf("qzUsb_cmd_setCameraOffset\n");
    if (gDoSimulation) return 0;
    if (!exchange(n, CMD_SETCAMERAOFFSET, {offset})) return kNoCamera;
    const int pedestal = qzUsb_cmd_getBlackPedestal(n);
    record(gBlackPedestal, n, pedestal);
    return 0;
}

int qzUsb_cmd_setGuiderIntegrationTime(int n, int64_t time) {
    logf("qzUsb_cmd_setGuiderIntegrationTime\n");
    // For a non-Ibis camera this returns 0 without recording the time.
    if (gDoSimulation || finalProductOf(n) != kProductIbis) return 0;
    record(gCurrentGuiderIntegrationTime, n, time);
    return exchange(n, CMD_SETGUIDERINTEGRATIONTIME, {high(time), low(time)}) ? 0 : kNoCamera;
}

int qzUsb_cmd_startGuiderExposure(int n) {
    logf("qzUsb_cmd_startGuiderExposure\n");
    if (gDoSimulation || finalProductOf(n) != kProductIbis) return 0;
    return exchange(n, CMD_STARTGUIDEREXPOSURE, {}) ? 0 : kNoCamera;
}

int qzUsb_cmd_abortGuiderExposure(int n) {
    logf("qzUsb_cmd_abortGuiderExposure\n");
    if (gDoSimulation || finalProductOf(n) != kProductIbis) return 0;
    return exchange(n, CMD_ABORTGUIDEREXPOSURE, {}) ? 0 : kNoCamera;
}

int qzUsb_cmd_getGuiderState(int n) {
    logf("qzUsb_cmd_getGuiderState\n");
    if (gDoSimulation || finalProductOf(n) != kProductIbis) return 0;
    if (!exchange(n, CMD_GETGUIDERSTATE, {})) return kNoCamera;
    const int state = replyWord(0);
    // The guider state query sleeps kGuiderStateSleepUs after reading, where the main state query
    // uses kStatePollSleepUs.
    sleepMicros(kGuiderStateSleepUs);
    return state;
}

int qzUsb_cmd_getBlackPedestal(int n) {
    logf("qzUsb_cmd_getBlackPedestal\n");
    if (gDoSimulation) return 0;
    if (!exchange(n, CMD_GETBLACKPEDESTAL, {})) return kNoCamera;
    const int pedestal = replyWord(0);
    logf("     Got pedestal - 0x%04x\n", pedestal);
    return pedestal;
}

int qzUsb_cmd_setCameraProperty(int n, uint16_t property, uint16_t value) {
    logf("qzUsb_cmd_setCameraProperty\n");
    if (gDoSimulation) return 0;
    // Handled in the library: no exchange is made, so this returns 0 even without a handle.
    if (property == kPropertyColNormalization) {
        gProWantColNormalization = value != 0;
        return 0;
    }
    return exchange(n, CMD_SETCAMERAPROPERTY, {property, value}) ? 0 : kNoCamera;
}

// No log, no simulation check and no transfer; this always returns 0.
int qzUsb_cmd_setImageFilter(int n, int32_t filter) {
    record(gCameraImageFilter, n, filter);
    return 0;
}

}  // extern "C"
