// The simulated Morv USB camera.
#include "MorvCameraSim.h"

#include <algorithm>
#include <cstring>

namespace morvsim {
namespace {

constexpr uint8_t CLEAR_FEATURE_ENDPOINT = 0x02;
constexpr uint8_t REQUEST_CLEAR_FEATURE = 1;
constexpr uint16_t STRING_2 = 0x0302;
constexpr uint8_t USB_EEPROM_REQUEST = 0xA2;

// Maps each endpoint layout to the endpoint descriptors the device advertises; Older has no 0x01
// or 0x81.
std::vector<libusb_endpoint_descriptor> endpointsOf(Endpoints set) {
    using D = fu::Device;
    switch (set) {
        case Endpoints::PixelPipe:
            return {D::endpoint(0x01), D::endpoint(0x81), D::endpoint(0x82)};
        case Endpoints::PixelPipeRight:
            return {D::endpoint(0x01), D::endpoint(0x81), D::endpoint(0x82), D::endpoint(0x86)};
        case Endpoints::AlternatePipe:
            return {D::endpoint(0x01), D::endpoint(0x81), D::endpoint(0x02), D::endpoint(0x86)};
        case Endpoints::Older:
            return {D::endpoint(0x02), D::endpoint(0x82)};
    }
    return {};
}

// Returns the endpoint that command replies are read from for each layout.
uint8_t commandInOf(Endpoints set) {
    switch (set) {
        case Endpoints::PixelPipe:
        case Endpoints::PixelPipeRight:
            return 0x81;
        case Endpoints::AlternatePipe:
            return 0x86;
        case Endpoints::Older:
            return 0x82;
    }
    return 0;
}

}  // namespace

// Commands go out on 0x01 for the pixel-pipe layouts and on 0x02 otherwise. Only the pixel-pipe
// layouts get pixel endpoints, one or two.
MorvCamera::MorvCamera(uint16_t product, const std::string& engineString, Endpoints endpoints)
    : Device(VENDOR_ID, product),
      endpointList(endpointsOf(endpoints)),
      commandIn_(commandInOf(endpoints)),
      commandOut_(endpoints == Endpoints::PixelPipe || endpoints == Endpoints::PixelPipeRight ? 0x01 : 0x02),
      layout_(endpoints) {
    strings[1] = "Morv Instruments";
    strings[2] = engineString;
    descriptor.iManufacturer = 1;
    descriptor.iProduct = 2;
    if (endpoints == Endpoints::PixelPipe) pixelEndpoints_ = {PIXEL_LEFT};
    if (endpoints == Endpoints::PixelPipeRight) pixelEndpoints_ = {PIXEL_LEFT, PIXEL_RIGHT};
}

// An endpoint never read from reports position 0.
std::size_t MorvCamera::pixelPosition(uint8_t endpoint) const {
    auto it = pixelPositions_.find(endpoint);
    return it == pixelPositions_.end() ? 0 : it->second;
}

// A clear-feature request succeeds unless the endpoint is listed in clearFeatureFailures. For
// vendor requests the order is: a custom handler, then a set failure, then the EEPROM request,
// then OUT requests accepted whole, then IN requests answered from vendorInData.
fu::Reply MorvCamera::control(const fu::Setup& setup, uint8_t* data, std::size_t length) {
    if (setup.bmRequestType == CLEAR_FEATURE_ENDPOINT && setup.bRequest == REQUEST_CLEAR_FEATURE) {
        auto it = clearFeatureFailures.find(static_cast<uint8_t>(setup.wIndex));
        return it == clearFeatureFailures.end() ? fu::Reply::done(0) : fu::Reply::fail(it->second);
    }
    if ((setup.bmRequestType & LIBUSB_REQUEST_TYPE_VENDOR) != 0) {
        if (vendorHandler) return vendorHandler(setup, data, length);
        if (vendorFailure != LIBUSB_SUCCESS) return fu::Reply::fail(vendorFailure);
        if (!usbEeprom.empty() && setup.bRequest == USB_EEPROM_REQUEST) {
            // Offset and length are clamped to the EEPROM: with 16 bytes, offset 12 and length 8,
            // only 4 bytes are copied.
            const std::size_t at = std::min<std::size_t>(setup.wValue, usbEeprom.size());
            const std::size_t n = std::min(length, usbEeprom.size() - at);
            if (setup.in())
                std::memcpy(data, usbEeprom.data() + at, n);
            else
                std::memcpy(usbEeprom.data() + at, data, n);
            return fu::Reply::done(n);
        }
        if (!setup.in()) return fu::Reply::done(length);
        const std::size_t n = std::min(length, vendorInData.size());
        if (n > 0) std::memcpy(data, vendorInData.data(), n);
        return fu::Reply::done(n);
    }
    // With failString2 set, fetching string descriptor 2 stalls.
    if (failString2 && setup.wValue == STRING_2) return fu::Reply::stall();
    return Device::control(setup, data, length);
}

fu::Reply MorvCamera::bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) {
    if (pixelEndpoints_.count(endpoint) != 0) {
        if (pixelFailure != LIBUSB_SUCCESS) return fu::Reply::fail(pixelFailure);
        // Pixel replies queued by micro commands are served before the pixels stream. Each
        // endpoint keeps its own position in the stream.
        if (!pixelReplies_.empty()) {
            const std::size_t n = std::min(capacity, pixelReplies_.size());
            std::copy(pixelReplies_.begin(), pixelReplies_.begin() + static_cast<std::ptrdiff_t>(n), data);
            pixelReplies_.erase(pixelReplies_.begin(), pixelReplies_.begin() + static_cast<std::ptrdiff_t>(n));
            return fu::Reply::done(n);
        }
        std::size_t& position = pixelPositions_[endpoint];
        // Clamping the position to the stream size keeps n at zero once the stream is used up.
        const std::size_t n = std::min(capacity, pixels.size() - std::min(position, pixels.size()));
        if (n > 0) std::memcpy(data, pixels.data() + position, n);
        position += n;
        return fu::Reply::done(n);
    }
    // On the alternate layout, endpoint 0x81 answers only from words queued by 0xF1 writes. An
    // empty queue or an empty word times out at once.
    if (layout_ == Endpoints::AlternatePipe && endpoint == 0x81) {
        if (altReplies_.empty()) return fu::Reply::timeoutNow();
        std::vector<uint8_t> reply = std::move(altReplies_.front());
        altReplies_.pop_front();
        if (reply.empty()) return fu::Reply::timeoutNow();
        const std::size_t n = std::min(capacity, reply.size());
        std::memcpy(data, reply.data(), n);
        return fu::Reply::done(n);
    }
    if (endpoint != commandIn_) return fu::Reply::stall();
    if (commandInFailure != LIBUSB_SUCCESS) return fu::Reply::fail(commandInFailure);
    // Each queued stall answers exactly one read before replies flow again.
    if (stalledReads_ > 0) {
        --stalledReads_;
        return fu::Reply::stall();
    }
    // waitOutTimeouts chooses between a full timeout and an immediate one when no reply is queued.
    if (silent || replies.empty()) return waitOutTimeouts ? fu::Reply::timeout() : fu::Reply::timeoutNow();
    std::vector<uint8_t> reply = std::move(replies.front());
    replies.pop_front();
    const std::size_t n = std::min(capacity, reply.size());
    if (n > 0) std::memcpy(data, reply.data(), n);
    return fu::Reply::done(n);
}

