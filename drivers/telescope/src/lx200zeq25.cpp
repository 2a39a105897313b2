// LX200ZEQ25: the ZEQ25 family's own exchanges (model, rates, home, guide rate, slew, time and
// site forms, motion, pulses) and the pieces the iOptron family shares: handshake, standard
// procedure and simulator step.
#include "lx200zeq25.h"

#include <libnova/julian_day.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

using ZANT::Logger;

#define ID_LOG(id, level, ...) Logger::getInstance().print((id).device, (level), (id).unit, __LINE__, __VA_ARGS__)
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

// Pause between handshake attempts, spent only before the second and later tries.
constexpr int RETRY_PAUSE_MS = 50;
// Pause on each side of the input drain after a one-byte status reply, so late bytes arrive before
// the drain and the next command goes out only after it.
constexpr int SETTLE_MS = 10;
constexpr int HANDSHAKE_TRIES = 2;
// Simulated tracking in degrees per second: 3600 s gives about 15.04 degrees, which simulatorStep
// turns into about 1.0027 hours of RA.
constexpr double SIM_TRACK_DEG_PER_S = 0.004178;
// Largest pulse length that fits the four digits of the pulse command.
constexpr int PULSE_MAX_MS = 9999;
// Size of each text buffer that fs_sexa writes into here.
constexpr int TEXT_SIZE = 64;

