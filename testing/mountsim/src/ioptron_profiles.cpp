// The iOptron controllers as the simulator plays them: the ZEQ25 family, the GotoNova and the
// HC8406 hand controller, each over the generic LX200 with the family's ":V#" handshake.
#include <cstdlib>
#include <string>

#include "mountsim/lx200_text.h"
#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// These are the iOptron answers, "1" for accepted and "0" for refused. The generic :MS# instead
// answers "0" on success.
const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

Reply accept(const std::string&, MountModel&) {
    return ACCEPT;
}
Reply noReply(const std::string&, MountModel&) {
    return Reply::none();
}

// Any character other than n, s or e maps to West.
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

// A slew to the pole, as the controllers park and home.
void slewToPole(MountModel& m) {
    m.startSlew(m.ra, m.latitude >= 0 ? 90.0 : -90.0);
}

// Installs the whole generic LX200 set first, then registers the family's commands on the same
// dispatch.
void installFamily(Dispatch& d) {
    installLx200Generic(d);
    d.on(":V#", [](const std::string&, MountModel& m) { return Reply::text(m.ioptron.version); });
    d.on(":MS#", [](const std::string&, MountModel& m) {
        // When acceptSlew is cleared, the mount refuses the goto and leaves the target and
        // position untouched.
        if (!m.ioptron.acceptSlew) return REFUSE;
        m.startSlew(m.targetRa, m.targetDec);
        return ACCEPT;
    });
    // Pulses: ":Mn0500#" (ZEQ25) and ":Mn500#" (HC8406).
    d.on(Pattern::regex(":M[nsew][0-9]{3,4}#"), [](const std::string& c, MountModel& m) {
        // atoi reads the digits after the direction and stops at '#', so ":Mn0500#" and ":Mn500#"
        // both queue a 500 pulse stamped with the current time.
        m.pulses.push_back({directionOf(c[2]), std::atoi(c.substr(3).c_str()), Clock::now()});
        return Reply::none();
    });
    d.on(Pattern::prefix(":SG"), accept);
    d.on(Pattern::prefix(":Sg"), accept);
    d.on(Pattern::prefix(":St"), accept);
    d.on(":CMR#", [](const std::string&, MountModel& m) {
        m.ra = m.targetRa;
        m.dec = m.targetDec;
        return Reply::text("Coordinates     matched.        #");
    });
}

}  // namespace

void installLx200ZEQ25(Dispatch& d) {
    installFamily(d);
    d.on(":MountInfo#", [](const std::string&, MountModel& m) { return Reply::text(m.ioptron.mountInfo); });
    d.on(":Gr#", [](const std::string&, MountModel& m) { return Reply::text(format("%d#", m.ioptron.moveRate)); });
    // The rate is the single digit after ":SR". For example, ":SR7#" stores 7, and ":Gr#" then
    // answers "7#".
    d.on(Pattern::regex(":SR[0-9]#"), [](const std::string& c, MountModel& m) {
        m.ioptron.moveRate = c[3] - '0';
        return ACCEPT;
    });
    d.on(":AP#", [](const std::string&, MountModel& m) { return m.parked ? ACCEPT : REFUSE; });
    // Homing finishes lazily: the first :AH# that finds the :MH# slew over moves the state from
    // homing to atHome, and only then does it answer "1".
    d.on(":AH#", [](const std::string&, MountModel& m) {
        if (m.ioptron.homing && !m.slewing) {
            m.ioptron.homing = false;
            m.ioptron.atHome = true;
        }
        return m.ioptron.atHome ? ACCEPT : REFUSE;
    });
    // Starting a home slew clears atHome, so :AH# answers "0" until the slew ends.
    d.on(":MH#", [](const std::string&, MountModel& m) {
        slewToPole(m);
        m.ioptron.homing = true;
        m.ioptron.atHome = false;
        return ACCEPT;
    });
    d.on(":MP0#", [](const std::string&, MountModel& m) {
        m.parked = false;
        return Reply::none();
    });
    d.on(Pattern::regex(":RT[0-9]#"), [](const std::string& c, MountModel& m) {
        m.ioptron.trackMode = c[3] - '0';
        return ACCEPT;
    });
    d.on(Pattern::prefix(":SC"), accept);
    d.on(":AG#", [](const std::string&, MountModel& m) { return Reply::text(format("%03d#", m.ioptron.guideRate)); });
    // The rate is exactly three digits. ":RG050#" stores 50, and ":AG#" answers "050#".
    d.on(Pattern::regex(":RG[0-9]{3}#"), [](const std::string& c, MountModel& m) {
        m.ioptron.guideRate = std::atoi(c.substr(3, 3).c_str());
        return ACCEPT;
    });
    d.on(":SE#", [](const std::string&, MountModel& m) { return m.slewing ? ACCEPT : REFUSE; });
    d.on(":CM#", accept);
    for (const char* c : {":mn#", ":mw#", ":me#", ":ms#"}) {
        d.on(c, [](const std::string& command, MountModel& m) {
            // The direction's integer value indexes the moving array, and each of the four
            // commands sets only its own axis flag.
            m.moving[static_cast<int>(directionOf(command[2]))] = true;
            return Reply::none();
        });
    }
    d.on(":q#", [](const std::string&, MountModel& m) {
        m.moving.fill(false);
        return Reply::none();
    });
}

