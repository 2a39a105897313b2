// ioptronHC8406: start-up commands, rate switches, the controller's time, track modes and
// tracking, slew end by position, park at once, and long pulses split by timers.
#include "ioptronHC8406.h"

#include <libnova/julian_day.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/timer.h"
#include "zant/tty.h"

using ZANT::Logger;

// Logs under the device and unit carried in an ioptron::Identity, at the call site, rather than
// under this object's name alone.
#define ID_LOG(id, level, ...) Logger::getInstance().print((id).device, (level), (id).unit, __LINE__, __VA_ARGS__)
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

constexpr int TEXT_SIZE = 64;
// SLEW_END_PAUSE_MS is the wait after a slew is judged complete, before tracking is switched on or
// off.
constexpr int SLEW_END_PAUSE_MS = 1000;
// Pulses longer than this are sent in chunks of 999 ms, with 1000 ms between chunks.
constexpr int CHUNK_MS = 999;       // the longest pulse the controller takes
constexpr int CHUNK_GAP_MS = 1000;  // between chunks
constexpr int DATE_REPLY_MAX = 67;
// The same number is compared with RA in hours and DEC in degrees. For RA that is one second of
// time, or 15" of angle; for DEC it is one arcsecond.
constexpr float SLEW_TOLERANCE = 1.0f / 3600.0f;
constexpr int TRACK_STOPPED = 3;  // the track-mode table's entry that stops tracking
// Maps a track-mode index to its ":RT" code: index 0 sends 2, 1 sends 1, 2 sends 0 and index 3
// sends 9, which stops tracking.
constexpr int TRACK_CODES[4] = {2, 1, 0, 9};

// The value is both the index into setMoveRate's letters (G, C, S) and the cursor-move switch
// index.
enum RateType { GUIDE_RATE_TYPE = 0, CENTER_RATE_TYPE = 1, SLEW_RATE_TYPE = 2 };

// A null on either side never matches, so unnamed devices and properties fall through.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// A target as the command layer writes it: whole seconds, then in low precision cut to the
// grid of its short form (6 s of RA, 1' of DEC).
double asSent(double value, bool low, double gridSeconds) {
    // Works on the magnitude and puts the sign back, so negative DEC cuts toward zero. For
    // example, -20.5083° is 73830", which cuts to 73800" on the 60" grid and gives -20.5°.
    double seconds = std::round(std::fabs(value) * 3600);
    if (low) seconds = std::floor(seconds / gridSeconds) * gridSeconds;
    return value < 0 ? -seconds / 3600 : seconds / 3600;
}

}  // namespace

