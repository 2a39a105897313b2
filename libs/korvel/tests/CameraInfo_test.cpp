// Camera identity: generations, raw-id masks, and platform and model texts from the matrix.
#include "CameraInfo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "CaptureLog.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

// Each row pairs a firmware revision and a raw id with the expected masked id. The rows show a
// 0x7F mask below revision 100 and a 0x1FF mask from 100 to 1024. For example, {50, 0x1234} keeps
// 0x34 and {1, 0x80} keeps nothing.
TEST(CameraIdentity, RevisionsAndMasks) {
    const struct {
        uint16_t rev, raw, masked;
    } masks[] = {
        {50, 0x1234, 0x34}, {150, 0x1234, 0x34},  {150, 0x1FF, 0x1FF}, {50, 0x1FF, 0x7F},
        {99, 0xFFFF, 0x7F}, {100, 0xFFFF, 0x1FF}, {1, 0x80, 0},        {1024, 0x3FF, 0x1FF},
    };
    // The revision and raw id are streamed into the failure text so that a wrong row can be found
    // in the table.
    for (const auto& m : masks)
        EXPECT_EQ(CamModel::MaskRawId(m.rev, m.raw), m.masked) << m.rev << " " << m.raw;

    // The rows test the edges of each range. Revisions 1 to 99 count as good and Oska, 100 to 1024
    // count as good and second generation, and 0 and 1025 match none of the three.
    const struct {
        uint16_t rev;
        bool good, oska, gen2;
    } revisions[] = {
        {0, false, false, false}, {1, true, true, false},    {99, true, true, false},
        {100, true, false, true}, {1024, true, false, true}, {1025, false, false, false},
    };
    for (const auto& r : revisions) {
        EXPECT_EQ(CamModel::IsFirmwareRevGood(r.rev), r.good) << r.rev;
        EXPECT_EQ(CamModel::IsOska(r.rev), r.oska) << r.rev;
        EXPECT_EQ(CamModel::IsGen2Platform(r.rev), r.gen2) << r.rev;
    }
    // The no-op firmware revision is returned as text, not as a number.
    EXPECT_EQ(CamModel::GetNoOpFirmwareRev(), "0");

    // Revisions 0 and 1025 are outside the good range, so masking any raw id with them must throw.
    for (uint16_t bad : {0, 1025}) {
        // A new capture is made on each pass, so the single-line count below covers only this
        // revision's error.
        ScopedLogCapture capture;
        try {
            (void)CamModel::MaskRawId(bad, 1);
            // This line is reached only when MaskRawId returned instead of throwing.
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            const std::string tail = "):Invalid camera firmware revision = " + std::to_string(bad) + ":3";
            // An rfind at position 0 is a starts-with test. The message must open with the unit
            // prefix, then a line number, then the tail.
            EXPECT_EQ(text.rfind("libkorvel:CameraInfo(", 0), 0u) << text;
            EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
            // The failure must be logged exactly once, with the same text the exception carries.
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_EQ(capture.lines()[0].message, text);
        }
    }
}

// Text matching needs a known name at the very start and ignores anything after it. "OskaUX" gives
// OskaU and "Tarvik16" gives Tarvik. "Oska" alone, a cut-short "Tarvi", or a leading "x" all give
// Unknown.
TEST(CameraIdentity, PlatformTypeFromText) {
    const struct {
        const char* text;
        CamModel::PlatformType type;
    } cases[] = {
        {"OskaUX", CamModel::Platform_OskaU},    {"OskaE", CamModel::Platform_OskaE},
        {"Oska", CamModel::Platform_Unknown},    {"Tarvik16", CamModel::Platform_Tarvik},
        {"Quelm", CamModel::Platform_Quelm},     {"Dovik", CamModel::Platform_Dovik},
        {"OskaF", CamModel::Platform_OskaF},     {"Tevra", CamModel::Platform_Tevra},
        {"", CamModel::Platform_Unknown},        {"Tarvi", CamModel::Platform_Unknown},
        {"xTarvik", CamModel::Platform_Unknown},
    };
    // Wrapping the text in std::string chooses the text overload over the (id, ethernet) one.
    for (const auto& c : cases) EXPECT_EQ(CamModel::GetPlatformType(std::string(c.text)), c.type) << c.text;
}

// A temporary home with the sample configuration written into it supplies the matrix for these
// lookups. Id 52 maps to OskaU over USB and to OskaE over ethernet, while 300 gives OskaF on both
// transports.
TEST(CameraIdentity, PlatformAndModelFromTheMatrix) {
    zanttest::ScopedHome home;
    writeSampleConfig(home.prefix());
    const struct {
        uint16_t id;
        bool ethernet;
        const char* platform;
        CamModel::PlatformType type;
    } cases[] = {
        {52, false, "OskaU", CamModel::Platform_OskaU},  {52, true, "OskaE", CamModel::Platform_OskaE},
        {127, false, "OskaU", CamModel::Platform_OskaU}, {300, false, "OskaF", CamModel::Platform_OskaF},
        {300, true, "OskaF", CamModel::Platform_OskaF},  {270, true, "Tarvik", CamModel::Platform_Tarvik},
        {330, false, "Quelm", CamModel::Platform_Quelm}, {360, false, "Dovik", CamModel::Platform_Dovik},
        {412, false, "Tevra", CamModel::Platform_Tevra},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CamModel::GetPlatformStr(c.id, c.ethernet), c.platform) << c.id;
        EXPECT_EQ(CamModel::GetPlatformType(c.id, c.ethernet), c.type) << c.id;
    }
    EXPECT_EQ(CamModel::GetModelStr(330), "Quelm 8300");
    EXPECT_EQ(CamModel::GetModelStr(412), "Tevra 9000");
    // Id 9 has no platform or model, so both lookups throw instead of returning an empty text.
    EXPECT_THROW((void)CamModel::GetPlatformStr(9, false), std::runtime_error);
    EXPECT_THROW((void)CamModel::GetModelStr(9), std::runtime_error);
}

// Id 412 gets its platform without reading the matrix file, but its model text still needs that
// file. The error names the missing file's path under the temporary home.
TEST(CameraIdentity, TevraNeedsNoMatrixRow) {
    zanttest::ScopedHome home;  // no matrix at all
    EXPECT_EQ(CamModel::GetPlatformStr(412, false), "Tevra");
    EXPECT_EQ(CamModel::GetPlatformType(412, true), CamModel::Platform_Tevra);
    try {
        (void)CamModel::GetModelStr(412);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(isKorvelError(
            e.what(), "CameraInfo",
            "Failed to open file " + home.prefix() + "/Contents/Resources/Korvel/camera/kvnmatrix.txt", 3));
    }
}
