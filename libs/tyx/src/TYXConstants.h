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

}  // namespace tyx
