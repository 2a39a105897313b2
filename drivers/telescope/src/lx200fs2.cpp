// LX200FS2: slew end by accuracy, park and unpark at the stored Alt/Az, and the stop-after-park
// sequence (1x sidereal, abort, then an east motion that cancels the tracking).
#include "lx200fs2.h"

#include <cstring>

#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"

// Prefixes every log message with this device's name.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Index of the "ON" element; ReadScopeStatus runs the stopping sequence only while this element is
// on.
constexpr int STOP_ON = 0;  // element "ON" of "Stop after Park"
constexpr int TEXT_SIZE = 64;

// A null device or property name never matches, so such requests fall through to the base
// handlers.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

// The constructor fills in a slew rate index of 3 until TrackingStop records the real one.
LX200FS2::LX200FS2() {
    setVersion(2, 2);
    SetTelescopeCapability(0x2F, 4);
    savedSlewRate = 3;
    // The sequence state walks 0 to 3 while parked (stopping the motors), 3 to 4 on unpark, and 4
    // back to 0 once the mount is idle again.
    stopAfterParkState = 0;
}

const char* LX200FS2::getDefaultName() {
    return "Astro-Electronic FS-2";
}

bool LX200FS2::initProperties() {
    LX200Generic::initProperties();
    const char* dev = getDeviceName();
    slewAccuracy.fill(dev);
    IUFillSwitch(&stopAfterParkS[0], "ON", "ON", SWITCH_OFF);
    IUFillSwitch(&stopAfterParkS[1], "OFF", "OFF", SWITCH_ON);
    // ISR_ATMOST1 allows both elements to be off, so code reading the on-index must allow -1.
    IUFillSwitchVector(&stopAfterParkProperty, stopAfterParkS, 2, dev, "Stop after Park", "Stop after Park",
                       OPTIONS_TAB, IP_RW, ISR_ATMOST1, 0, STATE_IDLE);
    // Park positions are kept as Az/Alt; Park and UnPark turn them into RA/Dec at the moment of
    // the call.
    SetParkDataType(PARKDATA_AZ_ALT);
    return true;
}

bool LX200FS2::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        // The framework has defined the slew rates already.
        defineNumber(&slewAccuracy.property);
        defineSwitch(&stopAfterParkProperty);
        const double latitude = locationProperty.np[0].value;
        // If park data loads, only the defaults change; otherwise the park position itself is set
        // to the defaults (Az 0, Alt from location element 0).
        if (InitPark()) {
            SetAxis1ParkDefault(0);
            SetAxis2ParkDefault(latitude);
            if (isParked()) {
                // The state is reset first because TrackingStop does nothing unless the state is
                // 0.
                stopAfterParkState = 0;
                TrackingStop();
            }
        } else {
            SetAxis1Park(0);
            SetAxis2Park(latitude);
            SetAxis1ParkDefault(0);
            SetAxis2ParkDefault(latitude);
        }
    } else {
        // The sequence state survives a disconnect; only the properties are removed.
        deleteProperty(slewAccuracy.property.name);
        deleteProperty(stopAfterParkProperty.name);
    }
    return true;
}

bool LX200FS2::saveConfigItems(FILE* fp) {
    // The framework telescope's items only: this controller has none of the LX200 extras to keep.
    ZANT::Telescope::saveConfigItems(fp);
    IUSaveConfigNumber(fp, &slewAccuracy.property);
    IUSaveConfigSwitch(fp, &stopAfterParkProperty);
    return true;
}

bool LX200FS2::checkConnection() {
    return true;
}

bool LX200FS2::updateLocation(double, double, double) {
    return true;
}

// Slew completion is decided only by comparing the target and current RA/Dec through slewAccuracy.
bool LX200FS2::isSlewComplete() {
    return slewAccuracy.reached(targetRA, currentRA, targetDE, currentDE);
}

bool LX200FS2::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (same(dev, getDeviceName()) && same(name, slewAccuracy.property.name))
        return slewAccuracy.update(values, names, n);
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

bool LX200FS2::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (same(dev, getDeviceName()) && same(name, stopAfterParkProperty.name)) {
        // This finds the index of the last element sent as ON whose name matches, or -1 if none
        // does.
        int wanted = -1;
        for (int i = 0; i < n; ++i)
            if (states[i] == SWITCH_ON)
                for (int k = 0; k < 2; ++k)
                    if (same(names[i], stopAfterParkS[k].name)) wanted = k;
        const int current = IUFindOnSwitchIndex(&stopAfterParkProperty);
        // For example, with OFF active (current 1), a request OFF=ON gives wanted 1, so nothing
        // changes and the state goes IDLE. ON=ON gives wanted 0, so the switch updates and the
        // state goes OK.
        if (wanted >= 0 && wanted == current) {
            MOUNT_LOG(Logger::DBG_SESSION, "Stop After Park is already %s", stopAfterParkS[current].label);
            stopAfterParkProperty.s = STATE_IDLE;
        } else {
            // If the update fails, the handler returns false without sending the property back.
            if (IUUpdateSwitch(&stopAfterParkProperty, states, names, n) < 0) return false;
            const int now = IUFindOnSwitchIndex(&stopAfterParkProperty);
            // The switch may now be all off (index -1), so an empty label is logged.
            MOUNT_LOG(Logger::DBG_SESSION, "Stop After Park is now %s", now >= 0 ? stopAfterParkS[now].label : "");
            stopAfterParkProperty.s = STATE_OK;
        }
        IDSetSwitch(&stopAfterParkProperty, nullptr);
        return true;
    }
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

