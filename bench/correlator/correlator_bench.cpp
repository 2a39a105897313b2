// The correlator's hot paths, pinned to one core: one packet's parse, plot and delay work as a
// ratio to that packet's wire time at 230400 baud, and the exposure completion of a 2048 x 2048
// plane (extremes, in-place scale, 16-bit pixels) as a ratio to a memcpy of the plane.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchcommon/ratio.h"
#include "benchcommon/runs.h"
#include "correlation.h"

namespace {

// Side of the square plane that `plot` draws into and that `completion` and `memcpyPlane` fill, so
// 2048 × 2048 doubles, or 32 MiB.
constexpr int SIDE = 2048;
// Serial rate the packet cases are judged against: `wireSeconds` counts 10 bit times per character
// at this rate.
constexpr double BAUD = 230400;

struct Case {
    const char* name;
    correlation::Link link;
};
// Each name is both the registered benchmark name and the key that `main` later passes to
// `reporter.mean`, so the two must stay identical.
const Case CASES[] = {{"packet/n3_z8_w8", {8, 3, 8, 268435456}},
                      {"packet/n16_z64_w8", {8, 16, 64, 268435456}}};

// Seed 1 gives every run the same packet. The first 16 characters come from the fixed prefix and
// the rest, up to `packetLength`, are random hex digits; a length of 16 or less leaves no random
// part.
std::string randomPacket(const correlation::Link& link) {
    std::mt19937 rng(1);
    const char* hex = "0123456789ABCDEF";
    std::string p = "0120030810000000";
    p.resize(correlation::packetLength(link));
    for (std::size_t i = 16; i < p.size(); ++i) p[i] = hex[rng() % 16];
    return p;
}

// One character more than the packet, at 10 bits each. For example, 100 characters give 101 × 10 /
// 230400 ≈ 4.38 ms.
double wireSeconds(const correlation::Link& link) {
    return static_cast<double>(correlation::packetLength(link) + 1) * 10.0 / BAUD;
}

// What the capture thread does with one accepted packet, without its port.
void packetPath(benchmark::State& state, correlation::Link link) {
    // There is one count per line and one correlation, u, v and length per baseline. `k` below
    // indexes baselines.
    const int n = link.lines, pairs = correlation::baselineCount(n);
    const std::string packet = randomPacket(link);
    std::vector<double> plane(static_cast<std::size_t>(SIDE) * SIDE), counts(n), correlations(pairs),
        u(pairs), v(pairs), lengths(pairs), altitudes(n, 30.0), delays(n);
    // Fixed u and v points within ±0.3 and a distinct length per baseline make the work the same
    // on every run.
    for (int k = 0; k < pairs; ++k) {
        u[k] = 0.3 * std::sin(k);
        v[k] = 0.3 * std::cos(k);
        lengths[k] = 1000.0 + k;
    }
    for (auto _ : state) {
        correlation::parsePacket(packet.data(), link, counts.data(), correlations.data());
        // `k` walks the pairs i < j in row order. For n = 3 that gives k = 0 for (0,1), 1 for
        // (0,2) and 2 for (1,2), matching the order the per-baseline vectors were filled.
        for (int i = 0, k = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j, ++k)
                correlation::plot(plane.data(), SIDE, SIDE, u[k], v[k],
                                  correlation::coherence(correlations[k], counts[i], counts[j]));
        correlation::computeDelays(n, 0, 0, altitudes.data(), lengths.data(), delays.data());
        // Summing every delay-load byte keeps the loads from being optimized away.
        unsigned sum = 0;
        for (int i = 0; i < n; ++i)
            for (unsigned char b : correlation::delayLoad(i, correlation::delayTicks(delays[i], link.clock)))
                sum += b;
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
}

// Seed 2 with values in [0, 3) gives the same plane on every run.
std::vector<double> randomPlane() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> value(0, 3);
    std::vector<double> plane(static_cast<std::size_t>(SIDE) * SIDE);
    for (double& x : plane) x = value(rng);
    return plane;
}

void completion(benchmark::State& state) {
    std::vector<double> plane = randomPlane();
    std::vector<uint16_t> pixels(plane.size());
    for (auto _ : state) {
        correlation::scaleToPixels(plane.data(), plane.size(), pixels.data());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

// Reference for `completion`: a plain copy of the same 32 MiB plane with no cache eviction. Its
// ratio comes from the two benchmarks' separate means, not from a single loop.
void memcpyPlane(benchmark::State& state) {
    std::vector<double> a = randomPlane(), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(double));
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // One core, so the ratios do not depend on migrations.
    if (!benchcommon::pinToOneCore()) std::fprintf(stderr, "could not pin to one core\n");

    benchmark::Initialize(&argc, argv);
    const auto us = benchmark::kMicrosecond;
    // The lambda takes the `Case` by value, so each registered benchmark keeps its own link.
    for (const Case& c : CASES)
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { packetPath(s, c.link); })->Unit(us);
    benchmark::RegisterBenchmark("memcpy/plane_32MiB", memcpyPlane)->Unit(us);
    benchmark::RegisterBenchmark("completion/2048x2048", completion)->Unit(us);
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-24s %12s %8s\n", "case", "x wire time", "target");
    for (const Case& c : CASES) {
        double t = 0;
        if (!reporter.mean(c.name, &t)) continue;
        // This is the mean processing time per packet over its wire time. The target 0.01 means
        // one packet's work must take at most 1% of the time the packet spends on the wire.
        const double ratio = t / wireSeconds(c.link);
        std::printf("%-24s %12.5f %8.2f %s\n", c.name, ratio, 0.01, ratio <= 0.01 ? "ok" : "MISSED");
    }
    const benchcommon::RatioTarget targets[] = {{"completion/2048x2048", "memcpy/plane_32MiB", 5}};
    benchcommon::printRatios(reporter, targets, 24, "x memcpy");
    benchmark::Shutdown();
    return 0;
}
