// The Pulsar2 mount's poll: bytes on the wire per poll from the simulator's byte counters, and
// their time at 9600 baud 8N1 (10 bits a byte) as a share of the 1000 ms period; then, against a
// silent controller with the real one-second reads, how long one poll holds the event loop
// against the bound of its bounded exchanges. Exits non-zero when the
// bytes miss their target; the timed figure only prints.
#include <chrono>
#include <cstdio>
#include <memory>

#include "benchcommon/exact.h"
#include "lx200pulsar2.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zanttest/tempdir.h"

namespace {

constexpr double BAUD_BYTES_PER_S = 9600.0 / 10.0;
constexpr double PERIOD_MS = 1000.0;
constexpr int POLLS = 100;
const char* DEV = "Pulsar2";

double bytesPerPoll(zant::Harness& h, mountsim::Simulator& sim, int polls) {
    const std::size_t before = sim.transcript().bytesIn() + sim.transcript().bytesOut();
    for (int i = 0; i < polls; ++i) h.advance(static_cast<int64_t>(PERIOD_MS));
    const std::size_t after = sim.transcript().bytesIn() + sim.transcript().bytesOut();
    return static_cast<double>(after - before) / polls;
}

benchcommon::ExactChecks checks;

void report(const char* what, double bytes, double target) {
    const double ms = bytes / BAUD_BYTES_PER_S * 1000.0;
    std::printf("%-9s poll: %5.1f bytes (target <= %.0f) %s, %5.1f ms on the wire = %.1f %% of the %.0f ms period\n",
                what, bytes, target, checks.verdict(bytes <= target), ms, 100.0 * ms / PERIOD_MS, PERIOD_MS);
}

}  // namespace

int main() {
    zanttest::ScopedHome home;
    mountsim::MountModel model;
    model.slewSpeed = 0.001;  // the slew lasts the whole run
    auto sim = mountsim::makeSimulator("lx200pulsar2", model);
    zant::Harness h("zant_lx200pulsar2");
    lx200::installMountForTests(std::make_unique<LX200Pulsar2>());
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    if (!lx200::activeMountForTests()->isConnected()) {
        std::fprintf(stderr, "the mount did not connect\n");
        return 1;
    }
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("tracking", bytesPerPoll(h, *sim, POLLS), 60);
    h.newNumbers(DEV, "EQUATORIAL_EOD_COORD", {{"RA", 1.0}, {"DEC", 80.0}});
    report("slewing", bytesPerPoll(h, *sim, POLLS), 60);

    // A silent controller during a slew: the slew-status read gives up after three one-second
    // reads; the position and pier-side reads each first try to resynchronise (three silent
    // acknowledges) and give up. Three exchanges, each bounded by three one-second waits.
    sim->injectFault(mountsim::Pattern::any(), mountsim::Fault::silence(), 1000000);
    const double boundS = 3 * 3 * Pulsar2Commands::TIMEOUT;
    const auto start = std::chrono::steady_clock::now();
    h.advance(static_cast<int64_t>(PERIOD_MS));
    const double heldS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("silent    poll: held the loop %.2f s (bound about %.0f s: three exchanges of three 1 s waits)\n",
                heldS, boundS);
    lx200::installMountForTests(nullptr);
    return checks.exitCode();
}
