// LX200Gemini: Gemini's native property frames, its properties and handlers, the start-up
// handshake, the movement and parking queries, the status poll, pier side, sleep, wake and park.
#include "lx200gemini.h"

#include <termios.h>

#include <cmath>
#include <cstring>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

// Tags every message with the device name returned at the time of the call.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Room for the command text of one native property frame; each frame buffer adds two bytes for the
// checksum character and the closing '#'.
constexpr int FRAME_SIZE = 16;
// Buffer for one speed reply: at most 31 characters are kept once the reply is terminated.
constexpr int SPEED_REPLY_SIZE = 32;
// Caps how many start-up mode commands the handshake sends, so a mount that keeps answering 'b'
// cannot keep the connection check looping.
constexpr int MAX_MODE_COMMANDS = 3;
// ASCII ACK. The handshake reads the answer up to '#' and judges it only by its first character.
constexpr char ACK_BYTE = 0x06;

// A null on either side counts as no match instead of reaching strcmp.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Gemini's own commands travel with their terminating zero byte.
int commandLength(const char* command) {
    // The extra byte is the terminating zero: ":Gv#" is 4 characters and goes out as 5 bytes.
    return static_cast<int>(std::strlen(command)) + 1;
}

}  // namespace

LX200Gemini::LX200Gemini() {
    setVersion(1, 6);
    lx200Features = LX200_FEATURE_SITES | LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(0x37F, 4);
}

const char* LX200Gemini::getDefaultName() {
    return "Losmandy Gemini";
}

// ---------------------------------------------------------------------------------------------
// Native protocol

char LX200Gemini::calculateChecksum(const char* text) {
    // Null or empty text gives '@' (0x40), the same result an XOR over no bytes would give.
    if (text == nullptr || text[0] == '\0') return 0x40;
    unsigned char x = static_cast<unsigned char>(text[0]);
    // XOR of every byte: for "<1:" it is 0x3C ^ 0x31 ^ 0x3A = 0x37.
    for (const char* p = text + 1; *p; ++p) x ^= static_cast<unsigned char>(*p);
    // Keeps the low 7 bits and adds 0x40, so 0x37 becomes 0x77, 'w', and the request frame is
    // "<1:w#".
    return static_cast<char>((x & 0x7F) + 0x40);
}

bool LX200Gemini::getGeminiProperty(uint8_t id, char* value, std::size_t size) {
    char text[FRAME_SIZE], frame[FRAME_SIZE + 2];
    // An id is at most 255, so the text is at most "<255:", well inside the buffer.
    std::snprintf(text, sizeof text, "<%d:", id);
    std::snprintf(frame, sizeof frame, "%s%c#", text, calculateChecksum(text));
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", frame);
    char error[256];
    int n = 0;
    int rc = tty_write_string(portFd, frame, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
        return false;
    }
    // The read below needs room for at least one byte plus the terminator.
    if (size < 2) return false;
    // Reads at most size-1 bytes, up to and including '#', so one byte is always left for the
    // terminator.
    rc = zant_tty_detail::readSectionBounded(portFd, value, size - 1, '#', geminiTimeout, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading from device %s (%d)", error, rc);
        return false;
    }
    // n counts the '#', which the terminator overwrites: reply "800#" with n = 4 becomes "800". An
    // empty read gives an empty string.
    value[n > 0 ? n - 1 : 0] = '\0';
    (void)tty_drain_input(portFd);
    MOUNT_LOG(Logger::DBG_DEBUG, "RES: <%s>", value);
    return true;
}

bool LX200Gemini::setGeminiProperty(uint8_t id, const char* value) {
    char text[FRAME_SIZE], frame[FRAME_SIZE + 2];
    // The value is cut so that the command text keeps within 15 characters.
    std::snprintf(text, sizeof text, ">%d:%s", id, value);
    // The checksum is taken over the text as cut, so it matches the bytes that actually go out.
    std::snprintf(frame, sizeof frame, "%s%c#", text, calculateChecksum(text));
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", frame);
    int n = 0;
    // No reply is read. Success means only that the whole frame was written.
    const int rc = tty_write_string(portFd, frame, &n);
    if (rc != TTY_OK) {
        char error[256];
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
        return false;
    }
    (void)tty_drain_input(portFd);
    return true;
}

