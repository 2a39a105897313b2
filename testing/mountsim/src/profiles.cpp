// The registry of simulator profiles, by the names the runner and tests use.
#include "mountsim/profiles.h"

namespace mountsim {

namespace {
// Built once, on the first call, as a function-local static. Every Profile pointer handed out
// below points into this vector and stays valid for the rest of the program. Each entry holds a
// name, a description, a framer factory and an installer. Several names share one installer:
// "lx200fs2" reuses the generic set, and "lx200ap" and "lx200_gtocp2" both use the classic
// Astro-Physics program.
const std::vector<Profile>& registry() {
    static const std::vector<Profile> profiles = {
        {"lx200generic", "the generic LX200 command set", makeLx200Framer, installLx200Generic},
        {"lx200classic", "the classic Meade LX200", makeLx200Framer, installLx200Classic},
        {"lx200autostar", "the Meade Autostar", makeLx200Framer, installLx200Autostar},
        {"lx200gps", "the Meade LX200 GPS", makeLx200Framer, installLx200GPS},
        {"lx200_16", "the Meade 16-inch LX200", makeLx200Framer, installLx200_16},
        {"lx200zeq25", "the iOptron ZEQ25", makeLx200Framer, installLx200ZEQ25},
        {"lx200gotonova", "the iOptron GotoNova", makeLx200Framer, installLx200GotoNova},
        {"ioptronHC8406", "the iOptron HC8406 hand controller", makeLx200Framer, installIoptronHC8406},
        {"lx200fs2", "the Astro-Electronic FS-2 (the generic set)", makeLx200Framer, installLx200Generic},
        {"lx200ss2000pc", "the SkySensor2000PC", makeLx200Framer, installLx200SS2000PC},
        {"lx200ap_experimental", "an Astro-Physics GTO controller (experimental program)",
         makeAstroPhysicsFramer, installAstroPhysics},
        {"lx200ap", "an Astro-Physics GTO controller (classic program)", makeAstroPhysicsFramer,
         installAstroPhysicsClassic},
        {"lx200ap_gtocp2", "an Astro-Physics GTOCP2 controller", makeAstroPhysicsFramer,
         installAstroPhysicsClassic},
        {"lx200pulsar2", "the Pulsar2 controller", makePulsar2Framer, installPulsar2},
        {"lx200_10micron", "a 10Micron mount", makeTenMicronFramer, install10Micron},
        {"lx200_OnStep", "an OnStep controller", makeLx200Framer, installLx200OnStep},
        {"lx200gemini", "the Losmandy Gemini", makeGeminiFramer, installLx200Gemini},
        {"eq500x", "the EQ500X mount", makeLx200Framer, installEq500x},
        {"correlator", "the Ruvo telescope-array correlator (not a mount)", makeByteFramer,
         installCorrelator},
    };
    return profiles;
}
}  // namespace

// Linear search by exact, case-sensitive name; the first entry that matches wins. Returns nullptr
// for an unknown name.
const Profile* findProfile(const std::string& name) {
    for (const auto& p : registry())
        if (p.name == name) return &p;
    return nullptr;
}

// Names in registry order, one per entry.
std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    for (const auto& p : registry()) names.push_back(p.name);
    return names;
}

// Returns nullptr for an unknown profile instead of throwing. The profile's handlers are installed
// into a fresh Dispatch before it moves into the Simulator. The framer factory is only passed on
// here; each endpoint calls it later to get its own framer.
std::unique_ptr<Simulator> makeSimulator(const std::string& profile, MountModel model) {
    const Profile* p = findProfile(profile);
    if (p == nullptr) return nullptr;
    Dispatch dispatch;
    p->install(dispatch);
    return std::make_unique<Simulator>(p->framer, std::move(dispatch), std::move(model));
}

}  // namespace mountsim
