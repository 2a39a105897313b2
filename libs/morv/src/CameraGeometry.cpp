// Camera geometry tables. Fixed cameras have one geometry per code; the table-driven lines have
// one row per model index; codes 17 and 19 prefer the sizes the camera reports and fall back to
// their tables silently.
#include "CameraGeometry.h"

#include <cstddef>
#include <iterator>

#include "Conversions.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "SensorHelpers.h"

namespace morv {

namespace {

// Active width and height, border rows and columns on each side, and one pixel size that is copied
// into both pixelWidth and pixelHeight.
struct GeometryRow {
    int16_t width, height, top, left, bottom, right;
    uint16_t pixel;
};

// Model tables are indexed by the model index. An index past the end gives no row, and the camera
// takes DEFAULT_ROW.
constexpr GeometryRow MODELS_15[] = {
    {1024, 1024, 4, 8, 4, 10, 0x2400}, {4008, 2672, 24, 36, 24, 32, 0x0900}, {2048, 2048, 17, 44, 7, 32, 0x0740},
    {2614, 1966, 54, 57, 24, 67, 0x0680}, {3072, 2048, 4, 16, 4, 18, 0x0900}, {1280, 1024, 3, 5, 2, 20, 0x1600},
    {1000, 1000, 4, 8, 4, 10, 0x2400},
};
constexpr GeometryRow MODELS_16[] = {
    {765, 510, 4, 15, 6, 15, 0x0900},     {1530, 1020, 5, 15, 6, 15, 0x0900}, {512, 512, 4, 12, 4, 10, 0x2000},
    {2184, 1472, 34, 46, 4, 37, 0x0680}, {3352, 2532, 31, 28, 11, 63, 0x0540}, {1000, 1000, 0, 0, 0, 0, 0x2400},
};
constexpr GeometryRow MODELS_21[] = {
    {3352, 2532, 31, 28, 11, 63, 0x0540},
    {3320, 2496, 13, 33, 13, 22, 0x0550},
    {2080, 2080, 17, 36, 17, 24, 0x0740},
    {1000, 1000, 0, 0, 0, 0, 0x2400},
};
// Fallback sizes of the reporting cameras; their borders are 0.
constexpr GeometryRow MODELS_17[] = {
    {2000, 1500, 0, 0, 0, 0, 0x0475}, {3326, 2504, 0, 0, 0, 0, 0x0540}, {4872, 3248, 0, 0, 0, 0, 0x0740},
    {4096, 4096, 0, 0, 0, 0, 0x0900}, {3056, 3056, 0, 0, 0, 0, 0x1200}, {900, 600, 0, 0, 0, 0, 0x0900},
    {3072, 2048, 0, 0, 0, 0, 0x0900}, {4008, 2672, 0, 0, 0, 0, 0x0900}, {1000, 1000, 0, 0, 0, 0, 0x2400},
};
constexpr GeometryRow MODELS_19[] = {
    {765, 510, 0, 0, 0, 0, 0x0900},   {1530, 1020, 0, 0, 0, 0, 0x0900}, {512, 512, 0, 0, 0, 0, 0x2000},
    {2184, 1472, 0, 0, 0, 0, 0x0680}, {1600, 1200, 0, 0, 0, 0, 0x0740}, {2048, 2048, 0, 0, 0, 0, 0x0740},
    {3352, 2532, 0, 0, 0, 0, 0x0540}, {1000, 1000, 0, 0, 0, 0, 0x0900},
};

// Gain rule of a fixed geometry: the EEPROM gain itself, a constant, or the code-14 scaling.
enum class GainRule { Eeprom, Fixed, Kai };

// `fixedGain` is read only under GainRule::Fixed.
struct FixedGeometry {
    uint32_t code;
    GeometryRow row;
    GainRule rule;
    uint16_t fixedGain;
};

// Codes 8 and 14 have two rows each, chosen by a variant flag (the first row is the flagged one).
constexpr FixedGeometry FIXED[] = {
    {4, {765, 510, 5, 15, 6, 15, 0x0900}, GainRule::Eeprom, 0},
    {5, {1530, 1020, 5, 15, 6, 15, 0x0900}, GainRule::Eeprom, 0},
    {6, {320, 240, 2, 14, 0, 1, 0x1000}, GainRule::Fixed, 0x0125},
    {8, {657, 495, 3, 26, 0, 0, 0x0740}, GainRule::Fixed, 0x0072},
    {8, {640, 480, 17, 26, 0, 16, 0x0740}, GainRule::Fixed, 0x0420},
    {10, {512, 512, 4, 12, 4, 10, 0x2000}, GainRule::Eeprom, 0},
    {12, {2184, 1472, 34, 46, 4, 37, 0x0680}, GainRule::Eeprom, 0},
    {13, {1024, 1024, 4, 8, 4, 10, 0x2400}, GainRule::Eeprom, 0},
    {14, {640, 480, 8, 40, 4, 28, 0x0740}, GainRule::Kai, 0},
    {14, {1600, 1200, 5, 24, 8, 24, 0x0740}, GainRule::Kai, 0},
    {18, {2048, 2048, 17, 44, 7, 32, 0x0740}, GainRule::Kai, 0},
    {20, {648, 486, 4, 36, 1, 24, 0x0740}, GainRule::Eeprom, 0},
};
// Taken by any code or model that no table covers.
constexpr GeometryRow DEFAULT_ROW{100, 100, 0, 0, 0, 0, 0x1000};

// Full width is left + width + right. For example the first code-15 row gives 8 + 1024 + 10 =
// 1042.
constexpr int widestOf(const GeometryRow* rows, std::size_t n) {
    int widest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int w = rows[i].left + rows[i].width + rows[i].right;
        if (w > widest) widest = w;
    }
    return widest;
}
// Scans every fixed row and every model table; a new table must be added to the list here for the
// assert to cover it. With the tables as they stand the widest is the 4872-column code-17 row.
constexpr int widestModel() {
    int widest = 0;
    for (const FixedGeometry& f : FIXED) widest = widestOf(&f.row, 1) > widest ? widestOf(&f.row, 1) : widest;
    for (int w : {widestOf(MODELS_15, std::size(MODELS_15)), widestOf(MODELS_16, std::size(MODELS_16)),
                  widestOf(MODELS_17, std::size(MODELS_17)), widestOf(MODELS_19, std::size(MODELS_19)),
                  widestOf(MODELS_21, std::size(MODELS_21))})
        widest = w > widest ? w : widest;
    return widest;
}
// The line buffers are sized by it.
static_assert(widestModel() == WIDEST_MODEL_COLUMNS, "the widest model of the tables");

template <std::size_t N>
const GeometryRow* modelRow(const GeometryRow (&table)[N], uint32_t model) {
    return model < N ? &table[model] : nullptr;
}

const FixedGeometry* fixedGeometry(uint32_t code, const DriverHandleRecord& r) {
    for (std::size_t i = 0; i < sizeof FIXED / sizeof FIXED[0]; ++i) {
        if (FIXED[i].code != code) continue;
        // Code 8 picks by `adc16Bit` and code 14 by `kai340Variant`; every other code takes its
        // first row. When the flag is clear, FIXED[i + 1] is used, so a code's two rows must stay
        // adjacent in FIXED.
        const bool variant = code == 8 ? r.adc16Bit != 0 : code == 14 ? r.kai340Variant != 0 : true;
        return variant ? &FIXED[i] : &FIXED[i + 1];
    }
    return nullptr;
}

// Sets only size, borders and pixel size; gain, totals, extra rows and column factors are left to
// the callers.
void applyRow(CCDGeometry& g, const GeometryRow& row) {
    g.width = row.width;
    g.height = row.height;
    g.topRows = row.top;
    g.leftColumns = row.left;
    g.bottomRows = row.bottom;
    g.rightColumns = row.right;
    g.pixelWidth = g.pixelHeight = row.pixel;
}

// Little-endian: bytes 0x20, 0x03 give 0x0320 = 800.
uint16_t word(const uint8_t* block, std::size_t offset) {
    return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}

bool hasTrackingSetup(uint32_t code) {
    switch (code) {
    case 4: case 5: case 10: case 12: case 14: case 15: case 17: case 18: case 19:
        return true;
    default:
        return false;
    }
}

bool reportsSizes(uint32_t code) {
    return code == 17 || code == 19;
}

// Code 15 and its flags; returns false when the model has no row.
bool setupCode15(DriverHandleRecord& r, CCDGeometry& g) {
    const uint32_t m = r.model15;
    if (m == 1 || m == 2) {
        r.verticalFlushCapable = 1;
        // The flush and transfer flags are set from firmware versions only for models 1 and 2, and
        // before the row check, so they hold even for a model without a row.
        r.verticalFlushFirmware = r.firmwareVersion >= 0x218;
        r.kaiTransferFirmware = r.firmwareVersion >= 0x213;
    }
    const GeometryRow* row = modelRow(MODELS_15, m);
    if (row == nullptr) return false;
    applyRow(g, *row);
    // Color sensors of model 1 get one more left column.
    if (m == 1 && r.colorCCD) ++g.leftColumns;
    const uint16_t eg = r.eepromCopy.imagingGain;
    if (m == 1) {
        g.gain = ScaleBCD(eg, 2, 1);
    } else if (m == 4) {
        // Model 4 rewrites the cached EEPROM imaging gain with ScaleBCD(…, 12, 20). The geometry
        // gain is then derived from the rewritten value with the factors swapped.
        r.eepromCopy.imagingGain = ScaleBCD(eg, 12, 20);
        g.gain = ScaleBCD(r.eepromCopy.imagingGain, 20, 12);
    } else {
        g.gain = eg;
    }
    return true;
}

bool setupCode16(DriverHandleRecord& r, CCDGeometry& g) {
    const uint32_t m = r.model16;
    r.hasTrackingCCD = 0;
    // These flags are set before the row lookup, so they hold even when the model has no row.
    r.btdiCapable = r.firmwareVersion >= 0x250;
    const GeometryRow* row = modelRow(MODELS_16, m);
    if (row == nullptr) return false;
    applyRow(g, *row);
    const uint16_t eg = r.eepromCopy.imagingGain;
    if (m == 0) {
        g.gain = r.sensorOptionOne ? ScaleBCD(eg, 2, 1) : ScaleBCD(eg, 3, 2);
    } else if (m == 3) {
        g.gain = ScaleBCD(eg, 3, 2);
    } else {
        g.gain = eg;
    }
    return true;
}

bool setupCode21(DriverHandleRecord& r, CCDGeometry& g) {
    const uint32_t m = r.model21;
    r.hasTrackingCCD = 0;
    r.btdiCapable = 0;
    r.requiresStartExposure2 = 1;
    // Model indices other than 0, 1 and 2 leave `verticalFlushCapable` as it was.
    if (m == 0) r.verticalFlushCapable = 0;
    if (m == 1 || m == 2) r.verticalFlushCapable = 1;
    const GeometryRow* row = modelRow(MODELS_21, m);
    if (row == nullptr) return false;
    applyRow(g, *row);
    g.gain = r.eepromCopy.imagingGain;
    return true;
}

bool setupReporting(uint32_t code, DriverHandleRecord& r, CCDGeometry& g) {
    const uint32_t m = code == 17 ? r.model17 : r.model19;
    if ((code == 17 && (m == 0 || m == 2 || m == 7)) || (code == 19 && (m == 4 || m == 5)))
        r.verticalFlushCapable = 1;
    r.msExposureCapable = code == 19 || r.firmwareVersion >= 0x220;
    r.requiresStartExposure2 = 1;
    const GeometryRow* row = code == 17 ? modelRow(MODELS_17, m) : modelRow(MODELS_19, m);
    if (row == nullptr) return false;
    uint8_t block[INFO_BLOCK_BYTES] = {};
    // The table row supplies zero borders and the pixel size. A successful read of CCD 1's size
    // block replaces height (word 4) and width (word 6) and sets the gain codes; if the read
    // fails, the table sizes stay and both gain codes are 0.
    applyRow(g, *row);
    if (ZELMOGetCCDSizeInfo(1, block) == MORV_ERR_NO_ERROR) {
        g.height = static_cast<int16_t>(word(block, 4));
        g.width = static_cast<int16_t>(word(block, 6));
        g.adGainCode = word(block, 36);
        // The second gain code comes from word 38 only when bit 1 of word 52 is set; otherwise it
        // copies the first.
        g.adGainCode2 = (word(block, 52) & 2) != 0 ? word(block, 38) : g.adGainCode;
    } else {
        g.adGainCode = g.adGainCode2 = 0;
    }
    g.gain = r.eepromCopy.imagingGain;
    return true;
}

void setupFixed(const FixedGeometry& f, DriverHandleRecord& r, CCDGeometry& g) {
    applyRow(g, f.row);
    const uint16_t eg = r.eepromCopy.imagingGain;
    switch (f.rule) {
    case GainRule::Eeprom:
        g.gain = eg;
        break;
    case GainRule::Fixed:
        g.gain = f.fixedGain;
        break;
    case GainRule::Kai:
        g.gain = r.eepromOption4 ? ScaleBCD(eg, 3, 2) : ScaleBCD(eg, 2, 1);
        break;
    }
    // Per-code capability flags, applied after the row and gain.
    switch (f.code) {
    case 6: case 8:
        r.microReadout = 0;
        r.legacyReadout = 1;
        r.hasTrackingCCD = 0;
        break;
    case 13:
        r.hasTrackingCCD = 0;
        break;
    case 14: case 18:
        r.verticalFlushCapable = 1;
        r.kaiTransferFirmware = r.firmwareVersion >= 0x242;
        r.verticalFlushFirmware = r.firmwareVersion >= 0x244;
        break;
    case 20:
        r.hasTrackingCCD = 0;
        r.verticalFlushCapable = 1;
        r.requiresStartExposure2 = 1;
        break;
    default:
        break;
    }
}

void totals(CCDGeometry& g) {
    // For example the first code-16 row gives 15 + 765 + 15 = 795 columns and 4 + 510 + 6 = 520
    // rows.
    g.totalWidth = static_cast<int16_t>(g.width + g.leftColumns + g.rightColumns);
    g.totalHeight = static_cast<int16_t>(g.height + g.topRows + g.bottomRows);
}

}  // namespace

