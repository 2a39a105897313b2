// The focuser's thermistor curve: resistance in kOhm for each whole degree from -20 to 250 Celsius.
#pragma once
#include <array>

namespace kfs {

struct ThermistorRow {
    int celsius;
    float kOhm;
};

constexpr int kThermistorRows = 271;
const std::array<ThermistorRow, kThermistorRows>& thermistorTable();

}  // namespace kfs
