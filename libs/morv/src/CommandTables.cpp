// Command names and error texts of the Morv library.
#include "CommandTables.h"

#include "MorvConstants.h"
#include "morvudrv.h"

namespace morv {
namespace {

// Row 0 is "NULL", then one row per command 1-59, then 90-103.
constexpr const char* LOW_COMMAND_NAMES[] = {
    "NULL",
    "CC_START_EXPOSURE",
    "CC_END_EXPOSURE",
    "CC_READOUT_LINE",
    "CC_DUMP_LINES",
    "CC_SET_TEMPERATURE_REGULATION",
    "CC_QUERY_TEMPERATURE_STATUS",
    "CC_ACTIVATE_RELAY",
    "CC_PULSE_OUT",
    "CC_ESTABLISH_LINK",
    "CC_GET_DRIVER_INFO",
    "CC_GET_CCD_INFO",
    "CC_QUERY_COMMAND_STATUS",
    "CC_MISCELLANEOUS_CONTROL",
    "CC_READ_SUBTRACT_LINE",
    "CC_UPDATE_CLOCK",
    "CC_READ_OFFSET",
    "CC_OPEN_DRIVER",
    "CC_CLOSE_DRIVER",
    "CC_TX_SERIAL_BYTES",
    "CC_GET_SERIAL_STATUS",
    "CC_AO_TIP_TILT",
    "CC_AO_SET_FOCUS",
    "CC_AO_DELAY",
    "CC_GET_TURBO_STATUS",
    "CC_END_READOUT",
    "CC_GET_US_TIMER",
    "CC_OPEN_DEVICE",
    "CC_CLOSE_DEVICE",
    "CC_SET_IRQL",
    "CC_GET_IRQL",
    "CC_GET_LINE",
    "CC_GET_LINK_STATUS",
    "CC_GET_DRIVER_HANDLE",
    "CC_SET_DRIVER_HANDLE",
    "CC_START_READOUT",
    "CC_GET_ERROR_STRING",
    "CC_SET_DRIVER_CONTROL",
    "CC_GET_DRIVER_CONTROL",
    "CC_USB_AD_CONTROL",
    "CC_QUERY_USB",
    "CC_GET_PENTIUM_CYCLE_COUNT",
    "CC_RW_USB_I2C",
    "CC_CFW",
    "CC_BIT_IO",
    "CC_USER_EEPROM",
    "CC_AO_CENTER",
    "CC_BTDI_SETUP",
    "CC_MOTOR_FOCUS",
    "CC_QUERY_ETHERNET",
    "CC_START_EXPOSURE2",
    "CC_SET_TEMPERATURE_REGULATION2",
    "CC_READ_OFFSET2",
    "CC_DIFF_GUIDER",
    "CC_COLUMN_EEPROM",
    "CC_CUSTOMER_OPTIONS",
    "CC_DEBUG_LOG",
    "CC_QUERY_USB2",
    "CC_QUERY_ETHERNET2",
    "CC_GET_AO_MODEL",
};
// Row index equals command number, so a new command must be appended in order. The assert then
// checks that the table still ends just below the unassigned span: NULL plus 59 names makes 60
// rows.
static_assert(sizeof LOW_COMMAND_NAMES / sizeof *LOW_COMMAND_NAMES == FIRST_UNASSIGNED_COMMAND,
              "one name per command below the unassigned span");

// Indexed from the first high command, so its 14 rows cover 90 to 103. For example, command 93
// maps to row 3, "CC_SEND_AD".
constexpr const char* HIGH_COMMAND_NAMES[] = {
    "CC_SEND_BLOCK",
    "CC_SEND_BYTE",
    "CC_GET_BYTE",
    "CC_SEND_AD",
    "CC_GET_AD",
    "CC_CLOCK_AD",
    "CC_SYSTEM_TEST",
    "CC_GET_DRIVER_OPTIONS",
    "CC_SET_DRIVER_OPTIONS",
    "CC_FIRMWARE",
    "CC_BULK_IO",
    "CC_RIPPLE_CORRECTION",
    "CC_EZUSB_RESET",
    "CC_BREAKPOINT",
};
// Keeps the high table the same length as the span from the first high command to LAST_COMMAND, so
// the offset lookup below never runs past its end.
static_assert(sizeof HIGH_COMMAND_NAMES / sizeof *HIGH_COMMAND_NAMES ==
                  LAST_COMMAND - FIRST_DEVICE_CLASS_HIGH_COMMAND + 1,
              "one name per command from 90 up");

// Indexed directly by error code: row 0 is "No Error", and code 6 reads "Bad Parameter".
constexpr const char* ERROR_TEXTS[] = {
    "No Error",
    "Camera not Found",
    "Exposure in Progress",
    "No Exposure in Progress",
    "Bad PC Command",
    "Bad Camera Command",
    "Bad Parameter",
    "TX Timeout",
    "RX Timeout",
    "NAK Received",
    "CAN Received",
    "Unknown Response",
    "Bad Length",
    "A/D Timeout",
    "Keyboard Escape",
    "Checksum Error",
    "EEPROM Error",
    "Shutter Failure",
    "Unknown Camera",
    "Driver Not Found",
    "Driver not Open",
    "Driver not Closed",
    "Share Error",
    "PLUVO Not Found",
    "AO Error",
    "ECP Error",
    "Memory Error",
    "Device not Found",
    "Device not Open",
    "Device not Closed",
    "Device not Implemented",
    "Device Disabled",
    "OS Error",
    "Socket Error",
    "Server Not Found",
    "CFW Error",
    "Motor Focus Error",
    "Firmware Error",
    "Differential Guider Error",
    "Ripple Correction Error",
    "EzUSB Reset Error",
};
// A new error code without a text here (or a text without a code) fails the build rather than
// shifting every later text by one row.
static_assert(sizeof ERROR_TEXTS / sizeof *ERROR_TEXTS == MORV_ERR_COUNT, "one text per error code");

}  // namespace

// Two range checks choose the table, and the number becomes a direct index. For example, 27 gives
// "CC_OPEN_DEVICE", and 100 gives row 10 of the high table, "CC_BULK_IO".
const char* CommandName(int command) {
    if (command >= 0 && command < FIRST_UNASSIGNED_COMMAND) return LOW_COMMAND_NAMES[command];
    if (command >= FIRST_DEVICE_CLASS_HIGH_COMMAND && command <= LAST_COMMAND)
        return HIGH_COMMAND_NAMES[command - FIRST_DEVICE_CLASS_HIGH_COMMAND];
    // Negative numbers, the unassigned numbers between the two tables and anything past
    // LAST_COMMAND all land here, so callers must handle null.
    return nullptr;
}

const char* ErrorText(uint16_t code) {
    // Codes at or above MORV_ERR_COUNT give null instead of reading past the table.
    return code < MORV_ERR_COUNT ? ERROR_TEXTS[code] : nullptr;
}

}  // namespace morv
