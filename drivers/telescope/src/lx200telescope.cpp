// LX200Telescope: the LX200 properties and their handlers, the handshake, the status poll with
// its simulator, goto, sync, park, motion, abort, slew rate and track mode on the LX200 command
// layer. The time, site, controller-data, guiding and focuser operations still give the
// framework's answers (or none).
#include "lx200telescope.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/timer.h"
#include "zant/tty.h"

#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// The simulator's mount: slew speed and the sky's rates, the non-sidereal ones as their
// difference from sidereal in degrees per second.
constexpr double SIM_SLEW_RATE = 5.0;  // degrees per second
constexpr double SIDEREAL_RATE_ARCSEC = 15.041067178670204;
constexpr double SIDEREAL_RATE_DEG = 0.004178074216297279;
constexpr double SOLAR_RATE_OFFSET_DEG = -1.1407549630612204e-05;
constexpr double LUNAR_RATE_OFFSET_DEG = -0.0001471256051861679;

constexpr int ABORT_SETTLE_MS = 100;  // between an abort and the next target
constexpr const char* PARK_COMMAND = ":hP#";

// LX200 codes of the track modes the class adds, in their order.
constexpr int TRACK_CUSTOM = 3;

constexpr double PLAIN_FREQ_MIN = 56.4, PLAIN_FREQ_MAX = 60.1, PLAIN_FREQ_STEP = 0.1;
constexpr double PRECISE_FREQ_MIN = 55.0, PRECISE_FREQ_MAX = 65.0, PRECISE_FREQ_STEP = 0.00001,
                 PRECISE_FREQ_DEFAULT = 60.16427;

constexpr uint32_t FOCUSER_CAPABILITY = 44;  // abort, reverse, variable speed; timed moves only

// Wall-clock time (seconds) of the previous simulator step; 0 until the first step.
double simLastTime = 0;

bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
bool contains(const char* text, const char* part) {
    return text && std::strstr(text, part) != nullptr;
}

// Right ascension kept within one day, whatever drift or slew came before.
double rangeHours(double hours) {
    double r = std::fmod(hours, 24.0);
    if (r < 0) r += 24.0;
    return r >= 24.0 ? 0.0 : r;
}

// Moves `value` toward `target` by at most `step`; true when it arrived.
bool approach(double& value, double target, double step, double moveBy) {
    if (std::fabs(target - value) <= step) {
        value = target;
        return true;
    }
    value += target > value ? moveBy : -moveBy;
    return false;
}

}  // namespace

LX200Telescope::LX200Telescope() : FocuserInterface(this) {
    IUFillText(&siteNameT[0], "Name", "", "");
}

LX200Telescope::~LX200Telescope() {
    IUFreeTexts(siteNameT, 1);
}

const char* LX200Telescope::getDefaultName() {
    return "Standard LX200";
}

const char* LX200Telescope::getDriverName() {
    return getDefaultName();
}

bool LX200Telescope::isOwnDevice(const char* dev) {
    return same(dev, getDeviceName());
}

void LX200Telescope::debugTriggered(bool) {
    setLX200Debug(getDeviceName(), debugLevel);
}

