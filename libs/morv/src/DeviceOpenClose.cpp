// Device open and close. The link routines (USB, Ethernet, parallel port) are not in the library
// yet, so every open and close answers "Device not Implemented" and changes nothing.
#include "DeviceOpenClose.h"

#include "morvudrv.h"

namespace morv {
namespace {
uint32_t closeRequests = 0;
}

uint16_t OpenCloseDevice(int16_t command, const void* /*params*/) {
    if (command == CC_CLOSE_DEVICE) ++closeRequests;
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

uint32_t DeviceCloseRequests() {
    return closeRequests;
}

}  // namespace morv
