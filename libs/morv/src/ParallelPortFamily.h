// The parallel-port command family of the older cameras: each operation is one IOCTL that an
// Ethernet camera server carries out. No local parallel port is driven on this platform.
#pragma once

#include <cstdint>

namespace morv {

// The family's gate: Ethernet links (3, 4) only; any other link gives 30 with nothing sent.
[[nodiscard]] uint16_t LPTDeviceIOControl(uint32_t code, const void* request, uint32_t requestLength, void* reply,
                                          uint32_t replyLength);

[[nodiscard]] uint16_t LPTWritePort(uint8_t port, uint8_t value);
// `count` pixels of 16 bits into `destination`.
[[nodiscard]] uint16_t LPTGetPixels(uint16_t cameraType, uint16_t ccd, uint16_t start, uint16_t count,
                                    uint16_t after, uint16_t hb, uint16_t vb, uint16_t width, void* destination);
[[nodiscard]] uint16_t LPTDumpLines(uint16_t cameraType, uint16_t columns, uint16_t lines, uint16_t vbin);
[[nodiscard]] uint16_t LPTDumpTrackingLines(uint16_t cameraType, uint16_t columns, uint16_t lines, uint16_t vbin);
[[nodiscard]] uint16_t LPTDumpLegacyLines(uint16_t cameraType, uint16_t columns, uint16_t lines, uint16_t vbin);
// The server's reply word (non-zero when the supply was switched); 0 when the request failed.
uint16_t LPTSetVdd(uint16_t on);
[[nodiscard]] uint16_t LPTClockAD(uint16_t count);
[[nodiscard]] uint16_t LPTClearImagingArray(uint16_t cameraType, uint16_t rows, uint16_t clears);
[[nodiscard]] uint16_t LPTClearTrackingArray(uint16_t cameraType, uint16_t rows, uint16_t clears);

}  // namespace morv