bool LX200Telescope::initProperties() {
    ZANT::Telescope::initProperties();
    const char* dev = getDeviceName();

    IUFillSwitch(&alignmentS[0], "Polar", "", SWITCH_ON);
    IUFillSwitch(&alignmentS[1], "AltAz", "", SWITCH_OFF);
    IUFillSwitch(&alignmentS[2], "Land", "", SWITCH_OFF);
    IUFillSwitchVector(&alignmentProperty, alignmentS, 3, dev, "Alignment", "", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);

    AddTrackMode("TRACK_SIDEREAL", "Sidereal", true);
    AddTrackMode("TRACK_SOLAR", "Solar");
    AddTrackMode("TRACK_LUNAR", "Lunar");
    AddTrackMode("TRACK_CUSTOM", "Custom");

    if (lx200Features & LX200_FEATURE_PRECISE_TRACK_FREQ)
        IUFillNumber(&trackFreqN[0], "trackFreq", "Freq", "%g", PRECISE_FREQ_MIN, PRECISE_FREQ_MAX,
                     PRECISE_FREQ_STEP, PRECISE_FREQ_DEFAULT);
    else
        IUFillNumber(&trackFreqN[0], "trackFreq", "Freq", "%g", PLAIN_FREQ_MIN, PLAIN_FREQ_MAX,
                     PLAIN_FREQ_STEP, PLAIN_FREQ_MAX);
    IUFillNumberVector(&trackFreqProperty, trackFreqN, 1, dev, "Tracking Frequency", "", MOTION_TAB, IP_RW, 0,
                       STATE_IDLE);

    IUFillSwitch(&usePulseCmdS[0], "Off", "", SWITCH_OFF);
    IUFillSwitch(&usePulseCmdS[1], "On", "", SWITCH_ON);
    IUFillSwitchVector(&usePulseCmdProperty, usePulseCmdS, 2, dev, "Use Pulse Cmd", "", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&sitesS[0], "Site 1", "", SWITCH_ON);
    IUFillSwitch(&sitesS[1], "Site 2", "", SWITCH_OFF);
    IUFillSwitch(&sitesS[2], "Site 3", "", SWITCH_OFF);
    IUFillSwitch(&sitesS[3], "Site 4", "", SWITCH_OFF);
    IUFillSwitchVector(&sitesProperty, sitesS, 4, dev, "Sites", "", SITE_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillTextVector(&siteNameProperty, siteNameT, 1, dev, "Site Name", "", SITE_TAB, IP_RW, 0, STATE_IDLE);

    if (lx200Features & LX200_FEATURE_FOCUSER) {
        FocuserInterface::SetCapability(FOCUSER_CAPABILITY);
        FocuserInterface::initProperties(FOCUS_TAB);
        focusSpeedProperty.np[0].min = 1;
        focusSpeedProperty.np[0].max = 2;
        focusSpeedProperty.np[0].value = 1;
    }

    mountStatus = MOUNT_IDLE;

    initGuiderProperties(dev, GUIDE_TAB);
    addAuxControls();
    setDriverInterface(getDriverInterface() | ZANT::GUIDER_INTERFACE);

    // The simulator starts at the pole, under the sky of the saved site.
    double longitude = 0, latitude = 90;
    (void)IUGetConfigNumber(dev, "GEOGRAPHIC_COORD", "LONG", &longitude);
    (void)IUGetConfigNumber(dev, "GEOGRAPHIC_COORD", "LAT", &latitude);
    currentRA = get_local_sidereal_time(longitude);
    currentDE = latitude > 0 ? 90 : -90;
    return true;
}

bool LX200Telescope::updateProperties() {
    ZANT::Telescope::updateProperties();
    if (isConnected()) {
        if (lx200Features & LX200_FEATURE_ALIGNMENT) defineSwitch(&alignmentProperty);
        if (lx200Features & LX200_FEATURE_TRACK_FREQ) defineNumber(&trackFreqProperty);
        if (lx200Features & LX200_FEATURE_PULSE_CMD) defineSwitch(&usePulseCmdProperty);
        if (lx200Features & LX200_FEATURE_SITES) {
            defineSwitch(&sitesProperty);
            defineText(&siteNameProperty);
        }
        defineNumber(&guideNSProperty);
        defineNumber(&guideWEProperty);
        if (lx200Features & LX200_FEATURE_FOCUSER) FocuserInterface::updateProperties();
        getBasicData();
    } else {
        if (lx200Features & LX200_FEATURE_ALIGNMENT) deleteProperty(alignmentProperty.name);
        if (lx200Features & LX200_FEATURE_TRACK_FREQ) deleteProperty(trackFreqProperty.name);
        if (lx200Features & LX200_FEATURE_PULSE_CMD) deleteProperty(usePulseCmdProperty.name);
        if (lx200Features & LX200_FEATURE_SITES) {
            deleteProperty(sitesProperty.name);
            deleteProperty(siteNameProperty.name);
        }
        deleteProperty(guideNSProperty.name);
        deleteProperty(guideWEProperty.name);
        if (lx200Features & LX200_FEATURE_FOCUSER) FocuserInterface::updateProperties();
    }
    return true;
}

void LX200Telescope::ISGetProperties(const char* dev) {
    if (dev && !isOwnDevice(dev)) return;
    ZANT::Telescope::ISGetProperties(dev);
}

bool LX200Telescope::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (isOwnDevice(dev) && same(name, siteNameProperty.name)) return handleSiteName(texts, names, n);
    return ZANT::Telescope::ISNewText(dev, name, texts, names, n);
}

