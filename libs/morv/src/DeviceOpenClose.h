// Device open and close: binds the current handle to a USB, Ethernet or parallel-port device.
// CC_OPEN_DEVICE, CC_CLOSE_DEVICE and the driver close all come through OpenCloseDevice.
#pragma once

#include <cstdint>

namespace morv {

// CC_OPEN_DEVICE (with its OpenDeviceParams) or CC_CLOSE_DEVICE (params unused) on the current handle.
[[nodiscard]] uint16_t OpenCloseDevice(int16_t command, const void* params);

// How many device closes have been asked for since the process started.
uint32_t DeviceCloseRequests();

}  // namespace morv