bool LX200Gemini::SetTrackMode(uint8_t mode) {
    MOUNT_LOG(Logger::DBG_DEBUG, "Setting track mode");  // nothing failed
    char value[8];
    // The mode is offset by 131 and sent as the value of property 130: mode 0 sends "131" and mode
    // 2 sends "133". Even the largest result, 386, fits the buffer.
    std::snprintf(value, sizeof value, "%d", mode + 131);
    // In simulation nothing is sent and the change counts as done.
    return isSimulation() || setGeminiProperty(130, value);
}

bool LX200Gemini::SetTrackEnabled(bool enabled) {
    // Turning tracking on or off wakes or sleeps the mount. The sleep flag makes ReadScopeStatus
    // stop polling the controller.
    return enabled ? wakeupMount() : sleepMount();
}

bool LX200Gemini::Connect() {
    // The framing is asked for on TCP and stays on for the process.
    if (same(getActiveConnectionName(), "CONNECTION_TCP")) tty_set_gemini_udp_format(1);
    return ZANT::DefaultDevice::Connect();
}

// ---------------------------------------------------------------------------------------------
// Properties

bool LX200Gemini::initProperties() {
    LX200Telescope::initProperties();
    const char* dev = getDeviceName();

    // Park() maps these indexes to its commands: 0 home, 1 start-up position, 2 zenith.
    IUFillSwitch(&parkSettingsS[0], "HOME", "Home", SWITCH_ON);
    IUFillSwitch(&parkSettingsS[1], "STARTUP", "Startup", SWITCH_OFF);
    IUFillSwitch(&parkSettingsS[2], "ZENITH", "Zenith", SWITCH_OFF);
    IUFillSwitchVector(&parkSettingsProperty, parkSettingsS, 3, dev, "PARK_SETTINGS", "Park Settings",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60, STATE_IDLE);

    // The handshake maps these indexes to its reply to a 'b' prompt: 1 warm, 2 restart, any other
    // index cold.
    IUFillSwitch(&startupModeS[0], "COLD_START", "Cold", SWITCH_ON);
    IUFillSwitch(&startupModeS[1], "WARM_START", "Warm", SWITCH_OFF);
    IUFillSwitch(&startupModeS[2], "WARM_RESTART", "Restart", SWITCH_OFF);
    IUFillSwitchVector(&startupModeProperty, startupModeS, 3, dev, "STARTUP_MODE", "Startup Mode",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60, STATE_IDLE);

    // One row per speed control. The rows follow the same order as the vector list and the id list
    // in updateProperties, so all three lists must change together.
    struct Speed {
        INumber* element;
        INumberVectorProperty* vector;
        const char* vectorName;
        const char* vectorLabel;
        const char* group;
        const char* name;
        const char* label;
        double min, max, step, value;
    } speeds[] = {
        {manualSlewingSpeedN, &manualSlewingSpeedProperty, "MANUAL_SLEWING_SPEED", "Manual Slewing Speed",
         MOTION_TAB, "MANUAL_SLEWING_SPEED", "Manual Slewing Speed", 20, 2000, 10, 800},
        {gotoSlewingSpeedN, &gotoSlewingSpeedProperty, "GOTO_SLEWING_SPEED", "Goto Slewing Speed", MOTION_TAB,
         "GOTO_SLEWING_SPEED", "Goto Slewing Speed", 20, 2000, 10, 800},
        {moveSpeedN, &moveSpeedProperty, "MOVE_SLEWING_SPEED", "Move Slewing Speed", MOTION_TAB, "MOVE_SPEED",
         "Move Speed", 20, 2000, 10, 10},
        {guidingSpeedN, &guidingSpeedProperty, "GUIDING_SLEWING_SPEED", "Guiding Slewing Speed", GUIDE_TAB,
         "GUIDING_SPEED", "Guiding Speed", 0.2, 0.8, 0.1, 0.5},
        {centeringSpeedN, &centeringSpeedProperty, "CENTERING_SLEWING_SPEED", "Centering Slewing Speed",
         MOTION_TAB, "CENTERING_SPEED", "Centering Speed", 20, 2000, 10, 10},
    };
    // Each speed vector holds exactly one element, which setSpeed reads as np[0].
    for (const auto& s : speeds) {
        IUFillNumber(s.element, s.name, s.label, "%g", s.min, s.max, s.step, s.value);
        IUFillNumberVector(s.vector, s.element, 1, dev, s.vectorName, s.vectorLabel, s.group, IP_RW, 0,
                           STATE_IDLE);
    }

    // The framework's track modes, renamed in place to Gemini's order.
    static const char* const modes[4][2] = {{"TRACK_SIDEREAL", "Sidereal"},
                                            {"TRACK_CUSTOM", "King"},
                                            {"TRACK_LUNAR", "Lunar"},
                                            {"TRACK_SOLAR", "Solar"}};
    // Bounded by nsp, so a base property with fewer than four switches is not overrun. Only names
    // and labels change, and the first switch is left on.
    for (int i = 0; i < 4 && i < trackModeProperty.nsp; ++i) {
        ISwitch& s = trackModeProperty.sp[i];
        std::snprintf(s.name, sizeof s.name, "%s", modes[i][0]);
        std::snprintf(s.label, sizeof s.label, "%s", modes[i][1]);
        s.s = i == 0 ? SWITCH_ON : SWITCH_OFF;
    }
    return true;
}

