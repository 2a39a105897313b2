// Micro-controller command payloads: what each command's parameter record becomes on the wire,
// and how each data reply is decoded into its result record. The camera-type argument decides
// the encoding and decoding; some commands also read the current handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv {

struct MicroPayload {
    uint16_t length = 0;       // payload bytes
    uint8_t nibble = 0;        // length nibble of the header byte
    uint16_t replyLength = 0;  // expected reply length (0: computed later)
};

// Encodes the payload of `command` into `payload` (room for `capacity` bytes). MC_RELAY and MC_PULSE
// write their adjusted values back into `params`. Returns 0 or the refusal code; nothing is sent
// by the caller on a refusal.
[[nodiscard]] uint16_t EncodeMicroPayload(uint16_t command, uint16_t cameraType, void* params, uint8_t* payload,
                                          std::size_t capacity, MicroPayload& out);

// Decodes the data bytes of a checked reply into `results`.
void DecodeMicroReply(uint16_t command, uint16_t cameraType, const void* params, const uint8_t* data, void* results);

// Byte k and word k (host order, at byte offset 2k) of a caller's record.
uint8_t RecordByte(const void* record, std::size_t k);
uint16_t RecordWord(const void* record, std::size_t k);

}  // namespace morv
