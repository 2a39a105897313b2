// USB device access over the platform's USB objects (platform/iokit). Every line here goes to the
// debug log unconditionally. Every transfer has a bound: reads the camera may take long to answer
// get USB_UNTIMED_LIMIT_MS, so a dead camera cannot hang the caller.
#include "USBDeviceAccess.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "DebugLog.h"
#include "DriverHandles.h"
#include "Records.h"
#include "morvudrv.h"

namespace morv {
namespace {

using iokit::IOReturn;
using iokit::IO_RETURN_SUCCESS;
using iokit::IO_RETURN_TIMEOUT;

// The number of rows in ENGINE_STRINGS, which the array's bound enforces.
constexpr std::size_t ENGINE_STRING_COUNT = 7;
// The descriptor holds two bytes per character, so half the request length bounds the text,
// including its header unit.
constexpr std::size_t STRING_TEXT_MAX = USB_STRING_REQUEST_LENGTH / 2;  // with the appended newline

// Product strings of the camera engines, each with the newline the comparison appends.
struct EngineString {
    // The text to compare, the record flag a match sets, and the log line written for it.
    const char* text;
    uint16_t DriverHandleRecord::*flag;
    const char* line;
};
// Two engine strings map to family20 and two to family19, so either string of such a pair sets the
// same flag.
constexpr EngineString ENGINE_STRINGS[ENGINE_STRING_COUNT] = {
    {"USBN-CAM Engine\n", &DriverHandleRecord::family16, "MORVUDrv: NOLLIN camera found."},
    {"USBM-CAM Engine\n", &DriverHandleRecord::family21, "MORVUDrv: MOXTAN camera found."},
    {"USBZ-CAM Engine\n", &DriverHandleRecord::family17, "MORVUDrv: ZELMO camera found."},
    {"USBG-CAM Engine\n", &DriverHandleRecord::family20, "MORVUDrv: GIRVA camera found."},
    {"USBH-CAM Engine\n", &DriverHandleRecord::family20, "MORVUDrv: GIRVA camera found."},
    {"USBB-CAM Engine\n", &DriverHandleRecord::family19, "MORVUDrv: BRUNTA camera found."},
    {"USBC-CAM Engine\n", &DriverHandleRecord::family19, "MORVUDrv: BRUNTA camera found."},
};

// The layout of bulk endpoints, which assignRole and USBIDRIVER_ResetPipes both pick by this
// value.
enum class EngineFamily { PixelPipe, AlternatePipe, Older };

// Flags are tested in order, so a record with both a family16/20/21 flag and a family17/19 flag
// counts as PixelPipe.
EngineFamily familyOf(const DriverHandleRecord& r) {
    if (r.family16 != 0 || r.family20 != 0 || r.family21 != 0) return EngineFamily::PixelPipe;
    if (r.family17 != 0 || r.family19 != 0) return EngineFamily::AlternatePipe;
    return EngineFamily::Older;
}

// Command replies and flushes of these cameras are read with a short limit.
bool timedCamera(const DriverHandleRecord& r) {
    return r.driverOptions[DO_TIMED_READS] != 0 || r.family20 != 0 || r.family21 != 0 || r.family19 != 0 ||
           r.family17 != 0;
}

// Pipe indexes found on the interface; 0 means no pipe was given that role.
struct PipeRoles {
    uint32_t commandIn = 0, commandOut = 0, pixelIn = 0, pixelInRight = 0, altIn = 0, altOut = 0;
};

// Only bulk pipes get a role, matched by endpoint number and direction, so the same endpoint
// number means different roles in different families.
void assignRole(PipeRoles& roles, EngineFamily family, bool type21Engine, uint32_t pipe,
                const iokit::PipeProperties& p) {
    if (p.transferType != iokit::PIPE_BULK) return;
    const bool in = p.direction == iokit::PIPE_IN;
    switch (family) {
        case EngineFamily::PixelPipe:
            if (p.number == 1) (in ? roles.commandIn : roles.commandOut) = pipe;
            if (p.number == 2 && in) roles.pixelIn = pipe;
            // This assignment always runs for endpoint 6, so an OUT endpoint 6, or one on a
            // non-type-21 engine, clears a right pixel pipe found earlier.
            if (p.number == 6) roles.pixelInRight = in && type21Engine ? pipe : 0;
            break;
        case EngineFamily::AlternatePipe:
            if (p.number == 1) (in ? roles.altIn : roles.altOut) = pipe;
            if (p.number == 2 && !in) roles.commandOut = pipe;
            if (p.number == 6 && in) roles.commandIn = pipe;
            break;
        case EngineFamily::Older:
            if (p.number == 2) (in ? roles.commandIn : roles.commandOut) = pipe;
            break;
    }
}

// Reads string descriptor `index` (language 0) and logs its text; the engine string also sets
// the family flag of every engine it names.
void readProductString(iokit::USBDevice& device, DriverHandleRecord& record, uint8_t index, bool engineString) {
    // Request failures are dropped silently, so the text is neither logged nor matched and no flag
    // is set.
    std::array<uint8_t, USB_STRING_REQUEST_LENGTH> descriptor{};
    iokit::IOUSBDevRequest request{USB_GET_DESCRIPTOR_TYPE, USB_REQUEST_GET_DESCRIPTOR,
                                   static_cast<uint16_t>(USB_STRING_DESCRIPTOR + index), 0,
                                   USB_STRING_REQUEST_LENGTH, descriptor.data(), 0};
    if (device.DeviceRequest(request, USB_CONTROL_LIMIT_MS) != IO_RETURN_SUCCESS) return;
    // Character i is the low byte of UTF-16 unit i, after the two header bytes.
    const std::size_t units = request.wLenDone / 2;
    const std::size_t length = units > 0 ? units - 1 : 0;
    char text[STRING_TEXT_MAX + 1] = {};
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(descriptor[2 + 2 * i]);
    LogLine("MORVUDrv:%s", text);
    if (!engineString) return;
    std::strcat(text, "\n");  // length <= 31, so the newline and terminator fit
    // The loop does not stop at the first match, so every entry whose text matches sets its flag.
    for (const EngineString& engine : ENGINE_STRINGS) {
        if (std::strcmp(text, engine.text) != 0) continue;
        record.*engine.flag = 1;
        LogLine("%s", engine.line);
    }
}

// The Part's timed read: the limit is the transfer's own time-out. A read that runs out reports 0
// bytes and has its stall cleared on both ends.
IOReturn readPipeWithTimeout(iokit::USBInterface& interface, uint32_t pipe, void* buffer, uint32_t& size,
                             unsigned limitMs) {
    // `size` goes in as the byte count asked for and comes back as the count actually read.
    IOReturn rc = interface.ReadPipe(static_cast<uint8_t>(pipe), buffer, size, limitMs);
    if (rc == IO_RETURN_TIMEOUT) {
        size = 0;
        (void)interface.ClearPipeStallBothEnds(static_cast<uint8_t>(pipe));  // the read already failed
    }
    return rc;
}

// One CLEAR_FEATURE(ENDPOINT_HALT); logs `failure` with the code when it fails.
bool clearEndpointHalt(iokit::USBDevice& device, uint8_t endpoint, const char* failure) {
    // The endpoint goes in the index field of the request; the request carries no data.
    iokit::IOUSBDevRequest request{USB_CLEAR_ENDPOINT_TYPE, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_HALT,
                                   endpoint, 0, nullptr, 0};
    const IOReturn rc = device.DeviceRequest(request, USB_CONTROL_LIMIT_MS);
    if (rc == IO_RETURN_SUCCESS) return true;
    LogLine("%s rc=%08X", failure, rc);
    return false;
}

// Open steps after the device is chosen; the device is closed again by its owner on failure.
uint16_t openChosenDevice(DriverHandleRecord& record, std::unique_ptr<iokit::USBDevice> device,
                          uint16_t deviceIndex) {
    // Steps run in a fixed order: open, configuration, product strings, interface, endpoint count,
    // interface open, pipe roles; the first failure logs and returns, and the record's handles and
    // pipes stay as they were.
    IOReturn rc = device->USBDeviceOpen();
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv: Failed to open device. rc=%08X", rc);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    iokit::ConfigurationDescriptor config;
    rc = device->GetConfigurationDescriptorPtr(USB_FIRST_CONFIGURATION_INDEX, config);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv: Failed to obtain descriptor for first device config. rc=%08X", rc);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    rc = device->SetConfiguration(config.bConfigurationValue);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv: Failed to set configuration for device. rc=%08X", rc);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    // The strings are read before any pipe is sorted, because familyOf below depends on the flags
    // the engine string sets; a failed open can still leave those flags set.
    readProductString(*device, record, USB_PRODUCT_STRING_INDEXES[0], false);
    readProductString(*device, record, USB_PRODUCT_STRING_INDEXES[1], true);

