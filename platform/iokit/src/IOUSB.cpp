// The USB device and interface objects over libusb. One libusb context serves every object and
// lives exactly as long as some object needs it.
#include "iokit/IOUSB.h"

#include <libusb-1.0/libusb.h>

#include <climits>
#include <mutex>
#include <utility>

namespace iokit {

// The USB session: one libusb context, shared by every object that needs it.
class Context {
public:
    // Takes over a context that libusb_init made; the Context is only created through IOMasterPort
    // and is shared by ports, list entries and devices through shared_ptr.
    explicit Context(libusb_context* context) : context_(context) {}
    // libusb_exit runs when the last shared_ptr holder lets go, so the session ends with the last
    // port, list entry or device that uses it.
    ~Context() { libusb_exit(context_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    libusb_context* get() const { return context_; }

private:
    libusb_context* context_;
};

// An open device handle, shared by the device and its interface.
class DeviceConnection {
public:
    // Takes over a handle from libusb_open; USBDevice and any USBInterface from FirstInterface
    // share it, so libusb_close runs only once both have dropped it.
    explicit DeviceConnection(libusb_device_handle* handle) : handle_(handle) {}
    ~DeviceConnection() { libusb_close(handle_); }
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;
    libusb_device_handle* get() const { return handle_; }

private:
    libusb_device_handle* handle_;
};

namespace {

// Serialises IOMasterPort so two threads asking for the first session at once cannot both call
// libusb_init.
std::mutex sessionMutex;

}  // namespace

IOReturn IOMasterPort(IOPort& out) {
    // Watches the session without keeping it alive: once every holder is gone, lock() yields null
    // and the next call makes a fresh context.
    static std::weak_ptr<Context> current;
    std::lock_guard<std::mutex> lock(sessionMutex);
    // A live session is handed out again, so every object made while one lives shares one libusb
    // context.
    out = current.lock();
    if (out) return IO_RETURN_SUCCESS;
    libusb_context* context = nullptr;
    const int rc = libusb_init(&context);
    // On failure `out` is still the null that lock() returned, and the libusb code is translated.
    if (rc != LIBUSB_SUCCESS) return ResultFromLibusb(rc);
    out = std::make_shared<Context>(context);
    current = out;
    return IO_RETURN_SUCCESS;
}

namespace {

// Lets OwnedConfig free a descriptor from libusb_get_config_descriptor on every return path,
// including early ones.
struct ConfigDeleter {
    void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using OwnedConfig = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

}  // namespace

// Non-negative results are counts and mean success, e.g. 17 gives 0.
IOReturn ResultFromLibusb(int libusbResult) {
    if (libusbResult >= 0) return IO_RETURN_SUCCESS;
    if (libusbResult == LIBUSB_ERROR_TIMEOUT) return IO_RETURN_TIMEOUT;
    // Widening to 64 bits before negating keeps the negation from overflowing int.
    // LIBUSB_ERROR_PIPE (-9) gives 0xE0000009 and LIBUSB_ERROR_OTHER (-99) gives 0xE0000063.
    return IO_RETURN_ERROR_BASE + static_cast<uint32_t>(-static_cast<int64_t>(libusbResult));
}

// --- Device list ----------------------------------------------------------------------------------

USBService::USBService(std::shared_ptr<Context> context, libusb_device* device)
    : context_(std::move(context)), device_(device) {}

// A moved-from entry has a null device, so only an entry that still holds a reference drops one.
USBService::~USBService() {
    if (device_ != nullptr) libusb_unref_device(device_);
}

USBService::USBService(USBService&& other) noexcept
    : context_(std::move(other.context_)), device_(std::exchange(other.device_, nullptr)) {}

// The self-check matters because the old reference is dropped before the other's is taken; without
// it, self-assignment would unref and then keep a dead pointer.
USBService& USBService::operator=(USBService&& other) noexcept {
    if (this != &other) {
        if (device_ != nullptr) libusb_unref_device(device_);
        device_ = std::exchange(other.device_, nullptr);
        context_ = std::move(other.context_);
    }
    return *this;
}

// `out` is cleared first, so a failure leaves no entries from an earlier call. A null port reports
// LIBUSB_ERROR_INVALID_PARAM, i.e. 0xE0000002.
IOReturn MatchingDevices(const IOPort& port, uint16_t vendorId, uint16_t productId, std::vector<USBService>& out) {
    out.clear();
    if (!port) return ResultFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(port->get(), &list);
    if (count < 0) return ResultFromLibusb(static_cast<int>(count));
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        // A device whose descriptor cannot be read is skipped rather than failing the whole
        // listing.
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (descriptor.idVendor == vendorId && descriptor.idProduct == productId)
            out.emplace_back(port, libusb_ref_device(list[i]));
    }
    // Freeing with unref set drops the list's own references; each matched entry took its own with
    // libusb_ref_device above, so it outlives the list.
    libusb_free_device_list(list, 1);
    return IO_RETURN_SUCCESS;
}

// --- Device ---------------------------------------------------------------------------------------

USBDevice::USBDevice(USBService service)
    : context_(std::move(service.context_)), device_(std::exchange(service.device_, nullptr)) {}

// Drops this device's share of the handle, then its device reference. The context_ member is
// destroyed after the body, so libusb_exit can only follow both.
USBDevice::~USBDevice() {
    connection_.reset();
    if (device_ != nullptr) libusb_unref_device(device_);
}

// Opening an open device returns success and keeps the existing handle.
IOReturn USBDevice::USBDeviceOpen() {
    if (connection_) return IO_RETURN_SUCCESS;
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device_, &handle);
    if (rc != LIBUSB_SUCCESS) return ResultFromLibusb(rc);
    connection_ = std::make_shared<DeviceConnection>(handle);
    return IO_RETURN_SUCCESS;
}

// Harmless before open or when called twice, since resetting an empty pointer does nothing.
IOReturn USBDevice::USBDeviceClose() {
    // An interface still held keeps the connection until it is released.
    connection_.reset();
    return IO_RETURN_SUCCESS;
}

// Works on an unopened device because it reads through the device, not the handle. `configIndex`
// is a position in the list, not the configuration value: index 0 may report value 1.
IOReturn USBDevice::GetConfigurationDescriptorPtr(uint8_t configIndex, ConfigurationDescriptor& out) {
    libusb_config_descriptor* raw = nullptr;
    const int rc = libusb_get_config_descriptor(device_, configIndex, &raw);
    if (rc != LIBUSB_SUCCESS) return ResultFromLibusb(rc);
    OwnedConfig config(raw);
    out.bConfigurationValue = config->bConfigurationValue;
    out.bNumInterfaces = config->bNumInterfaces;
    return IO_RETURN_SUCCESS;
}

// Needs an open device. Example: on a device at configuration 1, SetConfiguration(1) returns
// without a request, and SetConfiguration(2) sends one.
IOReturn USBDevice::SetConfiguration(uint8_t configValue) {
    if (!connection_) return ResultFromLibusb(LIBUSB_ERROR_NO_DEVICE);
    int current = 0;
    int rc = libusb_get_configuration(connection_->get(), &current);
    if (rc != LIBUSB_SUCCESS) return ResultFromLibusb(rc);
    if (current == configValue) return IO_RETURN_SUCCESS;
    rc = libusb_set_configuration(connection_->get(), configValue);
    return ResultFromLibusb(rc);
}

IOReturn USBDevice::DeviceRequest(IOUSBDevRequest& request, unsigned timeoutMs) {
    // Zeroed first, so every failure, including the checks below, reports no bytes moved.
    request.wLenDone = 0;
    if (!connection_) return ResultFromLibusb(LIBUSB_ERROR_NO_DEVICE);
    // A buffer is required only when a data stage is asked for; a zero-length request may pass
    // null.
    if (request.pData == nullptr && request.wLength > 0) return ResultFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
    const int rc = libusb_control_transfer(connection_->get(), request.bmRequestType, request.bRequest,
                                           request.wValue, request.wIndex,
                                           static_cast<unsigned char*>(request.pData), request.wLength, timeoutMs);
    // A non-negative result from libusb_control_transfer is the number of bytes in the data stage.
    if (rc >= 0) request.wLenDone = static_cast<uint32_t>(rc);
    return ResultFromLibusb(rc);
}

// Uses configuration index 0, interface 0 and its alternate setting 0 only. The interface shares
// connection_, so it stays usable after USBDeviceClose.
IOReturn USBDevice::FirstInterface(std::unique_ptr<USBInterface>& out) {
    out.reset();
    if (!connection_) return ResultFromLibusb(LIBUSB_ERROR_NO_DEVICE);
    libusb_config_descriptor* raw = nullptr;
    const int rc = libusb_get_config_descriptor(device_, 0, &raw);
    if (rc != LIBUSB_SUCCESS) return ResultFromLibusb(rc);
    OwnedConfig config(raw);
    if (config->bNumInterfaces == 0 || config->interface == nullptr || config->interface[0].num_altsetting < 1)
        return ResultFromLibusb(LIBUSB_ERROR_NOT_FOUND);
    const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
    std::vector<PipeProperties> pipes;
    // Pipes are kept in descriptor order, so pipe reference n is endpoint entry n-1.
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& e = setting.endpoint[i];
        PipeProperties p;
        // Bit 7 of the address gives the direction and its low bits the number; e.g. 0x81 becomes
        // IN pipe 1 and 0x01 becomes OUT pipe 1.
        p.direction = (e.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 ? PIPE_IN : PIPE_OUT;
        p.number = e.bEndpointAddress & LIBUSB_ENDPOINT_ADDRESS_MASK;
        p.transferType = e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        p.maxPacketSize = e.wMaxPacketSize;
        p.interval = e.bInterval;
        pipes.push_back(p);
    }
    out = std::make_unique<USBInterface>(connection_, setting.bInterfaceNumber, std::move(pipes));
    return IO_RETURN_SUCCESS;
}

// --- Interface ------------------------------------------------------------------------------------

USBInterface::USBInterface(std::shared_ptr<DeviceConnection> connection, uint8_t number,
                           std::vector<PipeProperties> pipes)
    : connection_(std::move(connection)), number_(number), pipes_(std::move(pipes)) {}

USBInterface::~USBInterface() {
    (void)USBInterfaceClose();  // a device already gone has nothing left to release
}

// Claiming twice is a no-op. claimed_ is set only after a successful claim, so a failed one (e.g.
// busy, 0xE0000006) can be retried.
IOReturn USBInterface::USBInterfaceOpen() {
    if (claimed_) return IO_RETURN_SUCCESS;
    const int rc = libusb_claim_interface(connection_->get(), number_);
    if (rc != LIBUSB_SUCCESS) return ResultFromLibusb(rc);
    claimed_ = true;
    return IO_RETURN_SUCCESS;
}

IOReturn USBInterface::USBInterfaceClose() {
    if (!claimed_) return IO_RETURN_SUCCESS;
    // Cleared before the release call, so a failed release is not tried again by the destructor.
    claimed_ = false;
    return ResultFromLibusb(libusb_release_interface(connection_->get(), number_));
}

// The count comes from the pipes captured in FirstInterface, not from a fresh descriptor read.
IOReturn USBInterface::GetNumEndpoints(uint8_t& count) const {
    count = static_cast<uint8_t>(pipes_.size());
    return IO_RETURN_SUCCESS;
}

IOReturn USBInterface::GetPipeProperties(uint8_t pipeRef, PipeProperties& out) const {
    // References are 1-based: 0 and anything above the pipe count report 0xE0000002.
    if (pipeRef < 1 || pipeRef > pipes_.size()) return ResultFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
    out = pipes_[pipeRef - 1];
    return IO_RETURN_SUCCESS;
}

IOReturn USBInterface::endpointOf(uint8_t pipeRef, uint8_t& address) const {
    PipeProperties p;
    const IOReturn rc = GetPipeProperties(pipeRef, p);
    if (rc != IO_RETURN_SUCCESS) return rc;
    // Rebuilds the endpoint address from the stored number and direction, e.g. IN pipe 3 becomes
    // 0x83.
    address = static_cast<uint8_t>(p.number | (p.direction == PIPE_IN ? LIBUSB_ENDPOINT_IN : 0));
    return IO_RETURN_SUCCESS;
}

IOReturn USBInterface::ReadPipe(uint8_t pipeRef, void* buffer, uint32_t& size, unsigned timeoutMs) {
    const uint32_t wanted = size;
    // Zeroed before any check, so a rejected call reports 0 bytes moved.
    size = 0;
    uint8_t endpoint = 0;
    IOReturn rc = endpointOf(pipeRef, endpoint);
    if (rc != IO_RETURN_SUCCESS) return rc;
    // Reading an OUT pipe is refused before any transfer, as is a length that libusb's int
    // parameter cannot hold.
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0 || wanted > INT_MAX || (buffer == nullptr && wanted > 0))
        return ResultFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
    int moved = 0;
    const int status = libusb_bulk_transfer(connection_->get(), endpoint, static_cast<unsigned char*>(buffer),
                                            static_cast<int>(wanted), &moved, timeoutMs);
    // Set from libusb's count even when the transfer fails, so a time-out still reports the bytes
    // that did arrive.
    size = moved > 0 ? static_cast<uint32_t>(moved) : 0;
    return ResultFromLibusb(status);
}

IOReturn USBInterface::WritePipe(uint8_t pipeRef, const void* buffer, uint32_t& size, unsigned timeoutMs) {
    const uint32_t wanted = size;
    size = 0;
    uint8_t endpoint = 0;
    IOReturn rc = endpointOf(pipeRef, endpoint);
    if (rc != IO_RETURN_SUCCESS) return rc;
    // The mirror of ReadPipe's checks: an IN pipe cannot be written.
    if ((endpoint & LIBUSB_ENDPOINT_IN) != 0 || wanted > INT_MAX || (buffer == nullptr && wanted > 0))
        return ResultFromLibusb(LIBUSB_ERROR_INVALID_PARAM);
    int moved = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int status = libusb_bulk_transfer(connection_->get(), endpoint,
                                            static_cast<unsigned char*>(const_cast<void*>(buffer)),
                                            static_cast<int>(wanted), &moved, timeoutMs);
    size = moved > 0 ? static_cast<uint32_t>(moved) : 0;
    return ResultFromLibusb(status);
}

// Uses the same pipe-to-address mapping, so a bad reference fails before any request reaches the
// device.
IOReturn USBInterface::ClearPipeStallBothEnds(uint8_t pipeRef) {
    uint8_t endpoint = 0;
    const IOReturn rc = endpointOf(pipeRef, endpoint);
    if (rc != IO_RETURN_SUCCESS) return rc;
    return ResultFromLibusb(libusb_clear_halt(connection_->get(), endpoint));
}

}  // namespace iokit
