// mountsim: runs a simulated instrument (a mount dialect or the correlator) for manual sessions,
// the demo and process-level tests. The
// first line of standard output is the pty slave path or the TCP port; the transcript goes to
// standard error; it runs until SIGINT, SIGTERM or the end of standard input.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "mountsim/profiles.h"

namespace {

// Printed after every argument error, behind the reason.
constexpr const char* USAGE =
    "usage: mountsim --profile NAME (--pty | --tcp PORT) [--precision low|high|ultra]\n"
    "                [--no-precision-toggle] [--slew-speed DEG_PER_S] [--latitude DEG]\n"
    "                [--longitude DEG_WEST] [--line-feed] [--line-feed-delay MS]\n"
    "       correlator header fields: [--first N] [--bits N] [--lines N] [--channels N]\n"
    "                [--clock HZ]\n"
    "       mountsim --help\n";

void printHelp() {
    std::printf(
        "mountsim: a simulated mount controller (or the correlator) on a pseudo-terminal or a\n"
        "loopback TCP port, for manual sessions, the demo and tests.\n\n%s\n"
        "The first line of standard output is the pty's path or the TCP port; the commands and\n"
        "replies go to standard error. It runs until SIGINT, SIGTERM or the end of standard input.\n\n"
        "Options:\n"
        "  --profile NAME          the controller to play (below)\n"
        "  --pty                   serve a new pseudo-terminal\n"
        "  --tcp PORT              serve 127.0.0.1:PORT (0: any free port)\n"
        "  --precision P           coordinate format at start: low, high (default) or ultra\n"
        "  --no-precision-toggle   \":U#\" does not switch the format\n"
        "  --slew-speed DEG_PER_S  slew speed on each axis (default 5)\n"
        "  --latitude DEG          site latitude, north positive (default 29.5)\n"
        "  --longitude DEG_WEST    site longitude, west positive, 0 to 360 (default 312)\n"
        "  --line-feed             a line feed after each reply\n"
        "  --line-feed-delay MS    that line feed MS milliseconds late\n"
        "  --first, --bits, --lines, --channels N, --clock HZ\n"
        "                          the correlator's packet header fields\n"
        "  --help                  this text\n\n"
        "Profiles:\n",
        USAGE);
    // Each listed name is looked up and its description dereferenced, so findProfile must find
    // every name that profileNames returns.
    for (const auto& name : mountsim::profileNames())
        std::printf("  %-22s %s\n", name.c_str(), mountsim::findProfile(name)->text);
}

int usage(const char* why) {
    std::fprintf(stderr, "mountsim: %s\n%s", why, USAGE);
    return 2;
}

// The whole text must be a number, so "12x" and "" both fail.
bool number(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string profile;
    bool pty = false;
    long tcpPort = -1;
    mountsim::MountModel model;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value looks ahead one argument. Options without a value are matched before the null
        // check, and each option that takes a value advances i past it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double v = 0;
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        } else if (arg == "--pty") {
            pty = true;
        } else if (arg == "--no-precision-toggle") {
            model.precisionToggle = false;
        } else if (arg == "--line-feed") {
            model.lineFeedAfterReplies = true;
        } else if (value == nullptr) {
            // A value-taking option in last place, or an unknown one there, lands here rather than
            // at the final else.
            return usage(("missing value or unknown option " + arg).c_str());
        } else if (arg == "--profile") {
            profile = value, ++i;
        } else if (arg == "--tcp") {
            // The port must be an integer from 0 to 65535, and 0 asks for any free port.
            if (!number(value, &v) || v < 0 || v > 65535 || v != static_cast<long>(v))
                return usage("bad port");
            tcpPort = static_cast<long>(v), ++i;
        } else if (arg == "--precision") {
            const std::string p = value;
            ++i;
            if (p == "low")
                model.precision = mountsim::Precision::Low;
            else if (p == "high")
                model.precision = mountsim::Precision::High;
            else if (p == "ultra")
                model.precision = mountsim::Precision::UltraHigh;
            else
                return usage("precision is low, high or ultra");
        } else if (arg == "--line-feed-delay") {
            // Setting a delay also turns on the line feed after each reply.
            if (!number(value, &v) || v < 0 || v > 10000) return usage("bad line-feed delay");
            model.lineFeedAfterReplies = true;
            model.lineFeedDelayMs = static_cast<int>(v), ++i;
        } else if (arg == "--slew-speed") {
            if (!number(value, &v) || v <= 0) return usage("bad slew speed");
            model.slewSpeed = v, ++i;
        } else if (arg == "--latitude") {
            if (!number(value, &v) || v < -90 || v > 90) return usage("bad latitude");
            model.latitude = v, ++i;
        } else if (arg == "--first" || arg == "--bits" || arg == "--lines" || arg == "--channels") {
            // Each header field must be an integer from 0 to 255.
            if (!number(value, &v) || v < 0 || v > 255 || v != static_cast<unsigned>(v))
                return usage(("bad " + arg.substr(2) + " (0 to 255)").c_str());
            auto& c = model.correlator;
            (arg == "--first"   ? c.first
             : arg == "--bits"  ? c.bits
             : arg == "--lines" ? c.lines
                                : c.channels) = static_cast<unsigned>(v);
            ++i;
        } else if (arg == "--clock") {
            // The clock must be an integer that fits in 32 unsigned bits.
            if (!number(value, &v) || v < 0 || v > 4294967295.0 || v != static_cast<uint32_t>(v))
                return usage("bad clock (0 to 4294967295 Hz)");
            model.correlator.clock = static_cast<uint32_t>(v), ++i;
        } else if (arg == "--longitude") {
            if (!number(value, &v) || v < 0 || v >= 360)
                return usage("bad longitude (0 to 360, west positive)");
            model.longitude = v, ++i;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    // Giving both --pty and --tcp is refused, and so is giving neither.
    if (pty == (tcpPort >= 0)) return usage("give exactly one of --pty and --tcp PORT");
    // A null simulator means the profile name, which may be empty, was not found.
    auto sim = mountsim::makeSimulator(profile, model);
    if (!sim) return usage(("unknown profile '" + profile + "'").c_str());

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking here lets later threads inherit the mask. SIGINT and SIGTERM then arrive as
    // readable data on the signalfd instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("mountsim: signalfd");
        return 1;
    }

    try {
        // endl flushes, so a parent reading standard output gets the path or port at once.
        if (pty)
            std::cout << sim->servePty() << std::endl;
        else
            std::cout << sim->serveTcp(static_cast<uint16_t>(tcpPort)) << std::endl;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mountsim: %s\n", e.what());
        return 1;
    }

    std::atomic<bool> done{false};
    // Waits up to 200 ms for entries beyond those shown and prints any new ones. It returns only
    // after done is set and a wait brings nothing new, so entries logged during stop still print.
    std::thread printer([&] {
        std::size_t shown = 0;
        for (;;) {
            const bool more = sim->transcript().waitBeyond(shown, std::chrono::milliseconds(200));
            const auto entries = sim->transcript().entries();
            for (; shown < entries.size(); ++shown)
                std::fprintf(stderr, "%s\n", mountsim::Transcript::show(entries[shown]).c_str());
            if (!more && done) return;
        }
    });

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // A pending stop signal is checked before standard input and ends the loop.
        if (fds[1].revents) break;
        if (fds[0].revents) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // Input data is read and discarded; only end of input or a read error ends the loop.
            if (n <= 0) break;
        }
    }
    // The simulator stops before done is set, so the printer drains the last entries before the
    // join.
    sim->stop();
    done = true;
    printer.join();
    ::close(signals);
    return 0;
}
