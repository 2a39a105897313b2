// Shared fixture of the OnStep mount tests: the OnStep class with its members in reach, against
// the simulated OnStep controller on a pseudo-terminal.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lx200_OnStep.h"
#include "mountfixture.h"

namespace onsteptest {

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The fixture's own helpers address the mount by this name; `dev`, which the inherited MountTest
// helpers use, is not changed by startOnStep and keeps its default.
constexpr const char* OS = "LX200 OnStep";

// The driver's 100 ms pause between two commands, as the simulator sees it: the first command may
// be read a few milliseconds late on a loaded machine.
constexpr std::chrono::milliseconds RECEIVED_PAUSE{90};

// Re-exposes protected members of the OnStep mount and its LX200 base so tests can read and set
// them directly; it adds no behaviour of its own.
class OnStepProbe : public LX200_OnStep {
public:
    using LX200_OnStep::alignDoneShown;
    using LX200_OnStep::focuser1Present;
    using LX200_OnStep::focuser2Present;
    using LX200_OnStep::mountType;
    using LX200_OnStep::outputsN;
    using LX200_OnStep::pecPollEnabled;
    using LX200_OnStep::setAltitudeN;
    using LX200_OnStep::setPressureN;
    using LX200_OnStep::setTemperatureN;
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
    using LX200Telescope::targetDE;
    using LX200Telescope::targetRA;
};

class OnStepTest : public MountTest {
protected:
    // Shortens the OnStep command timeout so refused or silent commands fail quickly; TearDown
    // sets it back to 3.
    void SetUp() override {
        MountTest::SetUp();
        LX200_OnStep::setCommandTimeoutForTests(1);
    }
    // Base teardown first uninstalls the mount and drops the harness and simulator; only then is
    // the OnStep timeout set back to 3 for the next test.
    void TearDown() override {
        MountTest::TearDown();
        LX200_OnStep::setCommandTimeoutForTests(3);
    }

    // Unlike MountTest::start, there is no harnessReady hook, `dev` stays unchanged, and the model
    // defaults to a value-initialized MountModel rather than lowPrecisionModel. The mount is
    // installed before getProperties asks for its properties.
    OnStepProbe* startOnStep(mountsim::MountModel model = {}) {
        sim = mountsim::makeSimulator("lx200_OnStep", model);
        h = std::make_unique<zant::Harness>("zant_lx200_OnStep");
        auto owned = std::make_unique<OnStepProbe>();
        mount = owned.get();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        // Debug output stays on for the rest of the test; it is switched on after getProperties,
        // so only later steps run with it.
        ZANT::Logger::getInstance().setDebug(true);
        return mount;
    }

    // Same sequence as MountTest::connectPty but addressed to OS. Success means the last
    // CONNECTION Set event carries STATE_OK; no such event counts as failure.
    bool connectOnStep() {
        h->newTexts(OS, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        h->newSwitches(OS, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(Kind::Set, "CONNECTION");
        return c && c->state == STATE_OK;
    }

    // Clearing after the connect leaves later queries (messagesOf, logged, lastState) with only
    // what the test itself triggers. A failed connect is recorded by EXPECT_TRUE, but the test
    // goes on.
    OnStepProbe* connected(mountsim::MountModel model = {}) {
        startOnStep(model);
        EXPECT_TRUE(connectOnStep());
        h->clear();
        return mount;
    }

    // True when any Set event of `property` is recorded, not only one from this call, and whatever
    // its state.
    bool numbers(const std::string& property, const std::vector<std::pair<std::string, double>>& values) {
        h->newNumbers(OS, property, values);
        auto e = h->last(Kind::Set, property);
        return e.has_value();
    }
    void switchOn(const std::string& property, const std::string& element) {
        h->newSwitches(OS, property, {{element, SWITCH_ON}});
    }
    // Appends to the model's onStep.refused list through updateModel; entries accumulate for the
    // rest of the test.
    void refuse(const std::string& prefix) {
        sim->updateModel([&](mountsim::MountModel& m) { m.onStep.refused.push_back(prefix); });
    }

    // Messages sent with the sets of one property, in order.
    std::vector<std::string> messagesOf(const std::string& property) {
        // Set events with an empty message are skipped.
        std::vector<std::string> out;
        for (const auto& e : h->find(Kind::Set, property))
            if (!e.message.empty()) out.push_back(e.message);
        return out;
    }
    // Names of every Define event in recorded order; a property defined twice appears twice.
    std::vector<std::string> definedNames() {
        std::vector<std::string> out;
        for (const auto& e : h->find(Kind::Define)) out.push_back(e.property);
        return out;
    }
    // Level 0 matches any level; otherwise the event's level must equal `level`. The needle is
    // matched as a substring of the message.
    bool logged(const std::string& needle, int level = 0) {
        for (const auto& e : h->events())
            if (e.message.find(needle) != std::string::npos && (level == 0 || e.level == level)) return true;
        return false;
    }
    // Time between the replies-less commands `a` and `b` as the simulator received them.
    std::chrono::milliseconds gap(const std::string& a, const std::string& b) {
        // The difference of receive times is negative when `b` arrived first: `a` at 130 ms and
        // `b` at 40 ms gives -90 ms.
        auto first = sim->transcript().find(a);
        auto second = sim->transcript().find(b);
        // -1 ms marks a command the simulator never received.
        if (!first || !second) return std::chrono::milliseconds(-1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(second->at - first->at);
    }

    // Non-owning: the unique_ptr was moved into installMountForTests, and TearDown installs null
    // there.
    OnStepProbe* mount = nullptr;
};

}  // namespace onsteptest
