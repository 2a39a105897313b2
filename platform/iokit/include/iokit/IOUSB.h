// A small stand-in for the platform's user-space USB device and interface objects, over libusb-1.0.
// Results are 32-bit platform codes: 0 success, IO_RETURN_TIMEOUT for a time-out, and
// IO_RETURN_ERROR_BASE + the magnitude of any other libusb error. Nothing above this layer sees libusb.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct libusb_device;
struct libusb_device_handle;
struct libusb_config_descriptor;

namespace iokit {

using IOReturn = uint32_t;
constexpr IOReturn IO_RETURN_SUCCESS = 0;
constexpr IOReturn IO_RETURN_TIMEOUT = 0xE00002EB;
constexpr IOReturn IO_RETURN_ERROR_BASE = 0xE0000000;
constexpr IOReturn IO_RETURN_NO_DEVICE = IO_RETURN_ERROR_BASE + 4;  // gone, or not open
constexpr IOReturn IO_RETURN_NOT_FOUND = IO_RETURN_ERROR_BASE + 5;  // e.g. a configuration without interfaces

// The platform code of a libusb result; counts (>= 0) are success.
IOReturn ResultFromLibusb(int libusbResult);

class Context;
class USBInterface;

// A device present on the bus, not yet opened: one entry of a device list.
class USBService {
public:
    USBService(std::shared_ptr<Context> context, libusb_device* device);  // takes a device reference
    ~USBService();
    USBService(USBService&& other) noexcept;
    USBService& operator=(USBService&& other) noexcept;
    USBService(const USBService&) = delete;
    USBService& operator=(const USBService&) = delete;

private:
    friend class USBDevice;
    std::shared_ptr<Context> context_;
    libusb_device* device_ = nullptr;
};

// The USB session (one libusb context): made by the first caller, closed with the last object
// that holds it (a port, a list entry, a device).
using IOPort = std::shared_ptr<Context>;
[[nodiscard]] IOReturn IOMasterPort(IOPort& port);

// The devices of one vendor and product, in the bus's list order.
[[nodiscard]] IOReturn MatchingDevices(const IOPort& port, uint16_t vendorId, uint16_t productId,
                                       std::vector<USBService>& out);

// One standard control request; wLenDone is the count moved.
struct IOUSBDevRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    void* pData = nullptr;
    uint32_t wLenDone = 0;
};

// The part of a configuration descriptor its users read.
struct ConfigurationDescriptor {
    uint8_t bConfigurationValue = 0;
    uint8_t bNumInterfaces = 0;
};

// The open connection shared by a device and its interface; closed when both are done with it.
class DeviceConnection;

class USBDevice {
public:
    explicit USBDevice(USBService service);
    ~USBDevice();  // closes the device if still open
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    [[nodiscard]] IOReturn USBDeviceOpen();
    IOReturn USBDeviceClose();
    [[nodiscard]] IOReturn GetConfigurationDescriptorPtr(uint8_t configIndex, ConfigurationDescriptor& out);
    // Sets the configuration only when the device reports another one, so nothing is reset needlessly.
    [[nodiscard]] IOReturn SetConfiguration(uint8_t configValue);
    [[nodiscard]] IOReturn DeviceRequest(IOUSBDevRequest& request, unsigned timeoutMs);
    // The first interface of configuration 0; an error when the configuration lists none.
    [[nodiscard]] IOReturn FirstInterface(std::unique_ptr<USBInterface>& out);

private:
    std::shared_ptr<Context> context_;
    libusb_device* device_ = nullptr;
    std::shared_ptr<DeviceConnection> connection_;
};

// Direction and transfer-type values of a pipe's properties.
enum PipeDirection : uint8_t { PIPE_OUT = 0, PIPE_IN = 1 };
enum PipeTransferType : uint8_t { PIPE_CONTROL = 0, PIPE_ISOCHRONOUS = 1, PIPE_BULK = 2, PIPE_INTERRUPT = 3 };

struct PipeProperties {
    uint8_t direction = 0;
    uint8_t number = 0;
    uint8_t transferType = 0;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

// An interface of an open device. Pipe references are 1 .. GetNumEndpoints(), in descriptor order.
class USBInterface {
public:
    USBInterface(std::shared_ptr<DeviceConnection> connection, uint8_t number, std::vector<PipeProperties> pipes);
    ~USBInterface();  // releases the interface if still claimed
    USBInterface(const USBInterface&) = delete;
    USBInterface& operator=(const USBInterface&) = delete;

    [[nodiscard]] IOReturn USBInterfaceOpen();
    IOReturn USBInterfaceClose();
    uint8_t GetInterfaceNumber() const { return number_; }
    [[nodiscard]] IOReturn GetNumEndpoints(uint8_t& count) const;
    [[nodiscard]] IOReturn GetPipeProperties(uint8_t pipeRef, PipeProperties& out) const;
    // Bulk transfers; `size` holds the count wanted and comes back with the count moved, also on failure.
    [[nodiscard]] IOReturn ReadPipe(uint8_t pipeRef, void* buffer, uint32_t& size, unsigned timeoutMs);
    [[nodiscard]] IOReturn WritePipe(uint8_t pipeRef, const void* buffer, uint32_t& size, unsigned timeoutMs);
    // Clears the halt on the host and the device side of the pipe.
    [[nodiscard]] IOReturn ClearPipeStallBothEnds(uint8_t pipeRef);

private:
    [[nodiscard]] IOReturn endpointOf(uint8_t pipeRef, uint8_t& address) const;

    std::shared_ptr<DeviceConnection> connection_;
    uint8_t number_;
    std::vector<PipeProperties> pipes_;
    bool claimed_ = false;
};

}  // namespace iokit
