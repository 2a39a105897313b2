// The correlator's arithmetic as tables: header fields, packet layout and weights, the plot step,
// delays and their load bytes, baseline vectors and the per-line statistics.
#include "correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zant/sexa.h"

namespace {

using namespace correlation;

// Checks the pure helpers of the correlation namespace against values worked out by hand, with no
// device or port involved. A parsed header fills a Link, and its width, line count and channel
// count then size a packet through packetLength. pairIndex numbers the baselines, which
// parsePacket fills in reverse. planeIndex and plot place coherences in a square plane and at its
// flat-index mirror, and scaleToPixels turns that plane into 16-bit pixels. Delays, their load
// bytes, geodetic positions and line statistics are each checked as single formulas.
TEST(Header, FieldsAndRefusals) {
    struct Case {
        const char* header;
        bool ok;
        Link link;
        const char* named;  // the reason names this
    } cases[] = {
        {"0120030810000000", true, {8, 3, 8, 268435456}, ""},
        {"0104010011E1A300", true, {1, 1, 0, 300000000}, ""},
        {"0120110810000000", false, {}, "17 lines"},
        {"0102030810000000", false, {}, "2 bits"},
        {"0124030810000000", false, {}, "36 bits"},
        {"01G0030810000000", false, {}, "0 bits"},  // not hexadecimal: the field reads 0
    };
    for (const Case& c : cases) {
        Link link;
        std::string error;
        // Every row compares all four Link fields, so a refused header must leave the Link equal
        // to a default one. Where parsing succeeds, the width in hex digits is the bit field over
        // four: 0x20 is 32 bits, giving 8 digits.
        EXPECT_EQ(parseHeader(c.header, link, error), c.ok) << c.header;
        EXPECT_EQ(link.width, c.link.width) << c.header;
        EXPECT_EQ(link.lines, c.link.lines) << c.header;
        EXPECT_EQ(link.channels, c.link.channels) << c.header;
        EXPECT_EQ(link.clock, c.link.clock) << c.header;
        if (!c.ok) {
            // A refusal quotes the whole header and names the value it refused, for example 0x11
            // read as 17 lines.
            EXPECT_NE(error.find(c.header), std::string::npos) << error;
            EXPECT_NE(error.find(c.named), std::string::npos) << error;
        }
    }
}

TEST(Packet, LengthPairOrderAndWeights) {
    // The length in characters is 16 for the header, plus lines × width, plus baselines × channels
    // × width. So {2,2,4} gives 16 + 4 + 8 = 28 and {8,3,8} gives 16 + 24 + 192 = 232. A single
    // line has no baselines: 16 + 8 = 24.
    EXPECT_EQ(packetLength({2, 2, 4, 0}), 28u);
    EXPECT_EQ(packetLength({8, 3, 8, 0}), 232u);
    EXPECT_EQ(packetLength({8, 1, 8, 0}), 24u);
    int k = 0;
    // Pairs a<b must be numbered row by row from 0, so (0,1) is 0 and (3,4) is 9, and
    // baselineCount(5) must equal the ten pairs.
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) EXPECT_EQ(pairIndex(a, b, 5), k++);
    EXPECT_EQ(baselineCount(5), k);

    // Counts come last line first; channels 0..3 weigh 1/3, 1/2, 1, 1/2.
    const std::string packet = std::string("0108020411E1A300") + "1E" + "0A" + "03" + "04" + "04" + "02";
    double counts[2] = {-1, -1}, correlations[1] = {-1};
    parsePacket(packet.c_str(), {2, 2, 4, 300000000}, counts, correlations);
    EXPECT_EQ(counts[0], 10);
    EXPECT_EQ(counts[1], 30);
    EXPECT_DOUBLE_EQ(correlations[0], 8);
    // Coherence is the correlation over the mean of the two counts, 8 / ((10 + 30) / 2) = 0.4.
    // With both counts at zero it is NaN.
    EXPECT_DOUBLE_EQ(coherence(correlations[0], counts[0], counts[1]), 0.4);
    EXPECT_TRUE(std::isnan(coherence(5, 0, 0)));

