// LX200_OnStep: the mount class of controllers running the OnStep firmware. Beyond the LX200
// base it offers the controller's own settings, a second focuser, PEC, star alignment, auxiliary
// outputs, weather values and a decoded view of the controller's status string.
#pragma once

#include "lx200generic.h"
#include "zant/weather.h"

class LX200_OnStep : public LX200Generic, public ZANT::WeatherInterface {
public:
    LX200_OnStep();
    ~LX200_OnStep() override;

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    void getBasicData() override;
    // The weather values arrive with the status poll: nothing to read here.
    IPState refreshWeather() override;

    bool ReadScopeStatus() override;
    bool Sync(double ra, double dec) override;
    bool Park() override;
    bool UnPark() override;
    bool SetTrackRate(double raRate, double deRate) override;
    bool SetTrackEnabled(bool enabled) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;
    bool setLocalDate(uint8_t days, uint8_t months, uint16_t years) override;
    void slewError(int slewCode) override;
    bool AbortFocuser() override;
    IPState MoveFocuser(FocusDirection dir, int speed, uint16_t duration) override;
    IPState MoveAbsFocuser(uint32_t targetTicks) override;
    IPState MoveRelFocuser(FocusDirection dir, uint32_t ticks) override;

    // ":Sg%.03d:%02d#" with whole degrees and minutes.
    virtual int setSiteLongitude(int fd, double degrees);
    virtual bool UpdateAlignStatus();
    virtual bool UpdateAlignErr();

    // PEC: blind commands (the axis is not used); each returns STATE_BUSY.
    IPState ClearPECBuffer(int axis);
    IPState StartPECRecord(int axis);
    IPState SavePECBuffer(int axis);
    IPState StopPECPlayback(int axis);
    IPState StartPECPlayback(int axis);
    IPState ReadPECBuffer(int axis);
    IPState WritePECBuffer(int axis);
    // Reads the PEC state while PEC polling is on; STATE_ALERT when it is off.
    IPState PECStatus(int axis);

    void AlignStartGeometric(int stars);
    IPState AlignAddStar();
    void AlignWrite();
    void AlignDone();

    // Reads both focusers' positions, state and range.
    void OSUpdateFocuser();

    // One-byte exchange without the layer's lock: true when the command was NOT acknowledged
    // (a '0' reply, a write error, or no byte within the time-out).
    bool sendOnStepCommand(const char* cmd);
    // Writes the command and reads nothing; always true.
    bool sendOnStepCommandBlind(const char* cmd);
    // ":So%02d#": OnStep's maximum-elevation command, which is not the layer's ":So%02d*#".
    int setMaxElevationLimit(int fd, int limit);

    // The one-byte read's time-out in seconds (3). Tests may lower it to keep the suite fast.
    static int commandTimeout();
    static void setCommandTimeoutForTests(int seconds);

protected:
    int mountType = 0;  // 0 German, 1 fork, 2 fork alt-az, 3 alt-az
    bool pecPollEnabled = false;
    bool alignDoneShown = false;
    bool focuser1Present = false;
    bool focuser2Present = false;
    bool firstStatusPoll = true;
    char statusReply[64] = "";
    char lastStatusReply[64] = "";
    char pierReply[64] = "";
    char lastPierReply[64] = "";

