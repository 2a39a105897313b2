// Hot-pixel map: loading, saving, target index arithmetic and replacement inside the image only.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "HotPixelMap.h"
#include "TYXLog.h"
#include "TyxTestSupport.h"
#include "zanttest/tempdir.h"

namespace {

using tyxtest::countFileAccess;
using tyxtest::IniContent;
using tyxtest::parseIni;
using tyxtest::writeFile;

class HotPixelMapTest : public ::testing::Test {
protected:
    // The settings file in the test's home folder, which the map loads from and saves to.
    std::string configPath() const { return home.home() + "/.TYXConfig"; }
    // Writes the marker file the log checks and lets the log take it up, so Remap and
    // FindTargetPixelIndex write to the INT channel.
    std::unique_ptr<TYXLog> enabledLog() {
        writeFile(home.home() + "/.LOGINTERFACETOFILE", "2");
        auto log = std::make_unique<TYXLog>("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
        log->TestForLogging();
        return log;
    }
    // Messages logged on the INT channel, in order.
    std::vector<std::string> logged() const {
        return tyxtest::logMessages(home.home() + "/TYXINTERFACELOG.TXT", "INT");
    }

    // The exposure of the examples: binning 2 by 2, origin (10, 20), 100 by 50 binned pixels.
    static TYX_ExposureSettings_t exposure() {
        TYX_ExposureSettings_t s;
        s.BinFactorX = s.BinFactorY = 2;
        s.ColumnOffset = 10;
        s.RowOffset = 20;
        s.ColumnsToRead = 100;
        s.RowsToRead = 50;
        return s;
    }
    // A 1000 by 1000 sensor, so in these examples only an x or y of 1000 or more lies outside it.
    static TYX_DeviceDetails_t sensor() {
        TYX_DeviceDetails_t d;
        d.ArrayColumns = 1000;
        d.ArrayRows = 1000;
        return d;
    }

    zanttest::ScopedHome home;
    tyxtest::ScopedSeams seams;
};

TEST_F(HotPixelMapTest, LoadsEnableAndPairsUntilTheFirstGap) {
    // Enable is true for any nonzero number and false when missing or not a number. Pairs are read
    // as X0/Y0, X1/Y1 and so on; a missing key ends the list, even when a later pair is complete.
    // A pair with an unparseable or out-of-range value is skipped and reading goes on, which is
    // how the sixth case keeps only {5, 6}.
    const struct {
        const char* section;
        bool enable;
        std::vector<Pixel> pixels;
    } cases[] = {
        {"Enable=1\nX0=5\nY0=7\nX1=9\n", true, {{5, 7}}},
        {"Enable=5\nX0=-3\nY0=4\n", true, {{-3, 4}}},
        {"Enable=abc\nX0=1\nY0=2\n", false, {{1, 2}}},
        {"Enable=0\nX0=1\nY0=2\nX1=3\nY1=4\n", false, {{1, 2}, {3, 4}}},
        {"X0=1\nY0=2\n", false, {{1, 2}}},
        {"Enable=1\nX0=bad\nY0=2\nX1=3\nY1=99999999999\nX2=5\nY2=6\nX4=7\nY4=8\n", true, {{5, 6}}},
        {"Enable=1\nY0=2\nX1=3\nY1=4\n", true, {}},
    };
    for (const auto& c : cases) {
        // The SN8 section follows to show that only the section of the map's own serial is read.
        writeFile(configPath(), std::string("[SOFTWARE/TYX/Map/SN7/]\n") + c.section +
                                    "[SOFTWARE/TYX/Map/SN8/]\nEnable=1\nX0=0\nY0=0\n");
        const HotPixelMap map("SN7");
        EXPECT_EQ(map.Enable, c.enable) << c.section;
        EXPECT_EQ(map.GetPixels(), c.pixels) << c.section;
        EXPECT_EQ(map.SerialNumber, "SN7");
    }
    ASSERT_EQ(::unlink(configPath().c_str()), 0);
    const HotPixelMap none("SN7");
    EXPECT_FALSE(none.Enable);
    EXPECT_TRUE(none.Pixels.empty());
}

TEST_F(HotPixelMapTest, SaveReplacesTheSectionAndNamesAnUnnamedMapDefault) {
    HotPixelMap map;
    map.Enable = true;
    // Duplicates and negative values are saved as given, in order.
    map.SetPixels({{1, 2}, {-3, 4}, {1, 2}});
    EXPECT_TRUE(map.Save());
    EXPECT_EQ(map.SerialNumber, "Default");
    EXPECT_EQ(parseIni(configPath()), (IniContent{{"SOFTWARE/TYX/Map/Default/",
                                                   {{"Enable", "1"},
                                                    {"X0", "1"},
                                                    {"Y0", "2"},
                                                    {"X1", "-3"},
                                                    {"Y1", "4"},
                                                    {"X2", "1"},
                                                    {"Y2", "2"}}}}));

    // The second save writes the section anew: the old X and Y keys are gone, leaving only
    // Enable=0.
    map.SetPixels({});
    map.Enable = false;
    EXPECT_TRUE(map.Save());
    EXPECT_EQ(parseIni(configPath()), (IniContent{{"SOFTWARE/TYX/Map/Default/", {{"Enable", "0"}}}}));
}

TEST_F(HotPixelMapTest, DisabledMapKeepsItsPairsAndRemapsNothing) {
    writeFile(configPath(), "[SOFTWARE/TYX/Map/SN7/]\nEnable=0\nX0=25\nY0=45\n");
    HotPixelMap map("SN7");
    ASSERT_FALSE(map.Enable);
    ASSERT_EQ(map.Pixels.size(), 1u);

    auto log = enabledLog();
    std::vector<std::uint16_t> image(100 * 50, 7);
    // A disabled map leaves every pixel alone and logs nothing, not even the enabled notice.
    map.Remap(reinterpret_cast<std::uint8_t*>(image.data()), 0, exposure(), sensor(), 100, log.get());
    EXPECT_EQ(image, std::vector<std::uint16_t>(100 * 50, 7));
    EXPECT_TRUE(logged().empty());

    // Saving keeps the disabled map's pair.
    EXPECT_TRUE(map.Save());
    EXPECT_EQ(parseIni(configPath()),
              (IniContent{{"SOFTWARE/TYX/Map/SN7/", {{"Enable", "0"}, {"X0", "25"}, {"Y0", "45"}}}}));
}

// With binning 2 and origin (10, 20), the image starts at sensor (20, 40) and rows are 100
// two-byte pixels, 200 bytes. (25, 45) is binned pixel ((25 − 20) / 2, (45 − 40) / 2) = (2, 2), at
// byte 2 × 200 + 2 × 2 = 404, and (24, 44) rounds down to the same pixel. A gap of 6 makes rows
// 206 bytes, giving 416. (219, 139) is (99, 49), at byte 9998.
TEST_F(HotPixelMapTest, TargetIndexOfTheExamples) {
    auto log = enabledLog();
    const HotPixelMap map;
    const struct {
        Pixel p;
        int gap;
        bool found;
        std::int64_t index;
        const char* line;
    } cases[] = {
        {{25, 45}, 0, true, 404, "Remap pixel: x=25, y=45 at image index: 404"},
        {{24, 44}, 0, true, 404, "Remap pixel: x=24, y=44 at image index: 404"},
        {{25, 45}, 6, true, 2 * 206 + 4, "Remap pixel: x=25, y=45 at image index: 416"},
        {{20, 40}, 0, true, 0, "Remap pixel: x=20, y=40 at image index: 0"},
        {{219, 139}, 0, true, 49 * 200 + 198, "Remap pixel: x=219, y=139 at image index: 9998"},
        {{19, 45}, 0, false, -1, "Remap pixel: x=19, y=45 not in image area."},
        {{220, 45}, 0, false, -1, "Remap pixel: x=220, y=45 not in image area."},
        {{25, 140}, 0, false, -1, "Remap pixel: x=25, y=140 not in image area."},
        {{1000, 45}, 0, false, -1, "Remap pixel: x=1000, y=45 not in CCD imager area."},
        {{25, 1000}, 0, false, -1, "Remap pixel: x=25, y=1000 not in CCD imager area."},
        {{25, 45}, -2, false, -1, "Remap pixel: x=25, y=45 not in image area."},
    };
    std::vector<std::string> expectedLines;
    // x below 20, or a binned x or y reaching 100 or 50, is outside the image. An x or y of 1000
    // is reported as outside the sensor instead. A negative gap is refused, and index is -1
    // whenever nothing is found.
    for (const auto& c : cases) {
        std::int64_t index = -1;
        EXPECT_EQ(map.FindTargetPixelIndex(c.p, c.gap, exposure(), sensor(), log.get(), index), c.found)
            << c.line;
        EXPECT_EQ(index, c.index) << c.line;
        expectedLines.push_back(c.line);
    }
    // Each call logs exactly one line, in call order.
    EXPECT_EQ(logged(), expectedLines);
    std::int64_t index = -1;
    // A null log is accepted.
    EXPECT_TRUE(map.FindTargetPixelIndex({25, 45}, 0, exposure(), sensor(), nullptr, index));
}

TEST_F(HotPixelMapTest, RemapReplacesListedPixelsAndLogsEachStep) {
    HotPixelMap map;
    map.Enable = true;
    map.SetPixels({{25, 45}, {24, 44}, {19, 45}});
    std::vector<std::uint16_t> image(100 * 50, 7);
    auto log = enabledLog();
    // The fifth argument is the value written into each hit: 100 here, 0 in the guard test below.
    map.Remap(reinterpret_cast<std::uint8_t*>(image.data()), 0, exposure(), sensor(), 100, log.get());
    std::vector<std::uint16_t> expected(100 * 50, 7);
    // Byte index 404 is 16-bit element 202. Both (25, 45) and (24, 44) land there, so the second
    // one sees an old value of 100.
    expected[202] = 100;
    EXPECT_EQ(image, expected);
    // The enabled notice comes once; then each pixel logs its coordinates, its index or refusal,
    // and the old and new values.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "Hot Pixel Remap enabled.",
                            "Remap pixel: x=25, y=45",
                            "Remap pixel: x=25, y=45 at image index: 404",
                            "Remap pixel: x=25, y=45, old value: 7, new value: 100.",
                            "Remap pixel: x=24, y=44",
                            "Remap pixel: x=24, y=44 at image index: 404",
                            "Remap pixel: x=24, y=44, old value: 100, new value: 100.",
                            "Remap pixel: x=19, y=45",
                            "Remap pixel: x=19, y=45 not in image area.",
                        }));

    map.SetPixels({});
    map.Remap(reinterpret_cast<std::uint8_t*>(image.data()), 0, exposure(), sensor(), 5, nullptr);
    EXPECT_EQ(logged().back(), "Remap pixel: x=19, y=45 not in image area.");  // no log: nothing written
}

