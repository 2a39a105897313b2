// The park-data file $HOME/.zant/ParkData.xml: one entry per device (parked flag and the two
// axis positions), rewritten atomically so that other devices' entries survive.
#pragma once
#include <string>

namespace zant {

struct ParkEntry {
    bool parked = false;
    double axis1 = 0;
    double axis2 = 0;
};

enum class ParkRead { Ok, Missing, NoEntry, Corrupt };

std::string parkDataPath();
// Reads the device's entry; `error` says why on Corrupt.
ParkRead readParkEntry(const std::string& device, ParkEntry& out, std::string& error);
// Replaces the device's entry and keeps every other one. A corrupt file is moved aside first.
// False (with the reason) when the file could not be written; the old file is then intact.
bool writeParkEntry(const std::string& device, const ParkEntry& entry, std::string& error);

}  // namespace zant
