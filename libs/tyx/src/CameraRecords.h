// The plain records the command layer and the camera object pass by value: an exposure
// request, the camera's own description, advanced settings and the options it offers,
// sensor specifications and the auto-zero descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "FilterWheel.h"

struct TYX_ExposureSettings_t {
    std::int32_t Duration = 0;      // units of 10 ms
    std::uint8_t DurationUSec = 0;  // additional units of 100 us (extended commands)
    std::int32_t ColumnOffset = 0;
    std::int32_t RowOffset = 0;
    std::int32_t ColumnsToRead = 0;
    std::int32_t RowsToRead = 0;
    std::int32_t BinFactorX = 0;
    std::int32_t BinFactorY = 0;
    bool OpenShutter = false;
    bool FastReadout = false;
    bool HoldShutterOpen = false;
    bool ExtTriggerOutput = false;
    bool StrobeShutterOutput = false;
    std::int32_t ExpRepeatCount = 0;
    bool ProbeForImplemented = false;
};

struct TYX_DeviceDetails_t {
    bool HasCamera = false;
    bool HasShutter = false;
    bool HasFilter = false;
    bool HasRelays = false;
    bool HasTempReg = false;
    std::int32_t ArrayColumns = 0;
    std::int32_t ArrayRows = 0;
    double XAspect = 0.0;
    double YAspect = 0.0;
    std::int32_t MaxHBinning = 0;
    std::int32_t MaxVBinning = 0;
    bool AsymBin = false;
    bool TwoTimesBinning = false;
    std::uint16_t NumRowsPerBlock = 0;
    bool ControlEachBlock = false;
    std::int32_t NumFilters = 0;
    bool FilterWheelTrim = false;
    bool HasGetTemperatureEx = false;
    bool HasStartExposureEx = false;
    bool HasSetFilterWheelTrim = false;
    bool HasHSRExposure = false;
    bool HasPVIMode = false;
    bool HasLockCamera = false;
    bool HasBasicHWTrigger = false;
    std::string BaseModelNumber;
    std::string ModelNumber;
    std::string ModelDigits;
    std::string RawModelNumber;
    std::string ModelName;
    std::string SerialNumber;
};

struct TYX_AdvSettings_t {
    bool LEDIndicatorOn = false;
    bool SoundOn = false;
    bool ShowDLProgress = false;
    bool OptimizeReadoutSpeed = false;
    std::int32_t FanModeIndex = 0;
    std::int32_t CameraGainIndex = 0;  // 0 high gain, 1 low gain, 2 automatic
    std::int32_t ShutterPriorityIndex = 0;
    std::int32_t AntiBloomingIndex = 0;
    std::int32_t PreExposureFlushIndex = 0;
    FilterWheel FilterWheelProfile;
};

struct TYX_AdvEnabledOptions_t {
    bool LEDIndicatorOn = false;
    bool SoundOn = false;
    bool FanModeIndex = false;
    bool CameraGainIndex = false;
    bool ShutterPriorityIndex = false;
    bool AntiBloomingIndex = false;
    bool PreExposureFlushIndex = false;
    bool ShowDLProgress = false;
    bool OptimizeReadoutSpeed = false;
};

struct TYX_CCDSpecs_t {
    double MinExp = 0.0;  // seconds
    double MaxExp = 0.0;  // seconds
    std::int32_t MaxADU = 0;
    double EADUHigh = 0.0;  // electrons per ADU at high gain
    double EADULow = 0.0;   // electrons per ADU at low gain
    double FullWell = 0.0;  // electrons
};

struct TYX_AutoZeroData_t {
    bool ZeroEnable = false;
    std::uint16_t ZeroLevel = 0;   // target level of the zero adjustment
    std::uint16_t PixelCount = 0;  // overscan pixels the camera sends
};
