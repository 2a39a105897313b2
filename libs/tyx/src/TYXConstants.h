// Fixed numbers and names of the Tyx library: EEPROM layout, feature bytes, file names and
// the settings sections and keys its units share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyx {

// Model-description bytes of the camera's configuration EEPROM.
constexpr std::uint16_t EEPROM_FAMILY = 568;
constexpr std::uint16_t EEPROM_ORIGINATION = 567;
constexpr std::uint16_t EEPROM_HARDWARE_TYPE = 566;
constexpr std::uint16_t EEPROM_COOLING_CONFIGURATION = 565;
constexpr std::uint16_t EEPROM_CHAMBER_WINDOW_CONFIGURATION = 564;
constexpr std::uint16_t EEPROM_SHUTTER_CONFIGURATION = 563;
constexpr std::uint16_t EEPROM_FILTER_WHEEL_CONFIGURATION = 562;
constexpr std::uint16_t EEPROM_CCD_SENSOR_MANUFACTURER = 561;
constexpr std::uint16_t EEPROM_CCD_SENSOR_MANUFACTURER_PART_NUMBER = 560;
constexpr std::uint16_t EEPROM_CCD_SENSOR_TYPE = 559;
constexpr std::uint16_t EEPROM_CCD_SENSOR_COLOR_MASK = 558;
constexpr std::uint16_t EEPROM_CCD_SENSOR_MICROLENS = 557;
constexpr std::uint16_t EEPROM_CCD_SENSOR_BLUE_ENHANCED = 556;
constexpr std::uint16_t EEPROM_CCD_SENSOR_COVER_GLASS = 555;
constexpr std::uint16_t EEPROM_CCD_SENSOR_CLASS = 554;
constexpr std::uint16_t EEPROM_CCD_SENSOR_BACK_THINNED = 553;

// Answer of an EEPROM read that failed.
constexpr std::uint8_t EEPROM_UNREADABLE = 0xFF;

// Feature bytes a camera answers to its features command, and the ones tested.
constexpr std::size_t FEATURE_BYTES = 254;
constexpr std::size_t FEATURE_HSR_EXPOSURE = 0;
constexpr std::size_t FEATURE_PVI_MODE = 1;
constexpr std::size_t FEATURE_LOCK_CAMERA = 3;
constexpr std::size_t FEATURE_BASIC_HW_TRIGGER = 4;

// The most filter positions a camera reports; a stored profile count beyond it is corrupt.
constexpr int MAX_FILTER_POSITIONS = 255;

// Files in the user's home folder.
constexpr const char* SETTINGS_FILE_NAME = ".TYXConfig";
constexpr const char* LOG_FILE_NAME = "TYXINTERFACELOG.TXT";
// Folder of the settings file when the user has no home folder.
constexpr const char* SHARED_SETTINGS_FOLDER = "/tmp";
// A settings file larger than this is not ours to parse (a real one is a few hundred KB).
constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 16u * 1024u * 1024u;

// Log channel limits: the prepared line, the formatted message, the bytes read of a marker.
constexpr std::size_t LOG_LINE_BUFFER = 256;
constexpr std::size_t LOG_MESSAGE_MAX = 1024;
constexpr std::size_t LOG_MARKER_READ_MAX = 64;
constexpr std::size_t LOG_DUMP_BYTES_PER_LINE = 16;

// Settings sections (built by concatenation, trailing slashes included) and keys.
constexpr const char* SECTION_TYX = "SOFTWARE/TYX/";
constexpr const char* SECTION_FILTER_WHEEL_NAMES = "/FilterWheel/Names";
constexpr const char* SECTION_FILTER_WHEELS = "/FilterWheels/";
constexpr const char* SECTION_MAP = "SOFTWARE/TYX/Map/";
constexpr const char* KEY_SELECTED_MAIN_FILTER_WHEEL = "SelectedMainFilterWheel";
constexpr const char* KEY_SELECTED_GUIDER_FILTER_WHEEL = "SelectedGuiderFilterWheel";
constexpr const char* KEY_NUM_FILTERS = "NumFilters";
constexpr const char* KEY_FILTER_NAME = "FilterName";
constexpr const char* KEY_FILTER_FOCUS_OFFSET = "FilterFocusOffset";
constexpr const char* KEY_FILTER_TRIM = "FilterTrim";
constexpr const char* KEY_MAP_ENABLE = "Enable";
constexpr const char* KEY_MAP_X = "X";
constexpr const char* KEY_MAP_Y = "Y";
constexpr const char* DEFAULT_PROFILE_NAME = "Default";
constexpr const char* DEFAULT_MAP_SERIAL = "Default";

