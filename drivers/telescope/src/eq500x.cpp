// EQ500X: mechanical coordinates and their texts, the combined target command, goto by hour
// angle, sync, and the centring loop that drives the axes to the target from the status poll,
// with a simulation of the two axes.
#include "eq500x.h"

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

// Prefixes every message with this device's name, so messages from several mounts in one process
// stay apart.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;
using Point = EQ500X::MechanicalPoint;

// Angles are held as whole arcseconds: 324000 is 90°×3600, 648000 is 180°×3600 and 921600 is
// 256°×3600.
constexpr int64_t ARCSEC_90 = 324000, ARCSEC_180 = 648000, ARCSEC_256 = 921600;
constexpr int64_t SECONDS_12H = 43200, SECONDS_24H = 86400;
constexpr double RA_RESOLUTION = 15.0 / 3600.0;  // one second of time
constexpr double DEC_RESOLUTION = 1.0 / 3600.0;  // one arcsecond
// Sets how many polls the centring loop may keep an axis moving. With 144, polls with the counter
// at 144 down to 2 go on, and the poll that finds it at 1 gives up, so 143 moving polls are
// allowed. The counter restarts whenever the loop steps down to a slower row.
constexpr int COUNTDOWN = 144;
constexpr uint32_t TRACKING_POLL_MS = 1000;
constexpr int CHECK_RETRY_MS = 50;
constexpr int ABORT_SETTLE_MS = 100;
// ":Sr" plus 8 characters plus "#" is 12, and ":Sd" plus 9 characters plus "#" is 13, so 25
// characters and a NUL. The spare byte also fits a three-digit degree field.
constexpr std::size_t TARGET_COMMAND_SIZE = 27;

// Mechanical DEC from 0 to +180° points normally, and so does the band from just above -256° down
// to -180°. Everything else, for example -90° (-324000"), is beyond the pole. Parsed text counts
// -180° exactly as normal, while values set in code need -180°0'1" or lower.
Point::PointingState stateOf(int64_t dec, bool parser) {
    if (dec >= 0 && dec <= ARCSEC_180) return Point::POINTING_NORMAL;
    const int64_t lowest = parser ? -ARCSEC_180 : -ARCSEC_180 - 1;
    if (dec > -ARCSEC_256 && dec <= lowest) return Point::POINTING_NORMAL;
    return Point::POINTING_BEYOND_POLE;
}

// Wraps hours into one day and rounds to whole seconds for any input above -24 h. For example,
// -1.5 h becomes 22.5 h, which is 81000 s.
int64_t raSecondsOf(double hours) {
    return std::lround(std::fmod(hours + 24.0, 24.0) * 3600.0);
}

