// ZANT::GuiderInterface: the mix-in of devices that take timed guide corrections. It fills the
// two guide-duration properties and turns a client's request into GuideNorth .. GuideWest.
#pragma once
#include <cstdint>

#include "zant/property.h"

namespace ZANT {

class GuiderInterface {
public:
    virtual ~GuiderInterface();
    GuiderInterface(const GuiderInterface&) = delete;
    GuiderInterface& operator=(const GuiderInterface&) = delete;

    // Start a correction of `ms` milliseconds: busy when started, alert when refused.
    virtual IPState GuideNorth(uint32_t ms) = 0;
    virtual IPState GuideSouth(uint32_t ms) = 0;
    virtual IPState GuideEast(uint32_t ms) = 0;
    virtual IPState GuideWest(uint32_t ms) = 0;

    // "TELESCOPE_TIMED_GUIDE_NS" (north, south) and "TELESCOPE_TIMED_GUIDE_WE" (west, east),
    // 0 to 60000 ms; the owning device defines them.
    INumberVectorProperty guideNSProperty{};
    INumberVectorProperty guideWEProperty{};

protected:
    GuiderInterface() = default;
    void initGuiderProperties(const char* dev, const char* group);
    // True when `name` is one of the two guide properties (handled, maybe refused).
    bool processGuiderProperties(const char* name, double values[], char* names[], int n);

private:
    bool guide(INumberVectorProperty& vp, double values[], char* names[], int n);

    INumber guideNSN_[2]{};
    INumber guideWEN_[2]{};
};

}  // namespace ZANT
