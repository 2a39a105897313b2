// The USB link layer: pipe and control-request wrappers that turn short or failed transfers into
// the library's error codes, the bulk transfers of every link type, and CC_BULK_IO.
#pragma once

#include <cstdint>

#include "morvudrv.h"

namespace morv {

// CC_OPEN_DEVICE (with OpenDeviceParams) or CC_CLOSE_DEVICE of the current handle's USB device.
[[nodiscard]] uint16_t USBOpenDevice(int16_t command, const void* params);

// Each sets `length` to the count the device layer reports (0 after a failed pipe transfer,
// 0xFFFFFFFF after a failed control request); a count other than the one asked gives 7 for writes
// and vendor OUT requests, 8 for reads and vendor IN requests.
[[nodiscard]] uint16_t USBWrite(const void* buffer, uint64_t& length);
// The pixel pipe only when `pixelData` is set and the camera has one; the command IN pipe otherwise.
[[nodiscard]] uint16_t USBRead(bool pixelData, void* buffer, uint64_t& length);
[[nodiscard]] uint16_t USBWriteAlt(const void* buffer, uint64_t& length);
[[nodiscard]] uint16_t USBReadAlt(void* buffer, uint64_t& length);
[[nodiscard]] uint16_t USBVendorIn(void* buffer, uint64_t& length, uint16_t value, uint16_t index);
[[nodiscard]] uint16_t USBVendorOut(const void* buffer, uint64_t& length, uint16_t value, uint16_t index,
                                    uint8_t request);
[[nodiscard]] uint16_t USBVendorOutDword(const void* buffer, uint64_t& length, uint32_t value, uint8_t request);
[[nodiscard]] uint16_t USBFlush();

// Bulk transfers by the handle's link type; `length` gets the count moved, also on error.
[[nodiscard]] uint16_t BulkRead(const BulkIOParams& params, uint64_t& length);
[[nodiscard]] uint16_t BulkWrite(const BulkIOParams& params, uint64_t& length);
[[nodiscard]] uint16_t BulkFlush();

// CC_BULK_IO.
[[nodiscard]] uint16_t BulkIO(const void* params, void* results);

// Readout wrappers: one MC_READOUT sub-command each, for USB cameras direct or behind a server.
[[nodiscard]] uint16_t USBManClocks(uint8_t value);
// `k` gives the dump mask: the smallest 2^m - 1 with 2^m >= k, kept to 8 bits.
[[nodiscard]] uint16_t USBDumpRows(uint8_t ccd, uint16_t columns, uint16_t lines, uint8_t vbin, uint32_t k);
[[nodiscard]] uint16_t USBClearCCD(uint8_t ccd, uint16_t rows, uint16_t columns, uint16_t clears);
// The second byte of the camera's reply (0 when it gave none), in place of an error.
uint8_t USBSetVdd(uint8_t value);
// Pixels of one CCD line straight into `destination`; c and d are 0 and 1 at every call site.
[[nodiscard]] uint16_t USBGetPixels(uint16_t ccd, void* destination, uint16_t firstPixel, uint16_t pixelCount,
                                    uint16_t c, uint16_t d);

// CC_USB_AD_CONTROL and CC_RW_USB_I2C (also every accessory's I2C access).
[[nodiscard]] uint16_t USBADControl(const void* params);
[[nodiscard]] uint16_t RWUSBI2C(void* params, void* results);

}  // namespace morv
