// The camera object: checks the caller's arguments and its own state, keeps what the camera
// reported at connection, holds the next exposure's request and the downloaded image, and sends
// camera commands through its command layer under the library-wide command lock. Every operation
// returns a 32-bit result code, or throws std::runtime_error in structured-exceptions mode.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "TYX_Interface.h"

class CCCDCamera {
public:
    using Result = std::uint32_t;

    enum CameraState : std::int32_t {
        CameraStateIdle = 0,
        CameraStateWaiting = 1,
        CameraStateExposing = 2,
        CameraStateReading = 3,
        CameraStateDownload = 4,
        CameraStateError = 5,
    };
    enum ReadoutSpeed : std::int32_t { ReadoutNormal = 0, ReadoutOptimized = 1 };
    using FanMode = std::int32_t;  // the camera's own fan-mode index
    enum FlushCycles : std::int32_t { FlushCyclesRetired = 0 };
    enum ShutterMode : std::int32_t { ShutterModeRetired = 0 };

    CCCDCamera();
    ~CCCDCamera();
    CCCDCamera(const CCCDCamera&) = delete;
    CCCDCamera& operator=(const CCCDCamera&) = delete;

    // --- Frame ----------------------------------------------------------------------------------
    Result get_LastError(std::string& text);
    Result put_UseStructuredExceptions(bool on);
    Result get_Connected(bool* connected);
    Result get_Description(std::string& text);

    // --- Connection and selection -------------------------------------------------------------
    Result put_Connected(bool connect);
    void CloseCamera();
    bool GetCameraRole() const { return m_IsMainCamera; }
    Result get_IsMainCamera(bool* main);
    Result put_IsMainCamera(bool main);
    Result get_SelectCamera(std::string& serial);
    Result put_SelectCamera(const std::string& serial);
    Result get_TYXSelectedDevice(std::string& serial);
    Result put_TYXSelectedDevice(const std::string& serial);
    // The arrays hold 128 texts each.
    Result get_AvailableCameras(std::string* serials, std::string* descriptions, int& count);
    Result get_TYXSerialNumbers(std::string* serials, int& count);
    Result get_TYXDeviceCount(std::int16_t& count);
    Result put_TYXOpen(bool open);

    // --- Advanced settings ----------------------------------------------------------------------
    Result get_LEDEnabled(bool& on);
    Result put_LEDEnabled(bool on);
    Result get_SoundEnabled(bool& on);
    Result put_SoundEnabled(bool on);
    Result get_ReadoutSpeed(ReadoutSpeed& speed);
    Result put_ReadoutSpeed(ReadoutSpeed speed);
    Result get_FanMode(FanMode& mode);
    Result put_FanMode(FanMode mode);
    Result get_FlushCycles(FlushCycles& cycles);
    Result put_FlushCycles(FlushCycles cycles);
    Result get_ShutterMode(ShutterMode& mode);
    Result put_ShutterMode(ShutterMode mode);

    enum CameraGain : std::int32_t { CameraGainHigh = 0, CameraGainLow = 1, CameraGainAuto = 2 };
    enum AntiBloom : std::int32_t { AntiBloomFirst = 0 };  // the camera's own choices, by index
    enum ShutterPriority : std::int32_t { ShutterPriorityFirst = 0 };
    enum PreExposureFlush : std::int32_t { PreExposureFlushFirst = 0 };
    Result get_CameraGain(CameraGain& gain);
    Result put_CameraGain(CameraGain gain);
    Result get_ShutterPriority(ShutterPriority& priority);
    Result put_ShutterPriority(ShutterPriority priority);
    Result get_AntiBlooming(AntiBloom& level);
    Result put_AntiBlooming(AntiBloom level);
    Result get_PreExposureFlush(PreExposureFlush& flush);
    Result put_PreExposureFlush(PreExposureFlush flush);
    Result get_CanSetGain(bool* can);

    // --- Shutter and exposure options -------------------------------------------------------------
    enum ShutterStateEnum : std::int32_t { ShutterState0 = 0 };  // the camera's three bits, passed through
    Result put_EnableShutterStatusOutput(bool on);
    Result get_EnableShutterStatusOutput(bool* on);
    Result put_ManualShutterMode(bool on);
    Result get_ManualShutterMode(bool* on);
    Result put_ManualShutterOpen(bool open);
    Result put_HostTimedExposure(bool on);
    Result get_ShutterState(ShutterStateEnum* state);
    Result get_PCBTemperature(double* celsius);
    Result get_MinExposureTime(double* seconds);
    Result get_MaxExposureTime(double* seconds);
    Result get_LastOverscanMean(std::uint16_t* mean);

