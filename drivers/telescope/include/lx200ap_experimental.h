// LX200AstroPhysicsExperimental: the mount class for Astro-Physics controllers with firmware
// level 'V' and later (and "VCP4" controllers). Its own properties choose the goto and guide
// rates, the sync command, the button swap and the predefined park positions.
#pragma once

#include "lx200generic.h"

class LX200AstroPhysicsExperimental : public LX200Generic {
public:
    // The predefined park positions; they index "PARK_TO" and "UNPARK_FROM" (whose element 0 is
    // the last parked position).
    enum ParkPosition { PARK_CUSTOM = 0, PARK1 = 1, PARK2 = 2, PARK3 = 3, PARK4 = 4 };
    static constexpr int PARK_LAST = 0;

    LX200AstroPhysicsExperimental();
    ~LX200AstroPhysicsExperimental() override;

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    void debugTriggered(bool enable) override;
    bool initProperties() override;
    bool updateProperties() override;
    bool Connect() override;
    bool Disconnect() override;
    const char* getDefaultName() override;
    bool Handshake() override;

    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) override;
    bool MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) override;
    bool Park() override;
    bool UnPark() override;
    bool SetTrackMode(uint8_t mode) override;
    bool SetTrackRate(double raRate, double deRate) override;
    bool SetTrackEnabled(bool enabled) override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;
    bool SetSlewRate(int index) override;
    IPState GuideNorth(uint32_t ms) override;
    IPState GuideSouth(uint32_t ms) override;
    IPState GuideEast(uint32_t ms) override;
    IPState GuideWest(uint32_t ms) override;
    int SendPulseCmd(int8_t direction, uint32_t duration_msec) override;
    bool getUTFOffset(double* offset) override;
    virtual bool GuideNS(ZANT_DIR_NS dir, TelescopeMotionCommand command);
    virtual bool GuideWE(ZANT_DIR_WE dir, TelescopeMotionCommand command);

    // The Alt/Az (degrees) of a predefined position at the site's latitude; false (logged) for
    // PARK_CUSTOM and unknown positions.
    bool calcParkPosition(ParkPosition position, double* alt, double* az);

protected:
    // Whether the mount reports itself parked; false when that cannot be read.
    bool getMountStatus(bool* parked);
    void syncSideOfPier();
    void AstroPhysicsGuideTimeoutNS(bool simulated);
    void AstroPhysicsGuideTimeoutWE(bool simulated);
    static void pulseGuideTimeoutHelperNS(void* p);
    static void simulGuideTimeoutHelperNS(void* p);
    static void pulseGuideTimeoutHelperWE(void* p);
    static void simulGuideTimeoutHelperWE(void* p);

    bool getFirmwareVersion();
    void disclaimerMessage(const char* name);

    int firmwareVersion = 18;  // first letter of the version reply minus 'E'; 17 for "VCP4"
    int servoBoxVersion = 5;   // the "GTOCP%d" number
    double currentAlt = 0, currentAz = 0;
    double lastRA = 0, lastDEC = 0;
    double lastAz = 0, lastAlt = 0;
    int savedSlewRateIndex = -1;

    INumber hourAngleCoordsN[2]{};
    INumberVectorProperty hourAngleCoordsNP{};
    INumber siderealTimeN[1]{};
    INumberVectorProperty siderealTimeNP{};
    INumber utcOffsetN[1]{};
    INumberVectorProperty utcOffsetNP{};
    ISwitch slewRateS[5]{};
    ISwitch gotoRateS[3]{};
    ISwitchVectorProperty gotoRateSP{};
    ISwitch swapS[2]{};
    ISwitchVectorProperty swapSP{};
    ISwitch syncCMRS[2]{};
    ISwitchVectorProperty syncCMRSP{};
    ISwitch guideRateS[3]{};
    ISwitchVectorProperty guideRateSP{};
    ISwitch unparkFromS[5]{};
    ISwitchVectorProperty unparkFromSP{};
    ISwitch parkToS[5]{};
    ISwitchVectorProperty parkToSP{};
    IText versionT[1]{};
    ITextVectorProperty versionTP{};

private:
    IPState guide(bool northSouth, int8_t pulseDirection, int motionIndex, uint32_t ms, const char* name);
    // The slew check and park check of a poll; false ends the poll.
    void slewCheck();
    bool parkCheck();
    // Refuses an unpark: "UNPARK_FROM" reset and alert.
    bool refuseUnpark();
    void showHourAngle(double ra, double dec);
    bool handleUtcOffset(double values[], char* names[], int n);
    bool handleHourAngle(double values[], char* names[], int n);
    // A one-of-many switch that runs one layer call with the element on.
    bool handleRateChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                          int (*send)(int, int), const char* error);
    bool handleSwap(ISState* states, char* names[], int n);
    bool handleUnparkFrom(ISState* states, char* names[], int n);
    bool handleParkTo(ISState* states, char* names[], int n);
};