void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Null-safe equality test: false when either pointer is null, so a property event without a device
// or name never matches.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Wraps any hour value into [0, 24): for example -1.5 gives fmod -1.5, then 22.5, and 25 gives 1.
// The final test maps a sum that rounds up to exactly 24.0 (a tiny negative plus 24) back to 0.
double rangeHours(double hours) {
    double r = std::fmod(hours, 24.0);
    if (r < 0) r += 24.0;
    return r >= 24.0 ? 0.0 : r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The family's shared pieces

namespace ioptron {

// The caller's wait in seconds, capped at the LX200 driver's configured timeout, so no exchange
// here waits longer than that.
int replyTimeout(int seconds) {
    return std::min(seconds, getLX200Timeout());
}

void logTtyError(const Identity& id, int code) {
    char text[2048];
    tty_error_msg(code, text, sizeof text);
    ID_LOG(id, Logger::DBG_ERROR, "%s", text);
}

// Reads up to a '#' into buf and always terminates it; only size - 1 bytes may be read, so the
// terminator has room (size must be at least 1). With reply[8], "V1.00#" is 6 bytes and fits; a
// longer reply is cut at 7.
int readSection(int fd, char* buf, std::size_t size, int seconds, int* n) {
    *n = 0;
    const int rc = zant_tty_detail::readSectionBounded(fd, buf, size - 1, '#', replyTimeout(seconds), n);
    buf[*n] = '\0';
    return rc;
}

// Sends :V# up to HANDSHAKE_TRIES times and succeeds only on the exact reply "V1.00#"; a write
// failure or read error moves on to the next try. After the last failed try, one session line
// reports what that try read.
bool handshake(int fd, const Identity& id, const char* maker) {
    ID_LOG(id, Logger::DBG_DEBUG, "Initializing %s using :V# CMD...", maker);
    std::string got = "nothing";  // what the last attempt read, for the failure line
    for (int attempt = 0; attempt < HANDSHAKE_TRIES; ++attempt) {
        if (attempt > 0) pauseMs(RETRY_PAUSE_MS);
        int n = 0;
        int rc = tty_write_string(fd, ":V#", &n);
        if (rc != TTY_OK) {
            logTtyError(id, rc);
            got = "nothing (the command could not be written)";
            continue;
        }
        char reply[8];
        rc = readSection(fd, reply, sizeof reply, 3, &n);
        // Recorded before the error check, so even a partial or timed-out reply shows up in the
        // failure line.
        got = lx200::describeBytes(reply, static_cast<std::size_t>(n));
        if (rc != TTY_OK) {
            logTtyError(id, rc);
            continue;
        }
        ID_LOG(id, Logger::DBG_DEBUG, "RES (%s)", reply);
        if (std::strcmp(reply, "V1.00#") == 0) return true;
    }
    ID_LOG(id, Logger::DBG_SESSION, "Connection check failed: :V# got %s, expected \"V1.00#\".", got.c_str());
    return false;
}

// Writes a command whose answer is one status byte, and returns the tty error, -1 when no byte
// came or the byte is '0', or 0 for any other byte. Any bytes after the status are drained and
// discarded between two short pauses.
int standardProcedure(int fd, const char* command, const Identity& id) {
    ID_LOG(id, id.verbose, "CMD <%s>", command);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    char status = 0;
    rc = tty_read(fd, &status, 1, replyTimeout(5), &n);
    pauseMs(SETTLE_MS);
    (void)tty_drain_input(fd);
    pauseMs(SETTLE_MS);
    // A write that succeeded but a read that returned no byte still fails, as -1, when tty_read
    // itself reported no error.
    if (n != 1) return rc != TTY_OK ? rc : -1;
    ID_LOG(id, id.verbose, "RES <%c>", status);
    if (status == '0') {
        ID_LOG(id, id.verbose, "CMD <%s> failed.", command);
        return -1;
    }
    ID_LOG(id, id.verbose, "CMD <%s> successful.", command);
    return 0;
}

// Fire-and-forget write; input is drained only when the write succeeded, and the return value is
// the tty code alone.
int sendWithoutReply(int fd, const char* command, const Identity& id) {
    ID_LOG(id, Logger::DBG_DEBUG, "CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    if (rc == TTY_OK) (void)tty_drain_input(fd);
    return rc;
}

// Advances the simulated position by the wall-clock time since the previous call, stored in
// lastTime; 0 there marks the first call, which moves nothing. It returns true only when both axes
// reach the target in the same call.
bool simulatorStep(double& ra, double& dec, double targetRA, double targetDE, bool moving, bool tracking,
                   double& lastTime) {
    const double now = ZANT::clockNow();
    if (lastTime == 0) lastTime = now;
    const double dt = now > lastTime ? now - lastTime : 0.0;  // a clock set back counts as no time
    lastTime = now;
    bool arrived = false;
    if (moving) {
        // One degree a second on each axis; the same dt bounds the hours of RA and the degrees of DEC.
        bool raArrived = false;
        // Once an axis is within one step it snaps to its target, so it never overshoots. An axis
        // already on target stays within dt, even when dt is 0, so later calls keep reporting
        // arrival.
        if (std::fabs(targetRA - ra) <= dt) {
            ra = targetRA;
            raArrived = true;
        } else {
            // With dt 0.5 s, RA moves 0.5 / 15 = 0.0333 hours and DEC 0.5 degrees.
            ra += targetRA > ra ? dt / 15.0 : -dt / 15.0;
        }
        if (std::fabs(targetDE - dec) <= dt) {
            dec = targetDE;
            // Arrival needs DEC to snap in this call and RA in this same call; DEC snapping alone
            // returns false.
            arrived = raArrived;
        } else {
            dec += targetDE > dec ? dt : -dt;
        }
    } else if (tracking) {
        ra += dt * SIM_TRACK_DEG_PER_S / 15.0;
    }
    // RA is wrapped after every step, so a slew or tracking past 24 h starts again at 0.
    ra = rangeHours(ra);
    return arrived;
}

}  // namespace ioptron

// ---------------------------------------------------------------------------------------------
// LX200ZEQ25

namespace {
// Labels for the slew-rate switches by index; the mount's rate codes are index + 1, as SetSlewRate
// and getBasicData use them.
constexpr const char* SLEW_RATE_LABELS[9] = {"1x", "2x", "8x", "16x", "64x", "128x", "256x", "512x", "MAX"};
constexpr int INITIAL_SLEW_RATE = 4;  // "64x"
constexpr int ZEQ25_CUSTOM_TRACK = 4;  // the controller's code of the custom track mode

struct MountModel {
    const char* reply;
    const char* line;
};
// Maps each :MountInfo# reply to its log line; a reply not listed logs an unknown mount.
constexpr MountModel MODELS[] = {{"8407", "Detected iEQ45/iEQ30 Mount."},
                                 {"8497", "Detected iEQ45 AA Mount."},
                                 {"8408", "Detected ZEQ25 Mount."},
                                 {"8498", "Detected SmartEQ Mount."}};
}  // namespace

LX200ZEQ25::LX200ZEQ25() {
    setVersion(1, 4);
    lx200Features = LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(0x13F, 9);
}

const char* LX200ZEQ25::getDefaultName() {
    return "ZEQ25";
}

ioptron::Identity LX200ZEQ25::identity() {
    // Bundles device name, unit tag and debugLevel; debugLevel becomes the level that ID_LOG lines
    // use as id.verbose.
    return {getDeviceName(), "lx200zeq25", debugLevel};
}

bool LX200ZEQ25::initProperties() {
    LX200Generic::initProperties();
    // Renames at most nine switches, as many as SLEW_RATE_LABELS holds. strncpy leaves an overlong
    // label unterminated, so the last byte is set to '\0' by hand.
    for (int i = 0; i < slewRateProperty.nsp && i < 9; ++i) {
        char* label = slewRateProperty.sp[i].label;
        std::strncpy(label, SLEW_RATE_LABELS[i], sizeof slewRateProperty.sp[i].label - 1);
        label[sizeof slewRateProperty.sp[i].label - 1] = '\0';
        slewRateProperty.sp[i].s = i == INITIAL_SLEW_RATE ? SWITCH_ON : SWITCH_OFF;
    }
    // PARKDATA_NONE: the park position lives in the park axis values set in getBasicData and the
    // SetPark methods, not in separate park data.
    SetParkDataType(PARKDATA_NONE);
    const char* dev = getDeviceName();
    IUFillSwitch(&homeS[0], "Home", "", SWITCH_OFF);
    IUFillSwitchVector(&homeProperty, homeS, 1, dev, "Home", "Home", MAIN_CONTROL_TAB, IP_RW, ISR_ATMOST1, 0,
                       STATE_IDLE);
    // Guide rate as a fraction of sidereal, limited to 0.1 to 0.9 in steps of 0.1, starting at
    // 0.5; ISNewNumber rejects values outside these limits.
    IUFillNumber(&guideRateN[0], "GUIDE_RATE", "x Sidereal", "%g", 0.1, 0.9, 0.1, 0.5);
    IUFillNumberVector(&guideRateProperty, guideRateN, 1, dev, "GUIDE_RATE", "Guiding Rate", MOTION_TAB, IP_RW, 0,
                       STATE_IDLE);
    return true;
}

bool LX200ZEQ25::updateProperties() {
    LX200Generic::updateProperties();
    // The home and guide-rate properties exist for clients only while connected; a disconnect
    // removes them.
    if (isConnected()) {
        defineSwitch(&homeProperty);
        defineNumber(&guideRateProperty);
    } else {
        deleteProperty(homeProperty.name);
        deleteProperty(guideRateProperty.name);
    }
    return true;
}

bool LX200ZEQ25::checkConnection() {
    if (isSimulation()) return true;
    return ioptron::handshake(portFd, identity(), "IOptron");
}

int LX200ZEQ25::setZEQ25StandardProcedure(int fd, const char* command) {
    return ioptron::standardProcedure(fd, command, identity());
}

// Sends a command and reads its reply in one of two ways. With section set, it reads up to '#'
// within size - 1 bytes. Otherwise it reads exactly expected bytes, so size must be at least
// expected + 1 for the terminator. A timeout still counts as success if some bytes came, but
// fixed-length mode rejects a short reply. It returns 0, a tty code or -1, and drains leftover
// input only on success.
int LX200ZEQ25::query(const char* command, char* reply, std::size_t size, int expected, bool section) {
    const ioptron::Identity id = identity();
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD <%s>", command);
    int n = 0;
    int rc = tty_write_string(portFd, command, &n);
    if (rc != TTY_OK) {
        ioptron::logTtyError(id, rc);
        return rc;
    }
    if (section) {
        rc = ioptron::readSection(portFd, reply, size, 3, &n);
    } else {
        rc = tty_read(portFd, reply, expected, ioptron::replyTimeout(3), &n);
        reply[n] = '\0';
    }
    if (rc != TTY_OK && !(rc == TTY_TIME_OUT && n > 0)) {
        ioptron::logTtyError(id, rc);
        return rc;
    }
    if (n == 0 || (!section && n < expected)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Only received #%d bytes, expected %d.", n, expected);
        return -1;
    }
    MOUNT_LOG(Logger::DBG_DEBUG, "RES (%s)", reply);
    (void)tty_drain_input(portFd);
    return 0;
}

bool LX200ZEQ25::getMountInfo() {
    if (isSimulation()) return true;
    char reply[8] = "";
    // The model code is four fixed bytes; an unknown code still counts as success, since the
    // lookup only chooses the log line.
    if (query(":MountInfo#", reply, sizeof reply, 4, false) != 0) return false;
    const char* line = "Unknown mount detected.";
    for (const auto& m : MODELS)
        if (std::strcmp(reply, m.reply) == 0) line = m.line;
    MOUNT_LOG(Logger::DBG_SESSION, "%s", line);
    return true;
}

int LX200ZEQ25::getZEQ25MoveRate() {
    // The simulator reports the checked switch as a rate code, index + 1.
    if (isSimulation()) return IUFindOnSwitchIndex(&slewRateProperty) + 1;
    char reply[3] = "";
    // A section read into 3 bytes takes a one-digit code and its '#', for example "5#"; sscanf
    // stops at the '#' and yields 5.
    if (query(":Gr#", reply, sizeof reply, 2, true) != 0) return -1;
    int rate = -1;
    if (std::sscanf(reply, "%d", &rate) != 1) return -1;
    return rate;
}

bool LX200ZEQ25::isZEQ25Parked() {
    if (isSimulation()) return isParked();
    char reply[2] = "";
    // A failed query counts as not parked.
    if (query(":AP#", reply, sizeof reply, 1, false) != 0) return false;
    return reply[0] == '1';
}

// Same exchange as standardProcedure but the result is a bool: only a status of '1' means home. A
// read error is judged only by the byte count, so a missing byte gives false.
bool LX200ZEQ25::isZEQ25Home() {
    if (isSimulation()) return true;
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "CMD <:AH#>");
    int n = 0;
    if (tty_write_string(portFd, ":AH#", &n) != TTY_OK) return false;
    char status = 0;
    (void)tty_read(portFd, &status, 1, ioptron::replyTimeout(5), &n);
    pauseMs(SETTLE_MS);
    (void)tty_drain_input(portFd);
    pauseMs(SETTLE_MS);
    if (n != 1) return false;
    ID_LOG(id, id.verbose, "RES <%c>", status);
    return status == '1';
}

int LX200ZEQ25::gotoZEQ25Home() {
    return setZEQ25StandardProcedure(portFd, ":MH#");
}

int LX200ZEQ25::setZEQ25GuideRate(double rate) {
    char command[16];
    // Rounded first, so 0.57 goes out as 57 and not as the 56.99999 its binary form holds.
    std::snprintf(command, sizeof command, ":RG%03d#", static_cast<int>(std::lround(rate * 100)));
    if (isSimulation()) {
        MOUNT_LOG(Logger::DBG_DEBUG, "CMD <%s>", command);
        return 0;
    }
    (void)tty_drain_input(portFd);
    char reply[2] = "";
    return query(command, reply, sizeof reply, 1, false);
}

int LX200ZEQ25::getZEQ25GuideRate(double* rate) {
    char reply[8] = "";
    if (isSimulation()) {
        MOUNT_LOG(Logger::DBG_DEBUG, "CMD <%s>", ":AG#");
        // Builds the reply the mount would give, for example 0.5 as " 50#", so parsing below is
        // the same in both modes.
        std::snprintf(reply, sizeof reply, "%3d#", static_cast<int>(guideRateN[0].value * 100));
    } else {
        (void)tty_drain_input(portFd);
        const int rc = query(":AG#", reply, sizeof reply, 4, false);
        if (rc != 0) return rc;
    }
    int value = 0;
    // %d skips leading spaces and stops at '#'; the literal '#' in the format does not change the
    // count of one converted field.
    if (std::sscanf(reply, "%d#", &value) != 1) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error: Malformed result (%s).", reply);
        return -1;
    }
    *rate = value / 100.0;
    return 0;
}

