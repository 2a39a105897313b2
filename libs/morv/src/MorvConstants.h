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

// Device codes of CC_OPEN_DEVICE.
constexpr uint16_t DEVICE_NONE = 0;
constexpr uint16_t DEVICE_LPT_FIRST = 1;
constexpr uint16_t DEVICE_LPT_LAST = 3;
constexpr uint16_t DEVICE_USB_FIRST_FREE = 0x7F00;
constexpr uint16_t DEVICE_ETHERNET = 0x7F01;
constexpr uint16_t DEVICE_USB_1 = 0x7F02;
constexpr uint16_t DEVICE_USB_8 = 0x7F09;
constexpr int QUERY_USB_ROWS = 4;
constexpr int QUERY_USB2_ROWS = 8;
constexpr int DC_SKIP_LINK_GAIN_STEPS = 14;  // 1: link establishment leaves out its A/D gain and offset steps
constexpr uint16_t NO_CAMERA_TYPE = 0xFFFF;

// USB devices: the maker's vendor id and the two product ids, counted in this order.
constexpr uint16_t USB_VENDOR_ID = 0x0D97;
constexpr uint16_t USB_PRODUCT_IDS[2] = {0x0101, 0x0102};
constexpr uint8_t USB_PRODUCT_STRING_INDEXES[2] = {1, 2};  // the second names the camera engine
constexpr uint16_t USB_STRING_REQUEST_LENGTH = 64;
constexpr uint8_t USB_FIRST_CONFIGURATION_INDEX = 0;

// Standard and vendor control requests.
constexpr uint8_t USB_REQUEST_GET_DESCRIPTOR = 6;
constexpr uint8_t USB_REQUEST_CLEAR_FEATURE = 1;
constexpr uint8_t USB_GET_DESCRIPTOR_TYPE = 0x80;
constexpr uint16_t USB_STRING_DESCRIPTOR = 0x0300;
constexpr uint8_t USB_CLEAR_ENDPOINT_TYPE = 0x02;
constexpr uint16_t USB_FEATURE_ENDPOINT_HALT = 0;
constexpr uint8_t USB_VENDOR_IN_TYPE = 0xC0;
constexpr uint8_t USB_VENDOR_OUT_TYPE = 0x40;
constexpr uint8_t USB_VENDOR_IN_REQUEST = 0xA2;

// Endpoint addresses and numbers of the pipes.
constexpr uint8_t EP_IN_1 = 0x81;
constexpr uint8_t EP_IN_2 = 0x82;
constexpr uint8_t EP_IN_6 = 0x86;
constexpr uint8_t EP_OUT_1 = 0x01;
constexpr uint8_t EP_OUT_2 = 0x02;

// USB time limits. Reads the camera may take long to answer still get a bound, far above any
// digitising wait, so a dead camera cannot hang the caller.
constexpr unsigned USB_COMMAND_REPLY_LIMIT_MS = 10000;
constexpr unsigned USB_FLUSH_LIMIT_MS = 30;
constexpr unsigned USB_UNTIMED_LIMIT_MS = 60000;  // every transfer the camera may leave unanswered
constexpr unsigned USB_CONTROL_LIMIT_MS = 10000;
constexpr uint32_t USB_PIXEL_PIECE = 16384;
constexpr uint32_t USB_FLUSH_PIXEL_BYTES = 8192;
constexpr uint32_t USB_FLUSH_COMMAND_BYTES = 64;
constexpr uint32_t USB_REQUEST_FAILED = 0xFFFFFFFF;
constexpr int DO_TIMED_READS = 3;  // driver options word: non-zero times every command read
constexpr uint32_t TYPE21_CAMERA = 21;

