// The library's own USB helpers over libusb-1.0. Every libusb_init here is paired with one
// libusb_exit: connect with disconnect, and each listing with its own end.
#include "dwlusb.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dwlalloc.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlnames.h"
#include "dwlunix.h"

namespace {

// Prefixes for the debug messages of connect, transfer and listing.
constexpr const char* kConnectName = "long libusb_usb_connect(dwldev_t, dwl_unixio_t *, char *)";
constexpr const char* kTransferName = "long libusb_bulktransfer(dwldev_t, int, void *, long *)";
constexpr const char* kListName = "long libusb_list(char *, dwldomain_t, char ***)";
// A transfer log shows at most this many bytes; for example, a 512-byte read logs its first 16.
constexpr std::size_t kHexBytes = 16;

// Reads a string descriptor of an unopened device into `buffer` (empty on any failure).
void readString(libusb_device* device, uint8_t index, char* buffer, std::size_t length) {
    // A zero length writes nothing. Otherwise the buffer is emptied first, so every later failure
    // leaves an empty string.
    if (length == 0) return;
    buffer[0] = '\0';
    // Index 0 means the device has no such string.
    if (index == 0) return;
    libusb_device_handle* h = nullptr;
    // The device is opened and closed on each call, so each string read costs one open.
    if (libusb_open(device, &h) != LIBUSB_SUCCESS) return;
    const int n = libusb_get_string_descriptor_ascii(h, index, reinterpret_cast<unsigned char*>(buffer),
                                                     static_cast<int>(length));
    if (n < 0) buffer[0] = '\0';
    libusb_close(h);
}

void logBytes(const char* prefix, long count, const unsigned char* data) {
    // Checked first so the hex formatting costs nothing when level 1 is off.
    if (!dwl::debugWanted(1)) return;  // every transfer passes here
    std::string line;
    char part[16];
    // The header is "OUT" or " IN" followed by the count padded to six places; snprintf cuts it to
    // fit the 16-byte part.
    std::snprintf(part, sizeof part, "%s %6ld: ", prefix, count);
    line = part;
    // A negative count logs no bytes.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0L)), kHexBytes);
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(part, sizeof part, "%02x ", data[i]);
        line += part;
    }
    debug(1, "%s", line.c_str());
}

// The same product table as the connect check in dwlunix.cpp, used here to filter the listing by
// the type bits.
bool productFitsList(uint16_t product, long type) {
    switch (type) {
        case dwl::TYPE_FOCUSER:
            return product == dwl::PID_FOCUSER;
        case dwl::TYPE_FILTERWHEEL:
            return product == dwl::PID_FILTERWHEEL || product == dwl::PID_FILTERWHEEL_LISTED;
        case dwl::TYPE_CAMERA:
            return product == dwl::PID_CAMERA_GEN1 || product == dwl::PID_CAMERA_GEN2;
        default:
            return false;
    }
}

}  // namespace

namespace dwl {

// Null for a record without link data.
libusb_device_handle* usbHandleOf(const dwl_device_record& record) {
    const auto* io = static_cast<const dwl_unixio_t*>(record.io_data);
    return io == nullptr ? nullptr : io->handle;
}

// Maps libusb codes to negated errno values. For example, LIBUSB_ERROR_TIMEOUT gives -ETIMEDOUT,
// and any code not named here gives -EIO.
long errorFromLibusb(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return 0;
        case LIBUSB_ERROR_TIMEOUT:
            return -ETIMEDOUT;
        case LIBUSB_ERROR_PIPE:
            return -EPIPE;
        case LIBUSB_ERROR_NO_DEVICE:
            return -ENODEV;
        case LIBUSB_ERROR_OVERFLOW:
            return -EOVERFLOW;
        case LIBUSB_ERROR_BUSY:
            return -EBUSY;
        default:
            return -EIO;
    }
}

}  // namespace dwl

