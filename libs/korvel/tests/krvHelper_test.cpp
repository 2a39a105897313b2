// Messages, the throw helper, the logger and its system-log sink, size checks, LED codes,
// the comparison helper and the configuration folder.
#include "krvHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "CaptureLog.h"
#include "FakeSyslog.h"
#include "KrvLogger.h"
#include "KrvTestUtil.h"
#include "VirtualClock.h"
#include "zanttest/tempdir.h"

using krvtest::ScopedLogCapture;

using krvtest::endsWith;
using krvtest::thrownText;

// The format is "libkorvel:" + unit + "(" + line + "):" + text. When a kind is given, ":" + its
// number is appended: Connect gives 0 and BadArgument gives 6.
TEST(KrvHelperMessages, FormatUnitLineMessageAndKind) {
    EXPECT_EQ(krvHelper::mkMsg("U", "abc", 7), "libkorvel:U(7):abc");
    EXPECT_EQ(krvHelper::mkMsg("U", "abc", 7, Krv::ErrorType_Connect), "libkorvel:U(7):abc:0");
    EXPECT_EQ(krvHelper::mkMsg("CameraIo", "x", 279, Krv::ErrorType_BadArgument),
              "libkorvel:CameraIo(279):x:6");
}

TEST(KrvHelperThrow, ThrownTextIsTheLoggedErrorText) {
    // The capture's default threshold is 0.
    ScopedLogCapture capture;  // threshold 0: only level-0 lines arrive
    // The thrown text is logged exactly once, as an "error" line with the same text.
    const std::string text = thrownText(
        [] { krvHelper::throwRuntimeException("Unit", "it broke", 42, Krv::ErrorType_CameraFault); });
    EXPECT_EQ(text, "libkorvel:Unit(42):it broke:2");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].type, "error");
    EXPECT_EQ(capture.lines()[0].message, text);
}

