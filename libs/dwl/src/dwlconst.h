// Device constants of the Dwl library: USB identity, endpoints, time-outs, command words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace dwl {

constexpr int MAX_DEVICES = 32;

// Domain word.
constexpr long INTERFACE_MASK = 0xFF;
constexpr long TYPE_MASK = 0x0F00;  // the device-type bits only, never the listing flag
constexpr long INTERFACE_PARALLEL = 1;
constexpr long INTERFACE_USB = 2;
constexpr long INTERFACE_SERIAL = 3;
constexpr long TYPE_CAMERA = 0x100;
constexpr long TYPE_FILTERWHEEL = 0x200;
constexpr long TYPE_FOCUSER = 0x300;
constexpr long LIST_BY_SERIAL = 0x8000;

// USB identity.
constexpr uint16_t USB_VENDOR = 0x0F18;
constexpr uint16_t PID_CAMERA_GEN1 = 2;
constexpr uint16_t PID_FOCUSER = 6;
constexpr uint16_t PID_FILTERWHEEL = 7;
constexpr uint16_t PID_CAMERA_GEN2 = 10;
constexpr uint16_t PID_FILTERWHEEL_LISTED = 11;  // listed, never opened
constexpr unsigned char EP_GEN1_OUT = 0x02;
constexpr unsigned char EP_GEN1_IN = 0x82;
constexpr unsigned char EP_GEN2_OUT = 0x01;
constexpr unsigned char EP_GEN2_IN = 0x81;
constexpr int USB_INTERFACE = 0;
constexpr std::size_t USB_MAX_PORTS = 7;
constexpr long USB_CHUNK = 65536;
constexpr unsigned USB_MIN_TIMEOUT_MS = 5000;

// Exchanges.
constexpr long IO_TIMEOUT_MS = 60000;
constexpr unsigned SERIAL_BAUD_SPEED = 1200;

// Lock files.
constexpr const char* LOCK_FORMAT = "/tmp/libdwl%s.lock";
constexpr const char* LOCK_TEMP_TEMPLATE = "/tmp/temp.XXXXXX";
constexpr std::size_t LOCK_PATH_MAX = 1024;
constexpr long LOCK_FIRST_WAIT_US = 10000;
constexpr long LOCK_LONGEST_WAIT_US = 2560000;
constexpr unsigned LOCK_FILE_MODE = 0644;

// Listing.
constexpr const char* SERIAL_PATTERN = "/dev/dty0*";
constexpr const char* MODEL_UNAVAILABLE = "Model unavailable";
constexpr const char* MODEL_NULL = "DEVICE->devinfo.model is NULL";

// Camera command words.
constexpr uint16_t CMD_GET_NAME = 0x0001;  // both generations: name / identity
constexpr uint16_t CMD_GEN2_GET_NAMES = 0x0002;
constexpr uint16_t CMD_GEN2_GET_GEOMETRY = 0x0003;
constexpr uint16_t CMD_GEN1_GET_SENSOR = 0x0004;
constexpr uint16_t CMD_GEN1_GET_SERIAL = 0x0005;
constexpr uint16_t CMD_GEN1_GET_HWREV = 0x0006;
constexpr uint16_t CMD_GEN1_SET_GEOMETRY = 0x0007;
constexpr uint16_t CMD_GEN1_GET_CALIBRATION = 0x0008;
constexpr uint16_t CMD_GEN1_GET_ARRAY = 0x0100;
constexpr uint16_t CMD_GEN1_GET_VISIBLE_ORIGIN = 0x0102;
constexpr uint16_t CMD_GEN1_GET_VISIBLE_SIZE = 0x0103;

// Camera data.
constexpr long ROW_BUFFER_SIZE = 131072;
constexpr long MAX_TRANSFER = 65536;
constexpr std::size_t COMMAND_BUFFER = 64;
constexpr std::size_t GEOMETRY_MIN_REPLY = 25;  // the decoder reads up to byte 24
constexpr long CAP_SUPPORTS_TDI = 0x1;
constexpr long CAP_SUPPORTS_BGFLUSH = 0x2;
constexpr long CAP_SUPPORTS_VIDEO = 0x10000;
constexpr long CAP_SUPPORTS_VERTICAL_TABLE = 0x20000;
constexpr double TN7310_PIXEL_SIZE = 7.4e-6;
constexpr const char* TN7310_MODEL = "Tarnel TN7310";