void LX200Gemini::ISGetProperties(const char* dev) {
    LX200Telescope::ISGetProperties(dev);
    if (dev && !same(dev, getDeviceName())) return;
    // Restores the start-up mode saved in the configuration. An index outside the three switches
    // is ignored, and the property is defined here only when a stored choice was found.
    int stored = -1;
    if (IUGetConfigOnSwitch(getDeviceName(), startupModeProperty.name, &stored) == 0 && stored >= 0 &&
        stored < startupModeProperty.nsp) {
        IUResetSwitch(&startupModeProperty);
        startupModeS[stored].s = SWITCH_ON;
        defineSwitch(&startupModeProperty);
    }
}

bool LX200Gemini::updateProperties() {
    LX200Telescope::updateProperties();
    INumberVectorProperty* const speeds[5] = {&manualSlewingSpeedProperty, &gotoSlewingSpeedProperty,
                                              &moveSpeedProperty, &guidingSpeedProperty,
                                              &centeringSpeedProperty};
    if (isConnected() && isSimulation()) {
        // No controller to read: the speeds show the values they hold, the state stays as it is.
        defineSwitch(&parkSettingsProperty);
        for (auto* vp : speeds) defineNumber(vp);
    } else if (isConnected()) {
        defineSwitch(&parkSettingsProperty);
        // Native ids, in the order of speeds: manual 120, goto 140, move 145, guiding 150,
        // centering 170.
        const uint8_t ids[5] = {120, 140, 145, 150, 170};
        for (int i = 0; i < 5; ++i) {
            char reply[SPEED_REPLY_SIZE] = "";
            // A speed that cannot be read leaves its property undefined rather than showing the
            // default.
            if (!getGeminiProperty(ids[i], reply, sizeof reply)) continue;
            double value = 0;
            unsigned whole = 0;
            // Guiding (150) is fractional and parsed as a double. The others are parsed as whole
            // numbers, and the comma expression copies whole into value only when the scan
            // succeeded.
            const bool parsed = ids[i] == 150
                                    ? std::sscanf(reply, "%lf", &value) == 1
                                    : std::sscanf(reply, "%u", &whole) == 1 && ((value = whole), true);
            if (!parsed) continue;
            speeds[i]->np[0].value = value;
            defineNumber(speeds[i]);
        }
        // Parking is read first because updateMovementState uses lastParkingState to decide
        // whether a stopped mount shows as parked.
        updateParkingState();
        updateMovementState();
    } else {
        // The start-up mode is left alone here: it is chosen for the next connection.
        deleteProperty(parkSettingsProperty.name);
        for (auto* vp : speeds) deleteProperty(vp->name);
    }
    return true;
}

bool LX200Gemini::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (same(dev, getDeviceName())) {
        if (same(name, startupModeProperty.name)) {
            // The new mode is only stored. It is sent when a later handshake meets the 'b' prompt.
            if (IUUpdateSwitch(&startupModeProperty, states, names, n) < 0) return false;
            startupModeProperty.s = STATE_OK;
            if (isConnected())
                MOUNT_LOG(Logger::DBG_SESSION, "Startup mode will take effect on future connections.");
            IDSetSwitch(&startupModeProperty, nullptr);
            return true;
        }
        if (same(name, parkSettingsProperty.name)) {
            // The choice is only stored and is read at the next Park().
            if (IUUpdateSwitch(&parkSettingsProperty, states, names, n) < 0) return false;
            parkSettingsProperty.s = STATE_OK;
            IDSetSwitch(&parkSettingsProperty, nullptr);
            return true;
        }
    }
    return LX200Telescope::ISNewSwitch(dev, name, states, names, n);
}

