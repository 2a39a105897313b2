// Scripted state of the iOptron controllers (ZEQ25 family, GotoNova, HC8406) beyond the generic
// LX200: model, rates, home, guide rate, park position, pier side and the replies a test changes.
#pragma once

#include <string>

namespace mountsim {

struct IoptronModel {
    std::string version = "V1.00#";  // the ":V#" reply
    std::string mountInfo = "8408";  // ":MountInfo#", four bytes without '#'
    int moveRate = 5;                // ":Gr#" and ":SR%d#", 1 to 9
    bool atHome = false;             // ":AH#"
    bool homing = false;             // ":MH#" sent: home once the slew there ends
    int guideRate = 50;              // ":AG#" / ":RG%03d#", hundredths of sidereal
    bool acceptSlew = true;          // ":MS#" answers '1' (else '0')
    int trackMode = 0;               // ":RT%d#" / ":STR%d#"
    int gotoNovaGuideRate = 0;       // ":GGS#" / ":SGS%d#"
    bool acceptParkPosition = true;  // ":STPKP%d#" answers '1' (else '0')
    int parkPosition = 0;
    char centerRate = 0;             // the HC8406's last ":RG"/":RC"/":RS" letter and argument
    std::string pierSide = "East";   // ":pS#"
    std::string utcOffset = "+05:00:00";  // the HC8406's ":GG#"
    std::string dateReply;           // replaces the ":SC" reply when not empty
};

}  // namespace mountsim
