// Library state, start and shutdown, discovery of raw and programmed cameras on the bus, the
// camera database, opening (with firmware loading) and closing a camera.
#include "NarvoState.h"

#include <libusb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "NarvoClock.h"
#include "NarvoConstants.h"
#include "NarvoFirmware.h"
#include "NarvoLog.h"

extern "C" {
// Filled by qzUsb_init from ZANTPREFIX; the fields below are the state every exported call shares,
// the arrays indexed by camera number minus one.
char driverSupportPath[512];
libusb_context* gCtx = nullptr;
// An entry whose camVendor is 0 is free; getNextFreeDBIndex and the camera count rely on that.
qzCamDbEntry gCamerasFound[QZ_MAX_CAMERAS];
int32_t gNumCamerasDiscovered = 0;
int32_t gFindCamState = 0;
float gFindCamPercentComplete = 0;
uint8_t gDoLogging = 1;
uint8_t gDoSimulation = 0;
// Set by setDefaults and cleared by qzUsb_close; while it is set, qzUsb_init leaves the database
// and the defaults alone.
uint8_t gFWInitialized = 0;
uint16_t* gFrameBuffer = nullptr;
uint16_t gRelease = 0;
int64_t gCurrentIntegrationTime[QZ_MAX_CAMERAS];
int64_t gCurrentGuiderIntegrationTime[QZ_MAX_CAMERAS];
int32_t gDataFormat[QZ_MAX_CAMERAS];
int32_t gDataXfrReadMode[QZ_MAX_CAMERAS];
uint16_t gRoi_left[QZ_MAX_CAMERAS];
uint16_t gRoi_top[QZ_MAX_CAMERAS];
uint16_t gRoi_right[QZ_MAX_CAMERAS];
uint16_t gRoi_bottom[QZ_MAX_CAMERAS];
uint8_t gReadBlack[QZ_MAX_CAMERAS];
uint16_t gBlackPedestal[QZ_MAX_CAMERAS];
int32_t gCameraImageFilter[QZ_MAX_CAMERAS];
int64_t gBlackOffsets[QZ_IBIS_COLUMNS];
int64_t gProBlackColOffsets[QZ_PRO_COLUMNS];
uint8_t gProWantColNormalization = 1;
}

namespace narvo {
namespace {

struct DeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;

struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};

// Opens the device with this vendor, product and release (the serial), so that two cameras
// never share one entry's device.
libusb_device_handle* openMatching(std::uint16_t vendor, std::uint16_t product, std::uint16_t release) {
    if (!gCtx) return nullptr;  // libusb would fall back to a default context that does not exist
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(gCtx, &raw);
    if (count < 0) return nullptr;
    DeviceList list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(raw[i], &d) != 0) continue;
        // The release (bcdDevice) must match too, so two cameras with the same IDs are told apart;
        // a matching device that cannot be opened is skipped and the search goes on.
        if (d.idVendor != vendor || d.idProduct != product || d.bcdDevice != release) continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(raw[i], &handle) == 0) return handle;
    }
    return nullptr;
}

void claim(libusb_device_handle* handle) {
    if (libusb_claim_interface(handle, kInterface) != 0) logf("Couldn't claim interface 0\n");
}

// Releases, resets and closes an open entry's device.
void shutHandle(qzCamDbEntry& e) {
    if (!e.camHandle) return;
    (void)libusb_release_interface(e.camHandle, kInterface);
    (void)libusb_reset_device(e.camHandle);
    libusb_close(e.camHandle);
    e.camHandle = nullptr;
}

