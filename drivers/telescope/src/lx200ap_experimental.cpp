// LX200AstroPhysicsExperimental: properties, handlers, connection and the firmware rule of the
// experimental Astro-Physics mount class; park positions by site latitude.
#include "lx200ap_experimental.h"

#include <libnova/julian_day.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "lx200apdriver.h"
#include "lx200ap_experimentaldriver.h"
#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/timer.h"
#include "zant/tty.h"

// Logs under the device name as it is at each call.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

constexpr uint32_t EXTRA_CAPABILITY = 0x6C0;  // pier side, PEC, track rate
// Five slew-rate switches. The first, "Guide", is the rate that simulated guide pulses switch to.
constexpr int SLEW_RATE_COUNT = 5;
constexpr double TRACK_RATE_RA_LIMIT = 15026.0258;
constexpr double TRACK_RATE_DE_LIMIT = 998.9999;
// An index on the scale getFirmwareVersion computes (first reply letter minus 'E'); a reply
// containing the checked tag is also given this index.
constexpr int FIRMWARE_V = 17;  // 'V' - 'E'
// 'W' minus 'E': the one index above 16 that Handshake turns away.
constexpr int FIRMWARE_W = 18;
// Servo box number recorded for a reply containing the checked tag. Letter firmware gets 2 for
// indices 0 and 1, and 3 above.
constexpr int SERVO_BOX_VCP4 = 4;
// Where the installation puts the notes on these mounts (the build names the folder).
constexpr const char* DOCUMENTATION = ZANT_ASTROPHYSICS_DOC;

// False when either pointer is null, so a null name never matches.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Right ascension within [0, 24).
double rangeHours(double hours) {
    // fmod keeps the sign of its first argument, so negative results get 24 added. Example: -1.5
    // gives 22.5 and 25 gives 1.
    double r = std::fmod(hours, 24.0);
    if (r < 0) r += 24.0;
    // A tiny negative remainder plus 24 can round to exactly 24.0, which is mapped to 0 to stay in
    // range.
    return r >= 24.0 ? 0.0 : r;
}

}  // namespace

LX200AstroPhysicsExperimental::LX200AstroPhysicsExperimental() {
    lx200Features = LX200_FEATURE_PULSE_CMD;
    // Combines the inherited capability with the extra bits and declares the five slew rates.
    SetTelescopeCapability(mountCapability | EXTRA_CAPABILITY, SLEW_RATE_COUNT);
    // Time and location are not sent at connect; updateTime and updateLocation send them when the
    // client provides them.
    sendTimeOnStartup = false;
    sendLocationOnStartup = false;
    // The device name is not fixed while the object is built; the class's own name stands in.
    disclaimerMessage(LX200AstroPhysicsExperimental::getDefaultName());
}

LX200AstroPhysicsExperimental::~LX200AstroPhysicsExperimental() {
    // Frees the string held by the single firmware version element.
    IUFreeTexts(versionT, 1);
}

const char* LX200AstroPhysicsExperimental::getDefaultName() {
    return "AstroPhysics Experimental";
}

void LX200AstroPhysicsExperimental::disclaimerMessage(const char* name) {
    // The name is passed in, so the same lines can be logged from the constructor and again from
    // Handshake under the real device name.
    ZANT_LOG(name, Logger::DBG_SESSION,
             "This is an _EXPERIMENTAL_ driver for Astro-Physics mounts - use at own risk!");
    ZANT_LOG(name, Logger::DBG_SESSION, "BEFORE USING PLEASE READ the documentation at:");
    ZANT_LOG(name, Logger::DBG_SESSION, "   %s", DOCUMENTATION);
}

void LX200AstroPhysicsExperimental::debugTriggered(bool enable) {
    // Both command layers, the shared one and the experimental one, get the device name and debug
    // level.
    LX200Generic::debugTriggered(enable);
    set_lx200ap_name(getDeviceName(), debugLevel);
    set_lx200ap_exp_name(getDeviceName(), debugLevel);
}

