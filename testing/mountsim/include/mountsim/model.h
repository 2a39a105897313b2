// The state of a simulated mount shared by every dialect profile: position and target, slews,
// tracking, manual motion, park, site, controller clock and settings, pulses, focuser.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "mountsim/correlator_state.h"
#include "mountsim/eq500x_state.h"
#include "mountsim/gemini_state.h"
#include "mountsim/ioptron_model.h"
#include "mountsim/meade_model.h"
#include "mountsim/skysensor_model.h"
#include "mountsim/onstep_state.h"

namespace mountsim {

enum class Precision { Low, High, UltraHigh };

// Directions as the LX200 motion commands name them.
enum class Direction { North = 0, South = 1, East = 2, West = 3 };

struct Pulse {
    Direction direction;
    int ms;
    std::chrono::steady_clock::time_point at;
};

struct MountModel {
    // Position and target: right ascension in hours, declination in degrees.
    double ra = 0.0;
    double dec = 90.0;
    double targetRa = 0.0;
    double targetDec = 90.0;
    bool slewing = false;
    bool parking = false;
    bool parked = false;
    double slewSpeed = 5.0;  // degrees per second on each axis
    bool tracking = true;

    // Manual motion: one flag per direction, at the selected rate.
    std::array<bool, 4> moving{};
    char rate = 'S';  // 'G' guide, 'C' centre, 'M' find, 'S' slew
    int maxSlewRate = 8;

    // Site: latitude north positive, longitude WEST positive (the LX200 convention).
    double latitude = 29.5;
    double longitude = 312.0;
    std::array<std::string, 4> siteNames{"Home", "Field", "Club", "<AN UNUSED SITE>"};
    int site = 1;  // 1..4
    int minElevation = 0;
    int maxElevation = 90;

    // Controller clock: host UTC plus `clockSkew` seconds; local time = UTC - `utcOffset` hours
    // (the LX200 sign: positive west of Greenwich).
    double clockSkew = 0.0;
    int utcOffset = 0;
    bool clock24 = true;

    Precision precision = Precision::High;
    bool precisionToggle = true;  // ":U#" switches low/high
    char alignment = 'P';         // 'P' polar, 'A' alt-az, 'L' land
    double trackFrequency = 60.1;
    char trackMode = 'Q';  // 'Q' sidereal, 'S' solar, 'L' lunar, 'M' custom

    // Refusals a test can ask for.
    bool refuseTargets = false;  // ":Sr", ":Sd" answer '0'
    int slewRefusal = 0;         // ":MS#" answers this code digit with a text (0 accepts)

    std::vector<Pulse> pulses;

    // Over TCP each '#'-ended reply is followed by a line feed, after `lineFeedDelayMs`.
    bool lineFeedAfterReplies = false;
    int lineFeedDelayMs = 0;

    // Alt/Az position in degrees (azimuth from north), moved by ":MS#" after an Alt/Az target.
    double az = 0.0;
    double alt = 0.0;
    double targetAz = 0.0;
    double targetAlt = 0.0;
    bool altAzTarget = false;  // the last target set was Alt/Az
    bool altAzSlew = false;    // the running slew moves Alt/Az

    // Astro-Physics controllers.
    std::string apFirmware = "VCP4-P01-01";           // "#:V#" reply without its '#'
    std::vector<std::string> apStatusScript;          // next "#:GOS#" replies, whole, one each
    std::string apPierSide;                           // ":pS#" text without '#' ("": from the hour angle)
    std::vector<std::string> apPierSideScript;        // next ":pS#" replies, whole, one each
    bool apRefuseSetters = false;                     // "#:S...#" answer '0'
    int apCenterRate = 1;                             // "#:RC0#".."#:RC3#"; -1 after "#:RG#"
    int apSlewRate = 0;                               // "#:RS0#".."#:RS2#"
    int apGuideRate = 2;                              // "#:RG0#".."#:RG2#"
    int apTrackMode = 2;                              // "#:RT<n>#"
    bool apPec = false;                               // "#:pP#" on, "#:p#" off
    std::string apSwap;                               // "NS" or "EW" after a swap
    int apBacklash = -1;                              // seconds of "#:Br hh:mm:ss#"; -1 never set
    std::string apRaRate, apDecRate;                  // ":RR...#", ":RD...#" arguments
    std::string apLetterFirmware = "F";  // "#:V#" of the classic and GTOCP2 profiles, without '#'
    int apPowerOn = 0;  // until "#:PO": 1 ":GR#"/":GD#" read 0 and 0, 2 they read 0 and +90

    // Pulsar2 controllers.
    std::string pulsarVersion = "PULSAR V5.73a ,2019.11.05.";  // ":YV#" reply without its '#'
    std::string pulsarAckScript;   // next acknowledge answers, one character each
    char pulsarAck = 'P';          // the answer once the script is spent (0: silence)
    bool pulsarLongFormat = false; // "#:U#" switches to "hh:mm:ss"
    bool pulsarRefuse = false;     // confirmed setters answer '0'
    char pulsarSlewCode = '0';     // the digit "#:MS#" answers
    int pulsarPec[2] = {1, 0};     // "#:YGP#"
    int pulsarPoleCrossing = 1;    // "#:YGQ#"
    int pulsarRefraction[2] = {1, 1};  // "#:YGR#"
    int pulsarPierSide = 0;        // "#:YGN#": 0 east, 1 west
    bool pulsarParkDefined = true; // "#:YGh#"

    // 10Micron controllers.
    std::string tenMicronGinfo;        // whole "#:Ginfo#" reply to give instead of the model's
    int tenMicronGstat = -1;           // status code to report (-1: from the model)
    std::string tenMicronFirmwareDate = "Mar 19 2020";
    double refractionTemperature = 12.5;
    double refractionPressure = 1013.2;
    bool tenMicronRefuse = false;      // setters answer '0', alignment commands 'X', points "E#"
    int modelCount = 3;
    int alignmentStars = 12;
    int newAlignmentPoints = 0;
    int focuserMotion = 0;  // +1 ":F+#", -1 ":F-#", 0 halted
    int focuserSpeed = 0;   // 0 halt, 1 slow, 2 fast
    int homeStatus = 1;

    MeadeModel meade;  // the Meade controllers' own state
    IoptronModel ioptron;  // the iOptron controllers' own state
    SkySensorModel skySensor;  // the SkySensor2000PC's own state
    OnStepState onStep;  // the OnStep dialect's own state
    GeminiState gemini;  // the Gemini dialect's own state
    Eq500xState eq500x;  // the EQ500X's mechanical axes
    CorrelatorState correlator;  // the correlator profile's instrument

    // Moves the mount along by the time since the last call: slews toward the target, manual
    // motion at its rate. The first call only starts the clock.
    void advance(std::chrono::steady_clock::time_point now);
    void startSlew(double ra, double dec);
    void stopAll();

    double rateDegreesPerSecond() const;
    // The controller's local time now, seconds since the epoch as if local were UTC.
    double localTime() const;
    // Local sidereal time in hours at the site, from the controller's clock.
    double siderealTime() const;
    void setLocalTime(double localSeconds);

private:
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

}  // namespace mountsim
