// LX200_10MICRON: the combined "#:Ginfo#" poll, product and refraction data, the refraction
// model's settings and the controller's alignment-model building.
#include "lx200_10micron.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

// MOUNT_LOG logs under the connected device's name, while VERBOSE logs under the fixed default
// name at the driver's debugLevel.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)
#define VERBOSE(...) ZANT_LOG(getDefaultName(), debugLevel, __VA_ARGS__)

namespace {

using ZANT::Logger;

constexpr const char* ALIGNMENT_TAB = "Alignment";
constexpr const char* PRODUCT_TAB = "Product";
constexpr uint32_t CAPABILITY = 0x77F;
// Size of the reply buffer for one "#:Ginfo#" answer, which is read up to and including its '#'.
constexpr int GINFO_SIZE = 80;
// Bytes read back after a "#:newalpt" command; the reply buffer is one byte longer so it always
// ends in a terminator.
constexpr int POINT_REPLY = 5;

// A null on either side counts as no match, so a missing device or property name never selects a
// handler.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// ASCII-only uppercase that does not depend on the locale: 'e' becomes 'E', and digits or other
// characters pass through unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

LX200_10MICRON::LX200_10MICRON() {
    lx200Features = LX200_FEATURE_TRACK_FREQ | LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(CAPABILITY, 0);
    setVersion(1, 0);
}

// Frees the text elements filled in initProperties. The counts, 4 product texts and 1 model name,
// must match the fills.
LX200_10MICRON::~LX200_10MICRON() {
    IUFreeTexts(productT, 4);
    IUFreeTexts(newModelNameT, 1);
}

const char* LX200_10MICRON::getDefaultName() {
    return "10micron";
}

// Calls the base class first, then only fills this driver's properties. None of them reach a
// client here: updateProperties defines the alignment and refraction set, and getMountInfo defines
// the product texts.
bool LX200_10MICRON::initProperties() {
    LX200Generic::initProperties();
    const char* dev = getDeviceName();

    // These limits also gate what setRefraction will send, so -999.9 to 999.9 is the accepted
    // temperature range.
    IUFillNumber(&refractionModelTemperatureN[0], "TEMPERATURE", "Celsius", "%+6.1f", -999.9, 999.9, 0, 0.);
    IUFillNumberVector(&refractionModelTemperatureProperty, refractionModelTemperatureN, 1, dev,
                       "REFRACTION_MODEL_TEMPERATURE", "Temperature", ALIGNMENT_TAB, IP_RW, 60, STATE_IDLE);
    IUFillNumber(&refractionModelPressureN[0], "PRESSURE", "hPa", "%6.1f", 0.0, 9999.9, 0, 0.);
    IUFillNumberVector(&refractionModelPressureProperty, refractionModelPressureN, 1, dev,
                       "REFRACTION_MODEL_PRESSURE", "Pressure", ALIGNMENT_TAB, IP_RW, 60, STATE_IDLE);
    IUFillNumber(&modelCountN[0], "COUNT", "#", "%.0f", 0, 999, 0, 0);
    IUFillNumberVector(&modelCountProperty, modelCountN, 1, dev, "MODEL_COUNT", "Models", ALIGNMENT_TAB, IP_RO, 60,
                       STATE_IDLE);
    IUFillNumber(&alignmentPointsN[0], "COUNT", "#", "%.0f", 0, 100, 0, 0);
    IUFillNumberVector(&alignmentPointsProperty, alignmentPointsN, 1, dev, "ALIGNMENT_POINTS", "Points",
                       ALIGNMENT_TAB, IP_RO, 60, STATE_IDLE);
    // The switch order must match the steps table in ISNewSwitch, because the on-switch index
    // selects the controller command.
    IUFillSwitch(&alignmentStateS[0], "Idle", "Idle", SWITCH_ON);
    IUFillSwitch(&alignmentStateS[1], "Start", "Start new model", SWITCH_OFF);
    IUFillSwitch(&alignmentStateS[2], "End", "End new model", SWITCH_OFF);
    IUFillSwitch(&alignmentStateS[3], "Del", "Delete current model", SWITCH_OFF);
    IUFillSwitchVector(&alignmentStateProperty, alignmentStateS, 4, dev, "Alignment", "Alignment", ALIGNMENT_TAB,
                       IP_RW, ISR_1OFMANY, 60, STATE_IDLE);

    // The same four mount elements serve the read-only live point and the first four elements of
    // the full new point. ISNewNumber relies on index 3 being sidereal time and indices 4 and 5
    // being the solved position.
    auto fillMount = [](INumber* n) {
        IUFillNumber(&n[0], "MRA", "Mount RA (hh:mm:ss)", "%010.6m", 0, 24, 0, 0);
        IUFillNumber(&n[1], "MDEC", "Mount DEC (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
        IUFillNumber(&n[2], "MSIDE", "Pier Side (0=E 1=W)", "%.0f", 0, 1, 0, 0);
        IUFillNumber(&n[3], "SIDTIME", "Sidereal Time (hh:mm:ss)", "%010.6m", 0, 24, 0, 0);
    };
    auto fillSolved = [](INumber* n) {
        IUFillNumber(&n[0], "PRA", "Solved RA (hh:mm:ss)", "%010.6m", 0, 24, 0, 0);
        IUFillNumber(&n[1], "PDEC", "Solved DEC (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    };
    fillMount(minimalNewAlignmentPointRON);
    IUFillNumberVector(&minimalNewAlignmentPointROProperty, minimalNewAlignmentPointRON, 4, dev,
                       "MINIMAL_NEW_ALIGNMENT_POINT_RO", "Actual", ALIGNMENT_TAB, IP_RO, 60, STATE_IDLE);
    fillSolved(minimalNewAlignmentPointN);
    IUFillNumberVector(&minimalNewAlignmentPointProperty, minimalNewAlignmentPointN, 2, dev,
                       "MINIMAL_NEW_ALIGNMENT_POINT", "New Point", ALIGNMENT_TAB, IP_RW, 60, STATE_IDLE);
    fillMount(newAlignmentPointN);
    fillSolved(newAlignmentPointN + 4);
    IUFillNumberVector(&newAlignmentPointProperty, newAlignmentPointN, 6, dev, "NEW_ALIGNMENT_POINT", "New Point",
                       ALIGNMENT_TAB, IP_RW, 60, STATE_IDLE);
    // Step 1 lets clients edit the point count by whole points.
    IUFillNumber(&newAlignmentPointsN[0], "COUNT", "#", "%.0f", 0, 100, 1, 0);
    IUFillNumberVector(&newAlignmentPointsProperty, newAlignmentPointsN, 1, dev, "NEW_ALIGNMENT_POINTS",
                       "New Points", ALIGNMENT_TAB, IP_RO, 60, STATE_IDLE);
    IUFillText(&newModelNameT[0], "NAME", "Model Name", "newmodel");
    IUFillTextVector(&newModelNameProperty, newModelNameT, 1, dev, "NEW_MODEL_NAME", "New Name", ALIGNMENT_TAB,
                     IP_RW, 60, STATE_IDLE);

    // The product fields stay empty until getMountInfo reads them from the controller.
    IUFillText(&productT[0], "NAME", "Product Name", "");
    IUFillText(&productT[1], "CONTROL_BOX", "Control Box", "");
    IUFillText(&productT[2], "FIRMWARE_VERSION", "Firmware Version", "");
    IUFillText(&productT[3], "FIRMWARE_DATE", "Firmware Date", "");
    IUFillTextVector(&productInfoProperty, productT, 4, dev, "PRODUCT_INFO", "Product", PRODUCT_TAB, IP_RO, 60,
                     STATE_IDLE);
    return true;
}

// On connect, this defines the alignment, refraction and model-name properties. On disconnect, it
// deletes them and also the product info that getMountInfo defined. The base class is always
// updated last.
bool LX200_10MICRON::updateProperties() {
    INumberVectorProperty* numbers[] = {&refractionModelTemperatureProperty, &refractionModelPressureProperty,
                                        &modelCountProperty, &alignmentPointsProperty};
    INumberVectorProperty* points[] = {&minimalNewAlignmentPointROProperty, &minimalNewAlignmentPointProperty,
                                       &newAlignmentPointProperty, &newAlignmentPointsProperty};
    if (isConnected()) {
        for (auto* vp : numbers) defineNumber(vp);
        defineSwitch(&alignmentStateProperty);
        for (auto* vp : points) defineNumber(vp);
        defineText(&newModelNameProperty);
    } else {
        deleteProperty(productInfoProperty.name);
        for (auto* vp : numbers) deleteProperty(vp->name);
        deleteProperty(alignmentStateProperty.name);
        for (auto* vp : points) deleteProperty(vp->name);
        deleteProperty(newModelNameProperty.name);
    }
    return LX200Generic::updateProperties();
}

// Every later command in this file goes to mountFd, so it must be copied from portFd before
// anything else. In simulation no command is sent. If the ultra-precision command fails, returning
// false fails the connection.
bool LX200_10MICRON::Handshake() {
    mountFd = portFd;
    if (isSimulation()) {
        MOUNT_LOG(Logger::DBG_SESSION, "Simulate Connect.");
        return true;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Setting Ultra Precision Mode.");
    if (setCommandInt(mountFd, 2, "#:U") < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Failed to set Ultra Precision Mode.");
        return false;
    }
    return true;
}

// Queries the controller in a fixed sequence: product info, then alignment, then format check,
// then tracking frequency, refraction settings and model counts. Location and time are sent
// afterwards, in simulation too.
void LX200_10MICRON::getBasicData() {
    VERBOSE("<%s>", "getBasicData");
    if (!isSimulation()) {
        (void)getMountInfo();
        getAlignment();
        (void)checkLX200Format(mountFd);
        timeFormat = 0;

        double freq = 0;
        if (getTrackFreq(mountFd, &freq) < 0) {
            MOUNT_LOG(Logger::DBG_WARNING, "Failed to get tracking frequency from device.");
        } else {
            trackFreqN[0].value = freq;
            MOUNT_LOG(Logger::DBG_SESSION, "Tracking frequency is %.1f Hz", freq);
            IDSetNumber(&trackFreqProperty, nullptr);
        }
        // Unreadable values leave their elements as they are.
        char data[64] = "";
        // The same buffer and value are reused for both refraction reads. Each element is stored
        // only when its own query and parse both succeed.
        float value = 0;
        if (getCommandString(mountFd, data, "#:GRTMP#") == 0 && std::sscanf(data, "%f#", &value) == 1) {
            refractionModelTemperatureN[0].value = value;
            MOUNT_LOG(Logger::DBG_SESSION, "RefractionModelTemperature is %0+6.1f degrees C", value);
            IDSetNumber(&refractionModelTemperatureProperty, nullptr);
        }
        if (getCommandString(mountFd, data, "#:GRPRS#") == 0 && std::sscanf(data, "%f#", &value) == 1) {
            refractionModelPressureN[0].value = value;
            MOUNT_LOG(Logger::DBG_SESSION, "RefractionModelPressure is %06.1f hPa", value);
            IDSetNumber(&refractionModelPressureProperty, nullptr);
        }
        // count is reused for both queries. A failed query leaves its element and property
        // untouched.
        int count = 0;
        if (getCommandInt(mountFd, &count, "#:modelcnt#") == 0) {
            modelCountN[0].value = count;
            MOUNT_LOG(Logger::DBG_SESSION, "%d Alignment Models", count);
            IDSetNumber(&modelCountProperty, nullptr);
        }
        if (getCommandInt(mountFd, &count, "#:getalst#") == 0) {
            alignmentPointsN[0].value = count;
            MOUNT_LOG(Logger::DBG_SESSION, "%d Alignment Stars in active model", count);
            IDSetNumber(&alignmentPointsProperty, nullptr);
        }
    }
    (void)sendScopeLocation();
    (void)sendScopeTime();
}

// Compares the whole string, ignoring case, against three-letter names. "mar" gives 3 and "DEC"
// gives 12. A null pointer, "March" or any unknown text gives 0.
int LX200_10MICRON::monthToNumber(const char* monthName) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (monthName == nullptr) return 0;
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(monthName, months[i]) == 0) return i + 1;
    return 0;
}

// Sends five version queries and ignores their results. It saves whatever each buffer holds into
// the product texts, then defines the product property on every call. It always returns true.
bool LX200_10MICRON::getMountInfo() {
    char product[64] = "", box[64] = "", version[64] = "", date[64] = "", time[64] = "";
    (void)getCommandString(mountFd, product, "#:GVP#");
    (void)getCommandString(mountFd, box, "#:GVZ#");
    (void)getCommandString(mountFd, version, "#:GVN#");
    (void)getCommandString(mountFd, date, "#:GVD#");
    (void)getCommandString(mountFd, time, "#:GVT#");
    char month[64] = "";
    // dateText is built only when the month, a day of up to two digits and a year of up to four
    // digits all parse. The result is "year-month-dayT" followed by the time text, with the month
    // number taken from monthToNumber. Otherwise it stays empty.
    int day = 0, year = 0;
    char dateText[80] = "";
    // The month name is bounded by its buffer, whatever the controller sends.
    if (std::sscanf(date, "%63s %02d %04d", month, &day, &year) == 3)
        std::snprintf(dateText, sizeof dateText, "%04d-%02d-%02dT%s", year, monthToNumber(month), day, time);
    MOUNT_LOG(Logger::DBG_SESSION, "Product:%s Control box:%s Firmware:%s of %s", product, box, version, dateText);
    IUSaveText(&productT[0], product);
    IUSaveText(&productT[1], box);
    IUSaveText(&productT[2], version);
    IUSaveText(&productT[3], dateText);
    defineText(&productInfoProperty);
    return true;
}

// Polls the combined status: it writes "#:Ginfo#", reads up to '#', and drains any extra bytes. It
// then maps gstat to mountStatus and publishes position, pier side and the live alignment-point
// elements. Simulation runs mountSim instead.
bool LX200_10MICRON::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    int n = 0;
    if (tty_write_string(mountFd, "#:Ginfo#", &n) != TTY_OK) return false;
    char reply[GINFO_SIZE] = "";
    const int rc = tty_read_section(mountFd, reply, '#', getLX200Timeout(), &n);
    (void)tty_drain_input(mountFd);
    if (rc != TTY_OK) {
        VERBOSE("CMD <%s> failed (%d), %d bytes read", "#:Ginfo#", rc, n);
        return false;
    }
    reply[n] = '\0';
    VERBOSE("CMD <%s> RES <%s>", "#:Ginfo#", reply);
    // Parsing into a copy means fields missing from a short reply keep their last values. For
    // example, a reply with only RA and DEC keeps the old pier side and gstat.
    Ginfo next = ginfo;
    const int filled = std::sscanf(reply, "%g,%g,%c,%g,%g,%g,%d,%d#", &next.raJnow, &next.decJnow, &next.sideOfPier,
                                   &next.az, &next.alt, &next.jd, &next.gstat, &next.slewStatus);
    // A reply that fills no field is noise, not a position.
    if (filled < 1) return false;
    ginfo = next;

    // A previousGstat of -999 is treated as "no earlier reading", so the first poll logs an
    // initialisation rather than a change.
    if (ginfo.gstat != previousGstat) {
        if (previousGstat == -999)
            MOUNT_LOG(Logger::DBG_SESSION, "Gstat initialized at %d", ginfo.gstat);
        else
            MOUNT_LOG(Logger::DBG_SESSION, "Gstat changed from %d to %d", previousGstat, ginfo.gstat);
    }
    // An unlisted gstat returns false before pier side, previousGstat and the RA/DEC report are
    // updated, even though ginfo already holds the new reply.
    switch (ginfo.gstat) {
        case 0:
        case 3:
        case 9:
        case 10:
            mountStatus = MOUNT_TRACKING;
            break;
        case 1:
        case 7:
        case 8:
        case 11:
        case 98:
        case 99:
            mountStatus = MOUNT_IDLE;
            break;
        case 4:
        case 6:
            mountStatus = MOUNT_SLEWING;
            break;
        case 2:
            mountStatus = MOUNT_PARKING;
            break;
        // Parking is only confirmed here, when the controller reports gstat 5, because Park itself
        // does not wait for a reply.
        case 5:
            mountStatus = MOUNT_PARKED;
            if (!isParked()) SetParked(true);
            break;
        default:
            return false;
    }
    // Only 'E' or 'e' counts as east; any other character, including one never parsed, is treated
    // as west.
    const bool east = upper(ginfo.sideOfPier) == 'E';
    setPierSide(east ? SIDE_EAST : SIDE_WEST);
    previousGstat = ginfo.gstat;
    NewRaDec(ginfo.raJnow, ginfo.decJnow);

    // Sidereal time is read on each poll and kept for AddSyncPointHere; the query's result is not
    // checked.
    char data[64] = "";
    (void)getCommandString(mountFd, data, "#:GS#");
    (void)f_scansexa(data, &siderealTime);

    // Pier side is published as 0 for east and 1 for west, matching the element's label.
    minimalNewAlignmentPointRON[0].value = ginfo.raJnow;
    minimalNewAlignmentPointRON[1].value = ginfo.decJnow;
    minimalNewAlignmentPointRON[2].value = east ? 0 : 1;
    minimalNewAlignmentPointRON[3].value = siderealTime;
    IDSetNumber(&minimalNewAlignmentPointROProperty, nullptr);
    return true;
}

// Sends the park command without reading a reply and returns true if the write succeeded. Parked
// state is then set when a later poll reports gstat 5.
bool LX200_10MICRON::Park() {
    MOUNT_LOG(Logger::DBG_SESSION, "Parking.");
    if (isSimulation()) {
        // No port to write to: the simulated mount parks at once.
        SetParked(true);
        return true;
    }
    return setStandardProcedureWithoutRead(mountFd, "#:KA#") == 0;
}

// On real hardware, parked state is cleared only after the unpark command is written successfully.
bool LX200_10MICRON::UnPark() {
    MOUNT_LOG(Logger::DBG_SESSION, "Unparking.");
    if (!isSimulation() && setStandardProcedureWithoutRead(mountFd, "#:PO#") != 0) return false;
    SetParked(false);
    return true;
}

// Builds the command with the year first, then month and day, zero-padded to 4, 2 and 2 digits. It
// succeeds only if the controller's first reply byte is '1'.
bool LX200_10MICRON::setLocalDate(uint8_t days, uint8_t months, uint16_t years) {
    VERBOSE("<%s>", "setLocalDate");
    char command[32];
    std::snprintf(command, sizeof command, ":SC%04d-%02d-%02d#", years, months, days);
    return setStandardProcedureAndExpect(mountFd, command, "1") == 0;
}

// The format always shows a sign, one decimal and a width of 6. For example, 12.0 becomes
// "#:SRTMP+012.0#". Within the property's range the command fits the 16-byte buffer.
int LX200_10MICRON::SetRefractionModelTemperature(double temperature) {
    char command[16];
    std::snprintf(command, sizeof command, "#:SRTMP%0+6.1f#", temperature);
    return setStandardProcedure(mountFd, command);
}

// The value is zero-padded to width 6 with one decimal. For example, 950.4 becomes
// "#:SRPRS0950.4#", and 9999.9 still fits the buffer.
int LX200_10MICRON::SetRefractionModelPressure(double pressure) {
    char command[16];
    std::snprintf(command, sizeof command, "#:SRPRS%06.1f#", pressure);
    return setStandardProcedure(mountFd, command);
}

// For commands that send no reply: it writes, discards any input on success, and returns the raw
// tty code.
int LX200_10MICRON::setStandardProcedureWithoutRead(int fd, const char* command) {
    VERBOSE("CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    if (rc == TTY_OK) (void)tty_drain_input(fd);
    return rc;
}

// Input is drained before writing so a stale byte is not taken as the answer, and drained again
// afterwards. Only the first reply byte is compared, and only against expected[0]. A mismatch
// returns -1, and no byte read returns the tty code.
int LX200_10MICRON::setStandardProcedureAndExpect(int fd, const char* command, const char* expected) {
    VERBOSE("CMD <%s>", command);
    (void)tty_drain_input(fd);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    char reply = 0;
    rc = tty_read(fd, &reply, 1, getLX200Timeout(), &n);
    (void)tty_drain_input(fd);
    if (n < 1) return rc;
    if (reply == expected[0]) {
        VERBOSE("CMD <%s> successful.", command);
        return 0;
    }
    VERBOSE("CMD <%s> failed.", command);
    return -1;
}

// Reads up to maxLength bytes into response without terminating it, so the caller's buffer needs a
// spare zeroed byte. It returns 0 whenever at least one byte arrived, whatever the tty code.
int LX200_10MICRON::setStandardProcedureAndReturnResponse(int fd, const char* command, char* response,
                                                          int maxLength) {
    VERBOSE("CMD <%s>", command);
    (void)tty_drain_input(fd);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    rc = tty_read(fd, response, maxLength, getLX200Timeout(), &n);
    (void)tty_drain_input(fd);
    return n > 0 ? 0 : rc;
}

// Builds a "#:newalpt" command from sexagesimal mount and solved positions plus sidereal time,
// sends it, and reads back the controller's new point count. It returns 0 on success and 1 on any
// failure.
int LX200_10MICRON::AddSyncPoint(double mountRA, double mountDEC, double mountPierSide, double solvedRA,
                                 double solvedDEC, double siderealTime) {
    char mRA[32], mDEC[32], sRA[32], sDEC[32], sTime[32];
    fs_sexa(mRA, mountRA, 0, 36000);
    fs_sexa(mDEC, mountDEC, 0, 3600);
    fs_sexa(sRA, solvedRA, 0, 36000);
    fs_sexa(sDEC, solvedDEC, 0, 3600);
    fs_sexa(sTime, siderealTime, 0, 36000);
    // The pier side is truncated to int, so 0 or 0.7 gives 'E' and 1 gives 'W'.
    const char pier = static_cast<int>(mountPierSide) != 0 ? 'W' : 'E';
    char command[80];
    const int length =
        std::snprintf(command, sizeof command, "#:newalpt%s,%s,%c,%s,%s,%s#", mRA, mDEC, pier, sRA, sDEC, sTime);
    // A negative or truncated snprintf result means the command does not fit, so nothing is sent.
    if (length < 0 || length >= static_cast<int>(sizeof command)) {
        MOUNT_LOG(Logger::DBG_ERROR, "AddSyncPoint error");
        return 1;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "AddSyncPoint %s", command);

    char reply[POINT_REPLY + 1] = "";
    if (setStandardProcedureAndReturnResponse(mountFd, command, reply, POINT_REPLY) != 0 || reply[0] == 'E') {
        MOUNT_LOG(Logger::DBG_ERROR, "AddSyncPoint error");
        return 1;
    }
    // Cuts the reply to four characters, so at most three digits and '#' are scanned. For example,
    // "012#" gives 12 points.
    reply[4] = '\0';
    int points = 0;
    const int scanned = std::sscanf(reply, "%3d#", &points);
    if (scanned != 1) {
        MOUNT_LOG(Logger::DBG_ERROR, "AddSyncPoint response error %d", scanned);
        return 1;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "AddSyncPoint responded [%4s], there are now %d new alignment points", reply,
              points);
    newAlignmentPointsN[0].value = points;
    IDSetNumber(&newAlignmentPointsProperty, nullptr);
    return 0;
}

// Uses the position, pier side and sidereal time stored by the last successful ReadScopeStatus, so
// the point is only as fresh as that poll.
int LX200_10MICRON::AddSyncPointHere(double solvedRA, double solvedDEC) {
    return AddSyncPoint(ginfo.raJnow, ginfo.decJnow, upper(ginfo.sideOfPier) == 'E' ? 0 : 1, solvedRA, solvedDEC,
                        siderealTime);
}

// Handles only this device's alignment switch; everything else goes to the base class. The
// on-switch index picks a step, and index 0 sends no command. alignmentState records the index
// reached, and ISNewNumber accepts new points only while it is 1.
bool LX200_10MICRON::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!same(dev, getDeviceName()) || !same(name, alignmentStateProperty.name))
        return LX200Generic::ISNewSwitch(dev, name, states, names, n);
    if (IUUpdateSwitch(&alignmentStateProperty, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&alignmentStateProperty);
    struct Step {
        const char* command;
        const char* expected;
        const char* error;
        const char* done;
    } static const steps[] = {
        {nullptr, nullptr, nullptr, "Alignment state is IDLE"},
        {"#:newalig#", "V", "New alignment start error", "New Alignment started"},
        {"#:endalig#", "V", "New alignment end error", "New Alignment ended"},
        {"#:delalig#", "#", "Delete current alignment error", "Current Alignment deleted"},
    };
    // With no switch on, the index is negative; that case resets alignmentState to 0 and reports
    // an alert.
    if (index < 0 || index > 3) {
        alignmentStateProperty.s = STATE_ALERT;
        IDSetSwitch(&alignmentStateProperty, "Unknown alignment index %d", index);
        alignmentState = 0;
        return false;
    }
    const Step& step = steps[index];
    // On a failed command the switch stays as updated, but alignmentState keeps its earlier value.
    if (step.command && setStandardProcedureAndExpect(mountFd, step.command, step.expected) != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "%s", step.error);
        alignmentStateProperty.s = STATE_ALERT;
        IDSetSwitch(&alignmentStateProperty, nullptr);
        return false;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "%s", step.done);
    alignmentState = index;
    alignmentStateProperty.s = STATE_OK;
    IDSetSwitch(&alignmentStateProperty, nullptr);
    return true;
}

// Each incoming value is checked against element 0's range, since both refraction properties have
// a single element. The value is stored before the controller call, so after a send error the
// property holds the rejected value with an alert state. done is used as the format for that
// value.
bool LX200_10MICRON::setRefraction(INumberVectorProperty& vp, double values[], char* names[], int n,
                                   int (LX200_10MICRON::*set)(double), const char* done, const char* error) {
    // Values outside the element's range (or not numbers) never reach the controller.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i]) || values[i] < vp.np[0].min || values[i] > vp.np[0].max) {
            vp.s = STATE_ALERT;
            IDSetNumber(&vp, "%s: %g is outside %g to %g.", error, values[i], vp.np[0].min, vp.np[0].max);
            return false;
        }
    if (IUUpdateNumber(&vp, values, names, n) < 0) return false;
    if ((this->*set)(vp.np[0].value) != 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "%s", error);
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, nullptr);
        return false;
    }
    vp.s = STATE_OK;
    IDSetNumber(&vp, nullptr);
    MOUNT_LOG(Logger::DBG_SESSION, done, vp.np[0].value);
    return true;
}