fu::Reply MorvCamera::bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) {
    const bool known = std::any_of(endpointList.begin(), endpointList.end(), [&](const auto& e) {
        return e.bEndpointAddress == endpoint;
    });
    // Writes to endpoints the device does not advertise stall, and nothing is logged.
    if (!known) return fu::Reply::stall();
    if (bulkOutFailure != LIBUSB_SUCCESS) return fu::Reply::fail(bulkOutFailure);
    written.emplace_back(data, data + length);
    writtenTo.push_back(endpoint);
    // A write starting with 0xF1 on the alternate layout queues the current altWord for the next
    // 0x81 read.
    if (layout_ == Endpoints::AlternatePipe && endpoint == 0x01 && length > 0 && data[0] == 0xF1)
        altReplies_.push_back(altWord);
    if (endpoint == commandOut_) {
        // Micro replies are routed in order. A stall adds one stalled read, and pixel replies go
        // to the pixel queue only when pixel endpoints exist. Every other reply is queued for the
        // command-in endpoint.
        for (MicroReply& reply : micro.receive(data, length)) {
            if (reply.stall)
                ++stalledReads_;
            else if (reply.pixels && !pixelEndpoints_.empty())
                pixelReplies_.insert(pixelReplies_.end(), reply.bytes.begin(), reply.bytes.end());
            else
                replies.push_back(std::move(reply.bytes));
        }
    }
    return fu::Reply::done(length);
}

// Filters the global transfer log down to this camera's transfers, in order.
std::vector<fu::Transfer> transfersOf(const fu::Device& camera) {
    std::vector<fu::Transfer> out;
    for (auto& t : fu::transfers())
        if (t.device == &camera) out.push_back(t);
    return out;
}

// Collects the endpoint index of each clear-feature control transfer sent to this camera.
std::vector<uint8_t> endpointResets(const fu::Device& camera) {
    std::vector<uint8_t> out;
    for (auto& t : transfersOf(camera)) {
        if (t.kind == fu::Transfer::Kind::Control && t.setup.bmRequestType == CLEAR_FEATURE_ENDPOINT &&
            t.setup.bRequest == REQUEST_CLEAR_FEATURE)
            out.push_back(static_cast<uint8_t>(t.setup.wIndex));
    }
    return out;
}

}  // namespace morvsim
