// The debug log file: line format and time origins, the size cap, and files it must not touch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DebugLog.h"
#include "MorvTestSupport.h"
#include "zanttest/tempdir.h"

using namespace morvtest;
namespace ta = morv::test_access;

namespace {

constexpr uint64_t CLOCK_START_US = 1000ull * 1000000;  // a log origin of 0 would mean "not set"
// 104857600 bytes is 100 × 1024 × 1024.
constexpr off_t SIZE_LIMIT = 104857600;

class DebugLog : public ::testing::Test {
protected:
    // Each test runs on the virtual clock, with the log file placed in its own temporary folder.
    void SetUp() override {
        ta::useVirtualClock(CLOCK_START_US);
        ta::setLogPath(logFile());
    }
    std::string logFile() const { return dir_.file("morvudrv.log"); }
    std::string contents() const { return zanttest::TempDir::read(logFile()); }
    // Returns -1 when stat fails, which lets a test tell a missing path from an empty file.
    off_t sizeOf(const std::string& path) const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
    }
    // ftruncate sets the file's size without writing its bytes, so the limit tests need no 100 MiB
    // of data.
    void makeSparse(off_t size) const {
        const int fd = ::open(logFile().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    zanttest::TempDir dir_;
};

}  // namespace

TEST_F(DebugLog, LinesCarryTheSecondsSinceTheHandlesFirstLine) {
    morv::WriteLogLine("first");
    ta::advanceClock(1500000);
    morv::WriteLogLine("second");
    ta::advanceClock(1234567890);
    morv::WriteLogLine("later");
    // Each time is right-aligned with three decimals after "At t =", and every line ends in CR LF.
    EXPECT_EQ(contents(),
              "At t =    0.000: first\r\n"
              "At t =    1.500: second\r\n"
              "At t = 1236.060: later\r\n");
}

TEST_F(DebugLog, EachHandleStartsItsOwnOrigin) {
    morv::WriteLogLine("zero");
    ta::advanceClock(2000000);
    ta::selectHandle(1);
    morv::WriteLogLine("one");
    ta::advanceClock(1000000);
    ta::selectHandle(0);
    morv::WriteLogLine("zero again");
    EXPECT_EQ(contents(),
              "At t =    0.000: zero\r\n"
              "At t =    0.000: one\r\n"
              "At t =    3.000: zero again\r\n");
}

TEST_F(DebugLog, AFileAboveTheLimitIsEmptiedFirst) {
    makeSparse(SIZE_LIMIT + 1);
    morv::WriteLogLine("fresh");
    // The oversized file is emptied before the write, so only the new line remains.
    EXPECT_EQ(contents(), "At t =    0.000: fresh\r\n");
}

TEST_F(DebugLog, AFileExactlyAtTheLimitIsAppendedTo) {
    makeSparse(SIZE_LIMIT);
    morv::WriteLogLine("fresh");
    // The line "At t =    0.000: fresh\r\n" is 24 bytes, appended after the existing SIZE_LIMIT
    // bytes.
    EXPECT_EQ(sizeOf(logFile()),
              SIZE_LIMIT + static_cast<off_t>(std::string("At t =    0.000: fresh\r\n").size()));
}

TEST_F(DebugLog, LongTextsAreCutAt255Characters) {
    const std::string text(400, 'x');
    morv::WriteLogLine(text.c_str());
    morv::LogLine("%s", text.c_str());
    const std::string expected = "At t =    0.000: " + std::string(255, 'x') + "\r\n";
    // The plain and the formatted writer both cut the text to 255 characters.
    EXPECT_EQ(contents(), expected + expected);
}

TEST_F(DebugLog, NewFilesGetTheUsualMode) {
    // With umask 022 the new file must come out as 0644. The old mask is restored right after the
    // write.
    const mode_t old = ::umask(022);
    morv::WriteLogLine("x");
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DebugLog, AMissingFolderDropsTheLineButSetsTheOrigin) {
    ta::setLogPath(dir_.file("no-such-folder/morvudrv.log"));
    morv::WriteLogLine("lost");
    EXPECT_EQ(sizeOf(dir_.file("no-such-folder")), -1);
    // The folder is not created and the line is lost, but the origin is still set: 1000 s of start
    // time in microseconds / 1000 = 1000000 ms.
    EXPECT_EQ(current().logTimeOrigin, CLOCK_START_US / 1000);
}

TEST_F(DebugLog, ASymbolicLinkAtTheLogNameIsNotFollowed) {
    const std::string victim = dir_.write("victim.txt", "keep me\n");
    ASSERT_EQ(::symlink(victim.c_str(), logFile().c_str()), 0);
    morv::WriteLogLine("planted");
    EXPECT_EQ(zanttest::TempDir::read(victim), "keep me\n");
    EXPECT_EQ(current().logTimeOrigin, CLOCK_START_US / 1000);

    // Not even an oversized target is emptied through the link.
    const int fd = ::open(victim.c_str(), O_WRONLY);
    ASSERT_EQ(::ftruncate(fd, SIZE_LIMIT + 1), 0);
    ::close(fd);
    morv::WriteLogLine("planted");
    EXPECT_EQ(sizeOf(victim), SIZE_LIMIT + 1);
}

TEST_F(DebugLog, AFifoAtTheLogNameNeitherBlocksNorReceivesLines) {
    ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0);
    morv::WriteLogLine("nobody reads this");  // returns at once: no reader, no wait

    const int reader = ::open(logFile().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    morv::WriteLogLine("still not a log file");
    char byte = 0;
    // A read of 0 or -1 on the non-blocking reader means nothing arrived through the FIFO.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "no line went into the FIFO";
    ::close(reader);
}
