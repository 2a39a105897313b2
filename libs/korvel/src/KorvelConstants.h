// Fixed numbers and names of the Korvel library, kept in one place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace KrvConst {

// Messages
constexpr const char* MessagePrefix = "libkorvel:";
constexpr std::size_t MessagePrefixLength = 10;

// Configuration folder and matrix
constexpr const char* CfgPrefixVariable = "ZANTPREFIX";
constexpr const char* CfgPrefixResources = "/Contents/Resources";
constexpr const char* CfgDefaultBase = "/usr/local/lib/zant";
constexpr const char* CfgKorvelFolder = "Korvel/";
constexpr const char* CfgCameraFolder = "camera/";
constexpr const char* CfgMatrixFile = "kvnmatrix.txt";
constexpr const char* PatternFileEnding = ".txt";

// Configuration records
constexpr uint16_t ClearedCameraId = 60000;
constexpr int MatrixCellCount = 68;  // the marker plus 67 settings
constexpr std::size_t MaxPatternPieces = 1024;
constexpr std::size_t MaxBinSections = 20;
constexpr int WordLineCells = 20;
constexpr int FirstBitCell = 3;
constexpr int BitCells = 16;

// Lines that callers and logs know these messages by
constexpr int AdTypeErrorLine = 127;
constexpr int CamDataSetErrorLine = 235;

// Camera identity
constexpr uint16_t Gen1FirstRev = 1;
constexpr uint16_t Gen1LastRev = 99;
constexpr uint16_t Gen2FirstRev = 100;
constexpr uint16_t Gen2LastRev = 1024;
constexpr uint16_t Gen1IdMask = 0x7F;
constexpr uint16_t Gen2IdMask = 0x1FF;
constexpr uint16_t TevraCameraId = 412;

// LED codes are 3 bits wide
constexpr uint16_t LedStateCount = 8;

}  // namespace KrvConst

// USB identity, vendor requests and transfer bounds of every Korvel USB device
namespace KrvUsb {

constexpr uint16_t KorvelVendorId = 0x125C;
constexpr uint16_t Fx2VendorId = 0x04B4;  // an FX2 with no Korvel firmware running
constexpr uint16_t ProductOska = 0x0010;
constexpr uint16_t ProductTarvik = 0x0020;
constexpr uint16_t ProductQuelm = 0x0030;
constexpr uint16_t ProductFilterWheel = 0x0100;

constexpr int Interface = 0;
constexpr uint8_t ImageEndpoint = 0x86;
constexpr uint8_t RequestTypeIn = 0xC0;   // vendor, device to host, recipient device
constexpr uint8_t RequestTypeOut = 0x40;  // vendor, host to device, recipient device
constexpr unsigned int ControlTimeoutMs = 10000;
constexpr unsigned int ExtendedTimeoutMs = 30000;
// A bulk read may wait through the longest exposure (10990 s) and the longest sequence delay
// (24.6 s) before data flows; beyond that, plus a readout margin, the camera is silent.
constexpr unsigned int ImageReadTimeoutMs = 11100000;

// Vendor requests
constexpr uint8_t ReqFx2Ram = 0xA0;
constexpr uint8_t ReqStatus = 0xC0;
constexpr uint8_t ReqRegister = 0xC2;
constexpr uint8_t ReqBufCon = 0xC3;
constexpr uint8_t ReqSerialSettings = 0xC4;
constexpr uint8_t ReqSerialData = 0xC5;
constexpr uint8_t ReqEeprom = 0xC6;
constexpr uint8_t ReqImageSetup = 0xC9;
constexpr uint8_t ReqImageCancel = 0xCA;
constexpr uint8_t ReqFx2Register = 0xCC;
constexpr uint8_t ReqFilterWheelPort = 0xCE;
constexpr uint8_t ReqFlash = 0xD3;
constexpr uint8_t ReqFlashErase = 0xD5;
constexpr uint8_t ReqFlashProgramMode = 0xD6;
constexpr uint8_t ReqFlashEraseAll = 0xD8;

// wValue selectors of request 0xC2 with index 0, and of the filter wheel port
constexpr uint16_t ValueSerialNumber = 1;
constexpr uint16_t ValueUsbFirmwareVersion = 2;
constexpr uint16_t ValueFilterWheelPort = 2;
constexpr uint32_t UsbFirmwareVersionBytes = 8;

constexpr uint16_t Fx2CpuControl = 0xE600;  // one byte: 1 holds the CPU in reset, 0 runs it

constexpr uint16_t RegFirmwareRevision = 101;
constexpr uint32_t BasicStatusBytes = 21;
constexpr uint32_t AdvStatusBytes = 27;
constexpr int AdvStatusAttempts = 3;

// EEPROM
constexpr uint32_t EepromPieceBytes = 4096;
constexpr uint32_t EepromBankBytes = 0x8000;
constexpr uint32_t EepromHeaderBytes = 20;
constexpr uint8_t EepromHeaderSize = 20;
constexpr uint8_t EepromHeaderVersion = 1;

}  // namespace KrvUsb

namespace KrvConst {
// The library's version, as camera descriptions show it.
constexpr int VersionMajor = 3;
constexpr int VersionMinor = 0;
constexpr int VersionBuild = 3234;
}  // namespace KrvConst
