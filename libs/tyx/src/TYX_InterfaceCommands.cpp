// Command layer, part two: the camera's commands in their common shape (request, exchange,
// status byte, decoding), their retries, the exposure starts with the automatic gain choice,
// the advanced settings and the sensor specifications.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Clock.h"
#include "TYXConstants.h"
#include "TYXModelInfo.h"
#include "TYX_Interface.h"

using namespace tyx;

namespace {

// Code, status byte, post-check, time-outs, base, exchange base.
constexpr IOTimeout kStd = IOTimeoutStandard;
using Def = CommandDef;
// Each row gives the reply byte holding the camera's status, whether bytes left after the reply
// are drained and reported, the time-out class, the base added to a nonzero status in runStatus,
// and the base added to a failed exchange in run. exchangeWithRetries and CMD_InitCamera return
// the bare exchange result instead. The status byte follows each reply's data, so it moves with
// the layout: details end with the 16-byte serial at 87, which puts their status at 103.
constexpr Def kDetails{CMD_GET_DEVICE_DETAILS, 103, true, kStd, 20000, 0};
constexpr Def kState{CMD_GET_DEVICE_STATE, 5, true, kStd, 70000, 0};
// Exposure starts use the extended time-out. StartExposureEx and HSRExposure share base 30000, so
// a result alone does not tell which of the three was refused.
constexpr Def kStart{CMD_START_EXPOSURE, 2, true, IOTimeoutExtended, 30000, 0};
constexpr Def kAbort{CMD_ABORT_EXPOSURE, 2, true, kStd, 40000, 0};
// No post-check here, so bytes that follow the reply are not drained.
constexpr Def kTransfer{CMD_TRANSFER_IMAGE, 2, false, kStd, 50000, 0};
constexpr Def kSetTemperature{CMD_SET_TEMPERATURE, 2, true, kStd, 80000, 0};
constexpr Def kGetTemperature{CMD_GET_TEMPERATURE, 9, true, kStd, 90000, 0};
constexpr Def kRelay{CMD_ACTIVATE_RELAY, 2, true, kStd, 100000, 0};
constexpr Def kRelayDone{CMD_IS_RELAY_DONE, 3, true, kStd, 110000, 0};
// Filter moves get the extended time-out and, unlike most rows, a nonzero exchange base, so a
// failed exchange returns 120000 plus the exchange result.
constexpr Def kSetWheel{CMD_SET_FILTER_WHEEL, 2, true, IOTimeoutExtended, 120000, 120000};
constexpr Def kInit{CMD_INIT_CAMERA, 2, true, kStd, 10000, 0};
constexpr Def kAdvDetails{CMD_GET_CAM_DEFAULT_ADV_DETAILS, 20, true, kStd, 300000, 0};
constexpr Def kSendAdv{CMD_SEND_ADV_SETTINGS, 2, true, kStd, 320000, 0};
// Shares base 50000 with TransferImage and also skips the post-check.
constexpr Def kAutoZero{CMD_GET_AUTO_ZERO, 7, false, kStd, 50000, 0};
constexpr Def kSetAltMode{CMD_SET_ALT_MODE1, 2, true, kStd, 290000, 0};
constexpr Def kGetAltMode{CMD_GET_ALT_MODE1, 3, true, kStd, 290000, 0};
constexpr Def kSetPoint{CMD_GET_SET_POINT, 4, true, kStd, 90000, 0};
constexpr Def kShutter{CMD_SET_SHUTTER, 2, true, kStd, 110000, 0};
constexpr Def kAbortRelays{CMD_ABORT_RELAYS, 2, true, kStd, 240000, 0};
constexpr Def kLastExposure{CMD_GET_LAST_EXPOSURE, 5, true, kStd, 250000, 0};
constexpr Def kCanAbort{CMD_CAN_ABORT_EXPOSURE, 3, true, kStd, 260000, 0};
constexpr Def kCanStop{CMD_CAN_STOP_EXPOSURE, 3, true, kStd, 270000, 0};
constexpr Def kFilterPosition{CMD_GET_FILTER_POSITION, 3, true, kStd, 280000, 0};
constexpr Def kSpecs{CMD_GET_CCD_SPECS, 12, true, kStd, 290000, 0};
// The extended start adds 300 to a failed exchange, far below its status base of 30000.
constexpr Def kStartEx{CMD_START_EXPOSURE_EX, 2, true, IOTimeoutExtended, 30000, 300};
constexpr Def kTrim{CMD_SET_FILTER_TRIM, 2, true, IOTimeoutShort, 120000, 120000};
constexpr Def kTemperatureEx{CMD_GET_TEMPERATURE_EX, 11, true, kStd, 90000, 0};
// Status byte 0 is only a placeholder: CMD_GetFeatures reads the status at length + 1 because the
// number of feature bytes varies.
constexpr Def kFeatures{CMD_GET_FEATURES, 0, true, IOTimeoutShort, 290000, 290000};
constexpr Def kHsrMode{CMD_SET_HSR_MODE, 2, true, kStd, 100000, 0};
constexpr Def kHsrExposure{CMD_HSR_EXPOSURE, 7, false, kStd, 30000, 300};
constexpr Def kEeprom{CMD_GET_EEPROM, 3, true, IOTimeoutShort, 290000, 0};
// With base 0, CMD_BurstBlock returns a refused status unchanged. Its status sits at count + 2,
// not at a fixed index.
constexpr Def kBurst{CMD_BURST_BLOCK, 0, true, kStd, 0, 0};
constexpr Def kShutterState{CMD_GET_SHUTTER_STATE, 3, true, kStd, 350000, 0};
constexpr Def kTrigger{CMD_EXT_TRIG_MODE, 2, true, kStd, 330000, 0};

// Returned by CMD_ExtTrigMode, in place of base plus status, when the camera reports the mode
// unsupported.
constexpr int kTriggerUnsupportedResult = 340000;
// 24 payload bytes fill request bytes 2 to 25, as written by fillExposure.
constexpr int kExtendedPayload = 24;
// The plain StartExposure layout uses bytes 2 to 17, with one-byte bin factors and no microsecond
// byte.
constexpr int kStandardExposurePayload = 16;
// Nine option bytes fill request bytes 2 to 10, as written by UpdateAdvSettings.
constexpr int kAdvPayload = 9;
// Width of the model and default-name text fields in the details reply.
constexpr int kModelTextBytes = 32;
constexpr int kSerialTextBytes = 16;

// Reads the low 16 bits as a two's-complement count of hundredths: raw 0xFF38 is -200, giving
// -2.0, and 0x0898 is 2200, giving 22.0.
double signed100(std::uint32_t raw) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)) / 100.0;
}

// A set point as the camera's hundredths; out-of-range values saturate rather than overflow.
std::uint32_t hundredths(double value) {
    // Example: -10.5 scales to -1050, which passes the clamp unchanged. The int32 is then
    // reinterpreted as uint32, keeping its two's-complement bits.
    const double scaled = value * 100.0;
    // NaN passes through std::clamp unchanged and cannot be converted to an integer, so it is sent
    // as zero.
    if (std::isnan(scaled)) return 0;
    const double lo = std::numeric_limits<std::int32_t>::min();
    const double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(scaled, lo, hi)));
}

// Single letters for boolean fields in log lines.
const char* yesNo(bool value) {
    return value ? "T" : "F";
}

}  // namespace

