// The DSUSB shutter-release adapter: a small USB device that switches a camera's focus and
// shutter lines through its remote-release socket, one command byte at a time.
#pragma once

#include <cstdint>

#include "zant/usbdevice.h"

class DSUSBDriver : public ZANT::USBDevice {
public:
    // Finds and opens the adapter (product 0x9021, else 0x9026); never fails: read
    // `is_connected` afterwards.
    explicit DSUSBDriver(const char* name);

    // Asserts focus, then shutter; true whatever the adapter answered.
    bool openShutter();
    // Releases shutter, then focus; true whatever the adapter answered.
    bool closeShutter();
    // Reads the state byte; true when exactly one byte came.
    bool readState();

    uint8_t state_byte = 0;
    char log_name[64] = "";
    bool is_connected = false;

private:
    void command(const char* what, uint8_t byte);
};
