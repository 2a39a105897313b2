// The programming interface of libtyxapi: one TYXCamera per camera a program drives (a main
// camera and a guide camera may be driven at once, from two threads). Every operation returns a
// 32-bit result code: 0, a CameraError code, or the number of a failed camera command. Failures
// are thrown as std::runtime_error ("0x<code>:<text>") until put_UseStructuredExceptions(false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TYXException.h"
#include "TYXExport.h"
#include "TYXPixel.h"

// Declares the exported camera handle: a TYXCamera owns one CCCDCamera through camera_ and offers
// the same operations, grouped by connection, identity, sub-frame, exposure, cooling, advanced
// settings, shutter and trigger, hot pixels and filter wheel. Most of its enums repeat the camera
// object's enums value for value, so a value crosses between the two by number; FanMode is a plain
// 32-bit index there. On the camera object, most operations need a connection, and stored
// selections and settings are keyed by the selected serial and the main or guide role.
class CCCDCamera;

class TYX_EXPORT TYXCamera {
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
    enum GuideDirections : std::int32_t { GuideNorth = 0, GuideSouth = 1, GuideEast = 2, GuideWest = 3 };
    enum ReadoutSpeed : std::int32_t { ReadoutNormal = 0, ReadoutOptimized = 1 };
    // The camera's own indices, passed through.
    enum FanMode : std::int32_t { FanModeFirst = 0 };
    // On the camera object both FlushCycles operations report NotSupported with a text pointing to
    // PreExposureFlush, and the ShutterMode pair likewise points to ShutterPriority, so neither
    // enum carries a setting.
    enum FlushCycles : std::int32_t { FlushCyclesRetired = 0 };
    enum ShutterMode : std::int32_t { ShutterModeRetired = 0 };
    // get_CanSetGain reports false for models in the fixed-gain set.
    enum CameraGain : std::int32_t { CameraGainHigh = 0, CameraGainLow = 1, CameraGainAuto = 2 };
    enum AntiBloom : std::int32_t { AntiBloomFirst = 0 };
    // Models in the fixed-shutter-priority set read back 0 here, whatever is stored.
    enum ShutterPriority : std::int32_t { ShutterPriorityFirst = 0 };
    enum PreExposureFlush : std::int32_t { PreExposureFlushFirst = 0 };
    // The values are not consecutive: 3 and 5 are not members. The camera object's trigger command
    // takes the mode as one byte, which each value fits.
    enum TriggerModeEnum : std::int32_t {
        TriggerCancel = 0,
        TriggerRearm = 1,
        TriggerEnd = 2,
        TriggerMode4 = 4,
        TriggerMode6 = 6,
    };
    enum TriggerPolarityEnum : std::int32_t { TriggerPolarity0 = 0, TriggerPolarity1 = 1 };
    enum ShutterStateEnum : std::int32_t { ShutterState0 = 0 };  // the camera's three bits

    TYXCamera();
    // Defined out of line because std::unique_ptr<CCCDCamera> needs the complete type where it
    // deletes, and this header only declares CCCDCamera.
    ~TYXCamera();
    // Each object alone owns its camera object.
    TYXCamera(const TYXCamera&) = delete;
    TYXCamera& operator=(const TYXCamera&) = delete;

