// CCD line operations: clearing and dumping rows, the CCD amplifier supply, the vertical flush,
// the bias offset measurements and the A/D clocking, each carried out per link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CameraGeometry.h"

namespace morv {

// The scratch line the offset reads leave their pixels in; the line digitiser builds its lines in it.
constexpr std::size_t LINE_SCRATCH_PIXELS = WIDEST_MODEL_COLUMNS;
uint16_t* LineScratch();

[[nodiscard]] uint16_t ClearITArray(uint16_t cameraType, uint16_t ccd, uint16_t rows, uint16_t columns,
                                    uint16_t clears);
[[nodiscard]] uint16_t DumpCCDLines(uint16_t cameraType, uint16_t ccd, uint16_t columns, uint16_t lines,
                                    uint16_t vbin);
// Switches the CCD amplifier supply of the current handle's camera on or off.
void SetVdd(bool on);
[[nodiscard]] uint16_t EnableVerticalFlush(bool on);
[[nodiscard]] uint16_t MeasureExposureOffset(uint16_t cameraType, uint16_t ccd, uint16_t a, uint16_t b);
[[nodiscard]] uint16_t ReadOffsetPixels(uint16_t cameraType, uint16_t ccd, uint16_t count, uint16_t* buffer,
                                        uint16_t a, uint16_t b);
[[nodiscard]] uint16_t ReadParallelOffset(uint16_t cameraType, uint16_t column, uint16_t& offset, uint16_t mask);
[[nodiscard]] uint16_t MeasureOffsetStats(uint16_t cameraType, uint16_t ccd, uint16_t rows, uint16_t columns,
                                          uint16_t& offset, double* noise);
[[nodiscard]] uint16_t ClockAD(uint16_t count);
// CC_CLOCK_AD: the count is the fourth word of the caller's record.
[[nodiscard]] uint16_t ClockADCommand(const void* params);

}  // namespace morv
