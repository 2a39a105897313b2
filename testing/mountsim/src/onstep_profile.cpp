// The OnStep controller as the simulator plays it, written from OnStep's command texts on top of
// the generic LX200 set: focuser checks, firmware texts, and the controller's settings, which it
// keeps in the shared model.
#include <cstdlib>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

Reply noReply() {
    return Reply::none();
}

bool refused(const std::string& command, const MountModel& m) {
    for (const auto& prefix : m.onStep.refused)
        if (command.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// The number between a command's `prefixLength` leading bytes and its '#'.
int number(const std::string& command, std::size_t prefixLength) {
    return std::atoi(command.substr(prefixLength, command.size() - prefixLength - 1).c_str());
}

// A one-byte command that changes the model when accepted.
template <class Change>
void acknowledged(Dispatch& d, const Pattern& pattern, Change change) {
    d.on(pattern, [change](const std::string& c, MountModel& m) {
        if (refused(c, m)) return REFUSE;
        change(c, m);
        return ACCEPT;
    });
}

// A command without a reply that changes the model.
template <class Change>
void silent(Dispatch& d, const Pattern& pattern, Change change) {
    d.on(pattern, [change](const std::string& c, MountModel& m) {
        change(c, m);
        return noReply();
    });
}

// The generic handler of `sample`'s command, answering '0' when the test refuses it.
void refusable(Dispatch& d, const std::string& prefix, const std::string& sample) {
    const Handler* found = d.find(sample);
    if (found == nullptr) return;
    Handler generic = *found;
    d.on(Pattern::prefix(prefix),
         [generic](const std::string& c, MountModel& m) { return refused(c, m) ? REFUSE : generic(c, m); });
}

void installSetUp(Dispatch& d) {
    d.on(":FA#",
         [](const std::string&, MountModel& m) { return Reply::text(m.onStep.focuser1 ? "1" : "0"); });
    d.on(":fA#",
         [](const std::string&, MountModel& m) { return Reply::text(m.onStep.focuser2 ? "1" : "0"); });
    d.on(":GVD#", [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareDate + "#"); });
    d.on(":GVT#", [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareTime + "#"); });
    d.on(":GVN#",
         [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareNumber + "#"); });
    d.on(":GVP#", [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareName + "#"); });
    refusable(d, ":Sh", ":Sh-10#");
    refusable(d, ":So", ":So89#");
    refusable(d, ":Sg", ":Sg350:00#");
    refusable(d, ":St", ":St+45:30:00#");
}

void installSettings(Dispatch& d) {
    silent(d, Pattern::regex(":R[0-9]#"),
           [](const std::string& c, MountModel& m) { m.onStep.slewRate = c[2] - '0'; });
    acknowledged(d, ":To#", [](const std::string&, MountModel& m) { m.onStep.compensation = 'o'; });
    acknowledged(d, ":Tr#", [](const std::string&, MountModel& m) { m.onStep.compensation = 'r'; });
    acknowledged(d, ":Tn#", [](const std::string&, MountModel& m) { m.onStep.compensation = 'n'; });
    acknowledged(d, ":T1#", [](const std::string&, MountModel& m) { m.onStep.dualAxis = false; });
    acknowledged(d, ":T2#", [](const std::string&, MountModel& m) { m.onStep.dualAxis = true; });
    silent(d, ":T+#", [](const std::string&, MountModel& m) { ++m.onStep.frequencySteps; });
    silent(d, ":T-#", [](const std::string&, MountModel& m) { --m.onStep.frequencySteps; });
    silent(d, ":TR#", [](const std::string&, MountModel& m) { m.onStep.frequencySteps = 0; });
    acknowledged(d, Pattern::prefix(":SX95,"),
                 [](const std::string& c, MountModel& m) { m.onStep.autoFlip = number(c, 6) != 0; });
    acknowledged(d, Pattern::prefix(":SX98,"),
                 [](const std::string& c, MountModel& m) { m.onStep.homePause = number(c, 6) != 0; });
    acknowledged(d, Pattern::prefix(":SX99,"),
                 [](const std::string&, MountModel& m) { ++m.onStep.homePauseContinues; });
    acknowledged(d, Pattern::regex(":SX96,[WEB]#"),
                 [](const std::string& c, MountModel& m) { m.onStep.preferredSide = c[6]; });
    acknowledged(d, Pattern::prefix(":$BD"),
                 [](const std::string& c, MountModel& m) { m.onStep.backlashDec = number(c, 4); });
    acknowledged(d, Pattern::prefix(":$BR"),
                 [](const std::string& c, MountModel& m) { m.onStep.backlashRa = number(c, 4); });
    acknowledged(d, Pattern::prefix(":SXE9,"),
                 [](const std::string& c, MountModel& m) { m.onStep.meridianEast = number(c, 6); });
    acknowledged(d, Pattern::prefix(":SXEA,"),
                 [](const std::string& c, MountModel& m) { m.onStep.meridianWest = number(c, 6); });
    silent(d, Pattern::prefix(":SX9A,"),
           [](const std::string& c, MountModel& m) { m.onStep.temperature = number(c, 6); });
    silent(d, Pattern::prefix(":SX9C,"),
           [](const std::string& c, MountModel& m) { m.onStep.humidity = number(c, 6); });
    silent(d, Pattern::prefix(":SX9B,"),
           [](const std::string& c, MountModel& m) { m.onStep.pressure = number(c, 6); });
    silent(d, Pattern::regex(":SXG[0-9],[0-9]+#"), [](const std::string& c, MountModel& m) {
        m.onStep.outputs[static_cast<std::size_t>(c[4] - '0')] = number(c, 6);
    });
    silent(d, ":hC#", [](const std::string&, MountModel& m) { ++m.onStep.homeReturns; });
    silent(d, ":hF#", [](const std::string&, MountModel& m) { ++m.onStep.homeResets; });
    // The reticle commands come with a leading '#', which the framer keeps as noise.
    silent(d, ":B+#", [](const std::string&, MountModel& m) { ++m.onStep.reticle; });
    silent(d, ":B-#", [](const std::string&, MountModel& m) { --m.onStep.reticle; });
}

}  // namespace

void installLx200OnStep(Dispatch& dispatch) {
    installLx200Generic(dispatch);
    installSetUp(dispatch);
    installSettings(dispatch);
}

}  // namespace mountsim