    ISwitch reticleS[2]{};
    ISwitchVectorProperty reticleProperty{};
    INumber elevationLimitN[2]{};
    INumberVectorProperty elevationLimitProperty{};
    IText objectInfoT[1]{};
    ITextVectorProperty objectInfoProperty{};
    ISwitch slewRateS[10]{};  // the framework's slew-rate vector points here
    INumber maxSlewRateN[1]{};
    INumberVectorProperty maxSlewRateProperty{};
    ISwitch trackCompS[3]{};
    ISwitchVectorProperty trackCompProperty{};
    ISwitch trackAxisS[2]{};
    ISwitchVectorProperty trackAxisProperty{};
    INumber backlashN[2]{};
    INumberVectorProperty backlashProperty{};
    INumber guideRateN[2]{};
    INumberVectorProperty guideRateProperty{};
    ISwitch autoFlipS[2]{};
    ISwitchVectorProperty autoFlipProperty{};
    ISwitch homePauseS[3]{};
    ISwitchVectorProperty homePauseProperty{};
    ISwitch frequencyAdjustS[3]{};
    ISwitchVectorProperty frequencyAdjustProperty{};
    ISwitch preferredPierSideS[3]{};
    ISwitchVectorProperty preferredPierSideProperty{};
    INumber minutesPastMeridianN[2]{};
    INumberVectorProperty minutesPastMeridianProperty{};
    ISwitch setHomeS[2]{};
    ISwitchVectorProperty setHomeProperty{};
    ISwitch focus1RateS[2]{};
    ISwitchVectorProperty focus1RateProperty{};
    ISwitch focus2MotionS[3]{};
    ISwitchVectorProperty focus2MotionProperty{};
    ISwitch focus2RateS[4]{};
    ISwitchVectorProperty focus2RateProperty{};
    INumber focus2TargetN[1]{};
    INumberVectorProperty focus2TargetProperty{};
    IText versionT[4]{};
    ITextVectorProperty versionProperty{};
    ISwitch pecStatusS[5]{};
    ISwitchVectorProperty pecStatusProperty{};
    ISwitch pecIndexS[2]{};
    ISwitchVectorProperty pecIndexProperty{};
    ISwitch pecOperationS[3]{};
    ISwitchVectorProperty pecOperationProperty{};
    ISwitch pecFileS[2]{};
    ISwitchVectorProperty pecFileProperty{};
    ISwitch alignStarsS[9]{};
    ISwitchVectorProperty alignStarsProperty{};
    ISwitch newAlignStarS[2]{};
    ISwitchVectorProperty newAlignStarProperty{};
    ISwitch newAlignStar2S[1]{};
    ISwitchVectorProperty newAlignStar2Property{};
    ISwitch alignMPS[2]{};
    ISwitchVectorProperty alignMPProperty{};
    IText alignProcessT[8]{};
    ITextVectorProperty alignProcessProperty{};
    IText alignErrT[2]{};
    ITextVectorProperty alignErrProperty{};
    INumber outputsN[10]{};
    INumberVectorProperty outputsProperty{};
    IText onStepStatusT[9]{};
    ITextVectorProperty onStepStatusProperty{};
    INumber setTemperatureN[1]{};
    INumberVectorProperty setTemperatureProperty{};
    INumber setHumidityN[1]{};
    INumberVectorProperty setHumidityProperty{};
    INumber setPressureN[1]{};
    INumberVectorProperty setPressureProperty{};
    INumber setAltitudeN[1]{};
    INumberVectorProperty setAltitudeProperty{};

private:
    void fillProperties(const char* dev);
    // The status poll's parts.
    void decodeStatus();
    void decodeParkState();
    void readPierSide();
    void readSettings();
    void readWeather();
    // A '#'-ended reply read as a decimal or a whole number; false (value untouched) when the read
    // failed or the reply holds no number.
    bool readDecimal(const char* command, double* value);
    bool readWhole(const char* command, long* value);
    // ":hR#", ":hQ#", ":Te#", ":Td#": the controller answers without '#', so the read's time-out
    // means done; a '#'-ended reply (in `reply`) or a failed exchange means not done.
    enum class Unanswered { Done, Replied, Failed };
    Unanswered sendUnanswered(const char* command, char* reply);
    // Copies `text` into element `i` of "OnStep Status".
    void showStatus(int i, const char* text);

    bool handlePecOperations(ISState* states, char* names[], int n);
    bool handlePecFile(ISState* states, char* names[], int n);
    bool handlePecPlayback(ISState* states, char* names[], int n);
    bool handleAlignStars(ISState* states, char* names[], int n);
    bool handleNewAlignStar(ISState* states, char* names[], int n);
    bool handleNewAlignStar2(ISState* states, char* names[], int n);
    bool handleAlignMP(ISState* states, char* names[], int n);
    bool handleFocus1Rate(ISState* states, char* names[], int n);
    bool handleFocus2Rate(ISState* states, char* names[], int n);
    bool handleFocus2Motion(ISState* states, char* names[], int n);
    bool handleFocus2Target(double values[], int n);
    // Every property the connect defines, in its order; the disconnect deletes them all by name.
    void defineConnectedProperties();
    void deleteConnectedProperties();
    void setUpPark();
    void writeStoredSite();

    // Number handlers.
    bool handleMaxSlewRate(double values[], int n);
    bool handleBacklash(double values[], char* names[], int n);
    bool handleMinutesPastMeridian(double values[], char* names[], int n);
    bool handleElevationLimits(double values[], char* names[], int n);
    bool handleOutputs(double values[], int n);
    // ":SX<code>,<v>#" for a weather value the controller corrects with; `what` names it.
    bool handleWeatherSetting(INumberVectorProperty& vp, double values[], int n, double min, double max,
                              const char* code, const char* what);

    // Switch handlers.
    bool handleReticle(ISState* states, char* names[], int n);
    bool handleSlewRate(ISState* states, char* names[], int n);
    bool handleHome(ISState* states, char* names[], int n);
    bool handleCompensation(ISState* states, char* names[], int n);
    bool handleMultiAxis(ISState* states, char* names[], int n);
    bool handleAutoFlip(ISState* states, char* names[], int n);
    bool handleHomePause(ISState* states, char* names[], int n);
    bool handleFrequencyAdjust(ISState* states, char* names[], int n);
    bool handlePreferredPierSide(ISState* states, char* names[], int n);

    // The index of the element that is on when the controller acknowledged its command; -1 when
    // none is on or the command was refused.
    int acknowledgedChoice(const ISwitchVectorProperty& vp, const char* const commands[]);
    // Compensation and multi-axis tracking: ok with the chosen message, else reset and idle.
    bool handleTrackingChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                              const char* const commands[], const char* const messages[]);
    // Auto-flip and preferred side: ok with the chosen message, else reset and left busy.
    bool handleSettingChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n,
                             const char* const commands[], const char* const messages[]);

    // Shows `index` as the selected slew rate on both rate properties; `message` for "Max slew Rate".
    void showSlewRate(int index, const char* message);
};
