// Shared fixture of the mount tests: the framework harness in-process, the mount under test, and
// the generic LX200 simulator on a real pseudo-terminal (or a loopback port).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lx200driver.h"
#include "lx200generic.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace mounttest {

constexpr const char* DEV = "Standard LX200";

// A generic mount with its members in reach and a chosen feature word.
class ProbeMount : public LX200Generic {
public:
    explicit ProbeMount(uint32_t features = 0x1F) { lx200Features = features; }
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
    using LX200Telescope::debugLevel;
    using LX200Telescope::guideTimerNS;
    using LX200Telescope::guideTimerWE;
    using LX200Telescope::lx200Features;
    using LX200Telescope::siteNumber;
    using LX200Telescope::timeFormat;
    using LX200Telescope::trackingMode;
    using LX200Telescope::usePulseCommand;
    void setCapability(uint32_t bits, int rates) { SetTelescopeCapability(bits, rates); }
};

// A controller in low precision that cannot be switched: targets go out in the short form
// whether or not the connect reads the format.
inline mountsim::MountModel lowPrecisionModel() {
    mountsim::MountModel m;
    m.precision = mountsim::Precision::Low;
    m.precisionToggle = false;
    return m;
}

class MountTest : public ::testing::Test {
protected:
    void SetUp() override { setLX200TimeoutForTests(1); }

    void TearDown() override {
        lx200::installMountForTests(nullptr);
        h.reset();
        sim.reset();
    }

    // The simulator and the harness with `mount` installed (null: chosen by the program name).
    ProbeMount* start(mountsim::MountModel model = lowPrecisionModel(), uint32_t features = 0x1F) {
        sim = mountsim::makeSimulator("lx200generic", model);
        h = std::make_unique<zant::Harness>("zant_lx200generic");
        harnessReady();
        dev = DEV;
        auto owned = std::make_unique<ProbeMount>(features);
        ProbeMount* m = owned.get();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        return m;
    }

    // A dialect's mount on its simulator profile; `dev` becomes the mount's device name.
    template <class Mount>
    Mount* startDialect(const char* profile, mountsim::MountModel model = lowPrecisionModel()) {
        sim = mountsim::makeSimulator(profile, model);
        h = std::make_unique<zant::Harness>("zant_lx200generic");
        harnessReady();
        auto owned = std::make_unique<Mount>();
        Mount* m = owned.get();
        dev = m->getDefaultName();
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        return m;
    }

    // Runs once the harness has reset the framework, before the mount exists.
    virtual void harnessReady() {}

    bool connectPty() {
        h->newTexts(dev, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        return connect();
    }

    bool connectTcp() {
        const uint16_t port = sim->serveTcp();
        h->newSwitches(dev, "CONNECTION_MODE", {{"CONNECTION_TCP", SWITCH_ON}});
        h->newTexts(dev, "DEVICE_ADDRESS", {{"ADDRESS", "127.0.0.1"}, {"PORT", std::to_string(port)}});
        return connect();
    }

    bool connect() {
        h->newSwitches(dev, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(zant::Event::Kind::Set, "CONNECTION");
        return c && c->state == STATE_OK;
    }

    void disconnect() { h->newSwitches(dev, "CONNECTION", {{"DISCONNECT", SWITCH_ON}}); }

    void setCoordMode(const char* mode) { h->newSwitches(dev, "ON_COORD_SET", {{mode, SWITCH_ON}}); }

    void sendTarget(double ra, double dec) {
        h->newNumbers(dev, "EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", dec}});
    }

    // The commands the simulator received since `mark`.
    std::vector<std::string> since(std::size_t mark) { return sim->transcript().commandsSince(mark); }

    // Exactly `expected` went out since `mark`. Commands without a reply reach the simulator a
    // moment after they were written, so a marker exchange on the mount's port first proves that
    // every byte written before it has arrived.
    ::testing::AssertionResult sent(std::size_t mark, const std::vector<std::string>& expected) {
        double v = 0;
        if (getCommandSexa(lx200::activeMountForTests()->portFd, &v, ":GR#") != 0)
            return ::testing::AssertionFailure() << "the marker exchange failed";
        auto got = since(mark);
        if (!got.empty() && got.back() == ":GR#") got.pop_back();
        if (got == expected) return ::testing::AssertionSuccess();
        std::string all;
        for (const auto& c : got) all += "[" + c + "] ";
        return ::testing::AssertionFailure() << "sent: " << all;
    }

    ::testing::AssertionResult nothingSentSince(std::size_t mark) { return sent(mark, {}); }

    // Checks that `expected` appear in order among the commands since `mark`.
    ::testing::AssertionResult inOrderSince(std::size_t mark, const std::vector<std::string>& expected) {
        auto got = since(mark);
        std::size_t i = 0;
        for (const auto& c : got)
            if (i < expected.size() && c == expected[i]) ++i;
        if (i == expected.size()) return ::testing::AssertionSuccess();
        std::string all;
        for (const auto& c : got) all += c + " ";
        return ::testing::AssertionFailure() << "missing " << expected[i] << " in: " << all;
    }

    std::size_t countSince(std::size_t mark, const std::string& command) {
        std::size_t n = 0;
        for (const auto& c : since(mark)) n += c == command;
        return n;
    }

    // Polls (one period of virtual time each) until `done` holds or `deadline` real time passes.
    template <class Pred>
    bool pollUntil(Pred done, std::chrono::milliseconds deadline = std::chrono::milliseconds(15000)) {
        return zanttest::waitUntil(
            [&] {
                h->advance(1000);
                return done();
            },
            deadline, std::chrono::milliseconds(20));
    }

    std::size_t mark() { return sim->transcript().mark(); }

    const zant::EventElement* lastElement(const std::string& property, const std::string& element) {
        lastEvent_ = h->last(zant::Event::Kind::Set, property);
        if (!lastEvent_) lastEvent_ = h->last(zant::Event::Kind::Define, property);
        return lastEvent_ ? lastEvent_->element(element) : nullptr;
    }

    IPState lastState(const std::string& property) {
        auto e = h->last(zant::Event::Kind::Set, property);
        return e ? e->state : static_cast<IPState>(-1);
    }

    zanttest::ScopedHome home;
    std::string dev = DEV;  // the device under test
    std::unique_ptr<mountsim::Simulator> sim;
    std::unique_ptr<zant::Harness> h;
    std::optional<zant::Event> lastEvent_;
};

}  // namespace mounttest