// Ethernet camera server: the TCP port, the IOCTL frame and its codes (device type 0x9C40).
constexpr uint16_t ETH_SERVER_PORT = 5000;
constexpr unsigned ETH_SOCKET_TIMEOUT_MS = 10000;
constexpr std::size_t IOCTL_HEADER_SIZE = 10;
constexpr std::size_t IOCTL_PAYLOAD_MAX = 32768;
constexpr std::size_t ETH_PIXEL_BLOCK_BYTES = 32768;
constexpr uint32_t ETH_BLOCK_PIXELS = 4096;
constexpr uint32_t ETH_LINES_PER_BLOCK_MAX = 255;
constexpr uint16_t ETH_START_MAX = 4095;
constexpr std::size_t ETH_RAW_PIECE = 4096;
constexpr int ETH_RAW_IDLE_POLLS = 6000;
constexpr uint64_t ETH_RAW_POLL_US = 10;
constexpr int ETH_DRAIN_POLLS = 4;
constexpr uint64_t ETH_DRAIN_WAIT_MS = 50;
constexpr std::size_t ETH_DRAIN_PIECE = 255;
constexpr int DC_ETH_PIPELINE = 13;  // with control 0, allows the pipelined pixel replies
constexpr int DC_ETH_PIPELINE_TOO = 0;
constexpr uint32_t ETH_PIPELINE_MIN_BYTES = 2000;
constexpr std::size_t ETH_MICRO_REPLY_MAX = 64;
constexpr uint32_t IOCTL_LPT_WRITE_PORT = 0x9C4020D8;
constexpr uint32_t IOCTL_MICRO_COMMAND = 0x9C4020DC;
constexpr uint32_t IOCTL_READ_BYTES = 0x9C4020E4;
constexpr uint32_t IOCTL_LPT_GET_PIXELS = 0x9C4020E8;
constexpr uint32_t IOCTL_LPT_DUMP_LINES = 0x9C4020F8;
constexpr uint32_t IOCTL_LPT_DUMP_TRACKING_LINES = 0x9C4020FC;
constexpr uint32_t IOCTL_LPT_DUMP_LEGACY_LINES = 0x9C402100;
constexpr uint32_t IOCTL_LPT_SET_VDD = 0x9C402108;
constexpr uint32_t IOCTL_LPT_CLOCK_AD = 0x9C40210C;
constexpr uint32_t IOCTL_LPT_CLEAR_IMAGING_ARRAY = 0x9C402110;
constexpr uint32_t IOCTL_LPT_CLEAR_TRACKING_ARRAY = 0x9C402114;
constexpr uint32_t IOCTL_DRIVER_INFO = 0x9C402120;
constexpr uint32_t IOCTL_GET_PIXELS = 0x9C402124;
constexpr uint32_t IOCTL_SHUT_DOWN_SERVER = 0x9C40212C;
constexpr uint32_t IOCTL_MICRO_COMMAND_PIXELS = 0x9C402148;
constexpr int DC_DUMP_MASK_LINES = 2;  // the k of the line dumps

// Debug log.
constexpr const char* LOG_FILE_PATH = "/Library/Logs/morvudrv.log";
constexpr long long LOG_SIZE_LIMIT = 104857600;  // larger files are emptied first
constexpr std::size_t LOG_LINE_BUFFER = 256;

// Micro-controller frames (the command numbers are in morvudrv.h).
constexpr uint16_t BTDI_CAMERA_TYPE = 16;
constexpr std::size_t MICRO_FRAME_SIZE = 528;
constexpr std::size_t MICRO_REPLY_SIZE = 64;
constexpr uint8_t MICRO_START_BYTE = 0xA5;
constexpr uint8_t MICRO_ACK = 0x06;
constexpr uint8_t MICRO_NAK = 0x15;
constexpr uint8_t MICRO_CAN = 0x18;
constexpr uint8_t LAST_RS_SUBCOMMAND = 24;
constexpr uint8_t LONG_FRAME_NIBBLE = 15;
constexpr std::size_t MC_SYSTEM_READ_MAX = 8;  // every MC_SYSTEM read answers with 8 data bytes
constexpr uint16_t MC_TX_BYTES_MAX = 61;       // keeps the frame within the library's 64-byte frames
constexpr uint8_t EEPROM_DEVICE_A0 = 0xA0;     // writes to it need 15 ms before the next command
constexpr uint64_t EEPROM_WRITE_SETTLE_MS = 15;
constexpr uint8_t I2C_DEVICE_REFUSED = 0xA1;
constexpr int DC_PIXEL_DOWNLOADS = 6;  // 0 skips every pixel download

// Thermistor conversions.
constexpr double THERMISTOR_FULL_SCALE = 4096.0;
constexpr double THERMISTOR_NO_READING = 99.9;

// Geometry and CCD line operations.
constexpr int DC_EXTRA_OVERSCAN = 15;     // extra columns and rows added to the geometry
constexpr int DC_NO_EXPOSURE_OFFSET = 7;  // non-zero skips the offset measurement at exposure start
constexpr int DC_VERTICAL_FLUSH = 12;     // non-zero allows switching the vertical flush
constexpr int DO_MEASURE_OFFSET = 2;      // driver options word: non-zero measures the exposure offset
constexpr uint16_t CLOCK_AD_LIMIT = 4352;
constexpr uint16_t SYSTEM_FLUSH_ADDRESS = 42;

}  // namespace morv
