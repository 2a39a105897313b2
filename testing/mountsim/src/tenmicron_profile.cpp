// The 10Micron controller as the simulator plays it, written from its command list: "#:" commands
// recorded whole, the combined "#:Ginfo#" status line, product and refraction data, park and
// unpark, the ISO date and the alignment-model commands, over the generic LX200 set.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// Rounds the magnitude to whole seconds before splitting it, so -5.5 becomes 19800 s and prints
// "-05:30:00#". A sign is written only when `hours` is false, so a negative hour value prints
// unsigned.
std::string sexagesimal(double value, bool hours) {
    const long s = std::lround(std::fabs(value) * 3600);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%02ld:%02ld:%02ld#", !hours && value < 0 ? "-" : "", s / 3600, (s / 60) % 60,
                  s % 60);
    return buf;
}

// A non-negative tenMicronGstat overrides everything. Otherwise the first true flag in the order
// parking, parked, slewing picks the code, and an idle mount gives 0 when tracking and 7 when not.
int statusCode(const MountModel& m) {
    if (m.tenMicronGstat >= 0) return m.tenMicronGstat;
    if (m.parking) return 2;
    if (m.parked) return 5;
    if (m.slewing) return 6;
    return m.tracking ? 0 : 7;
}

// A non-empty tenMicronGinfo is sent as it stands. Otherwise the line is built from the model as
// RA, Dec, side letter, azimuth, altitude, Julian date, status code and a slewing flag.
std::string ginfo(const MountModel& m) {
    if (!m.tenMicronGinfo.empty()) return m.tenMicronGinfo;
    // The +36 keeps fmod's argument positive while sidereal time and RA lie within 0..24, and the
    // -12 puts the hour angle in -12..12. For example, LST 2 and RA 22 give fmod(16, 24) - 12 = 4,
    // so the side is 'W'.
    const double ha = std::fmod(m.siderealTime() - m.ra + 36.0, 24.0) - 12.0;
    // localTime() in seconds divided by 86400 gives days, and 2440587.5 is the Julian date of the
    // Unix epoch; utcOffset in hours is added as a fraction of a day.
    const double jd = m.localTime() / 86400.0 + 2440587.5 + m.utcOffset / 24.0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.6f,%.5f,%c,%.4f,%.4f,%.8f,%d,%d#", m.ra, m.dec, ha >= 0 ? 'W' : 'E', m.az,
                  m.alt, jd, statusCode(m), m.slewing ? 1 : 0);
    return buf;
}

// `fmt` must take exactly one int; with "%03d#" a count of 7 becomes "007#".
Reply number(int v, const char* fmt = "%d#") {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return Reply::text(buf);
}

void installQueries(Dispatch& d) {
    // Switches the model to UltraHigh precision and sends no answer.
    d.on("#:U2#", [](const std::string&, MountModel& m) {
        m.precision = Precision::UltraHigh;
        return Reply::none();
    });
    d.on("#:Ginfo#", [](const std::string&, MountModel& m) { return Reply::text(ginfo(m)); });
    d.on("#:GS#", [](const std::string&, MountModel& m) { return Reply::text(sexagesimal(m.siderealTime(), true)); });
    d.on("#:GVP#", [](const std::string&, MountModel&) { return Reply::text("Simulated Mount#"); });
    d.on("#:GVZ#", [](const std::string&, MountModel&) { return Reply::text("Simulated Box#"); });
    d.on("#:GVN#", [](const std::string&, MountModel&) { return Reply::text("2.16.9#"); });
    d.on("#:GVD#", [](const std::string&, MountModel& m) { return Reply::text(m.tenMicronFirmwareDate + "#"); });
    d.on("#:GVT#", [](const std::string&, MountModel&) { return Reply::text("12:00:00#"); });
    d.on("#:GRTMP#", [](const std::string&, MountModel& m) {
        char buf[32];
        // The sign is always shown, with width six and one decimal, so 12.5 becomes "+012.5#".
        std::snprintf(buf, sizeof buf, "%+06.1f#", m.refractionTemperature);
        return Reply::text(buf);
    });
    d.on("#:GRPRS#", [](const std::string&, MountModel& m) {
        char buf[32];
        // Zero-padded to six characters, so 980 becomes "0980.0#".
        std::snprintf(buf, sizeof buf, "%06.1f#", m.refractionPressure);
        return Reply::text(buf);
    });
    d.on("#:modelcnt#", [](const std::string&, MountModel& m) { return number(m.modelCount); });
    d.on("#:getalst#", [](const std::string&, MountModel& m) { return number(m.alignmentStars); });
}

