// Customer options. Every call reads the blocks afresh; a block is trusted only after its header
// (version 1 and its length) has been read back.
#include "CustomerOptions.h"

#include <algorithm>
#include <cstring>

#include "DriverHandles.h"
#include "Records.h"
#include "SystemMemory.h"
#include "morvudrv.h"

namespace morv {

// Five 16-bit words, used both as the request and as the echoed result.
static_assert(sizeof(CustomerOptionsParams) == 10, "five-word options record");

namespace {

// Block addresses in system memory. Settings block 1 (76 bytes) ends at 0x80BC, where block 0
// begins, and block 0 ends at 0x8108, where the customer block begins.
constexpr uint16_t CUSTOMER_BASE = 0x8108;
constexpr uint16_t SETTINGS_1_BASE = 0x8070;
constexpr uint16_t SETTINGS_0_BASE = 0x80BC;
// Byte offsets of the 64-bit flag word inside each block: bytes 56-63 of the 72-byte customer
// block and bytes 52-59 of the 76-byte settings block.
constexpr std::size_t CUSTOMER_BITS = 56;
constexpr std::size_t SETTINGS_BITS = 52;

// Any non-zero `which` selects block 1; only zero selects block 0.
uint16_t settingsBase(uint16_t which) {
    return which != 0 ? SETTINGS_1_BASE : SETTINGS_0_BASE;
}

// Little-endian fields as the camera stores them.
uint16_t word(const uint8_t* block, std::size_t at) {
    // Low byte first: bytes 0x34, 0x12 read as 0x1234.
    return static_cast<uint16_t>(block[at] | block[at + 1] << 8);
}
void setWord(uint8_t* block, std::size_t at, uint16_t value) {
    block[at] = static_cast<uint8_t>(value);
    block[at + 1] = static_cast<uint8_t>(value >> 8);
}
// Eight bytes, low byte first, into one 64-bit word.
uint64_t quad(const uint8_t* block, std::size_t at) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= uint64_t{block[at + i]} << (8 * i);
    return value;
}
void setQuad(uint8_t* block, std::size_t at, uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rewrites the whole 64-bit word so that all other bits keep their values. Any non-zero flag sets
// the bit, and zero clears it.
void setBit(uint8_t* block, std::size_t at, unsigned bit, uint16_t flag) {
    uint64_t bits = quad(block, at);
    bits = flag != 0 ? bits | (uint64_t{1} << bit) : bits & ~(uint64_t{1} << bit);
    setQuad(block, at, bits);
}

// Always 0 or 1.
uint16_t bitOf(const uint8_t* block, std::size_t at, unsigned bit) {
    return static_cast<uint16_t>((quad(block, at) >> bit) & 1);
}

}  // namespace

// The header must read back as valid before the block is read at all. A bad header gives
// MORV_ERR_BAD_PARAMETER, and the full read then replaces the header bytes in `block`.
uint16_t ReadCustomerOptionsBlock(uint8_t* block) {
    bool good = false;
    const uint16_t error = ReadSystemMemoryHeader(CUSTOMER_BASE, block, CUSTOMER_BLOCK_SIZE, good);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (!good) return MORV_ERR_BAD_PARAMETER;
    return TransferSystemMemory(READ_MEMORY, CUSTOMER_BASE, block, CUSTOMER_BLOCK_SIZE);
}

// Nothing is written until the camera's block header reads back as valid. A bad header refuses the
// write with MORV_ERR_BAD_PARAMETER.
uint16_t WriteCustomerOptionsBlock(uint8_t* block) {
    bool good = false;
    const uint16_t error = ReadSystemMemoryHeader(CUSTOMER_BASE, block, CUSTOMER_BLOCK_SIZE, good);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (!good) return MORV_ERR_BAD_PARAMETER;
    return TransferSystemMemory(WRITE_MEMORY, CUSTOMER_BASE, block, CUSTOMER_BLOCK_SIZE);
}

// A bad header here gives MORV_ERR_MEMORY_ERROR, unlike the customer block's
// MORV_ERR_BAD_PARAMETER.
uint16_t ReadSettingsBlock(uint16_t which, uint8_t* block) {
    bool good = false;
    const uint16_t error = ReadSystemMemoryHeader(settingsBase(which), block, SETTINGS_BLOCK_SIZE, good);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (!good) return MORV_ERR_MEMORY_ERROR;
    return TransferSystemMemory(READ_MEMORY, settingsBase(which), block, SETTINGS_BLOCK_SIZE);
}

// Unlike the other three, this checks no header before writing.
uint16_t WriteSettingsBlock(uint16_t which, uint8_t* block) {
    // The derived words must be recomputed before the transfer, so that the camera stores them
    // matching the edited fields. The 16-bit sums wrap. For the 64-bit product, words 4 = 100, 34
    // = 4, 6 = 200 and 32 = 8 give 104 * 208 = 21632 at byte 20.
    setWord(block, 16, static_cast<uint16_t>(word(block, 12) + word(block, 4) + word(block, 14)));
    setWord(block, 18, static_cast<uint16_t>(word(block, 8) + word(block, 6) + word(block, 10)));
    setQuad(block, 20,
            (uint64_t{word(block, 4)} + word(block, 34)) * (uint64_t{word(block, 6)} + word(block, 32)));
    return TransferSystemMemory(WRITE_MEMORY, settingsBase(which), block, SETTINGS_BLOCK_SIZE);
}

uint16_t CustomerOptions(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Only camera types 17 and 19 have these blocks; every other type is refused before any memory
    // is touched.
    const uint32_t type = CurrentRecord().cameraType;
    if (type != 17 && type != 19) return MORV_ERR_BAD_CAMERA_COMMAND;
    const auto p = readRecord<CustomerOptionsParams>(params);
    uint8_t customer[CUSTOMER_BLOCK_SIZE] = {};
    uint8_t settings[SETTINGS_BLOCK_SIZE] = {};

    if (p.setOptions != 0) {
        // The request is echoed into results before any read, so the caller sees its own request
        // even when a later step fails.
        writeRecord(results, p);
        uint16_t error = ReadCustomerOptionsBlock(customer);
        if (error != MORV_ERR_NO_ERROR) return error;
        setBit(customer, CUSTOMER_BITS, 1, p.customerFlag1);
        setBit(customer, CUSTOMER_BITS, 5, p.customerFlag5);
        setBit(customer, CUSTOMER_BITS, 0, p.customerFlag0);
        // The customer block is written before settings block 1 is read. A failure from that point
        // on leaves the customer bits changed and the settings bit unchanged.
        error = WriteCustomerOptionsBlock(customer);
        if (error == MORV_ERR_NO_ERROR) error = ReadSettingsBlock(1, settings);
        if (error != MORV_ERR_NO_ERROR) return error;
        setBit(settings, SETTINGS_BITS, 0, p.settingsFlag0);
        return WriteSettingsBlock(1, settings);
    }

    CustomerOptionsResults out{};
    out.setOptions = p.setOptions;
    // Results are written first with every flag zero, so a failed read leaves zeros rather than
    // stale bytes.
    writeRecord(results, out);
    uint16_t error = ReadCustomerOptionsBlock(customer);
    if (error == MORV_ERR_NO_ERROR) error = ReadSettingsBlock(1, settings);
    if (error != MORV_ERR_NO_ERROR) return error;
    out.customerFlag1 = bitOf(customer, CUSTOMER_BITS, 1);
    out.customerFlag5 = bitOf(customer, CUSTOMER_BITS, 5);
    out.settingsFlag0 = bitOf(settings, SETTINGS_BITS, 0);
    out.customerFlag0 = bitOf(customer, CUSTOMER_BITS, 0);
    // Written again once all four bits have been read.
    writeRecord(results, out);
    return MORV_ERR_NO_ERROR;
}

}  // namespace morv
