// LX200Classic: the object library, maximum slew rate, elevation limits, and the park at a stored
// azimuth and altitude with its land-mode countdown.
#include "lx200classic.h"

#include <cmath>
#include <cstring>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"

// Tags each log line with this mount's device name, read at each call.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

constexpr const char* LIBRARY_TAB = "Library";
// The catalog codes the driver's selectSubCatalog and selectCatalogObject switch on: 0 star, 1
// deep sky, 6 Messier.
constexpr int CATALOG_STAR = 0, CATALOG_DEEP_SKY = 1, CATALOG_MESSIER = 6;
constexpr int MESSIER_INDEX = 6;       // of "Deep Sky Catalogs"
constexpr int PLANET_BASE = 900;       // the controller numbers the planets 901 to 909
// Sent straight to setAlignmentMode, whose command table is ordered like the unpark-mode switches.
constexpr int LAND_MODE = 2;           // index of "Land" among the alignment modes
constexpr int LAND_MODE_POLLS = 3;     // polls after a finished park before land mode
constexpr int TEXT_SIZE = 64;

// False when either side is null, so a missing name never matches.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// A client number the handler cuts to an integer: usable only when finite and within range.
bool inRange(double v, const INumber& n) {
    // NaN and infinities fail isfinite before the comparisons; with the object number's 1 to 1000,
    // 1000.5 is refused while 12.7 passes and is later cut to 12.
    return std::isfinite(v) && v >= n.min && v <= n.max;
}

}  // namespace

LX200Classic::LX200Classic() {
    setVersion(1, 1);
    IUFillText(&objectInfoT[0], "Info", "", "");
    // Star catalog, sub-catalog 0, matching the switches turned on in initProperties.
    currentCatalog = 0;
    currentSubCatalog = 0;
}

LX200Classic::~LX200Classic() {
    IUFreeTexts(objectInfoT, 1);
}

const char* LX200Classic::getDefaultName() {
    return "LX200 Classic";
}

