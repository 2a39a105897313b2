// LX200_OnStep: properties, connection-time set-up, the one-byte command exchange and the client
// settings of OnStep controllers.
#include "lx200_OnStep.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/tty.h"

#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

constexpr int ONE_BYTE_TIMEOUT_S = 3;
std::atomic<int> oneByteTimeout{ONE_BYTE_TIMEOUT_S};

constexpr int SETTLE_MS = 100;  // between the two commands of a pair
constexpr int SLEW_RATE_COUNT = 10;
constexpr int OUTPUT_COUNT = 10;
constexpr double CONFIG_UNSET = -1000;
constexpr const char* WEATHER_GROUP = "Weather";

bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
bool contains(const char* text, const char* part) {
    return text && std::strstr(text, part) != nullptr;
}

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A command formatted into a buffer of the given size; false when it would not fit.
[[nodiscard]] bool formatInto(char* out, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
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

void LX200_OnStep::setCommandTimeoutForTests(int seconds) {
    oneByteTimeout.store(seconds);
}

LX200_OnStep::LX200_OnStep() : WeatherInterface(this) {
    setVersion(1, 9);
    lx200Features = LX200_FEATURE_TRACK_FREQ | LX200_FEATURE_ALIGNMENT | LX200_FEATURE_SITES |
                    LX200_FEATURE_PULSE_CMD | LX200_FEATURE_PRECISE_TRACK_FREQ;
    SetTelescopeCapability(mountCapability | 0x6C0, SLEW_RATE_COUNT);
    FocuserInterface::SetCapability(FOCUSER_CAN_ABS_MOVE | FOCUSER_CAN_REL_MOVE | FOCUSER_CAN_ABORT);
}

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

IPState LX200_OnStep::refreshWeather() {
    return STATE_OK;
}

// ---------------------------------------------------------------------------------------------
// Properties

bool LX200_OnStep::initProperties() {
    LX200Telescope::initProperties();
    FocuserInterface::initProperties(FOCUS_TAB);
    WeatherInterface::initProperties(WEATHER_GROUP, WEATHER_GROUP);
    SetParkDataType(PARKDATA_RA_DEC);

    focusAbsPosProperty.np[0].min = 0;
    focusAbsPosProperty.np[0].max = 60000;
    focusAbsPosProperty.np[0].step = 10;
    focusAbsPosProperty.np[0].value = 0;
    focusRelPosProperty.np[0].min = 0;
    focusRelPosProperty.np[0].max = 30000;
    focusRelPosProperty.np[0].step = 10;
    focusRelPosProperty.np[0].value = 0;

    fillProperties(getDeviceName());

    addParameter("WEATHER_TEMPERATURE", "Temperature (C)", -40, 85, 15);
    addParameter("WEATHER_HUMIDITY", "Humidity %", 0, 100, 15);
    addParameter("WEATHER_BAROMETER", "Pressure (hPa)", 0, 1500, 15);
    addParameter("WEATHER_DEWPOINT", "Dew Point (C)", 0, 100, 15);
    setCriticalParameter("WEATHER_TEMPERATURE");

    addAuxControls();
    setDriverInterface(getDriverInterface() | ZANT::FOCUSER_INTERFACE | ZANT::WEATHER_INTERFACE);
    return true;
}

void LX200_OnStep::fillProperties(const char* dev) {
    IUFillSwitch(&reticleS[0], "PLUS", "Light", SWITCH_OFF);
    IUFillSwitch(&reticleS[1], "MOINS", "Dark", SWITCH_OFF);
    IUFillSwitchVector(&reticleProperty, reticleS, 2, dev, "RETICULE_BRIGHTNESS", "Reticule +/-",
                       MAIN_CONTROL_TAB, IP_RW, ISR_ATMOST1, 60, STATE_IDLE);

    IUFillNumber(&elevationLimitN[0], "minAlt", "Elev Min", "%+03f", -90.0, 90.0, 1.0, -30.0);
    IUFillNumber(&elevationLimitN[1], "maxAlt", "Elev Max", "%+03f", -90.0, 90.0, 1.0, 89.0);
    IUFillNumberVector(&elevationLimitProperty, elevationLimitN, 2, dev, "Slew elevation Limit", "",
                       MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);

    IUFillText(&objectInfoT[0], "Info", "", "");
    IUFillTextVector(&objectInfoProperty, objectInfoT, 1, dev, "Object Info", "", MAIN_CONTROL_TAB, IP_RO, 0,
                     STATE_IDLE);

    static const char* const rateLabels[SLEW_RATE_COUNT] = {"0.25x", "0.5x", "1x",  "2x",       "4x",
                                                            "8x",    "24x",  "48x", "Half-Max", "Max"};
    for (int i = 0; i < SLEW_RATE_COUNT; ++i) {
        char name[4];
        std::snprintf(name, sizeof name, "%d", i);
        IUFillSwitch(&slewRateS[i], name, rateLabels[i], i == 5 ? SWITCH_ON : SWITCH_OFF);
    }
    IUFillSwitchVector(&slewRateProperty, slewRateS, SLEW_RATE_COUNT, dev, "TELESCOPE_SLEW_RATE", "Slew Rate",
                       MOTION_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);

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

    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Output %d", i);
        IUFillNumber(&outputsN[i], name, name, "%g", 0, 255, 1, 0);
    }
    IUFillNumberVector(&outputsProperty, outputsN, OUTPUT_COUNT, dev, "Outputs", "Outputs", "Outputs", IP_WO,
                       60, STATE_OK);

    const char* const statusNames[9] = {":GU# return", "Tracking", "Refractoring",
                                        "Park",        "Pec",      "TimeSync",
                                        "Mount Type",  "Error",    "Multi-Axis Tracking"};
    for (int i = 0; i < 9; ++i) IUFillText(&onStepStatusT[i], statusNames[i], "", "");
    IUFillTextVector(&onStepStatusProperty, onStepStatusT, 9, dev, "OnStep Status", "", "ONStep Status",
                     IP_RO, 0, STATE_OK);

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
    if (dev && !same(dev, getDeviceName())) return;
    LX200Telescope::ISGetProperties(dev);
}

