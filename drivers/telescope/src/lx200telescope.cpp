// LX200Telescope: the LX200 properties and their handlers, the handshake, the status poll with
// its simulator, goto, sync, park, motion, abort, slew rate and track mode on the LX200 command
// layer; the controller's time, site and basic data, guiding and the timed focuser.
#include "lx200telescope.h"

#include <libnova/julian_day.h>
#include <libnova/sidereal_time.h>
#include <libnova/transform.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/timer.h"
#include "zant/tty.h"

// Every log line in this file goes out through ZANT_LOG under this mount's device name.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// The simulator's mount: slew speed and the sky's rates, the non-sidereal ones as their
// difference from sidereal in degrees per second.
constexpr double SIM_SLEW_RATE = 5.0;  // degrees per second
constexpr double SIDEREAL_RATE_ARCSEC = 15.041067178670204;
constexpr double SIDEREAL_RATE_DEG = 0.004178074216297279;
// Both offsets are negative, so in the simulator's solar and lunar modes the RA slowly falls while
// sidereal tracking holds it still.
constexpr double SOLAR_RATE_OFFSET_DEG = -1.1407549630612204e-05;
constexpr double LUNAR_RATE_OFFSET_DEG = -0.0001471256051861679;

// abortRunningSlew waits this long, blocking its caller, before Goto or Park sends a new target.
constexpr int ABORT_SETTLE_MS = 100;  // between an abort and the next target
// Written raw by Park without waiting for a reply.
constexpr const char* PARK_COMMAND = ":hP#";

// LX200 codes of the track modes the class adds, in their order.
constexpr int TRACK_CUSTOM = 3;

// The plain range's default is its maximum, 60.1 Hz; handleTrackFrequency refuses values outside
// min to max.
constexpr double PLAIN_FREQ_MIN = 56.4, PLAIN_FREQ_MAX = 60.1, PLAIN_FREQ_STEP = 0.1;
// The precise range is wider and finer, used only with the precise tracking frequency feature.
constexpr double PRECISE_FREQ_MIN = 55.0, PRECISE_FREQ_MAX = 65.0, PRECISE_FREQ_STEP = 0.00001,
                 PRECISE_FREQ_DEFAULT = 60.16427;

constexpr uint32_t FOCUSER_CAPABILITY = 44;  // abort, reverse, variable speed; timed moves only

// Wall-clock time (seconds) of the previous simulator step; 0 until the first step.
double simLastTime = 0;

// A null on either side counts as different, so a request with no name never matches.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
// Substring search, so "FOCUS_" also matches names that only contain it. A null text never
// matches.
bool contains(const char* text, const char* part) {
    return text && std::strstr(text, part) != nullptr;
}

// Right ascension kept within one day, whatever drift or slew came before.
double rangeHours(double hours) {
    // -1 gives 23 and 25 gives 1. The last check catches a tiny negative remainder whose sum with
    // 24 rounds to 24.0 exactly, so the result always stays below 24.
    double r = std::fmod(hours, 24.0);
    if (r < 0) r += 24.0;
    return r >= 24.0 ? 0.0 : r;
}

// Moves `value` toward `target` by at most `step`; true when it arrived.
bool approach(double& value, double target, double step, double moveBy) {
    // The comparison uses `step`, while the move uses `moveBy`, so the arrival test and the size
    // of each move can be given in different units.
    if (std::fabs(target - value) <= step) {
        value = target;
        return true;
    }
    value += target > value ? moveBy : -moveBy;
    return false;
}

}  // namespace

// The focuser interface is tied to this object, and the single site name text is filled here; the
// destructor frees it.
LX200Telescope::LX200Telescope() : FocuserInterface(this) {
    IUFillText(&siteNameT[0], "Name", "", "");
}

LX200Telescope::~LX200Telescope() {
    // A timer outliving the mount would call into a deleted object.
    for (int timer : {guideTimerNS, guideTimerWE, focusTimerID})
        if (timer > 0) IERmTimer(timer);
    // Frees the text that IUFillText in the constructor set up.
    IUFreeTexts(siteNameT, 1);
}

const char* LX200Telescope::getDefaultName() {
    return "Standard LX200";
}

// The driver's name is the same as its default device name.
const char* LX200Telescope::getDriverName() {
    return getDefaultName();
}

// A null device never counts as this device.
bool LX200Telescope::isOwnDevice(const char* dev) {
    return same(dev, getDeviceName());
}

// Passes the framework's debug level to the LX200 command layer, which logs under this device's
// name.
void LX200Telescope::debugTriggered(bool) {
    setLX200Debug(getDeviceName(), debugLevel);
}

