// Camera object, part two: camera state, the exposure start with its checks, abort, the image
// download into the object's buffer and its zero-adjusted copy, the last-exposure getters, and
// the sub-frame, binning and sensor properties.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CCCDCamera.h"
#include "Clock.h"
#include "TYXConstants.h"
#include "TYXException.h"

using namespace tyx;

namespace {

// Device state codes: 1 to 3 all read as waiting. Any code outside 0 to 6, including negatives,
// reads as idle.
CCCDCamera::CameraState mapState(int state) {
    switch (state) {
    case 0:
        return CCCDCamera::CameraStateError;
    case 1:
    case 2:
    case 3:
        return CCCDCamera::CameraStateWaiting;
    case 4:
        return CCCDCamera::CameraStateDownload;
    case 5:
        return CCCDCamera::CameraStateReading;
    case 6:
        return CCCDCamera::CameraStateExposing;
    default:
        return CCCDCamera::CameraStateIdle;
    }
}

}  // namespace

// --- State ----------------------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::get_CameraState(CameraState* state) {
    if (Result r = needNoCommandFailure()) return r;
    int camera = 0;
    bool shutter = false, wheel = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetDeviceState(camera, shutter, wheel);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Camera State");
    *state = mapState(camera);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_ImageReady(bool* ready) {
    // Before any exposure, ready is false even when a failure is stored; the stored failure is
    // checked only after that.
    if (Result r = needConnected()) return r;
    if (!m_ExposureTaken) {
        *ready = false;
        return 0;
    }
    if (m_LastCommandResult != 0) return reportCommand("Camera Error");
    int camera = 0;
    bool shutter = false, wheel = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetDeviceState(camera, shutter, wheel);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Camera State");
    // A trigger timeout is reported as an error rather than as not ready. Ready means the device
    // is idle.
    if (camera == CAMERA_STATE_TRIGGER_TIMEOUT) return report("Trigger Timeout", TriggerTimeout);
    *ready = camera == CAMERA_STATE_IDLE;
    return 0;
}

// --- Exposure -------------------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::checkRequest(double duration, const RequestTexts& texts) {
    // Checks the pending sub-frame, binning and duration against the cached device details.
    // Example: offset 100, 500 columns, bin 2 gives (100 + 500) × 2 = 1200, which must not exceed
    // ArrayColumns.
    const TYX_ExposureSettings_t& e = m_ExposureSettings;
    // In 64 bits, and with the start counted: a negative start or a wrapping sum is no sub-frame.
    const std::int64_t lastColumn = (static_cast<std::int64_t>(e.ColumnOffset) + e.ColumnsToRead) * e.BinFactorX;
    if (e.ColumnOffset < 0 || lastColumn > m_DeviceDetails.ArrayColumns) return report(texts.width, BadRowSize);
    const std::int64_t lastRow = (static_cast<std::int64_t>(e.RowOffset) + e.RowsToRead) * e.BinFactorY;
    if (e.RowOffset < 0 || lastRow > m_DeviceDetails.ArrayRows) return report(texts.height, BadColumnSize);
    if (e.BinFactorX > m_DeviceDetails.MaxHBinning || e.BinFactorY > m_DeviceDetails.MaxVBinning)
        return report("Invalid Binning Mode", InvalidBinningMode);
    // 1×2 binning passes without AsymBin only when the caller allows it; StartExposure passes
    // true.
    const bool oneByTwo = texts.oneByTwoAllowed && e.BinFactorX == 1 && e.BinFactorY == 2;
    if (e.BinFactorX != e.BinFactorY && !m_DeviceDetails.AsymBin && !oneByTwo)
        return report(texts.asymmetric, AsymBinningNotSupported);
    const TYX_CCDSpecs_t& specs = m_Interface.CCDSpecs;
    // NaN compares false with both bounds, so it is refused on its own.
    if (std::isnan(duration) || (duration != 0.0 && (duration < specs.MinExp || duration > specs.MaxExp)))
        return report("Invalid Exposure Duration", BadExposure);
    return 0;
}