// Callers write their payload into RequestBuffer from byte 2 before calling. This fills only the
// code and length bytes, makes a single attempt with no pause, and leaves the reply in ReplyBuffer
// for the caller to decode.
int TYX_Interface::run(const Command& c, int payloadLength, const char* failure) {
    IHostIO* io = transport();
    // 2700 means no transport: nothing is sent and LastCommandStatus keeps its old value.
    if (io == nullptr) return 2700;
    RequestBuffer[0] = c.code;
    RequestBuffer[1] = static_cast<std::uint8_t>(payloadLength);
    const int result = packets_.PKT_SendPacket(*io, RequestBuffer, ReplyBuffer, c.postCheck, c.timeout);
    // Recording the exchange result is what lets CMD_GetDeviceState refuse to query after a failed
    // exchange.
    LastCommandStatus = result;
    if (result != 0) {
        LogWrite(LOG_LEVEL_NORMAL, "%s%x", failure, result);
        // Most rows have exchange base 0, so the exchange's own code comes back. The filter wheel,
        // trim, features and the extended exposure rows add their own base.
        return result + c.exchangeBase;
    }
    return 0;
}

// Called with the status byte after a successful exchange. Because it overwrites
// LastCommandStatus, a good status clears the mark left by an earlier failure, and a refused one
// sets it.
int TYX_Interface::runStatus(const Command& c, int status, const char* failure) {
    LastCommandStatus = status;
    if (status == 0) return 0;
    LogWrite(LOG_LEVEL_NORMAL, "%s%x", failure, status);
    // Example: a GetDeviceState status of 3 gives 70003, while BurstBlock, with base 0, gives 3.
    return c.base + status;
}

// Used by the polled queries for state and temperatures. It tries COMMAND_ATTEMPTS times, logs the
// attempts left, and returns the exchange result without the row's exchange base.
int TYX_Interface::exchangeWithRetries(const Command& c, int payloadLength, const char* retryLine,
                                       const char* failedLine) {
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    int result = 0;
    // left counts down to 0, so the last failed attempt logs "retries left: 0".
    for (int left = COMMAND_ATTEMPTS - 1; left >= 0; --left) {
        RequestBuffer[0] = c.code;
        RequestBuffer[1] = static_cast<std::uint8_t>(payloadLength);
        result = packets_.PKT_SendPacket(*io, RequestBuffer, ReplyBuffer, c.postCheck, c.timeout);
        LastCommandStatus = result;
        if (result == 0) return 0;
        LogWrite(LOG_LEVEL_NORMAL, "%s%x, retries left: %x", retryLine, result, left);
        // The pause follows every failure, the last one included, before the final failed line is
        // logged.
        clock().sleepMicros(RETRY_PAUSE_MICROS);
    }
    LogWrite(LOG_LEVEL_NORMAL, "%s%x, failed", failedLine, result);
    return result;
}

// --- State and details ----------------------------------------------------------------------

int TYX_Interface::CMD_GetDeviceState(int& state, bool& shutterOpen, bool& filterWheelMoving) {
    // A failed command leaves the camera in doubt: no state query until a command succeeds.
    if (LastCommandStatus != 0) {
        // state -1 marks that no reading was taken, and the stored failure code is returned again
        // unchanged.
        state = -1;
        return LastCommandStatus;
    }
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceState started");
    const Command c = kState;
    if (int r = exchangeWithRetries(c, 0, "GetDeviceState Send/Rec Packet Error ",
                                    "GetDeviceState Send/Receive Packet Error ");
        r != 0) {
        return r;
    }
    // The state query's status is at byte 5, after the state, shutter and wheel bytes at 2 to 4.
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], "GetDeviceState CMD Response Error Code "); r != 0) return r;
    state = ReplyBuffer[2];
    shutterOpen = GetBoolean(ReplyBuffer[3]);
    filterWheelMoving = GetBoolean(ReplyBuffer[4]);
    // After a trigger timeout while a trigger mode is set, the trigger is rearmed. Its result is
    // ignored, but it reuses both buffers, so the reply fields must be read out first. A refused
    // rearm still sets LastCommandStatus, so the next state query returns that code. REARM leaves
    // TriggerMode as it is.
    if (TriggerMode != 0 && state == CAMERA_STATE_TRIGGER_TIMEOUT) (void)CMD_ExtTrigMode(TRIGGER_MODE_REARM, 0);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceState completed OK. Camera: %d Shutter: %d Filter: %d", state,
             shutterOpen ? 1 : 0, filterWheelMoving ? 1 : 0);
    return 0;
}

int TYX_Interface::CMD_GetDeviceDetails(TYX_DeviceDetails_t& details) {
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails started");
    const Command c = kDetails;
    const char* failure = "GetDeviceDetails failed. Error Code: ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;

    const std::uint8_t* reply = ReplyBuffer.data();
    // Fields are gathered in a local copy, so on any failure both DeviceDetails and the caller's
    // details keep their old values.
    TYX_DeviceDetails_t d;
    d.HasCamera = GetBoolean(reply[2]);
    d.HasShutter = GetBoolean(reply[3]);
    d.HasFilter = GetBoolean(reply[4]);
    d.HasRelays = GetBoolean(reply[5]);
    d.HasTempReg = GetBoolean(reply[6]);
    // Two-byte fields are big-endian and read through Get2Bytes.
    d.ArrayColumns = static_cast<std::int32_t>(Get2Bytes(reply + 7));
    d.ArrayRows = static_cast<std::int32_t>(Get2Bytes(reply + 9));
    d.XAspect = Get2Bytes(reply + 11);
    d.YAspect = Get2Bytes(reply + 13);
    d.MaxHBinning = reply[15];
    d.MaxVBinning = reply[16];
    d.AsymBin = GetBoolean(reply[17]);
    d.TwoTimesBinning = GetBoolean(reply[18]);
    d.NumRowsPerBlock = static_cast<std::uint16_t>(Get2Bytes(reply + 19));
    d.ControlEachBlock = GetBoolean(reply[21]);
    d.NumFilters = reply[22];
    d.RawModelNumber = GetStdString(reply + 23, kModelTextBytes);
    // ModelDigits is the run of leading digits: "694A" gives "694", and text starting with a
    // letter gives an empty string, which the three-digit check in CMD_GetCCDSpecs then skips.
    std::size_t digits = 0;
    while (digits < d.RawModelNumber.size() && d.RawModelNumber[digits] >= '0' && d.RawModelNumber[digits] <= '9')
        ++digits;
    d.ModelDigits = d.RawModelNumber.substr(0, digits);
    // The serial starts at 87 and the default name at 55, each following the 32-byte field before
    // it.
    d.SerialNumber = GetStdString(reply + 87, kSerialTextBytes);
    const std::string defaultName = GetStdString(reply + 55, kModelTextBytes);
    {
        // TYXModelInfo is given this interface and lives only for these three lookups.
        TYXModelInfo model(*this);
        d.BaseModelNumber = model.GetBaseModelNumber(d.ModelDigits);
        d.ModelNumber = model.GetModelNumber(d.RawModelNumber);
        d.ModelName = model.GetModelName(defaultName);
    }
    // These capability flags come from what earlier probes stored in members and in Features, not
    // from this reply, so those probes must run first for the flags to describe the camera.
    // hasFilterTrim_ feeds both trim fields.
    d.FilterWheelTrim = hasFilterTrim_;
    d.HasGetTemperatureEx = hasGetTemperatureEx_;
    d.HasStartExposureEx = hasStartExposureEx_;
    d.HasSetFilterWheelTrim = hasFilterTrim_;
    d.HasHSRExposure = Features.HasHSRExposure();
    d.HasPVIMode = Features.HasPVIMode();
    d.HasLockCamera = Features.HasLockCamera();
    d.HasBasicHWTrigger = Features.HasBasicHWTrigger();

    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Camera: %d", d.HasCamera);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Shutter: %d", d.HasShutter);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Filter: %d", d.HasFilter);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Relays: %d", d.HasRelays);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has TempReg: %d", d.HasTempReg);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Columns: %d", d.ArrayColumns);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Rows: %d", d.ArrayRows);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: XAspect: %f", d.XAspect);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: YAspect: %f", d.YAspect);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Max H Bin: %d", d.MaxHBinning);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Max V Bin: %d", d.MaxVBinning);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Asym Binnning: %d", d.AsymBin);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Two Times Binnning: %d", d.TwoTimesBinning);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Num Rows per Block: %d", d.NumRowsPerBlock);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: ControlEachBlock: %d", d.ControlEachBlock);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Num Filters: %d", d.NumFilters);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Model Number: %s", d.ModelNumber.c_str());
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Model Name: %s", d.ModelName.c_str());
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Model Serial Number: %s", d.SerialNumber.c_str());
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Filter Wheel Trim: %d", d.FilterWheelTrim);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has HSRExposure: %d", d.HasHSRExposure);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has GetTemperatureEx: %d", d.HasGetTemperatureEx);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Set FilterWheel Trim: %d", d.HasSetFilterWheelTrim);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has StartExposureEx: %d", d.HasStartExposureEx);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has HSR Exposure: %d", d.HasHSRExposure);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has PVI Mode: %d", d.HasPVIMode);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Lock Camera: %d", d.HasLockCamera);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails: Has Basic HW Trigger: %d", d.HasBasicHWTrigger);
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceDetails completed OK.");
    // The member copy matters beyond this call: GetTemperatureEx, SetFilterTrim and GetCCDSpecs
    // all read DeviceDetails.
    DeviceDetails = d;
    details = d;
    return 0;
}

