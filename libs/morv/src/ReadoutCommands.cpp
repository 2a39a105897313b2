// Readout commands.
#include "ReadoutCommands.h"

#include "CCDLineOperations.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "LineDigitizer.h"
#include "MicroCommand.h"
#include "Records.h"
#include "TemperatureRegulation.h"

namespace morv {

// The parameter records are read from caller memory by size, so these sizes fix their layouts.
static_assert(sizeof(ReadoutLineParams) == 8 && sizeof(DumpLinesParams) == 6 && sizeof(StartReadoutParams) == 12,
              "readout records");

namespace {

// Every factor starts at 1, and the four are passed in this order to CCDDigitizeLine.
struct Factors {
    uint16_t hb = 1, sh = 1, vb = 1, ov = 1;
};

// The binning factors of mode m (high byte N) for a CCD of the current camera.
Factors factorsOf(const DriverHandleRecord& r, uint16_t ccd, uint8_t m, uint8_t n) {
    Factors f;
    const uint32_t type = r.cameraType;
    // For type 20, hb alternates 1, 2 with the parity of m. Modes 0 and 1 give vb 1 and 2, modes 2
    // and 3 take vb from n, and higher modes set ov to 0.
    if (type == 20) {
        f.hb = static_cast<uint16_t>(m % 2 + 1);
        if (m <= 1) f.vb = static_cast<uint16_t>(m + 1);
        else if (m <= 3) f.vb = n;
        else f.ov = 0;
        return f;
    }
    // For example, mode word 0x0304 gives m 4 and n 3, so vb is 3. Modes 6 to 8 give ov 1 to 3.
    if (m <= 2) f.vb = static_cast<uint16_t>(m + 1);
    else if (m <= 5 || m == 10) f.vb = n;
    else if (m <= 8) f.ov = static_cast<uint16_t>(m - 5);
    else if (m == 9) f.vb = 9;
    else f.ov = 0;
    // For example, m 4 gives base 2. That value goes to hb for the imaging CCD (except types 6 and
    // 8) and for a large tracking CCD; otherwise it goes to sh.
    const auto base = static_cast<uint16_t>(m % 3 + 1);
    if (ccd == 0 && type != 6 && type != 8) {
        if (m == 10) f.hb = n;
        else if (m == 9) f.hb = f.sh = 3;
        else f.hb = base;
    } else if (ccd != 0 && r.largeTrackingCCD) {
        f.hb = base;
    } else {
        f.sh = base;
    }
    return f;
}

// CCD 0 uses geometry entry 0, and every other CCD shares entry 1.
const CCDGeometry& geometryOf(const DriverHandleRecord& r, uint16_t ccd) {
    return r.ccdGeometry[ccd == 0 ? 0 : 1];
}

// CCDs 1 and 2 share exposure-state slot 1.
uint32_t stateOf(const DriverHandleRecord& r, uint16_t ccd) {
    return r.exposureState[ccd == 2 ? 1 : ccd];
}

// Tracking CCDs accept modes 0 and 1, and accept mode 2 only when the tracking CCD is large.
bool trackingModeRefused(const DriverHandleRecord& r, uint8_t m) {
    return m > 2 || (m > 1 && !r.largeTrackingCCD);
}

}  // namespace

uint16_t ReadoutLine(const void* params, void* pixels, bool subtract) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    DriverHandleRecord& r = CurrentRecord();
    const auto p = readRecord<ReadoutLineParams>(params);
    if (p.ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    // A CCD whose exposure state is non-zero is refused before any mode check.
    if (stateOf(r, p.ccd) != 0) return MORV_ERR_EXPOSURE_IN_PROGRESS;
    const auto m = static_cast<uint8_t>(p.readoutMode);
    const auto n = static_cast<uint8_t>(p.readoutMode >> 8);
    const Factors f = factorsOf(r, p.ccd, m, n);
    const uint32_t type = r.cameraType;
    const CCDGeometry& g = geometryOf(r, p.ccd);
    // Modes past the geometry's column-factor table get factor 0, so the start falls at
    // leftColumns whatever pixelStart is.
    const uint16_t factor = m < READOUT_MODE_SLOTS ? g.columnFactors[m] : 0;
    const uint16_t height = r.readoutWindow.height;
    auto* out = static_cast<uint16_t*>(pixels);

    if (type == 6 || type == 8) {
        // Type 6 accepts modes 0 and 1. Type 8 accepts modes 0 to 5, but modes 3 to 5 are refused
        // when n is 0.
        if ((type == 6 && m > 1) || (type == 8 && (m > 5 || (m >= 3 && n == 0)))) return MORV_ERR_BAD_PARAMETER;
        return CCDDigitizeLine(static_cast<uint16_t>(type), 0, static_cast<uint16_t>(g.leftColumns + p.pixelStart * factor),
                               p.pixelLength, 0, height, f.hb, f.sh, f.vb, f.ov, out, subtract,
                               static_cast<uint16_t>(g.totalWidth));
    }
    if (p.ccd == 0) {
        const bool refused = type == 20 ? m > 3 || f.vb == 0
                             : type == 19 || type == 21 ? m > 10 || f.vb == 0 || f.hb == 0
                                                        : m > 9 || f.vb == 0 || f.hb == 0;
        if (refused) return MORV_ERR_BAD_PARAMETER;
        // Only imaging-CCD reads switch the supply on and, if autoFreeze is set, call FreezeTE
        // first.
        SetVdd(true);
        if (r.autoFreeze) (void)FreezeTE(1);
        // Example: leftColumns 10 and width 1000 in dual-channel mode give w 1020. With pixelStart
        // 100, length 200 and factor 2, start is 210 and after is 1020 - 10 - 600 = 410.
        const auto w = static_cast<uint16_t>(r.dualChannelMode ? 2 * g.leftColumns + g.width : g.totalWidth);
        const auto start = static_cast<uint16_t>(g.leftColumns + p.pixelStart * factor);
        const auto after = static_cast<uint16_t>(w - g.leftColumns - factor * (p.pixelStart + p.pixelLength));
        return CCDDigitizeLine(static_cast<uint16_t>(type), 0, start, p.pixelLength, after, height, f.hb, f.sh, f.vb,
                               f.ov, out, subtract, w);
    }
    if (trackingModeRefused(r, m)) return MORV_ERR_BAD_PARAMETER;
    uint16_t start = static_cast<uint16_t>(g.leftColumns + p.pixelStart * factor);
    if (p.ccd == 1) {
        // Tracking lines run right to left.
        const int32_t pixelsRight = (factor == 0 ? 0 : g.width / factor) - (p.pixelStart + p.pixelLength);
        start = static_cast<uint16_t>(g.leftColumns + (pixelsRight < 0 ? 0 : pixelsRight) * factor);
    }
    return CCDDigitizeLine(static_cast<uint16_t>(type), p.ccd, start, p.pixelLength, 0, height, f.hb, f.sh, f.vb,
                           f.ov, out, subtract, static_cast<uint16_t>(g.totalWidth));
}

uint16_t DumpLines(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const DriverHandleRecord& r = CurrentRecord();
    const auto p = readRecord<DumpLinesParams>(params);
    if (p.ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    if (stateOf(r, p.ccd) != 0) return MORV_ERR_EXPOSURE_IN_PROGRESS;
    const auto m = static_cast<uint8_t>(p.readoutMode);
    const auto n = static_cast<uint8_t>(p.readoutMode >> 8);
    uint16_t vb = 0;
    if (r.cameraType == 20) {
        if (m > 3) return MORV_ERR_BAD_PARAMETER;
        // For type 20, modes 0 and 1 give vb 1 and 2, and modes 2 and 3 take vb from n.
        vb = m <= 1 ? static_cast<uint16_t>(m + 1) : n;
    } else {
        // Only tracking CCDs get the tracking mode limit. The vb mapping below matches factorsOf,
        // except that mode 10 is refused.
        if (p.ccd != 0 && trackingModeRefused(r, m)) return MORV_ERR_BAD_PARAMETER;
        if (m <= 2) vb = static_cast<uint16_t>(m + 1);
        else if (m <= 5) vb = n;
        else if (m <= 8) vb = static_cast<uint16_t>(m - 5);
        else if (m == 9) vb = 9;
        else return MORV_ERR_BAD_PARAMETER;
    }
    // Dumps p.lineLength lines across the CCD's total width.
    return DumpCCDLines(static_cast<uint16_t>(r.cameraType), p.ccd,
                        static_cast<uint16_t>(geometryOf(r, p.ccd).totalWidth), p.lineLength, vb);
}

uint16_t StartReadout(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    DriverHandleRecord& r = CurrentRecord();
    const auto p = readRecord<StartReadoutParams>(params);
    if (p.ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    // For cameras other than type 21, the top lines are first dumped with the same mode. A dump
    // error returns before the window is stored, while type 21 only records `top`.
    if (r.cameraType != 21 && p.top != 0) {
        DumpLinesParams dump{p.ccd, p.readoutMode, p.top};
        const uint16_t error = DumpLines(&dump);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    // ReadoutLine later takes its height from this stored window.
    r.readoutWindow = ReadoutWindow{p.ccd, p.readoutMode, p.top, p.left, p.height, p.width};
    return MORV_ERR_NO_ERROR;
}

uint16_t EndReadout(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    DriverHandleRecord& r = CurrentRecord();
    const uint16_t ccd = readRecord<EndExposureParams>(params).ccd;
    if (ccd > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    const uint32_t type = r.cameraType;
    // Types 20 and 21 keep their window after the readout ends, and every other type gets an empty
    // one.
    if (type != 20 && type != 21) r.readoutWindow = ReadoutWindow{};
    // The supply is switched off only for the imaging CCD on micro-readout handles, and only when
    // vddStaysOn is clear.
    if (ccd == 0 && r.microReadout) {
        r.keepVddOn = 0;
        if (!r.vddStaysOn) SetVdd(false);
    }
    if (r.autoFreeze) (void)FreezeTE(0);
    // These four types get MC_READOUT with RS_END_READOUT and the ccd number. Its result is
    // ignored, so EndReadout still reports no error.
    if (type == 15 || type == 17 || type == 19 || type == 21) {
        uint8_t end[2] = {RS_END_READOUT, static_cast<uint8_t>(ccd)};
        (void)morv::MicroCommand(MC_READOUT, static_cast<uint16_t>(type), end, nullptr);
    }
    return MORV_ERR_NO_ERROR;
}

}  // namespace morv