    std::unique_ptr<iokit::USBInterface> interface;
    rc = device->FirstInterface(interface);
    if (rc == iokit::IO_RETURN_NOT_FOUND) {
        LogLine("MORVUDrv: No interface available to device");
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv: Failed to obtain list of interfaces. rc=%08X", rc);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    uint8_t endpoints = 0;
    rc = interface->GetNumEndpoints(endpoints);
    if (rc == IO_RETURN_SUCCESS) rc = interface->USBInterfaceOpen();
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv: Unable to open interface %d. rc=%08X", interface->GetInterfaceNumber(), rc);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    PipeRoles roles;
    const EngineFamily family = familyOf(record);
    // Pipe indexes run from 1 up to and including the endpoint count.
    for (uint8_t pipe = 1; pipe <= endpoints; ++pipe) {
        iokit::PipeProperties properties;
        rc = interface->GetPipeProperties(pipe, properties);
        if (rc != IO_RETURN_SUCCESS) {
            LogLine("MORVUDrv: Unable to fetch properties for pipe %d. rc=%08X", pipe, rc);
            (void)interface->USBInterfaceClose();  // the open has failed already
            return MORV_ERR_DEVICE_NOT_FOUND;
        }
        assignRole(roles, family, record.family21 != 0, pipe, properties);
    }
    // The record changes only here, after every step has passed, and the device and interface move
    // into it together, so one is never set without the other.
    record.usbDeviceIndex = deviceIndex;
    record.usbDevice = std::move(device);
    record.usbInterface = std::move(interface);
    record.pipeCommandIn = roles.commandIn;
    record.pipeCommandOut = roles.commandOut;
    record.pipePixelIn = roles.pixelIn;
    record.pipePixelInRight = roles.pixelInRight;
    record.pipeAltIn = roles.altIn;
    record.pipeAltOut = roles.altOut;
    (void)USBIDRIVER_ResetPipes();  // always true; a failing reset is only logged
    return MORV_ERR_NO_ERROR;
}

// DEVICE_USB_FIRST_FREE takes the first free index; DEVICE_USB_1 to DEVICE_USB_8 map to 0 to 7, so
// DEVICE_USB_3 opens index 2; any other code fails.
uint16_t openDevice(DriverHandleRecord& record, const void* params) {
    if (params == nullptr) return MORV_ERR_DEVICE_NOT_FOUND;
    const uint16_t code = readRecord<OpenDeviceParams>(params).deviceType;
    uint16_t deviceIndex = NO_USB_DEVICE;
    if (code == DEVICE_USB_FIRST_FREE)
        deviceIndex = FindFreeUsbIndex();
    else if (code >= DEVICE_USB_1 && code <= DEVICE_USB_8)
        deviceIndex = static_cast<uint16_t>(code - DEVICE_USB_1);
    if (deviceIndex == NO_USB_DEVICE) return MORV_ERR_DEVICE_NOT_FOUND;

    iokit::IOPort port;
    IOReturn rc = iokit::IOMasterPort(port);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv:Failed to obtain comms port to IO Kit. rc=%08X", rc);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    // Devices of the first product are counted before those of the second.
    std::vector<iokit::USBService> devices;
    // If any product's query fails, the whole open fails, even when devices of an earlier product
    // were found.
    for (uint16_t product : USB_PRODUCT_IDS) {
        std::vector<iokit::USBService> found;
        rc = iokit::MatchingDevices(port, USB_VENDOR_ID, product, found);
        if (rc != IO_RETURN_SUCCESS) {
            LogLine("MORVUDrv:Failed to obtain list of matching devices. rc=%08X", rc);
            return MORV_ERR_DEVICE_NOT_FOUND;
        }
        for (auto& service : found) devices.push_back(std::move(service));
    }
    // The index counts across all products in order: with two devices of the first product, index
    // 2 is the first device of the second.
    if (devices.size() <= deviceIndex) {
        LogLine("MORVUDrv: Not enough devices present (%d) to access selected device (%d)",
                static_cast<int>(devices.size()), deviceIndex);
        return MORV_ERR_DEVICE_NOT_FOUND;
    }
    // Only the chosen service is kept; clearing the list releases all the others before the device
    // is opened.
    auto device = std::make_unique<iokit::USBDevice>(std::move(devices[deviceIndex]));
    devices.clear();
    return openChosenDevice(record, std::move(device), deviceIndex);
}

// With no interface there is nothing to close; the pipes are reset first, while the device they
// are reset through still exists.
void closeDevice(DriverHandleRecord& record) {
    if (!record.usbInterface) return;
    (void)USBIDRIVER_ResetPipes();
    IOReturn rc = record.usbInterface->USBInterfaceClose();
    if (rc != IO_RETURN_SUCCESS) LogLine("MORVUDrv: USBInterfaceClose() failed. rc=%08X", rc);
    rc = record.usbDevice->USBDeviceClose();
    if (rc != IO_RETURN_SUCCESS) LogLine("MORVUDrv: USBDeviceClose() failed. rc=%08X", rc);
    record.usbDeviceIndex = NO_USB_DEVICE;
    record.usbInterface.reset();
    record.usbDevice.reset();
}

// Works on a copy because DeviceRequest writes wLenDone into it; that count is returned on
// success, and USB_REQUEST_FAILED when there is no device or the request fails.
uint32_t vendorRequest(const iokit::IOUSBDevRequest& setup, const char* start, const char* failure) {
    LogLine("%s", start);
    DriverHandleRecord& record = CurrentRecord();
    if (!record.usbDevice) {
        LogLine("%s rc=%08X", failure, iokit::IO_RETURN_NO_DEVICE);
        return USB_REQUEST_FAILED;
    }
    iokit::IOUSBDevRequest request = setup;
    const IOReturn rc = record.usbDevice->DeviceRequest(request, USB_CONTROL_LIMIT_MS);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("%s rc=%08X", failure, rc);
        return USB_REQUEST_FAILED;
    }
    return request.wLenDone;
}

}  // namespace

