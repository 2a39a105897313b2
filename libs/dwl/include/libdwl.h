/* libdwl: control of the maker's cameras, filter wheels and focusers over USB or a serial line.
 * Every function returns 0 or a negated system error number (-EINVAL, -ENODEV, -ETIMEDOUT...);
 * compare with the names from <errno.h>, not with numbers. A device is a handle (0 to 31)
 * returned by DWLOpen for a name listed by DWLList or DWLCreateList. */
#ifndef LIBDWL_H
#define LIBDWL_H

#include <stddef.h>
#include <stdint.h>

#include "dwl_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t dwldev_t;    /* device handle: a slot of `devices`, 0 to 31 */
typedef int64_t dwldomain_t; /* interface | device type | listing flag, below */

/* Interface byte of a domain word. */
#define DWL_INTERFACE_PARALLEL 0x01 /* listed only; never connected */
#define DWL_INTERFACE_USB 0x02
#define DWL_INTERFACE_SERIAL 0x03
/* Device type of a domain word. */
#define DWL_TYPE_CAMERA 0x100
#define DWL_TYPE_FILTERWHEEL 0x200
#define DWL_TYPE_FOCUSER 0x300
/* USB listing names devices by their serial-number string instead of their port path. */
#define DWL_LIST_BY_SERIAL 0x8000

#define DWL_MAX_DEVICES 32

/* One open device; its layout is the library's own. A null slot is free. */
typedef struct dwl_device_record dwl_device_record_t;
DWL_EXPORT extern dwl_device_record_t* devices[DWL_MAX_DEVICES];

/* First-generation camera sensors, ended by the row whose id is 0. Areas are upper-left x, y,
 * lower-right x, y (exclusive). Pixel sizes are given as the maker's table holds them (20.0 for a
 * 20 micron pixel), and are passed on unconverted, as the cameras report theirs. */
typedef struct dwl_knowndev {
    uint16_t id;
    const char* name;
    int32_t array_area[4];
    int32_t visible_area[4];
    double fill_factor;
    double pixel_width;
    double pixel_height;
} dwl_knowndev_t;
DWL_EXPORT extern const dwl_knowndev_t knowndev[];

/* "Software Development Library for MacOSX 1.999" */
DWL_EXPORT extern const char* version;

/* Opening, closing, identity. */
DWL_EXPORT long DWLOpen(dwldev_t* dev, char* name, dwldomain_t domain);
DWL_EXPORT long DWLClose(dwldev_t dev);
DWL_EXPORT long DWLGetLibVersion(char* text, size_t length);
DWL_EXPORT long DWLGetModel(dwldev_t dev, char* text, size_t length);
DWL_EXPORT long DWLGetSerialString(dwldev_t dev, char* text, size_t length);
DWL_EXPORT long DWLGetFWRevision(dwldev_t dev, long* out);
DWL_EXPORT long DWLGetHWRevision(dwldev_t dev, long* out);
/* host non-null: the system log (identity "libdwl"); null: standard error. Level 0: silent. */
DWL_EXPORT long DWLSetDebugLevel(char* host, long level);

/* Listing: "name;model" strings, null-terminated; free with DWLFreeList. */
DWL_EXPORT long DWLList(dwldomain_t domain, char*** names);
DWL_EXPORT long DWLFreeList(char** names);
/* The library's own list: an interface byte of 0 searches parallel, USB and serial in turn. */
DWL_EXPORT long DWLCreateList(dwldomain_t domain);
DWL_EXPORT long DWLListFirst(dwldomain_t* domain, char* name, size_t namelen, char* model, size_t modellen);
DWL_EXPORT long DWLListNext(dwldomain_t* domain, char* name, size_t namelen, char* model, size_t modellen);
DWL_EXPORT long DWLDeleteList(void);

/* Holding a device across several commands; the commands of this process then go ahead. */
DWL_EXPORT long DWLLockDevice(dwldev_t dev);
DWL_EXPORT long DWLUnlockDevice(dwldev_t dev);
/* A raw bulk transfer on an open USB device, without the lock; *length becomes the count moved. */
DWL_EXPORT long DWLUsbBulkIO(dwldev_t dev, int endpoint, void* buffer, long* length);
DWL_EXPORT long DWLGrabFrame(dwldev_t dev, ...);

