// The Meade controllers as the simulator plays them: the classic LX200's object library, the
// Autostar's firmware and focus speeds, the GPS controller's extended features, and the 16-inch's
// Alt/Az slews, home search, fan and field de-rotator.
#include <cmath>
#include <string>

#include "mountsim/lx200_text.h"
#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// The bare replies "1" and "0", with no trailing '#', that the selection and set handlers below
// return for acceptance and refusal.
const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

// Handler for commands that must be taken but change nothing: it ignores both arguments and sends
// no reply.
Reply recorded(const std::string&, MountModel&) {
    return Reply::none();
}

// ---- Classic: the object library ----

constexpr int PLANET_FIRST = 901, PLANET_LAST = 909;

struct Planet {
    const char* name;
    double ra, dec;
};
// Indexed by number minus PLANET_FIRST, so :LS901# picks the first entry and :LS909# the last.
constexpr Planet PLANETS[9] = {{"Mercury", 1.5, 8.0},    {"Venus", 3.2, 17.5},   {"Moon", 6.8, 24.0},
                               {"Mars", 9.1, 16.2},      {"Jupiter", 22.6, -10.4}, {"Saturn", 21.1, -17.0},
                               {"Uranus", 2.5, 14.6},    {"Neptune", 23.4, -4.6},  {"Pluto", 20.0, -22.8}};

// Every number names an object: a few real ones, the rest spread over the sky by their number.
void selectObject(MeadeModel& m, char catalog, int number) {
    m.selectedCatalog = catalog;
    m.selectedNumber = number;
    // Planets are only reachable through the 'S' catalog. For example, :LS903# gives index 2, so
    // ra 6.8, dec 24.0 and the info "Moon PLANET".
    if (catalog == 'S' && number >= PLANET_FIRST && number <= PLANET_LAST) {
        const Planet& p = PLANETS[number - PLANET_FIRST];
        m.selectedRa = p.ra;
        m.selectedDec = p.dec;
        m.selectedInfo = std::string(p.name) + " PLANET";
        return;
    }
    // M31 is the one fixed deep-sky entry: 0h42m44s is about 0.7122 hours, and 41°16' is about
    // 41.2667 degrees.
    if (catalog == 'M' && number == 31) {
        m.selectedRa = 0.0 + 42.0 / 60 + 44.0 / 3600;
        m.selectedDec = 41.0 + 16.0 / 60;
        m.selectedInfo = "M31 EX GAL MAG 3.5 SZ178.0'";
        return;
    }
    // Any other number gets a repeatable position that keeps dec between -75 and +75. For example,
    // M42 gives fmod(30.702, 24) = 6.702 and fmod(306.6, 150) - 75 = -68.4, with the info "M42 MAG
    // 5.0".
    m.selectedRa = std::fmod(number * 0.731, 24.0);
    m.selectedDec = std::fmod(number * 7.3, 150.0) - 75.0;
    const char* kind = catalog == 'S' ? "STAR" : catalog == 'C' ? "NGC" : "M";
    m.selectedInfo = format("%s%d MAG 5.0", kind, number);
}

void installLibrary(Dispatch& d) {
    // The third byte of each code is the catalog letter that selectObject receives: 'S', 'C' or
    // 'M'. The regex allows one to four digits before the '#'.
    for (const char* code : {":LS", ":LC", ":LM"}) {
        d.on(Pattern::regex(std::string(code) + "[0-9]{1,4}#"), [](const std::string& c, MountModel& m) {
            selectObject(m.meade, c[2], std::atoi(argument(c).c_str()));
            return Reply::none();
        });
    }
    d.on(Pattern::regex(":LsD[0-9]#"), [](const std::string& c, MountModel& m) {
        // The fifth byte is the sub-catalog digit; for example, ":LsD3#" gives index 3. The
        // command is refused when the index is past the table or that entry is switched off, and
        // the current sub-catalog is then left as it was.
        const auto index = static_cast<std::size_t>(c[4] - '0');
        if (index >= m.meade.starCatalogs.size() || !m.meade.starCatalogs[index]) return REFUSE;
        m.meade.starSubCatalog = static_cast<int>(index);
        return ACCEPT;
    });
    d.on(Pattern::regex(":LoD[0-9]#"), [](const std::string& c, MountModel& m) {
        const auto index = static_cast<std::size_t>(c[4] - '0');
        if (index >= m.meade.deepSkyCatalogs.size() || !m.meade.deepSkyCatalogs[index]) return REFUSE;
        m.meade.deepSkySubCatalog = static_cast<int>(index);
        return ACCEPT;
    });
    // These three read back whatever the last selection stored. Before any :L command they report
    // the model's starting values.
    d.on(":LI#", [](const std::string&, MountModel& m) { return Reply::text(m.meade.selectedInfo + "#"); });
    d.on(":Gr#", [](const std::string&, MountModel& m) {
        return Reply::text(raText(m.meade.selectedRa, m.precision));
    });
    d.on(":Gd#", [](const std::string&, MountModel& m) {
        return Reply::text(decText(m.meade.selectedDec, m.precision));
    });
}

