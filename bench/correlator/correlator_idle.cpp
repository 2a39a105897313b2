// What a connected correlator program costs beside a 57600-baud packet stream: its processor
// time (from /proc, the child's alone) over the stream's own time, with no line enabled and with
// three, the share of the stream's packets it read in that time, and its resident size. The
// delay loads the correlator received are checked exactly: none with no line enabled, and with
// three lines every load whole and the same number per line.
// Usage: correlator_idle [seconds] (20; 1 in the short run).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "benchcommon/cpu.h"
#include "benchcommon/exact.h"
#include "benchcommon/short.h"
#include "mountsim/profiles.h"
#include "zanttest/child.h"
#include "zanttest/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using mountsim::CorrelatorState;
const std::string DEV = "RUVO Telescope array correlator";

// User and system time of a running process, in seconds.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CORRELATIONS_1_2 total of one published CORRELATIONS vector; false for any other line.
bool correlationsOneTwo(const std::string& line, double* value) {
    if (line.find("p=\"CORRELATIONS\"") == std::string::npos || line.rfind("<def", 0) == 0) return false;
    const std::string key = "n=\"CORRELATIONS_1_2\">";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return false;
    *value = std::strtod(line.c_str() + at + key.size(), nullptr);
    return true;
}

// The processor time of one 1 ms pause on this machine: every delay byte is paced by one, so
// paced bytes a second times this is what the pacing costs by itself, the reference of the
// three-line figure.
double pauseCpuSeconds(int pauses) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int i = 0; i < pauses; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return (static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9) /
           pauses;
}

struct Result {
    double cpuShare = -1;  // of one core over the stream's time
    double streamSeconds = 0;
    std::size_t sent = 0, read = 0;
    long rssKb = -1;
    CorrelatorState end;
};

