// Camera geometry: the size, borders, pixel size and gain of each CCD and the capability flags
// that depend on the camera code, model and firmware, filled at link establishment.
#pragma once

#include <cstdint>

namespace morv {

// The widest line, borders included, of any model the geometry tables name: the widest type-17
// model's 4872 columns.
constexpr uint16_t WIDEST_MODEL_COLUMNS = 4872;

// Fills both geometry records and the capability flags of the current handle.
void SetupCameraGeometry(uint32_t code, uint16_t largeTrackingCCD);
// The tracking record; the error of the size-information read (0 when none is made).
uint16_t SetupTrackingGeometry(uint32_t code, uint16_t largeTrackingCCD);

}  // namespace morv