    // --- Object, connection and camera selection ----------------------------------------------
    Result get_Connected(bool* connected);
    // On the camera object, true opens the selected or chosen serial, reads device details, resets
    // the sub-frame, sends the advanced settings stored for this serial and role and allocates a
    // 16-bit buffer of columns times rows; the object counts as connected only after all of these
    // pass. False closes the camera and frees the buffer.
    Result put_Connected(bool connect);
    // Gives "0x<eight hex digits>: <text>" and then clears text and code, so a second call reads
    // "0x00000000: ". Before any failure it reads "0x00000000: No Error".
    Result get_LastError(std::string& text);
    // The camera object starts with exceptions on; when off, each failure is returned as its code
    // and still kept for get_LastError.
    Result put_UseStructuredExceptions(bool on);
    Result get_IsMainCamera(bool* main);
    // Refused with the Connected code while connected. The role picks which stored camera
    // selection and which stored advanced settings a connect uses.
    Result put_IsMainCamera(bool main);
    Result get_SelectCamera(std::string& serial);
    // Refused while connected. Unlike put_TYXSelectedDevice, this also stores the serial as the
    // role's selected camera.
    Result put_SelectCamera(const std::string& serial);
    // Both arrays hold 128 texts.
    Result get_AvailableCameras(std::string* serials, std::string* descriptions, int& count);
    // Counts attached devices without opening one; the count is narrowed to 16 bits.
    Result get_TYXDeviceCount(short* count);
    Result get_TYXSelectedDevice(std::string& serial);
    Result put_TYXSelectedDevice(const std::string& serial);
    Result get_TYXSerialNumbers(std::string* serials, int* count);
    // True only opens the selected camera and marks the object connected: no device details, no
    // settings sent, no image buffer. False is put_Connected(false).
    Result put_TYXOpen(bool open);
    Result TYXRead(std::uint8_t* buffer, int count, int* received);
    Result TYXWrite(const std::uint8_t* bytes, int count, int* written);
    Result get_TYXReadDataAvailable(int* count);
    Result get_TYXWriteDataPending(int* count);
    Result put_TYXReadTimeout(int ms);
    Result put_TYXWriteTimeout(int ms);

    // --- Identity and capabilities ------------------------------------------------------------
    Result get_Description(std::string& text);
    // Needs no connection: it gives the model name kept from the last device-details read.
    Result get_Name(std::string& name);
    Result get_DriverInfo(std::string& text);
    Result get_ModelNumber(std::string& model);
    Result get_SerialNumber(std::string& serial);
    Result get_HasFilterWheel(bool* has);
    Result get_PowerOfTwoBinning(bool* powerOfTwo);
    Result get_HasShutter(bool* has);
    Result get_CanAbortExposure(bool* can);
    Result get_CanAsymmetricBin(bool* can);
    Result get_CanGetCoolerPower(bool* can);
    Result get_CanPulseGuide(bool* can);
    Result get_CanSetCCDTemperature(bool* can);
    Result get_CanStopExposure(bool* can);
    // Needs a connection and no failed command stored from an earlier call.
    Result get_CanSetGain(bool* can);
    Result get_CameraXSize(long* size);
    Result get_CameraYSize(long* size);
    Result get_MaxADU(long* adu);
    Result get_MaxBinX(short* bin);
    Result get_MaxBinY(short* bin);
    Result get_PixelSizeX(double* microns);
    Result get_PixelSizeY(double* microns);
    Result get_ElectronsPerADU(double* electrons);
    Result get_FullWellCapacity(double* electrons);
    Result get_MinExposureTime(double* seconds);
    Result get_MaxExposureTime(double* seconds);

    // --- Sub-frame and binning ------------------------------------------------------------------
    Result get_BinX(short* bin);
    Result put_BinX(short bin);
    Result get_BinY(short* bin);
    Result put_BinY(short bin);
    Result get_NumX(long* pixels);
    Result put_NumX(long pixels);
    Result get_NumY(long* pixels);
    Result put_NumY(long pixels);
    Result get_StartX(long* pixel);
    Result put_StartX(long pixel);
    Result get_StartY(long* pixel);
    Result put_StartY(long pixel);

    // --- Exposure and image ---------------------------------------------------------------------
    Result StartExposure(double seconds, bool light);
    Result StopExposure();
    Result AbortExposure();
    Result get_CameraState(CameraState* state);
    Result get_ImageReady(bool* ready);
    Result get_ImageArraySize(int& x, int& y, int& elementSize);
    Result get_ImageArray(unsigned short* image);
    Result get_ImageArray(double* image);
    Result get_LastExposureDuration(double* seconds);
    Result get_LastExposureStartTime(std::string& text);
    // Computed by the auto-zero step from the over-scan pixels; it stays 0 until that step has run
    // with zero adjustment enabled.
    Result get_LastOverscanMean(unsigned short* mean);
    Result put_HostTimedExposure(bool on);
    Result Flush();
    Result HSRImage(double seconds, unsigned short* image);
    Result put_HSRMode(bool on);

