// LX200_16: fan, home search, field de-rotator and Alt/Az slews of the 16-inch controller.
#include "lx200_16.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

namespace {

// Tab that groups the fan, home-search and field de-rotator switches on the client.
constexpr const char* FEATURES_TAB = "GPS/16 inch Features";
constexpr double ARRIVED_DEG = 0.05;   // both axes this close to the target end the slew
constexpr int ABORT_SETTLE_MS = 100;   // between an abort and the next target
constexpr int ALT = 0, AZ = 1;         // elements of "HORIZONTAL_COORD"

// A null on either side counts as unequal, so a request with no device or property name never
// matches anything here.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Azimuths 359.98 and 0 are 0.02 degrees apart.
double azimuthGap(double a, double b) {
    // fabs makes the argument order irrelevant and fmod folds whole turns, so 360 and 0 give 0; a
    // gap above 180 is measured the other way round the circle, e.g. 350 and 10 give 340 and then
    // 20.
    double gap = std::fmod(std::fabs(a - b), 360.0);
    return gap > 180 ? 360 - gap : gap;
}

}  // namespace

const char* LX200_16::getDefaultName() {
    return "LX200 16";
}

void LX200_16::ISGetProperties(const char* dev) {
    // A null device asks for every device's properties, so only a request naming some other device
    // is skipped.
    if (dev && !same(dev, getDeviceName())) return;
    LX200GPS::ISGetProperties(dev);
}

// The base properties are built first; the four vectors filled below are only offered to clients
// when updateProperties sees a connection.
bool LX200_16::initProperties() {
    LX200GPS::initProperties();
    const char* dev = getDeviceName();
    IUFillSwitch(&fanS[0], "On", "", SWITCH_OFF);
    IUFillSwitch(&fanS[1], "Off", "", SWITCH_OFF);
    IUFillSwitchVector(&fanProperty, fanS, 2, dev, "Fan", "", FEATURES_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&homeSearchS[0], "Save Home", "", SWITCH_OFF);
    IUFillSwitch(&homeSearchS[1], "Set Home", "", SWITCH_OFF);
    IUFillSwitchVector(&homeSearchProperty, homeSearchS, 2, dev, "Home", "", FEATURES_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    IUFillSwitch(&fieldDeRotatorS[0], "On", "", SWITCH_OFF);
    IUFillSwitch(&fieldDeRotatorS[1], "Off", "", SWITCH_OFF);
    IUFillSwitchVector(&fieldDeRotatorProperty, fieldDeRotatorS, 2, dev, "Field De-Rotator", "", FEATURES_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillNumber(&horizontalCoordN[ALT], "ALT", "Alt  D:M:S", "%10.6m", -90, 90, 0, 0);
    IUFillNumber(&horizontalCoordN[AZ], "AZ", "Az D:M:S", "%10.6m", 0, 360, 0, 0);
    IUFillNumberVector(&horizontalCoordProperty, horizontalCoordN, 2, dev, "HORIZONTAL_COORD", "Horizontal Coord",
                       MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);
    return true;
}

bool LX200_16::updateProperties() {
    LX200GPS::updateProperties();
    // The added vectors exist on the client only while connected and are removed again on
    // disconnect.
    if (isConnected()) {
        defineNumber(&horizontalCoordProperty);
        defineSwitch(&fanProperty);
        defineSwitch(&homeSearchProperty);
        defineSwitch(&fieldDeRotatorProperty);
    } else {
        deleteProperty(horizontalCoordProperty.name);
        deleteProperty(fanProperty.name);
        deleteProperty(homeSearchProperty.name);
        deleteProperty(fieldDeRotatorProperty.name);
    }
    return true;
}

void LX200_16::getBasicData() {
    LX200GPS::getBasicData();
    // A simulated mount has no port to read, so the horizontal coordinates keep whatever they
    // held.
    if (isSimulation()) return;
    (void)getCommandSexa(portFd, &currentAz, ":GZ#");
    (void)getCommandSexa(portFd, &currentAlt, ":GA#");
    // The two reads above are not checked: a failed read leaves currentAlt or currentAz as it was,
    // and that older value is published here.
    horizontalCoordN[ALT].value = currentAlt;
    horizontalCoordN[AZ].value = currentAz;
    IDSetNumber(&horizontalCoordProperty, nullptr);
}

bool LX200_16::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!same(dev, getDeviceName())) return LX200GPS::ISNewSwitch(dev, name, states, names, n);

    // Clears the vector before applying the request so only the requested element stays on; gives
    // -1 when the request names no element of the vector, otherwise the index of the switch now
    // on, which picks the command to send.
    auto update = [&](ISwitchVectorProperty& vp) {
        IUResetSwitch(&vp);
        if (IUUpdateSwitch(&vp, states, names, n) < 0) return -1;
        return IUFindOnSwitchIndex(&vp);
    };
    if (same(name, fanProperty.name)) {
        const int index = update(fanProperty);
        if (index < 0) return false;
        // Element 0 is "On" and sends ":f+#"; any other index sends ":f-#". Only a failed write
        // turns the fan vector to ALERT.
        if (writeCommand(index == 0 ? ":f+#" : ":f-#") != TTY_OK) {
            fanProperty.s = STATE_ALERT;
            IDSetSwitch(&fanProperty, "Error changing fan status.");
            return false;
        }
        fanProperty.s = STATE_OK;
        IDSetSwitch(&fanProperty, index == 0 ? "Fan is ON" : "Fan is OFF");
        return true;
    }
    if (same(name, homeSearchProperty.name)) {
        const int index = update(homeSearchProperty);
        if (index < 0) return false;
        (void)writeCommand(index == 0 ? ":hS#" : ":hF#");
        // The command's write result is ignored; the vector stays BUSY until pollHomeSearch, run
        // from ReadScopeStatus, reads a final status.
        homeSearchProperty.s = STATE_BUSY;
        IDSetSwitch(&homeSearchProperty, index == 0 ? "Seek Home and Save" : "Seek Home and Set");
        return true;
    }
    if (same(name, fieldDeRotatorProperty.name)) {
        const int index = update(fieldDeRotatorProperty);
        if (index < 0) return false;
        (void)writeCommand(index == 0 ? ":r+#" : ":r-#");
        // The de-rotator command's result is ignored, so the vector is shown OK whether or not the
        // write went through.
        fieldDeRotatorProperty.s = STATE_OK;
        IDSetSwitch(&fieldDeRotatorProperty, index == 0 ? "Field deRotator is ON" : "Field deRotator is OFF");
        return true;
    }
    return LX200GPS::ISNewSwitch(dev, name, states, names, n);
}

