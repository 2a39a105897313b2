// The generic LX200 controller as the simulator plays it, written from the LX200 command tables:
// every command answers as the controller would, and changes the shared mount model.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "mountsim/lx200_text.h"
#include "mountsim/profiles.h"

namespace mountsim {

namespace {
const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");
}  // namespace

// vsnprintf writes into a 128-byte buffer, so longer output is cut to 127 characters.
std::string format(const char* fmt, ...) {
    char buf[128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Drops the command code and the final '#', then at most one leading space. For example, ":Sr
// 12:34:56#" with a code length of 3 gives "12:34:56".
std::string argument(const std::string& command, std::size_t codeLength) {
    std::string arg = command.substr(codeLength, command.size() - codeLength - 1);
    if (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
    return arg;
}

// Accepts an optional sign, a whole part of 1 to 3 digits, then minutes and optional seconds, each
// allowing decimals. The separators can be ':', '*', an apostrophe, byte 0xDF or a space. Minutes
// or seconds of 60 or more fail. The sign applies to the whole value, so "-12*30'36" gives -(12 +
// 0.5 + 0.01) = -12.51, and "-00:30" gives -0.5.
bool parseSexa(const std::string& text, double* value) {
    static const std::regex form(
        R"(^\s*([+-]?)(\d{1,3})[:*'\xDF ](\d{1,2}(?:\.\d+)?)(?:[:*'\xDF ](\d{1,2}(?:\.\d+)?))?\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return false;
    const double minutes = std::atof(m[3].str().c_str());
    const double seconds = m[4].matched ? std::atof(m[4].str().c_str()) : 0.0;
    if (minutes >= 60 || seconds >= 60) return false;
    const double v = std::atof(m[2].str().c_str()) + minutes / 60 + seconds / 3600;
    *value = m[1] == "-" ? -v : v;
    return true;
}

// Rounds to the smallest unit shown and wraps at 24 hours. At Low, 12.345 h becomes 7407 tenths of
// a minute, which gives "12:20.7#". At High, 23.9999 h rounds to 86400 s, which wraps to
// "00:00:00#".
std::string raText(double hours, Precision p) {
    switch (p) {
        case Precision::Low: {
            const long t = std::lround(hours * 600) % (24 * 600);  // tenths of a minute
            return format("%02ld:%02ld.%01ld#", t / 600, (t / 10) % 60, t % 10);
        }
        case Precision::High: {
            const long s = std::lround(hours * 3600) % (24 * 3600);
            return format("%02ld:%02ld:%02ld#", s / 3600, (s / 60) % 60, s % 60);
        }
        case Precision::UltraHigh: {
            const long c = std::lround(hours * 360000) % (24L * 360000);
            return format("%02ld:%02ld:%02ld.%02ld#", c / 360000, (c / 6000) % 60, (c / 100) % 60, c % 100);
        }
    }
    return "#";
}

// The sign is written apart from the magnitude, and there is no wrap. At High, -12.51 becomes
// 45036 s, which gives "-12", DEGREE, "30'36#".
std::string decText(double degrees, Precision p) {
    const char sign = degrees < 0 ? '-' : '+';
    const double a = std::fabs(degrees);
    switch (p) {
        case Precision::Low: {
            const long m = std::lround(a * 60);
            return format("%c%02ld%c%02ld#", sign, m / 60, DEGREE, m % 60);
        }
        case Precision::High: {
            const long s = std::lround(a * 3600);
            return format("%c%02ld%c%02ld'%02ld#", sign, s / 3600, DEGREE, (s / 60) % 60, s % 60);
        }
        case Precision::UltraHigh: {
            const long c = std::lround(a * 360000);
            return format("%c%02ld%c%02ld'%02ld.%02ld#", sign, c / 360000, DEGREE, (c / 6000) % 60,
                          (c / 100) % 60, c % 100);
        }
    }
    return "#";
}

namespace {

// gmtime_r is applied to the model's local-time seconds, so the fields show local time without the
// host's zone. floor drops the fractional second.
std::tm localFields(const MountModel& m) {
    const std::time_t t = static_cast<std::time_t>(std::floor(m.localTime()));
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

// timegm is the inverse of localFields. It normalizes out-of-range fields before the model's local
// time is set.
void setLocalFields(MountModel& m, std::tm fields) {
    m.setLocalTime(static_cast<double>(timegm(&fields)));
}

Direction directionOf(char c) {
    switch (c) {
        case 'n':
            return Direction::North;
        case 's':
            return Direction::South;
        case 'e':
            return Direction::East;
        default:
            return Direction::West;
    }
}

Reply noReply() {
    return Reply::none();
}

void installPosition(Dispatch& d) {
    // A lone ACK byte is answered with the alignment character set by ":AP#", ":AA#" or ":AL#".
    d.on("\x06", [](const std::string&, MountModel& m) { return Reply::text(std::string(1, m.alignment)); });
    d.on(":GR#", [](const std::string&, MountModel& m) { return Reply::text(raText(m.ra, m.precision)); });
    d.on(":GD#", [](const std::string&, MountModel& m) { return Reply::text(decText(m.dec, m.precision)); });
    d.on(":U#", [](const std::string&, MountModel& m) {
        // Low becomes High, and both High and UltraHigh become Low. With precisionToggle off, the
        // format stays fixed.
        if (m.precisionToggle) m.precision = m.precision == Precision::Low ? Precision::High : Precision::Low;
        return noReply();
    });
    d.on(Pattern::prefix(":Sr"), [](const std::string& c, MountModel& m) {
        double v = 0;
        // Right ascension must fall in [0, 24) hours. With refuseTargets set, every target is
        // refused.
        if (m.refuseTargets || !parseSexa(argument(c), &v) || v < 0 || v >= 24) return REFUSE;
        m.targetRa = v;
        return ACCEPT;
    });
    d.on(Pattern::prefix(":Sd"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (m.refuseTargets || !parseSexa(argument(c), &v) || v < -90 || v > 90) return REFUSE;
        m.targetDec = v;
        return ACCEPT;
    });
    d.on(":MS#", [](const std::string&, MountModel& m) {
        // slewRefusal 0 starts the goto and answers "0". Values 1 and 2 give fixed reasons. Any
        // other value uses its last decimal digit, so 13 answers "3Slew refused#".
        switch (m.slewRefusal) {
            case 0:
                m.startSlew(m.targetRa, m.targetDec);
                return Reply::text("0");
            case 1:
                return Reply::text("1Object Below Horizon#");
            case 2:
                return Reply::text("2Object Below Higher#");
            default:
                return Reply::text(std::to_string(m.slewRefusal % 10) + "Slew refused#");
        }
    });
    // The bar answer means a slew is still running; a bare "#" means it is not.
    d.on(":D#", [](const std::string&, MountModel& m) { return Reply::text(m.slewing ? "|||||||#" : "#"); });
    // A sync moves the position straight to the stored target and answers with a fixed object
    // description.
    d.on(":CM#", [](const std::string&, MountModel& m) {
        m.ra = m.targetRa;
        m.dec = m.targetDec;
        return Reply::text(" M31 EX GAL MAG 3.5 SZ178.0'#");
    });
    d.on(":hP#", [](const std::string&, MountModel& m) {
        m.startSlew(m.ra, m.latitude >= 0 ? 90.0 : -90.0);
        m.parking = true;
        return noReply();
    });
}

void installMotion(Dispatch& d) {
    d.on(":Q#", [](const std::string&, MountModel& m) {
        m.stopAll();
        return noReply();
    });
    // Stops only the named axis direction and leaves the others running.
    d.on(Pattern::regex(":Q([nsew])#"), [](const std::string& c, MountModel& m) {
        m.moving[static_cast<int>(directionOf(c[2]))] = false;
        return noReply();
    });
    // A manual move ends any goto slew and unparks the mount before setting its direction flag.
    d.on(Pattern::regex(":M([nsew])#"), [](const std::string& c, MountModel& m) {
        m.slewing = false;
        m.parked = false;
        m.moving[static_cast<int>(directionOf(c[2]))] = true;
        return noReply();
    });
    d.on(Pattern::regex(":R[SMCG]#"), [](const std::string& c, MountModel& m) {
        m.rate = c[2];
        return noReply();
    });
    // The duration must be exactly four digits. ":Mgn0500#" queues North for 500, stamped with the
    // current time.
    d.on(Pattern::regex(":Mg[nsew][0-9]{4}#"), [](const std::string& c, MountModel& m) {
        m.pulses.push_back({directionOf(c[3]), std::atoi(c.substr(4, 4).c_str()), Clock::now()});
        return noReply();
    });
    d.on(Pattern::regex(":Sw[0-9]#"), [](const std::string& c, MountModel& m) {
        m.maxSlewRate = c[3] - '0';
        return ACCEPT;
    });
}

void installTimeAndSite(Dispatch& d) {
    d.on(":GC#", [](const std::string&, MountModel& m) {
        const std::tm t = localFields(m);
        // The answer is MM/DD/YY, with the year reduced to two digits.
        return Reply::text(format("%02d/%02d/%02d#", t.tm_mon + 1, t.tm_mday, t.tm_year % 100));
    });
    d.on(Pattern::prefix(":SC"), [](const std::string& c, MountModel& m) {
        int month = 0, day = 0, year = 0;
        char tail = 0;
        // The trailing %c turns any text after the year into a fourth conversion, so the result is
        // 4 and the command is rejected. Only a bare MM/DD/YY passes.
        if (std::sscanf(argument(c).c_str(), "%2d/%2d/%2d%c", &month, &day, &year, &tail) != 3 || month < 1 ||
            month > 12 || day < 1 || day > 31)
            return Reply::text("0#");
        std::tm t = localFields(m);
        t.tm_mon = month - 1;
        t.tm_mday = day;
        // Two-digit years below 51 are taken as 20xx and the rest as 19xx. For example, "24"
        // becomes tm_year 124, which is 2024.
        t.tm_year = year < 51 ? year + 100 : year;
        setLocalFields(m, t);
        // The accept goes out as two chunks: the update text, then a blank line of 30 spaces
        // closed by '#', sent without delay.
        Reply r = Reply::text("1Updating Planetary Data       #");
        r.chunks.push_back({"                              #", milliseconds(0)});
        return r;
    });
    d.on(":GL#", [](const std::string&, MountModel& m) {
        const std::tm t = localFields(m);
        int hour = t.tm_hour;
        // In 12-hour mode, hour 0 shows as 12 and hour 13 shows as 1.
        if (!m.clock24) hour = hour % 12 == 0 ? 12 : hour % 12;
        return Reply::text(format("%02d:%02d:%02d#", hour, t.tm_min, t.tm_sec));
    });
    d.on(Pattern::prefix(":SL"), [](const std::string& c, MountModel& m) {
        int h = 0, mi = 0, s = 0;
        char tail = 0;
        // As with the date, a trailing character makes sscanf return 4 and the time is refused.
        // Each field must be in range.
        if (std::sscanf(argument(c).c_str(), "%2d:%2d:%2d%c", &h, &mi, &s, &tail) != 3 || h > 23 || mi > 59 ||
            s > 59 || h < 0 || mi < 0 || s < 0)
            return REFUSE;
        std::tm t = localFields(m);
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        setLocalFields(m, t);
        return ACCEPT;
    });
    d.on(":GG#",
         [](const std::string&, MountModel& m) { return Reply::text(format("%+03d#", m.utcOffset)); });
    d.on(Pattern::prefix(":SG"), [](const std::string& c, MountModel& m) {
        char* end = nullptr;
        const std::string arg = argument(c);
        const double hours = std::strtod(arg.c_str(), &end);
        // The whole argument must parse as a number of at most 24 in magnitude. The stored offset
        // is truncated toward zero, so "-5.5" becomes -5.
        if (end == arg.c_str() || *end != '\0' || std::fabs(hours) > 24) return REFUSE;
        const double local = m.localTime();
        m.utcOffset = static_cast<int>(hours);
        m.setLocalTime(local);  // the controller keeps its local time; UTC moves
        return ACCEPT;
    });
    d.on(":Gt#", [](const std::string&, MountModel& m) {
        // Degrees and minutes are rounded from the magnitude. For example, 29.5 gives 1770
        // minutes, which answers "+29", DEGREE, "30#".
        const long minutes = std::lround(std::fabs(m.latitude) * 60);
        return Reply::text(
            format("%c%02ld%c%02ld#", m.latitude < 0 ? '-' : '+', minutes / 60, DEGREE, minutes % 60));
    });
    d.on(Pattern::prefix(":St"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (!parseSexa(argument(c), &v) || std::fabs(v) > 90) return REFUSE;
        m.latitude = v;
        return ACCEPT;
    });
    d.on(":Gg#", [](const std::string&, MountModel& m) {
        // Degrees are padded to three digits, so 312 answers "312", DEGREE, "00#".
        const long minutes = std::lround(m.longitude * 60);
        return Reply::text(format("%03ld%c%02ld#", minutes / 60, DEGREE, minutes % 60));
    });
    d.on(Pattern::prefix(":Sg"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (!parseSexa(argument(c), &v) || v < 0 || v >= 360) return REFUSE;
        m.longitude = v;
        return ACCEPT;
    });
    d.on(":Gc#", [](const std::string&, MountModel& m) { return Reply::text(m.clock24 ? "(24)#" : "12#"); });
    d.on(":H#", [](const std::string&, MountModel& m) {
        m.clock24 = !m.clock24;
        return noReply();
    });
    d.on(Pattern::regex(":G[MNOP]#"), [](const std::string& c, MountModel& m) {
        // Commands M to P select site names 0 to 3.
        return Reply::text(m.siteNames[static_cast<std::size_t>(c[2] - 'M')] + "#");
    });
    d.on(Pattern::regex(":S[MNOP].*#"), [](const std::string& c, MountModel& m) {
        m.siteNames[static_cast<std::size_t>(c[2] - 'M')] = argument(c);
        return ACCEPT;
    });
    d.on(Pattern::regex(":W[0-3]#"), [](const std::string& c, MountModel& m) {
        // ":W0#" to ":W3#" select sites 1 to 4.
        m.site = c[2] - '0' + 1;
        return noReply();
    });
    d.on(Pattern::prefix(":Sh"), [](const std::string& c, MountModel& m) {
        m.minElevation = std::atoi(argument(c).c_str());
        return ACCEPT;
    });
    d.on(Pattern::prefix(":So"), [](const std::string& c, MountModel& m) {
        m.maxElevation = std::atoi(argument(c).c_str());
        return ACCEPT;
    });
    d.on(Pattern::prefix(":Sz"), [](const std::string&, MountModel&) { return ACCEPT; });
    d.on(Pattern::prefix(":Sa"), [](const std::string&, MountModel&) { return ACCEPT; });
    d.on(":h?#", [](const std::string&, MountModel& m) { return Reply::text(format("%d#", m.homeStatus)); });
}

void installTrackingAndFocus(Dispatch& d) {
    // The frequency is zero-padded to four characters with one decimal, so 60.1 answers "60.1#".
    d.on(":GT#",
         [](const std::string&, MountModel& m) { return Reply::text(format("%04.1f#", m.trackFrequency)); });
    d.on(Pattern::prefix(":ST"), [](const std::string& c, MountModel& m) {
        char* end = nullptr;
        const std::string arg = argument(c);
        const double hz = std::strtod(arg.c_str(), &end);
        // Only 50 to 70 Hz is accepted, and a custom frequency switches the track mode to 'M'.
        if (end == arg.c_str() || *end != '\0' || hz < 50 || hz > 70) return REFUSE;
        m.trackFrequency = hz;
        m.trackMode = 'M';
        return ACCEPT;
    });
    // Q, S and L set their own frequencies. 'M' keeps the current frequency.
    d.on(Pattern::regex(":T[QSLM]#"), [](const std::string& c, MountModel& m) {
        m.trackMode = c[2];
        if (c[2] == 'Q') m.trackFrequency = 60.1;
        if (c[2] == 'S') m.trackFrequency = 60.0;
        if (c[2] == 'L') m.trackFrequency = 57.9;
        return noReply();
    });
    d.on(Pattern::regex(":A[PAL]#"), [](const std::string& c, MountModel& m) {
        m.alignment = c[2];
        return noReply();
    });
    d.on(":F+#", [](const std::string&, MountModel& m) {
        // The motion sign and the speed are separate: ":FQ#" clears both, while ":FS#" and ":FF#"
        // only set the speed.
        m.focuserMotion = 1;
        return noReply();
    });
    d.on(":F-#", [](const std::string&, MountModel& m) {
        m.focuserMotion = -1;
        return noReply();
    });
    d.on(":FQ#", [](const std::string&, MountModel& m) {
        m.focuserMotion = 0;
        m.focuserSpeed = 0;
        return noReply();
    });
    d.on(":FS#", [](const std::string&, MountModel& m) {
        m.focuserSpeed = 1;
        return noReply();
    });
    d.on(":FF#", [](const std::string&, MountModel& m) {
        m.focuserSpeed = 2;
        return noReply();
    });
}

}  // namespace

// The four groups are registered in this order on the same dispatch.
void installLx200Generic(Dispatch& dispatch) {
    installPosition(dispatch);
    installMotion(dispatch);
    installTimeAndSite(dispatch);
    installTrackingAndFocus(dispatch);
}

}  // namespace mountsim
