// The LimeSuite fake: board models in a device list, devices and streams that check their use,
// and the receive stream's FIFO and sample pattern.
#include "zanttest/fake_limesuite.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

namespace fl = zanttest::fakelime;

namespace {

// An opened handle: each successful LMS_Open allocates one and hands its address out as the
// lms_device_t. It stays allocated after LMS_Close (only open turns false) until reset(), so a
// later call on a closed handle is still found in the registry and noted as a closed device.
struct FakeDevice {
    std::shared_ptr<fl::Board> model;
    bool open = true;
};

// Links a stream handle to its record: the device it was set up on and the index of its Stream in
// that device's board, because the record itself lives in the board.
struct StreamSlot {
    FakeDevice* device;
    std::size_t index;  // in the board's streams
};

}  // namespace

namespace zanttest::fakelime {

// Gives the fake's free functions write access to a Board's private records; the header makes it a
// friend of Board.
struct Access {
    static std::vector<Call>& calls(Board& b) { return b.calls_; }
    static std::vector<Stream>& streams(Board& b) { return b.streams_; }
    static double& rate(Board& b) { return b.rate_; }
    static uint64_t& next(Board& b) { return b.next_; }
};

namespace {

// One lock for the list, the devices, the streams and the boards' records.
struct Registry {
    // Every public function and every LMS_ call takes this lock before touching the registry or a
    // board's records, so calls from different threads are serialized.
    std::mutex lock;
    // Boards in plug order. A board's place here is its index in LMS_GetDeviceList's answer, and
    // unplug removes it without touching devices already opened on it.
    std::vector<std::shared_ptr<Board>> listed;
    std::vector<FakeDevice*> devices;  // every device opened since reset (closed ones too)
    // Never shrinks before reset, so a handle keeps naming its slot after its stream is destroyed
    // and such calls are reported as destroyed, not unknown. Handle 0 is never given out.
    std::vector<StreamSlot> streams;   // handle = index + 1
    std::vector<std::string> misuses;
    int openCalls = 0;
    // Only numbers the serials of boards plugged without an info string, so two such boards get
    // distinct entries; reset starts it over at 1.
    int boardsPlugged = 0;
};
// Allocated once and never deleted, so the registry outlives every static destructor and calls
// made while the process exits still find it.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}
using Guard = std::lock_guard<std::mutex>;

// With the lock held: the device's board, or null (with a misuse) for an unknown or closed one.
Board* boardOf(lms_device_t* device, const char* fn) {
    auto& ds = reg().devices;
    auto* d = static_cast<FakeDevice*>(device);
    // A pointer is known only if LMS_Open returned it since the last reset; checking membership
    // before reading d->open means an unknown pointer is never dereferenced.
    if (!d || std::find(ds.begin(), ds.end(), d) == ds.end()) {
        reg().misuses.push_back(std::string(fn) + ": unknown device");
        return nullptr;
    }
    if (!d->open) {
        reg().misuses.push_back(std::string(fn) + ": closed device");
        return nullptr;
    }
    return d->model.get();
}

// With the lock held: the stream record, or null (with a misuse) for an unknown or destroyed one.
Stream* streamOf(const lms_stream_t* stream, const char* fn, Board** board = nullptr) {
    auto& ss = reg().streams;
    // Handles run from 1 to the slot count, so 0 (a zeroed lms_stream_t never set up) and anything
    // larger are unknown; with 2 streams set up, handle 3 is rejected.
    if (!stream || stream->handle == 0 || stream->handle > ss.size()) {
        reg().misuses.push_back(std::string(fn) + ": unknown stream");
        return nullptr;
    }
    const StreamSlot& slot = ss[stream->handle - 1];
    // A stream of a closed device is found here too; LMS_Close marked it destroyed, so it is
    // reported as a destroyed stream.
    Stream& s = Access::streams(*slot.device->model)[slot.index];
    if (s.destroyed) {
        reg().misuses.push_back(std::string(fn) + ": destroyed stream");
        return nullptr;
    }
    // The board is written only on success, so callers read it only after a non-null result.
    if (board) *board = slot.device->model.get();
    return &s;
}

// The first nonzero entry with this name wins and 0 entries are skipped:
// {{"RecvStream",0},{"RecvStream",-1}} answers -1, and a name absent from results answers 0.
int resultOf(const Board& b, const char* name) {
    for (auto& [call, result] : b.results)
        if (call == name && result != 0) return result;
    return 0;
}

// Shared path of the plain set-up calls. It checks the device, appends the call even when its
// configured result is an error, and answers that result, so a failing Calibrate still shows in
// calls(). A closed or unknown device answers -1 and records nothing.
int record(lms_device_t* device, const char* name, int direction, int channel, std::vector<double> values) {
    Guard lock(reg().lock);
    Board* b = boardOf(device, (std::string("LMS_") + name).c_str());
    if (!b) return -1;
    Access::calls(*b).push_back({name, direction, channel, std::move(values)});
    return resultOf(*b, name);
}

// Searches from the end, so after one stream is destroyed and another set up, setFill and runFor
// act on the newer one; null when none is live.
Stream* newestLive(Board& b) {
    auto& ss = Access::streams(b);
    for (auto it = ss.rbegin(); it != ss.rend(); ++it)
        if (it->live()) return &*it;
    return nullptr;
}

// One period of the sample pattern, I and Q interleaved.
const std::array<float, 2 * PATTERN_PERIOD>& period() {
    // Built once on first use; LMS_RecvStream copies runs out of it instead of computing each
    // sample.
    static const auto p = [] {
        std::array<float, 2 * PATTERN_PERIOD> a{};
        for (uint64_t k = 0; k < PATTERN_PERIOD; ++k) {
            a[2 * k] = patternI(k);
            a[2 * k + 1] = -patternI(k);
        }
        return a;
    }();
    return p;
}

}  // namespace

void PrintTo(const Call& call, std::ostream* os) {
    *os << call.name << "(" << call.direction << ", " << call.channel;
    // Lets gtest print a Call in failure messages as name(direction, channel, values...), e.g.
    // SetAntenna(0, 0, 2).
    for (double v : call.values) *os << ", " << v;
    *os << ")";
}

// The accessors lock and return copies, so a test reads a consistent record while other threads
// call the fake.
std::vector<Call> Board::calls() const {
    Guard lock(reg().lock);
    return calls_;
}

std::vector<Stream> Board::streams() const {
    Guard lock(reg().lock);
    return streams_;
}

double Board::sampleRate() const {
    Guard lock(reg().lock);
    return rate_;
}

void Board::setFill(uint64_t samples) {
    Guard lock(reg().lock);
    // Does nothing without a live stream; the fill is set as given, not clipped to the FIFO size,
    // and started or stopped is not checked.
    if (Stream* s = newestLive(*this)) s->fill = samples;
}

void Board::runFor(double seconds) {
    Guard lock(reg().lock);
    Stream* s = newestLive(*this);
    if (!s || !s->started || s->stopped) return;
    // Growth is rate x seconds: at 1000 samples a second, 0.03 s adds 30; a further second gives
    // 1030, clipped to 100 for a FIFO of 100. A fill above fifoSize is pulled down to it, and with
    // no rate set nothing is added.
    const double grown = static_cast<double>(s->fill) + rate_ * seconds;
    s->fill = static_cast<uint64_t>(std::min(grown, static_cast<double>(s->fifoSize)));
}

void plugBoard(std::shared_ptr<Board> model) {
    Guard lock(reg().lock);
    // The serial comes from the plug count, so default boards get distinct entries.
    if (model->info.empty())
        model->info = "LimeSDR-USB, media=USB 3.0, module=FX3, serial=" + std::to_string(++reg().boardsPlugged);
    reg().listed.push_back(std::move(model));
}

void unplug(const Board& model) {
    Guard lock(reg().lock);
    auto& ls = reg().listed;
    // Matches by address. An open device holds its own shared_ptr, so the board keeps working
    // after it leaves the list.
    ls.erase(std::remove_if(ls.begin(), ls.end(), [&](const auto& b) { return b.get() == &model; }), ls.end());
}

void reset() {
    Guard lock(reg().lock);
    reg().listed.clear();
    reg().misuses.clear();
    // Deleting every device makes handles from before the reset unknown; the boards' own records
    // (calls, streams, rate) are not cleared.
    for (FakeDevice* d : reg().devices) delete d;
    reg().devices.clear();
    reg().streams.clear();
    reg().openCalls = 0;
    reg().boardsPlugged = 0;
}

std::vector<std::string> misuses() {
    Guard lock(reg().lock);
    return reg().misuses;
}

int openDevices() {
    Guard lock(reg().lock);
    int n = 0;
    for (FakeDevice* d : reg().devices) n += d->open;
    return n;
}

int openCalls() {
    Guard lock(reg().lock);
    return reg().openCalls;
}

}  // namespace zanttest::fakelime

