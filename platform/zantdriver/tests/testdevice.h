// A small device for the framework's own tests, and the entry functions that reach it.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "zant/device.h"

namespace zanttest {

class TestDevice : public ZANT::DefaultDevice {
public:
    TestDevice();
    ~TestDevice() override;
    const char* getDefaultName() override { return defaultName.c_str(); }
    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
                   char* formats[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    void TimerHit() override { ++timerHits; }

    std::string defaultName = "Test Device";
    std::vector<std::string> calls;  // "initProperties", "updateProperties:1", "ISNewNumber:NAME", ...
    int timerHits = 0;

    INumber valueN[2]{};
    INumberVectorProperty valueNP{};  // "SETTING": A in [0, 10], B unbounded; rw
    ISwitch modeS[3]{};
    ISwitchVectorProperty modeSP{};  // "MODE": X on, Y, Z; one of many
    IText noteT[1]{};
    ITextVectorProperty noteTP{};  // "NOTE"
    INumber readN[1]{};
    INumberVectorProperty readNP{};  // "READING": read-only
};

// The device the entry functions forward to (null: they do nothing).
extern ZANT::DefaultDevice* current;
// Called by ISSnoopDevice.
extern std::function<void(XMLEle*)> onSnoop;

}  // namespace zanttest
