// Device constants of the Narvo cameras: USB identities, endpoints, command numbers, controller
// addresses, firmware names and the time-outs and sleeps of the protocol.
#pragma once
#include <cstddef>
#include <cstdint>

namespace narvo {

// USB identities
constexpr std::uint16_t kVendor = 0x1887;
constexpr std::uint16_t kRawProduct = 2;
constexpr std::uint16_t kFinalProduct = 3;
constexpr std::uint16_t kProductIbis = 7;  // guider commands, column black levels
constexpr std::uint16_t kProductPro = 9;   // column-normalised read-out
constexpr std::uint16_t kRawProductP8 = 8;
constexpr std::uint16_t kRawProductP6 = 6;
constexpr std::uint16_t kAnyProduct = 0xFFFF;
constexpr int kMaxCameras = 8;

// Endpoints, interface, time-outs
constexpr unsigned char kEndpointOut = 0x02;
constexpr unsigned char kEndpointIn = 0x86;
constexpr int kInterface = 0;
constexpr unsigned int kBulkTimeoutMs = 10000;
constexpr unsigned int kControlTimeoutMs = 5000;
constexpr int kLibusbLogLevel = 3;

// Command frames
constexpr std::uint16_t kFrameHeader = 0x6663;
constexpr std::size_t kFrameHeaderWords = 3;
constexpr std::size_t kReplyBytes = 512;
constexpr std::size_t kReplyHeaderBytes = 4;
constexpr std::size_t kScanLineReplyBytes = 4608;
constexpr std::size_t kScanLinePixelOffset = 12;

enum Command : std::uint16_t {
    CMD_NOP = 0,
    CMD_RST = 1,
    CMD_GETINFO = 2,
    CMD_SETREGISTER = 3,
    CMD_GETREGISTER = 4,
    CMD_SETINTEGRATIONTIME = 5,
    CMD_STARTEXPOSURE = 6,
    CMD_ABORTEXPOSURE = 7,
    CMD_GETSTATE = 8,
    CMD_SETFRAMEGRABBERTESTPATTERN = 9,
    CMD_RDSCANLINE = 10,
    CMD_SETROI = 12,
    CMD_SETBIN = 13,
    CMD_SETRELAY = 14,
    CMD_CLEARRELAY = 15,
    CMD_PULSERELAY = 16,
    CMD_SETTEMPERATURE = 18,
    CMD_GETTEMPERATURE = 19,
    CMD_GETRAWFRAME = 20,
    CMD_TURNOFFCOOLER = 21,
    CMD_SETREADMODE = 22,
    CMD_SETCAMERAGAIN = 23,
    CMD_SETCAMERAOFFSET = 24,
    CMD_SETGUIDERINTEGRATIONTIME = 25,
    CMD_STARTGUIDEREXPOSURE = 26,
    CMD_ABORTGUIDEREXPOSURE = 27,
    CMD_GETGUIDERSTATE = 28,
    CMD_GETBLACKPEDESTAL = 29,
    CMD_SETCAMERAPROPERTY = 32,
};

constexpr std::uint16_t kPropertyColNormalization = 5;
constexpr int kBlackColumns = 16;    // extra black columns at the start of each row
constexpr int kRowLevelPixels = 14;  // black pixels that level a row

// Default registers of a product 3 camera
constexpr std::uint16_t kRegAdcGain = 0x5F;
constexpr std::uint16_t kRegAdcGainBits = 0x8080;
constexpr std::uint16_t kRegClamp = 0x62;
constexpr std::uint16_t kRegClampBits = 0x0001;
constexpr std::uint16_t kRegEight[] = {0x60, 0x61, 0x63, 0x64};
constexpr std::uint16_t kRegEightValue = 8;

// EZ-USB controller
constexpr std::uint8_t kAnchorRequestType = 0x40;
constexpr std::uint8_t kAnchorLoadRequest = 0xA0;
constexpr int kCpuControlAddress = 0xE600;
constexpr int kDescriptorAddress = 0x0700;
constexpr int kHexMaxData = 16;

// Firmware files, inside driverSupportPath
constexpr const char* kSupportFolder = "/DriverSupport/narvo";
constexpr const char* kPrefixFolder = "/Contents/Resources";
constexpr const char* kDefaultPrefix = "/usr/local/lib/zant";
constexpr const char* kHexP8 = "narvo_p8_usb.hex";
constexpr const char* kHex = "narvo_usb.hex";
constexpr const char* kSrecP8 = "narvo_p8_rev1_intel.srec";
constexpr const char* kSrecP6 = "narvo_p6_rev1_intel.srec";
constexpr const char* kSrecSeries = "narvo_rev%02d_intel.srec";
constexpr int kSrecFirstRevision = 16;
constexpr int kSrecLastRevision = 99;
constexpr std::size_t kSrecPieceBytes = 100;

// Open and calibration timing
constexpr int kReopenAttempts = 25;
constexpr std::uint64_t kReopenSleepUs = 400000;
constexpr std::uint64_t kOneSecondUs = 1000000;
constexpr std::uint64_t kStatePollSleepUs = 10000;
constexpr std::uint64_t kGuiderStateSleepUs = 10000000;
constexpr std::uint64_t kSrecLineSleepUs = 100;
constexpr int kExposureWaitMaxPolls = 3000;  // 30 s of 10 ms polls
constexpr int kIbisCalibrationTime = 10;
constexpr int kIbisCalibrationFrames = 4;
constexpr int kIbisRows = 1024;
constexpr int kProCalibrationTime = 1;
constexpr int kProFirstRow = 2100;
constexpr int kProRowCount = 200;

// Log file
constexpr const char* kLogPath = "%s/.zant/ombrit_log.txt";
constexpr long kLogMaxBytes = 8000000;
constexpr std::size_t kLogTextMax = 199;

}  // namespace narvo
