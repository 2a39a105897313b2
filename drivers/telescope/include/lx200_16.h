// LX200_16: the 16-inch LX200 controller. Over the GPS controller it adds the OTA fan, the home
// search polled to its end, the field de-rotator, and slews to an altitude and azimuth that end
// when the read-back position reaches them.
#pragma once

#include "lx200gps.h"

class LX200_16 : public LX200GPS {
public:
    LX200_16() = default;

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    void getBasicData() override;

    // Starts the slew to `targetAz` / `targetAlt`, which the controller already holds.
    bool handleAltAzSlew();

protected:
    ISwitch fieldDeRotatorS[2]{};
    ISwitchVectorProperty fieldDeRotatorProperty{};
    ISwitch homeSearchS[2]{};
    ISwitchVectorProperty homeSearchProperty{};
    ISwitch fanS[2]{};
    ISwitchVectorProperty fanProperty{};
    INumber horizontalCoordN[2]{};
    INumberVectorProperty horizontalCoordProperty{};

    double targetAz = 0, targetAlt = 0;
    double currentAz = 0, currentAlt = 0;

private:
    bool handleHorizontalCoord(double values[], char* names[], int n);
    // The home search's progress; false when the status could not be read.
    bool pollHomeSearch();
    // The Alt/Az slew's progress; false when the position could not be read.
    bool pollAltAzSlew();
};
