// ZANT::USBDevice over libusb-1.0: one process-wide context, interface 0, bulk endpoints taken
// from the active configuration descriptor.
#include "zant/usbdevice.h"

#include <memory>

#include "zant/property.h"

namespace ZANT {

namespace {
// Made on first use, never exited: devices may be deleted by static destructors at exit.
libusb_context* context() {
    // Runs the lambda once, on the first call; C++ makes that initialisation thread-safe. If
    // libusb_init fails, the null pointer is what gets cached, so every later call returns null
    // without trying again, and FindDevice then finds nothing.
    static libusb_context* ctx = [] {
        libusb_context* c = nullptr;
        const int rc = libusb_init(&c);
        if (rc != LIBUSB_SUCCESS) {
            IDLog("USB: libusb_init failed: %s", libusb_error_name(rc));
            return static_cast<libusb_context*>(nullptr);
        }
        return c;
    }();
    return ctx;
}

// Deleter that lets a unique_ptr own the descriptor returned by
// libusb_get_active_config_descriptor, so that every return path in Open frees it.
struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
}  // namespace

USBDevice::USBDevice() = default;

// The handle is closed before the device reference is dropped, because the open handle belongs to
// that device.
USBDevice::~USBDevice() {
    close();
    if (dev) libusb_unref_device(dev);
}

// Can be called any number of times. The interface is released only when Open got as far as
// claiming it, and the handle is nulled so a second call returns at once.
void USBDevice::close() {
    if (!usb_handle) return;
    if (claimed_) libusb_release_interface(usb_handle, 0);
    claimed_ = false;
    libusb_close(usb_handle);
    usb_handle = nullptr;
}

// searchIndex counts from zero among devices with the given vendor and product, in enumeration
// order. With two identical cameras, 0 picks the first and 1 the second. Devices whose descriptor
// cannot be read are skipped and not counted. On no match, the current device and handle are left
// as they were and null is returned.
libusb_device* USBDevice::FindDevice(uint16_t vendor, uint16_t product, int searchIndex) {
    libusb_context* ctx = context();
    if (!ctx) return nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0) {
        IDLog("USB: libusb_get_device_list failed: %s", libusb_error_name(static_cast<int>(count)));
        return nullptr;
    }
    libusb_device* found = nullptr;
    int matches = 0;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
        // The post-increment compares the count before this match, so the first match is compared
        // with 0.
        if (desc.idVendor == vendor && desc.idProduct == product && matches++ == searchIndex) found = list[i];
    }
    // Any handle open on the previous device is closed first. The new device is referenced before
    // the list is freed, because freeing the list with 1 drops the list's own references.
    if (found) {
        close();
        if (dev) libusb_unref_device(dev);
        dev = libusb_ref_device(found);
    }
    libusb_free_device_list(list, 1);
    return found ? dev : nullptr;
}

// The steps must run in this order: open the handle, detach any kernel driver from interface 0,
// find the endpoints, then claim the interface. Returns 0 on success. On any failure it returns
// -1, and once libusb_open has succeeded it also closes the handle again.
int USBDevice::Open() {
    if (!dev) {
        IDLog("USB: no device to open.");
        return -1;
    }
    close();
    int rc = libusb_open(dev, &usb_handle);
    if (rc != LIBUSB_SUCCESS) {
        IDLog("USB: libusb_open failed: %s", libusb_error_name(rc));
        usb_handle = nullptr;
        return -1;
    }
    // 1 means a kernel driver is bound. A result of 0 or an error code both go on without
    // detaching.
    if (libusb_kernel_driver_active(usb_handle, 0) == 1) {
        rc = libusb_detach_kernel_driver(usb_handle, 0);
        if (rc != LIBUSB_SUCCESS) {
            IDLog("USB: libusb_detach_kernel_driver failed: %s", libusb_error_name(rc));
            close();
            return -1;
        }
    }
    libusb_config_descriptor* raw = nullptr;
    rc = libusb_get_active_config_descriptor(dev, &raw);
    if (rc != LIBUSB_SUCCESS) {
        IDLog("USB: libusb_get_active_config_descriptor failed: %s", libusb_error_name(rc));
        close();
        return -1;
    }
    std::unique_ptr<libusb_config_descriptor, ConfigFree> config(raw);
    // Reset first, so endpoints left over from an earlier Open cannot satisfy the check below.
    InputEndpoint = OutputEndpoint = -1;
    // Only alternate setting 0 of interface 0 is searched. The first endpoint seen in each
    // direction is kept.
    if (config->bNumInterfaces > 0 && config->interface && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const uint8_t address = alt.endpoint[i].bEndpointAddress;
            // The top bit of the address gives the direction. For example, 0x81 & 0x80 is 0x80,
            // which is IN, while 0x02 has that bit clear and is OUT.
            if ((address & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (InputEndpoint < 0) InputEndpoint = address;
            } else if (OutputEndpoint < 0) {
                OutputEndpoint = address;
            }
        }
    }
    if (InputEndpoint < 0 || OutputEndpoint < 0) {
        IDLog("USB: interface 0 has no IN and OUT endpoint pair: %s", libusb_error_name(LIBUSB_ERROR_NOT_FOUND));
        close();
        return -1;
    }
    rc = libusb_claim_interface(usb_handle, 0);
    if (rc != LIBUSB_SUCCESS) {
        IDLog("USB: libusb_claim_interface failed: %s", libusb_error_name(rc));
        close();
        return -1;
    }
    // Tells close that the interface must be released.
    claimed_ = true;
    return 0;
}

namespace {
// Returns the number of bytes moved, or a negative libusb error. A transfer that fails partway
// still returns the bytes it did move: a time-out after 512 of 1024 bytes gives 512. Callers
// therefore have to compare the result with count. A count of 0 with a null buffer is accepted.
int bulk(libusb_device_handle* handle, int endpoint, unsigned char* buffer, int count, int timeoutMs,
         const char* what) {
    if (!handle || endpoint < 0) {
        IDLog("USB: %s on a device that is not open: %s", what, libusb_error_name(LIBUSB_ERROR_NO_DEVICE));
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // libusb reads a time-out of 0 as "wait for ever"; a negative one is a caller's mistake.
    if (timeoutMs < 0 || count < 0 || (count > 0 && !buffer)) {
        IDLog("USB: %s with a time-out of %d ms and %d bytes: %s", what, timeoutMs, count,
              libusb_error_name(LIBUSB_ERROR_INVALID_PARAM));
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    int moved = 0;
    const int rc = libusb_bulk_transfer(handle, static_cast<unsigned char>(endpoint), buffer, count, &moved,
                                        static_cast<unsigned>(timeoutMs));
    // On success `moved` may still be smaller than count, for example when a read gets a short
    // packet.
    if (rc == LIBUSB_SUCCESS) return moved;
    IDLog("USB: %s of %d bytes failed after %d: %s", what, count, moved, libusb_error_name(rc));
    return moved > 0 ? moved : rc;
}
}  // namespace

int USBDevice::ReadBulk(unsigned char* buffer, int count, int timeoutMs) {
    return bulk(usb_handle, InputEndpoint, buffer, count, timeoutMs, "bulk read");
}

int USBDevice::WriteBulk(unsigned char* buffer, int count, int timeoutMs) {
    return bulk(usb_handle, OutputEndpoint, buffer, count, timeoutMs, "bulk write");
}

}  // namespace ZANT