void setDefaults() {
    std::memset(gCamerasFound, 0, sizeof gCamerasFound);
    gNumCamerasDiscovered = 0;
    gFindCamState = 0;
    gFindCamPercentComplete = 0;
    gRelease = 0;
    for (int i = 0; i < QZ_MAX_CAMERAS; ++i) {
        gCurrentIntegrationTime[i] = 50;
        gCurrentGuiderIntegrationTime[i] = 0;
        gDataFormat[i] = 4;
        gDataXfrReadMode[i] = 0;
        gRoi_left[i] = 0;
        gRoi_top[i] = 0;
        // Right and bottom are inclusive, so the default region is 1280 by 1024 pixels.
        gRoi_right[i] = 1279;
        gRoi_bottom[i] = 1023;
        gReadBlack[i] = 0;
        gBlackPedestal[i] = 0;
        gCameraImageFilter[i] = 0;
    }
    std::memset(gBlackOffsets, 0, sizeof gBlackOffsets);
    std::memset(gProBlackColOffsets, 0, sizeof gProBlackColOffsets);
    // free of a null pointer does nothing, so both the first start and a start after qzUsb_close
    // work; calloc hands back a zeroed buffer.
    std::free(gFrameBuffer);
    gFrameBuffer = static_cast<uint16_t*>(std::calloc(QZ_FRAME_BUFFER_BYTES / 2, sizeof(uint16_t)));
    if (!gFrameBuffer) logf("qzUsb_init: no memory for the frame buffer\n");
    gProWantColNormalization = 1;
    gFWInitialized = 1;
}

void logConfig(const libusb_config_descriptor& c) {
    logf("|---- bLength : 0x%.2x\n", c.bLength);
    logf("|---- bDescriptorType : 0x%.2x\n", c.bDescriptorType);
    logf("|---- wTotalLength : 0x%.2x\n", c.wTotalLength);
    logf("|---- bNumInterfaces : 0x%.2x\n", c.bNumInterfaces);
    logf("|---- bConfigurationValue : 0x%.2x\n", c.bConfigurationValue);
    logf("|---- iConfiguration : 0x%.2x\n", c.iConfiguration);
    logf("|---- bmAttributes : 0x%.2x\n", c.bmAttributes);
    logf("|---- MaxPower : 0x%.2x\n", c.MaxPower);
}

// A raw camera seen for the first time: record it, program it and let it leave the bus.
void programRawCamera(std::uint16_t release) {
    const int k = getNextFreeDBIndex();
    if (k < 0) return;
    // camFinalProduct 0 is what makes qzUsb_OpenCamera take the firmware-loading path in
    // openRawCamera for this entry.
    gCamerasFound[k] = qzCamDbEntry{kVendor, kRawProduct, 0, release, nullptr};
    logf("|---- RawDeviceAdded - added RAW camera to DB index at index = %d\n", k);
    const int opened = qzUsb_OpenCamera(k + 1);
    logf("qzUsb_OpenCamera to intialize it: opening cam #%d, returns %d\n", k + 1, opened);
    int closed = -1;
    // qzUsb_OpenCamera leaves the programmed camera open and claimed; shutting it here lets the
    // next scan find it as a final camera, which recordFinalCamera then matches to this entry by
    // its release.
    if (!gDoSimulation && gCamerasFound[k].camHandle) {
        shutHandle(gCamerasFound[k]);
        closed = 0;
    }
    logf("qzUsb_CloseCamera to intialize it: opening cam #%d, returns %d\n", k + 1, closed);
}

void recordFinalCamera(std::uint16_t release) {
    // Case one: an entry made from the raw camera with this release is turned into the final
    // camera by filling in camFinalProduct.
    if (sawThisCameraAlready(kVendor, kRawProduct, kAnyProduct, release)) {
        const int k = getCameraDBIndex(kVendor, kRawProduct, kAnyProduct, release);
        qzCamDbEntry& e = gCamerasFound[k];
        // The entry is refreshed from the bus; a handle still open would keep its interface claimed.
        shutHandle(e);
        e.camVendor = kVendor;
        e.camFinalProduct = kFinalProduct;
        e.camRelease = release;
        logf("|---- NewDeviceAdded - updating RAW camera at DB index = %d\n", k);
    } else if (getCameraDBIndex(kVendor, kAnyProduct, kFinalProduct, release) >= 0) {
        logf("|---- NewDeviceAdded -  FINAL camera already in DB\n");
    } else {
        // Case three: a camera that was already programmed before the scan gets a new entry; with
        // no free entry it is not recorded.
        const int k = getNextFreeDBIndex();
        if (k < 0) return;
        gCamerasFound[k] = qzCamDbEntry{kVendor, kRawProduct, kFinalProduct, release, nullptr};
        logf("|---- NewDeviceAdded - added FINAL camera to DB at index = %d\n", k);
    }
}