// Fills slot 1. Reporting codes read CCD 0's size block and fall back to 800×600 when the read
// fails; the returned error is that read's result.
uint16_t SetupTrackingGeometry(uint32_t code, uint16_t largeTrackingCCD) {
    DriverHandleRecord& r = CurrentRecord();
    CCDGeometry& g = r.ccdGeometry[1];
    uint16_t error = MORV_ERR_NO_ERROR;
    if (reportsSizes(code)) {
        uint8_t block[INFO_BLOCK_BYTES] = {};
        error = ZELMOGetCCDSizeInfo(0, block);
        const bool read = error == MORV_ERR_NO_ERROR;
        applyRow(g, {static_cast<int16_t>(read ? word(block, 6) : 800),
                     static_cast<int16_t>(read ? word(block, 4) : 600), 0, 0, 0, 0, 0x0740});
        // For example a height of 600 and word 12 of 10 give 610 extra rows.
        g.extraRows = static_cast<int16_t>(g.height + (read ? word(block, 12) : 0));
    } else if (largeTrackingCCD) {
        applyRow(g, {657, 495, 3, 26, 0, 0, 0x0740});
        g.extraRows = 500;
    } else {
        applyRow(g, {190, 162, 0, 6, 1, 12, 0x1375});
        g.pixelHeight = 0x1600;
    }
    g.gain = r.eepromCopy.trackingGain;
    g.columnFactors[0] = 1;
    g.columnFactors[1] = 2;
    // The third column factor follows the record's `largeTrackingCCD` flag, not the argument.
    if (r.largeTrackingCCD) g.columnFactors[2] = 3;
    totals(g);
    return error;
}

