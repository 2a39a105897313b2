// Camera object, part three: the cooler, its set point and the temperatures, and guide pulses
// through the camera's relays. Each command takes the lock by itself.
#include <algorithm>
#include <cmath>

#include "CCCDCamera.h"
#include "TYXConstants.h"
#include "TYXException.h"

using namespace tyx;

namespace {

// Set point limits in degrees Celsius. put_SetCCDTemperature checks them before it asks the camera
// for anything.
constexpr double MAX_SET_POINT = 100.0;
constexpr double MIN_SET_POINT = -100.0;
constexpr std::int64_t MAX_PULSE_UNITS = 5000;  // 50 s either way, in 10 ms units
// Milliseconds per relay unit. Integer division truncates toward zero, so 125 ms becomes 12 units,
// -25 ms becomes -2, and any pulse under 10 ms in magnitude becomes 0.
constexpr std::int64_t MILLISECONDS_PER_UNIT = 10;

}  // namespace

// Shared by the temperature getters: one CMD_GetTemperature fills all four out-parameters. The
// lock covers only the command and is released before reportCommand runs. The code stays in
// m_LastCommandResult, so a failure here blocks later calls that check for a stored failure.
CCCDCamera::Result CCCDCamera::readTemperature(const char* failure, int& cooler, double& sensor, double& heatSink,
                                               std::uint16_t& power) {
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetTemperature(cooler, sensor, heatSink, power);
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand(failure);
}

CCCDCamera::Result CCCDCamera::get_CoolerOn(bool* on) {
    if (Result r = needNoCommandFailure()) return r;
    int cooler = 0;
    double sensor = 0, heatSink = 0;
    std::uint16_t power = 0;
    // Only the cooler flag is used from this read; the other values are discarded.
    if (Result r = readTemperature("Cannot Get Cooler State", cooler, sensor, heatSink, power)) return r;
    *on = cooler != 0;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_CoolerOn(bool on) {
    if (Result r = needNoCommandFailure()) return r;
    // The current set point is read first because CMD_SetTemperature takes the on/off flag and the
    // set point together, so toggling the cooler resends the same set point.
    double setPoint = 0;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetSetPoint(setPoint);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Current Temp Set Point");
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_SetTemperature(on, false, setPoint);
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand("Cannot Change Cooler State");
}

CCCDCamera::Result CCCDCamera::get_CCDTemperature(double* celsius) {
    if (Result r = needConnected()) return r;
    // Polling the temperature clears a stored failure, reporting it once.
    if (m_LastCommandResult != 0) {
        // The stored code is cleared before it is reported, so the next poll reads the sensor
        // again.
        const auto old = static_cast<std::uint32_t>(m_LastCommandResult);
        m_LastCommandResult = 0;
        return report("Camera Error", old);
    }
    int cooler = 0;
    double heatSink = 0;
    std::uint16_t power = 0;
    double sensor = 0;
    if (Result r = readTemperature("Cannot Get CCD Temperature", cooler, sensor, heatSink, power)) return r;
    *celsius = sensor;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_HeatSinkTemperature(double* celsius) {
    if (Result r = needNoCommandFailure()) return r;
    int cooler = 0;
    double sensor = 0, heatSink = 0;
    std::uint16_t power = 0;
    if (Result r = readTemperature("Cannot Get Ambient Temperature", cooler, sensor, heatSink, power)) return r;
    *celsius = heatSink;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_CoolerPower(double* power) {
    if (Result r = needNoCommandFailure()) return r;
    bool on = false;
    // get_CoolerOn does its own checks and read. When the cooler is off, 0 is reported without a
    // second read.
    if (Result r = get_CoolerOn(&on)) return r;
    if (!on) {
        *power = 0.0;
        return 0;
    }
    int cooler = 0;
    double sensor = 0, heatSink = 0;
    std::uint16_t raw = 0;
    if (Result r = readTemperature("Cannot Get CCD Temperature", cooler, sensor, heatSink, raw)) return r;
    *power = raw;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_SetCCDTemperature(double* celsius) {
    if (Result r = needNoCommandFailure()) return r;
    double setPoint = 0;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetSetPoint(setPoint);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Current CCD Temperature Set Point");
    *celsius = setPoint;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_SetCCDTemperature(double celsius) {
    if (Result r = needNoCommandFailure()) return r;
    // NaN is neither above nor below the range, and has no hundredths: refused with it.
    if (std::isnan(celsius) || celsius > MAX_SET_POINT || celsius < MIN_SET_POINT)
        return report("Temperature Out of Range", InvalidTemperature);
    bool on = false;
    // The cooler state is read so that changing the set point keeps the cooler on or off as it is.
    // That result is copied into m_LastCommandResult so reportCommand reports it.
    const Result state = get_CoolerOn(&on);
    m_LastCommandResult = static_cast<std::int32_t>(state);
    if (state != 0) return reportCommand("Cannot Get Current Cooler State");
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_SetTemperature(on, false, celsius);
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand("Cannot Change Cooler Temp");
}

// --- Guide pulses ---------------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::PulseGuide(GuideDirections direction, std::int64_t milliseconds) {
    // Only the connection is checked here; a stored failure is checked after the move is computed.
    if (Result r = needConnected()) return r;
    // Units and limits in 64 bits: narrowing first would wrap a huge pulse into the other direction.
    const std::int64_t units = std::clamp(milliseconds / MILLISECONDS_PER_UNIT, -MAX_PULSE_UNITS, MAX_PULSE_UNITS);
    std::int64_t x = 0;
    std::int64_t y = 0;
    // North and South set y, East and West set x, with South and West negated. Any other value
    // leaves both at 0.
    switch (direction) {
    case GuideNorth:
        y = units;
        break;
    case GuideSouth:
        y = -units;
        break;
    case GuideEast:
        x = units;
        break;
    case GuideWest:
        x = -units;
        break;
    }
    // A stored failure stops the pulse before any relay command.
    if (m_LastCommandResult != 0) return reportCommand("Camera Error");
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_IsRelayDone(done);
    }
    if (m_LastCommandResult != 0) return report("Cannot Get Relay Status", BadRelayStatus);
    // A zero move, or a pulse still running, aborts the relays first. A new pulse therefore
    // replaces a running one, and a zero move still goes on to activate (0, 0).
    if ((x == 0 && y == 0) || !done) {
        {
            std::lock_guard<std::mutex> lock(csTYX);
            m_LastCommandResult = m_Interface.CMD_AbortRelays();
        }
        if (m_LastCommandResult != 0) return report("Cannot Abort Relays", BadAbortRelays);
    }
    {
        std::lock_guard<std::mutex> lock(csTYX);
        // After the clamp both values lie within ±5000, so the cast to int keeps them unchanged.
        m_LastCommandResult = m_Interface.CMD_ActivateRelay(static_cast<int>(x), static_cast<int>(y));
    }
    if (m_LastCommandResult != 0) return report("Cannot Activate Relays", RelayError);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_IsPulseGuiding(bool* guiding) {
    if (Result r = needNoCommandFailure()) return r;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_IsRelayDone(done);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Guiding Status");
    *guiding = !done;
    return 0;
}