int openRawCamera(int n, qzCamDbEntry& e) {
    logf("Opening raw USB device with vendor: %08x prodcut: %08x\n", e.camVendor, e.camRawProduct);
    e.camHandle = openMatching(e.camVendor, e.camRawProduct, e.camRelease);
    if (!e.camHandle) {
        logf("Unable to open the raw USB device\n");
        return -1;
    }
    gRelease = e.camRelease;
    // The handle is needed only for the download: afterwards the device is looked for as product
    // camRawProduct + 1, so this handle is closed at once.
    const int loaded = DownloadToAnchorDevice(e.camHandle, 0, e.camRawProduct);
    libusb_close(e.camHandle);
    e.camHandle = nullptr;
    if (loaded != 0) {
        logf("unable to download to device: %08x\n", static_cast<unsigned>(loaded));
        return -1;
    }
    // For example, a raw product of 0x0100 gives a final product of 0x0101; the cast wraps 0xFFFF
    // to 0.
    const std::uint16_t finalProduct = static_cast<std::uint16_t>(e.camRawProduct + 1);
    // The programmed device is looked for up to kReopenAttempts times, kReopenSleepUs apart;
    // camFinalProduct is filled in only once it is found, so a failed open leaves the entry raw
    // for the next try.
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        libusb_device_handle* handle = openMatching(e.camVendor, finalProduct, e.camRelease);
        if (handle) {
            e.camFinalProduct = finalProduct;
            sleepMicros(kOneSecondUs);
            e.camHandle = handle;
            claim(handle);
            // camHandle is set and claimed first, so DownloadtToMicroBlaze(n) runs with camera n
            // open.
            if (e.camRawProduct != 0) {
                logf("Calling - DownloadtToMicroBlaze \n");
                DownloadtToMicroBlaze(n);
            } else {
                logf("didn't need to call - DownloadtToMicroBlaze \n");
            }
            return 0;
        }
        sleepMicros(kReopenSleepUs);
    }
    sleepMicros(kOneSecondUs);
    e.camHandle = nullptr;
    logf("Unable to open the final USB device\n");
    return -1;
}

}  // namespace
}  // namespace narvo

using namespace narvo;

