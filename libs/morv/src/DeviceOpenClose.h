// Device open and close: binds the current handle to a USB, Ethernet or parallel-port device.
// CC_OPEN_DEVICE, CC_CLOSE_DEVICE and the driver close all come through OpenCloseDevice; the USB
// queries enumerate the cameras by probing each USB device index.
#pragma once

#include <cstdint>

#include "morvudrv.h"

namespace morv {

// CC_OPEN_DEVICE (with its OpenDeviceParams) or CC_CLOSE_DEVICE (params unused) on the current handle.
[[nodiscard]] uint16_t OpenCloseDevice(int16_t command, const void* params);

// What a probe found on a device that linked: its type, name and serial (empty when unread).
struct ProbedCamera {
    uint16_t cameraType = 0;
    char name[sizeof(QueryUSBInfo::name)] = {};
    char serialNumber[sizeof(QueryUSBInfo::serialNumber)] = {};
};
using CommandEntry = int16_t (*)(int16_t, void*, void*);

// Opens the device `open` names through `entry`, links it, reads its name and serial and closes it
// again; true when it linked. The USB queries and Ethernet discovery list cameras this way.
bool ProbeCamera(CommandEntry entry, OpenDeviceParams open, ProbedCamera& camera);

// The parallel-port link routine: this platform has no parallel ports.
[[nodiscard]] uint16_t LPTOpenDevice(int16_t command, const void* params);

// CC_QUERY_USB (4 rows) and CC_QUERY_USB2 (8 rows).
[[nodiscard]] uint16_t QueryUSB(void* results);
[[nodiscard]] uint16_t QueryUSB2(void* results);

// How many device closes have been asked for since the process started.
uint32_t DeviceCloseRequests();

}  // namespace morv
