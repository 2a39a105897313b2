// What a simulated OnStep controller keeps beyond the LX200 model: its firmware texts, the
// settings a driver writes, and the replies a test asks it to refuse.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace mountsim {

struct OnStepState {
    // Which focusers ":FA#" and ":fA#" report.
    bool focuser1 = true;
    bool focuser2 = false;

    std::string firmwareDate = "Jan 10 2021";
    std::string firmwareTime = "10:00:00";
    std::string firmwareNumber = "4.24j";
    std::string firmwareName = "On-Step";

    // One-byte commands that start with any of these texts answer '0'.
    std::vector<std::string> refused;

    int slewRate = 5;  // ":Rn#", 0 the slowest
    int backlashDec = 15, backlashRa = 15;
    int meridianEast = 30, meridianWest = 30;  // minutes past the meridian
    std::array<int, 10> outputs{};
    int temperature = 10, humidity = 70, pressure = 1010;  // what the driver told it
    char compensation = 'n';                               // 'o' full, 'r' refraction, 'n' off
    bool dualAxis = false;
    bool autoFlip = false;
    bool homePause = false;
    int homePauseContinues = 0;
    char preferredSide = 'B';  // 'W', 'E', 'B' best
    int reticle = 0;           // brightness steps up minus steps down
    int frequencySteps = 0;    // ":T+#" up, ":T-#" down, ":TR#" back to sidereal
    int homeReturns = 0, homeResets = 0;
};

}  // namespace mountsim