// The text when it fitted in `size` bytes, else null.
const char* fitted(char* buf, std::size_t size, int n) {
    // snprintf reports the length it wanted, so a negative result or one of `size` or more means
    // an error or a cut text.
    return n > 0 && static_cast<std::size_t>(n) < size ? buf : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mechanical points

Point::MechanicalPoint(double raHours, double decDegrees) {
    // fmod keeps the sign, so -10.5° is stored as -37800"; the pointing state then follows from
    // that value.
    RAmSeconds = raSecondsOf(raHours);
    DECmArcsec = std::lround(std::fmod(decDegrees, 256.0) * 3600.0);
    pointingState = stateOf(DECmArcsec, false);
}

double Point::RAm() const {
    return static_cast<double>(RAmSeconds) / 3600.0;
}

// Returns the stored value read back, that is, after wrapping and rounding to whole seconds.
double Point::RAm(double hours) {
    RAmSeconds = raSecondsOf(hours);
    return RAm();
}

double Point::DECm() const {
    return static_cast<double>(DECmArcsec) / 3600.0;
}

double Point::DECm(double degrees) {
    // Changing the mechanical DEC recomputes the pointing state, unlike the DECsky setter, which
    // keeps whatever state is set.
    DECmArcsec = std::lround(std::fmod(degrees, 256.0) * 3600.0);
    pointingState = stateOf(DECmArcsec, false);
    return DECm();
}

// Beyond the pole the sky RA is the mechanical RA plus 12 h; adding 24 h in the normal case only
// keeps the modulo positive. For example, a mechanical 3 h beyond the pole reads as 15 h.
double Point::RAsky() const {
    const int64_t shift = pointingState == POINTING_BEYOND_POLE ? SECONDS_12H : SECONDS_24H;
    return static_cast<double>((RAmSeconds + shift) % SECONDS_24H) / 3600.0;
}

// This is the inverse of the getter for the current state: beyond the pole it stores hours+12
// modulo 24. The result is truncated, not rounded, to whole seconds, and in any other state RA is
// left as is.
double Point::RAsky(double hours) {
    if (pointingState == POINTING_NORMAL)
        RAmSeconds = static_cast<int64_t>(std::fmod(hours + 24.0, 24.0) * 3600.0);
    else if (pointingState == POINTING_BEYOND_POLE)
        RAmSeconds = static_cast<int64_t>(std::fmod(hours + 12.0, 24.0) * 3600.0);
    return RAsky();
}

double Point::DECsky() const {
    // Normal pointing gives 90° minus mechanical DEC, beyond the pole 90° plus it, and the result
    // is then folded into ±90° in steps of 180°. For example, mechanical 200° is beyond the pole:
    // 290° folds to 110° and then to -70°.
    int64_t v = pointingState == POINTING_BEYOND_POLE ? ARCSEC_90 + DECmArcsec : ARCSEC_90 - DECmArcsec;
    while (v > ARCSEC_90) v -= ARCSEC_180;
    while (v < -ARCSEC_90) v += ARCSEC_180;
    return static_cast<double>(v) / 3600.0;
}

double Point::DECsky(double degrees) {
    // Writes DEC without touching the pointing state, so callers set the state first. For example,
    // sky 60° beyond the pole stores 90°-(180°-60°) = -30°.
    if (pointingState == POINTING_NORMAL)
        DECmArcsec = ARCSEC_90 - std::lround(degrees * 3600.0);
    else if (pointingState == POINTING_BEYOND_POLE)
        DECmArcsec = ARCSEC_90 - std::lround((180.0 - degrees) * 3600.0);
    return DECsky();
}

// Returns the shorter signed way round the RA circle, in degrees. For example, from 23:00:00
// (82800 s) to 01:00:00 (3600 s): -79200 s wraps to +7200 s, which is +30°.
double Point::RA_degrees_to(const MechanicalPoint& other) const {
    int64_t d = other.RAmSeconds - RAmSeconds;
    if (d > SECONDS_12H) d -= SECONDS_24H;
    if (d < -SECONDS_12H) d += SECONDS_24H;
    return static_cast<double>(d) * 15.0 / 3600.0;
}

// DEC is not wrapped: the difference is taken straight between the stored arcseconds.
double Point::DEC_degrees_to(const MechanicalPoint& other) const {
    return static_cast<double>(other.DECmArcsec - DECmArcsec) / 3600.0;
}

// Combines the RA and DEC differences as plain degrees in a root of squares, without scaling RA by
// declination.
double Point::operator-(const MechanicalPoint& other) const {
    const double ra = RA_degrees_to(other), dec = DEC_degrees_to(other);
    return std::sqrt(ra * ra + dec * dec);
}

// Points match only in the same pointing state and within one second of RA and one arcsecond of
// DEC.
bool Point::operator==(const MechanicalPoint& other) const {
    return pointingState == other.pointingState && std::fabs(RA_degrees_to(other)) < RA_RESOLUTION &&
           std::fabs(DEC_degrees_to(other)) < DEC_RESOLUTION;
}

const char* Point::toStringRA(char* buf, std::size_t size) const {
    // The +24 before the modulo keeps hours in 0 to 23 even if the stored seconds were negative.
    const int hours = static_cast<int>((RAmSeconds / 3600 + 24) % 24);
    const int minutes = static_cast<int>((RAmSeconds / 60) % 60);
    const int seconds = static_cast<int>(RAmSeconds % 60);
    return fitted(buf, size, std::snprintf(buf, size, "%02d:%02d:%02d", hours, minutes, seconds));
}

const char* Point::toStringDEC(char* buf, std::size_t size) const {
    // The sign is the whole value's, so -0°30' keeps its minus.
    const int64_t magnitude = std::llabs(DECmArcsec);
    // Degrees come from truncating division, so -1800" gives 0 and the text is "-00:30:00".
    const int degrees = static_cast<int>(std::llabs((DECmArcsec / 3600) % 256));
    return fitted(buf, size,
                  std::snprintf(buf, size, "%c%02d:%02d:%02d", DECmArcsec < 0 ? '-' : '+', degrees,
                                static_cast<int>((magnitude / 60) % 60), static_cast<int>(magnitude % 60)));
}

// Builds the DEC text in the form the simulated controller gives it, where degrees of 100 and more
// carry their tens in one character.
const char* Point::toStringDEC_Sim(char* buf, std::size_t size) const {
    const int64_t magnitude = std::llabs(DECmArcsec);
    const int d = static_cast<int>(std::llabs((DECmArcsec / 3600) % 256));
    // The tens and units are split out, so 123° gives tens 12 and units 3. Because degrees are
    // taken modulo 256, tens never pass 25.
    const int t = d / 10, u = d % 10;
    if (d >= 100 && (t < 10 || t > 25)) return nullptr;
    // The tens character runs on past '9' through the characters that follow it.
    return fitted(buf, size,
                  std::snprintf(buf, size, "%c%c%c:%02d:%02d", DECmArcsec < 0 ? '-' : '+', '0' + t, '0' + u,
                                static_cast<int>((magnitude / 60) % 60), static_cast<int>(magnitude % 60)));
}

// Returns true on failure and false once RA is stored, as the other readers here do. Text shorter
// than 8 bytes or not three numbers is refused.
bool Point::parseStringRA(const char* text, std::size_t size) {
    if (text == nullptr || size < 8) return true;
    int hours = 0, minutes = 0, seconds = 0;
    if (std::sscanf(text, "%02d:%02d:%02d", &hours, &minutes, &seconds) != 3) return true;
    // Hours are reduced modulo 24 and a day is added before the last modulo so negative fields
    // still land in range. Minutes and seconds are not range-checked, and the pointing state is
    // untouched.
    RAmSeconds = static_cast<int32_t>(((hours % 24) * 3600 + minutes * 60 + seconds + 86400) % 86400);
    return false;
}

// Returns true on failure. The text is sign, tens character, units digit, then minutes and seconds
// at offsets 4 and 7; the separators at offsets 3, 6 and 9 may be any character.
bool Point::parseStringDEC(const char* text, std::size_t size) {
    if (text == nullptr || size < 9) return true;
    // At most 10 bytes are copied into 11, so the working copy always ends in a NUL.
    char b[11] = {};
    std::strncpy(b, text, size < 10 ? size : 10);
    // The tens character may run from '0' up to 25 places past it, matching what toStringDEC_Sim
    // writes.
    if (b[1] < '0' || b[1] > 'I') return true;
    const bool negative = b[0] == '-';
    // A tens value past 9 is rewritten as two digits in the first two bytes, so tens 12 with units
    // 3 becomes "123". Otherwise the sign byte becomes '0', giving a three-digit field such as
    // "045".
    if (b[1] >= ':') {
        const int t = b[1] - '0';
        b[0] = static_cast<char>('0' + t / 10);
        b[1] = static_cast<char>('0' + t % 10);
    } else {
        b[0] = '0';
    }
    // Cutting at the separators leaves three numeric fields for atol: degrees at 0, minutes at 4
    // and seconds at 7.
    b[3] = b[6] = b[9] = '\0';
    const int64_t value = std::atol(b) * 3600 + std::atol(b + 4) * 60 + std::atol(b + 7);
    // Only a leading '-' makes the value negative; any other first byte, '+' included, counts as
    // positive.
    DECmArcsec = negative ? -value : value;
    pointingState = stateOf(DECmArcsec, true);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The mount

const EQ500X::AdjustmentRate EQ500X::adjustmentRates[4] = {
    {":RG#", 0, 1.0 / 3600.0, 42.0 / 3600.0, 100},
    {":RC#", 1, 42.0 / 3600.0, 10.0 / 60.0, 200},
    {":RM#", 2, 10.0 / 60.0, 5.0, 500},
    {":RS#", 3, 5.0, 360.0, 1000},
};
// Simulated axis speeds in degrees per second, one for each row of adjustmentRates in the same
// order. simulateAxes picks its speed by the row's position in that table.
const double EQ500X::simulatedSpeeds[4] = {5.0 / 3600.0, 300.0 / 3600.0, 1200.0 / 3600.0, 5.0};

EQ500X::EQ500X() {
    setVersion(1, 1);
    lx200Features = 0;
    SetTelescopeCapability(0x6B, 4);
    // The simulated texts must be filled before the first position read, or a simulated connection
    // check could not parse them.
    resetSimulation();
    ZANT_LOG(LX200Telescope::getDefaultName(), Logger::DBG_DEBUG, "Initializing from EQ500X device...");
}

void EQ500X::resetSimulation() {
    simEQ500X = Simulation{};
    // The starting texts read as mechanical zero, which is where a fresh Simulation leaves both
    // axes.
    std::snprintf(simEQ500X.raText, sizeof simEQ500X.raText, "%s", "00:00:00");
    std::snprintf(simEQ500X.decText, sizeof simEQ500X.decText, "%s", "+00*00'00");
}

bool EQ500X::initProperties() {
    LX200Telescope::initProperties();
    // The driver starts out assuming the mount tracks; only Goto moves it to slewing.
    mountStatus = MOUNT_TRACKING;
    return true;
}

// Nothing more is read from the controller at connection time.
void EQ500X::getBasicData() {}

double EQ500X::getLST() {
    return get_local_sidereal_time(longitude);
}

// A clock installed in monotonicMs takes the place of the steady clock; simulateAxes measures
// elapsed time with this.
int64_t EQ500X::nowMs() const {
    if (monotonicMs) return monotonicMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool EQ500X::checkConnection() {
    const bool simulating = isSimulation();
    if (!simulating) {
        // A real port must be open; the input is flushed so an old reply is not read as the answer
        // to GD.
        if (portFd <= 0) return false;
        MOUNT_LOG(Logger::DBG_DEBUG, "Testing telescope connection using GR...");
        tty_set_debug(1);
        MOUNT_LOG(Logger::DBG_DEBUG, "Clearing input...");
        (void)tcflush(portFd, TCIFLUSH);
    }
    // The position must read: a port with nothing attached does not pass.
    bool failed = getCurrentMechanicalPosition(currentMechPosition);
    // One retry after 50 ms allows for a first exchange that fails.
    if (failed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CHECK_RETRY_MS));
        failed = getCurrentMechanicalPosition(currentMechPosition);
    }
    if (!simulating) tty_set_debug(0);
    if (failed) {
        MOUNT_LOG(Logger::DBG_ERROR, "Failure. Telescope is not responding to GR/GD!");
        if (!simulating) MOUNT_LOG(Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
        return false;
    }
    MOUNT_LOG(Logger::DBG_DEBUG, "Connection check successful!");
    return true;
}

bool EQ500X::updateLocation(double lat, double lon, double) {
    // Longitudes above 180° are turned into negative east longitudes, so 350 becomes -10.
    longitude = lon > 180 ? lon - 360 : lon;
    latitude = lat;
    MOUNT_LOG(Logger::DBG_SESSION, "Location updated: Longitude (%g) Latitude (%g)", longitude, latitude);
    // The position is reread here because a mount found at its park position is then synced to the
    // new site's sidereal time.
    if (isConnected() && !getCurrentMechanicalPosition(currentMechPosition) &&
        currentMechPosition.atParkingPosition()) {
        const double lst = getLST();
        // The parked mount points six hours east of the meridian; that hour angle lies in 0 to 24 h
        // however small the sidereal time. A refused sync has said why already.
        const double ra = std::fmod(lst - 6 + 24, 24);
        if (Sync(ra, currentMechPosition.DECsky()))
            MOUNT_LOG(Logger::DBG_SESSION, "Location updated: mount considered parked, synced to LST %gh",
                      lst);
    }
    // The location is always accepted, even when the sync that follows is refused.
    return true;
}

// Returns true on failure. It works on a copy, so `point` keeps its old value unless both DEC and
// RA read and parse. DEC is read first so RA parses onto a point whose pointing state is already
// set.
bool EQ500X::getCurrentMechanicalPosition(MechanicalPoint& point) {
    MechanicalPoint result = point;
    char text[64] = {};
    if (isSimulation())
        std::snprintf(text, sizeof text, "%s", simEQ500X.decText);
    else if (getCommandString(portFd, text, ":GD#") < 0)
        return true;
    if (result.parseStringDEC(text, sizeof text)) return true;
    MOUNT_LOG(Logger::DBG_DEBUG, "Mount mechanical DEC reads '%s' as %lf.", text, result.DECm());

    std::memset(text, 0, sizeof text);
    if (isSimulation())
        std::snprintf(text, sizeof text, "%s", simEQ500X.raText);
    else if (getCommandString(portFd, text, ":GR#") < 0)
        return true;
    if (result.parseStringRA(text, sizeof text)) return true;
    MOUNT_LOG(Logger::DBG_DEBUG, "Mount mechanical RA reads '%s' as %lf.", text, result.RAm());
    point = result;
    return false;
}

// Returns 0 without writing when simulating. failNextWrite forces exactly one write error and then
// clears itself.
int EQ500X::sendCmd(const char* text) {
    MOUNT_LOG(Logger::DBG_DEBUG, "CMD <%s>", text);
    if (isSimulation()) return 0;
    if (failNextWrite) {
        failNextWrite = false;
        return TTY_WRITE_ERROR;
    }
    int n = 0;
    return tty_write_string(portFd, text, &n);
}

// Reads exactly `count` bytes within replyTimeout. In simulation it returns 0 and leaves the
// buffer as the caller filled it.
int EQ500X::getReply(char* buffer, std::size_t count) {
    if (isSimulation()) return 0;
    int n = 0;
    const int rc = tty_read(portFd, buffer, static_cast<int>(count), replyTimeout, &n);
    MOUNT_LOG(Logger::DBG_DEBUG, "RES <%.*s> (%d)", n, buffer, rc);
    return rc;
}

// Returns true on failure. Both coordinates go out in one write, and the controller must answer
// '1' for each, so the two-byte reply must be "11". In simulation nothing is sent.
bool EQ500X::setTargetMechanicalPosition(const MechanicalPoint& point) {
    if (isSimulation()) return false;
    char ra[16], dec[16];
    if (!point.toStringRA(ra, sizeof ra) || !point.toStringDEC(dec, sizeof dec)) return true;
    char command[TARGET_COMMAND_SIZE];
    const int n = std::snprintf(command, sizeof command, ":Sr%s#:Sd%s#", ra, dec);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof command) return true;
    MOUNT_LOG(Logger::DBG_DEBUG, "Target RA '%f' DEC '%f' converted to '%s'", static_cast<float>(point.RAm()),
              static_cast<float>(point.DECm()), command);
    if (sendCmd(command) != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Failed '%s'", command);
        return true;
    }
    char reply[64] = {};
    if (getReply(reply, 2) != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Failed getting 2-byte reply to '%s'", command);
        return true;
    }
    if (reply[0] != '1' || reply[1] != '1') {
        MOUNT_LOG(Logger::DBG_ERROR, "Failed '%s', mount replied %c%c", command, reply[0], reply[1]);
        return true;
    }
    return false;
}

// Goto only stores the target in the controller; the axes are driven toward it by the centring
// loop in ReadScopeStatus once the status is slewing.
bool EQ500X::Goto(double ra, double dec) {
    if (!validTarget(ra, dec, "Goto")) return false;
    const double lst = getLST();
    double ha = lst - ra;
    while (ha >= 12) ha -= 24;
    while (ha <= -12) ha += 24;
    // After folding, the hour angle lies between -12 and 12, so a target east of the meridian
    // (negative hour angle) is taken beyond the pole. For example, LST 10 h and RA 13 h give -3 h,
    // so the mechanical RA is (13+12) mod 24 = 1 h.
    const bool beyond = ha < 0 || ha >= 12;
    // The state must be set before the sky setters run, because both branch on it and DECsky does
    // not recompute it.
    targetMechPosition.setPointingState(beyond ? MechanicalPoint::POINTING_BEYOND_POLE
                                               : MechanicalPoint::POINTING_NORMAL);
    targetMechPosition.RAsky(ra);
    targetMechPosition.DECsky(dec);

    // A slew already under way is aborted and its motion switches cleared. The short wait gives
    // the controller time to settle before the new target is sent.
    if (eqCoordsProperty.s == STATE_BUSY) {
        if (!Abort()) {
            abortProperty.s = STATE_ALERT;
            IDSetSwitch(&abortProperty, "Abort slew failed.");
            return false;
        }
        abortProperty.s = STATE_OK;
        eqCoordsProperty.s = STATE_IDLE;
        IDSetSwitch(&abortProperty, "Slew aborted.");
        IDSetNumber(&eqCoordsProperty, nullptr);
        if (motionNSProperty.s == STATE_BUSY || motionWEProperty.s == STATE_BUSY) {
            motionNSProperty.s = motionWEProperty.s = STATE_IDLE;
            eqCoordsProperty.s = STATE_IDLE;
            IUResetSwitch(&motionNSProperty);
            IUResetSwitch(&motionWEProperty);
            IDSetSwitch(&motionNSProperty, nullptr);
            IDSetSwitch(&motionWEProperty, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ABORT_SETTLE_MS));
    }

    if (setTargetMechanicalPosition(targetMechPosition)) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC.");
        return false;
    }
    targetRA = ra;
    targetDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "Goto target (%lfh,%lf°) HA %lf, LST %lf, quadrant %s", ra, dec, ha, lst,
              beyond ? "beyond pole" : "normal");
    // A new goto starts with the full loop allowance. The client's slew-rate switch is saved
    // because the centring loop overwrites it with each row it uses, and endCentring and Abort
    // restore it.
    centringCountdown = COUNTDOWN;
    mountStatus = MOUNT_SLEWING;
    savedSlewRate = IUFindOnSwitchIndex(&slewRateProperty);

    char raText[64] = "", decText[64] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to JNow RA: %s - DEC: %s", raText, decText);
    return true;
}

