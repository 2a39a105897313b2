// The library's own USB helpers over libusb-1.0 (default context): finding a device by its
// port-path name or serial string, connecting, chunked bulk transfers and the USB listing.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstddef>

#include "libdwl.h"

struct dwl_unixio_t;
struct dwl_device_record;

extern "C" {
long libusb_usb_connect(dwldev_t dev, dwl_unixio_t* io, char* name);
long libusb_usb_disconnect(dwldev_t dev, dwl_unixio_t* io);
libusb_device_handle* libusb_dwl_find_handle(libusb_context* ctx, const char* name);
int libusb_dwl_create_name(libusb_device* device, char* buffer, size_t length);
int libusb_dwl_get_serial(libusb_device* device, char* buffer, size_t length);
long libusb_bulktransfer(dwldev_t dev, int endpoint, void* buffer, long* length);
long libusb_bulkwrite(dwldev_t dev, void* buffer, long* length);
long libusb_bulkread(dwldev_t dev, void* buffer, long* length);
long libusb_list(char* pattern, dwldomain_t domain, char*** out);
}

namespace dwl {

// The open USB handle of a record, or null (a serial device, or not connected).
libusb_device_handle* usbHandleOf(const dwl_device_record& record);
// A libusb error as a negated system error number.
long errorFromLibusb(int code);

}  // namespace dwl
