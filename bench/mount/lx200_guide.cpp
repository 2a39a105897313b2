// The one-shot timers that end guide pulses: the built program guides an instantly answering
// simulator by timed motion (200, 500, 1000 ms) and prints the gap between ":Me#" and ":Qe#" in
// the simulator's transcript over the requested length (the physical reference); then, with pulse
// commands, how late the guide vector's reset reaches the client after ":Mg". A second pass
// answers each position read 150 ms late, so a poll is often in flight. A last pass guides the
// HC8406 hand controller, whose long pulses go out in chunks a second apart: each gap between
// chunks over 1000 ms, and how long a client request made during the pulse waits for its answer.
// Then the experimental Astro-Physics mount's simulated pulses (motion started, then stopped by
// a timer): the gap between ":Mn#" and ":Qn#" over the length, with instant answers and with
// position reads answered 150 ms late.
// Prints; fails nothing.
// Usage: lx200_guide [repeats] (5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchcommon/short.h"
#include "mountsim/profiles.h"
#include "zanttest/child.h"
#include "zanttest/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using zanttest::Millis;

// The program name that picks the mount class, its device, the simulator profile it speaks to
// and a property its connect defines last.
struct Mount {
    const char* program;
    const char* device;
    const char* profile;
    const char* connected;
};
const Mount GENERIC{"zant_lx200generic", "Standard LX200", "lx200generic", "TIME_UTC"};
const Mount AP_EXPERIMENTAL{"zant_lx200ap_experimental", "AstroPhysics Experimental", "lx200ap_experimental",
                            "APUTC_OFFSET"};
const int LENGTHS_MS[] = {200, 500, 1000};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string request(const std::string& device, const char* property, const char* element, const std::string& value,
                    char kind) {
    return std::string("<new") + kind + " d=\"" + device + "\" p=\"" + property + "\"><e n=\"" + element +
           "\">" + value + "</e></new" + kind + ">";
}

// The time of the newest command matching `pattern`.
Clock::time_point newest(mountsim::Transcript& t, const mountsim::Pattern& pattern) {
    Clock::time_point at{};
    for (const auto& e : t.entries())
        if (e.kind == mountsim::Entry::Kind::Command && pattern.matches(e.bytes)) at = e.at;
    return at;
}

struct Stats {
    double mean = 0, worst = 0;
};

Stats stats(const std::vector<double>& v) {
    Stats s;
    for (double x : v) s.mean += x / static_cast<double>(v.size());
    s.worst = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    return s;
}

class Rig {
public:
    Rig(bool slowPolls, const Mount& mount = GENERIC) : mount_(mount), sim_(mountsim::makeSimulator(mount.profile)) {
        if (slowPolls)
            sim_->injectFault(":GR#", mountsim::Fault::delayed(std::chrono::milliseconds(150)), 100000);
        const std::string port = sim_->servePty();
        driver_ = std::make_unique<zanttest::ChildProcess>(LX200_PROGRAM_PATH,
                                                           std::vector<std::string>{mount.program},
                                                           std::vector<std::string>{"HOME=" + home_.path()});
        driver_->writeLine("<getp/>");
        driver_->writeLine(request("DEVICE_PORT", "PORT", port, 't'));
        driver_->writeLine(request("CONNECTION", "CONNECT", "On", 's'));
        ok_ = !driver_->readUntilContains(mount.connected, Millis(30000)).empty();
    }
    ~Rig() {
        driver_->closeInput();
        driver_->wait(Millis(10000));
    }
    bool ok() const { return ok_; }

    // A guide of `lengthMs` through `property`: the transcript gap between the newest `start` and
    // the newest `stop` command, in milliseconds; -1 when no stop came.
    double guideGapMs(const char* property, const char* element, const char* start, const char* stop, int lengthMs) {
        auto& t = sim_->transcript();
        const std::size_t stops = t.count(stop);
        driver_->writeLine(request(property, element, std::to_string(lengthMs), 'n'));
        if (!t.waitForCount(stop, stops + 1, Millis(lengthMs + 10000))) return -1;
        return ms(newest(t, stop) - newest(t, start));
    }

