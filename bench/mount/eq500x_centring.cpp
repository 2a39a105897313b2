// The EQ500X centring poll on the wire: a 3 degree / 20 arcminute goto against the simulated
// controller on the harness's virtual clock. For each rate phase it prints the polls it took
// (against the 144-poll limit) and the bytes per poll (":GD#", ":GR#", their replies and the
// command text) with their time at 9600 baud 8N1 as a share of that rate's polling period.
// Exits non-zero when a poll count or a byte count misses its target.
#include <chrono>
#include <cstdio>
#include <memory>

#include "benchcommon/exact.h"
#include "eq500x.h"
#include "lx200driver.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zanttest/tempdir.h"

namespace {

constexpr double BAUD_BYTES_PER_S = 9600.0 / 10.0;
constexpr double TARGET_BYTES = 60;
const char* DEV = "Standard LX200";

class BenchMount : public EQ500X {
public:
    double getLST() override { return 9.0; }
    int row() const { return adjustment ? static_cast<int>(adjustment - adjustmentRates) : -1; }
};

struct Phase {
    int polls = 0;
    std::size_t bytes = 0, most = 0;
};

}  // namespace

int main() {
    zanttest::ScopedHome home;
    mountsim::MountModel model;
    model.eq500x.raSeconds = 5 * 3600 + 47 * 60 + 50;  // 05:47:50
    model.eq500x.decArcsec = 45 * 3600;                 // +45:00:00
    auto sim = mountsim::makeSimulator("eq500x", model);
    zant::Harness h("zant_eq500x");
    sim->setTimeSource([&h] { return mountsim::Clock::time_point(std::chrono::milliseconds(h.nowMs())); });
    auto owned = std::make_unique<BenchMount>();
    BenchMount* mount = owned.get();
    lx200::installMountForTests(std::move(owned));
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", sim->servePty()}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    if (!mount->isConnected()) {
        std::fprintf(stderr, "the mount did not connect\n");
        return 1;
    }
    h.newSwitches(DEV, "ON_COORD_SET", {{"SLEW", SWITCH_ON}});
    h.newNumbers(DEV, "EQUATORIAL_EOD_COORD", {{"RA", 6.0}, {"DEC", 44 + 39.0 / 60 + 30.0 / 3600}});

    Phase phases[4];
    int total = 0;
    while (mount->mountStatus == ZANT::Telescope::MOUNT_SLEWING && total < 1000) {
        const std::size_t before = sim->transcript().bytesIn() + sim->transcript().bytesOut();
        h.advance(static_cast<int64_t>(mount->pollingPeriod));
        // The bytes of this poll's command text may land a moment after it returns.
        (void)sim->transcript().waitBeyond(sim->transcript().entries().size(), std::chrono::milliseconds(2));
        const std::size_t bytes = sim->transcript().bytesIn() + sim->transcript().bytesOut() - before;
        const int row = mount->row();
        ++total;
        if (row < 0) continue;
        Phase& p = phases[row];
        ++p.polls;
        p.bytes += bytes;
        if (bytes > p.most) p.most = bytes;
    }
    benchcommon::ExactChecks checks;
    std::printf("EQ500X centring of a 3 deg / 20 arcmin goto: %d polls, %s\n", total,
                checks.verdict(mount->mountStatus == ZANT::Telescope::MOUNT_TRACKING));
    for (int row = 3; row >= 0; --row) {
        const Phase& p = phases[row];
        if (p.polls == 0) continue;
        const auto& rate = EQ500X::adjustmentRates[row];
        const double mean = static_cast<double>(p.bytes) / p.polls;
        const double ms = static_cast<double>(p.most) / BAUD_BYTES_PER_S * 1000.0;
        std::printf("  %s: %3d polls (limit 144) %s, %5.1f bytes a poll, at most %zu (target <= %.0f) %s = %5.1f ms "
                    "on the wire, %.0f %% of its %u ms period\n",
                    rate.command, p.polls, checks.verdict(p.polls <= 144), mean, p.most, TARGET_BYTES,
                    checks.verdict(static_cast<double>(p.most) <= TARGET_BYTES), ms, 100.0 * ms / rate.pollMs,
                    rate.pollMs);
    }
    lx200::installMountForTests(nullptr);
    return checks.exitCode();
}
