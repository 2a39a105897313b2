// Utility routines: pixel lines, BCD scaling, thermistor curves, clocks, copies and the cycle count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ByteText.h"
#include "Clock.h"
#include "Conversions.h"
#include "MorvTestSupport.h"
#include "PixelLine.h"

using namespace morvtest;
namespace ta = morv::test_access;

// AddPixelLine adds the second line into the first and clamps each sum at 65535: 60000+10000 =
// 70000 becomes 65535, 1+2 = 3, and 65535+0 stays 65535.
TEST(PixelLine, SumsSaturateAtTheTopOfTheRange) {
    std::vector<uint16_t> line = {60000, 1, 65535};
    const std::vector<uint16_t> other = {10000, 2, 0};
    morv::AddPixelLine(line.data(), other.data(), 3);
    EXPECT_EQ(line, (std::vector<uint16_t>{65535, 3, 65535}));

    std::vector<uint16_t> in = {40000, 40000, 1, 2, 3, 4};
    // BinPixelLine's third argument is the number of output pixels and the fourth the bin width.
    // Each output is the clamped sum of its bin, so 40000+40000 gives 65535 and 1+2 gives 3, and
    // the in-place call still gets these sums.
    morv::BinPixelLine(in.data(), in.data(), 2, 2);  // in place
    EXPECT_EQ(in[0], 65535);
    EXPECT_EQ(in[1], 3);
    std::vector<uint16_t> wide = {1, 2, 3, 4, 5, 6};
    std::vector<uint16_t> out(2);
    // Bins of three read 1+2+3 = 6 and 4+5+6 = 15. Only the two requested bins are produced.
    morv::BinPixelLine(out.data(), wide.data(), 2, 3);
    EXPECT_EQ(out, (std::vector<uint16_t>{6, 15}));
}

TEST(PixelLine, SubtractionsStayWithinThePixelRange) {
    std::vector<uint16_t> line = {200, 50, 0, 7};
    const std::vector<uint16_t> other = {50, 200, 65535, 7};
    // The expected values follow other minus line plus 100, clamped to 0..65535: 50−200+100 = −50
    // gives 0, 200−50+100 = 250, 65535−0+100 clamps to 65535, and 7−7+100 = 100.
    morv::SubtractPixelLine(line.data(), other.data(), 4);
    EXPECT_EQ(line, (std::vector<uint16_t>{0, 250, 65535, 100}));

    std::vector<uint16_t> pixels = {100, 101, 99, 0};
    // The offset subtraction floors at zero: 101−100 = 1, while 99 and 0 go to 0 instead of
    // wrapping.
    morv::SubtractPixelOffset(pixels.data(), 4, 100);
    EXPECT_EQ(pixels, (std::vector<uint16_t>{0, 1, 0, 0}));
}

TEST(PixelLine, ReverseAndFill) {
    std::vector<uint16_t> odd = {1, 2, 3, 4, 5};
    // With an odd count the middle pixel, 3, stays where it is.
    morv::ReversePixelLine(odd.data(), 5);
    EXPECT_EQ(odd, (std::vector<uint16_t>{5, 4, 3, 2, 1}));
    std::vector<uint16_t> even = {1, 2, 3, 4};
    morv::ReversePixelLine(even.data(), 4);
    EXPECT_EQ(even, (std::vector<uint16_t>{4, 3, 2, 1}));
    // FillPixelLine writes only the first count pixels, so the fourth keeps its 1.
    morv::FillPixelLine(even.data(), 3, 9);
    EXPECT_EQ(even, (std::vector<uint16_t>{9, 9, 9, 1}));
    morv::FillPixelLine(even.data(), 0, 7);
    morv::ReversePixelLine(even.data(), -3);
    EXPECT_EQ(even, (std::vector<uint16_t>{9, 9, 9, 1})) << "empty and negative counts do nothing";
}

