// Temperature regulation of the CCD cooler (TE): setpoints in thermistor counts or degrees, the
// status in either unit (the median of five samples), and the freeze that holds the cooler's
// power while lines are read.
#pragma once

#include <cstdint>

namespace morv {

[[nodiscard]] uint16_t SetTemperatureRegulation(void* params);
[[nodiscard]] uint16_t SetTemperatureRegulation2(void* params);
[[nodiscard]] uint16_t QueryTemperatureStatus(void* params, void* results);
// 1 holds the cooler at its power, 0 resumes regulation.
[[nodiscard]] uint16_t FreezeTE(uint16_t freeze);

}  // namespace morv
