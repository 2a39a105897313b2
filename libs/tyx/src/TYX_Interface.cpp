// Command layer, part one: construction with its tuning settings, listing, the two opens with
// their probes, close, raw transport access, version texts, the log hook and the wire codec.
#include "TYX_Interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "SettingsRegistry.h"
#include "TYXConstants.h"
#include "TYXException.h"

using namespace tyx;

namespace tyx {

std::vector<EaduRow>& eaduTable() {
    // The maker's figures for its own sensors are not known here; every camera reports its own.
    static std::vector<EaduRow> rows;
    return rows;
}

// Like the EADU table, this is a function-local static created empty on first call. Every caller
// shares it through the returned reference.
std::vector<std::string>& fixedGainModels() {
    static std::vector<std::string> models;
    return models;
}

std::vector<std::string>& fixedShutterPriorityModels() {
    static std::vector<std::string> models;
    return models;
}

std::vector<std::string>& hostTimedExcludedModels() {
    static std::vector<std::string> models;
    return models;
}

// Only an exact three-character text can match. A longer or shorter model text is rejected before
// the scan.
bool inModelSet(const std::vector<std::string>& set, const std::string& modelDigits) {
    if (modelDigits.size() != 3) return false;
    for (const std::string& m : set)
        if (m == modelDigits) return true;
    return false;
}

}  // namespace tyx

// The log channel is tested first, so the tuning messages below are written whenever the marker
// enables logging.
TYX_Interface::TYX_Interface() : log_(LOG_FILE_NAME, LOG_KEY_INTERFACE, LOG_TAG_INTERFACE) {
    log_.TestForLogging();
    {
        SettingsRegistry settings;
        // The batch object stays alive for all the reads below and ends with this block.
        SettingsRegistry::Batch batch(settings);
        if (settings.GetNumber(SECTION_TUNING, KEY_COLOR_PROFILING, 0) > 0) {
            colorProfiling_ = true;
            LogWrite(LOG_LEVEL_NORMAL, "COLORPROFILING enabled");
        }
        if (settings.GetNumber(SECTION_TUNING, KEY_TEST_BAYER_IMAGE, 0) > 0) {
            testBayerImage_ = true;
            LogWrite(LOG_LEVEL_NORMAL, "TESTBAYERIMAGE enabled");
        }
        // Only a stored value of exactly 1 leaves auto-zero on. An absent key defaults to 1, while
        // 0 or 2 both turn it off.
        autoZeroEnable_ = settings.GetNumber(SECTION_TUNING, KEY_AUTOZERO_ENABLE, 1) == 1;
        if (!autoZeroEnable_) LogWrite(LOG_LEVEL_NORMAL, "AUTOZEROENABLE set to %d", 0);
        saturationThreshold_ =
            settings.GetNumber(SECTION_TUNING, KEY_AUTOZERO_SAT_THRESHOLD, DEFAULT_AUTOZERO_SAT_THRESHOLD);
        if (saturationThreshold_ != DEFAULT_AUTOZERO_SAT_THRESHOLD)
            LogWrite(LOG_LEVEL_NORMAL, "AUTOZEROSATTHRESHOLD set to %d", saturationThreshold_);
        maxAdu_ = settings.GetNumber(SECTION_TUNING, KEY_AUTOZERO_MAX_ADU, DEFAULT_AUTOZERO_MAX_ADU);
        if (maxAdu_ != DEFAULT_AUTOZERO_MAX_ADU) LogWrite(LOG_LEVEL_NORMAL, "AUTOZEROMAXADU set to %d", maxAdu_);
        skipStart_ = settings.GetNumber(SECTION_TUNING, KEY_AUTOZERO_SKIP_START, DEFAULT_AUTOZERO_SKIP_PIXELS);
        if (skipStart_ != DEFAULT_AUTOZERO_SKIP_PIXELS)
            LogWrite(LOG_LEVEL_NORMAL, "AUTOZEROSKIPSTARTPIXELS set to %d", skipStart_);
        skipEnd_ = settings.GetNumber(SECTION_TUNING, KEY_AUTOZERO_SKIP_END, DEFAULT_AUTOZERO_SKIP_PIXELS);
        if (skipEnd_ != DEFAULT_AUTOZERO_SKIP_PIXELS)
            LogWrite(LOG_LEVEL_NORMAL, "AUTOZEROSKIPENDPIXELS set to %d", skipEnd_);
        // The median flag is set only by a stored value of exactly 1. An absent key gives 0 and
        // keeps the mean.
        medianNotMean_ = settings.GetNumber(SECTION_TUNING, KEY_AUTOZERO_MEDIAN, 0) == 1;
        if (medianNotMean_) LogWrite(LOG_LEVEL_NORMAL, "AUTOZEROMEDIANNOTMEAN set to %d", 1);
    }
    // Exposure, ADU and full-well limits start at defaults with unit gains. OpenCamera later
    // replaces the read block size from the connection and the settings.
    CCDSpecs.MinExp = DEFAULT_MIN_EXP;
    CCDSpecs.MaxExp = DEFAULT_MAX_EXP;
    CCDSpecs.MaxADU = DEFAULT_MAX_ADU;
    CCDSpecs.EADUHigh = 1.0;
    CCDSpecs.EADULow = 1.0;
    CCDSpecs.FullWell = DEFAULT_FULL_WELL;
    ReadBlockBytes = DEFAULT_READ_BLOCK_BYTES;
    sentGainKnown_ = true;
}