    // Timed motion east: the transcript gap between start and stop over the length.
    double timedMotionRatio(int lengthMs) {
        const double gap = guideGapMs("TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", ":Me#", ":Qe#", lengthMs);
        return gap < 0 ? -1 : gap / lengthMs;
    }

    // A simulated pulse north (motion started, a timer stops it): the gap between ":Mn#" and
    // ":Qn#" less the length, in milliseconds.
    double simulatedPulseLateness(int lengthMs) {
        const double gap = guideGapMs("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", ":Mn#", ":Qn#", lengthMs);
        return gap < 0 ? -1 : gap - lengthMs;
    }

    // Pulse east: from ":Mg" in the transcript to the idle guide vector at the client, less the length.
    double pulseLateness(int lengthMs) {
        auto& t = sim_->transcript();
        const std::size_t pulses = t.count(mountsim::Pattern::prefix(":Mge"));
        driver_->writeLine(
            request("TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", std::to_string(lengthMs), 'n'));
        const auto deadline = Clock::now() + std::chrono::milliseconds(lengthMs + 10000);
        std::string line;
        while (Clock::now() < deadline) {
            if (!driver_->readLine(line, Millis(100))) continue;
            if (line.find("TELESCOPE_TIMED_GUIDE_WE") == std::string::npos ||
                line.find("Idle") == std::string::npos)
                continue;
            const auto seen = Clock::now();
            if (t.count(mountsim::Pattern::prefix(":Mge")) <= pulses) return -1;
            return ms(seen - newest(t, mountsim::Pattern::prefix(":Mge"))) - lengthMs;
        }
        return -1;
    }

    void usePulses() {
        driver_->writeLine(request("Use Pulse Cmd", "On", "On", 's'));
        driver_->readUntilContains("Pulse guiding is enabled.", Millis(5000));
    }

private:
    std::string request(const char* property, const char* element, const std::string& value, char kind) const {
        return ::request(mount_.device, property, element, value, kind);
    }

    Mount mount_;
    zanttest::TempDir home_;
    std::unique_ptr<mountsim::Simulator> sim_;
    std::unique_ptr<zanttest::ChildProcess> driver_;
    bool ok_ = false;
};

void runPass(bool slowPolls, int repeats) {
    std::printf("\n%s\n", slowPolls ? "Position reads answered 150 ms late (a poll often in flight):"
                                    : "Instantly answering simulator:");
    Rig rig(slowPolls);
    if (!rig.ok()) {
        std::printf("  the program did not connect\n");
        return;
    }
    std::printf("  %-8s %s\n", "length", "timed motion: :Me#..:Qe# over the length (worst lateness)");
    for (int length : LENGTHS_MS) {
        std::vector<double> ratios;
        for (int i = 0; i < repeats; ++i) ratios.push_back(rig.timedMotionRatio(length));
        const Stats r = stats(ratios);
        std::printf("  %4d ms  mean %.4f  worst %.4f", length, r.mean, r.worst);
        std::printf("  (%+.1f ms)\n", (r.worst - 1) * length);  // ratio back to milliseconds
    }
    rig.usePulses();
    for (int length : LENGTHS_MS) {
        std::vector<double> late;
        for (int i = 0; i < repeats; ++i) late.push_back(rig.pulseLateness(length));
        const Stats l = stats(late);
        std::printf("  %4d ms  pulse reset late: mean %.1f ms, worst %.1f ms\n", length, l.mean, l.worst);
    }
}