ioptronHC8406::ioptronHC8406() {
    setVersion(1, 2);
    lx200Features = LX200_FEATURE_FOCUSER | LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(0x33F, 0);
    // The pause is kept as a callable so it can be replaced; by default it blocks this thread.
    slewEndPause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

ioptronHC8406::~ioptronHC8406() {
    // Pending pulse timers hold this object as their argument, so they are removed before it goes
    // away.
    cancelPendingPulses();
}

const char* ioptronHC8406::getDefaultName() {
    return "iOptron HC8406";
}

ioptron::Identity ioptronHC8406::identity() {
    return {getDeviceName(), "ioptronHC8406", debugLevel};
}

bool ioptronHC8406::initProperties() {
    LX200Generic::initProperties();
    // Only the first three track modes are offered; the entry that stops tracking is reached
    // through SetTrackEnabled.
    if (trackModeProperty.nsp > 3) trackModeProperty.nsp = 3;
    const char* dev = getDeviceName();
    // The sync switch labels are the commands themselves; Sync passes the index of the one that is
    // on.
    IUFillSwitch(&syncModeS[0], "USE_REGULAR_SYNC", ":CM#", SWITCH_ON);
    IUFillSwitch(&syncModeS[1], "USE_CMR_SYNC", ":CMR#", SWITCH_OFF);
    IUFillSwitchVector(&syncModeProperty, syncModeS, 2, dev, "SYNC_MODE", "Sync", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);
    // The cursor-move switch is read-only to clients; applyRate sets it to follow the last rate
    // that was sent.
    IUFillSwitch(&cursorMoveS[0], "USE_GUIDE_SPEED", "Guide Speed", SWITCH_ON);
    IUFillSwitch(&cursorMoveS[1], "USE_CENTERING_SPEED", "Centering Speed", SWITCH_OFF);
    IUFillSwitchVector(&cursorMoveProperty, cursorMoveS, 2, dev, "CURSOR_MOVE_MODE", "Cursor Move Speed",
                       MOTION_TAB, IP_RO, ISR_1OFMANY, 0, STATE_IDLE);
    const char* guide[3] = {"0.25x", "0.50x", "1.0x"};
    // Both rate switches start on their second entry, matching the guide rate index 1 that
    // initialisation sends.
    for (int i = 0; i < 3; ++i) IUFillSwitch(&guideRateS[i], guide[i], "", i == 1 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&guideRateProperty, guideRateS, 3, dev, "GUIDE_RATE", "Guide Speed", MOTION_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);
    const char* center[4] = {"12x", "64x", "600x", "1200x"};
    for (int i = 0; i < 4; ++i) IUFillSwitch(&centerRateS[i], center[i], "", i == 1 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&centerRateProperty, centerRateS, 4, dev, "CENTER_RATE", "Center Speed", MOTION_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);
    return true;
}

bool ioptronHC8406::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        defineSwitch(&syncModeProperty);
        defineSwitch(&guideRateProperty);
        defineSwitch(&centerRateProperty);
        defineSwitch(&cursorMoveProperty);
        // Runs only on connect, after the properties are defined.
        ioptronHC8406Init();
    } else {
        // The rest of a pulse has nowhere to go.
        cancelPendingPulses();
        deleteProperty(syncModeProperty.name);
        deleteProperty(guideRateProperty.name);
        deleteProperty(centerRateProperty.name);
        deleteProperty(cursorMoveProperty.name);
    }
    return true;
}

bool ioptronHC8406::saveConfigItems(FILE* fp) {
    LX200Generic::saveConfigItems(fp);
    IUSaveConfigSwitch(fp, &syncModeProperty);
    return true;
}

bool ioptronHC8406::checkConnection() {
    if (isSimulation()) return true;
    return ioptron::handshake(portFd, identity(), "iOptron");
}

int ioptronHC8406::setioptronHC8406StandardProcedure(int fd, const char* command) {
    return ioptron::standardProcedure(fd, command, identity());
}

// The order is unpark, mark idle, stop tracking, then guide rate index 1. That last step sends
// ":RG1#".
void ioptronHC8406::ioptronHC8406Init() {
    MOUNT_LOG(Logger::DBG_WARNING, "Sending init CMDs. Unpark, Stop tracking");
    (void)UnPark();
    mountStatus = MOUNT_IDLE;
    (void)SetTrackEnabled(false);
    (void)setMoveRate(1, GUIDE_RATE_TYPE);
}

void ioptronHC8406::getBasicData() {
    // The format check runs only on a real port; location and time are sent either way, and each
    // handles simulation itself.
    if (!isSimulation()) (void)checkLX200Format(portFd);
    (void)sendScopeLocation();
    (void)sendScopeTime();
}

// Returns -1 if the write fails, the tty code if the read fails, and 0 otherwise. The rest of the
// input is always drained afterwards, and the reply is cut at its first '#'.
int ioptronHC8406::getCommandString(int fd, char* reply, std::size_t size, const char* command) {
    reply[0] = '\0';
    int n = 0;
    if (tty_write_string(fd, command, &n) != TTY_OK) return -1;
    const int rc = ioptron::readSection(fd, reply, size, 1, &n);
    (void)tty_drain_input(fd);
    if (rc != TTY_OK) {
        reply[0] = '\0';
        return rc;
    }
    if (char* end = std::strchr(reply, '#')) *end = '\0';
    return 0;
}

