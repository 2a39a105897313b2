// Readout commands and line digitising through the dispatcher on linked simulated cameras: whole
// pictures, the bounds and refusals, dumps, the dark subtraction, binning, column repair, the
// hot-pixel filter, the type-6 repair and mirroring.
#include <gtest/gtest.h>

#include <cstring>

#include "MorvServerSim.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;
using Line = std::vector<uint16_t>;

namespace {

// Output buffers are filled with SENTINEL before a read. The first index that still holds it marks
// one past the last pixel the driver wrote.
constexpr uint16_t SENTINEL = 0xEEEE;

// The fixture adds helpers on top of LinkedCameraTest's command, current, cam and sent. Each test
// links its own simulated camera first.
class Readout : public LinkedCameraTest {
protected:
    // Starts a 10x10 exposure with exposure time 10 on the given CCD, then ends it. It returns -1
    // if the start is refused, otherwise the end command's result, so callers can compare it with
    // 0.
    static int16_t exposeAndEnd(uint16_t ccd) {
        StartExposureParams2 p{};
        p.ccd = ccd;
        p.exposureTime = 10;
        p.width = p.height = 10;
        if (command(CC_START_EXPOSURE2, &p) != 0) return -1;
        EndExposureParams e{ccd};
        return command(CC_END_EXPOSURE, &e);
    }
    // Reads one line into out's storage, so out must be at least as long as what the driver
    // writes. With subtract set, it sends CC_READ_SUBTRACT_LINE, which also takes out as its input
    // line (the dark line in the tests below).
    static int16_t line(uint16_t ccd, uint16_t mode, uint16_t start, uint16_t length, Line& out,
                        bool subtract = false) {
        ReadoutLineParams p{ccd, mode, start, length};
        return command(subtract ? CC_READ_SUBTRACT_LINE : CC_READOUT_LINE, &p, out.data());
    }
    // Lines of little-endian pixels for a type-17 camera, served in order.
    void serve(const std::vector<Line>& lines) {
        // Clearing the stream and rewinding the read position makes the next line read start at
        // the first value served here.
        cam->micro.pixels.clear();
        cam->micro.pixelPosition = 0;
        for (const Line& l : lines)
            for (uint16_t v : l) {
                // Each 16-bit value is stored low byte first, so 0x1234 becomes the bytes 0x34,
                // 0x12.
                cam->micro.pixels.push_back(static_cast<uint8_t>(v));
                cam->micro.pixels.push_back(static_cast<uint8_t>(v >> 8));
            }
    }
    // Clearing both readout-started flags makes the next line read count as the first line of a
    // new frame. The hot-pixel filter and the type-6 repair count lines from this point.
    static void newFrame() {
        current().imagingReadoutStarted = current().trackingReadoutStarted = 0;
    }
    // Reads a big-endian word from a command payload: bytes 0x01, 0x02 at the given offset give
    // 0x0102.
    static uint16_t be(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
};

}  // namespace

TEST_F(Readout, APictureOfALineBlockCamera) {
    linked(NOLLIN, identity(16, 0));
    // With lineEngine set, the model produces each line from MicroModel::lineValue instead of from
    // the served pixel stream.
    cam->micro.lineEngine = true;
    ASSERT_EQ(exposeAndEnd(0), 0);
    StartReadoutParams window{0, 1, 0, 5, 4, 20};  // mode 1: 2 x 2 on the chip
    ASSERT_EQ(command(CC_START_READOUT, &window), 0);
    // Clearing the log leaves only the commands sent by the line reads for the sent() checks
    // below.
    cam->micro.commands.clear();
    for (uint16_t row = 0; row < 4; ++row) {
        Line out(4352, SENTINEL);
        ASSERT_EQ(line(0, 1, 5, 20, out), 0);
        // Each row's 20 pixels must match the model at column 4 + i, and the sentinel after them
        // shows that exactly 20 were written.
        for (uint16_t i = 0; i < 20; ++i) ASSERT_EQ(out[i], MicroModel::lineValue(row, 4 + i)) << row << " " << i;
        EXPECT_EQ(out[20], SENTINEL);
    }
    // The first RS_DL_SETUP record holds the two chip binning factors in bytes 2 and 3 and a
    // big-endian start column at byte 4.
    const auto setup = sent(MC_READOUT, RS_DL_SETUP).at(0).payload;
    EXPECT_EQ(setup[2], 2) << "chip binning";
    EXPECT_EQ(setup[3], 2);
    // The start is the left border plus 5 binned columns of 2 chip columns each, halved by the
    // binning. For example, a border of 4 gives (4 + 10) / 2 = 7.
    EXPECT_EQ(be(setup, 4), (current().ccdGeometry[0].leftColumns + 5 * 2) / 2) << "left of the window, binned";
    EndExposureParams end{0};
    ASSERT_EQ(command(CC_END_READOUT, &end), 0);
    // Ending the readout zeroes the stored window height.
    EXPECT_EQ(current().readoutWindow.height, 0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    ASSERT_EQ(command(CC_CLOSE_DRIVER), 0);
}

TEST_F(Readout, APictureOfATwoChannelCamera) {
    linked(MOXTAN, identity(21, 1));
    cam->micro.imageEngine = true;
    const auto& g = current().ccdGeometry[0];
    // This is the chip column midway across the active area, counted from the chip's edge so the
    // left border is included.
    const int centre = (2 * g.leftColumns + g.width) / 2;
    StartExposureParams2 p{};
    // The dual-channel flag is carried in the exposure-time field, ORed onto the time of 10.
    p.exposureTime = 10 | MORV_EXP_DUAL_CHANNEL;
    // The window begins 6 columns left of that midpoint and is 10 wide, so it crosses the
    // midpoint.
    p.left = static_cast<uint16_t>(centre - g.leftColumns - 6);
    p.width = 10;
    p.height = 3;
    ASSERT_EQ(command(CC_START_EXPOSURE2, &p), 0);
    EndExposureParams e{0};
    ASSERT_EQ(command(CC_END_EXPOSURE, &e), 0);
    for (uint16_t row = 0; row < 3; ++row) {
        Line out(4352, SENTINEL);
        ASSERT_EQ(line(0, 0, p.left, 10, out), 0);
        for (uint16_t i = 0; i < 10; ++i)
            EXPECT_EQ(out[i], MicroModel::lineValue(row, g.leftColumns + p.left + i)) << row << " " << i;
        EXPECT_EQ(out[10], SENTINEL);
    }
}

TEST_F(Readout, ServerLinesAreBinnedOnTheHostAndBounded) {
    // The longer Ethernet timeout gives the in-process server time to answer each exchange.
    ta::setEthernetTimeoutMs(2000);
    MorvCameraServer server;
    server.micro.status = {0, 0};
    ASSERT_EQ(openServerCamera(server, 0x3010), 0);  // code 8
    Line out(4352, SENTINEL);
    ASSERT_EQ(line(0, 2, 0, 2000, out), 0);  // mode 2: 3 pixels summed on the host
    EXPECT_EQ(out[1364], static_cast<uint16_t>(3 * 1364 * 3 + 3)) << "the counter pattern, binned by 3";
    EXPECT_EQ(out[1365], SENTINEL) << "1365 x 3 pixels fit a server line";
    // The last exchange with this code carries the requested pixel count, little-endian in payload
    // bytes 6 and 7. 4095 is 1365 × 3, so the 2000 requested output pixels are cut to 1365 binned
    // pixels.
    uint16_t count = 0;
    for (const auto& x : server.exchanges())
        if (x.code == 0x9C402124 && x.payload.size() >= 8) count = static_cast<uint16_t>(x.payload[6] | x.payload[7] << 8);
    EXPECT_EQ(count, 4095);
}

TEST_F(Readout, LengthsAndWindowsAreBounded) {
    linked(ZELMO, identity(17, 0));
    cam->micro.lineEngine = true;
    cam->micro.littleEndianLines = true;
    Line out(6000, SENTINEL);
    // Asking for 5000 pixels yields 4872: index 4871 is written and index 4872 keeps its sentinel.
    ASSERT_EQ(line(0, 0, 0, 5000, out), 0);
    EXPECT_NE(out[4871], SENTINEL);
    EXPECT_EQ(out[4872], SENTINEL) << "the widest model's 4872 pixels at most";

    // The tracking CCD in mode 1 (2 pixels summed on the host): 2436 pixels from a 4872-pixel line.
    newFrame();
    // The flag must start at 1 for this camera; it is cleared for this read and set again below.
    ASSERT_EQ(current().largeTrackingCCD, 1);
    current().largeTrackingCCD = 0;
    std::fill(out.begin(), out.end(), SENTINEL);
    cam->micro.commands.clear();
    ASSERT_EQ(line(1, 1, 0, 3000, out), 0);
    EXPECT_NE(out[2435], SENTINEL);
    EXPECT_EQ(out[2436], SENTINEL);
    const auto setup = sent(MC_READOUT, RS_DLPP_ROWS).at(0).payload;
    // The camera is asked for the whole 4872-pixel line even though only 2436 are returned, since
    // 2 × 2436 = 4872.
    EXPECT_EQ(be(setup, 2), 4872) << "pixels asked of the camera";

    // Tracking lines run right to left: a window past the active width starts at the left border.
    newFrame();
    current().largeTrackingCCD = 1;
    cam->micro.commands.clear();
    const auto& g = current().ccdGeometry[1];
    // Starting 5 columns before the end of the active width with length 10 runs 5 columns past it.
    ASSERT_EQ(line(1, 0, static_cast<uint16_t>(g.width - 5), 10, out), 0);
    const auto first = sent(MC_READOUT, RS_DL_SETUP).at(0).payload;
    // The setup record's start column equals the left border itself rather than a column inside
    // the active area.
    EXPECT_EQ(be(first, 4), g.leftColumns);
    // Output is mirrored: out[0] holds model column 9 and out[9] holds model column 0.
    EXPECT_EQ(out[0], MicroModel::lineValue(0, 9)) << "mirrored";
    EXPECT_EQ(out[9], MicroModel::lineValue(0, 0));
}

// The widest type-17 model's lines come whole, pixel for pixel.
TEST_F(Readout, FullWidthLinesOfTheWidestModel) {
    linked(ZELMO, identity(17, 2));
    cam->micro.lineEngine = true;
    cam->micro.littleEndianLines = true;
    const auto& g = current().ccdGeometry[0];
    // Border, active width and border together make 4872 columns for this model.
    ASSERT_EQ(g.leftColumns + g.width + g.rightColumns, 4872);
    ASSERT_EQ(exposeAndEnd(0), 0);
    StartReadoutParams window{0, 0, 0, 0, 2, 4872};
    ASSERT_EQ(command(CC_START_READOUT, &window), 0);
    for (uint16_t row = 0; row < 2; ++row) {
        // One slot beyond the line keeps the sentinel, so comparing the whole vectors also proves
        // nothing is written past pixel 4871.
        Line out(4873, SENTINEL);
        ASSERT_EQ(line(0, 0, 0, 4872, out), 0);
        Line expected(4873, SENTINEL);
        for (uint16_t i = 0; i < 4872; ++i) expected[i] = MicroModel::lineValue(row, i);
        EXPECT_EQ(out, expected) << "row " << row;
    }
}

TEST_F(Readout, ModesAndStatesAreRefused) {
    linked(ZELMO, identity(17, 0));
    auto& r = current();
    // Each case sets a camera type, CCD, mode and largeTrackingCCD value. Every combination must
    // fail with MORV_ERR_BAD_PARAMETER before any command reaches the camera.
    const struct {
        uint32_t code;
        uint16_t ccd, mode;
        uint16_t large;
    } cases[] = {
        {6, 0, 2, 0}, {8, 0, 6, 0}, {8, 0, 3, 0}, {20, 0, 4, 0}, {17, 1, 2, 0}, {17, 1, 3, 1}, {17, 0, 10, 0},
        {17, 3, 0, 0},
    };
    Line out(4352, SENTINEL);
    for (const auto& c : cases) {
        r.cameraType = c.code;
        r.largeTrackingCCD = c.large;
        cam->micro.commands.clear();
        EXPECT_EQ(line(c.ccd, c.mode, 0, 10, out), MORV_ERR_BAD_PARAMETER) << c.code << " mode " << c.mode;
        EXPECT_TRUE(cam->micro.commands.empty());
    }
    r.cameraType = 17;
    // Exposure state 2 in slot 1 makes a line read on CCD 2 and a dump on CCD 1 both report an
    // exposure in progress.
    r.exposureState[1] = 2;
    EXPECT_EQ(line(2, 0, 0, 10, out), MORV_ERR_EXPOSURE_IN_PROGRESS) << "CCD 2 shares the tracking state";
    DumpLinesParams dump{1, 0, 4};
    EXPECT_EQ(command(CC_DUMP_LINES, &dump), MORV_ERR_EXPOSURE_IN_PROGRESS);
    // None of the refused reads wrote into out.
    EXPECT_EQ(out[0], SENTINEL);
}

TEST_F(Readout, DumpsAndTheStartOfAReadout) {
    linked(NOLLIN, identity(16, 0));
    // The window's row offset of 10 is dumped in a single RS_DUMP_ROWS record when the readout
    // starts, and its height of 50 is stored.
    StartReadoutParams window{0, 0, 10, 0, 50, 50};
    ASSERT_EQ(command(CC_START_READOUT, &window), 0);
    auto dumps = sent(MC_READOUT, RS_DUMP_ROWS);
    ASSERT_EQ(dumps.size(), 1u);
    // The dump record holds its row count big-endian at byte 5.
    EXPECT_EQ(be(dumps[0].payload, 5), 10) << "ten rows";
    EXPECT_EQ(current().readoutWindow.height, 50);

    cam->micro.commands.clear();
    DumpLinesParams dump{0, 7, 6};  // mode 7: two chip rows per line
    ASSERT_EQ(command(CC_DUMP_LINES, &dump), 0);
    dumps = sent(MC_READOUT, RS_DUMP_ROWS);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(be(dumps[0].payload, 5), 6);
    // Byte 2 of the dump record carries the binning factor implied by mode 7.
    EXPECT_EQ(dumps[0].payload[2], 2) << "binned by 2";
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    // The simulated USB state is reset before a type-21 camera is linked, and that camera sends no
    // dump for the same window.
    fu::reset();
    linked(MOXTAN, identity(21, 0));
    ASSERT_EQ(command(CC_START_READOUT, &window), 0);
    EXPECT_TRUE(sent(MC_READOUT, RS_DUMP_ROWS).empty());
}

TEST_F(Readout, AbortingTheEndEndsTheReadout) {
    linked(ZELMO, identity(17, 0));
    ASSERT_EQ(exposeAndEnd(0), 0);
    StartExposureParams2 p{};
    p.exposureTime = 10;
    p.width = p.height = 10;
    ASSERT_EQ(command(CC_START_EXPOSURE2, &p), 0);
    // The Vdd state is set to 1 before the abort so the test can check that keepVddOn stays 0
    // afterwards.
    current().vddState = 1;
    cam->micro.commands.clear();
    // The abort code is passed in the CCD field of the end-exposure parameters.
    EndExposureParams e{MORV_ABORT_DONT_END};
    ASSERT_EQ(command(CC_END_EXPOSURE, &e), 0);
    const auto ends = sent(MC_READOUT, RS_END_READOUT);
    ASSERT_EQ(ends.size(), 1u);
    // The single end-readout record sent by the abort carries 0 in byte 1.
    EXPECT_EQ(ends[0].payload[1], 0);
    EXPECT_EQ(current().keepVddOn, 0);
}

TEST_F(Readout, DarkSubtractionAndBinningClamp) {
    linked(ZELMO, identity(17, 0));
    // Four lines of four pixels are served: two at 500, then two at 40000. Each subtracted read
    // consumes one line.
    serve({{500, 500, 500, 500}, {500, 500, 500, 500}, {40000, 40000, 40000, 40000}, {40000, 40000, 40000, 40000}});
    Line dark = {500, 500, 500, 500};
    ASSERT_EQ(line(0, 0, 0, 4, dark, true), 0);
    // The buffer goes in as the dark line and comes back as the result.
    EXPECT_EQ(dark, (Line{100, 100, 100, 100}));
    dark = {600, 600, 600, 600};
    ASSERT_EQ(line(0, 0, 0, 4, dark, true), 0);
    // A dark line of 600 gives 0 rather than a wrapped value, so the subtraction floors at zero.
    EXPECT_EQ(dark, (Line{0, 0, 0, 0})) << "a brighter dark line gives 0";

    // Mode 7 sums two lines off the chip.
    newFrame();
    // Mode 7 reads two served lines of 40000 for each output line.
    serve({{40000, 40000, 40000, 40000}, {40000, 40000, 40000, 40000}});
    Line out(4, 0);
    ASSERT_EQ(line(0, 7, 0, 2, out), 0);
    // The sum of 80000 does not fit in 16 bits, so it clamps to 65535.
    EXPECT_EQ(out[0], 65535);
}

TEST_F(Readout, BadColumnsAreRepairedFromTheirNeighbours) {
    linked(ZELMO, identity(17, 0));
    auto& r = current();
    // Driver control 17 is set to 1 for every case below.
    setDriverControl(17, 1);
    // Zeroes the column record, then stores each listed output pixel plus one as a native-order
    // 16-bit word, two bytes per entry. For example, {1, 5} stores 2 and 6.
    auto badColumns = [&](std::initializer_list<uint16_t> outputPixels) {
        r.columnRecord = ColumnEEPROMParams{};
        int k = 0;
        for (uint16_t c : outputPixels) {
            const auto b = static_cast<uint16_t>(c + 1);  // numbered from 1 within the active area
            std::memcpy(r.columnRecord.columnData + 2 * k++, &b, 2);
        }
    };
    // The raw line alternates 40000 and 7, with 12345 at index 5.
    const Line raw = {40000, 7, 40000, 7, 40000, 12345, 40000, 7, 40000, 7};
    // Monochrome bad columns at both ends leave the line unchanged. Monochrome column 1 takes
    // 40000 from its neighbours. On a colour chip, column 5 takes 7 from the columns two away,
    // which share its colour.
    const struct {
        uint16_t color;
        std::initializer_list<uint16_t> columns;
        Line expected;
    } cases[] = {
        {0, {0, 9}, raw},
        {0, {1}, {40000, 40000, 40000, 7, 40000, 12345, 40000, 7, 40000, 7}},
        {1, {1, 5}, {40000, 7, 40000, 7, 40000, 7, 40000, 7, 40000, 7}},
    };
    for (const auto& c : cases) {
        r.colorCCD = c.color;
        badColumns(c.columns);
        // Each case starts a new frame and serves the raw line afresh.
        newFrame();
        serve({raw});
        Line out(10, 0);
        ASSERT_EQ(line(0, 0, 0, 10, out), 0);
        EXPECT_EQ(out, c.expected) << "colour " << c.color;
    }
}

TEST_F(Readout, HotPixelFilter) {
    linked(ZELMO, identity(17, 0));
    const Line flat(6, 1000);
    Line hot = flat;
    hot[3] = 60000;
    // Control 18 sets the filter strength for each pass. Control 19 then reports one repaired
    // pixel.
    for (uint64_t strength : {1, 4, 8, 20}) {
        setDriverControl(18, strength);
        newFrame();
        serve({flat, hot});
        Line out(6, 0);
        // The first read of the frame is the flat reference line. The second read is the hot line,
        // whose pixel at index 3 comes out as 1000.
        ASSERT_EQ(line(0, 0, 0, 6, out), 0);
        ASSERT_EQ(line(0, 0, 0, 6, out), 0);
        EXPECT_EQ(out[3], 1000) << strength;
        EXPECT_EQ(ta::driverControl(19), 1u);
    }
    // The first line of a frame is only the reference; a new frame counts afresh.
    newFrame();
    // When both lines are hot, the first line is only the reference and passes unchanged with a
    // count of 0.
    serve({hot, hot});
    Line out(6, 0);
    ASSERT_EQ(line(0, 0, 0, 6, out), 0);
    EXPECT_EQ(out[3], 60000);
    EXPECT_EQ(ta::driverControl(19), 0u);
    ASSERT_EQ(line(0, 0, 0, 6, out), 0);
    EXPECT_EQ(out[3], 60000) << "the line above is as hot";

    // The strength sets the shift: a pixel 200 off its flat neighbours passes at 1 (shift 8), not at 8.
    Line warm = flat;
    warm[3] = 1200;
    // Each strength gets its own frame with the flat line as reference, so only the shift decides
    // the outcome for the pixel at 1200.
    for (const auto& c : {std::make_pair(uint64_t{1}, uint16_t{1200}), std::make_pair(uint64_t{8}, uint16_t{1000})}) {
        setDriverControl(18, c.first);
        newFrame();
        serve({flat, warm});
        ASSERT_EQ(line(0, 0, 0, 6, out), 0);
        ASSERT_EQ(line(0, 0, 0, 6, out), 0);
        EXPECT_EQ(out[3], c.second) << c.first;
    }
}

TEST_F(Readout, LegacyHotDarkPixelsAreRepairedOnTwoLines) {
    ta::setEthernetTimeoutMs(2000);
    MorvCameraServer server;
    server.micro.status = {0, 0};
    ASSERT_EQ(openServerCamera(server, 0x1010), 0);  // code 6
    Line dark(10, 0);
    // The dark line passed in has a single hot pixel of 8000 at index 4.
    dark[4] = 8000;
    Line out = dark;
    ASSERT_EQ(line(0, 0, 0, 10, out, true), 0);
    // Control 19 goes from 1 to 2: the repair is applied again on the next line even though that
    // line's dark buffer is all zero.
    EXPECT_EQ(ta::driverControl(19), 1u) << "the column under the hot dark pixel";
    out = Line(10, 0);
    ASSERT_EQ(line(0, 0, 0, 10, out, true), 0);
    EXPECT_EQ(ta::driverControl(19), 2u) << "and again on the next line";
}

TEST_F(Readout, APictureOfAUSBCameraBehindAServer) {
    ta::setEthernetTimeoutMs(2000);
    MorvCameraServer server;
    // The server's model answers exposure status after two polls and produces lines itself. The
    // driver name marks the camera as USB, which shows as link type 4 after open.
    server.micro.status = {0, 0, 9};
    server.micro.exposureModel = true;
    server.micro.exposurePolls = 2;
    server.micro.lineEngine = true;
    storeIdentity(server.micro, identity(4));
    server.micro.versionWord = VERSION_CODE4;
    MorvCameraServer::setDriverName(server.driverInfo, "Camera Server USB");
    OpenDeviceParams open{};
    open.deviceType = DEV_ETH;
    open.ipAddress = server.addressValue();
    ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    ASSERT_EQ(current().linkType, 4u);
    ASSERT_EQ(command(CC_ESTABLISH_LINK), 0);

    StartExposureParams2 p{};
    p.exposureTime = 10;
    p.width = 20;
    p.height = 3;
    ASSERT_EQ(command(CC_START_EXPOSURE2, &p), 0);
    QueryCommandStatusParams q{CC_START_EXPOSURE2};
    QueryCommandStatusResults status{};
    // Polls the start-exposure status at most 10 times, stopping once it reports 3.
    for (int i = 0; i < 10 && status.status != 3; ++i) ASSERT_EQ(command(CC_QUERY_COMMAND_STATUS, &q, &status), 0);
    EXPECT_EQ(status.status, 3);
    EndExposureParams e{0};
    ASSERT_EQ(command(CC_END_EXPOSURE, &e), 0);
    StartReadoutParams window{0, 0, 0, 0, 3, 20};
    ASSERT_EQ(command(CC_START_READOUT, &window), 0);
    for (uint16_t row = 0; row < 3; ++row) {
        Line out(4352, SENTINEL);
        ASSERT_EQ(line(0, 0, 0, 20, out), 0);
        // As with the linked camera, row pixels match the model at column 4 + i.
        for (uint16_t i = 0; i < 20; ++i) ASSERT_EQ(out[i], MicroModel::lineValue(row, 4 + i)) << row << " " << i;
        EXPECT_EQ(out[20], SENTINEL);
    }
    ASSERT_EQ(command(CC_END_READOUT, &e), 0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    ASSERT_EQ(command(CC_CLOSE_DRIVER), 0);
}