TYX_Interface::~TYX_Interface() {
    log_.Close();
    log_.TestForLogging();
}

// Every raw access goes through here. A null result is logged, and each caller then returns 2700
// without setting LastCommandStatus.
IHostIO* TYX_Interface::transport() {
    IHostIO* io = connection_.Current();
    if (io == nullptr) LogWrite(LOG_LEVEL_NORMAL, "NULL m_HostIO pointer");
    return io;
}

void TYX_Interface::LogWrite(int level, const char* format, ...) {
    // Checked before formatting, so disabled levels cost no vsnprintf.
    if (!log_.LoggingEnabled(level)) return;
    char message[LOG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) return;
    // Passed through "%s" so that percent signs in the formatted text are not read as a second
    // format.
    log_.Write(level, "%s", message);
}

// --- Discovery ------------------------------------------------------------------------------

int TYX_Interface::ListDevices(std::vector<CameraID>& list, int& count) {
    return ListDevices(list, CameraID::CP_USB, count);
}

int TYX_Interface::ListDevices(std::vector<CameraID>& list, CameraID::ConnProto_t protocol, int& count) {
    LogWrite(LOG_LEVEL_NORMAL, "ListDevices started");
    // The list is appended to, not cleared. count becomes the full list size, while the log
    // reports only the entries this call added.
    const std::size_t before = list.size();
    LastCommandStatus = connection_.ListDevices(list, protocol);
    count = static_cast<int>(list.size());
    LogWrite(LOG_LEVEL_NORMAL, "ListDevices completed ok.  Num found: %x", static_cast<unsigned>(list.size() - before));
    // Always returns 0. The connection's status is kept only in LastCommandStatus.
    return 0;
}

int TYX_Interface::CountDevices() {
    LogWrite(LOG_LEVEL_NORMAL, "CountDevices started");
    std::vector<CameraID> list;
    int count = 0;
    (void)ListDevices(list, count);
    LogWrite(LOG_LEVEL_NORMAL, "CountDevice complete. Devices: %x , Error Code: %x", count, LastCommandStatus);
    return count;
}

int TYX_Interface::GetDeviceInfo(int index, CameraID& id) {
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceInfo Description started");
    std::vector<CameraID> list;
    int count = 0;
    (void)ListDevices(list, count);
    // count covers only the devices found now, since the list starts empty. An index outside them
    // sets and returns 230000 and leaves id untouched.
    if (index < 0 || index >= count) {
        LastCommandStatus = 230000;
        LogWrite(LOG_LEVEL_NORMAL, "GetDeviceInfo Description failed. iIndex: %d, iNumFound: %d, Error Code: %x",
                 index, count, LastCommandStatus);
        return 230000;
    }
    id = list[static_cast<std::size_t>(index)];
    LogWrite(LOG_LEVEL_NORMAL, "GetDeviceInfo Description complete. Serial number: %s, Desc: %s, Error Code: %x",
             id.SerialNumber.c_str(), id.Description.c_str(), LastCommandStatus);
    return 0;
}