namespace {

// The command or reply endpoint of the record's product.
long transferOn(dwldev_t dev, void* buffer, long* length, bool in) {
    // The first-generation camera, focuser and filter wheel share one endpoint pair, and the
    // second-generation camera has its own. Any other product id gives -EINVAL without a transfer.
    dwl_device_record* r = dwl::recordOf(dev);
    if (r == nullptr) return -EINVAL;
    switch (r->devinfo.devid) {
        case dwl::PID_CAMERA_GEN1:
        case dwl::PID_FOCUSER:
        case dwl::PID_FILTERWHEEL:
            return libusb_bulktransfer(dev, in ? dwl::EP_GEN1_IN : dwl::EP_GEN1_OUT, buffer, length);
        case dwl::PID_CAMERA_GEN2:
            return libusb_bulktransfer(dev, in ? dwl::EP_GEN2_IN : dwl::EP_GEN2_OUT, buffer, length);
        default:
            debug(4, "Unknown device type.");
            return -EINVAL;
    }
}
}  // namespace

extern "C" {

// Builds "DWL-" plus two uppercase hex digits per port on the path from the root hub; for example,
// ports 1 then 4 give "DWL-0104". The result is cut to length - 1 characters and the return is the
// count written. The return is 0, with the buffer untouched, when the port path cannot be read or
// length is 0.
int libusb_dwl_create_name(libusb_device* device, char* buffer, size_t length) {
    uint8_t ports[dwl::USB_MAX_PORTS];
    const int n = libusb_get_port_numbers(device, ports, static_cast<int>(dwl::USB_MAX_PORTS));
    if (n < 0 || length == 0) return 0;
    std::string name = "DWL-";
    for (int i = 0; i < n; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", ports[i]);
        name += hex;
    }
    const std::size_t written = std::min(name.size(), length - 1);
    std::memcpy(buffer, name.data(), written);
    buffer[written] = '\0';
    return static_cast<int>(written);
}

// Returns -1 with an empty buffer when the device has no serial string or cannot be opened.
// Otherwise it returns 0, also when the string read fails and leaves the buffer empty.
int libusb_dwl_get_serial(libusb_device* device, char* buffer, size_t length) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS || d.iSerialNumber == 0) {
        if (length != 0) buffer[0] = '\0';
        return -1;
    }
    libusb_device_handle* h = nullptr;
    if (libusb_open(device, &h) != LIBUSB_SUCCESS) {
        if (length != 0) buffer[0] = '\0';
        return -1;
    }
    if (length != 0) {
        const int n = libusb_get_string_descriptor_ascii(
            h, d.iSerialNumber, reinterpret_cast<unsigned char*>(buffer), static_cast<int>(length));
        if (n < 0) buffer[0] = '\0';
    }
    libusb_close(h);
    return 0;
}

// The context argument is ignored; the default context is used.
libusb_device_handle* libusb_dwl_find_handle(libusb_context*, const char* name) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        debug(4, "LibUSB Get Device Failed with %s", libusb_error_name(static_cast<int>(count)));
        return nullptr;
    }
    libusb_device_handle* found = nullptr;
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        libusb_device_descriptor d{};
        // Only devices with the library's vendor id are considered.
        if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS || d.idVendor != dwl::USB_VENDOR)
            continue;
        char built[24] = {};
        (void)libusb_dwl_create_name(list[i], built, sizeof built);
        char serial[64] = {};
        readString(list[i], d.iSerialNumber, serial, sizeof serial);
        // Matches case-insensitively against the port name or, when present, the serial. The first
        // match that opens ends the loop, while a match that fails to open lets the search go on.
        const bool match = strncasecmp(name, built, sizeof built) == 0 ||
                           (serial[0] != '\0' && strncasecmp(name, serial, sizeof serial) == 0);
        if (!match) continue;
        if (libusb_open(list[i], &found) == LIBUSB_SUCCESS) {
            debug(1, "Found Device Handle");
        } else {
            found = nullptr;
            debug(2, "Get USB Device Handle Failed");
        }
    }
    // Freeing with unref drops the list's references; an opened handle keeps its device alive.
    libusb_free_device_list(list, 1);
    return found;
}

