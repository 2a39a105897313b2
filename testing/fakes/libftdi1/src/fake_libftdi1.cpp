// The libftdi1 entry points, answered by the bridge models tests plug in (zanttest/fake_libftdi1.h).
// Contexts and device-list entries are tracked, so stale pointers are reported, not used.
#include "zanttest/fake_libftdi1.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ff = zanttest::fakeftdi;

namespace {

constexpr int kDefaultTimeoutMs = 5000;
constexpr unsigned kDefaultChunk = 4096;
constexpr unsigned kMaxReadChunk = 16384;  // the Linux cap of ftdi_read_data_set_chunksize
constexpr int kDefaultLatencyMs = 16;
constexpr int kStatusBytesPerPacket = 2;
constexpr int kUnavailable = -666;  // ftdi_read_data / ftdi_write_data without a device

struct Chunk {
    std::int64_t at = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t taken = 0;  // bytes already fetched from the front (no erase: large frames stay linear)

    std::size_t left() const { return bytes->size() - taken; }
};

// Per-context state the real library keeps inside its context and libusb handle.
struct Context {
    std::shared_ptr<ff::Device> open;
    std::vector<std::uint8_t> fetched;  // the last transfer's bytes; ctx->readbuffer_offset indexes it
};

// A device-list entry handed out as `libusb_device*`.
struct ListEntry {
    std::shared_ptr<ff::Device> model;
};

}  // namespace

struct ff::Device::State {
    std::deque<Chunk> pending;
    std::vector<Call> calls;
    ftdi_context* holder = nullptr;
    bool plugged = false;
    int latencyMs = kDefaultLatencyMs;
};

struct ff::Access {
    static Device::State& state(const Device& d) { return *d.state_; }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ff::Device>> plugged;
    std::unordered_map<ftdi_context*, Context> contexts;
    std::unordered_set<ListEntry*> entries;
    std::unordered_set<ftdi_device_list*> nodes;
    std::vector<std::string> misuses;
    ff::TimeSource time;
};

// Never destroyed: code under test may still call in during exit.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

using Lock = std::unique_lock<std::mutex>;

ff::Device::State& st(const ff::Device& d) {
    return ff::Access::state(d);
}

// Tokens standing for the libusb objects the real context points to; never dereferenced.
libusb_context* const kUsbContextToken = reinterpret_cast<libusb_context*>(0x1);
libusb_device_handle* const kUsbHandleToken = reinterpret_cast<libusb_device_handle*>(0x2);