Result run(const zanttest::ScopedHome& home, int lines, int seconds) {
    Result r;
    mountsim::MountModel model;
    CorrelatorState& c = model.correlator;
    c.bits = 0x20;
    c.lines = 3;
    c.channels = 8;
    c.clock = 0x10000000;
    // The handshake takes two packets; the stream starts once the lines are on, so that every
    // packet loads the same lines.
    c.pace = CorrelatorState::Pace::Released;
    c.released = 2;
    // Baseline 1-2 carries 1 in its middle channel (weight 1): its published total counts packets.
    c.channelValues = {{0, 0, 0, 0, 1, 0, 0, 0}};
    auto sim = mountsim::makeSimulator("correlator", model);
    const std::string port = sim->servePty();

    zanttest::ChildProcess driver(INTERFEROMETER_PATH, {"zant_interferometer"},
                                  {"HOME=" + home.home(), "ZANTPREFIX=" + home.prefix()});
    const std::string d = "d=\"" + DEV + "\"";
    driver.writeLine("<getp/>");
    driver.writeLine("<newt " + d + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>");
    driver.writeLine("<news " + d + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>");
    if (driver.readUntilContains("CONNECT\">On", zanttest::Millis(30000)).empty()) {
        std::fprintf(stderr, "the correlator program did not connect\n");
        return r;
    }
    for (int line = 1; line <= lines; ++line) {
        char name[32];
        std::snprintf(name, sizeof name, "LINE_ENABLE_%02d", line);
        driver.writeLine("<news " + d + " p=\"" + name + "\"><e n=\"LINE_ENABLE\">On</e></news>");
        std::snprintf(name, sizeof name, "LINE_SNOOP_DEVICES_%02d", line);  // defined last on enabling
        if (driver.readUntilContains(name, zanttest::Millis(10000)).empty()) {
            std::fprintf(stderr, "line %d did not come on\n", line);
            return r;
        }
    }
    sim->updateModel([](mountsim::MountModel& m) { m.correlator.pace = CorrelatorState::Pace::Paced; });

    // The window runs from one publication of the totals to another, so that the totals read in
    // it cover exactly the packets the stream sent in it (give or take the one on the wire).
    auto nextPublication = [&](double* value) {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline)
            if (driver.readLine(line, zanttest::Millis(1000)) && correlationsOneTwo(line, value)) return true;
        return false;
    };
    double value = 0;
    for (int i = 0; i < benchcommon::shortened(2, 1); ++i)  // the first period after the lines came on
        if (!nextPublication(&value)) return r;
    const double cpu0 = processCpuSeconds(driver.pid());
    const std::size_t sent0 = sim->model().correlator.packetsSent;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    double read = 0;
    do {
        if (!nextPublication(&value)) return r;
        read += value;
    } while (Clock::now() < end);
    const double cpu1 = processCpuSeconds(driver.pid());
    r.rssKb = benchcommon::residentKb(std::to_string(driver.pid()));
    const std::size_t sent1 = sim->model().correlator.packetsSent;

    // The stream stops; the program finishes what it holds, then the loads are counted.
    sim->updateModel([](mountsim::MountModel& m) {
        m.correlator.pace = CorrelatorState::Pace::Released;
        m.correlator.released = 0;
    });
    for (int quiet = 0; quiet < 2 && nextPublication(&value);) quiet = value == 0 ? quiet + 1 : 0;
    r.end = sim->model().correlator;
    driver.closeInput();
    driver.wait(zanttest::Millis(10000));

    r.sent = sent1 - sent0;
    r.read = static_cast<std::size_t>(read + 0.5);
    r.streamSeconds = static_cast<double>(r.sent) * std::chrono::duration<double>(c.packetTime()).count();
    if (r.streamSeconds > 0) r.cpuShare = 100.0 * (cpu1 - cpu0) / r.streamSeconds;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds =
        benchcommon::secondsArgument(argc, argv, benchcommon::shortened(20, 1), "correlator_idle");
    if (seconds == 0) return 2;
    zanttest::ScopedHome home;
    benchcommon::ExactChecks exact;

    std::printf("%-18s %10s %8s %8s %10s %8s %10s\n", "lines enabled", "cpu %", "target", "", "packets",
                "read %", "rss kB");
    struct Case {
        int lines;
        double target;
    } cases[] = {{0, 1.0}, {3, 3.0}};
    // The short run takes both at once: it checks that they run and what they sent, not timings.
    Result results[2];
    if (benchcommon::shortRun()) {
        auto none = std::async(std::launch::async, [&] { return run(home, cases[0].lines, seconds); });
        results[1] = run(home, cases[1].lines, seconds);
        results[0] = none.get();
    } else {
        for (int i = 0; i < 2; ++i) results[i] = run(home, cases[i].lines, seconds);
    }
    for (int i = 0; i < 2; ++i) {
        const Case& k = cases[i];
        const Result& r = results[i];
        if (r.cpuShare < 0) {
            std::printf("%-18d run failed\n", k.lines);
            return 1;
        }
        const double share =
            r.sent > 0 ? 100.0 * static_cast<double>(r.read) / static_cast<double>(r.sent) : 0;
        std::printf("%-18d %10.3f %8.2f %8s %10zu %8.1f %10ld   (%.1f s of stream)\n", k.lines, r.cpuShare,
                    k.target, benchcommon::verdict(r.cpuShare < k.target), r.sent, share, r.rssKb,
                    r.streamSeconds);
        if (k.lines == 0) {
            // Every packet read, give or take the one on the wire at each end of the window.
            std::printf("  packets read with no line enabled: %zu of %zu (target all, +-2) %s\n", r.read,
                        r.sent, benchcommon::verdict(r.read + 2 >= r.sent));
            int loads = 0;
            for (int n : r.end.loads) loads += n;
            std::printf("  delay loads sent with no line enabled: %d (exactly 0) %s\n", loads,
                        exact.verdict(loads == 0 && r.end.interleavedLoads == 0));
        } else {
            const bool even = r.end.loads[0] > 0 && r.end.loads[0] == r.end.loads[1] &&
                              r.end.loads[1] == r.end.loads[2] && r.end.interleavedLoads == 0;
            std::printf("  delay loads per line: %d %d %d, broken %d (equal and whole) %s\n", r.end.loads[0],
                        r.end.loads[1], r.end.loads[2], r.end.interleavedLoads, exact.verdict(even));
            const double paced = 33.0 * static_cast<double>(r.read) / r.streamSeconds;
            const double pause = pauseCpuSeconds(benchcommon::shortened(1000, 100));
            const double floor = 100.0 * paced * pause;
            std::printf(
                "  pacing alone: %.0f paced bytes/s x %.1f us a 1 ms pause = %.3f %% (program %.2f x that)\n",
                paced, pause * 1e6, floor, floor > 0 ? r.cpuShare / floor : 0.0);
        }
    }
    return exact.exitCode();
}
