// LX200_OnStep: properties, connection-time set-up, the one-byte command exchange and the client
// settings of OnStep controllers.
#include "lx200_OnStep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

// Logs through the shared logger under this driver's device name; getDeviceName() is evaluated at
// each use, so the macro only works inside member functions.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Seconds sendOnStepCommand waits for its one-byte reply.
constexpr int ONE_BYTE_TIMEOUT_S = 3;
// Shared by every instance in the process; atomic so the test hook can change it while a command
// thread reads it without a data race.
std::atomic<int> oneByteTimeout{ONE_BYTE_TIMEOUT_S};

constexpr int SETTLE_MS = 100;  // between the two commands of a pair
// Count of slew-rate switches and the bound on accepted rate numbers; rates 0 to 9 keep ":R%d#" at
// one digit.
constexpr int SLEW_RATE_COUNT = 10;
// Count of output elements; handleOutputs ignores values beyond it.
constexpr int OUTPUT_COUNT = 10;
// Sentinel for configuration reads: writeStoredSite treats a value still equal to it as not found,
// and it lies outside every valid latitude or longitude.
constexpr double CONFIG_UNSET = -1000;
constexpr const char* WEATHER_GROUP = "Weather";

bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
// Substring test used to route whole families of names such as "FOCUS_" and "WEATHER_"; a null
// text never matches.
bool contains(const char* text, const char* part) {
    return text && std::strstr(text, part) != nullptr;
}

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A command formatted into a buffer of the given size; false when it would not fit.
[[nodiscard]] bool formatInto(char* out, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// vsnprintf returns the length the full text needs, so a negative result or one equal to or above
// size means it did not fit; e.g. ":R10#" needs 5 characters plus the terminator and fails in 5
// bytes.
bool formatInto(char* out, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool isOn(const ISwitch& s) {
    return s.s == SWITCH_ON;
}

}  // namespace

int LX200_OnStep::commandTimeout() {
    return oneByteTimeout.load();
}

// Changes the timeout for every instance, since the value is file-level.
void LX200_OnStep::setCommandTimeoutForTests(int seconds) {
    oneByteTimeout.store(seconds);
}

// The LX200 feature flags choose which generic properties and commands the base offers; the
// telescope capability also sets SLEW_RATE_COUNT rates to match the switches built in
// fillProperties.
LX200_OnStep::LX200_OnStep() : WeatherInterface(this) {
    setVersion(1, 9);
    lx200Features = LX200_FEATURE_TRACK_FREQ | LX200_FEATURE_ALIGNMENT | LX200_FEATURE_SITES |
                    LX200_FEATURE_PULSE_CMD | LX200_FEATURE_PRECISE_TRACK_FREQ;
    SetTelescopeCapability(mountCapability | 0x6C0, SLEW_RATE_COUNT);
    FocuserInterface::SetCapability(FOCUSER_CAN_ABS_MOVE | FOCUSER_CAN_REL_MOVE | FOCUSER_CAN_ABORT);
}

// Frees the strings held by the text elements; the counts match the arrays filled in
// fillProperties.
LX200_OnStep::~LX200_OnStep() {
    IUFreeTexts(objectInfoT, 1);
    IUFreeTexts(versionT, 4);
    IUFreeTexts(alignProcessT, 8);
    IUFreeTexts(alignErrT, 2);
    IUFreeTexts(onStepStatusT, 9);
}

const char* LX200_OnStep::getDefaultName() {
    return "LX200 OnStep";
}

// Reports success without reading; the weather values are read on every status poll by readWeather
// instead.
IPState LX200_OnStep::refreshWeather() {
    return STATE_OK;
}

// ---------------------------------------------------------------------------------------------
// Properties

bool LX200_OnStep::initProperties() {
    // Base and interface properties come first, because the focuser ranges below edit vectors that
    // FocuserInterface::initProperties creates.
    LX200Telescope::initProperties();
    FocuserInterface::initProperties(FOCUS_TAB);
    WeatherInterface::initProperties(WEATHER_GROUP, WEATHER_GROUP);
    // Park positions are kept as RA and Dec, which SetCurrentPark fills from currentRA and
    // currentDE.
    SetParkDataType(PARKDATA_RA_DEC);

    // Starting ranges only; once connected, OSUpdateFocuser replaces the absolute minimum and
    // maximum with the controller's values.
    focusAbsPosProperty.np[0].min = 0;
    focusAbsPosProperty.np[0].max = 60000;
    focusAbsPosProperty.np[0].step = 10;
    focusAbsPosProperty.np[0].value = 0;
    focusRelPosProperty.np[0].min = 0;
    focusRelPosProperty.np[0].max = 30000;
    focusRelPosProperty.np[0].step = 10;
    focusRelPosProperty.np[0].value = 0;

    fillProperties(getDeviceName());

    // Registered so readWeather's setParameterValue calls find these names; temperature is the
    // parameter marked critical for the weather status.
    addParameter("WEATHER_TEMPERATURE", "Temperature (C)", -40, 85, 15);
    addParameter("WEATHER_HUMIDITY", "Humidity %", 0, 100, 15);
    addParameter("WEATHER_BAROMETER", "Pressure (hPa)", 0, 1500, 15);
    addParameter("WEATHER_DEWPOINT", "Dew Point (C)", 0, 100, 15);
    setCriticalParameter("WEATHER_TEMPERATURE");

    addAuxControls();
    // Adds the focuser and weather bits so clients see both interfaces on this device.
    setDriverInterface(getDriverInterface() | ZANT::FOCUSER_INTERFACE | ZANT::WEATHER_INTERFACE);
    return true;
}

void LX200_OnStep::fillProperties(const char* dev) {
    // Momentary buttons: handleReticle turns the pressed element off again after sending.
    IUFillSwitch(&reticleS[0], "PLUS", "Light", SWITCH_OFF);
    IUFillSwitch(&reticleS[1], "MOINS", "Dark", SWITCH_OFF);
    IUFillSwitchVector(&reticleProperty, reticleS, 2, dev, "RETICULE_BRIGHTNESS", "Reticule +/-",
                       MAIN_CONTROL_TAB, IP_RW, ISR_ATMOST1, 60, STATE_IDLE);

    // Defaults and display bounds only; handleElevationLimits accepts the narrower ranges -30 to
    // 30 and 60 to 90.
    IUFillNumber(&elevationLimitN[0], "minAlt", "Elev Min", "%+03f", -90.0, 90.0, 1.0, -30.0);
    IUFillNumber(&elevationLimitN[1], "maxAlt", "Elev Max", "%+03f", -90.0, 90.0, 1.0, 89.0);
    IUFillNumberVector(&elevationLimitProperty, elevationLimitN, 2, dev, "Slew elevation Limit", "",
                       MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);

    IUFillText(&objectInfoT[0], "Info", "", "");
    IUFillTextVector(&objectInfoProperty, objectInfoT, 1, dev, "Object Info", "", MAIN_CONTROL_TAB, IP_RO, 0,
                     STATE_IDLE);

    static const char* const rateLabels[SLEW_RATE_COUNT] = {"0.25x", "0.5x", "1x",  "2x",       "4x",
                                                            "8x",    "24x",  "48x", "Half-Max", "Max"};
    // Element names "0" to "9" are the indices handleSlewRate sends in ":R<n>#"; element 5 ("8x")
    // starts on.
    for (int i = 0; i < SLEW_RATE_COUNT; ++i) {
        char name[4];
        std::snprintf(name, sizeof name, "%d", i);
        IUFillSwitch(&slewRateS[i], name, rateLabels[i], i == 5 ? SWITCH_ON : SWITCH_OFF);
    }
    IUFillSwitchVector(&slewRateProperty, slewRateS, SLEW_RATE_COUNT, dev, "TELESCOPE_SLEW_RATE", "Slew Rate",
                       MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    // Same range as the slew-rate indices; handleMaxSlewRate also refuses fractional values.
    IUFillNumber(&maxSlewRateN[0], "maxSlew", "Rate", "%f", 0.0, 9.0, 1.0, 5.0);
    IUFillNumberVector(&maxSlewRateProperty, maxSlewRateN, 1, dev, "Max slew Rate", "", MOTION_TAB, IP_RW, 0,
                       STATE_IDLE);

    IUFillSwitch(&trackCompS[0], "1", "Full Compensation", SWITCH_OFF);
    IUFillSwitch(&trackCompS[1], "2", "Refraction", SWITCH_OFF);
    IUFillSwitch(&trackCompS[2], "3", "Off", SWITCH_ON);
    IUFillSwitchVector(&trackCompProperty, trackCompS, 3, dev, "Compensation", "Compensation Tracking",
                       MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&trackAxisS[0], "1", "Single Axis", SWITCH_OFF);
    IUFillSwitch(&trackAxisS[1], "2", "Dual Axis", SWITCH_OFF);
    IUFillSwitchVector(&trackAxisProperty, trackAxisS, 2, dev, "Multi-Axis", "Multi-Axis Tracking",
                       MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillNumber(&backlashN[0], "Backlash DEC", "DE", "%g", 0, 999, 1, 15);
    IUFillNumber(&backlashN[1], "Backlash RA", "RA", "%g", 0, 999, 1, 15);
    IUFillNumberVector(&backlashProperty, backlashN, 2, dev, "Backlash", "", MOTION_TAB, IP_RW, 0,
                       STATE_IDLE);

    // Read-only: readSettings fills both elements with the single value read from ":GX90#".
    IUFillNumber(&guideRateN[0], "GUIDE_RATE_WE", "W/E Rate", "%g", 0, 1, 0.25, 0.5);
    IUFillNumber(&guideRateN[1], "GUIDE_RATE_NS", "N/S Rate", "%g", 0, 1, 0.25, 0.5);
    IUFillNumberVector(&guideRateProperty, guideRateN, 2, dev, "GUIDE_RATE", "Guiding Rate", MOTION_TAB,
                       IP_RO, 0, STATE_IDLE);

    IUFillSwitch(&autoFlipS[0], "1", "AutoFlip: OFF", SWITCH_OFF);
    IUFillSwitch(&autoFlipS[1], "2", "AutoFlip: ON", SWITCH_OFF);
    IUFillSwitchVector(&autoFlipProperty, autoFlipS, 2, dev, "AutoFlip", "Meridian Auto Flip", MOTION_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&homePauseS[0], "1", "HomePause: OFF", SWITCH_OFF);
    IUFillSwitch(&homePauseS[1], "2", "HomePause: ON", SWITCH_OFF);
    IUFillSwitch(&homePauseS[2], "3", "HomePause: Continue", SWITCH_OFF);
    IUFillSwitchVector(&homePauseProperty, homePauseS, 3, dev, "HomePause", "Pause at Home", MOTION_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&frequencyAdjustS[0], "1", "Frequency -", SWITCH_OFF);
    IUFillSwitch(&frequencyAdjustS[1], "2", "Frequency +", SWITCH_OFF);
    IUFillSwitch(&frequencyAdjustS[2], "3", "Reset Sidereal Frequency", SWITCH_OFF);
    IUFillSwitchVector(&frequencyAdjustProperty, frequencyAdjustS, 3, dev, "FrequencyAdjust",
                       "Frequency Adjust", MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&preferredPierSideS[0], "1", "West", SWITCH_OFF);
    IUFillSwitch(&preferredPierSideS[1], "2", "East", SWITCH_OFF);
    IUFillSwitch(&preferredPierSideS[2], "3", "Best", SWITCH_OFF);
    IUFillSwitchVector(&preferredPierSideProperty, preferredPierSideS, 3, dev, "Preferred Pier Side",
                       "Preferred Pier Side", MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

    IUFillNumber(&minutesPastMeridianN[0], "East", "East", "%g", 0, 180, 1, 30);
    IUFillNumber(&minutesPastMeridianN[1], "West", "West", "%g", 0, 180, 1, 30);
    IUFillNumberVector(&minutesPastMeridianProperty, minutesPastMeridianN, 2, dev, "Minutes Past Meridian",
                       "Minutes Past Meridian", MOTION_TAB, IP_RW, 0, STATE_IDLE);

    // Both elements act as buttons: handleHome turns the pressed one off after sending its
    // command.
    IUFillSwitch(&setHomeS[0], "RETURN_HOME", "Return  Home", SWITCH_OFF);
    IUFillSwitch(&setHomeS[1], "AT_HOME", "At Home (Reset)", SWITCH_OFF);
    IUFillSwitchVector(&setHomeProperty, setHomeS, 2, dev, "HOME_INIT", "Homing", SITE_TAB, IP_RW,
                       ISR_ATMOST1, 60, STATE_IDLE);

    IUFillSwitch(&focus1RateS[0], "Focus1_0", "Zero", SWITCH_OFF);
    IUFillSwitch(&focus1RateS[1], "Focus1_2", "Mid", SWITCH_OFF);
    IUFillSwitchVector(&focus1RateProperty, focus1RateS, 2, dev, "Foc1Rate", "Initialize", FOCUS_TAB, IP_RW,
                       ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&focus2MotionS[0], "Focus2_In", "In", SWITCH_OFF);
    IUFillSwitch(&focus2MotionS[1], "Focus2_Out", "Out", SWITCH_OFF);
    IUFillSwitch(&focus2MotionS[2], "Focus2_Stop", "Stop", SWITCH_OFF);
    IUFillSwitchVector(&focus2MotionProperty, focus2MotionS, 3, dev, "Foc2Mot", "Foc 2 Motion", FOCUS_TAB,
                       IP_RW, ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&focus2RateS[0], "Focus2_1", "min", SWITCH_OFF);
    IUFillSwitch(&focus2RateS[1], "Focus2_2", "0.01", SWITCH_OFF);
    IUFillSwitch(&focus2RateS[2], "Focus2_3", "0.1", SWITCH_OFF);
    IUFillSwitch(&focus2RateS[3], "Focus2_4", "1", SWITCH_OFF);
    IUFillSwitchVector(&focus2RateProperty, focus2RateS, 4, dev, "Foc2Rate", "Foc 2 Rates", FOCUS_TAB, IP_RW,
                       ISR_ATMOST1, 0, STATE_IDLE);

    IUFillNumber(&focus2TargetN[0], "FocusTarget2", "Abs Pos", "%g", -25000, 25000, 1, 0);
    IUFillNumberVector(&focus2TargetProperty, focus2TargetN, 1, dev, "Foc2Targ", "Foc 2 Target", FOCUS_TAB,
                       IP_RW, 0, STATE_IDLE);

    IUFillText(&versionT[0], "Date", "", "");
    IUFillText(&versionT[1], "Time", "", "");
    IUFillText(&versionT[2], "Number", "", "");
    IUFillText(&versionT[3], "Name", "", "");
    IUFillTextVector(&versionProperty, versionT, 4, dev, "Firmware Info", "", "Firmware data", IP_RO, 0,
                     STATE_IDLE);

    // The order matches the indices PECStatus switches on: 0 off, 1 playing ('P'), 2 recording
    // ('R'), 3 will play ('p'), 4 will record ('r').
    const char* const pecStates[5] = {"OFF", "Playing", "Recording", "Will Play", "Will Record"};
    for (int i = 0; i < 5; ++i) IUFillSwitch(&pecStatusS[i], pecStates[i], pecStates[i], SWITCH_OFF);
    IUFillSwitchVector(&pecStatusProperty, pecStatusS, 5, dev, "PEC Status", "PEC Status", "PEC", IP_RO,
                       ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&pecIndexS[0], "Not Detected", "Not Detected", SWITCH_ON);
    IUFillSwitch(&pecIndexS[1], "Detected", "Detected", SWITCH_OFF);
    IUFillSwitchVector(&pecIndexProperty, pecIndexS, 2, dev, "PEC Index Detect", "PEC Index", "PEC", IP_RO,
                       ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&pecOperationS[0], "Clear", "Clear", SWITCH_OFF);
    IUFillSwitch(&pecOperationS[1], "Record", "Record", SWITCH_OFF);
    IUFillSwitch(&pecOperationS[2], "Write to EEPROM", "Write to EEPROM", SWITCH_OFF);
    IUFillSwitchVector(&pecOperationProperty, pecOperationS, 3, dev, "PEC Operations", "PEC Recording", "PEC",
                       IP_RW, ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&pecFileS[0], "Read", "Read PEC to FILE****", SWITCH_OFF);
    IUFillSwitch(&pecFileS[1], "Write", "Write PEC from FILE***", SWITCH_OFF);
    IUFillSwitchVector(&pecFileProperty, pecFileS, 2, dev, "PEC File", "PEC File", "PEC", IP_RW, ISR_ATMOST1,
                       0, STATE_IDLE);

    // Element i means i+1 stars; handleNewAlignStar passes the on-index plus one to
    // AlignStartGeometric, so the default element 2 starts a three-star alignment.
    for (int i = 0; i < 9; ++i) {
        char name[4], label[16];
        std::snprintf(name, sizeof name, "%d", i + 1);
        std::snprintf(label, sizeof label, i == 0 ? "%d Star" : "%d Stars", i + 1);
        IUFillSwitch(&alignStarsS[i], name, label, i == 2 ? SWITCH_ON : SWITCH_OFF);
    }
    IUFillSwitchVector(&alignStarsProperty, alignStarsS, 9, dev, "AlignStars",
                       "Align using some stars, Alpha only", "Align", IP_RW, ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&newAlignStarS[0], "0", "Start Align", SWITCH_OFF);
    IUFillSwitch(&newAlignStarS[1], "1", "Issue Align", SWITCH_OFF);
    IUFillSwitchVector(&newAlignStarProperty, newAlignStarS, 2, dev, "NewAlignStar",
                       "Align using up to 6 stars, Alpha only", "Align", IP_RW, ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&newAlignStar2S[0], "0", "Write Align to NVRAM/Flash", SWITCH_OFF);
    IUFillSwitchVector(&newAlignStar2Property, newAlignStar2S, 1, dev, "NewAlignStar2", "NVRAM", "Align",
                       IP_RW, ISR_ATMOST1, 0, STATE_IDLE);

    IUFillSwitch(&alignMPS[0], "0", "Instructions", SWITCH_OFF);
    IUFillSwitch(&alignMPS[1], "1", "Refine Polar Align (manually)", SWITCH_OFF);
    IUFillSwitchVector(&alignMPProperty, alignMPS, 2, dev, "AlignMP", "Polar Correction, See info box",
                       "Align", IP_RW, ISR_ATMOST1, 0, STATE_IDLE);

    // Rows 0 to 3 are rewritten by AlignStartGeometric, AlignWrite and AlignDone; rows 4 to 7 by
    // UpdateAlignStatus.
    IUFillText(&alignProcessT[0], "0", "Align Process Status", "Align not started");
    IUFillText(&alignProcessT[1], "1", "1. Manual Process", "Point towards the NCP");
    IUFillText(&alignProcessT[2], "2", "2. Plate Solver Process", "Point towards the NCP");
    IUFillText(&alignProcessT[3], "3", "Manual Action after 1", "Press 'Start Align'");
    IUFillText(&alignProcessT[4], "4", "Current Status", "Not Updated");
    IUFillText(&alignProcessT[5], "5", "Max Stars", "Not Updated");
    IUFillText(&alignProcessT[6], "6", "Current Star", "Not Updated");
    IUFillText(&alignProcessT[7], "7", "# of Align Stars", "Not Updated");
    IUFillTextVector(&alignProcessProperty, alignProcessT, 8, dev, "NAlign Process", "", "Align", IP_RO, 0,
                     STATE_IDLE);

    IUFillText(&alignErrT[0], "0", "EQ Polar Error Alt", "Available once Aligned");
    IUFillText(&alignErrT[1], "1", "EQ Polar Error Az", "Available once Aligned");
    IUFillTextVector(&alignErrProperty, alignErrT, 2, dev, "ErrAlign Process", "", "Align", IP_RO, 0,
                     STATE_IDLE);

    // name[16] holds up to "Output 9"; element i is always sent to output i.
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Output %d", i);
        IUFillNumber(&outputsN[i], name, name, "%g", 0, 255, 1, 0);
    }
    // Write-only and OK from the start; element values hold the last level sent, which
    // handleOutputs compares to skip repeats.
    IUFillNumberVector(&outputsProperty, outputsN, OUTPUT_COUNT, dev, "Outputs", "Outputs", "Outputs", IP_WO,
                       60, STATE_OK);

    // Row indices used by showStatus: 0 raw ":GU#" reply, 1 motion, 2 compensation, 3 park and
    // home, 4 PEC, 5 time sync, 6 mount type, 7 error, 8 axis tracking.
    const char* const statusNames[9] = {":GU# return", "Tracking", "Refractoring",
                                        "Park",        "Pec",      "TimeSync",
                                        "Mount Type",  "Error",    "Multi-Axis Tracking"};
    for (int i = 0; i < 9; ++i) IUFillText(&onStepStatusT[i], statusNames[i], "", "");
    IUFillTextVector(&onStepStatusProperty, onStepStatusT, 9, dev, "OnStep Status", "", "ONStep Status",
                     IP_RO, 0, STATE_OK);

    // Bounds here repeat the ranges ISNewNumber passes to handleWeatherSetting; the two must
    // change together.
    IUFillNumber(&setTemperatureN[0], "Set Temperature (C)", "C", "%4.2f", -100, 100, 1, 10);
    IUFillNumberVector(&setTemperatureProperty, setTemperatureN, 1, dev, "Set Temperature (C)", "",
                       WEATHER_GROUP, IP_RW, 0, STATE_IDLE);
    IUFillNumber(&setHumidityN[0], "Set Relative Humidity (%)", "%", "%5.2f", 0, 100, 1, 70);
    IUFillNumberVector(&setHumidityProperty, setHumidityN, 1, dev, "Set Relative Humidity (%)", "",
                       WEATHER_GROUP, IP_RW, 0, STATE_IDLE);
    IUFillNumber(&setPressureN[0], "Set Pressure (hPa)", "hPa", "%4f", 500, 1500, 1, 1010);
    IUFillNumberVector(&setPressureProperty, setPressureN, 1, dev, "Set Pressure (hPa)", "", WEATHER_GROUP,
                       IP_RW, 0, STATE_IDLE);
    IUFillNumber(&setAltitudeN[0], "Set Altitude (m)", "m", "%4f", 0, 20000, 1, 110);
    IUFillNumberVector(&setAltitudeProperty, setAltitudeN, 1, dev, "Set Altitude (m)", "", WEATHER_GROUP,
                       IP_RW, 0, STATE_IDLE);
}

void LX200_OnStep::ISGetProperties(const char* dev) {
    // A null device means all devices, so only a request for some other device is ignored.
    if (dev && !same(dev, getDeviceName())) return;
    LX200Telescope::ISGetProperties(dev);
}

bool LX200_OnStep::updateProperties() {
    // The base and both interfaces define or delete their own properties before this class adds
    // its connected set.
    LX200Telescope::updateProperties();
    FocuserInterface::updateProperties();
    WeatherInterface::updateProperties();
    if (isConnected()) {
        defineConnectedProperties();
        // Park set-up and the stored site are sent only once connected, since both may write to
        // the controller.
        setUpPark();
        writeStoredSite();
    } else {
        deleteConnectedProperties();
    }
    return true;
}

void LX200_OnStep::defineConnectedProperties() {
    defineSwitch(&reticleProperty);
    defineNumber(&elevationLimitProperty);
    defineText(&objectInfoProperty);
    defineText(&onStepStatusProperty);
    defineNumber(&maxSlewRateProperty);
    defineSwitch(&trackCompProperty);
    defineSwitch(&trackAxisProperty);
    defineNumber(&backlashProperty);
    defineNumber(&guideRateProperty);
    defineSwitch(&autoFlipProperty);
    defineSwitch(&homePauseProperty);
    defineSwitch(&frequencyAdjustProperty);
    defineSwitch(&preferredPierSideProperty);
    defineNumber(&minutesPastMeridianProperty);
    defineSwitch(&parkOptionProperty);
    defineSwitch(&setHomeProperty);

    // Focusers are probed on the line; a simulated mount has none and no port to ask.
    if (!isSimulation() && !sendOnStepCommand(":FA#")) {
        // An accepted ":FA#" (a false return) means a first focuser answered; the flag also gates
        // the reads in OSUpdateFocuser.
        focuser1Present = true;
        defineSwitch(&focus1RateProperty);
    }
    if (!isSimulation() && !sendOnStepCommand(":fA#")) {
        focuser2Present = true;
        defineSwitch(&focus2MotionProperty);
        defineSwitch(&focus2RateProperty);
        defineNumber(&focus2TargetProperty);
    }

    defineText(&versionProperty);
    defineSwitch(&pecStatusProperty);
    defineSwitch(&pecIndexProperty);
    defineSwitch(&pecOperationProperty);
    defineSwitch(&pecFileProperty);
    defineSwitch(&alignStarsProperty);
    defineSwitch(&newAlignStarProperty);
    defineSwitch(&newAlignStar2Property);
    defineText(&alignProcessProperty);
    defineText(&alignErrProperty);
    defineSwitch(&alignMPProperty);
    defineNumber(&outputsProperty);
    defineNumber(&setTemperatureProperty);
    defineNumber(&setPressureProperty);
    defineNumber(&setHumidityProperty);
    defineNumber(&setAltitudeProperty);
}

void LX200_OnStep::deleteConnectedProperties() {
    // Every connected property is deleted, including focuser vectors that may never have been
    // defined; the list must stay in step with defineConnectedProperties.
    for (const char* name : {reticleProperty.name,           elevationLimitProperty.name,
                             objectInfoProperty.name,        onStepStatusProperty.name,
                             maxSlewRateProperty.name,       trackCompProperty.name,
                             trackAxisProperty.name,         backlashProperty.name,
                             guideRateProperty.name,         autoFlipProperty.name,
                             homePauseProperty.name,         frequencyAdjustProperty.name,
                             preferredPierSideProperty.name, minutesPastMeridianProperty.name,
                             parkOptionProperty.name,        setHomeProperty.name,
                             focus1RateProperty.name,        focus2MotionProperty.name,
                             focus2RateProperty.name,        focus2TargetProperty.name,
                             versionProperty.name,           pecStatusProperty.name,
                             pecIndexProperty.name,          pecOperationProperty.name,
                             pecFileProperty.name,           alignStarsProperty.name,
                             newAlignStarProperty.name,      newAlignStar2Property.name,
                             alignProcessProperty.name,      alignErrProperty.name,
                             alignMPProperty.name,           outputsProperty.name,
                             setTemperatureProperty.name,    setPressureProperty.name,
                             setHumidityProperty.name,       setAltitudeProperty.name})
        deleteProperty(name);
}

void LX200_OnStep::setUpPark() {
    // Latitude falls back to 0 when the location vector has no elements; a southern site parks
    // axis 1 at 180, else 0, and axis 2 at the latitude, e.g. -33.9 gives 180 and -33.9.
    const double latitude = locationProperty.np ? locationProperty.np[0].value : 0;
    const double axis1 = latitude >= 0 ? 0 : 180;
    // InitPark loads saved park data; only when that fails do the computed positions become the
    // current park, while the defaults are set in both cases.
    if (!InitPark()) {
        SetAxis1Park(axis1);
        SetAxis2Park(latitude);
    }
    SetAxis1ParkDefault(axis1);
    SetAxis2ParkDefault(latitude);
}

// The site saved in the configuration goes to the controller, but only a whole one.
void LX200_OnStep::writeStoredSite() {
    // Both start at the sentinel, so a key missing from the configuration leaves it and nothing is
    // sent; elevation goes out as 0.
    double longitude = CONFIG_UNSET, latitude = CONFIG_UNSET;
    (void)IUGetConfigNumber(getDeviceName(), "GEOGRAPHIC_COORD", "LONG", &longitude);
    (void)IUGetConfigNumber(getDeviceName(), "GEOGRAPHIC_COORD", "LAT", &latitude);
    if (longitude != CONFIG_UNSET && latitude != CONFIG_UNSET) updateLocation(latitude, longitude, 0);
}

void LX200_OnStep::getBasicData() {
    LX200Telescope::getBasicData();
    if (isSimulation()) return;
    // Firmware date, time, number and name, in the order of versionT.
    const char* const commands[4] = {":GVD#", ":GVT#", ":GVN#", ":GVP#"};
    for (int i = 0; i < 4; ++i) {
        char reply[64] = "";
        // A failed read shows as an empty text.
        if (getCommandString(portFd, reply, commands[i]) != 0) reply[0] = '\0';
        IUSaveText(&versionT[i], reply);
    }
    IDSetText(&versionProperty, nullptr);
    // InitPark runs again here only to report whether saved park data loads.
    if (InitPark())
        MOUNT_LOG(Logger::DBG_SESSION, "=============== Parkdata loaded");
    else
        MOUNT_LOG(Logger::DBG_SESSION, "=============== Parkdata Load Failed");
}

// ---------------------------------------------------------------------------------------------
// Command exchange

bool LX200_OnStep::sendOnStepCommand(const char* cmd) {
    // Returns true for a refusal: a '0' reply, a failed write, or a read error or timeout; any
    // other byte returns false. Draining before the write ties the byte read to this command,
    // draining after drops the rest of a longer reply.
    MOUNT_LOG(debugLevel, "CMD <%s>", cmd);
    (void)tty_drain_input(portFd);
    int written = 0;
    if (tty_write_string(portFd, cmd, &written) != TTY_OK) return true;
    char reply = 0;
    int read = 0;
    const int rc = tty_read(portFd, &reply, 1, oneByteTimeout.load(), &read);
    (void)tty_drain_input(portFd);
    // e.g. a reply of '1' returns false, which every caller treats as accepted.
    if (read == 1) return reply == '0';
    MOUNT_LOG(Logger::DBG_ERROR, "Unable to parse response.");
    // With no byte, a read error or timeout counts as refused, while a read that succeeds with no
    // byte counts as accepted.
    return rc != TTY_OK;
}

bool LX200_OnStep::sendOnStepCommandBlind(const char* cmd) {
    // Write and forget: the write result is ignored, no reply is read and true is always returned,
    // so callers cannot see a failure.
    MOUNT_LOG(debugLevel, "CMD <%s>", cmd);
    (void)tty_drain_input(portFd);
    int written = 0;
    (void)tty_write_string(portFd, cmd, &written);
    return true;
}

int LX200_OnStep::setMaxElevationLimit(int fd, int limit) {
    // ":So%02d#" turns 89 into ":So89#"; setStandardProcedure sends it and judges the reply, and
    // -1 means the text did not fit.
    MOUNT_LOG(Logger::DBG_SESSION, "<%s>", "setMaxElevationLimit");
    char command[64];
    if (!formatInto(command, sizeof command, ":So%02d#", limit)) return -1;
    return setStandardProcedure(fd, command);
}

// ---------------------------------------------------------------------------------------------
// Client requests: numbers

bool LX200_OnStep::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    // The FOCUS_ test comes first, so any name containing it goes to the focuser interface before
    // the checks below; the three handlers here need a matching device.
    if (dev && same(dev, getDeviceName())) {
        if (contains(name, "FOCUS_")) return FocuserInterface::processNumber(dev, name, values, names, n);
        if (same(name, maxSlewRateProperty.name)) return handleMaxSlewRate(values, n);
        if (same(name, backlashProperty.name)) return handleBacklash(values, names, n);
        if (same(name, elevationLimitProperty.name)) return handleElevationLimits(values, names, n);
    }
    // These routes match on property name alone, whatever the device.
    if (same(name, minutesPastMeridianProperty.name)) return handleMinutesPastMeridian(values, names, n);
    if (same(name, focus2TargetProperty.name)) return handleFocus2Target(values, n);
    if (same(name, outputsProperty.name)) return handleOutputs(values, n);
    // code names the controller setting, e.g. temperature 15 goes out as ":SX9A,15#".
    if (same(name, setTemperatureProperty.name))
        return handleWeatherSetting(setTemperatureProperty, values, n, -100, 100, "9A", "Temperature");
    if (same(name, setHumidityProperty.name))
        return handleWeatherSetting(setHumidityProperty, values, n, 0, 100, "9C", "Humidity");
    if (same(name, setPressureProperty.name))
        return handleWeatherSetting(setPressureProperty, values, n, 500, 1500, "9B", "Pressure");
    // Weather parameter names go to WeatherInterface; everything left falls to the base.
    if (contains(name, "WEATHER_")) return WeatherInterface::processNumber(dev, name, values, names, n);
    return LX200Telescope::ISNewNumber(dev, name, values, names, n);
}

bool LX200_OnStep::handleMaxSlewRate(double values[], int n) {
    // The value picks one of the ten rates: anything else has no element and no command.
    const double v = n >= 1 ? values[0] : NAN;
    // NaN from an empty request fails the range test, 2.5 fails the whole-number test and 10 is
    // out of range; e.g. 7 is sent as ":R7#".
    if (!(v >= 0 && v < SLEW_RATE_COUNT) || v != std::floor(v)) {
        maxSlewRateProperty.s = STATE_ALERT;
        IDSetNumber(&maxSlewRateProperty, "Max slew rate refused: it must be a whole number from 0 to %d.",
                    SLEW_RATE_COUNT - 1);
        return false;
    }
    const int rate = static_cast<int>(v);
    // ":R9#" is 4 characters plus the terminator, so every accepted rate fits in 5 bytes.
    char command[5];
    if (!formatInto(command, sizeof command, ":R%d#", rate)) return false;
    // Sent without reading a reply, so the rate is always shown as set.
    sendOnStepCommandBlind(command);
    MOUNT_LOG(Logger::DBG_DEBUG, "OK Return value =%d", 1);
    char message[32];
    // %04.1f shows 7 as "07.0".
    std::snprintf(message, sizeof message, "Slewrate set to %04.1f", v);
    showSlewRate(rate, message);
    return true;
}

// Keeps the max-slew number and the slew-rate switches in step; index must be 0 to 9 since it
// indexes slewRateS.
void LX200_OnStep::showSlewRate(int index, const char* message) {
    maxSlewRateProperty.s = STATE_OK;
    maxSlewRateN[0].value = index;
    IDSetNumber(&maxSlewRateProperty, "%s", message);
    IUResetSwitch(&slewRateProperty);
    slewRateS[index].s = SWITCH_ON;
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
}

bool LX200_OnStep::handleBacklash(double values[], char* names[], int n) {
    // Both start as NaN, so an axis missing from the request fails the range test and both must be
    // sent together.
    double dec = NAN, ra = NAN;
    for (int i = 0; i < n; ++i) {
        if (same(names[i], backlashN[0].name)) {
            MOUNT_LOG(Logger::DBG_DEBUG, "===CMD==> Backlash DEC= %f", values[i]);
            dec = values[i];
        } else if (same(names[i], backlashN[1].name)) {
            MOUNT_LOG(Logger::DBG_DEBUG, "===CMD==> Backlash RA= %f", values[i]);
            ra = values[i];
        }
    }
    if (!(dec >= 0 && dec <= 999 && ra >= 0 && ra <= 999)) {
        backlashProperty.s = STATE_ALERT;
        IDSetNumber(&backlashProperty, "Backlash invalid.");
        return false;
    }
    char command[9];
    // ":$BD999#" is 8 characters plus the terminator, and the range check keeps each value within
    // 999; a true return from sendOnStepCommand is a refusal and only produces a message, and the
    // RA command still follows.
    if (formatInto(command, sizeof command, ":$BD%d#", static_cast<int>(dec)) && sendOnStepCommand(command)) {
        backlashProperty.s = STATE_ALERT;
        IDSetNumber(&backlashProperty, "Error Backlash DEC limit.");
    }
    pause(SETTLE_MS);
    if (formatInto(command, sizeof command, ":$BR%d#", static_cast<int>(ra)) && sendOnStepCommand(command)) {
        backlashProperty.s = STATE_ALERT;
        IDSetNumber(&backlashProperty, "Error Backlash RA limit.");
    }
    // The stored values keep any fraction, while the commands carried the truncated whole number,
    // e.g. 15.7 was sent as 15.
    backlashN[0].value = dec;
    backlashN[1].value = ra;
    backlashProperty.s = STATE_OK;
    IDSetNumber(&backlashProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleMinutesPastMeridian(double values[], char* names[], int n) {
    // NaN starts mean both East and West must be in the request to pass the range check.
    double east = NAN, west = NAN;
    for (int i = 0; i < n; ++i) {
        if (same(names[i], minutesPastMeridianN[0].name)) {
            MOUNT_LOG(Logger::DBG_DEBUG, "===CMD==> minutesPastMeridianN[0]/East = %f", values[i]);
            east = values[i];
        } else if (same(names[i], minutesPastMeridianN[1].name)) {
            MOUNT_LOG(Logger::DBG_DEBUG, "===CMD==> minutesPastMeridianN[1]/West= %f", values[i]);
            west = values[i];
        }
    }
    if (!(east >= 0 && east <= 180 && west >= 0 && west <= 180)) {
        minutesPastMeridianProperty.s = STATE_ALERT;
        IDSetNumber(&minutesPastMeridianProperty, "minutesPastMeridian invalid.");
        return false;
    }
    char command[20];
    // East goes to ":SXE9,<n>#" and West to ":SXEA,<n>#", e.g. East 30 sends ":SXE9,30#".
    if (formatInto(command, sizeof command, ":SXE9,%d#", static_cast<int>(east)) &&
        sendOnStepCommand(command)) {
        minutesPastMeridianProperty.s = STATE_ALERT;
        IDSetNumber(&minutesPastMeridianProperty, nullptr);
    }
    pause(SETTLE_MS);
    if (formatInto(command, sizeof command, ":SXEA,%d#", static_cast<int>(west)) &&
        sendOnStepCommand(command)) {
        minutesPastMeridianProperty.s = STATE_ALERT;
        IDSetNumber(&minutesPastMeridianProperty, nullptr);
    }
    minutesPastMeridianN[0].value = east;
    minutesPastMeridianN[1].value = west;
    minutesPastMeridianProperty.s = STATE_OK;
    IDSetNumber(&minutesPastMeridianProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleElevationLimits(double values[], char* names[], int n) {
    double minAlt = NAN, maxAlt = NAN;
    for (int i = 0; i < n; ++i) {
        if (same(names[i], elevationLimitN[0].name))
            minAlt = values[i];
        else if (same(names[i], elevationLimitN[1].name))
            maxAlt = values[i];
    }
    // Both values are required and must fit -30 to 30 and 60 to 90, narrower than the vector's own
    // bounds; a refusal leaves the state IDLE rather than ALERT.
    if (!(minAlt >= -30 && minAlt <= 30 && maxAlt >= 60 && maxAlt <= 90)) {
        elevationLimitProperty.s = STATE_IDLE;
        IDSetNumber(&elevationLimitProperty, "elevation limit missing or invalid.");
        return false;
    }
    // A refused minimum is only reported and the maximum is still sent; the elements are updated
    // only when the maximum is accepted.
    if (setMinElevationLimit(portFd, static_cast<int>(minAlt)) < 0) {
        elevationLimitProperty.s = STATE_ALERT;
        IDSetNumber(&elevationLimitProperty, "Error setting min elevation limit.");
    }
    if (setMaxElevationLimit(portFd, static_cast<int>(maxAlt)) < 0) {
        elevationLimitProperty.s = STATE_ALERT;
        IDSetNumber(&elevationLimitProperty, "Error setting max elevation limit.");
        return false;
    }
    elevationLimitN[0].value = minAlt;
    elevationLimitN[1].value = maxAlt;
    elevationLimitProperty.s = STATE_OK;
    IDSetNumber(&elevationLimitProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleOutputs(double values[], int n) {
    // Values go to the outputs in element order; there are only ten.
    if (n > OUTPUT_COUNT)
        MOUNT_LOG(Logger::DBG_DEBUG, "Outputs: %d values received, the %d beyond output %d ignored.", n,
                  n - OUTPUT_COUNT, OUTPUT_COUNT - 1);
    // Each value is checked against its own element's range (0 to 255); an out-of-range one alerts
    // and skips only that output, and the rest are still sent.
    for (int i = 0; i < n && i < OUTPUT_COUNT; ++i) {
        const double v = values[i];
        if (!(v >= outputsN[i].min && v <= outputsN[i].max)) {
            outputsProperty.s = STATE_ALERT;
            IDSetNumber(&outputsProperty, "Output %d refused: %g is outside 0 to 255.", i, v);
            continue;
        }
        const int level = static_cast<int>(v);
        // Both sides are truncated before comparing, so e.g. 12.9 after a stored 12 sends nothing.
        if (level == static_cast<int>(outputsN[i].value)) continue;
        char command[20];
        // ":SXG9,255#" is 10 characters, well inside 20 bytes.
        if (!formatInto(command, sizeof command, ":SXG%d,%d#", i, level)) continue;
        sendOnStepCommandBlind(command);
        outputsProperty.s = STATE_OK;
        outputsN[i].value = level;
        IDSetNumber(&outputsProperty, "Set port %d to value =%d", i, level);
    }
    return true;
}

bool LX200_OnStep::handleWeatherSetting(INumberVectorProperty& vp, double values[], int n, double min,
                                        double max, const char* code, const char* what) {
    // An empty request gives NaN, which fails the range test below.
    const double v = n >= 1 ? values[0] : NAN;
    if (!(v >= min && v <= max)) {
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, "Setting %s Failed", what);
        // A refused value is reported as failed but still returns true.
        return true;
    }
    // Truncation is toward zero, e.g. 15.7 sends 15 and -3.7 sends -3; the message shows the
    // number sent.
    const int whole = static_cast<int>(v);
    char command[32];
    if (formatInto(command, sizeof command, ":SX%s,%d#", code, whole)) sendOnStepCommandBlind(command);
    vp.s = STATE_OK;
    IDSetNumber(&vp, "%s set to %d", what, whole);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Client requests: switches

bool LX200_OnStep::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    // Requests for any other device, or with no device, go straight to the base.
    if (!dev || !same(dev, getDeviceName())) return LX200Telescope::ISNewSwitch(dev, name, states, names, n);

    // Comma expression: the handler runs, its result is dropped and true is returned, so a refused
    // request still counts as handled.
    if (same(name, reticleProperty.name)) return handleReticle(states, names, n), true;
    if (same(name, slewRateProperty.name)) return handleSlewRate(states, names, n), true;
    if (same(name, setHomeProperty.name)) return handleHome(states, names, n), true;
    if (same(name, trackCompProperty.name)) return handleCompensation(states, names, n), true;
    if (same(name, trackAxisProperty.name)) return handleMultiAxis(states, names, n), true;
    if (same(name, autoFlipProperty.name)) return handleAutoFlip(states, names, n), true;
    if (same(name, homePauseProperty.name)) return handleHomePause(states, names, n), true;
    if (same(name, frequencyAdjustProperty.name)) return handleFrequencyAdjust(states, names, n), true;
    if (same(name, preferredPierSideProperty.name)) return handlePreferredPierSide(states, names, n), true;

    // These go on to the base after their own handler.
    if (same(name, focus1RateProperty.name) && !handleFocus1Rate(states, names, n)) return false;
    if (same(name, focus2RateProperty.name) && !handleFocus2Rate(states, names, n)) return false;
    if (same(name, focus2MotionProperty.name) && !handleFocus2Motion(states, names, n)) return false;
    if (same(name, pecOperationProperty.name) && !handlePecOperations(states, names, n)) return false;
    if (same(name, pecFileProperty.name) && !handlePecFile(states, names, n)) return false;
    // Handed on, PEC playback would reach the framework's refusal behind this class's back.
    if (same(name, pecProperty.name)) return handlePecPlayback(states, names, n);
    // The star-count choice is settled here and never reaches the base.
    if (same(name, alignStarsProperty.name)) return handleAlignStars(states, names, n);
    if (same(name, newAlignStarProperty.name) && !handleNewAlignStar(states, names, n)) return false;
    if (same(name, newAlignStar2Property.name) && !handleNewAlignStar2(states, names, n)) return false;
    if (same(name, alignMPProperty.name) && !handleAlignMP(states, names, n)) return false;

    // The "FOCUS" substring is case-sensitive, so the Foc1 and Foc2 vectors reach the base after
    // their handlers, while the focuser interface's own names go to processSwitch.
    if (contains(name, "FOCUS")) return FocuserInterface::processSwitch(dev, name, states, names, n);
    return LX200Telescope::ISNewSwitch(dev, name, states, names, n);
}

bool LX200_OnStep::handleReticle(ISState* states, char* names[], int n) {
    // IUUpdateSwitch fails when the request names no element of this vector, and nothing is sent.
    if (IUUpdateSwitch(&reticleProperty, states, names, n) < 0) return false;
    reticleProperty.s = STATE_OK;
    const char* raw = nullptr;
    const char* message = nullptr;
    if (isOn(reticleS[0])) {
        // Each raw command is exactly five characters, the length passed to tty_write, so the
        // terminator is not written.
        raw = "#:B+#";
        reticleS[0].s = SWITCH_OFF;
        message = "Bright";
    } else if (isOn(reticleS[1])) {
        raw = "#:B-#";
        reticleS[1].s = SWITCH_OFF;
        message = "Dark";
    }
    // Written as they stand, with no log and no reply.
    if (raw) {
        int written = 0;
        (void)tty_write(portFd, raw, 5, &written);
    } else {
        reticleProperty.s = STATE_IDLE;
    }
    if (message)
        IDSetSwitch(&reticleProperty, "%s", message);
    else
        IDSetSwitch(&reticleProperty, nullptr);
    // The reset and second update make the switch momentary: the client sees it off again after
    // every press.
    IUResetSwitch(&reticleProperty);
    IDSetSwitch(&reticleProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleSlewRate(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&slewRateProperty, states, names, n) < 0) return false;
    // With no switch on the index is -1, and ":R-1#" needs 6 bytes, so formatInto fails and
    // nothing is sent.
    const int index = IUFindOnSwitchIndex(&slewRateProperty);
    char command[5];
    if (!formatInto(command, sizeof command, ":R%d#", index)) return false;
    sendOnStepCommandBlind(command);
    MOUNT_LOG(Logger::DBG_SESSION, "Setting Max Slew Rate to %u\n", static_cast<unsigned>(index));
    MOUNT_LOG(Logger::DBG_DEBUG, "OK Return value =%d", 1);
    char message[32];
    std::snprintf(message, sizeof message, "Slewrate set to %d", index);
    showSlewRate(index, message);
    return true;
}

bool LX200_OnStep::handleHome(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&setHomeProperty, states, names, n) < 0) return false;
    setHomeProperty.s = STATE_OK;
    // Element 0 sends ":hC#", element 1 ":hF#"; either is turned off again and the vector ends
    // IDLE.
    if (isOn(setHomeS[0])) {
        sendOnStepCommandBlind(":hC#");
        IDSetSwitch(&setHomeProperty, "Return Home");
        setHomeS[0].s = SWITCH_OFF;
    } else if (isOn(setHomeS[1])) {
        // Only an explicit request resets the home position.
        sendOnStepCommandBlind(":hF#");
        IDSetSwitch(&setHomeProperty, "At Home (Reset)");
        setHomeS[1].s = SWITCH_OFF;
    }
    setHomeProperty.s = STATE_IDLE;
    IDSetSwitch(&setHomeProperty, nullptr);
    return true;
}

int LX200_OnStep::acknowledgedChoice(const ISwitchVectorProperty& vp, const char* const commands[]) {
    // Gives -1 when no switch is on or the controller refuses the command, otherwise the index
    // used to pick the message.
    const int on = IUFindOnSwitchIndex(&vp);
    if (on < 0 || sendOnStepCommand(commands[on])) return -1;
    return on;
}

bool LX200_OnStep::handleTrackingChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                                        const char* const commands[], const char* const messages[]) {
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
    // BUSY while the command runs; an accepted choice sends its message, then OK, while a refusal
    // clears the switches and returns to IDLE.
    vp.s = STATE_BUSY;
    const int chosen = acknowledgedChoice(vp, commands);
    if (chosen >= 0) {
        IDSetSwitch(&vp, "%s", messages[chosen]);
        vp.s = STATE_OK;
        IDSetSwitch(&vp, nullptr);
    } else {
        IUResetSwitch(&vp);
        vp.s = STATE_IDLE;
        IDSetSwitch(&vp, nullptr);
    }
    return true;
}

bool LX200_OnStep::handleCompensation(ISState* states, char* names[], int n) {
    // The order matches trackCompS: full compensation, refraction, off.
    static const char* const commands[3] = {":To#", ":Tr#", ":Tn#"};
    static const char* const messages[3] = {"Full Compensated Tracking On", "Refraction Tracking On",
                                            "Refraction Tracking Disabled"};
    return handleTrackingChoice(trackCompProperty, states, names, n, commands, messages);
}

bool LX200_OnStep::handleMultiAxis(ISState* states, char* names[], int n) {
    static const char* const commands[2] = {":T1#", ":T2#"};
    static const char* const messages[2] = {"Single Tracking On", "Dual Axis Tracking On"};
    return handleTrackingChoice(trackAxisProperty, states, names, n, commands, messages);
}

// The settings below read their one-byte replies as every other command of the class does: any
// byte but '0' accepts; '0', silence or a write error refuses.
bool LX200_OnStep::handleSettingChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                                       const char* const commands[], const char* const messages[]) {
    // Unlike handleTrackingChoice, a refusal clears the switches but leaves the state at BUSY.
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
    vp.s = STATE_BUSY;
    const int chosen = acknowledgedChoice(vp, commands);
    if (chosen >= 0) {
        vp.s = STATE_OK;
        IDSetSwitch(&vp, "%s", messages[chosen]);
    } else {
        IUResetSwitch(&vp);
        IDSetSwitch(&vp, nullptr);
    }
    return true;
}

bool LX200_OnStep::handleAutoFlip(ISState* states, char* names[], int n) {
    // Element 0 (off) sends ":SX95,0#", element 1 (on) ":SX95,1#".
    static const char* const commands[2] = {":SX95,0#", ":SX95,1#"};
    static const char* const messages[2] = {"Auto Meridian Flip OFF", "Auto Meridian Flip ON"};
    return handleSettingChoice(autoFlipProperty, states, names, n, commands, messages);
}

bool LX200_OnStep::handlePreferredPierSide(ISState* states, char* names[], int n) {
    static const char* const commands[3] = {":SX96,W#", ":SX96,E#", ":SX96,B#"};
    static const char* const messages[3] = {"Preferred Pier Side: West", "Preferred Pier Side: East",
                                            "Preferred Pier Side: Best"};
    return handleSettingChoice(preferredPierSideProperty, states, names, n, commands, messages);
}

bool LX200_OnStep::handleHomePause(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&homePauseProperty, states, names, n) < 0) return false;
    homePauseProperty.s = STATE_BUSY;
    // The Continue element uses a different setting from the two on/off elements.
    static const char* const commands[3] = {":SX98,0#", ":SX98,1#", ":SX99,1#"};
    const int chosen = acknowledgedChoice(homePauseProperty, commands);
    // Off and on stay selected to show the setting.
    if (chosen == 0 || chosen == 1) {
        homePauseProperty.s = STATE_OK;
        IDSetSwitch(&homePauseProperty, chosen == 0 ? "Home Pause OFF" : "Home Pause ON");
    } else if (chosen == 2) {
        // Continuing is a one-off action, not a setting to show.
        IUResetSwitch(&homePauseProperty);
        homePauseProperty.s = STATE_OK;
        IDSetSwitch(&homePauseProperty, "Home Pause: Continue");
    } else {
        IUResetSwitch(&homePauseProperty);
        homePauseProperty.s = STATE_IDLE;
        IDSetSwitch(&homePauseProperty, nullptr);
    }
    return true;
}

bool LX200_OnStep::handleFrequencyAdjust(ISState* states, char* names[], int n) {
    // Three buttons: each one that is on sends its command, then all are cleared and the vector
    // goes back to IDLE.
    if (IUUpdateSwitch(&frequencyAdjustProperty, states, names, n) < 0) return false;
    frequencyAdjustProperty.s = STATE_OK;
    if (isOn(frequencyAdjustS[0])) sendOnStepCommandBlind(":T-#");
    if (isOn(frequencyAdjustS[1])) sendOnStepCommandBlind(":T+#");
    if (isOn(frequencyAdjustS[2])) sendOnStepCommandBlind(":TR#");
    IUResetSwitch(&frequencyAdjustProperty);
    frequencyAdjustProperty.s = STATE_IDLE;
    IDSetSwitch(&frequencyAdjustProperty, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Status poll

namespace {

constexpr int REPLY_SIZE = 64;

// strchr finds the terminator when c is '\0', so that case is excluded explicitly.
bool holds(const char* text, char c) {
    return std::strchr(text, c) != nullptr && c != '\0';
}

// The controller's error code, the last character of its status reply.
const char* errorText(const char* reply) {
    // An empty reply has no code character.
    const std::size_t n = std::strlen(reply);
    if (n == 0) return "Unknown Error";
    static const char* const texts[] = {"None",
                                        "Motor/Driver Fault",
                                        "Below Horizon Limit",
                                        "Limit Sense",
                                        "Dec Limit Exceeded",
                                        "Azm Limit Exceeded",
                                        "Under Pole Limit Exceeded",
                                        "Meridian Limit (W) Exceeded",
                                        "Sync Safety Limit Exceeded",
                                        "Park Failed",
                                        "Goto Sync Failed",
                                        "Unspecified Error",
                                        "Above Overhead Limit",
                                        "Goto No Error",
                                        "Goto Below Horizon",
                                        "Goto Abv Overhead",
                                        "Goto Err Standby",
                                        "Goto Err Park",
                                        "Goto Err Goto",
                                        "Goto Outside Limits",
                                        "Goto H/W Fault",
                                        "Goto Err Motion",
                                        "Goto Unspecified Error"};
    // Characters '0' to 'F' index the 23 texts by their offset from '0': '0' gives "None", '9'
    // gives "Park Failed", the seven characters from ':' to '@' continue the table (':' gives
    // "Goto Sync Failed") and 'F' gives the last entry.
    const char c = reply[n - 1];
    if (c < '0' || c > 'F') return "Unknown Error";
    return texts[c - '0'];
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void LX200_OnStep::showStatus(int i, const char* text) {
    // Stores only; ReadScopeStatus publishes the whole vector once after all rows are set.
    IUSaveText(&onStepStatusT[i], text);
}

bool LX200_OnStep::readDecimal(const char* command, double* value) {
    char reply[REPLY_SIZE] = "";
    if (getCommandString(portFd, reply, command) != 0) return false;
    char* end = nullptr;
    const double v = std::strtod(reply, &end);
    // end == reply means no number was parsed; NaN and infinity are refused too, and *value is
    // untouched on failure so the display keeps its previous value.
    if (end == reply || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool LX200_OnStep::readWhole(const char* command, long* value) {
    char reply[REPLY_SIZE] = "";
    if (getCommandString(portFd, reply, command) != 0) return false;
    char* end = nullptr;
    const long v = std::strtol(reply, &end, 10);
    // A reply with no leading digits is refused and *value keeps its old value.
    if (end == reply) return false;
    *value = v;
    return true;
}

bool LX200_OnStep::ReadScopeStatus() {
    // A simulated mount is moved by mountSim and no commands are sent.
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    // A failed RA or Dec read stops the poll before the status and settings reads.
    if (getCommandSexa(portFd, &currentRA, ":GR#") < 0 || getCommandSexa(portFd, &currentDE, ":GD#") < 0) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        return false;
    }

    // A failed read leaves the last reply, so it counts as unchanged.
    char reply[REPLY_SIZE] = "";
    if (getCommandString(portFd, reply, ":GU#") == 0) std::memcpy(statusReply, reply, sizeof statusReply);
    // An unchanged reply only resets the error row; a changed one is stored, shown raw in row 0
    // and decoded, so park and motion state change only when the reply text does.
    if (std::strcmp(statusReply, lastStatusReply) == 0) {
        showStatus(7, "None");
    } else {
        std::memcpy(lastStatusReply, statusReply, sizeof lastStatusReply);
        showStatus(0, statusReply);
        decodeStatus();
        showStatus(7, errorText(statusReply));
    }

    // decodeStatus runs before these, so the mountType that readSettings and PECStatus test is
    // current.
    readPierSide();
    readSettings();
    readWeather();
    IDSetText(&onStepStatusProperty, nullptr);

    // An alignment status that cannot be read is only logged; the error rows and focusers are
    // still read.
    if (!UpdateAlignStatus()) MOUNT_LOG(Logger::DBG_WARNING, "Fail Align Command");
    UpdateAlignErr();
    OSUpdateFocuser();
    PECStatus(0);

    // Coordinates are published last, after every other status.
    NewRaDec(currentRA, currentDE);
    return true;
}

void LX200_OnStep::decodeStatus() {
    const char* r = statusReply;
    // Both 'n' and 'N' mean idle, 'n' alone slewing, 'N' alone tracking; with neither, the mount
    // status is left as it was.
    if (holds(r, 'n') && holds(r, 'N')) {
        showStatus(1, "Idle");
        mountStatus = MOUNT_IDLE;
    } else if (holds(r, 'n')) {
        showStatus(1, "Slewing");
        mountStatus = MOUNT_SLEWING;
    } else if (holds(r, 'N')) {
        showStatus(1, "Tracking");
        mountStatus = MOUNT_TRACKING;
    }

    // With both 't' and 'r' the refraction text is written last and shows; 's' marks single-axis
    // tracking.
    if (holds(r, 'r') || holds(r, 't')) {
        if (holds(r, 't')) showStatus(2, "Full Comp");
        if (holds(r, 'r')) showStatus(2, "Refractory Comp");
        showStatus(8, holds(r, 's') ? "Single Axis" : "2-Axis");
    } else {
        showStatus(2, "Refractoring Off");
        showStatus(8, "N/A");
    }

    decodeParkState();

    // These overwrite the park text decodeParkState set in row 3, and a 'w' below overrides them
    // again.
    if (holds(r, 'H') && holds(r, 'P')) showStatus(3, "At Home and Parked");
    if (holds(r, 'H') && holds(r, 'p')) showStatus(3, "At Home and UnParked");

    // The home-pause switches are rebuilt from each new reply: 'u' turns on element 1, otherwise
    // element 0; element 2 is never set from here.
    IUResetSwitch(&homePauseProperty);
    homePauseProperty.s = STATE_OK;
    if (holds(r, 'u')) {
        homePauseS[1].s = SWITCH_ON;
        IDSetSwitch(&homePauseProperty, "Pause at Home Enabled");
    } else {
        homePauseS[0].s = SWITCH_ON;
        IDSetSwitch(&homePauseProperty, nullptr);
    }

    if (holds(r, 'w')) showStatus(3, "Waiting at Home");

    if (holds(r, 'R'))
        showStatus(4, "Recorded");
    else if (holds(r, 'W'))
        showStatus(4, "Autorecord");
    else
        showStatus(4, "N/A");

    showStatus(5, holds(r, 'S') ? "PPS / GPS Sync Ok" : "N/A");

    static const struct {
        char letter;
        const char* text;
    } types[] = {{'E', "German Mount"}, {'K', "Fork Mount"}, {'k', "Fork Alt Mount"}, {'A', "AltAZ Mount"}};
    // The last matching letter wins; mountType is the table index, so 0 is the German mount that
    // readSettings checks and 3 the Alt-Az mount that the PEC methods check.
    for (int i = 0; i < 4; ++i) {
        if (!holds(r, types[i].letter)) continue;
        showStatus(6, types[i].text);
        mountType = i;
    }
}

void LX200_OnStep::decodeParkState() {
    const char* r = statusReply;
    // Tests for "nN" as adjacent characters, unlike holds, which tests each letter anywhere.
    auto unparked = [&] {
        SetParked(false);
        if (std::strstr(r, "nN")) {
            showStatus(1, "Idle");
            mountStatus = MOUNT_IDLE;
        } else {
            mountStatus = MOUNT_TRACKING;
        }
        showStatus(3, "UnParked");
    };
    // The first decoded reply is taken as it stands, with 'P', 'F', 'I' and 'p' tried in that
    // order; later replies only act on changes from the current park state.
    if (firstStatusPoll) {
        if (holds(r, 'P')) {
            SetParked(true);
            showStatus(3, "Parked");
        } else if (holds(r, 'F')) {
            SetParked(false);
            showStatus(3, "Parking Failed");
        } else if (holds(r, 'I')) {
            SetParked(false);
            mountStatus = MOUNT_PARKING;
            showStatus(3, "Park in Progress");
        } else if (holds(r, 'p')) {
            unparked();
        }
        firstStatusPoll = false;
        return;
    }
    // The two checks run one after the other, so one reply can park and then unpark: not parked
    // with 'P' and 'p' both present ends unparked.
    if (!isParked()) {
        if (holds(r, 'P')) {
            SetParked(true);
            showStatus(3, "Parked");
        } else if (holds(r, 'I')) {
            mountStatus = MOUNT_PARKING;
            showStatus(3, "Park in Progress");
            MOUNT_LOG(Logger::DBG_SESSION, "OnStep Parking in Progress...");
        }
    }
    if (isParked()) {
        if (holds(r, 'F')) {
            SetParked(false);
            showStatus(3, "Parking Failed");
            MOUNT_LOG(Logger::DBG_ERROR, "OnStep Parking failed, need to re Init OnStep at home");
        } else if (holds(r, 'p')) {
            unparked();
        }
    }
}

void LX200_OnStep::readPierSide() {
    char reply[REPLY_SIZE] = "";
    // A failed read keeps the previous reply, and an unchanged reply leaves the pier side alone.
    if (getCommandString(portFd, reply, ":Gm#") == 0) std::memcpy(pierReply, reply, sizeof pierReply);
    if (std::strcmp(pierReply, lastPierReply) == 0) return;
    std::memcpy(lastPierReply, pierReply, sizeof lastPierReply);
    // Only the first character counts; any other leaves the pier side as it was.
    switch (pierReply[0]) {
        case 'E':
            setPierSide(SIDE_EAST);
            break;
        case 'W':
            setPierSide(SIDE_WEST);
            break;
        case '?':
        case 'N':
            setPierSide(SIDE_UNKNOWN);
            break;
        default:
            break;
    }
}

// Backlash, guide rate and, for a German mount, the meridian settings. A read that fails keeps
// the value shown before.
void LX200_OnStep::readSettings() {
    (void)readDecimal(":%BD#", &backlashN[0].value);
    (void)readDecimal(":%BR#", &backlashN[1].value);
    IDSetNumber(&backlashProperty, nullptr);

    double guideRate = 0;
    if (readDecimal(":GX90#", &guideRate)) {
        MOUNT_LOG(Logger::DBG_DEBUG, "Guide Rate: %f", guideRate);
        guideRateN[0].value = guideRateN[1].value = guideRate;
    }
    IDSetNumber(&guideRateProperty, nullptr);

    // Only mountType 0, the German mount, reads the flip, pier-side and meridian settings.
    if (mountType != 0) return;
    long flip = 0;
    if (readWhole(":GX95#", &flip)) {
        IUResetSwitch(&autoFlipProperty);
        // Any non-zero number shows auto-flip on.
        autoFlipS[flip != 0 ? 1 : 0].s = SWITCH_ON;
        autoFlipProperty.s = STATE_OK;
    }
    IDSetSwitch(&autoFlipProperty, nullptr);

    char side[REPLY_SIZE] = "";
    if (getCommandString(portFd, side, ":GX96#") == 0) {
        IUResetSwitch(&preferredPierSideProperty);
        preferredPierSideProperty.s = STATE_OK;
        // The first of 'W', 'E' or 'B' found picks the element; a reply with none leaves all off
        // and the vector BUSY.
        if (holds(side, 'W'))
            preferredPierSideS[0].s = SWITCH_ON;
        else if (holds(side, 'E'))
            preferredPierSideS[1].s = SWITCH_ON;
        else if (holds(side, 'B'))
            preferredPierSideS[2].s = SWITCH_ON;
        else
            preferredPierSideProperty.s = STATE_BUSY;
    }
    IDSetSwitch(&preferredPierSideProperty, nullptr);

    (void)readDecimal(":GXE9#", &minutesPastMeridianN[0].value);
    (void)readDecimal(":GXEA#", &minutesPastMeridianN[1].value);
    IDSetNumber(&minutesPastMeridianProperty, nullptr);
}

void LX200_OnStep::readWeather() {
    static const struct {
        const char* command;
        const char* parameter;
    } reads[] = {{":GX9A#", "WEATHER_TEMPERATURE"},
                 {":GX9C#", "WEATHER_HUMIDITY"},
                 {":GX9B#", "WEATHER_BAROMETER"},
                 {":GX9E#", "WEATHER_DEWPOINT"}};
    // A failed read leaves that parameter at its previous value.
    for (const auto& r : reads) {
        double v = 0;
        if (readDecimal(r.command, &v)) setParameterValue(r.parameter, v);
    }
    WeatherInterface::updateProperties();
    // The weather light is re-sent only when syncCriticalParameters returns true.
    if (syncCriticalParameters()) IDSetLight(&weatherStatusProperty, nullptr);
    weatherParametersProperty.s = STATE_OK;
    IDSetNumber(&weatherParametersProperty, nullptr);
}

void LX200_OnStep::slewError(int slewCode) {
    static const char* const lines[] = {
        "OnStep slew/syncError called with value 0-goto possible, this is normal operation",
        "OnStep slew/syncError: Below the horizon limit",
        "OnStep slew/syncError: Above Overhead limit",
        "OnStep slew/syncError: Controller in standby",
        "OnStep slew/syncError: Mount is Parked",
        "OnStep slew/syncError: Goto in progress",
        "OnStep slew/syncError: Outside limits: Max/Min Dec, Under Pole Limit, Meridian Limit, Sync "
        "attempted to "
        "wrong pier side",
        "OnStep slew/syncError: Hardware Fault",
        "OnStep slew/syncError: Already in motion",
        "OnStep slew/syncError: Unspecified Error"};
    // Codes 0 to 9 pick their line, e.g. 4 logs "Mount is Parked"; anything else, including -1
    // from a short sync reply, logs the out-of-range line.
    if (slewCode >= 0 && slewCode <= 9)
        MOUNT_LOG(Logger::DBG_ERROR, "%s", lines[slewCode]);
    else
        MOUNT_LOG(
            Logger::DBG_ERROR,
            "OnStep slew/syncError: Not in range of values that should be returned! INVALID, Something went "
            "wrong!");
    // Code 0 only logs; every other code puts the coordinates in ALERT.
    if (slewCode == 0) return;
    eqCoordsProperty.s = STATE_ALERT;
    IDSetNumber(&eqCoordsProperty, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sync, park, tracking, date and site

bool LX200_OnStep::Sync(double ra, double dec) {
    // A target refused by validTarget stops the sync before anything is sent.
    if (!validTarget(ra, dec, "Sync")) return false;
    if (!isSimulation()) {
        if (setObjectRA(portFd, ra) < 0 || setObjectDEC(portFd, dec) < 0) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC. Unable to Sync.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_DEBUG, "CMD <%s>", ":CM#");
        char reply[REPLY_SIZE] = "";
        (void)getCommandString(portFd, reply, ":CM#");
        MOUNT_LOG(Logger::DBG_DEBUG, "RES <%s>", reply);
        // The controller's "N/A" reply means the sync took; e.g. a reply of "E4" gives code 4.
        if (std::strcmp(reply, "N/A") != 0) {
            // The error digit follows a letter; a shorter reply carries none.
            const int code = std::strlen(reply) >= 2 ? reply[1] - '0' : -1;
            MOUNT_LOG(Logger::DBG_DEBUG, "Sync failed with response: %s, Error code: %i", reply, code);
            slewError(code);
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Synchronization failed.");
            return false;
        }
    }
    // In simulation nothing is sent, but the coordinates are still adopted as the current
    // position.
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "OnStep: Synchronization successful.");
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

bool LX200_OnStep::Park() {
    if (isSimulation()) {
        // The simulated mount parks as the generic one does.
        parkProperty.s = STATE_BUSY;
        mountStatus = MOUNT_PARKING;
        return true;
    }
    // A slew in progress is aborted first, and a failed abort stops the park.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    // Written as it stands: the controller does not answer a park.
    int written = 0;
    // Four bytes write ":hP#" without its terminator; the park then completes through
    // decodeParkState reading 'P'.
    if (tty_write(portFd, ":hP#", 4, &written) != TTY_OK) {
        parkProperty.s = STATE_ALERT;
        IDSetSwitch(&parkProperty, "Parking Failed.");
        return false;
    }
    parkProperty.s = STATE_BUSY;
    return true;
}

LX200_OnStep::Unanswered LX200_OnStep::sendUnanswered(const char* command, char* reply) {
    // A reply (rc 0) is something these commands should not give and callers treat it as refusal;
    // a timeout is the expected silence; any other code means no exchange took place.
    const int rc = getCommandString(portFd, reply, command);
    if (rc == 0) return Unanswered::Replied;
    if (rc == TTY_TIME_OUT) return Unanswered::Done;
    MOUNT_LOG(Logger::DBG_ERROR, "%s could not be sent: no exchange with the controller.", command);
    return Unanswered::Failed;
}

bool LX200_OnStep::UnPark() {
    if (isSimulation()) {
        SetParked(false);
        return true;
    }
    char reply[REPLY_SIZE] = "";
    // Unparking succeeds only when the controller stays silent.
    return sendUnanswered(":hR#", reply) == Unanswered::Done;
}

bool LX200_OnStep::SetCurrentPark() {
    char reply[REPLY_SIZE] = "";
    // Simulation counts as the expected silence, so the park position is taken from the current
    // coordinates.
    const Unanswered result = isSimulation() ? Unanswered::Done : sendUnanswered(":hQ#", reply);
    if (result == Unanswered::Done) {
        SetAxis1Park(currentRA);
        SetAxis2Park(currentDE);
        MOUNT_LOG(Logger::DBG_WARNING, "Park Value set to current position");
        return true;
    }
    // A reply is logged and the park position left unchanged.
    if (result == Unanswered::Replied) MOUNT_LOG(Logger::DBG_WARNING, "===CMD==> Set Park Pos %s", reply);
    return false;
}

bool LX200_OnStep::SetDefaultPark() {
    IDMessage(getDeviceName(), "Setting Park Data to Default.");
    // Fixed values, not derived from the site.
    SetAxis1Park(20);
    SetAxis2Park(80);
    MOUNT_LOG(Logger::DBG_WARNING, "Park Position set to Default value, 20/80");
    return true;
}

bool LX200_OnStep::SetTrackEnabled(bool enabled) {
    if (isSimulation()) return true;
    char reply[REPLY_SIZE] = "";
    // A reply is logged as an error and returns false; only silence enables or disables tracking.
    const Unanswered result = sendUnanswered(enabled ? ":Te#" : ":Td#", reply);
    if (result == Unanswered::Replied)
        MOUNT_LOG(Logger::DBG_ERROR, enabled ? "===CMD==> Track On %s" : "===CMD==> Track Off %s", reply);
    return result == Unanswered::Done;
}

bool LX200_OnStep::SetTrackRate(double raRate, double deRate) {
    if (isSimulation()) return true;
    char command[64];
    // Read as every one-byte reply of the class: the DE rate follows only an accepted RA rate.
    if (!formatInto(command, sizeof command, ":RA%04f#", raRate)) return false;
    MOUNT_LOG(Logger::DBG_SESSION, "Setting: Custom RA Rate to %04f", raRate);
    if (sendOnStepCommand(command)) return false;
    if (!formatInto(command, sizeof command, ":RE%04f#", deRate)) return false;
    MOUNT_LOG(Logger::DBG_SESSION, "Setting: Custom DE Rate to %04f", deRate);
    if (sendOnStepCommand(command)) return false;
    MOUNT_LOG(Logger::DBG_SESSION, "Custom RA and DE Rates successfully set");
    return true;
}

bool LX200_OnStep::setLocalDate(uint8_t days, uint8_t months, uint16_t years) {
    char command[32];
    // Month comes before day and the year is cut to two digits; true means the controller
    // accepted, the inverse of sendOnStepCommand.
    if (!formatInto(command, sizeof command, ":SC%02d/%02d/%02d#", months, days, years % 100)) return false;
    return !sendOnStepCommand(command);
}

bool LX200_OnStep::updateLocation(double latitude, double longitude, double /*elevation*/) {
    if (isSimulation()) return true;
    // East-positive degrees as the controller takes them; 0 east goes out as 360.
    double west = 360.0 - longitude;
    // west is 360 minus the longitude, e.g. 10 becomes 350 and -10 becomes 370, then 10; the
    // magnitude guard keeps the loops below bounded, since adding 360 to a huge value no longer
    // changes it.
    if (!std::isfinite(west) || std::fabs(west) > 1e6) west = NAN;
    while (west < 0) west += 360.0;
    while (west > 360) west -= 360.0;
    // NaN, infinity or an oversized value sends nothing; latitude is sent only after the longitude
    // was accepted.
    if (!std::isfinite(west) || setSiteLongitude(portFd, west) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site longitude coordinates");
        return false;
    }
    if (setSiteLatitude(portFd, latitude) < 0) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site latitude coordinates");
        return false;
    }
    char latText[32] = "", longText[32] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    // %.32s caps each text at its buffer size.
    MOUNT_LOG(Logger::DBG_SESSION, "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}

int LX200_OnStep::setSiteLongitude(int fd, double degrees) {
    int d = 0, m = 0, s = 0;
    // Seconds are dropped; "%.03d" pads degrees to three digits, e.g. 5 degrees 30 minutes sends
    // ":Sg005:30#".
    getSexComponents(degrees, &d, &m, &s);
    char command[32];
    if (!formatInto(command, sizeof command, ":Sg%.03d:%02d#", d, m)) return -1;
    return setStandardProcedure(fd, command);
}

// ---------------------------------------------------------------------------------------------
// PEC

IPState LX200_OnStep::ClearPECBuffer(int) {
    // The PEC commands are all sent without a reply and report BUSY; the resulting state is read
    // back by PECStatus.
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Clear PEC record");
    sendOnStepCommandBlind(":$QZZ#");
    return STATE_BUSY;
}

IPState LX200_OnStep::StartPECRecord(int) {
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Start PEC record");
    sendOnStepCommandBlind(":$QZ/#");
    return STATE_BUSY;
}

IPState LX200_OnStep::SavePECBuffer(int) {
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Save PEC to EEPROM");
    sendOnStepCommandBlind(":$QZ!#");
    return STATE_BUSY;
}

IPState LX200_OnStep::StopPECPlayback(int) {
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Stop PEC Playback");
    sendOnStepCommandBlind(":$QZ-#");
    return STATE_BUSY;
}

IPState LX200_OnStep::StartPECPlayback(int) {
    // mountType 3 is the Alt-Az entry from decodeStatus; PEC polling stays off until a PEC request
    // sets pecPollEnabled again.
    if (mountType == 3) {
        pecPollEnabled = false;
        MOUNT_LOG(
            Logger::DBG_SESSION,
            "Command to Start Playback PEC called when Controller does not support PEC due to being Alt-Az, "
            "PEC Ignored going forward");
        return STATE_ALERT;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Start PEC Playback");
    sendOnStepCommandBlind(":$QZ+#");
    return STATE_BUSY;
}

IPState LX200_OnStep::ReadPECBuffer(int) {
    MOUNT_LOG(Logger::DBG_ERROR, "PEC Reading NOT Implemented");
    return STATE_BUSY;
}

IPState LX200_OnStep::WritePECBuffer(int) {
    MOUNT_LOG(Logger::DBG_ERROR, "PEC Writing NOT Implemented");
    return STATE_BUSY;
}

IPState LX200_OnStep::PECStatus(int) {
    // Polling stays off until one of the PEC handlers turns it back on.
    if (!pecPollEnabled) return STATE_ALERT;
    if (mountType == 3) {
        pecPollEnabled = false;
        MOUNT_LOG(
            Logger::DBG_SESSION,
            "Command to give PEC called when Controller does not support PEC due to being Alt-Az Disabled");
        return STATE_ALERT;
    }
    pecStatusProperty.s = STATE_BUSY;
    // If the read leaves the buffer untouched, the leading space falls to the default case and
    // both vectors show ALERT.
    char reply[REPLY_SIZE] = "  ";
    (void)getCommandString(portFd, reply, ":$QZ?#");
    IUResetSwitch(&pecStatusProperty);
    // Each letter switches on the element listed in fillProperties; 'I' also stops further PEC
    // polling.
    switch (reply[0]) {
        case 'I':
            pecStatusS[0].s = SWITCH_ON;
            pecStatusProperty.s = STATE_OK;
            pecOperationProperty.s = STATE_IDLE;
            pecPollEnabled = false;
            MOUNT_LOG(Logger::DBG_SESSION, "Controller reports PEC Ignored and not supported");
            MOUNT_LOG(Logger::DBG_SESSION,
                      "No Further PEC Commands will be processed, unless status changed");
            break;
        case 'P':
            pecStatusS[1].s = SWITCH_ON;
            pecStatusProperty.s = STATE_BUSY;
            pecOperationProperty.s = STATE_IDLE;
            break;
        case 'p':
            pecStatusS[3].s = SWITCH_ON;
            pecStatusProperty.s = STATE_BUSY;
            pecOperationProperty.s = STATE_IDLE;
            break;
        case 'R':
            pecStatusS[2].s = SWITCH_ON;
            pecStatusProperty.s = STATE_OK;
            pecOperationProperty.s = STATE_BUSY;
            break;
        case 'r':
            pecStatusS[4].s = SWITCH_ON;
            pecStatusProperty.s = STATE_OK;
            pecOperationProperty.s = STATE_BUSY;
            break;
        default:
            pecStatusProperty.s = STATE_ALERT;
            pecOperationProperty.s = STATE_ALERT;
            break;
    }
    // A '.' as the second character marks the index as detected; the PEC index vector is re-sent
    // on every poll.
    const bool detected = reply[0] != '\0' && reply[1] == '.';
    pecIndexS[1].s = detected ? SWITCH_ON : SWITCH_OFF;
    pecIndexS[0].s = detected ? SWITCH_OFF : SWITCH_ON;
    if (detected) pecIndexProperty.s = STATE_OK;
    IDSetSwitch(&pecStatusProperty, nullptr);
    IDSetSwitch(&pecOperationProperty, nullptr);
    IDSetSwitch(&pecIndexProperty, nullptr);
    return STATE_OK;
}

bool LX200_OnStep::handlePecOperations(ISState* states, char* names[], int n) {
    // Each element that is on sends its command and turns itself off, so several can run in one
    // request; polling is enabled so the next poll reads the result.
    if (IUUpdateSwitch(&pecOperationProperty, states, names, n) < 0) return false;
    pecOperationProperty.s = STATE_OK;
    if (isOn(pecOperationS[0])) {
        pecPollEnabled = true;
        ClearPECBuffer(0);
        pecOperationS[0].s = SWITCH_OFF;
    }
    if (isOn(pecOperationS[1])) {
        pecPollEnabled = true;
        StartPECRecord(0);
        pecOperationS[1].s = SWITCH_OFF;
    }
    if (isOn(pecOperationS[2])) {
        pecPollEnabled = true;
        SavePECBuffer(0);
        pecOperationS[2].s = SWITCH_OFF;
    }
    IDSetSwitch(&pecOperationProperty, nullptr);
    return true;
}

bool LX200_OnStep::handlePecFile(ISState* states, char* names[], int n) {
    // Same pattern as the PEC operations: both buttons only log and turn themselves off.
    if (IUUpdateSwitch(&pecFileProperty, states, names, n) < 0) return false;
    if (isOn(pecFileS[0])) {
        pecPollEnabled = true;
        ReadPECBuffer(0);
        pecFileS[0].s = SWITCH_OFF;
    }
    if (isOn(pecFileS[1])) {
        pecPollEnabled = true;
        WritePECBuffer(0);
        pecFileS[1].s = SWITCH_OFF;
    }
    IDSetSwitch(&pecFileProperty, nullptr);
    return true;
}

bool LX200_OnStep::handlePecPlayback(ISState* states, char* names[], int n) {
    // The element the request switches on decides.
    int on = -1;
    // A later ON entry overrides an earlier one, so with both on, whichever is listed last in the
    // request wins.
    for (int i = 0; i < n; ++i) {
        if (states[i] != SWITCH_ON) continue;
        if (same(names[i], pecProperty.sp[1].name)) on = 1;
        if (same(names[i], pecProperty.sp[0].name)) on = 0;
    }
    // With nothing switched on the vector is re-sent unchanged and the request refused.
    if (on < 0) {
        IDSetSwitch(&pecProperty, nullptr);
        return false;
    }
    pecPollEnabled = true;
    if (on == 1)
        StartPECPlayback(0);
    else
        StopPECPlayback(0);
    // The requested element is shown on at once; the controller's actual state arrives with the
    // next PECStatus.
    pecProperty.sp[0].s = on == 0 ? SWITCH_ON : SWITCH_OFF;
    pecProperty.sp[1].s = on == 1 ? SWITCH_ON : SWITCH_OFF;
    IDSetSwitch(&pecProperty, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Alignment

void LX200_OnStep::AlignStartGeometric(int stars) {
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Start Alignment");
    IUSaveText(&alignProcessT[0], "Align STARTED");
    IUSaveText(&alignProcessT[1], "GOTO a star, center it");
    IUSaveText(&alignProcessT[2], "GOTO a star, Solve and Sync");
    IUSaveText(&alignProcessT[3], "Press 'Issue Align' if not solving");
    IDSetText(&alignProcessProperty, "==>Align Started");

    char reply[REPLY_SIZE] = "";
    // The maximum is one digit: anything else is a failed read, and nothing is sent.
    if (getCommandString(portFd, reply, ":A?#") != 0 || !isDigit(reply[0])) {
        MOUNT_LOG(Logger::DBG_SESSION, "Getting Max Star: response Error, response = %s>", reply);
        return;
    }
    // The first character is the controller's maximum, e.g. a request for 6 stars with a maximum
    // of 4 starts with 4.
    const int max = reply[0] - '0';
    if (max < stars) {
        MOUNT_LOG(Logger::DBG_SESSION, "Tried to start Align with too many stars.");
        MOUNT_LOG(Logger::DBG_SESSION, "Starting Align with %d stars", max);
        stars = max;
    }
    char command[8];
    // "%.1d" writes at least one digit, so 3 stars sends ":A3#".
    if (!formatInto(command, sizeof command, ":A%.1d#", stars)) return;
    MOUNT_LOG(Logger::DBG_SESSION, "Started Align with %s, max possible: %d", command, max);
    // A refused start is only logged; the process texts already show the alignment as started.
    if (sendOnStepCommand(command)) MOUNT_LOG(Logger::DBG_SESSION, "Starting Align failed");
}

IPState LX200_OnStep::AlignAddStar() {
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Record Star");
    // An accepted star keeps the alignment running; a refused one is the failure to show.
    if (!sendOnStepCommand(":A+#")) return STATE_BUSY;
    MOUNT_LOG(Logger::DBG_SESSION, "Adding Align failed");
    return STATE_ALERT;
}

void LX200_OnStep::AlignWrite() {
    MOUNT_LOG(Logger::DBG_SESSION, "Sending Command to Finish Alignment and write");
    IUSaveText(&alignProcessT[0], "Align FINISHED");
    IUSaveText(&alignProcessT[1], "------");
    IUSaveText(&alignProcessT[2], "And Written to EEPROM");
    IUSaveText(&alignProcessT[3], "------");
    IDSetText(&alignProcessProperty, nullptr);
    // Sent without a reply, so the write is always shown as done.
    sendOnStepCommandBlind(":AW#");
}

void LX200_OnStep::AlignDone() {
    // Shown at most once per instance, since UpdateAlignStatus calls this on every poll after
    // completion.
    if (alignDoneShown) return;
    alignDoneShown = true;
    MOUNT_LOG(Logger::DBG_SESSION, "Alignment Done - May still be calculating");
    IUSaveText(&alignProcessT[0], "Align FINISHED");
    IUSaveText(&alignProcessT[1], "------");
    IUSaveText(&alignProcessT[2], "Optionally press:");
    IUSaveText(&alignProcessT[3], "Write Align to NVRAM/Flash ");
    IDSetText(&alignProcessProperty, nullptr);
}

bool LX200_OnStep::UpdateAlignStatus() {
    char reply[REPLY_SIZE] = "";
    // The reply must open with three digits: maximum, current star and star count.
    if (getCommandString(portFd, reply, ":A?#") != 0 || !isDigit(reply[0]) || !isDigit(reply[1]) ||
        !isDigit(reply[2])) {
        MOUNT_LOG(Logger::DBG_SESSION, "Align Status response Error, response = %s>", reply);
        return false;
    }
    const int max = reply[0] - '0', current = reply[1] - '0', count = reply[2] - '0';
    char text[96];
    std::snprintf(text, sizeof text, "%d", max);
    IUSaveText(&alignProcessT[5], text);
    std::snprintf(text, sizeof text, "%d", current);
    IUSaveText(&alignProcessT[6], text);
    std::snprintf(text, sizeof text, "%d", count);
    IUSaveText(&alignProcessT[7], text);
    MOUNT_LOG(Logger::DBG_DEBUG, "Align: max_stars: %i current star: %u, align_stars %u", max,
              static_cast<unsigned>(current), static_cast<unsigned>(count));
    // e.g. "312" gives max 3, current 1, count 2 and shows "Star 1/2"; "340" gives current 4 above
    // count 0 with max 3, so alignment is done; a maximum below 2 with current above count changes
    // neither row.
    if (current <= count) {
        std::snprintf(text, sizeof text, "%s Manual Align: Star %d/%d", reply, current, count);
        IUSaveText(&alignProcessT[4], text);
    } else if (max >= 2) {
        MOUNT_LOG(Logger::DBG_DEBUG, "Align: current star: %u, align_stars %u",
                  static_cast<unsigned>(current), static_cast<unsigned>(count));
        AlignDone();
        IUSaveText(&alignProcessT[4], "Manual Align: Completed");
        UpdateAlignErr();
    }
    IDSetText(&alignProcessProperty, nullptr);
    return true;
}

bool LX200_OnStep::UpdateAlignErr() {
    const char* const commands[2] = {":GX02#", ":GX03#"};
    long arcsec[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        char reply[REPLY_SIZE] = "";
        char* end = nullptr;
        double v = 0;
        if (getCommandString(portFd, reply, commands[i]) == 0) v = std::strtod(reply, &end);
        // end stays null when the read fails; the 1e9 bound keeps the cast to long defined; any
        // failure leaves both rows unchanged.
        if (end == nullptr || end == reply || !std::isfinite(v) || std::fabs(v) > 1e9) {
            MOUNT_LOG(Logger::DBG_SESSION, "Polar Align Error Status response Error, response = %s>", reply);
            return false;
        }
        arcsec[i] = static_cast<long>(v);
    }
    for (int i = 0; i < 2; ++i) {
        char sexa[32] = "", text[64];
        // Arcseconds become degrees for the sexagesimal text, e.g. 90 gives 0.025.
        fs_sexa(sexa, arcsec[i] / 3600.0, 4, 3600);
        std::snprintf(text, sizeof text, "%ld'' /%s", arcsec[i], sexa);
        IUSaveText(&alignErrT[i], text);
    }
    IDSetText(&alignErrProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleAlignStars(ISState* states, char* names[], int n) {
    // The update result is ignored; a request that turns the chosen count off leaves none on, and
    // Start Align then sends nothing.
    IUResetSwitch(&alignStarsProperty);
    (void)IUUpdateSwitch(&alignStarsProperty, states, names, n);
    return true;
}

bool LX200_OnStep::handleNewAlignStar(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&newAlignStarProperty, states, names, n) < 0) return false;
    newAlignStarProperty.s = STATE_BUSY;
    // Issue Align is checked before Start Align, and AlignAddStar's result becomes the vector
    // state.
    if (isOn(newAlignStarS[1])) {
        newAlignStarS[1].s = SWITCH_OFF;
        newAlignStarProperty.s = AlignAddStar();
    } else if (isOn(newAlignStarS[0])) {
        // The star count is the on-index plus one.
        const int stars = IUFindOnSwitchIndex(&alignStarsProperty);
        newAlignStarS[0].s = SWITCH_OFF;
        if (stars >= 0) {
            MOUNT_LOG(Logger::DBG_SESSION, "Align index: %d, stars: %d", stars, stars + 1);
            AlignStartGeometric(stars + 1);
        }
    }
    IDSetSwitch(&newAlignStarProperty, nullptr);
    // The process rows are refreshed after either action.
    UpdateAlignStatus();
    return true;
}

bool LX200_OnStep::handleNewAlignStar2(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&newAlignStar2Property, states, names, n) < 0) return false;
    // The vector stays BUSY when the write element was not switched on.
    newAlignStar2Property.s = STATE_BUSY;
    if (isOn(newAlignStar2S[0])) {
        newAlignStar2S[0].s = SWITCH_OFF;
        AlignWrite();
        newAlignStar2Property.s = STATE_OK;
    }
    IDSetSwitch(&newAlignStar2Property, nullptr);
    UpdateAlignStatus();
    return true;
}

bool LX200_OnStep::handleAlignMP(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&alignMPProperty, states, names, n) < 0) return false;
    // Both elements act as buttons and are turned off again after their action.
    alignMPProperty.s = STATE_BUSY;
    if (isOn(alignMPS[0])) {
        alignMPS[0].s = SWITCH_OFF;
        MOUNT_LOG(Logger::DBG_SESSION,
                  "Step 1: Goto a bright star between 50 and 80 degrees N/S from the pole. Preferably on the "
                  "Meridian.");
        MOUNT_LOG(Logger::DBG_SESSION, "Step 2: Make sure it is centered.");
        MOUNT_LOG(Logger::DBG_SESSION, "Step 3: Press Refine Polar Alignment.");
        MOUNT_LOG(
            Logger::DBG_SESSION,
            "Step 4: Using the mount's Alt and Az screws manually recenter the star. (Video mode if your "
            "camera supports it will be helpful.)");
        MOUNT_LOG(Logger::DBG_SESSION, "Optional: Start a new alignment.");
        IDSetSwitch(&alignMPProperty, nullptr);
        UpdateAlignStatus();
    } else if (isOn(alignMPS[1])) {
        // The controller gives no reply: sent once, shown as done.
        alignMPS[1].s = SWITCH_OFF;
        sendOnStepCommandBlind(":MP#");
        alignMPProperty.s = STATE_OK;
        IDSetSwitch(&alignMPProperty, nullptr);
        UpdateAlignStatus();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Focusers

void LX200_OnStep::OSUpdateFocuser() {
    if (focuser1Present) {
        INumber& position = focusAbsPosProperty.np[0];
        long value = 0;
        // A failed read keeps the previous position.
        if (readWhole(":FG#", &value)) position.value = static_cast<double>(value);
        IDSetNumber(&focusAbsPosProperty, nullptr);
        MOUNT_LOG(Logger::DBG_DEBUG, "Current focuser: %d, %d", static_cast<int>(position.value),
                  static_cast<int>(position.value));
        char reply[REPLY_SIZE] = "";
        (void)getCommandString(portFd, reply, ":FT#");
        // 'S' maps to OK, 'M' to BUSY, anything else, including an empty or failed reply, to
        // ALERT; relative and absolute moves share the state.
        const IPState state = reply[0] == 'S' ? STATE_OK : reply[0] == 'M' ? STATE_BUSY : STATE_ALERT;
        focusRelPosProperty.s = focusAbsPosProperty.s = state;
        IDSetNumber(&focusRelPosProperty, nullptr);
        IDSetNumber(&focusAbsPosProperty, nullptr);
        // Maximum, then minimum, each followed by IUUpdateMinMax, so the client's range follows
        // the controller's and MoveAbsFocuser checks against it.
        if (readWhole(":FM#", &value)) position.max = static_cast<double>(value);
        IUUpdateMinMax(&focusAbsPosProperty);
        IDSetNumber(&focusAbsPosProperty, nullptr);
        if (readWhole(":FI#", &value)) position.min = static_cast<double>(value);
        IUUpdateMinMax(&focusAbsPosProperty);
        IDSetNumber(&focusAbsPosProperty, nullptr);
        FocuserInterface::updateProperties();
        MOUNT_LOG(Logger::DBG_DEBUG, "After update properties: FocusAbsPosN min: %f max: %f", position.min,
                  position.max);
    }
    if (focuser2Present) {
        long value = 0;
        // Focuser 2 shows its position in the target number.
        if (readWhole(":fG#", &value)) focus2TargetN[0].value = static_cast<double>(value);
        IDSetNumber(&focus2TargetProperty, nullptr);
    }
}

IPState LX200_OnStep::MoveFocuser(FocusDirection dir, int, uint16_t duration) {
    char command[32];
    // Outward is positive and inward negative; "%5f" turns 250 outward into ":FR250.000000#".
    const double signedDuration = dir == FOCUS_OUT ? duration : -static_cast<double>(duration);
    if (formatInto(command, sizeof command, ":FR%5f#", signedDuration)) sendOnStepCommandBlind(command);
    return STATE_BUSY;
}

IPState LX200_OnStep::MoveAbsFocuser(uint32_t targetTicks) {
    const INumber& position = focusAbsPosProperty.np[0];
    // Bounds come from the controller's range read by OSUpdateFocuser.
    if (targetTicks < position.min || targetTicks > position.max) {
        MOUNT_LOG(Logger::DBG_SESSION, "Unable to move focuser, out of range");
        return STATE_ALERT;
    }
    char command[32];
    // "%06d" pads, e.g. 1500 sends ":FS001500#".
    if (formatInto(command, sizeof command, ":FS%06d#", static_cast<int>(targetTicks)))
        sendOnStepCommandBlind(command);
    return STATE_BUSY;
}

IPState LX200_OnStep::MoveRelFocuser(FocusDirection dir, uint32_t ticks) {
    // Ticks come from the relative position's range (0 to 30000), so they fit an int.
    const int steps = static_cast<int>(std::min<uint32_t>(ticks, 999999));
    char command[32];
    // e.g. 25 ticks inward send ":FR-025#".
    if (formatInto(command, sizeof command, ":FR%04d#", dir == FOCUS_OUT ? steps : -steps))
        sendOnStepCommandBlind(command);
    return STATE_BUSY;
}

bool LX200_OnStep::AbortFocuser() {
    sendOnStepCommandBlind(":FQ#");
    return true;
}

bool LX200_OnStep::handleFocus1Rate(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&focus1RateProperty, states, names, n) < 0) return false;
    // Element 1 (":FH#") is checked before element 0 (":FZ#"), and whichever is on is turned off
    // again.
    if (isOn(focus1RateS[1])) {
        sendOnStepCommandBlind(":FH#");
        focus1RateS[1].s = SWITCH_OFF;
    } else if (isOn(focus1RateS[0])) {
        sendOnStepCommandBlind(":FZ#");
        focus1RateS[0].s = SWITCH_OFF;
    }
    focus1RateProperty.s = STATE_OK;
    IDSetSwitch(&focus1RateProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleFocus2Rate(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&focus2RateProperty, states, names, n) < 0) return false;
    const int on = IUFindOnSwitchIndex(&focus2RateProperty);
    if (on < 0) {
        focus2RateProperty.s = STATE_IDLE;
        IDSetSwitch(&focus2RateProperty, nullptr);
        return true;
    }
    char command[5];
    // The command carries the on-index plus one, e.g. element 1 ("0.01") sends ":F2#".
    if (formatInto(command, sizeof command, ":F%d#", on + 1)) sendOnStepCommandBlind(command);
    focus2RateS[on].s = SWITCH_OFF;
    focus2RateProperty.s = STATE_OK;
    IDSetSwitch(&focus2RateProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleFocus2Motion(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&focus2MotionProperty, states, names, n) < 0) return false;
    const int on = IUFindOnSwitchIndex(&focus2MotionProperty);
    if (on < 0) {
        focus2MotionProperty.s = STATE_IDLE;
        IDSetSwitch(&focus2MotionProperty, nullptr);
        return true;
    }
    static const char* const commands[3] = {":f+#", ":f-#", ":fQ#"};
    // Element 0 sends ":f+#", element 1 ":f-#", element 2 the stop command.
    sendOnStepCommandBlind(commands[on]);
    // In and out are short nudges: the motion stops after 100 ms.
    if (on != 2) {
        pause(SETTLE_MS);
        sendOnStepCommandBlind(":fQ#");
    }
    focus2MotionS[on].s = SWITCH_OFF;
    focus2MotionProperty.s = STATE_OK;
    IDSetSwitch(&focus2MotionProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleFocus2Target(double values[], int n) {
    const double v = n >= 1 ? values[0] : NAN;
    // An empty request gives NaN and fails; a refusal shows ALERT but still returns true.
    if (!(v >= -25000 && v <= 25000)) {
        focus2TargetProperty.s = STATE_ALERT;
        IDSetNumber(&focus2TargetProperty, nullptr);
        return true;
    }
    const int steps = static_cast<int>(v);
    char command[15];
    // A relative move, e.g. -25000 sends ":fR-25000#", 10 characters inside 15 bytes.
    if (formatInto(command, sizeof command, ":fR%d#", steps)) sendOnStepCommandBlind(command);
    focus2TargetProperty.s = STATE_OK;
    IDSetNumber(&focus2TargetProperty, "Focuser 2 position (relative) moved by %d", steps);
    // Reads the focuser positions straight away so the new position shows without waiting for the
    // next poll.
    OSUpdateFocuser();
    return true;
}
