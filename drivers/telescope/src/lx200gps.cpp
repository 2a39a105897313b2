// LX200GPS: the extended GPS features, the GPS controller's time order and its unpark.
#include "lx200gps.h"

#include <libnova/julian_day.h>

#include <cstring>

#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/tty.h"

// Logs under this device's name, with the given level.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Tab that groups every property defined in initProperties.
constexpr const char* GPS_TAB = "Extended GPS Features";

bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

const char* LX200GPS::getDefaultName() {
    return "LX200 GPS";
}

void LX200GPS::ISGetProperties(const char* dev) {
    // A null device means a request for all devices and is passed on; a request for another named
    // device is ignored.
    if (dev && !same(dev, getDeviceName())) return;
    LX200Autostar::ISGetProperties(dev);
}

bool LX200GPS::initProperties() {
    LX200Autostar::initProperties();
    const char* dev = getDeviceName();
    // Creates n switches from the element names, all starting off, with empty labels. n must match
    // the number of names given, since the loop writes one switch per name.
    auto fill = [dev](ISwitchVectorProperty& vp, ISwitch* sp, int n, const char* name, ISRule rule,
                      std::initializer_list<const char*> elements) {
        int i = 0;
        for (const char* e : elements) IUFillSwitch(&sp[i++], e, "", SWITCH_OFF);
        IUFillSwitchVector(&vp, sp, n, dev, name, "", GPS_TAB, IP_RW, rule, 0, STATE_IDLE);
    };
    fill(gpsPowerProperty, gpsPowerS, 2, "GPS Power", ISR_1OFMANY, {"On", "Off"});
    fill(gpsStatusProperty, gpsStatusS, 3, "GPS Status", ISR_1OFMANY, {"Sleep", "Wake Up", "Restart"});
    fill(gpsUpdateProperty, gpsUpdateS, 2, "GPS System", ISR_1OFMANY, {"Update GPS", "Update Client"});
    fill(altDecPecProperty, altDecPecS, 2, "Alt/Dec PEC", ISR_1OFMANY, {"Enable", "Disable"});
    fill(azRaPecProperty, azRaPecS, 2, "Az/RA PEC", ISR_1OFMANY, {"Enable", "Disable"});
    fill(selenSyncProperty, selenSyncS, 1, "Selenographic Sync", ISR_ATMOST1, {"Sync"});
    fill(altDecBacklashProperty, altDecBacklashS, 1, "Alt/Dec Anti-backlash", ISR_ATMOST1, {"Activate"});
    fill(azRaBacklashProperty, azRaBacklashS, 1, "Az/Ra Anti-backlash", ISR_ATMOST1, {"Activate"});
    fill(otaUpdateProperty, otaUpdateS, 1, "OTA Update", ISR_ATMOST1, {"Update"});
    IUFillNumber(&otaTempN[0], "Temp", "", "%03g", -200, 500, 0, 0);
    IUFillNumberVector(&otaTempProperty, otaTempN, 1, dev, "OTA Temp (C)", "", GPS_TAB, IP_RO, 0, STATE_IDLE);
    return true;
}

bool LX200GPS::updateProperties() {
    LX200Autostar::updateProperties();
    if (isConnected()) {
        defineSwitch(&gpsPowerProperty);
        defineSwitch(&gpsStatusProperty);
        defineSwitch(&gpsUpdateProperty);
        defineSwitch(&altDecPecProperty);
        defineSwitch(&azRaPecProperty);
        defineSwitch(&selenSyncProperty);
        defineSwitch(&altDecBacklashProperty);
        defineSwitch(&azRaBacklashProperty);
        defineNumber(&otaTempProperty);
        defineSwitch(&otaUpdateProperty);
    } else {
        // On disconnect every property defined above is removed by name, the temperature number
        // included.
        for (const char* name : {gpsPowerProperty.name, gpsStatusProperty.name, gpsUpdateProperty.name,
                                 altDecPecProperty.name, azRaPecProperty.name, selenSyncProperty.name,
                                 altDecBacklashProperty.name, azRaBacklashProperty.name, otaTempProperty.name,
                                 otaUpdateProperty.name})
            deleteProperty(name);
    }
    return true;
}

// Returns the tty result of the write alone; no reply is read for any command sent this way.
int LX200GPS::writeCommand(const char* command) {
    int written = 0;
    return tty_write_string(portFd, command, &written);
}