TEST(PixelLine, RepairReplacesFlaggedInnerPixelsLeftToRight) {
    std::vector<uint16_t> line = {40000, 9, 40002};
    const std::vector<uint16_t> none = {0, 0, 0};
    const std::vector<uint16_t> flag = {0, 500, 0};
    // Pixel 1 is flagged because its entry in the first mask equals the last argument, 500. It
    // becomes the mean of its neighbours, (40000+40002)/2 = 40001, which shows the 80002 sum does
    // not wrap in 16 bits. The call returns how many pixels it replaced.
    EXPECT_EQ(morv::RepairPixelLine(line.data(), flag.data(), none.data(), 3, 500), 1);
    EXPECT_EQ(line[1], 40001);

    // The first and last pixel are never replaced; a replaced pixel feeds the next one.
    std::vector<uint16_t> chain = {100, 0, 0, 300};
    const std::vector<uint16_t> all = {999, 999, 999, 999};
    // Here the flag comes from the second mask. Pixel 1 becomes (100+0)/2 = 50, then pixel 2 uses
    // that new 50: (50+300)/2 = 175. That makes 2 replacements.
    EXPECT_EQ(morv::RepairPixelLine(chain.data(), none.data(), all.data(), 4, 999), 2);
    EXPECT_EQ(chain, (std::vector<uint16_t>{100, 50, 175, 300}));

    std::vector<uint16_t> two = {5, 6};
    // A two-pixel line has no inner pixel, so nothing changes even though every mask entry is set.
    EXPECT_EQ(morv::RepairPixelLine(two.data(), all.data(), all.data(), 2, 0), 0);
    EXPECT_EQ(two, (std::vector<uint16_t>{5, 6}));
}

TEST(Conversions, ScaleBcd) {
    struct Case {
        uint16_t bcd;
        int16_t mul, div;
        uint16_t expected;
    };
    for (const Case& c :
         {Case{0x0600, 3, 2, 0x0900}, Case{0x9000, 3, 2, 0x9999}, Case{0x0230, 12, 20, 0x0138},
          Case{0x1234, 1, 1, 0x1234}, Case{0x0740, 2, 1, 0x1480}, Case{0x0100, -1, 1, 0x9999},
          Case{0x000F, 1, 1, 0x0015}}) {
        // The cases trace as 600·3/2 = 900; 9000·3/2 = 13500, which clamps to 9999; 230·12/20 =
        // 138; 740·2 = 1480; and a negative result also answers 9999. The nibble F counts as 15,
        // so 0x000F scales to 0x0015.
        EXPECT_EQ(morv::ScaleBCD(c.bcd, c.mul, c.div), c.expected)
            << std::hex << c.bcd << " * " << std::dec << c.mul << " / " << c.div;
    }
}

TEST(Conversions, ThermistorCurves) {
    // Both curves answer 99.9 for a zero reading.
    EXPECT_NEAR(morv::AmbientThermistorToDegrees(2048), 25.0, 1e-9);
    EXPECT_NEAR(morv::CCDThermistorToDegrees(2048), -6.89, 0.01);
    EXPECT_DOUBLE_EQ(morv::AmbientThermistorToDegrees(0), 99.9);
    EXPECT_DOUBLE_EQ(morv::CCDThermistorToDegrees(0), 99.9);
    // On the CCD curve a higher reading means colder: 945 at 25 °C, 1783 at 0 °C and 2544 at −20
    // °C.
    EXPECT_EQ(morv::CCDDegreesToThermistor(25.0), 945u);
    EXPECT_EQ(morv::CCDDegreesToThermistor(0.0), 1783u);
    EXPECT_EQ(morv::CCDDegreesToThermistor(-20.0), 2544u);
    // Converting −10 °C to a reading and back stays within 0.1 °C, so the two CCD conversions are
    // near inverses.
    EXPECT_NEAR(morv::CCDThermistorToDegrees(morv::CCDDegreesToThermistor(-10.0)), -10.0, 0.1);
}

TEST(Clock, VirtualClockDrivesTicksMillisecondsAndSleeps) {
    ta::useVirtualClock(1234567);  // 123 hundredths
    // The clock keeps whole hundredths, so 123 hundredths reads as 1230 ms.
    EXPECT_EQ(morv::MillisecondClock(), 1230u) << "10 ms steps";
    // Ticks run 18 per second of hundredths: 123·18/100 = 22.14, truncated to 22.
    EXPECT_EQ(morv::TickCount18(), 22u);
    morv::SleepMilliseconds(1000);
    // Sleeping advances the virtual clock instead of waiting: 1230+1000 = 2230.
    EXPECT_EQ(morv::MillisecondClock(), 2230u);
    morv::SleepMicroseconds(2500000);
    // 2500000 µs is 2500 ms, so 2230+2500 = 4730.
    EXPECT_EQ(morv::MillisecondClock(), 4730u);
    // 473·18/100 = 85.14, which gives 85 ticks.
    EXPECT_EQ(morv::TickCount18(), 473u * 18 / 100);
}