// Any command other than CC_OPEN_DEVICE closes the current device and reports success.
uint16_t USBIDRIVER_OpenDevice(int16_t command, const void* params) {
    DriverHandleRecord& record = CurrentRecord();
    if (command == CC_OPEN_DEVICE) return openDevice(record, params);
    closeDevice(record);
    return MORV_ERR_NO_ERROR;
}

// Clears the halt on each endpoint the family uses; the result is only logged, and the function
// returns true in every case.
bool USBIDRIVER_ResetPipes() {
    DriverHandleRecord& record = CurrentRecord();
    if (!record.usbDevice) return true;
    iokit::USBDevice& device = *record.usbDevice;
    LogLine("MORVUDrv:Resetting pipes...");
    bool ok = true;
    // clearEndpointHalt is called before `&& ok`, so every endpoint is tried even after an earlier
    // one has failed.
    auto reset = [&](uint8_t endpoint, const char* failure) { ok = clearEndpointHalt(device, endpoint, failure) && ok; };
    const char* const commandIn = "MORVUDrv: Failed to reset Bulk IN pipe.";
    const char* const commandOut = "MORVUDrv: Failed to reset Bulk OUT pipe.";
    switch (familyOf(record)) {
        case EngineFamily::PixelPipe:
            reset(EP_IN_1, commandIn);
            // Pixel endpoints are cleared only when a pipe was assigned to them at open.
            if (record.pipePixelIn != 0) reset(EP_IN_2, "MORVUDrv: Failed to reset Left Pixel In pipe.");
            if (record.pipePixelInRight != 0) reset(EP_IN_6, "MORVUDrv: Failed to reset Right Pixel In pipe.");
            reset(EP_OUT_1, commandOut);
            break;
        case EngineFamily::AlternatePipe:
            reset(EP_IN_6, commandIn);
            reset(EP_IN_1, "MORVUDrv:Failed to reset Alt ZELMO In pipe.");
            reset(EP_OUT_2, commandOut);
            reset(EP_OUT_1, "MORVUDrv: Failed to reset Alt ZELMO Out pipe.");
            break;
        case EngineFamily::Older:
            reset(EP_IN_2, commandIn);
            reset(EP_OUT_2, commandOut);
            break;
    }
    LogLine("MORVUDrv: ResetPipes = %s", ok ? "OK" : "FAIL");
    return true;
}

