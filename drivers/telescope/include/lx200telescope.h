// LX200Telescope: the base mount class of the mount program. It joins the framework's mount with
// the guider and focuser mix-ins, adds the properties LX200 controllers share, and turns the
// framework's mount operations into LX200 exchanges; dialects override single operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "zant/focuser.h"
#include "zant/guider.h"
#include "zant/telescope.h"

// Which optional LX200 properties a mount class has (`lx200Features`).
enum LX200Features : uint32_t {
    LX200_FEATURE_FOCUSER = 0x01,
    LX200_FEATURE_TRACK_FREQ = 0x02,
    LX200_FEATURE_ALIGNMENT = 0x04,
    LX200_FEATURE_SITES = 0x08,
    LX200_FEATURE_PULSE_CMD = 0x10,
    LX200_FEATURE_PRECISE_TRACK_FREQ = 0x20,
};

class LX200Telescope : public ZANT::Telescope, public ZANT::GuiderInterface, public ZANT::FocuserInterface {
public:
    LX200Telescope();
    ~LX200Telescope() override;

    const char* getDriverName() override;
    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    void debugTriggered(bool enable) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool Handshake() override;
    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) override;
    bool MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) override;
    bool Park() override;
    bool Abort() override;
    bool SetTrackMode(uint8_t mode) override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetSlewRate(int index) override;
    IPState GuideNorth(uint32_t ms) override;
    IPState GuideSouth(uint32_t ms) override;
    IPState GuideEast(uint32_t ms) override;
    IPState GuideWest(uint32_t ms) override;

    // Single LX200 exchanges a dialect may replace.
    virtual int SendPulseCmd(int8_t direction, uint32_t duration_msec);
    virtual bool isSlewComplete();
    virtual bool checkConnection();
    virtual void getBasicData();
    virtual bool getLocalDate(char* dateString);
    virtual bool setLocalDate(uint8_t days, uint8_t months, uint16_t years);
    virtual bool getLocalTime(char* timeString);
    virtual bool setLocalTime24(uint8_t hour, uint8_t minute, uint8_t second);
    virtual bool setUTCOffset(double offset);
    virtual bool getUTFOffset(double* offset);
    virtual void slewError(int slewCode);

    bool AbortFocuser() override;
    bool ReverseFocuser(bool enabled) override;
    IPState MoveFocuser(FocusDirection dir, int speed, uint16_t duration) override;
    bool SetFocuserSpeed(int speed) override;

    // Selects a slew rate (index 0 the slowest) on the mount and shows it.
    bool updateSlewRate(int index);

protected:
    void mountSim();
    // Stops a running slew before a new goto or park; false when the mount refused the abort.
    bool abortRunningSlew();
    // False (coordinates alert, with a message) for a target outside the sky's ranges.
    bool validTarget(double ra, double dec, const char* what);
    // Aims the simulated mount at the pole of the site's hemisphere, where the right ascension
    // does not matter: the simulated park and home position.
    void aimSimulatedParkAtPole();

    int guideTimerNS = -1;
    int guideTimerWE = -1;
    int timeFormat = -1;
    int siteNumber = 0;
    int trackingMode = 0;
    bool sendTimeOnStartup = true;
    bool sendLocationOnStartup = true;
    uint8_t debugLevel = 0;
    double julianDay = 0;
    double targetRA = 0, targetDE = 0;
    double currentRA = 0, currentDE = 0;

    ISwitch alignmentS[3]{};
    ISwitchVectorProperty alignmentProperty{};
    INumber trackFreqN[1]{};
    INumberVectorProperty trackFreqProperty{};
    ISwitch usePulseCmdS[2]{};
    ISwitchVectorProperty usePulseCmdProperty{};
    bool usePulseCommand = false;
    ISwitch sitesS[4]{};
    ISwitchVectorProperty sitesProperty{};
    IText siteNameT[1]{};
    ITextVectorProperty siteNameProperty{};
    uint32_t lx200Features = 0;

private:
    bool isOwnDevice(const char* dev);
    bool handleTrackFrequency(double values[], char* names[], int n);
    bool handleSiteName(char* texts[], char* names[], int n);
    bool handleAlignment(ISState* states, char* names[], int n);
    bool handleSites(ISState* states, char* names[], int n);
    bool handlePulseCommand(ISState* states, char* names[], int n);
    // One axis of manual motion in LX200 direction codes.
    bool moveAxis(int direction, const char* word, TelescopeMotionCommand command, const char* startError,
                  const char* stopError);

    // ---- Time, site, controller data, guiding and focuser ----
protected:
    // Reads the alignment mode into "Alignment".
    void getAlignment();
    // Publish the controller's clock and site; false (logged) when a read failed.
    bool sendScopeTime();
    bool sendScopeLocation();
    // Event-loop callbacks ending a guide pulse; the pointer is the mount. Dialects arm them too.
    static void guideTimeoutHelperNS(void* p);
    static void guideTimeoutHelperWE(void* p);
    void guideTimeoutNS();
    void guideTimeoutWE();
    // Event-loop callback ending a timed focuser move; the pointer is the mount.
    static void updateFocusHelper(void* p);
    void updateFocusTimer();

    // ---- Horizontal and equatorial positions at the site, now ----
    // Azimuth counts from north through east; "now" is the framework clock (ZANT::clockNow).
    void azAltToRaDecNow(double az, double alt, double& ra, double& dec);
    void raDecToAzAltNow(double ra, double dec, double& az, double& alt);
    // Local date and time `offsetHours` east of `utc`, whole seconds exact (the carry of the
    // rounding runs into minutes, hours and date).
    static std::tm localFieldsAt(ln_date* utc, double offsetHours);

private:
    IPState startGuide(bool northSouth, int8_t pulseDirection, int motionIndex, uint32_t ms);
    void endGuide(INumberVectorProperty& guide, ISwitchVectorProperty& motion, int& timer);
    // Asks for a motion as a client would: element `onIndex` on (-1: both off).
    void sendMotionSwitch(ISwitchVectorProperty& motion, int onIndex);
    int focusTimerID = 0;  // timer ending the running timed focuser move; 0 when none
};
