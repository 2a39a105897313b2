// Camera commands over the bulk endpoints: one framed command out, one reply in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace narvo {

// Sends one frame, then reads the reply into the cleared reply buffer.
// Sends a command and reads its reply into the shared buffer; false when the camera has no handle.
bool exchange(int n, std::uint16_t command, std::initializer_list<std::uint16_t> params);
// Sends one frame only (read-out and scan lines read their own replies).
void sendFrame(int n, std::uint16_t command, std::initializer_list<std::uint16_t> params);
// Reply word k of the last reply (little-endian at byte 4 + 2k).
std::uint16_t replyWord(std::size_t k);

// Records and sends an integration time (command 5) without logging.
bool sendIntegrationTime(int n, std::int64_t time);  // false when the camera has no handle
// Starts an exposure and polls the state every 10 ms until idle; false when it gave up.
[[nodiscard]] bool exposureWait(int n);

}  // namespace narvo
