// What a simulated Gemini controller keeps beyond the LX200 model: its start-up script, sleep,
// pier side, the answers to the movement query and its native properties.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mountsim {

struct GeminiState {
    // Start-up: the acknowledge answers "b#" while the controller waits for a mode command (for
    // ever when `ignoreMode`); after one it answers `acks` in turn, repeating the last.
    bool waitingForMode = true;
    bool ignoreMode = false;
    std::vector<std::string> acks = {"G#"};
    std::size_t ackIndex = 0;
    std::string modes;  // the letters of the mode commands received, in order

    bool sleeping = false;
    std::string pierSide = "E";  // ":Gm#"
    // ":Gv#" answers these in turn before it answers from the model ('S' slewing, 'T' tracking,
    // 'N' neither).
    std::vector<char> movements;

    // Native properties by id, as the decimal texts a get returns; sets store their text here.
    std::map<int, std::string> properties = {
        {120, "800"}, {140, "800"}, {145, "10"}, {150, "0.5"}, {170, "10"}};
};

}  // namespace mountsim