// Routes this device's numbers by property name. Refraction settings go to the controller, while
// model count, the live point and the point count are only stored and republished. Alignment
// points are sent only after "Start new model".
bool LX200_10MICRON::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!same(dev, getDeviceName())) return LX200Generic::ISNewNumber(dev, name, values, names, n);
    if (same(name, refractionModelTemperatureProperty.name))
        return setRefraction(refractionModelTemperatureProperty, values, names, n,
                             &LX200_10MICRON::SetRefractionModelTemperature,
                             "RefractionModelTemperature set to %0+6.1f degrees C",
                             "SetRefractionModelTemperature error");
    if (same(name, refractionModelPressureProperty.name))
        return setRefraction(refractionModelPressureProperty, values, names, n,
                             &LX200_10MICRON::SetRefractionModelPressure, "RefractionModelPressure set to %06.1f hPa",
                             "SetRefractionModelPressure error");
    if (same(name, modelCountProperty.name)) {
        if (IUUpdateNumber(&modelCountProperty, values, names, n) < 0) return false;
        modelCountProperty.s = STATE_OK;
        IDSetNumber(&modelCountProperty, nullptr);
        MOUNT_LOG(Logger::DBG_SESSION, "ModelCount %d", static_cast<int>(modelCountN[0].value));
        return true;
    }
    if (same(name, minimalNewAlignmentPointROProperty.name)) {
        if (IUUpdateNumber(&minimalNewAlignmentPointROProperty, values, names, n) < 0) return false;
        minimalNewAlignmentPointROProperty.s = STATE_OK;
        IDSetNumber(&minimalNewAlignmentPointROProperty, nullptr);
        return true;
    }
    const bool minimal = same(name, minimalNewAlignmentPointProperty.name);
    if (minimal || same(name, newAlignmentPointProperty.name)) {
        if (alignmentState != 1) {
            MOUNT_LOG(Logger::DBG_ERROR, "Cannot add alignment points yet, need to start a new alignment first");
            return false;
        }
        INumberVectorProperty& vp = minimal ? minimalNewAlignmentPointProperty : newAlignmentPointProperty;
        if (IUUpdateNumber(&vp, values, names, n) < 0) return false;
        const INumber* p = vp.np;
        // The full point passes its elements as mount RA, DEC and side (0, 1, 2), solved RA and
        // DEC (4, 5) and sidereal time (3). The minimal point supplies only the solved position
        // and takes the rest from the last poll.
        const int rc = minimal ? AddSyncPointHere(p[0].value, p[1].value)
                               : AddSyncPoint(p[0].value, p[1].value, p[2].value, p[4].value, p[5].value, p[3].value);
        if (rc != 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "%s", minimal ? "AddSyncPointHere error" : "AddSyncPoint error");
            vp.s = STATE_ALERT;
            IDSetNumber(&vp, nullptr);
            return false;
        }
        vp.s = STATE_OK;
        IDSetNumber(&vp, nullptr);
        return true;
    }
    if (same(name, newAlignmentPointsProperty.name)) {
        if (IUUpdateNumber(&newAlignmentPointsProperty, values, names, n) < 0) return false;
        newAlignmentPointsProperty.s = STATE_OK;
        IDSetNumber(&newAlignmentPointsProperty, nullptr);
        MOUNT_LOG(Logger::DBG_SESSION, "New unnamed Model now has %d alignment points",
                  static_cast<int>(newAlignmentPointsN[0].value));
        return true;
    }
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

// Only stores and republishes the model name; no command is sent to the controller here.
bool LX200_10MICRON::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (same(dev, getDeviceName()) && same(name, newModelNameProperty.name)) {
        if (IUUpdateText(&newModelNameProperty, texts, names, n) < 0) return false;
        newModelNameProperty.s = STATE_OK;
        IDSetText(&newModelNameProperty, nullptr);
        MOUNT_LOG(Logger::DBG_SESSION, "Model saved with name %s", newModelNameT[0].text);
        return true;
    }
    return LX200Generic::ISNewText(dev, name, texts, names, n);
}