// The cameras' USB-FIFO bridge.
constexpr int USB_VENDOR_ID = 0x0403;
constexpr int USB_PRODUCT_ID_FIFO = 0xEB48;
constexpr int USB_PRODUCT_ID_HS_FIFO = 0xEB49;  // needs the synchronous FIFO bit mode
constexpr int USB_MAX_DEVICES_PER_ID = 128;
constexpr int USB_STRING_BYTES = 32;
constexpr int USB_MANUFACTURER_BYTES = 256;
constexpr unsigned char USB_LATENCY_MS = 16;
constexpr unsigned USB_READ_CHUNK_BYTES = 16384;
constexpr int USB_MIN_TRANSFER_SIZE = 1000;  // smaller configured sizes leave the library's own
constexpr int USB_BITMODE_PAUSE_MICROS = 10000;
constexpr int USB_POLL_SLEEP_MICROS = 1;
constexpr int USB_MAX_BYTES_PER_READ_BLOCK = 32640;
constexpr int TCP_MAX_BYTES_PER_READ_BLOCK = 65536;
constexpr int TCP_PURGE_PIECE_BYTES = 9000;
constexpr int TCP_READ_FAILED = 1700;

// Transport time-outs (ms): the short pair, the settings defaults, and the pair after an open.
constexpr int SHORT_TIMEOUT_MS = 1000;
constexpr int MIN_TIMEOUT_MS = 1000;
constexpr int DEFAULT_READ_TIMEOUT_MS = 15000;
constexpr int DEFAULT_WRITE_TIMEOUT_MS = 5000;
constexpr int DEFAULT_EXTENDED_TIMEOUT_MS = 20000;
constexpr int OPEN_READ_TIMEOUT_MS = 15000;
constexpr int OPEN_WRITE_TIMEOUT_MS = 5000;
constexpr int DEFAULT_TRANSFER_SIZE = 65536;

// The network variant of the transport.
constexpr std::uint16_t TCP_PORT = 27727;
constexpr std::int64_t TCP_CONNECT_WAIT_MICROS = 5000000;

// Packets: a 2-byte header (code, payload length), at most 126 bytes out and 128 back.
constexpr std::size_t PACKET_BUFFER_BYTES = 128;
constexpr int PACKET_HEADER_BYTES = 2;
constexpr int PACKET_MAX_REQUEST_PAYLOAD = 124;
constexpr int PACKET_MAX_REPLY_BYTES = 128;
constexpr int PACKET_DUMP_MAX = 256;
constexpr int STALE_INPUT_PAUSE_MICROS = 100000;
// Stale input still arriving after this long (ten pauses) goes to the transport's purge.
constexpr std::int64_t STALE_INPUT_DRAIN_MICROS = 1000000;

// Log levels of the diagnostic channels.
constexpr int LOG_LEVEL_NORMAL = 2;
constexpr int LOG_LEVEL_DETAIL = 3;
constexpr int LOG_LEVEL_DATA = 6;

// Channels of the transports and the packet exchange.
constexpr const char* LOG_KEY_USB = "LOGUSBTOFILE";
constexpr const char* LOG_KEY_TCP = "LOGTCPTOFILE";
constexpr const char* LOG_TAG_USB = "USB";
constexpr const char* LOG_TAG_TCP = "TCP";
constexpr const char* LOG_TAG_PACKET = "PACKET";

// Transport settings.
constexpr const char* SECTION_API = "SOFTWARE/TYX/API/";
constexpr const char* KEY_USB_READ_TIMEOUT = "USBReadTimeout";
constexpr const char* KEY_USB_WRITE_TIMEOUT = "USBWriteTimeout";
constexpr const char* KEY_USB_EXTENDED_READ_TIMEOUT = "USBExtendedReadTimeout";
constexpr const char* KEY_USB_EXTENDED_WRITE_TIMEOUT = "USBExtendedWriteTimeout";
constexpr const char* KEY_USB_IN_SIZE = "USBInSize";
constexpr const char* KEY_USB_OUT_SIZE = "USBOutSize";

