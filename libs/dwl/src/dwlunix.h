// The platform layer: connecting a record by interface and device type, the USB and serial
// exchanges under the device lock, and the listing of devices present.
#pragma once

#include <libusb-1.0/libusb.h>

#include <string>

#include "libdwl.h"

// Link data of a connected record (its io_data).
struct dwl_unixio_t {
    int fd;                        // serial line; -1 for USB
    libusb_device_handle* handle;  // USB; null for a serial line
    int usb_initialised;           // libusb_init succeeded and waits for its libusb_exit
};

extern "C" {
long unix_dwl_connect(dwldev_t dev, char* name, dwldomain_t domain);
long unix_dwl_disconnect(dwldev_t dev);
long unix_usbio(dwldev_t dev, void* buffer, long* wlen, long* rlen);
long unix_serialio(dwldev_t dev, void* buffer, long* wlen, long* rlen);
long unix_dwl_list(dwldomain_t domain, char*** out);
long unix_dwl_list_glob(const char* pattern, dwldomain_t domain, char*** out);
}

namespace dwl {

// DWLLockDevice / DWLUnlockDevice: the record then remembers that it holds the lock file.
[[nodiscard]] long holdDevice(dwldev_t dev);
[[nodiscard]] long releaseDevice(dwldev_t dev);

// The pattern of serial device nodes the serial listing opens ("/dev/dty0*" by default).
void setSerialPattern(const std::string& pattern);

}  // namespace dwl