    // --- Camera information -------------------------------------------------------------------
    Result get_Name(std::string& name);
    Result get_SerialNumber(std::string& serial);
    Result get_ModelNumber(std::string& model);
    Result get_HasFilterWheel(bool* has);
    Result get_PowerOfTwoBinning(bool* powerOfTwo);
    Result get_DriverInfo(std::string& text);
    // 0, or the result of the descriptor command when `ask` is true and it failed.
    std::int32_t GetAutoZeroData(bool ask);

    // --- State, exposure and download ---------------------------------------------------------
    Result StartExposure(double duration, bool light);
    Result AbortExposure();
    Result StopExposure();
    Result get_CameraState(CameraState* state);
    Result get_ImageReady(bool* ready);
    Result get_ImageArraySize(int& x, int& y, int& elementSize);
    Result get_ImageArray(unsigned short* image);
    Result get_ImageArray(double* image);
    Result FillImageBuffer(bool requestTransfer);
    Result get_LastExposureDuration(double* seconds);
    Result get_LastExposureStartTime(std::string& text);

    // --- Binning, sub-frame and sensor ----------------------------------------------------------
    Result get_NumX(long* v);
    Result put_NumX(long v);
    Result get_NumY(long* v);
    Result put_NumY(long v);
    Result get_StartX(long* v);
    Result put_StartX(long v);
    Result get_StartY(long* v);
    Result put_StartY(long v);
    Result get_BinX(short* v);
    Result get_BinY(short* v);
    Result put_BinX(short bin);
    Result put_BinY(short bin);
    Result get_CameraXSize(long* v);
    Result get_CameraYSize(long* v);
    Result get_MaxBinX(short* v);
    Result get_MaxBinY(short* v);
    Result get_PixelSizeX(double* v);
    Result get_PixelSizeY(double* v);
    Result get_CanAsymmetricBin(bool* v);
    Result get_CanPulseGuide(bool* v);
    Result get_CanSetCCDTemperature(bool* v);
    Result get_CanGetCoolerPower(bool* v);
    Result get_HasShutter(bool* v);
    Result get_MaxADU(long* v);
    Result get_FullWellCapacity(double* v);
    Result get_ElectronsPerADU(double* v);
    Result get_CanAbortExposure(bool* v);
    Result get_CanStopExposure(bool* v);

    // --- Cooling and guide pulses -----------------------------------------------------------------
    enum GuideDirections : std::int32_t { GuideNorth = 0, GuideSouth = 1, GuideEast = 2, GuideWest = 3 };
    Result get_CoolerOn(bool* on);
    Result put_CoolerOn(bool on);
    Result get_CCDTemperature(double* celsius);
    Result get_HeatSinkTemperature(double* celsius);
    Result get_CoolerPower(double* power);
    Result get_SetCCDTemperature(double* celsius);
    Result put_SetCCDTemperature(double celsius);
    Result PulseGuide(GuideDirections direction, std::int64_t milliseconds);
    Result get_IsPulseGuiding(bool* guiding);

    // --- High-speed readout, flush and hardware trigger ------------------------------------------
    enum TriggerModeEnum : std::int32_t { TriggerCancel = 0, TriggerRearm = 1, TriggerEnd = 2, TriggerMode4 = 4, TriggerMode6 = 6 };
    enum TriggerPolarityEnum : std::int32_t { TriggerPolarity0 = 0, TriggerPolarity1 = 1 };
    Result HSRImage(double duration, unsigned short* image);
    Result put_HSRMode(bool on);
    Result Flush();
    Result EnableTriggerMode(TriggerModeEnum mode, TriggerPolarityEnum polarity);
    Result TerminatePendingTrigger();
    Result CancelTriggerMode();

    // --- Filter wheel and its profiles -----------------------------------------------------------
    // The caller's arrays hold at least the filter count of entries; no entry beyond it is touched.
    Result get_FilterCount(int& count);
    Result get_Names(std::string* names);
    Result put_Names(const std::string* names);
    Result get_Position(short* position);
    Result put_Position(short position);
    Result get_FocusOffset(long* offsets);
    Result put_FocusOffset(const long* offsets);
    Result get_FilterPositionTrim(std::vector<short>* trims);
    Result put_FilterPositionTrim(std::vector<short> trims);
    Result get_HasFilterWheelTrim(bool* has);
    Result get_FilterWheelConnected(bool* connected);
    Result put_FilterWheelConnected(bool connect);
    Result GetFilterConnected(bool* connected);
    Result PutFilterConnected(bool connect);
    Result get_FilterWheelNames(std::vector<std::string>* names);
    Result get_SelectedFilterWheel(std::string* name);
    Result put_SelectedFilterWheel(std::string name);
    Result NewFilterWheel(std::string name);
    Result DeleteFilterWheel(std::string name);