bool LX200Gemini::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    // Only the first value is used. An update with no values goes to the base class.
    if (same(dev, getDeviceName()) && n >= 1) {
        const double v = values[0];
        if (same(name, manualSlewingSpeedProperty.name))
            return setSpeed(manualSlewingSpeedProperty, 120, v, "Trying to set manual slewing speed of: %f",
                            "Error setting manual slewing speed", "Manual slewing speed set to %f");
        if (same(name, gotoSlewingSpeedProperty.name))
            return setSpeed(gotoSlewingSpeedProperty, 140, v, "Trying to set goto slewing speed of: %f",
                            "Error setting goto slewing speed", "Goto slewing speed set to %f");
        if (same(name, moveSpeedProperty.name))
            return setSpeed(moveSpeedProperty, 145, v, "Trying to set move speed of: %f",
                            "Error setting move speed", "Move speed set to %f");
        if (same(name, guidingSpeedProperty.name))
            return setSpeed(guidingSpeedProperty, 150, v, "Trying to set guiding speed of: %f",
                            "Error setting guiding speed", "Guiding speed set to %f");
        if (same(name, centeringSpeedProperty.name))
            return setSpeed(centeringSpeedProperty, 170, v, "Trying to set centering speed of: %f",
                            "Error setting centering speed", "Centering speed set to %f");
    }
    return LX200Telescope::ISNewNumber(dev, name, values, names, n);
}

// The log and message texts are this file's own, each with one number.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
bool LX200Gemini::setSpeed(INumberVectorProperty& vp, uint8_t id, double value, const char* trying,
                           const char* failed, const char* done) {
    // Each speed vector holds a single element, whose limits are the ones set in initProperties.
    INumber& e = vp.np[0];
    // A value the controller cannot take never goes out.
    if (!std::isfinite(value) || value < e.min || value > e.max) {
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, "%s refused: it must lie between %g and %g.", vp.label, e.min, e.max);
        return false;
    }
    MOUNT_LOG(Logger::DBG_DEBUG, trying, value);
    char text[FRAME_SIZE];
    // Guiding keeps one decimal and the others are rounded to whole numbers: 0.5 goes out as "0.5"
    // and 812.4 as "812".
    std::snprintf(text, sizeof text, id == 150 ? "%1.1f" : "%2.0f", value);
    // In simulation nothing is sent, but the value is still accepted and shown.
    if (!isSimulation() && !setGeminiProperty(id, text)) {
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, "%s", failed);
        return false;
    }
    vp.s = STATE_OK;
    e.value = value;
    // The range check keeps the %f text short: "Manual slewing speed set to 2000.000000" is 39
    // characters.
    char message[64];
    std::snprintf(message, sizeof message, done, value);
    IDSetNumber(&vp, "%s", message);
    return true;
}
#pragma GCC diagnostic pop

