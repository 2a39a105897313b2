// LX200AstroPhysicsExperimental: properties, handlers, connection and the firmware rule of the
// experimental Astro-Physics mount class; park positions by site latitude.
#include "lx200ap_experimental.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "lx200apdriver.h"
#include "lx200ap_experimentaldriver.h"
#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

constexpr uint32_t EXTRA_CAPABILITY = 0x6C0;  // pier side, PEC, track rate
constexpr int SLEW_RATE_COUNT = 5;
constexpr double TRACK_RATE_RA_LIMIT = 15026.0258;
constexpr double TRACK_RATE_DE_LIMIT = 998.9999;
constexpr int FIRMWARE_V = 17;  // 'V' - 'E'
constexpr int FIRMWARE_W = 18;
constexpr int SERVO_BOX_VCP4 = 4;
constexpr const char* DOCUMENTATION = "drivers/telescope/ASTROPHYSICS.md";

bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Right ascension within [0, 24).
double rangeHours(double hours) {
    double r = std::fmod(hours, 24.0);
    if (r < 0) r += 24.0;
    return r >= 24.0 ? 0.0 : r;
}

}  // namespace

LX200AstroPhysicsExperimental::LX200AstroPhysicsExperimental() {
    lx200Features = LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(mountCapability | EXTRA_CAPABILITY, SLEW_RATE_COUNT);
    sendTimeOnStartup = false;
    sendLocationOnStartup = false;
    // The device name is not fixed while the object is built; the class's own name stands in.
    disclaimerMessage(LX200AstroPhysicsExperimental::getDefaultName());
}

LX200AstroPhysicsExperimental::~LX200AstroPhysicsExperimental() {
    IUFreeTexts(versionT, 1);
}

const char* LX200AstroPhysicsExperimental::getDefaultName() {
    return "AstroPhysics Experimental";
}

void LX200AstroPhysicsExperimental::disclaimerMessage(const char* name) {
    ZANT_LOG(name, Logger::DBG_SESSION,
             "This is an _EXPERIMENTAL_ driver for Astro-Physics mounts - use at own risk!");
    ZANT_LOG(name, Logger::DBG_SESSION, "BEFORE USING PLEASE READ the documentation at:");
    ZANT_LOG(name, Logger::DBG_SESSION, "   %s", DOCUMENTATION);
}

void LX200AstroPhysicsExperimental::debugTriggered(bool enable) {
    LX200Generic::debugTriggered(enable);
    set_lx200ap_name(getDeviceName(), debugLevel);
    set_lx200ap_exp_name(getDeviceName(), debugLevel);
}

