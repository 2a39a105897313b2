// BCD scaling and thermistor conversions.
#include "Conversions.h"

#include <cmath>

#include "MorvConstants.h"

namespace morv {
namespace {
// Four BCD digits cannot hold more than 9999, so larger scaled values are capped here.
constexpr uint16_t BCD_MAX_VALUE = 9999;
constexpr double AMBIENT_DIVIDER = 3.0;
constexpr double AMBIENT_SLOPE = 45.0;
constexpr double AMBIENT_RATIO = 7.791;
constexpr double CCD_DIVIDER = 10.0;
constexpr double CCD_SLOPE = 25.0;
constexpr double CCD_RATIO = 2.57;
constexpr double REFERENCE_RESISTANCE = 3.0;
constexpr double REFERENCE_DEGREES = 25.0;
}  // namespace

uint16_t ScaleBCD(uint16_t bcd, int16_t mul, int16_t div) {
    int32_t value = 0;
    int32_t weight = 1;
    // Decodes from the lowest nibble up: 0x1234 gives 4 + 3*10 + 2*100 + 1*1000 = 1234.
    for (int nibble = 0; nibble < 4; ++nibble) {  // a nibble above 9 counts at face value
        value += ((bcd >> (4 * nibble)) & 0xF) * weight;
        weight *= 10;
    }
    // Scales in 32-bit arithmetic and truncates: 1234 * 3 / 2 gives 1851.
    uint16_t q = static_cast<uint16_t>(value * mul / div);
    if (q > BCD_MAX_VALUE) q = BCD_MAX_VALUE;
    uint16_t out = 0;
    // Re-encodes one decimal digit per nibble, lowest first, so 1851 becomes 0x1851.
    for (int nibble = 0; nibble < 4; ++nibble) {
        out = static_cast<uint16_t>(out | ((q % 10) << (4 * nibble)));
        q = static_cast<uint16_t>(q / 10);
    }
    return out;
}

// A zero reading returns the no-reading value instead of dividing by zero. Otherwise, degrees = 25
// - 45 * log(r / 3) / log(7.791), so a computed r of exactly 3 gives 25 degrees.
double AmbientThermistorToDegrees(uint32_t reading) {
    if (reading == 0) return THERMISTOR_NO_READING;
    const double r = AMBIENT_DIVIDER / (THERMISTOR_FULL_SCALE / reading - 1.0);
    return REFERENCE_DEGREES - AMBIENT_SLOPE * std::log(r / REFERENCE_RESISTANCE) / std::log(AMBIENT_RATIO);
}

// Same curve shape as the ambient one, with the CCD divider, slope and ratio. Here too, r equal to
// 3 gives 25 degrees.
double CCDThermistorToDegrees(uint32_t reading) {
    if (reading == 0) return THERMISTOR_NO_READING;
    const double r = CCD_DIVIDER / (THERMISTOR_FULL_SCALE / reading - 1.0);
    return REFERENCE_DEGREES - CCD_SLOPE * std::log(r / REFERENCE_RESISTANCE) / std::log(CCD_RATIO);
}

// Inverts CCDThermistorToDegrees by solving the log curve for r and then the divider for the
// reading. For example, 25 degrees gives r = 3 and a reading of full scale * 3 / 13, truncated.
uint32_t CCDDegreesToThermistor(double degrees) {
    const double r =
        REFERENCE_RESISTANCE * std::exp(std::log(CCD_RATIO) * (REFERENCE_DEGREES - degrees) / CCD_SLOPE);
    return static_cast<uint32_t>(static_cast<int32_t>(THERMISTOR_FULL_SCALE / (CCD_DIVIDER / r + 1.0)));
}

}  // namespace morv