bool LX200_OnStep::updateProperties() {
    LX200Telescope::updateProperties();
    FocuserInterface::updateProperties();
    WeatherInterface::updateProperties();
    if (isConnected()) {
        defineConnectedProperties();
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

    if (!sendOnStepCommand(":FA#")) {
        focuser1Present = true;
        defineSwitch(&focus1RateProperty);
    }
    if (!sendOnStepCommand(":fA#")) {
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
    const double latitude = locationProperty.np ? locationProperty.np[0].value : 0;
    const double axis1 = latitude >= 0 ? 0 : 180;
    if (!InitPark()) {
        SetAxis1Park(axis1);
        SetAxis2Park(latitude);
    }
    SetAxis1ParkDefault(axis1);
    SetAxis2ParkDefault(latitude);
}

// The site saved in the configuration goes to the controller, but only a whole one.
void LX200_OnStep::writeStoredSite() {
    double longitude = CONFIG_UNSET, latitude = CONFIG_UNSET;
    (void)IUGetConfigNumber(getDeviceName(), "GEOGRAPHIC_COORD", "LONG", &longitude);
    (void)IUGetConfigNumber(getDeviceName(), "GEOGRAPHIC_COORD", "LAT", &latitude);
    if (longitude != CONFIG_UNSET && latitude != CONFIG_UNSET) updateLocation(latitude, longitude, 0);
}

void LX200_OnStep::getBasicData() {
    LX200Telescope::getBasicData();
    if (isSimulation()) return;
    const char* const commands[4] = {":GVD#", ":GVT#", ":GVN#", ":GVP#"};
    for (int i = 0; i < 4; ++i) {
        char reply[64] = "";
        // A failed read shows as an empty text.
        if (getCommandString(portFd, reply, commands[i]) != 0) reply[0] = '\0';
        IUSaveText(&versionT[i], reply);
    }
    IDSetText(&versionProperty, nullptr);
    if (InitPark())
        MOUNT_LOG(Logger::DBG_SESSION, "=============== Parkdata loaded");
    else
        MOUNT_LOG(Logger::DBG_SESSION, "=============== Parkdata Load Failed");
}

// ---------------------------------------------------------------------------------------------
// Command exchange

bool LX200_OnStep::sendOnStepCommand(const char* cmd) {
    MOUNT_LOG(debugLevel, "CMD <%s>", cmd);
    (void)tty_drain_input(portFd);
    int written = 0;
    if (tty_write_string(portFd, cmd, &written) != TTY_OK) return true;
    char reply = 0;
    int read = 0;
    const int rc = tty_read(portFd, &reply, 1, oneByteTimeout.load(), &read);
    (void)tty_drain_input(portFd);
    if (read == 1) return reply == '0';
    MOUNT_LOG(Logger::DBG_ERROR, "Unable to parse response.");
    return rc != TTY_OK;
}

bool LX200_OnStep::sendOnStepCommandBlind(const char* cmd) {
    MOUNT_LOG(debugLevel, "CMD <%s>", cmd);
    (void)tty_drain_input(portFd);
    int written = 0;
    (void)tty_write_string(portFd, cmd, &written);
    return true;
}

int LX200_OnStep::setMaxElevationLimit(int fd, int limit) {
    MOUNT_LOG(Logger::DBG_SESSION, "<%s>", "setMaxElevationLimit");
    char command[64];
    if (!formatInto(command, sizeof command, ":So%02d#", limit)) return -1;
    return setStandardProcedure(fd, command);
}

// ---------------------------------------------------------------------------------------------
// Client requests: numbers

bool LX200_OnStep::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (dev && same(dev, getDeviceName())) {
        if (contains(name, "FOCUS_")) return FocuserInterface::processNumber(dev, name, values, names, n);
        if (same(name, maxSlewRateProperty.name)) return handleMaxSlewRate(values, n);
        if (same(name, backlashProperty.name)) return handleBacklash(values, names, n);
        if (same(name, elevationLimitProperty.name)) return handleElevationLimits(values, names, n);
    }
    if (same(name, minutesPastMeridianProperty.name)) return handleMinutesPastMeridian(values, names, n);
    if (same(name, outputsProperty.name)) return handleOutputs(values, n);
    if (same(name, setTemperatureProperty.name))
        return handleWeatherSetting(setTemperatureProperty, values, n, -100, 100, "9A", "Temperature");
    if (same(name, setHumidityProperty.name))
        return handleWeatherSetting(setHumidityProperty, values, n, 0, 100, "9C", "Humidity");
    if (same(name, setPressureProperty.name))
        return handleWeatherSetting(setPressureProperty, values, n, 500, 1500, "9B", "Pressure");
    if (contains(name, "WEATHER_")) return WeatherInterface::processNumber(dev, name, values, names, n);
    return LX200Telescope::ISNewNumber(dev, name, values, names, n);
}

bool LX200_OnStep::handleMaxSlewRate(double values[], int n) {
    // The value picks one of the ten rates: anything else has no element and no command.
    const double v = n >= 1 ? values[0] : NAN;
    if (!(v >= 0 && v < SLEW_RATE_COUNT) || v != std::floor(v)) {
        maxSlewRateProperty.s = STATE_ALERT;
        IDSetNumber(&maxSlewRateProperty, "Max slew rate refused: it must be a whole number from 0 to %d.",
                    SLEW_RATE_COUNT - 1);
        return false;
    }
    const int rate = static_cast<int>(v);
    char command[5];
    if (!formatInto(command, sizeof command, ":R%d#", rate)) return false;
    sendOnStepCommandBlind(command);
    MOUNT_LOG(Logger::DBG_DEBUG, "OK Return value =%d", 1);
    char message[32];
    std::snprintf(message, sizeof message, "Slewrate set to %04.1f", v);
    showSlewRate(rate, message);
    return true;
}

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
    if (formatInto(command, sizeof command, ":$BD%d#", static_cast<int>(dec)) && sendOnStepCommand(command)) {
        backlashProperty.s = STATE_ALERT;
        IDSetNumber(&backlashProperty, "Error Backlash DEC limit.");
    }
    pause(SETTLE_MS);
    if (formatInto(command, sizeof command, ":$BR%d#", static_cast<int>(ra)) && sendOnStepCommand(command)) {
        backlashProperty.s = STATE_ALERT;
        IDSetNumber(&backlashProperty, "Error Backlash RA limit.");
    }
    backlashN[0].value = dec;
    backlashN[1].value = ra;
    backlashProperty.s = STATE_OK;
    IDSetNumber(&backlashProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleMinutesPastMeridian(double values[], char* names[], int n) {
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
    if (!(minAlt >= -30 && minAlt <= 30 && maxAlt >= 60 && maxAlt <= 90)) {
        elevationLimitProperty.s = STATE_IDLE;
        IDSetNumber(&elevationLimitProperty, "elevation limit missing or invalid.");
        return false;
    }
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
    for (int i = 0; i < n && i < OUTPUT_COUNT; ++i) {
        const double v = values[i];
        if (!(v >= outputsN[i].min && v <= outputsN[i].max)) {
            outputsProperty.s = STATE_ALERT;
            IDSetNumber(&outputsProperty, "Output %d refused: %g is outside 0 to 255.", i, v);
            continue;
        }
        const int level = static_cast<int>(v);
        if (level == static_cast<int>(outputsN[i].value)) continue;
        char command[20];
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
    const double v = n >= 1 ? values[0] : NAN;
    if (!(v >= min && v <= max)) {
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, "Setting %s Failed", what);
        return true;
    }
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
    if (!dev || !same(dev, getDeviceName())) return LX200Telescope::ISNewSwitch(dev, name, states, names, n);

    if (same(name, reticleProperty.name)) return handleReticle(states, names, n), true;
    if (same(name, slewRateProperty.name)) return handleSlewRate(states, names, n), true;
    if (same(name, setHomeProperty.name)) return handleHome(states, names, n), true;
    if (same(name, trackCompProperty.name)) return handleCompensation(states, names, n), true;
    if (same(name, trackAxisProperty.name)) return handleMultiAxis(states, names, n), true;
    if (same(name, autoFlipProperty.name)) return handleAutoFlip(states, names, n), true;
    if (same(name, homePauseProperty.name)) return handleHomePause(states, names, n), true;
    if (same(name, frequencyAdjustProperty.name)) return handleFrequencyAdjust(states, names, n), true;
    if (same(name, preferredPierSideProperty.name)) return handlePreferredPierSide(states, names, n), true;

    if (contains(name, "FOCUS")) return FocuserInterface::processSwitch(dev, name, states, names, n);
    return LX200Telescope::ISNewSwitch(dev, name, states, names, n);
}

bool LX200_OnStep::handleReticle(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&reticleProperty, states, names, n) < 0) return false;
    reticleProperty.s = STATE_OK;
    const char* raw = nullptr;
    const char* message = nullptr;
    if (isOn(reticleS[0])) {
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
    IUResetSwitch(&reticleProperty);
    IDSetSwitch(&reticleProperty, nullptr);
    return true;
}

bool LX200_OnStep::handleSlewRate(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&slewRateProperty, states, names, n) < 0) return false;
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
    const int on = IUFindOnSwitchIndex(&vp);
    if (on < 0 || sendOnStepCommand(commands[on])) return -1;
    return on;
}

bool LX200_OnStep::handleTrackingChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                                        const char* const commands[], const char* const messages[]) {
    if (IUUpdateSwitch(&vp, states, names, n) < 0) return false;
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
    static const char* const commands[3] = {":SX98,0#", ":SX98,1#", ":SX99,1#"};
    const int chosen = acknowledgedChoice(homePauseProperty, commands);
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
