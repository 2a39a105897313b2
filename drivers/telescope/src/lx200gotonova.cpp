// LX200GotoNova: guide rate, park position and sync-mode switches, the GotoNova's slew, sync,
// date, site and track-mode forms, park and pier side; and the pieces it shares with the HC8406.
#include "lx200gotonova.h"

#include <libnova/julian_day.h>
#include <termios.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

using ZANT::Logger;

#define ID_LOG(id, level, ...) Logger::getInstance().print((id).device, (level), (id).unit, __LINE__, __VA_ARGS__)
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

// Pause in milliseconds between reading a reply and draining input, so any bytes still arriving
// from the controller are discarded as well.
constexpr int SETTLE_MS = 10;
constexpr int TEXT_SIZE = 64;
// The date acknowledgement is checked against 66 bytes; reading up to 67 leaves room for one extra
// byte, and the reply buffer adds one more for the terminator.
constexpr int DATE_REPLY_MAX = 67;

void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A null on either side counts as different, so an unnamed device or property never matches.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pieces shared with the HC8406

namespace ioptron {

// Returns the single reply byte as an unsigned value, or 0 if the write fails or no byte arrives
// within the wait. Callers treat 0 as failure, so a reply byte of value 0 is also a failure.
int slew(int fd, const Identity& id, const char* operation) {
    ID_LOG(id, id.verbose, "<%s>", operation);
    ID_LOG(id, id.verbose, "CMD <%s>", ":MS#");
    int n = 0;
    if (tty_write_string(fd, ":MS#", &n) != TTY_OK) return 0;
    char reply = 0;
    // Only one byte is read. Leftover input is drained afterwards so the next command does not
    // read it as its own answer.
    const int rc = tty_read(fd, &reply, 1, replyTimeout(3), &n);
    if (n != 1) {
        ID_LOG(id, id.verbose, "RES ERROR <%d>", rc);
        return 0;
    }
    (void)tty_drain_input(fd);
    ID_LOG(id, id.verbose, "RES <%c>", reply);
    return static_cast<unsigned char>(reply);
}

// Returns 0 on success or the tty error code from the write or read. On success, reply holds the
// answer with its last received byte overwritten by the terminator.
int syncCMR(int fd, const Identity& id, char* reply, std::size_t size) {
    ID_LOG(id, Logger::DBG_DEBUG, "CMD <%s>", ":CMR#");
    int n = 0;
    int rc = tty_write_string(fd, ":CMR#", &n);
    if (rc != TTY_OK) return rc;
    rc = readSection(fd, reply, size, 3, &n);
    if (rc != TTY_OK) return rc;
    // The last byte read is the section's end mark; overwriting it leaves only the text for the
    // log and the caller.
    if (n > 0) reply[n - 1] = '\0';
    ID_LOG(id, Logger::DBG_DEBUG, "RES <%s>", reply);
    pauseMs(SETTLE_MS);
    (void)tty_drain_input(fd);
    return 0;
}

int setUTCOffset(int fd, const Identity& id, double hours) {
    int h = 0, m = 0, s = 0;
    getSexComponents(hours, &h, &m, &s);
    char command[32];
    // Only the hour component and a sign are sent. The sign is '-' for any value not above zero,
    // including zero.
    std::snprintf(command, sizeof command, ":SG %c%02d#", hours > 0 ? '+' : '-', std::abs(h));
    return standardProcedure(fd, command, id);
}

int setLatitude(int fd, const Identity& id, double degrees) {
    int d = 0, m = 0, s = 0;
    getSexComponents(degrees, &d, &m, &s);
    char command[32];
    // Degrees are padded to two digits and minutes and seconds to two each; the sign comes from
    // the value, since the components are passed through abs.
    std::snprintf(command, sizeof command, ":St %c%02d*%02d:%02d#", degrees > 0 ? '+' : '-', std::abs(d), m, s);
    return standardProcedure(fd, command, id);
}

// RA and DEC must both be accepted before the slew command is sent. Any failure marks the
// coordinate property as alert and returns false, and a failed slew also goes through the mount's
// slewError.
bool sendGoto(LX200Telescope& mount, const Identity& id, const char* operation, double ra, double dec) {
    INumberVectorProperty& eq = mount.eqCoordsProperty;
    if (setObjectRA(mount.portFd, ra) < 0 || setObjectDEC(mount.portFd, dec) < 0) {
        eq.s = STATE_ALERT;
        IDSetNumber(&eq, "Error setting RA/DEC.");
        return false;
    }
    // Any non-zero reply byte counts as the slew being accepted.
    if (slew(mount.portFd, id, operation) == 0) {
        char raText[TEXT_SIZE] = "", decText[TEXT_SIZE] = "";
        fs_sexa(raText, ra, 2, 3600);
        fs_sexa(decText, dec, 2, 3600);
        eq.s = STATE_ALERT;
        IDSetNumber(&eq, "Error Slewing to JNow RA %s - DEC %s\n", raText, decText);
        mount.slewError(1);
        return false;
    }
    return true;
}

// mode is the index of the sync-mode switch: 0 sends the plain sync and 1 the CMR form. Any other
// value, such as -1 when no switch is on, fails before anything is written.
bool sendSync(LX200Telescope& mount, const Identity& id, int mode, double ra, double dec) {
    INumberVectorProperty& eq = mount.eqCoordsProperty;
    // Without a sync command the controller would never learn the position the client sees.
    if (mode != 0 && mode != 1) {
        eq.s = STATE_ALERT;
        IDSetNumber(&eq, "Synchronization failed.");
        return false;
    }
    char reply[256] = "";
    // In simulation nothing is written, reply stays empty and the sync is still reported as
    // successful.
    if (!mount.isSimulation()) {
        if (setObjectRA(mount.portFd, ra) < 0 || setObjectDEC(mount.portFd, dec) < 0) {
            eq.s = STATE_ALERT;
            IDSetNumber(&eq, "Error setting RA/DEC. Unable to Sync.");
            return false;
        }
        const int rc = mode == 1 ? syncCMR(mount.portFd, id, reply, sizeof reply) : ::Sync(mount.portFd, reply);
        if (rc < 0) {
            eq.s = STATE_ALERT;
            IDSetNumber(&eq, "Synchronization failed.");
            return false;
        }
    }
    ID_LOG(id, Logger::DBG_DEBUG, "%s Synchronization successful %s", mode == 0 ? "CM" : "CMR", reply);
    return true;
}

}  // namespace ioptron