bool LX200Telescope::handleSiteName(char* texts[], char* names[], int n) {
    if (n < 1 || !same(names[0], siteNameT[0].name)) {
        siteNameProperty.s = STATE_ALERT;
        IDSetText(&siteNameProperty, "Site name refused: the property has no element %s.",
                  n < 1 ? "" : names[0]);
        return false;
    }
    // The name travels inside a command: no terminator, no command start, nothing unprintable.
    for (const char* p = texts[0]; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '#' || c == ':') {
            siteNameProperty.s = STATE_ALERT;
            IDSetText(&siteNameProperty, "Site name refused: the character '%c' is not allowed.", c);
            return false;
        }
        if (c < 0x20 || c > 0x7E) {
            siteNameProperty.s = STATE_ALERT;
            IDSetText(&siteNameProperty, "Site name refused: the byte 0x%02X is not printable ASCII.", c);
            return false;
        }
    }
    if (!isSimulation() && setSiteName(portFd, texts[0], siteNumber) < 0) {
        siteNameProperty.s = STATE_ALERT;
        IDSetText(&siteNameProperty, "Setting site name");
        return false;
    }
    siteNameProperty.s = STATE_OK;
    IUSaveText(&siteNameT[0], texts[0]);
    IDSetText(&siteNameProperty, "Site name updated");
    return true;
}

bool LX200Telescope::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!isOwnDevice(dev)) return ZANT::Telescope::ISNewNumber(dev, name, values, names, n);
    if (contains(name, "FOCUS_")) return FocuserInterface::processNumber(dev, name, values, names, n);
    if (same(name, trackFreqProperty.name)) return handleTrackFrequency(values, names, n);
    processGuiderProperties(name, values, names, n);
    return ZANT::Telescope::ISNewNumber(dev, name, values, names, n);
}