bool LX200Telescope::initProperties() {
    ZANT::Telescope::initProperties();
    const char* dev = getDeviceName();

    // The switch index doubles as the mode code: handleAlignment sends the index of the switch
    // that is on.
    IUFillSwitch(&alignmentS[0], "Polar", "", SWITCH_ON);
    IUFillSwitch(&alignmentS[1], "AltAz", "", SWITCH_OFF);
    IUFillSwitch(&alignmentS[2], "Land", "", SWITCH_OFF);
    IUFillSwitchVector(&alignmentProperty, alignmentS, 3, dev, "Alignment", "", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);

    // The order gives the track mode indices 0 to 3: sidereal, solar, lunar, custom. TRACK_CUSTOM
    // and the cases in mountSim depend on it.
    AddTrackMode("TRACK_SIDEREAL", "Sidereal", true);
    AddTrackMode("TRACK_SOLAR", "Solar");
    AddTrackMode("TRACK_LUNAR", "Lunar");
    AddTrackMode("TRACK_CUSTOM", "Custom");

    // Only one frequency range is in force, chosen by the feature flags when the properties are
    // built.
    if (lx200Features & LX200_FEATURE_PRECISE_TRACK_FREQ)
        IUFillNumber(&trackFreqN[0], "trackFreq", "Freq", "%g", PRECISE_FREQ_MIN, PRECISE_FREQ_MAX,
                     PRECISE_FREQ_STEP, PRECISE_FREQ_DEFAULT);
    else
        IUFillNumber(&trackFreqN[0], "trackFreq", "Freq", "%g", PLAIN_FREQ_MIN, PLAIN_FREQ_MAX,
                     PLAIN_FREQ_STEP, PLAIN_FREQ_MAX);
    IUFillNumberVector(&trackFreqProperty, trackFreqN, 1, dev, "Tracking Frequency", "", MOTION_TAB, IP_RW, 0,
                       STATE_IDLE);

    // Each switch's ON state here is only the starting display; usePulseCommand follows it only
    // after handlePulseCommand runs.
    IUFillSwitch(&usePulseCmdS[0], "Off", "", SWITCH_OFF);
    IUFillSwitch(&usePulseCmdS[1], "On", "", SWITCH_ON);
    IUFillSwitchVector(&usePulseCmdProperty, usePulseCmdS, 2, dev, "Use Pulse Cmd", "", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    // Site switch index i selects controller site i + 1; handleSites does that conversion.
    IUFillSwitch(&sitesS[0], "Site 1", "", SWITCH_ON);
    IUFillSwitch(&sitesS[1], "Site 2", "", SWITCH_OFF);
    IUFillSwitch(&sitesS[2], "Site 3", "", SWITCH_OFF);
    IUFillSwitch(&sitesS[3], "Site 4", "", SWITCH_OFF);
    IUFillSwitchVector(&sitesProperty, sitesS, 4, dev, "Sites", "", SITE_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);

    IUFillTextVector(&siteNameProperty, siteNameT, 1, dev, "Site Name", "", SITE_TAB, IP_RW, 0, STATE_IDLE);

    // Only timed moves are offered, and the speed runs from 1 to 2.
    if (lx200Features & LX200_FEATURE_FOCUSER) {
        FocuserInterface::SetCapability(FOCUSER_CAPABILITY);
        FocuserInterface::initProperties(FOCUS_TAB);
        focusSpeedProperty.np[0].min = 1;
        focusSpeedProperty.np[0].max = 2;
        focusSpeedProperty.np[0].value = 1;
    }

    mountStatus = MOUNT_IDLE;

    // The guide vectors are defined on connect in updateProperties, whatever the feature flags.
    initGuiderProperties(dev, GUIDE_TAB);
    addAuxControls();
    setDriverInterface(getDriverInterface() | ZANT::GUIDER_INTERFACE);

    // The simulator starts at the pole, under the sky of the saved site.
    double longitude = 0, latitude = 90;
    (void)IUGetConfigNumber(dev, "GEOGRAPHIC_COORD", "LONG", &longitude);
    (void)IUGetConfigNumber(dev, "GEOGRAPHIC_COORD", "LAT", &latitude);
    // The local sidereal time is the RA on the meridian. With the declination at ±90, the
    // simulated mount starts at the pole of the saved site's hemisphere. Without a saved site it
    // uses longitude 0 and latitude 90.
    currentRA = get_local_sidereal_time(longitude);
    currentDE = latitude > 0 ? 90 : -90;
    return true;
}

// Each feature flag controls both the define and the delete of its property, so the two sides stay
// paired. getBasicData runs last, once every property it updates has been defined.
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

// A null device is a request for all devices and passes on; a request for another device is
// ignored.
void LX200Telescope::ISGetProperties(const char* dev) {
    if (dev && !isOwnDevice(dev)) return;
    ZANT::Telescope::ISGetProperties(dev);
}

// Only this device's Site Name goes to handleSiteName; everything else goes to the framework.
bool LX200Telescope::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (isOwnDevice(dev) && same(name, siteNameProperty.name)) return handleSiteName(texts, names, n);
    return ZANT::Telescope::ISNewText(dev, name, texts, names, n);
}

// The element name is checked, then each byte of the text, then the text is sent to the
// controller's current site. The name is stored and published only after all three pass.
bool LX200Telescope::handleSiteName(char* texts[], char* names[], int n) {
    if (n < 1 || !same(names[0], siteNameT[0].name)) {
        siteNameProperty.s = STATE_ALERT;
        IDSetText(&siteNameProperty, "Site name refused: the property has no element %s.",
                  n < 1 ? "" : names[0]);
        return false;
    }
    // Checked here too, so a simulated mount refuses what a real one would.
    if (const char* bad = findUnsendableSiteNameByte(texts[0])) {
        const unsigned char c = static_cast<unsigned char>(*bad);
        siteNameProperty.s = STATE_ALERT;
        if (c == '#' || c == ':')
            IDSetText(&siteNameProperty, "Site name refused: the character '%c' is not allowed.", c);
        else
            IDSetText(&siteNameProperty, "Site name refused: the byte 0x%02X is not printable ASCII.", c);
        return false;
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

// The order matters. Any name containing "FOCUS_" goes to the focuser before any other test.
// Guider vectors are processed and then also passed on to the framework.
bool LX200Telescope::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!isOwnDevice(dev)) return ZANT::Telescope::ISNewNumber(dev, name, values, names, n);
    if (contains(name, "FOCUS_")) return FocuserInterface::processNumber(dev, name, values, names, n);
    if (same(name, trackFreqProperty.name)) return handleTrackFrequency(values, names, n);
    processGuiderProperties(name, values, names, n);
    return ZANT::Telescope::ISNewNumber(dev, name, values, names, n);
}

