// What a connected mount program costs while it waits: the program polls an instantly answering
// simulator every 1000 ms; its CPU time (getrusage of the child) over the wall time, connected
// and disconnected. Then the memory growth over 10,000 in-process polls. Prints; fails nothing.
// Usage: lx200_idle [seconds] (60).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "benchcommon/cpu.h"
#include "benchcommon/short.h"
#include "lx200generic.h"
#include "mountsim/profiles.h"
#include "zant/harness.h"
#include "zanttest/child.h"
#include "zanttest/pty.h"
#include "zanttest/tempdir.h"

namespace {

const std::string DEV = "Standard LX200";

// Runs the program for `seconds`, connected to `port` or not; returns its CPU share of one core.
double runProgram(const std::string& home, const std::string& port, int seconds) {
    const double cpu0 = benchcommon::childCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    {
        zanttest::ChildProcess driver(LX200_PROGRAM_PATH, {"zant_lx200generic"}, {"HOME=" + home});
        const std::string d = "d=\"" + DEV + "\"";
        driver.writeLine("<getp/>");
        if (!port.empty()) {
            driver.writeLine("<newt " + d + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>");
            driver.writeLine("<news " + d + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>");
            if (driver.readUntilContains("CONNECT\">On", zanttest::Millis(15000)).empty()) {
                std::fprintf(stderr, "the mount program did not connect\n");
                return -1;
            }
        }
        const auto end = start + std::chrono::seconds(seconds);
        std::string line;
        while (std::chrono::steady_clock::now() < end) driver.readLine(line, zanttest::Millis(200));
        driver.closeInput();
        driver.wait(zanttest::Millis(10000));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * (benchcommon::childCpuSeconds() - cpu0) / wall;
}

// A mount that answers the two position reads at once and keeps no record, so the memory
// measured is the driver's alone.
class PositionPeer {
public:
    explicit PositionPeer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~PositionPeer() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        std::string command;
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c == ':') command.clear();
                command += c;
                if (c == '\x06') zanttest::writeAll(fd_, "P");
                if (c != '#') continue;
                if (command == ":GR#") zanttest::writeAll(fd_, "12:34:56#");
                if (command == ":GD#") zanttest::writeAll(fd_, "+12*34:56#");
                command.clear();
            }
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = benchcommon::secondsArgument(argc, argv, benchcommon::shortened(60, 1), "lx200_idle");
    if (seconds == 0) return 2;
    zanttest::ScopedHome home;
    auto sim = mountsim::makeSimulator("lx200generic");
    const double connected = runProgram(home.home(), sim->servePty(), seconds);
    std::printf("connected, polling every 1000 ms: %.3f %% of one core over %d s (target < 1 %%)\n",
                connected, seconds);
    const int idleSeconds = benchcommon::shortRun() ? seconds : std::max(seconds / 3, 5);
    const double idle = runProgram(home.home(), "", idleSeconds);
    std::printf("disconnected: %.3f %% of one core over %d s (target about 0)\n", idle, idleSeconds);

    const int POLLS = benchcommon::shortened(10000, 200);
    zanttest::PtyPair pty;
    PositionPeer peer(pty.master());
    zant::Harness h("zant_lx200generic");
    lx200::installMountForTests(std::make_unique<LX200Generic>());
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", pty.slavePath()}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    for (int i = 0; i < 100; ++i) h.advance(1000);  // settle allocations of the first polls
    h.clear();
    const long before = benchcommon::residentKb();
    for (int i = 0; i < POLLS; ++i) {
        h.advance(1000);
        if (i % 100 == 0) h.clear();  // the harness keeps every event; the driver should not
    }
    const long after = benchcommon::residentKb();
    std::printf("memory over %d in-process polls: %+ld kB resident (target < 1024 kB)\n", POLLS,
                after - before);
    lx200::installMountForTests(nullptr);
    return 0;
}