bool LX200Classic::initProperties() {
    LX200Generic::initProperties();
    // Park positions are kept as azimuth and altitude and converted to RA/Dec only when parking or
    // unparking.
    SetParkDataType(PARKDATA_AZ_ALT);
    const char* dev = getDeviceName();

    IUFillTextVector(&objectInfoProperty, objectInfoT, 1, dev, "Object Info", "", MAIN_CONTROL_TAB, IP_RO, 0,
                     STATE_IDLE);

    IUFillSwitch(&starCatalogS[0], "Star", "", SWITCH_ON);
    IUFillSwitch(&starCatalogS[1], "SAO", "", SWITCH_OFF);
    IUFillSwitch(&starCatalogS[2], "GCVS", "", SWITCH_OFF);
    IUFillSwitchVector(&starCatalogProperty, starCatalogS, 3, dev, "Star Catalogs", "", LIBRARY_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);

    const char* deepSky[7] = {"NGC", "IC", "UGC", "Caldwell", "Arp", "Abell", "Messier"};
    for (int i = 0; i < 7; ++i) IUFillSwitch(&deepSkyCatalogS[i], deepSky[i], "", i == 0 ? SWITCH_ON : SWITCH_OFF);
    IUFillSwitchVector(&deepSkyCatalogProperty, deepSkyCatalogS, 7, dev, "Deep Sky Catalogs", "", LIBRARY_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    const char* planets[9] = {"Mercury", "Venus", "Moon", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"};
    IUFillSwitch(&solarSystemS[0], "Select", "Select item", SWITCH_ON);
    // Switch i (1 to 9) is named by the single digit i and labelled with planets[i - 1]; index 0,
    // "Select", stands for no planet.
    for (int i = 1; i <= 9; ++i) {
        const char number[2] = {static_cast<char>('0' + i), '\0'};
        IUFillSwitch(&solarSystemS[i], number, planets[i - 1], SWITCH_OFF);
    }
    IUFillSwitchVector(&solarSystemProperty, solarSystemS, 10, dev, "SOLAR_SYSTEM", "Solar System", LIBRARY_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillNumber(&objectNumberN[0], "ObjectN", "Number", "%+03f", 1, 1000, 1, 0);
    IUFillNumberVector(&objectNumberProperty, objectNumberN, 1, dev, "Object Number", "", LIBRARY_TAB, IP_RW, 0,
                       STATE_IDLE);

    IUFillNumber(&maxSlewRateN[0], "RATE", "Rate", "%.2f", 2, 9, 1, 9);
    IUFillNumberVector(&maxSlewRateProperty, maxSlewRateN, 1, dev, "TELESCOPE_MAX_SLEW_RATE", "Slew Rate",
                       MOTION_TAB, IP_RW, 0, STATE_IDLE);

    // Both limits start at 0; handleElevationLimit ignores any sent value outside -90 to 90.
    IUFillNumber(&elevationLimitN[0], "MIN_ALT", "Min Alt.", "%+.2f", -90, 90, 0, 0);
    IUFillNumber(&elevationLimitN[1], "MAX_ALT", "Max Alt", "%+.2f", -90, 90, 0, 0);
    IUFillNumberVector(&elevationLimitProperty, elevationLimitN, 2, dev, "TELESCOPE_ELEVATION_SLEW_LIMIT",
                       "Slew elevation Limit", MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);

    // Order matters: UnPark sends the index of the switch that is on as the alignment mode.
    IUFillSwitch(&unparkModeS[0], "Polar", "", SWITCH_ON);
    IUFillSwitch(&unparkModeS[1], "AltAz", "", SWITCH_OFF);
    IUFillSwitch(&unparkModeS[2], "Land", "", SWITCH_OFF);
    IUFillSwitchVector(&unparkModeProperty, unparkModeS, 3, dev, "Unpark Mode", "", SITE_TAB, IP_RW, ISR_1OFMANY,
                       0, STATE_IDLE);
    return true;
}

bool LX200Classic::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        defineNumber(&elevationLimitProperty);
        defineText(&objectInfoProperty);
        defineSwitch(&solarSystemProperty);
        defineSwitch(&starCatalogProperty);
        defineSwitch(&deepSkyCatalogProperty);
        defineNumber(&objectNumberProperty);
        defineNumber(&maxSlewRateProperty);
        defineSwitch(&unparkModeProperty);

        // The default park faces the pole: azimuth 0 with latitude 0 or above, 180 below, and
        // altitude equal to the latitude, e.g. latitude 48.2 gives Az 0, Alt 48.2.
        const double latitude = locationProperty.np[0].value;
        const double az = latitude >= 0 ? 0 : 180;
        // Park data that InitPark loads is kept; when it reports failure, the computed default
        // becomes the park position.
        if (!InitPark()) {
            SetAxis1Park(az);
            SetAxis2Park(latitude);
        }
        SetAxis1ParkDefault(az);
        SetAxis2ParkDefault(latitude);
    } else {
        deleteProperty(elevationLimitProperty.name);
        deleteProperty(objectInfoProperty.name);
        deleteProperty(solarSystemProperty.name);
        deleteProperty(starCatalogProperty.name);
        deleteProperty(deepSkyCatalogProperty.name);
        deleteProperty(objectNumberProperty.name);
        deleteProperty(maxSlewRateProperty.name);
        deleteProperty(unparkModeProperty.name);
    }
    return true;
}

bool LX200Classic::saveConfigItems(FILE* fp) {
    LX200Generic::saveConfigItems(fp);
    // Only these three of the class's own properties are written; catalog choices and the object
    // number are not saved here.
    IUSaveConfigNumber(fp, &maxSlewRateProperty);
    IUSaveConfigNumber(fp, &elevationLimitProperty);
    IUSaveConfigSwitch(fp, &unparkModeProperty);
    return true;
}

// ---- Numbers ----

bool LX200Classic::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (same(dev, getDeviceName())) {
        // Each handler reports its own errors and returns; other names for this device fall
        // through to the base class.
        if (same(name, objectNumberProperty.name)) return handleObjectNumber(values, names, n);
        if (same(name, maxSlewRateProperty.name)) return handleMaxSlewRate(values, names, n);
        if (same(name, elevationLimitProperty.name)) return handleElevationLimit(values, names, n);
    }
    return LX200Generic::ISNewNumber(dev, name, values, names, n);
}

