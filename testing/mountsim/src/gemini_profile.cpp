// The Losmandy Gemini controller as the simulator plays it, written from Gemini's command tables
// on top of the generic LX200 set: the start-up handshake, movement and parking queries, sleep and
// wake, the three park positions, the pier side and the native property frames.
#include <cstdlib>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// Gemini's own commands travel with a zero byte after their '#'.
std::string zero(const char* command) {
    return std::string(command) + '\0';
}

void park(MountModel& m, double dec) {
    m.startSlew(m.ra, dec);
    m.parking = true;
}

void installStartUp(Dispatch& d) {
    d.on("\x06", [](const std::string&, MountModel& m) {
        GeminiState& g = m.gemini;
        if (g.waitingForMode || g.acks.empty()) return Reply::text("b#");
        const std::string& reply = g.acks[g.ackIndex < g.acks.size() ? g.ackIndex : g.acks.size() - 1];
        if (g.ackIndex < g.acks.size()) ++g.ackIndex;
        return Reply::text(reply);
    });
    for (const char* mode : {"bC#", "bW#", "bR#"}) {
        d.on(zero(mode), [](const std::string& c, MountModel& m) {
            m.gemini.modes += c[1];
            if (!m.gemini.ignoreMode) m.gemini.waitingForMode = false;
            return Reply::none();
        });
    }
}

void installStatus(Dispatch& d) {
    d.on(zero(":Gv#"), [](const std::string&, MountModel& m) {
        GeminiState& g = m.gemini;
        if (!g.movements.empty()) {
            const char c = g.movements.front();
            g.movements.erase(g.movements.begin());
            return Reply::text(std::string(1, c));
        }
        return Reply::text(m.slewing ? "S" : m.tracking && !g.sleeping ? "T" : "N");
    });
    d.on(zero(":h?#"), [](const std::string&, MountModel& m) {
        return Reply::text(m.parked ? "1" : m.parking ? "2" : "0");
    });
    d.on(zero(":Gm#"),
         [](const std::string&, MountModel& m) { return Reply::text(m.gemini.pierSide + "#"); });
    d.on(zero(":hN#"), [](const std::string&, MountModel& m) {
        m.gemini.sleeping = true;
        m.tracking = false;
        return Reply::none();
    });
    d.on(zero(":hW#"), [](const std::string&, MountModel& m) {
        m.gemini.sleeping = false;
        m.tracking = true;
        m.parked = false;
        return Reply::none();
    });
    d.on(zero(":hP#"), [](const std::string&, MountModel& m) {
        park(m, m.latitude >= 0 ? 90.0 : -90.0);  // home: the pole
        return Reply::none();
    });
    d.on(zero(":hC#"), [](const std::string&, MountModel& m) {
        park(m, m.latitude >= 0 ? 90.0 : -90.0);  // the start-up position, counterweight down
        return Reply::none();
    });
    d.on(zero(":hZ#"), [](const std::string&, MountModel& m) {
        park(m, m.latitude);  // the zenith
        return Reply::none();
    });
}

void installNative(Dispatch& d) {
    // Frames reach the rules only with a good checksum; the id runs from the first byte to ':'.
    d.on(Pattern::regex("<([0-9]+):.#"), [](const std::string& c, MountModel& m) {
        const auto found = m.gemini.properties.find(std::atoi(c.c_str() + 1));
        return found == m.gemini.properties.end() ? Reply::none() : Reply::text(found->second + "#");
    });
    d.on(Pattern::regex(">([0-9]+):.*#"), [](const std::string& c, MountModel& m) {
        const std::size_t colon = c.find(':');
        const int id = std::atoi(c.c_str() + 1);
        const std::string value = c.substr(colon + 1, c.size() - colon - 3);
        m.gemini.properties[id] = value;
        if (id == 130) {
            static const char modes[] = {'Q', 'M', 'L', 'S'};  // sidereal, King, lunar, solar
            const int index = std::atoi(value.c_str()) - 131;
            if (index >= 0 && index < 4) m.trackMode = modes[index];
        }
        return Reply::none();
    });
}

}  // namespace

void installLx200Gemini(Dispatch& dispatch) {
    installLx200Generic(dispatch);
    installStartUp(dispatch);
    installStatus(dispatch);
    installNative(dispatch);
}

}  // namespace mountsim