bool ioptronHC8406::sendScopeTime() {
    char utcText[TEXT_SIZE] = "";
    char offsetText[TEXT_SIZE] = "";
    if (isSimulation()) {
        std::snprintf(utcText, sizeof utcText, "%d-%02d-%02dT%02d:%02d:%02d", 1979, 6, 25, 3, 30, 30);
        MOUNT_LOG(Logger::DBG_DEBUG, "Telescope ISO date and time: %s", utcText);
        std::snprintf(offsetText, sizeof offsetText, "3");
    } else {
        (void)getCommandString(portFd, offsetText, sizeof offsetText, ":GG#");
        double offset = 0;
        int oh = 0, om = 0, os = 0;
        // The offset text must both parse as sexagesimal and split into three numbers.
        if (f_scansexa(offsetText, &offset) != 0 || std::sscanf(offsetText, "%d%*c%d%*c%d", &oh, &om, &os) != 3) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error reading UTC offset from Telescope.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_DEBUG, "<VAL> UTC offset: %d:%d:%d --->%g", oh, om, os, offset);
        MOUNT_LOG(Logger::DBG_DEBUG, "<VAL> UTC offset str: %s", offsetText);

        double localHours = 0;
        char date[TEXT_SIZE] = "";
        int year = 0, month = 0, day = 0;
        if (getCommandSexa(portFd, &localHours, ":GL#") != 0 || ::getCalendarDate(portFd, date) != 0 ||
            std::sscanf(date, "%d%*c%d%*c%d", &year, &month, &day) != 3) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error reading date from Telescope.");
            return false;
        }
        int h = 0, m = 0, s = 0;
        getSexComponents(localHours, &h, &m, &s);
        // In UTC arithmetic, so the computer's zone and its daylight saving never enter.
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = h;
        fields.tm_min = m;
        fields.tm_sec = s;
        // UTC is local time minus the offset in hours. For example, local 03:30 with offset 3
        // gives 00:30, and local 22:00 with offset -5 gives 03:00 on the next day.
        const std::time_t utc = timegm(&fields) - static_cast<std::time_t>(offset * 3600);
        gmtime_r(&utc, &fields);
        std::strftime(utcText, sizeof utcText, "%Y-%m-%dT%H:%M:%S", &fields);
        MOUNT_LOG(Logger::DBG_DEBUG, "Mount controller Local Time: %02d:%02d:%02d", h, m, s);
        MOUNT_LOG(Logger::DBG_DEBUG, "Mount controller UTC Time: %s", utcText);
    }
    IUSaveText(&timeProperty.tp[0], utcText);
    // The offset is published exactly as the controller sent it.
    IUSaveText(&timeProperty.tp[1], offsetText);
    timeProperty.s = STATE_OK;
    IDSetText(&timeProperty, nullptr);
    return true;
}

// ---- Rates ----

int ioptronHC8406::setMoveRate(int rate, int type) {
    if (isSimulation()) return 0;
    static const char LETTERS[3] = {'G', 'C', 'S'};
    char command[16] = "";
    if (type >= 0 && type <= 2) {
        if (rate >= 0)
            std::snprintf(command, sizeof command, ":R%c%0d#", LETTERS[type], rate);
        else
            std::snprintf(command, sizeof command, ":R%c#", LETTERS[type]);
    }
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD (%s)", command);
    (void)tty_drain_input(portFd);
    int n = 0;
    const int rc = tty_write_string(portFd, command, &n);
    if (rc != TTY_OK) {
        ioptron::logTtyError(identity(), rc);
        return rc;
    }
    return 0;
}