bool LX200Classic::handleObjectNumber(double values[], char* names[], int n) {
    // All three checks come before any byte is sent: no value, a value under another name, or one
    // outside 1 to 1000 leaves the controller untouched.
    if (n < 1 || !same(names[0], objectNumberN[0].name) || !inRange(values[0], objectNumberN[0])) {
        objectNumberProperty.s = STATE_ALERT;
        IDSetNumber(&objectNumberProperty, "Object number refused: it must lie between %g and %g.",
                    objectNumberN[0].min, objectNumberN[0].max);
        return false;
    }
    const int number = static_cast<int>(values[0]);
    // Uses the catalog last chosen by the catalog handlers; an unknown code makes the driver
    // return -1 before sending.
    if (selectCatalogObject(portFd, currentCatalog, number) < 0) {
        objectNumberProperty.s = STATE_ALERT;
        IDSetNumber(&objectNumberProperty, "Failed to select catalog object.");
        return false;
    }
    // The selected object's position, not the mount's.
    (void)getCommandSexa(portFd, &targetRA, ":Gr#");
    (void)getCommandSexa(portFd, &targetDE, ":Gd#");
    objectNumberProperty.s = STATE_OK;
    IDSetNumber(&objectNumberProperty, "Object updated.");

    char info[TEXT_SIZE] = "";
    if (getCommandString(portFd, info, ":LI#") < 0) {
        IDMessage(getDeviceName(), "Getting object info failed.");
    } else {
        IUSaveText(&objectInfoT[0], info);
        IDSetText(&objectInfoProperty, nullptr);
    }
    // getCommandSexa writes only on success, so after a failed read above the goto heads for the
    // previous target.
    gotoSelection();
    return true;
}

void LX200Classic::gotoSelection() {
    // Past the framework's own request handling: its parked check is made here.
    if (refuseWhileParked("a goto")) return;
    (void)Goto(targetRA, targetDE);
}

bool LX200Classic::handleMaxSlewRate(double values[], char* names[], int n) {
    INumber& rate = maxSlewRateN[0];
    if (n < 1 || !same(names[0], rate.name) || !inRange(values[0], rate)) {
        maxSlewRateProperty.s = STATE_ALERT;
        IDSetNumber(&maxSlewRateProperty, "Maximum slew rate refused: it must lie between %g and %g.", rate.min,
                    rate.max);
        return false;
    }
    // The driver repeats its own range check, and the cast drops any fraction, so 4.9 is sent as
    // 4.
    if (setMaxSlewRate(portFd, static_cast<int>(values[0])) < 0) {
        maxSlewRateProperty.s = STATE_ALERT;
        IDSetNumber(&maxSlewRateProperty, "Error setting maximum slew rate.");
        return false;
    }
    // The property keeps its old value until the controller has accepted the new one.
    rate.value = values[0];
    maxSlewRateProperty.s = STATE_OK;
    IDSetNumber(&maxSlewRateProperty, nullptr);
    return true;
}