// Camera operations, first generation.
constexpr uint16_t CMD_GEN1_TEMPERATURE = 0x0104;
constexpr uint16_t CMD_GEN1_SET_AREA = 0x0105;
constexpr uint16_t CMD_GEN1_SET_BINNING = 0x0106;
constexpr uint16_t CMD_GEN1_SET_FLUSH_BINNING = 0x0107;
constexpr uint16_t CMD_GEN1_SET_TIME = 0x0108;
constexpr uint16_t CMD_GEN1_EXPOSE = 0x0109;
constexpr uint16_t CMD_GEN1_ABORT = 0x010A;
constexpr uint16_t CMD_GEN1_EXPOSURE_STATUS = 0x010B;
constexpr uint16_t CMD_GEN1_FLUSH = 0x010C;
constexpr uint16_t CMD_GEN1_GRAB_ROWS = 0x010D;
constexpr uint16_t CMD_GEN1_SHUTTER = 0x010F;
constexpr uint16_t CMD_GEN1_WRITE_IO = 0x0110;
constexpr uint16_t CMD_GEN1_READ_IO = 0x0111;
constexpr uint16_t CMD_GEN1_CONFIGURE_IO = 0x0112;
constexpr uint16_t CMD_GEN1_BGFLUSH = 0x0114;

// Camera operations, second generation.
constexpr uint16_t CMD_GEN2_EXPOSE = 0x0005;
constexpr uint16_t CMD_GEN2_EXPOSURE_STATUS = 0x0006;
constexpr uint16_t CMD_GEN2_CANCEL = 0x0007;
constexpr uint16_t CMD_GEN2_STATUS = 0x0008;  // temperatures and cooler power
constexpr uint16_t CMD_GEN2_SET_TEMPERATURE = 0x0009;
constexpr uint16_t CMD_GEN2_SHUTTER = 0x000A;
constexpr uint16_t CMD_GEN2_BGFLUSH = 0x000B;
constexpr uint16_t CMD_GEN2_DEVICE_STATUS = 0x000C;
constexpr uint16_t CMD_GEN2_GET_MODE = 0x000D;
constexpr uint16_t CMD_GEN2_MODE_TEXT = 0x000E;
constexpr uint16_t CMD_GEN2_SET_MODE = 0x000F;
constexpr uint16_t CMD_GEN2_CONFIGURE_IO = 0x0010;
constexpr uint16_t CMD_GEN2_WRITE_IO = 0x0011;
constexpr uint16_t CMD_GEN2_READ_IO = 0x0012;
constexpr uint16_t CMD_GEN2_TDI = 0x0013;
constexpr uint16_t CMD_GEN2_END_TRIGGER = 0x0015;
constexpr uint16_t CMD_GEN2_FAN = 0x0016;
constexpr uint16_t CMD_GEN2_SET_VTABLE = 0x0017;
constexpr uint16_t CMD_GEN2_GET_VTABLE = 0x0018;
constexpr uint16_t CMD_GEN2_READ_EEPROM = 0x0020;
constexpr uint16_t CMD_GEN2_WRITE_EEPROM = 0x0021;
constexpr unsigned char EP_GEN2_FRAME = 0x82;  // the frame stream after an exposure
constexpr std::size_t GEN2_EXPOSE_SHORT = 32;  // firmware up to 0x1FF; no layout reply
constexpr std::size_t GEN2_EXPOSE_LONG = 64;
constexpr long GEN2_STATUS_REPLY = 14;
constexpr long EEPROM_PIECE = 32;
constexpr long VTABLE_ENABLE_ENTRY = 63;
constexpr long GEN1_MAX_BIN = 16;
constexpr long GEN2_MAX_BIN = 255;
constexpr long GEN2_MAX_VBIN_16BIT = 32767;
constexpr long MAX_FLUSHES = 16;
constexpr long GEN1_BATCH_BYTES = 65536;
constexpr long GEN1_MAX_BATCH_ROWS = 64;
constexpr long TDI_WIDTH_MULTIPLE = 256;
constexpr long CANCEL_EXPOSURE_MS = 10;
constexpr const char* DEFAULT_MODE_TEXT = "Default Mode";
// Release numbers that switch camera features on.
constexpr long GEN1_KNOWNDEV_LAST = 0x200;       // later cameras report their own calibration
constexpr long GEN1_GUARDED_AREA_BELOW = 0x300;  // with hardware revision 0x01xx
constexpr long GEN1_SET_TEMPERATURE_FROM = 0x200;
constexpr long GEN1_BGFLUSH_FROM = 0x300;
constexpr long GEN2_GEOMETRY_HWREV_FROM = 0x100;  // a hardware revision: geometry and names
constexpr long GEN2_EARLY_RELEASE = 0x100;        // recorded as 0x101 at open
constexpr long GEN2_BGFLUSH_FROM = 0x110;         // also TDI
constexpr long GEN2_END_EXPOSURE_FROM = 0x120;    // also the software trigger
constexpr long GEN2_FAN_FROM = 0x122;
constexpr long GEN2_VBIN16_FROM = 0x130;
constexpr long GEN2_VBIN16_LAST = 0x1FF;
constexpr long GEN2_SHORT_EXPOSE_LAST = 0x1FF;

