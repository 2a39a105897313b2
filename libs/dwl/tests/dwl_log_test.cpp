// The debug log's two sinks and levels, the tracked allocator's registry, and the devices'
// floating-point format.
#include <syslog.h>

#include <cmath>

#include "dwl_test_support.h"
#include "dwlbytes.h"

namespace dwltest {
namespace {

// Each case gives, for one set level, which of the message levels 1, 2 and 4 must print; a message
// prints when its level is at most the set level, so set 2 prints 1 and 2 but not 4, and set 0
// prints none.
TEST(DwlLog, StandardErrorPrintsLevelsUpToTheSetLevel) {
    const struct {
        long set;
        bool one, two, four;
    } cases[] = {
        {2, true, true, false}, {4, true, true, true}, {1, true, false, false}, {0, false, false, false}};
    for (const auto& c : cases) {
        // With a null host the messages go to standard error, as the captured text below shows.
        setdebuglevel(nullptr, c.set);
        // The capture starts after the level is set, so only the three messages below are in it.
        StderrCapture err;
        debug(1, "level %d", 1);
        debug(2, "level %d", 2);
        debug(4, "level %d", 4);
        const std::string out = err.text();
        EXPECT_EQ(contains(out, "libdwl: level 1\n"), c.one) << "set " << c.set;
        EXPECT_EQ(contains(out, "libdwl: level 2\n"), c.two) << "set " << c.set;
        EXPECT_EQ(contains(out, "libdwl: level 4\n"), c.four) << "set " << c.set;
        // Costly texts (the bytes of each transfer) are built only when they would print.
        EXPECT_EQ(dwl::debugWanted(1), c.one) << "set " << c.set;
        EXPECT_EQ(dwl::debugWanted(2), c.two) << "set " << c.set;
        EXPECT_EQ(dwl::debugWanted(4), c.four) << "set " << c.set;
        std::string expected;
        if (c.one) expected += "libdwl: level 1\n";
        if (c.two) expected += "libdwl: level 2\n";
        if (c.four) expected += "libdwl: level 4\n";
        // Comparing the whole text also checks that the messages come out in call order.
        EXPECT_EQ(out, expected);  // nothing else: one prefix, one newline each
    }
    // Back to 0 so that later tests start with a silent log.
    setdebuglevel(nullptr, 0);
}

TEST(DwlLog, SystemLogMasksByTheSetLevel) {
    static char host[] = "localhost";
    const struct {
        long set;
        bool info, warning, err;
    } cases[] = {{2, false, true, true}, {1, true, true, true}};
    for (const auto& c : cases) {
        setdebuglevel(host, c.set);
        // Passing 0 to setlogmask reads the current mask without changing it.
        const int mask = setlogmask(0);
        EXPECT_EQ((mask & LOG_MASK(LOG_INFO)) != 0, c.info) << "set " << c.set;
        EXPECT_EQ((mask & LOG_MASK(LOG_WARNING)) != 0, c.warning) << "set " << c.set;
        EXPECT_EQ((mask & LOG_MASK(LOG_ERR)) != 0, c.err) << "set " << c.set;
    }
    // The priority of each message level, and the mask of each set level.
    const int priorities[] = {0, LOG_INFO, LOG_WARNING, 0, LOG_ERR, 0, 0, LOG_DEBUG, 0};
    for (int level = 0; level <= 8; ++level) EXPECT_EQ(sysloglevel(level), priorities[level]) << level;
    // A mask of (1 << n) - 1 lets priorities 0 to n-1 through; set 2 gives 5, which covers
    // LOG_EMERG (0) to LOG_WARNING (4) and so drops LOG_INFO (6), as in the first case above; set
    // 7 gives 8 and adds LOG_DEBUG (7); levels without a priority give 1, which is LOG_EMERG
    // alone.
    const int counts[] = {1, 7, 5, 1, 4, 1, 1, 8, 1};
    for (int level = 0; level <= 8; ++level)
        EXPECT_EQ(dwl::syslogMaskFor(level), (1 << counts[level]) - 1) << level;
    setdebuglevel(host, 0);
}

TEST(DwlLog, LevelZeroWithASystemLogHostWritesNothing) {
    static char host[] = "localhost";
    setdebuglevel(host, 2);
    // Setting 2 first puts the system log in use, so level 0 is checked on a log that was active,
    // not on one never started.
    setdebuglevel(host, 0);
    StderrCapture err;  // the system log also copies to standard error while it is open
    debug(2, "must not appear");
    debug(4, "must not appear");
    EXPECT_EQ(err.text(), "");
}

TEST(DwlRegistry, GrowsByDoublingAndStartsAgainAfterFreeAll) {
    std::vector<void*> blocks;
    // 1024 blocks fill the first capacity exactly; the 1025th doubles it to 2048.
    for (int i = 0; i < 1024; ++i) blocks.push_back(xmalloc(8));
    EXPECT_EQ(dwl::registryStats().capacity, 1024);
    blocks.push_back(xmalloc(8));
    EXPECT_EQ(dwl::registryStats().capacity, 2048);
    EXPECT_EQ(dwl::registryStats().held, 1025);
    // xfree_all answers the number of blocks it released and drops the registry's storage, so the
    // next allocation starts again at 1024.
    EXPECT_EQ(xfree_all(), 1025);
    EXPECT_EQ(dwl::registryStats().capacity, 0);
    void* again = xmalloc(8);
    EXPECT_EQ(dwl::registryStats().capacity, 1024);
    xfree(again);
    EXPECT_EQ(dwl::registryStats().held, 0);
}

TEST(DwlRegistry, UnknownOrFreedPointersAreReportedNotFreed) {
    // Level 2 lets the invalid-pointer reports below reach standard error.
    setdebuglevel(nullptr, 2);
    int onStack = 0;
    void* block = xmalloc(16);
    xfree(block);
    StderrCapture err;
    xfree(&onStack);  // never handed out: freeing it would crash
    xfree(block);     // already released
    // An unknown pointer gets no new block from xrealloc, only a report and null.
    EXPECT_EQ(xrealloc(&onStack, 32), nullptr);
    const std::string out = err.text();
    char expected[64];
    // The expected text uses the same %p formatting, so the address matches as printed.
    std::snprintf(expected, sizeof expected, "libdwl: Invalid pointer not found: %p\n",
                  static_cast<void*>(&onStack));
    EXPECT_TRUE(contains(out, expected)) << out;
    std::snprintf(expected, sizeof expected, "libdwl: Invalid pointer not found: %p\n", block);
    EXPECT_TRUE(contains(out, expected)) << out;
    setdebuglevel(nullptr, 0);
}

TEST(DwlRegistry, FormattedAndCopiedTexts) {
    // Lengths just under, at and over 100; the result is the length without the terminator.
    for (int length : {99, 100, 250}) {
        char* text = nullptr;
        EXPECT_EQ(xasprintf(&text, "%s", std::string(static_cast<std::size_t>(length), 'x').c_str()), length);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), static_cast<std::size_t>(length));
        xfree(text);  // still entered after any resize
    }
    // xstrndup stops at the terminator or at the limit, whichever comes first: 1000 keeps all
    // seven letters, 3 keeps "foc".
    char* whole = xstrndup("focuser", 1000);
    EXPECT_STREQ(whole, "focuser");
    char* cut = xstrndup("focuser", 3);
    EXPECT_STREQ(cut, "foc");
    xfree(whole);
    xfree(cut);
    EXPECT_EQ(dwl::registryStats().held, 0);

    setdebuglevel(nullptr, 2);
    StderrCapture err;
    // With nothing held, xfree_all answers 0 and reports nothing, even at level 2.
    EXPECT_EQ(xfree_all(), 0);
    EXPECT_EQ(err.text(), "");
    setdebuglevel(nullptr, 0);
}

TEST(DwlBytes, FourByteFloats) {
    const struct {
        uint8_t bytes[4];
        double value;
    } cases[] = {
        {{0x00, 0x00, 0x80, 0x3F}, 1.0},  {{0x00, 0x00, 0x00, 0x00}, std::ldexp(1.0, -127)},
        {{0x00, 0x00, 0x00, 0xC0}, -2.0}, {{0x00, 0x00, 0x10, 0x41}, 9.0},
        {{0x00, 0x00, 0xC0, 0x3F}, 1.5},
    };
    // The bytes are little-endian single floats: 0x3F800000 is 1.0 and 0x41100000 is 9.0; a zero
    // exponent gets no special case, so all-zero bytes give 1.0 × 2^-127 rather than 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(dconvert(c.bytes), c.value);
}

}  // namespace
}  // namespace dwltest
