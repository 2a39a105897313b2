// The SkySensor2000PC as the simulator plays it: the generic LX200 with its three-part date
// answer, and slews to a horizontal point (":Sz", ":Sa", ":MS#") after which the mount holds
// that point while the sky turns.
#include <cmath>
#include <string>

#include "mountsim/lx200_text.h"
#include "mountsim/profiles.h"

namespace mountsim {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;
// Julian dates of the Unix epoch and of J2000.
constexpr double UNIX_EPOCH_JD = 2440587.5;
constexpr double J2000_JD = 2451545.0;

const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

double wrap(double v, double turn) {
    // Wraps into [0, turn). For example, wrap(-30, 360) = 330.
    double r = std::fmod(v, turn);
    return r < 0 ? r + turn : r;
}

// Local mean sidereal time in hours at the model's clock and site (longitude west positive).
double localSiderealHours(const MountModel& m) {
    const double utc = m.localTime() + m.utcOffset * 3600.0;
    // Seconds since the Unix epoch, converted to days and then to a Julian date.
    const double jd = utc / 86400.0 + UNIX_EPOCH_JD;
    // Greenwich mean sidereal time in degrees, linear in days from J2000.
    const double gmst = 280.46061837 + 360.98564736629 * (jd - J2000_JD);
    // Subtracting the west-positive longitude and dividing by 15 gives hours.
    return wrap(gmst - m.longitude, 360.0) / 15.0;
}

// The sky position of a horizontal point (azimuth from north through east) now.
void horizontalToEquatorial(const MountModel& m, double az, double alt, double& ra, double& dec) {
    const double lat = m.latitude * DEG;
    // Both acos and asin arguments are clamped to [-1, 1] so rounding cannot push them out of
    // range.
    const double sinDec = std::sin(alt * DEG) * std::sin(lat) + std::cos(alt * DEG) * std::cos(lat) * std::cos(az * DEG);
    dec = std::asin(std::fmax(-1.0, std::fmin(1.0, sinDec)));
    const double cosH = (std::sin(alt * DEG) - std::sin(lat) * sinDec) / (std::cos(lat) * std::cos(dec));
    double hourAngle = std::acos(std::fmax(-1.0, std::fmin(1.0, cosH))) / DEG;
    // acos gives 0..180°. A point in the eastern half (sin az > 0) is before the meridian, so its
    // hour angle becomes 360 minus that.
    if (std::sin(az * DEG) > 0) hourAngle = 360.0 - hourAngle;
    // RA is the local sidereal time minus the hour angle, wrapped to [0, 24).
    ra = wrap(localSiderealHours(m) - hourAngle / 15.0, 24.0);
    dec /= DEG;
}

// A held point follows the sky: its position is taken anew at each read.
void followHeldPoint(MountModel& m) {
    SkySensorModel& s = m.skySensor;
    // Only while a point is held and the mount is not slewing. Otherwise the position is left as
    // it is.
    if (!s.holding || m.slewing) return;
    horizontalToEquatorial(m, s.holdAz, s.holdAlt, m.ra, m.dec);
}

}  // namespace