bool LX200Gemini::saveConfigItems(FILE* fp) {
    LX200Telescope::saveConfigItems(fp);
    // The speeds are not stored here. updateProperties reads them from the controller on each
    // connection.
    IUSaveConfigSwitch(fp, &startupModeProperty);
    IUSaveConfigSwitch(fp, &parkSettingsProperty);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Connection and start-up

bool LX200Gemini::checkConnection() {
    // Starts a handshake with no mode commands sent yet.
    return checkConnection(0);
}

bool LX200Gemini::checkConnection(int modeCommandsSent) {
    if (isSimulation()) return true;
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%#02X>", ACK_BYTE);
    (void)tcflush(portFd, TCIFLUSH);
    char error[256];
    int n = 0;
    int rc = tty_write(portFd, &ACK_BYTE, 1, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
        return false;
    }
    char reply[8] = {};
    rc = tty_read_section(portFd, reply, '#', geminiTimeout, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading from device %s (%d)", error, rc);
        MOUNT_LOG(Logger::DBG_SESSION, "Connection check failed: ACK got %s.",
                  lx200::describeBytes(reply, n > 0 ? static_cast<std::size_t>(n) : 0).c_str());
        return false;
    }
    (void)tcflush(portFd, TCIFLUSH);
    MOUNT_LOG(Logger::DBG_DEBUG, "RES: <%s>", reply);

    switch (reply[0]) {
        case 'A':
            MOUNT_LOG(Logger::DBG_DEBUG, "Startup complete with Alt-Az mount selected.");
            return true;
        case 'B':
            MOUNT_LOG(Logger::DBG_DEBUG, "Initial startup message is being displayed.");
            return true;
        case 'G':
            // Once start-up is complete on an equatorial mount, park and movement state are read
            // at once, so the client sees them from the moment of connection.
            updateParkingState();
            updateMovementState();
            MOUNT_LOG(Logger::DBG_DEBUG, "Startup complete with equatorial mount selected.");
            return true;
        case 'S':
            MOUNT_LOG(Logger::DBG_DEBUG, "Cold start in progress.");
            return true;
        case 'b': {
            MOUNT_LOG(Logger::DBG_DEBUG, "Mount is waiting for selection of the startup mode.");
            // Each 'b' answer costs one mode command. With the limit of 3, at most three commands
            // and four ACK exchanges happen before the check fails.
            if (modeCommandsSent >= MAX_MODE_COMMANDS) {
                MOUNT_LOG(Logger::DBG_ERROR,
                          "The mount still waits for the startup mode after %d mode commands; giving up.",
                          modeCommandsSent);
                return false;
            }
            const int mode = IUFindOnSwitchIndex(&startupModeProperty);
            // -1, meaning no switch is on, also selects cold start.
            const char* command = mode == 1 ? "bW#" : mode == 2 ? "bR#" : "bC#";
            MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", command);
            rc = tty_write(portFd, command, commandLength(command), &n);
            if (rc != TTY_OK) {
                tty_error_msg(rc, error, sizeof error);
                MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
                return false;
            }
            (void)tcflush(portFd, TCIFLUSH);
            // A fresh ACK shows whether the mode was taken. Another 'b' repeats this step with the
            // count raised by one.
            return checkConnection(modeCommandsSent + 1);
        }
        default:
            // Any other reply letter still counts as a live controller.
            return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Queries and status
//
// Flushes around these exchanges drop input only: flushing the output would discard a command
// written just before that has not left the port yet.

bool LX200Gemini::queryByte(const char* command, char* reply) {
    // For one-byte answers that carry no '#' terminator.
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", command);
    (void)tcflush(portFd, TCIFLUSH);
    char error[256];
    int n = 0;
    int rc = tty_write(portFd, command, commandLength(command), &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
        return false;
    }
    // Reads exactly one byte. The flush afterwards drops anything that follows it, so it cannot
    // leak into the next reply.
    rc = tty_read(portFd, reply, 1, geminiTimeout, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading from device %s (%d)", error, rc);
        return false;
    }
    (void)tcflush(portFd, TCIFLUSH);
    MOUNT_LOG(Logger::DBG_DEBUG, "RES: <%c>", *reply);
    return true;
}

LX200Gemini::MovementState LX200Gemini::getMovementState() {
    char c = 0;
    // The failure is kept in the member so callers can tell a failed query from a real
    // MOVEMENT_NONE.
    lastMovementQueryFailed = !queryByte(":Gv#", &c);
    if (lastMovementQueryFailed) return MOVEMENT_NONE;
    switch (c) {
        case 'T':
            return MOVEMENT_TRACKING;
        case 'G':
            return MOVEMENT_GUIDING;
        case 'C':
            return MOVEMENT_CENTERING;
        case 'S':
            return MOVEMENT_SLEWING;
        case '!':
            return MOVEMENT_STALLED;
        default:
            return MOVEMENT_NONE;
    }
}

bool LX200Gemini::readParkingState(ParkingState& state) {
    char c = 0;
    if (!queryByte(":h?#", &c)) return false;
    // '1' means parked and '2' means parking. Any other byte counts as not parked.
    state = c == '1' ? PARK_STATE_PARKED : c == '2' ? PARK_STATE_PARKING : PARK_STATE_NOT_PARKED;
    return true;
}

LX200Gemini::ParkingState LX200Gemini::getParkingState() {
    ParkingState state = PARK_STATE_NOT_PARKED;
    (void)readParkingState(state);
    return state;
}

void LX200Gemini::updateParkingState() {
    ParkingState state = PARK_STATE_NOT_PARKED;
    // A query that failed tells nothing about the park.
    if (!readParkingState(state)) return;
    // SetParked runs only on a change to parked or not parked. PARKING is recorded but leaves the
    // park property as it was.
    if (state != lastParkingState) {
        if (state == PARK_STATE_NOT_PARKED) SetParked(false);
        if (state == PARK_STATE_PARKED) SetParked(true);
    }
    lastParkingState = state;
}

void LX200Gemini::updateMovementState() {
    const MovementState state = getMovementState();
    if (lastMovementQueryFailed) return;
    switch (state) {
        case MOVEMENT_NONE:
            // A stopped mount shows as parked when the last park query said parked.
            setTrackState(lastParkingState == PARK_STATE_PARKED ? MOUNT_PARKED : MOUNT_IDLE);
            break;
        case MOVEMENT_TRACKING:
        case MOVEMENT_GUIDING:
            setTrackState(MOUNT_TRACKING);
            break;
        case MOVEMENT_CENTERING:
        case MOVEMENT_SLEWING:
            setTrackState(MOUNT_SLEWING);
            break;
        case MOVEMENT_STALLED:
            setTrackState(MOUNT_IDLE);
            break;
    }
}

void LX200Gemini::setTrackState(TelescopeStatus status) {
    // Only the stored status changes. No client is notified here.
    if (mountStatus != status) mountStatus = status;
}

bool LX200Gemini::isSlewComplete() {
    const MovementState state = getMovementState();
    // A failed query never counts as complete. Otherwise the result rests on the enumerators'
    // declared order: states ordered before MOVEMENT_CENTERING count as done.
    return !lastMovementQueryFailed && state < MOVEMENT_CENTERING;
}

bool LX200Gemini::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) return LX200Telescope::ReadScopeStatus();
    // A sleeping mount is not queried: the coordinates keep their last values and the poll still
    // reports success.
    if (mountSleeping) return true;

    if (mountStatus == MOUNT_PARKING) {
        // The movement query must not turn a running park into a slew. The park ends when the
        // controller says parked, or when the mount stops and no longer reports a park running.
        updateParkingState();
        bool ended = lastParkingState == PARK_STATE_PARKED;
        // While the controller still says parking, the stop test is skipped, so a pause in the
        // park motion cannot end the park early.
        if (!ended && lastParkingState != PARK_STATE_PARKING) ended = isSlewComplete();
        if (ended) {
            if (!isParked()) SetParked(true);
            (void)sleepMount();
            // Returns before reading coordinates from a mount that has just been put to sleep.
            return true;
        }
    } else if (mountStatus == MOUNT_SLEWING) {
        // Refreshes the shown status first. isSlewComplete then sends its own query, so each
        // slewing poll asks the controller twice.
        updateMovementState();
        if (isSlewComplete()) {
            IUResetSwitch(&slewRateProperty);
            // The slew rate goes back to its second switch once the slew ends.
            if (slewRateProperty.nsp > 1) slewRateProperty.sp[1].s = SWITCH_ON;
            IDSetSwitch(&slewRateProperty, nullptr);
            mountStatus = MOUNT_TRACKING;
            MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
        }
    }

    // Either read failing fails the poll. When RA fails, DEC is not asked for.
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading RA/DEC.");
        return false;
    }
    NewRaDec(currentRA, currentDE);
    // The pier side is refreshed after every successful coordinate read.
    syncSideOfPier();
    return true;
}

