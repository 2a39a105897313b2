// The micro pixel readout on linked simulated cameras: line blocks (prefix, widths, limits, a
// failed block), the two type-21 channels (split, reversal, download sizes) and the offset reads
// that use them.
#include <gtest/gtest.h>

#include <vector>

#include "CCDLineOperations.h"
#include "MicroPixelReadout.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;
using Line = std::vector<uint16_t>;

namespace {

// Lines are linked simulated cameras. word() reads a payload word high byte first, the way the
// driver sends them.
class PixelReadout : public LinkedCameraTest {
protected:
    static uint16_t word(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
    // Pixel bytes of a channel in host order.
    static Bytes pixels(std::size_t count, uint16_t first) {
        // The values run from first to first+count-1, each stored low byte first; pixels(2, 1000)
        // gives E8 03 E9 03.
        Bytes out;
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(first + i);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
        return out;
    }
};

}  // namespace

TEST_F(PixelReadout, LineBlocksHandOutTheWindowAfterThePrefix) {
    const struct {
        Family family;
        uint8_t model;
        int16_t count;
        int16_t lineWidth, prefix;
    } cases[] = {{NOLLIN, 16, 508, 514, 4}, {ZELMO, 17, 301, 302, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.model});
        // Each case closes the device at its end, so the simulated bus is reset before the next
        // camera is linked.
        fu::reset();
        linked(c.family, identity(c.model));
        cam->micro.lineEngine = true;
        cam->micro.littleEndianLines = c.model == 17;
        ASSERT_EQ(morv::MicroInitPixelReadout(c.model, 0, 10, c.count, 0, 0, 1, 1), 0);
        EXPECT_EQ(current().readoutLineWidth, c.lineWidth);
        EXPECT_EQ(current().readoutPrefix, c.prefix);
        const int16_t perBlock = current().readoutLinesPerBlock;
        // For example, a 514-pixel line gives 16384/514 = 31 lines per block, and a 302-pixel line
        // gives 54; 255 is the upper bound.
        EXPECT_EQ(perBlock, std::min(16384 / c.lineWidth, 255));
        // The 0xEEEE fill makes any write past the window visible.
        Line line(4352, 0xEEEE);
        // One line beyond a full block forces a second block command.
        for (int l = 0; l < perBlock + 1; ++l) {
            ASSERT_EQ(morv::MicroGetPixels(c.model, line.data()), 0);
            // Pixel i of line l is device column prefix+i, so the prefix columns are skipped.
            EXPECT_EQ(line[0], MicroModel::lineValue(l, c.prefix)) << l;
            EXPECT_EQ(line[c.count - 1], MicroModel::lineValue(l, c.prefix + c.count - 1)) << l;
            EXPECT_EQ(line[c.count], 0xEEEE) << "nothing past the window";
        }
        const auto blocks = sent(MC_READOUT, RS_DLPP_ROWS).size() + sent(MC_READOUT, RS_DLP_ROWS).size();
        EXPECT_EQ(blocks, 2u) << "one command per block";
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

TEST_F(PixelReadout, LineBlockControlsAndLimits) {
    linked(NOLLIN, identity(16));
    cam->micro.lineEngine = true;
    // With control 0 set to 0 each block holds a single line; it is set back to 1 before the next
    // init.
    setDriverControl(0, 0);
    ASSERT_EQ(morv::MicroInitPixelReadout(16, 0, 0, 100, 0, 0, 1, 1), 0);
    EXPECT_EQ(current().readoutLinesPerBlock, 1);
    setDriverControl(0, 1);

    // A limit of 100 pixels per block cuts a 4000-pixel window to 96; the rest of the line is 0.
    SetDriverControlParams limit{3, 100};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &limit), 0);
    ASSERT_EQ(morv::MicroInitPixelReadout(16, 0, 0, 4000, 0, 0, 1, 1), 0);
    EXPECT_EQ(current().readoutLineWidth, 100);
    Line line(4352, 0xEEEE);
    ASSERT_EQ(morv::MicroGetPixels(16, line.data()), 0);
    // The 96 pixels are the 100-pixel block minus the 4-pixel prefix, so pixel 95 is column 99.
    EXPECT_EQ(line[95], MicroModel::lineValue(0, 4 + 95));
    EXPECT_EQ(line[96], 0);
    EXPECT_EQ(line[3999], 0);
    EXPECT_EQ(line[4000], 0xEEEE);
}