// Returns false only when the switch update itself is refused. If the controller write fails, the
// previous choice is restored and the property turns to alert. On success the cursor-move switch
// shows which rate type was set last.
bool ioptronHC8406::applyRate(ISwitchVectorProperty& vp, ISState* states, char* names[], int n, int type) {
    const int before = IUFindOnSwitchIndex(&vp);
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
    if (setMoveRate(IUFindOnSwitchIndex(&vp), type) != 0) {
        IUResetSwitch(&vp);
        if (before >= 0) vp.sp[before].s = SWITCH_ON;
        vp.s = STATE_ALERT;
    } else {
        vp.s = STATE_OK;
        IUResetSwitch(&cursorMoveProperty);
        // A guide rate selects the first cursor switch; any other type selects the second.
        cursorMoveS[type == GUIDE_RATE_TYPE ? 0 : 1].s = SWITCH_ON;
        cursorMoveProperty.s = STATE_OK;
        IDSetSwitch(&cursorMoveProperty, nullptr);
    }
    IDSetSwitch(&vp, nullptr);
    return true;
}

// Handles this driver's four extra switch vectors; every other switch goes to the base class.
bool ioptronHC8406::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (same(dev, getDeviceName())) {
        if (same(name, syncModeProperty.name)) {
            // A refused request keeps the mode that was on: a sync always has its command.
            if (IUUpdateSwitch(&syncModeProperty, states, names, n) < 0) {
                syncModeProperty.s = STATE_ALERT;
                IDSetSwitch(&syncModeProperty, nullptr);
                return false;
            }
            syncModeProperty.s = STATE_OK;
            IDSetSwitch(&syncModeProperty, nullptr);
            return true;
        }
        if (same(name, cursorMoveProperty.name)) {
            const int before = IUFindOnSwitchIndex(&cursorMoveProperty);
            if (IUUpdateSwitch(&cursorMoveProperty, states, names, n) < 0) return false;
            // The cursor switch index doubles as the rate type, so it sends ":RG#" for the guide
            // speed or ":RC#" for the centring speed.
            if (setMoveRate(-1, IUFindOnSwitchIndex(&cursorMoveProperty)) != 0) {
                IUResetSwitch(&cursorMoveProperty);
                if (before >= 0) cursorMoveS[before].s = SWITCH_ON;
                cursorMoveProperty.s = STATE_ALERT;
            } else {
                cursorMoveProperty.s = STATE_OK;
            }
            return true;
        }
        if (same(name, guideRateProperty.name)) return applyRate(guideRateProperty, states, names, n, GUIDE_RATE_TYPE);
        if (same(name, centerRateProperty.name))
            return applyRate(centerRateProperty, states, names, n, CENTER_RATE_TYPE);
    }
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

// ---- Goto, sync, slew end ----

int ioptronHC8406::slewioptronHC8406() {
    return ioptron::slew(portFd, identity(), "slewioptronHC8406");
}

int ioptronHC8406::ioptronHC8406SyncCMR(char* reply, std::size_t size) {
    return ioptron::syncCMR(portFd, identity(), reply, size);
}

bool ioptronHC8406::Goto(double ra, double dec) {
    targetRA = ra;
    targetDE = dec;
    char raText[TEXT_SIZE] = "", decText[TEXT_SIZE] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "<GOTO RA/DEC> %s/%s", raText, decText);
    // A slew already running is stopped first; if that fails, the new goto is refused.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation() && !ioptron::sendGoto(*this, identity(), "slewioptronHC8406", ra, dec)) return false;
    // A controller in low precision holds the target on its 6 s / 1' grid.
    const bool low = getLX200Format() == PRECISION_LOW && !isSimulation();
    // The completion test compares against the target as the controller holds it, not as
    // requested. For example, 36445 s of RA is held as 36444 s in low precision.
    sentRA = asSent(ra, low, 6);
    sentDE = asSent(dec, low, 60);
    mountStatus = MOUNT_SLEWING;
    MOUNT_LOG(Logger::DBG_DEBUG, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

bool ioptronHC8406::Sync(double ra, double dec) {
    // The index of the sync switch that is on picks between the regular and the CMR sync.
    if (!ioptron::sendSync(*this, identity(), IUFindOnSwitchIndex(&syncModeProperty), ra, dec)) return false;
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "Synchronization successful.");
    NewRaDec(currentRA, currentDE);
    return true;
}

