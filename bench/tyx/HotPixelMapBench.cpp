// Saves and loads a 10,000-pixel hot-pixel map through the settings file, against the physical
// reference of writing the same bytes once to a temporary file, syncing it and reading it back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "HomeFolder.h"
#include "HotPixelMap.h"
#include "benchcommon/ratio.h"
#include "zanttest/tempdir.h"

namespace {

using Seconds = std::chrono::duration<double>;

std::string benchHome;  // the run's home folder

// The physical floor: one write of the bytes, one sync, one read back.
void writeSyncRead(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    benchmark::DoNotOptimize(zanttest::TempDir::read(path));
}

void HotPixelMapSaveLoad(benchmark::State& state) {
    // Never the user's own settings file: a private home folder for the run, standing in for the
    // password database's entry.
    const zanttest::TempDir home;
    benchHome = home.path();
    tyx::setPasswordHomeLookup([]() -> std::optional<std::string> { return benchHome; });

    HotPixelMap map;
    map.SerialNumber = "BENCH0001";
    map.Enable = true;
    std::vector<Pixel> pixels;
    for (int i = 0; i < 10000; ++i) pixels.push_back({(i * 7919) % 4096, (i * 104729) % 4096});
    map.SetPixels(pixels);

    const std::string settings = home.file(".TYXConfig");
    const std::string reference = home.file("reference");
    double mapSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        map.Save();
        const HotPixelMap loaded(map.SerialNumber);
        const auto t1 = std::chrono::steady_clock::now();
        if (loaded.Pixels.size() != pixels.size()) std::abort();

        const std::string bytes = zanttest::TempDir::read(settings);
        const auto t2 = std::chrono::steady_clock::now();
        writeSyncRead(reference, bytes);
        const auto t3 = std::chrono::steady_clock::now();

        mapSeconds += Seconds(t1 - t0).count();
        referenceSeconds += Seconds(t3 - t2).count();
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    benchcommon::ratioCounters(state, "map_ms", mapSeconds, "reference_ms", referenceSeconds);
    state.SetLabel("ratio target <= 100");
}

BENCHMARK(HotPixelMapSaveLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));

}  // namespace

BENCHMARK_MAIN();