bool LX200Classic::handleElevationLimit(double values[], char* names[], int n) {
    double minimum = 0, maximum = 0;
    int counted = 0;
    for (int i = 0; i < n; ++i) {
        // The negated test also rejects NaN, which fails every comparison.
        if (!(values[i] >= -90 && values[i] <= 90)) continue;
        // Each accepted entry counts once, so two MIN_ALT entries also reach 2: the later one wins
        // and the maximum stays 0.
        if (same(names[i], elevationLimitN[0].name)) {
            minimum = values[i];
            ++counted;
        } else if (same(names[i], elevationLimitN[1].name)) {
            maximum = values[i];
            ++counted;
        }
    }
    if (counted != 2) {
        // A missing or out-of-range limit leaves the state idle rather than alert, with nothing
        // sent.
        elevationLimitProperty.s = STATE_IDLE;
        IDSetNumber(&elevationLimitProperty, "elevation limit missing or invalid.");
        return false;
    }
    // Limits are cut to whole degrees; the maximum's result is ignored, so only a refused minimum
    // reports an error.
    if (setMinElevationLimit(portFd, static_cast<int>(minimum)) < 0) {
        elevationLimitProperty.s = STATE_ALERT;
        IDSetNumber(&elevationLimitProperty, "Error setting elevation limit.");
        return false;
    }
    (void)setMaxElevationLimit(portFd, static_cast<int>(maximum));
    elevationLimitN[0].value = minimum;
    elevationLimitN[1].value = maximum;
    elevationLimitProperty.s = STATE_OK;
    IDSetNumber(&elevationLimitProperty, nullptr);
    return true;
}

// ---- Switches ----

bool LX200Classic::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (same(dev, getDeviceName())) {
        if (same(name, starCatalogProperty.name)) return handleStarCatalog(states, names, n);
        if (same(name, deepSkyCatalogProperty.name)) return handleDeepSkyCatalog(states, names, n);
        if (same(name, solarSystemProperty.name)) return handleSolarSystem(states, names, n);
        // Unpark mode has no controller command of its own: the choice is only stored and used by
        // the next UnPark.
        if (same(name, unparkModeProperty.name)) {
            if (IUUpdateSwitch(&unparkModeProperty, states, names, n) < 0) return false;
            unparkModeProperty.s = STATE_OK;
            IDSetSwitch(&unparkModeProperty, nullptr);
            return true;
        }
    }
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}

bool LX200Classic::handleStarCatalog(ISState* states, char* names[], int n) {
    // Clearing first lets IUUpdateSwitch leave only the client's choice on in this one-of-many
    // group.
    IUResetSwitch(&starCatalogProperty);
    if (IUUpdateSwitch(&starCatalogProperty, states, names, n) < 0) return false;
    // Set before the controller answers, so a refused selection still leaves the star catalog
    // current while currentSubCatalog keeps its old index.
    currentCatalog = CATALOG_STAR;
    const int index = IUFindOnSwitchIndex(&starCatalogProperty);
    // selectSubCatalog returns 1 on success and 0 on failure, not the usual 0 and -1.
    if (selectSubCatalog(portFd, CATALOG_STAR, index) == 0) {
        starCatalogProperty.s = STATE_IDLE;
        IDSetSwitch(&starCatalogProperty, "Catalog unavailable.");
        return false;
    }
    currentSubCatalog = index;
    starCatalogProperty.s = STATE_OK;
    IDSetSwitch(&starCatalogProperty, nullptr);
    return true;
}

bool LX200Classic::handleDeepSkyCatalog(ISState* states, char* names[], int n) {
    IUResetSwitch(&deepSkyCatalogProperty);
    if (IUUpdateSwitch(&deepSkyCatalogProperty, states, names, n) < 0) return false;
    const int index = IUFindOnSwitchIndex(&deepSkyCatalogProperty);
    // Messier is its own catalog code, for which the driver sends nothing and reports success; NGC
    // at index 0 instead sends ":LoD0#" in catalog 1.
    if (index == MESSIER_INDEX) {
        currentCatalog = CATALOG_MESSIER;
        deepSkyCatalogProperty.s = STATE_OK;
        IDSetSwitch(&deepSkyCatalogProperty, nullptr);
    } else {
        currentCatalog = CATALOG_DEEP_SKY;
    }
    if (selectSubCatalog(portFd, currentCatalog, index) == 0) {
        deepSkyCatalogProperty.s = STATE_IDLE;
        IDSetSwitch(&deepSkyCatalogProperty, "Catalog unavailable");
        return false;
    }
    currentSubCatalog = index;
    deepSkyCatalogProperty.s = STATE_OK;
    IDSetSwitch(&deepSkyCatalogProperty, nullptr);
    return true;
}

