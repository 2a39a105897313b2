// User-settable option bits of the type-17 and type-19 cameras, kept in the customer options block
// and the settings blocks of the micro-controller's external memory.
#pragma once

#include <cstdint>

namespace morv {

constexpr uint16_t CUSTOMER_BLOCK_SIZE = 72;
constexpr uint16_t SETTINGS_BLOCK_SIZE = 76;

// CC_CUSTOMER_OPTIONS.
[[nodiscard]] uint16_t CustomerOptions(const void* params, void* results);

// The blocks, moved in pieces of at most 8 bytes. `which` non-zero is settings block 1.
[[nodiscard]] uint16_t ReadCustomerOptionsBlock(uint8_t* block);
[[nodiscard]] uint16_t WriteCustomerOptionsBlock(uint8_t* block);
[[nodiscard]] uint16_t ReadSettingsBlock(uint16_t which, uint8_t* block);
// Recomputes the derived words of `block` before writing it.
[[nodiscard]] uint16_t WriteSettingsBlock(uint16_t which, uint8_t* block);

}  // namespace morv
