// The librtlsdr fake: receiver models by index, handles that check their use, and the
// deterministic byte stream of rtlsdr_read_sync.
#include "zanttest/fake_librtlsdr.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace fr = zanttest::fakertlsdr;

// The handle given to the code under test. Close only clears `open` and leaves the handle
// allocated, so a later call on it is reported as a closed handle; only reset() deletes it.
// `readers` counts reads in progress and, like `open`, is read and written under the registry
// lock.
struct rtlsdr_dev {
    std::shared_ptr<fr::Receiver> model;
    bool open = true;
    int readers = 0;
};

namespace zanttest::fakertlsdr {

// Lends Receiver's private state to the entry points below by reference. Every use below holds
// lock(r) while it touches the fields it returns.
struct Access {
    static std::mutex& lock(Receiver& r) { return r.lock_; }
    static std::condition_variable& changed(Receiver& r) { return r.changed_; }
    static bool& released(Receiver& r) { return r.released_; }
    static bool& unplugged(Receiver& r) { return r.unplugged_; }
    static auto& settings(Receiver& r) { return r.settings_; }
    static uint64_t& served(Receiver& r) { return r.served_; }
    static uint32_t& frequency(Receiver& r) { return r.frequency_; }
    static uint32_t& rate(Receiver& r) { return r.rate_; }
    static int& gain(Receiver& r) { return r.gain_; }
};

namespace {
// Its lock guards the three vectors and the `open` and `readers` fields of every handle. A
// receiver's index is its position in `receivers`.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<Receiver>> receivers;
    std::vector<rtlsdr_dev*> handles;  // every handle opened since reset (closed ones too)
    std::vector<std::string> misuses;
};
// Allocated once and never deleted.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

// Takes the registry lock itself, so a caller must not already hold it, because std::mutex is not
// recursive.
void misuse(const std::string& text) {
    std::lock_guard<std::mutex> lock(reg().lock);
    reg().misuses.push_back(text);
}

// The handle's receiver, or null (with a misuse) when the handle is unknown or closed.
std::shared_ptr<Receiver> modelOf(rtlsdr_dev_t* dev, const char* fn) {
    // std::find compares only pointer values, so a pointer that reset() has deleted is reported as
    // unknown without being dereferenced. `open` is read only once the handle is found in the
    // list.
    std::lock_guard<std::mutex> lock(reg().lock);
    auto& hs = reg().handles;
    if (!dev || std::find(hs.begin(), hs.end(), dev) == hs.end()) {
        reg().misuses.push_back(std::string(fn) + ": unknown handle");
        return nullptr;
    }
    if (!dev->open) {
        reg().misuses.push_back(std::string(fn) + ": closed handle");
        return nullptr;
    }
    return dev->model;
}

// The path shared by every set call. An unplugged receiver answers -1 without a misuse and without
// logging. Otherwise the call is logged with the value as passed, and then the first matching
// nonzero result is returned without `apply`, so read-back keeps the earlier value. For example,
// {"set_tuner_bandwidth", -5} gives -5, yet the call still appears in settings(). An entry with
// result 0 is skipped.
int set(rtlsdr_dev_t* dev, const char* name, int64_t value, const std::function<void(Receiver&)>& apply) {
    // The temporary string lives until modelOf returns, so its c_str() stays valid for the lookup
    // and the misuse text.
    auto m = modelOf(dev, (std::string("rtlsdr_") + name).c_str());
    if (!m) return -1;
    // `apply` runs under the receiver lock, so a model's adjustFrequency or adjustRate must not
    // call release(), settings() or bytesServed() on the same receiver.
    std::lock_guard<std::mutex> lock(Access::lock(*m));
    if (Access::unplugged(*m)) return -1;
    Access::settings(*m).emplace_back(name, value);
    for (auto& [call, result] : m->results)
        if (call == name && result != 0) return result;
    if (apply) apply(*m);
    return 0;
}
}  // namespace

// `released_` is never cleared, so after one release every later Held read on this receiver goes
// straight through. Waiters are notified after the lock is dropped.
void Receiver::release() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = true;
    }
    changed_.notify_all();
}

std::vector<std::pair<std::string, int64_t>> Receiver::settings() const {
    std::lock_guard<std::mutex> lock(lock_);
    return settings_;
}

uint64_t Receiver::bytesServed() const {
    std::lock_guard<std::mutex> lock(lock_);
    return served_;
}