int TYX_Interface::CMD_InitCamera() {
    LogWrite(LOG_LEVEL_NORMAL, "InitCamera started.");
    LogWrite(LOG_LEVEL_NORMAL, "Send InitCamera packet.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    const Command c = kInit;
    int result = 0;
    // Up to COMMAND_ATTEMPTS tries run back to back, with no pause and no log line per attempt,
    // unlike exchangeWithRetries.
    for (int attempt = 0; attempt < COMMAND_ATTEMPTS; ++attempt) {
        RequestBuffer[0] = c.code;
        RequestBuffer[1] = 0;
        result = packets_.PKT_SendPacket(*io, RequestBuffer, ReplyBuffer, c.postCheck, c.timeout);
        LastCommandStatus = result;
        if (result == 0) break;
    }
    const char* failure = "InitCamera failed. Error Code: ";
    if (result != 0) {
        LogWrite(LOG_LEVEL_NORMAL, "%s%x", failure, result);
        // Returns the bare exchange result, which is what kInit's exchange base of 0 would give
        // anyway.
        return result;
    }
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "InitCamera completed OK.");
    return 0;
}

int TYX_Interface::CMD_GetFeatures(std::uint8_t* buffer, int size, int& count) {
    LogWrite(LOG_LEVEL_NORMAL, "GetFeatures started.");
    // count is zeroed first, so every early return reports that no bytes were copied.
    count = 0;
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    const Command c = kFeatures;
    RequestBuffer[0] = c.code;
    RequestBuffer[1] = 0;
    const int result = packets_.PKT_SendPacket(*io, RequestBuffer, ReplyBuffer, c.postCheck, c.timeout);
    LastCommandStatus = result;
    // Code 700 is taken as too much received data. The input is purged, the purge result becomes
    // LastCommandStatus, and the call reports success with count 0 and the caller's buffer
    // untouched.
    if (result == 700) {
        // Older firmware answers with more than it announces.
        LastCommandStatus = io->Purge();
        LogWrite(LOG_LEVEL_NORMAL,
                 "GetFeatures - Too much Rx data.  Please upgrade camera firmware to version 6.1.8 or later");
        return 0;
    }
    if (result != 0) {
        LogWrite(LOG_LEVEL_NORMAL, "GetFeatures failed. Error Code %x", result);
        return c.exchangeBase + result;
    }
    // Reply byte 1 counts the feature bytes plus the status byte: features sit at 2 to length and
    // the status at length + 1.
    const int length = ReplyBuffer[1];
    // A length below two, or a single feature byte of 0xFF, is an invalid count. It returns the
    // bare base 290000 without touching LastCommandStatus.
    if (length < 2 || (length == 2 && ReplyBuffer[2] == 0xFF)) {
        LogWrite(LOG_LEVEL_NORMAL, "GetFeature failed. Invalid Feature Count %d. Error Code %x", length, 0);
        return c.base;
    }
    if (int r = runStatus(c, ReplyBuffer[static_cast<std::size_t>(length) + 1],
                          "GetFeature failed. Bad Status Code.  Error Code ");
        r != 0) {
        return r;
    }
    // Never more than the caller's buffer holds.
    const int available = length - 1;
    // Example: length 5 gives 4 feature bytes. A size of 3 copies 3, a size of 8 copies 4 and
    // zeros buffer bytes 4 to 7, and a size of 0 or less copies nothing.
    const int copied = size > 0 ? std::min(available, size) : 0;
    if (copied > 0) std::memcpy(buffer, ReplyBuffer.data() + 2, static_cast<std::size_t>(copied));
    if (size > copied) std::memset(buffer + copied, 0, static_cast<std::size_t>(size - copied));
    count = copied;
    LogWrite(LOG_LEVEL_NORMAL, "GetFeatures completed ok. %d features returned", count);
    return 0;
}

