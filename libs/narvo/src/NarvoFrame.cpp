// Command frames of the Narvo protocol: header, command, length, parameters and checksum as
// little-endian words.
#include "NarvoFrame.h"

#include "NarvoBytes.h"
#include "NarvoConstants.h"
#include "narvo.h"

namespace narvo {

std::uint16_t wordSum(const std::uint16_t* words, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + words[i]);
    return sum;
}

CommandFrame::CommandFrame(std::uint16_t command, std::initializer_list<std::uint16_t> params) {
    std::array<std::uint16_t, 4 + kMaxFrameParams> words{};
    std::size_t n = 0;
    words[n++] = kFrameHeader;
    words[n++] = command;
    words[n++] = static_cast<std::uint16_t>(8 + 2 * params.size());
    for (std::uint16_t p : params) {
        if (n == kFrameHeaderWords + kMaxFrameParams) break;
        words[n++] = p;
    }
    words[n] = wordSum(words.data(), n);
    ++n;
    for (std::size_t i = 0; i < n; ++i) writeLe16(&bytes_[2 * i], words[i]);
    size_ = 2 * n;
}

std::uint16_t CommandFrame::word(std::size_t i) const {
    return 2 * i < size_ ? readLe16(&bytes_[2 * i]) : 0;
}

}  // namespace narvo

extern "C" uint16_t qzUsb_GetUsbCmdCksum(const qzUsbCommandFrame* frame) {
    if (!frame) return 0;
    const std::uint16_t length = frame->words[2];
    std::size_t params = length >= 9 ? (length - 8u) / 2u : 0;
    // The frame holds the checksum word too: a length past it adds no words from beyond the frame.
    constexpr std::size_t maxParams =
        sizeof(frame->words) / sizeof(frame->words[0]) - narvo::kFrameHeaderWords;
    if (params > maxParams) params = maxParams;
    return narvo::wordSum(frame->words, narvo::kFrameHeaderWords + params);
}