// Returns the count actually read, or 0 when the read fails or times out; untimed cameras get
// USB_UNTIMED_LIMIT_MS.
uint32_t USBIDRIVER_ReadInPipe(void* buffer, uint32_t size) {
    DriverHandleRecord& record = CurrentRecord();
    if (!record.usbInterface) return 0;
    const unsigned limit = timedCamera(record) ? USB_COMMAND_REPLY_LIMIT_MS : USB_UNTIMED_LIMIT_MS;
    const IOReturn rc = readPipeWithTimeout(*record.usbInterface, record.pipeCommandIn, buffer, size, limit);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv:Read from IN pipe failed. rc=%08X", rc);
        return 0;
    }
    return size;
}

// pixelChannel 0 reads the left pipe and 1 the right pipe; any other value returns 0 without
// reading.
uint32_t USBIDRIVER_ReadPixelPipe(void* buffer, uint32_t size) {
    DriverHandleRecord& record = CurrentRecord();
    if (!record.usbInterface || record.pixelChannel > 1) return 0;
    const uint32_t pipe = record.pixelChannel == 0 ? record.pipePixelIn : record.pipePixelInRight;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    // Reads in pieces of at most USB_PIXEL_PIECE; a short but non-empty piece does not end the
    // loop, and a failed piece discards everything already read and returns 0.
    while (total < size) {
        uint32_t piece = size - total < USB_PIXEL_PIECE ? size - total : USB_PIXEL_PIECE;
        const IOReturn rc =
            readPipeWithTimeout(*record.usbInterface, pipe, bytes + total, piece, USB_UNTIMED_LIMIT_MS);
        if (rc != IO_RETURN_SUCCESS) {
            LogLine("MORVUDrv: Read from Pixel IN pipe failed. rc=%08X", rc);
            return 0;
        }
        // A camera answering empty packets would otherwise keep this loop going for ever.
        if (piece == 0) break;
        total += piece;
    }
    return total;
}

