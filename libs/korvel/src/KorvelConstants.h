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
