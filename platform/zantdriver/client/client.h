// zant_client: runs a driver program as a child on two pipes and performs steps on it, from
// the command line or a script, so a person or a test can drive it from the shell.
//
//   zant_client [-f SCRIPT|-] [-t SECONDS] [STEP ...] -- DRIVER [ARGS...]
//
// Steps (one per argument, or one per script line; in a script '#' outside quotes starts a
// comment; quote names with blanks, e.g.  set "Zant Thermometer.OFFSET" VALUE=1.5):
//   list                              every property with its state and values, once the
//                                     driver's definitions have settled
//   set DEVICE.PROPERTY EL=VALUE ...  new values (switches: On or Off)
//   wait DEVICE.PROPERTY STATE [SEC]  until the property's state is STATE (Idle, Ok, Busy,
//                                     Alert), printing each update of it meanwhile; after a
//                                     set of that property only what the driver sent after
//                                     handling the set counts; ends at once on Alert
//   blob DEVICE.PROPERTY.ELEMENT FILE [SEC]
//                                     saves the next BLOB of that element to FILE
// Messages from the driver are printed as they arrive. -t sets the default time-out (10 s).
//
// Exit status: 0 done; 2 bad arguments or script; 3 a wait or blob timed out; 4 the driver
// died or closed its output; 5 a step failed (unknown property, refused value, file error);
// 6 the property waited for turned Alert.
#pragma once
#include <string>
#include <vector>

namespace zant::client {

enum ExitCode {
    OK = 0,
    BAD_ARGUMENTS = 2,
    TIMED_OUT = 3,
    DRIVER_DIED = 4,
    STEP_FAILED = 5,
    PROPERTY_ALERT = 6
};

// Splits a step into words; double quotes group blanks, backslash escapes the next byte. With
// `comments` (a script line), a '#' outside quotes ends the line. False on an unterminated quote.
bool splitWords(const std::string& line, std::vector<std::string>& words, bool comments = false);

int run(int argc, char** argv);

}  // namespace zant::client