void installCommands(Dispatch& d) {
    // The regex demands an explicit sign. substr(7) skips "#:SRTMP" and atof stops at the trailing
    // '#', so "#:SRTMP-05.5#" stores -5.5. A refusal answers "0" and keeps the old value.
    d.on(Pattern::regex("#:SRTMP[-+][0-9.]+#"), [](const std::string& c, MountModel& m) {
        if (m.tenMicronRefuse) return Reply::text("0");
        m.refractionTemperature = std::atof(c.substr(7).c_str());
        return Reply::text("1");
    });
    // Same layout as the temperature setter but with no sign; "#:SRPRS" is also seven characters
    // long.
    d.on(Pattern::regex("#:SRPRS[0-9.]+#"), [](const std::string& c, MountModel& m) {
        if (m.tenMicronRefuse) return Reply::text("0");
        m.refractionPressure = std::atof(c.substr(7).c_str());
        return Reply::text("1");
    });
    d.on("#:KA#", [](const std::string&, MountModel& m) {
        // Parking slews at the current RA to the pole of the site's hemisphere. While parking
        // stays set, statusCode reports 2 ahead of slewing.
        m.startSlew(m.ra, m.latitude >= 0 ? 90.0 : -90.0);
        m.parking = true;
        return Reply::none();
    });
    d.on("#:PO#", [](const std::string&, MountModel& m) {
        // Unparking also starts tracking and sends no reply.
        m.parked = false;
        m.tracking = true;
        return Reply::none();
    });
    // The date in ISO form only ("YYYY-MM-DD"), one status byte.
    d.on(Pattern::prefix(":SC"), [](const std::string& c, MountModel& m) {
        int y = 0, mo = 0, da = 0;
        char end = 0;
        // sscanf returns 4 only when year, month, day and one more character all parse, and that
        // character must be '#'. So ":SC2021-03-15#" passes, while ":SC03/15/21#" stops at the
        // first dash.
        const bool iso = std::sscanf(c.c_str(), ":SC%4d-%2d-%2d%c", &y, &mo, &da, &end) == 4 && end == '#';
        // Month is checked against 1..12 and day against 1..31, without regard to the month's
        // length. The answer is one byte with no '#'.
        return Reply::text(!iso || m.tenMicronRefuse || mo < 1 || mo > 12 || da < 1 || da > 31 ? "0" : "1");
    });
    d.on("#:newalig#", [](const std::string&, MountModel& m) {
        if (m.tenMicronRefuse) return Reply::text("X");
        // Starts a new point count for the model being built.
        m.newAlignmentPoints = 0;
        return Reply::text("V");
    });
    d.on("#:endalig#", [](const std::string&, MountModel& m) {
        if (m.tenMicronRefuse) return Reply::text("X");
        // Each completed build adds one to the count that "#:modelcnt#" reports.
        ++m.modelCount;
        return Reply::text("V");
    });
    d.on("#:delalig#", [](const std::string&, MountModel&) { return Reply::text("#"); });
    // Anything after the prefix is ignored. Each accepted point raises the count first, so the
    // third point answers "003#".
    d.on(Pattern::prefix("#:newalpt"), [](const std::string&, MountModel& m) {
        if (m.tenMicronRefuse) return Reply::text("E#");
        return number(++m.newAlignmentPoints, "%03d#");
    });
}

}  // namespace

// 10Micron commands are framed by the Astro-Physics framer.
std::unique_ptr<Framer> makeTenMicronFramer() {
    return makeApFramer();
}

void install10Micron(Dispatch& dispatch) {
    // The generic LX200 rules go in first, so 10Micron rules registered later with the same exact
    // pattern replace them.
    installLx200Generic(dispatch);
    installQueries(dispatch);
    installCommands(dispatch);
}

}  // namespace mountsim
