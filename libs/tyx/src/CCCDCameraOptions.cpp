// Camera object, part five: the alternate shutter and timing modes of the camera's AltMode1 byte,
// the manual shutter, the shutter state, the PCB temperature, and values the library holds.
#include "CCCDCamera.h"
#include "TYXConstants.h"
#include "TYXException.h"

using namespace tyx;

namespace {

// These are bits of the AltMode1 byte. The open and close shutter values are sent alone, as
// commands.
constexpr std::uint8_t ALT_SHUTTER_STATUS_OUTPUT = 0x01;
constexpr std::uint8_t ALT_MANUAL_SHUTTER_MODE = 0x02;
constexpr std::uint8_t ALT_HOST_TIMED_EXPOSURE = 0x04;
constexpr std::uint8_t ALT_OPEN_SHUTTER = 0x10;
constexpr std::uint8_t ALT_CLOSE_SHUTTER = 0x20;
// The shutter state is the low three bits of the raw reply.
constexpr std::uint8_t SHUTTER_STATE_MASK = 0x07;

}  // namespace

CCCDCamera::Result CCCDCamera::readAltMode(std::uint8_t& mode) {
    {
        std::lock_guard<std::mutex> lock(csTYX);
        // The result is stored in m_LastCommandResult, so a failure here is seen by later
        // stored-failure checks; writeAltMode does the same.
        m_LastCommandResult = m_Interface.CMD_GetAltMode1(mode);
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand("Cannot get AltMode1");
}

CCCDCamera::Result CCCDCamera::writeAltMode(std::uint8_t mode) {
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_SetAltMode1(mode);
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand("Cannot set AltMode1");
}

// A read-modify-write keeps the other bits: mode 0x05 with 0x04 cleared writes 0x01. The read and
// the write each take the lock separately.
CCCDCamera::Result CCCDCamera::changeAltModeBit(std::uint8_t mask, bool on) {
    std::uint8_t mode = 0;
    if (Result r = readAltMode(mode)) return r;
    return writeAltMode(static_cast<std::uint8_t>(on ? (mode | mask) : (mode & ~mask)));
}

CCCDCamera::Result CCCDCamera::put_EnableShutterStatusOutput(bool on) {
    if (Result r = needConnected()) return r;
    return changeAltModeBit(ALT_SHUTTER_STATUS_OUTPUT, on);
}

CCCDCamera::Result CCCDCamera::get_EnableShutterStatusOutput(bool* on) {
    if (Result r = needConnected()) return r;
    std::uint8_t mode = 0;
    if (Result r = readAltMode(mode)) return r;
    *on = (mode & ALT_SHUTTER_STATUS_OUTPUT) != 0;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_ManualShutterMode(bool on) {
    if (Result r = needConnected()) return r;
    // Only setting manual mode needs a shutter; reading it does not.
    if (!m_DeviceDetails.HasShutter) return report("No Shutter Installed", NotSupported);
    return changeAltModeBit(ALT_MANUAL_SHUTTER_MODE, on);
}

CCCDCamera::Result CCCDCamera::get_ManualShutterMode(bool* on) {
    if (Result r = needConnected()) return r;
    std::uint8_t mode = 0;
    if (Result r = readAltMode(mode)) return r;
    *on = (mode & ALT_MANUAL_SHUTTER_MODE) != 0;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_ManualShutterOpen(bool open) {
    if (Result r = needConnected()) return r;
    if (!m_DeviceDetails.HasShutter) return report("No Shutter Installed", NotSupported);
    // The command byte alone: the other bits go out as 0.
    return writeAltMode(open ? ALT_OPEN_SHUTTER : ALT_CLOSE_SHUTTER);
}

CCCDCamera::Result CCCDCamera::put_HostTimedExposure(bool on) {
    if (Result r = needConnected()) return r;
    // Models whose ModelDigits fall in the excluded set are refused before the byte is read.
    if (inModelSet(hostTimedExcludedModels(), m_DeviceDetails.ModelDigits))
        return report("Feature not available on the currect camera model", NotSupported);
    return changeAltModeBit(ALT_HOST_TIMED_EXPOSURE, on);
}

CCCDCamera::Result CCCDCamera::get_ShutterState(ShutterStateEnum* state) {
    if (Result r = needConnected()) return r;
    int raw = 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        result = m_Interface.CMD_GetShutterState(raw);
    }
    // The failure is reported as Unrecoverable and is not stored in m_LastCommandResult.
    if (result != 0) return report("Get Shutter State failed.", Unrecoverable);
    *state = static_cast<ShutterStateEnum>(raw & SHUTTER_STATE_MASK);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_PCBTemperature(double* celsius) {
    if (Result r = needConnected()) return r;
    // A stored failure is reported once, with its own code, and then cleared, so the next call
    // goes on to the query.
    if (m_LastCommandResult != 0) {
        const auto old = static_cast<std::uint32_t>(m_LastCommandResult);
        m_LastCommandResult = 0;
        return report("Camera Error", old);
    }
    if (!m_DeviceDetails.HasGetTemperatureEx) {
        // NotSupported is also stored, so the next call here reports it as a Camera Error and
        // clears it, and the call after that reaches this check again.
        m_LastCommandResult = static_cast<std::int32_t>(NotSupported);
        return report("Cannot Get PCB Temperature", NotSupported);
    }
    int cooler = 0;
    double sensor = 0, heatSink = 0, pcb = 0;
    std::uint16_t power = 0;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        // Only the PCB reading is returned; the cooler, sensor, heat-sink and power values are
        // discarded.
        m_LastCommandResult = m_Interface.CMD_GetTemperatureEx(cooler, sensor, heatSink, power, pcb, false);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get PCB Temperature");
    *celsius = pcb;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_MinExposureTime(double* seconds) {
    if (Result r = needConnected()) return r;
    *seconds = m_Interface.CCDSpecs.MinExp;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_MaxExposureTime(double* seconds) {
    if (Result r = needConnected()) return r;
    *seconds = m_Interface.CCDSpecs.MaxExp;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_LastOverscanMean(std::uint16_t* mean) {
    if (Result r = needConnected()) return r;
    *mean = m_LastOverscanMean;
    return 0;
}