TEST_F(HotPixelMapTest, HostileGeometryNeverWritesOutsideTheImage) {
    // A small image inside guard areas; each case names a geometry that used to reach outside.
    constexpr std::size_t kGuard = 4096;
    // Starts from an 8 by 4 image at origin 0 with binning 1; each case changes only what it
    // names.
    auto with = [](auto change) {
        TYX_ExposureSettings_t s;
        s.BinFactorX = s.BinFactorY = 1;
        s.ColumnsToRead = 8;
        s.RowsToRead = 4;
        change(s);
        return s;
    };
    const struct {
        const char* what;
        TYX_ExposureSettings_t settings;
        int gap;
        std::vector<Pixel> pixels;
    } cases[] = {
        {"negative coordinates", with([](auto&) {}), 0, {{-1, 0}, {0, -1}, {-7, -3}, {-100000, 2}}},
        {"negative offsets",
         with([](auto& s) {
             s.ColumnOffset = -4;
             s.RowOffset = -2;
         }),
         0,
         {{0, 0}, {3, 1}, {-1, -1}}},
        {"negative offsets with binning",
         with([](auto& s) {
             s.BinFactorX = s.BinFactorY = 2;
             s.ColumnOffset = -1;
             s.RowOffset = -1;
         }),
         0,
         {{-1, -1}, {-2, 0}, {0, -2}}},
        {"offset times binning overflows 32 bits",
         with([](auto& s) {
             s.BinFactorX = s.BinFactorY = 4;
             // 4 × 2^30 = 2^32, beyond the 32-bit range.
             s.ColumnOffset = 1 << 30;
             s.RowOffset = 1 << 30;
         }),
         0,
         {{0, 0}, {5, 5}, {31, 15}}},
        {"size times binning overflows 32 bits",
         with([](auto& s) {
             s.BinFactorX = 3;
             // 3 × 0x2AAAAAAB = 0x80000001, above the largest 32-bit signed int.
             s.ColumnOffset = 0x2AAAAAAB;
         }),
         0,
         {{1, 1}, {7, 3}}},
        {"zero and negative binning",
         with([](auto& s) {
             s.BinFactorX = 0;
             s.BinFactorY = -1;
             s.ColumnOffset = -8;
             s.RowOffset = -4;
         }),
         0,
         {{0, 0}, {3, 2}}},
        {"negative sizes",
         with([](auto& s) {
             s.ColumnsToRead = -8;
             s.RowsToRead = -4;
             s.BinFactorX = s.BinFactorY = -1;
         }),
         0,
         {{0, 0}, {3, 2}, {-3, -2}}},
        {"negative row gap", with([](auto&) {}), -12, {{7, 3}, {0, 3}}},
    };
    TYX_DeviceDetails_t details;
    // The largest int for the sensor size, so the sensor check rejects nothing and the image
    // bounds alone must keep writes inside.
    details.ArrayColumns = 0x7FFFFFFF;
    details.ArrayRows = 0x7FFFFFFF;
    for (const auto& c : cases) {
        // The row stride is 8 two-byte pixels plus any positive gap; 4 such rows make the image.
        const std::size_t rowBytes = static_cast<std::size_t>(2 * 8 + (c.gap > 0 ? c.gap : 0));
        std::vector<std::uint8_t> buffer(kGuard + 4 * rowBytes + kGuard, 0xAB);
        std::uint8_t* image = buffer.data() + kGuard;
        HotPixelMap map;
        map.Enable = true;
        map.SetPixels(c.pixels);
        // Writes value 0 with a null log.
        map.Remap(image, c.gap, c.settings, details, 0, nullptr);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (i >= kGuard && i < buffer.size() - kGuard) continue;  // the image itself may be written
            ASSERT_EQ(buffer[i], 0xAB)
                << c.what << ": byte " << static_cast<long>(i) - static_cast<long>(kGuard);
        }
    }
    // The same guard with a geometry that does fit: only the pixel inside is written.
    std::vector<std::uint8_t> buffer(kGuard + 4 * 16 + kGuard, 0xAB);
    HotPixelMap map;
    map.Enable = true;
    // Only (7, 3) lies in the 8 by 4 image; (8, 3) and (7, 4) are one past its last column and
    // last row.
    map.SetPixels({{7, 3}, {8, 3}, {7, 4}});
    map.Remap(buffer.data() + kGuard, 0, with([](auto&) {}), details, 0, nullptr);
    // (7, 3) is byte 3 × 16 + 7 × 2 = 62, that is, bytes 14 and 15 of row 3.
    EXPECT_EQ(buffer[kGuard + 3 * 16 + 14], 0);
    EXPECT_EQ(buffer[kGuard + 3 * 16 + 15], 0);
    // Every other byte, guards and image alike, keeps 0xAB.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), static_cast<long>(buffer.size() - 2));
}

TEST_F(HotPixelMapTest, TenThousandPixelsRoundTripWithOneWriteAndOneRead) {
    std::vector<Pixel> pixels;
    for (int i = 0; i < 10000; ++i)
        pixels.push_back({(i * 7919) % 4096, (i * 104729) % 4096 - (i % 3 == 0 ? 5000 : 0)});
    int reads = 0;
    int writes = 0;
    // reads and writes count the settings file accesses checked after the save and after the load.
    countFileAccess(reads, writes);

    HotPixelMap map;
    map.SerialNumber = "SN10K";
    map.Enable = true;
    map.SetPixels(pixels);
    EXPECT_TRUE(map.Save());
    // Saving Enable and 20000 coordinate keys takes a single file write.
    EXPECT_EQ(writes, 1);

    reads = 0;
    const HotPixelMap loaded("SN10K");
    // Loading them back takes a single file read.
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(loaded.Enable);
    EXPECT_EQ(loaded.GetPixels(), pixels);
}

}  // namespace
