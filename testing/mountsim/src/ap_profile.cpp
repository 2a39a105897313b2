// The Astro-Physics controllers as the simulator plays them, written from their command tables:
// the "#:" commands over the generic LX200 set, the status string, the encoded UTC offset, the
// Alt/Az target and position, the pier side and the raw park and unpark commands.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// The one-byte answers of the "#:S..." setters and of "#:Br": "1" when the value was taken, "0"
// when it was refused or unreadable.
const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

// "[+-]D<sep>M[:S]" after the command's code and an optional blank, up to '#'.
bool parseAngle(const std::string& command, std::size_t codeLength, double* value) {
    // The command must hold at least one byte between its code and its final byte, which is
    // dropped as the '#' terminator.
    if (command.size() <= codeLength + 1) return false;
    std::string arg = command.substr(codeLength, command.size() - codeLength - 1);
    if (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
    // The sign is read from the text because "-00*30" scans as d = 0, and std::abs(d) below would
    // lose it.
    const bool negative = !arg.empty() && arg.front() == '-';
    int d = 0, m = 0, s = 0;
    char sep = 0;
    // The separator after the degrees may be any one character, so "45*30" and "45:30" both read.
    // Three fields mean degrees and minutes only; four add seconds. Example: "+45*30:15" gives d =
    // 45, m = 30, s = 15, fields = 4, value 45.5042.
    const int fields = std::sscanf(arg.c_str(), "%d%c%d:%d", &d, &sep, &m, &s);
    if (fields < 3 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    const double v = std::abs(d) + m / 60.0 + (fields == 4 ? s / 3600.0 : 0.0);
    *value = negative ? -v : v;
    return true;
}

// Degrees as "DDD*MM:SS" or "+DD*MM:SS" (signed).
std::string degreesText(double value, bool withSign) {
    // Rounding to whole arcseconds before splitting lets a carry roll over into the next field
    // instead of printing 60: 10.99999 degrees is 39600 s and prints "011*00:00#".
    const long s = std::lround(std::fabs(value) * 3600);
    char buf[32];
    if (withSign)
        std::snprintf(buf, sizeof buf, "%c%02ld*%02ld:%02ld#", value < 0 ? '-' : '+', s / 3600, (s / 60) % 60,
                      s % 60);
    else
        std::snprintf(buf, sizeof buf, "%03ld*%02ld:%02ld#", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

// The controller's "#:GG#" text: hours west of Greenwich; -1..-5 as 'A5'..'A1', -6 as '00',
// -7..-12 as '@9'..'@4'.
std::string offsetText(int hours) {
    char buf[32];
    // Worked through the branches: 5 gives "05:00:00#", -3 gives "A3:00:00#" (6 - 3), -6 gives
    // "00:00:00#", and -8 gives "@8:00:00#" (16 - 8).
    if (hours >= 0)
        std::snprintf(buf, sizeof buf, "%02d:00:00#", hours);
    else if (hours >= -5)
        std::snprintf(buf, sizeof buf, "A%d:00:00#", 6 + hours);
    else if (hours == -6)
        std::snprintf(buf, sizeof buf, "00:00:00#");
    else
        std::snprintf(buf, sizeof buf, "@%d:00:00#", 16 + hours);
    return buf;
}

// Takes the next scripted reply, if any.
bool nextScripted(std::vector<std::string>& script, std::string* out) {
    // Scripted replies are used front first, one per call, and leave the vector as they are used.
    // Once it is empty, the caller falls back to the computed answer.
    if (script.empty()) return false;
    *out = script.front();
    script.erase(script.begin());
    return true;
}

std::string statusText(MountModel& m) {
    std::string scripted;
    // A scripted status string replaces the computed one entirely, whatever the park and motion
    // state.
    if (nextScripted(m.apStatusScript, &scripted)) return scripted;
    bool moving = m.slewing;
    // Any axis moving counts as motion, just as a slew in progress does.
    for (bool b : m.moving) moving = moving || b;
    // Only positions 0 (park: 'P' or 'N') and 3 (motion: '1' or '0') change; the rest stay '0'.
    // Example: parked while slewing gives "P00100000#".
    std::string s = "N00000000#";
    s[0] = m.parked ? 'P' : 'N';
    s[3] = moving ? '1' : '0';
    return s;
}

Reply noReply() {
    return Reply::none();
}

// An "#:S..." setter: '1' and `apply` with the value, or '0' when refused or unparsable.
template <class Apply>
Handler setter(Apply apply) {
    // The argument is parsed after a four-byte code such as "#:Sr". The refusal flag is checked
    // first, so with it set neither the parse nor `apply` runs and the model is left unchanged.
    // Each `apply` checks its range before it writes anything.
    return [apply](const std::string& c, MountModel& m) {
        double v = 0;
        if (m.apRefuseSetters || !parseAngle(c, 4, &v) || !apply(m, v)) return REFUSE;
        return ACCEPT;
    };
}

void installSetters(Dispatch& d) {
    d.on(Pattern::prefix("#:Sr"), setter([](MountModel& m, double v) {
             if (v < 0 || v >= 24) return false;
             m.targetRa = v;
             // RA and Dec setters clear altAzTarget, while Az and Alt setters set it. Whichever
             // kind came last decides what ":MS#" slews to.
             m.altAzTarget = false;
             return true;
         }));
    d.on(Pattern::prefix("#:Sd"), setter([](MountModel& m, double v) {
             if (v < -90 || v > 90) return false;
             m.targetDec = v;
             m.altAzTarget = false;
             return true;
         }));
    d.on(Pattern::prefix("#:Sz"), setter([](MountModel& m, double v) {
             if (v < 0 || v >= 360) return false;
             m.targetAz = v;
             m.altAzTarget = true;
             return true;
         }));
    d.on(Pattern::prefix("#:Sa"), setter([](MountModel& m, double v) {
             if (v < -90 || v > 90) return false;
             m.targetAlt = v;
             m.altAzTarget = true;
             return true;
         }));
    d.on(Pattern::prefix("#:SG"), setter([](MountModel& m, double v) {
             // The offset must lie within 24 hours either way. The cast truncates toward zero, so
             // 5.5 becomes 5 and -5.5 becomes -5.
             if (std::fabs(v) > 24) return false;
             // The local time is read before the offset changes and written back after it, so the
             // model's local time stays as it read before the change.
             const double local = m.localTime();
             m.utcOffset = static_cast<int>(v);
             m.setLocalTime(local);
             return true;
         }));
    d.on(Pattern::prefix("#:Sg"), setter([](MountModel& m, double v) {
             if (v < 0 || v >= 360) return false;
             m.longitude = v;
             return true;
         }));
    d.on(Pattern::prefix("#:St"), setter([](MountModel& m, double v) {
             if (std::fabs(v) > 90) return false;
             m.latitude = v;
             return true;
         }));
    d.on(Pattern::prefix("#:Br"), [](const std::string& c, MountModel& m) {
        int h = 0, mi = 0, s = 0;
        // Unlike the setters, "#:Br" needs the blank and three ':'-separated fields, and it
        // ignores apRefuseSetters. Example: "#:Br 00:01:30#" stores 90.
        if (std::sscanf(c.c_str(), "#:Br %d:%d:%d#", &h, &mi, &s) != 3) return REFUSE;
        m.apBacklash = h * 3600 + mi * 60 + s;
        return ACCEPT;
    });
}

void installSelections(Dispatch& d) {
    d.on(Pattern::regex("#:RC[0-3]#"), [](const std::string& c, MountModel& m) {
        // c[4] is the digit after "#:RC". Choosing a centre rate also switches the active rate to
        // 'C'.
        m.apCenterRate = c[4] - '0';
        m.rate = 'C';
        return noReply();
    });
    // This exact "#:RG#" selects guide rate 'G' and clears the centre choice (-1). It is a
    // different command from the "#:RG[0-2]#" regex below, which sets the guide rate value.
    d.on("#:RG#", [](const std::string&, MountModel& m) {
        m.apCenterRate = -1;
        m.rate = 'G';
        return noReply();
    });
    d.on(Pattern::regex("#:RS[0-2]#"), [](const std::string& c, MountModel& m) {
        m.apSlewRate = c[4] - '0';
        return noReply();
    });
    d.on(Pattern::regex("#:RG[0-2]#"), [](const std::string& c, MountModel& m) {
        m.apGuideRate = c[4] - '0';
        return noReply();
    });
    d.on(Pattern::regex("#:RT[0-9]#"), [](const std::string& c, MountModel& m) {
        m.apTrackMode = c[4] - '0';
        // In this model track mode 9 alone means tracking off; every other digit turns tracking
        // on.
        m.tracking = c[4] != '9';
        return noReply();
    });
    d.on("#:p#", [](const std::string&, MountModel& m) {
        m.apPec = false;
        return noReply();
    });
    d.on("#:pP#", [](const std::string&, MountModel& m) {
        m.apPec = true;
        return noReply();
    });
    d.on(Pattern::regex("#:(NS|EW)#"), [](const std::string& c, MountModel& m) {
        // Bytes 2 and 3 of the command are stored: "NS" or "EW".
        m.apSwap = c.substr(2, 2);
        return noReply();
    });
    d.on(Pattern::regex(":R[RD][-+][0-9.]+#"), [](const std::string& c, MountModel& m) {
        (c[2] == 'R' ? m.apRaRate : m.apDecRate) = c.substr(3, c.size() - 4);
        return Reply::text("1");
    });
    d.on(Pattern::regex(":M[nsew][0-9]{3}#"), [](const std::string& c, MountModel& m) {
        // Example: ":Mn150#" records a North pulse of 150, stamped with Clock::now().
        const Direction dir = c[2] == 'n' ? Direction::North
                              : c[2] == 's' ? Direction::South
                              : c[2] == 'e' ? Direction::East
                                            : Direction::West;
        m.pulses.push_back({dir, std::atoi(c.substr(3, 3).c_str()), Clock::now()});
        return noReply();
    });
}

void installQueries(Dispatch& d) {
    // A lone "#", which the AP framer emits when '#' is not followed by ':', and the unterminated
    // "#:U" are both swallowed without a reply.
    d.on("#", [](const std::string&, MountModel&) { return noReply(); });
    d.on("#:U", [](const std::string&, MountModel&) { return noReply(); });
    d.on("#:V#", [](const std::string&, MountModel& m) { return Reply::text(m.apFirmware + "#"); });
    d.on("#:GOS#", [](const std::string&, MountModel& m) { return Reply::text(statusText(m)); });
    d.on("#:GG#", [](const std::string&, MountModel& m) { return Reply::text(offsetText(m.utcOffset)); });
    d.on(":GZ#", [](const std::string&, MountModel& m) { return Reply::text(degreesText(m.az, false)); });
    d.on(":GA#", [](const std::string&, MountModel& m) { return Reply::text(degreesText(m.alt, true)); });
    d.on(":GS#", [](const std::string&, MountModel& m) {
        // Sidereal hours are turned into whole seconds modulo one day, so 23.99999 h rounds to
        // 86400 s and prints "00:00:00#".
        const long s = std::lround(m.siderealTime() * 3600) % (24 * 3600);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld#", s / 3600, (s / 60) % 60, s % 60);
        return Reply::text(buf);
    });
    d.on(":pS#", [](const std::string&, MountModel& m) {
        std::string scripted;
        // Pier side comes from three sources, in this order: a scripted reply, then a fixed
        // apPierSide, then the side computed from the hour angle.
        if (nextScripted(m.apPierSideScript, &scripted)) return Reply::text(scripted);
        if (!m.apPierSide.empty()) return Reply::text(m.apPierSide + "#");
        // Pointing west of the meridian, the tube hangs on the east side of the pier.
        double ha = std::fmod(m.siderealTime() - m.ra + 36.0, 24.0) - 12.0;
        return Reply::text(ha >= 0 ? "East#" : "West#");
    });
    // A sync moves the position to the last RA/Dec target and answers with a fixed object text.
    // "#:CM#" and "#:CMR#" share this handler.
    const auto sync = [](const std::string&, MountModel& m) {
        m.ra = m.targetRa;
        m.dec = m.targetDec;
        return Reply::text(" M31 EX GAL MAG 3.5 SZ178.0'#");
    };
    d.on("#:CM#", sync);
    d.on("#:CMR#", sync);
    d.on(":MS#", [](const std::string&, MountModel& m) {
        // A nonzero slewRefusal answers with its last decimal digit followed by text. Example: 12
        // gives "2Slew refused#".
        if (m.slewRefusal != 0) return Reply::text(std::to_string(m.slewRefusal % 10) + "Slew refused#");
        if (!m.altAzTarget) {
            m.startSlew(m.targetRa, m.targetDec);
            return Reply::text("0");
        }
        // An Alt/Az target skips startSlew. Only the slewing and altAzSlew flags are set, and the
        // mount is unparked; the reply is still "0".
        m.slewing = true;
        m.altAzSlew = true;
        m.parked = false;
        return Reply::text("0");
    });
    d.on("#:KA", [](const std::string&, MountModel& m) {
        // "#:KA" stops all motion, parks the mount and turns tracking off. It ends without '#'
        // because the framer completes it on its fourth byte.
        m.stopAll();
        m.parked = true;
        m.tracking = false;
        return noReply();
    });
    d.on("#:PO", [](const std::string&, MountModel& m) {
        m.parked = false;
        return noReply();
    });
    d.on("#:Q", [](const std::string&, MountModel& m) {
        m.stopAll();
        return noReply();
    });
}

}  // namespace

std::unique_ptr<Framer> makeAstroPhysicsFramer() {
    // These texts complete a command as soon as they are seen. A driver sending "#:Q#" therefore
    // produces "#:Q" and then a lone "#", which the "#" rule answers with silence.
    return makeApFramer({"#:KA", "#:PO", "#:Q", "#:U"});
}

void installAstroPhysics(Dispatch& dispatch) {
    // The generic LX200 rules go in first. Dispatch::find breaks rank ties in favour of the later
    // rule, so an AP rule of equal rank overrides its generic counterpart.
    installLx200Generic(dispatch);
    installSetters(dispatch);
    installSelections(dispatch);
    installQueries(dispatch);
}

}  // namespace mountsim