bool LX200Telescope::handleTrackFrequency(double values[], char* names[], int n) {
    INumber& freq = trackFreqN[0];
    if (n < 1 || !same(names[0], freq.name) || !std::isfinite(values[0]) || values[0] < freq.min ||
        values[0] > freq.max) {
        trackFreqProperty.s = STATE_ALERT;
        IDSetNumber(&trackFreqProperty, "Tracking frequency refused: it must lie between %g and %g Hz.",
                    freq.min, freq.max);
        return false;
    }
    const double v = values[0];
    MOUNT_LOG(Logger::DBG_DEBUG, "Trying to set track freq of: %04.1f", v);

    if (lx200Features & LX200_FEATURE_PRECISE_TRACK_FREQ) {
        if (!isSimulation() && setPreciseTrackFreq(portFd, v) < 0) {
            trackFreqProperty.s = STATE_ALERT;
            IDSetNumber(&trackFreqProperty, "Error setting tracking frequency");
            return false;
        }
        trackFreqProperty.s = STATE_OK;
        freq.value = v;
        IDSetNumber(&trackFreqProperty, "Tracking frequency set to %8.5f", v);
    } else {
        // Controllers often drop the first frequency they are sent, so it goes out twice.
        if (!isSimulation()) {
            if (setTrackFreq(portFd, v) < 0)
                MOUNT_LOG(Logger::DBG_DEBUG, "Trying to set track freq of: %f\n", v);
            if (setTrackFreq(portFd, v) < 0) {
                MOUNT_LOG(Logger::DBG_DEBUG, "Trying to set track freq of: %f\n", v);
                (void)setTrackFreq(portFd, v);
                trackFreqProperty.s = STATE_ALERT;
                IDSetNumber(&trackFreqProperty, "Error setting tracking frequency");
                return false;
            }
        }
        trackFreqProperty.s = STATE_OK;
        freq.value = v;
        IDSetNumber(&trackFreqProperty, "Tracking frequency set to %04.1f", v);
    }

    if (trackingMode != TRACK_CUSTOM) {
        trackingMode = TRACK_CUSTOM;
        IUResetSwitch(&trackModeProperty);
        if (trackModeProperty.nsp > TRACK_CUSTOM) trackModeProperty.sp[TRACK_CUSTOM].s = SWITCH_ON;
        trackModeProperty.s = STATE_OK;
        // Sent in simulation too; there the port is closed and nothing goes out.
        (void)selectTrackingMode(portFd, TRACK_CUSTOM);
        IDSetSwitch(&trackModeProperty, nullptr);
    }
    return true;
}

bool LX200Telescope::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!isOwnDevice(dev)) return ZANT::Telescope::ISNewSwitch(dev, name, states, names, n);
    if (contains(name, "FOCUS")) return FocuserInterface::processSwitch(dev, name, states, names, n);
    if (same(name, alignmentProperty.name)) return handleAlignment(states, names, n);
    if (same(name, sitesProperty.name)) return handleSites(states, names, n);
    if (same(name, usePulseCmdProperty.name)) return handlePulseCommand(states, names, n);
    return ZANT::Telescope::ISNewSwitch(dev, name, states, names, n);
}

bool LX200Telescope::handleAlignment(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&alignmentProperty, states, names, n) < 0) return false;
    const int mode = IUFindOnSwitchIndex(&alignmentProperty);
    if (!isSimulation() && setAlignmentMode(portFd, static_cast<unsigned>(mode)) < 0) {
        alignmentProperty.s = STATE_ALERT;
        IDSetSwitch(&alignmentProperty, "Error setting alignment mode.");
        return false;
    }
    alignmentProperty.s = STATE_OK;
    IDSetSwitch(&alignmentProperty, nullptr);
    return true;
}

bool LX200Telescope::handleSites(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&sitesProperty, states, names, n) < 0) return false;
    siteNumber = IUFindOnSwitchIndex(&sitesProperty) + 1;
    if (!isSimulation() && selectSite(portFd, siteNumber) < 0) {
        sitesProperty.s = STATE_ALERT;
        IDSetSwitch(&sitesProperty, "Error selecting sites.");
        return false;
    }
    if (isSimulation()) {
        IUSaveText(&siteNameT[0], "Sample Site");
    } else {
        char name[64] = "";
        (void)getSiteName(portFd, name, siteNumber);
        IUSaveText(&siteNameT[0], name);
    }
    sitesProperty.s = STATE_OK;
    siteNameProperty.s = STATE_OK;
    IDSetText(&siteNameProperty, nullptr);
    IDSetSwitch(&sitesProperty, nullptr);
    return true;
}

bool LX200Telescope::handlePulseCommand(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&usePulseCmdProperty, states, names, n) < 0) return false;
    usePulseCmdProperty.s = STATE_OK;
    IDSetSwitch(&usePulseCmdProperty, nullptr);
    usePulseCommand = usePulseCmdS[1].s == SWITCH_ON;
    MOUNT_LOG(Logger::DBG_SESSION, "Pulse guiding is %s.", usePulseCommand ? "enabled" : "disabled");
    return true;
}

