// The Korvel USB devices present, listed through a short-lived libusb context of its own.
#include "linuxHelpers.h"

#include <libusb-1.0/libusb.h>

#include <exception>
#include <string>

#include "UsbFrmwr.h"
#include "krvHelper.h"

// Returns one entry per Korvel device as {bus address, vendor id, product id}; only a failed
// libusb_init throws.
std::vector<std::vector<uint16_t>> linuxHelpers::GetDevicesLinux() {
    libusb_context* context = nullptr;
    const int result = libusb_init(&context);
    if (result != 0) {
        krvHelper::throwRuntimeException("linuxHelpers",
                                         "libusb_init failed with error = " + std::to_string(result),
                                         __LINE__, Krv::ErrorType_Connect);
    }
    std::vector<std::vector<uint16_t>> devices;
    libusb_device** list = nullptr;
    try {
        const ssize_t count = libusb_get_device_list(context, &list);
        // A negative count, a libusb error, skips the loop and returns no devices.
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) < 0) continue;
            if (!UsbFrmwr::IsKrvDevice(descriptor.idVendor, descriptor.idProduct)) continue;
            devices.push_back(
                {libusb_get_device_address(list[i]), descriptor.idVendor, descriptor.idProduct});
        }
    } catch (const std::exception&) {
        // Any exception while listing yields an empty result rather than a partial one; the list
        // and the context are still freed below.
        devices.clear();
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    libusb_exit(context);
    return devices;
}
