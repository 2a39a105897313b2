// The exported function interface: the table of 32 device slots, the handle check, open and
// close, the text getters, listing, locking and the command wrappers that hand each operation's
// code and arguments to the device's module.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dwlalloc.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlunix.h"
#include "dwlusb.h"

// A handle is an index into this table and a null entry is a free slot. devalloc fills entries and
// devfree empties them, both under the library mutex.
dwl_device_record_t* devices[DWL_MAX_DEVICES] = {};
const char* version = "Software Development Library for MacOSX 1.999";

namespace dwl {

// Out-of-range handles give null before any locking; the mutex guards only the table read.
dwl_device_record* recordOf(dwldev_t dev) {
    if (dev < 0 || dev >= MAX_DEVICES) return nullptr;
    std::lock_guard<std::recursive_mutex> g(libraryMutex());
    return devices[dev];
}

// Same lookup as recordOf, but logs which function got a bad handle; out-of-range handles and free
// slots both give null, which callers turn into -EINVAL.
dwl_device_record* checkHandle(dwldev_t dev, const char* function) {
    if (dev < 0 || dev >= MAX_DEVICES) {
        debug(2, "[%s] Attempt to use a device out of range (%d)", function, static_cast<int>(dev));
        return nullptr;
    }
    dwl_device_record* r = recordOf(dev);
    if (r == nullptr) debug(2, "[%s] Attempt to use a NULL device (%d)", function, static_cast<int>(dev));
    return r;
}

// Releases every block the record still holds, then the record, then clears the slot. io_data,
// device_data and sys_data left over by a module close are logged and freed here.
void devfree(dwldev_t dev) {
    dwl_device_record* r = checkHandle(dev, "devfree");
    if (r == nullptr) return;
    if (r->io_data != nullptr) {
        debug(2, "close didn't free io_data (not NULL)");
        xfree(r->io_data);
    }
    if (r->device_data != nullptr) {
        debug(2, "close didn't free device_data (not NULL)");
        xfree(r->device_data);
    }
    if (r->sys_data != nullptr) {
        debug(2, "close didn't free sys_data (not NULL)");
        xfree(r->sys_data);
    }
    // Texts a close leaves: the serial string is never freed by a module close.
    if (r->devinfo.serial != nullptr) xfree(r->devinfo.serial);
    if (r->devinfo.model != nullptr) xfree(r->devinfo.model);
    if (r->devinfo.devnam != nullptr) xfree(r->devinfo.devnam);
    if (r->name != nullptr) xfree(r->name);
    // The record is freed and its slot cleared under the mutex, so devalloc, which takes the same
    // mutex, never sees a slot half-released.
    std::lock_guard<std::recursive_mutex> g(libraryMutex());
    xfree(r);
    devices[dev] = nullptr;
}

// snprintf writes a terminated prefix whenever length > 0; a text needing length bytes or more
// reports -EOVERFLOW: a 9-character model into a 9-byte buffer copies 8 characters and fails. With
// length 0 nothing is written and the result is always -EOVERFLOW.
long copyOut(const char* text, char* out, size_t length) {
    const int n = std::snprintf(out, length, "%s", text);
    return (n < 0 || static_cast<size_t>(n) >= length) ? -EOVERFLOW : 0;
}

}  // namespace dwl

namespace {

// Slot allocation, the step the messages call devalloc.
long devalloc(dwldev_t* dev) {
    // Lowest free slot wins: with slots 0 and 1 taken, the new device gets handle 2. xcalloc
    // zeroes the record, so every pointer in it starts null, which the null checks in devfree and
    // command depend on.
    if (dev == nullptr) return -EINVAL;
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    for (int i = 0; i < dwl::MAX_DEVICES; ++i) {
        if (devices[i] == nullptr) {
            auto* r = static_cast<dwl_device_record*>(xcalloc(1, sizeof(dwl_device_record)));
            if (r == nullptr) return -ENOMEM;
            devices[i] = r;
            *dev = i;
            return 0;
        }
    }
    // All 32 slots are in use.
    return -ENODEV;
}

// One command of the code table: the module gets the code, the argument count and the arguments.
template <class... Args>
long command(const char* function, dwldev_t dev, long code, Args... args) {
    // The module's dwl_command gets the handle, the operation code and how many arguments follow:
    // DWLGetArrayArea sends code 2, count 4 and its four pointers. Inputs go mostly by address, a
    // few (channel, mode, slot, length) by value, as each wrapper below passes them.
    dwl_device_record* r = dwl::checkHandle(dev, function);
    if (r == nullptr) return -EINVAL;
    if (r->dwl_command == nullptr) {
        debug(2, "Attempt to use a NULL function (DEVICE->dwl_command)");
        return -EINVAL;
    }
    return r->dwl_command(dev, code, static_cast<long>(sizeof...(Args)), args...);
}

// `field` picks which devinfo text to copy; a text the device never set gives an empty string and
// 0, not an error.
long copyDeviceText(const char* function, dwldev_t dev, char* text, size_t length,
                    char* dwl_devinfo::*field) {
    if (text == nullptr) return -EINVAL;
    dwl_device_record* r = dwl::checkHandle(dev, function);
    if (r == nullptr) return -EINVAL;
    const char* value = r->devinfo.*field;
    if (value == nullptr) {
        // With length 0 the buffer is left untouched.
        if (length > 0) text[0] = '\0';
        return 0;
    }
    return dwl::copyOut(value, text, length);
}

}  // namespace

