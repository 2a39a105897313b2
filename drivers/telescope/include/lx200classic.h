// LX200Classic: the classic LX200 controller. Over the generic mount it adds the controller's
// object library, the maximum slew rate, the elevation slew limits, and a park at a stored
// azimuth and altitude that puts the controller into land mode a few polls after it ends.
#pragma once

#include "lx200generic.h"

class LX200Classic : public LX200Generic {
public:
    LX200Classic();
    ~LX200Classic() override;

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Park() override;
    bool UnPark() override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;

protected:
    IText objectInfoT[1]{};
    ITextVectorProperty objectInfoProperty{};
    ISwitch starCatalogS[3]{};
    ISwitchVectorProperty starCatalogProperty{};
    ISwitch deepSkyCatalogS[7]{};
    ISwitchVectorProperty deepSkyCatalogProperty{};
    ISwitch solarSystemS[10]{};
    ISwitchVectorProperty solarSystemProperty{};
    INumber objectNumberN[1]{};
    INumberVectorProperty objectNumberProperty{};
    INumber maxSlewRateN[1]{};
    INumberVectorProperty maxSlewRateProperty{};
    INumber elevationLimitN[2]{};
    INumberVectorProperty elevationLimitProperty{};
    ISwitch unparkModeS[3]{};
    ISwitchVectorProperty unparkModeProperty{};

    int currentCatalog = 0;     // 0 star, 1 deep sky, 6 Messier
    int currentSubCatalog = 0;  // index within the catalogue's switch
    // Polls left until a finished park puts the controller into land mode; -1 when none runs.
    int landModeCountdown = -1;

private:
    bool handleObjectNumber(double values[], char* names[], int n);
    bool handleMaxSlewRate(double values[], char* names[], int n);
    bool handleElevationLimit(double values[], char* names[], int n);
    bool handleStarCatalog(ISState* states, char* names[], int n);
    bool handleDeepSkyCatalog(ISState* states, char* names[], int n);
    bool handleSolarSystem(ISState* states, char* names[], int n);
    // Slews to the selected object unless the mount is parked.
    void gotoSelection();
};
