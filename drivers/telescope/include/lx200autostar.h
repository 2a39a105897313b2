// LX200Autostar: the Autostar hand controller. Over the generic mount it shows the controller's
// firmware information and drives the focuser with the Autostar's four focus speeds.
#pragma once

#include "lx200generic.h"

class LX200Autostar : public LX200Generic {
public:
    LX200Autostar();
    ~LX200Autostar() override;

    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    void getBasicData() override;
    bool SetFocuserSpeed(int speed) override;

protected:
    IText firmwareT[5]{};
    ITextVectorProperty firmwareInfoProperty{};
};
