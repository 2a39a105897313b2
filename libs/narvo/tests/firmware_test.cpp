// Firmware loaders: controller image checks and load, S-record checks, revision search.
#include <gtest/gtest.h>

#include "NarvoFirmware.h"
#include "narvo_test_support.h"

namespace narvotest {
namespace {

// Enters the camera as raw, with final product 0 and release 0x0101, so opening it loads the
// controller image and then the S-records.
class FirmwareTest : public NarvoTest {
protected:
    // A raw camera entered as a caller would, opened (which loads both images).
    std::shared_ptr<RawCamera> openRaw(std::uint16_t rawProduct, int* result) {
        auto raw = fu::plug(std::make_shared<RawCamera>(0x0101, rawProduct));
        gCamerasFound[0] = qzCamDbEntry{0x1887, rawProduct, 0, 0x0101, nullptr};
        *result = qzUsb_OpenCamera(1);
        return raw;
    }
    // A fresh library and an empty bus for the next case of a table.
    void restart() {
        // Closing, resetting the bus and starting again gives each table case an empty database.
        // Removing the log makes the searches see only the new case.
        qzUsb_close();
        fu::reset();
        qzUsb_init();
        std::remove(logPath().c_str());
    }
};

// Drops the last character, the line end that srecLine appends.
std::string noEol(const std::string& s) {
    return s.substr(0, s.size() - 1);
}

// With revisions 16..18 the latest is 18, yet the camera is sent revision 16's image. Without
// revision 16 the search gives -1 and nothing is sent, but the open still returns 0.
TEST_F(FirmwareTest, SoftProcessorImageFollowsTheRevisionSeries) {
    struct Case {
        std::vector<int> revisions;
        int latest;
    } cases[] = {{{16, 17, 18}, 18}, {{17, 18}, -1}};
    for (const Case& c : cases) {
        // Removes the previous case's revision files so that only this case's files exist.
        for (int r = 16; r <= 18; ++r)
            std::remove((firmwareDir() + "/narvo_rev" + std::to_string(r) + "_intel.srec").c_str());
        writeFirmware("narvo_usb.hex", controllerImage());
        for (int r : c.revisions)
            writeFirmware("narvo_rev" + std::to_string(r) + "_intel.srec",
                          srecImage(2, static_cast<std::uint8_t>(r)));
        EXPECT_EQ(GetLatestSrecFileRevNumber(), c.latest);
        restart();
        int result = 0;
        auto raw = openRaw(2, &result);
        EXPECT_EQ(result, 0);
        ASSERT_TRUE(raw->final);
        const std::string log = logText();
        if (c.latest > 0) {
            EXPECT_NE(
                log.find("  Most recent SREC file is - \"" + firmwareDir() + "/narvo_rev18_intel.srec\"\n"),
                std::string::npos);
            EXPECT_EQ(raw->final->srecText, srecImage(2, 16));
        } else {
            EXPECT_NE(log.find("  Could not find an SREC file\n"), std::string::npos);
            EXPECT_NE(log.find("Error opening SrecFile!\n"), std::string::npos);
            EXPECT_EQ(raw->final->srecText, "");
        }
    }
}

// Raw product 6 loads its own file directly, comes back as product 7, and never runs the revision
// search.
TEST_F(FirmwareTest, RawProductSixGetsItsOwnImageWithoutSearch) {
    writeFirmware("narvo_usb.hex", controllerImage());
    // A record longer than 99 characters goes out in pieces of the loader's 100-byte buffer.
    const std::string p6 = srecLine('0', 0, {'p', '6'}) +
                           srecLine('3', 0x00010000, std::vector<std::uint8_t>(60, 0x66)) +
                           srecLine('7', 0, {});
    writeFirmware("narvo_p6_rev1_intel.srec", p6);
    writeFirmware("narvo_rev16_intel.srec", srecImage(1, 16));
    int result = -1;
    auto raw = openRaw(6, &result);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(raw->final);
    EXPECT_EQ(raw->final->descriptor.idProduct, 7);
    EXPECT_EQ(gCamerasFound[0].camFinalProduct, 7);
    EXPECT_EQ(raw->final->srecText, p6);
    EXPECT_TRUE(raw->final->srecDone);
    int pieces = 0;
    for (const auto& t : fu::transfers()) pieces += t.kind == fu::Transfer::Kind::Bulk && t.endpoint == 0x02;
    // The S3 record has 2 + 2 + 8 + 120 + 2 = 134 characters and goes in two pieces; the S0 and S7
    // records go in one each, four bulk OUT transfers in all.
    EXPECT_EQ(pieces, 4);
    int lineSleeps = 0;
    for (auto us : sleeps()) lineSleeps += us == 100;
    EXPECT_EQ(lineSleeps, 4);
    EXPECT_EQ(logText().find("GetLatestSrecFileRevNumber"), std::string::npos);
}

// An image without an end record is still written in full. Five control writes hold the CPU, load
// 0x0000 and then 16 bytes at 0x0700, and release the CPU.
TEST_F(FirmwareTest, HexWithoutEndRecordLoadsToTheEndAndReleasesTheCpu) {
    writeFirmware("narvo_usb.hex", controllerImage(false));
    int result = -1;
    auto raw = openRaw(2, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(raw->writes.size(), 5u);
    EXPECT_EQ(raw->writes.back().wValue, 0xE600);
    EXPECT_EQ(raw->cpuWrites, (std::vector<std::uint16_t>{1, 0}));
    EXPECT_EQ(raw->writes[1].wValue, 0x0000);
    EXPECT_EQ(raw->writes[3].wValue, 0x0700);
    EXPECT_EQ(raw->writes[3].wLength, 16);
}

// Each bad image must fail the open with no control write at all, so the CPU is never held, and
// the log must name the fault.
TEST_F(FirmwareTest, BadControllerImagesAreRefusedBeforeTheCpuIsHeld) {
    std::string badChecksum = hexLine(0, 0x0200, {1, 2, 3});
    // Flips the last checksum digit between '0' and '1', so it always differs from the correct
    // one.
    badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
    const std::vector<std::uint8_t> seventeen(17, 0xAB);
    struct Case {
        std::string image;
        std::string logged;
    } cases[] = {
        {hexLine(0, 0x0000, {1}) + hexLine(0, 0x0010, seventeen) + hexLine(1, 0, {}),
         "length is more than can fit 17, 16\n"},
        {hexLine(0, 0x0000, {1}) + hexLine(0, 0x0010, {2}) + badChecksum + hexLine(1, 0, {}),
         "Checksum error in \"" + firmwareDir() + "/narvo_usb.hex\" at line 3\n"},
        {hexLine(0, 0x0000, {1}) + "x" + hexLine(1, 0, {}), "Line does not start with colon (120)\n"},
        {":1000ZZ00\n", "Could not read line preamble 58\n"},
        {":0400000001\n", "Line finished at wrong time 1, 4\n"},
        {":00000001", "Check not found\n"},
    };
    for (const Case& c : cases) {
        writeFirmware("narvo_usb.hex", c.image);
        restart();
        int result = 0;
        auto raw = openRaw(2, &result);
        EXPECT_EQ(result, -1) << c.logged;
        EXPECT_TRUE(raw->writes.empty()) << c.logged;
        // On failure the whole log is printed, to show which message came instead.
        EXPECT_NE(logText().find(c.logged), std::string::npos) << c.logged << logText();
        EXPECT_EQ(gCamerasFound[0].camHandle, nullptr);
        EXPECT_EQ(fu::counters().openHandles, 0);
    }
    // The camera can be tried again once the file is right.
    writeFirmware("narvo_usb.hex", controllerImage());
    writeFirmware("narvo_rev16_intel.srec", srecImage(1, 16));
    EXPECT_EQ(qzUsb_OpenCamera(1), 0);
}

// With no controller image file, the open fails before any RAM write.
TEST_F(FirmwareTest, MissingControllerImageFailsTheOpen) {
    int result = 0;
    auto raw = openRaw(2, &result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(raw->writes.empty());
    EXPECT_NE(logText().find("DownloadToAnchorDevice could not open file.\n"), std::string::npos);
    EXPECT_NE(logText().find("unable to download to device: ffffffff\n"), std::string::npos);
}

TEST_F(FirmwareTest, DamagedSoftProcessorImageIsNotSent) {
    writeFirmware("narvo_usb.hex", controllerImage());
    std::string bad = srecImage(3, 16);
    bad[bad.find("S1") + 10] = 'G';
    writeFirmware("narvo_rev16_intel.srec", bad);
    int result = -1;
    auto raw = openRaw(2, &result);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(raw->final);
    EXPECT_EQ(raw->final->srecText, "");
    EXPECT_NE(logText().find("Bad S-record in \"" + firmwareDir() + "/narvo_rev16_intel.srec\" at line 2\n"),
              std::string::npos);
    EXPECT_NE(logText().find("Error opening SrecFile!\n"), std::string::npos);
}

// srecLineValid takes a line without its line end and checks the type, the byte count, the hex
// digits, the even length and the checksum.
TEST(SrecLine, RecordsAreCheckedWhole) {
    const std::string good = srecLine('1', 0x1234, {1, 2, 3});
    const std::string line = noEol(good);
    struct Case {
        std::string line;
        bool valid;
    } cases[] = {
        {line, true},
        {noEol(srecLine('3', 0x12345678, {9})), true},
        {noEol(srecLine('9', 0, {})), true},
        {"S4" + line.substr(2), false},                      // reserved type
        {"X1" + line.substr(2), false},                      // not an S-record
        {line.substr(0, line.size() - 1) + "0", false},      // checksum
        {line.substr(0, 2) + "07" + line.substr(4), false},  // byte count
        {line.substr(0, 6) + "g" + line.substr(7), false},   // digit
        {line.substr(0, line.size() - 1), false},            // odd length
        {"S1", false},
        {"S1020000", false},  // count too short for the address
    };
    for (const Case& c : cases) EXPECT_EQ(narvo::srecLineValid(c.line), c.valid) << c.line;
}

}  // namespace
}  // namespace narvotest