// Same limit and return rules as the pixel reads, in a single transfer on the alternate pipe.
uint32_t USBIDRIVER_ReadAltInPipe(void* buffer, uint32_t size) {
    DriverHandleRecord& record = CurrentRecord();
    if (!record.usbInterface) return 0;
    const IOReturn rc =
        readPipeWithTimeout(*record.usbInterface, record.pipeAltIn, buffer, size, USB_UNTIMED_LIMIT_MS);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("MORVUDrv:Read from ZELMO Alt IN pipe failed. rc=%08X", rc);
        return 0;
    }
    return size;
}

namespace {
// The member pointer picks which pipe of the current record to write; on success the requested
// `size` is returned, and 0 on failure or when there is no interface.
uint32_t writePipe(uint32_t DriverHandleRecord::*pipe, const void* buffer, uint32_t size, const char* failure) {
    DriverHandleRecord& record = CurrentRecord();
    if (!record.usbInterface) return 0;
    uint32_t done = size;
    const IOReturn rc = record.usbInterface->WritePipe(static_cast<uint8_t>(record.*pipe), buffer, done,
                                                       USB_UNTIMED_LIMIT_MS);
    if (rc != IO_RETURN_SUCCESS) {
        LogLine("%s rc=%08X", failure, rc);
        return 0;
    }
    return size;
}
}  // namespace

