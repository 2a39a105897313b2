// LX200SS2000PC: slew end by accuracy, the date and offset sent only when they differ, the
// controller's site forms, park by Alt/Az ending in land alignment, unpark by polar alignment.
#include "lx200ss2000pc.h"

#include <libnova/julian_day.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

// Every log line in this file goes out through ZANT_LOG under this mount's device name, so lines
// from several mounts stay apart.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Size of every command, reply and log text buffer in this file; snprintf cuts longer text to fit.
constexpr int TEXT_SIZE = 64;
// Alignment mode codes for setAlignmentMode; they match the switch indices of the base class's
// Alignment property, where Polar is 0, AltAz 1 and Land 2.
constexpr int POLAR = 0, LAND = 2;
// Read timeouts in seconds for the two reply lines that follow a date change; dateLineTimeout and
// dateLastLineTimeout cap them by the command layer's own timeout.
constexpr int DATE_LINE_S = 2, DATE_LAST_LINE_S = 10;
// setCalenderDate compares only the first LINE_HEAD bytes of the reply's first line with this
// text, so whatever the controller prints after them is not checked.
constexpr const char* UPDATING = "Updating        planetar";  // the first 24 bytes of the second line
constexpr std::size_t LINE_HEAD = 24;

// A null on either side counts as different, so a request with no device or property name never
// matches here.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

// Pulse commands are the only LX200 feature turned on, so the base class never defines its
// alignment, site, tracking frequency or focuser properties for this mount.
LX200SS2000PC::LX200SS2000PC() {
    setVersion(1, 1);
    lx200Features = LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(0x3F, 4);
}

const char* LX200SS2000PC::getDefaultName() {
    return "SkySensor2000PC";
}

// With the layer at 5 s this gives 2 s; a layer set to 1 s gives 1 s.
int LX200SS2000PC::dateLineTimeout() {
    return std::min(DATE_LINE_S, getLX200Timeout());
}

// With the layer at 5 s this gives min(10, 10) = 10 s; a layer at 1 s gives 2 s.
int LX200SS2000PC::dateLastLineTimeout() {
    // Twice the layer's 5 s: a test that shortens the layer shortens this in proportion.
    return std::min(DATE_LAST_LINE_S, 2 * getLX200Timeout());
}

// Park data is azimuth and altitude, so GetAxis1Park and GetAxis2Park return Az and Alt in degrees
// to Park, UnPark and ReadScopeStatus.
bool LX200SS2000PC::initProperties() {
    LX200Generic::initProperties();
    slewAccuracy.fill(getDeviceName());
    SetParkDataType(PARKDATA_AZ_ALT);
    return true;
}

// The slew accuracy vector is defined only while connected and removed on disconnect, as the base
// class does with its own properties.
bool LX200SS2000PC::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected())
        defineNumber(&slewAccuracy.property);
    else
        deleteProperty(slewAccuracy.property.name);
    return true;
}

// The two accuracy limits go to the config file with the base class's items, so they come back on
// the next load.
bool LX200SS2000PC::saveConfigItems(FILE* fp) {
    LX200Generic::saveConfigItems(fp);
    IUSaveConfigNumber(fp, &slewAccuracy.property);
    return true;
}

// Only this device's Slew Accuracy vector is handled here; any other number, including those of
// other devices, goes on to the generic handler.
bool LX200SS2000PC::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (same(dev, getDeviceName()) && same(name, slewAccuracy.property.name))
        return slewAccuracy.update(values, names, n);
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

// Unlike the base class, it checks only the coordinate format (not in simulation) and then reads
// the site and the time back from the controller. Both results are ignored, so a failed read does
// not stop the connection.
void LX200SS2000PC::getBasicData() {
    if (!isSimulation()) (void)checkLX200Format(portFd);
    (void)sendScopeLocation();
    (void)sendScopeTime();
}

// Arrival is judged by distance, not by asking the controller. An RA limit of 3 arcmin becomes 3 /
// 900 = 0.00333 h, which is 0.05 degrees.
bool LX200SS2000PC::isSlewComplete() {
    return slewAccuracy.reached(targetRA, currentRA, targetDE, currentDE);
}

