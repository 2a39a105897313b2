// Camera object, part one: the failure report and the operation kinds, the connection sequence
// with camera selection and roles, the camera lists, the advanced-setting properties and the
// camera information getters.
#include "CCCDCamera.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Clock.h"
#include "SettingsRegistry.h"
#include "TYXConstants.h"
#include "TYXException.h"

using namespace tyx;

// Implements the camera object's failure reporting, connection and camera selection, camera lists,
// advanced settings and identity getters. report records the text, the code and a "0x<code>:"
// prefix, then throws or returns the code; needConnected and needNoCommandFailure guard operations
// with it. Command calls here run under the one static csTYX lock shared by every camera object,
// so calls from main- and guide-camera threads take turns, and most leave their status in
// m_LastCommandResult for reportCommand. put_Connected builds on openSelected and selectCamera;
// advanced settings pass through SettingsRegistry before they are sent.
std::mutex CCCDCamera::csTYX;

namespace {

// Null unless a test sets one; shared by every camera object and read on each connect without a
// lock.
tyx::ImageAllocationHook allocationHook = nullptr;

}  // namespace

void tyx::setImageAllocationHook(ImageAllocationHook hook) {
    allocationHook = hook;
}

// Values until a connect: 1 x 1 binning and maximum binning, a Duration of 50, the shutter open,
// and four advanced options marked as offered.
CCCDCamera::CCCDCamera() {
    m_DeviceDetails.MaxHBinning = 1;
    m_DeviceDetails.MaxVBinning = 1;
    m_ExposureSettings.Duration = 50;
    m_ExposureSettings.BinFactorX = 1;
    m_ExposureSettings.BinFactorY = 1;
    m_ExposureSettings.OpenShutter = true;
    m_AdvEnabledOptions.LEDIndicatorOn = true;
    m_AdvEnabledOptions.SoundOn = true;
    m_AdvEnabledOptions.FanModeIndex = true;
    m_AdvEnabledOptions.PreExposureFlushIndex = true;
    m_ExposureStartTime = tyx::clock().wallMicros();
}

CCCDCamera::~CCCDCamera() = default;

// --- Frame ----------------------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::report(const char* text, std::uint32_t code) {
    // The text is cut at ERROR_TEXT_MAX characters. For NotConnected the prefix is "0x80040410:"
    // and a thrown message reads "0x80040410:Not Connected"; 32 chars hold "0x", eight hex digits,
    // the colon and the terminator.
    m_LastErrorText.assign(text, strnlen(text, ERROR_TEXT_MAX));
    m_LastErrorCode = code;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "0x%x:", code);
    m_LastErrorPrefix = prefix;
    // Text, code and prefix are stored before throwing, so get_LastError still sees a thrown
    // failure. The thrown type is std::runtime_error, not TYXException.
    if (m_UseStructuredExceptions) throw std::runtime_error(m_LastErrorPrefix + m_LastErrorText);
    return code;
}

CCCDCamera::Result CCCDCamera::needConnected() {
    return m_IsConnected ? 0 : report("Not Connected", NotConnected);
}

// A failed command stays in m_LastCommandResult until a later command succeeds, so its code blocks
// each operation using this check; a negative status comes back as its unsigned 32-bit value.
CCCDCamera::Result CCCDCamera::needNoCommandFailure() {
    if (Result r = needConnected()) return r;
    return m_LastCommandResult == 0 ? 0 : reportCommand("Camera Error");
}