void installLx200SS2000PC(Dispatch& d) {
    installLx200Generic(d);
    d.on(Pattern::prefix(":SC"), [](const std::string& c, MountModel& m) {
        int month = 0, day = 0, year = 0;
        // The date replaces month, day and year in the controller's local clock. The time of day
        // and the fraction of a second are kept.
        if (std::sscanf(argument(c).c_str(), "%2d/%2d/%2d", &month, &day, &year) == 3) {
            // Kept in the controller's clock, as the generic controller does.
            const double local = m.localTime();
            std::time_t t = static_cast<std::time_t>(std::floor(local));
            std::tm fields{};
            gmtime_r(&t, &fields);
            fields.tm_mon = month - 1;
            fields.tm_mday = day;
            // A year below 51 is taken as 20YY: "05/17/24" gives 2024, while "12/31/99" gives
            // 1999.
            fields.tm_year = year < 51 ? year + 100 : year;
            m.setLocalTime(static_cast<double>(timegm(&fields)) + (local - std::floor(local)));
        }
        const SkySensorModel& s = m.skySensor;
        // The answer is the same whether or not the date parsed: the status, the date line, and
        // the last line only when it is set.
        Reply r = Reply::text(s.dateStatus);
        r.chunks.push_back({s.dateLine, milliseconds(0)});
        if (!s.dateLastLine.empty()) r.chunks.push_back({s.dateLastLine, milliseconds(0)});
        return r;
    });
    d.on(Pattern::prefix(":Sz"), [](const std::string& c, MountModel& m) {
        double v = 0;
        // Azimuth may be anywhere in 0..360, both ends included.
        if (!parseSexa(argument(c), &v) || v < 0 || v > 360) return REFUSE;
        m.skySensor.targetAz = v;
        m.skySensor.altAzTarget = true;
        return ACCEPT;
    });
    d.on(Pattern::prefix(":Sa"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (!parseSexa(argument(c), &v) || std::fabs(v) > 90) return REFUSE;
        m.skySensor.targetAlt = v;
        m.skySensor.altAzTarget = true;
        return ACCEPT;
    });
    // An equatorial target replaces a horizontal one.
    for (const char* code : {":Sr", ":Sd"}) {
        d.on(Pattern::prefix(code), [code](const std::string& c, MountModel& m) {
            double v = 0;
            // The third character of the code tells RA from Dec.
            const bool ra = code[2] == 'r';
            if (m.refuseTargets || !parseSexa(argument(c), &v) || (ra && (v < 0 || v >= 24)) ||
                (!ra && std::fabs(v) > 90))
                return REFUSE;
            (ra ? m.targetRa : m.targetDec) = v;
            m.skySensor.altAzTarget = false;
            return ACCEPT;
        });
    }
    d.on(":MS#", [](const std::string&, MountModel& m) {
        // A refusal gives the last digit of slewRefusal followed by text. For example, 12 gives
        // "2Slew refused#".
        if (m.slewRefusal != 0) return Reply::text(std::to_string(m.slewRefusal % 10) + "Slew refused#");
        SkySensorModel& s = m.skySensor;
        // A horizontal target is held from here on. Its sky position is worked out now for the
        // slew, and again at each read after the slew ends.
        s.holding = s.altAzTarget;
        if (s.altAzTarget) {
            s.holdAz = s.targetAz;
            s.holdAlt = s.targetAlt;
            double ra = 0, dec = 0;
            horizontalToEquatorial(m, s.targetAz, s.targetAlt, ra, dec);
            m.startSlew(ra, dec);
        } else {
            m.startSlew(m.targetRa, m.targetDec);
        }
        // Success is a bare "0" with no '#'.
        return Reply::text("0");
    });
    d.on(":GR#", [](const std::string&, MountModel& m) {
        // The held point is recomputed before the read.
        followHeldPoint(m);
        return Reply::text(raText(m.ra, m.precision));
    });
    d.on(":GD#", [](const std::string&, MountModel& m) {
        followHeldPoint(m);
        return Reply::text(decText(m.dec, m.precision));
    });
    d.on(":CM#", [](const std::string&, MountModel& m) {
        SkySensorModel& s = m.skySensor;
        // A sync to a horizontal target uses the sky position of that point at this moment, then
        // ends any hold.
        if (s.altAzTarget)
            horizontalToEquatorial(m, s.targetAz, s.targetAlt, m.ra, m.dec);
        else {
            m.ra = m.targetRa;
            m.dec = m.targetDec;
        }
        s.holding = false;
        return Reply::text(" M31 EX GAL MAG 3.5 SZ178.0'#");
    });
    d.on(":Q#", [](const std::string&, MountModel& m) {
        m.stopAll();
        // Ending the hold stops the position from being recomputed at each read.
        m.skySensor.holding = false;
        return Reply::none();
    });
}

}  // namespace mountsim
