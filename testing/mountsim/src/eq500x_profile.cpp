// The EQ500X controller as the simulator plays it, written from its command texts: two mechanical
// axes that move while a motion command runs, at the speed of the last rate command; position
// replies in the controller's own texts; set commands answered by one byte each; sync.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

constexpr double DAY_SECONDS = 86400;

double arcsecPerSecond(char rate) {
    switch (rate) {
        case 'G':
            return 5;
        case 'C':
            return 300;
        case 'M':
            return 1200;
        default:
            return 5 * 3600;
    }
}

// "hh:mm:ss#" of the mechanical RA.
std::string raText(double seconds) {
    const long s = std::lround(seconds) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld#", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

// The controller's DEC text: sign, a tens character that runs on past '9' (':' for 100 degrees up
// to 'I' for 250), a units digit, then ":mm:ss" and '#'.
std::string decText(double arcsec) {
    const long a = std::lround(arcsec);
    const long magnitude = std::labs(a);
    const long degrees = (magnitude / 3600) % 256;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%c%c:%02ld:%02ld#", a < 0 ? '-' : '+',
                  static_cast<char>('0' + degrees / 10), static_cast<char>('0' + degrees % 10),
                  (magnitude / 60) % 60, magnitude % 60);
    return buf;
}

// "hh:mm:ss" or "+ddd:mm:ss" (sign optional) after the two-letter code; false when unreadable.
bool parseFields(const std::string& command, double* value, bool withSign) {
    const std::string arg = command.substr(3, command.size() - 4);
    int a = 0, b = 0, c = 0;
    char tail = 0;
    if (std::sscanf(arg.c_str(), "%d:%d:%d%c", &a, &b, &c, &tail) != 3 || b < 0 || b > 59 || c < 0 || c > 59)
        return false;
    const bool negative = withSign && !arg.empty() && arg[0] == '-';
    const double v = std::abs(a) * 3600.0 + b * 60.0 + c;
    *value = negative ? -v : v;
    return true;
}

void motion(Dispatch& d, const char* command, bool Eq500xState::*flag, bool on) {
    d.on(command, [flag, on](const std::string&, MountModel& m) {
        if (!on || !m.eq500x.ignoreMotion) m.eq500x.*flag = on;
        return Reply::none();
    });
}

}  // namespace

void Eq500xState::step(double seconds) {
    const double arcsec = arcsecPerSecond(rate) * seconds;
    if (east) raSeconds = std::fmod(raSeconds + arcsec / 15.0, DAY_SECONDS);
    if (west) raSeconds = std::fmod(raSeconds - arcsec / 15.0 + DAY_SECONDS, DAY_SECONDS);
    if (north) decArcsec += arcsec;
    if (south) decArcsec -= arcsec;
}

void installEq500x(Dispatch& d) {
    d.on(":GR#", [](const std::string&, MountModel& m) { return Reply::text(raText(m.eq500x.raSeconds)); });
    d.on(":GD#", [](const std::string&, MountModel& m) { return Reply::text(decText(m.eq500x.decArcsec)); });
    d.on(Pattern::prefix(":Sr"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (m.eq500x.refuseTargets || !parseFields(c, &v, false) || v >= DAY_SECONDS) return Reply::text("0");
        m.eq500x.targetRaSeconds = v;
        return Reply::text("1");
    });
    d.on(Pattern::prefix(":Sd"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (m.eq500x.refuseTargets || !parseFields(c, &v, true)) return Reply::text("0");
        m.eq500x.targetDecArcsec = v;
        return Reply::text("1");
    });
    d.on(":CM#", [](const std::string&, MountModel& m) {
        if (m.eq500x.syncNoName) return Reply::text("No name#");
        m.eq500x.raSeconds = m.eq500x.targetRaSeconds;
        m.eq500x.decArcsec = m.eq500x.targetDecArcsec;
        return Reply::text(" M31 EX GAL MAG 3.5 SZ178.0'#");
    });
    for (const char* rate : {":RG#", ":RC#", ":RM#", ":RS#"}) {
        d.on(rate, [](const std::string& c, MountModel& m) {
            m.eq500x.rate = c[2];
            return Reply::none();
        });
    }
    motion(d, ":Me#", &Eq500xState::east, true);
    motion(d, ":Mw#", &Eq500xState::west, true);
    motion(d, ":Mn#", &Eq500xState::north, true);
    motion(d, ":Ms#", &Eq500xState::south, true);
    motion(d, ":Qe#", &Eq500xState::east, false);
    motion(d, ":Qw#", &Eq500xState::west, false);
    motion(d, ":Qn#", &Eq500xState::north, false);
    motion(d, ":Qs#", &Eq500xState::south, false);
    d.on(":Q#", [](const std::string&, MountModel& m) {
        m.eq500x.east = m.eq500x.west = m.eq500x.north = m.eq500x.south = false;
        return Reply::none();
    });
}

}  // namespace mountsim