// Example: code NotConnected with text "Not Connected" gives "0x80040410: Not Connected". The
// prefix is not cleared, only text and code.
CCCDCamera::Result CCCDCamera::get_LastError(std::string& text) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", m_LastErrorCode);
    text = std::string(code) + ": " + m_LastErrorText;
    m_LastErrorText.clear();
    m_LastErrorCode = 0;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_UseStructuredExceptions(bool on) {
    m_UseStructuredExceptions = on;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_Connected(bool* connected) {
    *connected = m_IsConnected;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_Description(std::string& text) {
    if (!m_IsConnected) {
        text = "Camera not connected";
        return 0;
    }
    text = "TYX " + std::string(m_DeviceDetails.ModelNumber.c_str()) + " HW " + m_HardwareVersion + " FW " +
           m_FirmwareVersion;
    return 0;
}

// --- Connection -----------------------------------------------------------------------------

void CCCDCamera::freeImageBuffer() {
    m_ImageBuffer.reset();
    m_ImageBufferPixels = 0;
    // The pixels went with the buffer; a later copy must not read a new, unfilled one.
    m_ImageInBuffer = false;
}

// The close status is dropped, so a disconnect always goes on to free the buffer; the lock is
// released first because freeing sends no command.
void CCCDCamera::CloseCamera() {
    {
        std::lock_guard<std::mutex> lock(csTYX);
        (void)m_Interface.CloseCamera();
    }
    freeImageBuffer();
}

// A serial already chosen wins and is kept across reconnects. Otherwise the first listed device
// seeds the role's stored selection if that is empty; with exactly one device that device is used,
// with more the stored serial is used even if that camera is absent, and OpenCamera then fails.
// Example: two cameras, nothing stored for the guide role: the first's serial is stored and
// opened.
CCCDCamera::Result CCCDCamera::selectCamera() {
    if (!m_SelectedSerialNumber.empty()) return 0;
    int count = 0;
    CameraID first;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        count = m_Interface.CountDevices();
        if (count > 0) m_LastCommandResult = m_Interface.GetDeviceInfo(0, first);
    }
    // No device at all is NotConnected; a failed description read returns the command's own code.
    if (count <= 0) return report("Cannot open camera connection", NotConnected);
    if (m_LastCommandResult != 0) return reportCommand("Cannot open camera connection, no device description");
    SettingsRegistry settings;
    if (settings.GetSelectedCamera(m_IsMainCamera).empty()) settings.SetSelectedCamera(first.SerialNumber, m_IsMainCamera);
    m_SelectedSerialNumber = count == 1 ? first.SerialNumber : settings.GetSelectedCamera(m_IsMainCamera);
    return 0;
}

// Steps 1 to 5, shared by the connect sequence and the raw open.
CCCDCamera::Result CCCDCamera::openSelected() {
    m_IsConnected = false;
    CloseCamera();
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_Interface.Initialize();
    }
    if (Result r = selectCamera()) return r;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.OpenCamera(m_SelectedSerialNumber);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot open camera connection");
    return 0;
}

