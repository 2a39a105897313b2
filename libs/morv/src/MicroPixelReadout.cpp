// Micro pixel readout.
#include "MicroPixelReadout.h"

#include <algorithm>
#include <cstring>

#include "ByteText.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "PixelLine.h"
#include "Records.h"
#include "SensorHelpers.h"
#include "USBLinkLayer.h"

namespace morv {
namespace {

constexpr int DC_MULTI_LINE_BLOCKS = 0;  // 0: every block is one line
constexpr int DC_TDI_READOUT = 11;
constexpr int DC_PRIMED_FIRST_BLOCK = 16;
// Types 17 and 19 get at most this many pixels per block whatever the driver option allows.
constexpr int64_t ZELMO_BLOCK_LIMIT = 16384;
// Lines per block stay within one byte, as in the RS_DUMP_ROWS count; type 20 is exempt.
constexpr int16_t LINES_PER_BLOCK_MAX = 255;
// Channel downloads of at least this many pixels are cut down to a multiple of it.
constexpr int64_t DOWNLOAD_GRAIN = 256;

// Library-wide buffers. The left one holds line blocks for non-type-21 cameras and channel A's
// pixels; the right one is used only by channel B.
uint16_t pixelBufferLeft[PIXEL_BUFFER_PIXELS];
uint16_t pixelBufferRight[PIXEL_BUFFER_PIXELS];
// Set by initLineBlocks and used by MicroGetBufferedLine for later block requests; initType21
// leaves them unchanged.
uint8_t readoutCcd = 0;
uint16_t readoutWidth = 0;
// Pixels of each line that the camera digitises; below `readoutWidth` when the block limit cut
// the window, the rest of the line then being handed out as 0.
uint16_t readoutDigitised = 0;

// Types 17 and 19 have no four-pixel line prefix, the 514 adjustment, byte swapping or the larger
// block limit.
bool zelmoLine(uint32_t type) {
    return type == 17 || type == 19;
}

// True when the driver control at `index` is nonzero.
bool control(int index) {
    return DriverControlValue(index) != 0;
}

// An MC_READOUT record: sub-command, CCD byte, then 16-bit words at byte 2k.
struct Record {
    // 22 bytes reach word 10 (bytes 20-21), the last field RS_DL_SETUP4 encodes. Unused fields are
    // zero.
    uint8_t bytes[22] = {};
    Record(uint8_t sub, uint8_t second) {
        bytes[0] = sub;
        bytes[1] = second;
    }
    // Word k overlaps bytes 2k and 2k+1, so callers setting bytes 2 and 3 directly only use words
    // 2 and up.
    void word(std::size_t k, uint16_t v) { std::memcpy(bytes + 2 * k, &v, sizeof v); }
};

uint16_t readout(uint16_t type, Record& r, void* results = nullptr) {
    // MicroCommand encodes the record, sends it and decodes any reply into `results`; pixel blocks
    // arrive in the buffer passed as `results`.
    return morv::MicroCommand(MC_READOUT, type, r.bytes, results);
}

// The driver option is the base limit, capped at 16384 for types 17 and 19. Type 20 over USB
// instead takes the whole buffer size, even above the option.
int64_t blockLimit(const DriverHandleRecord& r, uint32_t type) {
    int64_t limit = r.driverOptions[DO_PIXEL_TRANSFER_LIMIT];
    if (zelmoLine(type)) limit = std::min(limit, ZELMO_BLOCK_LIMIT);
    if (type == 20 && r.linkType == LINK_USB) limit = static_cast<int64_t>(PIXEL_BUFFER_PIXELS);
    return limit;
}

// The order is fixed: AD gain, FIFO dump, window setup, and only then the block geometry that
// MicroGetBufferedLine relies on. Bins below 1 are refused before anything is sent.
uint16_t initLineBlocks(DriverHandleRecord& r, uint16_t type, int16_t ccd, int16_t left, int16_t count,
                        int16_t rightSkip, int16_t lineLimit, int16_t hBin, int16_t vBin) {
    if (hBin < 1 || vBin < 1) return MORV_ERR_BAD_PARAMETER;
    readoutCcd = static_cast<uint8_t>(ccd);
    readoutWidth = static_cast<uint16_t>(count < 0 ? 0 : count);
    const int16_t prefix = zelmoLine(type) ? 0 : 4;
    r.readoutPrefix = prefix;
    const int64_t limit = blockLimit(r, type);
    int64_t digitised = readoutWidth;
    // If a line plus prefix is over the block limit, only limit minus prefix pixels are digitised:
    // count 20000 with limit 16384 and prefix 4 digitises 16380, and the rest of each line goes
    // out as 0.
    if (digitised + prefix > limit) digitised = std::max<int64_t>(limit - prefix, 0);
    readoutDigitised = static_cast<uint16_t>(digitised);
    // Both skips are forced into 0..4095 before they are sent.
    left = std::clamp<int16_t>(left, 0, 4095);
    rightSkip = std::clamp<int16_t>(rightSkip, 0, 4095);

    uint16_t error = MicroInitADGain(static_cast<uint16_t>(ccd), static_cast<uint16_t>(hBin));
    if (error != MORV_ERR_NO_ERROR) return error;
    Record dump(RS_DUMP_FIFO, 0);
    error = readout(type, dump);
    if (error != MORV_ERR_NO_ERROR) return error;
    uint8_t vb = static_cast<uint8_t>(vBin);
    // TDI readout on CCD 0 with vertical flush sends one less than the vertical bin.
    if (control(DC_TDI_READOUT) && ccd == 0 && r.verticalFlushCapable) vb = static_cast<uint8_t>(vb - 1);
    Record setup(RS_DL_SETUP, readoutCcd);
    setup.bytes[2] = static_cast<uint8_t>(hBin);
    setup.bytes[3] = vb;
    // Skips are sent in binned pixels, e.g. left 100 with hBin 3 gives 33.
    setup.word(2, static_cast<uint16_t>(left / hBin));
    setup.word(3, static_cast<uint16_t>(rightSkip / hBin));
    error = readout(type, setup);
    if (error != MORV_ERR_NO_ERROR) return error;

    int64_t width = digitised + prefix;
    // The line width is made even, and for non-17/19 types 512 becomes 514: 508 digitised pixels
    // plus prefix 4 are stored as 514.
    if (width % 2 != 0) ++width;
    if (!zelmoLine(type) && width == 512) width = 514;
    r.readoutLineWidth = static_cast<int16_t>(width);
    // Lines per block is the number of whole lines that fit the limit: 16384 / 1004 gives 16. It
    // is kept within 255 (except type 20), at least 1, and at most lineLimit or, when lineLimit is
    // 0, readoutWidth * hBin / vBin. Without multi-line blocks, or under TDI, it is 1.
    int64_t n = limit / width;
    if (type != 20) n = std::min<int64_t>(n, LINES_PER_BLOCK_MAX);
    n = std::max<int64_t>(n, 1);
    n = std::min<int64_t>(n, lineLimit == 0 ? int64_t{readoutWidth} * hBin / vBin : lineLimit);
    n = std::max<int64_t>(n, 1);
    if (!control(DC_MULTI_LINE_BLOCKS) || control(DC_TDI_READOUT)) n = 1;
    r.readoutLinesPerBlock = static_cast<int16_t>(n);
    // Zero lines left makes the first MicroGetBufferedLine fetch a block; readoutBlockStarted lets
    // that first fetch use RS_DLPP_ROWS.
    r.readoutLinesLeft = 0;
    r.readoutBlockStarted = 0;
    ZeroBytes(pixelBufferLeft, sizeof pixelBufferLeft);
    return MORV_ERR_NO_ERROR;
}

// Clears channel A's geometry and counters; its total and block size are left alone.
void channelAOff(DriverHandleRecord& r) {
    r.readoutLineWidth = 0;
    r.leftPixelsRead = 0;
    r.readoutPixelsLeft = 0;
    r.readoutPrefix = 0;
}

void channelBOff(DriverHandleRecord& r) {
    r.rightLineWidth = 0;
    r.rightPixelsRead = 0;
    r.rightPixelsLeft = 0;
    r.rightPrefix = 0;
}

// Models above 2 are refused. Dual-channel readout needs model 1 or 2, dual mode and no binning,
// and it splits the unbinned row at its midpoint: left 0, count 1000, no right skip gives mid 500,
// so A and B take 500 pixels each. A window wholly on one side uses only that channel, and the
// single-channel path uses A for the whole count.
uint16_t initType21(DriverHandleRecord& r, int16_t left, int16_t count, int16_t rightSkip, int16_t hBin,
                    int16_t vBin) {
    if (r.model21 > 2) return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    const bool dual = r.model21 != 0 && r.dualChannelMode != 0 && hBin == 1 && vBin == 1;
    if (!dual) {
        channelAOff(r);
        r.readoutLineWidth = count;
        ZeroBytes(pixelBufferLeft, sizeof pixelBufferLeft);
    } else {
        const auto total = static_cast<int16_t>(left + count * hBin + rightSkip);
        const auto mid = static_cast<int16_t>(total >> 1);
        channelAOff(r);
        channelBOff(r);
        if (left + count * hBin <= mid) {
            r.readoutLineWidth = count;
            ZeroBytes(pixelBufferLeft, sizeof pixelBufferLeft);
        } else if (left >= mid) {
            r.rightLineWidth = count;
            ZeroBytes(pixelBufferRight, sizeof pixelBufferRight);
        } else {
            r.readoutLineWidth = static_cast<int16_t>((mid - left) / hBin);
            r.rightLineWidth = static_cast<int16_t>((left + count * hBin - mid) / hBin);
            ZeroBytes(pixelBufferLeft, sizeof pixelBufferLeft);
            ZeroBytes(pixelBufferRight, sizeof pixelBufferRight);
        }
    }
    Record image(RS_DL_IMAGE, 0);
    // Once the line widths are set, RS_DL_IMAGE is sent, and the pixels are then pulled through
    // download.
    return readout(21, image);
}

// One pixel channel of a type-21 camera: its buffer, its pipe and its counters in the handle.
struct Channel {
    uint16_t* buffer;
    uint32_t pipe;
    int16_t& lineWidth;
    int16_t& prefix;
    int64_t& pixelsLeft;
    int64_t& blockPixels;
    uint64_t& total;
    uint64_t& read;
    bool reversed;
};

Channel channelA(DriverHandleRecord& r) {
    return {pixelBufferLeft, 0, r.readoutLineWidth, r.readoutPrefix, r.readoutPixelsLeft, r.readoutBlockPixels,
            r.leftPixelsTotal, r.leftPixelsRead, false};
}

Channel channelB(DriverHandleRecord& r) {
    return {pixelBufferRight, 1, r.rightLineWidth, r.rightPrefix, r.rightPixelsLeft, r.rightBlockPixels,
            r.rightPixelsTotal, r.rightPixelsRead, true};
}

// Unread pixels are moved to the buffer start, then up to the free room is requested, limited to
// what the total still holds and cut to a multiple of 256. For example, 100 pixels left and 1000
// still due gives 768. pixelChannel selects the pipe only for the duration of BulkRead.
uint16_t download(Channel& c) {
    // The pixels of a partly handed-out line go to the buffer's start and are not read again.
    if (c.pixelsLeft > 0 && c.blockPixels != c.pixelsLeft)
        std::memmove(c.buffer, c.buffer + (c.blockPixels - c.pixelsLeft),
                     static_cast<std::size_t>(c.pixelsLeft) * sizeof(uint16_t));
    // After the move the unread pixels start at index 0, and blockPixels - pixelsLeft stays the
    // read offset even when nothing is downloaded.
    c.blockPixels = c.pixelsLeft;
    const uint64_t remaining = c.total > c.read ? c.total - c.read : 0;
    int64_t want = static_cast<int64_t>(std::min<uint64_t>(remaining, PIXEL_BUFFER_PIXELS - c.pixelsLeft));
    if (want >= DOWNLOAD_GRAIN) want -= want % DOWNLOAD_GRAIN;
    if (want > 0) {
        DriverHandleRecord& r = CurrentRecord();
        r.pixelChannel = c.pipe;
        BulkIOParams p{BIO_READ, 1, static_cast<uint64_t>(want) * sizeof(uint16_t), c.buffer + c.pixelsLeft};
        uint64_t length = 0;
        const uint16_t error = BulkRead(p, length);
        r.pixelChannel = 0;
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    c.blockPixels = c.pixelsLeft + want;
    c.pixelsLeft += want;
    c.read += static_cast<uint64_t>(want);
    return MORV_ERR_NO_ERROR;
}

// Downloads repeat until a whole line is buffered or one brings nothing. The prefix pixels are
// skipped, and each call consumes one line width whether or not it was filled.
uint16_t channelLine(Channel c, uint16_t* line, bool swap) {
    const int64_t width = c.lineWidth;
    // Downloads stop at multiples of 256 pixels, so a line may need a second one; a channel that
    // has run out hands out the rest of the line as 0.
    while (c.pixelsLeft < width) {
        const int64_t before = c.pixelsLeft;
        const uint16_t error = download(c);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (c.pixelsLeft == before) break;
    }
    const int64_t pixels = width - c.prefix;
    // A line no wider than its prefix is consumed without writing anything.
    if (pixels <= 0) {
        c.pixelsLeft = std::max<int64_t>(c.pixelsLeft - width, 0);
        return MORV_ERR_NO_ERROR;
    }
    // Start is the first unread pixel plus the prefix, e.g. blockPixels 768, pixelsLeft 768,
    // prefix 0 gives 0.
    const int64_t start = c.blockPixels - c.pixelsLeft + c.prefix;
    const int64_t available = std::clamp<int64_t>(c.pixelsLeft - c.prefix, 0, pixels);
    uint16_t* from = c.buffer + start;
    // Channel B's pixels are reversed in the buffer itself, before copying.
    if (c.reversed) ReversePixelLine(from, static_cast<int16_t>(available));
    if (swap)
        CopySwapBytes(line, from, static_cast<uint64_t>(available) * sizeof(uint16_t));
    else
        CopyBytes(line, from, static_cast<uint64_t>(available) * sizeof(uint16_t));
    // A short channel pads the rest of the line with zeros, so callers always get `pixels` values.
    if (available < pixels) ZeroBytes(line + available, static_cast<uint64_t>(pixels - available) * sizeof(uint16_t));
    c.pixelsLeft = std::max<int64_t>(c.pixelsLeft - width, 0);
    return MORV_ERR_NO_ERROR;
}

}  // namespace

// Accessors for the shared buffers and the CCD and width set by the last initLineBlocks.
uint16_t* PixelBufferLeft() {
    return pixelBufferLeft;
}
uint16_t* PixelBufferRight() {
    return pixelBufferRight;
}
uint8_t ReadoutCcd() {
    return readoutCcd;
}
uint16_t ReadoutWidth() {
    return readoutWidth;
}

// Type 21 reads through channel pipes; every other type reads line blocks with MC_READOUT.
uint16_t MicroInitPixelReadout(uint16_t cameraType, int16_t ccd, int16_t left, int16_t count, int16_t rightSkip,
                               int16_t lineLimit, int16_t hBin, int16_t vBin) {
    DriverHandleRecord& r = CurrentRecord();
    if (cameraType == 21) return initType21(r, left, count, rightSkip, hBin, vBin);
    return initLineBlocks(r, cameraType, ccd, left, count, rightSkip, lineLimit, hBin, vBin);
}

// When the current block is used up, a new one is requested. TDI with btdiCapable uses RS_DL_ROW.
// The first block of a multi-line readout uses RS_DLPP_ROWS when the primed control is set, and
// any other block uses RS_DLP_ROWS. TDI on CCD 0 with KAI transfer firmware sends RS_TRANSFER_KAI
// first. One line is then copied out of pixelBufferLeft.
uint16_t MicroGetBufferedLine(uint16_t cameraType, uint16_t* line, bool swap) {
    DriverHandleRecord& r = CurrentRecord();
    if (r.readoutLinesLeft <= 0) {
        uint16_t error = MORV_ERR_NO_ERROR;
        if (control(DC_TDI_READOUT) && readoutCcd == 0 && r.verticalFlushCapable && r.kaiTransferFirmware) {
            Record transfer(RS_TRANSFER_KAI, 0);
            error = readout(cameraType, transfer);
            if (error != MORV_ERR_NO_ERROR) return error;
        }
        uint8_t sub = RS_DLP_ROWS;
        if (control(DC_TDI_READOUT) && r.btdiCapable)
            sub = RS_DL_ROW;
        else if (control(DC_PRIMED_FIRST_BLOCK) && r.readoutBlockStarted == 0 && control(DC_MULTI_LINE_BLOCKS))
            sub = RS_DLPP_ROWS;
        Record block(sub, readoutCcd);
        block.word(1, static_cast<uint16_t>(r.readoutLineWidth));
        block.word(2, static_cast<uint16_t>(r.readoutLinesPerBlock));
        error = readout(cameraType, block, pixelBufferLeft);
        if (error != MORV_ERR_NO_ERROR) return error;
        r.readoutLinesLeft = static_cast<int16_t>(r.readoutLinesLeft + r.readoutLinesPerBlock);
        if (control(DC_MULTI_LINE_BLOCKS)) r.readoutBlockStarted = 1;
    }
    // Offset = (lines already used in this block) × line width + prefix. With 16 lines per block
    // and 15 left, it is 1 × 1004 + 4 = 1008.
    const std::size_t at =
        static_cast<std::size_t>(r.readoutLinesPerBlock - r.readoutLinesLeft) * static_cast<std::size_t>(r.readoutLineWidth) +
        static_cast<std::size_t>(r.readoutPrefix);
    // Only digitised pixels are copied, and the rest of the requested width is zero-filled.
    const uint16_t handed = std::min(readoutDigitised, readoutWidth);
    if (swap)
        CopySwapBytes(line, pixelBufferLeft + at, handed * sizeof(uint16_t));
    else
        CopyBytes(line, pixelBufferLeft + at, handed * sizeof(uint16_t));
    ZeroBytes(line + handed, static_cast<uint64_t>(readoutWidth - handed) * sizeof(uint16_t));
    r.readoutLinesLeft = static_cast<int16_t>(r.readoutLinesLeft - 1);
    return MORV_ERR_NO_ERROR;
}

uint16_t MicroGetPixelsFromChannelA(uint16_t* line, bool swap) {
    return channelLine(channelA(CurrentRecord()), line, swap);
}

uint16_t MicroGetPixelsFromChannelB(uint16_t* line, bool swap) {
    return channelLine(channelB(CurrentRecord()), line, swap);
}

// B's pixels go right after A's (line width minus prefix). B is read even when A fails, and A's
// error is returned first.
uint16_t MicroGetPixelsFromBothChannels(uint16_t* line, bool swap) {
    const DriverHandleRecord& r = CurrentRecord();
    const uint16_t a = MicroGetPixelsFromChannelA(line, swap);
    const uint16_t b = MicroGetPixelsFromChannelB(line + std::max(r.readoutLineWidth - r.readoutPrefix, 0), swap);
    return a != MORV_ERR_NO_ERROR ? a : b;
}

// Non-21 types are byte-swapped unless they are type 17 or 19. Type 21 uses channel A for model 0
// or single-channel mode. Otherwise readoutChannels picks A (0), B (1) or both (2), and anything
// else is not implemented.
uint16_t MicroGetPixels(uint16_t cameraType, uint16_t* line) {
    if (cameraType != 21) return MicroGetBufferedLine(cameraType, line, !zelmoLine(cameraType));
    const DriverHandleRecord& r = CurrentRecord();
    if (r.model21 == 0 || ((r.model21 == 1 || r.model21 == 2) && r.dualChannelMode == 0))
        return MicroGetPixelsFromChannelA(line, false);
    if (r.model21 != 1 && r.model21 != 2) return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    switch (r.readoutChannels) {
        case 0: return MicroGetPixelsFromChannelA(line, false);
        case 1: return MicroGetPixelsFromChannelB(line, false);
        case 2: return MicroGetPixelsFromBothChannels(line, false);
        default: return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

// The CCD is the low 12 bits. The mode's low byte m picks binning and its high byte n supplies a
// bin factor. m above 10 is refused, and any CCD but 0 is limited to m 0..2. hb is m % 3 + 1. m
// 6..8 multiply the height by m - 5, and m 9 sends vertical bin 9 and triples left and width. For
// example, m=7 gives hb 2 and double height. The record always goes out as camera type 17, whose
// encoder rounds an odd width up to even.
uint16_t SetupMicroReadoutWindow(const void* params2) {
    const DriverHandleRecord& r = CurrentRecord();
    const auto p = readRecord<StartExposureParams2>(params2);
    const uint16_t c = p.ccd & 0x0FFF;
    if (c > r.highestCCD) return MORV_ERR_BAD_PARAMETER;
    const uint16_t top = p.top, left = p.left, height = p.height, width = p.width;
    const uint8_t m = static_cast<uint8_t>(p.readoutMode);
    const uint8_t n = static_cast<uint8_t>(p.readoutMode >> 8);
    if (m > 10 || (c != 0 && m > 2)) return MORV_ERR_BAD_PARAMETER;
    uint8_t hb = static_cast<uint8_t>(m % 3 + 1);
    if (c == 0 && m == 10) hb = n;
    if (c == 0 && m == 9) hb = 3;
    uint8_t vb = 1;
    uint16_t vm = 1;
    uint16_t hm = 1;
    if (m <= 2) {
        vb = static_cast<uint8_t>(m + 1);
    } else if (m <= 5 || m == 10) {
        vb = n;
    } else if (m <= 8) {
        vm = static_cast<uint16_t>(m - 5);
    } else {
        vb = 9;
        hm = 3;
    }
    Record setup(RS_DL_SETUP2, static_cast<uint8_t>(c));
    setup.bytes[2] = hb;
    setup.bytes[3] = vb;
    setup.word(2, top);
    setup.word(3, static_cast<uint16_t>(left * hm));
    // On CCD 1, word 3 holds the pixels after the window instead of left: geometry width 657, hb
    // 1, left 10, width 100 gives 547, floored at 0.
    if (c == 1) {
        const int32_t after = r.ccdGeometry[1].width / hb - (left + width);
        setup.word(3, static_cast<uint16_t>(after < 0 ? 0 : after));
    }
    setup.word(4, static_cast<uint16_t>(height * vm));
    setup.word(5, static_cast<uint16_t>(width * hm));
    return morv::MicroCommand(MC_READOUT, 17, setup.bytes, nullptr);
}

}  // namespace morv
