// Log channel: marker levels, the line header on a virtual clock, thread id, hex dump, limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "TYXLog.h"
#include "TyxTestSupport.h"
#include "zanttest/tempdir.h"

namespace {

using tyxtest::readFile;
using tyxtest::writeFile;

// Each test runs in its own home directory; marker() rewrites the marker file whose leading number
// sets the level, and messages() returns only the message part of lines tagged INT, so header
// fields never enter the comparisons.
class TYXLogTest : public ::testing::Test {
protected:
    // The file name is the constructor's marker name with a leading dot; rewriting it has no
    // effect until the next TestForLogging call reads it again.
    void marker(const std::string& content) { writeFile(home.home() + "/.LOGINTERFACETOFILE", content); }
    std::string logPath() const { return home.home() + "/TYXINTERFACELOG.TXT"; }
    std::vector<std::string> messages() const { return tyxtest::logMessages(logPath(), "INT"); }

    zanttest::ScopedHome home;
    tyxtest::ScopedSeams seams;
};

// Writes one line at each of levels 2, 3 and 6, tagged with the round, so the final list shows
// which levels passed in each round: under marker 2 only "a level 2" survives, while under marker
// 6 all three lines of round b do.
void writeLevels(TYXLog& log, const std::string& round) {
    log.Write(2, "%s level 2", round.c_str());
    log.Write(3, "%s level 3", round.c_str());
    log.Write(6, "%s level 6", round.c_str());
}

TEST_F(TYXLogTest, MarkerLevelSelectsLinesAndSwitchesChannel) {
    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    EXPECT_FALSE(log.LoggingEnabled());
    // The channel starts switched off, so this write is dropped, not held back, and never reaches
    // the file.
    log.Write(2, "before any test");

    marker("2\n");
    log.TestForLogging();
    EXPECT_TRUE(log.LoggingEnabled());
    EXPECT_EQ(log.LogLevel(), 2);
    writeLevels(log, "a");

    // Leading blanks are skipped and the text after the number is ignored, giving level 6.
    marker("  6 trailing text");
    log.TestForLogging();
    writeLevels(log, "b");

    // Level 0 both disables writing and closes the file, so round c adds nothing.
    marker("0");
    log.TestForLogging();
    EXPECT_FALSE(log.LoggingEnabled());
    EXPECT_FALSE(log.IsLogFileOpen());
    writeLevels(log, "c");

    marker("6");
    log.TestForLogging();
    ASSERT_TRUE(log.IsLogFileOpen());
    // Removing the marker while the file is open is enough: the next check switches the channel
    // off and round d is dropped.
    ASSERT_EQ(::unlink((home.home() + "/.LOGINTERFACETOFILE").c_str()), 0);
    log.TestForLogging();
    EXPECT_FALSE(log.LoggingEnabled());
    writeLevels(log, "d");

    // Text with no leading number reads as level 0, the same as an explicit 0.
    marker("no number");
    log.TestForLogging();
    EXPECT_FALSE(log.LoggingEnabled());
    EXPECT_EQ(log.LogLevel(), 0);

    // Round a ran under level 2, so its level 3 and 6 lines are missing; rounds c and d ran
    // switched off.
    EXPECT_EQ(messages(), (std::vector<std::string>{"a level 2", "b level 2", "b level 3", "b level 6"}));
}

TEST_F(TYXLogTest, MarkerThatIsAFifoLeavesChannelOffWithoutBlocking) {
    // A FIFO with no writer sits at the marker path; the test only finishes if the marker check
    // does not wait on it, and the channel must stay off.
    ASSERT_EQ(::mkfifo((home.home() + "/.LOGINTERFACETOFILE").c_str(), 0600), 0);
    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    log.TestForLogging();  // would block forever on a plain open for reading
    EXPECT_FALSE(log.LoggingEnabled());
}

TEST_F(TYXLogTest, LineHeaderCarriesUtcTimeDeltaAndProcessId) {
    tyxtest::VirtualClock clock;
    tyxtest::ScopedClock useClock(clock);
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 29;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 59;
    // Wall time is in microseconds: the timegm seconds times 1000000 plus 250000, a quarter second
    // into the last second of the day. The expected header below shows that second with its
    // millisecond field as 000.
    clock.setWall(static_cast<std::int64_t>(timegm(&when)) * 1000000 + 250000);

    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    marker("2");
    log.TestForLogging();
    // The first delta equals the 1234 µs advanced here and the second only the 7 µs since the
    // previous write, so the delta restarts at each write; both are padded to twelve digits.
    clock.advance(1234);
    log.Write(2, "%s", "hello");
    clock.advance(7);
    log.Write(2, "again");

    char pid[16];
    // The Thread field holds the process id padded to eight digits, so 4321 would appear as
    // 00004321.
    std::snprintf(pid, sizeof pid, "%08u", static_cast<unsigned>(::getpid()));
    const auto lines = tyxtest::lines(readFile(logPath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              std::string("2024-02-29,23:59:59.000,delta_usec:000000001234,Thread:") + pid + ",INT:hello");
    EXPECT_EQ(lines[1],
              std::string("2024-02-29,23:59:59.000,delta_usec:000000000007,Thread:") + pid + ",INT:again");
}

TEST_F(TYXLogTest, ThreadsOfOneProcessShowTheSameNumber) {
    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    marker("2");
    log.TestForLogging();
    log.Write(2, "main");
    // A second std::thread of the same process writes; its line must carry the same Thread field
    // as the main thread's.
    std::thread other([&] { log.Write(2, "other"); });
    other.join();
    const auto lines = tyxtest::lines(readFile(logPath()));
    ASSERT_EQ(lines.size(), 2u);
    // Cuts from "Thread:" up to, but not including, the next comma.
    auto thread = [](const std::string& line) {
        const auto at = line.find("Thread:");
        return line.substr(at, line.find(',', at) - at);
    };
    EXPECT_EQ(thread(lines[0]), thread(lines[1]));
}

TEST_F(TYXLogTest, HexDumpIsBoundedBySizeCountAndMax) {
    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    marker("6");
    log.TestForLogging();
    // Byte i holds i modulo 256, so the dumped text shows which offsets were printed.
    std::vector<std::uint8_t> bytes(400);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);

    // After the level come the data, its size, the count to dump and the maximum; 20 bytes print
    // as one line of 16 and one of 4, lowercase hex with a space after each byte.
    log.WriteBuffer(2, bytes.data(), 20, 20, 256);
    EXPECT_EQ(tyxtest::logMessages(logPath(), "INT"),
              (std::vector<std::string>{"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", "10 11 12 13 "}));

    // A count of zero or below writes nothing, and neither does level 7, which is above the
    // marker's 6, so the message count stays at 2.
    log.WriteBuffer(2, bytes.data(), 20, 0, 256);
    log.WriteBuffer(2, bytes.data(), 20, -5, 256);
    log.WriteBuffer(7, bytes.data(), 20, 20, 256);  // above the channel's level
    EXPECT_EQ(tyxtest::logMessages(logPath(), "INT").size(), 2u);

    // With size and count of 400 the maximum of 256 caps the dump at 16 lines of 16, the last
    // holding bytes f0 to ff.
    log.WriteBuffer(2, bytes.data(), 400, 400, 256);
    const auto all = tyxtest::logMessages(logPath(), "INT");
    ASSERT_EQ(all.size(), 2u + 16u);
    EXPECT_EQ(all.back(), "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff ");
}

TEST_F(TYXLogTest, LineBufferIsWrittenAsTextAndLongMessagesAreCut) {
    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    marker("2");
    log.TestForLogging();
    // Text placed in LineBuffer is logged by Write(level) with no formatting, so its percent
    // sequences come out literally.
    std::snprintf(log.LineBuffer(), TYXLog::LineBufferSize(), "%s", "100%s %n %x");
    log.Write(2);
    const std::string longText(3000, 'x');
    // A 3000-character message is cut to 1024 characters.
    log.Write(2, "%s", longText.c_str());
    const auto messages = this->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "100%s %n %x");
    EXPECT_EQ(messages[1], std::string(1024, 'x'));
}

TEST_F(TYXLogTest, WithoutHomeTheChannelStaysOff) {
    // With HOME unset and the password lookup finding nothing there is no directory for the marker
    // or the log, so TestForLogging leaves the channel off and Open returns false.
    zanttest::ScopedEnv noHome("HOME", std::nullopt);
    tyx::setPasswordHomeLookup([]() -> std::optional<std::string> { return std::nullopt; });
    TYXLog log("TYXINTERFACELOG.TXT", "LOGINTERFACETOFILE", "INT");
    log.TestForLogging();
    EXPECT_FALSE(log.LoggingEnabled());
    EXPECT_FALSE(log.Open());
}

}  // namespace