void installLx200GotoNova(Dispatch& d) {
    installFamily(d);
    d.on(":SE?#", [](const std::string&, MountModel& m) { return m.slewing ? ACCEPT : REFUSE; });
    d.on(":GGS#", [](const std::string&, MountModel& m) {
        // This answer carries no closing '#', unlike the ZEQ25's ":AG#".
        return Reply::text(std::to_string(m.ioptron.gotoNovaGuideRate));
    });
    d.on(Pattern::regex(":SGS[0-9]#"), [](const std::string& c, MountModel& m) {
        m.ioptron.gotoNovaGuideRate = c[4] - '0';
        return Reply::none();
    });
    d.on(Pattern::regex(":RC[0-9]#"), noReply);
    d.on(":PK#", [](const std::string&, MountModel& m) {
        slewToPole(m);
        m.parking = true;
        return Reply::none();
    });
    // Longer prefixes than the generic ":ST" (tracking frequency), so they win over it.
    d.on(Pattern::prefix(":STPKP"), [](const std::string& c, MountModel& m) {
        if (!m.ioptron.acceptParkPosition) return REFUSE;
        // The character after ":STPKP" is taken as a digit, so ":STPKP1#" stores 1. With
        // acceptParkPosition cleared, nothing is stored and the answer is "0".
        m.ioptron.parkPosition = c[6] - '0';
        return ACCEPT;
    });
    d.on(Pattern::prefix(":STR"), [](const std::string& c, MountModel& m) {
        m.ioptron.trackMode = c[4] - '0';
        return ACCEPT;
    });
    d.on(":pS#", [](const std::string&, MountModel& m) { return Reply::text(m.ioptron.pierSide + "#"); });
    d.on(Pattern::prefix(":SC"), [](const std::string&, MountModel& m) {
        // A configured dateReply replaces the default, which is two fields of 32 spaces, each
        // closed by '#'.
        if (!m.ioptron.dateReply.empty()) return Reply::text(m.ioptron.dateReply);
        return Reply::text(std::string(32, ' ') + "#" + std::string(32, ' ') + "#");
    });
}

void installIoptronHC8406(Dispatch& d) {
    installFamily(d);
    d.on(Pattern::regex(":RT[0-9]#"), [](const std::string& c, MountModel& m) {
        m.ioptron.trackMode = c[3] - '0';
        return Reply::none();
    });
    // This one pattern matches ":RG#", ":RC#", ":RS#" and each of them followed by one digit, and
    // all of them go unanswered.
    d.on(Pattern::regex(":R[GCS][0-9]?#"), noReply);
    d.on(":KA#", [](const std::string&, MountModel& m) {
        slewToPole(m);
        m.parking = true;
        return Reply::none();
    });
    d.on(":GG#", [](const std::string&, MountModel& m) { return Reply::text(m.ioptron.utcOffset + "#"); });
    d.on(Pattern::prefix(":SC"), [](const std::string&, MountModel& m) {
        if (!m.ioptron.dateReply.empty()) return Reply::text(m.ioptron.dateReply);
        // The HC8406 default is 32 spaces and '#', followed by 17 spaces with no closing '#'.
        return Reply::text(std::string(32, ' ') + "#" + std::string(17, ' '));
    });
}

}  // namespace mountsim
