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

}  // namespace morv