TEST(Clock, RealClockMovesWithASleep) {
    const uint64_t before = morv::MillisecondClock();
    morv::SleepMilliseconds(30);
    const uint64_t after = morv::MillisecondClock();
    // The lower bound is 20 ms, not 30, because readings move in 10 ms steps, and those steps are
    // why the remainder check expects 0.
    EXPECT_GE(after - before, 20u);
    EXPECT_EQ(after % 10, 0u);
    EXPECT_NE(morv::ReadCycleCounter(), 0u);
}

TEST(Clock, ASleepCutShortByASignalIsNotResumed) {
    struct sigaction action {};
    // An empty handler keeps SIGALRM's default action from ending the process. sa_flags stays
    // zero, so SA_RESTART is not set and the sleep sees the interruption.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    itimerval alarmIn{};
    // A one-shot alarm after 50 ms; it_interval stays zero.
    alarmIn.it_value.tv_usec = 50000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &alarmIn, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    morv::SleepMilliseconds(5000);
    // A 5 s request finishing well under 2.5 s shows the remainder was not slept after the signal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(CycleCount, ShiftsSplitTheCounterIntoTwoHalves) {
    constexpr uint64_t counter = 0x89ABCDEF01234567ull;
    constexpr uint64_t hi = counter >> 32, lo = counter & 0xFFFFFFFFull;
    ta::useCycleCounter(counter);
    openDriver();
    struct Case {
        uint16_t shift;
        uint64_t low, high;
    };
    // For shifts 1 to 31, low is the whole counter shifted and high is the top half shifted. From
    // 32 on, low is the top half shifted by shift−32 (50 gives hi>>18) and high is 0. Shifts of 64
    // and above, up to 0xFFFF, give zeros. Shift 0 gives the two 32-bit halves.
    const Case cases[] = {
        {0, lo, hi},
        {1, counter >> 1, hi >> 1},
        {17, counter >> 17, hi >> 17},
        {31, counter >> 31, hi >> 31},
        {32, hi, 0},
        {33, hi >> 1, 0},
        {50, hi >> 18, 0},
        {63, hi >> 31, 0},
        {64, 0, 0},
        {0xFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        GetPentiumCycleCountParams params{c.shift};
        // All-ones results prove the command writes both fields, including the cases that expect
        // zero.
        GetPentiumCycleCountResults results{~0ull, ~0ull};
        ASSERT_EQ(command(CC_GET_PENTIUM_CYCLE_COUNT, &params, &results), 0) << c.shift;
        EXPECT_EQ(results.countLow, c.low) << "shift " << c.shift;
        EXPECT_EQ(results.countHigh, c.high) << "shift " << c.shift;
    }
    GetPentiumCycleCountResults results{};
    ASSERT_EQ(command(CC_GET_PENTIUM_CYCLE_COUNT, nullptr, &results), 0) << "no parameters: shift 0";
    EXPECT_EQ(results.countLow, lo);
    EXPECT_EQ(results.countHigh, hi);
}

TEST(ByteText, CopiesSwapsAndTexts) {
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    uint8_t dest[5] = {9, 9, 9, 9, 9};
    // Bytes are swapped in pairs. The fifth, odd byte is not written, so dest keeps its 9, and the
    // in-place call below swaps the same way.
    morv::CopySwapBytes(dest, src, 5);
    EXPECT_EQ(std::memcmp(dest, "\x02\x01\x04\x03\x09", 5), 0) << "odd byte left alone";
    uint8_t inPlace[4] = {1, 2, 3, 4};
    morv::CopySwapBytes(inPlace, inPlace, 4);
    EXPECT_EQ(std::memcmp(inPlace, "\x02\x01\x04\x03", 4), 0);

    // Only three bytes are copied, so dest[3] keeps the 3 left by the swap and dest[4] keeps its
    // 9.
    morv::CopyBytes(dest, src, 3);
    EXPECT_EQ(std::memcmp(dest, "\x01\x02\x03\x03\x09", 5), 0);
    morv::ZeroBytes(dest, 2);
    EXPECT_EQ(dest[0] + dest[1], 0);
    EXPECT_EQ(dest[2], 3);

    // Filling with 'x' means CopyText must write its own terminator, or the final comparison would
    // see the leftover characters.
    char text[32] = "xxxxxxxxxxxxxxxxxxxxxxx";
    morv::CopyText(text, "Share");
    morv::AppendText(text, " Error");
    EXPECT_STREQ(text, "Share Error");
}
