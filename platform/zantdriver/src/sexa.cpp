// Sexagesimal and time helpers: every field split works on the value rounded to its last field,
// so a formatted or sent coordinate never shows 60 seconds or loses one to truncation.
#include "zant/sexa.h"

#include <libnova/sidereal_time.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace {

// out is assumed to hold at least this many bytes; snprintf truncates to it.
constexpr int FS_SEXA_CAPACITY = 32;
// Clamps the padding width so the longest field layout still fits in FS_SEXA_CAPACITY.
constexpr int FS_SEXA_MAX_WIDTH = 16;
// Beyond this the fields no longer fit the integer types callers hand in.
constexpr double LARGEST_VALUE = 1e8;
// Julian date of the Unix epoch. Seconds divided by SECONDS_PER_DAY plus this gives a Julian date;
// 0 seconds gives 2440587.5.
constexpr double UNIX_EPOCH_JD = 2440587.5;
constexpr double SECONDS_PER_DAY = 86400.0;

// Guards testClock. clockNow reads it and setClockForTests replaces it under this lock.
std::mutex clockMutex;
std::function<double()> testClock;

// A magnitude rounded to `unitsPerWhole` and split into whole units and the remainder.
struct Split {
    // Set only when the rounded magnitude is nonzero, so a tiny negative value such as -0.0000001
    // formats without a minus sign.
    bool negative = false;
    long long whole = 0;
    long long rest = 0;
};

bool splitRounded(double value, long long unitsPerWhole, Split* out) {
    if (!std::isfinite(value) || std::fabs(value) >= LARGEST_VALUE) return false;
    const long long n = std::llround(std::fabs(value) * static_cast<double>(unitsPerWhole));
    out->negative = value < 0 && n != 0;
    out->whole = n / unitsPerWhole;
    out->rest = n % unitsPerWhole;
    return true;
}

// Accepts the single-byte separators, or the two-byte UTF-8 degree sign. length tells the caller
// how many bytes to skip.
bool isSeparator(const unsigned char* p, int* length) {
    if (*p == ':' || *p == '*' || *p == '\'' || *p == ' ' || *p == 0xDF) {
        *length = 1;
        return true;
    }
    if (p[0] == 0xC2 && p[1] == 0xB0) {  // UTF-8 degree sign
        *length = 2;
        return true;
    }
    return false;
}

}  // namespace

// fracbase is the number of units per whole: 60 minutes, 600 tenths of a minute, 3600 seconds,
// 36000 tenths of a second, 360000 hundredths. Returns snprintf's count, or -1 with out left
// empty.
int fs_sexa(char* out, double value, int width, int fracbase) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    switch (fracbase) {
        case 60:
        case 600:
        case 3600:
        case 36000:
        case 360000:
            break;
        default:
            return -1;
    }
    Split v;
    if (!splitRounded(value, fracbase, &v)) return -1;
    // Negative widths become 0; widths above FS_SEXA_MAX_WIDTH are clamped to it.
    if (width < 0) width = 0;
    if (width > FS_SEXA_MAX_WIDTH) width = FS_SEXA_MAX_WIDTH;
    char whole[24];
    std::snprintf(whole, sizeof whole, "%s%lld", v.negative ? "-" : "", v.whole);
    const long long r = v.rest;
    switch (fracbase) {
        case 60:
            return std::snprintf(out, FS_SEXA_CAPACITY, "%*s:%02lld", width, whole, r);
        case 600:
            return std::snprintf(out, FS_SEXA_CAPACITY, "%*s:%02lld.%01lld", width, whole, r / 10, r % 10);
        case 3600:
            // For example, -12.5 with fracbase 3600 and width 3 gives 45000 units: whole 12 and
            // rest 1800, which prints as -12:30:00.
            return std::snprintf(out, FS_SEXA_CAPACITY, "%*s:%02lld:%02lld", width, whole, r / 60, r % 60);
        case 36000:
            return std::snprintf(out, FS_SEXA_CAPACITY, "%*s:%02lld:%02lld.%01lld", width, whole, r / 600,
                                 (r % 600) / 10, r % 10);
        default:
            // The rest is split into 6000 hundredths per minute, then 100 per second.
            return std::snprintf(out, FS_SEXA_CAPACITY, "%*s:%02lld:%02lld.%02lld", width, whole, r / 6000,
                                 (r % 6000) / 100, r % 100);
    }
}

