// Motion and clock of the simulated mount.
#include "mountsim/model.h"

#include <chrono>
#include <cmath>

namespace mountsim {

namespace {
constexpr double SIDEREAL_DEGREES_PER_SECOND = 0.004178;

double wrapHours(double h) {
    double r = std::fmod(h, 24.0);
    return r < 0 ? r + 24.0 : r;
}

// Moves `value` toward `target` by at most `step`; true when it arrived.
bool approach(double& value, double target, double step) {
    const double gap = target - value;
    // A gap no bigger than the step snaps to the target, so there is no overshoot. For example,
    // value 0, target 2.5 and step 1 give 1, then 2, then 2.5 with true.
    if (std::fabs(gap) <= step) {
        value = target;
        return true;
    }
    value += gap > 0 ? step : -step;
    return false;
}

double hostUtc() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

// 'C' is sixteen times the sidereal step and 'M' a fixed half degree per second. Any other rate
// letter falls back to the slew speed.
double MountModel::rateDegreesPerSecond() const {
    switch (rate) {
        case 'G':
            return SIDEREAL_DEGREES_PER_SECOND;
        case 'C':
            return 16 * SIDEREAL_DEGREES_PER_SECOND;
        case 'M':
            return 0.5;
        default:
            return slewSpeed;
    }
}

void MountModel::advance(std::chrono::steady_clock::time_point now) {
    // The first call only records the time, so the first real update measures from here rather
    // than from the clock's epoch.
    if (!started_) {
        started_ = true;
        last_ = now;
        return;
    }
    const double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    // A zero or backward time step is ignored, but last_ is still renewed.
    if (dt <= 0) return;
    // An Alt/Az slew takes priority and returns early, so no RA/Dec slew or manual move runs
    // during it.
    if (slewing && altAzSlew) {
        const double step = slewSpeed * dt;
        const bool azDone = approach(az, targetAz, step);
        const bool altDone = approach(alt, targetAlt, step);
        if (azDone && altDone) {
            slewing = false;
            altAzSlew = false;
        }
        return;
    }
    if (slewing) {
        const double step = slewSpeed * dt;
        // Right ascension moves the short way round, in hours.
        double gap = std::fmod(targetRa - ra + 36.0, 24.0) - 12.0;
        double raNow = 0;
        // Step degrees become step/15 hours. For example, ra 23 and target 1 give fmod(14, 24) -
        // 12 = 2, so RA rises 2 hours across 0 instead of falling 22.
        const bool raDone = approach(raNow, gap, step / 15.0);
        ra = wrapHours(ra + raNow);
        const bool decDone = approach(dec, targetDec, step);
        if (raDone && decDone) {
            // On arrival RA is set exactly to the target, which removes any rounding left by the
            // wrapped steps.
            ra = targetRa;
            slewing = false;
            // A slew that was started as a park ends parked with tracking off.
            if (parking) {
                parking = false;
                parked = true;
                tracking = false;
            }
        }
        return;
    }
    const double move = rateDegreesPerSecond() * dt;
    // Dec is clamped to ±90, while RA wraps; both use the rate chosen by rateDegreesPerSecond.
    if (moving[static_cast<int>(Direction::North)]) dec = std::fmin(90.0, dec + move);
    if (moving[static_cast<int>(Direction::South)]) dec = std::fmax(-90.0, dec - move);
    // Right ascension grows toward the east.
    if (moving[static_cast<int>(Direction::East)]) ra = wrapHours(ra + move / 15.0);
    if (moving[static_cast<int>(Direction::West)]) ra = wrapHours(ra - move / 15.0);
}

// Only the RA target is wrapped, and starting any slew clears the parked flag.
void MountModel::startSlew(double newRa, double newDec) {
    targetRa = wrapHours(newRa);
    targetDec = newDec;
    slewing = true;
    altAzSlew = false;
    parked = false;
}

// Tracking and parked are left as they are; only slews, parking and manual moves stop.
void MountModel::stopAll() {
    slewing = false;
    altAzSlew = false;
    parking = false;
    moving.fill(false);
}

double MountModel::localTime() const {
    // clockSkew moves the host UTC clock, and utcOffset in hours turns it into local seconds.
    return hostUtc() + clockSkew - utcOffset * 3600.0;
}

double MountModel::siderealTime() const {
    // Adding the offset back gives the skewed UTC. That is turned into days from a fixed origin,
    // run through a linear sidereal formula, shifted by longitude/15 hours, and wrapped into
    // 0..24.
    const double utc = localTime() + utcOffset * 3600.0;
    const double days = utc / 86400.0 + 2440587.5 - 2451545.0;
    const double gmst = 18.697374558 + 24.06570982441908 * days;
    const double lst = std::fmod(gmst - longitude / 15.0, 24.0);
    return lst < 0 ? lst + 24.0 : lst;
}

void MountModel::setLocalTime(double localSeconds) {
    // The skew is chosen so that localTime() returns exactly localSeconds at this moment, and then
    // advances with the host clock.
    clockSkew = localSeconds + utcOffset * 3600.0 - hostUtc();
}

}  // namespace mountsim