// Reads the mount's state once into the client properties, in this order: model, slew rate, park
// axes, park flag, home and guide rate. Each step that fails is skipped without stopping the rest.
void LX200ZEQ25::getBasicData() {
    (void)getMountInfo();

    const int rate = getZEQ25MoveRate();
    // Only codes 1 to nsp can select a switch; -1 is getZEQ25MoveRate's failure value and is
    // passed over without a warning.
    if (rate >= 1 && rate <= slewRateProperty.nsp) {
        IUResetSwitch(&slewRateProperty);
        slewRateProperty.sp[rate - 1].s = SWITCH_ON;
        slewRateProperty.s = STATE_OK;
        IDSetSwitch(&slewRateProperty, nullptr);
    } else if (rate != -1) {
        MOUNT_LOG(Logger::DBG_WARNING, "Slew rate %d from the mount is not one of 1 to %d: ignored.", rate,
                  slewRateProperty.nsp);
    }

    const double latitude = locationProperty.np[0].value;
    // The default park points at the pole: azimuth 0 in the north, 180 in the south, altitude
    // equal to latitude, for example latitude -33 gives az 180, alt -33.
    const double az = latitude >= 0 ? 0 : 180;
    // Stored park values from InitPark take priority; only without them do the defaults become the
    // current park.
    if (!InitPark()) {
        SetAxis1Park(az);
        SetAxis2Park(latitude);
    }
    SetAxis1ParkDefault(az);
    SetAxis2ParkDefault(latitude);

    const bool parked = isZEQ25Parked();
    // The park flag changes only when the mount disagrees, so an unchanged state is not set again.
    if (parked != isParked()) SetParked(parked);

    MOUNT_LOG(Logger::DBG_DEBUG, "Checking if mount is at home position...");
    // Home is only ever switched on here; a mount away from home leaves the switch as it was.
    if (isZEQ25Home()) {
        homeS[0].s = SWITCH_ON;
        homeProperty.s = STATE_OK;
        IDSetSwitch(&homeProperty, nullptr);
    }

    MOUNT_LOG(Logger::DBG_DEBUG, "Getting guiding rate...");
    double guideRate = 0;
    if (getZEQ25GuideRate(&guideRate) == 0) {
        guideRateN[0].value = guideRate;
        IDSetNumber(&guideRateProperty, nullptr);
    }
}

