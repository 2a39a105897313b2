// The registry of simulator profiles, by the names the runner and tests use.
#include "mountsim/profiles.h"

namespace mountsim {

namespace {
const std::vector<Profile>& registry() {
    static const std::vector<Profile> profiles = {
        {"lx200generic", makeLx200Framer, installLx200Generic},
        {"lx200classic", makeLx200Framer, installLx200Classic},
        {"lx200autostar", makeLx200Framer, installLx200Autostar},
        {"lx200gps", makeLx200Framer, installLx200GPS},
        {"lx200_16", makeLx200Framer, installLx200_16},
        {"lx200zeq25", makeLx200Framer, installLx200ZEQ25},
        {"lx200gotonova", makeLx200Framer, installLx200GotoNova},
        {"ioptronHC8406", makeLx200Framer, installIoptronHC8406},
        {"lx200fs2", makeLx200Framer, installLx200Generic},
        {"lx200ss2000pc", makeLx200Framer, installLx200SS2000PC},
        {"lx200ap_experimental", makeAstroPhysicsFramer, installAstroPhysics},
        {"lx200ap", makeAstroPhysicsFramer, installAstroPhysicsClassic},
        {"lx200ap_gtocp2", makeAstroPhysicsFramer, installAstroPhysicsClassic},
        {"lx200pulsar2", makePulsar2Framer, installPulsar2},
        {"lx200_10micron", makeTenMicronFramer, install10Micron},
        {"lx200_OnStep", makeLx200Framer, installLx200OnStep},
        {"lx200gemini", makeGeminiFramer, installLx200Gemini},
        {"eq500x", makeLx200Framer, installEq500x},
        {"correlator", makeByteFramer, installCorrelator},
    };
    return profiles;
}
}  // namespace

const Profile* findProfile(const std::string& name) {
    for (const auto& p : registry())
        if (p.name == name) return &p;
    return nullptr;
}

std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    for (const auto& p : registry()) names.push_back(p.name);
    return names;
}

std::unique_ptr<Simulator> makeSimulator(const std::string& profile, MountModel model) {
    const Profile* p = findProfile(profile);
    if (p == nullptr) return nullptr;
    Dispatch dispatch;
    p->install(dispatch);
    return std::make_unique<Simulator>(p->framer, std::move(dispatch), std::move(model));
}

}  // namespace mountsim
