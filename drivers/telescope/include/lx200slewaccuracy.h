// The "Slew Accuracy" option of the mounts whose controllers do not report a slew's end (FS-2,
// SkySensor2000PC): tolerances in arc-minutes, and the test that a position has reached its
// target within them.
#pragma once

#include "zant/property.h"

class SlewAccuracy {
public:
    void fill(const char* device);
    // A client's new tolerances; warns when one is below 3 arc-minutes. False when refused.
    bool update(double values[], char* names[], int n);
    // Within "SlewRA" / 900 hours and "SlewDEC" / 60 degrees, both inclusive; a difference that
    // is not a number never counts as arrived.
    bool reached(double targetRA, double currentRA, double targetDE, double currentDE) const;

    INumberVectorProperty property{};

private:
    INumber accuracyN[2]{};
};
