// What a simulated EQ500X controller keeps: its two mechanical axes, the motions running on them
// at the last rate chosen, the target of the set commands, and the refusals a test asks for.
#pragma once

namespace mountsim {

struct Eq500xState {
    double raSeconds = 0;  // mechanical RA, seconds of time (0 to 86400)
    double decArcsec = 0;  // mechanical DEC, arcseconds
    double targetRaSeconds = 0, targetDecArcsec = 0;
    char rate = 'G';  // 'G' 5"/s, 'C' 300"/s, 'M' 1200"/s, 'S' 5 degrees/s
    bool east = false, west = false, north = false, south = false;
    bool ignoreMotion = false;   // axes that never move
    bool refuseTargets = false;  // ":Sr" and ":Sd" answer '0'
    bool syncNoName = false;     // ":CM#" answers "No name#"

    // Moves the running axes by `seconds` of time at the current rate.
    void step(double seconds);
};

}  // namespace mountsim
