// ZANT::GuiderInterface: guide-duration properties and their dispatch to the guide operations.
#include "zant/guider.h"

#include <cmath>
#include <cstring>

namespace ZANT {

namespace {
// The largest accepted duration, also used as each element's maximum.
constexpr double MAX_GUIDE_MS = 60000;
}

GuiderInterface::~GuiderInterface() = default;

// Element 0 of each vector is North or West and element 1 is South or East; guide() relies on this
// order.
void GuiderInterface::initGuiderProperties(const char* dev, const char* group) {
    IUFillNumber(&guideNSN_[0], "TIMED_GUIDE_N", "North (ms)", "%.f", 0, MAX_GUIDE_MS, 100, 0);
    IUFillNumber(&guideNSN_[1], "TIMED_GUIDE_S", "South (ms)", "%.f", 0, MAX_GUIDE_MS, 100, 0);
    IUFillNumberVector(&guideNSProperty, guideNSN_, 2, dev, "TELESCOPE_TIMED_GUIDE_NS", "Guide N/S", group,
                       IP_RW, 0, STATE_IDLE);
    IUFillNumber(&guideWEN_[0], "TIMED_GUIDE_W", "West (ms)", "%.f", 0, MAX_GUIDE_MS, 100, 0);
    IUFillNumber(&guideWEN_[1], "TIMED_GUIDE_E", "East (ms)", "%.f", 0, MAX_GUIDE_MS, 100, 0);
    IUFillNumberVector(&guideWEProperty, guideWEN_, 2, dev, "TELESCOPE_TIMED_GUIDE_WE", "Guide W/E", group,
                       IP_RW, 0, STATE_IDLE);
}

// False for a null name, bad arguments or a name other than the two guide vectors.
bool GuiderInterface::processGuiderProperties(const char* name, double values[], char* names[], int n) {
    if (!name || n < 0 || (n > 0 && (!values || !names))) return false;
    if (std::strcmp(name, guideNSProperty.name) == 0) return guide(guideNSProperty, values, names, n);
    if (std::strcmp(name, guideWEProperty.name) == 0) return guide(guideWEProperty, values, names, n);
    return false;
}

// Checks every element before any move. The first positive duration wins and later ones are
// ignored. Example: N=0, S=250 gives direction 1 and GuideSouth(250). All-zero requests leave the
// vector Idle without a guide call.
bool GuiderInterface::guide(INumberVectorProperty& vp, double values[], char* names[], int n) {
    // The first non-zero duration of the request picks the direction.
    int direction = -1;
    double ms = 0;
    for (int i = 0; i < n; ++i) {
        INumber* e = IUFindNumber(&vp, names[i]);
        if (!e) {
            vp.s = STATE_ALERT;
            IDSetNumber(&vp, "%s has no element %s.", vp.name, names[i] ? names[i] : "(null)");
            return true;
        }
        if (!std::isfinite(values[i]) || values[i] < 0 || values[i] > MAX_GUIDE_MS) {
            vp.s = STATE_ALERT;
            IDSetNumber(&vp, "Guide duration %g ms is outside 0 to %g ms.", values[i], MAX_GUIDE_MS);
            return true;
        }
        if (direction < 0 && values[i] > 0) {
            direction = static_cast<int>(e - vp.np);
            ms = values[i];
        }
    }
    // Both elements are zeroed so that only the chosen direction shows a value.
    vp.np[0].value = 0;
    vp.np[1].value = 0;
    if (direction < 0) {
        vp.s = STATE_IDLE;
        IDSetNumber(&vp, nullptr);
        return true;
    }
    vp.np[direction].value = ms;
    // Rounded to whole milliseconds, so 249.6 becomes 250.
    const auto duration = static_cast<uint32_t>(std::lround(ms));
    IPState state;
    if (&vp == &guideNSProperty)
        state = direction == 0 ? GuideNorth(duration) : GuideSouth(duration);
    else
        state = direction == 0 ? GuideWest(duration) : GuideEast(duration);
    vp.s = state;
    IDSetNumber(&vp, nullptr);
    return true;
}

}  // namespace ZANT