TEST_F(PixelReadout, AFailedBlockIsAskedForAgain) {
    linked(NOLLIN, identity(16));
    cam->micro.lineEngine = true;
    ASSERT_EQ(morv::MicroInitPixelReadout(16, 0, 0, 100, 0, 0, 1, 1), 0);
    // Only commands sent after the init are kept.
    cam->micro.commands.clear();
    cam->micro.faults.push_back(MicroFault::NoReply);
    Line line(4352);
    EXPECT_NE(morv::MicroGetPixels(16, line.data()), 0);
    // The failure clears the block counters, so the next call starts the same block again.
    EXPECT_EQ(current().readoutLinesLeft, 0);
    EXPECT_EQ(current().readoutBlockStarted, 0);
    ASSERT_EQ(morv::MicroGetPixels(16, line.data()), 0);
    const auto blocks = sent(MC_READOUT, RS_DLPP_ROWS);
    ASSERT_EQ(blocks.size(), 2u) << "the first block is asked again";
    EXPECT_EQ(blocks[0].payload, blocks[1].payload);
}

TEST_F(PixelReadout, ChannelSplitOfATwoChannelCamera) {
    linked(MOXTAN, identity(21, 1));
    auto& r = current();
    r.dualChannelMode = 1;
    // A split at column 1000 on a 1000-pixel window leaves all of it to channel A.
    ASSERT_EQ(morv::MicroInitPixelReadout(21, 0, 0, 1000, 1000, 0, 1, 1), 0);
    EXPECT_EQ(r.readoutLineWidth, 1000);
    EXPECT_EQ(r.rightLineWidth, 0) << "channel B off";

    // A 200-pixel window starting at 900 and split at 900 gives 100 pixels to each channel.
    ASSERT_EQ(morv::MicroInitPixelReadout(21, 0, 900, 200, 900, 0, 1, 1), 0);
    EXPECT_EQ(r.readoutLineWidth, 100);
    EXPECT_EQ(r.rightLineWidth, 100);
    r.readoutChannels = 2;
    r.leftPixelsTotal = r.rightPixelsTotal = 200;
    cam->pixels = pixels(200, 1000);
    cam->rightPixels = pixels(200, 5000);
    cam->rewindPixels();
    Line line(4352, 0xEEEE);
    ASSERT_EQ(morv::MicroGetPixels(21, line.data()), 0);
    EXPECT_EQ(line[0], 1000);
    EXPECT_EQ(line[99], 1099);
    // Channel B fills the second half in reverse: its 100 values 5000 to 5099 land from 5099 down
    // to 5000.
    EXPECT_EQ(line[100], 5099) << "channel B reversed";
    EXPECT_EQ(line[199], 5000);
    EXPECT_EQ(line[200], 0xEEEE);
    ASSERT_EQ(morv::MicroGetPixels(21, line.data()), 0);
    // The next line continues both channels, and the reversal applies per line, so B's 5100 to
    // 5199 begin with 5199.
    EXPECT_EQ(line[0], 1100);
    EXPECT_EQ(line[100], 5199);
}

