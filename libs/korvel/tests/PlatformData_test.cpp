// The platform constants fit the registers they scale, and the two second-generation
// platforms differ only where the Tarvik and Quelm hardware does.
#include "PlatformData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the counts of each platform must fit.
void expectScalesFit(const PlatformData& d, int64_t ccdOffset) {
    // Each range divided by its tick gives the count the register must hold. The floor of that
    // count must stay below 65536 to fit 16 bits.
    const struct {
        const char* what;
        double count;
    } counts[] = {
        {"sequence delay", (d.SequenceDelayMax - d.SequenceDelayMin) / d.SequenceDelayTick},
        {"sequence delay max", d.SequenceDelayMax / d.SequenceDelayTick},
        {"TDI rate", d.TdiRateMax / d.TdiRateTick},
        {"strobe position", d.StrobePositionMax / d.StrobePositionTick},
        {"strobe period", d.StrobePeriodMax / d.StrobePeriodTick},
    };
    for (const auto& c : counts) EXPECT_LT(std::floor(c.count), 65536.0) << c.what;
    // The exposure count plus its tick offset must fit 32 bits.
    EXPECT_LT((d.ExposureTimeMax / d.ExposureTick) + static_cast<double>(d.ExposureTickOffset), 4294967296.0);
    EXPECT_EQ(d.CcdTempOffset, ccdOffset);
    // Converts degrees Celsius to a temperature count by dividing by degrees per count and adding
    // the CCD offset. The cast truncates toward zero.
    const auto setPointCount = [&](double celsius) {
        return static_cast<int64_t>(celsius / d.DegreesPerCount + static_cast<double>(d.CcdTempOffset));
    };
    // Both pairs differ by 60, which is 2518 − 2458. So only the offset separates the platforms
    // here, while their set-point limits and degrees per count give the same scaled values.
    EXPECT_EQ(setPointCount(d.CoolerSetPointMin), ccdOffset == 2458 ? 71 : 131);
    EXPECT_EQ(setPointCount(d.CoolerSetPointMax), ccdOffset == 2458 ? 4008 : 4068);
    // The hottest set point must still give a count below 4096.
    EXPECT_LT(setPointCount(d.CoolerSetPointMax), 4096);
}

// Lists the 42 values in a fixed order. The difference test reports positions counted from 1 in
// this list.
std::vector<double> fields(const PlatformData& d) {
    return {double(d.Spare1),
            double(d.MaxRowBinning),
            d.ExposureTick,
            d.StrobePeriodTick,
            double(d.ExposureTickOffset),
            d.SequenceDelayTick,
            d.SequenceDelayMax,
            d.SequenceDelayMin,
            d.ExposureTimeMin,
            d.ExposureTimeMax,
            d.TdiRateTick,
            d.TdiRateMin,
            d.TdiRateMax,
            d.TdiRateDefault,
            d.VoltsPerCount,
            d.Spare2,
            d.StrobePositionTick,
            d.StrobePositionMin,
            d.StrobePositionMax,
            d.StrobePositionDefault,
            d.StrobePeriodMin,
            d.StrobePeriodMax,
            d.StrobePeriodDefault,
            double(d.Spare3),
            d.KelvinOffset,
            d.CoolerSetPointMin,
            d.CoolerSetPointMax,
            d.CoolerBackoffMin,
            d.CoolerBackoffMax,
            d.Spare4,
            d.Spare5,
            double(d.CcdTempOffset),
            double(d.HeatsinkTempOffset),
            d.DegreesPerCount,
            double(d.FanLevelOff),
            double(d.FanLevelLow),
            double(d.FanLevelMedium),
            double(d.FanLevelHigh),
            d.Spare6,
            double(d.CoolerDriveMax),
            d.CoolerDriveOffset,
            d.CoolerDriveSpan};
}

}  // namespace

TEST(PlatformData, ScalesFitTheirRegisters) {
    expectScalesFit(OskaData(), 2458);
    expectScalesFit(TarvikData(), 2458);
    expectScalesFit(QuelmData(), 2518);
    // For Oska the sequence delay reaches the 16-bit limit exactly: the floor of the count is
    // 65535.
    EXPECT_EQ(std::floor(OskaData().SequenceDelayMax / OskaData().SequenceDelayTick), 65535.0);
}

TEST(PlatformData, TarvikAndQuelmDifferOnlyInTheirHardwareFields) {
    const std::vector<double> tarvik = fields(TarvikData());
    const std::vector<double> quelm = fields(QuelmData());
    ASSERT_EQ(tarvik.size(), 42u);
    std::vector<int> differing;
    for (std::size_t i = 0; i < tarvik.size(); ++i) {
        if (tarvik[i] != quelm[i]) differing.push_back(static_cast<int>(i) + 1);
    }
    // Positions 32, 33, 36, 37, 38, 40 and 41 are the CCD and heat sink temperature offsets, the
    // low, medium and high fan levels, and the cooler drive maximum and offset.
    EXPECT_EQ(differing, (std::vector<int>{32, 33, 36, 37, 38, 40, 41}));
    // Two calls of OskaData must give the same values.
    EXPECT_EQ(fields(OskaData()), fields(OskaData()));
}
