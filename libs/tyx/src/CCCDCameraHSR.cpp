// Camera object, part four: the high-speed-readout exposure with its download, the HSR mode, the
// flush that runs the current request and waits (bounded) for the camera, and the hardware
// trigger commands.
#include <cmath>

#include "CCCDCamera.h"
#include "Clock.h"
#include "TYXConstants.h"
#include "TYXException.h"

using namespace tyx;

namespace {

constexpr int kTriggerRefused = 340000;
// How long a flush waits beyond the request's own exposure time before it gives up.
constexpr std::int64_t FLUSH_GRACE_MICROS = 120LL * 1000000;
// The flush pauses 0.1 s between camera-state queries.
constexpr std::int64_t FLUSH_POLL_MICROS = 100000;

}  // namespace

CCCDCamera::Result CCCDCamera::HSRImage(double duration, unsigned short* image) {
    if (Result r = needNoCommandFailure()) return r;
    if (!m_DeviceDetails.HasHSRExposure) return report("Not Supported On This Model", NotSupported);
    if (Result r = checkRequest(duration, {"Invalid Column Size", "Invalid Row Size", "Asymetric Binning Not Allowed", false}))
        return r;
    // The image size follows the requested read region.
    m_ImageWidth = m_ExposureSettings.ColumnsToRead;
    m_ImageHeight = m_ExposureSettings.RowsToRead;
    // Every HSR exposure forces these fields, whatever an earlier request set, and they stay set
    // in m_ExposureSettings afterwards.
    m_ExposureSettings.OpenShutter = true;
    m_ExposureSettings.ExtTriggerOutput = false;
    m_ExposureSettings.StrobeShutterOutput = false;
    m_ExposureSettings.ProbeForImplemented = false;
    m_ExposureSettings.ExpRepeatCount = 0;
    m_LastExposureDuration = duration;
    double whole = 0.0;
    // The duration in seconds splits into whole 10 ms units and a rounded remainder in 100 us
    // units. For example, 0.0125 s gives 1.25, so Duration is 1 and DurationUSec is 25, which is
    // 10 ms plus 2.5 ms.
    const double fraction = std::modf(duration * 100.0, &whole);
    m_ExposureSettings.Duration = static_cast<std::int32_t>(whole);
    m_ExposureSettings.DurationUSec = static_cast<std::uint8_t>(static_cast<int>(fraction * 100.0 + 0.5));
    {
        // The request is copied before the lock is taken, and the command gets the copy.
        const TYX_ExposureSettings_t copy = m_ExposureSettings;
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_HSRExposure(copy, m_AutoZeroData);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Start HSR Exposure");
    m_ExposureStartTime = tyx::clock().wallMicros();
    m_DownloadPending = true;
    m_ExposureTaken = true;
    // m_ImageInBuffer is cleared before the fill, so only an image from this fill can pass the
    // check below; the fill's own result is not used.
    m_ImageInBuffer = false;
    (void)FillImageBuffer(false);
    if (!m_ImageInBuffer) return report("No Image Available", NoImageAvailable);
    // The zero adjustment's result goes into m_LastCommandResult, where the next stored-failure
    // check sees it; this call still returns 0.
    m_LastCommandResult = m_Interface.AdjustZero(m_ImageBuffer.get(), image, m_ImageWidth, m_ImageHeight, m_ZeroAdjust,
                                                 m_AutoZeroData.ZeroEnable);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_HSRMode(bool on) {
    if (Result r = needConnected()) return r;
    if (!m_DeviceDetails.HasHSRExposure) return report("Not Supported On This Model", NotSupported);
    std::lock_guard<std::mutex> lock(csTYX);
    (void)m_Interface.CMD_SetHSRMode(on);
    return 0;
}

CCCDCamera::Result CCCDCamera::Flush() {
    if (Result r = needConnected()) return r;
    {
        const TYX_ExposureSettings_t copy = m_ExposureSettings;
        std::lock_guard<std::mutex> lock(csTYX);
        // The flush runs the current request as an exposure, using the extended command when the
        // camera supports it.
        m_LastCommandResult = m_DeviceDetails.HasStartExposureEx ? m_Interface.CMD_StartExposureEx(copy)
                                                                 : m_Interface.CMD_StartExposure(copy);
    }
    if (m_LastCommandResult != 0) return reportCommand("Error Flushing Camera");
    // Bounded: the request's own exposure time and a grace period; a query between pauses.
    const std::int64_t exposure = static_cast<std::int64_t>(m_ExposureSettings.Duration) * 10000 +
                                  static_cast<std::int64_t>(m_ExposureSettings.DurationUSec) * 100;
    // For example, Duration 150 and DurationUSec 5 give 1,500,500 us; adding the grace period ends
    // the wait at most about 121.5 s after the start.
    const std::int64_t deadline = tyx::clock().steadyMicros() + exposure + FLUSH_GRACE_MICROS;
    for (;;) {
        CameraState state = CameraStateIdle;
        // A failed query ends the wait with its own report; it would only fail again.
        if (Result r = get_CameraState(&state)) return r;
        // Both idle and error end the flush as a success.
        if (state == CameraStateIdle || state == CameraStateError) return 0;
        // Past the deadline the flush fails as Unrecoverable, and m_LastCommandResult is left as
        // it was.
        if (tyx::clock().steadyMicros() >= deadline) return report("Error Flushing Camera", Unrecoverable);
        tyx::clock().sleepMicros(FLUSH_POLL_MICROS);
    }
}

CCCDCamera::Result CCCDCamera::trigger(std::uint8_t mode, std::uint8_t polarity, const char* refused,
                                       const char* failed) {
    if (Result r = needConnected()) return r;
    if (!m_DeviceDetails.HasBasicHWTrigger) return report("Not Supported On This Model", NotSupported);
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        // The result stays local, so the stored command failure is neither checked nor changed.
        result = m_Interface.CMD_ExtTrigMode(mode, polarity);
    }
    if (result == 0) return 0;
    // Only this one result code maps to NotSupported, and only for callers that pass refused text;
    // every other failure is Unrecoverable.
    if (result == kTriggerRefused && refused != nullptr) return report(refused, NotSupported);
    return report(failed, Unrecoverable);
}

CCCDCamera::Result CCCDCamera::EnableTriggerMode(TriggerModeEnum mode, TriggerPolarityEnum polarity) {
    return trigger(static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(polarity), "Not Supported On This Model",
                   "Enable Trigger Mode failed.");
}

CCCDCamera::Result CCCDCamera::TerminatePendingTrigger() {
    // End and cancel pass polarity 0 and no refused text, so the refused code also comes out as
    // Unrecoverable with their own message.
    return trigger(TRIGGER_MODE_END, 0, nullptr, "Terminate Pending Trigger failed.");
}

CCCDCamera::Result CCCDCamera::CancelTriggerMode() {
    return trigger(TRIGGER_MODE_CANCEL, 0, nullptr, "Cancel External Trigger Mode failed.");
}