// The HC8406's chunked pulses: a 2500 ms pulse goes out as 999, 999 and 502 ms a second apart,
// while client requests made during it are answered at once.
void runHC8406(int repeats) {
    std::printf("\nHC8406 chunked pulses (2500 ms north). Targets: gaps within 20 ms of 1 s, requests\n"
                "answered within 100 ms.\n");
    const std::string dev = "iOptron HC8406";
    auto hcRequest = [&dev](const char* property, const char* element, const std::string& value, char kind) {
        return std::string("<new") + kind + " d=\"" + dev + "\" p=\"" + property + "\"><e n=\"" + element +
               "\">" + value + "</e></new" + kind + ">";
    };
    zanttest::TempDir home;
    auto sim = mountsim::makeSimulator("ioptronHC8406");
    const std::string port = sim->servePty();
    zanttest::ChildProcess driver(LX200_PROGRAM_PATH, std::vector<std::string>{"zant_ioptronHC8406"},
                                  std::vector<std::string>{"HOME=" + home.path()});
    driver.writeLine("<getp/>");
    driver.writeLine(hcRequest("DEVICE_PORT", "PORT", port, 't'));
    driver.writeLine(hcRequest("CONNECTION", "CONNECT", "On", 's'));
    if (driver.readUntilContains("CENTER_RATE", Millis(30000)).empty()) {
        std::printf("  the program did not connect\n");
        return;
    }
    driver.writeLine(hcRequest("Use Pulse Cmd", "On", "On", 's'));
    driver.readUntilContains("Pulse guiding is enabled.", Millis(5000));
    std::vector<double> gaps, waits;
    auto& t = sim->transcript();
    for (int i = 0; i < repeats; ++i) {
        const std::size_t before = t.entries().size();
        driver.writeLine(hcRequest("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", "2500", 'n'));
        // Two client requests while the pulse runs: each answered before the next chunk is due.
        for (const char* rate : {"12x", "64x"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            const auto asked = Clock::now();
            driver.writeLine(hcRequest("CENTER_RATE", rate, "On", 's'));
            if (!driver.readUntilContains("CENTER_RATE", Millis(5000)).empty()) waits.push_back(ms(Clock::now() - asked));
        }
        t.waitForCount(":Mn502#", static_cast<std::size_t>(i + 1), Millis(10000));
        std::vector<Clock::time_point> chunks;
        const auto entries = t.entries();
        for (std::size_t k = before; k < entries.size(); ++k)
            if (entries[k].kind == mountsim::Entry::Kind::Command && entries[k].bytes.rfind(":Mn", 0) == 0)
                chunks.push_back(entries[k].at);
        for (std::size_t k = 1; k < chunks.size(); ++k) gaps.push_back(ms(chunks[k] - chunks[k - 1]) / 1000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    if (gaps.empty()) {
        std::printf("  no chunks seen\n");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("  chunk gap / 1000 ms: min %.4f  median %.4f  max %.4f  (%s)\n", gaps.front(),
                gaps[gaps.size() / 2], gaps.back(),
                gaps.front() >= 0.98 && gaps.back() <= 1.02 ? "within target" : "OUTSIDE target");
    const Stats w = stats(waits);
    std::printf("  request during a pulse answered after: mean %.1f ms, worst %.1f ms  (%s)\n", w.mean, w.worst,
                w.worst <= 100 ? "within target" : "OUTSIDE target");
}

// The experimental Astro-Physics mount guides by simulated pulses while "Use Pulse Cmd" is off.
void runApSimulatedPulses(bool slowPolls, int repeats) {
    std::printf("\nAstro-Physics experimental, simulated pulses north%s:\n",
                slowPolls ? ", position reads answered 150 ms late (a poll often in flight)" : "");
    Rig rig(slowPolls, AP_EXPERIMENTAL);
    if (!rig.ok()) {
        std::printf("  the program did not connect\n");
        return;
    }
    for (int length : LENGTHS_MS) {
        std::vector<double> late;
        for (int i = 0; i < repeats; ++i) late.push_back(rig.simulatedPulseLateness(length));
        const Stats l = stats(late);
        std::printf("  %4d ms  :Mn#..:Qn# late: mean %.1f ms, worst %.1f ms\n", length, l.mean, l.worst);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchcommon::shortened(5, 1);
    std::printf(
        "Guide timers of the mount program, %d runs per length. Target: at most 20 ms late with\n"
        "no exchange in flight; with a poll in flight, late by at most that exchange.\n",
        repeats);
    runPass(false, repeats);
    runPass(true, repeats);
    runHC8406(repeats);
    runApSimulatedPulses(false, repeats);
    runApSimulatedPulses(true, repeats);
    return 0;
}