// The value must be named, finite and within the current range: with the plain range, 61 is
// refused because its maximum is 60.1.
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

    // The precise frequency is sent once, and the value is stored only after a send that worked.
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
            // A failed first send is only logged. If the second also fails, a third goes out with
            // its result ignored, and the change is refused.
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

    // Setting a frequency switches the mount to the custom track mode, index 3. The switch is set
    // only if the vector has that many modes.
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

// Any name containing "FOCUS" goes to the focuser first; the mount's own vectors follow, and the
// rest go to the framework.
bool LX200Telescope::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!isOwnDevice(dev)) return ZANT::Telescope::ISNewSwitch(dev, name, states, names, n);
    if (contains(name, "FOCUS")) return FocuserInterface::processSwitch(dev, name, states, names, n);
    if (same(name, alignmentProperty.name)) return handleAlignment(states, names, n);
    if (same(name, sitesProperty.name)) return handleSites(states, names, n);
    if (same(name, usePulseCmdProperty.name)) return handlePulseCommand(states, names, n);
    return ZANT::Telescope::ISNewSwitch(dev, name, states, names, n);
}

// The switch index that is on is sent as the alignment code: Polar 0, AltAz 1, Land 2.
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

// siteNumber is the controller's site number, 1 to 4. After selecting it, the name is read back
// (an empty name if the read fails) and the site's location is sent again.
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
    if (mountCapability & TELESCOPE_HAS_LOCATION) (void)sendScopeLocation();
    sitesProperty.s = STATE_OK;
    siteNameProperty.s = STATE_OK;
    IDSetText(&siteNameProperty, nullptr);
    IDSetSwitch(&sitesProperty, nullptr);
    return true;
}

// The switch is published before usePulseCommand changes; startGuide and endGuide read that flag.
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
    // Only properties that the feature flags enabled are saved.
    if (lx200Features & LX200_FEATURE_PULSE_CMD) IUSaveConfigSwitch(fp, &usePulseCmdProperty);
    if (lx200Features & LX200_FEATURE_FOCUSER) FocuserInterface::saveConfigItems(fp);
    return true;
}

bool LX200Telescope::Handshake() {
    return checkConnection();
}

// In simulation there is no port, so the handshake always succeeds.
bool LX200Telescope::checkConnection() {
    if (isSimulation()) return true;
    if (check_lx200_connection(portFd) == 0) return true;
    // Under the mount's name: the command layer's own lines carry it only once debug was set.
    MOUNT_LOG(ZANT::Logger::DBG_SESSION, "%s", lx200::connectionFailure().c_str());
    return false;
}

bool LX200Telescope::isSlewComplete() {
    // Only a layer result of exactly 1 counts as arrival; errors count as still moving.
    return ::isSlewComplete(portFd) == 1;
}

bool LX200Telescope::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }

    // A park in progress is tested first, so a park never returns the slew rate to its second
    // switch.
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

    // A coordinate outside its range is as unreadable as one that does not parse.
    double ra = 0, de = 0;
    // NaN fails the range tests as well, because each test is written as a negated "in range". DEC
    // is read only when RA is good, and on failure the previous position stays.
    if (getCommandSexa(portFd, &ra, ":GR#") < 0 || !(ra >= 0 && ra < 24) || getCommandSexa(portFd, &de, ":GD#") < 0 ||
        !(de >= -90 && de <= 90)) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    // Stored only after both values pass, so currentRA and currentDE never hold half a reading.
    currentRA = ra;
    currentDE = de;
    NewRaDec(currentRA, currentDE);
    return true;
}