using fl::Access;
using fl::Guard;
using fl::reg;

int LMS_GetDeviceList(lms_info_str_t* dev_list) {
    Guard lock(reg().lock);
    const auto& ls = reg().listed;
    if (dev_list)
        for (std::size_t i = 0; i < ls.size(); ++i) std::snprintf(dev_list[i], sizeof(lms_info_str_t), "%s", ls[i]->info.c_str());
    return static_cast<int>(ls.size());
}

int LMS_Open(lms_device_t** device, const lms_info_str_t info, void*) {
    Guard lock(reg().lock);
    // Counted before any check, so failed and misused opens show in openCalls().
    ++reg().openCalls;
    if (!device) {
        reg().misuses.push_back("LMS_Open: null device pointer");
        return -1;
    }
    *device = nullptr;
    std::shared_ptr<fl::Board> board;
    for (auto& b : reg().listed)
        if (!info || b->info == info) {
            board = b;
            break;
        }
    if (!board || board->openFails) return -1;
    // Each open makes a new handle, even for a board already open, and both share its records.
    auto* d = new FakeDevice{board};
    reg().devices.push_back(d);
    *device = d;
    return 0;
}

int LMS_Close(lms_device_t* device) {
    Guard lock(reg().lock);
    fl::Board* b = fl::boardOf(device, "LMS_Close");
    if (!b) return -1;
    auto* d = static_cast<FakeDevice*>(device);
    // Each of this device's streams still live is noted once and marked destroyed, so later calls
    // on it report a destroyed stream.
    for (const StreamSlot& slot : reg().streams) {
        if (slot.device != d) continue;
        fl::Stream& s = Access::streams(*b)[slot.index];
        if (s.destroyed) continue;
        reg().misuses.push_back("LMS_Close: a stream is still live");
        s.destroyed = true;  // the library frees it with the device
    }
    // The handle stays registered: a second close finds it closed and answers -1 with a misuse.
    d->open = false;
    return 0;
}