bool LX200_16::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    // Only this device's horizontal coordinates are handled here; every other number request goes
    // to the base.
    if (same(dev, getDeviceName()) && same(name, horizontalCoordProperty.name))
        return handleHorizontalCoord(values, names, n);
    return LX200GPS::ISNewNumber(dev, name, values, names, n);
}

bool LX200_16::handleHorizontalCoord(double values[], char* names[], int n) {
    double az = 0, alt = 0;
    int counted = 0;
    // A value counts only if its name matches and it lies in range, so an out-of-range value
    // refuses the whole request instead of being clipped.
    for (int i = 0; i < n; ++i) {
        if (same(names[i], horizontalCoordN[ALT].name) && values[i] >= -90 && values[i] <= 90) {
            alt = values[i];
            ++counted;
        } else if (same(names[i], horizontalCoordN[AZ].name) && values[i] >= 0 && values[i] <= 360) {
            az = values[i];
            ++counted;
        }
    }
    // Both axes must be present and valid: e.g. ALT 45 with AZ 400 counts 1 and is refused with no
    // command sent.
    if (counted != 2) {
        horizontalCoordProperty.s = STATE_ALERT;
        IDSetNumber(&horizontalCoordProperty, "Altitude or Azimuth missing or invalid");
        return false;
    }
    // A running slew is stopped before the controller takes the new target.
    if (horizontalCoordProperty.s == STATE_BUSY && !isSimulation()) {
        (void)abortSlew(portFd);
        // The pause gives the controller time to stop before the new target arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(ABORT_SETTLE_MS));
    }
    // Azimuth is sent before altitude; if either is refused, targetAz and targetAlt keep the
    // previous target.
    if (!isSimulation() && (setObjAz(portFd, az) < 0 || setObjAlt(portFd, alt) < 0)) {
        horizontalCoordProperty.s = STATE_ALERT;
        IDSetNumber(&horizontalCoordProperty, "Error setting Alt/Az.");
        return false;
    }
    // The target is stored only once the controller accepted it (or in simulation), because
    // pollAltAzSlew measures arrival against these fields.
    targetAz = az;
    targetAlt = alt;
    return handleAltAzSlew();
}