std::int64_t now(Registry& r) {
    if (r.time.nowMicros) return r.time.nowMicros();
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepFor(const ff::TimeSource& time, std::int64_t micros) {
    if (time.sleepMicros)
        time.sleepMicros(micros);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

Context* known(Registry& r, ftdi_context* ftdi, const char* fn) {
    auto it = r.contexts.find(ftdi);
    if (it != r.contexts.end()) return &it->second;
    r.misuses.push_back(std::string(fn) + ": context not initialised with ftdi_init");
    return nullptr;
}

void record(Registry& r, ff::Device& d, std::string name, std::vector<int> args, int result) {
    st(d).calls.push_back({std::move(name), std::move(args), result, now(r)});
}

int injected(const ff::Device& d, const char* fn) {
    auto it = d.failing.find(fn);
    return it == d.failing.end() ? 0 : it->second;
}

void dropFetched(ftdi_context* ftdi, Context& c) {
    c.fetched.clear();
    ftdi->readbuffer_offset = 0;
    ftdi->readbuffer_remaining = 0;
}

// libusb_close of the context's handle, as the real library's internal close does it: the claim
// goes with the handle, but the read-buffer counters stay as they were (only an open, a reset or a
// flush clears them), and no later read can reach those bytes.
void closeHandle(ftdi_context* ftdi, Context& c) {
    if (c.open) st(*c.open).holder = nullptr;
    c.open.reset();
    ftdi->usb_dev = nullptr;
}

// The context gives up its device and buffer (deinit, or an init over a live context).
void release(ftdi_context* ftdi, Context& c) {
    closeHandle(ftdi, c);
    dropFetched(ftdi, c);
}

bool isPlugged(Registry& r, const ff::Device& d) {
    return std::any_of(r.plugged.begin(), r.plugged.end(), [&](const auto& p) { return p.get() == &d; });
}

// Common frame of a configuration call on the open device: the context and device checks, the
// injected failure, then `apply`. `noDevice` is the real code for a context with no device,
// `transferFailed` the one for a control transfer that fails (an unplugged bridge).
template <class Apply>
int configure(ftdi_context* ftdi, const char* fn, std::vector<int> args, int noDevice, int transferFailed,
              Apply apply) {
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = ftdi ? known(r, ftdi, fn) : nullptr;
    if (c == nullptr || !c->open) return noDevice;
    ff::Device& d = *c->open;
    int result = injected(d, fn);
    if (result == 0 && !isPlugged(r, d)) result = transferFailed;
    if (result == 0) result = apply(*c, d);
    record(r, d, fn, std::move(args), result);
    return result;
}

// Bytes of the bridge available by `at`, at most `max`, taken out of the bridge.
std::vector<std::uint8_t> takeAvailable(ff::Device::State& s, std::int64_t at, std::size_t max) {
    std::vector<std::uint8_t> out;
    while (!s.pending.empty() && s.pending.front().at <= at && out.size() < max) {
        Chunk& front = s.pending.front();
        const std::size_t n = std::min(max - out.size(), front.left());
        const auto from = front.bytes->begin() + static_cast<std::ptrdiff_t>(front.taken);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
        front.taken += n;
        if (front.left() == 0) s.pending.pop_front();
    }
    return out;
}

bool matches(const std::shared_ptr<ff::Device>& d, int vendor, int product) {
    if (vendor == 0 && product == 0) {
        return d->vendor == 0x0403 && (d->product == 0x6001 || d->product == 0x6010 || d->product == 0x6011 ||
                                       d->product == 0x6014 || d->product == 0x6015);
    }
    return d->vendor == vendor && d->product == product;
}

// libusb_get_string_descriptor_ascii: the text cut to the buffer less one byte, terminated.
void copyString(const std::string& text, char* out, int length) {
    if (out == nullptr || length <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// --- Model side -------------------------------------------------------------------------------

namespace zanttest::fakeftdi {

Device::Device(int vendorId, int productId)
    : vendor(vendorId), product(productId), state_(std::make_shared<State>()) {}

void Device::written(const Write&) {}

void Device::deliver(std::vector<std::uint8_t> bytes, std::int64_t afterMicros) {
    deliver(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), afterMicros);
}

void Device::deliver(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::int64_t afterMicros) {
    Registry& r = reg();
    Lock lock(r.mutex);
    if (!bytes || bytes->empty()) return;
    std::int64_t at = now(r) + afterMicros;
    // Bytes keep their order: a delivery never overtakes an earlier one.
    if (!state_->pending.empty()) at = std::max(at, state_->pending.back().at);
    state_->pending.push_back({at, std::move(bytes), 0});
}

std::size_t Device::pendingBytes() const {
    Registry& r = reg();
    Lock lock(r.mutex);
    std::size_t n = 0;
    for (const auto& c : state_->pending) n += c.left();
    return n;
}

void Device::discardPending() {
    Registry& r = reg();
    Lock lock(r.mutex);
    state_->pending.clear();
}

std::vector<Call> Device::calls() const {
    Registry& r = reg();
    Lock lock(r.mutex);
    return state_->calls;
}

std::vector<Call> Device::calls(const std::string& name) const {
    std::vector<Call> out;
    for (auto& c : calls())
        if (c.name == name) out.push_back(c);
    return out;
}

void Device::clearCalls() {
    Registry& r = reg();
    Lock lock(r.mutex);
    state_->calls.clear();
}

void setTimeSource(TimeSource source) {
    Registry& r = reg();
    Lock lock(r.mutex);
    r.time = std::move(source);
}

std::int64_t nowMicros() {
    Registry& r = reg();
    Lock lock(r.mutex);
    return now(r);
}

void plugDevice(std::shared_ptr<Device> model) {
    Registry& r = reg();
    Lock lock(r.mutex);
    if (!model || isPlugged(r, *model)) return;
    st(*model).plugged = true;
    st(*model).latencyMs = kDefaultLatencyMs;
    r.plugged.push_back(std::move(model));
}

void unplug(const Device& model) {
    Registry& r = reg();
    Lock lock(r.mutex);
    r.plugged.erase(
        std::remove_if(r.plugged.begin(), r.plugged.end(), [&](const auto& p) { return p.get() == &model; }),
        r.plugged.end());
    st(model).plugged = false;
    st(model).pending.clear();
}

void reset() {
    Registry& r = reg();
    Lock lock(r.mutex);
    for (auto& [ftdi, c] : r.contexts) {
        if (c.open) st(*c.open).holder = nullptr;
    }
    r.plugged.clear();
    r.contexts.clear();
    for (auto* e : r.entries) delete e;
    r.entries.clear();
    for (auto* n : r.nodes) delete n;
    r.nodes.clear();
    r.misuses.clear();
    r.time = TimeSource{};
}

int liveContexts() {
    Registry& r = reg();
    Lock lock(r.mutex);
    return static_cast<int>(r.contexts.size());
}

int openDevices() {
    Registry& r = reg();
    Lock lock(r.mutex);
    return static_cast<int>(std::count_if(r.contexts.begin(), r.contexts.end(),
                                          [](const auto& kv) { return kv.second.open != nullptr; }));
}

bool isOpen(const Device& model) {
    Registry& r = reg();
    Lock lock(r.mutex);
    return st(model).holder != nullptr;
}

std::size_t unreadBytes(const Device& model) {
    Registry& r = reg();
    Lock lock(r.mutex);
    const Device::State& s = st(model);
    std::size_t n = 0;
    for (const auto& c : s.pending) n += c.left();
    if (s.holder != nullptr) n += s.holder->readbuffer_remaining;
    return n;
}

std::vector<std::string> misuses() {
    Registry& r = reg();
    Lock lock(r.mutex);
    return r.misuses;
}

}  // namespace zanttest::fakeftdi

// --- libftdi1 ---------------------------------------------------------------------------------

extern "C" {

int ftdi_init(struct ftdi_context* ftdi) {
    if (ftdi == nullptr) return -1;
    Registry& r = reg();
    Lock lock(r.mutex);
    auto old = r.contexts.find(ftdi);
    if (old != r.contexts.end()) {
        r.misuses.push_back("ftdi_init: context initialised twice without ftdi_deinit");
        release(ftdi, old->second);
    }
    std::memset(ftdi, 0, sizeof *ftdi);
    ftdi->usb_ctx = kUsbContextToken;
    ftdi->usb_read_timeout = kDefaultTimeoutMs;
    ftdi->usb_write_timeout = kDefaultTimeoutMs;
    ftdi->type = TYPE_BM;
    ftdi->baudrate = -1;
    ftdi->bitbang_mode = 1;
    ftdi->readbuffer_chunksize = kDefaultChunk;
    ftdi->writebuffer_chunksize = kDefaultChunk;
    ftdi->interface = 0;
    ftdi->index = INTERFACE_A;
    ftdi->in_ep = 0x02;
    ftdi->out_ep = 0x81;
    ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    r.contexts[ftdi] = Context{};
    return 0;
}

void ftdi_deinit(struct ftdi_context* ftdi) {
    if (ftdi == nullptr) return;
    Registry& r = reg();
    Lock lock(r.mutex);
    auto it = r.contexts.find(ftdi);
    if (it == r.contexts.end()) {
        r.misuses.push_back("ftdi_deinit: context not initialised (or already deinitialised)");
        return;
    }
    // As the real one: a device left open is released.
    if (it->second.open) record(r, *it->second.open, "ftdi_deinit", {}, 0);
    release(ftdi, it->second);
    r.contexts.erase(it);
    ftdi->usb_ctx = nullptr;
}

int ftdi_set_interface(struct ftdi_context* ftdi, enum ftdi_interface interface) {
    if (ftdi == nullptr) return -2;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr) return -2;
    // An open device keeps its interface: asking for the same one again is fine.
    if (c->open && ftdi->index != (interface == INTERFACE_ANY ? INTERFACE_A : interface))
        return -3;  // "Interface can not be changed on an already open device"
    switch (interface) {
        case INTERFACE_ANY:
        case INTERFACE_A:
            ftdi->interface = 0;
            ftdi->index = INTERFACE_A;
            ftdi->in_ep = 0x02;
            ftdi->out_ep = 0x81;
            return 0;
        case INTERFACE_B:
            ftdi->interface = 1;
            ftdi->index = INTERFACE_B;
            ftdi->in_ep = 0x04;
            ftdi->out_ep = 0x83;
            return 0;
        case INTERFACE_C:
            ftdi->interface = 2;
            ftdi->index = INTERFACE_C;
            ftdi->in_ep = 0x06;
            ftdi->out_ep = 0x85;
            return 0;
        case INTERFACE_D:
            ftdi->interface = 3;
            ftdi->index = INTERFACE_D;
            ftdi->in_ep = 0x08;
            ftdi->out_ep = 0x87;
            return 0;
    }
    return -1;
}

int ftdi_usb_find_all(struct ftdi_context* ftdi, struct ftdi_device_list** devlist, int vendor, int product) {
    if (devlist == nullptr) return -3;
    *devlist = nullptr;
    Registry& r = reg();
    Lock lock(r.mutex);
    if (ftdi == nullptr || known(r, ftdi, __func__) == nullptr) return -5;
    // A failure injected on any plugged model fails the whole search, as libusb's list would.
    for (const auto& d : r.plugged) {
        if (int code = injected(*d, __func__)) return code;
    }
    int count = 0;
    ftdi_device_list** tail = devlist;
    for (const auto& d : r.plugged) {
        if (!matches(d, vendor, product)) continue;
        auto* entry = new ListEntry{d};
        auto* node = new ftdi_device_list{nullptr, reinterpret_cast<libusb_device*>(entry)};
        r.entries.insert(entry);
        r.nodes.insert(node);
        *tail = node;
        tail = &node->next;
        ++count;
    }
    return count;
}

void ftdi_list_free(struct ftdi_device_list** devlist) {
    if (devlist == nullptr) return;
    Registry& r = reg();
    Lock lock(r.mutex);
    for (ftdi_device_list* node = *devlist; node != nullptr;) {
        if (r.nodes.erase(node) == 0) {
            r.misuses.push_back("ftdi_list_free: unknown or freed list node");
            break;
        }
        auto* entry = reinterpret_cast<ListEntry*>(node->dev);
        if (r.entries.erase(entry) != 0) delete entry;
        ftdi_device_list* next = node->next;
        delete node;
        node = next;
    }
    *devlist = nullptr;
}

void ftdi_list_free2(struct ftdi_device_list* devlist) {
    ftdi_list_free(&devlist);
}

// As the real one: with no device open on the context, the listed device is opened for the
// strings and closed again. With one open, its handle is used as it is, so the strings are the
// open device's whatever device is named, and that handle is closed on the way out, also when a
// string cannot be read.
int ftdi_usb_get_strings(struct ftdi_context* ftdi, struct libusb_device* dev, char* manufacturer,
                         int mnf_len, char* description, int desc_len, char* serial, int serial_len) {
    if (ftdi == nullptr || dev == nullptr) return -1;
    Registry& r = reg();
    Lock lock(r.mutex);
    auto* entry = reinterpret_cast<ListEntry*>(dev);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr) return -1;
    if (r.entries.count(entry) == 0) {
        r.misuses.push_back("ftdi_usb_get_strings: device not from a live ftdi_usb_find_all list");
        return -1;
    }
    std::shared_ptr<ff::Device> read = c->open;
    if (!read) {
        read = entry->model;
        if (int code = injected(*read, __func__)) return code;
        if (!isPlugged(r, *read)) return -4;  // libusb_open failed
    } else {
        record(r, *read, __func__, {}, 0);
    }
    const ff::Device& d = *read;
    // A string read through a handle whose device has gone fails like an unreadable one.
    const bool gone = !isPlugged(r, d);
    int result = 0;
    if (manufacturer != nullptr) {
        if (gone || d.manufacturerUnreadable)
            result = -7;
        else
            copyString(d.manufacturer, manufacturer, mnf_len);
    }
    if (result == 0 && description != nullptr) {
        if (gone || d.descriptionUnreadable)
            result = -8;
        else
            copyString(d.description, description, desc_len);
    }
    if (result == 0 && serial != nullptr) {
        if (gone || d.serialUnreadable)
            result = -9;
        else
            copyString(d.serial, serial, serial_len);
    }
    closeHandle(ftdi, *c);
    return result;
}

int ftdi_usb_open_desc(struct ftdi_context* ftdi, int vendor, int product, const char* description,
                       const char* serial) {
    if (ftdi == nullptr) return -11;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr) return -11;
    if (c->open) {
        r.misuses.push_back("ftdi_usb_open_desc: context already holds an open device");
        release(ftdi, *c);
    }
    for (const auto& d : r.plugged) {
        if (!matches(d, vendor, product)) continue;
        if (int code = injected(*d, __func__)) {
            record(r, *d, __func__, {vendor, product, ftdi->index}, code);
            return code;
        }
        // The real library reads a string only when one is given, and compares it whole.
        if (description != nullptr) {
            if (d->descriptionUnreadable) return -8;
            if (d->description.compare(0, 256, description) != 0) continue;
        }
        if (serial != nullptr) {
            if (d->serialUnreadable) return -9;
            if (d->serial.compare(0, 256, serial) != 0) continue;
        }
        ff::Device::State& s = st(*d);
        if (s.holder != nullptr) {
            record(r, *d, __func__, {vendor, product, ftdi->index}, -5);
            return -5;  // "unable to claim usb device"
        }
        s.holder = ftdi;
        c->open = d;
        dropFetched(ftdi, *c);
        ftdi->usb_dev = kUsbHandleToken;
        ftdi->max_packet_size = static_cast<unsigned>(d->packetSize);
        ftdi->type = TYPE_2232H;
        ftdi->baudrate = 9600;
        record(r, *d, __func__, {vendor, product, ftdi->index}, 0);
        return 0;
    }
    return -3;  // "usb device not found"
}

int ftdi_usb_close(struct ftdi_context* ftdi) {
    if (ftdi == nullptr) return -3;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr) return -3;
    if (!c->open) return 0;
    ff::Device& d = *c->open;
    int result = injected(d, __func__);
    if (result == 0 && !isPlugged(r, d)) result = -1;  // releasing the interface failed
    record(r, d, __func__, {}, result);
    // The handle is closed whatever the release gave.
    closeHandle(ftdi, *c);
    return result;
}