extern "C" {

void qzUsb_init(void) {
    const char* prefix = std::getenv("ZANTPREFIX");
    // With ZANTPREFIX set, the path is prefix + kPrefixFolder + kSupportFolder; without it,
    // kDefaultPrefix + kSupportFolder; a longer result is cut to 511 characters.
    std::snprintf(driverSupportPath, sizeof driverSupportPath, "%s%s%s", prefix ? prefix : kDefaultPrefix,
                  prefix ? kPrefixFolder : "", kSupportFolder);
    // Each start turns logging back on and simulation off, even when the rest of the state is
    // kept.
    gDoLogging = 1;
    gDoSimulation = 0;
    logf("qzUsb_init routine\n");
    // One context from the first start to qzUsb_close.
    if (!gCtx) {
        if (libusb_init(&gCtx) == 0) {
            (void)libusb_set_option(gCtx, LIBUSB_OPTION_LOG_LEVEL, kLibusbLogLevel);
        } else {
            gCtx = nullptr;
            logf("qzUsb_init: libusb_init failed\n");
        }
    }
    // A repeated start keeps the camera database, open handles and per-camera settings.
    if (gFWInitialized) return;
    setDefaults();
    logf("qzCamFw initialized\n");
}

void qzUsb_close(void) {
    std::free(gFrameBuffer);
    gFrameBuffer = nullptr;
    for (qzCamDbEntry& e : gCamerasFound) {
        e.camVendor = e.camRawProduct = e.camFinalProduct = e.camRelease = 0;
        if (e.camHandle && !gDoSimulation) shutHandle(e);
        e.camHandle = nullptr;
    }
    // With gFWInitialized cleared, the next qzUsb_init applies the defaults and allocates a new
    // frame buffer.
    gFWInitialized = 0;
    if (gCtx) libusb_exit(gCtx);
    gCtx = nullptr;
}

int32_t qzUsb_FindCameras(void) {
    logf("qzUsb_FindCameras routine\n");
    gNumCamerasDiscovered = 0;
    // Progress goes to state 1 at 20% and reaches state 4 at 100% only on a complete scan or in
    // simulation; the early error returns leave it at 1 and the count at 0.
    gFindCamState = 1;
    gFindCamPercentComplete = 20.0f;
    if (gDoSimulation) {
        gFindCamState = 4;
        gFindCamPercentComplete = 100.0f;
        // Simulation records one fixed camera in entry 0 and opens nothing.
        gCamerasFound[0] = qzCamDbEntry{kVendor, kRawProduct, kFinalProduct, 12345, nullptr};
        gNumCamerasDiscovered = 1;
        return 1;
    }
    if (!gCtx) {
        // Before qzUsb_init, after qzUsb_close or when libusb could not start: nothing to list.
        logf("  libusb_get_device_list failed: libusb is not started\n");
        return 1;
    }
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(gCtx, &raw);
    if (count < 0) {
        logf("  libusb_get_device_list failed with 0x%x error code\n", static_cast<unsigned>(count));
        return 1;
    }
    DeviceList list(raw);
    if (count == 0) {
        logf("  No device match or lack of permissions.\n");
        return 0;
    }
    logf("There are %i devices\n", static_cast<int>(count));
    for (ssize_t i = 0; i < count; ++i) {
        logf("|-- device number = %i\n", static_cast<int>(i));
        libusb_device_descriptor d{};
        // A failed descriptor read is zeroed, so the device is logged with zero IDs and matches
        // neither camera check.
        if (libusb_get_device_descriptor(raw[i], &d) != 0) std::memset(&d, 0, sizeof d);
        logf("|---- vendor  = %08x\n", d.idVendor);
        logf("|---- product = %08x\n", d.idProduct);
        logf("|---- release = %08x\n", d.bcdDevice);
        // Only one raw camera is programmed per call: the scan stops with -1 and the devices after
        // this one are not looked at, so a later call is needed to see the programmed camera.
        if (d.idVendor == kVendor && d.idProduct == kRawProduct &&
            !sawThisCameraAlready(kVendor, kRawProduct, kAnyProduct, d.bcdDevice) &&
            getNextFreeDBIndex() >= 0) {
            programRawCamera(d.bcdDevice);
            return -1;
        }
        if (d.idVendor == kVendor && d.idProduct == kFinalProduct) recordFinalCamera(d.bcdDevice);
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_active_config_descriptor(raw[i], &config);
        if (rc != 0) {
            logf("libusb_get_active_config_descriptor failed: %s\n", libusb_error_name(rc));
            // A device whose active configuration cannot be read ends the scan with 1, leaving the
            // database as far as it got and the count at 0.
            return 1;
        }
        // Owned here so that the descriptor is freed at the end of each turn of the loop.
        std::unique_ptr<libusb_config_descriptor, ConfigFree> owned(config);
        logConfig(*config);
    }
    printOutDiscoveredCamerasDB();
    gFindCamState = 4;
    gFindCamPercentComplete = 100.0f;
    const int firstFree = getNextFreeDBIndex();
    // The count is the index of the first free entry, so it assumes entries are filled from 0
    // without gaps: with entries 0 and 1 used it gives 2, and a full database gives
    // QZ_MAX_CAMERAS.
    gNumCamerasDiscovered = firstFree < 0 ? QZ_MAX_CAMERAS : firstFree;
    return gNumCamerasDiscovered;
}

int32_t qzUsb_OpenCamera(int n) {
    logf("qzUsb_OpenCamera routine\n");
    qzCamDbEntry* e = entryFor(n);
    if (!e) {
        logf("qzUsb_OpenCamera: no camera number %d\n", n);
        return -1;
    }
    if (gDoSimulation) {
        logf("Found Ombrit - SN%04d\n", e->camRelease);
        qzUsb_setOmbritDefaultRegs(n);
        return 0;
    }
    // An already open camera or an empty entry returns 0 without touching the device.
    if (e->camHandle || e->camVendor == 0) return 0;
    // An entry without a final product is still a raw camera and gets its firmware first.
    if (e->camFinalProduct == 0) return openRawCamera(n, *e);
    logf("we have a FINAL ombrit camera being opened.\n");
    e->camHandle = openMatching(e->camVendor, e->camFinalProduct, e->camRelease);
    if (!e->camHandle) {
        logf("Unable to open the final USB device\n");
        return -1;
    }
    claim(e->camHandle);
    if (e->camFinalProduct == kFinalProduct) {
        logf("Found Ombrit - SN%04d\n", e->camRelease);
        qzUsb_setOmbritDefaultRegs(n);
    }
    return 0;
}

int32_t qzUsb_CloseCamera(int n) {
    if (gDoSimulation) return 0;
    qzCamDbEntry* e = entryFor(n);
    // An unknown number or a camera that is not open returns -1, so closing twice gives -1 the
    // second time.
    if (!e || !e->camHandle) return -1;
    shutHandle(*e);
    return 0;
}

void qzUsb_setOmbritDefaultRegs(int n) {
    logf("qzUsb_setOmbritDefaultRegs\n");
    if (gDoSimulation) return;
    (void)qzUsb_cmd_setRegister(
        n, kRegAdcGain, static_cast<uint16_t>(qzUsb_cmd_getRegister(n, kRegAdcGain) | kRegAdcGainBits));
    (void)qzUsb_cmd_setRegister(n, kRegClamp,
                                static_cast<uint16_t>(qzUsb_cmd_getRegister(n, kRegClamp) | kRegClampBits));
    for (std::uint16_t reg : kRegEight) (void)qzUsb_cmd_setRegister(n, reg, kRegEightValue);
}

int32_t qzUsb_GetNumCameras(void) {
    return gNumCamerasDiscovered;
}
bool qzUsb_haveCamera(void) {
    return gNumCamerasDiscovered != 0;
}
uint16_t qzUsb_GetCameraSerialNum(int n) {
    return entryFor(n) ? entryFor(n)->camRelease : 0;
}
uint16_t qzUsb_GetCameraVendorID(int n) {
    return entryFor(n) ? entryFor(n)->camVendor : 0;
}
uint16_t qzUsb_GetCameraProductID(int n) {
    // Returns camFinalProduct, which stays 0 for a raw camera whose firmware has not been loaded
    // yet.
    return entryFor(n) ? entryFor(n)->camFinalProduct : 0;
}
int32_t qzUsb_GetFindCamsState(void) {
    return gFindCamState;
}
float qzUsb_GetFindCamsPercentComplete(void) {
    return gFindCamPercentComplete;
}

int getCameraDBIndex(uint16_t vendor, uint16_t rawProduct, uint16_t finalProduct, uint16_t release) {
    // Searches from the last entry down, so with two matching entries the higher index is
    // returned; kAnyProduct in either product argument matches any value there, while vendor and
    // release must be equal.
    for (int i = QZ_MAX_CAMERAS - 1; i >= 0; --i) {
        const qzCamDbEntry& e = gCamerasFound[i];
        if (e.camVendor != vendor || e.camRelease != release) continue;
        if (rawProduct != kAnyProduct && e.camRawProduct != rawProduct) continue;
        if (finalProduct != kAnyProduct && e.camFinalProduct != finalProduct) continue;
        return i;
    }
    return -1;
}

bool sawThisCameraAlready(uint16_t vendor, uint16_t rawProduct, uint16_t finalProduct, uint16_t release) {
    return getCameraDBIndex(vendor, rawProduct, finalProduct, release) >= 0;
}

int getNextFreeDBIndex(void) {
    for (int i = 0; i < QZ_MAX_CAMERAS; ++i)
        if (gCamerasFound[i].camVendor == 0) return i;
    return -1;
}

void printOutDiscoveredCamerasDB(void) {
    for (int i = 0; i < QZ_MAX_CAMERAS; ++i) {
        const qzCamDbEntry& e = gCamerasFound[i];
        logf("Camera DB for discovered camera # - %d\n", i);
        logf("     gCamerasFound[%d].camVendor       - %04x\n", i, e.camVendor);
        logf("     gCamerasFound[%d].camRawProduct   - %04x\n", i, e.camRawProduct);
        logf("     gCamerasFound[%d].camFinalProduct - %04x\n", i, e.camFinalProduct);
        logf("     gCamerasFound[%d].camRelease      - %04x\n", i, e.camRelease);
    }
}

}  // extern "C"
