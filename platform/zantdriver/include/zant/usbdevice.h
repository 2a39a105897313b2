// ZANT::USBDevice: a USB device found by vendor and product id, opened on its interface 0, with
// bulk reads and writes on that interface's first IN and OUT endpoints. One libusb context
// serves the whole process. Failures give -1 (Open) or a negative libusb code and a driver-log
// line naming the libusb error; nothing here aborts.
#pragma once
#include <libusb-1.0/libusb.h>

#include <cstdint>

namespace ZANT {

class USBDevice {
public:
    USBDevice();
    // Releases the interface, closes the device and drops the found device.
    virtual ~USBDevice();
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // Keeps and returns the index-th (from 0) attached device with these ids, or null.
    libusb_device* FindDevice(uint16_t vendor, uint16_t product, int searchIndex);
    // Opens the found device: 0, or -1 when there is none or it cannot be opened and claimed.
    int Open();
    // Bytes moved, or a negative libusb code.
    int ReadBulk(unsigned char* buffer, int count, int timeoutMs);
    int WriteBulk(unsigned char* buffer, int count, int timeoutMs);

protected:
    libusb_device* dev = nullptr;
    libusb_device_handle* usb_handle = nullptr;
    int InputEndpoint = -1;
    int OutputEndpoint = -1;

private:
    void close();
    bool claimed_ = false;
};

}  // namespace ZANT