bool LX200Telescope::saveConfigItems(FILE* fp) {
    ZANT::Telescope::saveConfigItems(fp);
    if (lx200Features & LX200_FEATURE_PULSE_CMD) IUSaveConfigSwitch(fp, &usePulseCmdProperty);
    if (lx200Features & LX200_FEATURE_FOCUSER) FocuserInterface::saveConfigItems(fp);
    return true;
}

bool LX200Telescope::Handshake() {
    return checkConnection();
}

bool LX200Telescope::checkConnection() {
    if (isSimulation()) return true;
    return check_lx200_connection(portFd) == 0;
}

bool LX200Telescope::isSlewComplete() {
    return ::isSlewComplete(portFd) == 1;
}

bool LX200Telescope::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }

    if (mountStatus == MOUNT_PARKING && isSlewComplete()) {
        SetParked(true);
    } else if (mountStatus == MOUNT_SLEWING && isSlewComplete()) {
        // A dialect with fewer than two rates has no centring rate to return to.
        if (slewRateProperty.nsp >= 2) {
            IUResetSwitch(&slewRateProperty);
            slewRateProperty.sp[1].s = SWITCH_ON;
            IDSetSwitch(&slewRateProperty, nullptr);
        }
        mountStatus = MOUNT_TRACKING;
        MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
    }

    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    NewRaDec(currentRA, currentDE);
    return true;
}

void LX200Telescope::mountSim() {
    const double now = ZANT::clockNow();
    if (simLastTime == 0) simLastTime = now;
    // A clock set back counts as no time at all.
    const double dt = now > simLastTime ? now - simLastTime : 0.0;
    simLastTime = now;
    const double step = SIM_SLEW_RATE * dt;

    switch (mountStatus) {
        case MOUNT_IDLE:
            currentRA += dt * SIDEREAL_RATE_DEG / 15.0;
            break;
        case MOUNT_SLEWING:
        case MOUNT_PARKING: {
            // The right ascension is compared with the step in degrees as it stands, in hours.
            const bool raArrived = approach(currentRA, targetRA, step, step / 15.0);
            const bool deArrived = approach(currentDE, targetDE, step, step);
            if (raArrived && deArrived) {
                if (mountStatus == MOUNT_SLEWING)
                    mountStatus = MOUNT_TRACKING;
                else
                    SetParked(true);
            }
            break;
        }
        case MOUNT_TRACKING:
            switch (IUFindOnSwitchIndex(&trackModeProperty)) {
                case 1:
                    currentRA += dt * SOLAR_RATE_OFFSET_DEG / 15.0;
                    break;
                case 2:
                    currentRA += dt * LUNAR_RATE_OFFSET_DEG / 15.0;
                    break;
                case 3:
                    if (trackRateProperty.nnp >= 2) {
                        currentRA +=
                            (trackRateProperty.np[0].value - SIDEREAL_RATE_ARCSEC) / 3600.0 * dt / 15.0;
                        currentDE += trackRateProperty.np[1].value / 3600.0 * dt;
                    }
                    break;
                default:
                    break;  // sidereal, and modes a dialect adds: the mount follows the sky
            }
            break;
        case MOUNT_PARKED:
            break;
    }
    currentRA = rangeHours(currentRA);
    NewRaDec(currentRA, currentDE);
}

bool LX200Telescope::validTarget(double ra, double dec, const char* what) {
    if (std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra <= 24 && dec >= -90 && dec <= 90)
        return true;
    eqCoordsProperty.s = STATE_ALERT;
    IDSetNumber(&eqCoordsProperty, "%s refused: RA must lie in 0 to 24 h and DEC in -90 to +90 degrees.",
                what);
    return false;
}