void plugReceiver(std::shared_ptr<Receiver> model) {
    std::lock_guard<std::mutex> lock(reg().lock);
    reg().receivers.push_back(std::move(model));
}

// Leaves the registry and the handles alone. Handles stay open, later calls answer -1 (getters 0)
// without a misuse, and rtlsdr_close still succeeds.
void unplug(Receiver& model) {
    {
        std::lock_guard<std::mutex> lock(Access::lock(model));
        Access::unplugged(model) = true;
    }
    Access::changed(model).notify_all();
}

// Handles that the code under test still holds become unknown handles, and receivers plugged
// afterwards start again at index 0.
void reset() {
    std::lock_guard<std::mutex> lock(reg().lock);
    reg().receivers.clear();
    reg().misuses.clear();
    for (rtlsdr_dev* h : reg().handles) delete h;
    reg().handles.clear();
}

std::vector<std::string> misuses() {
    std::lock_guard<std::mutex> lock(reg().lock);
    return reg().misuses;
}

int openHandles() {
    std::lock_guard<std::mutex> lock(reg().lock);
    int n = 0;
    for (rtlsdr_dev* h : reg().handles) n += h->open;
    return n;
}

}  // namespace zanttest::fakertlsdr

using fr::Access;

// Receivers with openFails set are counted too.
uint32_t rtlsdr_get_device_count(void) {
    std::lock_guard<std::mutex> lock(fr::reg().lock);
    return static_cast<uint32_t>(fr::reg().receivers.size());
}

// Only a null `dev` is recorded as a misuse. A bad index or openFails answers -1 with *dev set to
// null. Each successful open makes a new handle, so two handles can share one receiver.
int rtlsdr_open(rtlsdr_dev_t** dev, uint32_t index) {
    if (!dev) {
        fr::misuse("rtlsdr_open: null handle pointer");
        return -1;
    }
    std::lock_guard<std::mutex> lock(fr::reg().lock);
    auto& rs = fr::reg().receivers;
    if (index >= rs.size() || rs[index]->openFails) {
        *dev = nullptr;
        return -1;
    }
    auto* h = new rtlsdr_dev{rs[index]};
    fr::reg().handles.push_back(h);
    *dev = h;
    return 0;
}

// A second close of the same handle is a misuse and answers -1. A close during a read answers 0
// but is noted; the read still finishes, because it holds its own shared_ptr to the receiver.
int rtlsdr_close(rtlsdr_dev_t* dev) {
    std::lock_guard<std::mutex> lock(fr::reg().lock);
    auto& hs = fr::reg().handles;
    if (!dev || std::find(hs.begin(), hs.end(), dev) == hs.end() || !dev->open) {
        fr::reg().misuses.push_back("rtlsdr_close: unknown or closed handle");
        return -1;
    }
    if (dev->readers > 0) fr::reg().misuses.push_back("rtlsdr_close: a read is in progress");
    dev->open = false;
    return 0;
}

int rtlsdr_set_agc_mode(rtlsdr_dev_t* dev, int on) {
    return fr::set(dev, "set_agc_mode", on, nullptr);
}
int rtlsdr_set_tuner_gain_mode(rtlsdr_dev_t* dev, int manual) {
    return fr::set(dev, "set_tuner_gain_mode", manual, nullptr);
}
int rtlsdr_set_tuner_gain(rtlsdr_dev_t* dev, int gain) {
    // Snaps to the nearest table entry. A candidate replaces `best` only when strictly closer, so
    // a tie keeps the earlier entry. For example, 105 is 18 from 87 and 20 from 125, so 87 is
    // kept. An empty table keeps the gain as asked. The log keeps 105.
    return fr::set(dev, "set_tuner_gain", gain, [gain](fr::Receiver& m) {
        int best = m.gains.empty() ? gain : m.gains.front();
        for (int g : m.gains)
            if (std::abs(g - gain) < std::abs(best - gain)) best = g;
        Access::gain(m) = best;
    });
}
int rtlsdr_set_center_freq(rtlsdr_dev_t* dev, uint32_t freq) {
    // The adjusted value is stored for read-back, while the log keeps the raw value.
    return fr::set(dev, "set_center_freq", freq,
                   [freq](fr::Receiver& m) { Access::frequency(m) = m.adjustFrequency(freq); });
}
int rtlsdr_set_sample_rate(rtlsdr_dev_t* dev, uint32_t rate) {
    return fr::set(dev, "set_sample_rate", rate, [rate](fr::Receiver& m) { Access::rate(m) = m.adjustRate(rate); });
}
int rtlsdr_set_tuner_bandwidth(rtlsdr_dev_t* dev, uint32_t bw) {
    return fr::set(dev, "set_tuner_bandwidth", bw, nullptr);
}
int rtlsdr_reset_buffer(rtlsdr_dev_t* dev) {
    // Logged with the value 0.
    return fr::set(dev, "reset_buffer", 0, nullptr);
}