CCCDCamera::Result CCCDCamera::StartExposure(double duration, bool light) {
    if (Result r = needNoCommandFailure()) return r;
    if (Result r = checkRequest(duration, {"Invalid Row Size", "Invalid Column Size", "Asymmetric Binning Not Allowed", true}))
        return r;
    const TYX_ExposureSettings_t& e = m_ExposureSettings;

    // The size is fixed at the start, so later NumX/NumY changes do not alter the pending
    // download.
    m_ImageWidth = e.ColumnsToRead;
    m_ImageHeight = e.RowsToRead;
    // Without a shutter, OpenShutter is always set, even for dark frames.
    m_ExposureSettings.OpenShutter = light || !m_DeviceDetails.HasShutter;
    m_ExposureSettings.ExtTriggerOutput = false;
    m_ExposureSettings.StrobeShutterOutput = false;
    m_ExposureSettings.ExpRepeatCount = 0;
    m_ExposureSettings.ProbeForImplemented = false;
    m_LastExposureDuration = duration;
    if (m_DeviceDetails.HasStartExposureEx) {
        double whole = 0.0;
        // Splits the duration into hundredths and a remainder. Example: 1.23456 s gives 123.456,
        // so whole is 123 and fraction is about 0.456. Duration becomes 123 and DurationUSec
        // becomes int(45.6 + 0.5) = 46.
        const double fraction = std::modf(duration * 100.0, &whole);
        m_ExposureSettings.Duration = static_cast<std::int32_t>(whole + 0.5);
        m_ExposureSettings.DurationUSec = static_cast<std::uint8_t>(static_cast<int>(fraction * 100.0 + 0.5));
        const TYX_ExposureSettings_t copy = m_ExposureSettings;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_StartExposureEx(copy);
    } else {
        // Rounds to the nearest hundredth: 1.234 s gives 123.4 + 0.5 = 123.9, which becomes 123.
        m_ExposureSettings.Duration = static_cast<std::int32_t>(duration * 100.0 + 0.5);
        m_ExposureSettings.DurationUSec = 0;
        const TYX_ExposureSettings_t copy = m_ExposureSettings;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_StartExposure(copy);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Start Exposure");
    // Taken only after the command succeeds. get_LastExposureStartTime reads it as microseconds.
    m_ExposureStartTime = tyx::clock().wallMicros();
    // Marks a download as due and drops any earlier image, so no old frame is returned for this
    // exposure.
    m_DownloadPending = true;
    m_ExposureTaken = true;
    m_ImageInBuffer = false;
    return 0;
}

CCCDCamera::Result CCCDCamera::AbortExposure() {
    if (Result r = needNoCommandFailure()) return r;
    // The flags are cleared before the command, so the earlier image is gone even if the abort
    // fails.
    m_DownloadPending = false;
    m_ImageInBuffer = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_AbortExposure();
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Abort Exposure");
    return 0;
}

CCCDCamera::Result CCCDCamera::StopExposure() {
    return report("Not Supported", NotSupported);
}

CCCDCamera::Result CCCDCamera::get_ImageArraySize(int& x, int& y, int& elementSize) {
    if (Result r = needConnected()) return r;
    if (!m_ExposureTaken) return report("No Exposure Taken", NoImageAvailable);
    // The size is reported while the download is still pending, before any pixels are fetched.
    if (!m_DownloadPending && !m_ImageInBuffer) return report("No Image Available", NoImageAvailable);
    x = m_ImageWidth;
    y = m_ImageHeight;
    // Each element is 2 bytes.
    elementSize = 2;
    return 0;
}

// --- Download -------------------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::FillImageBuffer(bool requestTransfer) {
    // Does its own connection check. When nothing is pending it returns 0 and leaves
    // m_ImageInBuffer as it is.
    if (!m_IsConnected || !m_ImageBuffer) return report("Not connected", NotConnected);
    if (!m_DownloadPending) return 0;
    {
        std::unique_lock<std::mutex> lock(csTYX);
        // Cleared first, so a failed transfer is not retried: the next call returns 0 and
        // copyImage finds no image.
        m_DownloadPending = false;
        // The product is taken in 64 bits, so large dimensions cannot wrap before the comparison.
        const std::int64_t pixels = static_cast<std::int64_t>(m_ImageWidth) * m_ImageHeight;
        // An image larger than the buffer (a smaller camera connected since the start) is refused.
        if (m_ImageWidth <= 0 || m_ImageHeight <= 0 || pixels > static_cast<std::int64_t>(m_ImageBufferPixels)) {
            lock.unlock();
            return report("Image transfer error", InvalidImageParameter);
        }
        if (requestTransfer) {
            m_LastCommandResult = m_Interface.CMD_TransferImage();
            if (m_LastCommandResult != 0) {
                lock.unlock();
                return reportCommand("Image transfer error");
            }
        }
        // Blocks land straight in the buffer, whole rows at a time.
        for (int done = 0; done < m_ImageHeight;) {
            int rows = 0;
            std::uint16_t* at = m_ImageBuffer.get() + static_cast<std::size_t>(done) * m_ImageWidth;
            m_LastCommandResult = m_Interface.ReadImageByRow(reinterpret_cast<std::uint8_t*>(at), m_ImageHeight - done,
                                                             m_ImageWidth, m_ImageWidth * 2, 2, rows);
            if (m_LastCommandResult != 0) {
                lock.unlock();
                return reportCommand("Image transfer error");
            }
            done += rows;
        }
    }
    // Runs after the lock is released; its zero data feeds the hot pixel remap and the adjustments
    // used when copying.
    m_LastCommandResult = GetAutoZeroData(requestTransfer);
    if (m_LastCommandResult != 0) return reportCommand("Auto zero get data error");
    // A copy of the settings is made with the dimensions fixed at the start, since NumX/NumY may
    // have changed since then.
    TYX_ExposureSettings_t settings = m_ExposureSettings;
    settings.ColumnsToRead = m_ImageWidth;
    settings.RowsToRead = m_ImageHeight;
    m_Interface.HotPixelRemap(reinterpret_cast<std::uint8_t*>(m_ImageBuffer.get()), 0, settings, m_DeviceDetails,
                              m_AutoZeroData.ZeroLevel);
    m_ImageInBuffer = true;
    return 0;
}

