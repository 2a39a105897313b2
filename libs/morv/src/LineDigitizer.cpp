// Line digitising and pixel clean-up.
#include "LineDigitizer.h"

#include <algorithm>
#include <cstring>

#include "CCDLineOperations.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "EthernetChannel.h"
#include "MicroPixelReadout.h"
#include "PixelLine.h"

namespace morv {

namespace {

// Driver control indices: whether bad columns are repaired, the hot-pixel filter strength (0 turns
// it off; values above 8 act as 8), and the slot where the running count of repaired pixels is
// published.
constexpr int DC_REPAIR_COLUMNS = 17;
constexpr int DC_HOT_PIXEL_FILTER = 18;
constexpr int DC_REPAIRED_PIXELS = 19;
// Only camera type 6 gets a finite threshold; at 65535 the RepairPixelLine step is skipped,
// because it runs only when the threshold is below NO_HOT_THRESHOLD.
constexpr uint16_t TYPE6_HOT_THRESHOLD = 8000;
constexpr uint16_t NO_HOT_THRESHOLD = 65535;
constexpr uint16_t ETH_LINE_PIXELS = 4096;  // a server line carries at most this many
// The column record holds this many 16-bit column entries, read from columnData two bytes apart.
constexpr int BAD_COLUMNS = 7;

// History of the last two lines. The type-6 repair and the newer-camera filter both use it, but
// never for the same camera, because newerCamera excludes type 6.
uint16_t linePrevious[LINE_PIXELS];
uint16_t lineBeforePrevious[LINE_PIXELS];
// Receives each extra read of an oversampled line before it is added into the current line.
uint16_t lineExtra[LINE_PIXELS];
// Lines since the readout started; it is reset after the increment on the first line, so that line
// sees 0 and the second sees 1.
uint16_t lineCounter = 0;
uint64_t repairedPixelCount = 0;
// Set by SetupLineCorrection on every line, from the camera type and the CCD.
uint16_t lineOffset = 0;
uint16_t hotThreshold = NO_HOT_THRESHOLD;

// The line is built in the offset reads' shared scratch line, so anything else that uses
// LineScratch overwrites the line in progress.
uint16_t* lineCurrent() {
    return LineScratch();
}

// Only these codes get the bad-column repair and the hot-pixel filter.
bool newerCamera(uint32_t type) {
    return type == 17 || type == 19 || type == 21;
}

uint16_t fetch(uint16_t type, uint16_t* into) {
    switch (CurrentRecord().linkType) {
        case LINK_USB:
        case LINK_ETHERNET_USB:
            return MicroGetPixels(type, into);
        case LINK_ETHERNET:
            return ETHGetPixels(type, into);
        default:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

// The total since the readout started is republished after each line, so the control value always
// holds the running sum.
void countRepaired(uint64_t n) {
    repairedPixelCount += n;
    SetDriverControlValue(DC_REPAIRED_PIXELS, repairedPixelCount);
}

// Each nonzero entry is a 1-based unbinned column. It is moved into output coordinates and
// replaced by the mean of its neighbours m pixels away (2 on colour sensors, so same-colour pixels
// are used).
void repairColumns(const DriverHandleRecord& r, uint16_t* out, int32_t n, uint16_t start, uint16_t hb, uint16_t sh) {
    const int32_t m = r.colorCCD ? 2 : 1;
    const int32_t offset = start - r.ccdGeometry[0].leftColumns;
    for (int k = 0; k < BAD_COLUMNS; ++k) {
        uint16_t b = 0;
        std::memcpy(&b, r.columnRecord.columnData + 2 * k, sizeof b);
        if (b == 0) continue;
        // Example: b = 101, start equal to leftColumns, hb = 2, sh = 1 gives c = 100 / 2 / 1 = 50,
        // so out[50] becomes (out[49] + out[51] + 1) / 2 on a mono sensor.
        const int32_t c = ((b - 1) - offset) / hb / sh;
        // Columns without a neighbour on both sides, or that fall outside the n output pixels, are
        // left as they are.
        if (c >= m && c < n - m) out[c] = static_cast<uint16_t>((uint32_t{out[c - m]} + out[c + m] + 1) / 2);
    }
}

// Unsigned absolute difference; max minus min never wraps.
inline uint32_t distance(uint32_t x, uint32_t mean) {
    return std::max(x, mean) - std::min(x, mean);
}

// The filter's inner loop, kept free of branches so that it vectorises: every sum fits 32 bits
// (three distances of at most 65535, plus 1, shifted by at most 8). On x86-64 a wider-vector
// version is chosen at load time where the processor has it.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
uint32_t filterPass(uint16_t* __restrict out, const uint16_t* __restrict line, const uint16_t* __restrict above,
                    int32_t from, int32_t to, int32_t step, uint32_t shift) {
    uint32_t repaired = 0;
    for (int32_t i = from; i < to; ++i) {
        const uint32_t left = line[i - step], right = line[i + step], up = above[i];
        const uint32_t mean = (left + right + up + 1) / 3;
        const uint32_t spread = (distance(left, mean) + distance(right, mean) + distance(up, mean) + 1) << shift;
        // hot is 0 or 1, so keep is all ones when the pixel stays and zero when it is replaced by
        // the mean.
        const uint32_t hot = distance(line[i], mean) > spread;
        const uint32_t keep = hot - 1u;  // all ones where the pixel stays
        out[i] = static_cast<uint16_t>((mean & ~keep) | (out[i] & keep));
        repaired += hot;
    }
    return repaired;
}

// One integer pass: a pixel far further from the mean of its neighbours than they are is replaced
// by that mean. The tests read the unfiltered line, so a repair does not spread.
void filterHotPixels(const DriverHandleRecord& r, uint16_t* out, int32_t n) {
    // A higher strength gives a smaller shift and a tighter test. Strength 1 gives shift 8 (spread
    // x256); strength 8 gives shift 1 (x2). Example: left 100, right 102, up 98 give mean 100 and
    // spread (0+2+2+1)<<1 = 10, so a pixel at 500 is replaced by 100.
    const uint64_t strength = std::min<uint64_t>(DriverControlValue(DC_HOT_PIXEL_FILTER), 8);
    const auto shift = static_cast<uint32_t>(9 - strength);
    uint16_t* line = lineCurrent();
    std::memcpy(line, out, static_cast<std::size_t>(n) * sizeof(uint16_t));
    const bool color = r.colorCCD != 0;
    const int32_t step = color ? 2 : 1;
    uint32_t repaired = 0;
    // The filter needs `step` earlier lines of history. Mono lines are filtered from the second
    // line on, colour lines from the third.
    if (lineCounter >= step)
        repaired = filterPass(out, line, color ? lineBeforePrevious : linePrevious, step, n - step, step, shift);
    // The history is rotated only after filtering, and the unfiltered copy is stored, so the next
    // line is tested against raw data.
    if (color) std::memcpy(lineBeforePrevious, linePrevious, static_cast<std::size_t>(n) * sizeof(uint16_t));
    std::memcpy(linePrevious, line, static_cast<std::size_t>(n) * sizeof(uint16_t));
    countRepaired(repaired);
}

}  // namespace

// The type-6 and type-8 offsets ignore the CCD; the other types use the tracking offset for any
// nonzero ccd.
void SetupLineCorrection(uint16_t cameraType, uint16_t ccd) {
    const DriverHandleRecord& r = CurrentRecord();
    if (cameraType == 6)
        lineOffset = r.offsetType6;
    else if (cameraType == 8)
        lineOffset = r.offsetType8;
    else
        lineOffset = ccd != 0 ? r.trackingOffset : r.imagingOffset;
    hotThreshold = cameraType == 6 ? TYPE6_HOT_THRESHOLD : NO_HOT_THRESHOLD;
}

uint16_t CCDDigitizeLine(uint16_t cameraType, uint16_t ccd, uint16_t start, uint16_t length, uint16_t after,
                         uint16_t height, uint16_t hb, uint16_t sh, uint16_t vb, uint16_t ov, uint16_t* pixels,
                         bool subtract, uint16_t width) {
    DriverHandleRecord& r = CurrentRecord();
    ++lineCounter;
    if (sh == 0) sh = 1;
    // The link fetches n x sh unbinned pixels into the line buffers (a server line at most 4096).
    const uint16_t room = r.linkType == LINK_ETHERNET ? ETH_LINE_PIXELS : LINE_PIXELS;
    // The line is clipped to what the link buffer holds unbinned. Example: an Ethernet link, sh =
    // 3 and length 2000 give n = min(2000, 1365) = 1365 and unbinned = 4095.
    const auto n = static_cast<uint16_t>(std::min<uint32_t>(length, room / sh));
    const auto unbinned = static_cast<uint16_t>(n * sh);
    SetupLineCorrection(cameraType, ccd);

    // Each CCD has its own flag. The first line of a readout resets the history and the counts,
    // and starts the readout on the link with the unbinned width.
    uint16_t& started = ccd == 0 ? r.imagingReadoutStarted : r.trackingReadoutStarted;
    if (started == 0) {
        started = 1;
        repairedPixelCount = 0;
        SetDriverControlValue(DC_REPAIRED_PIXELS, 0);
        lineCounter = 0;
        std::memset(linePrevious, 0, n * sizeof(uint16_t));
        std::memset(lineBeforePrevious, 0, n * sizeof(uint16_t));
        uint16_t error = MORV_ERR_DEVICE_NOT_IMPLEMENTED;
        switch (r.linkType) {
            case LINK_USB:
            case LINK_ETHERNET_USB:
                error = MicroInitPixelReadout(cameraType, static_cast<int16_t>(ccd), static_cast<int16_t>(start),
                                              static_cast<int16_t>(unbinned), static_cast<int16_t>(after),
                                              static_cast<int16_t>(height), static_cast<int16_t>(hb),
                                              static_cast<int16_t>(vb));
                break;
            case LINK_ETHERNET:
                error = ETHInitPixelReadout(cameraType, ccd, start, unbinned, after, height, hb, vb, width);
                break;
            default:
                break;
        }
        // A failed start returns before any pixels are fetched. The flag stays set, so the next
        // call does not start the readout again.
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    // A null pixel buffer only starts the readout.
    if (pixels == nullptr) return MORV_ERR_NO_ERROR;

    uint16_t* line = lineCurrent();
    uint16_t error = fetch(cameraType, line);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (lineOffset != 0) SubtractPixelOffset(line, static_cast<int16_t>(unbinned), lineOffset);
    // ov reads of the same line are summed; 0 or 1 means a single read. Each read has the offset
    // taken off before it is added.
    for (uint16_t extra = 1; extra < ov; ++extra) {
        const uint16_t more = fetch(cameraType, lineExtra);
        // On a server link a failed extra read is not returned; the line keeps the sum of the
        // reads that came before.
        if (more != MORV_ERR_NO_ERROR && r.linkType != LINK_ETHERNET) return more;
        if (lineOffset != 0) SubtractPixelOffset(lineExtra, static_cast<int16_t>(unbinned), lineOffset);
        AddPixelLine(line, lineExtra, static_cast<int16_t>(unbinned));
    }
    // Sums each group of sh unbinned pixels in place, giving n pixels.
    if (sh != 1) BinPixelLine(line, line, static_cast<int16_t>(n), static_cast<int16_t>(sh));
    if (hotThreshold < NO_HOT_THRESHOLD) {
        // For type 6, the repair compares against the line before, taken from the caller's buffer
        // when subtracting and zeros otherwise.
        std::memcpy(lineBeforePrevious, linePrevious, n * sizeof(uint16_t));
        if (subtract)
            std::memcpy(linePrevious, pixels, n * sizeof(uint16_t));
        else
            std::memset(linePrevious, 0, n * sizeof(uint16_t));
        countRepaired(RepairPixelLine(line, linePrevious, lineBeforePrevious, static_cast<int16_t>(n), hotThreshold));
    }
    // The tracking CCD's line is mirrored before it is subtracted or stored.
    if (ccd == 1) ReversePixelLine(line, static_cast<int16_t>(n));
    if (subtract)
        SubtractPixelLine(pixels, line, static_cast<int16_t>(n));
    else
        std::memcpy(pixels, line, n * sizeof(uint16_t));
    if (newerCamera(cameraType) && ccd == 0) {
        // The repair and the filter work on the caller's final pixels, after subtraction, and only
        // on the imaging CCD. hb 0 is treated as 1 to keep the division defined.
        if (DriverControlValue(DC_REPAIR_COLUMNS) != 0) repairColumns(r, pixels, n, start, hb == 0 ? 1 : hb, sh);
        if (DriverControlValue(DC_HOT_PIXEL_FILTER) != 0) filterHotPixels(r, pixels, n);
    }
    return error;
}

}  // namespace morv
