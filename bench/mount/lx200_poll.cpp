// Bytes on the wire per mount poll, from the simulator's byte counters, and their time at
// 9600 baud 8N1 (10 bits a byte) as a share of the 1000 ms polling period: a tracking poll
// (":GR#", ":GD#") and a slewing poll (":D#" first), for the generic mount and for Gemini.
// Prints; fails nothing.
#include <cstdio>
#include <memory>

#include "lx200driver.h"
#include "lx200gemini.h"
#include "lx200generic.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zanttest/tempdir.h"

namespace {

constexpr double BAUD_BYTES_PER_S = 9600.0 / 10.0;
constexpr double PERIOD_MS = 1000.0;
constexpr int POLLS = 200;
const char* DEV = "Standard LX200";

// Mean bytes both ways per poll over `polls` polls.
double bytesPerPoll(zant::Harness& h, mountsim::Simulator& sim, int polls) {
    const std::size_t before = sim.transcript().bytesIn() + sim.transcript().bytesOut();
    for (int i = 0; i < polls; ++i) h.advance(static_cast<int64_t>(PERIOD_MS));
    const std::size_t after = sim.transcript().bytesIn() + sim.transcript().bytesOut();
    return static_cast<double>(after - before) / polls;
}

void report(const char* what, double bytes, double target) {
    const double ms = bytes / BAUD_BYTES_PER_S * 1000.0;
    std::printf(
        "%-15s poll: %5.1f bytes (target <= %.0f), %5.1f ms on the wire = %.1f %% of the %.0f ms period\n",
        what, bytes, target, ms, 100.0 * ms / PERIOD_MS, PERIOD_MS);
}

// Gemini: a tracking poll adds the pier-side query with its zero byte; a slewing poll two
// movement queries.
int benchGemini() {
    const char* dev = "Losmandy Gemini";
    mountsim::MountModel model;
    model.gemini.waitingForMode = false;
    model.slewSpeed = 0.001;
    auto sim = mountsim::makeSimulator("lx200gemini", model);
    zant::Harness h("zant_lx200gemini");
    lx200::installMountForTests(std::make_unique<LX200Gemini>());
    h.getProperties();
    h.newTexts(dev, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    h.newSwitches(dev, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    if (!lx200::activeMountForTests()->isConnected()) {
        std::fprintf(stderr, "the Gemini mount did not connect\n");
        return 1;
    }
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("Gemini tracking", bytesPerPoll(h, *sim, POLLS), 35);
    h.newNumbers(dev, "EQUATORIAL_EOD_COORD", {{"RA", 1.0}, {"DEC", 80.0}});
    report("Gemini slewing", bytesPerPoll(h, *sim, POLLS), 50);
    lx200::installMountForTests(nullptr);
    return 0;
}

}  // namespace

int main() {
    zanttest::ScopedHome home;
    mountsim::MountModel model;
    model.precision = mountsim::Precision::High;
    model.slewSpeed = 0.001;  // the slew lasts the whole run
    auto sim = mountsim::makeSimulator("lx200generic", model);
    zant::Harness h("zant_lx200generic");
    lx200::installMountForTests(std::make_unique<LX200Generic>());
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    if (!lx200::activeMountForTests()->isConnected()) {
        std::fprintf(stderr, "the mount did not connect\n");
        return 1;
    }
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("tracking", bytesPerPoll(h, *sim, POLLS), 35);
    h.newNumbers(DEV, "EQUATORIAL_EOD_COORD", {{"RA", 1.0}, {"DEC", 80.0}});
    report("slewing", bytesPerPoll(h, *sim, POLLS), 37);
    lx200::installMountForTests(nullptr);
    return benchGemini();
}
