// The base of every Korvel camera model. A caller makes one model object per camera, opens it,
// initialises it, sets region, speed, mode, cooling, shutter and LEDs, exposes, reads images and
// closes it. The base owns what every model shares (register front end, platform constants,
// configuration, mode and trigger state, acquisition parameters, a stopwatch) and does what is
// the same for all models; each model supplies the pure operations.
//
// Operations that reach the camera need an open connection; before OpenConnection and after
// CloseConnection they throw (kind 4). The identity and configuration answers that need no
// camera work in every state.
//
// Every failure an operation raises is the library's own error ("libkorvel:" text, as
// std::runtime_error), whatever the cause below it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CamHelpers.h"
#include "CameraInfo.h"
#include "CameraStatusRegs.h"
#include "KorvelExport.h"
#include "KrvTypes.h"

class CameraIo;
class CcdAcqParams;
class CKvnCamData;
class KrvTimer;
class ModeFsm;
class PlatformData;

class KORVEL_EXPORT KorvelCam {
public:
    explicit KorvelCam(CamModel::PlatformType type);
    virtual ~KorvelCam();

    // ioType "usb" or "ethernet"; the firmware revision and camera id must match the camera.
    virtual void OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                                uint16_t Id) = 0;
    virtual void CloseConnection() = 0;
    virtual void Init() = 0;
    virtual void StartExposure(double Duration, bool IsLight) = 0;
    virtual CameraStatusRegs GetStatus() = 0;
    virtual Krv::Status GetImagingStatus() = 0;
    virtual void GetImage(std::vector<uint16_t>& image) = 0;
    virtual void StopExposure(bool Digitize) = 0;
    virtual int32_t GetAvailableMemory() = 0;
    virtual int32_t GetNumAds() = 0;
    virtual int32_t GetNumAdChannels() = 0;
    virtual double GetCoolerDrive() = 0;  // percent
    virtual void SetFanMode(Krv::FanMode mode, bool PreCondCooling) = 0;
    virtual Krv::FanMode GetFanMode() = 0;
    virtual double GetTempHeatsink() = 0;  // degrees Celsius
    virtual void CfgCamFromId(uint16_t CameraId) = 0;
    virtual void ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) = 0;
    virtual uint16_t ExposureZ() = 0;
    virtual uint16_t GetImageZ() = 0;
    virtual uint16_t GetIlluminationMask() = 0;
    virtual void FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image,
                                  int32_t rows, int32_t cols) = 0;

    // Camera-wide: the argumentless form stops any exposure, then resets with flushing.
    void Reset();
    void Reset(bool Flag);
    void ClearAllRegisters();
    uint16_t ReadReg(uint16_t reg);
    void WriteReg(uint16_t reg, uint16_t value);
    std::string GetInfo();
    std::string GetModel();   // "Unknown" without a configuration
    std::string GetSensor();  // "No Sensor" without a configuration

    // Identity and configuration.
    uint16_t GetFirmwareRev();
    CamModel::PlatformType GetPlatformType();
    CamModel::InterfaceType GetInterfaceType();
    std::string GetSerialNumber();
    std::string GetDriverVersion();
    std::string GetUsbFirmwareVersion();
    void GetUsbVendorInfo(uint16_t& VendorId, uint16_t& ProductId, uint16_t& DeviceId);
    uint16_t GetMaxImgCols();
    uint16_t GetMaxImgRows();
    uint16_t GetTotalCols();
    uint16_t GetTotalRows();
    uint16_t GetNumOverscanCols();
    bool IsInterline();
    bool IsCCD();
    bool IsColor();
    bool IsCoolingSupported();
    bool IsCoolingRegulated();
    bool IsSerialASupported();
    bool IsSerialBSupported();
    double GetPixelWidth();
    double GetPixelHeight();
    double GetMinExposureTime();  // seconds
    double GetMaxExposureTime();  // seconds

    // The camera's string database (second generation only) and firmware updates; an update
    // for another platform does nothing.
    CamInfo::StrDb ReadStrDatabase();
    void WriteStrDatabase(const CamInfo::StrDb& info);
    void UpdateOska(const std::string& CamConFile, const std::string& BufConFile, const std::string& FxFile,
                    const std::string& UsbDescFile, const std::string& BootFile, const std::string& LoaderFile);
    void UpdateTarvikOrOskaF(const std::string& BufConFile, const std::string& FxFile,
                             const std::string& UsbDescFile);
    void UpdateQuelm(const std::string& BufConFile, const std::string& FxFile, const std::string& UsbDescFile,
                     const std::string& FlashFile1, const std::string& FlashFile2, const std::string& FlashFile3);

    // Exposure control and imaging status.
    void SetExpsoureTime(double Duration);
    void IssueExposeCmd(bool IsLight);
    void PauseTimer(bool TurnOn);
    void IsThereAStatusError(uint16_t statusReg);
    bool IsImgDone(const CameraStatusRegs& statusObj);
    Krv::Status LogAndReturnStatus(Krv::Status status, const CameraStatusRegs& statusObj);
    // Reads the imaging status up to 301 times, 10 ms apart; last holds the last status read.
    bool CheckAndWaitForStatus(Krv::Status desired, Krv::Status& last);
    void StopExposureModeNorm(bool Digitize);
    void HardStopExposure(const std::string& msg);
    void CancelExposureNoThrow();  // never throws
    void GrabImageAndThrowItAway();
    void ExectuePreFlash();

    // Cooling, temperatures (degrees Celsius) and fan.
    void SetCooler(bool TurnOn);
    Krv::CoolerStatus GetCoolerStatus();
    bool IsCoolerOn();
    void SupsendCooler(bool& IsResumeNeeded);
    void ResumeCooler();
    void WaitForCoolerSuspendBit(uint16_t mask, bool IsWaitingForSet);
    void SetCoolerSetPoint(double point);
    double GetCoolerSetPoint();
    void SetCoolerBackoffPoint(double point);
    double GetCoolerBackoffPoint();
    double GetTempCcd();
    double GetInputVoltage();  // volts

    // Shutter, strobe (seconds), LEDs and the six-line I/O port.
    void SetShutterState(Krv::ShutterState state);
    Krv::ShutterState GetShutterState();
    bool IsShutterForcedOpen();
    bool IsShutterForcedClosed();
    bool IsShutterOpen();
    void SetShutterAmpCtrl(bool TurnOn);
    bool IsShutterAmpCtrlOn();
    void SetShutterCloseDelay(double delay);
    double GetShutterCloseDelay();
    void InitShutterCloseDelay();
    void SetShutterStrobePosition(double position);
    double GetShutterStrobePosition();
    void SetShutterStrobePeriod(double period);
    double GetShutterStrobePeriod();
    void SetLedMode(Krv::LedMode mode);
    Krv::LedMode GetLedMode();
    void SetLedAState(Krv::LedState state);
    Krv::LedState GetLedAState();
    void SetLedBState(Krv::LedState state);
    Krv::LedState GetLedBState();
    void SetLedBrightness(double PercentIntensity);  // 0 to 100
    double GetLedBrightness();
    void SetIoPortAssignment(uint16_t assignment);
    uint16_t GetIoPortAssignment();
    void SetIoPortBlankingBits(uint16_t blankingBits);
    uint16_t GetIoPortBlankingBits();
    void SetIoPortDirection(uint16_t direction);
    uint16_t GetIoPortDirection();
    void SetIoPortData(uint16_t data);
    uint16_t GetIoPortData();

    // Sequences, TDI, kinetics, flushing, downloads, mode and triggers.
    void SetImageCount(uint16_t count);
    uint16_t GetImageCount();
    uint16_t GetImgSequenceCount();
    void SetSequenceDelay(double delay);
    double GetSequenceDelay();
    void SetVariableSequenceDelay(bool variable);
    bool GetVariableSequenceDelay();
    void SetFastSequence(bool TurnOn);
    bool IsFastSequenceOn();
    void SetBulkDownload(bool TurnOn);
    bool IsBulkDownloadOn();
    void SetPipelineDownload(bool TurnOn);
    bool IsPipelineDownloadOn();
    void SetTdiRate(double TdiRate);
    double GetTdiRate();
    void SetTdiRows(uint16_t TdiRows);
    uint16_t GetTdiRows();
    void SetTdiBinningRows(uint16_t bin);
    uint16_t GetTdiBinningRows();
    uint16_t GetTdiCounter();
    void SetKineticsSectionHeight(uint16_t height);
    uint16_t GetKineticsSectionHeight();
    void SetKineticsSections(uint16_t sections);
    uint16_t GetKineticsSections();
    void SetKineticsShiftInterval(double interval);
    double GetKineticsShiftInterval();
    void SetFlushCommands(bool Disable);
    bool AreFlushCmdsDisabled();
    void SetPostExposeFlushing(bool Disable);
    bool IsPostExposeFlushingDisabled();
    void SetFlushBinningRows(uint16_t rows);
    uint16_t GetFlushBinningRows();
    void SetCameraMode(Krv::CameraMode mode);
    Krv::CameraMode GetCameraMode();
    void SetExternalTrigger(bool TurnOn, Krv::TriggerMode trigMode, Krv::TriggerType trigType);
    bool IsTriggerNormEachOn();
    bool IsTriggerNormGroupOn();
    bool IsTriggerTdiKinEachOn();
    bool IsTriggerTdiKinGroupOn();
    bool IsTriggerExternalShutterOn();
    bool IsTriggerExternalReadoutOn();

    // Region, binning and converters.
    void SetRoiStartRow(uint16_t row);
    uint16_t GetRoiStartRow();
    void SetRoiStartCol(uint16_t col);
    uint16_t GetRoiStartCol();
    void SetRoiNumRows(uint16_t rows);
    uint16_t GetRoiNumRows();
    void SetRoiNumCols(uint16_t cols);
    uint16_t GetRoiNumCols();
    void SetRoiBinRow(uint16_t bin);
    uint16_t GetRoiBinRow();
    void SetRoiBinCol(uint16_t bin);
    uint16_t GetRoiBinCol();
    uint16_t GetMaxBinRows();
    uint16_t GetMaxBinCols();
    void SetCcdAdcResolution(Krv::Resolution res);
    Krv::Resolution GetCcdAdcResolution();
    void SetCcdAdcSpeed(Krv::AdcSpeed speed);
    Krv::AdcSpeed GetCcdAdcSpeed();
    void SetAdcGain(uint16_t gain, int32_t ad, int32_t channel);
    uint16_t GetAdcGain(int32_t ad, int32_t channel);
    void SetAdcOffset(uint16_t offset, int32_t ad, int32_t channel);
    uint16_t GetAdcOffset(int32_t ad, int32_t channel);
    void SetAdSimMode(bool TurnOn);
    bool IsAdSimModeOn();
    void SetDigitizeOverscan(bool TurnOn);
    bool IsOverscanDigitized();

    KorvelCam(const KorvelCam&) = delete;
    KorvelCam& operator=(const KorvelCam&) = delete;