// Camera command codes.
constexpr std::uint8_t CMD_GET_DEVICE_DETAILS = 0x41;
constexpr std::uint8_t CMD_GET_DEVICE_STATE = 0x42;
constexpr std::uint8_t CMD_START_EXPOSURE = 0x43;
constexpr std::uint8_t CMD_ABORT_EXPOSURE = 0x44;
constexpr std::uint8_t CMD_TRANSFER_IMAGE = 0x45;
constexpr std::uint8_t CMD_SET_TEMPERATURE = 0x46;
constexpr std::uint8_t CMD_GET_TEMPERATURE = 0x47;
constexpr std::uint8_t CMD_ACTIVATE_RELAY = 0x48;
constexpr std::uint8_t CMD_IS_RELAY_DONE = 0x49;
constexpr std::uint8_t CMD_SET_FILTER_WHEEL = 0x4A;
constexpr std::uint8_t CMD_INIT_CAMERA = 0x4B;
constexpr std::uint8_t CMD_GET_CAM_DEFAULT_ADV_DETAILS = 0x4C;
constexpr std::uint8_t CMD_SEND_ADV_SETTINGS = 0x4D;
constexpr std::uint8_t CMD_GET_AUTO_ZERO = 0x4E;
constexpr std::uint8_t CMD_SET_ALT_MODE1 = 0x4F;
constexpr std::uint8_t CMD_GET_ALT_MODE1 = 0x50;
constexpr std::uint8_t CMD_GET_SET_POINT = 0x51;
constexpr std::uint8_t CMD_SET_SHUTTER = 0x52;
constexpr std::uint8_t CMD_ABORT_RELAYS = 0x53;
constexpr std::uint8_t CMD_GET_LAST_EXPOSURE = 0x54;
constexpr std::uint8_t CMD_CAN_ABORT_EXPOSURE = 0x55;
constexpr std::uint8_t CMD_CAN_STOP_EXPOSURE = 0x56;
constexpr std::uint8_t CMD_GET_FILTER_POSITION = 0x57;
constexpr std::uint8_t CMD_GET_CCD_SPECS = 0x58;
constexpr std::uint8_t CMD_START_EXPOSURE_EX = 0x59;
constexpr std::uint8_t CMD_SET_FILTER_TRIM = 0x5A;
constexpr std::uint8_t CMD_GET_TEMPERATURE_EX = 0x5B;
constexpr std::uint8_t CMD_GET_FEATURES = 0x5C;
constexpr std::uint8_t CMD_SET_HSR_MODE = 0x5E;
constexpr std::uint8_t CMD_HSR_EXPOSURE = 0x5F;
constexpr std::uint8_t CMD_GET_EEPROM = 0x60;
constexpr std::uint8_t CMD_BURST_BLOCK = 0x65;
constexpr std::uint8_t CMD_GET_SHUTTER_STATE = 0x6A;
constexpr std::uint8_t CMD_EXT_TRIG_MODE = 0x71;

// Camera states the state query reports.
constexpr int CAMERA_STATE_TRIGGER_TIMEOUT = 0;
constexpr int CAMERA_STATE_READING = 5;
constexpr int CAMERA_STATE_EXPOSING = 6;
constexpr int CAMERA_STATE_IDLE = 7;

// External trigger modes sent by the library.
constexpr std::uint8_t TRIGGER_MODE_CANCEL = 0;
constexpr std::uint8_t TRIGGER_MODE_REARM = 1;
constexpr std::uint8_t TRIGGER_MODE_END = 2;
constexpr std::uint8_t TRIGGER_MODE_ENABLE = 4;
constexpr std::uint8_t TRIGGER_MODE_ENABLE_ALT = 6;
constexpr int TRIGGER_STATUS_UNSUPPORTED = 128;

// Command retries and their pause.
constexpr int COMMAND_ATTEMPTS = 3;
constexpr std::int64_t RETRY_PAUSE_MICROS = 2500000;