int TYX_Interface::CMD_ExtTrigMode(std::uint8_t mode, std::uint8_t polarity) {
    LogWrite(LOG_LEVEL_NORMAL, "ExtTrigMode started. : %d, %d", mode, polarity);
    // Both enable codes carry the polarity bits ORed into the mode byte; all other modes are sent
    // bare.
    const bool enabling = mode == TRIGGER_MODE_ENABLE || mode == TRIGGER_MODE_ENABLE_ALT;
    // TriggerMode is recorded before the exchange, so it changes even if the camera then refuses.
    // Other modes, such as the rearm sent by CMD_GetDeviceState, leave it unchanged.
    if (mode == TRIGGER_MODE_CANCEL || enabling) TriggerMode = mode;
    RequestBuffer[2] = enabling ? static_cast<std::uint8_t>(mode | polarity) : mode;
    const Command c = kTrigger;
    const char* failure = "ExtTrigMode failed. Error Code ";
    if (int r = run(c, 1, failure); r != 0) return r;
    // The status is read directly at byte 2, which is also kTrigger's status byte, so the
    // unsupported case is caught before runStatus adds base 330000.
    const int status = ReplyBuffer[2];
    if (status == TRIGGER_STATUS_UNSUPPORTED) {
        LastCommandStatus = status;
        LogWrite(LOG_LEVEL_NORMAL, "Selected trigger mode not supported on this model");
        return kTriggerUnsupportedResult;
    }
    if (int r = runStatus(c, status, failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "ExtTrigMode completed OK");
    return 0;
}

// --- Temperatures ---------------------------------------------------------------------------

int TYX_Interface::CMD_SetTemperature(bool coolerOn, bool secondFlag, double setPoint) {
    LogWrite(LOG_LEVEL_NORMAL, "SetTemperature started Cooler: %s, Set point: %f", coolerOn ? "On" : "Off",
             setPoint);
    // Four payload bytes: the cooler flag, the second flag, and the set point as two bytes of
    // hundredths.
    PutBool(&RequestBuffer[2], coolerOn);
    PutBool(&RequestBuffer[3], secondFlag);
    Put2Bytes(&RequestBuffer[4], hundredths(setPoint));
    const Command c = kSetTemperature;
    const char* failure = "SetTemperature failed. Error Code ";
    if (int r = run(c, 4, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "SetTemperature completed OK.");
    return 0;
}

int TYX_Interface::CMD_GetTemperature(int& coolerState, double& temperature, double& heatSink,
                                      std::uint16_t& power) {
    LogWrite(LOG_LEVEL_NORMAL, "GetTemperature started");
    const Command c = kGetTemperature;
    if (int r = exchangeWithRetries(c, 0, "GetTemperature Send/Rec Packet Error ",
                                    "GetTemperature Send/Rec Packet Error ");
        r != 0) {
        return r;
    }
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], "GetTemperature CMD Response Error Code "); r != 0) return r;
    coolerState = ReplyBuffer[2];
    // Cooler state is at byte 2, and the cold-side and heat-sink temperatures are signed
    // hundredths at 3 and 5.
    temperature = signed100(Get2Bytes(&ReplyBuffer[3]));
    heatSink = signed100(Get2Bytes(&ReplyBuffer[5]));
    // Power arrives in hundredths and is truncated to a whole number: raw 4567 gives 45.
    power = static_cast<std::uint16_t>(Get2Bytes(&ReplyBuffer[7]) / 100);
    LogWrite(LOG_LEVEL_NORMAL, "GetTemperature completed OK. Cooler power: %d, Temp: %f Camera Body Temp: %f",
             power, temperature, heatSink);
    return 0;
}

int TYX_Interface::CMD_GetTemperatureEx(int& coolerState, double& temperature, double& heatSink,
                                        std::uint16_t& power, double& pcbTemperature, bool probe) {
    // Without the extended command and when not probing, the plain query answers and
    // pcbTemperature is reported as 0.
    if (!DeviceDetails.HasGetTemperatureEx && !probe) {
        pcbTemperature = 0.0;
        return CMD_GetTemperature(coolerState, temperature, heatSink, power);
    }
    LogWrite(LOG_LEVEL_NORMAL, "GetTemperatureEx started");
    Command c = kTemperatureEx;
    // A probe makes one attempt with the short time-out and returns the bare exchange result, with
    // no status check and no decoding, so it reports only whether the exchange itself succeeded.
    if (probe) {
        c.timeout = IOTimeoutShort;
        IHostIO* io = transport();
        if (io == nullptr) return 2700;
        RequestBuffer[0] = c.code;
        RequestBuffer[1] = 0;
        LastCommandStatus = packets_.PKT_SendPacket(*io, RequestBuffer, ReplyBuffer, c.postCheck, c.timeout);
        LogWrite(LOG_LEVEL_NORMAL, "GetTemperatureEx Probe returning with status %d", LastCommandStatus);
        return LastCommandStatus;
    }
    if (int r = exchangeWithRetries(c, 0, "GetTemperatureEx Send/Rec Packet Error ",
                                    "GetTemperatureEx Send/Rec Packet Error ");
        r != 0) {
        return r;
    }
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], "GetTemperatureEx CMD Response Error Code "); r != 0) return r;
    coolerState = ReplyBuffer[2];
    temperature = signed100(Get2Bytes(&ReplyBuffer[3]));
    heatSink = signed100(Get2Bytes(&ReplyBuffer[5]));
    // The extended layout puts the PCB temperature at byte 7, which moves power to 9 and the
    // status to 11.
    pcbTemperature = signed100(Get2Bytes(&ReplyBuffer[7]));
    power = static_cast<std::uint16_t>(Get2Bytes(&ReplyBuffer[9]) / 100);
    LogWrite(LOG_LEVEL_NORMAL,
             "GetTemperatureEx completed OK. Cooler power: %d, cold side temp: %f, Hotside temp: %f, PCB Temp: %f",
             power, temperature, heatSink, pcbTemperature);
    return 0;
}

int TYX_Interface::CMD_GetSetPoint(double& setPoint) {
    LogWrite(LOG_LEVEL_NORMAL, "GetSetPoint started");
    const Command c = kSetPoint;
    const char* failure = "GetSetPoint failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    // The set point occupies bytes 2 and 3, in the same signed hundredths that hundredths() sends.
    setPoint = signed100(Get2Bytes(&ReplyBuffer[2]));
    LogWrite(LOG_LEVEL_NORMAL, "GetSetPoint completed OK. Set point %f", setPoint);
    return 0;
}

// --- Relays, shutter, wheel -----------------------------------------------------------------