int ftdi_usb_reset(struct ftdi_context* ftdi) {
    return configure(ftdi, __func__, {}, -2, -1, [ftdi](Context& c, ff::Device&) {
        dropFetched(ftdi, c);
        return 0;
    });
}

int ftdi_tcioflush(struct ftdi_context* ftdi) {
    return configure(ftdi, __func__, {}, -3, -1, [ftdi](Context& c, ff::Device& d) {
        // The bridge's buffer and the library's: what has arrived is gone, later bytes still come.
        (void)takeAvailable(st(d), now(reg()), static_cast<std::size_t>(-1));
        dropFetched(ftdi, c);
        return 0;
    });
}

int ftdi_set_bitmode(struct ftdi_context* ftdi, unsigned char bitmask, unsigned char mode) {
    return configure(ftdi, __func__, {bitmask, mode}, -2, -1, [ftdi, mode](Context&, ff::Device&) {
        ftdi->bitbang_mode = mode;
        ftdi->bitbang_enabled = mode == BITMODE_RESET ? 0 : 1;
        return 0;
    });
}

int ftdi_setflowctrl(struct ftdi_context* ftdi, int flowctrl) {
    return configure(ftdi, __func__, {flowctrl}, -2, -1, [](Context&, ff::Device&) { return 0; });
}