bool LX200ZEQ25::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    // Any write to the home switch starts the home check, whatever switch states the client sent.
    // A busy result is finished later by ReadScopeStatus when the mount reports home.
    if (same(dev, getDeviceName()) && same(name, homeProperty.name)) {
        if (isZEQ25Home()) {
            MOUNT_LOG(Logger::DBG_WARNING, "Telescope is already homed.");
            homeS[0].s = SWITCH_ON;
            homeProperty.s = STATE_OK;
        } else if (gotoZEQ25Home() == 0) {
            homeProperty.s = STATE_BUSY;
            MOUNT_LOG(Logger::DBG_SESSION, "Slewing to home position.");
        } else {
            homeProperty.s = STATE_ALERT;
            MOUNT_LOG(Logger::DBG_ERROR, "Error slewing to home position.");
        }
        IDSetSwitch(&homeProperty, nullptr);
        return true;
    }
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

bool LX200ZEQ25::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (same(dev, getDeviceName()) && same(name, guideRateProperty.name)) {
        // A value outside the property's limits is refused without reaching the mount.
        if (IUUpdateNumber(&guideRateProperty, values, names, n) < 0) {
            guideRateProperty.s = STATE_ALERT;
            IDSetNumber(&guideRateProperty, "Guide rate refused: it must lie between %g and %g.",
                        guideRateN[0].min, guideRateN[0].max);
            return false;
        }
        // The property keeps the new value even when the mount rejects it; only the state turns to
        // alert.
        guideRateProperty.s = setZEQ25GuideRate(guideRateN[0].value) == 0 ? STATE_OK : STATE_ALERT;
        IDSetNumber(&guideRateProperty, nullptr);
        return true;
    }
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

