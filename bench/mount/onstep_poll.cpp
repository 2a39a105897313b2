// The OnStep status poll on the wire: bytes per poll of a German mount with both focusers and PEC
// polling, from the simulator's byte counters, their time at 9600 baud 8N1 (10 bits a byte) as a
// share of the 1000 ms polling period, and the poll's duration on a pseudo-terminal with and
// without a 5 ms answer latency per exchange. Exits non-zero when the bytes miss their target; the timed
// figures only print.
#include <chrono>
#include <cstdio>
#include <memory>

#include "benchcommon/exact.h"
#include "lx200_OnStep.h"
#include "lx200driver.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zanttest/tempdir.h"

namespace {

constexpr double BAUD_BYTES_PER_S = 9600.0 / 10.0;
constexpr double PERIOD_MS = 1000.0;
constexpr double TARGET_BYTES = 350;
constexpr int POLLS = 100;
constexpr int LATENCY_POLLS = 10;
const char* DEV = "LX200 OnStep";

struct Run {
    double bytes;  // per poll, both ways
    double ms;     // per poll, measured
};

Run measure(zant::Harness& h, mountsim::Simulator& sim, int polls) {
    const std::size_t before = sim.transcript().bytesIn() + sim.transcript().bytesOut();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < polls; ++i) h.advance(static_cast<int64_t>(PERIOD_MS));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::size_t after = sim.transcript().bytesIn() + sim.transcript().bytesOut();
    return {static_cast<double>(after - before) / polls, ms / polls};
}

}  // namespace

int main() {
    zanttest::ScopedHome home;
    mountsim::MountModel model;
    model.onStep.focuser2 = true;
    model.onStep.pecStatus = 'P';
    auto sim = mountsim::makeSimulator("lx200_OnStep", model);
    zant::Harness h("zant_lx200_OnStep");
    lx200::installMountForTests(std::make_unique<LX200_OnStep>());
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    if (!lx200::activeMountForTests()->isConnected()) {
        std::fprintf(stderr, "the mount did not connect\n");
        return 1;
    }
    h.newSwitches(DEV, "PEC Operations", {{"Clear", SWITCH_ON}});  // PEC is polled from now on
    h.advance(static_cast<int64_t>(PERIOD_MS));

    const Run plain = measure(h, *sim, POLLS);
    const double wireMs = plain.bytes / BAUD_BYTES_PER_S * 1000.0;
    benchcommon::ExactChecks checks;
    std::printf("OnStep poll: %5.1f bytes (target <= %.0f) %s, %5.1f ms on the wire = %.1f %% of the %.0f ms period\n",
                plain.bytes, TARGET_BYTES, checks.verdict(plain.bytes <= TARGET_BYTES), wireMs,
                100.0 * wireMs / PERIOD_MS, PERIOD_MS);
    std::printf("  on the pseudo-terminal: %.1f ms a poll = %.2f x its wire time\n", plain.ms, plain.ms / wireMs);

    sim->injectFault(mountsim::Pattern::any(), mountsim::Fault::delayed(std::chrono::milliseconds(5)), 1 << 20);
    const Run slow = measure(h, *sim, LATENCY_POLLS);
    const double paced = slow.ms + wireMs;
    std::printf("  with 5 ms answer latency: %.1f ms measured, + wire time = %.1f ms = %.1f %% of the period (%s)\n",
                slow.ms, paced, 100.0 * paced / PERIOD_MS, paced <= PERIOD_MS ? "within" : "OVER");
    lx200::installMountForTests(nullptr);
    return checks.exitCode();
}
