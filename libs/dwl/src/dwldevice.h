// The device record behind each slot of `devices`, the handle check every layer makes, and the
// slot release shared by open, close and the listing.
#pragma once

#include "libdwl.h"

struct dwl_devinfo {
    long fwrev;
    long hwrev;
    long devid;  // USB product id
    long serno;
    char* model;
    char* devnam;
    char* serial;
};

struct dwl_device_record {
    char* name;
    long domain;      // interface byte
    long devicetype;  // device-type bits
    dwl_devinfo devinfo;
    long io_timeout;  // ms
    void* io_data;
    void* device_data;
    void* sys_data;
    long (*dwl_lock)(dwldev_t dev);
    long (*dwl_unlock)(dwldev_t dev);
    long (*dwl_trylock)(dwldev_t dev);
    long (*dwl_io)(dwldev_t dev, void* buffer, long* wlen, long* rlen);
    long (*dwl_open)(dwldev_t dev);
    long (*dwl_close)(dwldev_t dev);
    long (*dwl_command)(dwldev_t dev, long code, long argc, ...);
    // Set while this process holds the device through DWLLockDevice: its own exchanges then use
    // that lock instead of taking the file again.
    int lock_held;
};

namespace dwl {

// The record of a valid handle, or null after logging why (the caller returns -EINVAL).
dwl_device_record* checkHandle(dwldev_t dev, const char* function);
// The record of a handle, unchecked and without a message (null for a bad one).
dwl_device_record* recordOf(dwldev_t dev);
// Frees the slot and whatever a close left behind.
void devfree(dwldev_t dev);
// Copies a text into a caller's buffer with the buffer's length as bound; -EOVERFLOW when cut.
long copyOut(const char* text, char* out, size_t length);

}  // namespace dwl
