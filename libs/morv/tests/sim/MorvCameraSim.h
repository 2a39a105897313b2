// A simulated Morv USB camera on the fake libusb: its identity and product strings, the bulk
// endpoints of its engine family, scripted replies on the command IN pipe, a pixel source, vendor
// requests, and the faults a test can switch on. What the library sent is in the fake's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MorvMicroModel.h"
#include "zanttest/fake_libusb.h"

namespace morvsim {

namespace fu = zanttest::fakeusb;

constexpr uint16_t VENDOR_ID = 0x0D97;
constexpr uint16_t PRODUCT_FIRST = 0x0101;
constexpr uint16_t PRODUCT_SECOND = 0x0102;

// Product strings of the camera engines (string descriptor 2).
constexpr const char* ENGINE_NOLLIN = "USBN-CAM Engine";
constexpr const char* ENGINE_MOXTAN = "USBM-CAM Engine";
constexpr const char* ENGINE_ZELMO = "USBZ-CAM Engine";
constexpr const char* ENGINE_GIRVA = "USBG-CAM Engine";
constexpr const char* ENGINE_GIRVA_B = "USBH-CAM Engine";
constexpr const char* ENGINE_BRUNTA = "USBB-CAM Engine";
constexpr const char* ENGINE_BRUNTA_B = "USBC-CAM Engine";
constexpr const char* ENGINE_OLDER = "Imaging Camera";  // matches no engine

// Bulk endpoint sets of the engine families, in descriptor order.
enum class Endpoints {
    PixelPipe,        // 0x01, 0x81, 0x82
    PixelPipeRight,   // 0x01, 0x81, 0x82, 0x86 (the type-21 engine)
    AlternatePipe,    // 0x01, 0x81, 0x02, 0x86
    Older,            // 0x02, 0x82
};

class MorvCamera : public fu::Device {
public:
    MorvCamera(uint16_t product, const std::string& engineString, Endpoints endpoints);

    // The endpoint the camera answers commands on, and its left and right pixel endpoints.
    uint8_t commandIn() const { return commandIn_; }
    uint8_t commandOut() const { return commandOut_; }
    static constexpr uint8_t PIXEL_LEFT = 0x82;
    static constexpr uint8_t PIXEL_RIGHT = 0x86;

    // --- Behaviour, set by the test ---------------------------------------------------------
    MicroModel micro;  // answers the frames written to the command OUT endpoint
    std::vector<libusb_endpoint_descriptor> endpointList;  // served as interface 0
    std::deque<std::vector<uint8_t>> replies;              // command IN answers, one per read
    bool silent = false;          // command IN never answers (time-out at once)
    bool waitOutTimeouts = false;  // ... and a silent read waits out the caller's time-out
    std::vector<uint8_t> pixels;  // served from the start on each pixel IN endpoint, piece by piece
    int pixelFailure = LIBUSB_SUCCESS;     // a pixel read fails with this code
    int commandInFailure = LIBUSB_SUCCESS;
    int bulkOutFailure = LIBUSB_SUCCESS;
    bool failString2 = false;              // GET_DESCRIPTOR of string 2 stalls
    std::map<uint8_t, int> clearFeatureFailures;  // endpoint -> libusb error of CLEAR_FEATURE(HALT)
    int claimFailure = LIBUSB_SUCCESS;
    int vendorFailure = LIBUSB_SUCCESS;    // every vendor request fails with this code
    std::vector<uint8_t> vendorInData;     // what a vendor IN request answers
    std::vector<uint8_t> usbEeprom;        // when not empty: the controller EEPROM behind request 0xA2
    std::function<fu::Reply(const fu::Setup&, uint8_t*, std::size_t)> vendorHandler;  // replaces the above
    std::vector<uint8_t> altWord = {0x12, 0x34};  // what the alternate IN pipe answers to 0xF1

    // --- What the camera saw ----------------------------------------------------------------
    std::vector<std::vector<uint8_t>> written;  // bulk OUT payloads, per endpoint in `writtenTo`
    std::vector<uint8_t> writtenTo;
    std::size_t pixelPosition(uint8_t endpoint) const;
    // Serves the pixels from the start again.
    void rewindPixels() { pixelPositions_.clear(); }

    // fu::Device
    std::vector<libusb_endpoint_descriptor> firstInterfaceEndpoints() override { return endpointList; }
    fu::Reply control(const fu::Setup& setup, uint8_t* data, std::size_t length) override;
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override;
    fu::Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) override;
    int onClaim(int) override { return claimFailure; }

private:
    uint8_t commandIn_ = 0;
    uint8_t commandOut_ = 0;
    std::deque<uint8_t> pixelReplies_;  // micro-controller pixels waiting on the pixel pipe
    int stalledReads_ = 0;
    Endpoints layout_;
    std::deque<std::vector<uint8_t>> altReplies_;
    std::set<uint8_t> pixelEndpoints_;
    std::map<uint8_t, std::size_t> pixelPositions_;
};

// Setup packets, bulk transfers and clear-halts of one model, from the fake's log.
std::vector<fu::Transfer> transfersOf(const fu::Device& camera);
// The CLEAR_FEATURE(ENDPOINT_HALT) requests of the log, as endpoint addresses in order.
std::vector<uint8_t> endpointResets(const fu::Device& camera);

}  // namespace morvsim