long libusb_usb_connect(dwldev_t dev, dwl_unixio_t* io, char* name) {
    dwl_device_record* r = dwl::recordOf(dev);
    if (r == nullptr || io == nullptr || name == nullptr) return -EINVAL;
    // usb_initialised is set right after a successful init. On every later failure, the caller's
    // libusb_usb_disconnect then runs the matching libusb_exit and closes any handle found.
    const int init = libusb_init(nullptr);
    if (init < 0) {
        debug(4, "%s: Could not initialize LibUSB: %s", kConnectName, libusb_error_name(init));
        return -ENODEV;
    }
    io->usb_initialised = 1;
    io->handle = libusb_dwl_find_handle(nullptr, name);
    if (io->handle == nullptr) return -ENODEV;
    debug(1, "%s: Found Handle", kConnectName);
    libusb_device* device = libusb_get_device(io->handle);
    debug(1, "%s: LibUSB Device found from Handle", kConnectName);
    libusb_device_descriptor d{};
    const int got = libusb_get_device_descriptor(device, &d);
    if (got != LIBUSB_SUCCESS) {
        debug(4, "%s: Could not read descriptor: %s", kConnectName,
              dwl::errorText(dwl::errorFromLibusb(got)));
        return -EIO;
    }
    if (d.idVendor != dwl::USB_VENDOR) {
        debug(1, "%s: Not a DWL device!", kConnectName);
        return -ENODEV;
    }
    if (d.idProduct != dwl::PID_CAMERA_GEN1 && d.idProduct != dwl::PID_FOCUSER &&
        d.idProduct != dwl::PID_FILTERWHEEL && d.idProduct != dwl::PID_CAMERA_GEN2)
        return -ENODEV;
    // The product id and firmware revision stored here feed the connect's type check and the
    // endpoint choice of each transfer.
    r->devinfo.devid = d.idProduct;
    r->devinfo.fwrev = d.bcdDevice;
    if (d.iSerialNumber != 0) {
        unsigned char serial[64] = {};
        const int n = libusb_get_string_descriptor_ascii(io->handle, d.iSerialNumber, serial, sizeof serial);
        if (n < 0) {
            debug(4, "%s: Could not read descriptor ascii: %s", kConnectName, libusb_error_name(n));
        } else {
            // A serial left from an earlier connect is replaced.
            if (r->devinfo.serial != nullptr) xfree(r->devinfo.serial);
            r->devinfo.serial = xstrndup(reinterpret_cast<char*>(serial), sizeof serial);
            debug(1, "Serial Number: %s", reinterpret_cast<char*>(serial));
        }
    } else {
        debug(1, "Device is not serialized.");
    }
    // A failed detach is not fatal here; the claim below decides.
    if (libusb_kernel_driver_active(io->handle, dwl::USB_INTERFACE) == 1) {
        debug(1, "Kernel Driver Active.");
        if (libusb_detach_kernel_driver(io->handle, dwl::USB_INTERFACE) == LIBUSB_SUCCESS)
            debug(1, "Kernel Driver Detached.");
    }
    const int claimed = libusb_claim_interface(io->handle, dwl::USB_INTERFACE);
    if (claimed != LIBUSB_SUCCESS) {
        debug(4, "%s: Could not claim interface: %s", kConnectName, libusb_error_name(claimed));
        return -ENODEV;
    }
    return 0;
}

// Fields are reset after teardown, so a second call only logs, and libusb_exit runs once per
// successful init.
long libusb_usb_disconnect(dwldev_t, dwl_unixio_t* io) {
    if (io == nullptr) return -EINVAL;
    debug(1, "Disconnecting");
    if (io->handle != nullptr) {
        (void)libusb_release_interface(io->handle, dwl::USB_INTERFACE);
        libusb_close(io->handle);
    }
    io->handle = nullptr;
    if (io->usb_initialised != 0) libusb_exit(nullptr);
    io->usb_initialised = 0;
    return 0;
}

