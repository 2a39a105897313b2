// LX200SS2000PC: the SkySensor2000PC controller. The driver decides a slew's end by the position,
// sends the date and offset only when the controller's differ (checking the date's three-part
// answer), uses its own site forms, parks by an Alt/Az slew ending in land alignment and unparks
// by polar alignment and a sync.
#pragma once

#include "lx200generic.h"
#include "lx200slewaccuracy.h"

class LX200SS2000PC : public LX200Generic {
public:
    LX200SS2000PC();

    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Park() override;
    bool UnPark() override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;
    bool isSlewComplete() override;
    void getBasicData() override;
    bool setUTCOffset(double offset) override;

    bool setCalenderDate(int year, int month, int day);
    bool getCalendarDate(int& year, int& month, int& day);
    int setSiteLatitude(int fd, double latitude);
    int setSiteLongitude(int fd, double longitude);

    // The waits of the date answer: its first two lines and its last one (2 s and 10 s, shortened
    // with the command layer's test time-out).
    static int dateLineTimeout();
    static int dateLastLineTimeout();

protected:
    SlewAccuracy slewAccuracy;
};