void TYX_Interface::Initialize() {
    // Runs a discovery pass and discards the first device's details. A failure there is only
    // logged.
    CameraID scratch;
    (void)GetDeviceInfo(0, scratch);
}

// --- Open and close -------------------------------------------------------------------------

int TYX_Interface::OpenCamera(const std::string& serial) {
    log_.TestForLogging();
    LogWrite(LOG_LEVEL_NORMAL, "OpenCamera by serial number started.");
    std::vector<CameraID> list;
    int count = 0;
    (void)ListDevices(list, count);
    // Stays 200 when no listed camera has the serial. Otherwise it holds the result of the open by
    // CameraID.
    int result = 200;
    for (const CameraID& id : list) {
        if (id.SerialNumber == serial) {
            result = OpenCamera(id);
            break;
        }
    }
    LogWrite(LOG_LEVEL_NORMAL, "OpenCamera by serial completed. Error Code: %d", LastCommandStatus);
    return result;
}

int TYX_Interface::OpenCamera(const CameraID& id) {
    log_.TestForLogging();
    LogWrite(LOG_LEVEL_NORMAL, "OpenCamera by CameraID number started.");
    // A failed transport open returns its code before any block-size, hot-pixel or init step runs.
    const int opened = connection_.Open(id);
    if (opened != 0) return opened;

    IHostIO* io = connection_.Current();
    const int block = io != nullptr ? io->MaxBytesPerReadBlock() : DEFAULT_READ_BLOCK_BYTES;
    {
        SettingsRegistry settings;
        // The setting, when present, overrides the connection's own block size. A value of 0 or
        // below is then raised to 1.
        ReadBlockBytes = settings.GetNumber(SECTION_API, KEY_MAX_PIXELS_PER_BLOCK, block);
    }
    if (ReadBlockBytes <= 0) ReadBlockBytes = 1;
    LogWrite(LOG_LEVEL_NORMAL, "Open: MaxBytesPerReadBlock: %d for this connection.", ReadBlockBytes);

    // The hot-pixel map is rebuilt for this serial at each open.
    HotPixels = HotPixelMap(id.SerialNumber);
    LogWrite(LOG_LEVEL_NORMAL, "OpenCamera completed. Error Code: %x", LastCommandStatus);

    // A failed init returns its status before the gain overrides, features and probes are set up.
    LastCommandStatus = CMD_InitCamera();
    if (LastCommandStatus != 0) return LastCommandStatus;

    {
        SettingsRegistry settings;
        SettingsRegistry::Batch batch(settings);
        const std::string section = SECTION_GAIN_PREFIX + id.SerialNumber;
        int value = 0;
        highGainOverride_ = settings.GetNumber(section, KEY_HIGH_GAIN, 1000, value);
        // Gains are stored in thousandths: a stored 1500 gives 1.5, and the default 1000 gives
        // 1.0.
        highGain_ = value / 1000.0;
        if (highGainOverride_) LogWrite(LOG_LEVEL_NORMAL, "High gain override: %f", highGain_);
        lowGainOverride_ = settings.GetNumber(section, KEY_LOW_GAIN, 1000, value);
        lowGain_ = value / 1000.0;
        if (lowGainOverride_) LogWrite(LOG_LEVEL_NORMAL, "Low gain override: %f", lowGain_);
    }

    std::uint8_t features[FEATURE_BUFFER_BYTES] = {};
    int featureCount = 0;
    LastCommandStatus = CMD_GetFeatures(features, sizeof features, featureCount);
    // A failed feature read is not fatal. The features are zeroed, so every Has test is false, and
    // the status is cleared so the open carries on.
    if (LastCommandStatus != 0) {
        featuresRead_ = false;
        Features.GetFeatures(nullptr, 0);
        LogWrite(LOG_LEVEL_NORMAL, "GetFeatures failed. Error Code: %x", LastCommandStatus);
        LastCommandStatus = 0;
    } else {
        featuresRead_ = true;
        Features.GetFeatures(features, featureCount);
        LogWrite(LOG_LEVEL_NORMAL, "GetFeatures completed OK.");
        // Dumps the answered bytes at detail level, at most PACKET_DUMP_MAX of them.
        log_.WriteBuffer(LOG_LEVEL_DETAIL, features, featureCount, featureCount, PACKET_DUMP_MAX);
    }

    // The trigger-cancel mode is sent only to cameras that report the basic hardware trigger, and
    // its result is ignored.
    if (Features.HasBasicHWTrigger()) (void)CMD_ExtTrigMode(TRIGGER_MODE_CANCEL, 0);

    LogWrite(LOG_LEVEL_NORMAL, "GetTemperatureEx started");
    if (IHostIO* probe = connection_.Current()) {
        RequestBuffer[0] = CMD_GET_TEMPERATURE_EX;
        RequestBuffer[1] = 0;
        // The probe sends the command byte and a zero second byte with the short timeout. Any
        // nonzero status marks the extended temperature command as unsupported, and that status
        // stays in LastCommandStatus although the open returns 0.
        LastCommandStatus = packets_.PKT_SendPacket(*probe, RequestBuffer, ReplyBuffer, true, IOTimeoutShort);
        LogWrite(LOG_LEVEL_NORMAL, "GetTemperatureEx Probe returning with status %d", LastCommandStatus);
        hasGetTemperatureEx_ = LastCommandStatus == 0;
    } else {
        LogWrite(LOG_LEVEL_NORMAL, "NULL m_HostIO pointer");
        hasGetTemperatureEx_ = false;
    }

    // Starts false, so the flag stays false unless HasFastExposure sets it. Its return code is
    // ignored.
    bool fast = false;
    (void)HasFastExposure(fast);
    hasStartExposureEx_ = fast;

    hasFilterTrim_ = HasFilterWheelTrim();
    return 0;
}