long libusb_bulktransfer(dwldev_t dev, int endpoint, void* buffer, long* length) {
    dwl_device_record* r = dwl::recordOf(dev);
    libusb_device_handle* h = r == nullptr ? nullptr : dwl::usbHandleOf(*r);
    if (h == nullptr || length == nullptr) return -EINVAL;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // The direction comes from the endpoint address bit. OUT data is logged before sending, IN
    // data after receiving.
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    const long total = std::max(*length, 0L);
    debug(1, "%s: attempting %ld bytes %s", kTransferName, total, in ? "in" : "out");
    if ((endpoint & 0xF0) == 0) logBytes("OUT", total, bytes);
    // io_timeout is raised to at least USB_MIN_TIMEOUT_MS and applies to each chunk separately.
    const auto timeout = static_cast<unsigned>(std::max<long>(r->io_timeout, dwl::USB_MIN_TIMEOUT_MS));
    long remaining = total;
    long rc = 0;
    // Transfers in chunks of at most USB_CHUNK, each from offset total - remaining; with a chunk
    // of 4096, for example, 10000 bytes go as 4096, 4096 and 1808.
    while (remaining > 0) {
        const int chunk = static_cast<int>(std::min(remaining, dwl::USB_CHUNK));
        int moved = 0;
        const int e = libusb_bulk_transfer(h, static_cast<unsigned char>(endpoint),
                                           bytes + (total - remaining), chunk, &moved, timeout);
        // moved is clamped into 0..chunk, so remaining never grows and never goes below zero.
        remaining -= std::clamp(moved, 0, chunk);
        if (e < 0) {
            debug(2, "LibUSB Error: %s", libusb_error_name(e));
            rc = dwl::errorFromLibusb(e);
            break;
        }
        if (moved < chunk) {
            // A short IN transfer is the device's whole answer; a short OUT one lost data.
            rc = in ? 0 : -EIO;
            break;
        }
    }
    *length = total - remaining;
    // By now *length holds the bytes actually moved, also after an error.
    if (in) logBytes(" IN", *length, bytes);
    return rc;
}

// The endpoint is chosen by transferOn from the record's product.
long libusb_bulkwrite(dwldev_t dev, void* buffer, long* length) {
    return transferOn(dev, buffer, length, false);
}
long libusb_bulkread(dwldev_t dev, void* buffer, long* length) {
    return transferOn(dev, buffer, length, true);
}

// The name argument is ignored. This listing runs its own libusb_init and undoes it on every
// return after that.
long libusb_list(char*, dwldomain_t domain, char*** out) {
    if (out == nullptr) return -EINVAL;
    const int init = libusb_init(nullptr);
    if (init < 0) {
        debug(4, "%s: Could not initialize LibUSB: %s", kListName, libusb_error_name(init));
        return -ENODEV;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        debug(2, "LibUSB Get Device List Failed");
        libusb_exit(nullptr);
        return -ENODEV;
    }
    // The type bits of the domain pick which products are listed.
    const long type = domain & dwl::TYPE_MASK;
    dwl::NameList names;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS) {
            debug(2, "USB Device Descriptor not obtained.");
            continue;
        }
        if (d.idVendor != dwl::USB_VENDOR || !productFitsList(d.idProduct, type)) continue;
        char portName[32] = {};
        (void)libusb_dwl_create_name(list[i], portName, sizeof portName);
        char serial[32] = {};
        readString(list[i], d.iSerialNumber, serial, sizeof serial);
        // With LIST_BY_SERIAL and a serial present, the device is listed by its serial, else by
        // its port name. Either form is what libusb_dwl_find_handle matches on.
        char* listed = ((domain & dwl::LIST_BY_SERIAL) != 0 && serial[0] != '\0') ? serial : portName;
        debug(1, "Device Name: '%s'", listed);
        char model[32] = {};
        dwldev_t dev = -1;
        // The model comes from a full open when possible, otherwise from the product string, and
        // MODEL_UNAVAILABLE when that string is empty.
        if (DWLOpen(&dev, listed, domain) == 0) {
            const dwl_device_record* r = dwl::recordOf(dev);
            (void)dwl::copyOut(r->devinfo.model != nullptr ? r->devinfo.model : dwl::MODEL_NULL, model,
                               sizeof model);
            (void)DWLClose(dev);
        } else {
            readString(list[i], d.iProduct, model, sizeof model);
            if (model[0] == '\0') (void)dwl::copyOut(dwl::MODEL_UNAVAILABLE, model, sizeof model);
        }
        // On failure the device list and the libusb init are freed before -ENOMEM is returned.
        if (!names.append(listed, model)) {
            libusb_free_device_list(list, 1);
            libusb_exit(nullptr);
            return -ENOMEM;
        }
    }
    libusb_free_device_list(list, 1);
    debug(1, "Number of DWL Devices: %d", static_cast<int>(names.size()));
    *out = names.release();
    libusb_exit(nullptr);
    return *out == nullptr ? -ENOMEM : 0;
}

}  // extern "C"