    // Baselines in reverse pair order; a value that is not hexadecimal reads 0.
    const std::string three = std::string(16, '0') + "03" + "02" + "01" + "0C" + "0B" + "0A";
    double c3[3], r3[3];
    parsePacket(three.c_str(), {2, 3, 1, 0}, c3, r3);
    EXPECT_EQ((std::vector<double>{c3[0], c3[1], c3[2]}), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ((std::vector<double>{r3[0], r3[1], r3[2]}), (std::vector<double>{10, 11, 12}));
    // One bad digit zeroes the whole value instead of keeping the 1 read before it; mixed case
    // parses.
    EXPECT_EQ(hexValue("1Z", 2), 0u);
    EXPECT_EQ(hexValue("ffFFffFF", 8), 0xFFFFFFFFu);
}

TEST(Plane, IndexMirrorAndWhatIsNotPlotted) {
    std::size_t q = 0, m = 0;
    // Cells lie 1024 per unit around the centre 1024: column 1024 + 512 = 1536 and row 1024 − 256
    // = 768 give q = 768 × 2048 + 1536. The mirror is the flat index reversed, 2048 × 2048 − 1 −
    // q.
    ASSERT_TRUE(planeIndex(0.5, -0.25, 2048, 2048, q, m));
    EXPECT_EQ(q, 1574400u);  // row -256, column 512
    EXPECT_EQ(m, 2619903u);
    struct Outside {
        double u, v;
    } outside[] = {{1.0, 0}, {0, 1.0}, {-1.001, 0}, {NAN, 0}, {0, INFINITY}, {1e300, 0}, {0, -1e300}};
    for (const auto& o : outside) EXPECT_FALSE(planeIndex(o.u, o.v, 2048, 2048, q, m)) << o.u << " " << o.v;
    EXPECT_TRUE(planeIndex(-1.0, -1.0, 2048, 2048, q, m));
    EXPECT_EQ(q, 0u);
    EXPECT_FALSE(planeIndex(0, 0, 0, 0, q, m));

    std::vector<double> plane(16, 0.0);
    // On a 4 × 4 plane, u 0.5 is column 3 and v -0.5 is row 1, so cell 7, mirrored at 15 − 7 = 8.
    // The NaN coherence and the NaN position add nothing.
    plot(plane.data(), 4, 4, 0.5, -0.5, 0.4);
    plot(plane.data(), 4, 4, 0.5, -0.5, coherence(8, 0, 0));  // both counts 0: nothing
    plot(plane.data(), 4, 4, NAN, 0, 1);
    EXPECT_DOUBLE_EQ(plane[1 * 4 + 3], 0.4);
    EXPECT_DOUBLE_EQ(plane[15 - 7], 0.4);
    double sum = 0;
    for (double x : plane) sum += x;
    EXPECT_DOUBLE_EQ(sum, 0.8);
}

TEST(Plane, ScaledInPlaceToSixteenBits) {
    std::vector<double> plane = {1, 3, 2, 1};
    std::vector<uint16_t> pixels(4);
    // The plane's minimum maps to 0 and its maximum to 65535, and the scaled doubles overwrite the
    // plane. So 2 within 1..3 is 32767.5 in the plane and truncates to 32767 as a pixel.
    scaleToPixels(plane.data(), plane.size(), pixels.data());
    EXPECT_EQ(pixels, (std::vector<uint16_t>{0, 65535, 32767, 0}));
    EXPECT_EQ(plane, (std::vector<double>{0, 65535, 32767.5, 0}));
    // A plane with one value everywhere has no span to divide by and comes out as all zeros.
    std::vector<double> flat(3, 7.0);
    scaleToPixels(flat.data(), flat.size(), pixels.data());
    EXPECT_EQ((std::vector<uint16_t>(pixels.begin(), pixels.begin() + 3)), (std::vector<uint16_t>{0, 0, 0}));
    scaleToPixels(nullptr, 0, nullptr);  // an empty plane: nothing to do
}

TEST(Delays, ReferenceRulesTicksAndLoadBytes) {
    // Every line above the horizon: line 0 is the reference, A = 0.
    const double altitudes[3] = {30, 60, 45};
    const double lengths[3] = {100, 200, 50};  // (0,1), (0,2), (1,2)
    double delays[3] = {-1, -1, -1};
    computeDelays(3, 0, 0, altitudes, lengths, delays);
    EXPECT_DOUBLE_EQ(delays[0], 0);
    EXPECT_DOUBLE_EQ(delays[1], 100 * std::cos(60 * M_PI / 180));
    EXPECT_DOUBLE_EQ(delays[2], 200 * std::cos(45 * M_PI / 180));
    // Line 2 lowest (below the horizon): pairs (0,2) and (1,2) set lines 0 and 1.
    const double low[3] = {30, 60, -10};
    computeDelays(3, 2, -10, low, lengths, delays);
    EXPECT_DOUBLE_EQ(delays[2], 0);
    EXPECT_DOUBLE_EQ(delays[0], 200 * std::cos((-10 - 30) * M_PI / 180));
    EXPECT_DOUBLE_EQ(delays[1], 50 * std::cos((-10 - 60) * M_PI / 180));

    struct Tick {
        double metres;
        uint32_t clock;
        int64_t ticks;
    } ticks[] = {
        {1, 299792458, 1}, {2.5, 299792458, 2}, {NAN, 299792458, 0}, {INFINITY, 1, 0}, {1e300, 1000, 0}};
    for (const Tick& t : ticks) EXPECT_EQ(delayTicks(t.metres, t.clock), t.ticks) << t.metres;

    // A load is 11 bytes: the line in the high nibble with 1, then 0x00, then eight bytes each
    // carrying one tick nibble above 4, then 0x0C. A count of 1 gives 0x14 followed by seven 0x04.
    const auto one = delayLoad(0, 1);
    EXPECT_EQ(std::vector<int>(one.begin(), one.end()),
              (std::vector<int>{0x01, 0x00, 0x14, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0C}));
    // Line 15; only the low 32 bits of 0x1'8765'4321 leave, least significant nibble first.
    const auto wide = delayLoad(15, 0x187654321LL);
    EXPECT_EQ(std::vector<int>(wide.begin(), wide.end()),
              (std::vector<int>{0xF1, 0x00, 0x14, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x84, 0x0C}));
}

TEST(Baselines, FromGeodeticPositions) {
    const Position a = geodeticPosition(0, 0, 0), b = geodeticPosition(0, 90, 0);
    // On the equator, longitude 0 lies along x and 90° east along y at 6378137 m, with z staying
    // 0. Tolerances are one part per million.
    EXPECT_NEAR(a.x, 6378137, 1e-6 * 6378137);
    EXPECT_NEAR(b.y, 6378137, 1e-6 * 6378137);
    EXPECT_NEAR(a.x - b.x, 6378137, 1e-6 * 6378137);
    EXPECT_NEAR(a.y - b.y, -6378137, 1e-6 * 6378137);
    EXPECT_NEAR(a.z - b.z, 0, 1e-6);

    // 100 m higher, same place: 100 m long, towards the centre from the higher one.
    const Position low = geodeticPosition(45, 30, 0), high = geodeticPosition(45, 30, 100);
    const double x = low.x - high.x, y = low.y - high.y, z = low.z - high.z;
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 100, 1e-6);
    const double r = std::sqrt(high.x * high.x + high.y * high.y + high.z * high.z);
    EXPECT_NEAR((x * high.x + y * high.y + z * high.z) / r, -100, 1e-6);
}

