// Scripted state of the SkySensor2000PC beyond the generic LX200: its three-part date answer and
// the horizontal point it slews to and then holds.
#pragma once

#include <string>

namespace mountsim {

struct SkySensorModel {
    // The answer to ":SC": a status byte, a line and a last line (empty: the controller stays
    // silent there).
    std::string dateStatus = "1";
    std::string dateLine = "Updating        planetary data#";
    std::string dateLastLine = std::string(24, ' ') + "#";
    // ":Sz"/":Sa" targets; after the ":MS#" that follows them the mount holds that point.
    double targetAz = 0, targetAlt = 0;
    bool altAzTarget = false;
    bool holding = false;
    double holdAz = 0, holdAlt = 0;
};

}  // namespace mountsim
