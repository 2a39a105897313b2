// Command frames of the Narvo protocol: header, command, length, parameters and checksum as
// little-endian words.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace narvo {

constexpr std::size_t kMaxFrameParams = 4;

class CommandFrame {
public:
    CommandFrame(std::uint16_t command, std::initializer_list<std::uint16_t> params);

    const std::uint8_t* data() const { return bytes_.data(); }
    int size() const { return static_cast<int>(size_); }
    std::uint16_t word(std::size_t i) const;

private:
    std::array<std::uint8_t, 2 * (4 + kMaxFrameParams)> bytes_{};
    std::size_t size_ = 0;
};

// 16-bit wrapping sum of the words.
std::uint16_t wordSum(const std::uint16_t* words, std::size_t count);

}  // namespace narvo