// Command-layer sizes: the feature buffer of an open, the overscan array, version texts.
constexpr int FEATURE_BUFFER_BYTES = 254;
constexpr int MAX_OVERSCAN_PIXELS = 8192;
constexpr int BURST_MAX_COUNT = 254;
constexpr std::uint16_t EEPROM_HARDWARE_VERSION = 24;
constexpr std::uint16_t EEPROM_FIRMWARE_VERSION = 32;
constexpr int VERSION_TEXT_BYTES = 8;
constexpr const char* UNKNOWN_VERSION = "00.00.00";
constexpr int DEFAULT_READ_BLOCK_BYTES = 65536;
constexpr int LOG_PIXELS_PER_LINE = 16;
constexpr int LOG_FIRST_ROW_PIXELS = 512;

// Auto-zero tuning defaults.
constexpr int DEFAULT_AUTOZERO_SAT_THRESHOLD = 10000;
constexpr int DEFAULT_AUTOZERO_MAX_ADU = 64000;
constexpr int DEFAULT_AUTOZERO_SKIP_PIXELS = 32;
constexpr int AUTOZERO_SATURATED_ADJUST = 65535;

// The sensor figures assumed before the camera is asked.
constexpr double DEFAULT_MIN_EXP = 0.03;
constexpr double DEFAULT_MAX_EXP = 14400.0;
constexpr int DEFAULT_MAX_ADU = 65535;
constexpr double DEFAULT_FULL_WELL = 25500.0;

// Command-layer channel and settings.
constexpr const char* LOG_KEY_INTERFACE = "LOGINTERFACETOFILE";
constexpr const char* LOG_TAG_INTERFACE = "INT";
constexpr const char* SECTION_TUNING = "SOFTWARE/TYX";
constexpr const char* SECTION_GAIN_PREFIX = "Software\\TYX\\";
constexpr const char* KEY_COLOR_PROFILING = "COLORPROFILING";
constexpr const char* KEY_TEST_BAYER_IMAGE = "TESTBAYERIMAGE";
constexpr const char* KEY_AUTOZERO_ENABLE = "AUTOZEROENABLE";
constexpr const char* KEY_AUTOZERO_SAT_THRESHOLD = "AUTOZEROSATTHRESHOLD";
constexpr const char* KEY_AUTOZERO_MAX_ADU = "AUTOZEROMAXADU";
constexpr const char* KEY_AUTOZERO_SKIP_START = "AUTOZEROSKIPSTARTPIXELS";
constexpr const char* KEY_AUTOZERO_SKIP_END = "AUTOSKIPENDPIXELS";  // sic: the stored key
constexpr const char* KEY_AUTOZERO_MEDIAN = "AUTOZEROMEDIANNOTMEAN";
constexpr const char* KEY_MAX_PIXELS_PER_BLOCK = "MaxPixelsPerBlock";
constexpr const char* KEY_HIGH_GAIN = "HIGHGAIN";
constexpr const char* KEY_LOW_GAIN = "LOWGAIN";

// Camera selection and advanced settings in the settings file.
constexpr const char* KEY_SELECTED_MAIN_CAMERA = "SelectedMainCamera";
constexpr const char* KEY_SELECTED_GUIDER_CAMERA = "SelectedGuiderCamera";
constexpr const char* SECTION_ADV_MAIN = "SOFTWARE/TYX/API/Main/";
constexpr const char* SECTION_ADV_GUIDER = "SOFTWARE/TYX/API/Guider/";
constexpr const char* KEY_LED_INDICATOR_ON = "LEDIndicatorOn";
constexpr const char* KEY_SOUND_ON = "SoundOn";
constexpr const char* KEY_SHOW_DL_PROGRESS = "ShowDLProgress";
constexpr const char* KEY_OPTIMIZE_READOUT_SPEED = "OptimizeReadoutSpeed";
constexpr const char* KEY_FAN_MODE_INDEX = "FanModeIndex";
constexpr const char* KEY_CAMERA_GAIN_INDEX = "CameraGainIndex";
constexpr const char* KEY_SHUTTER_PRIORITY_INDEX = "ShutterPriorityIndex";
constexpr const char* KEY_ANTI_BLOOMING_INDEX = "AntiBloomingIndex";
constexpr const char* KEY_PRE_EXPOSURE_FLUSH_INDEX = "PreExposureFlushIndex";

// Camera object limits and texts.
constexpr int MAX_LISTED_CAMERAS = 128;
constexpr std::size_t ERROR_TEXT_MAX = 256;
constexpr const char* DRIVER_INFO = "7.6.0 unknown";

}  // namespace tyx
