// Controller profiles: a framer and the dispatch rules of one dialect. A later dialect installs
// the profile it extends and then adds or overrides rules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mountsim/dispatch.h"
#include "mountsim/simulator.h"

namespace mountsim {

struct Profile {
    std::string name;
    FramerFactory framer;
    void (*install)(Dispatch&);
};

// The generic LX200 command set (acknowledge, position, targets, slew, sync, motion, rates,
// pulses, park, date and time, site, clock format, sites, tracking, alignment, focuser).
void installLx200Generic(Dispatch& dispatch);

// Astro-Physics: the generic set and the controllers' own "#:" commands; their framer.
void installAstroPhysics(Dispatch& dispatch);
std::unique_ptr<Framer> makeAstroPhysicsFramer();

// Pulsar2: "#:" commands on the Astro-Physics framing (no unterminated commands).
void installPulsar2(Dispatch& dispatch);
std::unique_ptr<Framer> makePulsar2Framer();

const Profile* findProfile(const std::string& name);
std::vector<std::string> profileNames();
// A simulator for a named profile; null when no profile has that name.
std::unique_ptr<Simulator> makeSimulator(const std::string& profile, MountModel model = {});

}  // namespace mountsim
