// Scripted state of the Meade controllers beyond the generic LX200: the classic object library,
// the Autostar's firmware and focus speeds, the GPS features, and the 16-inch's Alt/Az axes, home
// search, fan and field de-rotator.
#pragma once

#include <array>
#include <chrono>
#include <string>

namespace mountsim {

struct MeadeModel {
    // Object library. Sub-catalogues a test makes unavailable answer '0' to ":LsD"/":LoD".
    std::array<bool, 3> starCatalogs{true, true, true};
    std::array<bool, 6> deepSkyCatalogs{true, true, true, true, true, true};
    int starSubCatalog = 0;
    int deepSkySubCatalog = 0;
    char selectedCatalog = 0;  // 'S' star (and planets 901 to 909), 'C' deep sky, 'M' Messier
    int selectedNumber = 0;
    double selectedRa = 0, selectedDec = 0;
    std::string selectedInfo;

    // Autostar.
    std::array<std::string, 5> firmware{"Mar 15 2021", "10:00:00", "43Eg", "43Eg 2021", "Autostar"};
    int focusSpeed = 0;  // ":F1#" to ":F4#"; 0 after ":FQ#"

    // GPS.
    bool gpsUpdateSucceeds = true;  // ":gT#" answers '1' (else '0')
    std::string otaTemperature = "+20.5";

    // 16-inch: the axes move at the model's slew speed toward the target plus the residual,
    // after ":MA#".
    double az = 0, alt = 0;
    double targetAz = 0, targetAlt = 0;
    double residual = 0;
    bool altAzSlewing = false;
    std::chrono::steady_clock::time_point altAzMoved{};
    int homeSearchPolls = 1;  // ":h?#" answers "2#" this many times after ":hS#"/":hF#"
    char homeSearchResult = '1';
    int homePollsLeft = -1;  // -1: no search running
    bool fanOn = false;
    bool deRotatorOn = false;
};

}  // namespace mountsim