int ftdi_set_latency_timer(struct ftdi_context* ftdi, unsigned char latency) {
    if (latency < 1) return -1;  // "latency out of range"
    return configure(ftdi, __func__, {latency}, -3, -2, [latency](Context&, ff::Device& d) {
        st(d).latencyMs = latency;
        return 0;
    });
}

// The chunk sizes belong to the context, so they are set also with no device open; a call on
// an open bridge is recorded on it.
int ftdi_read_data_set_chunksize(struct ftdi_context* ftdi, unsigned int chunksize) {
    if (ftdi == nullptr) return -1;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr) return -1;
    dropFetched(ftdi, *c);
    ftdi->readbuffer_chunksize = std::min(chunksize, kMaxReadChunk);
    if (c->open) record(r, *c->open, __func__, {static_cast<int>(chunksize)}, 0);
    return 0;
}

int ftdi_write_data_set_chunksize(struct ftdi_context* ftdi, unsigned int chunksize) {
    if (ftdi == nullptr) return -1;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr) return -1;
    ftdi->writebuffer_chunksize = chunksize;
    if (c->open) record(r, *c->open, __func__, {static_cast<int>(chunksize)}, 0);
    return 0;
}

int ftdi_write_data(struct ftdi_context* ftdi, const unsigned char* buf, int size) {
    if (ftdi == nullptr) return kUnavailable;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr || !c->open) return kUnavailable;
    std::shared_ptr<ff::Device> d = c->open;
    if (int code = injected(*d, __func__)) return code;
    if (!isPlugged(r, *d)) return -1;  // "usb bulk write failed"
    if (size <= 0) return 0;
    ff::Write w;
    w.bytes.assign(buf, buf + size);
    w.readTimeoutMs = ftdi->usb_read_timeout;
    w.writeTimeoutMs = ftdi->usb_write_timeout;
    w.atMicros = now(r);
    lock.unlock();
    d->written(w);
    return size;
}