void LX200Gemini::syncSideOfPier() {
    const char* command = ":Gm#";
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", command);
    (void)tcflush(portFd, TCIFLUSH);
    char error[256];
    int n = 0;
    int rc = tty_write(portFd, command, commandLength(command), &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
        return;
    }
    char reply[8] = {};
    rc = tty_read_section(portFd, reply, '#', geminiTimeout, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading from device %s (%d)", error, rc);
        return;
    }
    // Strips the '#'. An empty read leaves an empty reply, which falls into the default sides
    // below.
    reply[n > 0 ? n - 1 : 0] = '\0';
    (void)tcflush(portFd, TCIFLUSH);

    // The hour angle is LST minus RA, wrapped by rangeHA. LST is taken from location element 1.
    const double lst = get_local_sidereal_time(locationProperty.np[1].value);
    const double ha = rangeHA(lst - currentRA);
    TelescopePierSide side = SIDE_WEST;
    // Within 5 hours of the meridian the reply letter is taken as it is, beyond 7 hours its sense
    // is reversed, and in between the sign of the hour angle decides. For example, ha 6 gives
    // east, ha -6 gives west, and ha 8 with reply 'W' gives east.
    if (ha >= -5.0 && ha <= 5.0)
        side = reply[0] == 'E' ? SIDE_EAST : SIDE_WEST;
    else if (ha <= -7.0 || ha >= 7.0)
        side = reply[0] == 'W' ? SIDE_EAST : SIDE_WEST;
    else
        side = ha > 0 ? SIDE_EAST : SIDE_WEST;
    MOUNT_LOG(Logger::DBG_DEBUG, "RES: <%s>, lst %f, ha %f, pierSide %d", reply, lst, ha, side);
    setPierSide(side);
}