// ---------------------------------------------------------------------------------------------
// LX200GotoNova

namespace {
// Labels copied over the generic slew-rate switches, fastest last, in the order of the index that
// SetSlewRate sends.
constexpr const char* SLEW_RATE_LABELS[4] = {"16x", "64x", "256x", "512x"};
// Cuts the inherited track-mode list down to its first three entries.
constexpr int TRACK_MODES = 3;  // sidereal, solar, lunar: no custom mode
}  // namespace

LX200GotoNova::LX200GotoNova() {
    setVersion(1, 0);
    lx200Features = LX200_FEATURE_FOCUSER;
    SetTelescopeCapability(0x13F, 4);
}

const char* LX200GotoNova::getDefaultName() {
    return "GotoNova";
}

ioptron::Identity LX200GotoNova::identity() {
    return {getDeviceName(), "lx200gotonova", debugLevel};
}

bool LX200GotoNova::initProperties() {
    LX200Generic::initProperties();
    // Copies at most four labels, stopping early if the property has fewer switches. strncpy does
    // not terminate a truncated copy, so the last byte is set explicitly.
    for (int i = 0; i < slewRateProperty.nsp && i < 4; ++i) {
        char* label = slewRateProperty.sp[i].label;
        std::strncpy(label, SLEW_RATE_LABELS[i], sizeof slewRateProperty.sp[i].label - 1);
        label[sizeof slewRateProperty.sp[i].label - 1] = '\0';
    }
    if (trackModeProperty.nsp > TRACK_MODES) trackModeProperty.nsp = TRACK_MODES;

    const char* dev = getDeviceName();
    // The sync mode defaults to the plain sync; sendSync uses the index of whichever switch is on.
    IUFillSwitch(&syncCMRS[0], ":CM#", ":CM#", SWITCH_ON);
    IUFillSwitch(&syncCMRS[1], ":CMR#", ":CMR#", SWITCH_OFF);
    IUFillSwitchVector(&syncCMRProperty, syncCMRS, 2, dev, "SYNCCMR", "Sync", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    const char* positions[5] = {"North Pole", "Left and Vertical", "Left and Horizon", "Right and Vertical",
                                "Right and Horizon"};
    // Park position 0 starts selected; the switch index is the number sent by
    // setGotoNovaParkPosition.
    for (int i = 0; i < 5; ++i) IUFillSwitch(&parkPositionS[i], positions[i], "", i == 0 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&parkPositionProperty, parkPositionS, 5, dev, "PARKING_POSITION", "Parking Position",
                       SITE_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    const char* rates[4] = {"1.0x", "0.8x", "0.6x", "0.4x"};
    // Guide-rate index 0 to 3 is the value sent in the set-guide-rate command and expected back
    // from the query, so this order must match the controller's numbering.
    for (int i = 0; i < 4; ++i) IUFillSwitch(&guideRateS[i], rates[i], "", i == 0 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&guideRateProperty, guideRateS, 4, dev, "GUIDE_RATE", "Guide Rate", MOTION_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);
    return true;
}

// The three mount-specific switches exist for clients only while connected, and are removed again
// on disconnect.
bool LX200GotoNova::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        defineSwitch(&syncCMRProperty);
        defineSwitch(&parkPositionProperty);
        defineSwitch(&guideRateProperty);
    } else {
        deleteProperty(syncCMRProperty.name);
        deleteProperty(parkPositionProperty.name);
        deleteProperty(guideRateProperty.name);
    }
    return true;
}

