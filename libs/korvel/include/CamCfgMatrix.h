// The records that describe one Korvel camera model: its configuration-matrix row and the
// readout pattern files that row names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "KorvelExport.h"

namespace CamCfg {

// Analogue-to-digital converter kinds, as the matrix numbers them.
enum KvnAdType : int32_t {
    KvnAdType_None = 0,
    KvnAdType_Oska_Sixteen = 1,
    KvnAdType_Oska_Twelve = 2,
    KvnAdType_Tarvik_Sixteen = 3
};

// One row of the configuration matrix. Within each group of three horizontal pattern
// names the record declares clamp before skip; the matrix lists skip first.
struct KVN_CAMERA_METADATA {
    std::string Sensor;
    uint16_t CameraId = 0;
    std::string CameraLine;
    std::string CameraModel;
    bool InterlineCCD = false;
    bool SupportsSerialA = false;
    bool SupportsSerialB = false;
    bool SensorTypeCCD = false;
    uint16_t TotalColumns = 0;
    uint16_t ImagingColumns = 0;
    uint16_t ClampColumns = 0;
    uint16_t PreRoiSkipColumns = 0;
    uint16_t PostRoiSkipColumns = 0;
    uint16_t OverscanColumns = 0;
    uint16_t TotalRows = 0;
    uint16_t ImagingRows = 0;
    uint16_t UnderscanRows = 0;
    uint16_t OverscanRows = 0;
    uint16_t VFlushBinning = 0;
    bool EnableSingleRowOffset = false;
    uint16_t RowOffsetBinning = 0;
    bool HFlushDisable = false;
    double ShutterCloseDelay = 0;
    double PixelSizeX = 0;
    double PixelSizeY = 0;
    bool Color = false;
    double ReportedGainSixteenBit = 0;
    double MinSuggestedExpTime = 0;
    bool CoolingSupported = false;
    bool RegulatedCoolingSupported = false;
    double TempSetPoint = 0;
    uint16_t TempRampRateOne = 0;
    uint16_t TempRampRateTwo = 0;
    double TempBackoffPoint = 0;
    KvnAdType PrimaryADType = KvnAdType_None;
    KvnAdType AlternativeADType = KvnAdType_None;
    uint16_t PrimaryADLatency = 0;
    uint16_t AlternativeADLatency = 0;
    double IRPreflashTime = 0;
    uint16_t AdCfg = 0;
    uint16_t DefaultGainLeft = 0;
    uint16_t DefaultOffsetLeft = 0;
    uint16_t DefaultGainRight = 0;
    uint16_t DefaultOffsetRight = 0;
    uint16_t DefaultRVoltage = 0;
    bool DefaultDataReduction = false;
    uint16_t VideoSubSample = 0;
    uint16_t AmpCutoffDisable = 0;
    uint16_t NumAdOutputs = 0;
    bool SupportsSingleDualReadoutSwitching = false;
    std::string VerticalPattern;
    std::string ClampPatternNormal;
    std::string SkipPatternNormal;
    std::string RoiPatternNormal;
    std::string ClampPatternFast;
    std::string SkipPatternFast;
    std::string RoiPatternFast;
    std::string VerticalPatternVideo;
    std::string ClampPatternVideo;
    std::string SkipPatternVideo;
    std::string RoiPatternVideo;
    std::string ClampPatternNormalDual;
    std::string SkipPatternNormalDual;
    std::string RoiPatternNormalDual;
    std::string ClampPatternFastDual;
    std::string SkipPatternFastDual;
    std::string RoiPatternFastDual;
};

// One vertical pattern file.
struct KVN_VPATTERN_FILE {
    uint16_t Mask = 0;
    std::vector<uint16_t> PatternData;
};

// One horizontal pattern file; BinPatternData[b - 1] serves horizontal binning b.
struct KVN_HPATTERN_FILE {
    uint16_t Mask = 0;
    std::vector<uint16_t> RefPatternData;
    std::vector<std::vector<uint16_t>> BinPatternData;
    std::vector<uint16_t> SigPatternData;
};

KORVEL_EXPORT void Clear(KVN_CAMERA_METADATA& meta);
KORVEL_EXPORT void Clear(KVN_VPATTERN_FILE& pattern);
KORVEL_EXPORT void Clear(KVN_HPATTERN_FILE& pattern);

// 0 to 3 give their converter kind; anything else throws std::runtime_error.
KORVEL_EXPORT KvnAdType ConvertInt2KvnAdType(int value);
KORVEL_EXPORT std::string KvnAdType2Str(KvnAdType type);

}  // namespace CamCfg