bool LX200AstroPhysicsExperimental::initProperties() {
    LX200Generic::initProperties();
    timeFormat = 0;  // 24 hours: the base does not ask the controller at connect
    const char* dev = getDeviceName();

    IUFillNumber(&hourAngleCoordsN[0], "HA", "HA H:M:S", "%10.6m", -24., 24., 0., 0.);
    IUFillNumber(&hourAngleCoordsN[1], "DEC", "Dec D:M:S", "%10.6m", -90.0, 90.0, 0., 0.);
    IUFillNumberVector(&hourAngleCoordsNP, hourAngleCoordsN, 2, dev, "HOURANGLE_COORD", "Hourangle Coords",
                       MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);

    IUFillNumber(&siderealTimeN[0], "AP_SIDEREAL_TIME", "AP sidereal time", "%10.6m", 0.0, 24.0, 0.0, 0.0);
    IUFillNumberVector(&siderealTimeNP, siderealTimeN, 1, dev, "AP_SIDEREAL_TIME", "ap sidereal time", SITE_TAB,
                       IP_RO, 60, STATE_OK);

    IUFillNumber(&utcOffsetN[0], "APUTC_OFFSET", "AP UTC offset", "%8.5f", 0.0, 24.0, 0.0, 0.0);
    IUFillNumberVector(&utcOffsetNP, utcOffsetN, 1, dev, "APUTC_OFFSET", "AP UTC offset", SITE_TAB, IP_RW, 60,
                       STATE_OK);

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

    IUFillSwitch(&syncCMRS[0], ":CM#", ":CM#", SWITCH_ON);
    IUFillSwitch(&syncCMRS[1], ":CMR#", ":CMR#", SWITCH_OFF);
    IUFillSwitchVector(&syncCMRSP, syncCMRS, 2, dev, "SYNCCMR", "Sync", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillSwitch(&guideRateS[0], "0.25", "0.25x", SWITCH_OFF);
    IUFillSwitch(&guideRateS[1], "0.5", "0.50x", SWITCH_OFF);
    IUFillSwitch(&guideRateS[2], "1.0", "1.0x", SWITCH_ON);
    IUFillSwitchVector(&guideRateSP, guideRateS, 3, dev, "Guide Rate", "", GUIDE_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillSwitch(&unparkFromS[0], "Last", "Last Parked", SWITCH_OFF);
    IUFillSwitch(&unparkFromS[1], "Park1", "Park1", SWITCH_OFF);
    IUFillSwitch(&unparkFromS[2], "Park2", "Park2", SWITCH_ON);
    IUFillSwitch(&unparkFromS[3], "Park3", "Park3", SWITCH_OFF);
    IUFillSwitch(&unparkFromS[4], "Park4", "Park4", SWITCH_OFF);
    IUFillSwitchVector(&unparkFromSP, unparkFromS, 5, dev, "UNPARK_FROM", "Unpark From?", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&parkToS[0], "Custom", "Custom", SWITCH_OFF);
    IUFillSwitch(&parkToS[1], "Park1", "Park1", SWITCH_OFF);
    IUFillSwitch(&parkToS[2], "Park2", "Park2", SWITCH_ON);
    IUFillSwitch(&parkToS[3], "Park3", "Park3", SWITCH_OFF);
    IUFillSwitch(&parkToS[4], "Park4", "Park4", SWITCH_OFF);
    IUFillSwitchVector(&parkToSP, parkToS, 5, dev, "PARK_TO", "Park To?", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillText(&versionT[0], "Version", "Version", "");
    IUFillTextVector(&versionTP, versionT, 1, dev, "Firmware", "Firmware", SITE_TAB, IP_RO, 0, STATE_IDLE);

    if (trackRateProperty.nnp >= 2) {
        trackRateProperty.np[0].min = -TRACK_RATE_RA_LIMIT;
        trackRateProperty.np[0].max = TRACK_RATE_RA_LIMIT;
        trackRateProperty.np[1].min = -TRACK_RATE_DE_LIMIT;
        trackRateProperty.np[1].max = TRACK_RATE_DE_LIMIT;
    }
    SetParkDataType(PARKDATA_AZ_ALT);
    return true;
}

void LX200AstroPhysicsExperimental::ISGetProperties(const char* dev) {
    LX200Generic::ISGetProperties(dev);
    if (dev && !same(dev, getDeviceName())) return;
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
    defineSwitch(&unparkFromSP);
    if (isConnected()) {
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
    return LX200Generic::Connect();
}

bool LX200AstroPhysicsExperimental::Disconnect() {
    return LX200Generic::Disconnect();
}

bool LX200AstroPhysicsExperimental::Handshake() {
    if (isSimulation()) {
        MOUNT_LOG(Logger::DBG_SESSION, "Simulated Astrophysics is online. Retrieving basic data...");
        return true;
    }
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
        return false;
    }
    if (getFirmwareVersion() && firmwareVersion > 16 && firmwareVersion != FIRMWARE_W) {
        MOUNT_LOG(Logger::DBG_SESSION, "Firmware level 'V' detected - driver loaded.");
        disclaimerMessage(getDeviceName());
        return checkLX200Format(portFd) == 0;
    }
    MOUNT_LOG(Logger::DBG_ERROR, "Firmware version is not 'V' - too old to use the experimental driver!");
    return false;
}

bool LX200AstroPhysicsExperimental::getFirmwareVersion() {
    char reply[128] = "";
    if (getCommandString(portFd, reply, lx200ap::VERSION) != 0) reply[0] = '\0';
    versionTP.s = STATE_OK;
    IUSaveText(&versionT[0], reply);
    IDSetText(&versionTP, nullptr);

    char letters[4] = "";
    if (std::strstr(reply, "VCP4") != nullptr) {
        firmwareVersion = FIRMWARE_V;
        servoBoxVersion = SERVO_BOX_VCP4;
        std::snprintf(letters, sizeof letters, "V");
    } else {
        const std::size_t length = std::strlen(reply);
        if (length < 1 || length > 2 || reply[0] < 'E') return false;
        firmwareVersion = reply[0] - 'E';
        MOUNT_LOG(Logger::DBG_DEBUG, "Firmware version index: %d", firmwareVersion);
        servoBoxVersion = firmwareVersion <= 1 ? 2 : 3;
        std::memcpy(letters, reply, length);
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Servo Box Controller: GTOCP%d.", servoBoxVersion);
    MOUNT_LOG(Logger::DBG_SESSION, "Firmware Version: '%s' - %s", letters,
              std::strlen(reply) > 5 ? reply + 5 : "");
    return true;
}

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
    if (same(name, utcOffsetNP.name)) return handleUtcOffset(values, names, n);
    if (same(name, hourAngleCoordsNP.name)) return handleHourAngle(values, names, n);
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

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

bool LX200AstroPhysicsExperimental::handleHourAngle(double values[], char* names[], int n) {
    if (IUUpdateNumber(&hourAngleCoordsNP, values, names, n) < 0) return false;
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
    if (!same(dev, getDeviceName())) return false;
    if (same(name, swapSP.name)) return handleSwap(states, names, n);
    if (same(name, gotoRateSP.name))
        return handleRateChoice(gotoRateSP, states, names, n, selectAPSlewRate, "Error setting move to rate (%d).");
    if (same(name, guideRateSP.name))
        return handleRateChoice(guideRateSP, states, names, n, selectAPGuideRate,
                                "Error setting guiding to rate (%d).");
    if (same(name, syncCMRSP.name)) {
        IUResetSwitch(&syncCMRSP);
        if (IUUpdateSwitch(&syncCMRSP, states, names, n) < 0) return false;
        syncCMRSP.s = STATE_OK;
        IDSetSwitch(&syncCMRSP, nullptr);
        return true;
    }
    if (same(name, pecProperty.name)) {
        IUResetSwitch(&pecProperty);
        return handleRateChoice(pecProperty, states, names, n, selectAPPECState, "Error setting PEC state (%d).");
    }
    if (same(name, unparkFromSP.name)) return handleUnparkFrom(states, names, n);
    if (same(name, parkToSP.name)) return handleParkTo(states, names, n);
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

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
    if (IUUpdateSwitch(&parkToSP, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&parkToSP);
    MOUNT_LOG(Logger::DBG_DEBUG, "ISNewSwitch: ParkTo pos set to (%d).", index);
    if (index <= PARK_CUSTOM) {
        MOUNT_LOG(Logger::DBG_WARNING, "ISNewSwitch: park custom not yet supported");
        IUResetSwitch(&parkToSP);
        parkToSP.s = STATE_ALERT;
        IDSetSwitch(&parkToSP, nullptr);
        return false;
    }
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
    IUResetSwitch(&parkToSP);
    parkToS[index].s = SWITCH_ON;
    parkToSP.s = STATE_OK;
    IDSetSwitch(&parkToSP, nullptr);
    return true;
}

bool LX200AstroPhysicsExperimental::saveConfigItems(FILE* fp) {
    LX200Generic::saveConfigItems(fp);
    IUSaveConfigSwitch(fp, &syncCMRSP);
    IUSaveConfigSwitch(fp, &gotoRateSP);
    IUSaveConfigSwitch(fp, &guideRateSP);
    IUSaveConfigSwitch(fp, &parkToSP);
    IUSaveConfigSwitch(fp, &unparkFromSP);
    return true;
}
