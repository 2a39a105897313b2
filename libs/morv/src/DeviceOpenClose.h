// Device open and close: binds the current handle to a USB, Ethernet or parallel-port device.
// CC_OPEN_DEVICE, CC_CLOSE_DEVICE and the driver close all come through OpenCloseDevice; the USB
// queries enumerate the cameras by opening, identifying and closing each USB device index.
#pragma once

#include <cstdint>

namespace morv {

// CC_OPEN_DEVICE (with its OpenDeviceParams) or CC_CLOSE_DEVICE (params unused) on the current handle.
[[nodiscard]] uint16_t OpenCloseDevice(int16_t command, const void* params);

// The parallel-port link routine: this platform has no parallel ports.
[[nodiscard]] uint16_t LPTOpenDevice(int16_t command, const void* params);

// CC_QUERY_USB (4 rows) and CC_QUERY_USB2 (8 rows).
[[nodiscard]] uint16_t QueryUSB(void* results);
[[nodiscard]] uint16_t QueryUSB2(void* results);

// How many device closes have been asked for since the process started.
uint32_t DeviceCloseRequests();

}  // namespace morv
