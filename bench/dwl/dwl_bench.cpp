// Dwl row read-out on the fake USB bus: a second-generation frame streamed through four
// amplifiers and through one, and a first-generation read-out in batches with its lock files,
// each printed as a ratio to a memcpy of the same frame bytes timed in the same loop, beside its
// target; and the exchanges (each one lock-file round) a first-generation frame costs, which
// must be exact.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchcommon/exact.h"
#include "benchcommon/ratio.h"
#include "libdwl.h"
#include "zanttest/fake_libusb.h"

namespace {

namespace fu = zanttest::fakeusb;
using Bytes = std::vector<uint8_t>;

// `bus()` uses this as the image-area side, `readOut` uses it as both row length and row count,
// and `patternFrame` uses its square.
constexpr int kSide2 = 4096;  // second generation: 4096 x 4096
constexpr int kSide1 = 2048;  // first generation: 2048 x 2048
// A first-generation frame: area, binning, flush binning, time and the start, then one batch
// request per 64 KiB of rows (16 rows of 2048).
constexpr long kGen1Exchanges = 5 + kSide1 / 16;

// Packs each word high byte first. For example, {0x0100, 1, 32} becomes 01 00 00 01 00 20.
Bytes be16(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w >> 8));
        b.push_back(static_cast<uint8_t>(w));
    }
    return b;
}

// Takes `b` by value and returns the modified copy. It writes `v` low byte first at any byte
// offset, odd ones included; for example, 2048 at offset 11 sets b[11] = 0x00 and b[12] = 0x08.
Bytes le16At(Bytes b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
}

// Two bytes per sample, each derived from its index, so the frame is the same on every run. For
// 4096 × 4096 samples that is 33554432 bytes.
Bytes patternFrame(std::size_t samples) {
    Bytes b(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        b[2 * i] = static_cast<uint8_t>(i >> 4);
        b[2 * i + 1] = static_cast<uint8_t>(i * 7);
    }
    return b;
}

// A camera answering its command words from a table and streaming a prepared frame: the second
// generation on 0x82 after each exposure, the first generation one batch per request.
struct Camera : fu::Device {
    // String 2 holds the serial and the descriptor points to it, which lets `Bus::open` find the
    // device by that string. Product 10 selects the second-generation behaviour.
    Camera(uint16_t product, uint16_t release, uint8_t port, std::string serial) : Device(0x0F18, product) {
        ports = {7, port};
        descriptor.bcdDevice = release;
        strings[2] = std::move(serial);
        descriptor.iSerialNumber = 2;
        gen2 = product == 10;
    }
    // The command word is the first two bytes, high byte first. On the first generation, 0x010D
    // queues a batch of the two following words multiplied together, times 2 bytes: 16 × 2048 × 2
    // = 65536. Once the whole frame has gone out, the next batch starts again at offset 0.
    fu::Reply bulkOut(uint8_t, const uint8_t* data, std::size_t length) override {
        const uint16_t word = static_cast<uint16_t>(data[0] << 8 | data[1]);
        if (word == 0x0005 && gen2) streamAt = 0;
        if (word == 0x010D && !gen2) {
            const std::size_t bytes =
                static_cast<std::size_t>((data[2] << 8 | data[3]) * (data[4] << 8 | data[5]) * 2);
            if (batchAt >= frame.size()) batchAt = 0;
            batch = std::min(bytes, frame.size() - batchAt);
            return fu::Reply::done(length);
        }
        // Any other known word arms its table reply for the next read. An unknown word leaves the
        // earlier one armed.
        auto it = replies.find(word);
        if (it != replies.end()) pending = &it->second;
        return fu::Reply::done(length);
    }
    // Checked in order: the second-generation stream on 0x82, then a queued first-generation
    // batch, then a table reply. Each batch or reply answers exactly one read.
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (gen2 && endpoint == 0x82) {
            // Past the end of the frame this returns zero bytes until the next 0x0005 rewinds
            // `streamAt`.
            const std::size_t n = std::min(capacity, frame.size() - streamAt);
            std::memcpy(data, frame.data() + streamAt, n);
            streamAt += n;
            return fu::Reply::done(n);
        }
        if (!gen2 && batch > 0) {
            const std::size_t n = std::min(capacity, batch);
            std::memcpy(data, frame.data() + batchAt, n);
            batchAt += n;
            batch = 0;
            return fu::Reply::done(n);
        }
        // With nothing armed, the read times out at once.
        if (pending == nullptr) return fu::Reply::timeoutNow();
        const std::size_t n = std::min(capacity, pending->size());
        std::memcpy(data, pending->data(), n);
        pending = nullptr;
        return fu::Reply::done(n);
    }
    bool gen2;
    std::map<uint16_t, Bytes> replies;
    // Points into `replies`, whose elements keep their addresses when others are added.
    const Bytes* pending = nullptr;
    Bytes frame;
    std::size_t streamAt = 0;
    std::size_t batchAt = 0;
    std::size_t batch = 0;
};