TEST(Statistics, RateSolidAngleFluxAndMagnitude) {
    const double wavelength = 0.211121449, bandwidth = 1199.169832;
    // Aperture 200 over twice the focal length 1000 gives a half-angle sine of 0.1, so the solid
    // angle is asin(0.1)² ≈ 0.0100335.
    const LineStats s = lineStats(500, 500, 200, 1000, wavelength, bandwidth);
    EXPECT_DOUBLE_EQ(s.rate, 1000);
    EXPECT_NEAR(s.omega, 0.0100335, 1e-7);
    // The flux is the rate over k. flux0 and magnitude come from calc_photon_flux and
    // calc_rel_magnitude using the same solid angle.
    const double k = wavelength * 0.00146412884 / 1.9864458571489286e-25;
    EXPECT_DOUBLE_EQ(s.flux, 1000 / k);
    EXPECT_DOUBLE_EQ(s.flux0, calc_photon_flux(0, bandwidth, wavelength, s.omega) / k);
    EXPECT_DOUBLE_EQ(s.magnitude, calc_rel_magnitude(1000, bandwidth, wavelength, s.omega));
    // No usable half-angle: the line's figures are not numbers.
    const LineStats none = lineStats(500, 500, 300, 100, wavelength, bandwidth);
    EXPECT_TRUE(std::isnan(none.flux0));
    EXPECT_TRUE(std::isnan(none.magnitude));
    EXPECT_DOUBLE_EQ(coherence(40, 100, 300), 0.2);
}

}  // namespace
