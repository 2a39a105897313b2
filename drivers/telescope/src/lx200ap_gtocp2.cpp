// LX200AstroPhysicsGTOCP2: the automatic initialisation, the firmware check, slew and park ends
// on an unchanged position, the firmware 'E' guide-rate workaround and the saved site at connect.
#include "lx200ap_gtocp2.h"

#include <unistd.h>

#include <cstring>

#include "lx200apdriver.h"
#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"

namespace {
using ZANT::Logger;
// A value outside any real latitude or longitude. If a variable still holds it after
// IUGetConfigNumber, no saved value was found.
constexpr double NO_SITE = -1000;
}  // namespace

LX200AstroPhysicsGTOCP2::LX200AstroPhysicsGTOCP2() = default;

const char* LX200AstroPhysicsGTOCP2::getDefaultName() {
    return "AstroPhysics GTOCP2";
}

bool LX200AstroPhysicsGTOCP2::initProperties() {
    LX200Generic::initProperties();
    // The AP properties are only filled in here; they are defined or deleted in updateProperties
    // depending on the connection.
    fillApProperties(false, 1, "Firmware", "Firmware", "Version", "Version");
    return true;
}

void LX200AstroPhysicsGTOCP2::ISGetProperties(const char* dev) {
    LX200Generic::ISGetProperties(dev);
    // The AP properties are offered to a client only while the mount is connected.
    if (isConnected()) defineApProperties();
}

// On connect, this defines the AP properties and reads the saved site from the configuration. It
// sets the park defaults with the saved latitude when one exists, then sends that site. Sending
// the site can start initMount once the time has also been sent. On disconnect, it deletes the AP
// properties.
bool LX200AstroPhysicsGTOCP2::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        defineApProperties();
        double longitude = NO_SITE, latitude = NO_SITE;
        (void)IUGetConfigNumber(getDeviceName(), "GEOGRAPHIC_COORD", "LONG", &longitude);
        (void)IUGetConfigNumber(getDeviceName(), "GEOGRAPHIC_COORD", "LAT", &latitude);
        // Both coordinates must have been found. A config holding only one of them is treated as
        // no saved site.
        const bool saved = longitude != NO_SITE && latitude != NO_SITE;
        // The saved site is not in the location property yet: a southern pole needs its latitude.
        if (saved)
            setParkDefaults(latitude);
        else
            setParkDefaults();
        // updateLocation sends the site to the mount when not simulating, and may run initMount.
        // Its failure is ignored here.
        if (saved) (void)updateLocation(latitude, longitude, 0);
    } else {
        deleteApProperties();
    }
    return true;
}

// Only timeUpdated and mountInitialized are cleared; locationUpdated keeps its value. After a
// reconnect, a time update alone can therefore start initMount again.
bool LX200AstroPhysicsGTOCP2::Disconnect() {
    timeUpdated = false;
    mountInitialized = false;
    return LX200Generic::Disconnect();
}