// The port and pid in the serial keep the devices apart from each other and from other processes.
// With four amplifiers, the layout reply carries half the side at byte offsets 0, 11, 15 and 44;
// otherwise those fields stay zero.
std::shared_ptr<Camera> secondGeneration(uint16_t release, uint8_t port, bool fourAmplifiers) {
    auto cam = std::make_shared<Camera>(10, release, port,
                                        "BENCH2-" + std::to_string(port) + "-" + std::to_string(getpid()));
    cam->replies[0x0001] = be16({0x0100, 1, 32});
    Bytes geometry(32, 0);
    const uint16_t words[6] = {kSide2, kSide2, kSide2, kSide2, 0, 0};
    for (int i = 0; i < 6; ++i) geometry = le16At(geometry, static_cast<std::size_t>(2 * i), words[i]);
    cam->replies[0x0003] = geometry;
    cam->replies[0x0002] = Bytes(64, 'A');
    Bytes layout(64, 0);
    if (fourAmplifiers) {
        layout = le16At(layout, 0, kSide2 / 2);   // grab rows
        layout = le16At(layout, 11, kSide2 / 2);  // left width
        layout = le16At(layout, 15, kSide2 / 2);  // right width
        layout = le16At(layout, 44, kSide2 / 2);  // bottom rows
    }
    cam->replies[0x0005] = layout;
    cam->frame = patternFrame(static_cast<std::size_t>(kSide2) * kSide2);
    return cam;
}

std::shared_ptr<Camera> firstGeneration(uint8_t port) {
    auto cam = std::make_shared<Camera>(2, 0x0150, port,
                                        "BENCH1-" + std::to_string(port) + "-" + std::to_string(getpid()));
    cam->replies[0x0006] = be16({0x0011});
    cam->replies[0x0004] = be16({2});
    cam->replies[0x0005] = be16({1});
    cam->replies[0x0001] = Bytes(32, 'B');
    cam->replies[0x0100] = be16({kSide1, kSide1});
    cam->replies[0x0102] = be16({0, 0});
    cam->replies[0x0103] = be16({kSide1, kSide1});
    cam->frame = patternFrame(static_cast<std::size_t>(kSide1) * kSide1);
    return cam;
}

// Devices are plugged and opened in the order four, single, first. `main` indexes `models` 0, 1, 2
// by that order, so the two must change together.
struct Bus {
    Bus() {
        fu::setDataLogLimit(0);
        four = open(secondGeneration(0x0200, 1, true), kSide2);
        single = open(secondGeneration(0x01FF, 2, false), kSide2);
        first = open(firstGeneration(3), kSide1);
    }
    ~Bus() {
        for (dwldev_t d : {four, single, first}) (void)DWLClose(d);
    }
    // The device must be plugged before `DWLOpen` can find it by serial. Any failure aborts,
    // because no benchmark could run without the device.
    dwldev_t open(const std::shared_ptr<Camera>& cam, int side) {
        fu::plug(cam);
        models.push_back(cam);
        dwldev_t dev = -1;
        if (DWLOpen(&dev, const_cast<char*>(cam->strings[2].c_str()), 0x102) != 0) std::abort();
        if (DWLSetImageArea(dev, 0, 0, side, side) != 0) std::abort();
        return dev;
    }
    std::vector<std::shared_ptr<Camera>> models;
    dwldev_t four = -1, single = -1, first = -1;
};

