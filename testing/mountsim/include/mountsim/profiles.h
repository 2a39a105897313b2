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
    const char* text;  // what it plays, for --help
    FramerFactory framer;
    void (*install)(Dispatch&);
};

// The generic LX200 command set (acknowledge, position, targets, slew, sync, motion, rates,
// pulses, park, date and time, site, clock format, sites, tracking, alignment, focuser).
void installLx200Generic(Dispatch& dispatch);
// The Meade controllers, each over the one before: the classic LX200 over the generic one, the
// Autostar over the generic one, the GPS over the Autostar, the 16-inch over the GPS.
void installLx200Classic(Dispatch& dispatch);
void installLx200Autostar(Dispatch& dispatch);
void installLx200GPS(Dispatch& dispatch);
void installLx200_16(Dispatch& dispatch);
// The iOptron controllers, each over the generic LX200 with the family's ":V#".
void installLx200ZEQ25(Dispatch& dispatch);
void installLx200GotoNova(Dispatch& dispatch);
void installIoptronHC8406(Dispatch& dispatch);
// The SkySensor2000PC over the generic LX200 (the FS-2 speaks the generic set alone).
void installLx200SS2000PC(Dispatch& dispatch);

// Astro-Physics: the generic set and the controllers' own "#:" commands; their framer.
void installAstroPhysics(Dispatch& dispatch);
// The classic and GTOCP2 controllers on top: one-letter firmware, the power-on position.
void installAstroPhysicsClassic(Dispatch& dispatch);
std::unique_ptr<Framer> makeAstroPhysicsFramer();
// OnStep: the generic set plus the controller's own settings, firmware texts and focuser checks.
void installLx200OnStep(Dispatch& dispatch);
// Gemini: the generic set plus the start-up handshake, movement, parking, sleep and native frames.
void installLx200Gemini(Dispatch& dispatch);
// EQ500X: mechanical axes, position texts, combined target, sync and the four motions.
void installEq500x(Dispatch& dispatch);

// Pulsar2: "#:" commands on the Astro-Physics framing (no unterminated commands).
void installPulsar2(Dispatch& dispatch);
std::unique_ptr<Framer> makePulsar2Framer();

// 10Micron: "#:" commands on the Astro-Physics framing (no unterminated commands).
void install10Micron(Dispatch& dispatch);
std::unique_ptr<Framer> makeTenMicronFramer();

// A telescope-array correlator: one-byte commands and a packet stream while capture is on.
void installCorrelator(Dispatch& dispatch);

const Profile* findProfile(const std::string& name);
std::vector<std::string> profileNames();
// A simulator for a named profile; null when no profile has that name.
std::unique_ptr<Simulator> makeSimulator(const std::string& profile, MountModel model = {});

}  // namespace mountsim
