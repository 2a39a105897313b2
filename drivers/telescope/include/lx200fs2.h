// LX200FS2: the Astro-Electronic FS-2 controller. It speaks the generic LX200 commands; the
// driver decides a slew's end by the position, parks and unparks at a stored Alt/Az by goto and
// sync, and can stop the motors after a park.
#pragma once

#include "lx200generic.h"
#include "lx200slewaccuracy.h"

class LX200FS2 : public LX200Generic {
public:
    LX200FS2();

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Park() override;
    bool UnPark() override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;
    bool isSlewComplete() override;
    bool checkConnection() override;

protected:
    // The stop-after-park sequence, one step per poll.
    void TrackingStop();
    void TrackingStop_Abort();
    void TrackingStop_AllStop();
    void TrackingStart();
    void TrackingStart_RestoreSlewRate();

    int savedSlewRate = 3;
    int stopAfterParkState = 0;
    SlewAccuracy slewAccuracy;
    ISwitch stopAfterParkS[2]{};
    ISwitchVectorProperty stopAfterParkProperty{};
};
