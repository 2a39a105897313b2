// Fixed numbers of the Morv library: table sizes, driver-control defaults, log limits and the
// micro-controller command numbers the library's own units send.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv {

// Handle table.
constexpr int HANDLE_TABLE_SIZE = 8;
constexpr int USABLE_HANDLES_AT_START = 4;
constexpr uint16_t NO_USB_DEVICE = 0xFFFF;
constexpr uint16_t VDD_STATE_UNKNOWN = 0xFFFF;

// Command numbers: the highest with a table entry, and the span without names.
constexpr int LAST_COMMAND = 103;
constexpr int FIRST_UNASSIGNED_COMMAND = 60;
constexpr int LAST_UNASSIGNED_COMMAND = 89;
constexpr int FIRST_DEVICE_CLASS_HIGH_COMMAND = 90;  // 90 and up need no link
constexpr int COMMAND_STATUS_ENTRIES = LAST_COMMAND + 1;

// Driver controls: 20 library-wide values and their defaults.
constexpr int DRIVER_CONTROL_COUNT = 20;
constexpr uint64_t DRIVER_CONTROL_DEFAULTS[DRIVER_CONTROL_COUNT] = {1, 0, 5, 16384, 0, 100, 1, 0, 1, 1,
                                                                    0, 0, 1, 0,     0, 0,   1, 0, 0, 0};
constexpr int DC_PIXEL_TRANSFER_LIMIT = 3;  // kept per handle in driver options word 7
constexpr int DC_REFUSED = 4;
constexpr int DC_COLUMN_REPAIR = 17;
constexpr uint64_t COLUMN_REPAIR_MAX = 8;

// Driver options record: 8 words, the first two fixed.
constexpr int DRIVER_OPTION_WORDS = 8;
constexpr uint16_t DRIVER_OPTIONS_FORMAT = 5;
constexpr uint16_t DRIVER_OPTIONS_SIZE = 16;
constexpr uint16_t DRIVER_OPTIONS_RESET[DRIVER_OPTION_WORDS] = {5, 16, 0, 0, 1, 1, 1, 16384};
constexpr int DO_KEEP_VDD_SWITCHING = 4;  // 0 keeps the CCD amplifier supply on
constexpr int DO_PIXEL_TRANSFER_LIMIT = 7;
constexpr int PIXEL_TRANSFER_LIMIT_MAX = 16384;

// Driver information.
constexpr int16_t DRIVER_INFO_LAST_REQUEST = 2;
constexpr uint16_t DRIVER_VERSION_FALLBACK = 0x0484;
constexpr const char* FRAMEWORK_NAME = "MORVUDrv.framework";
constexpr const char* FRAMEWORK_FOLDER = "/Library/Frameworks/";
constexpr const char* USB_DRIVER_NAME = "MORVUSBEDriver.kext";
constexpr const char* USB_LOADER_NAME = "MORVUSBLoader.kext";
constexpr const char* EXTENSIONS_FOLDER = "/System/Library/Extensions/";
constexpr const char* NO_DEVICE_NAME = "No Device Open";
constexpr std::size_t BUNDLE_PATH_MAX = 79;
constexpr std::size_t BUNDLE_VERSION_TEXT_MAX = 20;

// Link types.
enum LinkType : uint32_t {
    LINK_NONE = 0,
    LINK_PARALLEL = 1,
    LINK_USB = 2,
    LINK_ETHERNET = 3,
    LINK_ETHERNET_USB = 4,
};

// Debug log.
constexpr const char* LOG_FILE_PATH = "/Library/Logs/morvudrv.log";
constexpr long long LOG_SIZE_LIMIT = 104857600;  // larger files are emptied first
constexpr std::size_t LOG_LINE_BUFFER = 256;

// Micro-controller commands and readout sub-commands sent by the small commands.
constexpr uint16_t MC_SYSTEM_TEST = 10;
constexpr uint16_t MC_READOUT = 15;
constexpr uint8_t RS_SETUP_TDI = 14;
constexpr uint16_t BTDI_CAMERA_TYPE = 16;

// Thermistor conversions.
constexpr double THERMISTOR_FULL_SCALE = 4096.0;
constexpr double THERMISTOR_NO_READING = 99.9;

}  // namespace morv
