// The micro-controller command protocol: one framed command to the camera over the handle's link,
// its reply read, checked and decoded. The frame and reply buffers are library-wide.
#pragma once

#include <cstdint>

namespace morv {

// Sends `command` for `cameraType` with its parameter record and reads its reply into `results`.
[[nodiscard]] uint16_t MicroCommand(uint16_t command, uint16_t cameraType, void* params, void* results);

// The steps of MicroCommand.
[[nodiscard]] uint16_t BuildMicroCommand(uint16_t command, uint16_t cameraType, void* params, uint16_t& frameLength,
                                         uint16_t& replyLength);
[[nodiscard]] uint16_t SendMicroBlock(uint16_t command, uint16_t cameraType, const void* params, void* results,
                                      const uint8_t* frame, uint16_t frameLength, uint16_t& replyLength);
[[nodiscard]] uint16_t ValidateMicroResponse(uint16_t command, uint16_t cameraType, void* results, const void* params,
                                             uint16_t replyLength);
[[nodiscard]] uint16_t ReadMicroAck(uint16_t replyLength);
[[nodiscard]] uint16_t ReadMicroData(uint16_t command, uint16_t cameraType, void* results, const void* params,
                                     uint16_t replyLength);
// Data length and total reply length (data + 2 header bytes; pixels have no header).
[[nodiscard]] uint16_t MicroReplyLength(uint16_t command, uint16_t cameraType, const void* params,
                                        uint32_t& dataLength, uint32_t& totalLength);
bool IsPixelDownload(uint16_t command, const void* params);

}  // namespace morv
