// The command layer: one per camera object. Owns the connection to one camera and the packet
// exchange, sends the camera's commands and decodes their replies, reads image rows, computes
// the zero adjustment, and keeps what it learnt at open. Results are numbers; it takes no lock
// (the camera object serialises its callers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "FilterWheel.h"
#include "HostConnection.h"
#include "HotPixelMap.h"
#include "ICameraEeprom.h"
#include "TYXFeatures.h"
#include "TYXLog.h"
#include "TYX_PacketWrapper.h"

namespace tyx {

// A camera model whose electrons-per-ADU figures the library knows better than the camera.
struct EaduRow {
    const char* modelDigits;  // three digits
    double high;
    double low;
};
// The built-in rows, empty as shipped; tests fill it to prove the lookup.
std::vector<EaduRow>& eaduTable();

// The maker's model sets (three-digit model numbers), empty as shipped for the same reason:
// models whose gain cannot be set, and those (the same four and one more) whose shutter priority
// is fixed.
std::vector<std::string>& fixedGainModels();
std::vector<std::string>& fixedShutterPriorityModels();
// The model that cannot time its exposure from the host.
std::vector<std::string>& hostTimedExcludedModels();
// Whether `modelDigits`, compared as a three-character text, is in `set`.
bool inModelSet(const std::vector<std::string>& set, const std::string& modelDigits);

// Exchange options and result bases of one camera command.
struct CommandDef {
    std::uint8_t code;
    int statusByte;    // reply byte holding the camera's status
    bool postCheck;    // drain and report bytes left after the reply
    IOTimeout timeout;
    int base;          // added to a nonzero status
    int exchangeBase;  // added to a failed exchange
};

}  // namespace tyx

class TYX_Interface : public ICameraEeprom {
public:
    TYX_Interface();
    ~TYX_Interface() override;
    TYX_Interface(const TYX_Interface&) = delete;
    TYX_Interface& operator=(const TYX_Interface&) = delete;

    std::uint8_t EepromRead(std::uint16_t address) override;

    // --- Discovery, open and close ------------------------------------------------------------
    int ListDevices(std::vector<CameraID>& list, int& count);
    int ListDevices(std::vector<CameraID>& list, CameraID::ConnProto_t protocol, int& count);
    int CountDevices();
    int GetDeviceInfo(int index, CameraID& id);
    void Initialize();
    int OpenCamera(const std::string& serial);
    int OpenCamera(const CameraID& id);
    int CloseCamera();

    // --- Camera commands ----------------------------------------------------------------------
    int CMD_GetDeviceDetails(TYX_DeviceDetails_t& details);
    int CMD_GetDeviceState(int& state, bool& shutterOpen, bool& filterWheelMoving);
    int CMD_StartExposure(TYX_ExposureSettings_t settings);
    int CMD_AbortExposure();
    int CMD_TransferImage();
    int CMD_SetTemperature(bool coolerOn, bool secondFlag, double setPoint);
    int CMD_GetTemperature(int& coolerState, double& temperature, double& heatSink, std::uint16_t& power);
    int CMD_ActivateRelay(int x, int y);
    int CMD_IsRelayDone(bool& done);
    int CMD_SetFilterWheel(int position);
    int CMD_InitCamera();
    int CMD_GetCamDefaultAdvDetails(TYX_AdvSettings_t& settings, TYX_AdvEnabledOptions_t& options,
                                    const TYX_DeviceDetails_t& details);
    int UpdateAdvSettings(TYX_AdvSettings_t settings);
    int CMD_GetAutoZero(TYX_AutoZeroData_t& data);
    int CMD_SetAltMode1(std::uint8_t mode);
    int CMD_GetAltMode1(std::uint8_t& mode);
    int CMD_GetSetPoint(double& setPoint);
    int CMD_SetShutter(bool open);
    int CMD_AbortRelays();
    int CMD_GetLastExposure(double& seconds);
    int CMD_CanAbortExposure(bool& can);
    int CMD_CanStopExposure(bool& can);
    int CMD_GetFilterPosition(int& position);
    int CMD_GetCCDSpecs(TYX_CCDSpecs_t& specs);
    int CMD_StartExposureEx(TYX_ExposureSettings_t settings);
    int CMD_SetFilterTrim(int position, bool probe);
    int CMD_GetTemperatureEx(int& coolerState, double& temperature, double& heatSink, std::uint16_t& power,
                             double& pcbTemperature, bool probe);
    // Copies at most `size` feature bytes; `count` is the number copied.
    int CMD_GetFeatures(std::uint8_t* buffer, int size, int& count);
    int CMD_SetHSRMode(bool on);
    int CMD_HSRExposure(TYX_ExposureSettings_t settings, TYX_AutoZeroData_t& data);
    int CMD_GetEEPROM(std::uint16_t address, std::uint8_t& data);
    int CMD_BurstBlock(int count, std::uint8_t* buffer, int& firstMismatch);
    int CMD_GetShutterState(int& state);
    int CMD_ExtTrigMode(std::uint8_t mode, std::uint8_t polarity);

