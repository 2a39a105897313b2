// The RTL-SDR program's reader loop at the receiver's top rate (2,000,000 samples per second),
// on the librtlsdr fake serving at memory speed: 10 s integrations, from their start to
// IntegrationComplete, as receiver time over wall time. Target: at least 20.
#include "RTLSDR.h"
#include "spectrobench.h"
#include "zanttest/fake_librtlsdr.h"

namespace fr = zanttest::fakertlsdr;

int main(int argc, char** argv) {
    const int runs = spectrobench::runsArgument(argc, argv);
    if (!benchcommon::pinToOneCore()) std::fprintf(stderr, "could not pin to one core\n");
    spectrobench::quietOutput();
    fr::plug(std::make_shared<fr::Receiver>());
    spectrobench::Timed<RTLSDR> rx(0);
    rx.setDeviceName("RTL-SDR Receiver 0");
    rx.connect();
    if (!rx.isConnected()) return 1;
    rx.setupParams(2000000, 1420000000, 10);
    constexpr double SECONDS = 10;
    return spectrobench::report("RTL-SDR reader, 10 s at 2 MS/s", rx, runs, SECONDS, 20, [&] {
        const auto start = spectrobench::Clock::now();
        if (!rx.StartIntegration(SECONDS)) return 0.0;
        return std::chrono::duration<double>(rx.waitDone() - start).count();
    });
}
