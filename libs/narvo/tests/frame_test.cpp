// Command frames as they go on the wire, and what each command records or answers.
#include <gtest/gtest.h>

#include "NarvoFrame.h"
#include "narvo_test_support.h"

namespace narvotest {
namespace {

class FrameTest : public NarvoTest {};

// The bytes of every bulk OUT transfer, in order.
std::vector<std::vector<std::uint8_t>> sentFrames() {
    std::vector<std::vector<std::uint8_t>> out;
    // Only bulk transfers to endpoint 0x02 count, so control transfers and IN reads are left out.
    for (const auto& t : fu::transfers())
        if (t.kind == fu::Transfer::Kind::Bulk && t.endpoint == 0x02) out.push_back(t.data);
    return out;
}

// The word 0x6663 becomes the bytes 0x63 0x66, low byte first, as in the literal frames below.
std::vector<std::uint8_t> words(std::initializer_list<std::uint16_t> ws) {
    return pixelBytes(ws);
}

// Camera 2 reads black columns, so its ROI goes out 16 columns wider: 1279 on the wire is 1295,
// while the library keeps 1279. Nop's checksum is 0x6663 + 0 + 8 = 0x666B.
TEST_F(FrameTest, CommandsSendTheirFramesByteForByte) {
    auto camera = openFinal(1, 3);
    openFinal(2, 3, 0x2000);
    gReadBlack[1] = 1;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"nop", [] { qzUsb_cmd_nop(1); }, {0x63, 0x66, 0x00, 0x00, 0x08, 0x00, 0x6B, 0x66}},
        {"setRegister",
         [] { qzUsb_cmd_setRegister(1, 0x5F, 0x8080); },
         {0x63, 0x66, 0x03, 0x00, 0x0C, 0x00, 0x5F, 0x00, 0x80, 0x80, 0x51, 0xE7}},
        {"setIntegrationTime", [] { qzUsb_cmd_setIntegrationTime(1, 0x12345); },
         words({0x6663, 5, 12, 0x0001, 0x2345, 0x89BA})},
        {"setRoi widened", [] { qzUsb_cmd_setRoi(2, 0, 0, 1279, 1023); },
         words(
             {0x6663, 12, 16, 0, 0, 1295, 1023, static_cast<std::uint16_t>(0x6663 + 12 + 16 + 1295 + 1023)})},
        {"pulseRelay masks", [] { qzUsb_cmd_pulseRelay(1, 2, 0xFFFF, 0x8001, 0x1FF); },
         words({0x6663, 16, 16, 2, 0x7FFF, 0x0001, 0x00FF,
                static_cast<std::uint16_t>(0x6663 + 16 + 16 + 2 + 0x7FFF + 1 + 0xFF)})},
        {"getRawFrame",
         [] {
             std::uint16_t px[4];
             qzUsb_cmd_getRawFrame(1, 2, 2, px);
         },
         words({0x6663, 20, 8, 0x667F})},
    };
    for (const Case& c : cases) {
        fu::clearTransfers();
        c.call();
        const auto sent = sentFrames();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0], c.bytes) << c.what;
    }
    // The library keeps the full 32-bit integration time and the ROI before widening.
    EXPECT_EQ(gCurrentIntegrationTime[0], 0x12345);
    EXPECT_EQ(gRoi_right[1], 1279);
}

// The third parameter is 0xFFFF for product 3 and 0 for product 7, so the checksums differ by one:
// 0xFFFF + 1 wraps to 0. The call also clears black reading and records the mode.
TEST_F(FrameTest, ReadModeThirdParameterFollowsTheProduct) {
    auto p3 = openFinal(1, 3);
    auto p7 = openFinal(2, 7, 0x2000);
    gReadBlack[0] = 1;
    qzUsb_cmd_setReadMode(1, 2, 4);
    qzUsb_cmd_setReadMode(2, 2, 4);
    const auto a = p3->framesOf(22).at(0), b = p7->framesOf(22).at(0);
    EXPECT_EQ(a.param(2), 0xFFFF);
    EXPECT_EQ(b.param(2), 0);
    EXPECT_EQ(static_cast<std::uint16_t>(a.words.back() + 1), b.words.back());
    EXPECT_TRUE(a.valid && b.valid);
    EXPECT_EQ(gReadBlack[0], 0);
    EXPECT_EQ(gDataXfrReadMode[0], 2);
}