int LMS_Init(lms_device_t* device) {
    return fl::record(device, "Init", fl::NONE, fl::NONE, {});
}

int LMS_EnableChannel(lms_device_t* device, bool dir_tx, size_t chan, bool enabled) {
    return fl::record(device, "EnableChannel", dir_tx ? fl::TX : fl::RX, static_cast<int>(chan), {enabled ? 1.0 : 0.0});
}

int LMS_SetAntenna(lms_device_t* dev, bool dir_tx, size_t chan, size_t index) {
    return fl::record(dev, "SetAntenna", dir_tx ? fl::TX : fl::RX, static_cast<int>(chan), {static_cast<double>(index)});
}

int LMS_SetNormalizedGain(lms_device_t* device, bool dir_tx, size_t chan, float_type gain) {
    return fl::record(device, "SetNormalizedGain", dir_tx ? fl::TX : fl::RX, static_cast<int>(chan), {gain});
}

int LMS_SetLOFrequency(lms_device_t* device, bool dir_tx, size_t chan, float_type frequency) {
    return fl::record(device, "SetLOFrequency", dir_tx ? fl::TX : fl::RX, static_cast<int>(chan), {frequency});
}

int LMS_SetSampleRate(lms_device_t* device, float_type rate, size_t oversample) {
    const int result = fl::record(device, "SetSampleRate", fl::NONE, fl::NONE, {rate, static_cast<double>(oversample)});
    if (result == 0) {
        Guard lock(reg().lock);
        // Stored only on success, so a configured error keeps the previous rate. A result of 0
        // means boardOf found the device, so this cast reaches a live handle.
        Access::rate(*static_cast<FakeDevice*>(device)->model) = rate;
    }
    return result;
}

int LMS_Calibrate(lms_device_t* device, bool dir_tx, size_t chan, double bw, unsigned flags) {
    return fl::record(device, "Calibrate", dir_tx ? fl::TX : fl::RX, static_cast<int>(chan),
                      {bw, static_cast<double>(flags)});
}

int LMS_SetupStream(lms_device_t* device, lms_stream_t* stream) {
    Guard lock(reg().lock);
    fl::Board* b = fl::boardOf(device, "LMS_SetupStream");
    if (!b) return -1;
    if (!stream) {
        reg().misuses.push_back("LMS_SetupStream: null stream");
        return -1;
    }
    // A configured error is answered before anything is made, so no Stream or handle exists and
    // stream->handle stays as the caller had it.
    if (const int result = fl::resultOf(*b, "SetupStream")) return result;
    fl::Stream s;
    s.isTx = stream->isTx;
    s.channel = stream->channel;
    s.fifoSize = stream->fifoSize;
    s.throughputVsLatency = stream->throughputVsLatency;
    s.dataFmt = static_cast<int>(stream->dataFmt);
    auto& ss = Access::streams(*b);
    ss.push_back(s);
    reg().streams.push_back({static_cast<FakeDevice*>(device), ss.size() - 1});
    // The slot count after the push is index + 1, so the first stream since reset gets handle 1.
    stream->handle = reg().streams.size();
    return 0;
}

