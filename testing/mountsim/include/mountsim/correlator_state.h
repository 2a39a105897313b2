// What a simulated telescope-array correlator keeps: the identification it reports, the data its
// packets carry, the line switches, delays and port speed the driver set, and how its packet
// stream is paced. Commands are single bytes: code in the low nibble, argument in the high one.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mountsim {

struct CorrelatorState {
    // Command codes.
    enum Code : unsigned {
        DELAY_BEGIN = 0,
        SELECT_LINE = 1,
        LINE_FLAGS = 2,
        BAUD_RATE = 3,
        DELAY_NIBBLE = 4,
        DELAY_END = 12,
        CAPTURE = 13,
    };
    static constexpr int MAX_LINES = 16;  // what the four-bit line argument can address

    // How packets leave while capture is on: one every (E + 1) x 10 / baud seconds, as fast as the
    // reader takes them, or one per `released` the test adds.
    enum class Pace { Paced, Unpaced, Released };

    // Identification: the fields of the 16-character header that opens every packet.
    unsigned first = 0x01;
    unsigned bits = 0x20;  // bits per value; a value is bits / 4 hexadecimal characters
    unsigned lines = 3;
    unsigned channels = 8;        // delay channels per baseline
    uint32_t clock = 0x10000000;  // Hz

    // Packet data: counts per line, channel values per baseline (pairs (a, b), a < b, by a then
    // b). Missing entries send 0; values are cut to the value width.
    std::vector<uint64_t> counts;
    std::vector<std::vector<uint64_t>> channelValues;

    Pace pace = Pace::Paced;
    int released = 0;

    // What the driver set.
    bool capture = false;
    int baud = 57600;
    std::array<bool, MAX_LINES> enabled{};
    std::array<bool, MAX_LINES> powered{};
    std::array<uint32_t, MAX_LINES> delayTicks{};
    std::array<int, MAX_LINES> loads{};  // completed delay loads per line
    // Loads that another byte broke into (or load bytes out of place), each counted once.
    int interleavedLoads = 0;
    std::size_t packetsSent = 0;

    std::string header() const;
    std::size_t width() const { return bits / 4; }
    std::size_t baselines() const { return lines < 2 ? 0 : lines * (lines - 1) / 2; }
    // E: the characters of a packet before its '\r'.
    std::size_t packetLength() const;
    // A whole packet with its '\r'.
    std::string packet() const;
    // The wire time of one packet at the current speed.
    std::chrono::nanoseconds packetTime() const;

    void command(unsigned char byte);

    // Pacing of the stream: when the next paced packet is due.
    std::chrono::steady_clock::time_point nextDue{};

private:
    enum class Load { None, Selected, Nibbles };
    Load load_ = Load::None;
    bool broken_ = false;  // the last load was broken; its stray bytes are not counted again
    int selected_ = 0;
    int nibbles_ = 0;
    uint32_t assembling_ = 0;
};

}  // namespace mountsim