// Both arrival tests below compare against the position read on the previous poll, because this
// poll reads RA and DEC only after them.
bool LX200SS2000PC::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    // On arrival the slew rate goes back to its second switch, when there is one, and the mount is
    // marked as tracking.
    if (mountStatus == MOUNT_SLEWING && isSlewComplete()) {
        IUResetSwitch(&slewRateProperty);
        if (slewRateProperty.nsp > 1) slewRateProperty.sp[1].s = SWITCH_ON;
        IDSetSwitch(&slewRateProperty, nullptr);
        mountStatus = MOUNT_TRACKING;
        MOUNT_LOG(Logger::DBG_SESSION, "Slew is complete. Tracking...");
    }
    // There is no separate arrival test for a park. Each poll turns the Az/Alt park point into
    // RA/DEC and reuses the accuracy test.
    if (mountStatus == MOUNT_PARKING) {
        // The park point's sky position moves with the clock: taken now, not when the slew began.
        azAltToRaDecNow(GetAxis1Park(), GetAxis2Park(), targetRA, targetDE);
        // Once parked, the controller is put in land alignment. The result is ignored, and UnPark
        // switches the controller back to polar.
        if (isSlewComplete()) {
            SetParked(true);
            (void)setAlignmentMode(portFd, LAND);
        }
    }
    // DEC is read only if the RA read worked. On failure the previous position stays in currentRA
    // and currentDE.
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }
    // Publishes the position that the next poll's arrival tests will use.
    NewRaDec(currentRA, currentDE);
    return true;
}

// ---- Time ----

