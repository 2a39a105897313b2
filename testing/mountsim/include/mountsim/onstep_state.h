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
    // Weather: what the driver told it, and what ":GX9A#" and kin read back.
    double temperature = 10, humidity = 70, pressure = 1010, dewPoint = 5;
    char compensation = 'n';  // 'o' full, 'r' refraction, 'n' off
    bool dualAxis = false;
    bool autoFlip = false;
    bool homePause = false;
    int homePauseContinues = 0;
    char preferredSide = 'B';  // 'W', 'E', 'B' best
    int reticle = 0;           // brightness steps up minus steps down
    int frequencySteps = 0;    // ":T+#" up, ":T-#" down, ":TR#" back to sidereal
    int homeReturns = 0, homeResets = 0;

    // Status: ":GU#" is built from the model unless `status` holds a reply to send as it stands.
    std::string status;
    bool atHome = false, waitingAtHome = false, parkFailed = false;
    int parkPolls = 0;           // ":GU#" reads still to show a park in progress after ":hP#"
    char pecRecord = ' ';        // 'R' recorded, 'W' autorecord, ' ' none
    bool ppsSync = false;        // 'S'
    char mountType = 'E';        // 'E' German, 'K' fork, 'k' fork alt-az, 'A' alt-az
    char error = '0';            // the status reply's last character
    std::string pierSide = "E";  // ":Gm#"
    double guideRate = 0.5;
    double polarErrorAlt = 0, polarErrorAz = 0;  // arc-seconds
    // ":hR#", ":hQ#", ":Te#", ":Td#": a lone '1' without '#' unless this holds a reply to send.
    std::string unansweredReply;
    std::string syncReply = "N/A";  // ":CM#"

    // Alignment: the most stars it takes, the star being taken and how many were asked for.
    int alignMax = 6, alignCurrent = 0, alignStars = 0;
    bool alignWritten = false;
    int polarRefines = 0;

    // PEC: ":$QZ?#" gives this character, then '.' when the index is detected.
    char pecStatus = 'I';
    bool pecIndex = false;

    // Focusers.
    long focus1Position = 0, focus1Min = 0, focus1Max = 60000;
    bool focus1Moving = false;
    int focus1Rate = 0;
    long focus2Position = 0;
    int focus2Rate = 0, focus2Motion = 0;  // +1 in, -1 out, 0 stopped
};

}  // namespace mountsim