int TYX_Interface::CMD_ActivateRelay(int x, int y) {
    // A nonzero x sends y as 0, so only one of the two values is ever nonzero in a command. The
    // log shows the y actually sent.
    const int sentY = x != 0 ? 0 : y;
    LogWrite(LOG_LEVEL_NORMAL, "ActivateRelay started. X: %x Y: %x", static_cast<unsigned>(x),
             static_cast<unsigned>(sentY));
    Put2Bytes(&RequestBuffer[2], static_cast<std::uint32_t>(x));
    Put2Bytes(&RequestBuffer[4], static_cast<std::uint32_t>(sentY));
    const Command c = kRelay;
    const char* failure = "ActivateRelay failed. Error Code ";
    if (int r = run(c, 4, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "ActivateRelay completed OK");
    return 0;
}

int TYX_Interface::CMD_IsRelayDone(bool& done) {
    LogWrite(LOG_LEVEL_NORMAL, "IsRelayDone started.");
    const Command c = kRelayDone;
    const char* failure = "IsRelayDone failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    done = GetBoolean(ReplyBuffer[2]);
    LogWrite(LOG_LEVEL_NORMAL, "IsRelayDone completed OK. State %s", yesNo(done));
    return 0;
}

int TYX_Interface::CMD_AbortRelays() {
    LogWrite(LOG_LEVEL_NORMAL, "AbortRelays started.");
    const Command c = kAbortRelays;
    const char* failure = "AbortRelays failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "AbortRelays completed OK");
    return 0;
}

int TYX_Interface::CMD_SetShutter(bool open) {
    LogWrite(LOG_LEVEL_NORMAL, "SetShutter started. Shutter Open: %s", yesNo(open));
    PutBool(&RequestBuffer[2], open);
    const Command c = kShutter;
    const char* failure = "SetShutter failed. Error Code ";
    if (int r = run(c, 1, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "SetShutter competed OK.");
    return 0;
}

int TYX_Interface::CMD_GetShutterState(int& state) {
    LogWrite(LOG_LEVEL_NORMAL, "Get Shutter State started.");
    const Command c = kShutterState;
    const char* failure = "Get Shutter State failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    state = ReplyBuffer[2];
    LogWrite(LOG_LEVEL_NORMAL, "Get Shutter State completed OK, State: %d", state);
    return 0;
}

int TYX_Interface::CMD_SetFilterWheel(int position) {
    LogWrite(LOG_LEVEL_NORMAL, "SetFilterWheel started. Pos: %x", static_cast<unsigned>(position));
    // Only the low byte of position is sent.
    RequestBuffer[2] = static_cast<std::uint8_t>(position);
    const Command c = kSetWheel;
    const char* failure = "SetFilterWheel failed. Error Code ";
    // A failed exchange returns 120000 plus the exchange result, and a refused status returns
    // 120000 plus the status.
    if (int r = run(c, 1, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "SetFilterWheel completed OK.");
    return 0;
}

int TYX_Interface::CMD_GetFilterPosition(int& position) {
    LogWrite(LOG_LEVEL_NORMAL, "GetFilterPosition started.");
    const Command c = kFilterPosition;
    const char* failure = "GetFilterPosition failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    position = ReplyBuffer[2];
    LogWrite(LOG_LEVEL_NORMAL, "GetFilterPosition completed OK. Pos %x", static_cast<unsigned>(position));
    return 0;
}

int TYX_Interface::CMD_SetFilterTrim(int position, bool probe) {
    LogWrite(LOG_LEVEL_NORMAL, "SetFilterTrim started.");
    // The transport is checked first, so a closed camera reports 2700 before the filter check is
    // made.
    if (transport() == nullptr) return 2700;
    const Command c = kTrim;
    // Without a filter wheel, the bare base 120000 is returned and nothing is sent, so
    // HasFilterWheelTrim reports false.
    if (!DeviceDetails.HasFilter) {
        LogWrite(LOG_LEVEL_NORMAL, "SetFilterTrim: No filter wheel configured.");
        return c.base;
    }
    if (probe) {
        LogWrite(LOG_LEVEL_NORMAL, "SetFilterTrim probe started.");
        // The probe sends a trim of 0 and ignores position.
        Put2Bytes(&RequestBuffer[2], 0);
    } else {
        // Positions index TrimWheel.Filters, which UpdateAdvSettings copies from the sent
        // FilterWheelProfile. An index out of range returns the bare base without sending.
        if (position < 0 || position >= static_cast<int>(TrimWheel.Filters.size())) {
            LogWrite(LOG_LEVEL_NORMAL, "SetFilterTrim Invalid position : %d", position);
            return c.base;
        }
        const int trim = TrimWheel.Filters[static_cast<std::size_t>(position)].Trim;
        LogWrite(LOG_LEVEL_NORMAL, "SetFilterTrim started. Pos: %x, Trim: %d", static_cast<unsigned>(position),
                 trim);
        Put2Bytes(&RequestBuffer[2], static_cast<std::uint32_t>(trim));
    }
    const char* failure = "SetFilterTrim failed. Error Code ";
    if (int r = run(c, 2, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "SetFilterTrim completed OK.");
    return 0;
}

bool TYX_Interface::HasFilterWheelTrim() {
    LogWrite(LOG_LEVEL_NORMAL, "HasFilterTrim started.");
    // The answer is the probe result alone: true only when both the probe exchange and its status
    // succeed.
    const int result = CMD_SetFilterTrim(0, true);
    if (result != 0) LogWrite(LOG_LEVEL_NORMAL, "HasFilterTrim failed. Error Code %x", result);
    if (log_.LoggingEnabled(LOG_LEVEL_NORMAL)) LogWrite(LOG_LEVEL_NORMAL, "HasFilterTrim completed OK.");
    return result == 0;
}

// --- Exposure -------------------------------------------------------------------------------

void TYX_Interface::fillExposure(const TYX_ExposureSettings_t& s) {
    // The extended payload for StartExposureEx and HSRExposure: duration as three bytes at 2, the
    // microsecond byte at 5, offsets and sizes as two-byte fields, bin Y before bin X, five flags
    // at 18 to 22, the repeat count at 23 and the probe flag at 25.
    std::uint8_t* p = RequestBuffer.data();
    Put3Bytes(p + 2, static_cast<std::uint32_t>(s.Duration));
    p[5] = s.DurationUSec;
    Put2Bytes(p + 6, static_cast<std::uint32_t>(s.ColumnOffset));
    Put2Bytes(p + 8, static_cast<std::uint32_t>(s.RowOffset));
    Put2Bytes(p + 10, static_cast<std::uint32_t>(s.ColumnsToRead));
    Put2Bytes(p + 12, static_cast<std::uint32_t>(s.RowsToRead));
    Put2Bytes(p + 14, static_cast<std::uint32_t>(s.BinFactorY));
    Put2Bytes(p + 16, static_cast<std::uint32_t>(s.BinFactorX));
    PutBool(p + 18, s.OpenShutter);
    PutBool(p + 19, s.FastReadout);
    PutBool(p + 20, s.HoldShutterOpen);
    PutBool(p + 21, s.ExtTriggerOutput);
    PutBool(p + 22, s.StrobeShutterOutput);
    Put2Bytes(p + 23, static_cast<std::uint32_t>(s.ExpRepeatCount));
    PutBool(p + 25, s.ProbeForImplemented);
}

// extended adds the microseconds and the fields after Hold Shutter Open; hsr changes the trigger
// label and omits the trigger input mode.
void TYX_Interface::logExposureLines(const TYX_ExposureSettings_t& s, bool extended, bool hsr) {
    LogWrite(LOG_LEVEL_NORMAL, "Duration: %d", s.Duration);
    if (extended) LogWrite(LOG_LEVEL_NORMAL, "DurationUSec: %d", s.DurationUSec);
    LogWrite(LOG_LEVEL_NORMAL, "Column Offset: %d", s.ColumnOffset);
    LogWrite(LOG_LEVEL_NORMAL, "Row Offset: %d", s.RowOffset);
    LogWrite(LOG_LEVEL_NORMAL, "Columns: %d", s.ColumnsToRead);
    LogWrite(LOG_LEVEL_NORMAL, "Rows: %d", s.RowsToRead);
    LogWrite(LOG_LEVEL_NORMAL, "Bin Y: %d", s.BinFactorY);
    LogWrite(LOG_LEVEL_NORMAL, "Bin X: %d", s.BinFactorX);
    LogWrite(LOG_LEVEL_NORMAL, "Open Shutter: %d", s.OpenShutter);
    LogWrite(LOG_LEVEL_NORMAL, "Fast Readout: %d", s.FastReadout);
    LogWrite(LOG_LEVEL_NORMAL, "Hold Shutter Open: %d", s.HoldShutterOpen);
    if (!extended) return;
    if (hsr)
        LogWrite(LOG_LEVEL_NORMAL, "Ext Trigger: %d", s.ExtTriggerOutput);
    else
        LogWrite(LOG_LEVEL_NORMAL, "Ext Trigger Output: %d", s.ExtTriggerOutput);
    LogWrite(LOG_LEVEL_NORMAL, "Strobe Shutter Output: %d", s.StrobeShutterOutput);
    LogWrite(LOG_LEVEL_NORMAL, "Exp Repeat Count: %d", s.ExpRepeatCount);
    if (!hsr) LogWrite(LOG_LEVEL_NORMAL, "Ext Trigger Input Mode: %d", TriggerMode);
    LogWrite(LOG_LEVEL_NORMAL, "Implemented: %d", s.ProbeForImplemented);
}

int TYX_Interface::CMD_StartExposure(TYX_ExposureSettings_t s) {
    // Duration is logged times 10 as milliseconds, so it counts hundredths of a second.
    LogWrite(LOG_LEVEL_NORMAL, "StartExposure Started %d milliseconds, %d x, %d y", s.Duration * 10, s.ColumnsToRead,
             s.RowsToRead);
    (void)AutoGainAdjust(s, RequestedAdvSettings);
    std::uint8_t* p = RequestBuffer.data();
    Put3Bytes(p + 2, static_cast<std::uint32_t>(s.Duration));
    Put2Bytes(p + 5, static_cast<std::uint32_t>(s.ColumnOffset));
    Put2Bytes(p + 7, static_cast<std::uint32_t>(s.RowOffset));
    Put2Bytes(p + 9, static_cast<std::uint32_t>(s.ColumnsToRead));
    Put2Bytes(p + 11, static_cast<std::uint32_t>(s.RowsToRead));
    // The standard layout holds each bin factor in one byte, truncating larger factors, and has no
    // microsecond field.
    p[13] = static_cast<std::uint8_t>(s.BinFactorY);
    p[14] = static_cast<std::uint8_t>(s.BinFactorX);
    PutBool(p + 15, s.OpenShutter);
    PutBool(p + 16, s.FastReadout);
    PutBool(p + 17, s.HoldShutterOpen);
    logExposureLines(s, false, false);
    const Command c = kStart;
    const char* failure = "StartExposure failed. Error Code: ";
    if (int r = run(c, kStandardExposurePayload, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "StartExposure completed OK");
    return 0;
}

int TYX_Interface::CMD_StartExposureEx(TYX_ExposureSettings_t s) {
    LogWrite(LOG_LEVEL_NORMAL, "StartExposureEx started. Duration: %d, DurationUSec: %d.", s.Duration,
             s.DurationUSec);
    LogWrite(LOG_LEVEL_NORMAL, s.OpenShutter ? "StartExposureEx Light = true." : "StartExposureEx Light = false.");
    (void)AutoGainAdjust(s, RequestedAdvSettings);
    fillExposure(s);
    logExposureLines(s, true, false);
    Command c = kStartEx;
    // A probe swaps the extended time-out for the short one.
    if (s.ProbeForImplemented) c.timeout = IOTimeoutShort;
    const char* failure = "StartExposureEx failed. Error Code: ";
    // Exchange failures add 300, and refused statuses add 30000.
    if (int r = run(c, kExtendedPayload, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "StartExposureEx completed OK");
    return 0;
}

int TYX_Interface::CMD_HSRExposure(TYX_ExposureSettings_t s, TYX_AutoZeroData_t& data) {
    LogWrite(LOG_LEVEL_NORMAL, "HSRExposure started.");
    // Unlike the other two exposure starts, there is no gain choice here.
    fillExposure(s);
    logExposureLines(s, true, true);
    const Command c = kHsrExposure;
    const char* failure = "HSRExposure failed. Error Code: ";
    // The reply has no post-check and carries auto-zero data: enable at 2, level at 3 to 4, count
    // at 5 to 6 and the status at 7.
    if (int r = run(c, kExtendedPayload, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    data.ZeroEnable = GetBoolean(ReplyBuffer[2]);
    data.ZeroLevel = static_cast<std::uint16_t>(Get2Bytes(&ReplyBuffer[3]));
    data.PixelCount = static_cast<std::uint16_t>(Get2Bytes(&ReplyBuffer[5]));
    LogWrite(LOG_LEVEL_NORMAL, "HSRExposure completed OK");
    return 0;
}

int TYX_Interface::HasFastExposure(bool& flag) {
    LogWrite(LOG_LEVEL_NORMAL, "Probe for StartExposureEx started.");
    // Default-constructed settings with only the probe flag set. The probe still passes through
    // AutoGainAdjust inside CMD_StartExposureEx.
    TYX_ExposureSettings_t probe;
    probe.ProbeForImplemented = true;
    // Any nonzero result, whether from the exchange or the status, counts as not supported.
    flag = CMD_StartExposureEx(probe) == 0;
    // Clearing the mark keeps a failed probe from blocking CMD_GetDeviceState.
    LastCommandStatus = 0;
    LogWrite(LOG_LEVEL_NORMAL, "Probe for StartExposureEx completed OK Result: %d", flag ? 1 : 0);
    // Always returns 0; the answer is in flag.
    return 0;
}

int TYX_Interface::CMD_AbortExposure() {
    LogWrite(LOG_LEVEL_NORMAL, "AbortExposure started");
    // The two payload bytes carry nothing; they are sent as zeros, not as leftovers.
    RequestBuffer[2] = 0;
    RequestBuffer[3] = 0;
    const Command c = kAbort;
    const char* failure = "AbortExposure failed. Error Code: ";
    if (int r = run(c, 2, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "AbortExposure completed OK.");
    return 0;
}

int TYX_Interface::CMD_TransferImage() {
    LogWrite(LOG_LEVEL_NORMAL, "TransferImage started");
    const Command c = kTransfer;
    const char* failure = "TransferImage failed. Error Code: ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "TransferImage completed OK");
    return 0;
}

int TYX_Interface::CMD_GetAutoZero(TYX_AutoZeroData_t& data) {
    LogWrite(LOG_LEVEL_NORMAL, "GetAutoZero started.");
    const Command c = kAutoZero;
    const char* failure = "GetAutoZero failed. Error Code: ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    // Same layout as the HSRExposure reply, with the status at byte 7.
    data.ZeroEnable = GetBoolean(ReplyBuffer[2]);
    data.ZeroLevel = static_cast<std::uint16_t>(Get2Bytes(&ReplyBuffer[3]));
    data.PixelCount = static_cast<std::uint16_t>(Get2Bytes(&ReplyBuffer[5]));
    LogWrite(LOG_LEVEL_NORMAL, "GetAutoZero completed OK. Enable: %s Level: %x Count: %x", yesNo(data.ZeroEnable),
             data.ZeroLevel, data.PixelCount);
    return 0;
}

int TYX_Interface::CMD_GetLastExposure(double& seconds) {
    LogWrite(LOG_LEVEL_NORMAL, "GetLastExposureTime started.");
    const Command c = kLastExposure;
    const char* failure = "GetLastExposureTime failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    const std::uint32_t raw = Get3Bytes(&ReplyBuffer[2]);
    // Three bytes of hundredths: 0xFFFFFF becomes -1.0, and 1234 becomes 12.34 seconds.
    seconds = raw == 0xFFFFFF ? -1.0 : raw / 100.0;
    LogWrite(LOG_LEVEL_NORMAL, "GetLastExposureTime completed. Exp: %f", seconds);
    return 0;
}

int TYX_Interface::CMD_CanAbortExposure(bool& can) {
    LogWrite(LOG_LEVEL_NORMAL, "CanAbortExposure started.");
    const Command c = kCanAbort;
    const char* failure = "CanAbortExposure failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    can = GetBoolean(ReplyBuffer[2]);
    LogWrite(LOG_LEVEL_NORMAL, "CanAbortExposure completed ok. Can abort %s", yesNo(can));
    return 0;
}

int TYX_Interface::CMD_CanStopExposure(bool& can) {
    LogWrite(LOG_LEVEL_NORMAL, "CanStopExposure started.");
    const Command c = kCanStop;
    const char* failure = "CanStopExposure failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    can = GetBoolean(ReplyBuffer[2]);
    LogWrite(LOG_LEVEL_NORMAL, "CanStopExposure completed ok. Can stop %s", yesNo(can));
    return 0;
}

int TYX_Interface::CMD_SetHSRMode(bool on) {
    LogWrite(LOG_LEVEL_NORMAL, "SetHSRMode started. : %d", on ? 1 : 0);
    PutBool(&RequestBuffer[2], on);
    const Command c = kHsrMode;
    const char* failure = "SetHSRMode failed. Error Code ";
    if (int r = run(c, 1, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "SetHSRMode completed OK");
    return 0;
}

int TYX_Interface::CMD_SetAltMode1(std::uint8_t mode) {
    LogWrite(LOG_LEVEL_NORMAL, "SetAltMode1 started. Altmode1: %x ", mode);
    RequestBuffer[2] = mode;
    const Command c = kSetAltMode;
    // Both alt-mode commands share base 290000 with GetCCDSpecs, GetFeatures and GetEEPROM.
    if (int r = run(c, 1, "SetAltMode1 failed. Error Code "); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], "SetAltMode failed. Error Code "); r != 0) return r;
    LogWrite(LOG_LEVEL_NORMAL, "SetAltMode1 completed ok.");
    return 0;
}

int TYX_Interface::CMD_GetAltMode1(std::uint8_t& mode) {
    LogWrite(LOG_LEVEL_NORMAL, "GetAltMode1 started.");
    const Command c = kGetAltMode;
    if (int r = run(c, 0, "GetAltMode1 failed. Error Code "); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], "GetAltMode failed. Error Code "); r != 0) return r;
    mode = ReplyBuffer[2];
    LogWrite(LOG_LEVEL_NORMAL, "GetAltMode1 completed ok. Altmode1: %x ", mode);
    return 0;
}

int TYX_Interface::CMD_GetEEPROM(std::uint16_t address, std::uint8_t& data) {
    LogWrite(LOG_LEVEL_NORMAL, "GetEEPROM started.");
    // A two-byte address, sent with the short time-out.
    Put2Bytes(&RequestBuffer[2], address);
    const Command c = kEeprom;
    const char* failure = "GetEEPROM failed. Error Code ";
    if (int r = run(c, 2, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    data = ReplyBuffer[2];
    LogWrite(LOG_LEVEL_NORMAL, "GetEEPROM1 completed ok. Address: %x, Data: %x ", address, data);
    return 0;
}

std::uint8_t TYX_Interface::EepromRead(std::uint16_t address) {
    std::uint8_t data = 0;
    // Any failure returns EEPROM_UNREADABLE; the failure detail is kept only in the log and in
    // LastCommandStatus.
    return CMD_GetEEPROM(address, data) == 0 ? data : EEPROM_UNREADABLE;
}

int TYX_Interface::CMD_BurstBlock(int count, std::uint8_t* buffer, int& firstMismatch) {
    // An out-of-range count returns -1 with nothing sent or logged.
    if (count < 1 || count > BURST_MAX_COUNT) return -1;
    LogWrite(LOG_LEVEL_NORMAL, "BurstBlock started. Count: %d", count);
    RequestBuffer[2] = static_cast<std::uint8_t>(count);
    const Command c = kBurst;
    const char* failure = "BurstBlock failed. Error Code ";
    if (int r = run(c, 1, failure); r != 0) return r;
    // The data and the status behind them must lie within the reply.
    if (count + 2 >= static_cast<int>(ReplyBuffer.size()) || ReplyBuffer[1] < count + 1) {
        LastCommandStatus = 1900;
        LogWrite(LOG_LEVEL_NORMAL, "%s%x", failure, 1900);
        return 1900;
    }
    if (int r = runStatus(c, ReplyBuffer[static_cast<std::size_t>(count) + 2], failure); r != 0) return r;
    std::memcpy(buffer, ReplyBuffer.data() + 2, static_cast<std::size_t>(count));
    // Each byte is compared with its own index. firstMismatch is the first index that differs, or
    // -1 if none does, and the call returns success either way.
    firstMismatch = -1;
    for (int i = 0; i < count; ++i) {
        if (buffer[i] != static_cast<std::uint8_t>(i)) {
            firstMismatch = i;
            break;
        }
    }
    LogWrite(LOG_LEVEL_DATA, "BurstBlock Data");
    log_.WriteBuffer(LOG_LEVEL_DATA, buffer, count, count, count);
    LogWrite(LOG_LEVEL_NORMAL, "BurstBlock completed. Status Code %d.", firstMismatch);
    return 0;
}

// --- Advanced settings and sensor specifications --------------------------------------------

int TYX_Interface::CMD_GetCamDefaultAdvDetails(TYX_AdvSettings_t& settings, TYX_AdvEnabledOptions_t& options,
                                               const TYX_DeviceDetails_t& details) {
    LogWrite(LOG_LEVEL_NORMAL, "GetAdvDetails started.");
    const Command c = kAdvDetails;
    const char* failure = "GetAdvDetails failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    // The reply holds nine pairs of (offered flag, default value) from byte 2 to 19, with the
    // status at 20.
    const std::uint8_t* pair = &ReplyBuffer[2];
    auto offered = [&](int i) { return GetBoolean(pair[2 * i]); };
    auto value = [&](int i) { return pair[2 * i + 1]; };
    options.LEDIndicatorOn = offered(0);
    options.SoundOn = offered(1);
    options.FanModeIndex = offered(2);
    options.CameraGainIndex = offered(3);
    options.ShutterPriorityIndex = offered(4);
    options.AntiBloomingIndex = offered(5);
    options.PreExposureFlushIndex = offered(6);
    options.ShowDLProgress = offered(7);
    options.OptimizeReadoutSpeed = offered(8);
    settings.LEDIndicatorOn = GetBoolean(value(0));
    settings.SoundOn = GetBoolean(value(1));
    settings.FanModeIndex = value(2);
    settings.CameraGainIndex = value(3);
    settings.ShutterPriorityIndex = value(4);
    settings.AntiBloomingIndex = value(5);
    settings.PreExposureFlushIndex = value(6);
    settings.ShowDLProgress = GetBoolean(value(7));
    settings.OptimizeReadoutSpeed = GetBoolean(value(8));
    // The filter wheel profile is built from the caller's filter count, not from the reply.
    settings.FilterWheelProfile = FilterWheel(details.NumFilters);
    LogWrite(LOG_LEVEL_NORMAL, "GetAdvDetails completed OK.");
    return 0;
}

int TYX_Interface::CMD_GetAdvDefaultSettings(TYX_AdvSettings_t& settings, const TYX_DeviceDetails_t& details) {
    // The enabled options are discarded.
    TYX_AdvEnabledOptions_t scratch;
    return CMD_GetCamDefaultAdvDetails(settings, scratch, details);
}

int TYX_Interface::CMD_SendAdvSettings(TYX_AdvSettings_t settings) {
    // The request is kept as given, gain index 2 included, because the exposure starts read
    // RequestedAdvSettings to make the automatic choice.
    RequestedAdvSettings = settings;
    // Gain index 2 means automatic. The camera gets index 0, high gain, until AutoGainAdjust picks
    // a gain for each exposure.
    if (settings.CameraGainIndex == 2) {
        LogWrite(LOG_LEVEL_NORMAL, "Autogain setting detected, camera set to default high gain.");
        settings.CameraGainIndex = 0;
    }
    return UpdateAdvSettings(settings);
}

int TYX_Interface::UpdateAdvSettings(TYX_AdvSettings_t s) {
    // SentAdvSettings and TrimWheel are updated before the send, so they hold these values even if
    // the camera refuses.
    SentAdvSettings = s;
    TrimWheel = s.FilterWheelProfile;
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings started.");
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: LED Enabled %d", s.LEDIndicatorOn);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Sound Enabled %d", s.SoundOn);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Fan index %d", s.FanModeIndex);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Gain index %d", s.CameraGainIndex);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Shutter Priority index %d", s.ShutterPriorityIndex);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: AntiBloom index %d", s.AntiBloomingIndex);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Flush index %d", s.PreExposureFlushIndex);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Show progress %d", s.ShowDLProgress);
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings: Optimize readout speed %d", s.OptimizeReadoutSpeed);
    std::uint8_t* p = RequestBuffer.data();
    // Nine option bytes, with bools sent as 1 or 0 and indices truncated to a byte.
    p[2] = s.LEDIndicatorOn ? 1 : 0;
    p[3] = s.SoundOn ? 1 : 0;
    p[4] = static_cast<std::uint8_t>(s.FanModeIndex);
    p[5] = static_cast<std::uint8_t>(s.CameraGainIndex);
    p[6] = static_cast<std::uint8_t>(s.ShutterPriorityIndex);
    p[7] = static_cast<std::uint8_t>(s.AntiBloomingIndex);
    p[8] = static_cast<std::uint8_t>(s.PreExposureFlushIndex);
    p[9] = s.ShowDLProgress ? 1 : 0;
    p[10] = s.OptimizeReadoutSpeed ? 1 : 0;
    const Command c = kSendAdv;
    const char* failure = "SendAdvSettings failed. Error Code ";
    int r = run(c, kAdvPayload, failure);
    if (r == 0) r = runStatus(c, ReplyBuffer[c.statusByte], failure);
    // A refused send leaves the camera's gain unknown, so the automatic choice sends it again.
    sentGainKnown_ = r == 0;
    if (r != 0) return r;
    // Specs are fetched again after each accepted send and stored in CCDSpecs. A failure there
    // returns 320000 plus its code, while sentGainKnown_ stays true.
    if (int specs = CMD_GetCCDSpecs(CCDSpecs); specs != 0) {
        LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings, GetCCDSPecs failed. Error Code %x", specs);
        return 320000 + specs;
    }
    LogWrite(LOG_LEVEL_NORMAL, "SendAdvSettings completed OK.");
    return 0;
}

int TYX_Interface::AutoGainAdjust(const TYX_ExposureSettings_t& exposure, const TYX_AdvSettings_t& settings) {
    LogWrite(LOG_LEVEL_DETAIL, "Checking for Automatic Gain Selection");
    // Example: index 2 with 1x1 binning selects 0, high gain; 2x2 or 1x2 selects 1, low gain. Any
    // other index is used as it is.
    int index = settings.CameraGainIndex;
    if (index != 2) {
        LogWrite(LOG_LEVEL_DETAIL, "Not Autogain. No gain adjusted.");
    } else if (exposure.BinFactorX == 1 && exposure.BinFactorY == 1) {
        index = 0;
        LogWrite(LOG_LEVEL_DETAIL, "AutoGain has selected is High Gain");
    } else {
        index = 1;
        LogWrite(LOG_LEVEL_DETAIL, "AutoGain has selected is Low Gain");
    }
    // The send is skipped only when the last send was accepted and carried the same gain index.
    // Otherwise the full settings go out again with the chosen index, which also replaces
    // SentAdvSettings and TrimWheel.
    if (sentGainKnown_ && index == SentAdvSettings.CameraGainIndex) {
        LogWrite(LOG_LEVEL_DETAIL, "Using AutoGain cache setting on camera. Gain index: %d", index);
        return 0;
    }
    LogWrite(LOG_LEVEL_DETAIL, "AutoGain cache invalid.  Update Gain setting camera to gain index: %d", index);
    TYX_AdvSettings_t update = settings;
    update.CameraGainIndex = index;
    (void)UpdateAdvSettings(update);
    // Always returns 0; a failed send shows only in the log and in sentGainKnown_.
    return 0;
}

int TYX_Interface::CMD_GetCCDSpecs(TYX_CCDSpecs_t& specs) {
    LogWrite(LOG_LEVEL_NORMAL, "GetCCDSpecs started.");
    const Command c = kSpecs;
    const char* failure = "GetCCDSpecs failed. Error Code ";
    if (int r = run(c, 0, failure); r != 0) return r;
    if (int r = runStatus(c, ReplyBuffer[c.statusByte], failure); r != 0) return r;
    const std::uint8_t* p = ReplyBuffer.data();
    TYX_CCDSpecs_t s;
    // MaxADU is big-endian from bytes 2 and 3: 0xFF, 0xFF gives 65535.
    s.MaxADU = p[2] * 256 + p[3];
    // Electrons per ADU arrive in thousandths, so 1500 gives 1.5. The low-gain figure starts equal
    // to it.
    s.EADUHigh = Get2Bytes(p + 4) / 1000.0;
    s.EADULow = s.EADUHigh;
    // The table is consulted only for three-digit models, and the first matching row replaces both
    // figures. With eaduTable empty, the camera's figure stands.
    if (DeviceDetails.ModelDigits.size() == 3) {
        for (const EaduRow& row : eaduTable()) {
            if (DeviceDetails.ModelDigits == row.modelDigits) {
                s.EADUHigh = row.high;
                s.EADULow = row.low;
                break;
            }
        }
    }
    // The overrides take precedence over both the camera's figure and the table.
    if (highGainOverride_) s.EADUHigh = highGain_;
    if (lowGainOverride_) s.EADULow = lowGain_;
    // Full well arrives in hundreds of electrons: 250 gives 25000.
    s.FullWell = Get2Bytes(p + 6) * 100.0;
    // The minimum exposure's unit depends on extended support: raw 10 gives 0.001 with it and 0.01
    // without.
    s.MinExp = Get2Bytes(p + 8) / (DeviceDetails.HasStartExposureEx ? 10000.0 : 1000.0);
    s.MaxExp = Get2Bytes(p + 10);
    // The caller's specs are written only once every step has succeeded.
    specs = s;
    LogWrite(LOG_LEVEL_NORMAL, "GetCCDSpecs completed ok. MaxADU: %x E/ADU High: %f E/ADU Low: %f Full: %f Min: %f Max %f",
             static_cast<unsigned>(s.MaxADU), s.EADUHigh, s.EADULow, s.FullWell, s.MinExp, s.MaxExp);
    return 0;
}