// The guide rate is not saved; getBasicData reads it back from the mount instead.
bool LX200GotoNova::saveConfigItems(FILE* fp) {
    LX200Generic::saveConfigItems(fp);
    IUSaveConfigSwitch(fp, &syncCMRProperty);
    IUSaveConfigSwitch(fp, &parkPositionProperty);
    return true;
}

bool LX200GotoNova::checkConnection() {
    if (isSimulation()) return true;
    return ioptron::handshake(portFd, identity(), "IOptron");
}

int LX200GotoNova::setGotoNovaStandardProcedure(int fd, const char* command) {
    return ioptron::standardProcedure(fd, command, identity());
}

// Sends the newly selected index through send; a non-zero result restores the previously selected
// switch and marks the vector alert. If nothing was on before, all switches end up off. A rejected
// update returns false without sending anything.
bool LX200GotoNova::applyChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                                int (LX200GotoNova::*send)(int)) {
    const int before = IUFindOnSwitchIndex(&vp);
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
    if ((this->*send)(IUFindOnSwitchIndex(&vp)) != 0) {
        IUResetSwitch(&vp);
        if (before >= 0) vp.sp[before].s = SWITCH_ON;
        vp.s = STATE_ALERT;
    } else {
        vp.s = STATE_OK;
    }
    IDSetSwitch(&vp, nullptr);
    return true;
}

bool LX200GotoNova::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (same(dev, getDeviceName())) {
        if (same(name, parkPositionProperty.name))
            return applyChoice(parkPositionProperty, states, names, n, &LX200GotoNova::setGotoNovaParkPosition);
        if (same(name, guideRateProperty.name))
            return applyChoice(guideRateProperty, states, names, n, &LX200GotoNova::setGotoNovaGuideRate);
        // The sync mode only changes local state and is sent nowhere; sendSync reads it at the
        // moment of each sync.
        if (same(name, syncCMRProperty.name)) {
            // A refused request keeps the mode that was on: a sync always has its command.
            if (IUUpdateSwitch(&syncCMRProperty, states, names, n) < 0) {
                syncCMRProperty.s = STATE_ALERT;
                IDSetSwitch(&syncCMRProperty, nullptr);
                return false;
            }
            syncCMRProperty.s = STATE_OK;
            IDSetSwitch(&syncCMRProperty, nullptr);
            return true;
        }
    }
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

int LX200GotoNova::setGotoNovaParkPosition(int index) {
    char command[16];
    std::snprintf(command, sizeof command, ":STPKP%d#", index);
    return setGotoNovaStandardProcedure(portFd, command);
}

