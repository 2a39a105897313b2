// The correlator profile: its one-byte commands and delay loads, the packet layout, and the
// packet stream leaving on its own while capture is on.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mountsim/profiles.h"
#include "zanttest/fd.h"
#include "zanttest/pty.h"

namespace {

using namespace std::chrono_literals;
using mountsim::CorrelatorState;

TEST(CorrelatorProfile, CommandsAndDelayLoads) {
    struct Case {
        const char* what;
        std::vector<int> bytes;
        uint32_t ticksLine2;
        int loadsLine2;
        int interleaved;
    } cases[] = {
        {"a whole load",
         {0x21, 0x00, 0x14, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x84, 0x0C},
         0x87654321,
         1,
         0},
        {"a select inside",
         {0x21, 0x00, 0x14, 0x11, 0x12, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x84, 0x0C},
         0,
         0,
         1},
        {"flags between select and begin", {0x21, 0x12, 0x00, 0x14, 0x0C}, 0, 0, 1},
        {"seven nibbles", {0x21, 0x00, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x0C}, 0, 0, 1},
        {"a stray nibble", {0x14}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        CorrelatorState s;
        // Bytes go in one at a time, as they would come off the wire.
        for (int b : c.bytes) s.command(static_cast<unsigned char>(b));
        EXPECT_EQ(s.delayTicks[2], c.ticksLine2) << c.what;
        EXPECT_EQ(s.loads[2], c.loadsLine2) << c.what;
        EXPECT_EQ(s.interleavedLoads, c.interleaved) << c.what;
    }
    CorrelatorState s;
    // The checks show that the last byte here turns capture on and that 0x0D below turns it off
    // again.
    for (int b : {0x11, 0x32, 0x21, 0x12, 0x23, 0x1D}) s.command(static_cast<unsigned char>(b));
    EXPECT_TRUE(s.enabled[1] && s.powered[1]);
    EXPECT_TRUE(s.enabled[2] && !s.powered[2]);
    EXPECT_EQ(s.baud, 230400);
    EXPECT_TRUE(s.capture);
    s.command(0x0D);
    s.command(0x33);  // no such rate: unchanged
    EXPECT_FALSE(s.capture);
    EXPECT_EQ(s.baud, 230400);
}

TEST(CorrelatorProfile, PacketLayout) {
    CorrelatorState s;
    s.bits = 8;
    s.lines = 3;
    s.channels = 2;
    s.clock = 0x11E1A300;
    s.counts = {1, 2, 0x1FF};               // cut to two characters
    s.channelValues = {{0xA, 0xB}, {0xC}};  // baseline 2 missing: zeros
    // The header carries the bits, lines, channels and clock set above as hex fields.
    EXPECT_EQ(s.header(), "0108030211E1A300");
    EXPECT_EQ(s.packetLength(), 34u);
    // Counts and baselines both appear last first. 0x1FF, 2, 1 become "FF0201", the missing third
    // baseline is "0000", the one-value baseline is padded to "0C00", and the full one reads
    // "0A0B".
    EXPECT_EQ(s.packet(),
              "0108030211E1A300"
              "FF0201"
              "0000"
              "0C00"
              "0A0B"
              "\r");
    // 350 / 57600 s is about 6.076 ms; the count matches that time in nanoseconds, truncated.
    EXPECT_EQ(s.packetTime().count(), 6076388);  // (34 + 1) x 10 / 57600 s
}

TEST(CorrelatorProfile, PacketsStreamWhileCaptureIsOn) {
    auto sim = mountsim::makeSimulator("correlator");
    sim->updateModel([](mountsim::MountModel& m) {
        m.correlator.lines = 1;
        // Released pace sends packets only as the test releases them, so the stream can be checked
        // packet by packet.
        m.correlator.pace = CorrelatorState::Pace::Released;
    });
    const std::string path = sim->servePty();
    zanttest::UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.valid());
    zanttest::PtyPair::makeRaw(port.get());
    const std::string packet = sim->model().correlator.packet();

    // A release made while capture is off sends nothing yet. The packet below appears only after
    // 0x1D turns capture on.
    sim->updateModel([](mountsim::MountModel& m) { m.correlator.released = 1; });
    EXPECT_EQ(zanttest::readFor(port.get(), 64, 200ms), "");  // capture is off
    ASSERT_TRUE(zanttest::writeAll(port.get(), "\x1D"));
    EXPECT_EQ(zanttest::readFor(port.get(), packet.size(), 5000ms), packet);
    sim->updateModel([](mountsim::MountModel& m) { m.correlator.released = 2; });
    EXPECT_EQ(zanttest::readFor(port.get(), 2 * packet.size(), 5000ms), packet + packet);
    ASSERT_TRUE(zanttest::writeAll(port.get(), "\x0D"));
    // Waiting until 0x0D is recorded makes sure capture is off before the next release.
    ASSERT_TRUE(sim->transcript().waitForCount(mountsim::Pattern::exact("\x0D"), 1, 5000ms));
    sim->updateModel([](mountsim::MountModel& m) { m.correlator.released = 1; });
    EXPECT_EQ(zanttest::readFor(port.get(), 64, 200ms), "");
    // One packet came from the first release and two from the second; the last release, made with
    // capture off, sent none.
    EXPECT_EQ(sim->model().correlator.packetsSent, 3u);

    // Paced: one packet per wire time, (24 + 1) x 10 / 57600 s for one line of 8 characters.
    sim->updateModel([](mountsim::MountModel& m) { m.correlator.pace = CorrelatorState::Pace::Paced; });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(zanttest::writeAll(port.get(), "\x1D"));
    EXPECT_EQ(zanttest::readFor(port.get(), 20 * packet.size(), 10000ms).size(), 20 * packet.size());
    // Twenty packets need at least nineteen gaps of one packet time, since the first may leave at
    // once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 19 * sim->model().correlator.packetTime());
}

}  // namespace