// 0 for an unknown or closed handle (with a misuse) and for an unplugged receiver (without one).
int rtlsdr_get_tuner_gain(rtlsdr_dev_t* dev) {
    auto m = fr::modelOf(dev, "rtlsdr_get_tuner_gain");
    if (!m) return 0;
    std::lock_guard<std::mutex> lock(Access::lock(*m));
    return Access::unplugged(*m) ? 0 : Access::gain(*m);
}
uint32_t rtlsdr_get_center_freq(rtlsdr_dev_t* dev) {
    auto m = fr::modelOf(dev, "rtlsdr_get_center_freq");
    if (!m) return 0;
    std::lock_guard<std::mutex> lock(Access::lock(*m));
    return Access::unplugged(*m) ? 0 : Access::frequency(*m);
}
uint32_t rtlsdr_get_sample_rate(rtlsdr_dev_t* dev) {
    auto m = fr::modelOf(dev, "rtlsdr_get_sample_rate");
    if (!m) return 0;
    std::lock_guard<std::mutex> lock(Access::lock(*m));
    return Access::unplugged(*m) ? 0 : Access::rate(*m);
}

int rtlsdr_read_sync(rtlsdr_dev_t* dev, void* buf, int len, int* n_read) {
    // Zeroed first, so every failure reports 0 bytes moved.
    if (n_read) *n_read = 0;
    auto m = fr::modelOf(dev, "rtlsdr_read_sync");
    if (!m) return -1;
    // Checked after the handle, so a bad handle is reported as a bad handle. A length of 0 passes
    // and moves nothing.
    if (!buf || len < 0) {
        fr::misuse("rtlsdr_read_sync: bad buffer or length");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(fr::reg().lock);
        // The post-increment notes a misuse when another read was already counted. The count rises
        // before any Held wait, so a second reader arriving while the first waits is caught.
        if (dev->readers++ > 0) fr::reg().misuses.push_back("rtlsdr_read_sync: two reads at once on one handle");
    }
    int result = 0, moved = 0;
    {
        std::unique_lock<std::mutex> lock(Access::lock(*m));
        // The wait releases the receiver lock while blocked, and it ends once the receiver is
        // released or unplugged.
        if (m->pace == fr::Pace::Held)
            Access::changed(*m).wait(lock, [&] { return Access::released(*m) || Access::unplugged(*m); });
        if (Access::unplugged(*m)) {
            result = -1;
        } else if (m->readError < 0) {
            result = m->readError;
        } else {
            // A short read takes min(len, maxRead); for example, len 300 with maxRead 100 moves
            // 100.
            moved = m->maxRead > 0 ? std::min(len, m->maxRead) : len;
            auto* p = static_cast<unsigned char*>(buf);
            uint64_t k = Access::served(*m);
            // Each byte is its position in the receiver's whole stream mod 256. After 300 bytes,
            // the next read begins with 300 & 0xFF = 44.
            for (int i = 0; i < moved; ++i) p[i] = static_cast<unsigned char>((k + static_cast<uint64_t>(i)) & 0xFF);
            Access::served(*m) = k + static_cast<uint64_t>(moved);
            // The bytes already count as served. The pause is moved / (2 × rate) seconds, so
            // 100000 bytes at 250000 take 0.2 s. A rate of 0 skips it, and unplugging ends it
            // early.
            if (m->pace == fr::Pace::Paced && Access::rate(*m) > 0) {
                const auto wait = std::chrono::duration<double>(moved / (2.0 * Access::rate(*m)));
                Access::changed(*m).wait_for(lock, wait, [&] { return Access::unplugged(*m); });
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(fr::reg().lock);
        // Lowered under the registry lock, after the receiver lock is released.
        --dev->readers;
    }
    // On any error `moved` is still 0.
    if (n_read) *n_read = moved;
    return result;
}