// Compares the last read position with the target as sent. In RA the tolerance of 1/3600 h is 15"
// of angle.
bool ioptronHC8406::isSlewComplete() {
    return std::fabs(currentRA - sentRA) <= SLEW_TOLERANCE && std::fabs(currentDE - sentDE) <= SLEW_TOLERANCE;
}

void ioptronHC8406::mountSim() {
    const bool moving = mountStatus == MOUNT_SLEWING || mountStatus == MOUNT_PARKING;
    // The simulator step returns true on arrival: a slew then turns to tracking, and a park marks
    // the mount parked.
    if (ioptron::simulatorStep(currentRA, currentDE, targetRA, targetDE, moving, mountStatus == MOUNT_TRACKING,
                               simLastTime)) {
        if (mountStatus == MOUNT_SLEWING)
            mountStatus = MOUNT_TRACKING;
        else
            SetParked(true);
    }
    NewRaDec(currentRA, currentDE);
}

bool ioptronHC8406::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    static const char* const STATES[5] = {"IDLE", "SLEWING", "TRACKING", "PARKING", "PARKED"};
    const int status = static_cast<int>(mountStatus);
    MOUNT_LOG(Logger::DBG_WARNING, "<ReadScopeStatus> %s", status >= 0 && status < 5 ? STATES[status] : "UNDEFINED");

    // Parking completes on the next poll: the driver does not wait for the axes.
    if (mountStatus == MOUNT_PARKING) {
        SetParked(true);
        mountStatus = MOUNT_PARKED;
    } else if (mountStatus == MOUNT_SLEWING && isSlewComplete()) {
        slewEndPause(SLEW_END_PAUSE_MS);
        // After a goto made with the SLEW or SYNC choice the mount stays idle without tracking.
        // Any other choice, or none, turns tracking on.
        const int choice = IUFindOnSwitchIndex(&coordSetProperty);
        const bool stays = same(coordSetProperty.sp[choice < 0 ? 0 : choice].name, "SLEW") ||
                           same(coordSetProperty.sp[choice < 0 ? 0 : choice].name, "SYNC");
        if (choice >= 0 && stays) {
            mountStatus = MOUNT_IDLE;
            MOUNT_LOG(Logger::DBG_WARNING, "Slew is complete. IDLE");
            (void)SetTrackEnabled(false);
        } else {
            mountStatus = MOUNT_TRACKING;
            MOUNT_LOG(Logger::DBG_WARNING, "Slew is complete. TRACKING");
            (void)SetTrackEnabled(true);
        }
    }
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    NewRaDec(currentRA, currentDE);
    return true;
}

// ---- Tracking ----

int ioptronHC8406::setioptronHC8406TrackMode(int mode) {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "setioptronHC8406TrackMode");
    char command[16];
    std::snprintf(command, sizeof command, ":RT%d#", mode >= 0 && mode <= 3 ? TRACK_CODES[mode] : 0);
    ID_LOG(id, id.verbose, "CMD <%s>", command);
    if (isSimulation()) return 1;
    int n = 0;
    const int rc = tty_write_string(portFd, command, &n);
    return rc == TTY_OK ? 1 : rc;
}

bool ioptronHC8406::SetTrackMode(uint8_t mode) {
    return setioptronHC8406TrackMode(mode) == 1;
}

bool ioptronHC8406::SetTrackEnabled(bool enabled) {
    MOUNT_LOG(Logger::DBG_WARNING, enabled ? "<SetTrackEnabled> START TRACKING AT SIDERAL SPEED (:RT2#)"
                                           : "<SetTrackEnabled> STOP TRACKING (:RT9#)");
    // Enabling uses index 0, which sends code 2; disabling uses index 3, which sends code 9.
    return setioptronHC8406TrackMode(enabled ? 0 : TRACK_STOPPED) == 1;
}