bool LX200Classic::handleSolarSystem(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&solarSystemProperty, states, names, n) < 0) return false;
    // Planets live in sub-catalog 0 of the star catalog, which is chosen first; Mars at index 4 is
    // then selected as object 904, and the results of both commands are ignored.
    const int index = IUFindOnSwitchIndex(&solarSystemProperty);
    // Index 0 ("Select") or no switch on only resets the state; nothing is sent and the mount does
    // not move.
    if (index <= 0) {
        solarSystemProperty.s = STATE_IDLE;
        IDSetSwitch(&solarSystemProperty, nullptr);
        return true;
    }
    (void)selectSubCatalog(portFd, CATALOG_STAR, 0);
    (void)selectCatalogObject(portFd, CATALOG_STAR, PLANET_BASE + index);
    objectNumberProperty.s = STATE_OK;
    solarSystemProperty.s = STATE_OK;
    char info[TEXT_SIZE] = "";
    // The info text is stored only on a good read; otherwise it keeps the previous object's.
    if (getCommandString(portFd, info, ":LI#") == 0) IUSaveText(&objectInfoT[0], info);
    IDSetNumber(&objectNumberProperty, "Object updated.");
    IDSetSwitch(&solarSystemProperty, nullptr);
    // Puts back the sub-catalog the user chose so later object numbers go to it; Messier has none
    // to restore.
    if (currentCatalog == CATALOG_STAR || currentCatalog == CATALOG_DEEP_SKY)
        (void)selectSubCatalog(portFd, currentCatalog, currentSubCatalog);
    (void)getCommandSexa(portFd, &targetRA, ":Gr#");
    (void)getCommandSexa(portFd, &targetDE, ":Gd#");
    // The two reads just above, made after the restore, give the planet's position as the goto
    // target.
    gotoSelection();
    return true;
}

// ---- Park ----

bool LX200Classic::Park() {
    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Parking to Az (%s) Alt (%s)...", azText, altText);

    double ra = 0, dec = 0;
    // Goto takes equatorial coordinates, so the stored Az/Alt is converted for the current time
    // and site.
    azAltToRaDecNow(az, alt, ra, dec);
    MOUNT_LOG(Logger::DBG_DEBUG, "Parking to RA (%f) DEC (%f)...", ra, dec);

    // Unparking restores the alignment the controller had when it parked.
    if (!isSimulation()) getAlignment();
    // Mirrors the current alignment into the unpark-mode switches, falling back to Polar when none
    // is on, and writes that choice to the config at once so UnPark can restore it.
    const int alignment = IUFindOnSwitchIndex(&alignmentProperty);
    IUResetSwitch(&unparkModeProperty);
    unparkModeS[alignment < 0 ? 0 : alignment].s = SWITCH_ON;
    unparkModeProperty.s = STATE_OK;
    IDSetSwitch(&unparkModeProperty, nullptr);
    saveConfig(true, unparkModeProperty.name);

    if (!Goto(ra, dec)) {
        parkProperty.s = STATE_ALERT;
        IDSetSwitch(&parkProperty, "Parking Failed.");
        return false;
    }
    // ReadScopeStatus below watches for this status changing to MOUNT_PARKED to start the
    // land-mode countdown.
    eqCoordsProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    MOUNT_LOG(Logger::DBG_SESSION, "Parking is in progress...");
    return true;
}