int LX200GotoNova::setGotoNovaGuideRate(int index) {
    char command[16];
    // The "%0d" format prints the index with no padding; for example, index 2 gives the command
    // "SGS2" framed by its leading colon and closing mark.
    std::snprintf(command, sizeof command, ":SGS%0d#", index);
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD (%s)", command);
    // In simulation the command is only logged. On the device it is written without reading any
    // reply, after draining stale input.
    if (isSimulation()) return 0;
    (void)tty_drain_input(portFd);
    int n = 0;
    const int rc = tty_write_string(portFd, command, &n);
    if (rc != TTY_OK) {
        ioptron::logTtyError(identity(), rc);
        return rc;
    }
    return 0;
}

// Reads one ASCII digit and converts it with atoi; for example, a reply of "2" gives index 2, the
// 0.6x switch. A timeout with nothing read returns -1, and any other read or write error returns
// its tty code.
int LX200GotoNova::getGotoNovaGuideRate(int* index) {
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD (%s)", ":GGS#");
    char reply[4] = "";
    if (isSimulation()) {
        // The simulated reply is the current switch index followed by '#'; atoi stops at the '#'.
        std::snprintf(reply, sizeof reply, "%d#", IUFindOnSwitchIndex(&guideRateProperty));
    } else {
        (void)tty_drain_input(portFd);
        int n = 0;
        int rc = tty_write_string(portFd, ":GGS#", &n);
        if (rc == TTY_OK) rc = tty_read(portFd, reply, 1, ioptron::replyTimeout(3), &n);
        if (rc != TTY_OK && n == 0 && rc != TTY_TIME_OUT) {
            ioptron::logTtyError(identity(), rc);
            return rc;
        }
        if (n < 1) {
            MOUNT_LOG(Logger::DBG_ERROR, "Only received #%d bytes, expected 1.", n);
            return -1;
        }
        // n is at most 1 here, so the terminator stays inside the four-byte buffer.
        reply[n] = '\0';
        MOUNT_LOG(Logger::DBG_DEBUG, "RES (%s)", reply);
    }
    *index = std::atoi(reply);
    return 0;
}

void LX200GotoNova::getBasicData() {
    int index = 0;
    if (getGotoNovaGuideRate(&index) != 0) return;
    // A value outside the switch range is logged and dropped, leaving the current selection as it
    // was.
    if (index < 0 || index >= guideRateProperty.nsp) {
        MOUNT_LOG(Logger::DBG_WARNING, "Guide rate %d from the mount is not one of 0 to %d: ignored.", index,
                  guideRateProperty.nsp - 1);
        return;
    }
    IUResetSwitch(&guideRateProperty);
    guideRateS[index].s = SWITCH_ON;
    guideRateProperty.s = STATE_OK;
    IDSetSwitch(&guideRateProperty, nullptr);
}

// Writes the rate index without waiting for a reply; success means only that the write went
// through.
bool LX200GotoNova::SetSlewRate(int index) {
    if (isSimulation()) return true;
    char command[16];
    std::snprintf(command, sizeof command, ":RC%d#", index);
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD (%s)", command);
    int n = 0;
    const int rc = tty_write_string(portFd, command, &n);
    if (rc != TTY_OK) {
        ioptron::logTtyError(identity(), rc);
        return false;
    }
    return true;
}

int LX200GotoNova::slewGotoNova() {
    return ioptron::slew(portFd, identity(), "slewGotoNova");
}

int LX200GotoNova::GotonovaSyncCMR(char* reply, std::size_t size) {
    return ioptron::syncCMR(portFd, identity(), reply, size);
}

