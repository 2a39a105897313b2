// The classic Astro-Physics mounts: the shared base of the classic and GTOCP2 classes, and the
// classic class with its start-up, slew accuracy and accuracy-based slew and park ends.
#include "lx200ap.h"

#include <libnova/julian_day.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "lx200apdriver.h"
#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

namespace {

using ZANT::Logger;

// Added to the inherited capability bits in the constructor; the meaning of each bit is defined
// outside this file.
constexpr uint32_t EXTRA_CAPABILITY = 0x6C0;  // pier side, PEC, track rate
// Matches the four slew-rate switches filled in fillApProperties (12x to 1200x) and is passed to
// SetTelescopeCapability as the number of slew rates.
constexpr int SLEW_RATE_COUNT = 4;
// Symmetric bound for the RA track-rate number: fillApProperties sets its min to minus this value
// and its max to this value.
constexpr double TRACK_RATE_RA_LIMIT = 15026.0258;
// Symmetric bound for the Dec track-rate number, applied the same way as the RA limit.
constexpr double TRACK_RATE_DE_LIMIT = 998.9999;
// SetTrackRate divides by this to turn the track-rate numbers into the factors sent to the mount.
constexpr double SIDEREAL_ARCSEC = 15.041067178670204;
// Track mode index that SetTrackMode treats as custom: the mount is put in mode 0 and then given
// the explicit RA/Dec rates.
constexpr int TRACK_CUSTOM = 3;
// Mode index that SetTrackEnabled(false) sends to stop tracking.
constexpr int TRACK_OFF = 4;
// Size of the buffer that receives the mount's reply to a sync command.
constexpr int SYNC_REPLY = 64;

// Equality that is false when either pointer is null, so a null device or property name never
// matches anything.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// The shorter way round between two angles on a circle of `turn`.
double wrapped(double difference, double turn) {
    // std::remainder reduces the difference into [-turn/2, turn/2], and its absolute value is the
    // distance. Example: difference 23.9 with turn 24 gives remainder -0.1, so the distance is
    // 0.1.
    return std::fabs(std::remainder(difference, turn));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared base

LX200AstroPhysicsBase::LX200AstroPhysicsBase() {
    // Assignment, not OR: pulse commands are the only extra LX200 feature flag set for these
    // mounts.
    lx200Features = LX200_FEATURE_PULSE_CMD;
    // Combines the inherited capability with the extra bits and declares the four slew rates.
    SetTelescopeCapability(mountCapability | EXTRA_CAPABILITY, SLEW_RATE_COUNT);
    // With both automatic sends off, time and location reach the mount only through updateTime and
    // updateLocation, which the classic start-up requires before it runs.
    sendTimeOnStartup = false;
    sendLocationOnStartup = false;
}

LX200AstroPhysicsBase::~LX200AstroPhysicsBase() {
    // Frees the string held by the single firmware text element filled in fillApProperties.
    IUFreeTexts(firmwareT, 1);
}

// Formats into a 512-byte buffer, so longer messages are cut off. The level check comes first so
// nothing is formatted when the level is disabled, and lines are tagged with logUnit().
void LX200AstroPhysicsBase::apLog(unsigned level, const char* fmt, ...) {
    Logger& log = Logger::getInstance();
    if (!log.isEnabled(level)) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    log.print(getDeviceName(), level, logUnit(), 0, "%s", text);
}

// Builds the property vectors shared by both subclasses and is meant to run in initProperties,
// before defineApProperties publishes them. syncCmr true starts with :CMR# on, guideRate is the
// index (0 to 2) of the guide rate switched on, and the four strings name the read-only firmware
// text vector and its element.
void LX200AstroPhysicsBase::fillApProperties(bool syncCmr, int guideRate, const char* firmwareName,
                                             const char* firmwareLabel, const char* firmwareElement,
                                             const char* firmwareElementLabel) {
    const char* dev = getDeviceName();
    IUFillSwitch(&slewRateS[0], "12", "12x", SWITCH_OFF);
    // 64x is the slew rate that is on at start.
    IUFillSwitch(&slewRateS[1], "64", "64x", SWITCH_ON);
    IUFillSwitch(&slewRateS[2], "600", "600x", SWITCH_OFF);
    IUFillSwitch(&slewRateS[3], "1200", "1200x", SWITCH_OFF);
    IUFillSwitchVector(&slewRateProperty, slewRateS, SLEW_RATE_COUNT, dev, "TELESCOPE_SLEW_RATE", "Slew Rate",
                       MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&gotoRateS[0], "600", "600x", SWITCH_ON);
    IUFillSwitch(&gotoRateS[1], "900", "900x", SWITCH_OFF);
    IUFillSwitch(&gotoRateS[2], "1200", "1200x", SWITCH_OFF);
    IUFillSwitchVector(&gotoRateSP, gotoRateS, 3, dev, "GOTO Rate", "", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    IUFillSwitch(&swapS[0], "NS", "North/South", SWITCH_OFF);
    IUFillSwitch(&swapS[1], "EW", "East/West", SWITCH_OFF);
    IUFillSwitchVector(&swapSP, swapS, 2, dev, "SWAP", "Swap buttons", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    // Sync later passes the index of the switch that is on (0 for :CM#, 1 for :CMR#) to
    // lx200ap::syncFailure.
    IUFillSwitch(&syncCMRS[0], ":CM#", ":CM#", syncCmr ? SWITCH_OFF : SWITCH_ON);
    IUFillSwitch(&syncCMRS[1], ":CMR#", ":CMR#", syncCmr ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&syncCMRSP, syncCMRS, 2, dev, "SYNCCMR", "Sync", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    // A guideRate outside 0 to 2 leaves all three switches off, and IUFindOnSwitchIndex then
    // returns -1.
    IUFillSwitch(&guideRateS[0], "0.25", "0.25x", guideRate == 0 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitch(&guideRateS[1], "0.5", "0.50x", guideRate == 1 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitch(&guideRateS[2], "1.0", "1.0x", guideRate == 2 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&guideRateSP, guideRateS, 3, dev, "Guide Rate", "", GUIDE_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    IUFillText(&firmwareT[0], firmwareElement, firmwareElementLabel, "");
    IUFillTextVector(&firmwareTP, firmwareT, 1, dev, firmwareName, firmwareLabel, MAIN_CONTROL_TAB, IP_RO, 0,
                     STATE_IDLE);
    // Guarded because the track-rate vector comes from the inherited property set; with fewer than
    // two numbers the limits are left as they are.
    if (trackRateProperty.nnp >= 2) {
        trackRateProperty.np[0].min = -TRACK_RATE_RA_LIMIT;
        trackRateProperty.np[0].max = TRACK_RATE_RA_LIMIT;
        trackRateProperty.np[1].min = -TRACK_RATE_DE_LIMIT;
        trackRateProperty.np[1].max = TRACK_RATE_DE_LIMIT;
    }
    timeFormat = 0;
    // Park positions are kept as azimuth/altitude in degrees, which is what every
    // SetAxis1Park/SetAxis2Park call in this class passes.
    SetParkDataType(PARKDATA_AZ_ALT);
}

// Publishes the vectors filled in fillApProperties. The classic class calls this on connect and
// deleteApProperties on disconnect.
void LX200AstroPhysicsBase::defineApProperties() {
    defineText(&firmwareTP);
    defineSwitch(&gotoRateSP);
    defineSwitch(&swapSP);
    defineSwitch(&syncCMRSP);
    defineSwitch(&guideRateSP);
}

void LX200AstroPhysicsBase::deleteApProperties() {
    // Deletes by the same five names that defineApProperties published.
    for (const char* name : {firmwareTP.name, gotoRateSP.name, swapSP.name, syncCMRSP.name, guideRateSP.name})
        deleteProperty(name);
}

// Keeps the debug name and level of the lx200ap command layer in step with the driver's own.
void LX200AstroPhysicsBase::debugTriggered(bool enable) {
    LX200Generic::debugTriggered(enable);
    set_lx200ap_name(getDeviceName(), debugLevel);
}

// Besides the generic items, only the sync variant, goto rate and guide rate are saved; slew rate
// and swap are not. The generic result is ignored and true is always returned.
bool LX200AstroPhysicsBase::saveConfigItems(FILE* fp) {
    LX200Generic::saveConfigItems(fp);
    IUSaveConfigSwitch(fp, &syncCMRSP);
    IUSaveConfigSwitch(fp, &gotoRateSP);
    IUSaveConfigSwitch(fp, &guideRateSP);
    return true;
}

// Shared handler for the one-of-many switches. reset clears every switch first so the client's new
// choice is the only one on. send gets the port and the chosen index, and a negative return is
// logged using error as the format. A null send (the sync choice) only records the selection, and
// nothing is sent in simulation. A bad update or no switch on returns false without setting the
// vector's state.
bool LX200AstroPhysicsBase::handleChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                                         int (*send)(int, int), const char* error, bool reset) {
    if (reset) IUResetSwitch(&vp);
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&vp);
    if (index < 0) return false;
    if (send && !isSimulation()) {
        const int rc = send(portFd, index);
        if (rc < 0) {
            apLog(Logger::DBG_ERROR, error, rc);
            return false;
        }
    }
    // Cleared after the command is sent, so pressing the same button again is again seen as a
    // change.
    if (&vp == &swapSP) IUResetSwitch(&swapSP);  // two push buttons
    vp.s = STATE_OK;
    IDSetSwitch(&vp, nullptr);
    return true;
}

// Routes the mount's own switches to handleChoice. Swap, sync and PEC reset first; goto and guide
// rate do not. Everything else, the slew rate included, falls through to the generic class. A
// different device name returns false at once.
bool LX200AstroPhysicsBase::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!same(dev, getDeviceName())) return false;
    if (same(name, swapSP.name))
        return handleChoice(swapSP, states, names, n, swapAPButtons, "Error swapping buttons (%d).", true);
    if (same(name, gotoRateSP.name))
        return handleChoice(gotoRateSP, states, names, n, selectAPSlewRate, "Error setting move to rate (%d).",
                            false);
    if (same(name, guideRateSP.name))
        return handleChoice(guideRateSP, states, names, n, selectAPGuideRate,
                            "Error setting guiding to rate (%d).", false);
    if (same(name, syncCMRSP.name)) return handleChoice(syncCMRSP, states, names, n, nullptr, nullptr, true);
    if (same(name, pecProperty.name))
        return handleChoice(pecProperty, states, names, n, selectAPPECState, "Error setting PEC state (%d).", true);
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

bool LX200AstroPhysicsBase::clearBuffer() {
    // Writes the one byte at lx200ap::CLEAR_BUFFER straight to the port. Anything other than
    // exactly one byte written counts as failure.
    const ssize_t written = ::write(portFd, lx200ap::CLEAR_BUFFER, 1);
    if (written == 1) return true;
    // errno is copied before apLog runs, because the logging calls may change it.
    const int err = errno;
    apLog(Logger::DBG_ERROR, "Error clearing the buffer (%d): %s", static_cast<int>(written), std::strerror(err));
    return false;
}

bool LX200AstroPhysicsBase::zeroBacklash() {
    // Sets backlash to 0:0:0 and tries a second time if the first attempt fails.
    int rc = setCommandXYZ(portFd, 0, 0, 0, lx200ap::BACKLASH);
    if (rc < 0) rc = setCommandXYZ(portFd, 0, 0, 0, lx200ap::BACKLASH);
    if (rc >= 0) return true;
    char text[256];
    tty_error_msg(rc, text, sizeof text);
    // After the second failure the tty error text is logged, followed by the generic
    // connection-failure advice.
    apLog(Logger::DBG_ERROR, "Error setting back lash compensation (%d): %s.", rc, text);
    apLog(Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
    return false;
}

void LX200AstroPhysicsBase::setParkDefaults() {
    // Takes the latitude from the first number of the location property.
    setParkDefaults(locationProperty.np[0].value);
}

void LX200AstroPhysicsBase::setParkDefaults(double latitude) {
    // InitPark loads any stored park data. Only when that fails are the park axes overwritten; the
    // defaults are always reset. Example: latitude -33 gives az 180 and alt 33.
    const bool loaded = InitPark();
    // The celestial pole: due north or due south, as high as the site is far from the equator.
    const double az = latitude >= 0 ? 0 : 180;
    const double alt = std::fabs(latitude);
    if (!loaded) {
        SetAxis1Park(az);
        SetAxis2Park(alt);
    }
    SetAxis1ParkDefault(az);
    SetAxis2ParkDefault(alt);
}

void LX200AstroPhysicsBase::syncSideOfPier() {
    // Pier side is read and published by the shared lx200ap helper, with this class's log unit
    // passed as the tag.
    lx200ap::syncSideOfPier(*this, portFd, logUnit());
}

// Order: validate, record the target, abort a running slew, then send RA, Dec and the slew
// command. In simulation no command is sent and only the status and log change.
bool LX200AstroPhysicsBase::Goto(double ra, double dec) {
    if (!validTarget(ra, dec, "Goto")) return false;
    targetRA = ra;
    targetDE = dec;
    // The formatted text is used only in messages.
    char raText[64] = "", decText[64] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    // Busy coordinates mean a slew is in progress. It must be aborted first, and if the abort
    // fails the new goto is refused with the target already updated.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation()) {
        if (setAPObjectRA(portFd, targetRA) < 0 || setAPObjectDEC(portFd, targetDE) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC.");
            return false;
        }
        // Slew returns nonzero when the mount refuses, and slewError reports that code.
        const int err = Slew(portFd);
        if (err != 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error Slewing to JNow RA %s - DEC %s\n", raText, decText);
            slewError(err);
            return false;
        }
        slewStarted();
    }
    // ReadScopeStatus watches MOUNT_SLEWING to decide when the target is reached.
    mountStatus = MOUNT_SLEWING;
    apLog(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

bool LX200AstroPhysicsBase::Sync(double ra, double dec) {
    // The index of the switch that is on picks :CM# (0) or :CMR# (1). syncFailure returns a
    // message on failure and null on success, and only after success are the current coordinates
    // replaced.
    const int index = IUFindOnSwitchIndex(&syncCMRSP);
    char reply[SYNC_REPLY] = "";
    if (const char* failure = lx200ap::syncFailure(portFd, isSimulation(), index, ra, dec, reply, sizeof reply)) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "%s", failure);
        return false;
    }
    currentRA = ra;
    currentDE = dec;
    apLog(Logger::DBG_DEBUG, "%s Synchronization successful %s", index == 0 ? "CM" : "CMR", reply);
    apLog(Logger::DBG_SESSION, "Synchronization successful.");
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

// Sends the stored park az/alt as the target and slews. ReadScopeStatus then watches MOUNT_PARKING
// and sends the park command once within slew accuracy. In simulation the az/alt is converted to
// RA/Dec for now and passed to Goto, whose result is ignored.
bool LX200AstroPhysicsBase::parkSlew() {
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[64] = "", altText[64] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    apLog(Logger::DBG_DEBUG, "Parking to Az (%s) Alt (%s)...", azText, altText);
    if (isSimulation()) {
        double ra = 0, dec = 0;
        azAltToRaDecNow(az, alt, ra, dec);
        (void)Goto(ra, dec);
    } else {
        // The object coordinates are set as az/alt here, not RA/Dec, before the same Slew command
        // that Goto uses.
        if (setAPObjectAZ(portFd, az) < 0 || setAPObjectAlt(portFd, alt) < 0) {
            apLog(Logger::DBG_ERROR, "Error setting Az/Alt.");
            return false;
        }
        const int err = Slew(portFd);
        if (err != 0) {
            apLog(Logger::DBG_ERROR, "Error Slewing to Az %s - Alt %s", azText, altText);
            slewError(err);
            return false;
        }
        slewStarted();
    }
    // Busy coordinates mean a Goto issued during the park slew aborts it first.
    eqCoordsProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    apLog(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

// Converts the current RA/Dec to az/alt for the present time and stores it as the park position.
// Nothing is sent to the mount.
bool LX200AstroPhysicsBase::SetCurrentPark() {
    double az = 0, alt = 0;
    raDecToAzAltNow(currentRA, currentDE, az, alt);
    char azText[64], altText[64];
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    // The trailing ellipsis is left off for log units that contain the string checked by strstr.
    apLog(Logger::DBG_DEBUG, "Setting current parking position to coordinates Az (%s) Alt (%s)%s", azText, altText,
          std::strstr(logUnit(), "gtocp2") ? "" : "...");
    SetAxis1Park(az);
    SetAxis2Park(alt);
    return true;
}

bool LX200AstroPhysicsBase::SetDefaultPark() {
    const double latitude = locationProperty.np[0].value;
    // Unlike setParkDefaults, latitude exactly 0 falls to the south branch here, giving azimuth
    // 180.
    SetAxis1Park(latitude > 0 ? 0 : 180);
    SetAxis2Park(std::fabs(latitude));  // the pole's altitude, above the horizon in the south too
    return true;
}

// Splits UTC plus offset into local fields and records the Julian day. When send is true, local
// time, date and offset are sent in that order, stopping at the first failure. With send false
// only the Julian day changes, but the success lines are still logged.
bool LX200AstroPhysicsBase::sendTime(ln_date* utc, double utcOffset, bool send) {
    const std::tm local = localFieldsAt(utc, utcOffset);
    julianDay = ln_get_julian_day(utc);
    apLog(Logger::DBG_DEBUG, "New JD is %.2f", julianDay);
    if (send && setCommandXYZ(portFd, local.tm_hour, local.tm_min, local.tm_sec, ":SL") < 0) {
        apLog(Logger::DBG_ERROR, "Error setting local time.");
        return false;
    }
    apLog(Logger::DBG_DEBUG, "Set Local Time %02d:%02d:%02d is successful.", local.tm_hour, local.tm_min,
          local.tm_sec);
    // tm_mon counts from 0 and tm_year from 1900, so +1 and +1900 give the calendar month and
    // year.
    if (send && setCalenderDate(portFd, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900) < 0) {
        apLog(Logger::DBG_ERROR, "Error setting local date.");
        return false;
    }
    apLog(Logger::DBG_DEBUG, "Set Local Date %02d/%02d/%02d is successful.", local.tm_mday, local.tm_mon + 1,
          local.tm_year + 1900);
    // Only the magnitude of the offset is sent: -5 and +5 both go out as 5.
    if (send && setAPUTCOffset(portFd, std::fabs(utcOffset)) < 0) {
        apLog(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    apLog(Logger::DBG_DEBUG, "Set UTC Offset %g (always positive for AP) is successful.", std::fabs(utcOffset));
    apLog(Logger::DBG_SESSION, "Time updated.");
    return true;
}

bool LX200AstroPhysicsBase::sendSite(double latitude, double longitude, bool send) {
    // Longitude is sent as 360 minus the value. Example: 10 goes out as 350.
    if (send && setAPSiteLongitude(portFd, 360 - longitude) < 0) {
        apLog(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    if (send && setAPSiteLatitude(portFd, latitude) < 0) {
        apLog(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    char latText[64] = "", longText[64] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    apLog(Logger::DBG_SESSION, "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}

// index is the slew-rate switch index (0 to 3). In simulation only the vector state is set.
bool LX200AstroPhysicsBase::SetSlewRate(int index) {
    if (!isSimulation() && selectAPMoveToRate(portFd, index) < 0) {
        slewRateProperty.s = STATE_ALERT;
        IDSetSwitch(&slewRateProperty, "Error setting slew mode.");
        return false;
    }
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
    return true;
}

// Custom mode first selects mode 0 on the mount, then applies the RA/Dec rates from the track-rate
// property. Any other mode is sent as its own index.
bool LX200AstroPhysicsBase::SetTrackMode(uint8_t mode) {
    if (mode == TRACK_CUSTOM) {
        if (!isSimulation()) {
            const int rc = selectAPTrackingMode(portFd, 0);
            if (rc < 0) {
                apLog(Logger::DBG_ERROR, "Error setting tracking mode (%d).", rc);
                return false;
            }
        }
        return SetTrackRate(trackRateProperty.np[0].value, trackRateProperty.np[1].value);
    }
    if (isSimulation()) return true;
    const int rc = selectAPTrackingMode(portFd, mode);
    if (rc < 0) {
        apLog(Logger::DBG_ERROR, "Error setting tracking mode (%d).", rc);
        return false;
    }
    return true;
}

bool LX200AstroPhysicsBase::SetTrackEnabled(bool enabled) {
    const int on = IUFindOnSwitchIndex(&trackModeProperty);
    // Enabling re-sends the track mode that is switched on, or 0 when none is. Disabling sends
    // TRACK_OFF.
    return SetTrackMode(static_cast<uint8_t>(enabled ? (on < 0 ? 0 : on) : TRACK_OFF));
}

bool LX200AstroPhysicsBase::SetTrackRate(double raRate, double deRate) {
    if (isSimulation()) return true;
    // RA is sent relative to sidereal and Dec as a multiple of it. Example: raRate equal to
    // SIDEREAL_ARCSEC gives 0, raRate 0 gives -1, deRate 0 gives 0. The Dec rate is skipped if the
    // RA command fails.
    return setAPRATrackRate(portFd, (raRate - SIDEREAL_ARCSEC) / SIDEREAL_ARCSEC) >= 0 &&
           setAPDETrackRate(portFd, deRate / SIDEREAL_ARCSEC) >= 0;
}

int LX200AstroPhysicsBase::SendPulseCmd(int8_t direction, uint32_t duration_msec) {
    // Durations above 1,000,000 ms are clamped so the value fits the int the command takes.
    return APSendPulseCmd(portFd, direction, static_cast<int>(std::min<uint32_t>(duration_msec, 1000000)));
}

bool LX200AstroPhysicsBase::getUTFOffset(double* offset) {
    // True only when the read returns 0. The value is written through offset.
    return getAPUTCOffset(portFd, offset) == 0;
}

// ---------------------------------------------------------------------------------------------
// The classic class

LX200AstroPhysics::LX200AstroPhysics() = default;

const char* LX200AstroPhysics::getDefaultName() {
    return "AstroPhysics";
}

bool LX200AstroPhysics::initProperties() {
    // The startup switches both start off and their vector stays idle until handleStartup runs,
    // which isMountInit relies on.
    LX200Generic::initProperties();
    const char* dev = getDeviceName();
    IUFillSwitch(&startupS[0], "COLD", "Cold", SWITCH_OFF);
    IUFillSwitch(&startupS[1], "WARM", "Warm", SWITCH_OFF);
    IUFillSwitchVector(&startupSP, startupS, 2, dev, "STARTUP", "Mount init.", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY,
                       0, STATE_IDLE);
    // :CMR# sync and the 1.0x guide rate (index 2) start on for the classic class.
    fillApProperties(true, 2, "Firmware Info", "", "Number", "");
    // The 3 arcmin default is the threshold below which ISNewNumber warns.
    IUFillNumber(&slewAccuracyN[0], "SlewRA", "RA (arcmin)", "%10.6m", 0., 60., 1., 3.0);
    IUFillNumber(&slewAccuracyN[1], "SlewDEC", "Dec (arcmin)", "%10.6m", 0., 60., 1., 3.0);
    IUFillNumberVector(&slewAccuracyNP, slewAccuracyN, 2, dev, "Slew Accuracy", "", "Mount", IP_RW, 0, STATE_IDLE);
    return true;
}

void LX200AstroPhysics::ISGetProperties(const char* dev) {
    // Publishes nothing extra: the mount's own properties appear only through updateProperties
    // once connected.
    LX200Generic::ISGetProperties(dev);
}

bool LX200AstroPhysics::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        defineSwitch(&startupSP);
        defineApProperties();
        defineNumber(&slewAccuracyNP);
        // Polling is skipped until a startup choice is handled, so the user is told to initialize
        // first.
        apLog(Logger::DBG_SESSION, "Please initialize the mount before issuing any command.");
    } else {
        deleteProperty(startupSP.name);
        deleteApProperties();
        deleteProperty(slewAccuracyNP.name);
    }
    return true;
}

bool LX200AstroPhysics::Disconnect() {
    // Cleared so that after a reconnect, time and location must be sent again before handleStartup
    // accepts a start-up.
    timeUpdated = false;
    locationUpdated = false;
    return LX200Generic::Disconnect();
}

bool LX200AstroPhysics::isMountInit() {
    // The startup vector leaves idle only in handleStartup, which sets OK or, on failure, alert.
    // Either way polling is allowed from then on.
    return startupSP.s != STATE_IDLE;
}

bool LX200AstroPhysics::Handshake() {
    // The handshake is only the first part; the rest of start-up waits for the startup switch.
    return setBasicDataPart0();
}

// Connect-time preparation: clear the buffer, switch to long format with #:U, zero backlash, then
// check the format, whose result is ignored. Any failed step fails the handshake.
bool LX200AstroPhysics::setBasicDataPart0() {
    if (isSimulation()) {
        apLog(Logger::DBG_SESSION, "setBasicDataPart0 simulation complete.");
        return true;
    }
    if (!clearBuffer()) return false;
    // #:U is written raw, and only a full three-byte write counts.
    const ssize_t written = ::write(portFd, "#:U", 3);
    if (written != 3) {
        const int err = errno;
        apLog(Logger::DBG_ERROR, "Error setting long format failed (%d): %s", static_cast<int>(written),
              std::strerror(err));
        return false;
    }
    if (!zeroBacklash()) return false;
    (void)checkLX200Format(portFd);
    return true;
}

// Cold start only: set park defaults from latitude, unpark (result ignored), then stop motion with
// #:Q and mark the mount tracking.
bool LX200AstroPhysics::setBasicDataPart1() {
    setParkDefaults();
    (void)UnPark();
    if (!isSimulation()) {
        const ssize_t written = ::write(portFd, "#:Q", 3);
        if (written != 3) {
            const int err = errno;
            apLog(Logger::DBG_ERROR, "Stop motion (:Q#) failed, check the mount (%d): %s", static_cast<int>(written),
                  std::strerror(err));
            return false;
        }
    }
    mountStatus = MOUNT_TRACKING;
    return true;
}

bool LX200AstroPhysics::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    // The startup switch is handled here. Every other switch goes through the shared base handler.
    if (same(dev, getDeviceName()) && same(name, startupSP.name)) return handleStartup(states, names, n);
    return LX200AstroPhysicsBase::ISNewSwitch(dev, name, states, names, n);
}

// Order matters. A repeated request only reports. Time and location must have arrived first. A
// cold choice runs setBasicDataPart1 and warm skips it. Then tracking mode, move rate and goto
// rate are sent from the current switches, the position is read and the firmware is stored.
// mountInitialized is set before those commands, so it stays true if one of them fails.
bool LX200AstroPhysics::handleStartup(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&startupSP, states, names, n) < 0) return false;
    if (mountInitialized) {
        startupSP.s = STATE_OK;
        IDSetSwitch(&startupSP, "Mount is already initialized.");
        return true;
    }
    // Both flags come from updateTime and updateLocation, and Disconnect clears them.
    if (!timeUpdated || !locationUpdated) {
        startupSP.s = STATE_ALERT;
        apLog(Logger::DBG_ERROR, "Time and location must be set before mount initialization is invoked.");
        IDSetSwitch(&startupSP, nullptr);
        return false;
    }
    if (startupS[0].s == SWITCH_ON && !setBasicDataPart1()) {
        startupSP.s = STATE_ALERT;
        IDSetSwitch(&startupSP, "Cold mount initialization failed.");
        return false;
    }
    mountInitialized = true;
    if (isSimulation()) {
        slewRateProperty.s = STATE_OK;
        IDSetSwitch(&slewRateProperty, nullptr);
        gotoRateSP.s = STATE_OK;
        IDSetSwitch(&gotoRateSP, nullptr);
        IUSaveText(&firmwareT[0], "1.0");
        firmwareTP.s = STATE_OK;
        IDSetText(&firmwareTP, nullptr);
        startupSP.s = STATE_OK;
        IDSetSwitch(&startupSP, "Mount initialized.");
        return true;
    }
    // The index of the track-mode switch that is on is sent unchanged.
    int rc = selectAPTrackingMode(portFd, IUFindOnSwitchIndex(&trackModeProperty));
    if (rc < 0) {
        apLog(Logger::DBG_ERROR, "StartUpSP: Error setting tracking mode (%d).", rc);
        return false;
    }
    mountStatus = MOUNT_TRACKING;
    rc = selectAPMoveToRate(portFd, IUFindOnSwitchIndex(&slewRateProperty));
    if (rc < 0) {
        apLog(Logger::DBG_ERROR, "StartUpSP: Error setting move rate (%d).", rc);
        return false;
    }
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
    rc = selectAPSlewRate(portFd, IUFindOnSwitchIndex(&gotoRateSP));
    if (rc < 0) {
        apLog(Logger::DBG_ERROR, "StartUpSP: Error setting slew to rate (%d).", rc);
        return false;
    }
    gotoRateSP.s = STATE_OK;
    IDSetSwitch(&gotoRateSP, nullptr);
    (void)getCommandSexa(portFd, &currentRA, ":GR#");
    (void)getCommandSexa(portFd, &currentDE, ":GD#");
    // The target starts equal to the position just read, so the slew check has no distance left
    // until a new Goto.
    targetRA = currentRA;
    targetDE = currentDE;
    NewRaDec(currentRA, currentDE);
    char version[128] = "";
    // A failed version read stores an empty string.
    if (getCommandString(portFd, version, lx200ap::VERSION) != 0) version[0] = '\0';
    IUSaveText(&firmwareT[0], version);
    firmwareTP.s = STATE_OK;
    IDSetText(&firmwareTP, nullptr);
    startupSP.s = STATE_OK;
    IDSetSwitch(&startupSP, "Mount initialized.");
    return true;
}

bool LX200AstroPhysics::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!same(dev, getDeviceName())) return false;
    if (same(name, slewAccuracyNP.name)) {
        if (IUUpdateNumber(&slewAccuracyNP, values, names, n) < 0) return false;
        slewAccuracyNP.s = STATE_OK;
        // Below 3 arcmin on either axis, a warning is sent with the update, but the values are
        // still kept. The second IDSetNumber sends the vector without a message.
        if (slewAccuracyN[0].value < 3 || slewAccuracyN[1].value < 3)
            IDSetNumber(&slewAccuracyNP, "Warning: Setting the slew accuracy too low may result in a dead lock");
        IDSetNumber(&slewAccuracyNP, nullptr);
        return true;
    }
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

bool LX200AstroPhysics::ReadScopeStatus() {
    // Returns false, with no reading, until a startup choice has been handled.
    if (!isMountInit()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    // RA accuracy is arcmin / 900 in hours (one hour is 15 degrees, or 900 arcmin), and Dec
    // accuracy is arcmin / 60 in degrees. Example: 3 arcmin gives 0.00333 h and 0.05 degrees.
    if (mountStatus == MOUNT_SLEWING) {
        // The shorter way round: a target just past 0 h is reached from just before 24 h.
        if (wrapped(targetRA - currentRA, 24.0) <= slewAccuracyN[0].value / 900.0 &&
            std::fabs(targetDE - currentDE) <= slewAccuracyN[1].value / 60.0) {
            mountStatus = MOUNT_TRACKING;
            apLog(Logger::DBG_SESSION, "Slew is complete. Tracking...");
        }
    } else if (mountStatus == MOUNT_PARKING) {
        double az = 0, alt = 0;
        if (getCommandSexa(portFd, &az, ":GZ#") < 0 || getCommandSexa(portFd, &alt, ":GA#") < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error reading Az/Alt.");
            return false;
        }
        // Both differences are in degrees, and here both accuracies are divided by 60, unlike the
        // RA check above.
        const double dx = GetAxis1Park() - az;
        const double dy = GetAxis2Park() - alt;
        apLog(Logger::DBG_DEBUG, "Parking... targetAz: %g currentAz: %g dx: %g targetAlt: %g currentAlt: %g dy: %g",
              GetAxis1Park(), az, dx, GetAxis2Park(), alt, dy);
        // The azimuth compared the shorter way round: 359.98 is next to 0.
        if (wrapped(dx, 360.0) <= slewAccuracyN[0].value / 60.0 && std::fabs(dy) <= slewAccuracyN[1].value / 60.0) {
            apLog(Logger::DBG_DEBUG, "Parking slew is complete. Asking astrophysics mount to park...");
            // The park command is four raw bytes. SetParked runs only after a full write.
            if (!isSimulation() && ::write(portFd, lx200ap::PARK, 4) != 4) {
                apLog(Logger::DBG_ERROR, "Parking Failed.");
                return false;
            }
            SetParked(true);
        }
    }
    // The position is published on every successful poll, whether a slew or park is still running
    // or not.
    NewRaDec(currentRA, currentDE);
    syncSideOfPier();
    return true;
}

bool LX200AstroPhysics::Park() {
    // Parking needs the stored park axes that the start-up set, so it is refused before
    // initialization.
    if (!mountInitialized) {
        apLog(Logger::DBG_WARNING, "You must initialize the mount before parking.");
        return false;
    }
    return parkSlew();
}

// Sends unpark, then syncs the mount on the stored park az/alt with :CM#, so its position matches
// where it was parked. In simulation the current RA/Dec is computed from them instead.
bool LX200AstroPhysics::UnPark() {
    if (!isSimulation() && ::write(portFd, lx200ap::UNPARK, 4) != 4) {
        apLog(Logger::DBG_ERROR, "UnParking Failed.");
        return false;
    }
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[64] = "", altText[64] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    apLog(Logger::DBG_DEBUG, "Syncing to parked coordinates Az (%s) Alt (%s)...", azText, altText);
    if (isSimulation()) {
        azAltToRaDecNow(az, alt, currentRA, currentDE);
    } else {
        if (setAPObjectAZ(portFd, az) < 0 || setAPObjectAlt(portFd, alt) < 0) {
            apLog(Logger::DBG_ERROR, "Error setting Az/Alt.");
            return false;
        }
        char reply[SYNC_REPLY] = "";
        // The sync takes the az/alt just set as object coordinates.
        if (APSyncCM(portFd, reply, sizeof reply) < 0) {
            apLog(Logger::DBG_WARNING, "Sync failed.");
            return false;
        }
    }
    SetParked(false);
    return true;
}

// timeUpdated is set only when every command succeeded, or in simulation. handleStartup checks it.
bool LX200AstroPhysics::updateTime(ln_date* utc, double utcOffset) {
    if (isSimulation()) {
        timeUpdated = true;
        return true;
    }
    if (!sendTime(utc, utcOffset, true)) return false;
    timeUpdated = true;
    return true;
}

// Elevation is ignored. locationUpdated is set only after both site commands succeed, or in
// simulation.
bool LX200AstroPhysics::updateLocation(double latitude, double longitude, double /*elevation*/) {
    if (isSimulation()) {
        locationUpdated = true;
        return true;
    }
    if (!sendSite(latitude, longitude, true)) return false;
    locationUpdated = true;
    return true;
}
