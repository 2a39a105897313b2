// Sexagesimal formatting, scanning and splitting, hour angles and sidereal time.
#include "zant/sexa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// fracbase selects the fields: 60 gives minutes, 600 gives tenths of a minute, 3600 seconds, 36000
// tenths of a second and 360000 hundredths. width is the minimum width of the degree field, sign
// included, padded on the left: -0.5 at width 3 gives " -0". A value that rounds to zero loses its
// sign, as -0.0000001 gives " 0:00:00".
TEST(SexaFormat, FieldsWidthSignAndRounding) {
    struct Case {
        double value;
        int width;
        int fracbase;
        const char* text;
    } cases[] = {
        {12.5, 2, 3600, "12:30:00"},
        {-0.5, 3, 3600, " -0:30:00"},
        {10.1, 2, 3600, "10:06:00"},
        {12.5, 2, 600, "12:30.0"},
        {12.5125, 2, 360000, "12:30:45.00"},
        {12.5, 2, 60, "12:30"},
        {12.5125, 2, 36000, "12:30:45.0"},
        {5 + 35 / 60.0, 2, 3600, " 5:35:00"},
        {-10.5, 0, 3600, "-10:30:00"},
        {12.5, 5, 3600, "   12:30:00"},
        // 59.9999 seconds rounds into the minute, never "60".
        {1 + 59 / 60.0 + 59.9999 / 3600, 2, 3600, " 2:00:00"},
        {23.999999999, 2, 360000, "24:00:00.00"},
        {-0.0000001, 2, 3600, " 0:00:00"},
    };
    for (const auto& c : cases) {
        char out[32];
        const int n = fs_sexa(out, c.value, c.width, c.fracbase);
        EXPECT_STREQ(out, c.text) << c.value << " width " << c.width << " base " << c.fracbase;
        // The return value is the number of characters written.
        EXPECT_EQ(n, static_cast<int>(std::string(c.text).size()));
    }
}

TEST(SexaFormat, RefusesUnknownBaseAndNonFiniteValues) {
    char out[32] = "x";
    // 100 is not an accepted base: the call returns -1 and empties the output.
    EXPECT_EQ(fs_sexa(out, 1.0, 2, 100), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(fs_sexa(out, NAN, 2, 3600), -1);
    EXPECT_EQ(fs_sexa(out, INFINITY, 2, 3600), -1);
    EXPECT_EQ(fs_sexa(out, 1.0, 1000, 3600), 22);  // width kept within the buffer
}

// Colon, space, '*' and "'" all separate fields, as do two other degree-mark byte sequences. A
// lone whole or decimal number is a degree value. Leading and trailing spaces are allowed. In
// "-00:30:00" the sign applies to the whole value even though the degree field is zero, giving
// -0.5.
TEST(SexaScan, AcceptedForms) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"12:34.5", 12.575},
        {"12:34:56.78", 12 + 34 / 60.0 + 56.78 / 3600},
        {"+45*30'00", 45.5},
        {"-05:30:00", -5.5},
        {"-00:30:00", -0.5},
        {"+45\xDF"
         "30",
         45.5},
        {"+45\xC2\xB0"
         "30",
         45.5},
        {"-00*30", -0.5},
        {"  12 30 00", 12.5},
        {"7", 7.0},
        {"7.25", 7.25},
        {"12:30:00 ", 12.5},
    };
    for (const auto& c : cases) {
        // The sentinel 999 is overwritten only on success.
        double v = 999;
        EXPECT_EQ(f_scansexa(c.text, &v), 0) << c.text;
        EXPECT_NEAR(v, c.value, 1e-6) << c.text;
    }
}

TEST(SexaScan, RejectedFormsLeaveTheValue) {
    // Refused: no digits, a lone sign, four fields, fractional degrees followed by more fields,
    // and trailing junk. In each case the output must still read 999.
    for (const char* text : {"xx", "", "+", "-:30", "12:34:56:10", "12.5:30", "12:3x", "12:34:56#"}) {
        double v = 999;
        EXPECT_EQ(f_scansexa(text, &v), -1) << text;
        EXPECT_EQ(v, 999) << text;
    }
}

// The value is rounded to whole seconds before it is split, so 23.9999999 becomes 24:00:00. For
// -0.5 the fields come out as 0, 30, 0 with no sign anywhere. NaN gives all zeros.
TEST(SexaComponents, RoundedSplitKeepsSignOutOfZeroDegrees) {
    struct Case {
        double value;
        int d, m, s;
    } cases[] = {
        {-0.5, 0, 30, 0},       {-10.5, -10, 30, 0},
        {10.1, 10, 6, 0},       {5 + 35 / 60.0, 5, 35, 0},  // 5.58333... must not become 5:34:59
        {23.9999999, 24, 0, 0}, {1 + 59 / 60.0 + 59.6 / 3600, 2, 0, 0},
        {NAN, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int d = -99, m = -99, s = -99;
        getSexComponents(c.value, &d, &m, &s);
        EXPECT_EQ(d, c.d) << c.value;
        EXPECT_EQ(m, c.m) << c.value;
        EXPECT_EQ(s, c.s) << c.value;
    }
}

TEST(SexaComponents, HundredthsSplit) {
    struct Case {
        double value;
        int d, m;
        double s;
    } cases[] = {
        {12.500125, 12, 30, 0.45},
        {12.5, 12, 30, 0.0},
        {-0.5 - 1.25 / 3600, 0, 30, 1.25},
        {1 + 59 / 60.0 + 59.996 / 3600, 2, 0, 0.0},  // never 60.00 seconds
    };
    for (const auto& c : cases) {
        int d = -99, m = -99;
        double s = -99;
        getSexComponentsIID(c.value, &d, &m, &s);
        EXPECT_EQ(d, c.d) << c.value;
        EXPECT_EQ(m, c.m) << c.value;
        EXPECT_NEAR(s, c.s, 1e-9) << c.value;
    }
}

TEST(SexaTime, HourAngleRange) {
    struct Case {
        double in, out;
    } cases[] = {{13, -11}, {12, -12}, {-12, -12}, {0, 0}, {11.5, 11.5}, {-13, 11}, {36, -12}, {-36.5, 11.5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(rangeHA(c.in), c.out) << c.in;
    // A local sidereal time of 2 and an RA of 23 give 2 - 23 = -21, which the range brings to 3.
    EXPECT_DOUBLE_EQ(get_local_hour_angle(2.0, 23.0), 3.0);
    EXPECT_DOUBLE_EQ(get_local_hour_angle(23.0, 2.0), -3.0);
}

TEST(SexaTime, SiderealTimeFromTheClockHook) {
    // The hook fixes the clock so the sidereal time can be checked against constants.
    ZANT::setClockForTests([] { return 946728000.0; });  // 2000-01-01 12:00:00 UTC
    EXPECT_NEAR(get_local_sidereal_time(0), 18.697, 0.001);
    // A longitude of 90 adds 90 / 15 = 6 hours, and 18.697 + 6 wraps to 0.697; -90 takes 6 hours
    // away, giving 12.697.
    EXPECT_NEAR(get_local_sidereal_time(90), 0.697, 0.001);
    EXPECT_NEAR(get_local_sidereal_time(-90), 12.697, 0.001);
    EXPECT_DOUBLE_EQ(ZANT::clockNow(), 946728000.0);
    ZANT::setClockForTests(nullptr);
    // With the hook cleared, the clock reads the system time again.
    EXPECT_GT(ZANT::clockNow(), 1.6e9);  // back on the system clock
}

}  // namespace