bool LX200FS2::Park() {
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    // These sexagesimal strings are used only for the debug log.
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Parking to Az (%s) Alt (%s)...", azText, altText);
    double ra = 0, dec = 0;
    azAltToRaDecNow(az, alt, ra, dec);
    char raText[TEXT_SIZE] = "", decText[TEXT_SIZE] = "";
    fs_sexa(raText, ra, 2, 3600);
    fs_sexa(decText, dec, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Parking to RA (%s) DEC (%s)...", raText, decText);
    // The parking status is set only if Goto accepts the target.
    if (!Goto(ra, dec)) return false;
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

bool LX200FS2::UnPark() {
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Unparking from Az (%s) Alt (%s)...", azText, altText);
    double ra = 0, dec = 0;
    azAltToRaDecNow(az, alt, ra, dec);
    char raText[TEXT_SIZE] = "", decText[TEXT_SIZE] = "";
    fs_sexa(raText, ra, 2, 3600);
    fs_sexa(decText, dec, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Syncing to parked coordinates RA (%s) DEC (%s)...", raText, decText);
    // Unparking syncs rather than slews: the mount is declared to be at the park coordinates. If
    // Sync fails, it stays parked.
    if (!Sync(ra, dec)) return false;
    SetParked(false);
    // Motors stopped by the sequence run again, whatever the switch shows now.
    if (stopAfterParkState == 3) TrackingStart();
    return true;
}

bool LX200FS2::SetCurrentPark() {
    double az = 0, alt = 0;
    // The current RA/Dec is converted to Az/Alt now and stored as the park position.
    raDecToAzAltNow(currentRA, currentDE, az, alt);
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Setting current parking position to coordinates Az (%s) Alt (%s)...", azText,
              altText);
    SetAxis1Park(az);
    SetAxis2Park(alt);
    return true;
}

bool LX200FS2::SetDefaultPark() {
    SetAxis1Park(0);
    // These match the defaults set in updateProperties.
    SetAxis2Park(locationProperty.np[0].value);
    return true;
}

bool LX200FS2::ReadScopeStatus() {
    if (!LX200Generic::ReadScopeStatus()) return false;
    // The sequence never runs in simulation or while disconnected.
    if (!isConnected() || isSimulation()) return true;
    const bool stopOn = stopAfterParkS[STOP_ON].s == SWITCH_ON;
    if (mountStatus == MOUNT_PARKED && stopOn) {
        // Each poll advances at most one step. Poll 1: state 0 sets rate 1 and goes to 1. Poll 2:
        // Abort, state 2. Poll 3: east motion, state 3. Later polls hit the default. Turning the
        // switch off mid-way freezes the state where it is.
        switch (stopAfterParkState) {
            case 0:
                MOUNT_LOG(Logger::DBG_SESSION, "Mount at park position. Tracking stopping.");
                TrackingStop();
                break;
            case 1:
                MOUNT_LOG(Logger::DBG_SESSION, "Mount at 1x sidereal.");
                TrackingStop_Abort();
                break;
            case 2:
                MOUNT_LOG(Logger::DBG_SESSION, "Mount is parked, motors stopped.");
                TrackingStop_AllStop();
                break;
            default:
                break;
        }
    } else if (mountStatus == MOUNT_IDLE && stopAfterParkState == 4) {
        // Ends what an unpark began, even when the switch was turned off meanwhile.
        MOUNT_LOG(Logger::DBG_SESSION, "Mount is unparked, restoring slew rate.");
        TrackingStart_RestoreSlewRate();
    }
    return true;
}

void LX200FS2::TrackingStop() {
    // Each step checks for its own state, so repeated or out-of-order calls do nothing.
    if (stopAfterParkState != 0) return;
    // The active rate is saved so that TrackingStart_RestoreSlewRate can put it back after
    // unparking.
    savedSlewRate = IUFindOnSwitchIndex(&slewRateProperty);
    (void)updateSlewRate(1);
    stopAfterParkState = 1;
}

void LX200FS2::TrackingStop_Abort() {
    if (stopAfterParkState != 1) return;
    (void)Abort();
    stopAfterParkState = 2;
}

void LX200FS2::TrackingStop_AllStop() {
    if (stopAfterParkState != 2) return;
    (void)MoveWE(DIR_EAST, MOTION_START);
    stopAfterParkState = 3;
}

void LX200FS2::TrackingStart() {
    if (stopAfterParkState != 3) return;
    (void)MoveWE(DIR_EAST, MOTION_STOP);
    stopAfterParkState = 4;
}

void LX200FS2::TrackingStart_RestoreSlewRate() {
    if (stopAfterParkState != 4) return;
    (void)updateSlewRate(savedSlewRate);
    // Returning to 0 lets the next park run the whole sequence again.
    stopAfterParkState = 0;
}