bool LX200Telescope::abortRunningSlew() {
    if (!isSimulation() && abortSlew(portFd) < 0) {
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
    // The controller needs a moment after an abort before it takes a new target.
    std::this_thread::sleep_for(std::chrono::milliseconds(ABORT_SETTLE_MS));
    return true;
}

bool LX200Telescope::Goto(double ra, double dec) {
    if (!validTarget(ra, dec, "Goto")) return false;
    targetRA = ra;
    targetDE = dec;
    char raText[64] = "", decText[64] = "";
    const int fraction = getLX200Format() == PRECISION_ULTRA_HIGH ? 360000 : 3600;
    fs_sexa(raText, targetRA, 2, fraction);
    fs_sexa(decText, targetDE, 2, fraction);

    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;

    if (!isSimulation()) {
        if (setObjectRA(portFd, targetRA) < 0 || setObjectDEC(portFd, targetDE) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC.");
            return false;
        }
        const int err = Slew(portFd);
        if (err != 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error Slewing to JNow RA %s - DEC %s", raText, decText);
            slewError(err);
            return false;
        }
    }

    mountStatus = MOUNT_SLEWING;
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

bool LX200Telescope::Sync(double ra, double dec) {
    if (!validTarget(ra, dec, "Sync")) return false;
    if (!isSimulation()) {
        if (setObjectRA(portFd, ra) < 0 || setObjectDEC(portFd, dec) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC. Unable to Sync.");
            return false;
        }
        char reply[256] = "";
        if (::Sync(portFd, reply) < 0) {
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

bool LX200Telescope::Park() {
    if (!isSimulation()) {
        if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
        // Written as it stands: the controller does not answer a park.
        int written = 0;
        if (tty_write_string(portFd, PARK_COMMAND, &written) != TTY_OK) {
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, "Parking Failed.");
            return false;
        }
    }
    parkProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking telescope in progress...");
    return true;
}

bool LX200Telescope::MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    const bool north = dir == DIR_NORTH;
    return moveAxis(north ? LX200_DIR_NORTH : LX200_DIR_SOUTH, north ? "North" : "South", command,
                    "Error setting N/S motion direction.", "Error stopping N/S motion.");
}

bool LX200Telescope::MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) {
    const bool west = dir == DIR_WEST;
    return moveAxis(west ? LX200_DIR_WEST : LX200_DIR_EAST, west ? "West" : "East", command,
                    "Error setting W/E motion direction.", "Error stopping W/E motion.");
}

bool LX200Telescope::moveAxis(int direction, const char* word, TelescopeMotionCommand command,
                              const char* startError, const char* stopError) {
    switch (command) {
        case MOTION_START:
            if (!isSimulation() && MoveTo(portFd, direction) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "%s", startError);
                return false;
            }
            MOUNT_LOG(Logger::DBG_DEBUG, "Moving toward %s.", word);
            return true;
        case MOTION_STOP:
            if (!isSimulation() && HaltMovement(portFd, direction) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "%s", stopError);
                return false;
            }
            MOUNT_LOG(Logger::DBG_DEBUG, "Movement toward %s halted.", word);
            return true;
    }
    return true;
}