/* Device commands: values by value or through pointers, as each device type serves them. */
DWL_EXPORT long DWLGetPixelSize(dwldev_t dev, double* width, double* height);
DWL_EXPORT long DWLGetArrayArea(dwldev_t dev, long* ulx, long* uly, long* lrx, long* lry);
DWL_EXPORT long DWLGetVisibleArea(dwldev_t dev, long* ulx, long* uly, long* lrx, long* lry);
DWL_EXPORT long DWLSetExposureTime(dwldev_t dev, long ms);
DWL_EXPORT long DWLSetImageArea(dwldev_t dev, long ulx, long uly, long lrx, long lry);
DWL_EXPORT long DWLSetHBin(dwldev_t dev, long bin);
DWL_EXPORT long DWLSetVBin(dwldev_t dev, long bin);
DWL_EXPORT long DWLSetFrameType(dwldev_t dev, long type);
DWL_EXPORT long DWLCancelExposure(dwldev_t dev);
DWL_EXPORT long DWLGetExposureStatus(dwldev_t dev, long* timeleft);
DWL_EXPORT long DWLSetTemperature(dwldev_t dev, double temperature);
DWL_EXPORT long DWLGetTemperature(dwldev_t dev, double* temperature);
DWL_EXPORT long DWLGrabRow(dwldev_t dev, void* row, size_t width);
DWL_EXPORT long DWLExposeFrame(dwldev_t dev);
DWL_EXPORT long DWLFlushRow(dwldev_t dev, long rows, long repeat);
DWL_EXPORT long DWLSetNFlushes(dwldev_t dev, long flushes);
DWL_EXPORT long DWLSetBitDepth(dwldev_t dev, long depth);
DWL_EXPORT long DWLReadIOPort(dwldev_t dev, long* value);
DWL_EXPORT long DWLWriteIOPort(dwldev_t dev, long value);
DWL_EXPORT long DWLConfigureIOPort(dwldev_t dev, long mask);
DWL_EXPORT long DWLControlShutter(dwldev_t dev, long setting);
DWL_EXPORT long DWLControlBackgroundFlush(dwldev_t dev, long on);
DWL_EXPORT long DWLSetDAC(dwldev_t dev, long value);
DWL_EXPORT long DWLSetFilterPos(dwldev_t dev, long slot);
DWL_EXPORT long DWLGetFilterPos(dwldev_t dev, long* slot);
DWL_EXPORT long DWLGetStepsRemaining(dwldev_t dev, long* steps);
DWL_EXPORT long DWLGetFilterCount(dwldev_t dev, long* count);
DWL_EXPORT long DWLStepMotor(dwldev_t dev, long steps);
DWL_EXPORT long DWLSetActiveWheel(dwldev_t dev, long wheel);
DWL_EXPORT long DWLGetActiveWheel(dwldev_t dev, long* wheel);
DWL_EXPORT long DWLStepMotorAsync(dwldev_t dev, long steps);
DWL_EXPORT long DWLGetStepperPosition(dwldev_t dev, long* position);
DWL_EXPORT long DWLGetFocuserExtent(dwldev_t dev, long* extent);
DWL_EXPORT long DWLReadTemperature(dwldev_t dev, long channel, double* temperature);
DWL_EXPORT long DWLHomeFocuser(dwldev_t dev);
DWL_EXPORT long DWLHomeDevice(dwldev_t dev);
DWL_EXPORT long DWLGetCoolerPower(dwldev_t dev, double* power);
DWL_EXPORT long DWLSetCameraMode(dwldev_t dev, long mode);
DWL_EXPORT long DWLGetCameraModeString(dwldev_t dev, long mode, char* text, size_t length);
DWL_EXPORT long DWLGetCameraMode(dwldev_t dev, long* mode);
DWL_EXPORT long DWLSetTDI(dwldev_t dev, long rate, long flags);
/* *status is 0xFFFFFFFF unless the device reports one. */
DWL_EXPORT long DWLGetDeviceStatus(dwldev_t dev, long* status);
DWL_EXPORT long DWLStartVideoMode(dwldev_t dev);
DWL_EXPORT long DWLStopVideoMode(dwldev_t dev);
DWL_EXPORT long DWLGrabVideoFrame(dwldev_t dev, void* frame, size_t size);
DWL_EXPORT long DWLEndExposure(dwldev_t dev);
DWL_EXPORT long DWLTriggerExposure(dwldev_t dev);
DWL_EXPORT long DWLSetFanSpeed(dwldev_t dev, long speed);
DWL_EXPORT long DWLSetVerticalTableEntry(dwldev_t dev, long index, long height, long bin, long mode);
DWL_EXPORT long DWLGetVerticalTableEntry(dwldev_t dev, long index, long* height, long* bin, long* mode);
DWL_EXPORT long DWLGetReadoutDimensions(dwldev_t dev, long* width, long* hoffset, long* hbin, long* height,
                                        long* voffset, long* vbin);
DWL_EXPORT long DWLEnableVerticalTable(dwldev_t dev, long width, long offset, long flags);
DWL_EXPORT long DWLReadUserEEPROM(dwldev_t dev, long location, long address, long length, void* buffer);
DWL_EXPORT long DWLWriteUserEEPROM(dwldev_t dev, long location, long address, long length, void* buffer);
DWL_EXPORT long DWLGetFilterName(dwldev_t dev, long slot, char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* LIBDWL_H */
