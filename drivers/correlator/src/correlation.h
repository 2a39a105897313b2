// The correlator's arithmetic without a port or a thread: packet layout and parsing, the UV-plane
// plot step, the reference line and delays with their command bytes, baseline vectors from
// geodetic positions and the per-line statistics. The device (zant_interferometer.h) calls these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace correlation {

// The link as the identification header gives it: value width in hexadecimal characters, number
// of lines, delay channels per baseline, clock in Hz.
struct Link {
    int width = 0;
    int lines = 0;
    int channels = 0;
    uint32_t clock = 0;
};

constexpr std::size_t HEADER_LENGTH = 16;
constexpr int MAX_LINES = 16;  // the line argument of a command has four bits
constexpr int MAX_WIDTH = 8;   // a value is read into 32 bits

// Reads the 16-character header: first field, bits per value, lines, channels (two hexadecimal
// characters each), clock (eight). A field that is not hexadecimal reads as 0. False, with the
// reason in `error`, when the link cannot be used: a value width outside 1 to 8 characters or more
// lines than a command can address.
bool parseHeader(const char* text, Link& link, std::string& error);

int baselineCount(int lines);
// Index of the pair (a, b), a < b, in pair order: (0,1), (0,2), ..., (1,2), ...
int pairIndex(int a, int b, int lines);
// E: the characters of a packet before its '\r'.
std::size_t packetLength(const Link& link);

// One w-character hexadecimal value; 0 when a character is not hexadecimal.
uint32_t hexValue(const char* text, int width);

// Parses a packet of exactly packetLength(link) characters into the counts of each line and the
// weighted correlation of each baseline (both overwritten).
void parsePacket(const char* packet, const Link& link, double* counts, double* correlations);

// Twice the correlation over the sum of the two counts: not a number when both are 0.
double coherence(double correlation, double countA, double countB);

// The plane index of (u, v) on a width x height plane and of its mirror through the centre; false
// when u or v is not finite or falls outside the plane.
bool planeIndex(double u, double v, int width, int height, std::size_t& index, std::size_t& mirror);
// Adds `value` at (u, v) and its mirror; nothing when the value is not finite or outside.
void plot(double* plane, int width, int height, double u, double v, double value);

// Scales the plane in place to 0..65535 (65535 / (max - min); 65535 when all are equal) and writes
// it truncated to 16-bit pixels. An empty plane writes nothing.
void scaleToPixels(double* plane, std::size_t count, uint16_t* pixels);

// Delays in metres: the reference line 0, and each line paired with the reference gets the
// baseline length times cos(lowest - its altitude). `lengths` is per baseline in pair order,
// altitudes in degrees.
void computeDelays(int lines, int reference, double lowestAltitude, const double* altitudes,
                   const double* lengths, double* delays);
// Clock ticks of a delay, truncated; 0 when it is not finite or beyond 64 bits.
int64_t delayTicks(double metres, uint32_t clock);
// The eleven bytes that load a line's delay: select, begin, eight nibbles low first, end.
std::array<unsigned char, 11> delayLoad(int line, int64_t ticks);

// Earth-centred position (metres) of a place at latitude and longitude (degrees) and elevation
// (metres).
struct Position {
    double x = 0, y = 0, z = 0;
};
Position geodeticPosition(double latitude, double longitude, double elevation);

// The statistics of one line over one polling period.
struct LineStats {
    double rate;       // counts per second
    double omega;      // the solid-angle term: the squared half-angle of the telescope
    double flux;       // "LINE_FLUX"
    double flux0;      // "LINE_FLUX0"
    double magnitude;  // "LINE_MAGNITUDE"
};
LineStats lineStats(double counts, double pollingMs, double aperture, double focalLength, double wavelength,
                    double bandwidth);

}  // namespace correlation