TEST(KrvHelperThrow, StandardExceptionsLeaveAsTheLibrarysError) {
    ScopedLogCapture log;
    // Inside a catch block, RethrowAsKorvelError wraps the caught exception's what() text with the
    // given unit, line and kind. Transfer gives 1.
    const auto rethrown = [](auto error) {
        return thrownText([&] {
            try {
                throw error;
            } catch (const std::exception&) {
                krvHelper::RethrowAsKorvelError("Unit", 7, Krv::ErrorType_Transfer);
            }
        });
    };
    EXPECT_EQ(rethrown(std::out_of_range("vector::_M_range_check")),
              "libkorvel:Unit(7):vector::_M_range_check:1");
    EXPECT_EQ(rethrown(std::runtime_error("Failed to open file x")),
              "libkorvel:Unit(7):Failed to open file x:1");
    EXPECT_EQ(rethrown(std::bad_alloc()), "libkorvel:Unit(7):std::bad_alloc:1");
    // Each of the three wrapped errors produces one log line.
    ASSERT_EQ(log.lines().size(), 3u);  // each logged as it is raised
    // The library's own error passes unchanged and is not logged again.
    EXPECT_EQ(rethrown(std::runtime_error("libkorvel:Other(3):text:4")), "libkorvel:Other(3):text:4");
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST(KrvHelperThrow, FailingSinkIsNotedInTheError) {
    ScopedLogCapture capture;
    // When the sink throws, the thrown error gets "\nLogging Exception: " plus the sink's failure
    // text appended.
    capture.sink().failWith = "disk";
    const std::string text =
        thrownText([] { krvHelper::throwRuntimeException("Unit", "m", 1, Krv::ErrorType_Transfer); });
    EXPECT_EQ(text, "libkorvel:Unit(1):m:1\nLogging Exception: disk");
}

// The "libkorvel:" prefix is added only when the whole prefix is not already present. The partial
// "libkorve" still gets the prefix, and empty text becomes the bare prefix.
TEST(KrvLoggerWrite, PrefixIsAddedOnce) {
    const struct {
        const char* message;
        const char* written;
    } cases[] = {
        {"libkorvel:x", "libkorvel:x"},
        {"x", "libkorvel:x"},
        {"libkorve", "libkorvel:libkorve"},
        {"", "libkorvel:"},
    };
    for (const auto& c : cases) {
        ScopedLogCapture capture;
        KrvLogger::Instance().Write(KrvLogger::Level_Normal, "warn", c.message);
        ASSERT_EQ(capture.lines().size(), 1u) << c.message;
        EXPECT_EQ(capture.lines()[0].message, c.written);
        EXPECT_EQ(capture.lines()[0].type, "warn");
    }
}

TEST(LoggerSyslogWrite, TypeSelectsPriorityAndTextIsNeverAFormat) {
    const struct {
        const char* type;
        int priority;
    } cases[] = {
        {"error", 3}, {"fatal", 3}, {"", 3}, {"warn", 4}, {"warning", 4}, {"info", 6}, {"warn info", 6},
    };
    LoggerSyslog sink;
    for (const auto& c : cases) {
        krvtest::clearSyslogCalls();
        // The message is always passed as the argument of a "%s" format, so "%s" and "%n" inside
        // it are never interpreted.
        sink.Write(c.type, "50%s%n");
        const auto calls = krvtest::syslogCalls();
        ASSERT_EQ(calls.size(), 1u) << c.type;
        EXPECT_EQ(calls[0].priority, c.priority) << c.type;
        EXPECT_EQ(calls[0].format, "%s");
        EXPECT_EQ(calls[0].text, "50%s%n");
    }
}

// With no capture installed, messages go to the system log: a warning at priority 4 and an error
// at priority 3.
TEST(KrvLoggerWrite, DefaultSinkIsTheSystemLog) {
    krvtest::clearSyslogCalls();
    krvHelper::LogWarningMsg("Unit", "careful", 3);
    krvHelper::LogErrorMsg("Unit", "bad", 4);
    const auto calls = krvtest::syslogCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].priority, 4);
    EXPECT_EQ(calls[0].text, "libkorvel:Unit(3):careful");
    EXPECT_EQ(calls[1].priority, 3);
    EXPECT_EQ(calls[1].text, "libkorvel:Unit(4):bad");
}

// At the default threshold, both detail and verbose messages are dropped.
TEST(KrvLoggerThreshold, DefaultWritesOnlyLevelZero) {
    krvtest::clearSyslogCalls();
    EXPECT_FALSE(KrvLogger::Instance().IsLevelVerbose());
    KrvLogger::Instance().Write(KrvLogger::Level_Detail, "info", "detail");
    krvHelper::LogVerboseMsg("Unit", "verbose", 5, "info");
    EXPECT_TRUE(krvtest::syslogCalls().empty());
}

TEST(KrvLoggerThreshold, VerboseThresholdLetsVerboseMessagesThrough) {
    // Raising the threshold to verbose lets LogVerboseMsg through, keeping its type.
    ScopedLogCapture capture(KrvLogger::Level_Verbose);
    EXPECT_TRUE(KrvLogger::Instance().IsLevelVerbose());
    krvHelper::LogVerboseMsg("Unit", "verbose", 5, "info");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "libkorvel:Unit(5):verbose");
    EXPECT_EQ(capture.lines()[0].type, "info");
}

