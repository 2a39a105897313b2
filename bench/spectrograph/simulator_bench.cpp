// The simulated spectrograph's fill at its top rate (2,000,000 samples per second): 10 s
// integrations from grabData to IntegrationComplete, as receiver time over wall time. Target: at
// least 20.
#include "RadioSim.h"
#include "spectrobench.h"

int main(int argc, char** argv) {
    const int runs = spectrobench::runsArgument(argc, argv);
    if (!benchcommon::pinToOneCore()) std::fprintf(stderr, "could not pin to one core\n");
    spectrobench::quietOutput();
    spectrobench::Timed<RadioSim> sim;
    sim.connect();  // its stream thread waits beside, as in the program
    if (!sim.isConnected()) return 1;
    sim.setupParams(2000000, 1420000000, 10000, 10);
    constexpr double SECONDS = 10;
    return spectrobench::report("simulator fill, 10 s at 2 MS/s", sim, runs, SECONDS, 20, [&] {
        if (!sim.StartIntegration(SECONDS)) return 0.0;
        const auto start = spectrobench::Clock::now();
        sim.grabData();
        return std::chrono::duration<double>(sim.waitDone() - start).count();
    });
}