// Skips leading spaces, reads an optional sign, then one to three digit fields separated by runs
// of separator characters. The sign applies to the whole value. For example, -12:30:15 gives -(12
// + 0.5 + 0.0041667). Returns 0 on success and -1 otherwise.
int f_scansexa(const char* text, double* value) {
    if (text == nullptr || value == nullptr) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';

    double fields[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        // A fourth field is rejected.
        if (count == 3) return -1;
        // Every field must start with a digit. Empty text, a lone sign and a leading separator all
        // fail; trailing separators are accepted.
        if (*p < '0' || *p > '9') return -1;
        double field = 0;
        while (*p >= '0' && *p <= '9') field = field * 10 + (*p++ - '0');
        bool fraction = false;
        if (*p == '.') {
            fraction = true;
            double scale = 0.1;
            for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) field += (*p - '0') * scale;
        }
        fields[count++] = field;
        int sepLength = 0;
        while (isSeparator(p, &sepLength)) p += sepLength;
        if (*p == '\0') break;
        // Text after a fractional field fails, so 12.5:30 is rejected while 12:30.5 is accepted.
        if (fraction) return -1;  // only the last field may carry a fraction
    }
    const double magnitude = fields[0] + fields[1] / 60.0 + fields[2] / 3600.0;
    *value = negative ? -magnitude : magnitude;
    return 0;
}

// Rounds to whole seconds before splitting. Only d carries the sign. A non-finite or oversized
// value yields 0, 0, 0.
void getSexComponents(double value, int* d, int* m, int* s) {
    Split v;
    if (!splitRounded(value, 3600, &v)) v = Split{};
    const int whole = static_cast<int>(v.whole);
    if (d) *d = v.negative ? -whole : whole;
    if (m) *m = static_cast<int>(v.rest / 60);
    if (s) *s = static_cast<int>(v.rest % 60);
}

// The same split at hundredths of a second, so s runs from 0 to 59.99.
void getSexComponentsIID(double value, int* d, int* m, double* s) {
    Split v;
    if (!splitRounded(value, 360000, &v)) v = Split{};
    const int whole = static_cast<int>(v.whole);
    if (d) *d = v.negative ? -whole : whole;
    if (m) *m = static_cast<int>(v.rest / 6000);
    if (s) *s = static_cast<double>(v.rest % 6000) / 100.0;
}

// Wraps any hour count into [-12, 12). For example, 23 gives -1 and -13 gives 11.
double rangeHA(double hours) {
    double r = std::fmod(hours + 12.0, 24.0);
    if (r < 0) r += 24.0;
    return r - 12.0;
}

// Converts the clock to a Julian date, adds the east longitude in hours (degrees / 15) to the
// apparent Greenwich sidereal time, and wraps the sum into [0, 24).
double get_local_sidereal_time(double longitude) {
    const double jd = ZANT::clockNow() / SECONDS_PER_DAY + UNIX_EPOCH_JD;
    double lst = std::fmod(ln_get_apparent_sidereal_time(jd) + longitude / 15.0, 24.0);
    if (lst < 0) lst += 24.0;
    return lst;
}

// The hour angle is the sidereal time minus the right ascension, wrapped by rangeHA.
double get_local_hour_angle(double lst, double ra) {
    return rangeHA(lst - ra);
}

namespace ZANT {

// Uses the test clock when one is installed, otherwise real time with nanosecond resolution.
double clockNow() {
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        // The test clock runs while clockMutex is held, so it must not call clockNow or
        // setClockForTests itself.
        if (testClock) return testClock();
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Passing an empty function returns clockNow to real time.
void setClockForTests(std::function<double()> secondsSinceEpoch) {
    std::lock_guard<std::mutex> lock(clockMutex);
    testClock = std::move(secondsSinceEpoch);
}

}  // namespace ZANT
