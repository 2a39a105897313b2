// Cost of one LX200 exchange: getCommandSexa(":GR#") and a bare tty_write_string +
// tty_nread_section, each against the same instant simulator on the same pseudo-terminal as a
// bare write() and read() of the same bytes. Prints the means, their difference and ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "benchcommon/ratio.h"
#include "lx200driver.h"
#include "mountsim/profiles.h"
#include "zant/property.h"
#include "zant/tty.h"
#include "zanttest/pty.h"

// The framework's loop is not linked in a benchmark; the stand-ins satisfy its references.
#include "program_entry_standins.h"

namespace {

struct Rig {
    Rig() : sim(mountsim::makeSimulator("lx200generic")) {
        fd = ::open(sim->servePty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        zanttest::PtyPair::makeRaw(fd);
    }
    ~Rig() { ::close(fd); }
    std::unique_ptr<mountsim::Simulator> sim;
    int fd = -1;
};

Rig& rig() {
    static Rig r;
    return r;
}

// The physical reference: the same command and reply with plain system calls.
void BM_RawWriteRead(benchmark::State& state) {
    const int fd = rig().fd;
    char buf[64];
    for (auto _ : state) {
        if (::write(fd, ":GR#", 4) != 4) state.SkipWithError("write failed");
        std::size_t got = 0;
        while (got == 0 || buf[got - 1] != '#') {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 5000);
            const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
}

void BM_TtyHelpers(benchmark::State& state) {
    const int fd = rig().fd;
    char buf[64];
    for (auto _ : state) {
        int n = 0;
        if (tty_write_string(fd, ":GR#", &n) != TTY_OK ||
            tty_nread_section(fd, buf, sizeof buf, '#', 5, &n) != TTY_OK)
            state.SkipWithError("exchange failed");
    }
}

void BM_GetCommandSexa(benchmark::State& state) {
    const int fd = rig().fd;
    for (auto _ : state) {
        double ra = 0;
        if (getCommandSexa(fd, &ra, ":GR#") != 0) state.SkipWithError("exchange failed");
    }
}

BENCHMARK(BM_RawWriteRead)->UseRealTime();
BENCHMARK(BM_TtyHelpers)->UseRealTime();
BENCHMARK(BM_GetCommandSexa)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double raw = 0;
    if (!reporter.mean("BM_RawWriteRead/real_time", &raw)) return 0;
    raw *= 1e6;  // microseconds
    for (const char* name : {"BM_TtyHelpers/real_time", "BM_GetCommandSexa/real_time"}) {
        double mean = 0;
        if (!reporter.mean(name, &mean)) continue;
        mean *= 1e6;
        std::printf(
            "%-28s mean %8.1f us, raw %8.1f us, difference %+8.1f us, ratio %.2f (target: < 2000 us more)\n",
            name, mean, raw, mean - raw, mean / raw);
    }
    return 0;
}
