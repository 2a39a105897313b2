// Customer options on the simulated camera's controller memory: the block headers, the option
// bits both ways, the derived words of the settings block and the 8-byte pieces.
#include <gtest/gtest.h>

#include "CustomerOptions.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
using Bytes = std::vector<uint8_t>;

namespace {

// These are addresses in the simulated controller memory. SetUp gives each block a first word of 1
// and a second word of 72 or 76. Those two words are the 4-byte header read before each block in
// ReadsTheFlagsInPieces.
constexpr uint16_t CUSTOMER = 0x8108;
constexpr uint16_t SETTINGS = 0x8070;

class Options : public ::testing::Test {
protected:
    void SetUp() override {
        openSimulatedCamera(camera);
        current().cameraType = 19;
        putWord(CUSTOMER, 1);
        putWord(CUSTOMER + 2, 72);
        putWord(SETTINGS, 1);
        putWord(SETTINGS + 2, 76);
        camera->micro.commands.clear();
    }
    uint8_t& memory(uint16_t address) { return camera->micro.memory[address]; }
    // Stores the word little-endian. The cast keeps address + 1 inside the 16-bit address space.
    void putWord(uint16_t address, uint16_t value) {
        memory(address) = static_cast<uint8_t>(value);
        memory(static_cast<uint16_t>(address + 1)) = static_cast<uint8_t>(value >> 8);
    }
    uint16_t wordAt(uint16_t address) {
        return static_cast<uint16_t>(memory(address) | memory(static_cast<uint16_t>(address + 1)) << 8);
    }
    // (sub-command, count, address) of each MC_SYSTEM command.
    std::vector<std::tuple<int, int, int>> pieces() const {
        std::vector<std::tuple<int, int, int>> out;
        for (const auto& c : camera->micro.commands)
            if (c.command == MC_SYSTEM) out.emplace_back(c.payload[0], c.payload[1], c.payload[2] | c.payload[3] << 8);
        return out;
    }
    std::shared_ptr<MorvCamera> camera;
};

}  // namespace

TEST_F(Options, ReadsTheFlagsInPieces) {
    // The settings flag comes from bit 0 at SETTINGS + 52.
    memory(CUSTOMER + 56) = 0x23;  // bits 0, 1, 5
    memory(SETTINGS + 52) = 0x01;
    CustomerOptionsParams p{};
    CustomerOptionsResults out{9, 9, 9, 9, 9};
    ASSERT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), 0);
    EXPECT_EQ(out.setOptions, 0);
    EXPECT_EQ(out.customerFlag1, 1);
    EXPECT_EQ(out.customerFlag5, 1);
    EXPECT_EQ(out.settingsFlag0, 1);
    EXPECT_EQ(out.customerFlag0, 1);

    // Sub-command 2 reads each block as a 4-byte header and then 8-byte pieces. A length of 72
    // gives nine pieces. The settings length of 76 gives nine pieces plus a 4-byte tail at
    // SETTINGS + 72.
    std::vector<std::tuple<int, int, int>> expected{{2, 4, CUSTOMER}};
    for (int offset = 0; offset < 72; offset += 8) expected.emplace_back(2, 8, CUSTOMER + offset);
    expected.emplace_back(2, 4, SETTINGS);
    for (int offset = 0; offset < 72; offset += 8) expected.emplace_back(2, 8, SETTINGS + offset);
    expected.emplace_back(2, 4, SETTINGS + 72);
    EXPECT_EQ(pieces(), expected);
}

TEST_F(Options, RefusalsLeaveTheResults) {
    current().cameraType = 15;
    CustomerOptionsParams p{};
    CustomerOptionsResults out{9, 9, 9, 9, 9};
    // Type 15 is refused before any memory access, so the results keep their preset 9s.
    EXPECT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), MORV_ERR_BAD_CAMERA_COMMAND);
    EXPECT_EQ(out.customerFlag1, 9) << "untouched";
    EXPECT_TRUE(camera->micro.commands.empty());

    current().cameraType = 17;
    putWord(CUSTOMER, 2);
    memory(CUSTOMER + 56) = 0xFF;
    // A customer header of 2 is refused, and the four flags come back as 0 even though all bits
    // are set in memory.
    EXPECT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(out.customerFlag1 + out.customerFlag5 + out.settingsFlag0 + out.customerFlag0, 0);
    p.setOptions = 1;
    EXPECT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), MORV_ERR_BAD_PARAMETER);
    // No sub-command 3 appears in the log, which shows the refused write stored nothing.
    for (const auto& piece : pieces()) EXPECT_NE(std::get<0>(piece), 3) << "nothing written";

    putWord(CUSTOMER, 1);
    putWord(SETTINGS + 2, 75);
    p.setOptions = 0;
    // A settings length of 75 instead of 76 gives MORV_ERR_MEMORY_ERROR.
    EXPECT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), MORV_ERR_MEMORY_ERROR);
}

TEST_F(Options, WritesTheFlagsAndTheDerivedWords) {
    memory(CUSTOMER + 56) = 0x01;
    memory(CUSTOMER + 57) = 0x80;  // another bit, kept
    memory(SETTINGS + 52) = 0x02;
    const struct {
        uint16_t at, value;
    } inputs[] = {{4, 100}, {6, 3}, {8, 4}, {10, 5}, {12, 10}, {14, 20}, {32, 7}, {34, 900}};
    for (const auto& in : inputs) putWord(static_cast<uint16_t>(SETTINGS + in.at), in.value);

    CustomerOptionsParams p{1, 7, 0, 1, 0};
    CustomerOptionsResults out{};
    ASSERT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), 0);
    EXPECT_EQ(out.customerFlag1, 7) << "the write reports its parameters back";
    // Customer bit 0 is cleared and bit 1 is set, while the 0x80 in the next byte survives. In the
    // settings byte, bit 0 is added and the existing bit 1 is kept.
    EXPECT_EQ(memory(CUSTOMER + 56), 0x02);
    EXPECT_EQ(memory(CUSTOMER + 57), 0x80);
    EXPECT_EQ(wordAt(CUSTOMER), 1) << "the header goes back unchanged";
    EXPECT_EQ(memory(SETTINGS + 52), 0x03);
    EXPECT_EQ(wordAt(SETTINGS + 16), 130);
    EXPECT_EQ(wordAt(SETTINGS + 18), 12);
    uint64_t product = 0;
    // Assembles the 8 bytes at SETTINGS + 20 little-endian: (100 + 900) × (3 + 7) = 10000.
    for (int i = 7; i >= 0; --i) product = product << 8 | memory(static_cast<uint16_t>(SETTINGS + 20 + i));
    EXPECT_EQ(product, (100u + 900u) * (3u + 7u));
}

// A settings header of 0 fails the call only after the customer block has been stored. Bits 0, 1
// and 5 (0x23) are set there, while the settings flag byte stays 0.
TEST_F(Options, SettingsFailureAfterTheCustomerBlockIsWritten) {
    putWord(SETTINGS, 0);
    CustomerOptionsParams p{1, 1, 1, 1, 1};
    CustomerOptionsResults out{};
    EXPECT_EQ(command(CC_CUSTOMER_OPTIONS, &p, &out), MORV_ERR_MEMORY_ERROR);
    EXPECT_EQ(memory(CUSTOMER + 56), 0x23) << "the customer block stays written";
    EXPECT_EQ(memory(SETTINGS + 52), 0x00);
}
