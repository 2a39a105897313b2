// The diagnostic log: switch, time stamp, size limit and the folders it needs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "narvo_test_support.h"

namespace narvotest {
namespace {

class LogTest : public NarvoTest {};

// stat succeeds only if the path exists.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST_F(LogTest, SwitchedOffNoFileIsCreatedOrTouched) {
    std::remove(logPath().c_str());
    // With logging off, neither a log call nor a camera command may create the file.
    qzUsb_setLogging(0);
    Ombrit_Log("hidden\n");
    qzUsb_cmd_nop(1);
    EXPECT_FALSE(exists(logPath()));
    qzUsb_setLogging(1);
    Ombrit_Log("shown\n");
    // Text follows the time stamp and "- ".
    EXPECT_NE(logText().find("- shown\n"), std::string::npos);
}

TEST_F(LogTest, LineStartsWithDayMonthWeekYearTimeAndHundredths) {
    zanttest::ScopedEnv tz("TZ", std::string("UTC"));
    tzset();
    std::remove(logPath().c_str());
    setNow(timeval{1609664707, 123456});  // 2021-01-03 09:05:07.123456 UTC: ISO week year 2020
    Ombrit_Log("hello\n");
    // 123456 microseconds show as hundredths, truncated to .12.
    EXPECT_EQ(logText(), " 3 Jan 2020 09:05:07.12 - hello\n");
}

TEST_F(LogTest, FileAboveTheLimitIsEmptiedFirst) {
    struct Case {
        long size;
        bool emptied;
    } cases[] = {{8000001, true}, {8000000, false}};
    for (const Case& c : cases) {
        { std::ofstream(logPath(), std::ios::trunc) << std::string(static_cast<std::size_t>(c.size), 'x'); }
        Ombrit_Log("next\n");
        const std::string text = logText();
        const std::size_t line = std::string(" 3 Jan 2020 09:05:07.12 - next\n").size();
        EXPECT_EQ(text.size(), c.emptied ? line : static_cast<std::size_t>(c.size) + line) << c.size;
    }
}

TEST_F(LogTest, TextIsCutAt199CharactersWithItsDash) {
    std::remove(logPath().c_str());
    Ombrit_Log(std::string(500, 'a').c_str());
    const std::string text = logText();
    const std::size_t dash = text.find("- ");
    ASSERT_NE(dash, std::string::npos);
    // From the dash on, 500 characters are cut to 199.
    EXPECT_EQ(text.size() - dash, 199u);
}

TEST_F(LogTest, MissingFolderOrHomeLogsNothingAndCameraKeepsWorking) {
    auto camera = openFinal(1, 3);
    ::rmdir((home.home() + "/.zant").c_str());
    std::remove(logPath().c_str());
    ::rmdir((home.home() + "/.zant").c_str());
    testing::internal::CaptureStderr();
    // The command still succeeds without a log folder, and the folder is not made again.
    EXPECT_EQ(qzUsb_cmd_nop(1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error opening Ombrit log file ("), std::string::npos);
    EXPECT_FALSE(exists(home.home() + "/.zant"));
    EXPECT_EQ(camera->framesOf(0).size(), 1u);

    // With HOME unset nothing is logged or reported, and no "(null)" path is created.
    zanttest::ScopedEnv noHome("HOME", std::nullopt);
    testing::internal::CaptureStderr();
    Ombrit_Log("nowhere\n");
    EXPECT_EQ(haveOmbritLogFile(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists("(null)"));
}

}  // namespace
}  // namespace narvotest