int TYX_Interface::CloseCamera() {
    LogWrite(LOG_LEVEL_NORMAL, "CloseCamera started");
    (void)connection_.Close();
    LogWrite(LOG_LEVEL_NORMAL, "CloseCamera completed. Error Code: %x", LastCommandStatus);
    return 0;
}

// --- Raw access -----------------------------------------------------------------------------

int TYX_Interface::TYXRead(std::uint8_t* buffer, int count, int& received) {
    LogWrite(LOG_LEVEL_NORMAL, "TYXRead started.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    LastCommandStatus = io->Read(buffer, count, received);
    LogWrite(LOG_LEVEL_NORMAL, "TYXRead finished. Error Code: %X", LastCommandStatus);
    return LastCommandStatus;
}

int TYX_Interface::TYXWrite(const std::uint8_t* bytes, int count, int& written) {
    LogWrite(LOG_LEVEL_NORMAL, "TYXWrite started.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    LastCommandStatus = io->Write(bytes, count, written);
    LogWrite(LOG_LEVEL_NORMAL, "TYXWrite finished. Error Code: %X", LastCommandStatus);
    return LastCommandStatus;
}

int TYX_Interface::TYXReadDataAvailable(int& count) {
    LogWrite(LOG_LEVEL_NORMAL, "TYXReadDataAvailable started.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    int pending = 0;
    // One call reports both queues. Only the read count reaches the caller here;
    // TYXWriteDataPending below passes on the write count.
    LastCommandStatus = io->GetReadWriteQueueStatus(count, pending);
    LogWrite(LOG_LEVEL_NORMAL, "TYXReadDataAvailable finished. Error Code: %X", LastCommandStatus);
    return LastCommandStatus;
}

int TYX_Interface::TYXWriteDataPending(int& count) {
    LogWrite(LOG_LEVEL_NORMAL, "TYXWriteDataPending started.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    int available = 0;
    LastCommandStatus = io->GetReadWriteQueueStatus(available, count);
    LogWrite(LOG_LEVEL_NORMAL, "TYXWriteDataAvailable finished. Error Code: %X", LastCommandStatus);
    return LastCommandStatus;
}

int TYX_Interface::TYXReadTimeout(int ms) {
    LogWrite(LOG_LEVEL_NORMAL, "TYXReadTimeout started.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    LastCommandStatus = io->SetStandardReadTimeout(ms);
    LogWrite(LOG_LEVEL_NORMAL, "TYXReadTimeout finished. Error Code: %X", LastCommandStatus);
    return LastCommandStatus;
}

int TYX_Interface::TYXWriteTimeout(int ms) {
    LogWrite(LOG_LEVEL_NORMAL, "TYXWriteTimeout started.");
    IHostIO* io = transport();
    if (io == nullptr) return 2700;
    LastCommandStatus = io->SetStandardWriteTimeout(ms);
    LogWrite(LOG_LEVEL_NORMAL, "TYXWriteTimeout finished. Error Code: %X", LastCommandStatus);
    return LastCommandStatus;
}

// --- Versions and hooks ---------------------------------------------------------------------

int TYX_Interface::GetVersionInfo(char* hardware, char* firmware) {
    LogWrite(LOG_LEVEL_NORMAL, "GetVersionInfo started.");
    // A failed byte read throws, so both texts fall back together: even a hardware text read in
    // full is replaced by UNKNOWN_VERSION.
    try {
        struct Text {
            char* out;
            std::uint16_t address;
        } texts[] = {{hardware, EEPROM_HARDWARE_VERSION}, {firmware, EEPROM_FIRMWARE_VERSION}};
        // Each text is read one EEPROM byte at a time from its own base address,
        // VERSION_TEXT_BYTES reads per text.
        for (const Text& t : texts) {
            for (int i = 0; i < VERSION_TEXT_BYTES; ++i) {
                std::uint8_t byte = 0;
                LastCommandStatus = CMD_GetEEPROM(static_cast<std::uint16_t>(t.address + i), byte);
                if (LastCommandStatus != 0) throw TYXException("EEPROM Read Failed", EepromReadError);
                t.out[i] = static_cast<char>(byte);
            }
        }
    } catch (const TYXException& e) {
        LogWrite(LOG_LEVEL_NORMAL, "%s", e.what());
        std::memcpy(hardware, UNKNOWN_VERSION, VERSION_TEXT_BYTES);
        std::memcpy(firmware, UNKNOWN_VERSION, VERSION_TEXT_BYTES);
    }
    // Both buffers must hold VERSION_TEXT_BYTES plus one byte for this terminator.
    hardware[VERSION_TEXT_BYTES] = '\0';
    firmware[VERSION_TEXT_BYTES] = '\0';
    LogWrite(LOG_LEVEL_NORMAL, "GetVersionInfo completed. HW %s FW %s", hardware, firmware);
    return 0;
}

void TYX_Interface::HotPixelRemap(std::uint8_t* image, int rowGap, const TYX_ExposureSettings_t& settings,
                                  const TYX_DeviceDetails_t& details, std::uint16_t value) {
    LogWrite(LOG_LEVEL_NORMAL, "Hot Pixel Remap started.");
    HotPixels.Remap(image, rowGap, settings, details, value, &log_);
    LogWrite(LOG_LEVEL_NORMAL, "Hot Pixel Remap complete.");
}

// --- Codec ----------------------------------------------------------------------------------

void TYX_Interface::Put2Bytes(std::uint8_t* at, std::uint32_t value) {
    // Big-endian: 0x1234 is written as 0x12 then 0x34. Bits above the low 16 are dropped.
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// Likewise 0x123456 becomes 0x12 0x34 0x56, and only the low 24 bits are kept.
void TYX_Interface::Put3Bytes(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 16);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value);
}

void TYX_Interface::PutBool(std::uint8_t* at, bool value) {
    // True is sent as 0xFF. GetBoolean reads any nonzero byte as true.
    at[0] = value ? 0xFF : 0x00;
}

std::uint32_t TYX_Interface::Get2Bytes(const std::uint8_t* at) {
    return (static_cast<std::uint32_t>(at[0]) << 8) | at[1];
}

// The inverse of Put3Bytes: 0x12 0x34 0x56 gives 0x123456.
std::uint32_t TYX_Interface::Get3Bytes(const std::uint8_t* at) {
    return (static_cast<std::uint32_t>(at[0]) << 16) | (static_cast<std::uint32_t>(at[1]) << 8) | at[2];
}

bool TYX_Interface::GetBoolean(std::uint8_t byte) {
    return byte != 0;
}

std::string TYX_Interface::GetStdString(const std::uint8_t* at, int n) {
    if (n < 1) return std::string();
    // Takes exactly n bytes, embedded zero bytes included. An n below 1 gives an empty string.
    return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(n));
}

void TYX_Interface::GetString(char* out, const std::uint8_t* at, int n) {
    if (n < 1) return;
    std::memcpy(out, at, static_cast<std::size_t>(n));
    // Writes n + 1 bytes into out, so it needs room for the terminator. An n below 1 leaves out
    // untouched.
    out[n] = '\0';
}