// Sync keeps the pointing state targetMechPosition already has, unlike Goto, which chooses it from
// the hour angle.
bool EQ500X::Sync(double ra, double dec) {
    if (!validTarget(ra, dec, "Sync")) return false;
    targetRA = ra;
    targetDE = dec;
    targetMechPosition.RAsky(ra);
    targetMechPosition.DECsky(dec);

    bool failed = setTargetMechanicalPosition(targetMechPosition);
    if (!failed) {
        // The simulated axes jump straight to the target, and their texts are rewritten so the
        // reread below returns them.
        if (isSimulation()) {
            (void)targetMechPosition.toStringRA(simEQ500X.raText, sizeof simEQ500X.raText);
            (void)targetMechPosition.toStringDEC_Sim(simEQ500X.decText, sizeof simEQ500X.decText);
            simEQ500X.ra = targetMechPosition.RAm();
            simEQ500X.dec = targetMechPosition.DECm();
        } else {
            (void)tcflush(portFd, TCIFLUSH);
            char reply[64] = {};
            // A failed ":CM#" exchange, or the reply "No name", counts as a refused sync.
            failed = getCommandString(portFd, reply, ":CM#") < 0 || std::strcmp(reply, "No name") == 0;
        }
    }
    // The position is read back after syncing, so the published coordinates are what the mount now
    // reports rather than the request.
    if (!failed) failed = getCurrentMechanicalPosition(currentMechPosition);
    if (failed) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Synchronization failed.");
        MOUNT_LOG(Logger::DBG_ERROR, "Mount sync to target RA '%lf' DEC '%lf' failed", ra, dec);
        return false;
    }
    currentRA = currentMechPosition.RAsky();
    currentDE = currentMechPosition.DECsky();
    NewRaDec(currentRA, currentDE);
    MOUNT_LOG(Logger::DBG_SESSION, "Mount synced to target RA '%lf' DEC '%lf'", currentRA, currentDE);
    return true;
}