bool LX200GPS::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!same(dev, getDeviceName())) return LX200Autostar::ISNewSwitch(dev, name, states, names, n);

    // A one-of-many switch whose elements each write one command and send one message.
    auto choice = [&](ISwitchVectorProperty& vp, std::initializer_list<const char*> commands,
                      std::initializer_list<const char*> messages) {
        // Returns the selected index, or -1 if the update is rejected or the index has no command.
        // The write result is not checked before the state is set OK.
        if (IUUpdateSwitch(&vp, states, names, n) < 0) return -1;
        const int index = IUFindOnSwitchIndex(&vp);
        if (index < 0 || index >= static_cast<int>(commands.size())) return -1;
        (void)writeCommand(commands.begin()[index]);
        vp.s = STATE_OK;
        IDSetSwitch(&vp, "%s", messages.begin()[index]);
        return index;
    };

    if (same(name, gpsPowerProperty.name))
        return choice(gpsPowerProperty, {":g+#", ":g-#"}, {"GPS System is ON", "GPS System is OFF"}) >= 0;
    if (same(name, gpsStatusProperty.name)) {
        const int index = choice(gpsStatusProperty, {":hN#", ":hW#", ":I#"},
                                 {"GPS system is in sleep mode.", "GPS system is reactivated.",
                                  "GPS system is restarting..."});
        if (index < 0) return false;
        // Index 2 is the restart; afterwards the time and location are sent to the mount again.
        if (index == 2) {
            (void)sendScopeTime();
            (void)sendScopeLocation();
        }
        return true;
    }
    if (same(name, gpsUpdateProperty.name)) {
        if (IUUpdateSwitch(&gpsUpdateProperty, states, names, n) < 0) return false;
        gpsUpdateProperty.s = STATE_OK;
        // Index 0 pulls a GPS update on the mount. Index 1 only pushes the current time and
        // location.
        if (IUFindOnSwitchIndex(&gpsUpdateProperty) == 0) return handleGpsUpdate();
        (void)sendScopeTime();
        (void)sendScopeLocation();
        IDSetSwitch(&gpsUpdateProperty, "Client time and location is synced to LX200 GPS Data.");
        return true;
    }
    if (same(name, altDecPecProperty.name))
        return choice(altDecPecProperty, {":QA+#", ":QA-#"},
                      {"Alt/Dec Compensation Enabled.", "Alt/Dec Compensation Disabled."}) >= 0;
    if (same(name, azRaPecProperty.name))
        return choice(azRaPecProperty, {":QZ+#", ":QZ-#"},
                      {"Ra/Az Compensation Enabled.", "Ra/Az Compensation Disabled."}) >= 0;
    // The anti-backlash buttons act without ever showing as on.
    if (same(name, altDecBacklashProperty.name)) {
        (void)writeCommand(":$BAdd#");
        altDecBacklashProperty.s = STATE_OK;
        IDSetSwitch(&altDecBacklashProperty, "Alt/Dec Anti-backlash enabled");
        return true;
    }
    if (same(name, azRaBacklashProperty.name)) {
        (void)writeCommand(":$BZdd#");
        azRaBacklashProperty.s = STATE_OK;
        IDSetSwitch(&azRaBacklashProperty, "Az/Ra Anti-backlash enabled");
        return true;
    }
    if (same(name, otaUpdateProperty.name)) return handleOtaUpdate();
    return LX200Autostar::ISNewSwitch(dev, name, states, names, n);
}

bool LX200GPS::handleGpsUpdate() {
    // This message goes out before the update command, which waits for its result, so the client
    // sees progress while it runs.
    IDSetSwitch(&gpsUpdateProperty, "Updating GPS system. This operation might take few minutes to complete...");
    if (setStandardProcedure(portFd, ":gT#") == 0) {
        IDSetSwitch(&gpsUpdateProperty, "GPS system update successful.");
        (void)sendScopeTime();
        (void)sendScopeLocation();
    } else {
        // A failed update leaves the switch idle rather than alert, and the method still returns
        // true.
        gpsUpdateProperty.s = STATE_IDLE;
        IDSetSwitch(&gpsUpdateProperty, "GPS system update failed.");
    }
    return true;
}

bool LX200GPS::handleOtaUpdate() {
    // Resetting first means the update button never stays on. The reading is written straight into
    // the temperature number's value.
    IUResetSwitch(&otaUpdateProperty);
    if (getOTATemp(portFd, &otaTempN[0].value) < 0) {
        otaUpdateProperty.s = STATE_ALERT;
        otaTempProperty.s = STATE_ALERT;
        IDSetNumber(&otaTempProperty, "Error: OTA temperature read timed out.");
        return false;
    }
    otaUpdateProperty.s = STATE_OK;
    otaTempProperty.s = STATE_OK;
    IDSetNumber(&otaTempProperty, nullptr);
    IDSetSwitch(&otaUpdateProperty, nullptr);
    return true;
}

// The controller re-initialises and leaves its park; the mount then counts as unparked, or the
// framework would refuse every later goto.
bool LX200GPS::UnPark() {
    // In simulation no command is written and the mount is simply unparked.
    if (!isSimulation() && writeCommand(":I#") != TTY_OK) {
        MOUNT_LOG(Logger::DBG_ERROR, "UnParking Failed.");
        return false;
    }
    SetParked(false);
    mountStatus = MOUNT_IDLE;
    return true;
}

// The GPS controller takes its local time, then the UTC date, then the offset.
bool LX200GPS::updateTime(ln_date* utc, double utcOffset) {
    if (isSimulation()) return true;
    // The Julian day is kept for the rest of the driver before any command is sent, so it changes
    // even if a later step fails.
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %.2f", julianDay);
    const std::tm local = localFieldsAt(utc, utcOffset);
    MOUNT_LOG(Logger::DBG_DEBUG, "Local time is %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);

    if (!setLocalTime24(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                        static_cast<uint8_t>(local.tm_sec))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time time.");
        return false;
    }
    // The date comes from the UTC fields, unlike the time, which uses the local fields computed
    // above.
    if (!setLocalDate(static_cast<uint8_t>(utc->days), static_cast<uint8_t>(utc->months),
                      static_cast<uint16_t>(utc->years))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC date.");
        return false;
    }
    // Each step stops the sequence on failure, so a failed time leaves the date and offset unsent.
    if (!setUTCOffset(utcOffset)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Time updated, updating planetary data...");
    return true;
}
