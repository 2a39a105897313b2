// Reads one 3352 x 2532 frame with ETHGetPixels from the camera-server simulator on loopback, and
// in the same run the same request and reply sizes through a bare loop of the same socket calls
// (the reference). Prints both payload rates, their ratio, and the requests per block.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EthernetChannel.h"
#include "MorvServerSim.h"
#include "TestAccess.h"
#include "benchcommon/ratio.h"
#include "morvudrv.h"

namespace {

using Seconds = std::chrono::duration<double>;

constexpr int COLUMNS = 3352;
constexpr int ROWS = 2532;
// Two bytes per pixel, so one frame is 3352 × 2532 × 2 = 16,974,528 bytes and one line is 6704
// bytes.
constexpr std::size_t FRAME_BYTES = std::size_t{COLUMNS} * ROWS * 2;
constexpr uint32_t GET_PIXELS = 0x9C402124;

// recv may return fewer bytes than asked, so this loops until all n arrive; it returns false on an
// error or when the peer closes (recv returns 0).
bool recvAll(int fd, uint8_t* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, to + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The reference: one request of 20 payload bytes and one reply of a line, per line, on a socket.
double bareLoop(const morvsim::MorvCameraServer& server) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    ::inet_pton(AF_INET, server.address().c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    // Bytes 0–1 hold the request length 30 big-endian, and bytes 2–5 repeat GET_PIXELS. Bytes 8–9
    // hold the line size 6704 (0x1A30) big-endian, and the rest stay zero.
    uint8_t request[30] = {0, 30, 0x9C, 0x40, 0x21, 0x24, 0, 0, static_cast<uint8_t>(COLUMNS * 2 >> 8),
                           static_cast<uint8_t>(COLUMNS * 2)};
    // A reply is a 10-byte header followed by one line, 6714 bytes in all.
    std::vector<uint8_t> reply(10 + COLUMNS * 2);
    std::vector<uint8_t> frame(FRAME_BYTES);
    const auto t0 = std::chrono::steady_clock::now();
    for (int row = 0; row < ROWS; ++row) {
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) std::abort();
        if (!recvAll(fd, reply.data(), 2)) std::abort();
        // The first two bytes give the whole reply's length big-endian, counting those two bytes.
        const std::size_t length = static_cast<std::size_t>(reply[0] << 8 | reply[1]);
        // Any reply whose length is not exactly 6714 aborts. Otherwise the remaining length − 2
        // bytes are read after the two already received.
        if (length != reply.size() || !recvAll(fd, reply.data() + 2, length - 2)) std::abort();
        // The header is skipped and line `row` lands at byte offset 6704 × row, the same layout
        // ETHGetPixels fills.
        std::memcpy(frame.data() + std::size_t{2} * COLUMNS * row, reply.data() + 10, std::size_t{2} * COLUMNS);
    }
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(frame.data());
    ::close(fd);
    return Seconds(t1 - t0).count();
}

void MorvEthPixels(benchmark::State& state) {
    morv::test_access::setLogPath("/dev/null");
    morvsim::MorvCameraServer server;
    (void)MORVUnivDrvCommand(CC_OPEN_DRIVER, nullptr, nullptr);
    std::vector<uint8_t> frame(FRAME_BYTES);
    double readSeconds = 0;
    double bareSeconds = 0;
    std::size_t requests = 0;
    for (auto _ : state) {
        OpenDeviceParams open{};
        open.deviceType = DEV_ETH;
        open.ipAddress = server.addressValue();
        if (MORVUnivDrvCommand(CC_OPEN_DEVICE, &open, nullptr) != 0) std::abort();
        if (morv::ETHInitPixelReadout(8, 0, 0, COLUMNS, 0, ROWS, 1, 1, COLUMNS) != 0) std::abort();
        // Counting the server's exchanges before and after the timed loop gives the requests this
        // frame took.
        const std::size_t before = server.exchanges().size();
        const auto t0 = std::chrono::steady_clock::now();
        for (int row = 0; row < ROWS; ++row)
            if (morv::ETHGetPixels(8, frame.data() + std::size_t{2} * COLUMNS * row) != 0) std::abort();
        const auto t1 = std::chrono::steady_clock::now();
        requests = server.exchanges().size() - before;
        (void)MORVUnivDrvCommand(CC_CLOSE_DEVICE, nullptr, nullptr);
        readSeconds += Seconds(t1 - t0).count();
        // The reference runs outside the library's timed span and keeps its own total, so both
        // rates cover the same iterations.
        bareSeconds += bareLoop(server);
        // Under UseManualTime only the library readout counts as iteration time.
        state.SetIterationTime(Seconds(t1 - t0).count());
    }
    (void)MORVUnivDrvCommand(CC_CLOSE_DRIVER, nullptr, nullptr);
    const double iterations = static_cast<double>(state.iterations());
    // For example, one frame read in 0.1 s gives 16,974,528 / 0.1 / 1e6 ≈ 169.7 MB/s.
    state.counters["library_MBps"] = FRAME_BYTES * iterations / readSeconds / 1e6;
    state.counters["bare_MBps"] = FRAME_BYTES * iterations / bareSeconds / 1e6;
    // Both rates move the same bytes, so the time ratio bare/library equals the rate ratio
    // library/bare.
    state.counters["ratio"] = bareSeconds / readSeconds;  // library rate over bare rate
    state.counters["requests_per_block"] = static_cast<double>(requests) / ROWS;  // one line per block here
    state.SetLabel("ratio target >= 0.7, library >= 100 MB/s");
}

BENCHMARK(MorvEthPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchcommon::minTime(2.0));

}  // namespace

BENCHMARK_MAIN();