bool EQ500X::Abort() {
    // The poll period and status are reset before the base abort is tried, so they change even
    // when that abort fails.
    pollingPeriod = TRACKING_POLL_MS;
    mountStatus = MOUNT_TRACKING;
    if (!LX200Telescope::Abort()) return false;
    // The restored rate is now the controller's: the next goto sends its own row's command.
    lastAdjustment = nullptr;
    return updateSlewRate(savedSlewRate);
}

// Starts or stops declination motion. In simulation no command goes out, and commands other than
// start and stop are accepted without action.
bool EQ500X::MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    // The mechanical declination runs the other way from the sky's.
    const bool north = dir == DIR_NORTH;
    // For example, a request to move north sends the south direction code.
    const int code = north ? LX200_DIR_SOUTH : LX200_DIR_NORTH;
    const char* word = north ? "South" : "North";
    switch (command) {
        case MOTION_START:
            if (!isSimulation() && MoveTo(portFd, code) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Error setting N/S motion direction.");
                return false;
            }
            MOUNT_LOG(Logger::DBG_DEBUG, "Moving toward %s.", word);
            return true;
        case MOTION_STOP:
            if (!isSimulation() && HaltMovement(portFd, code) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Error stopping N/S motion.");
                return false;
            }
            MOUNT_LOG(Logger::DBG_DEBUG, "Movement toward %s halted.", word);
            return true;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Status poll and centring loop

void EQ500X::simulateAxes() {
    // The first call after a reset sees no elapsed time, so the axes do not jump.
    const int64_t now = nowMs();
    const double elapsed = simEQ500X.lastMs != 0 ? static_cast<double>(now - simEQ500X.lastMs) / 1000.0 : 0.0;
    simEQ500X.lastMs = now;
    double raStep = 0, decStep = 0;
    if (mountStatus == MOUNT_PARKING) {
        // The controller's own park: both axes to their zero at the fastest rate, RA the short way.
        const double s = simulatedSpeeds[3] * elapsed;
        // Gives the signed gap to RA zero in hours, within -12 to 12. For example, at 22 h,
        // fmod(14, 24) - 12 = +2, so RA moves forward through 24 h to 0.
        const double raGap = std::fmod(-simEQ500X.ra + 36.0, 24.0) - 12.0;
        // An axis within one step of zero is put exactly on it, so the park detector can see an
        // exact zero reading.
        simEQ500X.ra = std::fabs(raGap) <= s / 15.0
                           ? 0.0
                           : std::fmod(simEQ500X.ra + (raGap > 0 ? s : -s) / 15.0 + 24.0, 24.0);
        simEQ500X.dec = std::fabs(simEQ500X.dec) <= s ? 0.0 : simEQ500X.dec + (simEQ500X.dec < 0 ? s : -s);
    } else if (adjustment != nullptr) {
        // The row's position in adjustmentRates selects the matching simulated speed.
        const double s = simulatedSpeeds[adjustment - adjustmentRates] * elapsed;
        if (movingWest) simEQ500X.ra = std::fmod(simEQ500X.ra - s / 15.0 + 24.0, 24.0);
        if (movingEast) simEQ500X.ra = std::fmod(simEQ500X.ra + s / 15.0 + 24.0, 24.0);
        if (movingSouth) simEQ500X.dec -= s;
        if (movingNorth) simEQ500X.dec += s;
        if (movingWest || movingEast) raStep = s;
        if (movingSouth || movingNorth) decStep = s;
    }
    // The simulated axes go through MechanicalPoint so their texts are wrapped and rounded exactly
    // as a real reading would be.
    const MechanicalPoint p(simEQ500X.ra, simEQ500X.dec);
    (void)p.toStringRA(simEQ500X.raText, sizeof simEQ500X.raText);
    (void)p.toStringDEC_Sim(simEQ500X.decText, sizeof simEQ500X.decText);
    MOUNT_LOG(Logger::DBG_DEBUG,
              "New mechanical RA/DEC simulated as %lf°/%lf° (%+lf°,%+lf°), stored as %lfh/%lf° = %s/%s",
              simEQ500X.ra * 15.0, simEQ500X.dec, raStep, decStep, p.RAm(), p.DECm(), simEQ500X.raText,
              simEQ500X.decText);
}

void EQ500X::endCentring() {
    // ":Q#" stops every motion: the flags say so at once.
    (void)sendCmd(":Q#");
    // The flags must match what ":Q#" did; otherwise the next centring poll would send stop
    // commands for motions that already ended.
    movingEast = movingWest = movingNorth = movingSouth = false;
    (void)updateSlewRate(savedSlewRate);
    // Clearing the last row makes the next goto send its rate command even if it picks the same
    // row.
    lastAdjustment = nullptr;
    adjustment = nullptr;
    pollingPeriod = TRACKING_POLL_MS;
    mountStatus = MOUNT_TRACKING;
}

// Returns false if the position cannot be read or centring fails; both the parked flag and the
// centring loop are driven from here.
bool EQ500X::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) simulateAxes();

    // A failed read leaves currentMechPosition as it was and skips the rest of this poll.
    if (getCurrentMechanicalPosition(currentMechPosition)) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }

    bool changed = false;
    const double dec = currentMechPosition.DECsky();
    if (dec != currentDE) {
        currentDE = dec;
        changed = true;
    }
    const double ra = currentMechPosition.RAsky();
    if (ra != currentRA) {
        currentRA = ra;
        changed = true;
        double ha = getLST() - currentRA;
        while (ha >= 12) ha -= 24;
        while (ha <= -12) ha += 24;
        // The pier side is east when pointing normally with an hour angle under 6 h, or beyond the
        // pole with one over 6 h, and west otherwise. It is only recomputed when RA changed.
        const bool normal = currentMechPosition.getPointingState() == MechanicalPoint::POINTING_NORMAL;
        const TelescopePierSide side = (normal && ha < 6) || (!normal && ha > 6) ? SIDE_EAST : SIDE_WEST;
        setPierSide(side);
        MOUNT_LOG(Logger::DBG_DEBUG, "Mount HA=%lfh pointing %s on %s side", ha,
                  normal ? "normal" : "beyond pole", side == SIDE_EAST ? "east" : "west");
    }

    if (mountStatus == MOUNT_PARKING) {
        // The park ends when the mount stands at its park position: the same zero reading twice.
        const bool atPark = currentMechPosition.atParkingPosition();
        // Two polls in a row must both read the park position before the mount is marked parked.
        if (atPark && atParkLastPoll) {
            MOUNT_LOG(Logger::DBG_SESSION, "Mount is parked.");
            SetParked(true);
        }
        atParkLastPoll = atPark;
    } else {
        atParkLastPoll = false;
    }

    if (mountStatus != MOUNT_SLEWING) {
        // Outside a slew the centring state is dropped, so a later goto starts without stale
        // motion flags.
        movingEast = movingWest = movingNorth = movingSouth = false;
        adjustment = nullptr;
    } else {
        const double dRA = currentMechPosition.RA_degrees_to(targetMechPosition);
        const double dDEC = currentMechPosition.DEC_degrees_to(targetMechPosition);
        // The slew ends when both axes are within one unit of resolution, the same bound
        // operator== uses.
        if (std::fabs(dDEC) < DEC_RESOLUTION && std::fabs(dRA) < RA_RESOLUTION) {
            MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
            endCentring();
            eqCoordsProperty.s = STATE_OK;
            IDSetNumber(&eqCoordsProperty, "Mount is tracking");
        } else {
            // The first row, slowest first, that covers the distance; beyond all rows the fastest.
            auto rowFor = [](double distance) {
                for (const auto& row : adjustmentRates)
                    if (row.distance >= distance) return &row;
                return &adjustmentRates[3];
            };
            // Each axis finds its own row from its own distance, so the two axes may need
            // different rates.
            const AdjustmentRate* raRow = rowFor(std::fabs(dRA));
            const AdjustmentRate* decRow = rowFor(std::fabs(dDEC));
            // No axis is asked to get closer than the mount's resolution, even when a row's bound
            // is finer.
            const double raEpsilon = std::max(RA_RESOLUTION, raRow->epsilon);
            const double decEpsilon = std::max(DEC_RESOLUTION, decRow->epsilon);
            MOUNT_LOG(Logger::DBG_DEBUG,
                      "RA  %lf-%lf = %+lf° under %lf° would require adjustment at %s until less than %lf°",
                      targetMechPosition.RAm() * 15, currentMechPosition.RAm() * 15, dRA, raRow->distance,
                      raRow->command, raEpsilon);
            MOUNT_LOG(Logger::DBG_DEBUG,
                      "DEC %lf-%lf = %+lf° under %lf° would require adjustment at %s until less than %lf°",
                      targetMechPosition.DECm(), currentMechPosition.DECm(), dDEC, decRow->distance,
                      decRow->command, decRow->epsilon);
            // Rows are ordered slowest first, so the later pointer is the faster row. The single
            // rate the controller can run is the one the farther axis needs.
            adjustment = raRow > decRow ? raRow : decRow;

            // A failed write restores what this poll changed, so the next poll builds it again.
            const bool before[4] = {movingEast, movingWest, movingNorth, movingSouth};
            const AdjustmentRate* lastBefore = lastAdjustment;
            const int countdownBefore = centringCountdown;

            std::string text;
            // An axis whose own row is slower than the chosen rate is stopped this poll and waits.
            // For example, if RA needs the third row and DEC the second, DEC stops and only RA
            // moves; once RA drops into the second row, both move at that rate.
            if (raRow < adjustment) {
                if (movingEast) text += ":Qe#", movingEast = false;
                if (movingWest) text += ":Qw#", movingWest = false;
            }
            if (decRow < adjustment) {
                if (movingNorth) text += ":Qn#", movingNorth = false;
                if (movingSouth) text += ":Qs#", movingSouth = false;
            }
            // The rate command is sent only when the row changes. Stepping down to a slower row
            // gives the loop its full allowance again.
            if (adjustment != lastAdjustment) {
                text += adjustment->command;
                if (lastAdjustment != nullptr && adjustment < lastAdjustment) centringCountdown = COUNTDOWN;
                lastAdjustment = adjustment;
            }
            MOUNT_LOG(Logger::DBG_DEBUG, "Current adjustment speed is %s", adjustment->command);
            // An axis at the chosen rate stops once it is within its bound or has overshot it, and
            // starts toward the target when it is at least its bound away. Each start or stop is
            // sent at most once because of the flag checks.
            if (raRow == adjustment) {
                if (movingEast && dRA < raEpsilon) text += ":Qe#", movingEast = false;
                if (movingWest && dRA > -raEpsilon) text += ":Qw#", movingWest = false;
                if (dRA >= raEpsilon && !movingEast) text += ":Me#", movingEast = true;
                if (dRA <= -raEpsilon && !movingWest) text += ":Mw#", movingWest = true;
            }
            if (decRow == adjustment) {
                if (movingNorth && dDEC < decEpsilon) text += ":Qn#", movingNorth = false;
                if (movingSouth && dDEC > -decEpsilon) text += ":Qs#", movingSouth = false;
                if (dDEC >= decEpsilon && !movingNorth) text += ":Mn#", movingNorth = true;
                if (dDEC <= -decEpsilon && !movingSouth) text += ":Ms#", movingSouth = true;
            }
            MOUNT_LOG(
                Logger::DBG_DEBUG,
                "Centering (%lf°,%lf°) delta (%lf°,%lf°) moving %c%c%c%c at %s until less than (%lf°,%lf°)",
                targetMechPosition.RAm() * 15, targetMechPosition.DECm(), dRA, dDEC, movingWest ? 'W' : '.',
                movingEast ? 'E' : '.', movingSouth ? 'N' : '.', movingNorth ? 'S' : '.', adjustment->command,
                std::max(RA_RESOLUTION, adjustment->epsilon), adjustment->epsilon);

            // Everything for this poll goes out in one write. On failure the flags, last row and
            // counter are put back as they were, so the next poll rebuilds the same commands.
            if (!text.empty()) {
                if (sendCmd(text.c_str()) != 0) {
                    MOUNT_LOG(Logger::DBG_ERROR, "Error centering (%lf°,%lf°)", targetMechPosition.RAm() * 15,
                              targetMechPosition.DECm());
                    movingEast = before[0];
                    movingWest = before[1];
                    movingNorth = before[2];
                    movingSouth = before[3];
                    lastAdjustment = lastBefore;
                    centringCountdown = countdownBefore;
                    slewError(-1);
                    return false;
                }
                // The slew-rate switch shows the row in use, when that row has a switch.
                IUResetSwitch(&slewRateProperty);
                if (adjustment->switchIndex < slewRateProperty.nsp)
                    slewRateProperty.sp[adjustment->switchIndex].s = SWITCH_ON;
                IDSetSwitch(&slewRateProperty, nullptr);
            }

            if (movingEast || movingWest || movingNorth || movingSouth) {
                // Post-decrement: the counter is checked at its old value, which is where the 143
                // moving polls come from.
                if (centringCountdown-- > 1) {
                    pollingPeriod = adjustment->pollMs;
                } else {
                    MOUNT_LOG(Logger::DBG_ERROR,
                              "Failed centering to (%lf,%lf) under loop limit, aborting...",
                              targetMechPosition.RAm() * 15, targetMechPosition.DECm());
                    endCentring();
                    currentRA = currentMechPosition.RAsky();
                    currentDE = currentMechPosition.DECsky();
                    NewRaDec(currentRA, currentDE);
                    slewError(-1);
                    return false;
                }
            } else {
                MOUNT_LOG(Logger::DBG_SESSION,
                          "Centering delta (%lf,%lf) intermediate adjustment complete (%d loops)", dRA, dDEC,
                          COUNTDOWN - centringCountdown);
                // Neither axis needs to move at this rate. The status stays slewing, so the next
                // poll measures again and may pick a slower row or end the slew.
                adjustment = nullptr;
            }
        }
    }

    // Coordinates are published once at the end, and only when they changed.
    if (changed) NewRaDec(currentRA, currentDE);
    return true;
}