bool LX200ZEQ25::SetSlewRate(int index) {
    if (isSimulation()) return true;
    char command[16];
    // Index 4, the "64x" switch, goes out as ":SR5#"; only a reply of '1' counts as accepted.
    std::snprintf(command, sizeof command, ":SR%d#", index + 1);
    char reply[2] = "";
    if (query(command, reply, sizeof reply, 1, false) != 0) return false;
    return reply[0] == '1';
}

// Starts the slew to the coordinates set beforehand with setObjectRA and setObjectDEC; only a
// reply byte of '1' means the mount accepted it.
bool LX200ZEQ25::slewZEQ25() {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "slewZEQ25");
    ID_LOG(id, id.verbose, "CMD <%s>", ":MS#");
    int n = 0;
    if (tty_write_string(portFd, ":MS#", &n) != TTY_OK) return false;
    char reply = 0;
    const int rc = tty_read(portFd, &reply, 1, ioptron::replyTimeout(3), &n);
    if (n != 1) {
        ID_LOG(id, id.verbose, "RES ERROR <%d>", rc);
        return false;
    }
    (void)tty_drain_input(portFd);
    ID_LOG(id, id.verbose, "RES <%c>", reply);
    return reply == '1';
}

bool LX200ZEQ25::Goto(double ra, double dec) {
    // Target is stored first, so the simulator in mountSim steers toward it even though nothing is
    // sent to a serial port.
    targetRA = ra;
    targetDE = dec;
    char raText[TEXT_SIZE] = "", decText[TEXT_SIZE] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    // A slew already running is aborted before the new target is sent; if the abort fails the goto
    // stops here.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation()) {
        if (setObjectRA(portFd, targetRA) < 0 || setObjectDEC(portFd, targetDE) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC.");
            return false;
        }
        if (!slewZEQ25()) {
            eqCoordsProperty.s = STATE_ALERT;
            MOUNT_LOG(Logger::DBG_DEBUG, "Error Slewing to JNow RA %s - DEC %s\n", raText, decText);
            slewError(1);
            return false;
        }
    }
    // ReadScopeStatus polls isSlewComplete, or mountSim in simulation, to move this to tracking.
    mountStatus = MOUNT_SLEWING;
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