// In simulation nothing is sent. Otherwise the buffer clear and the backlash reset must both
// succeed before the LX200 format check, and only a check result of 0 counts as connected.
bool LX200AstroPhysicsGTOCP2::Handshake() {
    if (isSimulation()) {
        apLog(Logger::DBG_SESSION, "Simulated Astrophysics is online. Retrieving basic data...");
        return true;
    }
    if (!clearBuffer() || !zeroBacklash()) return false;
    if (checkLX200Format(portFd) == 0) return true;
    apLog(Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
    return false;
}

bool LX200AstroPhysicsGTOCP2::updateTime(ln_date* utc, double utcOffset) {
    if (!sendTime(utc, utcOffset, !isSimulation())) return false;
    timeUpdated = true;
    // initMount runs once both time and site have been sent, from whichever of the two updates
    // arrives second.
    if (locationUpdated && !mountInitialized) (void)initMount();
    return true;
}

// The elevation is ignored; only latitude and longitude reach the mount.
bool LX200AstroPhysicsGTOCP2::updateLocation(double latitude, double longitude, double /*elevation*/) {
    if (!sendSite(latitude, longitude, !isSimulation())) return false;
    locationUpdated = true;
    if (timeUpdated && !mountInitialized) (void)initMount();
    return true;
}

// Reads RA and Dec to decide whether the mount still needs waking. It then unparks the driver
// state, sends the move-to and slew-to rates taken from the selected switches, and reads the
// firmware letter. Any failure returns false, but mountInitialized is already true by then.
bool LX200AstroPhysicsGTOCP2::initMount() {
    bool readRA = true, readDE = true;
    if (!isSimulation()) {
        readRA = getCommandSexa(portFd, &currentRA, ":GR#") == 0;
        readDE = getCommandSexa(portFd, &currentDE, ":GD#") == 0;
    }
    // The mount counts as uninitialised when both reads fail, or when RA is 0 and Dec is 0 or 90.
    // For example, a reply of RA 0 and Dec 90 triggers the unpark-and-abort sequence.
    const bool notInitialised =
        (!readRA && !readDE) || (currentRA == 0 && (currentDE == 0 || currentDE == 90));
    if (notInitialised) {
        apLog(Logger::DBG_DEBUG, "Mount is not yet initialized. Initializing it...");
        if (!isSimulation()) {
            // Exactly 4 bytes must go out; a short write counts as a failed unpark.
            if (::write(portFd, lx200ap::UNPARK, 4) != 4) {
                apLog(Logger::DBG_ERROR, "UnParking Failed.");
                return false;
            }
            (void)abortSlew(portFd);
        }
    }
    // This is set before the rate and version steps, so a failure in them does not make later time
    // or site updates repeat initMount.
    mountInitialized = true;
    apLog(Logger::DBG_DEBUG, "Mount is initialized.");
    (void)UnPark();
    if (!isSimulation()) {
        // The index of the switch that is on picks the rate; selectAPMoveToRate returns -1 for an
        // index outside 0 to 3, which ends initMount.
        const int rc = selectAPMoveToRate(portFd, IUFindOnSwitchIndex(&slewRateProperty));
        if (rc < 0) {
            apLog(Logger::DBG_ERROR, "Error setting move rate (%d).", rc);
            return false;
        }
    }
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
    if (!isSimulation()) {
        const int rc = selectAPSlewRate(portFd, IUFindOnSwitchIndex(&gotoRateSP));
        if (rc < 0) {
            apLog(Logger::DBG_ERROR, "Error setting slew to rate (%d).", rc);
            return false;
        }
    }
    gotoRateSP.s = STATE_OK;
    IDSetSwitch(&gotoRateSP, nullptr);
    // Starts as "E" so a simulated mount reports firmware E. A failed read empties it, and the
    // empty string then fails the length check.
    char version[128] = "E";
    if (!isSimulation() && getCommandString(portFd, version, lx200ap::VERSION) != 0) version[0] = '\0';
    firmwareTP.s = STATE_OK;
    IUSaveText(&firmwareT[0], version);
    IDSetText(&firmwareTP, nullptr);
    // Only a single letter is accepted. For example, "F" passes, "EF" is rejected as unsupported,
    // and "D" is rejected as invalid.
    if (std::strlen(version) != 1) {
        apLog(Logger::DBG_ERROR, "Version not supported GTOCP2 driver: %s", version);
        return false;
    }
    if (version[0] < 'E') {
        apLog(Logger::DBG_ERROR, "Invalid version: %s", version);
        return false;
    }
    // The result is 0 for E, 1 for F, and so on. SendPulseCmd applies the guide-rate workaround
    // only at 0.
    firmwareVersion = version[0] - 'E';
    apLog(Logger::DBG_DEBUG, "Firmware version index: %d", firmwareVersion);
    apLog(Logger::DBG_SESSION, "Firmware Version: %c", version[0]);
    return true;
}

// Each poll reads RA and Dec, and while slewing or parking it decides whether the motion has ended
// by comparing with the previous poll. The coordinates are published and the pier side is queried
// on every successful poll.
bool LX200AstroPhysicsGTOCP2::ReadScopeStatus() {
    if (isSimulation()) {
        mountSim();
        return true;
    }
    // A failure of either read marks the coordinates as alert and skips the status checks and the
    // pier-side query.
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    if (mountStatus == MOUNT_SLEWING) {
        const double dx = lastRA - currentRA, dy = lastDEC - currentDE;
        apLog(Logger::DBG_DEBUG, "Slewing... currentRA: %g dx: %g currentDE: %g dy: %g", currentRA, dx, currentDE, dy);
        // Only exact equality with the stored position ends the slew; any change at all keeps the
        // status at slewing.
        if (dx == 0 && dy == 0) {
            mountStatus = MOUNT_TRACKING;
            apLog(Logger::DBG_SESSION, "Slew is complete. Tracking...");
        }
        // Stored for the next poll to compare against.
        lastRA = currentRA;
        lastDEC = currentDE;
    } else if (mountStatus == MOUNT_PARKING) {
        // Parking is judged on Az and Alt, which are read only in this state.
        if (getCommandSexa(portFd, &currentAz, ":GZ#") < 0 || getCommandSexa(portFd, &currentAlt, ":GA#") < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error reading Az/Alt.");
            return false;
        }
        const double dx = lastAz - currentAz, dy = lastAlt - currentAlt;
        apLog(Logger::DBG_DEBUG, "Parking... currentAz: %g dx: %g currentAlt: %g dy: %g", currentAz, dx, currentAlt,
              dy);
        // Once Az and Alt stop changing, the park command is sent, tracking is switched off, and
        // the mount is marked parked.
        if (dx == 0 && dy == 0) {
            apLog(Logger::DBG_DEBUG, "Parking slew is complete. Asking astrophysics mount to park...");
            // As in initMount, a write shorter than 4 bytes counts as a failure.
            if (::write(portFd, lx200ap::PARK, 4) != 4) {
                apLog(Logger::DBG_ERROR, "Parking Failed.");
                return false;
            }
            (void)SetTrackEnabled(false);
            SetParked(true);
            apLog(Logger::DBG_SESSION, "Please disconnect and power off the mount.");
        }
        lastAz = currentAz;
        lastAlt = currentAlt;
    }
    NewRaDec(currentRA, currentDE);
    syncSideOfPier();
    return true;
}

void LX200AstroPhysicsGTOCP2::slewStarted() {
    // Marks motion so that the next pulse guide on firmware E sends the guide rate again first.
    motionCommanded = true;
    // Both pairs start from their target: a slew then ends only once a poll has read a position
    // and the next one reads the same.
    lastRA = targetRA;
    lastDEC = targetDE;
    // The parking comparison starts from the park position of each axis.
    lastAz = GetAxis1Park();
    lastAlt = GetAxis2Park();
}

bool LX200AstroPhysicsGTOCP2::Park() {
    // The park command itself is not sent here; ReadScopeStatus sends it once Az and Alt stop
    // changing.
    return parkSlew();
}

// Nothing is written to the mount. Only tracking and the parked flag change, and the result is
// always true.
bool LX200AstroPhysicsGTOCP2::UnPark() {
    (void)SetTrackEnabled(true);
    SetParked(false);
    return true;
}

bool LX200AstroPhysicsGTOCP2::MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    const bool rc = LX200Generic::MoveNS(dir, command);
    // The flag is set on any motion start, even if the base call failed. Stopping a motion leaves
    // the flag as it is.
    if (command == MOTION_START) motionCommanded = true;
    return rc;
}

bool LX200AstroPhysicsGTOCP2::MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) {
    const bool rc = LX200Generic::MoveWE(dir, command);
    if (command == MOTION_START) motionCommanded = true;
    return rc;
}

// After any commanded motion, this sends the guide rate currently selected before the next pulse.
// The flag is cleared even if that write fails, because the result is not checked.
void LX200AstroPhysicsGTOCP2::handleGTOCP2MotionBug() {
    apLog(Logger::DBG_DEBUG, "%s: Motion commanded? %s", "handleGTOCP2MotionBug", motionCommanded ? "True" : "False");
    if (!motionCommanded) return;
    const int index = IUFindOnSwitchIndex(&guideRateSP);
    apLog(Logger::DBG_DEBUG, "%s: Issuing select guide rate index: %d", "handleGTOCP2MotionBug", index);
    (void)selectAPGuideRate(portFd, index);
    motionCommanded = false;
}

int LX200AstroPhysicsGTOCP2::SendPulseCmd(int8_t direction, uint32_t duration_msec) {
    // The workaround applies only to firmware E (index 0).
    if (firmwareVersion == 0) handleGTOCP2MotionBug();
    return LX200AstroPhysicsBase::SendPulseCmd(direction, duration_msec);
}