// Shared by both get_ImageArray overloads; the member pointer selects which zero adjustment is
// applied. The download result is ignored, and availability is judged by m_ImageInBuffer alone.
template <class T, class Adjust>
CCCDCamera::Result CCCDCamera::copyImage(T* image, Adjust CCCDCamera::*adjust) {
    if (Result r = needConnected()) return r;
    (void)FillImageBuffer(true);
    if (!m_ImageInBuffer) return report("No Image Available", NoImageAvailable);
    // The adjustment the download just computed.
    m_LastCommandResult = m_Interface.AdjustZero(m_ImageBuffer.get(), image, m_ImageWidth, m_ImageHeight,
                                                 this->*adjust, m_AutoZeroData.ZeroEnable);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_ImageArray(unsigned short* image) {
    return copyImage(image, &CCCDCamera::m_ZeroAdjust);
}

CCCDCamera::Result CCCDCamera::get_ImageArray(double* image) {
    return copyImage(image, &CCCDCamera::m_ZeroAdjustReal);
}

CCCDCamera::Result CCCDCamera::get_LastExposureDuration(double* seconds) {
    if (Result r = needNoCommandFailure()) return r;
    if (!m_ExposureTaken) return report("No Exposure Taken", NoExposure);
    *seconds = m_LastExposureDuration;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_LastExposureStartTime(std::string& text) {
    if (Result r = needConnected()) return r;
    if (!m_ExposureTaken) return report("No Exposure Taken", NoExposure);
    // Splits microseconds into seconds and remainder, moving a negative remainder into range.
    // Example: -1500000 gives -1 and -500000, then 500000 and -2.
    std::time_t seconds = static_cast<std::time_t>(m_ExposureStartTime / 1000000);
    std::int64_t micros = m_ExposureStartTime % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[96];
    // ISO 8601 UTC with milliseconds: a remainder of 123456 µs prints as "123".
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros / 1000));
    // The text is capped at 31 characters.
    text.assign(buffer, strnlen(buffer, 31));
    return 0;
}