CCCDCamera::Result CCCDCamera::put_Connected(bool connect) {
    if (!connect) {
        m_IsConnected = false;
        CloseCamera();
        return 0;
    }
    if (Result r = openSelected()) return r;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetDeviceDetails(m_DeviceDetails);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot get device details");
    m_ExposureSettings.ColumnsToRead = m_DeviceDetails.ArrayColumns;
    m_ExposureSettings.RowsToRead = m_DeviceDetails.ArrayRows;
    m_ExposureSettings.BinFactorX = 1;
    m_ExposureSettings.BinFactorY = 1;
    {
        const TYX_DeviceDetails_t details = m_DeviceDetails;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetAdvDefaultSettings(m_AdvDefaultSettings, details);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot get advanced default settings");
    {
        SettingsRegistry settings;
        m_AdvSettings = settings.GetAdvancedSettings(m_SelectedSerialNumber, m_IsMainCamera, m_AdvDefaultSettings);
    }
    {
        const TYX_AdvSettings_t copy = m_AdvSettings;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_SendAdvSettings(copy);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot set advanced settings");
    {
        const TYX_DeviceDetails_t details = m_DeviceDetails;
        // Only the enabled options are kept from this call; the settings it fills go to scratch
        // and are dropped, so m_AdvSettings stays as sent.
        TYX_AdvSettings_t scratch;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetCamDefaultAdvDetails(scratch, m_AdvEnabledOptions, details);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot get advanced settings from camera");

    // Not filled: a large sensor would touch every page for nothing.
    const std::size_t pixels = static_cast<std::size_t>(m_DeviceDetails.ArrayColumns > 0 ? m_DeviceDetails.ArrayColumns : 0) *
                               static_cast<std::size_t>(m_DeviceDetails.ArrayRows > 0 ? m_DeviceDetails.ArrayRows : 0);
    // Negative dimensions count as 0, and 0 pixels still allocates one element so the pointer is
    // non-null. Example: 4096 x 4096 gives 16,777,216 pixels, 32 MiB. A hook returning true skips
    // the allocation; the buffer freed by CloseCamera stays null and the connect fails with
    // NoMemory.
    if (allocationHook == nullptr || !allocationHook(pixels))
        m_ImageBuffer.reset(new (std::nothrow) std::uint16_t[pixels == 0 ? 1 : pixels]);
    if (!m_ImageBuffer) return report("Cannot allocate image buffer", NoMemory);
    m_ImageBufferPixels = pixels;
    // Connected only after every earlier step passed. The version read's status is not reported; a
    // failure stays in m_LastCommandResult, where needNoCommandFailure will refuse later
    // operations.
    m_IsConnected = true;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.GetVersionInfo(m_HardwareVersion, m_FirmwareVersion);
    }
    return 0;
}

// Open without details, settings or buffer; the version strings and frame size stay from any
// earlier full connect.
CCCDCamera::Result CCCDCamera::put_TYXOpen(bool open) {
    if (!open) return put_Connected(false);
    if (Result r = openSelected()) return r;
    m_IsConnected = true;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_IsMainCamera(bool* main) {
    *main = m_IsMainCamera;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_IsMainCamera(bool main) {
    if (m_IsConnected) return report("Already connected - Disconnect to change roles.", Connected);
    m_IsMainCamera = main;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_SelectCamera(std::string& serial) {
    serial = m_SelectedSerialNumber;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_SelectCamera(const std::string& serial) {
    // The selection is also stored for the role, so a later connect after restart finds it.
    if (m_IsConnected) return report("Already connected - Disconnect to change cameras.", Connected);
    m_SelectedSerialNumber = serial;
    SettingsRegistry settings;
    settings.SetSelectedCamera(serial, m_IsMainCamera);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_TYXSelectedDevice(std::string& serial) {
    serial = m_SelectedSerialNumber;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_TYXSelectedDevice(const std::string& serial) {
    // Sets the serial for this object only; nothing is stored.
    if (m_IsConnected)
        return report("Camera already connected.  Set Connected false before changing selected camera.", Connected);
    m_SelectedSerialNumber = serial;
    return 0;
}

// --- Lists ----------------------------------------------------------------------------------

namespace {

// Fills at most the 128 entries the caller's arrays hold, and empties the rest.
void fillList(const std::vector<CameraID>& list, std::string* serials, std::string* descriptions) {
    for (int i = 0; i < MAX_LISTED_CAMERAS; ++i) {
        const bool listed = static_cast<std::size_t>(i) < list.size();
        serials[i] = listed ? list[static_cast<std::size_t>(i)].SerialNumber : std::string();
        // Null descriptions leave only the serials written.
        if (descriptions != nullptr)
            descriptions[i] = listed ? list[static_cast<std::size_t>(i)].Description : std::string();
    }
}

}  // namespace

CCCDCamera::Result CCCDCamera::get_AvailableCameras(std::string* serials, std::string* descriptions, int& count) {
    std::vector<CameraID> list;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.ListDevices(list, count);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot list cameras");
    fillList(list, serials, descriptions);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_TYXSerialNumbers(std::string* serials, int& count) {
    std::vector<CameraID> list;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.ListDevices(list, count);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot get device list");
    fillList(list, serials, nullptr);
    return 0;
}

// The count is not checked; the result is always 0.
CCCDCamera::Result CCCDCamera::get_TYXDeviceCount(std::int16_t& count) {
    std::lock_guard<std::mutex> lock(csTYX);
    count = static_cast<std::int16_t>(m_Interface.CountDevices());
    return 0;
}

// --- Advanced settings ----------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::readAdvanced() {
    if (Result r = needConnected()) return r;
    SettingsRegistry settings;
    m_AdvSettings = settings.GetAdvancedSettings(m_SelectedSerialNumber, m_IsMainCamera, m_AdvDefaultSettings);
    return 0;
}

// Order: connection, then the camera's offer, then a read-modify-write of the stored settings,
// then the send. The store is written first, so a failed send leaves the change stored but not in
// the camera. Example: put_LEDEnabled(false) on a model offering the LED option stores
// LEDIndicatorOn false and sends the whole block.
template <class Change>
CCCDCamera::Result CCCDCamera::putAdvanced(bool offered, Change change) {
    if (Result r = needConnected()) return r;
    if (!offered) return report("Option not available on this model", NotSupported);
    {
        SettingsRegistry settings;
        m_AdvSettings = settings.GetAdvancedSettings(m_SelectedSerialNumber, m_IsMainCamera, m_AdvDefaultSettings);
        change(m_AdvSettings);
        settings.SetAdvancedSettings(m_SelectedSerialNumber, m_IsMainCamera, m_AdvSettings);
    }
    {
        const TYX_AdvSettings_t copy = m_AdvSettings;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_SendAdvSettings(copy);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot set advanced settings");
    return 0;
}

CCCDCamera::Result CCCDCamera::get_LEDEnabled(bool& on) {
    if (Result r = readAdvanced()) return r;
    on = m_AdvSettings.LEDIndicatorOn;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_LEDEnabled(bool on) {
    return putAdvanced(m_AdvEnabledOptions.LEDIndicatorOn, [on](TYX_AdvSettings_t& s) { s.LEDIndicatorOn = on; });
}

CCCDCamera::Result CCCDCamera::get_SoundEnabled(bool& on) {
    if (Result r = readAdvanced()) return r;
    on = m_AdvSettings.SoundOn;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_SoundEnabled(bool on) {
    return putAdvanced(m_AdvEnabledOptions.SoundOn, [on](TYX_AdvSettings_t& s) { s.SoundOn = on; });
}

CCCDCamera::Result CCCDCamera::get_ReadoutSpeed(ReadoutSpeed& speed) {
    if (Result r = readAdvanced()) return r;
    speed = m_AdvSettings.OptimizeReadoutSpeed ? ReadoutOptimized : ReadoutNormal;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_ReadoutSpeed(ReadoutSpeed speed) {
    // Any nonzero speed turns optimized readout on.
    return putAdvanced(m_AdvEnabledOptions.OptimizeReadoutSpeed,
                       [speed](TYX_AdvSettings_t& s) { s.OptimizeReadoutSpeed = speed != 0; });
}

CCCDCamera::Result CCCDCamera::get_FanMode(FanMode& mode) {
    if (Result r = readAdvanced()) return r;
    mode = m_AdvSettings.FanModeIndex;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_FanMode(FanMode mode) {
    return putAdvanced(m_AdvEnabledOptions.FanModeIndex, [mode](TYX_AdvSettings_t& s) { s.FanModeIndex = mode; });
}

// The retired FlushCycles and ShutterMode operations reject without touching the camera or the
// store.
CCCDCamera::Result CCCDCamera::get_FlushCycles(FlushCycles&) {
    return report("No longer support.  Use PreExposureFlush", NotSupported);
}

CCCDCamera::Result CCCDCamera::put_FlushCycles(FlushCycles) {
    return report("No longer support.  Use PreExposureFlush", NotSupported);
}

CCCDCamera::Result CCCDCamera::get_ShutterMode(ShutterMode&) {
    return report("No longer support.  Use ShutterPriority", NotSupported);
}

CCCDCamera::Result CCCDCamera::put_ShutterMode(ShutterMode) {
    return report("No longer support.  Use ShutterPriority", NotSupported);
}

CCCDCamera::Result CCCDCamera::get_CameraGain(CameraGain& gain) {
    if (Result r = readAdvanced()) return r;
    gain = static_cast<CameraGain>(m_AdvSettings.CameraGainIndex);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_CameraGain(CameraGain gain) {
    return putAdvanced(m_AdvEnabledOptions.CameraGainIndex, [gain](TYX_AdvSettings_t& s) { s.CameraGainIndex = gain; });
}

CCCDCamera::Result CCCDCamera::get_ShutterPriority(ShutterPriority& priority) {
    if (Result r = readAdvanced()) return r;
    // Models in the fixed set read 0 whatever is stored.
    const bool fixed = inModelSet(fixedShutterPriorityModels(), m_DeviceDetails.ModelDigits);
    priority = static_cast<ShutterPriority>(fixed ? 0 : m_AdvSettings.ShutterPriorityIndex);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_ShutterPriority(ShutterPriority priority) {
    return putAdvanced(m_AdvEnabledOptions.ShutterPriorityIndex,
                       [priority](TYX_AdvSettings_t& s) { s.ShutterPriorityIndex = priority; });
}

CCCDCamera::Result CCCDCamera::get_AntiBlooming(AntiBloom& level) {
    if (Result r = readAdvanced()) return r;
    level = static_cast<AntiBloom>(m_AdvSettings.AntiBloomingIndex);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_AntiBlooming(AntiBloom level) {
    return putAdvanced(m_AdvEnabledOptions.AntiBloomingIndex,
                       [level](TYX_AdvSettings_t& s) { s.AntiBloomingIndex = level; });
}

CCCDCamera::Result CCCDCamera::get_PreExposureFlush(PreExposureFlush& flush) {
    if (Result r = readAdvanced()) return r;
    flush = static_cast<PreExposureFlush>(m_AdvSettings.PreExposureFlushIndex);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_PreExposureFlush(PreExposureFlush flush) {
    return putAdvanced(m_AdvEnabledOptions.PreExposureFlushIndex,
                       [flush](TYX_AdvSettings_t& s) { s.PreExposureFlushIndex = flush; });
}

CCCDCamera::Result CCCDCamera::get_CanSetGain(bool* can) {
    if (Result r = needNoCommandFailure()) return r;
    *can = !inModelSet(fixedGainModels(), m_DeviceDetails.ModelDigits);
    return 0;
}

// --- Camera information ---------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::get_Name(std::string& name) {
    // No connection check: before any connect this is whatever the device details hold.
    name = m_DeviceDetails.ModelName.c_str();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_SerialNumber(std::string& serial) {
    if (Result r = needConnected()) return r;
    serial = m_DeviceDetails.SerialNumber.c_str();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_ModelNumber(std::string& model) {
    if (Result r = needConnected()) return r;
    model = m_DeviceDetails.ModelNumber.c_str();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_HasFilterWheel(bool* has) {
    if (Result r = needConnected()) return r;
    *has = m_DeviceDetails.HasFilter;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_PowerOfTwoBinning(bool* powerOfTwo) {
    // Same check as needConnected, with the text "Not connected".
    if (!m_IsConnected) return report("Not connected", NotConnected);
    *powerOfTwo = m_DeviceDetails.TwoTimesBinning;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_DriverInfo(std::string& text) {
    text = DRIVER_INFO;
    return 0;
}

// ask true fetches a fresh auto-zero descriptor; false reuses the kept one. The lock covers the
// whole step, logging included. Nothing is read when zero adjust is off, the pixel count is 0 or
// exceeds the over-scan array. Otherwise one row of count 16-bit pixels is read (count 10: 20
// bytes) and turned into the over-scan mean and the integer and real zero adjustments. Only a
// failed descriptor returns non-zero; a failed row read is logged and returns 0.
std::int32_t CCCDCamera::GetAutoZeroData(bool ask) {
    std::lock_guard<std::mutex> lock(csTYX);
    if (ask) {
        m_LastCommandResult = m_Interface.CMD_GetAutoZero(m_AutoZeroData);
        if (m_LastCommandResult != 0) return m_LastCommandResult;
    }
    const int count = m_AutoZeroData.PixelCount;
    if (!m_AutoZeroData.ZeroEnable || count == 0 || count > MAX_OVERSCAN_PIXELS) return 0;
    int rows = 0;
    m_LastCommandResult = m_Interface.ReadImageByRow(reinterpret_cast<std::uint8_t*>(m_OverscanPixels), 1, count,
                                                     count * 2, 2, rows);
    m_Interface.LogWrite(LOG_LEVEL_NORMAL, "AutoZero adjust pixels started.");
    if (m_LastCommandResult != 0) {
        m_Interface.LogWrite(LOG_LEVEL_NORMAL, "AutoZero analyze over-scan failed. Error Code: %x", m_LastCommandResult);
        return 0;
    }
    const TYX_AutoZeroData_t data = m_AutoZeroData;
    m_Interface.GetAutoZeroAdjustment(data, m_OverscanPixels, m_LastOverscanMean, m_ZeroAdjust, m_ZeroAdjustReal);
    m_Interface.LogWrite(LOG_LEVEL_NORMAL, "AutoZero analyze over-scan completed OK.");
    return 0;
}