bool LX200AstroPhysicsExperimental::initProperties() {
    LX200Generic::initProperties();
    timeFormat = 0;  // 24 hours: the base does not ask the controller at connect
    const char* dev = getDeviceName();

    // Hour angle in hours, from -24 to 24. handleHourAngle turns it into RA using the local
    // sidereal time.
    IUFillNumber(&hourAngleCoordsN[0], "HA", "HA H:M:S", "%10.6m", -24., 24., 0., 0.);
    IUFillNumber(&hourAngleCoordsN[1], "DEC", "Dec D:M:S", "%10.6m", -90.0, 90.0, 0., 0.);
    IUFillNumberVector(&hourAngleCoordsNP, hourAngleCoordsN, 2, dev, "HOURANGLE_COORD", "Hourangle Coords",
                       MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);

    // Read-only; ReadScopeStatus refreshes it each poll from :GS#, or from the computed value in
    // simulation.
    IUFillNumber(&siderealTimeN[0], "AP_SIDEREAL_TIME", "AP sidereal time", "%10.6m", 0.0, 24.0, 0.0, 0.0);
    IUFillNumberVector(&siderealTimeNP, siderealTimeN, 1, dev, "AP_SIDEREAL_TIME", "ap sidereal time", SITE_TAB,
                       IP_RO, 60, STATE_OK);

    // Writable: handleUtcOffset sends a new value to the mount as it is entered.
    IUFillNumber(&utcOffsetN[0], "APUTC_OFFSET", "AP UTC offset", "%8.5f", 0.0, 24.0, 0.0, 0.0);
    IUFillNumberVector(&utcOffsetNP, utcOffsetN, 1, dev, "APUTC_OFFSET", "AP UTC offset", SITE_TAB, IP_RW, 60,
                       STATE_OK);

    // Index 0 is the rate that guide() selects for a simulated pulse. MoveNS/MoveWE later restore
    // the index saved before it.
    IUFillSwitch(&slewRateS[0], "1", "Guide", SWITCH_OFF);
    IUFillSwitch(&slewRateS[1], "12", "12x", SWITCH_OFF);
    IUFillSwitch(&slewRateS[2], "64", "64x", SWITCH_ON);
    IUFillSwitch(&slewRateS[3], "600", "600x", SWITCH_OFF);
    IUFillSwitch(&slewRateS[4], "1200", "1200x", SWITCH_OFF);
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

    // Sync starts with :CM#, whereas the classic class starts with :CMR#.
    IUFillSwitch(&syncCMRS[0], ":CM#", ":CM#", SWITCH_ON);
    IUFillSwitch(&syncCMRS[1], ":CMR#", ":CMR#", SWITCH_OFF);
    IUFillSwitchVector(&syncCMRSP, syncCMRS, 2, dev, "SYNCCMR", "Sync", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillSwitch(&guideRateS[0], "0.25", "0.25x", SWITCH_OFF);
    IUFillSwitch(&guideRateS[1], "0.5", "0.50x", SWITCH_OFF);
    IUFillSwitch(&guideRateS[2], "1.0", "1.0x", SWITCH_ON);
    IUFillSwitchVector(&guideRateSP, guideRateS, 3, dev, "Guide Rate", "", GUIDE_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    // The switch index is cast to ParkPosition and compared with PARK_LAST, so this order must
    // follow that enum. Park2 is on at start.
    IUFillSwitch(&unparkFromS[0], "Last", "Last Parked", SWITCH_OFF);
    IUFillSwitch(&unparkFromS[1], "Park1", "Park1", SWITCH_OFF);
    IUFillSwitch(&unparkFromS[2], "Park2", "Park2", SWITCH_ON);
    IUFillSwitch(&unparkFromS[3], "Park3", "Park3", SWITCH_OFF);
    IUFillSwitch(&unparkFromS[4], "Park4", "Park4", SWITCH_OFF);
    IUFillSwitchVector(&unparkFromSP, unparkFromS, 5, dev, "UNPARK_FROM", "Unpark From?", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);

    // The index is cast to ParkPosition as well. Custom is refused by handleParkTo and Park.
    IUFillSwitch(&parkToS[0], "Custom", "Custom", SWITCH_OFF);
    IUFillSwitch(&parkToS[1], "Park1", "Park1", SWITCH_OFF);
    IUFillSwitch(&parkToS[2], "Park2", "Park2", SWITCH_ON);
    IUFillSwitch(&parkToS[3], "Park3", "Park3", SWITCH_OFF);
    IUFillSwitch(&parkToS[4], "Park4", "Park4", SWITCH_OFF);
    IUFillSwitchVector(&parkToSP, parkToS, 5, dev, "PARK_TO", "Park To?", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillText(&versionT[0], "Version", "Version", "");
    IUFillTextVector(&versionTP, versionT, 1, dev, "Firmware", "Firmware", SITE_TAB, IP_RO, 0, STATE_IDLE);

    // Guarded because the track-rate vector comes from the inherited property set.
    if (trackRateProperty.nnp >= 2) {
        trackRateProperty.np[0].min = -TRACK_RATE_RA_LIMIT;
        trackRateProperty.np[0].max = TRACK_RATE_RA_LIMIT;
        trackRateProperty.np[1].min = -TRACK_RATE_DE_LIMIT;
        trackRateProperty.np[1].max = TRACK_RATE_DE_LIMIT;
    }
    // Park positions are kept as azimuth/altitude in degrees.
    SetParkDataType(PARKDATA_AZ_ALT);
    return true;
}

void LX200AstroPhysicsExperimental::ISGetProperties(const char* dev) {
    LX200Generic::ISGetProperties(dev);
    // A request for another device stops after the generic properties.
    if (dev && !same(dev, getDeviceName())) return;
    // Published even while disconnected, so the unpark source can be chosen before connecting.
    defineSwitch(&unparkFromSP);
    if (isConnected()) {
        defineSwitch(&parkToSP);
        defineText(&versionTP);
        defineSwitch(&gotoRateSP);
        defineSwitch(&swapSP);
        defineSwitch(&syncCMRSP);
        defineSwitch(&guideRateSP);
    }
}

bool LX200AstroPhysicsExperimental::updateProperties() {
    LX200Generic::updateProperties();
    // The unpark source is defined on connect and on disconnect alike, and is never deleted.
    defineSwitch(&unparkFromSP);
    if (isConnected()) {
        // The generic pier-side property is removed once connected.
        deleteProperty(pierSideProperty.name);
        defineText(&versionTP);
        defineSwitch(&gotoRateSP);
        defineSwitch(&swapSP);
        defineSwitch(&syncCMRSP);
        defineSwitch(&guideRateSP);
        defineSwitch(&parkToSP);
        defineNumber(&siderealTimeNP);
        defineNumber(&hourAngleCoordsNP);
        defineNumber(&utcOffsetNP);
        // Shown parked after every connect, until an unpark says where the mount stands.
        IUResetSwitch(&parkProperty);
        // The first switch of the park vector is the one turned on.
        parkProperty.sp[0].s = SWITCH_ON;
        parkProperty.s = STATE_OK;
        IDSetSwitch(&parkProperty, nullptr);
    } else {
        for (const char* name : {versionTP.name, gotoRateSP.name, swapSP.name, syncCMRSP.name, guideRateSP.name,
                                 parkToSP.name, utcOffsetNP.name, siderealTimeNP.name, hourAngleCoordsNP.name})
            deleteProperty(name);
    }
    return true;
}

bool LX200AstroPhysicsExperimental::Connect() {
    // Over TCP some controllers follow each reply with a line feed.
    if (same(getActiveConnectionName(), "CONNECTION_TCP")) tty_clr_trailing_read_lf(1);
    // The line-feed setting is made before the generic connect, so it is already in force during
    // Handshake.
    return LX200Generic::Connect();
}

bool LX200AstroPhysicsExperimental::Disconnect() {
    return LX200Generic::Disconnect();
}

// Order: clear the buffer, zero backlash (with one retry), read the firmware, then let the format
// check decide. Examples: reply "V1" gives 17 and is accepted; "W" gives 18 and is refused; "P"
// gives 11 and is refused.
bool LX200AstroPhysicsExperimental::Handshake() {
    if (isSimulation()) {
        MOUNT_LOG(Logger::DBG_SESSION, "Simulated Astrophysics is online. Retrieving basic data...");
        return true;
    }
    // Only a full one-byte write counts, and errno is copied before logging.
    const ssize_t written = ::write(portFd, lx200ap::CLEAR_BUFFER, 1);
    if (written != 1) {
        const int err = errno;
        MOUNT_LOG(Logger::DBG_ERROR, "Error clearing the buffer (%d): %s", static_cast<int>(written),
                  std::strerror(err));
        return false;
    }
    int rc = setCommandXYZ(portFd, 0, 0, 0, lx200ap::BACKLASH);
    if (rc < 0) rc = setCommandXYZ(portFd, 0, 0, 0, lx200ap::BACKLASH);
    if (rc < 0) {
        char text[256];
        tty_error_msg(rc, text, sizeof text);
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting back lash compensation (%d): %s.", rc, text);
        MOUNT_LOG(Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
        return false;
    }
    // Also false when the firmware cannot be parsed, which ends in the same refusal below.
    if (getFirmwareVersion() && firmwareVersion > 16 && firmwareVersion != FIRMWARE_W) {
        MOUNT_LOG(Logger::DBG_SESSION, "Firmware level 'V' detected - driver loaded.");
        disclaimerMessage(getDeviceName());
        if (checkLX200Format(portFd) == 0) return true;
        MOUNT_LOG(Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
        return false;
    }
    MOUNT_LOG(Logger::DBG_ERROR, "Firmware version is not 'V' - too old to use the experimental driver!");
    MOUNT_LOG(Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
    return false;
}

// Publishes the raw reply before parsing it. Otherwise the reply must be one or two characters
// starting at 'E' or later, and the index is the first letter minus 'E'. An empty, longer or
// lower-letter reply returns false with firmwareVersion unchanged.
bool LX200AstroPhysicsExperimental::getFirmwareVersion() {
    char reply[128] = "";
    if (getCommandString(portFd, reply, lx200ap::VERSION) != 0) reply[0] = '\0';
    versionTP.s = STATE_OK;
    IUSaveText(&versionT[0], reply);
    IDSetText(&versionTP, nullptr);

    char letters[4] = "";
    // A reply containing this tag skips the letter rule, whatever its length.
    if (std::strstr(reply, "VCP4") != nullptr) {
        firmwareVersion = FIRMWARE_V;
        servoBoxVersion = SERVO_BOX_VCP4;
        std::snprintf(letters, sizeof letters, "V");
    } else {
        const std::size_t length = std::strlen(reply);
        // The length check also makes the memcpy below fit: at most two characters plus the
        // terminator in letters[4].
        if (length < 1 || length > 2 || reply[0] < 'E') return false;
        firmwareVersion = reply[0] - 'E';
        MOUNT_LOG(Logger::DBG_DEBUG, "Firmware version index: %d", firmwareVersion);
        // Indices 0 and 1 ('E' and 'F') report box 2; later letters report 3.
        servoBoxVersion = firmwareVersion <= 1 ? 2 : 3;
        std::memcpy(letters, reply, length);
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Servo Box Controller: GTOCP%d.", servoBoxVersion);
    MOUNT_LOG(Logger::DBG_SESSION, "Firmware Version: '%s' - %s", letters,
              std::strlen(reply) > 5 ? reply + 5 : "");
    return true;
}

// Fills alt and az (in that argument order) in degrees for Park1 to Park4. A latitude of 0, or no
// location numbers, counts as south. Example at latitude 40: PARK1 gives az 359.1 alt 0, PARK3 az
// 0.1 alt 40, PARK4 az 180.1 alt 0. Custom and unknown positions return false with the outputs
// unchanged.
bool LX200AstroPhysicsExperimental::calcParkPosition(ParkPosition position, double* alt, double* az) {
    const double latitude = locationProperty.nnp > 0 ? locationProperty.np[0].value : 0.0;
    const bool north = latitude > 0;
    switch (position) {
        case PARK_CUSTOM:
            MOUNT_LOG(Logger::DBG_ERROR, "Called calcParkPosition with PARK_CUSTOM!");
            return false;
        case PARK1:
            MOUNT_LOG(Logger::DBG_SESSION, "Computing PARK1 position...");
            *az = north ? 359.1 : 180.1;
            *alt = 0;
            break;
        case PARK2:
            MOUNT_LOG(Logger::DBG_SESSION, "Computing PARK2 position...");
            *az = 90;
            *alt = 0;
            break;
        case PARK3:
            MOUNT_LOG(Logger::DBG_SESSION, "Computing PARK3 position");
            *az = north ? 0.1 : 179.9;
            *alt = std::fabs(latitude);
            break;
        case PARK4:
            MOUNT_LOG(Logger::DBG_SESSION, "Computing PARK4 position...");
            *az = north ? 180.1 : 359.1;
            *alt = 0;
            break;
        default:
            MOUNT_LOG(Logger::DBG_ERROR, "Unknown park position!");
            return false;
    }
    MOUNT_LOG(Logger::DBG_DEBUG, "calcParkPosition: parkPos=%d parkAlt=%f parkAz=%f", position, *alt, *az);
    return true;
}

bool LX200AstroPhysicsExperimental::ISNewNumber(const char* dev, const char* name, double values[],
                                                char* names[], int n) {
    MOUNT_LOG(Logger::DBG_DEBUG, "ISNewNumber entry");
    if (!same(dev, getDeviceName())) return false;
    // Both mount-specific numbers have their own handlers; the rest go to the generic class.
    if (same(name, utcOffsetNP.name)) return handleUtcOffset(values, names, n);
    if (same(name, hourAngleCoordsNP.name)) return handleHourAngle(values, names, n);
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

// The value is sent exactly as entered, sign included, unlike updateTime, which transforms the
// offset first.
bool LX200AstroPhysicsExperimental::handleUtcOffset(double values[], char* names[], int n) {
    if (IUUpdateNumber(&utcOffsetNP, values, names, n) < 0) return false;
    if (!isSimulation()) {
        const int rc = setAPUTCOffset(portFd, utcOffsetN[0].value);
        if (rc < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "lx200ap_experimental: Error setting UTC offset (%d).", rc);
            return false;
        }
    }
    utcOffsetNP.s = STATE_OK;
    IDSetNumber(&utcOffsetNP, nullptr);
    return true;
}

// RA is LST minus HA, reduced into one day. Example: LST 2 h and HA 3 h give -1, which becomes 23
// h. If SLEW or TRACK is on in the generic coordinate-set switch, the mount goes there; otherwise
// it syncs. The result shows only in the vector state, and true is always returned.
bool LX200AstroPhysicsExperimental::handleHourAngle(double values[], char* names[], int n) {
    if (IUUpdateNumber(&hourAngleCoordsNP, values, names, n) < 0) return false;
    // The second location number is the longitude. Without it, 0 is used.
    const double longitude = locationProperty.nnp > 1 ? locationProperty.np[1].value : 0.0;
    // Reduced into one day: a right ascension outside it is no target the mount takes.
    const double ra = rangeHours(get_local_sidereal_time(longitude) - hourAngleCoordsN[0].value);
    const double dec = hourAngleCoordsN[1].value;
    ISwitch* slew = IUFindSwitch(&coordSetProperty, "SLEW");
    ISwitch* track = IUFindSwitch(&coordSetProperty, "TRACK");
    const bool move = (slew && slew->s == SWITCH_ON) || (track && track->s == SWITCH_ON);
    const bool ok = move ? Goto(ra, dec) : Sync(ra, dec);
    hourAngleCoordsNP.s = ok ? STATE_OK : STATE_ALERT;
    IDSetNumber(&hourAngleCoordsNP, nullptr);
    return true;
}

bool LX200AstroPhysicsExperimental::ISNewSwitch(const char* dev, const char* name, ISState* states,
                                                char* names[], int n) {
    // A different device name returns false before any property is matched.
    if (!same(dev, getDeviceName())) return false;
    if (same(name, swapSP.name)) return handleSwap(states, names, n);
    if (same(name, gotoRateSP.name))
        return handleRateChoice(gotoRateSP, states, names, n, selectAPSlewRate, "Error setting move to rate (%d).");
    if (same(name, guideRateSP.name))
        return handleRateChoice(guideRateSP, states, names, n, selectAPGuideRate,
                                "Error setting guiding to rate (%d).");
    if (same(name, syncCMRSP.name)) {
        // Only recorded: Sync reads the switch that is on each time it runs.
        IUResetSwitch(&syncCMRSP);
        if (IUUpdateSwitch(&syncCMRSP, states, names, n) < 0) return false;
        syncCMRSP.s = STATE_OK;
        IDSetSwitch(&syncCMRSP, nullptr);
        return true;
    }
    if (same(name, pecProperty.name)) {
        // Reset before the update, so the new PEC choice is the only switch on.
        IUResetSwitch(&pecProperty);
        return handleRateChoice(pecProperty, states, names, n, selectAPPECState, "Error setting PEC state (%d).");
    }
    if (same(name, unparkFromSP.name)) return handleUnparkFrom(states, names, n);
    if (same(name, parkToSP.name)) return handleParkTo(states, names, n);
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

// Like the classic handleChoice but without a reset and always with a sender. A negative reply is
// logged using error as the format, and in simulation nothing is sent.
bool LX200AstroPhysicsExperimental::handleRateChoice(ISwitchVectorProperty& vp, ISState* states, char* names[],
                                                     int n, int (*send)(int, int), const char* error) {
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&vp);
    if (index < 0) return false;
    if (!isSimulation()) {
        const int rc = send(portFd, index);
        if (rc < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, error, rc);
            return false;
        }
    }
    vp.s = STATE_OK;
    IDSetSwitch(&vp, nullptr);
    return true;
}

// Reset before the update, so only the pressed button is on when its index is sent.
bool LX200AstroPhysicsExperimental::handleSwap(ISState* states, char* names[], int n) {
    IUResetSwitch(&swapSP);
    if (IUUpdateSwitch(&swapSP, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&swapSP);
    if (index < 0) return false;
    if (!isSimulation()) {
        const int rc = swapAPButtons(portFd, index);
        if (rc < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error swapping buttons (%d).", rc);
            return false;
        }
    }
    // Momentary: the buttons show off again once swapped.
    IUResetSwitch(&swapSP);
    swapSP.s = STATE_OK;
    IDSetSwitch(&swapSP, nullptr);
    return true;
}

// For any choice other than PARK_LAST, the computed position becomes the park default. The config
// is then saved so UnPark's loadConfig of this vector finds the choice. A failed computation only
// sets alert; true is still returned.
bool LX200AstroPhysicsExperimental::handleUnparkFrom(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&unparkFromSP, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&unparkFromSP);
    unparkFromSP.s = STATE_OK;
    if (index != PARK_LAST) {
        double alt = 0, az = 0;
        if (!calcParkPosition(static_cast<ParkPosition>(index), &alt, &az)) {
            MOUNT_LOG(Logger::DBG_DEBUG, "ISNewSwitch: Error calculating unpark position!");
            unparkFromSP.s = STATE_ALERT;
        } else {
            MOUNT_LOG(Logger::DBG_DEBUG, "ISNewSwitch: parkPos=%d parkAlt=%f parkAz=%f", index, alt, az);
            SetAxis1ParkDefault(az);
            SetAxis2ParkDefault(alt);
        }
    }
    saveConfig(true, nullptr);
    IDSetSwitch(&unparkFromSP, nullptr);
    return true;
}

bool LX200AstroPhysicsExperimental::handleParkTo(ISState* states, char* names[], int n) {
    // The update is applied before any check, so the refusal paths below clear it again.
    if (IUUpdateSwitch(&parkToSP, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&parkToSP);
    MOUNT_LOG(Logger::DBG_DEBUG, "ISNewSwitch: ParkTo pos set to (%d).", index);
    // Custom, and every index at or below it, is refused with all switches cleared.
    if (index <= PARK_CUSTOM) {
        MOUNT_LOG(Logger::DBG_WARNING, "ISNewSwitch: park custom not yet supported");
        IUResetSwitch(&parkToSP);
        parkToSP.s = STATE_ALERT;
        IDSetSwitch(&parkToSP, nullptr);
        return false;
    }
    // calcParkPosition needs the latitude, so a location not yet in OK state is refused.
    if (locationProperty.s != STATE_OK) {
        MOUNT_LOG(Logger::DBG_WARNING,
                  "ISNewSwitch: ParkTo can not calculate park position, latitude, longitude not yet available");
        IUResetSwitch(&parkToSP);
        parkToSP.s = STATE_ALERT;
        IDSetSwitch(&parkToSP, nullptr);
        return false;
    }
    double alt = 0, az = 0;
    if (calcParkPosition(static_cast<ParkPosition>(index), &alt, &az)) {
        SetAxis1Park(az);
        SetAxis2Park(alt);
        MOUNT_LOG(Logger::DBG_DEBUG, "ISNewSwitch: Set predefined park position %d to az=%f alt=%f", index, az,
                  alt);
    } else {
        MOUNT_LOG(Logger::DBG_ERROR, "ISNewSwitch: Unable to set predefined park position %d!!", index);
    }
    // The chosen switch is turned back on after the reset, even when the computation above failed.
    IUResetSwitch(&parkToSP);
    parkToS[index].s = SWITCH_ON;
    parkToSP.s = STATE_OK;
    IDSetSwitch(&parkToSP, nullptr);
    return true;
}

bool LX200AstroPhysicsExperimental::saveConfigItems(FILE* fp) {
    // Both park choices are saved along with the rate and sync switches. The generic result is
    // ignored.
    LX200Generic::saveConfigItems(fp);
    IUSaveConfigSwitch(fp, &syncCMRSP);
    IUSaveConfigSwitch(fp, &gotoRateSP);
    IUSaveConfigSwitch(fp, &guideRateSP);
    IUSaveConfigSwitch(fp, &parkToSP);
    IUSaveConfigSwitch(fp, &unparkFromSP);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Polling, goto, sync, time, site and tracking

namespace {
constexpr double SIDEREAL_ARCSEC = 15.041067178670204;
// Largest movement in degrees between two polls at which a mount reporting stopped is taken to be
// at its park target.
constexpr double PARK_NEAR_DEGREES = 0.1;
// Track mode index handled as custom: mode 0 followed by explicit rates.
constexpr int TRACK_CUSTOM = 3;
// Mode index sent when tracking is disabled.
constexpr int TRACK_OFF = 4;
// Longest guide pulse sent as a pulse command; longer ones are done by moving at the guide rate
// for the duration.
constexpr uint32_t PULSE_LIMIT_MS = 999;
// Size of the buffer for the mount's reply to a sync command.
constexpr int SYNC_REPLY = 64;
}  // namespace

bool LX200AstroPhysicsExperimental::getMountStatus(bool* parked) {
    if (isSimulation()) {
        *parked = parkProperty.nsp > 0 && parkProperty.sp[0].s == SWITCH_ON;
        return true;
    }
    // Only firmware indices 15, 16, 17 and 19 or above get the status query. Others, 18 included,
    // return false, so callers treat the park state as unknown.
    if (!(firmwareVersion == 15 || firmwareVersion == 16 || firmwareVersion == 17 || firmwareVersion >= 19))
        return false;
    char park = 0, slew = 0;
    if (check_lx200ap_status(portFd, &park, &slew) != 0) return false;
    MOUNT_LOG(Logger::DBG_DEBUG, "parkStatus: %c", park);
    *parked = park == 'P';
    return true;
}

void LX200AstroPhysicsExperimental::syncSideOfPier() {
    // Tags the helper's log lines with this source file's path.
    lx200ap::syncSideOfPier(*this, portFd, __FILE__);
}

// The hour angle comes from the sidereal time at the site longitude and the given RA; dec is shown
// unchanged.
void LX200AstroPhysicsExperimental::showHourAngle(double ra, double dec) {
    const double longitude = locationProperty.np[1].value;
    hourAngleCoordsN[0].value = get_local_hour_angle(get_local_sidereal_time(longitude), ra);
    hourAngleCoordsN[1].value = dec;
    hourAngleCoordsNP.s = STATE_OK;
    IDSetNumber(&hourAngleCoordsNP, nullptr);
}

// Hour angle is refreshed only while the mount reports unparked. Sidereal time comes from :GS# on
// hardware and is computed in simulation. The reads after that only log failures at debug level
// and discard their values; then the UTC offset and RA/Dec must read, and the park or slew check
// runs.
bool LX200AstroPhysicsExperimental::ReadScopeStatus() {
    if (!isConnected()) return false;
    // The computed sidereal time is the one shown in simulation.
    const double lst = get_local_sidereal_time(locationProperty.np[1].value);
    bool parked = false;
    // Left as it is when the park state cannot be read.
    if (getMountStatus(&parked) && !parked) showHourAngle(currentRA, currentDE);

    double siderealTime = lst;
    if (!isSimulation()) {
        const int rc = getCommandSexa(portFd, &siderealTime, ":GS#");
        if (rc != 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Reading sidereal time failed %d", rc);
            return false;
        }
    }
    siderealTimeN[0].value = siderealTime;
    siderealTimeNP.s = STATE_IDLE;
    IDSetNumber(&siderealTimeNP, nullptr);
    if (isSimulation()) {
        mountSim();
        return true;
    }

    // One scratch value receives every diagnostic read, and none of the results is kept.
    double value = 0;
    int rc = getAPUTCOffset(portFd, &value);
    if (rc != 0) MOUNT_LOG(Logger::DBG_ERROR, "Reading UTC offset  %d", rc);
    static const struct {
        const char* command;
        const char* failure;
    } diagnostics[] = {
        {":GL#", "Reading local time failed :GL %d"}, {":GZ#", "Reading Az failed :GZ %d"},
        {":GA#", "Reading Alt failed :GA %d"},        {":GR#", "Reading Ra failed :GR %d"},
        {":GD#", "Reading Dec failed :GD %d"},
    };
    for (const auto& d : diagnostics) {
        rc = getCommandSexa(portFd, &value, d.command);
        if (rc != 0) MOUNT_LOG(Logger::DBG_DEBUG, d.failure, rc);
    }
    int dd = 0, mm = 0;
    rc = getSiteLongitude(portFd, &dd, &mm);
    if (rc != 0) MOUNT_LOG(Logger::DBG_DEBUG, "Reading longitude failed :Gg %d", rc);

    // This second UTC-offset read is the one whose failure ends the poll; the first only logged.
    if (getAPUTCOffset(portFd, &value) != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error reading UTC Offset.");
        return false;
    }
    if (getCommandSexa(portFd, &currentRA, ":GR#") != 0 || getCommandSexa(portFd, &currentDE, ":GD#") != 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    if (mountStatus == MOUNT_PARKING) {
        // A failed Az/Alt read ends the poll before the position is published.
        if (!parkCheck()) return false;
    } else if (mountStatus == MOUNT_SLEWING) {
        slewCheck();
    }
    NewRaDec(currentRA, currentDE);
    syncSideOfPier();
    return true;
}

// The slew ends when two polls in a row give exactly the same RA and Dec. Goto seeds
// lastRA/lastDEC with the target, so the first poll compares against the target.
void LX200AstroPhysicsExperimental::slewCheck() {
    const double dx = lastRA - currentRA;
    const double dy = lastDEC - currentDE;
    MOUNT_LOG(Logger::DBG_DEBUG, "Slewing... currentRA: %g dx: %g currentDE: %g dy: %g", currentRA, dx, currentDE,
              dy);
    if (dx == 0 && dy == 0) {
        mountStatus = MOUNT_TRACKING;
        MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
    }
    lastRA = currentRA;
    lastDEC = currentDE;
}

// Parking completes when the status query reports slew '0' and az/alt moved at most
// PARK_NEAR_DEGREES since the last poll. Park seeds lastAz/lastAlt with the target. A failed
// status query leaves stopped false, so the check waits for a later poll. On completion the mount
// is parked, tracking turned off, the state set parked and the config saved.
bool LX200AstroPhysicsExperimental::parkCheck() {
    bool stopped = false;
    char park = 0, slew = 0;
    if (check_lx200ap_status(portFd, &park, &slew) == 0) {
        MOUNT_LOG(Logger::DBG_DEBUG, "parkStatus: %c slewStatus: %c", park, slew);
        stopped = slew == '0';
    }
    if (getCommandSexa(portFd, &currentAz, ":GZ#") != 0 || getCommandSexa(portFd, &currentAlt, ":GA#") != 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading Az/Alt.");
        return false;
    }
    // Differences are between this poll and the previous one, not between the reading and the park
    // target.
    const double dx = lastAz - currentAz;
    const double dy = lastAlt - currentAlt;
    MOUNT_LOG(Logger::DBG_DEBUG, "Parking... currentAz: %g dx: %g currentAlt: %g dy: %g", currentAz, dx,
              currentAlt, dy);
    if (stopped) {
        // A move in either direction counts: a mount still moving is not parked yet.
        if (std::fabs(dx) > PARK_NEAR_DEGREES || std::fabs(dy) > PARK_NEAR_DEGREES) {
            MOUNT_LOG(Logger::DBG_WARNING,
                      "Parking... slew status indicates mount stopped by dx/dy too far from mount - continuing!");
        } else {
            MOUNT_LOG(Logger::DBG_DEBUG, "Parking slew is complete. Asking astrophysics mount to park...");
            if (APParkMount(portFd) != 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Parking Failed.");
                return false;
            }
            (void)SetTrackEnabled(false);
            SetParked(true);
            saveConfig(true, nullptr);
            MOUNT_LOG(Logger::DBG_SESSION, "Please, save park data, disconnect and power off the mount");
        }
    }
    // Stored on every poll, so the next check measures the movement since this one.
    lastAz = currentAz;
    lastAlt = currentAlt;
    return true;
}

// Same order as the classic Goto: validate, record, abort a running slew, then send RA, Dec and
// the slew.
bool LX200AstroPhysicsExperimental::Goto(double ra, double dec) {
    if (!validTarget(ra, dec, "Goto")) return false;
    targetRA = ra;
    targetDE = dec;
    char raText[64] = "", decText[64] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation()) {
        if (setAPObjectRA(portFd, targetRA) < 0 || setAPObjectDEC(portFd, targetDE) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC.");
            return false;
        }
        const int err = Slew(portFd);
        if (err != 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error Slewing to JNow RA %s - DEC %s\n", raText, decText);
            slewError(err);
            return false;
        }
        // Seeds slewCheck's previous position with the target, so the first poll sees a difference
        // unless the mount already stands there.
        lastRA = targetRA;
        lastDEC = targetDE;
    }
    mountStatus = MOUNT_SLEWING;
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

bool LX200AstroPhysicsExperimental::Sync(double ra, double dec) {
    const int index = IUFindOnSwitchIndex(&syncCMRSP);
    char reply[SYNC_REPLY] = "";
    // The index of the switch that is on picks :CM# (0) or :CMR# (1). A returned message means
    // failure, and then the current coordinates are left unchanged.
    if (const char* failure = lx200ap::syncFailure(portFd, isSimulation(), index, ra, dec, reply, sizeof reply)) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "%s", failure);
        return false;
    }
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_DEBUG, "%s Synchronization successful %s", index == 0 ? "CM" : "CMR", reply);
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

// Splits UTC plus offset into local fields and records the Julian day. On hardware it sends local
// time, date and offset in that order, stopping at the first failure.
bool LX200AstroPhysicsExperimental::updateTime(ln_date* utc, double utcOffset) {
    MOUNT_LOG(Logger::DBG_DEBUG, "updateTime entry");
    const std::tm local = localFieldsAt(utc, utcOffset);
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %f, local time: %d, %d, %d, utc offset: %f", julianDay, local.tm_hour,
              local.tm_min, local.tm_sec, utcOffset);
    if (!isSimulation()) {
        if (setCommandXYZ(portFd, local.tm_hour, local.tm_min, local.tm_sec, ":SL") < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_DEBUG, "Set Local Time %02d:%02d:%02d is successful.", local.tm_hour, local.tm_min,
                  local.tm_sec);
        if (setCalenderDate(portFd, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting local date.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_DEBUG, "Set Local Date %02d/%02d/%02d is successful.", local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900);
        // Offsets above 12 are sent as they are; all others are negated. Examples: -5 goes out as
        // 5, 3 as -3, 14 as 14.
        if (setAPUTCOffset(portFd, utcOffset > 12 ? utcOffset : -utcOffset) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
            return false;
        }
    }
    MOUNT_LOG(Logger::DBG_DEBUG, "Set UTC Offset %g is successful.", utcOffset);
    MOUNT_LOG(Logger::DBG_DEBUG, "Time updated.");
    return true;
}

bool LX200AstroPhysicsExperimental::updateLocation(double latitude, double longitude, double /*elevation*/) {
    MOUNT_LOG(Logger::DBG_DEBUG, "updateLocation entry");
    // Both values exactly zero are treated as unset and rejected before anything is sent.
    if (latitude == 0 && longitude == 0) {
        MOUNT_LOG(Logger::DBG_DEBUG, "updateLocation: latitude, longitude both zero");
        return false;
    }
    if (!isSimulation()) {
        // Longitude is sent as 360 minus the value. Example: 10 goes out as 350.
        if (setAPSiteLongitude(portFd, 360 - longitude) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
            return false;
        }
        if (setAPSiteLatitude(portFd, latitude) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
            return false;
        }
    }
    char latText[64] = "", longText[64] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Site location updated to Lat %.32s - Long %.32s, deg: %f, %f", latText, longText,
              latitude, longitude);
    return true;
}

bool LX200AstroPhysicsExperimental::getUTFOffset(double* offset) {
    // True only when the read returns 0.
    return getAPUTCOffset(portFd, offset) == 0;
}

bool LX200AstroPhysicsExperimental::SetSlewRate(int index) {
    if (isSimulation()) return true;
    // index is the five-entry slew-rate index. No property state is set here, unlike the classic
    // class.
    if (selectAPCenterRate(portFd, index) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting slew mode.");
        return false;
    }
    return true;
}

bool LX200AstroPhysicsExperimental::SetTrackMode(uint8_t mode) {
    MOUNT_LOG(Logger::DBG_DEBUG, "LX200AstroPhysicsExperimental::SetTrackMode(%d)", mode);
    // Custom mode first selects mode 0 on the mount, then applies the RA/Dec rates from the
    // track-rate property.
    if (mode == TRACK_CUSTOM) {
        if (!isSimulation()) {
            const int rc = selectAPTrackingMode(portFd, 0);
            if (rc < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Error setting tracking mode (%d).", rc);
                return false;
            }
        }
        return SetTrackRate(trackRateProperty.np[0].value, trackRateProperty.np[1].value);
    }
    if (isSimulation()) return true;
    const int rc = selectAPTrackingMode(portFd, mode);
    if (rc < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting tracking mode (%d).", rc);
        return false;
    }
    return true;
}

bool LX200AstroPhysicsExperimental::SetTrackEnabled(bool enabled) {
    MOUNT_LOG(Logger::DBG_DEBUG, "LX200AstroPhysicsExperimental::SetTrackEnabled(%d)", enabled);
    const int on = IUFindOnSwitchIndex(&trackModeProperty);
    // Enabling re-sends the track mode that is on, or 0 when none is. Disabling sends TRACK_OFF.
    const bool result = SetTrackMode(static_cast<uint8_t>(enabled ? (on < 0 ? 0 : on) : TRACK_OFF));
    MOUNT_LOG(Logger::DBG_DEBUG, "LX200AstroPhysicsExperimental::SetTrackMode() returned %d", result);
    return result;
}

bool LX200AstroPhysicsExperimental::SetTrackRate(double raRate, double deRate) {
    if (isSimulation()) return true;
    // Each command must return exactly 0, a stricter test than the classic class's >= 0. The RA
    // factor is relative to sidereal, so a rate of SIDEREAL_ARCSEC goes out as 0.
    return setAPRATrackRate(portFd, (raRate - SIDEREAL_ARCSEC) / SIDEREAL_ARCSEC) == 0 &&
           setAPDETrackRate(portFd, deRate / SIDEREAL_ARCSEC) == 0;
}

bool LX200AstroPhysicsExperimental::MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    // guideTimerNS == 0 means no guide motion is pending on this axis, so this start is manual.
    // guide() sets the timer to 1 before pressing the motion switch so its own motion skips this
    // step. The saved index is cleared before ISNewSwitch, so the restored choice is applied once,
    // as a client choice would be.
    if (command == MOTION_START && guideTimerNS == 0 && savedSlewRateIndex >= 0) {
        // A manual motion after simulated guide pulses gets back the rate they replaced.
        const int index = savedSlewRateIndex;
        savedSlewRateIndex = -1;
        ISState on = SWITCH_ON;
        char* name = slewRateProperty.sp[index].name;
        ISNewSwitch(getDeviceName(), slewRateProperty.name, &on, &name, 1);
    }
    return LX200Generic::MoveNS(dir, command);
}

bool LX200AstroPhysicsExperimental::MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) {
    // Same restore as MoveNS, keyed on the west/east guide timer.
    if (command == MOTION_START && guideTimerWE == 0 && savedSlewRateIndex >= 0) {
        const int index = savedSlewRateIndex;
        savedSlewRateIndex = -1;
        ISState on = SWITCH_ON;
        char* name = slewRateProperty.sp[index].name;
        ISNewSwitch(getDeviceName(), slewRateProperty.name, &on, &name, 1);
    }
    return LX200Generic::MoveWE(dir, command);
}

// ---------------------------------------------------------------------------------------------
// Park and unpark

bool LX200AstroPhysicsExperimental::Park() {
    // The target comes from parkToSP and is stored as the park position and shown as an hour
    // angle. Then the az/alt is sent and slewed to, and parkCheck finishes the park during
    // polling.
    MOUNT_LOG(Logger::DBG_DEBUG, "Park entry");
    const int position = IUFindOnSwitchIndex(&parkToSP);
    double alt = 0, az = 0;
    // Custom, any index at or below it, or a failed computation leaves nowhere to send the mount,
    // so the park switch is marked alert.
    if (position <= PARK_CUSTOM || !calcParkPosition(static_cast<ParkPosition>(position), &alt, &az)) {
        // Without a position there is nowhere to send the mount.
        MOUNT_LOG(Logger::DBG_ERROR, "Unable to set park position %d!!", position);
        parkProperty.s = STATE_ALERT;
        IDSetSwitch(&parkProperty, "Choose a park position from Park1 to Park4 in \"Park To?\" first.");
        return false;
    }
    SetAxis1Park(az);
    SetAxis2Park(alt);
    MOUNT_LOG(Logger::DBG_DEBUG, "Set park position %d to az=%f alt=%f", position, az, alt);
    char azText[64] = "", altText[64] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_SESSION, "Parking to Az (%s) Alt (%s)...", azText, altText);
    double ra = 0, dec = 0;
    azAltToRaDecNow(az, alt, ra, dec);
    // The hour-angle display shows the park target before the slew starts.
    showHourAngle(ra, dec);
    if (isSimulation()) {
        (void)Goto(ra, dec);
    } else {
        if (setAPObjectAZ(portFd, az) < 0 || setAPObjectAlt(portFd, alt) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting Az/Alt.");
            return false;
        }
        const int err = Slew(portFd);
        if (err != 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error Slewing to Az %s - Alt %s", azText, altText);
            slewError(err);
            return false;
        }
        // Seeds parkCheck's previous reading with the target.
        lastAz = az;
        lastAlt = alt;
    }
    // Busy coordinates make a later Goto abort this park slew first.
    eqCoordsProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

// Clears the unpark source choice, marks it alert and returns false, so callers can return its
// result directly.
bool LX200AstroPhysicsExperimental::refuseUnpark() {
    IUResetSwitch(&unparkFromSP);
    unparkFromSP.s = STATE_ALERT;
    IDSetSwitch(&unparkFromSP, nullptr);
    return false;
}

bool LX200AstroPhysicsExperimental::UnPark() {
    // Loads the stored park data; the result is only logged.
    const bool initialised = InitPark();
    MOUNT_LOG(Logger::DBG_DEBUG, "updateProperties: InitPark() %s", initialised ? "OK" : "NOK");
    MOUNT_LOG(Logger::DBG_DEBUG, "Unpark: entry");
    // The position is converted to RA/Dec with the current time and site, so both must be in OK
    // state.
    if (timeProperty.s != STATE_OK || locationProperty.s != STATE_OK) {
        MOUNT_LOG(Logger::DBG_WARNING, "UnPark: can not unpark, either missing location or time data");
        return refuseUnpark();
    }
    bool parked = true;
    // On hardware the mount itself must report parked; an unknown state is refused as well.
    if (!isSimulation()) {
        if (!getMountStatus(&parked)) {
            MOUNT_LOG(Logger::DBG_WARNING, "UnPark:could not determine AP park status");
            return refuseUnpark();
        }
        if (!parked) {
            MOUNT_LOG(Logger::DBG_WARNING, "UnPark: AP mount status: unparked, park first");
            return refuseUnpark();
        }
    }
    // Read before loadConfig below, which may replace the switches with the saved choice. The
    // position computation further down uses this earlier value.
    const int fromPos = IUFindOnSwitchIndex(&unparkFromSP);
    MOUNT_LOG(Logger::DBG_DEBUG, "UnPark: current_unparkfromPos=%d ", fromPos);
    // A null result is taken as valid stored park data.
    const bool parkDataValid = LoadParkData() == nullptr;
    const bool configRead = loadConfig(false, unparkFromSP.name);

    double az = 0, alt = 0;
    bool chosen = false;
    bool mustRefuse = true;
    // With valid park data and a parked state, a saved PARK_LAST choice uses the stored axes. Any
    // other outcome here only allows the fallback below instead of refusing.
    if (parkDataValid && isParked()) {
        if (!configRead) {
            MOUNT_LOG(Logger::DBG_SESSION, "UnPark: mount is parked and has valid park data");
            mustRefuse = false;
        } else if (IUFindOnSwitchIndex(&unparkFromSP) == PARK_LAST) {
            MOUNT_LOG(Logger::DBG_SESSION,
                      "UnPark: mount is parked, has valid park data and driver config is set to PARK_LAST");
            az = GetAxis1Park();
            alt = GetAxis2Park();
            MOUNT_LOG(Logger::DBG_DEBUG, "UnPark: unparking last, using ParkData.xml");
            chosen = true;
        } else {
            mustRefuse = false;
        }
    }
    // Any choice other than PARK_LAST, as held before the config reload, overrides the stored park
    // data.
    if (!chosen && fromPos != PARK_LAST) {
        MOUNT_LOG(Logger::DBG_DEBUG, "UnPark: park position = %d from current driver", fromPos);
        if (fromPos < 0 || !calcParkPosition(static_cast<ParkPosition>(fromPos), &alt, &az)) {
            MOUNT_LOG(Logger::DBG_ERROR, "UnPark.current_unparkfrom: Error calculating unpark position!");
            return refuseUnpark();
        }
        MOUNT_LOG(Logger::DBG_DEBUG, "UnPark: parkPos=%d parkAlt=%f parkAz=%f", fromPos, alt, az);
        chosen = true;
    }
    // Nothing chosen and no fallback allowed: the park switch stays on with alert, and the user is
    // told how to get valid park data.
    if (!chosen && mustRefuse) {
        IUResetSwitch(&parkProperty);
        parkProperty.sp[0].s = SWITCH_ON;
        parkProperty.s = STATE_ALERT;
        IDSetSwitch(&parkProperty, nullptr);
        MOUNT_LOG(Logger::DBG_ERROR, "UnPark: can not unpark, ParkData.xml's is: %s and mount is: %s during last session",
                  parkDataValid ? "valid" : "invalid", "not parked");
        MOUNT_LOG(Logger::DBG_SESSION,
                  "UnPark: select an appropriate Park To position, park, write park data to file, save driver's "
                  "configuration and unpark again using e.g. Last Parked.");
        return false;
    }
    // Reached only with valid park data, a parked state and fromPos equal to PARK_LAST: the stored
    // axes are used.
    if (!chosen) {
        az = GetAxis1Park();
        alt = GetAxis2Park();
        MOUNT_LOG(Logger::DBG_DEBUG, "UnPark: unparking not last, using ParkData.xml");
    }
    // The position unparked from becomes the park default.
    SetAxis1ParkDefault(az);
    SetAxis2ParkDefault(alt);

    if (isSimulation()) {
        SetParked(false);
    } else {
        // The unpark command comes first, then abortSlew stops any motion. Either failure leaves
        // the park switch shown on with alert.
        if (APUnParkMount(portFd) != 0) {
            IUResetSwitch(&parkProperty);
            parkProperty.sp[0].s = SWITCH_ON;
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, nullptr);
            MOUNT_LOG(Logger::DBG_ERROR, "UnParking AP mount failed.");
            return false;
        }
        SetParked(false);
        if (abortSlew(portFd) < 0) {
            IUResetSwitch(&parkProperty);
            parkProperty.sp[0].s = SWITCH_ON;
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, nullptr);
            MOUNT_LOG(Logger::DBG_WARNING, "Abort motion Failed");
            return false;
        }
    }
    (void)SetTrackEnabled(false);
    // Tracking is turned off (result ignored) and the status set idle, so the mount stays still
    // after unpark until tracking is enabled.
    mountStatus = MOUNT_IDLE;

    double ra = 0, dec = 0;
    // The position is converted to RA/Dec for now, published as an hour angle and then synced, so
    // the mount's coordinates match where it was parked.
    azAltToRaDecNow(az, alt, ra, dec);
    const double ha = get_local_hour_angle(get_local_sidereal_time(locationProperty.np[1].value), ra);
    char azText[64], altText[64], haText[64], raText[64], decText[64];
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    fs_sexa(haText, ha, 2, 3600);
    fs_sexa(raText, ra, 2, 3600);
    fs_sexa(decText, dec, 2, 3600);
    MOUNT_LOG(Logger::DBG_SESSION, "UnPark: Current parking position Az (%s) Alt (%s), HA (%s) RA (%s) Dec (%s)",
              azText, altText, haText, raText, decText);
    hourAngleCoordsN[0].value = ha;
    hourAngleCoordsN[1].value = dec;
    hourAngleCoordsNP.s = STATE_OK;
    IDSetNumber(&hourAngleCoordsNP, nullptr);
    (void)Sync(ra, dec);

    // Abort and coordinate states are reset, so clients see no motion in progress.
    abortProperty.s = STATE_OK;
    eqCoordsProperty.s = STATE_IDLE;
    IDSetSwitch(&abortProperty, "Any movement aborted.");
    IDSetNumber(&eqCoordsProperty, nullptr);
    // A manual motion shown as busy is cleared as well.
    if (motionNSProperty.s == STATE_BUSY || motionWEProperty.s == STATE_BUSY) {
        motionNSProperty.s = motionWEProperty.s = STATE_IDLE;
        eqCoordsProperty.s = STATE_IDLE;
        IUResetSwitch(&motionNSProperty);
        IUResetSwitch(&motionWEProperty);
        IDSetSwitch(&motionNSProperty, nullptr);
        IDSetSwitch(&motionWEProperty, nullptr);
    }
    if (!isSimulation()) {
        // Rates are re-sent from the current switches: first the center rate from the slew-rate
        // index, then the goto rate.
        const int rc = selectAPCenterRate(portFd, IUFindOnSwitchIndex(&slewRateProperty));
        if (rc < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting center (MoveTo) rate (%d).", rc);
            return false;
        }
    }
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
    if (!isSimulation()) {
        const int rc = selectAPSlewRate(portFd, IUFindOnSwitchIndex(&gotoRateSP));
        if (rc < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting slew to rate (%d).", rc);
            return false;
        }
    }
    gotoRateSP.s = STATE_OK;
    IDSetSwitch(&gotoRateSP, nullptr);
    MOUNT_LOG(Logger::DBG_DEBUG, "UnPark: Mount unparked successfully");
    return true;
}

// Converts the current RA/Dec to az/alt for the present time and stores it as the park position.
// Nothing is sent to the mount.
bool LX200AstroPhysicsExperimental::SetCurrentPark() {
    MOUNT_LOG(Logger::DBG_DEBUG, "SetCurrentPark entry");
    double az = 0, alt = 0;
    raDecToAzAltNow(currentRA, currentDE, az, alt);
    char azText[64], altText[64];
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "SetCurrentPark: Setting current parking position to coordinates Az (%s) Alt (%s)",
              azText, altText);
    SetAxis1Park(az);
    SetAxis2Park(alt);
    return true;
}

bool LX200AstroPhysicsExperimental::SetDefaultPark() {
    const double latitude = locationProperty.np[0].value;
    // Latitudes up to 0.1 count as south here and give azimuth 179.1. Example: 0.05 gives 179.1
    // and 0.2 gives 0.
    SetAxis1Park(latitude > 0.1 ? 0 : 179.1);
    SetAxis2Park(std::fabs(latitude));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Guiding

int LX200AstroPhysicsExperimental::SendPulseCmd(int8_t direction, uint32_t duration_msec) {
    // Durations above 1,000,000 ms are clamped so the value fits the int the command takes.
    return APSendPulseCmd(portFd, direction, static_cast<int>(std::min<uint32_t>(duration_msec, 1000000)));
}

// Shared by the four Guide methods. With pulse commands enabled, a busy manual motion refuses the
// pulse. A pending timer on the axis is removed, so a new pulse replaces the old one. Pulses up to
// PULSE_LIMIT_MS go to the mount as pulse commands. Longer ones, or any pulse when pulse commands
// are off, are simulated by moving at the guide rate until a timer releases the motion.
IPState LX200AstroPhysicsExperimental::guide(bool northSouth, int8_t pulseDirection, int motionIndex, uint32_t ms,
                                            const char* name) {
    if (usePulseCommand && (motionNSProperty.s == STATE_BUSY || motionWEProperty.s == STATE_BUSY)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Cannot pulse guide while manually in motion. Stop first.");
        return STATE_ALERT;
    }
    int& timer = northSouth ? guideTimerNS : guideTimerWE;
    if (timer != 0) {
        IERmTimer(timer);
        timer = 0;
    }
    // The timer takes an int, so ms above INT32_MAX is clamped for the delay.
    const int delay = static_cast<int>(std::min<uint32_t>(ms, INT32_MAX));
    if (usePulseCommand && ms <= PULSE_LIMIT_MS) {
        // Only the north direction code logs this line.
        if (pulseDirection == 0) MOUNT_LOG(Logger::DBG_DEBUG, "GuideNorth using SendPulseCmd() for duration %d", delay);
        (void)SendPulseCmd(pulseDirection, ms);
        timer = IEAddTimer(delay, northSouth ? pulseGuideTimeoutHelperNS : pulseGuideTimeoutHelperWE, this);
        return STATE_BUSY;
    }
    MOUNT_LOG(Logger::DBG_DEBUG, "%s using simulated pulse for duration %d", name, delay);
    // Saved only when nothing is saved yet, so a run of simulated pulses keeps the rate from
    // before the first one.
    if (savedSlewRateIndex == -1) savedSlewRateIndex = IUFindOnSwitchIndex(&slewRateProperty);
    // If the rate command fails, the switch stays as it was and is marked alert, but the motion
    // still starts.
    if (!isSimulation() && selectAPCenterRate(portFd, 0) < 0) {
        slewRateProperty.s = STATE_ALERT;
        IDSetSwitch(&slewRateProperty, "Error setting slew mode.");
    } else {
        IUResetSwitch(&slewRateProperty);
        slewRateProperty.sp[0].s = SWITCH_ON;
        slewRateProperty.s = STATE_OK;
        IDSetSwitch(&slewRateProperty, nullptr);
    }
    // Marks the motion below as a guide motion, not a manual one.
    timer = 1;
    ISwitchVectorProperty& motion = northSouth ? motionNSProperty : motionWEProperty;
    // motionIndex 0 presses the axis's first switch and 1 its second: North and West pass 0, South
    // and East pass 1.
    ISState states[2] = {motionIndex == 0 ? SWITCH_ON : SWITCH_OFF, motionIndex == 1 ? SWITCH_ON : SWITCH_OFF};
    char* names[2] = {motion.sp[0].name, motion.sp[1].name};
    ISNewSwitch(getDeviceName(), motion.name, states, names, 2);
    // The real timer id replaces the marker. The simulated callback then releases the motion
    // switch.
    timer = IEAddTimer(delay, northSouth ? simulGuideTimeoutHelperNS : simulGuideTimeoutHelperWE, this);
    return STATE_BUSY;
}

IPState LX200AstroPhysicsExperimental::GuideNorth(uint32_t ms) {
    // Pulse direction codes 0 to 3 go to SendPulseCmd; the motion index picks the switch for a
    // simulated pulse.
    return guide(true, 0, 0, ms, "GuideNorth");
}
IPState LX200AstroPhysicsExperimental::GuideSouth(uint32_t ms) {
    return guide(true, 3, 1, ms, "GuideSouth");
}
IPState LX200AstroPhysicsExperimental::GuideEast(uint32_t ms) {
    return guide(false, 2, 1, ms, "GuideEast");
}
IPState LX200AstroPhysicsExperimental::GuideWest(uint32_t ms) {
    return guide(false, 1, 0, ms, "GuideWest");
}

void LX200AstroPhysicsExperimental::pulseGuideTimeoutHelperNS(void* p) {
    // Static timer callbacks: p is the driver passed to IEAddTimer. The pulse variants only reset
    // the guide state; the simulated ones also release the motion switch.
    static_cast<LX200AstroPhysicsExperimental*>(p)->AstroPhysicsGuideTimeoutNS(false);
}
void LX200AstroPhysicsExperimental::simulGuideTimeoutHelperNS(void* p) {
    static_cast<LX200AstroPhysicsExperimental*>(p)->AstroPhysicsGuideTimeoutNS(true);
}
void LX200AstroPhysicsExperimental::pulseGuideTimeoutHelperWE(void* p) {
    static_cast<LX200AstroPhysicsExperimental*>(p)->AstroPhysicsGuideTimeoutWE(false);
}
void LX200AstroPhysicsExperimental::simulGuideTimeoutHelperWE(void* p) {
    static_cast<LX200AstroPhysicsExperimental*>(p)->AstroPhysicsGuideTimeoutWE(true);
}

// For a simulated pulse, both motion switches are released through ISNewSwitch to stop the move.
// Then the guide numbers are zeroed and the timer cleared, so the next manual start can restore
// the slew rate.
void LX200AstroPhysicsExperimental::AstroPhysicsGuideTimeoutNS(bool simulated) {
    MOUNT_LOG(Logger::DBG_DEBUG, "AstroPhysicsGuideTimeoutNS() pulse guide simul = %d", simulated);
    if (simulated) {
        ISState states[2] = {SWITCH_OFF, SWITCH_OFF};
        char* names[2] = {motionNSProperty.sp[0].name, motionNSProperty.sp[1].name};
        ISNewSwitch(getDeviceName(), motionNSProperty.name, states, names, 2);
    }
    guideNSProperty.np[0].value = guideNSProperty.np[1].value = 0;
    guideNSProperty.s = STATE_IDLE;
    guideTimerNS = 0;
    IDSetNumber(&guideNSProperty, nullptr);
}

void LX200AstroPhysicsExperimental::AstroPhysicsGuideTimeoutWE(bool simulated) {
    MOUNT_LOG(Logger::DBG_DEBUG, "AstroPhysicsGuideTimeoutWE() pulse guide simul = %d", simulated);
    // Same as the north/south timeout, for the west/east axis and its timer.
    if (simulated) {
        ISState states[2] = {SWITCH_OFF, SWITCH_OFF};
        char* names[2] = {motionWEProperty.sp[0].name, motionWEProperty.sp[1].name};
        ISNewSwitch(getDeviceName(), motionWEProperty.name, states, names, 2);
    }
    guideWEProperty.np[0].value = guideWEProperty.np[1].value = 0;
    guideWEProperty.s = STATE_IDLE;
    guideTimerWE = 0;
    IDSetNumber(&guideWEProperty, nullptr);
}

bool LX200AstroPhysicsExperimental::GuideNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    (void)selectAPGuideRate(portFd, IUFindOnSwitchIndex(&guideRateSP));
    return LX200Generic::MoveNS(dir, command);
}

bool LX200AstroPhysicsExperimental::GuideWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) {
    (void)selectAPGuideRate(portFd, IUFindOnSwitchIndex(&guideRateSP));
    return LX200Generic::MoveWE(dir, command);
}