    int CMD_SendAdvSettings(TYX_AdvSettings_t settings);
    int CMD_GetAdvDefaultSettings(TYX_AdvSettings_t& settings, const TYX_DeviceDetails_t& details);
    int AutoGainAdjust(const TYX_ExposureSettings_t& exposure, const TYX_AdvSettings_t& settings);
    int HasFastExposure(bool& flag);
    bool HasFilterWheelTrim();

    // --- Image rows and auto-zero -------------------------------------------------------------
    int ReadImageByRow(std::uint8_t* buffer, int rows, int columns, int rowLength, int bytesPerPixel,
                       int& rowsRead);
    int GetMaxBytesPerReadBlock() const { return ReadBlockBytes; }
    void GetAutoZeroAdjustment(const TYX_AutoZeroData_t& data, std::uint16_t* pixels, std::uint16_t& level,
                               int& adjust, double& adjustReal);
    int AdjustZero(const std::uint16_t* source, std::uint16_t* destination, int columns, int rows, int adjust,
                   bool apply);
    int AdjustZero(const std::uint16_t* source, double* destination, int columns, int rows, double adjust,
                   bool apply);
    int AdjustZero(const std::uint16_t* source, std::int64_t* destination, int columns, int rows, int adjust,
                   bool apply);
    static int compareUSHORT(const void* a, const void* b);

    // --- Raw access, versions, hooks ----------------------------------------------------------
    int TYXRead(std::uint8_t* buffer, int count, int& received);
    int TYXWrite(const std::uint8_t* bytes, int count, int& written);
    int TYXReadDataAvailable(int& count);
    int TYXWriteDataPending(int& count);
    int TYXReadTimeout(int ms);
    int TYXWriteTimeout(int ms);
    int GetVersionInfo(char* hardware, char* firmware);
    void HotPixelRemap(std::uint8_t* image, int rowGap, const TYX_ExposureSettings_t& settings,
                       const TYX_DeviceDetails_t& details, std::uint16_t value);
    void LogWrite(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool LogEnabled(int level) const { return log_.LoggingEnabled(level); }

    // --- Codec: big-endian fields and flags of the wire --------------------------------------
    static void Put2Bytes(std::uint8_t* at, std::uint32_t value);
    static void Put3Bytes(std::uint8_t* at, std::uint32_t value);
    static void PutBool(std::uint8_t* at, bool value);
    static std::uint32_t Get2Bytes(const std::uint8_t* at);
    static std::uint32_t Get3Bytes(const std::uint8_t* at);
    static bool GetBoolean(std::uint8_t byte);
    static std::string GetStdString(const std::uint8_t* at, int n);
    static void GetString(char* out, const std::uint8_t* at, int n);

    HostConnection& Connection() { return connection_; }

    HotPixelMap HotPixels;
    TYX_CCDSpecs_t CCDSpecs;
    TYX_AdvSettings_t SentAdvSettings;
    std::int32_t LastCommandStatus = 0;
    PacketBuffer RequestBuffer{};
    PacketBuffer ReplyBuffer{};
    TYX_DeviceDetails_t DeviceDetails;
    TYX_AdvSettings_t RequestedAdvSettings;
    int ReadBlockBytes = 0;
    FilterWheel TrimWheel;
    TYXFeatures Features;
    std::uint8_t TriggerMode = 0;

private:
    using Command = tyx::CommandDef;
    // The common shape past the start line: transport check, exchange, status byte. 0 with
    // the reply in ReplyBuffer, else the result; failures are logged as `failure` + the number.
    int run(const Command& command, int payloadLength, const char* failure);
    int runStatus(const Command& command, int status, const char* failure);
    // The exchange alone, with its retries and their lines; 0 or the exchange's result.
    int exchangeWithRetries(const Command& command, int payloadLength, const char* retryLine,
                            const char* failedLine);
    void fillExposure(const TYX_ExposureSettings_t& settings);
    void logExposureLines(const TYX_ExposureSettings_t& settings, bool extended, bool hsr);
    void logPixels(const std::uint16_t* pixels, int count);
    template <class Out, class Value>
    int adjustZero(const std::uint16_t* source, Out* destination, int columns, int rows, Value adjust, bool apply,
                   const char* kind);
    IHostIO* transport();

    bool colorProfiling_ = false;
    bool testBayerImage_ = false;
    bool autoZeroEnable_ = true;
    int saturationThreshold_ = 0;
    int maxAdu_ = 0;
    int skipStart_ = 0;
    int skipEnd_ = 0;
    bool medianNotMean_ = false;
    TYXLog log_;
    HostConnection connection_;
    TYX_PacketWrapper packets_;
    bool highGainOverride_ = false;
    bool lowGainOverride_ = false;
    double highGain_ = 0.0;
    double lowGain_ = 0.0;
    bool hasGetTemperatureEx_ = false;
    bool hasStartExposureEx_ = false;
    bool hasFilterTrim_ = false;
    bool featuresRead_ = false;
    // After a 0x4D the camera refused, the gain it holds is unknown.
    bool sentGainKnown_ = false;
};