uint32_t USBIDRIVER_WriteOutPipe(const void* buffer, uint32_t size) {
    return writePipe(&DriverHandleRecord::pipeCommandOut, buffer, size, "MORVUDrv:Write to OUT pipe failed.");
}

uint32_t USBIDRIVER_WriteAltOutPipe(const void* buffer, uint32_t size) {
    return writePipe(&DriverHandleRecord::pipeAltOut, buffer, size, "MORVUDrv:Write to ZELMO Alt OUT pipe failed.");
}

// The length is cut to 16 bits for the setup packet.
uint32_t USBIDRIVER_VendorInRequest(void* buffer, uint32_t length, uint16_t value, uint16_t index) {
    return vendorRequest({USB_VENDOR_IN_TYPE, USB_VENDOR_IN_REQUEST, value, index, static_cast<uint16_t>(length),
                          buffer, 0},
                         "MORVUDrv:Vendor In Request...", "MORVUDrv:Vendor In Request Failed.");
}

uint32_t USBIDRIVER_VendorOutRequest(const void* buffer, uint32_t length, uint16_t value, uint16_t index,
                                     uint8_t request) {
    // The request only reads the buffer of an OUT transfer.
    return vendorRequest({USB_VENDOR_OUT_TYPE, request, value, index, static_cast<uint16_t>(length),
                          const_cast<void*>(buffer), 0},
                         "MORVUDrv:Vendor Out Request...", "MORVUDrv:Vendor Out Request Failed.");
}

// The 32-bit value is split across the setup packet: 0x00120034 is sent as value 0x0034 and index
// 0x0012, and the index argument is ignored.
uint32_t USBIDRIVER_VendorOutDwordRequest(const void* buffer, uint32_t length, uint32_t value, uint16_t /*unused*/,
                                          uint8_t request) {
    return vendorRequest({USB_VENDOR_OUT_TYPE, request, static_cast<uint16_t>(value & 0xFFFF),
                          static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(length),
                          const_cast<void*>(buffer), 0},
                         "MORVUDrv:Vendor Out DWORD Request...", "MORVUDrv:Vendor Out Request Failed.");
}

// Runs only for timed cameras with an open interface; each pixel pipe is read once with the flush
// limit, and the command pipe too except on type-21 cameras.
bool USBIDRIVER_FlushPipes() {
    DriverHandleRecord& record = CurrentRecord();
    if (!timedCamera(record) || !record.usbInterface) return true;
    LogLine("USBIDRIVER_FlushPipes: Flushing pipes, expect some timeouts...");
    // One buffer shared by every call; its contents are never looked at.
    static std::array<uint8_t, USB_FLUSH_PIXEL_BYTES> scratch;  // what is read is dropped
    iokit::USBInterface& interface = *record.usbInterface;
    uint32_t pixelCount = 0;
    uint32_t commandCount = 0;
    // The count is set again before each read because the read overwrites it, so the log shows
    // only the last pixel pipe read.
    for (uint32_t pipe : {record.pipePixelIn, record.pipePixelInRight}) {
        if (pipe == 0) continue;
        pixelCount = USB_FLUSH_PIXEL_BYTES;
        (void)readPipeWithTimeout(interface, pipe, scratch.data(), pixelCount, USB_FLUSH_LIMIT_MS);
    }
    if (record.cameraType != TYPE21_CAMERA) {
        commandCount = USB_FLUSH_COMMAND_BYTES;
        (void)readPipeWithTimeout(interface, record.pipeCommandIn, scratch.data(), commandCount,
                                  USB_FLUSH_LIMIT_MS);
    }
    LogLine("USBIDRIVER_FlushPipes: Read %lu/%lu byes from async pixel/com pipes to flush",
            static_cast<unsigned long>(pixelCount), static_cast<unsigned long>(commandCount));
    return true;
}

}  // namespace morv