bool LX200_16::handleAltAzSlew() {
    // ":MA#" starts the move to the Alt/Az target already loaded; a refusal leaves the vector in
    // ALERT and the mount status unchanged.
    if (!isSimulation() && setStandardProcedure(portFd, ":MA#") < 0) {
        horizontalCoordProperty.s = STATE_ALERT;
        IDSetNumber(&horizontalCoordProperty, "Slew is not possible.");
        return false;
    }
    // BUSY makes ReadScopeStatus keep polling the slew and makes the next handleHorizontalCoord
    // abort before loading a new target.
    horizontalCoordProperty.s = STATE_BUSY;
    mountStatus = MOUNT_SLEWING;
    char altText[64] = "", azText[64] = "";
    // Degrees are turned into sexagesimal text only for the client message.
    fs_sexa(altText, targetAlt, 2, 3600);
    fs_sexa(azText, targetAz, 2, 3600);
    IDSetNumber(&horizontalCoordProperty, "Slewing to Alt %s - Az %s", altText, azText);
    return true;
}

bool LX200_16::ReadScopeStatus() {
    // The base poll always runs first; its result is combined with the slew poll below instead of
    // being replaced.
    const bool polled = LX200GPS::ReadScopeStatus();
    // A failed home-search status read fails the whole poll, and the Alt/Az slew is then not
    // polled this round.
    if (homeSearchProperty.s == STATE_BUSY && !pollHomeSearch()) return false;
    if (horizontalCoordProperty.s != STATE_BUSY) return polled;
    return pollAltAzSlew() && polled;
}

bool LX200_16::pollHomeSearch() {
    if (isSimulation()) {
        homeSearchProperty.s = STATE_OK;
        IDSetSwitch(&homeSearchProperty, "Home search successful.");
        return true;
    }
    int status = -1;  // a byte the layer does not know leaves it so
    if (getHomeSearchStatus(portFd, &status) < 0) {
        homeSearchProperty.s = STATE_ALERT;
        IDSetSwitch(&homeSearchProperty, "Error updating home search status.");
        return false;
    }
    // Status 2 leaves the vector BUSY so the next poll asks again; 1 and 0 end the search; any
    // other value ends it in ALERT.
    switch (status) {
        case 2:
            IDSetSwitch(&homeSearchProperty, "Home search in progress...");
            break;
        case 1:
            homeSearchProperty.s = STATE_OK;
            IDSetSwitch(&homeSearchProperty, "Home search successful.");
            break;
        case 0:
            homeSearchProperty.s = STATE_ALERT;
            IDSetSwitch(&homeSearchProperty, "Home search failed.");
            break;
        default:
            homeSearchProperty.s = STATE_ALERT;
            IDSetSwitch(&homeSearchProperty, "Home search error.");
            break;
    }
    return true;
}

bool LX200_16::pollAltAzSlew() {
    if (isSimulation()) {
        // The simulated mount is there at once.
        currentAz = targetAz;
        currentAlt = targetAlt;
    } else if (getCommandSexa(portFd, &currentAz, ":GZ#") < 0 || getCommandSexa(portFd, &currentAlt, ":GA#") < 0) {
        horizontalCoordProperty.s = STATE_ALERT;
        IDSetNumber(&horizontalCoordProperty, "Error geting Alt/Az.");
        return false;
    }
    horizontalCoordN[ALT].value = currentAlt;
    horizontalCoordN[AZ].value = currentAz;
    // Arrival needs both axes within ARRIVED_DEG, e.g. target Az 0 and current 359.97 give a gap
    // of 0.03 and pass; the shown values are then snapped to the exact target.
    if (azimuthGap(targetAz, currentAz) <= ARRIVED_DEG && std::fabs(targetAlt - currentAlt) <= ARRIVED_DEG) {
        horizontalCoordProperty.s = STATE_OK;
        horizontalCoordN[ALT].value = targetAlt;
        horizontalCoordN[AZ].value = targetAz;
        // Only the simulated mount is set to tracking here; a real mount's status comes from the
        // base poll.
        if (isSimulation()) mountStatus = MOUNT_TRACKING;
        IDSetNumber(&horizontalCoordProperty, "Slew is complete.");
    } else {
        // Not yet there: the current position is published and the state stays BUSY, so the next
        // poll checks again.
        IDSetNumber(&horizontalCoordProperty, nullptr);
    }
    return true;
}