    // --- Hot-pixel mask -------------------------------------------------------------------------
    Result get_MaskPixels(bool* on);
    Result put_MaskPixels(bool on);
    Result get_PixelMask(std::vector<Pixel>* pixels);
    Result put_PixelMask(std::vector<Pixel> pixels);

    // --- Raw transport access -------------------------------------------------------------------
    Result TYXRead(std::uint8_t* buffer, int count, int* received);
    Result TYXWrite(const std::uint8_t* bytes, int count, int* written);
    Result get_TYXReadDataAvailable(int* count);
    Result get_TYXWriteDataPending(int* count);
    Result put_TYXReadTimeout(int ms);
    Result put_TYXWriteTimeout(int ms);

    // The lock that keeps every command exchange of the process whole.
    static std::mutex csTYX;

    TYX_Interface m_Interface;
    TYX_DeviceDetails_t m_DeviceDetails;
    TYX_ExposureSettings_t m_ExposureSettings;
    TYX_AdvSettings_t m_AdvSettings;
    TYX_AdvSettings_t m_AdvDefaultSettings;
    TYX_AutoZeroData_t m_AutoZeroData;
    TYX_AdvEnabledOptions_t m_AdvEnabledOptions;
    std::unique_ptr<std::uint16_t[]> m_ImageBuffer;
    std::size_t m_ImageBufferPixels = 0;
    std::int32_t m_LastCommandResult = 0;
    std::string m_SelectedSerialNumber;
    char m_HardwareVersion[9] = {};
    char m_FirmwareVersion[9] = {};
    bool m_IsMainCamera = true;
    bool m_IsConnected = false;
    std::int64_t m_ExposureStartTime = 0;  // wall-clock microseconds
    bool m_ExposureTaken = false;
    std::int32_t m_ImageWidth = 0;
    std::int32_t m_ImageHeight = 0;
    bool m_DownloadPending = false;
    std::string m_LastErrorText = "No Error";
    std::uint32_t m_LastErrorCode = 0;
    std::string m_LastErrorPrefix;
    bool m_UseStructuredExceptions = true;
    std::uint16_t m_OverscanPixels[tyx::MAX_OVERSCAN_PIXELS] = {};
    std::uint16_t m_LastOverscanMean = 0;
    double m_ZeroAdjustReal = 0.0;
    std::int32_t m_ZeroAdjust = 0;
    bool m_ImageInBuffer = false;
    double m_LastExposureDuration = 0.0;

private:
    // The failure report: record text, code and prefix; throw or return the code.
    Result report(const char* text, std::uint32_t code);
    Result reportCommand(const char* text) { return report(text, static_cast<std::uint32_t>(m_LastCommandResult)); }
    // Kind 2 and kind 3 checks; 0 when the operation may go on.
    Result needConnected();
    Result needNoCommandFailure();
    // The connected check, then the wheel check, with the texts of the calling operation.
    Result needWheel(const char* notConnected, const char* noWheel);
    // How many positions of the current profile an operation on the wheel's positions may touch.
    std::size_t wheelPositions() const;
    void saveProfile() const;
    // One raw operation: the command call without the stored-failure check.
    template <class Call>
    Result raw(const char* failure, Call call);
    // The camera selection of the connect sequence and the raw open; 0 or the report's code.
    Result selectCamera();
    Result openSelected();
    void freeImageBuffer();
    // One advanced setting changed, written and sent.
    template <class Change>
    Result putAdvanced(bool offered, Change change);
    Result readAdvanced();
    template <class T, class Adjust>
    Result copyImage(T* image, Adjust CCCDCamera::*adjust);
    // The request checks of an exposure start; the texts differ between the two starts.
    struct RequestTexts {
        const char* width;
        const char* height;
        const char* asymmetric;
        bool oneByTwoAllowed;  // binning 1 x 2 passes without asymmetric binning
    };
    Result checkRequest(double duration, const RequestTexts& texts);
    // One trigger command; `refused` is the text for status 128 (null: `failed` for every failure).
    Result trigger(std::uint8_t mode, std::uint8_t polarity, const char* refused, const char* failed);
    // AltMode1: one locked read, one locked write of a changed bit.
    Result readAltMode(std::uint8_t& mode);
    Result writeAltMode(std::uint8_t mode);
    Result changeAltModeBit(std::uint8_t mask, bool on);
    // One CMD_GetTemperature under the lock; 0 or the report's code.
    Result readTemperature(const char* failure, int& cooler, double& sensor, double& heatSink, std::uint16_t& power);
};

namespace tyx {

// Test seam: fails the image buffer's allocation when it returns true.
using ImageAllocationHook = bool (*)(std::size_t pixels);
void setImageAllocationHook(ImageAllocationHook hook);

}  // namespace tyx