bool LX200Classic::UnPark() {
    if (!isSimulation()) {
        // No switch on falls back to 0, Polar.
        const int mode = IUFindOnSwitchIndex(&unparkModeProperty);
        if (setAlignmentMode(portFd, static_cast<unsigned>(mode < 0 ? 0 : mode)) < 0) {
            MOUNT_LOG(Logger::DBG_ERROR, "UnParking Failed.");
            alignmentProperty.s = STATE_ALERT;
            IDSetSwitch(&alignmentProperty, "Error setting alignment mode.");
            return false;
        }
        getAlignment();
    }

    const double az = GetAxis1Park(), alt = GetAxis2Park();
    char azText[TEXT_SIZE] = "", altText[TEXT_SIZE] = "";
    fs_sexa(azText, az, 2, 3600);
    fs_sexa(altText, alt, 2, 3600);
    MOUNT_LOG(Logger::DBG_DEBUG, "Syncing to parked coordinates Az (%s) Alt (%s)...", azText, altText);
    double ra = 0, dec = 0;
    azAltToRaDecNow(az, alt, ra, dec);

    // In simulation the converted position is taken as the current one and no command is sent.
    if (isSimulation()) {
        currentRA = ra;
        currentDE = dec;
        SetParked(false);
        return true;
    }
    // The park position is loaded as the target and then synced, so the controller takes it as
    // where the mount points.
    if (setObjectRA(portFd, ra) < 0 || setObjectDEC(portFd, dec) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting Unpark RA/Dec.");
        return false;
    }
    char reply[TEXT_SIZE] = "";
    // The global driver Sync, not this class's member; its reply needs the 64-byte buffer it
    // copies into.
    if (::Sync(portFd, reply) < 0) {
        MOUNT_LOG(Logger::DBG_WARNING, "Unpark Sync failed.");
        return false;
    }
    SetParked(false);
    return true;
}

bool LX200Classic::SetCurrentPark() {
    double az = 0, alt = 0;
    // Converts the mount's current RA/Dec for the current time into the Az/Alt the park data is
    // kept in.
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

bool LX200Classic::SetDefaultPark() {
    const double latitude = locationProperty.np[0].value;
    // Faces north (azimuth 0) for a positive latitude and south (180) otherwise, with altitude
    // equal to the latitude.
    SetAxis1Park(latitude > 0 ? 0 : 180);
    SetAxis2Park(latitude);
    return true;
}

bool LX200Classic::ReadScopeStatus() {
    // Taken before the base poll updates mountStatus, so a park finishing in this poll can be
    // seen.
    const TelescopeStatus before = mountStatus;
    // -1 means no countdown. After a park finishes on poll P the count is 3; polls P+1 and P+2
    // bring it to 2 and 1, and poll P+3 reaches 0 and sets land mode before its own status read,
    // provided the mount is still parked.
    if (landModeCountdown >= 0) {
        --landModeCountdown;
        // If the mount is no longer parked, the count stays at 0 and the next poll takes it to -1,
        // ending the countdown without a command.
        if (landModeCountdown == 0 && mountStatus == MOUNT_PARKED && !isSimulation()) {
            landModeCountdown = -1;
            if (setAlignmentMode(portFd, LAND_MODE) < 0) {
                MOUNT_LOG(Logger::DBG_ERROR, "Parking Failed.");
                alignmentProperty.s = STATE_ALERT;
                IDSetSwitch(&alignmentProperty, "Error setting alignment mode.");
                // A failed land-mode command ends this poll without the base status read.
                return false;
            }
            getAlignment();
            MOUNT_LOG(Logger::DBG_DEBUG, "Mount Land mode set. Parking completed.");
        }
    }
    const bool polled = LX200Generic::ReadScopeStatus();
    // Only in a real session and only for a poll that succeeded.
    if (polled && before == MOUNT_PARKING && mountStatus == MOUNT_PARKED && !isSimulation())
        landModeCountdown = LAND_MODE_POLLS;
    return polled;
}
