// USB device access: finds the n-th camera of the maker on the bus, opens it, tells its camera
// engine from its product string, gives its bulk pipes their roles, and carries out the pipe
// transfers, vendor requests, endpoint resets and flushes of the USB link layer.
#pragma once

#include <cstdint>

namespace morv {

// Open (command CC_OPEN_DEVICE, with its OpenDeviceParams) or close (any other command) of the
// current handle's USB device: 0, or 27 when the device cannot be opened. A close always gives 0.
[[nodiscard]] uint16_t USBIDRIVER_OpenDevice(int16_t command, const void* params);
// Clears the halt of every endpoint of the open camera's family; always true.
bool USBIDRIVER_ResetPipes();
// Pipe transfers: the count moved, 0 on failure (writes: the size on success).
uint32_t USBIDRIVER_ReadInPipe(void* buffer, uint32_t size);
uint32_t USBIDRIVER_ReadPixelPipe(void* buffer, uint32_t size);
uint32_t USBIDRIVER_ReadAltInPipe(void* buffer, uint32_t size);
uint32_t USBIDRIVER_WriteOutPipe(const void* buffer, uint32_t size);
uint32_t USBIDRIVER_WriteAltOutPipe(const void* buffer, uint32_t size);
// Vendor control requests: the count moved, 0xFFFFFFFF on failure.
uint32_t USBIDRIVER_VendorInRequest(void* buffer, uint32_t length, uint16_t value, uint16_t index);
uint32_t USBIDRIVER_VendorOutRequest(const void* buffer, uint32_t length, uint16_t value, uint16_t index,
                                     uint8_t request);
uint32_t USBIDRIVER_VendorOutDwordRequest(const void* buffer, uint32_t length, uint32_t value, uint16_t unused,
                                          uint8_t request);
// Drops what the camera still has queued on its pipes (timed cameras only); always true.
bool USBIDRIVER_FlushPipes();

}  // namespace morv
