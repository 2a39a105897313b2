// KFS focuser constants: product, report commands, modes, limits and the settings file names.
#pragma once
#include <cstddef>

namespace kfs {

constexpr unsigned short kProductId = 0x1F10;
constexpr std::size_t kPathSize = 256;
constexpr const char* kSdkVersion = "0, 2, 0218";
constexpr const char* kPropertyName = "KFS";

// Byte 4 of a query or action request.
constexpr unsigned char kQueryStatus = 0x03;
constexpr unsigned char kQueryFirmware = 0x04;
constexpr unsigned char kActionClearError = 0x0F;
constexpr unsigned char kStatusEcho = 0x03;  // byte 3 of a status reply

// Control report, byte 4 (mode) and byte 10 (action).
constexpr int kModeStop = 0;
constexpr int kModeMove = 1;
constexpr int kModeStore = 2;
constexpr int kActionNone = 0;
constexpr int kActionDeclarePosition = 1;
constexpr int kActionTakeMaxStep = 2;

constexpr int kStateIdle = 0;
constexpr int kStateError = 6;

constexpr int kMaxPosition = 65000;
constexpr int kUnsetPosition = 30000;  // what a focuser reports after power-up
constexpr int kDefaultSpeed = 3000;
constexpr int kDefaultRepeat = 3;

// Temperature.
constexpr int kThermistorMin = 616;
constexpr int kThermistorMax = 1020;
constexpr float kNoTemperature = -273.0f;
constexpr float kLowestLinearTemperature = -200.0f;
constexpr int kTableLowest = -20;
constexpr int kTableHighest = 250;

// Settings file.
constexpr const char* kConfigFolder = ".QIV";
constexpr const char* kConfigFile = "KFSconfig.xml";
constexpr const char* kSubKeyFormat = "software\\%s";
constexpr const char* kSubKeyName = "QIV_Plisko";
constexpr int kRegBinary = 3;  // registry value types
constexpr int kRegDword = 4;

}  // namespace kfs
