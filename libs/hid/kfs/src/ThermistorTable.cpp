// The thermistor table, built once from its measured rows: between two measured rows ln(R) is
// linear in 1/T (T in kelvin), the usual thermistor model, which keeps the measured rows exact.
#include "ThermistorTable.h"

#include <cmath>

#include "KFSConstants.h"

namespace kfs {
namespace {

constexpr ThermistorRow kMeasured[] = {
    {-20, 975.8038f}, {-19, 920.5962f}, {0, 327.0195f}, {25, 100.0f},    {50, 35.8842f},
    {100, 6.6101f},   {150, 1.7215f},   {200, 0.574f},  {249, 0.2344f}, {250, 0.2305f},
};

double inverseKelvin(int celsius) { return 1.0 / (celsius + 273.15); }

std::array<ThermistorRow, kThermistorRows> build() {
    std::array<ThermistorRow, kThermistorRows> table{};
    std::size_t segment = 0;
    for (int i = 0; i < kThermistorRows; ++i) {
        const int t = kTableLowest + i;
        while (segment + 2 < std::size(kMeasured) && t > kMeasured[segment + 1].celsius) ++segment;
        const ThermistorRow& a = kMeasured[segment];
        const ThermistorRow& b = kMeasured[segment + 1];
        float r;
        if (t == a.celsius) {
            r = a.kOhm;
        } else if (t == b.celsius) {
            r = b.kOhm;
        } else {
            const double f = (inverseKelvin(t) - inverseKelvin(a.celsius)) /
                             (inverseKelvin(b.celsius) - inverseKelvin(a.celsius));
            r = static_cast<float>(std::exp(std::log(a.kOhm) + f * (std::log(b.kOhm) - std::log(a.kOhm))));
        }
        table[static_cast<std::size_t>(i)] = ThermistorRow{t, r};
    }
    return table;
}

}  // namespace

const std::array<ThermistorRow, kThermistorRows>& thermistorTable() {
    static const std::array<ThermistorRow, kThermistorRows> table = build();
    return table;
}

}  // namespace kfs