extern "C" {

// Three steps, each undone on failure: a slot is allocated, the transport connects, then the
// module's dwl_open runs. A failed open disconnects and frees the slot, so a nonzero return never
// leaves a slot taken; *dev may still hold the released index.
long DWLOpen(dwldev_t* dev, char* name, dwldomain_t domain) {
    debug(1, "Trying to open file <%s> in domain %d.", name != nullptr ? name : "(null)",
          static_cast<int>(domain));
    const long rc = devalloc(dev);
    if (rc != 0) {
        debug(2, "error devalloc() %d [%s]", static_cast<int>(rc), dwl::errorText(rc));
        return rc;
    }
    debug(1, "Got device index %d", static_cast<int>(*dev));
    const long connected = unix_dwl_connect(*dev, name, domain);
    if (connected != 0) {
        debug(2, "connect() error %d [%s]", static_cast<int>(connected), dwl::errorText(connected));
        dwl::devfree(*dev);
        return static_cast<int>(connected);
    }
    const long opened = devices[*dev]->dwl_open(*dev);
    if (opened != 0) {
        debug(2, "open() error %d [%s]", static_cast<int>(opened), dwl::errorText(opened));
        (void)unix_dwl_disconnect(*dev);
        dwl::devfree(*dev);
        return opened;
    }
    return 0;
}

// The module's close runs while the connection is still up, then the transport is disconnected,
// then record and slot are released. Results of close and disconnect are ignored, so a handle that
// passes the checks is always freed.
long DWLClose(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_close");
    if (r == nullptr) return -EINVAL;
    if (r->dwl_close == nullptr) {
        debug(2, "Attempt to use a NULL function (DEVICE->dwl_close)");
        return -EINVAL;
    }
    debug(1, "Closing device index: %d ", static_cast<int>(dev));
    (void)r->dwl_close(dev);
    (void)unix_dwl_disconnect(dev);
    dwl::devfree(dev);
    return 0;
}

long DWLGetLibVersion(char* text, size_t length) {
    // A null buffer is allowed only with length 0, a size probe that returns -EOVERFLOW because
    // the text never fits.
    if (text == nullptr && length != 0) return -EINVAL;
    return dwl::copyOut(version, text, length);
}

long DWLGetModel(dwldev_t dev, char* text, size_t length) {
    return copyDeviceText(__func__, dev, text, length, &dwl_devinfo::model);
}

long DWLGetSerialString(dwldev_t dev, char* text, size_t length) {
    return copyDeviceText(__func__, dev, text, length, &dwl_devinfo::serial);
}

// Revisions come from the stored devinfo without any device exchange.
long DWLGetFWRevision(dwldev_t dev, long* out) {
    dwl_device_record* r = dwl::checkHandle(dev, __func__);
    if (r == nullptr || out == nullptr) return -EINVAL;
    *out = r->devinfo.fwrev;
    return 0;
}

long DWLGetHWRevision(dwldev_t dev, long* out) {
    dwl_device_record* r = dwl::checkHandle(dev, __func__);
    if (r == nullptr || out == nullptr) return -EINVAL;
    *out = r->devinfo.hwrev;
    return 0;
}

// Always reports success; the result of setdebuglevel is discarded.
long DWLSetDebugLevel(char* host, long level) {
    (void)setdebuglevel(host, level);
    return 0;
}

long DWLList(dwldomain_t domain, char*** names) {
    debug(1, "List() domain %04x", static_cast<int>(domain));
    // unix_dwl_list allocates the array and its strings; DWLFreeList releases them.
    if (names == nullptr) return -EINVAL;
    return unix_dwl_list(domain, names);
}

// Frees each string up to the null entry, then the array; a null list does nothing.
long DWLFreeList(char** names) {
    if (names == nullptr) return 0;
    for (char** p = names; *p != nullptr; ++p) xfree(*p);
    xfree(names);
    return 0;
}

// The handle is checked first, so a free or out-of-range slot never reaches holdDevice.
long DWLLockDevice(dwldev_t dev) {
    if (dwl::checkHandle(dev, __func__) == nullptr) return -EINVAL;
    return dwl::holdDevice(dev);
}

long DWLUnlockDevice(dwldev_t dev) {
    if (dwl::checkHandle(dev, __func__) == nullptr) return -EINVAL;
    return dwl::releaseDevice(dev);
}

// The record must have a USB handle; a zero-length transfer may pass a null buffer. The device
// lock is not taken.
long DWLUsbBulkIO(dwldev_t dev, int endpoint, void* buffer, long* length) {
    dwl_device_record* r = dwl::checkHandle(dev, __func__);
    if (r == nullptr || length == nullptr || (buffer == nullptr && *length > 0)) return -EINVAL;
    if (dwl::usbHandleOf(*r) == nullptr) return -EINVAL;
    return libusb_bulktransfer(dev, endpoint, buffer, length);
}

// Not served: -EINVAL whatever the arguments, without checking the handle.
long DWLGrabFrame(dwldev_t, ...) {
    return -EINVAL;
}

long DWLGetPixelSize(dwldev_t dev, double* w, double* h) {
    // Wrappers use codes 1 to 40 and 45 to 59; no wrapper here sends 41 to 44.
    return command(__func__, dev, 1, w, h);
}
long DWLGetArrayArea(dwldev_t dev, long* a, long* b, long* c, long* d) {
    return command(__func__, dev, 2, a, b, c, d);
}
long DWLGetVisibleArea(dwldev_t dev, long* a, long* b, long* c, long* d) {
    return command(__func__, dev, 3, a, b, c, d);
}
long DWLSetExposureTime(dwldev_t dev, long ms) {
    return command(__func__, dev, 4, &ms);
}
long DWLSetImageArea(dwldev_t dev, long a, long b, long c, long d) {
    return command(__func__, dev, 5, &a, &b, &c, &d);
}
long DWLSetHBin(dwldev_t dev, long bin) {
    return command(__func__, dev, 6, &bin);
}
long DWLSetVBin(dwldev_t dev, long bin) {
    return command(__func__, dev, 7, &bin);
}
long DWLSetFrameType(dwldev_t dev, long type) {
    return command(__func__, dev, 8, &type);
}
long DWLCancelExposure(dwldev_t dev) {
    return command(__func__, dev, 9);
}
long DWLGetExposureStatus(dwldev_t dev, long* left) {
    return command(__func__, dev, 10, left);
}
long DWLSetTemperature(dwldev_t dev, double t) {
    return command(__func__, dev, 11, &t);
}
long DWLGetTemperature(dwldev_t dev, double* t) {
    return command(__func__, dev, 12, t);
}
long DWLGrabRow(dwldev_t dev, void* row, size_t width) {
    return command(__func__, dev, 13, row, &width);
}
long DWLExposeFrame(dwldev_t dev) {
    return command(__func__, dev, 14);
}
long DWLFlushRow(dwldev_t dev, long rows, long repeat) {
    return command(__func__, dev, 15, &rows, &repeat);
}
long DWLSetNFlushes(dwldev_t dev, long n) {
    return command(__func__, dev, 16, &n);
}
long DWLSetBitDepth(dwldev_t dev, long depth) {
    return command(__func__, dev, 17, &depth);
}
long DWLReadIOPort(dwldev_t dev, long* value) {
    return command(__func__, dev, 18, value);
}
long DWLWriteIOPort(dwldev_t dev, long value) {
    return command(__func__, dev, 19, &value);
}
long DWLConfigureIOPort(dwldev_t dev, long mask) {
    return command(__func__, dev, 20, &mask);
}
long DWLControlShutter(dwldev_t dev, long setting) {
    return command(__func__, dev, 21, &setting);
}
long DWLControlBackgroundFlush(dwldev_t dev, long on) {
    return command(__func__, dev, 22, &on);
}
long DWLSetDAC(dwldev_t dev, long value) {
    return command(__func__, dev, 23, &value);
}
long DWLSetFilterPos(dwldev_t dev, long slot) {
    return command(__func__, dev, 24, &slot);
}
long DWLGetFilterPos(dwldev_t dev, long* slot) {
    return command(__func__, dev, 25, slot);
}
long DWLGetStepsRemaining(dwldev_t dev, long* steps) {
    return command(__func__, dev, 26, steps);
}
long DWLGetFilterCount(dwldev_t dev, long* count) {
    return command(__func__, dev, 27, count);
}
long DWLStepMotor(dwldev_t dev, long steps) {
    return command(__func__, dev, 28, &steps);
}
long DWLSetActiveWheel(dwldev_t dev, long wheel) {
    return command(__func__, dev, 29, &wheel);
}
long DWLGetActiveWheel(dwldev_t dev, long* wheel) {
    return command(__func__, dev, 30, wheel);
}
long DWLStepMotorAsync(dwldev_t dev, long steps) {
    return command(__func__, dev, 31, &steps);
}
long DWLGetStepperPosition(dwldev_t dev, long* position) {
    return command(__func__, dev, 32, position);
}
long DWLGetFocuserExtent(dwldev_t dev, long* extent) {
    return command(__func__, dev, 33, extent);
}
long DWLReadTemperature(dwldev_t dev, long channel, double* t) {
    return command(__func__, dev, 34, channel, t);
}
long DWLHomeFocuser(dwldev_t dev) {
    return command(__func__, dev, 35);
}
long DWLHomeDevice(dwldev_t dev) {
    return command(__func__, dev, 36);
}
long DWLGetCoolerPower(dwldev_t dev, double* power) {
    return command(__func__, dev, 37, power);
}
long DWLSetCameraMode(dwldev_t dev, long mode) {
    return command(__func__, dev, 38, mode);
}
long DWLGetCameraModeString(dwldev_t dev, long mode, char* text, size_t length) {
    return command(__func__, dev, 39, mode, text, length);
}
long DWLGetCameraMode(dwldev_t dev, long* mode) {
    return command(__func__, dev, 40, mode);
}
long DWLSetTDI(dwldev_t dev, long rate, long flags) {
    return command(__func__, dev, 45, &rate, &flags);
}
long DWLGetDeviceStatus(dwldev_t dev, long* status) {
    // Preset so a module that leaves status untouched hands back 0xFFFFFFFF, the no-status value;
    // the preset happens even for an invalid handle.
    if (status != nullptr) *status = 0xFFFFFFFF;
    return command(__func__, dev, 46, status);
}
long DWLStartVideoMode(dwldev_t dev) {
    return command(__func__, dev, 47);
}
long DWLStopVideoMode(dwldev_t dev) {
    return command(__func__, dev, 48);
}
long DWLGrabVideoFrame(dwldev_t dev, void* frame, size_t size) {
    return command(__func__, dev, 49, frame, &size);
}
long DWLEndExposure(dwldev_t dev) {
    return command(__func__, dev, 50);
}
long DWLTriggerExposure(dwldev_t dev) {
    return command(__func__, dev, 51);
}
long DWLSetFanSpeed(dwldev_t dev, long speed) {
    return command(__func__, dev, 52, &speed);
}
long DWLSetVerticalTableEntry(dwldev_t dev, long index, long height, long bin, long mode) {
    return command(__func__, dev, 53, &index, &height, &bin, &mode);
}
long DWLGetVerticalTableEntry(dwldev_t dev, long index, long* height, long* bin, long* mode) {
    // index is an input passed by address; height, bin and mode are outputs the module fills.
    return command(__func__, dev, 54, &index, height, bin, mode);
}
long DWLGetReadoutDimensions(dwldev_t dev, long* width, long* hoffset, long* hbin, long* height,
                             long* voffset, long* vbin) {
    return command(__func__, dev, 55, width, hoffset, hbin, height, voffset, vbin);
}
long DWLEnableVerticalTable(dwldev_t dev, long width, long offset, long flags) {
    return command(__func__, dev, 56, &width, &offset, &flags);
}
long DWLReadUserEEPROM(dwldev_t dev, long location, long address, long length, void* buffer) {
    // location, address and length go by address, the buffer as given; the write below uses the
    // same layout under code 58.
    return command(__func__, dev, 57, &location, &address, &length, buffer);
}
long DWLWriteUserEEPROM(dwldev_t dev, long location, long address, long length, void* buffer) {
    return command(__func__, dev, 58, &location, &address, &length, buffer);
}
long DWLGetFilterName(dwldev_t dev, long slot, char* text, size_t length) {
    return command(__func__, dev, 59, slot, text, length);
}

}  // extern "C"
