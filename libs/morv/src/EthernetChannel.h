// The Ethernet IOCTL channel: the client side of one TCP connection to an Ethernet camera server,
// carrying framed device I/O control requests, micro-controller frames, pixel blocks and raw bytes.
#pragma once

#include <cstdint>

namespace morv {

// CC_OPEN_DEVICE (with OpenDeviceParams) opens the connection; any other command closes it.
[[nodiscard]] uint16_t ETHOpenDevice(int16_t command, const void* params);
// One request of `n` payload bytes and its reply of exactly `m` bytes.
[[nodiscard]] uint16_t ETHDeviceIOControl(uint32_t code, const void* request, uint32_t n, void* reply, uint32_t m);
// A micro-controller frame and its reply; `n` and `m` come back with the counts moved.
[[nodiscard]] uint16_t ETHSendMicroBlock(const uint8_t* frame, uint32_t& n, void* reply, uint32_t& m, bool pixelFlag,
                                         bool pipelineFlag);
[[nodiscard]] uint16_t ETHReadMicroReply(void* reply, uint32_t& m);
// Pixel readout in blocks of lines; one line per ETHGetPixels call.
[[nodiscard]] uint16_t ETHInitPixelReadout(uint16_t cameraType, uint16_t ccd, uint16_t start, uint16_t count,
                                           uint16_t after, uint16_t height, uint16_t hb, uint16_t vb, uint16_t width);
[[nodiscard]] uint16_t ETHGetPixels(uint16_t cameraType, void* destination);
// Unframed bytes on the same connection; `n` comes back with the count moved.
[[nodiscard]] uint16_t ETHSendRaw(const void* buffer, uint64_t& n);
[[nodiscard]] uint16_t ETHRecvRaw(void* buffer, uint64_t& n);
// After a broken connection: closes the socket and the device and releases the handle.
void ETHCloseOnError();

namespace eth_control {
bool replyPending();
void setSocketTimeoutMs(unsigned milliseconds);
}  // namespace eth_control

}  // namespace morv
