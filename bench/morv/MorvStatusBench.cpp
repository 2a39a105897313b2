// A thousand MC_STATUS round trips through MicroCommand on the fake USB bus, against the same
// thousand exchanges of the same bytes written and read straight on the pipes in the same loop:
// the ratio is what the command layer adds to the bus. Exactly one write and one read a round
// trip, checked exactly: a polling read or a retry would show there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MorvBenchSupport.h"
#include "MorvCameraSim.h"
#include "USBDeviceAccess.h"
#include "benchcommon/ratio.h"
#include "morvudrv.h"

namespace {

namespace fu = zanttest::fakeusb;
using Seconds = std::chrono::duration<double>;

constexpr int ROUND_TRIPS = 1000;
constexpr int CAMERA_TYPE = 17;  // the ZELMO engine's camera
constexpr long TRANSFERS_PER_ROUND_TRIP = 2;
constexpr double RATIO_TARGET = 3;

long transfersPerRoundTrip = -1;

// One round trip through the library, as a caller makes it.
void status() {
    MicroStatusResults s{};
    if (MicroCommand(MC_STATUS, CAMERA_TYPE, nullptr, &s) != 0) std::abort();
}

// The bytes of one round trip as the bus saw them: the command written and the reply's length.
struct Exchange {
    std::vector<uint8_t> command;
    std::size_t replyBytes = 0;
};

Exchange capture() {
    fu::setDataLogLimit(65536);
    fu::clearTransfers();
    status();
    const auto log = fu::transfers();
    if (log.size() != 2 || (log[0].endpoint & 0x80) != 0 || (log[1].endpoint & 0x80) == 0) std::abort();
    Exchange e{log[0].data, log[1].transferred};
    fu::setDataLogLimit(0);
    fu::clearTransfers();
    return e;
}

// The same exchange straight on the command pipes that MicroCommand uses.
void bareExchange(const Exchange& e, std::vector<uint8_t>& reply) {
    const auto size = static_cast<uint32_t>(e.command.size());
    if (morv::USBIDRIVER_WriteOutPipe(e.command.data(), size) != size) std::abort();
    const auto want = static_cast<uint32_t>(e.replyBytes);
    if (morv::USBIDRIVER_ReadInPipe(reply.data(), want) != want) std::abort();
}

void MorvStatusRoundTrips(benchmark::State& state) {
    auto camera = morvbench::quietCamera(morvsim::ENGINE_ZELMO, morvsim::Endpoints::AlternatePipe);
    morvbench::openOnFakeBus(camera);
    morv::test_access::handle(morv::test_access::currentHandle()).linkEstablished = 1;
    const Exchange exchange = capture();
    std::vector<uint8_t> reply(exchange.replyBytes);

    double librarySeconds = 0;
    double busSeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        fu::clearTransfers();  // the fake's log of every transfer, kept short outside the timing
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUND_TRIPS; ++i) status();
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUND_TRIPS; ++i) bareExchange(exchange, reply);
        const auto t2 = std::chrono::steady_clock::now();
        librarySeconds += Seconds(t1 - t0).count();
        busSeconds += Seconds(t2 - t1).count();
        if (t2 > t1) ratios.push_back(Seconds(t1 - t0).count() / Seconds(t2 - t1).count());
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    fu::clearTransfers();
    for (int i = 0; i < ROUND_TRIPS; ++i) status();
    transfersPerRoundTrip = static_cast<long>(fu::transfers().size()) / ROUND_TRIPS;
    fu::clearTransfers();
    (void)MORVUnivDrvCommand(CC_CLOSE_DRIVER, nullptr, nullptr);
    fu::unplug(*camera);
    benchcommon::millisecondCounters(state, "status_ms", librarySeconds, "bus_ms", busSeconds);
    benchcommon::medianRatio(state, ratios);
    state.SetLabel("1000 round trips; ratio target <= 3");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("MorvStatusRoundTrips", MorvStatusRoundTrips)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(benchcommon::minTime(1.0));
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ratio = reporter.ratios.find("MorvStatusRoundTrips");
    if (ratio != reporter.ratios.end())
        std::printf("\nstatus round trips x the bare pipe exchange: %.2f (target <= %.1f) %s\n",
                    ratio->second, RATIO_TARGET, benchcommon::verdict(ratio->second <= RATIO_TARGET));
    benchcommon::ExactChecks checks;
    std::printf("bus transfers per status round trip: %ld (exactly %ld) %s\n", transfersPerRoundTrip,
                TRANSFERS_PER_ROUND_TRIP, checks.verdict(transfersPerRoundTrip == TRANSFERS_PER_ROUND_TRIP));
    return checks.exitCode();
}
