// Parallel-port command family over the Ethernet IOCTL channel. Payloads are host-order words.
#include "ParallelPortFamily.h"

#include <cstring>
#include <initializer_list>

#include "DriverHandles.h"
#include "EthernetChannel.h"
#include "morvudrv.h"

namespace morv {
namespace {

// Ten words is the longest request built here: LPTGetPixels sends exactly ten.
constexpr std::size_t MAX_WORDS = 10;

// Up to ten host-order words as a request payload.
struct Words {
    uint16_t values[MAX_WORDS] = {};
    uint32_t count = 0;
    // Each value keeps only its low 16 bits, and the list order is the word order the server
    // receives.
    Words(std::initializer_list<uint32_t> list) {
        for (uint32_t v : list) values[count++] = static_cast<uint16_t>(v);
    }
    uint32_t bytes() const { return count * 2; }
};

// Sends only the used words, two bytes each. With no reply buffer given, the caller gets just the
// status of the exchange.
uint16_t send(uint32_t code, const Words& words, void* reply = nullptr, uint32_t replyLength = 0) {
    return LPTDeviceIOControl(code, words.values, words.bytes(), reply, replyLength);
}

// 1 only for a type-8 camera whose record marks the tc253 variant. Every other camera gets 0.
uint16_t tc253Flag(uint16_t cameraType) {
    return cameraType == 8 && CurrentRecord().tc253Variant != 0 ? 1 : 0;
}

}  // namespace

// Every request of the family passes through here, so this one check covers all of them.
uint16_t LPTDeviceIOControl(uint32_t code, const void* request, uint32_t requestLength, void* reply,
                            uint32_t replyLength) {
    const uint32_t link = CurrentRecord().linkType;
    // Parallel and USB links return MORV_ERR_DEVICE_NOT_IMPLEMENTED before anything is sent.
    if (link != LINK_ETHERNET && link != LINK_ETHERNET_USB) return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    return ETHDeviceIOControl(code, request, requestLength, reply, replyLength);
}

uint16_t LPTWritePort(uint8_t port, uint8_t value) {
    // The port and the value go as two bytes, not words as in the other requests.
    const uint8_t payload[2] = {port, value};
    return LPTDeviceIOControl(IOCTL_LPT_WRITE_PORT, payload, sizeof payload, nullptr, 0);
}

uint16_t LPTGetPixels(uint16_t cameraType, uint16_t ccd, uint16_t start, uint16_t count, uint16_t after, uint16_t hb,
                      uint16_t vb, uint16_t width, void* destination) {
    // Word order: camera type, ccd, start, count, after, hb, vb, width, the record's adc16Bit
    // value, then the tc253 flag.
    const Words request{cameraType, ccd, start, count, after, hb, vb, width, CurrentRecord().adc16Bit,
                        tc253Flag(cameraType)};
    // The reply is 2 * count bytes, so `destination` must hold `count` 16-bit pixels. For example,
    // count 1000 expects 2000 bytes.
    return send(IOCTL_LPT_GET_PIXELS, request, destination, 2u * count);
}

uint16_t LPTDumpLines(uint16_t cameraType, uint16_t columns, uint16_t lines, uint16_t vbin) {
    // Driver control 2 supplies the fifth word, and its library default is 5. The tracking dump
    // sends 0 there instead.
    const auto k = static_cast<uint16_t>(DriverControlValue(DC_DUMP_MASK_LINES));
    return send(IOCTL_LPT_DUMP_LINES, {cameraType, columns, lines, vbin, k, 0});
}

uint16_t LPTDumpTrackingLines(uint16_t cameraType, uint16_t columns, uint16_t lines, uint16_t vbin) {
    return send(IOCTL_LPT_DUMP_TRACKING_LINES, {cameraType, columns, lines, vbin, 0, 0});
}

uint16_t LPTDumpLegacyLines(uint16_t cameraType, uint16_t columns, uint16_t lines, uint16_t vbin) {
    return send(IOCTL_LPT_DUMP_LEGACY_LINES, {cameraType, columns, lines, vbin, 0, tc253Flag(cameraType)});
}

uint16_t LPTSetVdd(uint16_t on) {
    uint16_t reply = 0;
    // The on value is cut to 8 bits. A failed request returns 0, the same value as a reply that
    // reports no switch.
    if (send(IOCTL_LPT_SET_VDD, {static_cast<uint8_t>(on)}, &reply, sizeof reply) != MORV_ERR_NO_ERROR) return 0;
    return reply;
}

uint16_t LPTClockAD(uint16_t count) {
    return send(IOCTL_LPT_CLOCK_AD, {count});
}

uint16_t LPTClearImagingArray(uint16_t cameraType, uint16_t rows, uint16_t clears) {
    return send(IOCTL_LPT_CLEAR_IMAGING_ARRAY, {cameraType, rows, clears});
}

uint16_t LPTClearTrackingArray(uint16_t cameraType, uint16_t rows, uint16_t clears) {
    return send(IOCTL_LPT_CLEAR_TRACKING_ARRAY, {cameraType, rows, clears});
}

}  // namespace morv