// --- Sub-frame and binning ------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::get_NumX(long* v) {
    *v = m_ExposureSettings.ColumnsToRead;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_NumX(long v) {
    // Sub-frame setters store values unchecked; checkRequest validates them only at StartExposure.
    m_ExposureSettings.ColumnsToRead = static_cast<std::int32_t>(v);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_NumY(long* v) {
    *v = m_ExposureSettings.RowsToRead;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_NumY(long v) {
    m_ExposureSettings.RowsToRead = static_cast<std::int32_t>(v);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_StartX(long* v) {
    *v = m_ExposureSettings.ColumnOffset;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_StartX(long v) {
    m_ExposureSettings.ColumnOffset = static_cast<std::int32_t>(v);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_StartY(long* v) {
    *v = m_ExposureSettings.RowOffset;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_StartY(long v) {
    m_ExposureSettings.RowOffset = static_cast<std::int32_t>(v);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_BinX(short* v) {
    *v = static_cast<short>(m_ExposureSettings.BinFactorX);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_BinY(short* v) {
    *v = static_cast<short>(m_ExposureSettings.BinFactorY);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_BinX(short bin) {
    // Rejects zero, negatives and anything above the device maximum.
    if (bin <= 0 || bin > static_cast<short>(m_DeviceDetails.MaxHBinning)) return report("Invalid Bin Size", BadBinSize);
    m_ExposureSettings.BinFactorX = bin;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_BinY(short bin) {
    if (bin <= 0 || bin > static_cast<short>(m_DeviceDetails.MaxVBinning)) return report("Invalid Bin Size", BadBinSize);
    m_ExposureSettings.BinFactorY = bin;
    return 0;
}

// --- Cached sensor properties ---------------------------------------------------------------

CCCDCamera::Result CCCDCamera::get_CameraXSize(long* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.ArrayColumns;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CameraYSize(long* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.ArrayRows;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_MaxBinX(short* v) {
    if (Result r = needConnected()) return r;
    *v = static_cast<short>(m_DeviceDetails.MaxHBinning);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_MaxBinY(short* v) {
    if (Result r = needConnected()) return r;
    *v = static_cast<short>(m_DeviceDetails.AsymBin ? m_DeviceDetails.MaxVBinning : m_DeviceDetails.MaxHBinning);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_PixelSizeX(double* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.XAspect / 100.0;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_PixelSizeY(double* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.YAspect / 100.0;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CanAsymmetricBin(bool* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.AsymBin;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CanPulseGuide(bool* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.HasRelays;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CanSetCCDTemperature(bool* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.HasTempReg;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CanGetCoolerPower(bool* v) {
    if (Result r = needConnected()) return r;
    *v = true;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_HasShutter(bool* v) {
    if (Result r = needConnected()) return r;
    *v = m_DeviceDetails.HasShutter;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_MaxADU(long* v) {
    if (Result r = needNoCommandFailure()) return r;
    *v = m_Interface.CCDSpecs.MaxADU;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_FullWellCapacity(double* v) {
    if (Result r = needNoCommandFailure()) return r;
    *v = m_Interface.CCDSpecs.FullWell;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_ElectronsPerADU(double* v) {
    if (Result r = needNoCommandFailure()) return r;
    // The low gain figure is used only when the gain option is enabled and index 1 is selected;
    // otherwise the high figure is used.
    const bool low = m_AdvEnabledOptions.CameraGainIndex && m_AdvSettings.CameraGainIndex == 1;
    *v = low ? m_Interface.CCDSpecs.EADULow : m_Interface.CCDSpecs.EADUHigh;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CanAbortExposure(bool* v) {
    if (Result r = needNoCommandFailure()) return r;
    bool can = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_CanAbortExposure(can);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Can Abort");
    *v = can;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CanStopExposure(bool* v) {
    if (Result r = needNoCommandFailure()) return r;
    bool can = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_CanStopExposure(can);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Can Stop");
    *v = can;
    return 0;
}
