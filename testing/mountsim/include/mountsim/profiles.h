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
// OnStep: the generic set plus the controller's own settings, firmware texts and focuser checks.
void installLx200OnStep(Dispatch& dispatch);
// Gemini: the generic set plus the start-up handshake, movement, parking, sleep and native frames.
void installLx200Gemini(Dispatch& dispatch);

const Profile* findProfile(const std::string& name);
std::vector<std::string> profileNames();
// A simulator for a named profile; null when no profile has that name.
std::unique_ptr<Simulator> makeSimulator(const std::string& profile, MountModel model = {});

}  // namespace mountsim