int ftdi_read_data(struct ftdi_context* ftdi, unsigned char* buf, int size) {
    if (ftdi == nullptr) return kUnavailable;
    Registry& r = reg();
    Lock lock(r.mutex);
    Context* c = known(r, ftdi, __func__);
    if (c == nullptr || !c->open) return kUnavailable;
    std::shared_ptr<ff::Device> d = c->open;
    if (int code = injected(*d, __func__)) return code;
    if (!isPlugged(r, *d)) return LIBUSB_ERROR_NO_DEVICE;
    if (size <= 0) return 0;
    const auto wanted = static_cast<std::size_t>(size);

    // What the last transfer fetched comes first.
    const std::size_t buffered = ftdi->readbuffer_remaining;
    const std::size_t first = std::min(buffered, wanted);
    if (first > 0) std::memcpy(buf, c->fetched.data() + ftdi->readbuffer_offset, first);
    ftdi->readbuffer_offset += static_cast<unsigned>(first);
    ftdi->readbuffer_remaining -= static_cast<unsigned>(first);
    std::size_t offset = first;
    if (offset == wanted) return size;
    dropFetched(ftdi, *c);

    const std::size_t packets = std::max<std::size_t>(1, ftdi->readbuffer_chunksize / d->packetSize);
    const std::size_t perTransfer = packets * static_cast<std::size_t>(d->packetSize - kStatusBytesPerPacket);
    while (offset < wanted) {
        std::vector<std::uint8_t> got = takeAvailable(st(*d), now(r), perTransfer);
        if (got.empty()) {
            // Nothing waits: the bridge answers when its latency timer runs out.
            const std::int64_t wait = static_cast<std::int64_t>(st(*d).latencyMs) * 1000;
            const ff::TimeSource time = r.time;
            lock.unlock();
            sleepFor(time, wait);
            lock.lock();
            c = known(r, ftdi, __func__);
            if (c == nullptr || c->open != d) return static_cast<int>(offset);
            if (!isPlugged(r, *d)) return LIBUSB_ERROR_NO_DEVICE;
            got = takeAvailable(st(*d), now(r), perTransfer);
            if (got.empty()) return static_cast<int>(offset);
        }
        const std::size_t n = std::min(got.size(), wanted - offset);
        std::memcpy(buf + offset, got.data(), n);
        offset += n;
        if (n < got.size()) {
            // The rest of this transfer waits in the library for the next call.
            c->fetched = std::move(got);
            ftdi->readbuffer_offset = static_cast<unsigned>(n);
            ftdi->readbuffer_remaining = static_cast<unsigned>(c->fetched.size() - n);
        }
    }
    return static_cast<int>(offset);
}

}  // extern "C"
