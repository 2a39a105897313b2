// How much of one core a polling driver costs while it waits: the example thermometer polls an
// instantly answering pty peer every 1000 ms; its CPU time (getrusage of the child) over the
// wall time is printed as a percentage of one core. Usage: zantdriver_idle_cpu [seconds] (60).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "benchcommon/cpu.h"
#include "benchcommon/short.h"
#include "thermopeer.h"
#include "zanttest/child.h"
#include "zanttest/pty.h"
#include "zanttest/tempdir.h"

int main(int argc, char** argv) {
    const int seconds = benchcommon::secondsArgument(argc, argv, benchcommon::shortened(60, 1), "zantdriver_idle_cpu");
    if (seconds == 0) return 2;
    zanttest::TempDir home;
    zanttest::PtyPair pty;
    thermo::Peer peer(pty.master());
    const auto start = std::chrono::steady_clock::now();
    {
        zanttest::ChildProcess driver(ZANT_EXAMPLE_PATH, {"zant_example_thermometer"},
                                      {"HOME=" + home.path()});
        const std::string dev = "d=\"Zant Thermometer\"";
        driver.writeLine("<getp/>");
        driver.writeLine("<newt " + dev + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + pty.slavePath() +
                         "</e></newt>");
        driver.writeLine("<newn " + dev + " p=\"POLLING_PERIOD\"><e n=\"PERIOD_MS\">1000</e></newn>");
        driver.writeLine("<news " + dev + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>");
        if (driver.readUntilContains("CONNECT\">On", zanttest::Millis(10000)).empty()) {
            std::fprintf(stderr, "the thermometer did not connect\n");
            return 1;
        }
        // Keep reading its output so it never blocks on a full pipe.
        const auto end = start + std::chrono::seconds(seconds);
        std::string line;
        while (std::chrono::steady_clock::now() < end) driver.readLine(line, zanttest::Millis(200));
        driver.closeInput();
        if (driver.wait(zanttest::Millis(10000)) != 0) {
            std::fprintf(stderr, "the thermometer did not exit cleanly\n");
            return 1;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = benchcommon::childCpuSeconds();
    const std::size_t polls = peer.commandTimes(":GT#").size();
    std::printf("polls: %zu in %.1f s\n", polls, wall);
    std::printf("driver CPU: %.3f s over %.1f s wall = %.3f %% of one core (target < 1 %%)\n", cpu, wall,
                100.0 * cpu / wall);
    return 0;
}
