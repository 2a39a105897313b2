// Simulation, camera numbers outside 1..8, failed transfers and the default register set.
#include <gtest/gtest.h>

#include <cstring>

#include "narvo_test_support.h"

namespace narvotest {
namespace {

// Adds nothing to NarvoTest; each test builds its cameras with openFinal or fu::plug and reads the
// library's effects through logText, sleeps and the fake bus counters.
class CommandsTest : public NarvoTest {};

// Counts every occurrence of what in text by restarting the search one character past each hit, so
// overlapping hits count too: count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// In simulation mode the library answers from fixed values and never reaches the fake bus; the
// empty transfer list and zero open handles at the end check that.
TEST_F(CommandsTest, SimulationAnswersWithoutUsb) {
    qzUsb_setSimulation(1);
    EXPECT_EQ(qzUsb_FindCameras(), 1);
    EXPECT_EQ(qzUsb_GetCameraSerialNum(1), 12345);
    EXPECT_EQ(qzUsb_GetCameraProductID(1), 3);
    EXPECT_EQ(qzUsb_GetFindCamsState(), 4);
    EXPECT_EQ(qzUsb_OpenCamera(1), 0);
    EXPECT_NE(logText().find("Found Ombrit - SN12345\n"), std::string::npos);
    qzCamInfoReply info;
    // Fills the reply with 0x55 so that any field the library left unwritten would fail the checks
    // below instead of reading as zero.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(qzUsb_cmd_getinfo(1, &info), 0);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 1024);
    EXPECT_EQ(info.pixelWidth, 52);
    EXPECT_EQ(info.pixelHeight, 52);
    EXPECT_STREQ(info.camSerialStr, "1887-0002-0003-3039");
    EXPECT_STREQ(info.camNameStr, "Ombrit Mono");
    EXPECT_EQ(qzUsb_cmd_getTemperature(1), 25);
    EXPECT_EQ(qzUsb_cmd_getTECPowerLevel(1), 50);
    EXPECT_TRUE(qzUsb_cmd_getTECInPowerOK(1));
    std::uint16_t pixels[4] = {7, 7, 7, 7};
    // The simulated frame reports success but leaves the caller's pixels as they were, so
    // pixels[0] keeps its 7.
    EXPECT_EQ(qzUsb_cmd_getRawFrame(1, 2, 2, pixels), 0);
    EXPECT_EQ(pixels[0], 7);
    qzUsb_cmd_setIntegrationTime(1, 777);
    // In simulation the requested 777 is not recorded; the slot keeps its default of 50.
    EXPECT_EQ(gCurrentIntegrationTime[0], 50);
    EXPECT_EQ(qzUsb_CloseCamera(1), 0);
    EXPECT_TRUE(fu::transfers().empty());
    EXPECT_EQ(fu::counters().openHandles, 0);
}

// Reply word k is 0x4140 + k, so each field's value shows which word it came from: boardVersion is
// word 0 and height is word 5.
TEST_F(CommandsTest, InfoTakesTheReplyThenTheLibrarysOwnFields) {
    auto camera = openFinal(1, 3, 0x1001);
    for (std::size_t k = 0; k < camera->info.size(); ++k)
        camera->info[k] = static_cast<std::uint16_t>(0x4140 + k);
    qzCamInfoReply info{};
    EXPECT_EQ(qzUsb_cmd_getinfo(1, &info), 0);
    EXPECT_EQ(info.boardVersion, 0x4140);
    EXPECT_EQ(info.height, 0x4145);
    EXPECT_EQ(info.pixelWidth, 52);
    EXPECT_EQ(info.pixelHeight, 52);
    // The last group of the serial string is the release in hex (0x1001), not text taken from the
    // reply words.
    EXPECT_STREQ(info.camSerialStr, "1887-0002-0003-1001");
    EXPECT_STREQ(info.camNameStr, "Ombrit Mono");
    // Bytes behind the terminators are the reply's: word 8 + 10 is 0x4152 at serial byte 20.
    EXPECT_EQ(static_cast<unsigned char>(info.camSerialStr[20]), 0x52);
    // An odd byte of the reply is a word's high byte, and every word here has the high byte 0x41.
    EXPECT_EQ(static_cast<unsigned char>(info.camNameStr[31]), 0x41);
    EXPECT_NE(logText().find("     camSerialStr  - 1887-0002-0003-1001\n"), std::string::npos);
}

// Numbers 0, 9, -1 and 1000 must send nothing on the bus and must change no per-camera state;
// getters give 0 or -1, and the log shows the handle errors.
TEST_F(CommandsTest, CameraNumbersOutsideOneToEightTouchNothing) {
    auto camera = openFinal(1, 3);
    camera->temperatureWords = {100, 50, 1};
    const auto roiRight = gRoi_right[0];
    for (int n : {0, 9, -1, 1000}) {
        // Transfers and the log are cleared for each number, so each iteration's checks see only
        // that number's calls.
        fu::clearTransfers();
        std::remove(logPath().c_str());
        EXPECT_EQ(qzUsb_cmd_getTemperature(n), 0) << n;
        EXPECT_EQ(qzUsb_cmd_getRegister(n, 1), -1) << n;  // no camera there: a failure, not a value
        qzUsb_cmd_setRoi(n, 1, 2, 3, 4);
        qzUsb_cmd_setIntegrationTime(n, 5);
        qzUsb_cmd_setImageFilter(n, 2);
        qzUsb_cmd_setReadMode(n, 1, 1);
        std::uint16_t px[4] = {};
        EXPECT_EQ(qzUsb_cmd_getRawFrame(n, 2, 2, px), 0);
        EXPECT_EQ(qzUsb_OpenCamera(n), -1) << n;
        EXPECT_EQ(qzUsb_CloseCamera(n), -1) << n;
        EXPECT_EQ(qzUsb_GetCameraSerialNum(n), 0);
        EXPECT_EQ(qzUsb_GetCameraVendorID(n), 0);
        EXPECT_EQ(qzUsb_GetCameraProductID(n), 0);
        EXPECT_TRUE(fu::transfers().empty()) << n;
        const std::string log = logText();
        // At least two of each, because several of the calls above both send a frame and read a
        // reply.
        EXPECT_GE(count(log, "Error on Sending Libusb Bulk Transfer: no camera handle\n"), 2u);
        EXPECT_GE(count(log, "Error on Receiving Libusb Bulk Transfer: no camera handle\n"), 2u);
    }
    // The values in slot 0 are unchanged, so no out-of-range number wrote into camera 1's state.
    EXPECT_EQ(gRoi_right[0], roiRight);
    EXPECT_EQ(gCurrentIntegrationTime[0], 50);
    EXPECT_EQ(gCameraImageFilter[0], 0);
    EXPECT_EQ(gDataFormat[0], 4);
}

// The first reading succeeds with 1234. Each failure kind then has to yield 0 or false instead of
// the stale 1234; nextIn clears after one transfer, so it is set again before each call.
TEST_F(CommandsTest, FailedReceiveNeverReturnsAnEarlierReply) {
    auto camera = openFinal(1, 3);
    camera->temperatureWords = {1234, 80, 1};
    ASSERT_EQ(qzUsb_cmd_getTemperature(1), 1234);
    for (Failure f : {Failure::Error, Failure::Timeout, Failure::Short}) {
        camera->nextIn = f;
        EXPECT_EQ(qzUsb_cmd_getTemperature(1), 0);
        camera->nextIn = f;
        EXPECT_FALSE(qzUsb_cmd_getTECInPowerOK(1));
    }
    const std::string log = logText();
    EXPECT_NE(log.find("Error on Receiving Libusb Bulk Transfer: LIBUSB_ERROR_IO\n"), std::string::npos);
    EXPECT_NE(log.find("Error on Receiving Libusb Bulk Transfer: LIBUSB_ERROR_TIMEOUT\n"), std::string::npos);
    // The Short case answers with shortBytes, 2 by default, and the library logs that length.
    EXPECT_NE(log.find("RcvUSB - 2 bytes\n"), std::string::npos);

    // A failed send does not change nop's return value of 0; only the log shows the error.
    camera->nextOut = Failure::Error;
    EXPECT_EQ(qzUsb_cmd_nop(1), 0);
    EXPECT_NE(logText().find("Error on Sending Libusb Bulk Transfer: LIBUSB_ERROR_IO\n"), std::string::npos);
}

// Reading columns 10..12 of row 5 sends command 10 with the parameters 5, 0, 10, 12. The checksum
// is the 16-bit sum of every word before it.
TEST_F(CommandsTest, ScanLineCopiesAnEvenCountOrZerosWhenNothingCame) {
    auto camera = openFinal(1, 3);
    std::vector<std::uint16_t> pixels(8, 0xAAAA);
    qzUsb_cmd_rdScanLine(1, 5, 10, 12, pixels.data());
    EXPECT_EQ(camera->framesOf(10).at(0).words,
              (std::vector<std::uint16_t>{0x6663, 10, 16, 5, 0, 10, 12,
                                          static_cast<std::uint16_t>(0x6663 + 10 + 16 + 5 + 10 + 12)}));
    // Three columns come back as four words, an even count; the slots after them keep 0xAAAA.
    EXPECT_EQ(pixels, (std::vector<std::uint16_t>{1010, 1011, 1012, 1013, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA}));
    // When the receive fails, the same four slots are zeroed instead of keeping the previous
    // line's pixels.
    camera->nextIn = Failure::Error;
    qzUsb_cmd_rdScanLine(1, 5, 10, 12, pixels.data());
    EXPECT_EQ(pixels, (std::vector<std::uint16_t>{0, 0, 0, 0, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA}));
    qzUsb_cmd_rdScanLine(1, 5, 12, 10, pixels.data());  // last before first: nothing copied
    EXPECT_EQ(pixels[0], 0);
}

TEST_F(CommandsTest, StatePollSleepsTenMilliseconds) {
    auto camera = openFinal(1, 3);
    // With one busy poll, the first getState reports 1 and the second reports 0; each poll sleeps
    // 10000 µs.
    camera->busyPolls = 1;
    sleeps().clear();
    EXPECT_EQ(qzUsb_cmd_getState(1), 1);
    EXPECT_EQ(qzUsb_cmd_getState(1), 0);
    EXPECT_EQ(sleeps(), (std::vector<std::uint64_t>{10000, 10000}));
}

// The camera is entered in the database by hand, so opening it goes straight to the product-3
// register setup with no firmware load.
TEST_F(CommandsTest, OpeningAProductThreeCameraWritesTheDefaultRegisters) {
    auto camera = fu::plug(std::make_shared<FinalCamera>(3, 0x4321, false));
    camera->registers = {{0x5F, 0x0001}, {0x62, 0x0100}};
    gCamerasFound[0] = qzCamDbEntry{0x1887, 2, 3, 0x4321, nullptr};
    ASSERT_EQ(qzUsb_OpenCamera(1), 0);
    std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> seen;
    // Drops the three header words and the trailing checksum, keeping the command and its
    // parameters.
    for (const auto& f : camera->frames)
        seen.push_back({f.command(), {f.words.begin() + 3, f.words.end() - 1}});
    using P = std::pair<std::uint16_t, std::vector<std::uint16_t>>;
    // Registers 0x5F and 0x62 are read before they are written, and their set bits survive: 0x0001
    // becomes 0x8081 and 0x0100 becomes 0x0101. Registers 0x60, 0x61, 0x63 and 0x64 are written to
    // 8 without a read.
    const std::vector<P> expected = {
        P{4, {0x5F}},    P{3, {0x5F, 0x8081}}, P{4, {0x62}},    P{3, {0x62, 0x0101}},
        P{3, {0x60, 8}}, P{3, {0x61, 8}},      P{3, {0x63, 8}}, P{3, {0x64, 8}},
    };
    EXPECT_EQ(seen, expected);
    // The serial is the release 0x4321 in decimal: 4·4096 + 3·256 + 0x21 = 17185.
    EXPECT_NE(logText().find("Found Ombrit - SN17185\n"), std::string::npos);
    EXPECT_EQ(fu::claimedInterfaces(*camera), std::set<int>{0});
}

}  // namespace
}  // namespace narvotest