TEST(KrvHelperSizes, NarrowOrThrowKindSix) {
    // 2^32, one past the largest uint32.
    const size_t big32 = size_t{1} << 32;
    EXPECT_EQ(krvHelper::SizeT2Uint8(255), 255);
    EXPECT_EQ(krvHelper::SizeT2Uint16(65535), 65535);
    EXPECT_EQ(krvHelper::SizeT2Int32(2147483647), 2147483647);
    EXPECT_EQ(krvHelper::SizeT2Uint32(big32 - 1), 4294967295u);
    EXPECT_EQ(krvHelper::OsInt2Int32(-5), -5);

    // Each helper returns its value when it fits. One past the limit throws kind 6, with a "<name>
    // conversion failed size = N" text logged once.
    const struct {
        std::function<void()> call;
        std::string message;
    } failures[] = {
        {[] { (void)krvHelper::SizeT2Uint8(256); }, "SizeT2Uint8 conversion failed size = 256"},
        {[] { (void)krvHelper::SizeT2Uint16(65536); }, "SizeT2Uint16 conversion failed size = 65536"},
        {[] { (void)krvHelper::SizeT2Int32(2147483648u); },
         "SizeT2Int32 conversion failed size = 2147483648"},
        {[big32] { (void)krvHelper::SizeT2Uint32(big32); },
         "SizeT2Uint32 conversion failed size = 4294967296"},
    };
    for (const auto& f : failures) {
        ScopedLogCapture capture;
        const std::string text = thrownText(f.call);
        // The line number is not fixed, so only the unit prefix and the ending are checked.
        EXPECT_EQ(text.rfind("libkorvel:krvHelper(", 0), 0u) << text;
        EXPECT_NE(text.find("):" + f.message + ":6"), std::string::npos) << text;
        EXPECT_TRUE(endsWith(text, f.message + ":6")) << text;
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].message, text);
    }
}

TEST(KrvHelperLedState, CodesZeroToSevenPass) {
    // Codes 0 through 7 map to LED states. Code 8 throws kind 6.
    EXPECT_EQ(krvHelper::ConvertUShort2KvnLedState(0), Krv::LedState_0);
    EXPECT_EQ(krvHelper::ConvertUShort2KvnLedState(7), Krv::LedState_7);
    ScopedLogCapture capture;
    const std::string text = thrownText([] { (void)krvHelper::ConvertUShort2KvnLedState(8); });
    EXPECT_EQ(text.rfind("libkorvel:krvHelper(", 0), 0u);
    EXPECT_TRUE(endsWith(text, "):Undefine led state: 8:6")) << text;
}

TEST(KrvHelperIsEqual, ToleranceRelativeToFirstArgument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double a, b;
        bool equal;
    } cases[] = {
        {100.0, 100.00005, true},   {100.0, 100.001, false}, {0.0, 1e-300, false}, {0.0, 0.0, true},
        {-100.0, -100.00005, true}, {1e-300, 0.0, false},    {nan, 1.0, false},    {1.0, nan, false},
    };
    for (const auto& c : cases) EXPECT_EQ(krvHelper::IsEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(KrvHelperFolders, ConfigurationFolderFromPrefix) {
    const struct {
        std::optional<std::string> prefix;
        std::string dir;
    } cases[] = {
        {"/opt/z", "/opt/z/Contents/Resources/Korvel/"},
        {std::nullopt, "/usr/local/lib/zant/Korvel/"},
        {"", "/Contents/Resources/Korvel/"},
        {"C:\\zant", "C:/zant/Contents/Resources/Korvel/"},
    };
    for (const auto& c : cases) {
        zanttest::ScopedEnv env("ZANTPREFIX", c.prefix);
        EXPECT_EQ(krvHelper::GetCfgDir(), c.dir);
        EXPECT_EQ(krvHelper::GetCamCfgDir(), c.dir + "camera/");
        EXPECT_EQ(krvHelper::GetCamCfgDir() + krvHelper::GetCfgFileName(), c.dir + "camera/kvnmatrix.txt");
    }
}

// Milliseconds times 1000 must reach the clock exactly. The largest unsigned value, 4294967295 ms,
// must become 4294967295000 µs without 32-bit overflow.
TEST(KrvHelperSleep, MillisecondsBecomeExactMicroseconds) {
    const struct {
        unsigned int ms;
        uint64_t us;
    } cases[] = {{0, 0}, {10, 10000}, {5000, 5000000}, {4294967295u, 4294967295000ull}};
    for (const auto& c : cases) {
        // A fresh clock for each case, so slept() counts only that case's sleep.
        krvtest::VirtualClock clock;
        krvHelper::KorvelSleep(c.ms);
        EXPECT_EQ(clock.slept(), c.us) << c.ms;
    }
}
