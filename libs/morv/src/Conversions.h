// Number conversions: BCD scaling of gains and pixel sizes, and the thermistor curves of the
// temperature commands.
#pragma once

#include <cstdint>

namespace morv {

// BCD of min(value(bcd) * mul / div, 9999); div must not be 0.
uint16_t ScaleBCD(uint16_t bcd, int16_t mul, int16_t div);
double AmbientThermistorToDegrees(uint32_t reading);
double CCDThermistorToDegrees(uint32_t reading);
uint32_t CCDDegreesToThermistor(double degrees);

}  // namespace morv
