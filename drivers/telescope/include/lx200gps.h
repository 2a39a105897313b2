// LX200GPS: the GPS controller. Over the Autostar it adds the extended GPS features (receiver
// power, sleep and wake, GPS time update, PEC, anti-backlash, OTA temperature), its own order of
// the time update and an unpark by re-initialising the controller.
#pragma once

#include "lx200autostar.h"

class LX200GPS : public LX200Autostar {
public:
    LX200GPS() = default;

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool UnPark() override;
    bool updateTime(ln_date* utc, double utcOffset) override;

protected:
    ISwitch gpsPowerS[2]{};
    ISwitchVectorProperty gpsPowerProperty{};
    ISwitch gpsStatusS[3]{};
    ISwitchVectorProperty gpsStatusProperty{};
    ISwitch gpsUpdateS[2]{};
    ISwitchVectorProperty gpsUpdateProperty{};
    ISwitch altDecPecS[2]{};
    ISwitchVectorProperty altDecPecProperty{};
    ISwitch azRaPecS[2]{};
    ISwitchVectorProperty azRaPecProperty{};
    ISwitch selenSyncS[1]{};
    ISwitchVectorProperty selenSyncProperty{};
    ISwitch altDecBacklashS[1]{};
    ISwitchVectorProperty altDecBacklashProperty{};
    ISwitch azRaBacklashS[1]{};
    ISwitchVectorProperty azRaBacklashProperty{};
    ISwitch otaUpdateS[1]{};
    ISwitchVectorProperty otaUpdateProperty{};
    INumber otaTempN[1]{};
    INumberVectorProperty otaTempProperty{};

    // Writes a command that has no reply; the controller's answer is not awaited.
    int writeCommand(const char* command);

private:
    bool handleGpsUpdate();
    bool handleOtaUpdate();
};
