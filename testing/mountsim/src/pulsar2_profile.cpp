// The Pulsar2 controller as the simulator plays it, written from its command texts: "#:"
// commands, one-character confirmations without '#', two texts after a date or a sync, the
// controller's own status queries and its park. The generic set underneath answers the rest.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// Pulsar2 confirmations are a single character with no trailing '#'.
const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

// For example, 1 gives "1#"; bools passed in become 0 or 1.
std::string number(int v) {
    return std::to_string(v) + "#";
}

// "[+-]D:M[:S]" after the code and a blank, up to '#'.
bool parseValue(const std::string& command, std::size_t codeLength, double* value) {
    // The command must hold at least one character between the code and the final byte, which is
    // dropped as the '#'. For example, "#:Sr 12:30:00#" with a code length of 4 gives the argument
    // " 12:30:00", and then "12:30:00" once the one blank is removed.
    if (command.size() <= codeLength + 1) return false;
    std::string arg = command.substr(codeLength, command.size() - codeLength - 1);
    if (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
    int d = 0, m = 0, s = 0;
    const int fields = std::sscanf(arg.c_str(), "%d:%d:%d", &d, &m, &s);
    // Fewer than two fields fails. Minutes and seconds must lie in 0..59. When only two fields
    // parse, s stays 0 and passes the check.
    if (fields < 2 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    // The sign is read from the text, not from d, so "-00:30" gives -0.5 even though d is 0.
    // "12:30:00" gives 12.5.
    const double v = std::abs(d) + m / 60.0 + (fields == 3 ? s / 3600.0 : 0.0);
    *value = !arg.empty() && arg.front() == '-' ? -v : v;
    return true;
}

std::tm utcFields(const MountModel& m) {
    // The model's local time plus utcOffset hours, floored to a whole second, broken down as UTC.
    // For example, a local time of 1000 s with utcOffset -2 gives 1000 - 7200 seconds.
    const std::time_t t = static_cast<std::time_t>(std::floor(m.localTime() + m.utcOffset * 3600.0));
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

std::string hoursText(double hours, bool longFormat) {
    char buf[32];
    if (longFormat) {
        // Rounded to whole seconds and wrapped at one day, so 23:59:59.6 rounds to 86400 s and
        // prints "00:00:00#".
        const long s = std::lround(hours * 3600) % (24 * 3600);
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld#", s / 3600, (s / 60) % 60, s % 60);
    } else {
        // Tenths of a minute, 600 per hour. For example, 12.5 h gives 7500, printed as "12:30.0#".
        const long t = std::lround(hours * 600) % (24 * 600);
        std::snprintf(buf, sizeof buf, "%02ld:%02ld.%01ld#", t / 600, (t / 10) % 60, t % 10);
    }
    return buf;
}

std::string degreesText(double degrees, bool longFormat) {
    char buf[32];
    const char sign = degrees < 0 ? '-' : '+';
    // The sign is written separately and the magnitude is rounded to arcseconds. -45.5 gives
    // 163800 s, printed "-45*30:00#" long or "-45*30#" short. The short form drops the seconds
    // without rounding the minutes.
    const long s = std::lround(std::fabs(degrees) * 3600);
    if (longFormat)
        std::snprintf(buf, sizeof buf, "%c%02ld*%02ld:%02ld#", sign, s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%c%02ld*%02ld#", sign, s / 3600, (s / 60) % 60);
    return buf;
}

// A setter confirmed by one character without '#'.
template <class Apply>
Handler confirmedSetter(std::size_t codeLength, Apply apply) {
    // Refuses when the model's pulsarRefuse is set, when the argument does not parse, or when
    // apply rejects the value. apply both range-checks and stores, so a refused value leaves the
    // model unchanged.
    return [codeLength, apply](const std::string& c, MountModel& m) {
        double v = 0;
        if (m.pulsarRefuse || !parseValue(c, codeLength, &v) || !apply(m, v)) return REFUSE;
        return ACCEPT;
    };
}

Handler flag(int MountModel::*field) {
    return [field](const std::string& c, MountModel& m) {
        if (m.pulsarRefuse) return REFUSE;
        // Index 5 is the digit after "#:YSN" or "#:YSQ". The regex patterns this is registered
        // with allow only '0' or '1' there, so the field becomes 0 or 1.
        m.*field = c[5] - '0';
        return ACCEPT;
    };
}

void installQueries(Dispatch& d) {
    d.on("\x06", [](const std::string&, MountModel& m) {
        // Scripted answers are used one per query, in order, before falling back to pulsarAck. A
        // script "AP" answers "A", then "P", then pulsarAck. A zero character means no reply at
        // all.
        char answer = m.pulsarAck;
        if (!m.pulsarAckScript.empty()) {
            answer = m.pulsarAckScript.front();
            m.pulsarAckScript.erase(0, 1);
        }
        return answer ? Reply::text(std::string(1, answer)) : Reply::none();
    });
    d.on(":YV#", [](const std::string&, MountModel& m) { return Reply::text(m.pulsarVersion + "#"); });
    // Position format follows pulsarLongFormat. In this file only "#:U#" changes it, and only to
    // long.
    d.on("#:GR#", [](const std::string&, MountModel& m) { return Reply::text(hoursText(m.ra, m.pulsarLongFormat)); });
    d.on("#:GD#",
         [](const std::string&, MountModel& m) { return Reply::text(degreesText(m.dec, m.pulsarLongFormat)); });
    d.on("#:U#", [](const std::string&, MountModel& m) {
        m.pulsarLongFormat = true;
        return ACCEPT;
    });
    d.on("#:GC#", [](const std::string&, MountModel& m) {
        const std::tm t = utcFields(m);
        char buf[32];
        // The date is given as MM/DD/YY in UTC, not in the controller's local time.
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d#", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
        return Reply::text(buf);
    });
    d.on("#:GL#", [](const std::string&, MountModel& m) {
        const std::tm t = utcFields(m);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d#", t.tm_hour, t.tm_min, t.tm_sec);
        return Reply::text(buf);
    });
    d.on("#:Gt#", [](const std::string&, MountModel& m) {
        // Latitude rounded to whole arcminutes, sign first. For example, -33.5 gives "-33*30#".
        const long minutes = std::lround(std::fabs(m.latitude) * 60);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%c%02ld*%02ld#", m.latitude < 0 ? '-' : '+', minutes / 60, minutes % 60);
        return Reply::text(buf);
    });
    d.on("#:Gg#", [](const std::string&, MountModel& m) {
        // West positive; east of Greenwich with a '-'.
        const bool east = m.longitude > 180;
        // Values above 180 are reported east: 350.5 gives "-009*30#", and 75.25 gives "075*15#".
        const long minutes = std::lround((east ? 360 - m.longitude : m.longitude) * 60);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%03ld*%02ld#", east ? "-" : "", minutes / 60, minutes % 60);
        return Reply::text(buf);
    });
    d.on("#:YGN#", [](const std::string&, MountModel& m) { return Reply::text(number(m.pulsarPierSide)); });
    d.on("#:YGP#", [](const std::string&, MountModel& m) {
        return Reply::text(std::to_string(m.pulsarPec[0]) + "," + std::to_string(m.pulsarPec[1]) + "#");
    });
    d.on("#:YGQ#", [](const std::string&, MountModel& m) { return Reply::text(number(m.pulsarPoleCrossing)); });
    d.on("#:YGR#", [](const std::string&, MountModel& m) {
        return Reply::text(std::to_string(m.pulsarRefraction[0]) + "," + std::to_string(m.pulsarRefraction[1]) +
                           "#");
    });
    // A park also goes through startSlew, so a park in progress is kept out of the slewing answer.
    d.on("#:YGi#", [](const std::string&, MountModel& m) { return Reply::text(number(m.slewing && !m.parking)); });
    d.on("#:YGj#", [](const std::string&, MountModel& m) { return Reply::text(number(m.parking)); });
    d.on("#:YGh#", [](const std::string&, MountModel& m) { return Reply::text(number(m.pulsarParkDefined)); });
    d.on("#:YGk#", [](const std::string&, MountModel& m) { return Reply::text(number(m.parked)); });
    d.on("#:YH#", [](const std::string&, MountModel& m) {
        // Without a defined park position the park is refused with "0#". Otherwise the mount slews
        // to the pole at its current RA: north when latitude is 0 or more, south otherwise.
        if (!m.pulsarParkDefined) return Reply::text("0#");
        m.startSlew(m.ra, m.latitude >= 0 ? 90.0 : -90.0);
        m.parking = true;
        return Reply::text("1#");
    });
    d.on("#:YL#", [](const std::string&, MountModel& m) {
        // The reply says whether the mount was parked. The flag is cleared either way.
        const bool was = m.parked;
        m.parked = false;
        return Reply::text(was ? "1#" : "0#");
    });
}

void installCommands(Dispatch& d) {
    d.on(Pattern::prefix("#:Sr"), confirmedSetter(4, [](MountModel& m, double v) {
             // RA must lie in [0, 24) hours.
             if (v < 0 || v >= 24) return false;
             m.targetRa = v;
             return true;
         }));
    d.on(Pattern::prefix("#:Sd"), confirmedSetter(4, [](MountModel& m, double v) {
             if (std::fabs(v) > 90) return false;
             m.targetDec = v;
             return true;
         }));
    d.on(Pattern::prefix("#:Sl"), confirmedSetter(4, [](MountModel& m, double v) {
             // Longitude must lie in [0, 360), the same west-positive scale that "#:Gg#" reads
             // values above 180 from as east.
             if (v < 0 || v >= 360) return false;
             m.longitude = v;
             return true;
         }));
    d.on(Pattern::prefix("#:St"), confirmedSetter(4, [](MountModel& m, double v) {
             if (std::fabs(v) > 90) return false;
             m.latitude = v;
             return true;
         }));
    d.on(Pattern::prefix("#:SL"), [](const std::string& c, MountModel& m) {
        int h = 0, mi = 0, s = 0;
        // The blank in the format matches any whitespace or none. Only the time of day is
        // replaced; the hour, minute and second are read as UTC.
        if (m.pulsarRefuse || std::sscanf(c.c_str(), "#:SL %d:%d:%d#", &h, &mi, &s) != 3) return REFUSE;
        std::tm t = utcFields(m);
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        // timegm turns the edited UTC fields back into seconds. Subtracting the offset restores
        // the model's local clock, the inverse of utcFields.
        m.setLocalTime(static_cast<double>(timegm(&t)) - m.utcOffset * 3600.0);
        return ACCEPT;
    });
    d.on(Pattern::prefix(":SC"), [](const std::string& c, MountModel& m) {
        int month = 0, day = 0, year = 0;
        // A two-digit year is always taken as 20YY (tm_year = year + 100). A refusal is a bare "0"
        // without the two follow-up texts.
        if (m.pulsarRefuse || std::sscanf(c.c_str(), ":SC %d/%d/%d#", &month, &day, &year) != 3) return REFUSE;
        std::tm t = utcFields(m);
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_year = year + 100;
        m.setLocalTime(static_cast<double>(timegm(&t)) - m.utcOffset * 3600.0);
        Reply r = Reply::text("1");
        // All three chunks have zero delay, so queue gives them the same due time and they leave
        // together.
        r.chunks.push_back({"Updating planetary data#", milliseconds(0)});
        r.chunks.push_back({"                        #", milliseconds(0)});
        return r;
    });
    d.on(Pattern::regex("#:YSN[01]#"), flag(&MountModel::pulsarPierSide));
    d.on(Pattern::regex("#:YSQ[01]#"), flag(&MountModel::pulsarPoleCrossing));
    d.on(Pattern::regex("#:YSP[01],[01]#"), [](const std::string& c, MountModel& m) {
        if (m.pulsarRefuse) return REFUSE;
        // Indexes 5 and 7 are the digits on either side of the comma. The pattern guarantees each
        // is '0' or '1'.
        m.pulsarPec[0] = c[5] - '0';
        m.pulsarPec[1] = c[7] - '0';
        return ACCEPT;
    });
    d.on(Pattern::regex("#:YSR[01],[01]#"), [](const std::string& c, MountModel& m) {
        if (m.pulsarRefuse) return REFUSE;
        m.pulsarRefraction[0] = c[5] - '0';
        m.pulsarRefraction[1] = c[7] - '0';
        return ACCEPT;
    });
    d.on("#:MS#", [](const std::string&, MountModel& m) {
        // A pulsarSlewCode other than '0' is answered instead of slewing, followed by '#'. For
        // example, '3' gives "3#" and the target is not used.
        if (m.pulsarSlewCode != '0') return Reply::text(std::string(1, m.pulsarSlewCode) + "#");
        m.startSlew(m.targetRa, m.targetDec);
        return Reply::text("0#");
    });
    d.on("#:CM#", [](const std::string&, MountModel& m) {
        // A sync copies the target into the current position and answers with two texts.
        m.ra = m.targetRa;
        m.dec = m.targetDec;
        Reply r = Reply::text("Coordinates matched#");
        r.chunks.push_back({"OK#", milliseconds(0)});
        return r;
    });
    d.on("#:Q#", [](const std::string&, MountModel& m) {
        m.stopAll();
        return Reply::none();
    });
    d.on(Pattern::regex("#:R[SMCG]#"), [](const std::string& c, MountModel& m) {
        // The letter at index 3 is one of S, M, C or G.
        m.rate = c[3];
        return Reply::none();
    });
    d.on(Pattern::regex("#:M[nsew]#"), [](const std::string& c, MountModel& m) {
        // A manual move cancels the goto flag and sets that direction's flag. Directions add up
        // until the matching "#:Q[nsew]#" or "#:Q#".
        m.slewing = false;
        m.moving[static_cast<int>(c[3] == 'n'   ? Direction::North
                                  : c[3] == 's' ? Direction::South
                                  : c[3] == 'e' ? Direction::East
                                                : Direction::West)] = true;
        return Reply::none();
    });
    d.on(Pattern::regex("#:Q[nsew]#"), [](const std::string& c, MountModel& m) {
        m.moving[static_cast<int>(c[3] == 'n'   ? Direction::North
                                  : c[3] == 's' ? Direction::South
                                  : c[3] == 'e' ? Direction::East
                                                : Direction::West)] = false;
        return Reply::none();
    });
    d.on(Pattern::regex("#:MG[nsew][0-9]{3}3#"), [](const std::string& c, MountModel& m) {
        const Direction dir = c[4] == 'n'   ? Direction::North
                              : c[4] == 's' ? Direction::South
                              : c[4] == 'e' ? Direction::East
                                            : Direction::West;
        // "#:MGe0503#" gives East, and substr(5, 3) = "050" gives 50. It is queued with its
        // arrival time.
        m.pulses.push_back({dir, std::atoi(c.substr(5, 3).c_str()), Clock::now()});
        return Reply::none();
    });
}

}  // namespace

std::unique_ptr<Framer> makePulsar2Framer() {
    // Pulsar2 uses the same framer as the Astro-Physics profiles.
    return makeApFramer();
}

void installPulsar2(Dispatch& dispatch) {
    // The generic LX200 set is installed first; the Pulsar2 queries and commands are added on top
    // of it.
    installLx200Generic(dispatch);
    installQueries(dispatch);
    installCommands(dispatch);
}

}  // namespace mountsim