// ---- Park ----

bool ioptronHC8406::Park() {
    const ioptron::Identity id = identity();
    ID_LOG(id, id.verbose, "<%s>", "Park");
    // The simulated mount is aimed at its park position and reaches it through mountSim; a real
    // mount gets ":KA#", and no reply is read.
    if (isSimulation()) {
        aimSimulatedParkAtPole();
    } else {
        int n = 0;
        if (tty_write_string(portFd, ":KA#", &n) != TTY_OK) return false;
        (void)tty_drain_input(portFd);
        ID_LOG(id, id.verbose, "CMD <:KA#>");
    }
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

bool ioptronHC8406::UnPark() {
    // Unparking only clears the parked flag; no command is sent.
    SetParked(false);
    return true;
}

// ---- Time and site ----

int ioptronHC8406::setCalenderDate(int fd, int day, int month, int year) {
    const ioptron::Identity id = identity();
    char command[32];
    // Month first, then day, then the year's last two digits.
    std::snprintf(command, sizeof command, ":SC %02d:%02d:%02d#", month, day, year % 100);
    ID_LOG(id, id.verbose, "CMD <%s>", command);
    (void)tty_drain_input(fd);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    char reply[DATE_REPLY_MAX + 1] = "";
    // Whole seconds: the shortest wait the tty helpers know is also the controller's.
    rc = tty_read(fd, reply, DATE_REPLY_MAX, 1, &n);
    (void)tty_drain_input(fd);
    if (n == 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Unable to read response");
        return rc != TTY_OK ? rc : -1;
    }
    reply[n] = '\0';
    ID_LOG(id, id.verbose, "RES <%s>", reply);
    const std::string expected = std::string(32, ' ') + "#" + std::string(17, ' ');
    // Success needs at least 50 bytes: 32 spaces, a '#', then 17 spaces.
    if (n >= 50 && std::strncmp(reply, expected.c_str(), 50) == 0) return 0;
    (void)tty_drain_input(fd);
    MOUNT_LOG(Logger::DBG_DEBUG, "Set date failed! Response: <%s>", reply);
    return -1;
}

int ioptronHC8406::setioptronHC8406UTCOffset(double hours) {
    return ioptron::setUTCOffset(portFd, identity(), hours);
}

int ioptronHC8406::setioptronHC8406Latitude(double degrees) {
    return ioptron::setLatitude(portFd, identity(), degrees);
}

int ioptronHC8406::setioptronHC8406Longitude(double degrees) {
    // The controller counts west within one turn: east 0 goes out as 0, not 360.
    const double west = std::fmod(360.0 - degrees, 360.0);
    int d = 0, m = 0, s = 0;
    getSexComponents(west, &d, &m, &s);
    char command[32];
    std::snprintf(command, sizeof command, ":Sg %03d*%02d:%02d#", std::abs(d), m, s);
    return setioptronHC8406StandardProcedure(portFd, command);
}

bool ioptronHC8406::updateTime(ln_date* utc, double utcOffset) {
    if (isSimulation()) return true;
    const std::tm local = localFieldsAt(utc, utcOffset);
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %.2f", julianDay);
    // Local time, date and UTC offset are sent in that order; the first failure stops the rest.
    if (!setLocalTime24(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                        static_cast<uint8_t>(local.tm_sec))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time.");
        return false;
    }
    if (setCalenderDate(portFd, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local date.");
        return false;
    }
    if (setioptronHC8406UTCOffset(utcOffset) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    return true;
}

bool ioptronHC8406::updateLocation(double latitude, double longitude, double) {
    if (isSimulation()) return true;
    // Longitude is sent before latitude, and the site message is shown only when both were
    // accepted.
    if (setioptronHC8406Longitude(longitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    if (setioptronHC8406Latitude(latitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    char latText[TEXT_SIZE] = "", longText[TEXT_SIZE] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    IDMessage(getDeviceName(), "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}

// ---- Pulses ----

ioptronHC8406::PendingPulse& ioptronHC8406::pendingFor(int8_t direction) {
    // North and south share one pending slot, and west and east the other, so each axis has at
    // most one chain of chunks.
    return direction == LX200_DIR_NORTH || direction == LX200_DIR_SOUTH ? pendingNS : pendingWE;
}

void ioptronHC8406::cancelPendingPulses() {
    for (PendingPulse* p : {&pendingNS, &pendingWE}) {
        // Ids are zeroed, so a second cancel or a late callback finds nothing to remove.
        if (p->timer != 0) IERmTimer(p->timer);
        p->timer = 0;
    }
}

bool ioptronHC8406::Abort() {
    cancelPendingPulses();
    return LX200Generic::Abort();
}

int ioptronHC8406::SendPulseCmd(int8_t direction, uint32_t duration_msec) {
    // Returns 1 for a direction outside the LX200 range. In simulation the old remainder is still
    // cancelled, but nothing is sent.
    if (direction < LX200_DIR_NORTH || direction > LX200_DIR_SOUTH) return 1;
    // A new pulse on an axis replaces what was left of the last one there.
    PendingPulse& pending = pendingFor(direction);
    if (pending.timer != 0) {
        IERmTimer(pending.timer);
        pending.timer = 0;
    }
    if (isSimulation()) return 0;
    return pulseChunk(direction, duration_msec);
}

// Returns 0 once the chunk is written and 1 if the write fails, in which case no timer is left.
// The direction indexes "nwes".
int ioptronHC8406::pulseChunk(int8_t direction, uint32_t duration_msec) {
    static const char DIRECTIONS[] = "nwes";
    uint32_t now = duration_msec, rest = 0;
    // For example, 2500 ms goes out as 999 now, 999 a second later, then 502. Exactly 1000 ms goes
    // out as 999 and then 1.
    if (duration_msec < 1000) {
        MOUNT_LOG(Logger::DBG_DEBUG, "Pulse %d <999 Sent only one", static_cast<int>(duration_msec));
    } else {
        now = CHUNK_MS;
        rest = duration_msec - CHUNK_MS;
    }
    char command[16];
    // %03u pads short pulses, so 50 ms is written as "050".
    std::snprintf(command, sizeof command, ":M%c%03u#", DIRECTIONS[direction], now);
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(portFd, command, &n);
    if (rc != TTY_OK) {
        char text[256];
        tty_error_msg(rc, text, sizeof text);
        MOUNT_LOG(Logger::DBG_ERROR, "Error writing to device %s (%d)", text, rc);
        return 1;
    }
    (void)tty_drain_input(portFd);
    if (rest == 0) return 0;
    MOUNT_LOG(Logger::DBG_DEBUG, "pulse guide. Pulse >999. ms left:%d", static_cast<int>(rest));
    // The rest goes out a second later from the event loop, which serves clients meanwhile.
    PendingPulse& pending = pendingFor(direction);
    pending.direction = direction;
    pending.rest = rest;
    // The timer callback is chosen by which slot holds the remainder.
    const bool ns = &pending == &pendingNS;
    pending.timer = IEAddTimer(CHUNK_GAP_MS, ns ? pulseChunkNS : pulseChunkWE, this);
    return 0;
}

// This is a timer callback; its argument is the object that scheduled it.
void ioptronHC8406::pulseChunkNS(void* p) {
    auto* self = static_cast<ioptronHC8406*>(p);
    self->sendPulseChunk(self->pendingNS);
}

void ioptronHC8406::pulseChunkWE(void* p) {
    auto* self = static_cast<ioptronHC8406*>(p);
    self->sendPulseChunk(self->pendingWE);
}

void ioptronHC8406::sendPulseChunk(PendingPulse& pending) {
    // The timer has already fired, so its id is cleared before anything else. The chunk sent here
    // may schedule the next one.
    pending.timer = 0;
    if (!isConnected()) return;
    (void)pulseChunk(pending.direction, pending.rest);
}
