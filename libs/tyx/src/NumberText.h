// Decimal numbers as the settings file and the log markers hold them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tyx {

// Reads a leading decimal integer the way "%d" does (blanks skipped, optional sign, digits,
// the rest ignored). False when no digits follow or the number does not fit 32 bits.
[[nodiscard]] bool parseLeadingInt(std::string_view text, std::int32_t& value);

}  // namespace tyx
