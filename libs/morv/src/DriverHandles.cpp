// Driver handles and driver settings. All state here is process-wide: callers issue commands
// from one thread at a time, as the library has always required.
#include "DriverHandles.h"

#include <cstdio>
#include <cstring>

#include "CCDLineOperations.h"
#include "CommandTables.h"
#include "DeviceOpenClose.h"
#include "ParallelPortFamily.h"
#include "Records.h"
#include "morvudrv.h"

namespace morv {
namespace {

// Static storage starts zeroed, apart from the default initialisers, so every record starts with
// inUse and driverOpen 0, no USB objects, and usbDeviceIndex NO_USB_DEVICE.
DriverHandleRecord handles[HANDLE_TABLE_SIZE];
// Can be smaller than the table. Each search is bounded by both this count and HANDLE_TABLE_SIZE.
int32_t usableHandles = USABLE_HANDLES_AT_START;
int16_t currentIndex = 0;
// Can lag behind currentIndex until SelectCurrentRecord runs. DriverHandleCommand changes only the
// index.
DriverHandleRecord* currentRecord = &handles[0];
// Shared by all handles. The pixel-transfer limit is the one exception and lives in each handle's
// driverOptions.
uint64_t driverControls[DRIVER_CONTROL_COUNT];

constexpr int16_t ASK_FOR_NEW_HANDLE = -1;  // 65535 read as signed

// The first two words of a driver options record, as both option commands check them.
bool optionsHeaderValid(const uint16_t* words) {
    // Both words are compared as signed 16-bit values.
    return static_cast<int16_t>(words[0]) == DRIVER_OPTIONS_FORMAT &&
           static_cast<int16_t>(words[1]) == DRIVER_OPTIONS_SIZE;
}

// The caller passes the option word cast to int16_t, so a word above 32767 arrives negative and
// fails the lower bound.
bool pixelTransferLimitValid(int64_t value) {
    return value >= 1 && value <= PIXEL_TRANSFER_LIMIT_MAX;
}

// snprintf returns the length the full path would have had, so a length above BUNDLE_PATH_MAX
// means the path was cut short. Version 0 is returned then, the same as when no bundle is found.
uint16_t bundleVersionOf(const char* folder, const char* name) {
    char path[BUNDLE_PATH_MAX + 1];
    const int length = std::snprintf(path, sizeof path, "%s%s", folder, name);
    if (length < 0 || static_cast<std::size_t>(length) > BUNDLE_PATH_MAX) return 0;
    return GetBundleVersion(path);
}

// strncpy leaves no terminator when the name has 63 or more characters, so the last byte is forced
// to '\0'. Shorter names are padded with zeros.
void copyName(char (&to)[64], const char* name) {
    std::strncpy(to, name, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

}  // namespace

DriverHandleRecord& HandleRecord(int index) {
    return handles[index];
}
DriverHandleRecord& CurrentRecord() {
    return *currentRecord;
}
uint16_t CurrentCameraCode() {
    return static_cast<uint16_t>(currentRecord->cameraType);
}
int16_t CurrentHandleIndex() {
    return currentIndex;
}
void SetCurrentHandleIndex(int16_t index) {
    currentIndex = index;
}
void SelectCurrentRecord() {
    currentRecord = &handles[currentIndex];
}
int32_t UsableHandleCount() {
    return usableHandles;
}
void SetUsableHandleCount(int32_t count) {
    usableHandles = count;
}

void InitDriverControl() {
    for (int i = 0; i < DRIVER_CONTROL_COUNT; ++i) driverControls[i] = DRIVER_CONTROL_DEFAULTS[i];
}

// There is no bounds check here: the index must be below DRIVER_CONTROL_COUNT.
uint64_t DriverControlValue(int index) {
    return driverControls[index];
}

void SetDriverControlValue(int index, uint64_t value) {
    driverControls[index] = value;
}

uint16_t DriverHandleCommand(int16_t command, const void* params, void* results) {
    if (command == CC_GET_DRIVER_HANDLE) {
        if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
        // Reports the index even when its record is not in use.
        writeRecord(results, DriverHandleResults{static_cast<uint16_t>(currentIndex)});
        return MORV_ERR_NO_ERROR;
    }
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Read as signed, so the word 65535 compares equal to ASK_FOR_NEW_HANDLE.
    const auto wanted = static_cast<int16_t>(readRecord<DriverHandleParams>(params).handle);
    if (wanted == ASK_FOR_NEW_HANDLE) {
        // Takes the lowest free slot within both the usable count and the table size.
        for (int i = 0; i < usableHandles && i < HANDLE_TABLE_SIZE; ++i) {
            if (handles[i].inUse == 0) {
                // Not marked in use until CC_OPEN_DRIVER, so asking again gives the same index.
                ResetHandleRecord(handles[i], 0);
                currentIndex = static_cast<int16_t>(i);
                return MORV_ERR_NO_ERROR;
            }
        }
        // Returned when every usable slot is in use.
        return MORV_ERR_MEMORY_ERROR;
    }
    // Only a slot already in use can be selected. Any other value, negative ones included, returns
    // MORV_ERR_BAD_PARAMETER and leaves the index as it was.
    if (wanted >= 0 && wanted < usableHandles && wanted < HANDLE_TABLE_SIZE && handles[wanted].inUse != 0) {
        currentIndex = wanted;
        return MORV_ERR_NO_ERROR;
    }
    return MORV_ERR_BAD_PARAMETER;
}

uint16_t OpenCloseDriver(int16_t command) {
    DriverHandleRecord& record = CurrentRecord();
    if (command == CC_OPEN_DRIVER) {
        if (record.driverOpen != 0) return MORV_ERR_DRIVER_NOT_CLOSED;
        // A slot handed out by the handle request was already reset, and so is a slot reopened
        // after a close, since the close clears inUse. The reset also clears driverOpen, which the
        // next line sets again.
        if (record.inUse == 0) ResetHandleRecord(record, 0);
        record.driverOpen = 1;
        record.inUse = 1;
        return MORV_ERR_NO_ERROR;
    }
    if (record.driverOpen == 0) return MORV_ERR_DRIVER_NOT_OPEN;
    // A device left open would keep its USB index and socket while the handle looks free; close
    // it first. The driver closes whatever the device close reports.
    if (record.deviceOpen != 0) (void)OpenCloseDevice(CC_CLOSE_DEVICE, nullptr);
    record.driverOpen = 0;
    record.inUse = 0;
    return MORV_ERR_NO_ERROR;
}

// keepLink 0 also clears the link, device, counts, options, socket and USB objects. A non-zero
// keepLink resets only the camera-derived fields below. Several of those restart at non-zero
// values: hasTrackingCCD, microReadout and highestCCD at 1, and the misc control record at fan 1,
// shutter 0, LED 1.
void ResetHandleRecord(DriverHandleRecord& record, uint16_t keepLink) {
    if (keepLink == 0) {
        record.linkType = LINK_NONE;
        record.deviceCode = 0;
        record.deviceOpen = 0;
        record.failedCount = 0;
        record.okCount = 0;
        record.commandCount = 0;
        record.driverOpen = 0;
    }
    record.linkEstablished = 0;
    record.aoModel = 0;
    record.usbClassLink = 0;
    record.hasTrackingCCD = 1;
    record.microReadout = 1;
    record.legacyReadout = 0;
    record.highestCCD = 1;
    record.largeTrackingCCD = 0;
    record.verticalFlushCapable = 0;
    record.verticalFlushFirmware = 0;
    record.externalTrackingCCD = 0;
    record.kaiTransferFirmware = 0;
    record.btdiCapable = 0;
    record.requiresStartExposure2 = 0;
    record.sensorOptionOne = 0;
    record.keepVddOn = 0;
    record.imagingOffset = 0;
    record.trackingOffset = 0;
    record.offsetType6 = 0;
    record.offsetType8 = 0;
    record.miscControlRecord = MiscControlRecord{1, 0, 1};
    record.teFrozen = 0;
    record.autoFreeze = 0;
    record.vddState = VDD_STATE_UNKNOWN;
    record.cfwCachedModel = 0;
    record.cfwSecondProbeDone = 0;
    record.cfwSecondAddressFound = 0;
    if (keepLink == 0) {
        std::memcpy(record.driverOptions, DRIVER_OPTIONS_RESET, sizeof record.driverOptions);
        record.ethSocket = -1;
        record.usbInterface.reset();  // released before the device it belongs to
        record.usbDevice.reset();
        record.inUse = 0;
        record.usbDeviceIndex = NO_USB_DEVICE;
    }
}

// For example, with three usable handles where handle 0 is in use with index 0, handle 1 is free
// holding index 1, and handle 2 is in use with index 2: index 0 is taken, and index 1 is free
// because only in-use handles count, so 1 is returned. No index at or above the usable count is
// ever returned.
uint16_t FindFreeUsbIndex() {
    const int usable = usableHandles < HANDLE_TABLE_SIZE ? usableHandles : HANDLE_TABLE_SIZE;
    for (int v = 0; v < usable; ++v) {
        bool taken = false;
        for (int i = 0; i < usable && !taken; ++i)
            taken = handles[i].inUse != 0 && handles[i].usbDeviceIndex == v;
        if (!taken) return static_cast<uint16_t>(v);
    }
    return NO_USB_DEVICE;
}

uint16_t GetErrorString(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const char* text = ErrorText(readRecord<GetErrorStringParams>(params).errorNo);
    if (text == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Copies the whole text and its terminator, so results must be large enough for the longest
    // error text.
    std::memcpy(results, text, std::strlen(text) + 1);
    return MORV_ERR_NO_ERROR;
}

uint16_t GetDriverInfo(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const int16_t request = readRecord<GetDriverInfoParams>(params).request;
    if (request < 0 || request > DRIVER_INFO_LAST_REQUEST) return MORV_ERR_BAD_PARAMETER;

    GetDriverInfoResults0 info{};
    info.maxRequest = DRIVER_INFO_LAST_REQUEST;
    uint16_t error = MORV_ERR_NO_ERROR;
    const DriverHandleRecord& record = CurrentRecord();
    // Request 0 describes the framework itself. Request 1 names the USB driver, and higher
    // requests name the USB loader.
    if (request == 0) {
        copyName(info.name, FRAMEWORK_NAME);
        info.version = bundleVersionOf(FRAMEWORK_FOLDER, FRAMEWORK_NAME);
        // GetBundleVersion always gives 0 here, so request 0 reports DRIVER_VERSION_FALLBACK.
        if (info.version == 0) info.version = DRIVER_VERSION_FALLBACK;
    } else if (record.deviceOpen == 0) {
        // With no device open the result is the name only: version 0 and no error.
        copyName(info.name, NO_DEVICE_NAME);
    } else if (record.linkType == LINK_USB) {
        const char* name = request == 1 ? USB_DRIVER_NAME : USB_LOADER_NAME;
        copyName(info.name, name);
        info.version = bundleVersionOf(EXTENSIONS_FOLDER, name);
    } else if (record.linkType == LINK_ETHERNET || record.linkType == LINK_ETHERNET_USB) {
        // The camera server answers with the whole record.
        const uint16_t word = static_cast<uint16_t>(request);
        // The server's reply is written straight into results, and its code is returned without
        // writing the local record.
        return LPTDeviceIOControl(IOCTL_DRIVER_INFO, &word, sizeof word, results, sizeof(GetDriverInfoResults0));
    } else {
        // The zeroed record with maxRequest is still written below, together with this error.
        error = MORV_ERR_DEVICE_NOT_IMPLEMENTED;  // other links have no drivers to report
    }
    writeRecord(results, info);
    return error;
}

uint16_t SetDriverControl(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<SetDriverControlParams>(params);
    const int index = request.controlParameter;
    if (index >= DRIVER_CONTROL_COUNT) return MORV_ERR_BAD_PARAMETER;
    // The pixel-transfer limit goes into the current handle's options word instead of the shared
    // table, and only values from 1 to PIXEL_TRANSFER_LIMIT_MAX are accepted.
    if (index == DC_PIXEL_TRANSFER_LIMIT) {
        if (request.controlValue < 1 || request.controlValue > PIXEL_TRANSFER_LIMIT_MAX)
            return MORV_ERR_BAD_PARAMETER;
        CurrentRecord().driverOptions[DO_PIXEL_TRANSFER_LIMIT] = static_cast<uint16_t>(request.controlValue);
        return MORV_ERR_NO_ERROR;
    }
    if (index == DC_REFUSED) return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    uint64_t value = request.controlValue;
    // A value that is too large is clamped, not refused. For example, COLUMN_REPAIR_MAX + 5 is
    // stored as COLUMN_REPAIR_MAX.
    if (index == DC_COLUMN_REPAIR && value > COLUMN_REPAIR_MAX) value = COLUMN_REPAIR_MAX;
    driverControls[index] = value;
    return MORV_ERR_NO_ERROR;
}

uint16_t GetDriverControl(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const int index = readRecord<GetDriverControlParams>(params).controlParameter;
    if (index >= DRIVER_CONTROL_COUNT) return MORV_ERR_BAD_PARAMETER;
    uint64_t value = driverControls[index];
    if (index == DC_PIXEL_TRANSFER_LIMIT) {
        // The per-handle word is sign-extended, so this value always matches what
        // CC_SET_DRIVER_CONTROL stored for the current handle.
        const auto perHandle = static_cast<int16_t>(CurrentRecord().driverOptions[DO_PIXEL_TRANSFER_LIMIT]);
        value = static_cast<uint64_t>(static_cast<int64_t>(perHandle));
    }
    writeRecord(results, GetDriverControlResults{value});
    return MORV_ERR_NO_ERROR;
}

uint16_t GetDriverOptions(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    uint16_t header[2];  // the caller's record holds only these two words
    std::memcpy(header, params, sizeof header);
    if (!optionsHeaderValid(header)) return MORV_ERR_BAD_PARAMETER;
    DriverOptions options{};
    // Only the two header words are read from params, and the whole option record of the current
    // handle is returned.
    std::memcpy(options.word, CurrentRecord().driverOptions, sizeof options.word);
    writeRecord(results, options);
    return MORV_ERR_NO_ERROR;
}

uint16_t SetDriverOptions(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto options = readRecord<DriverOptions>(params);
    if (!optionsHeaderValid(options.word) ||
        !pixelTransferLimitValid(static_cast<int16_t>(options.word[DO_PIXEL_TRANSFER_LIMIT])))
        return MORV_ERR_BAD_PARAMETER;
    DriverHandleRecord& record = CurrentRecord();
    // The whole record is stored once the header and the limit pass. Then a zero
    // DO_KEEP_VDD_SWITCHING turns the amplifier supply on, while a non-zero value turns it off
    // unless vddStaysOn is set.
    std::memcpy(record.driverOptions, options.word, sizeof record.driverOptions);
    // The amplifier-supply outcome does not change the options' result.
    if (options.word[DO_KEEP_VDD_SWITCHING] == 0)
        SetVdd(true);
    else if (record.vddStaysOn == 0)
        SetVdd(false);
    return MORV_ERR_NO_ERROR;
}

uint16_t GetBundleVersion(const char* /*path*/) {
    // This platform has no bundle services to ask; callers fall back to their own version.
    return 0;
}

// Reads at most BUNDLE_VERSION_TEXT_MAX characters and stops at the first non-digit, so an empty
// or non-numeric text gives 0. A third number is parsed but does not affect the result.
uint16_t BundleVersionFromText(const char* text) {
    constexpr uint32_t NUMBER_CAP = 0xFFFFFF;  // keeps absurd texts from overflowing
    uint32_t numbers[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        if (pos >= BUNDLE_VERSION_TEXT_MAX || text[pos] < '0' || text[pos] > '9') break;
        uint32_t value = 0;
        while (pos < BUNDLE_VERSION_TEXT_MAX && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
            if (value > NUMBER_CAP) value = NUMBER_CAP;
            ++pos;
        }
        numbers[k] = value;
        if (pos >= BUNDLE_VERSION_TEXT_MAX || text[pos] != '.') break;
        ++pos;
    }
    // For example, "2.15.3" gives 2 * 256 + 1 * 16 + 5 = 533 (0x215), and "1.5" gives 256 + 0 + 5
    // = 261 (0x105).
    return static_cast<uint16_t>(numbers[0] * 256 + (numbers[1] / 10) * 16 + numbers[1] % 10);
}

}  // namespace morv