// ---------------------------------------------------------------------------------------------
// Sleep, wake and park

bool LX200Gemini::sendWithZero(const char* command) {
    // Logged even in simulation, so the command sequence stays visible without a port.
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", command);
    if (isSimulation()) return true;  // no port is open
    (void)tcflush(portFd, TCIFLUSH);
    int n = 0;
    // The terminating zero goes out as part of the command.
    const int rc = tty_write(portFd, command, commandLength(command), &n);
    if (rc != TTY_OK) {
        char error[256];
        tty_error_msg(rc, error, sizeof error);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", error, rc);
        return false;
    }
    (void)tcflush(portFd, TCIFLUSH);
    return true;
}

bool LX200Gemini::sleepMount() {
    // The sleep flag changes only when the command was written.
    if (!sendWithZero(":hN#")) return false;
    mountSleeping = true;
    MOUNT_LOG(Logger::DBG_SESSION, "Mount is sleeping...");
    return true;
}

bool LX200Gemini::wakeupMount() {
    if (!sendWithZero(":hW#")) return false;
    // The flag clears only on a successful write, so a failed wake leaves polling paused.
    mountSleeping = false;
    MOUNT_LOG(Logger::DBG_SESSION, "Mount is awake...");
    return true;
}

bool LX200Gemini::Park() {
    // -1, meaning no switch is on, falls through to the home command below.
    const int choice = IUFindOnSwitchIndex(&parkSettingsProperty);
    if (isSimulation()) {
        // The base class's simulated mount slews to the chosen position and ends the park there:
        // the zenith, or the pole for home and the start-up position.
        if (choice == 2) {
            // Zenith: RA equals the local sidereal time and DEC equals location element 0.
            targetRA = get_local_sidereal_time(locationProperty.np[1].value);
            targetDE = locationProperty.np[0].value;
        } else {
            aimSimulatedParkAtPole();
        }
        parkProperty.s = STATE_BUSY;
        mountStatus = MOUNT_PARKING;
        return true;
    }
    // Index 1 (start-up position) sends ":hC#", index 2 (zenith) sends ":hZ#", and any other index
    // (home) sends ":hP#".
    const char* command = choice == 1 ? ":hC#" : choice == 2 ? ":hZ#" : ":hP#";
    if (!sendWithZero(command)) return false;
    parkProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    // Reads the park state at once, so a controller already reporting parking or parked is
    // recorded before the next poll.
    updateParkingState();
    return true;
}

bool LX200Gemini::UnPark() {
    if (isSimulation()) {
        // In simulation the unpark needs no wake and ends at once in tracking.
        SetParked(false);
        mountStatus = MOUNT_TRACKING;
        return true;
    }
    // A mount that did not wake would stay asleep while the client sees it tracking.
    if (!wakeupMount()) return false;
    SetParked(false);
    // Already shown unparked: only a controller that says otherwise changes that again.
    lastParkingState = PARK_STATE_NOT_PARKED;
    mountStatus = MOUNT_TRACKING;
    // If the controller still reports parked, the change away from NOT_PARKED makes
    // SetParked(true) restore the park.
    updateParkingState();
    return true;
}
