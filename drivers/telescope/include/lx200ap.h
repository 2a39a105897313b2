// The classic Astro-Physics mounts: LX200AstroPhysicsBase holds what the classic class and the
// GTOCP2 class share (rate, swap, sync and firmware properties, goto, sync, park slew, time, site,
// tracking, pulse command, pier side), each class keeping its own messages, defaults and log unit;
// LX200AstroPhysics is the classic class with its user-triggered start-up.
#pragma once

#include <cstdarg>

#include "lx200generic.h"

class LX200AstroPhysicsBase : public LX200Generic {
public:
    LX200AstroPhysicsBase();
    ~LX200AstroPhysicsBase() override;

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    void debugTriggered(bool enable) override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool SetTrackMode(uint8_t mode) override;
    bool SetTrackRate(double raRate, double deRate) override;
    bool SetTrackEnabled(bool enabled) override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;
    bool SetSlewRate(int index) override;
    int SendPulseCmd(int8_t direction, uint32_t duration_msec) override;
    bool getUTFOffset(double* offset) override;

protected:
    // The source unit the class's lines carry.
    virtual const char* logUnit() const = 0;
    void apLog(unsigned level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // Fills the shared properties; `syncCmr` and `guideRate` choose the defaults.
    void fillApProperties(bool syncCmr, int guideRate, const char* firmwareName, const char* firmwareLabel,
                          const char* firmwareElement, const char* firmwareElementLabel);
    void defineApProperties();
    void deleteApProperties();
    // The handshake's buffer clear ("#") and zero backlash (two tries); false (logged) on failure.
    bool clearBuffer();
    bool zeroBacklash();
    // The cold-start park defaults, the celestial pole: azimuth 0 (latitude >= 0) or 180, altitude
    // the latitude's magnitude. At the location property's latitude or at the one given.
    void setParkDefaults();
    void setParkDefaults(double latitude);
    // The slew to the park position; false (logged) when a command failed.
    bool parkSlew();
    void syncSideOfPier();
    // The local date and time, then the offset without its sign; `send` false skips the commands.
    bool sendTime(ln_date* utc, double utcOffset, bool send);
    bool sendSite(double latitude, double longitude, bool send);
    // Called once a slew or a park slew was accepted by the mount.
    virtual void slewStarted() {}

    ISwitch slewRateS[4]{};
    ISwitch gotoRateS[3]{};
    ISwitchVectorProperty gotoRateSP{};
    ISwitch swapS[2]{};
    ISwitchVectorProperty swapSP{};
    ISwitch syncCMRS[2]{};
    ISwitchVectorProperty syncCMRSP{};
    ISwitch guideRateS[3]{};
    ISwitchVectorProperty guideRateSP{};
    IText firmwareT[1]{};
    ITextVectorProperty firmwareTP{};

    bool timeUpdated = false;
    bool locationUpdated = false;
    bool mountInitialized = false;

private:
    bool handleChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n, int (*send)(int, int),
                      const char* error, bool reset);
};

class LX200AstroPhysics : public LX200AstroPhysicsBase {
public:
    LX200AstroPhysics();

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    bool Disconnect() override;
    const char* getDefaultName() override;
    bool Handshake() override;
    bool ReadScopeStatus() override;
    bool Park() override;
    bool UnPark() override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;

    bool setBasicDataPart0();
    bool setBasicDataPart1();
    bool isMountInit();

protected:
    const char* logUnit() const override { return __FILE__; }
    bool handleStartup(ISState* states, char* names[], int n);

    ISwitch startupS[2]{};
    ISwitchVectorProperty startupSP{};
    INumber slewAccuracyN[2]{};
    INumberVectorProperty slewAccuracyNP{};
};
