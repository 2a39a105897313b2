// Bytes on the wire per mount poll, from the simulator's byte counters, and their time at
// 9600 baud 8N1 (10 bits a byte) as a share of the 1000 ms polling period: a tracking poll
// (":GR#", ":GD#") and a slewing poll (":D#" first); on the 16-inch controller, a poll during an
// Alt/Az slew (":GZ#", ":GA#" too) and during a home search (":h?#" too); on the 10Micron
// controller, its combined poll ("#:Ginfo#", "#:GS#"); on the experimental Astro-Physics mount,
// its real poll of 13 exchanges; on Gemini, a tracking poll (the pier-side query with its zero
// byte too) and a slewing poll (two movement queries too); on the classic and GTOCP2
// Astro-Physics mounts, a tracking poll and (classic) a parking poll. Exits non-zero when a
// poll's bytes miss their target.
#include <cstdio>
#include <memory>
#include <string>

#include "benchcommon/exact.h"
#include "lx200_10micron.h"
#include "lx200_16.h"
#include "lx200ap.h"
#include "lx200ap_experimental.h"
#include "lx200ap_gtocp2.h"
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

benchcommon::ExactChecks checks;

void report(const char* what, double bytes, double target) {
    const double ms = bytes / BAUD_BYTES_PER_S * 1000.0;
    std::printf(
        "%-14s poll: %5.1f bytes (target <= %.0f) %s, %5.1f ms on the wire = %.1f %% of the %.0f ms period\n",
        what, bytes, target, checks.verdict(bytes <= target), ms, 100.0 * ms / PERIOD_MS, PERIOD_MS);
}

