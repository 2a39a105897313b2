// Device open and close, and the USB queries.
#include "DeviceOpenClose.h"

#include <cstring>

#include "DriverHandles.h"
#include "EthernetChannel.h"
#include "Records.h"
#include "USBLinkLayer.h"
#include "morvudrv.h"

namespace morv {

// These sizes match the packed records exchanged with callers: 314 = a 2-byte count + 4 rows of 78
// bytes, and 626 = 2 + 8 rows of 78.
static_assert(sizeof(OpenDeviceParams) == 16, "device code, then the address at 8");
static_assert(sizeof(QueryUSBInfo) == 78, "packed query row");
static_assert(sizeof(QueryUSBResults) == 314 && sizeof(QueryUSBResults2) == 626, "count, then packed rows");
static_assert(sizeof(BulkIOParams) == 24, "two words, the length at 8, the buffer at 16");

namespace {

// Counts every close request, including refused ones, because it is incremented before any check.
uint32_t closeRequests = 0;

// The link a device code names, and its routine; false for a code outside the table.
bool linkOf(uint32_t code, LinkType& link) {
    // Parallel ports form a range, USB takes the first-free code or codes 1 to 8, and Ethernet is
    // a single code.
    if (code >= DEVICE_LPT_FIRST && code <= DEVICE_LPT_LAST) {
        link = LINK_PARALLEL;
        return true;
    }
    if (code == DEVICE_USB_FIRST_FREE || (code >= DEVICE_USB_1 && code <= DEVICE_USB_8)) {
        link = LINK_USB;
        return true;
    }
    if (code == DEVICE_ETHERNET) {
        link = LINK_ETHERNET;
        return true;
    }
    return false;
}

uint16_t callLinkRoutine(LinkType link, int16_t command, const void* params) {
    switch (link) {
        case LINK_PARALLEL:
            return LPTOpenDevice(command, params);
        case LINK_USB:
            return USBOpenDevice(command, params);
        // Only reached with LINK_ETHERNET, because linkOf has already rejected every code outside
        // the table.
        default:  // the Ethernet camera server link
            return ETHOpenDevice(command, params);
    }
}

// Copies a terminated text into a fixed field, cut to fit and always terminated.
template <std::size_t N>
void copyField(char (&to)[N], const char* from, std::size_t fromSize) {
    // Copies up to N-1 characters and stops at the first NUL or at fromSize. For example, N = 4
    // and "ABCDE" give "ABC".
    std::size_t n = 0;
    while (n + 1 < N && n < fromSize && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Fills row `index` from USB device index `index`; the row stays empty when it does not link.
bool queryOneCamera(int index, QueryUSBInfo& row) {
    // Resets the row with NO_CAMERA_TYPE, so a row without a camera is not mistaken for camera
    // type 0.
    row = QueryUSBInfo{};
    row.cameraType = NO_CAMERA_TYPE;
    OpenDeviceParams open{};
    // Row 0 probes DEVICE_USB_1, row 1 the next code, and so on. The probe runs through the public
    // command entry.
    open.deviceType = static_cast<uint16_t>(DEVICE_USB_1 + index);
    ProbedCamera camera;
    if (!ProbeCamera(MORVUnivDrvCommand, open, camera)) return false;
    row.cameraFound = 1;
    row.cameraType = camera.cameraType;
    std::memcpy(row.name, camera.name, sizeof row.name);
    std::memcpy(row.serialNumber, camera.serialNumber, sizeof row.serialNumber);
    return true;
}

uint16_t queryUSB(void* results, int rows) {
    // The probe opens and closes devices on the current handle, so it is refused while a device is
    // open there.
    if (CurrentRecord().deviceOpen != 0) return MORV_ERR_DEVICE_NOT_CLOSED;
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    SetUsableHandleCount(rows);
    const uint64_t savedControl = DriverControlValue(DC_SKIP_LINK_GAIN_STEPS);
    // Turned on only for the probes and restored afterwards. The loop has no early exit, so the
    // restore always runs.
    SetDriverControlValue(DC_SKIP_LINK_GAIN_STEPS, 1);
    QueryUSBResults2 found{};
    for (int i = 0; i < rows; ++i) {
        if (queryOneCamera(i, found.usbInfo[i])) ++found.camerasFound;
    }
    SetDriverControlValue(DC_SKIP_LINK_GAIN_STEPS, savedControl);
    // Copies only the count and the requested rows, so a four-row query writes 314 bytes even
    // though the eight-row record is filled.
    std::memcpy(results, &found, sizeof found.camerasFound + sizeof(QueryUSBInfo) * static_cast<std::size_t>(rows));
    return MORV_ERR_NO_ERROR;
}

}  // namespace

uint16_t OpenCloseDevice(int16_t command, const void* params) {
    DriverHandleRecord& record = CurrentRecord();
    const bool open = command == CC_OPEN_DEVICE;
    // The counter moves before the state checks, so refused closes are counted too.
    if (!open) ++closeRequests;
    if (open && record.deviceOpen != 0) return MORV_ERR_DEVICE_NOT_CLOSED;
    if (!open && record.deviceOpen == 0) return MORV_ERR_DEVICE_NOT_OPEN;
    if (open && params == nullptr) return MORV_ERR_BAD_PARAMETER;

    // A close uses the code recorded at open. An open resets the record and takes its code from
    // the request.
    uint32_t code = record.deviceCode;
    if (open) {
        ResetHandleRecord(record, 1);
        record.family16 = record.family17 = record.family19 = record.family20 = record.family21 = 0;
        record.zelmoLargeVariant = 0;
        code = readRecord<OpenDeviceParams>(params).deviceType;
    }
    // Code 0 and codes outside the table name no device.
    LinkType link = LINK_NONE;
    // On an open, the record has already been reset by this point, even when the code is rejected
    // here.
    if (!linkOf(code, link)) return MORV_ERR_DEVICE_NOT_FOUND;
    const uint16_t error = callLinkRoutine(link, command, params);
    if (error != MORV_ERR_NO_ERROR) return error;
    // The device is marked closed only after the link routine succeeds; a failed close leaves it
    // open.
    if (!open) {
        record.deviceOpen = 0;
        return MORV_ERR_NO_ERROR;
    }
    record.deviceOpen = 1;
    record.linkType = link;
    record.deviceCode = code;
    // The command counters restart at zero with each successful open.
    record.commandCount = record.okCount = record.failedCount = 0;
    uint16_t result = MORV_ERR_NO_ERROR;
    // The device already counts as open here. If this query fails, its error is returned, but the
    // device stays open.
    if (link == LINK_ETHERNET) {
        // The server names its camera; a USB camera behind it is driven like a local one.
        GetDriverInfoParams request{1};
        GetDriverInfoResults0 info{};
        result = GetDriverInfo(&request, &info);
        info.name[sizeof info.name - 1] = '\0';
        if (result == MORV_ERR_NO_ERROR && std::strstr(info.name, "USB") != nullptr) record.linkType = LINK_ETHERNET_USB;
    }
    // Set for USB and for USB behind the Ethernet server alike, so later code can branch on one
    // flag.
    record.usbClassLink = record.linkType == LINK_USB || record.linkType == LINK_ETHERNET_USB ? 1 : 0;
    return result;
}

bool ProbeCamera(CommandEntry entry, OpenDeviceParams open, ProbedCamera& camera) {
    camera = ProbedCamera{};
    const int16_t opened = entry(CC_OPEN_DEVICE, &open, nullptr);
    // "Not closed" means a device is already open, so the probe goes on using it.
    if (opened != MORV_ERR_NO_ERROR && opened != MORV_ERR_DEVICE_NOT_CLOSED) return false;
    EstablishLinkResults link{};
    // Request 0 returns the name and request 2 returns the serial number. Each is read only after
    // the link succeeds, and a failed read leaves its field empty.
    const bool linked = entry(CC_ESTABLISH_LINK, nullptr, &link) == MORV_ERR_NO_ERROR;
    if (linked) {
        camera.cameraType = link.cameraType;
        GetCCDInfoParams request{0};
        GetCCDInfoResults info{};
        if (entry(CC_GET_CCD_INFO, &request, &info) == MORV_ERR_NO_ERROR) copyField(camera.name, info.name, sizeof info.name);
        request.request = 2;
        GetCCDInfoResults2 eeprom{};
        if (entry(CC_GET_CCD_INFO, &request, &eeprom) == MORV_ERR_NO_ERROR)
            copyField(camera.serialNumber, eeprom.serialNumber, sizeof eeprom.serialNumber);
    }
    (void)entry(CC_CLOSE_DEVICE, nullptr, nullptr);  // what the probe found is what counts
    return linked;
}

uint16_t LPTOpenDevice(int16_t /*command*/, const void* /*params*/) {
    // linkOf accepts parallel codes, but every open of one fails here. A parallel device therefore
    // never becomes open, and its close is never reached.
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

uint16_t QueryUSB(void* results) {
    // The short query form, with the smaller row count.
    return queryUSB(results, QUERY_USB_ROWS);
}

uint16_t QueryUSB2(void* results) {
    // The long query form, with the larger row count.
    return queryUSB(results, QUERY_USB2_ROWS);
}

uint32_t DeviceCloseRequests() {
    // The running total kept by OpenCloseDevice; nothing in these functions ever resets it.
    return closeRequests;
}

}  // namespace morv
