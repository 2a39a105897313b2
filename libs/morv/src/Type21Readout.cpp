// Readout window setup of type-21 cameras.
#include "Type21Readout.h"

#include <cstring>

#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "Records.h"
#include "SensorHelpers.h"
#include "USBLinkLayer.h"

namespace morv {

// readRecord copies exactly this layout, so the mode must sit at byte 20: its low byte is the
// readout mode and its high byte is the factor N used below.
static_assert(sizeof(StartExposureParams2) == 32 && offsetof(StartExposureParams2, readoutMode) == 20,
              "exposure record with its window");

namespace {

// Bits of exposureTime that this setup reads as flags: 27 asks for fast readout, 25 for the binned
// full frame.
constexpr uint64_t FAST_READOUT = 1ull << 27;
constexpr uint64_t BINNED_FULL_FRAME = 1ull << 25;
constexpr uint8_t CCD_FLAG = 0x80;

// Per-mode factors: hb scales column offsets and is sent as the horizontal byte, vb scales row
// offsets, ov multiplies the row count and sh the pixel count.
struct Binning {
    int32_t hb, vb, ov, sh;
};

// Maps a readout mode to its factors, for example m = 4 with n = 7 gives {2, 7, 1, 1}, m = 7 gives
// {2, 1, 2, 1}, and m = 9 always gives {3, 9, 1, 3}; modes above 10 return false and leave `b`
// untouched.
bool binningOf(uint8_t m, uint8_t n, Binning& b) {
    if (m <= 2) b = {m + 1, m + 1, 1, 1};
    else if (m <= 5) b = {m % 3 + 1, n, 1, 1};
    else if (m <= 8) b = {m % 3 + 1, 1, m - 5, 1};
    else if (m == 9) b = {3, 9, 1, 3};
    else if (m == 10) b = {n, n, 1, 1};
    else return false;
    return true;
}

// A 16-bit word of the camera's record: the value truncated to 16 bits, 0 when negative.
uint16_t atLeast0(int32_t v) {
    // Truncation comes before the sign test: 70000 becomes 4464 and is kept, while 40000 becomes
    // -25536 and is sent as 0.
    const auto s = static_cast<int16_t>(v);
    return static_cast<uint16_t>(s < 0 ? 0 : s);
}

// The 22-byte record sent to the camera; word() copies each 16-bit value in host byte order, and
// any byte left unwritten stays zero.
struct Setup {
    uint8_t bytes[22] = {};
    void word(std::size_t offset, uint16_t v) { std::memcpy(bytes + offset, &v, sizeof v); }
};

}  // namespace

// Validates the window, empties the camera FIFO and sets the gain, then builds either a
// single-channel record or a two-channel record that splits the columns at the sensor centre, and
// records how many pixels each channel will deliver.
uint16_t SetupType21Readout(const void* params2) {
    DriverHandleRecord& r = CurrentRecord();
    const auto p = readRecord<StartExposureParams2>(params2);
    // Only the low 12 bits select the CCD; the upper bits are ignored here.
    const uint16_t ccd = p.ccd & 0x0FFF;
    const auto m = static_cast<uint8_t>(p.readoutMode);
    const auto n = static_cast<uint8_t>(p.readoutMode >> 8);
    Binning b{};
    // Refuses a CCD above the highest one, any mode above 2 on a non-zero CCD, and unknown modes,
    // all before anything is sent.
    if (ccd > r.highestCCD || (ccd != 0 && m > 2) || !binningOf(m, n, b)) return MORV_ERR_BAD_PARAMETER;
    const bool fullFrame = (p.exposureTime & BINNED_FULL_FRAME) != 0;
    // Only models 1 and 2 split their output; dual-channel readout also needs the dual mode turned
    // on and unbinned 1x1 pixels.
    const bool split = r.model21 == 1 || r.model21 == 2;
    const bool dual = split && r.dualChannelMode != 0 && b.hb == 1 && b.vb == 1;
    // The binned full frame divides the sensor by N: N = 0 is refused before the camera is touched.
    if (split && !dual && fullFrame && n == 0) return MORV_ERR_BAD_PARAMETER;

    // The FIFO is dumped and, on USB, flushed before the gain is set, and the first failure
    // returns before the record is touched.
    uint8_t dumpRecord[2] = {RS_DUMP_FIFO, 0};
    uint16_t error = morv::MicroCommand(MC_READOUT, 21, dumpRecord, nullptr);
    if (error == MORV_ERR_NO_ERROR && r.linkType == LINK_USB) error = USBFlush();
    if (error == MORV_ERR_NO_ERROR) error = MicroInitADGain(ccd, static_cast<uint16_t>(b.hb));
    if (error != MORV_ERR_NO_ERROR) return error;
    // Models above 2 stop here with only the dump and gain sent, and readoutChannels left at 0.
    r.readoutChannels = 0;
    if (r.model21 > 2) return MORV_ERR_NO_ERROR;

    // CCD 0 uses geometry 0 and every other CCD uses geometry 1, but the binned full frame always
    // takes geometry 0.
    const CCDGeometry& g = r.ccdGeometry[ccd == 0 ? 0 : 1];
    const CCDGeometry& g0 = r.ccdGeometry[0];
    const bool fast = (p.exposureTime & FAST_READOUT) != 0;
    Setup s;
    if (!dual) {
        s.bytes[0] = RS_DL_SETUP3;
        // Split models always set the flag; other models set it only for fast readout.
        s.bytes[1] = static_cast<uint8_t>(ccd | (fast || split ? CCD_FLAG : 0));
        int32_t firstRow, firstColumn, rows, pixels, rowsAfter, columnsAfter;
        // The whole sensor divided by N: with a height of 2048 and N = 2, 1024 rows are read, each
        // N by N binned.
        if (split && fullFrame) {
            s.bytes[2] = s.bytes[3] = n;
            firstRow = g0.topRows;
            firstColumn = 0;
            rows = g0.height / n;
            pixels = g0.totalWidth / n;
            rowsAfter = g0.bottomRows;
            columnsAfter = 0;
        } else {
            s.bytes[2] = static_cast<uint8_t>(b.hb);
            s.bytes[3] = static_cast<uint8_t>(b.vb);
            // Window offsets are given in binned units: top 10 with vb 2 and ov 1 starts 20 rows
            // past the top margin.
            firstRow = g.topRows + p.top * b.vb * b.ov;
            firstColumn = g.leftColumns + p.left * b.hb * b.sh;
            rows = p.height * b.ov;
            pixels = p.width * b.sh;
            // Whatever is left below or to the right of the window is skipped, clipped at 0 when
            // the window overruns the sensor.
            rowsAfter = atLeast0(g.totalHeight - firstRow - rows * b.vb);
            columnsAfter = atLeast0(g.totalWidth - firstColumn - pixels * b.hb);
        }
        s.word(4, static_cast<uint16_t>(firstRow));
        s.word(6, static_cast<uint16_t>(firstColumn));
        s.word(8, static_cast<uint16_t>(rows));
        s.word(10, static_cast<uint16_t>(pixels));
        s.word(12, static_cast<uint16_t>(rowsAfter));
        s.word(14, static_cast<uint16_t>(columnsAfter));
        // The total uses the same 16-bit values the camera is sent, so it matches what the camera
        // will return.
        r.leftPixelsTotal = static_cast<uint64_t>(static_cast<uint16_t>(rows)) * static_cast<uint16_t>(pixels);
        r.leftPixelsRead = 0;
    } else {
        s.bytes[0] = RS_DL_SETUP4;
        s.bytes[1] = static_cast<uint8_t>(ccd | (fast ? CCD_FLAG : 0));
        s.bytes[2] = s.bytes[3] = 1;
        // Rows are not binned in this mode (both binning bytes are 1), so only ov scales them.
        const int32_t firstRow = g.topRows + p.top * b.ov;
        const int32_t rows = p.height * b.ov;
        const int32_t c0 = g.leftColumns;
        // The centre column is computed in 16 bits: leftColumns 10 and width 100 give (20 + 100)
        // >> 1 = 60.
        const auto centre = static_cast<int16_t>(static_cast<int16_t>(2 * c0 + g.width) >> 1);
        const int32_t start = c0 + p.left;
        const int32_t end = start + p.width;
        int32_t aFirst, aPixels, aTrailing, bLeading, bPixels, bTrailing;
        // A window that ends at or before the centre is read by the first channel alone (0), one
        // that starts at or after it by the second alone (1), and a window that crosses it by both
        // (2).
        if (end <= centre) {
            r.readoutChannels = 0;
            aFirst = start, aPixels = p.width, aTrailing = atLeast0(centre - end);
            bLeading = centre, bPixels = 0, bTrailing = 0;
        } else if (start >= centre) {
            r.readoutChannels = 1;
            aFirst = centre, aPixels = 0, aTrailing = 0;
            bLeading = atLeast0(c0 + g.width - (p.left + p.width)), bPixels = p.width;
            bTrailing = atLeast0(start - centre);
        } else {
            r.readoutChannels = 2;
            const int32_t a = atLeast0(centre - start);
            aFirst = start, aPixels = a, aTrailing = centre - c0 - a;
            bPixels = p.width - a, bLeading = atLeast0(centre - bPixels), bTrailing = 0;
        }
        s.word(4, static_cast<uint16_t>(firstRow));
        s.word(6, static_cast<uint16_t>(rows));
        s.word(8, atLeast0(g.totalHeight - firstRow - rows));
        s.word(10, static_cast<uint16_t>(aFirst));
        s.word(12, static_cast<uint16_t>(aPixels));
        s.word(14, static_cast<uint16_t>(aTrailing));
        s.word(16, static_cast<uint16_t>(bLeading));
        s.word(18, static_cast<uint16_t>(bPixels));
        s.word(20, static_cast<uint16_t>(bTrailing));
        // Each channel's total is its own pixel count times the rows, and both read counters start
        // again from 0.
        r.leftPixelsTotal = static_cast<uint64_t>(static_cast<uint16_t>(aPixels)) * static_cast<uint16_t>(rows);
        r.rightPixelsTotal = static_cast<uint64_t>(static_cast<uint16_t>(bPixels)) * static_cast<uint16_t>(rows);
        r.leftPixelsRead = r.rightPixelsRead = 0;
    }
    // The same 22-byte buffer is sent in both modes; in the single-channel record bytes 16 to 21
    // stay zero.
    return morv::MicroCommand(MC_READOUT, 21, s.bytes, nullptr);
}

}  // namespace morv