// Property 5 only sets gProWantColNormalization to the given value and sends nothing. Any other
// property goes as command 32 with the property number as its first parameter.
TEST_F(FrameTest, PropertyFiveStaysInTheLibraryOthersAreSent) {
    auto camera = openFinal(1, 3);
    openFinal(2, 3, 0x2000);
    fu::clearTransfers();
    gProWantColNormalization = 1;
    qzUsb_cmd_setCameraProperty(2, 5, 0);
    EXPECT_EQ(gProWantColNormalization, 0);
    EXPECT_TRUE(sentFrames().empty());
    qzUsb_cmd_setCameraProperty(1, 4, 7);
    ASSERT_EQ(camera->framesOf(32).size(), 1u);
    EXPECT_EQ(camera->framesOf(32)[0].param(0), 4);
}

// On product 3, guider calls send nothing, record nothing and do not sleep. On product 7, 0x10002
// goes as parameters 1 and 2, and the state poll sleeps 10 s once.
TEST_F(FrameTest, GuiderCommandsOnlyForProductSeven) {
    auto p3 = openFinal(1, 3);
    auto p7 = openFinal(2, 7, 0x2000);
    p7->frames.clear();
    fu::clearTransfers();
    sleeps().clear();
    EXPECT_EQ(qzUsb_cmd_getGuiderState(1), 0);
    qzUsb_cmd_setGuiderIntegrationTime(1, 99);
    EXPECT_TRUE(sentFrames().empty());
    EXPECT_EQ(gCurrentGuiderIntegrationTime[0], 0);
    EXPECT_TRUE(sleeps().empty());

    qzUsb_cmd_setGuiderIntegrationTime(2, 0x10002);
    EXPECT_EQ(gCurrentGuiderIntegrationTime[1], 0x10002);
    qzUsb_cmd_getGuiderState(2);
    EXPECT_EQ(sleeps(), std::vector<std::uint64_t>{10000000});
    ASSERT_EQ(p7->frames.size(), 2u);
    EXPECT_EQ(p7->frames[0].param(0), 1);
    EXPECT_EQ(p7->frames[0].param(1), 2);
}

TEST_F(FrameTest, GettersReadTheirReplyWords) {
    auto camera = openFinal(1, 3);
    camera->temperatureWords = {0xFF38, 42, 1};
    camera->pedestal = 0x1234;
    camera->registers[0x70] = 0xBEEF;
    // The word 0xFF38 is -200 as a signed 16-bit value; it is returned as -200 and logged as -2.0
    // degrees.
    EXPECT_EQ(qzUsb_cmd_getTemperature(1), -200);
    EXPECT_NE(logText().find("     Got temperature - -2.0 degrees C\n"), std::string::npos);
    EXPECT_EQ(qzUsb_cmd_getTECPowerLevel(1), 42);
    EXPECT_TRUE(qzUsb_cmd_getTECInPowerOK(1));
    EXPECT_EQ(qzUsb_cmd_getBlackPedestal(1), 0x1234);
    EXPECT_EQ(qzUsb_cmd_getRegister(1, 0x70), 0xBEEF);
    qzUsb_cmd_setCameraOffset(1, 3);
    // After setting the offset, the slot holds the pedestal the camera reports (0x1234), not the
    // offset 3.
    EXPECT_EQ(gBlackPedestal[0], 0x1234);
}

TEST_F(FrameTest, ExportedChecksumSumsHeaderAndParameters) {
    qzUsbCommandFrame f{};
    f.words[0] = 0x6663;
    f.words[1] = 3;
    f.words[2] = 12;
    f.words[3] = 0x5F;
    f.words[4] = 0x8080;
    f.words[5] = 0x1111;  // not a parameter of a 12-byte frame
    // A 12-byte frame is six words, the last being the checksum, so words 0..4 are summed: 0x6663
    // + 3 + 12 + 0x5F + 0x8080 = 0xE751.
    EXPECT_EQ(qzUsb_GetUsbCmdCksum(&f), 0xE751);
    f.words[2] = 8;
    EXPECT_EQ(qzUsb_GetUsbCmdCksum(&f), 0x666B + 3);
    // An oversized length is capped at the frame's own words, and the sum is cut to 16 bits.
    f.words[2] = 0xFFFF;  // a length past the frame adds only the frame's own words
    std::uint32_t all = 0;
    for (std::uint16_t w : f.words) all += w;
    EXPECT_EQ(qzUsb_GetUsbCmdCksum(&f), static_cast<std::uint16_t>(all));
}

}  // namespace
}  // namespace narvotest
