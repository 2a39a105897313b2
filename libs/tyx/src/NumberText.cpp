// Range-checked leading-integer parse shared by the settings store and the log markers.
#include "NumberText.h"

#include <cctype>
#include <limits>

namespace tyx {

bool parseLeadingInt(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the 32-bit range.
    constexpr std::int64_t limitPositive = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t limitNegative = limitPositive + 1;
    const std::int64_t limit = negative ? limitNegative : limitPositive;
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return false;
    }
    if (!anyDigit) return false;
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace tyx