// Loads the coordinates as the object, then :CM# makes the mount take them as its position; the
// driver's own position is updated only after the mount accepts.
bool LX200ZEQ25::Sync(double ra, double dec) {
    if (!isSimulation()) {
        if (setObjectRA(portFd, ra) < 0 || setObjectDEC(portFd, dec) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC. Unable to Sync.");
            return false;
        }
        if (setZEQ25StandardProcedure(portFd, ":CM#") < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Synchronization failed.");
            return false;
        }
    }
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "Synchronization successful.");
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

// Indexes COMMANDS by direction, in the order north, west, east, south. A direction outside 0 to 3
// sends nothing and returns 0 after draining input.
int LX200ZEQ25::moveZEQ25To(int direction) {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "moveZEQ25To");
    static const char* const COMMANDS[4] = {":mn#", ":mw#", ":me#", ":ms#"};
    if (direction < 0 || direction > 3) {
        (void)tty_drain_input(portFd);
        return 0;
    }
    ID_LOG(id, id.verbose, "CMD <%s>", COMMANDS[direction]);
    int n = 0;
    const int rc = tty_write_string(portFd, COMMANDS[direction], &n);
    (void)tty_drain_input(portFd);
    return rc;
}

// The same halt command serves MoveNS and MoveWE stops; input is drained only when the write
// succeeded.
int LX200ZEQ25::haltZEQ25Movement() {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "haltZEQ25Movement");
    int n = 0;
    const int rc = tty_write_string(portFd, ":q#", &n);
    if (rc == TTY_OK) (void)tty_drain_input(portFd);
    return rc;
}

bool LX200ZEQ25::MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    const bool north = dir == DIR_NORTH;
    // Only start and stop are handled; any other motion command returns true without acting.
    if (command == MOTION_START) {
        if (!isSimulation() && moveZEQ25To(north ? LX200_DIR_NORTH : LX200_DIR_SOUTH) != TTY_OK) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting N/S motion direction.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Moving toward %s.", north ? "North" : "South");
    } else if (command == MOTION_STOP) {
        if (!isSimulation() && haltZEQ25Movement() < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error stopping N/S motion.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Movement toward %s halted.", north ? "North" : "South");
    }
    return true;
}

