// ioptronHC8406: the iOptron HC8406 hand controller. Its own start-up commands, rate switches,
// time reading, track-mode and tracking commands, park, status poll, and pulses longer than the
// controller takes, split into chunks sent a second apart from event-loop timers.
#pragma once

#include <functional>

#include "lx200gotonova.h"

class ioptronHC8406 : public LX200Generic {
public:
    ioptronHC8406();
    ~ioptronHC8406() override;

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool Park() override;
    bool UnPark() override;
    bool Abort() override;
    bool SetTrackMode(uint8_t mode) override;
    bool SetTrackEnabled(bool enabled) override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    int SendPulseCmd(int8_t direction, uint32_t duration_msec) override;
    bool isSlewComplete() override;
    bool checkConnection() override;
    void getBasicData() override;

protected:
    void ioptronHC8406Init();
    int setMoveRate(int rate, int type);
    bool sendScopeTime();
    int getCommandString(int fd, char* reply, std::size_t size, const char* command);
    int setCalenderDate(int fd, int day, int month, int year);
    int setioptronHC8406TrackMode(int mode);
    int setioptronHC8406Longitude(double degrees);
    int setioptronHC8406StandardProcedure(int fd, const char* command);
    int slewioptronHC8406();
    int ioptronHC8406SyncCMR(char* reply, std::size_t size);
    int setioptronHC8406UTCOffset(double hours);
    int setioptronHC8406Latitude(double degrees);
    void mountSim();

    ioptron::Identity identity();

    ISwitch syncModeS[2]{};
    ISwitchVectorProperty syncModeProperty{};
    ISwitch cursorMoveS[2]{};
    ISwitchVectorProperty cursorMoveProperty{};
    ISwitch guideRateS[3]{};
    ISwitchVectorProperty guideRateProperty{};
    ISwitch centerRateS[4]{};
    ISwitchVectorProperty centerRateProperty{};
    double simLastTime = 0;
    // The target as it went to the controller, rounded to the precision in use.
    double sentRA = 0, sentDE = 0;
    // The pause at the end of a slew; tests replace it.
    std::function<void(int ms)> slewEndPause;

private:
    // The rest of a long pulse on one axis, sent by its timer.
    struct PendingPulse {
        int timer = 0;
        int8_t direction = 0;
        uint32_t rest = 0;
    };
    PendingPulse pendingNS, pendingWE;
    PendingPulse& pendingFor(int8_t direction);
    void cancelPendingPulses();
    static void pulseChunkNS(void* p);
    static void pulseChunkWE(void* p);
    void sendPulseChunk(PendingPulse& pending);
    // Sends one chunk now and arms the timer for the rest.
    int pulseChunk(int8_t direction, uint32_t duration_msec);
    bool applyRate(ISwitchVectorProperty& vp, ISState* states, char* names[], int n, int type);
};