protected:
    // Support for the models' open, close, configuration and Init.
    void DefaultCfgCamFromId(uint16_t CameraId);
    void VerifyFrmwrRev();
    void LogConnectAndDisconnect(bool Connect);
    void DefaultCloseConnection();
    // Drops the mode, acquisition and front-end objects and marks the camera closed; an open
    // calls it first, since a front end still holding the USB interface makes a new claim fail.
    void ReleaseConnectionObjects();
    void DefaultInit();
    void DefaultSetFanMode(Krv::FanMode mode, bool PreCondCooling);
    Krv::FanMode DefaultGetFanMode();
    double DefaultGetTempHeatsink();
    void AdcParamCheck(int32_t ad, int32_t channel, const std::string& fxName);
    // The imaging status of one status read, by the camera mode, flags and counters.
    Krv::Status ImagingStatusOf(const CameraStatusRegs& statusObj);
    // The exposure start and the image read (after the model's status check) that both
    // generations share; their messages carry `unit`.
    void StartExposureSteps(double Duration, bool IsLight, bool ResetAroundRegs, const std::string& unit);
    void ReadImageSteps(std::vector<uint16_t>& image, const std::string& unit);
    // Waits for the image to be ready; otherwise kind 4 with the last status, under `unit`.
    void WaitForImageReady(const std::string& unit);
    // One bounded read of the camera buffer; a failure clears the imaging flag, reassembles what
    // arrived into image (a failure of that is logged) and goes on.
    void FetchCameraBuffer(std::vector<uint16_t>& buffer, std::vector<uint16_t>& image, int32_t fixRows,
                           int32_t fixCols, const std::string& unit);
    static void LogDetail(const std::string& unit, const std::string& message, int line);
    // Notes the expose command: the image-read bound counts from it.
    void NoteExposeStart(double clampedDuration);
    // The bound of one image read of `values` pixels in milliseconds; 0 while a trigger is on
    // (a trigger may come at any time, so the transport's own fallback applies).
    uint32_t ImageReadBoundMs(std::size_t values);

    // The shared objects, or kind 4 naming the operation when the camera is not open.
    CameraIo& Io(const char* operation);
    ModeFsm& Mode(const char* operation);
    CcdAcqParams& AcqParams(const char* operation);
    const CKvnCamData& CamData(const char* operation);
    const PlatformData& Platform(const char* operation);

    std::shared_ptr<CameraIo> camIo;
    std::shared_ptr<PlatformData> platformData;
    std::shared_ptr<CKvnCamData> camData;
    std::shared_ptr<ModeFsm> camMode;
    std::shared_ptr<CcdAcqParams> ccdAcqParams;
    std::shared_ptr<KrvTimer> expTimer;
    CamModel::PlatformType platformType;
    std::string fileName;
    uint16_t firmwareRev;
    uint16_t cameraId;
    uint16_t imgFetchCount;
    bool imageInProgress;
    bool preFlashOn;
    bool isInitialized;
    bool isConnected;
    double expectedExposureSecs;

private:
    // Loads a new fan level or LED brightness with the cooler suspended around it.
    void WithCoolerSuspended(const std::function<void()>& load);
    // Clamps a setting into [min, max] with one warning "Changing <name> from <value> to <limit>";
    // NaN is refused (kind 6).
    double ClampSetting(double value, double min, double max, const std::string& name, int line);
    void NotConnected(const char* operation, const char* what);

    // When the last expose command went out (library clock, microseconds) and for how long.
    int64_t m_ExposeStartUs = 0;
    double m_ExposeDuration = 0.0;
};