bool connect(zant::Harness& h, mountsim::Simulator& sim, const char* dev) {
    h.getProperties();
    h.newTexts(dev, "DEVICE_PORT", {{"PORT", sim.servePty()}});
    h.newSwitches(dev, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    if (lx200::activeMountForTests()->isConnected()) return true;
    std::fprintf(stderr, "the mount did not connect\n");
    return false;
}

mountsim::MountModel slowModel() {
    mountsim::MountModel model;
    model.precision = mountsim::Precision::High;
    model.slewSpeed = 0.001;  // the slew lasts the whole run
    return model;
}

int runGeneric() {
    auto sim = mountsim::makeSimulator("lx200generic", slowModel());
    zant::Harness h("zant_lx200generic");
    lx200::installMountForTests(std::make_unique<LX200Generic>());
    if (!connect(h, *sim, DEV)) return 1;
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("tracking", bytesPerPoll(h, *sim, POLLS), 35);
    h.newNumbers(DEV, "EQUATORIAL_EOD_COORD", {{"RA", 1.0}, {"DEC", 80.0}});
    // ":D#" and the simulator's seven distance bars with '#', then the tracking poll's 27 bytes.
    report("slewing", bytesPerPoll(h, *sim, POLLS), 38);
    lx200::installMountForTests(nullptr);
    return 0;
}

int runSixteenInch() {
    const char* dev = "LX200 16";
    mountsim::MountModel model = slowModel();
    model.meade.homeSearchPolls = 2 * POLLS;  // the search lasts the whole run
    auto sim = mountsim::makeSimulator("lx200_16", model);
    zant::Harness h("zant_lx200_16");
    lx200::installMountForTests(std::make_unique<LX200_16>());
    if (!connect(h, *sim, dev)) return 1;
    h.advance(static_cast<int64_t>(PERIOD_MS));
    h.newNumbers(dev, "HORIZONTAL_COORD", {{"AZ", 180.0}, {"ALT", 45.0}});
    h.newSwitches(dev, "Home", {{"Set Home", SWITCH_ON}});
    report("16 Alt/Az+home", bytesPerPoll(h, *sim, POLLS), 100);
    lx200::installMountForTests(nullptr);
    return 0;
}

int runTenMicron() {
    const char* dev = "10micron";
    auto sim = mountsim::makeSimulator("lx200_10micron", slowModel());
    zant::Harness h("zant_lx200_10micron");
    lx200::installMountForTests(std::make_unique<LX200_10MICRON>());
    if (!connect(h, *sim, dev)) return 1;
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("10Micron", bytesPerPoll(h, *sim, POLLS), 100);
    lx200::installMountForTests(nullptr);
    return 0;
}

int runAstroPhysics() {
    const char* dev = "AstroPhysics Experimental";
    auto sim = mountsim::makeSimulator("lx200ap_experimental", slowModel());
    zant::Harness h("zant_lx200ap_experimental");
    lx200::installMountForTests(std::make_unique<LX200AstroPhysicsExperimental>());
    if (!connect(h, *sim, dev)) return 1;
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("AP real", bytesPerPoll(h, *sim, POLLS), 200);
    lx200::installMountForTests(nullptr);
    return 0;
}

int runGemini() {
    const char* dev = "Losmandy Gemini";
    mountsim::MountModel model = slowModel();
    model.gemini.waitingForMode = false;
    auto sim = mountsim::makeSimulator("lx200gemini", model);
    zant::Harness h("zant_lx200gemini");
    lx200::installMountForTests(std::make_unique<LX200Gemini>());
    if (!connect(h, *sim, dev)) return 1;
    h.advance(static_cast<int64_t>(PERIOD_MS));
    report("Gemini track", bytesPerPoll(h, *sim, POLLS), 35);
    h.newNumbers(dev, "EQUATORIAL_EOD_COORD", {{"RA", 1.0}, {"DEC", 80.0}});
    report("Gemini slew", bytesPerPoll(h, *sim, POLLS), 50);
    lx200::installMountForTests(nullptr);
    return 0;
}

int runAstroPhysicsClassic() {
    for (const char* name : {"AstroPhysics", "AstroPhysics GTOCP2"}) {
        const bool classic = std::string(name) == "AstroPhysics";
        auto sim = mountsim::makeSimulator(classic ? "lx200ap" : "lx200ap_gtocp2", slowModel());
        zant::Harness h(classic ? "zant_lx200ap" : "zant_lx200ap_gtocp2");
        LX200AstroPhysics* classicMount = nullptr;
        if (classic) {
            auto owned = std::make_unique<LX200AstroPhysics>();
            classicMount = owned.get();
            lx200::installMountForTests(std::move(owned));
        } else {
            lx200::installMountForTests(std::make_unique<LX200AstroPhysicsGTOCP2>());
        }
        if (!connect(h, *sim, name)) return 1;
        h.newTexts(name, "TIME_UTC", {{"UTC", "2021-03-15T10:00:00"}, {"OFFSET", "2"}});
        h.newNumbers(name, "GEOGRAPHIC_COORD", {{"LAT", 45}, {"LONG", 10}, {"ELEV", 0}});
        if (classic) h.newSwitches(name, "STARTUP", {{"WARM", SWITCH_ON}});
        h.advance(static_cast<int64_t>(PERIOD_MS));
        report(classic ? "AP tracking" : "GTOCP2 track", bytesPerPoll(h, *sim, POLLS), 40);
        if (classicMount) {
            classicMount->SetAxis1Park(180);  // far from the mount: the park slew lasts the whole run
            classicMount->SetAxis2Park(45);
            h.newSwitches(name, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
            report("AP parking", bytesPerPoll(h, *sim, POLLS), 70);
        }
        lx200::installMountForTests(nullptr);
    }
    return 0;
}

}  // namespace

int main() {
    zanttest::ScopedHome home;
    if (runGeneric() != 0) return 1;
    if (runSixteenInch() != 0) return 1;
    if (runTenMicron() != 0) return 1;
    if (runAstroPhysics() != 0) return 1;
    if (runGemini() != 0) return 1;
    if (runAstroPhysicsClassic() != 0) return 1;
    return checks.exitCode();
}