bool LX200ZEQ25::MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) {
    const bool west = dir == DIR_WEST;
    if (command == MOTION_START) {
        if (!isSimulation() && moveZEQ25To(west ? LX200_DIR_WEST : LX200_DIR_EAST) != TTY_OK) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting W/E motion direction.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Moving toward %s.", west ? "West" : "East");
    } else if (command == MOTION_STOP) {
        if (!isSimulation() && haltZEQ25Movement() < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error stopping W/E motion.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Movement toward %s halted.", west ? "West" : "East");
    }
    return true;
}

// Parking is a slew to home. Both modes set the home property busy and the status to parking, and
// ReadScopeStatus or mountSim later reports the arrival that sets the mount parked.
bool LX200ZEQ25::Park() {
    if (isSimulation()) {
        // The simulated mount slews home: the pole.
        aimSimulatedParkAtPole();
    } else if (gotoZEQ25Home() != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error parking...");
        return false;
    }
    homeProperty.s = STATE_BUSY;
    IDSetSwitch(&homeProperty, nullptr);
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

int LX200ZEQ25::setZEQ25UnPark() {
    // Sent without waiting for a reply, so success means only that the bytes were written.
    return ioptron::sendWithoutReply(portFd, ":MP0#", identity());
}

bool LX200ZEQ25::UnPark() {
    if (!isSimulation() && setZEQ25UnPark() < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "UnParking Failed.");
        return false;
    }
    SetParked(false);
    return true;
}

// Stores the current position, converted to azimuth and altitude, as the park position; nothing is
// sent to the mount.
bool LX200ZEQ25::SetCurrentPark() {
    double az = 0, alt = 0;
    raDecToAzAltNow(currentRA, currentDE, az, alt);
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Setting current parking position to coordinates Az (%s) Alt (%s)...", azText,
              altText);
    SetAxis1Park(az);
    SetAxis2Park(alt);
    return true;
}

bool LX200ZEQ25::SetDefaultPark() {
    const double latitude = locationProperty.np[0].value;
    // Park points at the pole as in getBasicData: azimuth 0 for a positive latitude, otherwise
    // 180, altitude equal to latitude.
    SetAxis1Park(latitude > 0 ? 0 : 180);
    SetAxis2Park(latitude);
    return true;
}

void LX200ZEQ25::mountSim() {
    // A park is simulated as a slew, so both statuses move toward the target, and only tracking
    // adds sidereal drift.
    const bool moving = mountStatus == MOUNT_SLEWING || mountStatus == MOUNT_PARKING;
    if (ioptron::simulatorStep(currentRA, currentDE, targetRA, targetDE, moving, mountStatus == MOUNT_TRACKING,
                               simLastTime)) {
        // An arrival ends a slew in tracking; any other arrival here is a park, which marks the
        // mount home and parked.
        if (mountStatus == MOUNT_SLEWING) {
            mountStatus = MOUNT_TRACKING;
        } else {
            // A park is a slew home: the mount is home now.
            homeS[0].s = SWITCH_ON;
            homeProperty.s = STATE_OK;
            IDSetSwitch(&homeProperty, nullptr);
            SetParked(true);
        }
    }
    NewRaDec(currentRA, currentDE);
}

// Drops stale input only: flushing the output would throw away a command not yet sent.
bool LX200ZEQ25::isSlewComplete() {
    (void)tty_drain_input(portFd);
    char reply[2] = "";
    if (query(":SE#", reply, sizeof reply, 1, false) != 0) return false;
    // '0' from :SE# means the slew has ended; a failed query counts as still slewing.
    return reply[0] == '0';
}

bool LX200ZEQ25::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    // Home is checked first, so a park that just reached home is marked parked in the same call
    // below.
    if (homeProperty.s == STATE_BUSY && isZEQ25Home()) {
        homeS[0].s = SWITCH_ON;
        homeProperty.s = STATE_OK;
        MOUNT_LOG(Logger::DBG_SESSION, "Telescope arrived at home position.");
        IDSetSwitch(&homeProperty, nullptr);
    }
    if (mountStatus == MOUNT_PARKING) {
        // A park is done only once the busy home state set by Park has turned OK on arrival.
        if (homeProperty.s == STATE_OK && homeS[0].s == SWITCH_ON) SetParked(true);
    } else if (mountStatus == MOUNT_SLEWING && isSlewComplete()) {
        mountStatus = MOUNT_TRACKING;
        MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
    }
    // Position is read on every poll; a read error alerts the coordinates and fails the whole
    // status call.
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    NewRaDec(currentRA, currentDE);
    return true;
}

int LX200ZEQ25::setZEQ25TrackMode(int mode) {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "setZEQ25TrackMode");
    char command[16];
    // Client mode 3 is sent as the controller's custom code 4; other modes go out unchanged, for
    // example 0 as ":RT0#".
    std::snprintf(command, sizeof command, ":RT%d#", mode == 3 ? ZEQ25_CUSTOM_TRACK : mode);
    return setZEQ25StandardProcedure(portFd, command);
}