void LX200Telescope::mountSim() {
    // The first step has dt of 0, so the position does not jump.
    const double now = ZANT::clockNow();
    if (simLastTime == 0) simLastTime = now;
    // A clock set back counts as no time at all.
    const double dt = now > simLastTime ? now - simLastTime : 0.0;
    simLastTime = now;
    // Degrees the simulated axes may move in this step: 0.5 s gives 2.5 degrees.
    const double step = SIM_SLEW_RATE * dt;

    switch (mountStatus) {
        case MOUNT_IDLE:
            // A mount that is not tracking gains RA with the sky: over 3600 s that is 0.004178 ×
            // 3600 / 15 = 1.00274 h.
            currentRA += dt * SIDEREAL_RATE_DEG / 15.0;
            break;
        case MOUNT_SLEWING:
        case MOUNT_PARKING: {
            // The right ascension is compared with the step in degrees as it stands, in hours.
            const bool raArrived = approach(currentRA, targetRA, step, step / 15.0);
            const bool deArrived = approach(currentDE, targetDE, step, step);
            // Both axes must arrive in the same step; then a slew becomes tracking and a park
            // becomes parked.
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
                    // Custom rates are arcseconds per second. RA moves by its difference from
                    // sidereal, so a rate of 15.041067 leaves it still. DEC moves by its whole
                    // rate and is not kept within ±90.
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
    // Only the RA is wrapped into 0 to 24 h before it is published.
    currentRA = rangeHours(currentRA);
    NewRaDec(currentRA, currentDE);
}

// RA of exactly 24 is accepted, and NaN or infinity fails isfinite. A refusal flags the
// coordinates and names the request in the message.
bool LX200Telescope::validTarget(double ra, double dec, const char* what) {
    if (std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra <= 24 && dec >= -90 && dec <= 90)
        return true;
    eqCoordsProperty.s = STATE_ALERT;
    IDSetNumber(&eqCoordsProperty, "%s refused: RA must lie in 0 to 24 h and DEC in -90 to +90 degrees.",
                what);
    return false;
}

// Aims straight at the pole of the site's hemisphere without moving in RA; a latitude of 0 counts
// as north.
void LX200Telescope::aimSimulatedParkAtPole() {
    targetRA = currentRA;
    targetDE = locationProperty.np[0].value >= 0 ? 90.0 : -90.0;
}

// Stops the slew, resets the coordinate state and any manual motion switches, then waits
// ABORT_SETTLE_MS on the calling thread. A failed abort leaves the states alone.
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
    // The target is stored before any abort or command, so a failure below leaves the new target
    // in place.
    targetRA = ra;
    targetDE = dec;
    char raText[64] = "", decText[64] = "";
    // The fraction only sets the precision of the log texts, matching the controller's format.
    const int fraction = getLX200Format() == PRECISION_ULTRA_HIGH ? 360000 : 3600;
    fs_sexa(raText, targetRA, 2, fraction);
    fs_sexa(decText, targetDE, 2, fraction);

    // A running slew is aborted first; if the abort fails, the goto is dropped.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;

    // In simulation nothing is sent; mountSim moves toward the stored target once the status is
    // slewing.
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

    // ReadScopeStatus or mountSim turns this into tracking on arrival.
    mountStatus = MOUNT_SLEWING;
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

// The coordinates go to the controller as the object position, then the sync command adopts them.
// The reply text is not used.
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
    // The synced position is published at once, without waiting for the next poll.
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "Synchronization successful.");
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

// A running slew is aborted before the park command is written. In simulation the status alone
// changes, and mountSim then heads for whatever target is stored.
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
    // ReadScopeStatus or mountSim marks the mount parked on arrival.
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

// Shared by both axes; in simulation nothing is sent and only the log line remains. A command that
// is neither start nor stop returns true with nothing done.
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
    // The stopped slew or park is over: the poll must not finish it later, which would report
    // an aborted park as parked (and let the simulated mount move on to its target).
    if (mountStatus == MOUNT_SLEWING)
        mountStatus = MOUNT_TRACKING;
    else if (mountStatus == MOUNT_PARKING)
        mountStatus = MOUNT_IDLE;
    // Guide state is cleared only when a guide pulse is running; otherwise the abort ends here.
    if (guideNSProperty.s != STATE_BUSY && guideWEProperty.s != STATE_BUSY) return true;

    guideNSProperty.s = guideWEProperty.s = STATE_IDLE;
    for (int i = 0; i < guideNSProperty.nnp; ++i) guideNSProperty.np[i].value = 0;
    for (int i = 0; i < guideWEProperty.nnp; ++i) guideWEProperty.np[i].value = 0;
    // Each removed timer is zeroed so that neither endGuide nor a later startGuide removes it a
    // second time.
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

// The switch index and the controller's mode code run in opposite directions: index 0 sends mode
// 3, and index 3 sends mode 0.
bool LX200Telescope::SetSlewRate(int index) {
    if (isSimulation()) return true;
    if (setSlewMode(portFd, 3 - index) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting slew mode.");
        return false;
    }
    return true;
}

// Out-of-range indices are refused, and the index already on is left as it is. Otherwise the mode
// goes out (code 3 - index) and the switches follow it.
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

// The tracking frequency is read back after a mode change; a failed read keeps the old value.
bool LX200Telescope::SetTrackMode(uint8_t mode) {
    if (isSimulation()) return true;
    if (selectTrackingMode(portFd, mode) != 0) return false;
    if (lx200Features & LX200_FEATURE_TRACK_FREQ) {
        (void)getTrackFreq(portFd, &trackFreqN[0].value);
        IDSetNumber(&trackFreqProperty, nullptr);
    }
    return true;
}

// Code 1 is below the horizon, 2 below the elevation limit, and anything else a general failure;
// each one flags the coordinates.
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

// ---------------------------------------------------------------------------------------------
// Time, site and controller data

namespace {

// Callers of getLocalDate and getLocalTime must pass buffers at least this large.
constexpr int TEXT_SIZE = 64;         // date, time and site texts of the exchanges
constexpr double SIM_UTC_OFFSET = 3;  // the simulated controller's clock, hours east
// The simulated site's latitude, east longitude in degrees, and elevation.
constexpr double SIM_LATITUDE = 29.5, SIM_LONGITUDE = 48.0, SIM_ELEVATION = 10.0;

// Seconds since the epoch of broken-down fields read as UTC: the controller's local time is
// handled as if it were UTC, so the host's zone and its daylight saving never enter.
std::time_t fieldsAsUtc(std::tm fields) {
    // timegm also normalizes fields that are out of range, which localFieldsAt uses for its carry.
    return timegm(&fields);
}

// The host's local time now, printed with `format` (the simulated controller's clock).
void hostLocalNow(char* out, const char* format) {
    // The host's zone is used here only as the simulated controller's clock.
    const auto now = static_cast<std::time_t>(ZANT::clockNow());
    std::tm fields{};
    localtime_r(&now, &fields);
    // strftime gives 0 when the text does not fit, and then the output is left empty.
    if (std::strftime(out, TEXT_SIZE, format, &fields) == 0) out[0] = '\0';
}

// Degrees and minutes of a site reply with the sign its text carried; a 0-degree reply keeps
// its sign only in the text.
double signedDegrees(int degrees, int minutes, bool negative) {
    // The magnitude is the same whatever the degrees' sign: 0 degrees, 30 minutes with the sign
    // flag set gives -0.5. A zero magnitude stays +0 rather than -0.
    const double magnitude = std::abs(degrees) + minutes / 60.0;
    return negative && magnitude != 0 ? -magnitude : magnitude;
}

}  // namespace

// In simulation the date is the host's, as YYYY-MM-DD, the format sendScopeTime parses.
bool LX200Telescope::getLocalDate(char* dateString) {
    if (isSimulation()) {
        hostLocalNow(dateString, "%F");
        return true;
    }
    return getCalendarDate(portFd, dateString) == 0;
}

bool LX200Telescope::setLocalDate(uint8_t days, uint8_t months, uint16_t years) {
    return setCalenderDate(portFd, days, months, years) == 0;
}

bool LX200Telescope::getLocalTime(char* timeString) {
    if (isSimulation()) {
        hostLocalNow(timeString, "%T");
        return true;
    }
    // The time reply arrives as sexagesimal hours and is split and reprinted as HH:MM:SS.
    double value = 0;
    if (getCommandSexa(portFd, &value, ":GL#") != 0) return false;
    int h = 0, m = 0, s = 0;
    getSexComponents(value, &h, &m, &s);
    std::snprintf(timeString, TEXT_SIZE, "%02d:%02d:%02d", h, m, s);
    return true;
}

bool LX200Telescope::setLocalTime24(uint8_t hour, uint8_t minute, uint8_t second) {
    return setCommandXYZ(portFd, hour, minute, second, ":SL") == 0;
}

// The controller counts its offset positive west of Greenwich, the framework east.
bool LX200Telescope::setUTCOffset(double offset) {
    return ::setUTCOffset(portFd, -offset) == 0;
}

// In simulation the offset is the fixed SIM_UTC_OFFSET. Otherwise the controller's west hours are
// negated: a reply of 5 gives -5.
bool LX200Telescope::getUTFOffset(double* offset) {
    if (isSimulation()) {
        *offset = SIM_UTC_OFFSET;
        return true;
    }
    int westHours = 0;
    if (getCommandInt(portFd, &westHours, ":GG#") != 0) return false;
    *offset = -westHours;
    return true;
}

// Here the offset goes first, then the time, then the date, each sent unconditionally. The seconds
// are cut after localFieldsAt's millisecond rounding, not rounded to the whole second.
bool LX200Telescope::updateTime(ln_date* utc, double utcOffset) {
    if (isSimulation()) return true;
    const std::tm local = localFieldsAt(utc, utcOffset);
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %.2f", julianDay);

    if (!setUTCOffset(utcOffset)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    if (!setLocalTime24(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                        static_cast<uint8_t>(local.tm_sec))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time.");
        return false;
    }
    if (!setLocalDate(static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_mon + 1),
                      static_cast<uint16_t>(local.tm_year + 1900))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local date.");
        return false;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Time updated, updating planetary data...");
    return true;
}

bool LX200Telescope::updateLocation(double latitude, double longitude, double /*elevation*/) {
    if (isSimulation()) return true;
    // The controller counts longitude west, within one turn: east 0 goes out as 0, not 360.
    double west = std::fmod(360.0 - longitude, 360.0);
    if (west < 0) west += 360.0;
    // Here longitude goes out before latitude.
    if (setSiteLongitude(portFd, west) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    if (setSiteLatitude(portFd, latitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    char latText[TEXT_SIZE] = "", longText[TEXT_SIZE] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    MOUNT_LOG(Logger::DBG_SESSION, "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}

// Reads the controller's format, alignment, clock format, site name and tracking frequency, each
// gated by its feature, and logs failures without stopping. The startup flags then decide whether
// the site and time are read back.
void LX200Telescope::getBasicData() {
    if (!isSimulation()) {
        (void)checkLX200Format(portFd);

        if (lx200Features & LX200_FEATURE_ALIGNMENT) getAlignment();

        // A timeFormat of -1 means not yet known, so the clock format is read only on the first
        // connection that needs it.
        if ((mountCapability & TELESCOPE_HAS_TIME) && timeFormat == -1) {
            int hours = 0;
            if (getTimeFormat(portFd, &hours) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Failed to retrieve time format from device.");
            } else {
                // 0 marks a 24-hour clock and 1 a 12-hour one.
                timeFormat = hours == 24 ? 0 : 1;
                // Written as it stands, no reply: it switches a 12-hour clock to 24 hours.
                int written = 0;
                if (timeFormat == 1) (void)tty_write_string(portFd, lx200::CLOCK_24_HOUR, &written);
            }
        }

        if (lx200Features & LX200_FEATURE_SITES) {
            char name[TEXT_SIZE] = "";
            const int rc = getSiteName(portFd, name, siteNumber);
            // The name is stored even when the read failed, leaving whatever text the buffer held;
            // it is published only on success.
            IUSaveText(&siteNameT[0], name);
            if (rc < 0)
                MOUNT_LOG(Logger::DBG_ERROR, "Failed to get site name from device");
            else
                IDSetText(&siteNameProperty, nullptr);
        }

        if (lx200Features & LX200_FEATURE_TRACK_FREQ) {
            double freq = 0;
            if (getTrackFreq(portFd, &freq) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Failed to get tracking frequency from device.");
            } else {
                trackFreqN[0].value = freq;
                IDSetNumber(&trackFreqProperty, nullptr);
            }
        }
    }

    if (sendLocationOnStartup && (mountCapability & TELESCOPE_HAS_LOCATION)) (void)sendScopeLocation();
    if (sendTimeOnStartup && (mountCapability & TELESCOPE_HAS_TIME)) (void)sendScopeTime();
}

void LX200Telescope::getAlignment() {
    // A dialect without the alignment feature may own a property of the same name: the
    // exchange runs, the vector is sent only when it is this class's.
    const bool ours = (lx200Features & LX200_FEATURE_ALIGNMENT) != 0;
    // ACK's reply letter gives the mode: P for polar, A for AltAz, L for land. Any other letter
    // leaves every switch off.
    const int reply = ACK(portFd);
    if (reply < 0) {
        if (ours) IDSetSwitch(&alignmentProperty, "Failed to get telescope alignment.");
        return;
    }
    IUResetSwitch(&alignmentProperty);
    switch (reply) {
        case 'P':
            alignmentS[0].s = SWITCH_ON;
            break;
        case 'A':
            alignmentS[1].s = SWITCH_ON;
            break;
        case 'L':
            alignmentS[2].s = SWITCH_ON;
            break;
        default:
            break;
    }
    alignmentProperty.s = STATE_OK;
    if (ours) IDSetSwitch(&alignmentProperty, nullptr);
}

// Reads the controller's offset, time and date, turns its local time into UTC and publishes both.
// Any failed read or parse stops without changing the time property.
bool LX200Telescope::sendScopeTime() {
    double offset = 0;
    if (!getUTFOffset(&offset)) {
        MOUNT_LOG(Logger::DBG_WARNING, "Could not obtain UTC offset from mount!");
        return false;
    }
    // The offset is printed with two decimals, -5 as "-5.00", which fits the 8 bytes.
    char offsetText[8];
    std::snprintf(offsetText, sizeof offsetText, "%.2f", offset);

    char timeText[TEXT_SIZE] = "", dateText[TEXT_SIZE] = "";
    if (!getLocalTime(timeText)) {
        MOUNT_LOG(Logger::DBG_WARNING, "Could not obtain local time from mount!");
        return false;
    }
    if (!getLocalDate(dateText)) {
        MOUNT_LOG(Logger::DBG_WARNING, "Could not obtain local date from mount!");
        return false;
    }

    char dateTime[2 * TEXT_SIZE];
    std::snprintf(dateTime, sizeof dateTime, "%sT%s", dateText, timeText);
    std::tm fields{};
    // The whole text must parse; trailing characters count as a failure.
    const char* end = strptime(dateTime, "%FT%T", &fields);
    if (end == nullptr || *end != '\0') {
        MOUNT_LOG(Logger::DBG_WARNING, "Could not process mount date and time: %s", dateTime);
        return false;
    }
    // UTC is the controller's local time minus its offset, computed without the host's zone.
    const std::time_t utc = fieldsAsUtc(fields) - static_cast<std::time_t>(offset * 3600.0);
    gmtime_r(&utc, &fields);
    char utcText[TEXT_SIZE];
    std::strftime(utcText, sizeof utcText, "%Y-%m-%dT%H:%M:%S", &fields);

    IUSaveText(&timeProperty.tp[0], utcText);
    IUSaveText(&timeProperty.tp[1], offsetText);
    MOUNT_LOG(Logger::DBG_DEBUG, "Mount controller UTC Time: %s", timeProperty.tp[0].text);
    MOUNT_LOG(Logger::DBG_DEBUG, "Mount controller UTC Offset: %s", timeProperty.tp[1].text);
    timeProperty.s = STATE_OK;
    IDSetText(&timeProperty, nullptr);
    return true;
}

bool LX200Telescope::sendScopeLocation() {
    // In simulation the fixed site is published without asking a controller.
    if (isSimulation()) {
        locationProperty.np[0].value = SIM_LATITUDE;
        locationProperty.np[1].value = SIM_LONGITUDE;
        locationProperty.np[2].value = SIM_ELEVATION;
        locationProperty.s = STATE_OK;
        IDSetNumber(&locationProperty, nullptr);
        return true;
    }

    int degrees = 0, minutes = 0;
    bool negative = false;
    if (getSiteLatitude(portFd, &degrees, &minutes, &negative) < 0) {
        MOUNT_LOG(Logger::DBG_WARNING, "Failed to get site latitude from device.");
        return false;
    }
    const double latitude = signedDegrees(degrees, minutes, negative);

    if (getSiteLongitude(portFd, &degrees, &minutes, &negative) < 0) {
        MOUNT_LOG(Logger::DBG_WARNING, "Failed to get site longitude from device.");
        return false;
    }
    // The controller's longitude is west; the framework's runs 0 to 360 east.
    const double west = signedDegrees(degrees, minutes, negative);
    // West 74 becomes east 286, and west -30 becomes east 30; west 0 stays 0.
    const double longitude = west > 0 ? 360.0 - west : 0.0 - west;

    locationProperty.np[0].value = latitude;
    locationProperty.np[1].value = longitude;
    MOUNT_LOG(Logger::DBG_DEBUG, "Mount Controller Latitude: %g Longitude: %g", latitude, longitude);
    IDSetNumber(&locationProperty, nullptr);
    // Stores the new site so the next initProperties starts the simulator under it.
    saveConfig(true, "GEOGRAPHIC_COORD");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Guiding and focuser

namespace {
constexpr int FOCUS_REVERSE_ENABLED = 0;  // the "ENABLED" element of the focuser's reverse switch
}  // namespace

int LX200Telescope::SendPulseCmd(int8_t direction, uint32_t duration_msec) {
    // Longer than an int holds is still longer than the command's field: the layer clamps it.
    const int ms = duration_msec > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(duration_msec);
    return ::SendPulseCmd(portFd, direction, ms);
}

// The last argument is the motion switch index: north and west use 0, south and east use 1.
IPState LX200Telescope::GuideNorth(uint32_t ms) {
    return startGuide(true, LX200_DIR_NORTH, 0, ms);
}
IPState LX200Telescope::GuideSouth(uint32_t ms) {
    return startGuide(true, LX200_DIR_SOUTH, 1, ms);
}
IPState LX200Telescope::GuideEast(uint32_t ms) {
    return startGuide(false, LX200_DIR_EAST, 1, ms);
}
IPState LX200Telescope::GuideWest(uint32_t ms) {
    return startGuide(false, LX200_DIR_WEST, 0, ms);
}

// An onIndex of -1 turns both switches off. The request goes through ISNewSwitch as if a client
// sent it, so the framework's motion handling moves or stops the axis.
void LX200Telescope::sendMotionSwitch(ISwitchVectorProperty& motion, int onIndex) {
    ISState states[2] = {onIndex == 0 ? SWITCH_ON : SWITCH_OFF, onIndex == 1 ? SWITCH_ON : SWITCH_OFF};
    char* names[2] = {motion.sp[0].name, motion.sp[1].name};
    ISNewSwitch(getDeviceName(), motion.name, states, names, 2);
}

// Guiding is refused during a slew or park, and pulse guiding is refused while a manual move runs.
// Without pulse commands the guide is a manual move at slew rate switch 0, ended by the timer.
IPState LX200Telescope::startGuide(bool northSouth, int8_t pulseDirection, int motionIndex, uint32_t ms) {
    if (mountStatus == MOUNT_SLEWING || mountStatus == MOUNT_PARKING) {
        MOUNT_LOG(Logger::DBG_ERROR, "Cannot guide while slewing or parking in progress. Stop first.");
        return STATE_ALERT;
    }
    if (usePulseCommand && (motionNSProperty.s == STATE_BUSY || motionWEProperty.s == STATE_BUSY)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Cannot pulse guide while manually in motion. Stop first.");
        return STATE_ALERT;
    }
    // A new pulse on an axis replaces the one running there: its timer would end this one early.
    int& timer = northSouth ? guideTimerNS : guideTimerWE;
    if (timer != 0) {
        IERmTimer(timer);
        timer = 0;
    }
    if (usePulseCommand) {
        (void)SendPulseCmd(pulseDirection, ms);
    } else {
        (void)updateSlewRate(0);
        sendMotionSwitch(northSouth ? motionNSProperty : motionWEProperty, motionIndex);
    }
    // The timer delay is clamped to what an int holds.
    const int delay = ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    timer = IEAddTimer(delay, northSouth ? guideTimeoutHelperNS : guideTimeoutHelperWE, this);
    return STATE_BUSY;
}

// Static trampolines: the timer carries only the object pointer given to IEAddTimer.
void LX200Telescope::guideTimeoutHelperNS(void* p) {
    static_cast<LX200Telescope*>(p)->guideTimeoutNS();
}
void LX200Telescope::guideTimeoutHelperWE(void* p) {
    static_cast<LX200Telescope*>(p)->guideTimeoutWE();
}

void LX200Telescope::guideTimeoutNS() {
    endGuide(guideNSProperty, motionNSProperty, guideTimerNS);
}
void LX200Telescope::guideTimeoutWE() {
    endGuide(guideWEProperty, motionWEProperty, guideTimerWE);
}

// Without pulse commands the axis is stopped by turning both motion switches off. The guide values
// are cleared and the timer id is zeroed, since this timer has already fired.
void LX200Telescope::endGuide(INumberVectorProperty& guide, ISwitchVectorProperty& motion, int& timer) {
    if (!usePulseCommand) {
        if (isConnected()) {
            sendMotionSwitch(motion, -1);
        } else {
            // The link is gone and the motion with it: nothing to send, only the switch to clear.
            IUResetSwitch(&motion);
            motion.s = STATE_IDLE;
        }
    }
    for (int i = 0; i < guide.nnp; ++i) guide.np[i].value = 0;
    guide.s = STATE_IDLE;
    timer = 0;
    IDSetNumber(&guide, nullptr);
}

// When reverse is enabled, in and out are swapped here; ReverseFocuser itself does nothing. Speed
// and motion failures are ignored, and the move lasts until the timer stops it, `duration`
// milliseconds later.
IPState LX200Telescope::MoveFocuser(FocusDirection dir, int speed, uint16_t duration) {
    FocusDirection direction = dir;
    if (focusReverseProperty.sp && focusReverseProperty.sp[FOCUS_REVERSE_ENABLED].s == SWITCH_ON)
        direction = dir == FOCUS_IN ? FOCUS_OUT : FOCUS_IN;
    (void)SetFocuserSpeed(speed);
    (void)setFocuserMotion(portFd, direction);
    // The earlier move's timer would stop this one before its time.
    if (focusTimerID != 0) IERmTimer(focusTimerID);
    focusTimerID = IEAddTimer(duration, updateFocusHelper, this);
    return STATE_BUSY;
}

bool LX200Telescope::SetFocuserSpeed(int speed) {
    return setFocuserSpeedMode(portFd, speed) == 0;
}

// Speed 0 stops the focuser.
bool LX200Telescope::AbortFocuser() {
    return SetFocuserSpeed(0);
}

bool LX200Telescope::ReverseFocuser(bool) {
    return true;
}

void LX200Telescope::updateFocusHelper(void* p) {
    static_cast<LX200Telescope*>(p)->updateFocusTimer();
}

// The id is cleared first, because this timer has fired and MoveFocuser must not remove it. The
// timer property is reset only when the focuser defined it.
void LX200Telescope::updateFocusTimer() {
    focusTimerID = 0;
    (void)AbortFocuser();
    if (!focusTimerProperty.np) return;
    focusTimerProperty.np[0].value = 0;
    focusTimerProperty.s = STATE_IDLE;
    IDSetNumber(&focusTimerProperty, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Horizontal and equatorial positions

namespace {
// The Julian day at which Unix time 0 begins.
constexpr double UNIX_EPOCH_JD = 2440587.5;

ln_lnlat_posn siteObserver(const INumberVectorProperty& location) {
    ln_lnlat_posn observer{};
    observer.lat = location.np[0].value;
    // libnova takes the longitude within -180 to 180.
    observer.lng = location.np[1].value > 180 ? location.np[1].value - 360 : location.np[1].value;
    return observer;
}

double julianDayNow() {
    // Unix seconds turned into days, plus the epoch's Julian day.
    return ZANT::clockNow() / 86400.0 + UNIX_EPOCH_JD;
}
}  // namespace

// libnova counts azimuth from the south: the two conventions differ by half a turn. Both
// directions use the apparent sidereal time, as ln_get_equ_from_hrz and the framework's local
// sidereal time do: ln_get_hrz_from_equ takes the mean one, and the equation of the equinoxes
// between them (up to about a second of time) would part the two directions by up to 17
// arc-seconds.
void LX200Telescope::azAltToRaDecNow(double az, double alt, double& ra, double& dec) {
    ln_lnlat_posn observer = siteObserver(locationProperty);
    ln_hrz_posn horizontal{};
    // Azimuth from north becomes libnova's from south: 0 becomes 180, and 270 becomes 90.
    horizontal.az = az + 180;
    if (horizontal.az > 360) horizontal.az -= 360;
    horizontal.alt = alt;
    ln_equ_posn equatorial{};
    ln_get_equ_from_hrz(&horizontal, &observer, julianDayNow(), &equatorial);
    ra = equatorial.ra / 15.0;
    dec = equatorial.dec;
}

void LX200Telescope::raDecToAzAltNow(double ra, double dec, double& az, double& alt) {
    ln_lnlat_posn observer = siteObserver(locationProperty);
    ln_equ_posn equatorial{};
    equatorial.ra = ra * 15.0;
    equatorial.dec = dec;
    ln_hrz_posn horizontal{};
    ln_get_hrz_from_equ_sidereal_time(&equatorial, &observer, ln_get_apparent_sidereal_time(julianDayNow()),
                                      &horizontal);
    // libnova's 90 becomes -90, which the wrap below turns into 270.
    az = horizontal.az - 180;
    if (az < 0) az += 360;
    alt = horizontal.alt;
}

// libnova gives the local fields from the Julian day, whose round trip leaves a whole second a
// hair short (04:59:59.99997 for 05:00:00): the seconds are rounded to the millisecond before
// they are cut, and the carry goes through timegm.
std::tm LX200Telescope::localFieldsAt(ln_date* utc, double offsetHours) {
    ln_zonedate local{};
    // The offset is truncated to whole seconds: 5.5 h gives 19800 s.
    ln_date_to_zonedate(utc, &local, static_cast<long>(offsetHours * 3600.0));
    std::tm fields{};
    fields.tm_year = local.years - 1900;
    fields.tm_mon = local.months - 1;
    fields.tm_mday = local.days;
    fields.tm_hour = local.hours;
    fields.tm_min = local.minutes;
    // The seconds are left at 0 while timegm builds the base time, then added after the
    // millisecond rounding. gmtime_r carries 60 s into the minute, hour and date.
    const std::time_t t = timegm(&fields) + static_cast<std::time_t>(std::floor(local.seconds + 0.0005));
    gmtime_r(&t, &fields);
    return fields;
}
