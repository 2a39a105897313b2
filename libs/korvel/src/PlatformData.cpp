// The platform constants of the camera lines.
#include "PlatformData.h"

// Each argument is copied into the const field of the same name, in declaration order, so the
// values cannot change afterwards. Many doubles sit in a row, so a swapped argument still
// compiles; every subclass list must follow this exact order.
PlatformData::PlatformData(
    uint16_t spare1, uint16_t maxRowBinning, double exposureTick, double strobePeriodTick,
    int64_t exposureTickOffset, double sequenceDelayTick, double sequenceDelayMax, double sequenceDelayMin,
    double exposureTimeMin, double exposureTimeMax, double tdiRateTick, double tdiRateMin, double tdiRateMax,
    double tdiRateDefault, double voltsPerCount, double spare2, double strobePositionTick,
    double strobePositionMin, double strobePositionMax, double strobePositionDefault, double strobePeriodMin,
    double strobePeriodMax, double strobePeriodDefault, int64_t spare3, double kelvinOffset,
    double coolerSetPointMin, double coolerSetPointMax, double coolerBackoffMin, double coolerBackoffMax,
    double spare4, double spare5, int64_t ccdTempOffset, int64_t heatsinkTempOffset, double degreesPerCount,
    uint16_t fanLevelOff, uint16_t fanLevelLow, uint16_t fanLevelMedium, uint16_t fanLevelHigh, double spare6,
    uint16_t coolerDriveMax, double coolerDriveOffset, double coolerDriveSpan)
    : Spare1(spare1),
      MaxRowBinning(maxRowBinning),
      ExposureTick(exposureTick),
      StrobePeriodTick(strobePeriodTick),
      ExposureTickOffset(exposureTickOffset),
      SequenceDelayTick(sequenceDelayTick),
      SequenceDelayMax(sequenceDelayMax),
      SequenceDelayMin(sequenceDelayMin),
      ExposureTimeMin(exposureTimeMin),
      ExposureTimeMax(exposureTimeMax),
      TdiRateTick(tdiRateTick),
      TdiRateMin(tdiRateMin),
      TdiRateMax(tdiRateMax),
      TdiRateDefault(tdiRateDefault),
      VoltsPerCount(voltsPerCount),
      Spare2(spare2),
      StrobePositionTick(strobePositionTick),
      StrobePositionMin(strobePositionMin),
      StrobePositionMax(strobePositionMax),
      StrobePositionDefault(strobePositionDefault),
      StrobePeriodMin(strobePeriodMin),
      StrobePeriodMax(strobePeriodMax),
      StrobePeriodDefault(strobePeriodDefault),
      Spare3(spare3),
      KelvinOffset(kelvinOffset),
      CoolerSetPointMin(coolerSetPointMin),
      CoolerSetPointMax(coolerSetPointMax),
      CoolerBackoffMin(coolerBackoffMin),
      CoolerBackoffMax(coolerBackoffMax),
      Spare4(spare4),
      Spare5(spare5),
      CcdTempOffset(ccdTempOffset),
      HeatsinkTempOffset(heatsinkTempOffset),
      DegreesPerCount(degreesPerCount),
      FanLevelOff(fanLevelOff),
      FanLevelLow(fanLevelLow),
      FanLevelMedium(fanLevelMedium),
      FanLevelHigh(fanLevelHigh),
      Spare6(spare6),
      CoolerDriveMax(coolerDriveMax),
      CoolerDriveOffset(coolerDriveOffset),
      CoolerDriveSpan(coolerDriveSpan) {}

// The values follow the constructor's order.
OskaData::OskaData()
    : PlatformData(10, 2048, 2.56e-6, 4e-8, 3, 0.000327, 21.429945, 0.000327, 1e-5, 10990.0, 5.12e-6, 5.12e-6,
                   0.335, 0.1, 0.00439453, 1.024e-5, 2.56e-6, 3.31e-6, 0.1677, 0.001, 4.5e-8, 0.0026, 0.001,
                   4096, 273.16, -60.0, 39.0, 0.1, 24.0, 240.0, 340.0, 2458, 1351, 0.025146, 0, 3300, 3660,
                   4095, 0.16, 3200, 600.0, 2600.0) {}

// OskaF uses these values. SequenceDelayMax is 65535 times SequenceDelayTick (0.00037547 × 65535 ≈
// 24.606426), and SequenceDelayMin and TdiRateMin each equal one tick. CoolerDriveOffset plus
// CoolerDriveSpan equals CoolerDriveMax: 15000 + 45000 = 60000.
TarvikData::TarvikData()
    : PlatformData(20, 4095, 1.33e-6, 2.078e-8, 3, 0.00037547, 24.606426, 0.00037547, 1e-5, 5712.3, 5.33e-6,
                   5.33e-6, 0.349, 0.1, 0.00439453, 5.33e-6, 1.067e-5, 5.33e-6, 0.3493, 0.001, 2.6e-8,
                   0.00136, 0.001, 4096, 273.16, -60.0, 39.0, 0.1, 24.0, 240.0, 240.0, 2458, 2458, 0.025146,
                   0, 49611, 56206, 63731, 0.16, 60000, 15000.0, 45000.0) {}

// This set matches TarvikData except from the temperature offsets on. The offsets are 2518 instead
// of 2458, the fan levels are 18000/25000/35000 instead of 49611/56206/63731, and the drive max
// and offset are 55000 and 10000. Offset plus span still equals the max: 10000 + 45000 = 55000.
QuelmData::QuelmData()
    : PlatformData(20, 4095, 1.33e-6, 2.078e-8, 3, 0.00037547, 24.606426, 0.00037547, 1e-5, 5712.3, 5.33e-6,
                   5.33e-6, 0.349, 0.1, 0.00439453, 5.33e-6, 1.067e-5, 5.33e-6, 0.3493, 0.001, 2.6e-8,
                   0.00136, 0.001, 4096, 273.16, -60.0, 39.0, 0.1, 24.0, 240.0, 240.0, 2518, 2518, 0.025146,
                   0, 18000, 25000, 35000, 0.16, 55000, 10000.0, 45000.0) {}
