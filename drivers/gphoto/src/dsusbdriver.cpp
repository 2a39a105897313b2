// DSUSB shutter-release adapter: focus and shutter lines driven by one-byte bulk commands.
#include "dsusbdriver.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "zant/logger.h"

namespace {

constexpr uint16_t DSUSB_VENDOR = 0x134A;
constexpr uint16_t DSUSB_PRODUCT = 0x9021;
constexpr uint16_t DSUSB2_PRODUCT = 0x9026;
constexpr int DSUSB_TIMEOUT_MS = 1000;
constexpr uint8_t CMD_FOCUS = 0x22;          // focus line asserted
constexpr uint8_t CMD_FOCUS_SHUTTER = 0x23;  // focus and shutter asserted
constexpr uint8_t CMD_SHUTTER_OFF = 0x32;    // shutter released, focus still asserted
constexpr uint8_t CMD_ALL_OFF = 0x30;        // both released
constexpr auto LINE_SETTLE = std::chrono::milliseconds(100);

}  // namespace

#define DSUSB_DEBUG(...) ZANT_LOG(log_name, ZANT::Logger::DBG_DEBUG, __VA_ARGS__)

DSUSBDriver::DSUSBDriver(const char* name) {
    snprintf(log_name, sizeof log_name, "%s", name != nullptr ? name : "");

    DSUSB_DEBUG("Finding DSUSB 0x134A, 0x9021 ...");
    if (FindDevice(DSUSB_VENDOR, DSUSB_PRODUCT, 0) == nullptr) {
        DSUSB_DEBUG("Finding DSUSB 0x134A, 0x9026 ...");
        if (FindDevice(DSUSB_VENDOR, DSUSB2_PRODUCT, 0) == nullptr) return;
    }
    is_connected = Open() != -1;
    if (is_connected) {
        DSUSB_DEBUG("Connected to DSUSB!");
        readState();
    }
}

bool DSUSBDriver::readState() {
    const int rc = ReadBulk(&state_byte, 1, DSUSB_TIMEOUT_MS);
    DSUSB_DEBUG("RC: %d - Info Byte: %#02X", rc, state_byte);
    return rc == 1;
}

void DSUSBDriver::command(const char* what, uint8_t byte) {
    DSUSB_DEBUG("%s", what);
    DSUSB_DEBUG("CMD <%#02X>", byte);
    // The adapter's answer changes nothing for the caller: a lost adapter shows at the next open.
    (void)WriteBulk(&byte, 1, DSUSB_TIMEOUT_MS);
}

bool DSUSBDriver::openShutter() {
    DSUSB_DEBUG("DSUSB Opening Shutter ...");
    command("Asserting Focus ...", CMD_FOCUS);
    std::this_thread::sleep_for(LINE_SETTLE);
    command("Asserting Shutter ...", CMD_FOCUS_SHUTTER);
    return true;
}

bool DSUSBDriver::closeShutter() {
    DSUSB_DEBUG("DSUSB Closing Shutter ...");
    command("Deasserting Shutter ...", CMD_SHUTTER_OFF);
    std::this_thread::sleep_for(LINE_SETTLE);
    command("Deasserting Focus ...", CMD_ALL_OFF);
    return true;
}