int LMS_DestroyStream(lms_device_t* dev, lms_stream_t* stream) {
    Guard lock(reg().lock);
    fl::Board* b = fl::boardOf(dev, "LMS_DestroyStream");
    // Both lookups run before returning, so a bad device and a bad stream are both noted.
    fl::Stream* s = fl::streamOf(stream, "LMS_DestroyStream");
    if (!b || !s) return -1;
    // Destroyed before the result lookup, so even a failing DestroyStream ends the stream.
    s->destroyed = true;
    return fl::resultOf(*b, "DestroyStream");
}

int LMS_StartStream(lms_stream_t* stream) {
    Guard lock(reg().lock);
    fl::Board* b = nullptr;
    fl::Stream* s = fl::streamOf(stream, "LMS_StartStream", &b);
    if (!s) return -1;
    if (const int result = fl::resultOf(*b, "StartStream")) return result;
    s->started = true;
    // Clearing stopped lets a stopped stream restart, and runFor fills it again.
    s->stopped = false;
    return 0;
}

int LMS_StopStream(lms_stream_t* stream) {
    Guard lock(reg().lock);
    fl::Board* b = nullptr;
    fl::Stream* s = fl::streamOf(stream, "LMS_StopStream", &b);
    if (!s) return -1;
    // Stopped before the result lookup, so a configured error still stops it; its fill stays
    // receivable.
    s->stopped = true;
    return fl::resultOf(*b, "StopStream");
}

int LMS_GetStreamStatus(lms_stream_t* stream, lms_stream_status_t* status) {
    Guard lock(reg().lock);
    fl::Board* b = nullptr;
    fl::Stream* s = fl::streamOf(stream, "LMS_GetStreamStatus", &b);
    if (!s) return -1;
    if (!status) {
        reg().misuses.push_back("LMS_GetStreamStatus: null status");
        return -1;
    }
    if (const int result = fl::resultOf(*b, "GetStreamStatus")) return result;
    *status = lms_stream_status_t{};
    status->active = s->started && !s->stopped;
    // setFill may go past 32 bits; the count is capped at UINT32_MAX rather than wrapping.
    status->fifoFilledCount = static_cast<uint32_t>(std::min<uint64_t>(s->fill, UINT32_MAX));
    status->fifoSize = s->fifoSize;
    return 0;
}

int LMS_RecvStream(lms_stream_t* stream, void* samples, size_t sample_count, lms_stream_meta_t*, unsigned) {
    Guard lock(reg().lock);
    fl::Board* b = nullptr;
    fl::Stream* s = fl::streamOf(stream, "LMS_RecvStream", &b);
    if (!s) return -1;
    if (!samples) {
        reg().misuses.push_back("LMS_RecvStream: null buffer");
        return -1;
    }
    if (const int result = fl::resultOf(*b, "RecvStream")) return result;
    // The smallest of the request, the fill and INT_MAX, so it fits the int answer: fill 100,
    // request 80 gives 80, then fill 20 gives 20; with fill 5000 and maxRecv 10, 10.
    uint64_t n = std::min<uint64_t>({sample_count, s->fill, static_cast<uint64_t>(INT_MAX)});
    if (b->maxRecv > 0) n = std::min<uint64_t>(n, static_cast<uint64_t>(b->maxRecv));
    // The pattern's period, copied from the board's place in it onwards.
    const auto& p = fl::period();
    auto* out = static_cast<float*>(samples);
    // The index belongs to the board, not the stream, so the pattern continues across receives and
    // across the board's streams.
    uint64_t k = Access::next(*b);
    for (uint64_t left = n; left > 0;) {
        // Each run goes up to the period's end and wraps: k = 4090, n = 10 copies 6 samples from
        // 4090, then 4 from 0.
        const uint64_t at = k % fl::PATTERN_PERIOD, run = std::min(left, fl::PATTERN_PERIOD - at);
        // Two floats per sample, so exactly n x 8 bytes are written.
        std::memcpy(out, p.data() + 2 * at, run * 2 * sizeof(float));
        out += 2 * run;
        k += run;
        left -= run;
    }
    Access::next(*b) = k;
    // Cannot underflow, as n never exceeds the fill.
    s->fill -= n;
    s->received += n;
    return static_cast<int>(n);
}
