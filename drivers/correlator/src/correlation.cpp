// The correlator's arithmetic: packets, plot, delays, baselines and statistics.
#include "correlation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zant/sexa.h"
#include "zant_interferometer.h"

namespace correlation {

namespace {
constexpr double SPEED_OF_LIGHT = 299792458.0;
constexpr double PLANCK_TIMES_C = 1.9864458571489286e-25;
constexpr double FLUX_FACTOR = 0.00146412884;

// Returns -1 for any character that is not a hex digit in either case, which `hexValue` turns into
// a zero result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

double radians(double degrees) {
    return degrees * M_PI / 180.0;
}
}  // namespace

// Reads exactly `width` characters, most significant first, so "1F" with width 2 is 1 * 16 + 15 =
// 31; one bad character makes the whole field 0 rather than a partial value.
uint32_t hexValue(const char* text, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return 0;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

// Resets `link` first, so a rejected header leaves every field zero; the fields sit at fixed
// offsets (bits at 2, lines at 4, channels at 6, clock at 8) and `text` must hold HEADER_LENGTH
// characters; channels and clock are not range-checked.
bool parseHeader(const char* text, Link& link, std::string& error) {
    link = Link{};
    const unsigned bits = hexValue(text + 2, 2), lines = hexValue(text + 4, 2),
                   channels = hexValue(text + 6, 2);
    const uint32_t clock = hexValue(text + 8, 8);
    const std::string shown(text, HEADER_LENGTH);
    // Each value takes bits / 4 hex characters, truncated: 16 bits gives width 4, 18 bits also 4,
    // and 0 to 3 bits give width 0, which is rejected.
    const int width = static_cast<int>(bits / 4);
    if (width < 1 || width > MAX_WIDTH) {
        error = "The correlator header " + shown + " gives " + std::to_string(bits) +
                " bits per value: a value must be 4 to 32 bits wide.";
        return false;
    }
    if (lines > static_cast<unsigned>(MAX_LINES)) {
        error = "The correlator header " + shown + " announces " + std::to_string(lines) +
                " lines: at most 16 can be addressed.";
        return false;
    }
    link.width = width;
    link.lines = static_cast<int>(lines);
    link.channels = static_cast<int>(channels);
    link.clock = clock;
    return true;
}

int baselineCount(int lines) {
    // Unordered pairs of lines: 4 lines give 6 baselines.
    return lines < 2 ? 0 : lines * (lines - 1) / 2;
}

// Position of pair (a, b) with a < b in row order of the upper triangle; for 4 lines (0,1)=0,
// (0,2)=1, (0,3)=2, (1,2)=3, (1,3)=4, (2,3)=5.
int pairIndex(int a, int b, int lines) {
    return a * lines - a * (a + 1) / 2 + (b - a - 1);
}

std::size_t packetLength(const Link& link) {
    // One count per line plus `channels` values per baseline, each `width` characters: 3 lines, 8
    // channels and width 4 give (3 + 3 * 8) * 4 = 108 characters after the header.
    const std::size_t values = static_cast<std::size_t>(link.lines) +
                               static_cast<std::size_t>(baselineCount(link.lines)) * link.channels;
    return values * static_cast<std::size_t>(link.width) + HEADER_LENGTH;
}

// `counts` needs `lines` slots and `correlations` `baselineCount(lines)` slots, and `packet` must
// be at least `packetLength(link)` long.
void parsePacket(const char* packet, const Link& link, double* counts, double* correlations) {
    const int n = link.lines, w = link.width, z = link.channels;
    const char* p = packet + HEADER_LENGTH;
    // Counts come last line first, the baselines in reverse pair order.
    for (int i = 0; i < n; ++i, p += w) counts[n - 1 - i] = hexValue(p, w);
    // Each channel is weighted by 1 / (distance from the middle + 1): with 8 channels the middle
    // is 4, channel 4 counts fully, channels 3 and 5 by half, and channel 0 by a fifth.
    const int middle = z / 2;
    for (int k = baselineCount(n) - 1; k >= 0; --k) {
        double sum = 0;
        for (int j = 0; j < z; ++j, p += w)
            sum += hexValue(p, w) / static_cast<double>(std::abs(j - middle) + 1);
        correlations[k] = sum;
    }
}

double coherence(double correlation, double countA, double countB) {
    const double sum = countA + countB;
    // Correlation 30 with counts 40 and 20 gives 1.0; two zero counts give NaN, which `plot`
    // skips.
    return sum == 0 ? std::nan("") : 2 * correlation / sum;
}

bool planeIndex(double u, double v, int width, int height, std::size_t& index, std::size_t& mirror) {
    if (width <= 0 || height <= 0) return false;
    // u and v of ±1 reach the plane's edges, with the origin at the centre: on a 100 x 100 plane u
    // = 0.5, v = -0.2 give column 25 and row -10, so r = 40, c = 75, index 4075 and mirror 10000 -
    // 1 - 4075 = 5924.
    const double row = std::trunc(v * height * 0.5), column = std::trunc(u * width * 0.5);
    // Compared as doubles, so nothing out of range or not finite is ever converted.
    if (!(row >= -(height / 2) && row < height / 2 && column >= -(width / 2) && column < width / 2))
        return false;
    const std::size_t r = static_cast<std::size_t>(static_cast<long>(row) + height / 2);
    const std::size_t c = static_cast<std::size_t>(static_cast<long>(column) + width / 2);
    index = r * static_cast<std::size_t>(width) + c;
    mirror = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) - 1 - index;
    return true;
}

void plot(double* plane, int width, int height, double u, double v, double value) {
    std::size_t q = 0, m = 0;
    if (!std::isfinite(value) || !planeIndex(u, v, width, height, q, m)) return;
    plane[q] += value;
    plane[m] += value;
}

// Stretches the plane's lowest to highest value onto 0..65535 and writes the scaled values back
// into `plane` as well: low 2 and high 6 turn 4 into 32767.
void scaleToPixels(double* plane, std::size_t count, uint16_t* pixels) {
    if (count == 0) return;
    // Plain loops with several accumulators, so the compiler can keep them in vector registers.
    constexpr std::size_t LANES = 8;
    double lows[LANES], highs[LANES];
    for (std::size_t l = 0; l < LANES; ++l) lows[l] = highs[l] = plane[0];
    std::size_t q = 0;
    for (; q + LANES <= count; q += LANES) {
        for (std::size_t l = 0; l < LANES; ++l) {
            const double x = plane[q + l];
            lows[l] = x < lows[l] ? x : lows[l];
            highs[l] = x > highs[l] ? x : highs[l];
        }
    }
    for (; q < count; ++q) {
        lows[0] = plane[q] < lows[0] ? plane[q] : lows[0];
        highs[0] = plane[q] > highs[0] ? plane[q] : highs[0];
    }
    double low = lows[0], high = highs[0];
    for (std::size_t l = 1; l < LANES; ++l) {
        low = std::min(low, lows[l]);
        high = std::max(high, highs[l]);
    }
    // A flat plane gets scale 65535, but every x is then 0, so all pixels come out 0.
    const double scale = high == low ? 65535.0 : 65535.0 / (high - low);
    for (q = 0; q < count; ++q) {
        const double x = (plane[q] - low) * scale;
        plane[q] = x;
        // Only finite values enter the plane, so x lies in [0, 65535] (a hair above at most).
        pixels[q] = static_cast<uint16_t>(std::min(static_cast<int32_t>(x), int32_t{65535}));
    }
}

// `lengths` is indexed in `pairIndex` order, as `k` advances; only pairs that contain `reference`
// set a delay, so each other line gets its pair's length times the cosine of the lowest altitude
// minus its own altitude.
void computeDelays(int lines, int reference, double lowestAltitude, const double* altitudes,
                   const double* lengths, double* delays) {
    if (reference < 0 || reference >= lines) return;
    const double a = radians(lowestAltitude);
    delays[reference] = 0;
    for (int i = 0, k = 0; i < lines; ++i) {
        for (int j = i + 1; j < lines; ++j, ++k) {
            if (i == reference) delays[j] = lengths[k] * std::cos(a - radians(altitudes[j]));
            if (j == reference) delays[i] = lengths[k] * std::cos(a - radians(altitudes[i]));
        }
    }
}

int64_t delayTicks(double metres, uint32_t clock) {
    // 30 m at a 10 MHz clock gives 30 * 1e7 / 299792458 ≈ 1.0007, so 1 tick; truncation is toward
    // zero, and non-finite or out-of-range results give 0.
    const double ticks = std::trunc(metres * clock / SPEED_OF_LIGHT);
    if (!(ticks > -9.2e18 && ticks < 9.2e18)) return 0;
    return static_cast<int64_t>(ticks);
}

std::array<unsigned char, 11> delayLoad(int line, int64_t ticks) {
    std::array<unsigned char, 11> bytes{};
    const uint64_t t = static_cast<uint64_t>(ticks);
    auto command = [](unsigned argument, Interferometer::it_cmd code) {
        return static_cast<unsigned char>(((argument & 0x0F) << 4) | code);
    };
    bytes[0] = command(static_cast<unsigned>(line), Interferometer::SELECT_LINE);
    bytes[1] = command(0, Interferometer::DELAY_BEGIN);
    for (unsigned i = 0; i < 8; ++i)
        bytes[2 + i] = command(static_cast<unsigned>(t >> (4 * i)), Interferometer::DELAY_NIBBLE);
    bytes[10] = command(0, Interferometer::DELAY_END);
    return bytes;
}

Position geodeticPosition(double latitude, double longitude, double elevation) {
    const double phi = radians(latitude), lambda = radians(longitude);
    // At latitude 0 the radius is 6378137 m plus `elevation`; the result is an Earth-centred x, y,
    // z in metres.
    const double r = 6356752.0 + 21385.0 * std::cos(phi) + elevation;
    return {r * std::cos(phi) * std::cos(lambda), r * std::cos(phi) * std::sin(lambda), r * std::sin(phi)};
}

LineStats lineStats(double counts, double pollingMs, double aperture, double focalLength, double wavelength,
                    double bandwidth) {
    LineStats s{};
    // `omega` is the square of the half-angle that the aperture subtends at the focal length.
    const double theta = std::asin(aperture * 0.5 / focalLength);
    s.omega = theta * theta;
    // Counts per polling period become counts per second: 500 counts at 250 ms give 2000 per
    // second.
    s.rate = counts * 1000.0 / pollingMs;
    const double k = wavelength * FLUX_FACTOR / PLANCK_TIMES_C;
    s.flux = s.rate / k;
    s.flux0 = calc_photon_flux(0, bandwidth, wavelength, s.omega) / k;
    s.magnitude = calc_rel_magnitude(s.rate, bandwidth, wavelength, s.omega);
    return s;
}

}  // namespace correlation