// Built on the first call, which happens during the first benchmark run or in
// `gen1CommandsPerFrame`. It is destroyed at exit, which closes all three devices.
Bus& bus() {
    static Bus b;
    return b;
}

// One exposure, then as many rows as a row is long; the frames here are square. Stops at the first
// failing call.
bool readFrame(dwldev_t dev, std::vector<uint16_t>& row) {
    if (DWLExposeFrame(dev) != 0) return false;
    for (std::size_t r = 0; r < row.size(); ++r) {
        if (DWLGrabRow(dev, row.data(), row.size()) != 0) return false;
    }
    benchmark::DoNotOptimize(row.data());
    return true;
}

// The memcpy reference moves side × side × 2 bytes, for example 4096 × 4096 × 2 = 32 MiB. `ok`
// stays false once any iteration fails. Clearing the transfer log each step keeps it from growing
// across iterations.
void readOut(benchmark::State& state, dwldev_t dev, const Camera& cam, int side) {
    std::vector<uint16_t> row(static_cast<std::size_t>(side));
    bool ok = true;
    benchcommon::againstMemcpy(
        state, static_cast<std::size_t>(side) * side * 2,
        [&] {
            ok = readFrame(dev, row) && ok;
            fu::clearTransfers();
        },
        [&] { benchcommon::evict(cam.frame.data(), cam.frame.size()); });  // it comes from the camera
    // A failure is reported once, after timing ends, and marks the whole case as skipped.
    if (!ok) state.SkipWithError("read-out failed");
}

// Bulk transfers out (commands) of one first-generation frame: each is one exchange, and each
// exchange takes and drops the device's lock file once.
long gen1CommandsPerFrame() {
    std::vector<uint16_t> row(kSide1);
    fu::clearTransfers();
    // Reuses the device opened by `bus()`. A failed frame returns -1, which can never equal the
    // expected 5 + 2048 / 16 = 133.
    if (!readFrame(bus().first, row)) return -1;
    long commands = 0;
    // OUT endpoints have bit 0x80 clear, so this counts only commands sent to the camera.
    for (const fu::Transfer& t : fu::transfers())
        if (t.kind == fu::Transfer::Kind::Bulk && (t.endpoint & 0x80) == 0) ++commands;
    fu::clearTransfers();
    return commands;
}

// Names must match the registered ones exactly. Each limit is the largest ratio to the in-loop
// memcpy that still passes.
const benchcommon::Target kTargets[] = {
    {"gen2_four_amplifiers/4096x4096", 1.5},
    {"gen2_single_stream/4096x4096", 1.2},
    {"gen1_batches_with_locks/2048x2048", 3},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto ms = benchmark::kMillisecond;
    // 1 second normally, cut to 0.01 in the short run.
    const double minTime = benchcommon::minTime(1.0);
    benchmark::RegisterBenchmark("gen2_four_amplifiers/4096x4096", [](benchmark::State& s) {
        readOut(s, bus().four, *bus().models[0], kSide2);
    })->UseManualTime()->Unit(ms)->MinTime(minTime);
    benchmark::RegisterBenchmark("gen2_single_stream/4096x4096", [](benchmark::State& s) {
        readOut(s, bus().single, *bus().models[1], kSide2);
    })->UseManualTime()->Unit(ms)->MinTime(minTime);
    benchmark::RegisterBenchmark("gen1_batches_with_locks/2048x2048", [](benchmark::State& s) {
        readOut(s, bus().first, *bus().models[2], kSide1);
    })->UseManualTime()->Unit(ms)->MinTime(minTime);
    benchcommon::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints the ratio verdicts. The count of missed ratios it returns is discarded here, so only
    // the exchange check below sets the exit code.
    benchcommon::printTargets(reporter, kTargets, 36);
    benchmark::Shutdown();
    benchcommon::ExactChecks checks;
    // Runs after `Shutdown`, on the same device that `bus()` kept open.
    const long commands = gen1CommandsPerFrame();
    std::printf("\ngen1 exchanges (lock-file rounds) per frame: %ld (exactly %ld) %s\n", commands, kGen1Exchanges,
                checks.verdict(commands == kGen1Exchanges));
    return checks.exitCode();
}