bool LX200SS2000PC::updateTime(ln_date* utc, double utcOffset) {
    // In simulation nothing is sent and the framework's new time is accepted as it is.
    if (isSimulation()) return true;
    // To the nearest whole second, carried into minutes, hours and date: 59.5 s never reads 60.
    ln_date rounded = *utc;
    // Adding 0.4995 here, and localFieldsAt's own 0.0005, rounds to the nearest second. For
    // example 12.6 s becomes 13.0995, then 13.1, which is cut to 13; 12.4 s becomes 12.9, which is
    // cut to 12.
    rounded.seconds += 0.4995;
    const std::tm local = localFieldsAt(&rounded, utcOffset);
    // Used only in the log line below; nothing sends this value.
    const long offsetSeconds = std::lround(utcOffset * 3600.0);
    MOUNT_LOG(Logger::DBG_DEBUG, "New zonetime is %04d-%02d-%02d %02d:%02d:%06.3f (offset=%ld)",
              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              static_cast<double>(local.tm_sec), offsetSeconds);
    // The Julian day comes from the unrounded UTC time.
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %f", julianDay);

    // The local time goes out first, then the date (sent only when it differs), then the offset. A
    // failure at any step stops the remaining ones.
    if (setCommandXYZ(portFd, local.tm_hour, local.tm_min, local.tm_sec, ":SL") < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local time.");
        return false;
    }
    // The date is built from the same rounded fields as the time, so a carry past midnight also
    // moves the date.
    if (!setCalenderDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting local date.");
        return false;
    }
    // Negated because the controller counts hours west of Greenwich and the framework counts east.
    if (!setUTCOffset(-utcOffset)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC Offset.");
        return false;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Time updated.");
    return true;
}

// Reads the ":GC#" reply as month, day and year, with any single character between them. Two-digit
// years above 50 become 19xx, and all others become 20xx: "24" gives 2024, "99" gives 1999, "50"
// gives 2050.
bool LX200SS2000PC::getCalendarDate(int& year, int& month, int& day) {
    char text[TEXT_SIZE] = "";
    const int rc = getCommandString(portFd, text, ":GC#");
    MOUNT_LOG(Logger::DBG_DEBUG, "LX200SS2000PC::getCalendarDate():: Date string from telescope: %s", text);
    // A failed exchange returns false before parsing, leaving the caller's fields untouched.
    if (rc != 0) return false;
    const int fields = std::sscanf(text, "%d%*c%d%*c%d", &month, &day, &year);
    MOUNT_LOG(Logger::DBG_DEBUG, "setCalenderDate: Date retrieved from telescope: %02d/%02d/%02d.", month, day, year);
    if (fields < 3) return false;
    year += year > 50 ? 1900 : 2000;
    return true;
}

// Reads the controller's date first and sends a new one only when it differs or could not be read.
// A date change answers with a status byte and two text lines, and each is checked in turn.
bool LX200SS2000PC::setCalenderDate(int year, int month, int day) {
    int haveYear = 0, haveMonth = 0, haveDay = 0;
    const bool read = getCalendarDate(haveYear, haveMonth, haveDay);
    const bool send = !read || haveYear != year || haveMonth != month || haveDay != day;
    MOUNT_LOG(Logger::DBG_DEBUG,
              "LX200SS2000PC::setCalenderDate(): Driver date %02d/%02d/%02d, SS2000PC date %02d/%02d/%02d.", month,
              day, year, haveMonth, haveDay, haveYear);
    if (!send) return true;

    char command[TEXT_SIZE];
    // The year goes out as two digits: 2024 becomes "24".
    std::snprintf(command, sizeof command, ":SC %02d/%02d/%02d#", month, day, year % 100);
    int n = 0;
    // A partial write counts as a failure, just like a write error.
    if (tty_write_string(portFd, command, &n) != TTY_OK || n != static_cast<int>(std::strlen(command))) return false;

    // The status byte comes alone, without '#'.
    char status = 0;
    // Any status byte other than '1', or no byte within the timeout, refuses the change before the
    // text lines are read.
    if (tty_read(portFd, &status, 1, dateLineTimeout(), &n) != TTY_OK || n != 1 || status != '1') return false;

    char line[TEXT_SIZE] = "";
    // One byte is kept back, so the terminator written at line[n] always fits.
    int rc = tty_nread_section(portFd, line, TEXT_SIZE - 1, '#', dateLineTimeout(), &n);
    line[n] = '\0';
    // Only the head of the line is compared, so a first line that arrives with fewer than
    // LINE_HEAD bytes fails here.
    if (rc != TTY_OK || std::strncmp(line, UPDATING, LINE_HEAD) != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "LX200SS2000PC::setCalenderDate(): Received unexpected first line '%s'.", line);
        return false;
    }
    // The last line gets the longer timeout.
    rc = tty_nread_section(portFd, line, TEXT_SIZE - 1, '#', dateLastLineTimeout(), &n);
    line[n] = '\0';
    if (rc == TTY_OK) return true;
    // The controller may leave out the last '#' after its blanks.
    if (n >= static_cast<int>(LINE_HEAD) && std::strspn(line, " ") >= LINE_HEAD) return true;
    MOUNT_LOG(Logger::DBG_ERROR, "LX200SS2000PC::setCalenderDate(): Received unexpected second line '%s'.", line);
    return false;
}

// The controller's offset is read first and a new one is sent only when it differs as a number.
// The value is cut toward zero to whole hours and printed with a sign and two digits: -5 becomes
// "-05", and 3 becomes "+03".
bool LX200SS2000PC::setUTCOffset(double offset) {
    int current = 0;
    if (getCommandInt(portFd, &current, ":GG#") == 0 && static_cast<double>(current) == offset) return true;
    char command[TEXT_SIZE];
    std::snprintf(command, sizeof command, ":SG %+03d#", static_cast<int>(offset));
    return setStandardProcedure(portFd, command) == 0;
}

// ---- Site ----

int LX200SS2000PC::setSiteLatitude(int fd, double latitude) {
    // Only degrees and minutes go out; the seconds are dropped. The sign comes from the latitude
    // and the digits from its magnitude: -33.5 becomes ":St -033*30#".
    int d = 0, m = 0, s = 0;
    getSexComponents(std::fabs(latitude), &d, &m, &s);
    char command[TEXT_SIZE];
    std::snprintf(command, sizeof command, ":St %c%03d*%02d#", latitude > 0 ? '+' : '-', d, m);
    return ::setStandardProcedure(fd, command);
}

int LX200SS2000PC::setSiteLongitude(int fd, double longitude) {
    int d = 0, m = 0, s = 0;
    getSexComponents(longitude, &d, &m, &s);
    char command[TEXT_SIZE];
    std::snprintf(command, sizeof command, ":Sg %03d*%02d#", d, m);
    return ::setStandardProcedure(fd, command);
}

