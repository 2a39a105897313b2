// The fixed constants of one camera platform: timer ticks and limits that turn seconds into
// register counts, cooler, temperature, fan and cooler-drive scales. Never changed once made.
#pragma once
#include <cstdint>

// Every field is const, so an object cannot be assigned after construction. Each subclass below
// supplies all 42 values from its default constructor.
class PlatformData {
public:
    PlatformData(uint16_t spare1, uint16_t maxRowBinning, double exposureTick, double strobePeriodTick,
                 int64_t exposureTickOffset, double sequenceDelayTick, double sequenceDelayMax,
                 double sequenceDelayMin, double exposureTimeMin, double exposureTimeMax, double tdiRateTick,
                 double tdiRateMin, double tdiRateMax, double tdiRateDefault, double voltsPerCount,
                 double spare2, double strobePositionTick, double strobePositionMin, double strobePositionMax,
                 double strobePositionDefault, double strobePeriodMin, double strobePeriodMax,
                 double strobePeriodDefault, int64_t spare3, double kelvinOffset, double coolerSetPointMin,
                 double coolerSetPointMax, double coolerBackoffMin, double coolerBackoffMax, double spare4,
                 double spare5, int64_t ccdTempOffset, int64_t heatsinkTempOffset, double degreesPerCount,
                 uint16_t fanLevelOff, uint16_t fanLevelLow, uint16_t fanLevelMedium, uint16_t fanLevelHigh,
                 double spare6, uint16_t coolerDriveMax, double coolerDriveOffset, double coolerDriveSpan);
    // The destructor is virtual, so a subclass object can be destroyed through a PlatformData
    // pointer.
    virtual ~PlatformData() = default;

    const uint16_t Spare1;  // not read
    const uint16_t MaxRowBinning;
    const double ExposureTick;
    const double StrobePeriodTick;
    const int64_t ExposureTickOffset;
    const double SequenceDelayTick;
    // In all three sets, SequenceDelayMin equals SequenceDelayTick, and SequenceDelayMax is 65535
    // ticks; for example, for OskaData 0.000327 × 65535 ≈ 21.429945.
    const double SequenceDelayMax;
    const double SequenceDelayMin;
    // The exposure range is 1e-5 to 10990.0 for OskaData and 1e-5 to 5712.3 for TarvikData and
    // QuelmData.
    const double ExposureTimeMin;
    const double ExposureTimeMax;
    // In all three sets, TdiRateMin equals TdiRateTick, so the smallest rate is one tick.
    const double TdiRateTick;
    const double TdiRateMin;
    const double TdiRateMax;
    const double TdiRateDefault;
    const double VoltsPerCount;
    const double Spare2;  // not read
    const double StrobePositionTick;
    const double StrobePositionMin;
    const double StrobePositionMax;
    const double StrobePositionDefault;
    const double StrobePeriodMin;
    const double StrobePeriodMax;
    const double StrobePeriodDefault;
    const int64_t Spare3;       // not read
    const double KelvinOffset;  // not read
    // The set-point range is -60.0 to 39.0 in all three sets.
    const double CoolerSetPointMin;
    const double CoolerSetPointMax;
    const double CoolerBackoffMin;
    const double CoolerBackoffMax;
    const double Spare4;  // not read
    const double Spare5;  // not read
    const int64_t CcdTempOffset;
    const int64_t HeatsinkTempOffset;
    const double DegreesPerCount;
    // The fan levels rise from Off to High in every set; for example, OskaData uses 0, 3300, 3660
    // and 4095.
    const uint16_t FanLevelOff;
    const uint16_t FanLevelLow;
    const uint16_t FanLevelMedium;
    const uint16_t FanLevelHigh;
    const double Spare6;  // not read
    // In every set, CoolerDriveOffset plus CoolerDriveSpan equals this value; for example,
    // OskaData gives 600 + 2600 = 3200.
    const uint16_t CoolerDriveMax;
    const double CoolerDriveOffset;
    const double CoolerDriveSpan;
};

class OskaData : public PlatformData {
public:
    OskaData();
};

// OskaF builds its platform data from this class.
class TarvikData : public PlatformData {
public:
    TarvikData();
};

class QuelmData : public PlatformData {
public:
    QuelmData();
};