    // --- Temperature and cooling, guiding -------------------------------------------------------
    Result get_CCDTemperature(double* celsius);
    Result get_CoolerPower(double* percent);
    Result get_HeatSinkTemperature(double* celsius);
    Result get_SetCCDTemperature(double* celsius);
    Result put_SetCCDTemperature(double celsius);
    Result get_CoolerOn(bool* on);
    Result put_CoolerOn(bool on);
    Result get_PCBTemperature(double* celsius);
    Result PulseGuide(GuideDirections direction, long milliseconds);
    Result get_IsPulseGuiding(bool* guiding);

    // --- Advanced settings ----------------------------------------------------------------------
    Result get_SoundEnabled(bool& on);
    Result put_SoundEnabled(bool on);
    Result get_LEDEnabled(bool& on);
    Result put_LEDEnabled(bool on);
    Result get_FanMode(FanMode& mode);
    Result put_FanMode(FanMode mode);
    Result get_ReadoutSpeed(ReadoutSpeed& speed);
    Result put_ReadoutSpeed(ReadoutSpeed speed);
    Result get_FlushCycles(FlushCycles& cycles);
    Result put_FlushCycles(FlushCycles cycles);
    Result get_ShutterMode(ShutterMode& mode);
    Result put_ShutterMode(ShutterMode mode);
    Result get_CameraGain(CameraGain* gain);
    Result put_CameraGain(CameraGain gain);
    Result get_AntiBlooming(AntiBloom* level);
    Result put_AntiBlooming(AntiBloom level);
    Result get_ShutterPriority(ShutterPriority* priority);
    Result put_ShutterPriority(ShutterPriority priority);
    Result get_PreExposureFlush(PreExposureFlush* flush);
    Result put_PreExposureFlush(PreExposureFlush flush);

    // --- Shutter and triggers -------------------------------------------------------------------
    Result get_ManualShutterMode(bool* on);
    Result put_ManualShutterMode(bool on);
    Result put_ManualShutterOpen(bool open);
    Result get_EnableShutterStatusOutput(bool* on);
    Result put_EnableShutterStatusOutput(bool on);
    Result get_ShutterState(ShutterStateEnum* state);
    Result EnableTriggerMode(TriggerModeEnum mode, TriggerPolarityEnum polarity);
    Result TerminatePendingTrigger();
    Result CancelTriggerMode();

    // --- Hot pixels -----------------------------------------------------------------------------
    Result get_MaskPixels(bool* on);
    Result put_MaskPixels(bool on);
    Result get_PixelMask(std::vector<Pixel>* pixels);
    Result put_PixelMask(std::vector<Pixel> pixels);

    // --- Filter wheel ---------------------------------------------------------------------------
    // The arrays of names and focus offsets hold at least get_FilterCount entries.
    Result get_FilterCount(int& count);
    Result get_Names(std::string* names);
    Result put_Names(const std::string* names);
    Result get_Position(short* position);  // -1 while the wheel moves
    Result put_Position(short position);
    Result get_FocusOffset(long* offsets);
    Result put_FocusOffset(const long* offsets);
    Result get_FilterWheelConnected(bool* connected);
    Result put_FilterWheelConnected(bool connect);
    Result get_HasFilterWheelTrim(bool* has);
    Result get_FilterPositionTrim(std::vector<short>* trims);
    Result put_FilterPositionTrim(std::vector<short> trims);
    Result get_FilterWheelNames(std::vector<std::string>* names);
    Result get_SelectedFilterWheel(std::string* name);
    Result put_SelectedFilterWheel(std::string name);
    Result NewFilterWheel(std::string name);
    Result DeleteFilterWheel(std::string name);

private:
    // The handle's only state: settings, image buffer and connection all live in the camera
    // object.
    std::unique_ptr<CCCDCamera> camera_;
};