// Latitude goes out before longitude here, and a latitude and longitude both at 0 are skipped as
// if no site was given.
bool LX200SS2000PC::updateLocation(double latitude, double longitude, double) {
    if (isSimulation()) return true;
    // A site of exactly 0, 0 counts as not set, and the controller keeps its own.
    if (latitude == 0 && longitude == 0) return true;
    if (setSiteLatitude(portFd, latitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    // West longitude within one turn: east 0 goes out as 0, not 360.
    double west = std::fmod(360.0 - longitude, 360.0);
    // fmod keeps the sign of 360 - longitude, so an east longitude above 360 gives a negative
    // result. For example 370 gives -10, which becomes 350. East 74 gives west 286.
    if (west < 0) west += 360.0;
    if (setSiteLongitude(portFd, west) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    // Printed from the east longitude the framework gave, not the west value that was sent.
    char latText[TEXT_SIZE] = "", longText[TEXT_SIZE] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    MOUNT_LOG(Logger::DBG_SESSION, "Site location updated to Latitude: %.32s - Longitude: %.32s", latText, longText);
    return true;
}

// ---- Park ----

bool LX200SS2000PC::Park() {
    // The park point is Az/Alt in degrees because initProperties set the park data type.
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Parking to Az (%s) Alt (%s)...", azText, altText);
    // The simulator has no Az/Alt target. The point becomes RA/DEC now and goes through Goto,
    // whose slewing state is then overwritten by the parking state below.
    if (isSimulation()) {
        double ra = 0, dec = 0;
        azAltToRaDecNow(az, alt, ra, dec);
        (void)Goto(ra, dec);
    } else {
        // On the controller the Az/Alt target is set first, then the ordinary slew command moves
        // there.
        if (setObjAz(portFd, az) < 0 || setObjAlt(portFd, alt) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting Az/Alt.");
            return false;
        }
        // A nonzero code stops the park; slewError logs the reason and flags the coordinates.
        const int code = Slew(portFd);
        if (code != 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error Slewing to Az %s - Alt %s", azText, altText);
            slewError(code);
            return false;
        }
    }
    // From here ReadScopeStatus decides when the park is done, by the accuracy test against the
    // park point.
    eqCoordsProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

// Polar alignment is restored first, reversing the land alignment that was set when the park
// completed. A failure leaves the mount parked.
bool LX200SS2000PC::UnPark() {
    if (!isSimulation() && setAlignmentMode(portFd, POLAR) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "UnParking Failed.");
        return false;
    }
    // The controller is synced to the stored park point, so its position starts from where the
    // park left it.
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Syncing to parked coordinates Az (%s) Alt (%s)...", azText, altText);
    if (isSimulation()) {
        // The simulator takes the park point's current RA/DEC directly as its position.
        azAltToRaDecNow(az, alt, currentRA, currentDE);
    } else {
        if (setObjAz(portFd, az) < 0 || setObjAlt(portFd, alt) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error setting Az/Alt.");
            return false;
        }
        char reply[TEXT_SIZE] = "";
        // Calls the command layer's Sync with the Az/Alt target set above, not this class's
        // Sync(ra, dec). The reply text is not used.
        if (::Sync(portFd, reply) < 0) {
            MOUNT_LOG(Logger::DBG_WARNING, "Sync failed.");
            return false;
        }
    }
    SetParked(false);
    return true;
}

// Stores the current position, turned into Az/Alt at this moment, as the park point.
bool LX200SS2000PC::SetCurrentPark() {
    double az = 0, alt = 0;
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

// A northern site parks at azimuth 0 with its altitude equal to the latitude, which is the pole's
// altitude: at latitude 45 it parks at Az 0, Alt 45. Any other latitude gives azimuth 180, with
// the altitude set to the latitude value as it stands.
bool LX200SS2000PC::SetDefaultPark() {
    const double latitude = locationProperty.np[0].value;
    SetAxis1Park(latitude > 0 ? 0 : 180);
    SetAxis2Park(latitude);
    return true;
}