// ---- Autostar ----

void installFirmwareAndFocus(Dispatch& d) {
    // The letter's position picks the firmware entry; for example, ":GVN#" returns firmware[2]
    // followed by '#'.
    const char* codes = "DTNFP";
    for (int i = 0; i < 5; ++i) {
        d.on(std::string(":GV") + codes[i] + "#",
             [i](const std::string&, MountModel& m) { return Reply::text(m.meade.firmware[i] + "#"); });
    }
    // Stores the digit 1 to 4 from ":F3#"-style commands; nothing moves and no reply is sent.
    d.on(Pattern::regex(":F[1-4]#"), [](const std::string& c, MountModel& m) {
        m.meade.focusSpeed = c[2] - '0';
        return Reply::none();
    });
    // The stop command zeroes both the shared focuser motion and the speed that was last chosen
    // here.
    d.on(":FQ#", [](const std::string&, MountModel& m) {
        m.focuserMotion = 0;
        m.focuserSpeed = 0;
        m.meade.focusSpeed = 0;
        return Reply::none();
    });
}

// ---- GPS ----

void installGpsFeatures(Dispatch& d) {
    // These controller commands are taken without a reply and leave the model untouched.
    for (const char* c : {":g+#", ":g-#", ":hN#", ":hW#", ":I#", ":QA+#", ":QA-#", ":QZ+#", ":QZ-#", ":$BAdd#",
                          ":$BZdd#"})
        d.on(c, recorded);
    // The test sets gpsUpdateSucceeds to choose whether the GPS update reports "1" or "0".
    d.on(":gT#", [](const std::string&, MountModel& m) { return m.meade.gpsUpdateSucceeds ? ACCEPT : REFUSE; });
    d.on(":fT#", [](const std::string&, MountModel& m) { return Reply::text(m.meade.otaTemperature + "#"); });
}

// ---- 16-inch ----

double wrapDegrees(double v) {
    // fmod keeps the sign of v, so negative results are shifted up; for example, -30 becomes 330
    // and 370 becomes 10.
    double r = std::fmod(v, 360.0);
    return r < 0 ? r + 360.0 : r;
}

// Brings the Alt/Az axes up to now; azimuth moves the short way round.
void moveAltAz(MountModel& model) {
    MeadeModel& m = model.meade;
    // The timestamp is renewed even when no slew is running. Without that, idle time would be
    // counted as motion once the next slew starts.
    const auto now = Clock::now();
    const double dt = std::chrono::duration<double>(now - m.altAzMoved).count();
    m.altAzMoved = now;
    if (!m.altAzSlewing || dt <= 0) return;
    // Each axis moves at most slewSpeed * dt degrees per call, so both axes move at the same rate
    // and may finish at different times.
    const double step = model.slewSpeed * dt;
    // The residual is added to both targets, so the slew ends that far from where it was aimed.
    const double goalAz = wrapDegrees(m.targetAz + m.residual);
    const double goalAlt = m.targetAlt + m.residual;
    // Adding 540 and subtracting 180 maps the difference into -180..180. For example, going from
    // az 350 to 10 gives fmod(200, 360) - 180 = 20, so the mount turns +20 through 0 rather than
    // -340.
    const double azGap = std::fmod(goalAz - m.az + 540.0, 360.0) - 180.0;
    const bool azDone = std::fabs(azGap) <= step;
    m.az = azDone ? goalAz : wrapDegrees(m.az + (azGap > 0 ? step : -step));
    const double altGap = goalAlt - m.alt;
    const bool altDone = std::fabs(altGap) <= step;
    m.alt = altDone ? goalAlt : m.alt + (altGap > 0 ? step : -step);
    // The slew flag only clears once both axes have reached their goals in the same update.
    if (azDone && altDone) m.altAzSlewing = false;
}