void SetupCameraGeometry(uint32_t code, uint16_t largeTrackingCCD) {
    DriverHandleRecord& r = CurrentRecord();
    CCDGeometry& g = r.ccdGeometry[0];
    // Both slots start with no extra rows. Only the tracking setup sets extra rows, so the imaging
    // dump rows equal its top rows.
    r.ccdGeometry[0].extraRows = 0;
    r.ccdGeometry[1].extraRows = 0;

    bool known = false;
    if (code == 15) {
        known = setupCode15(r, g);
    } else if (code == 16) {
        known = setupCode16(r, g);
    } else if (code == 21) {
        known = setupCode21(r, g);
    } else if (reportsSizes(code)) {
        known = setupReporting(code, r, g);
    } else if (const FixedGeometry* f = fixedGeometry(code, r)) {
        setupFixed(*f, r, g);
        known = true;
    }
    // A code or model index without a row takes the small default and no tracking CCD.
    if (!known) {
        applyRow(g, DEFAULT_ROW);
        g.gain = r.eepromCopy.imagingGain;
        r.hasTrackingCCD = 0;
    }

    // The tracking geometry is set only for a known imaging geometry, and its error is ignored.
    if (known && hasTrackingSetup(code)) (void)SetupTrackingGeometry(code, largeTrackingCCD);

    const uint64_t extra = DriverControlValue(DC_EXTRA_OVERSCAN);
    if (extra != 0) {
        // For example an extra overscan of 500 adds 128 on codes 17 and 19 and 200 elsewhere.
        // Outside those two codes the width is then capped at 3743. Both geometry slots grow.
        const uint64_t cap = reportsSizes(code) ? 128 : 200;
        const auto n = static_cast<int16_t>(extra < cap ? extra : cap);
        for (CCDGeometry& each : r.ccdGeometry) {
            each.width = static_cast<int16_t>(each.width + n);
            each.height = static_cast<int16_t>(each.height + n);
            if (!reportsSizes(code) && each.width > 3743) each.width = 3743;
        }
    }

    static constexpr uint16_t IMAGING_FACTORS[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 9};
    for (std::size_t i = 0; i < sizeof IMAGING_FACTORS / sizeof IMAGING_FACTORS[0]; ++i)
        g.columnFactors[i] = IMAGING_FACTORS[i];
    totals(g);
    // Dump rows are computed for both slots after all sizes are final.
    g.dumpRows = static_cast<int16_t>(g.topRows + g.extraRows);
    CCDGeometry& t = r.ccdGeometry[1];
    t.dumpRows = static_cast<int16_t>(t.topRows + t.extraRows);

    if (code == 15 || reportsSizes(code) ||
        (r.usbClassLink && r.bootEepromCopy[5] == 2 && r.bootEepromCopy[6] == 0))
        r.externalTrackingCCD = 1;
    // 0 without a tracking CCD, 1 with one, and 2 when it is external.
    r.highestCCD = r.hasTrackingCCD ? (r.externalTrackingCCD ? 2 : 1) : 0;
}

}  // namespace morv