// The target is stored before anything else so that mountSim, and the log below, see it even in
// simulation, where no command is sent.
bool LX200GotoNova::Goto(double ra, double dec) {
    targetRA = ra;
    targetDE = dec;
    // A slew already in progress is aborted first; if the abort fails, the new goto is refused.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation() && !ioptron::sendGoto(*this, identity(), "slewGotoNova", ra, dec)) return false;
    char raText[TEXT_SIZE] = "", decText[TEXT_SIZE] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    mountStatus = MOUNT_SLEWING;
    eqCoordsProperty.s = STATE_BUSY;
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

bool LX200GotoNova::Sync(double ra, double dec) {
    // The mode comes from the sync switch; success makes the given position the current one and
    // publishes it at once.
    if (!ioptron::sendSync(*this, identity(), IUFindOnSwitchIndex(&syncCMRProperty), ra, dec)) return false;
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "Synchronization successful.");
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

// Reports complete only when the single reply byte is '0'. Any other byte, an empty read or a tty
// error means not complete. A timeout that still delivered one byte is accepted.
bool LX200GotoNova::isSlewComplete() {
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD (%s)", ":SE?#");
    int n = 0;
    int rc = tty_write_string(portFd, ":SE?#", &n);
    char reply[2] = "";
    if (rc == TTY_OK) rc = tty_read(portFd, reply, 1, ioptron::replyTimeout(3), &n);
    if (rc != TTY_OK && rc != TTY_TIME_OUT) {
        ioptron::logTtyError(identity(), rc);
        return false;
    }
    if (n < 1) {
        MOUNT_LOG(Logger::DBG_ERROR, "Only received #%d bytes, expected 1.", n);
        return false;
    }
    // Only one byte was read, so the second slot terminates it for logging.
    reply[1] = '\0';
    MOUNT_LOG(Logger::DBG_DEBUG, "RES (%s)", reply);
    (void)tty_drain_input(portFd);
    return reply[0] == '0';
}

// Drops stale input only: flushing the output would throw away a command not yet sent.
void LX200GotoNova::syncSideOfPier() {
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD: <%s>", ":pS#");
    (void)tty_drain_input(portFd);
    int n = 0;
    int rc = tty_write_string(portFd, ":pS#", &n);
    char text[256];
    if (rc != TTY_OK) {
        tty_error_msg(rc, text, sizeof text);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", text, rc);
        return;
    }
    char reply[16];
    // The reply text is compared whole against "East"; any other text, including an unexpected
    // one, sets the pier side to west.
    rc = ioptron::readSection(portFd, reply, sizeof reply, 3, &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, text, sizeof text);
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading from device %s (%d)", text, rc);
        return;
    }
    // As with the CMR reply, the last received byte is the end mark and is replaced by the
    // terminator.
    if (n > 0) reply[n - 1] = '\0';
    (void)tty_drain_input(portFd);
    MOUNT_LOG(Logger::DBG_DEBUG, "RES: <%s>", reply);
    setPierSide(std::strcmp(reply, "East") == 0 ? SIDE_EAST : SIDE_WEST);
}

// While slewing or parking the simulated position is stepped toward the target. When simulatorStep
// returns true, a slew becomes tracking, and any other state is marked parked.
void LX200GotoNova::mountSim() {
    const bool moving = mountStatus == MOUNT_SLEWING || mountStatus == MOUNT_PARKING;
    if (ioptron::simulatorStep(currentRA, currentDE, targetRA, targetDE, moving, mountStatus == MOUNT_TRACKING,
                               simLastTime)) {
        if (mountStatus == MOUNT_SLEWING)
            mountStatus = MOUNT_TRACKING;
        else
            SetParked(true);
    }
    NewRaDec(currentRA, currentDE);
}

bool LX200GotoNova::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    // A park ends when the same completion check used for slews reports done; until then the
    // status stays parking.
    if (mountStatus == MOUNT_PARKING) {
        if (isSlewComplete()) SetParked(true);
    } else if (mountStatus == MOUNT_SLEWING && isSlewComplete()) {
        mountStatus = MOUNT_TRACKING;
        MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
    }
    // The position is read after the completion check, so the published coordinates follow any
    // state change made above. The pier side is read last.
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    NewRaDec(currentRA, currentDE);
    syncSideOfPier();
    return true;
}

bool LX200GotoNova::Park() {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "Park");
    // In simulation the target is set to the park spot and mountSim moves the mount there. On the
    // device the park command is written and no reply is read.
    if (isSimulation()) {
        aimSimulatedParkAtPole();
    } else {
        int n = 0;
        if (tty_write_string(portFd, ":PK#", &n) != TTY_OK) return false;
        (void)tty_drain_input(portFd);
    }
    // The park is only started here; ReadScopeStatus finishes it by polling isSlewComplete.
    eqCoordsProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