// Filter wheels and focusers.
constexpr uint16_t CMD_FW_ECHO = 0x8000;
constexpr uint16_t CMD_FW_RELEASE = 0x8001;
constexpr uint16_t CMD_FW_TYPE = 0x8002;
constexpr uint16_t CMD_FW_MODEL = 0x8003;
constexpr uint16_t CMD_FW_EXTENT = 0x8006;
constexpr uint16_t CMD_FW_SLOTS = 0x8008;
constexpr uint16_t CMD_FW_SPEED = 0x8009;
constexpr uint16_t CMD_FW_SENSORS = 0x800A;
constexpr uint16_t CMD_FW_POSITION = 0x6000;
constexpr uint16_t CMD_FW_POSITION_HIGH = 0x6001;
constexpr uint16_t CMD_FW_REMAINING = 0x7000;
constexpr uint16_t CMD_FW_FORWARD = 0x9000;
constexpr uint16_t CMD_FW_BACK = 0xA000;
constexpr uint16_t CMD_FW_STATUS = 0xB000;
constexpr uint16_t CMD_FW_GOTO = 0xC000;
constexpr uint16_t CMD_FW_HOME = 0xF000;
constexpr uint16_t CMD_FW_TEMPERATURE = 0x1000;
constexpr uint16_t FW_OLD_RELEASE = 0x8001;
constexpr long FW_OPEN_TIMEOUT_MS = 2000;
constexpr long FW_AFTER_HOME_TIMEOUT_MS = 200;
constexpr long FW_PROBE_TIMEOUT_MS = 200;
constexpr long FOCUSER_HOME_TIMEOUT_MS = 30000;
// Home time-outs of the wheels, by slot count: 10 or 12 slots, 15 slots, any other.
constexpr long FW_HOME_TIMEOUT_10_12_MS = 120000;
constexpr long FW_HOME_TIMEOUT_15_MS = 200000;
constexpr long FW_HOME_TIMEOUT_OTHER_MS = 5000;
constexpr long FW_LONGEST_HOME_TIMEOUT_MS =
    std::max({FW_HOME_TIMEOUT_10_12_MS, FW_HOME_TIMEOUT_15_MS, FW_HOME_TIMEOUT_OTHER_MS});
constexpr long FW_POLL_MS = 100;
constexpr long FW_SLOW_SETTLE_MS = 50;
constexpr long FW_DEFAULT_SPEED = 100;
constexpr long FW_SMALL_MOVE = 4096;  // moves below this fit the 12 bits of a command word
constexpr long FW_CHUNK = 4095;
constexpr long FW_LONG_EXTENT = 10000;
constexpr long FW_GENERIC_WAIT_MS = 200000;  // the longest home time-out of any wheel
constexpr long FW_MOVE_MARGIN_MS = 2000;
constexpr long FW_TYPE_FOCUSER = 7;
constexpr long FW_TYPE_GENERIC_FE = 0xFE;
constexpr long FW_TYPE_GENERIC_FF = 0xFF;
constexpr long FW_ANY_SLOT = 0x200;        // DWLGetFilterName: the current slot
constexpr long FW_WHEEL_SELECTED = 0x100;  // selector: the wheels of a double wheel one by one
constexpr long FW_NAME_TABLE = 1024;
constexpr long FW_NAME_PIECE = 16;
constexpr long FW_NAME_TABLE_ADDRESS = 0x3000;
constexpr long FW_NAME_LENGTH = 8;
constexpr long FW_NAMES_PER_WHEEL = 32;
constexpr long FW_NAME_MAP = 512;
constexpr unsigned char EP_FW_OUT = 0x02;
constexpr unsigned char EP_FW_IN = 0x82;
constexpr double FOCUSER_LOWEST_TEMPERATURE = -45.0;
constexpr long FW_MODEL_TEXT = 33;

}  // namespace dwl
