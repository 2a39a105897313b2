// The LimeSDR program's receive at the board's top rate (28,000,000 samples per second), on the
// LimeSuite fake serving at memory speed: 1 s integrations (224 MB) from the full FIFO to
// IntegrationComplete, as receiver time over wall time. Target: at least 20.
#include "LIMESDR.h"
#include "spectrobench.h"
#include "zanttest/fake_limesuite.h"

namespace fl = zanttest::fakelime;

namespace {
class BenchBoard : public spectrobench::Timed<LIMESDR> {
public:
    using Timed::Timed;
    using LIMESDR::integrationDone;  // the end of the count-down, without its ticks
};
}  // namespace

int main(int argc, char** argv) {
    const int runs = spectrobench::runsArgument(argc, argv);
    if (!benchcommon::pinToOneCore()) std::fprintf(stderr, "could not pin to one core\n");
    spectrobench::quietOutput();
    auto board = fl::plug(std::make_shared<fl::Board>());
    BenchBoard rx(0);
    rx.setDeviceName("LIME-SDR Receiver 0");
    rx.connect();
    if (!rx.isConnected()) return 1;
    constexpr double RATE = 28000000, SECONDS = 1;
    rx.setupParams(RATE, 1420000000, 10000000, 0.5);
    return spectrobench::report("LimeSDR receive, 1 s at 28 MS/s", rx, runs, SECONDS, 20, [&] {
        if (!rx.StartIntegration(SECONDS)) return 0.0;
        board->setFill(static_cast<uint64_t>(RATE * SECONDS));
        const auto start = spectrobench::Clock::now();
        rx.integrationDone();
        return std::chrono::duration<double>(rx.waitDone() - start).count();
    });
}