bool LX200Telescope::Abort() {
    if (!isSimulation() && abortSlew(portFd) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Failed to abort slew.");
        return false;
    }
    if (guideNSProperty.s != STATE_BUSY && guideWEProperty.s != STATE_BUSY) return true;

    guideNSProperty.s = guideWEProperty.s = STATE_IDLE;
    for (int i = 0; i < guideNSProperty.nnp; ++i) guideNSProperty.np[i].value = 0;
    for (int i = 0; i < guideWEProperty.nnp; ++i) guideWEProperty.np[i].value = 0;
    if (guideTimerNS) {
        IERmTimer(guideTimerNS);
        guideTimerNS = 0;
    }
    if (guideTimerWE) {
        IERmTimer(guideTimerWE);
        guideTimerWE = 0;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Guide aborted.");
    IDSetNumber(&guideNSProperty, nullptr);
    IDSetNumber(&guideWEProperty, nullptr);
    return true;
}

bool LX200Telescope::SetSlewRate(int index) {
    if (isSimulation()) return true;
    if (setSlewMode(portFd, 3 - index) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting slew mode.");
        return false;
    }
    return true;
}

bool LX200Telescope::updateSlewRate(int index) {
    if (index < 0 || index >= slewRateProperty.nsp) return false;
    if (IUFindOnSwitchIndex(&slewRateProperty) == index) return true;
    if (!isSimulation() && setSlewMode(portFd, 3 - index) < 0) {
        slewRateProperty.s = STATE_ALERT;
        IDSetSwitch(&slewRateProperty, "Error setting slew mode.");
        return false;
    }
    IUResetSwitch(&slewRateProperty);
    slewRateProperty.sp[index].s = SWITCH_ON;
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
    return true;
}

bool LX200Telescope::SetTrackMode(uint8_t mode) {
    if (isSimulation()) return true;
    if (selectTrackingMode(portFd, mode) != 0) return false;
    if (lx200Features & LX200_FEATURE_TRACK_FREQ) {
        (void)getTrackFreq(portFd, &trackFreqN[0].value);
        IDSetNumber(&trackFreqProperty, nullptr);
    }
    return true;
}

void LX200Telescope::slewError(int slewCode) {
    if (slewCode == 1)
        MOUNT_LOG(Logger::DBG_ERROR, "Object below horizon.");
    else if (slewCode == 2)
        MOUNT_LOG(Logger::DBG_ERROR, "Object below the minimum elevation limit.");
    else
        MOUNT_LOG(Logger::DBG_ERROR, "Slew failed.");
    eqCoordsProperty.s = STATE_ALERT;
    IDSetNumber(&eqCoordsProperty, nullptr);
}

// Time, site, controller data, guiding and focuser: no LX200 exchange yet; the framework's
// answers where it has them. The coordinate format is not read yet, so targets go out in low precision.
void LX200Telescope::getBasicData() {}
bool LX200Telescope::updateTime(ln_date* utc, double utcOffset) {
    return ZANT::Telescope::updateTime(utc, utcOffset);
}
bool LX200Telescope::updateLocation(double latitude, double longitude, double elevation) {
    return ZANT::Telescope::updateLocation(latitude, longitude, elevation);
}
bool LX200Telescope::getLocalDate(char*) {
    return false;
}
bool LX200Telescope::setLocalDate(uint8_t, uint8_t, uint16_t) {
    return false;
}
bool LX200Telescope::getLocalTime(char*) {
    return false;
}
bool LX200Telescope::setLocalTime24(uint8_t, uint8_t, uint8_t) {
    return false;
}
bool LX200Telescope::setUTCOffset(double) {
    return false;
}
bool LX200Telescope::getUTFOffset(double*) {
    return false;
}
int LX200Telescope::SendPulseCmd(int8_t, uint32_t) {
    return -1;
}
IPState LX200Telescope::GuideNorth(uint32_t) {
    return STATE_ALERT;
}
IPState LX200Telescope::GuideSouth(uint32_t) {
    return STATE_ALERT;
}
IPState LX200Telescope::GuideEast(uint32_t) {
    return STATE_ALERT;
}
IPState LX200Telescope::GuideWest(uint32_t) {
    return STATE_ALERT;
}
bool LX200Telescope::AbortFocuser() {
    return FocuserInterface::AbortFocuser();
}
bool LX200Telescope::ReverseFocuser(bool enabled) {
    return FocuserInterface::ReverseFocuser(enabled);
}
IPState LX200Telescope::MoveFocuser(FocusDirection dir, int speed, uint16_t duration) {
    return FocuserInterface::MoveFocuser(dir, speed, duration);
}
bool LX200Telescope::SetFocuserSpeed(int speed) {
    return FocuserInterface::SetFocuserSpeed(speed);
}
