// The "Slew Accuracy" option and its arrival test.
#include "lx200slewaccuracy.h"

#include <cmath>

namespace {
constexpr double DEAD_LOCK_BELOW = 3;  // arc-minutes
// Positions come from the controller's text: exactly on the limit must count despite the
// binary rounding of the two sides.
constexpr double ROUNDING_MARGIN = 1e-9;
}  // namespace

void SlewAccuracy::fill(const char* device) {
    IUFillNumber(&accuracyN[0], "SlewRA", "RA (arcmin)", "%10.6m", 0, 60, 1, 3);
    IUFillNumber(&accuracyN[1], "SlewDEC", "Dec (arcmin)", "%10.6m", 0, 60, 1, 3);
    IUFillNumberVector(&property, accuracyN, 2, device, "Slew Accuracy", "", OPTIONS_TAB, IP_RW, 0, STATE_IDLE);
}

bool SlewAccuracy::update(double values[], char* names[], int n) {
    if (IUUpdateNumber(&property, values, names, n) < 0) return false;
    property.s = STATE_OK;
    if (accuracyN[0].value < DEAD_LOCK_BELOW || accuracyN[1].value < DEAD_LOCK_BELOW)
        IDSetNumber(&property, "Warning: Setting the slew accuracy too low may result in a dead lock");
    IDSetNumber(&property, nullptr);
    return true;
}

bool SlewAccuracy::reached(double targetRA, double currentRA, double targetDE, double currentDE) const {
    return std::fabs(targetRA - currentRA) <= accuracyN[0].value / 900.0 + ROUNDING_MARGIN &&
           std::fabs(targetDE - currentDE) <= accuracyN[1].value / 60.0 + ROUNDING_MARGIN;
}