bool LX200ZEQ25::SetTrackMode(uint8_t mode) {
    return isSimulation() || setZEQ25TrackMode(mode) == 0;
}

int LX200ZEQ25::setZEQ25Date(int day, int month, int year) {
    char command[32];
    // Sent as month/day/two-digit year; year 1999 goes out as 99.
    std::snprintf(command, sizeof command, ":SC %02d/%02d/%02d#", month, day, year % 100);
    return setZEQ25StandardProcedure(portFd, command);
}

int LX200ZEQ25::setZEQ25UTCOffset(double hours) {
    int h = 0, m = 0, s = 0;
    getSexComponents(hours, &h, &m, &s);
    char command[32];
    // Sign is a separate character and h loses its own, so 5.5 goes out as ":SG +05:30#". An
    // offset of exactly 0 is sent with '-'.
    std::snprintf(command, sizeof command, ":SG %c%02d:%02d#", hours > 0 ? '+' : '-', std::abs(h), m);
    return setZEQ25StandardProcedure(portFd, command);
}

int LX200ZEQ25::setZEQ25Longitude(double degrees) {
    int d = 0, m = 0, s = 0;
    getSexComponents(degrees, &d, &m, &s);
    char command[32];
    // Degrees take three digits, for example 10.5 as ":Sg +010:30:00#"; only values above 0 get
    // '+'.
    std::snprintf(command, sizeof command, ":Sg %c%03d:%02d:%02d#", degrees > 0 ? '+' : '-', std::abs(d), m, s);
    return setZEQ25StandardProcedure(portFd, command);
}

int LX200ZEQ25::setZEQ25Latitude(double degrees) {
    int d = 0, m = 0, s = 0;
    getSexComponents(degrees, &d, &m, &s);
    char command[32];
    // Latitude takes two digit degrees, for example 45.25 as ":St +45:15:00#".
    std::snprintf(command, sizeof command, ":St %c%02d:%02d:%02d#", degrees > 0 ? '+' : '-', std::abs(d), m, s);
    return setZEQ25StandardProcedure(portFd, command);
}

// Sets the mount clock from the UTC date plus offset, in the order time, date, offset; the first
// failure stops the rest. julianDay is stored before any command is sent.
bool LX200ZEQ25::updateTime(ln_date* utc, double utcOffset) {
    if (isSimulation()) return true;
    const std::tm local = localFieldsAt(utc, utcOffset);
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %.2f", julianDay);
    if (!setLocalTime24(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                        static_cast<uint8_t>(local.tm_sec))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time.");
        return false;
    }
    // std::tm months start at 0 and years count from 1900, hence the +1 and +1900.
    if (setZEQ25Date(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local date.");
        return false;
    }
    if (setZEQ25UTCOffset(utcOffset) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    return true;
}

bool LX200ZEQ25::updateLocation(double latitude, double longitude, double) {
    if (isSimulation()) return true;
    // Longitudes above 180 map to the range -180 to 180, for example 350 becomes -10. The log line
    // below still shows the value as given.
    const double east = longitude > 180 ? longitude - 360 : longitude;
    if (setZEQ25Longitude(east) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    if (setZEQ25Latitude(latitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    char latText[TEXT_SIZE] = "", longText[TEXT_SIZE] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    // %.32s bounds each text, whatever fs_sexa wrote.
    MOUNT_LOG(Logger::DBG_SESSION, "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}

// Pulse-guides by writing direction letter and duration with no reply expected; a direction
// outside 0 to 3 returns 1 and sends nothing.
int LX200ZEQ25::SendPulseCmd(int8_t direction, uint32_t duration_msec) {
    static const char DIRECTIONS[] = "nwes";
    if (direction < 0 || direction > 3) return 1;
    // Durations are capped to fit four digits, so 20000 ms goes out as 9999; direction 2 with 250
    // ms gives ":Me0250#".
    const int ms = duration_msec > static_cast<uint32_t>(PULSE_MAX_MS) ? PULSE_MAX_MS : static_cast<int>(duration_msec);
    char command[16];
    std::snprintf(command, sizeof command, ":M%c%04d#", DIRECTIONS[direction], ms);
    return ioptron::sendWithoutReply(portFd, command, identity());
}