TEST_F(PixelReadout, ChannelDownloadsComeInMultiplesOf256Pixels) {
    linked(MOXTAN, identity(21, 0));
    auto& r = current();
    ASSERT_EQ(morv::MicroInitPixelReadout(21, 0, 0, 1000, 0, 0, 1, 1), 0);
    r.leftPixelsTotal = 1000;
    cam->pixels = pixels(1000, 0);
    cam->rewindPixels();
    fu::clearTransfers();
    Line line(4352, 0xEEEE);
    ASSERT_EQ(morv::MicroGetPixels(21, line.data()), 0);
    EXPECT_EQ(line[999], 999);
    std::vector<std::size_t> reads;
    for (const auto& t : transfersOf(*cam))
        if (t.kind == fu::Transfer::Kind::Bulk && t.endpoint == MorvCamera::PIXEL_LEFT) reads.push_back(t.requested);
    // The 1000 pixels come as 768 (three 256-pixel units), then the remaining 232, counted in
    // bytes.
    EXPECT_EQ(reads, (std::vector<std::size_t>{768 * 2, 232 * 2}));
    EXPECT_EQ(r.leftPixelsRead, 1000u);

    // The total is reached: nothing more is read, and a line past the window is 0.
    fu::clearTransfers();
    ASSERT_EQ(morv::MicroGetPixels(21, line.data()), 0);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[999], 0);
    EXPECT_TRUE(transfersOf(*cam).empty());
    EXPECT_EQ(r.leftPixelsRead, 1000u);
}

TEST_F(PixelReadout, AFailedChannelDownloadLeavesTheCounters) {
    linked(MOXTAN, identity(21, 0));
    auto& r = current();
    ASSERT_EQ(morv::MicroInitPixelReadout(21, 0, 0, 300, 0, 0, 1, 1), 0);
    r.leftPixelsTotal = 600;
    cam->pixels = pixels(600, 0);
    cam->rewindPixels();
    Line line(4352);
    // The first download fetches 512 pixels (two 256-pixel units) and hands out 300, leaving 212
    // in the buffer.
    ASSERT_EQ(morv::MicroGetPixels(21, line.data()), 0);  // 512 fetched, 300 handed out
    cam->pixelFailure = LIBUSB_ERROR_IO;
    EXPECT_NE(morv::MicroGetPixels(21, line.data()), 0);
    // The failed download changes neither counter, so the retry resumes from the same place.
    EXPECT_EQ(r.leftPixelsRead, 512u);
    EXPECT_EQ(r.readoutPixelsLeft, 212);
    cam->pixelFailure = LIBUSB_SUCCESS;
    ASSERT_EQ(morv::MicroGetPixels(21, line.data()), 0);
    // The retry hands out the 212 buffered pixels and then 88 newly fetched ones, giving 300
    // through 599.
    EXPECT_EQ(line[0], 300);
    EXPECT_EQ(line[299], 599);
}

TEST_F(PixelReadout, ExposureOffsetThroughALineBlock) {
    for (uint8_t model : {4, 15}) {
        SCOPED_TRACE(int{model});
        fu::reset();
        linked(OLDER, identity(model, 0));
        cam->micro.lineEngine = true;
        current().driverOptions[2] = 1;  // measure the offset
        ASSERT_EQ(morv::MeasureExposureOffset(model, 0, 10, 20), 0);
        std::vector<uint8_t> subs;
        // Only the first payload byte, the sub-command, is kept, to check the order of the steps.
        for (const auto& c : sent(MC_READOUT)) subs.push_back(c.payload[0]);
        Bytes expected = {RS_DUMP_FIFO, RS_DL_SETUP, RS_DLPP_ROWS};
        // Model 15 alone ends with an end-readout command.
        if (model == 15) expected.push_back(RS_END_READOUT);
        EXPECT_EQ(subs, expected);
        const Bytes block = sent(MC_READOUT, RS_DLPP_ROWS).at(0).payload;
        EXPECT_EQ(word(block, 2), 132) << "one line of 128 + 4";
        EXPECT_EQ(word(block, 4), 1);
        // The scratch line begins after the 4-pixel prefix, so its entries 0 and 127 are columns 4
        // and 131.
        EXPECT_EQ(morv::LineScratch()[0], MicroModel::lineValue(0, 4));
        EXPECT_EQ(morv::LineScratch()[127], MicroModel::lineValue(0, 131));
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}