// No command is sent; only the parked state is cleared.
bool LX200GotoNova::UnPark() {
    SetParked(false);
    return true;
}

int LX200GotoNova::setGotoNovaTrackMode(int mode) {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "setGotoNovaTrackMode");
    char command[16];
    std::snprintf(command, sizeof command, ":STR%d#", mode);
    return setGotoNovaStandardProcedure(portFd, command);
}

// The mode index is sent unchanged; in simulation every mode is accepted.
bool LX200GotoNova::SetTrackMode(uint8_t mode) {
    return isSimulation() || setGotoNovaTrackMode(mode) == 0;
}

int LX200GotoNova::setCalenderDate(int fd, int day, int month, int year) {
    const ioptron::Identity id = identity();
    char command[32];
    // The controller takes month before day and only the last two digits of the year.
    std::snprintf(command, sizeof command, ":SC %02d/%02d/%02d#", month, day, year % 100);
    ID_LOG(id, id.verbose, "CMD <%s>", command);
    (void)tty_drain_input(fd);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    // The answer has no end mark: whatever came within the wait is the answer.
    char reply[DATE_REPLY_MAX + 1] = "";
    rc = tty_read(fd, reply, DATE_REPLY_MAX, ioptron::replyTimeout(5), &n);
    (void)tty_drain_input(fd);
    if (n == 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Unable to read response");
        return rc != TTY_OK ? rc : -1;
    }
    reply[n] = '\0';
    ID_LOG(id, id.verbose, "RES <%s>", reply);
    const std::string blanks(32, ' ');
    const std::string expected = blanks + "#" + blanks + "#";
    // Success means the first 66 bytes are 32 blanks, '#', 32 blanks, '#'. Any shorter or
    // different reply is logged as a failed date.
    if (n >= 66 && std::strncmp(reply, expected.c_str(), 66) == 0) return 0;
    pauseMs(SETTLE_MS);
    (void)tty_drain_input(fd);
    MOUNT_LOG(Logger::DBG_DEBUG, "Set date failed! Response: <%s>", reply);
    return -1;
}

int LX200GotoNova::setGotoNovaUTCOffset(double hours) {
    return ioptron::setUTCOffset(portFd, identity(), hours);
}

int LX200GotoNova::setGotoNovaLongitude(double degrees) {
    int d = 0, m = 0, s = 0;
    getSexComponents(degrees, &d, &m, &s);
    char command[32];
    // Degrees are padded to three digits; for example, 5 becomes 005, with the sign taken from the
    // value.
    std::snprintf(command, sizeof command, ":Sg %c%03d*%02d:%02d#", degrees > 0 ? '+' : '-', std::abs(d), m, s);
    return setGotoNovaStandardProcedure(portFd, command);
}

int LX200GotoNova::setGotoNovaLatitude(double degrees) {
    return ioptron::setLatitude(portFd, identity(), degrees);
}

bool LX200GotoNova::updateTime(ln_date* utc, double utcOffset) {
    if (isSimulation()) return true;
    // Time and date are sent as local fields; tm_mon counts from zero and tm_year from 1900, hence
    // the corrections when the date is set.
    const std::tm local = localFieldsAt(utc, utcOffset);
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %f", static_cast<double>(static_cast<float>(julianDay)));
    if (!setLocalTime24(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                        static_cast<uint8_t>(local.tm_sec))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time.");
        return false;
    }
    if (setCalenderDate(portFd, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local date.");
        return false;
    }
    if (setGotoNovaUTCOffset(utcOffset) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    return true;
}

bool LX200GotoNova::updateLocation(double latitude, double longitude, double) {
    if (isSimulation()) return true;
    // Longitudes above 180 are moved into the signed range; for example, 350 becomes -10. The
    // elevation argument is not used.
    const double east = longitude > 180 ? longitude - 360 : longitude;
    if (setGotoNovaLongitude(east) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    if (setGotoNovaLatitude(latitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    char latText[TEXT_SIZE] = "", longText[TEXT_SIZE] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    MOUNT_LOG(Logger::DBG_SESSION, "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}