std::string azimuthText(double degrees, Precision p) {
    if (p == Precision::Low) {
        // Values are rounded to whole units and then wrapped, so 359.9999 degrees rounds to 21600
        // minutes and prints as 000. In the low form, 123.5 degrees gives 7410 minutes, printed as
        // "123", the degree mark, then "30#".
        const long minutes = std::lround(degrees * 60) % (360 * 60);
        return format("%03ld%c%02ld#", minutes / 60, DEGREE, minutes % 60);
    }
    const long seconds = std::lround(degrees * 3600) % (360L * 3600);
    return format("%03ld%c%02ld'%02ld#", seconds / 3600, DEGREE, (seconds / 60) % 60, seconds % 60);
}

void installSixteenInch(Dispatch& d) {
    d.on(Pattern::prefix(":Sz"), [](const std::string& c, MountModel& m) {
        double v = 0;
        // Azimuth must parse and lie within 0..360 inclusive; a refused value leaves the previous
        // target in place.
        if (!parseSexa(argument(c), &v) || v < 0 || v > 360) return REFUSE;
        m.meade.targetAz = v;
        return ACCEPT;
    });
    d.on(Pattern::prefix(":Sa"), [](const std::string& c, MountModel& m) {
        double v = 0;
        if (!parseSexa(argument(c), &v) || std::fabs(v) > 90) return REFUSE;
        m.meade.targetAlt = v;
        return ACCEPT;
    });
    // The position is brought up to now first, so time spent before this command never counts
    // toward the new slew.
    d.on(":MA#", [](const std::string&, MountModel& m) {
        moveAltAz(m);
        m.meade.altAzSlewing = true;
        return ACCEPT;
    });
    // The Alt/Az axes stop where the catch-up leaves them. Then stopAll clears the model's own
    // slews and manual moves.
    d.on(":Q#", [](const std::string&, MountModel& m) {
        moveAltAz(m);
        m.meade.altAzSlewing = false;
        m.stopAll();
        return Reply::none();
    });
    d.on(":GZ#", [](const std::string&, MountModel& m) {
        moveAltAz(m);
        return Reply::text(azimuthText(m.meade.az, m.precision));
    });
    d.on(":GA#", [](const std::string&, MountModel& m) {
        moveAltAz(m);
        return Reply::text(decText(m.meade.alt, m.precision));
    });
    for (const char* c : {":hS#", ":hF#"}) {
        d.on(c, [](const std::string&, MountModel& m) {
            // Both commands restart the countdown of polls that :h? answers with "2#".
            m.meade.homePollsLeft = m.meade.homeSearchPolls;
            return Reply::none();
        });
    }
    // A negative count means no search has been started, so the model's homeStatus is reported
    // instead. With homeSearchPolls = 2, polls answer "2#", "2#", then homeSearchResult, and that
    // result repeats after that.
    d.on(":h?#", [](const std::string&, MountModel& m) {
        int& left = m.meade.homePollsLeft;
        if (left < 0) return Reply::text(format("%d#", m.homeStatus));
        if (left > 0) {
            --left;
            return Reply::text("2#");
        }
        return Reply::text(std::string(1, m.meade.homeSearchResult) + "#");
    });
    d.on(":f+#", [](const std::string&, MountModel& m) {
        m.meade.fanOn = true;
        return Reply::none();
    });
    d.on(":f-#", [](const std::string&, MountModel& m) {
        m.meade.fanOn = false;
        return Reply::none();
    });
    d.on(":r+#", [](const std::string&, MountModel& m) {
        m.meade.deRotatorOn = true;
        return Reply::none();
    });
    d.on(":r-#", [](const std::string&, MountModel& m) {
        m.meade.deRotatorOn = false;
        return Reply::none();
    });
}

}  // namespace

// The Classic profile is the generic set plus the object library only; the later profiles build on
// Autostar instead.
void installLx200Classic(Dispatch& dispatch) {
    installLx200Generic(dispatch);
    installLibrary(dispatch);
}

void installLx200Autostar(Dispatch& dispatch) {
    installLx200Generic(dispatch);
    installFirmwareAndFocus(dispatch);
}

// Each profile installs the one before it, so GPS includes Autostar's firmware and focus commands,
// and the 16-inch includes everything GPS has.
void installLx200GPS(Dispatch& dispatch) {
    installLx200Autostar(dispatch);
    installGpsFeatures(dispatch);
}

void installLx200_16(Dispatch& dispatch) {
    installLx200GPS(dispatch);
    installSixteenInch(dispatch);
}

}  // namespace mountsim
