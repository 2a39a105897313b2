// The libusb-1.0 entry points, answered by the device models tests plug in (zanttest/fake_libusb.h).
// Every object handed to the code under test is tracked, so stale pointers are reported, not used.
#include "zanttest/fake_libusb.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fu = zanttest::fakeusb;

namespace {

// kMaxInterfaces bounds the interface numbers accepted by claim, release, alt setting and
// checkInterface, and it bounds the loop in libusb_set_configuration that looks for claims.
constexpr int kMaxInterfaces = 32;  // USB_MAXINTERFACES in the real library
// Port paths longer than this are cut at plug time, so libusb_get_port_numbers never reports more
// than seven entries.
constexpr std::size_t kMaxPortDepth = 7;
// With 126 characters a string descriptor's bLength is 2 + 2 * 126 = 254, which still fits in its
// single byte; the same cap limits the ASCII copy.
constexpr std::size_t kMaxStringChars = 126;  // a string descriptor holds at most 252 text bytes
// This is the only language that the string table at index 0 advertises, and its two bytes are
// sent low byte first.
constexpr uint16_t kLangIdEnglishUs = 0x0409;

// One connection of a model: plugging again makes a new one, so old handles stay dead.
struct Connection {
    // Every libusb_device made for this connection shares this pointer, so the model stays alive
    // while the code under test holds any of them, even after an unplug.
    std::shared_ptr<fu::Device> model;
    std::mutex handlerMutex;  // one handler of a model at a time
    // Identity copied at plug time.
    libusb_device_descriptor descriptor{};
    uint8_t bus = 0;
    uint8_t address = 0;
    // This is the hub port path, with at most kMaxPortDepth entries; its last entry is what
    // libusb_get_port_number returns.
    std::vector<uint8_t> ports;
    int speed = LIBUSB_SPEED_UNKNOWN;
    // Maps a descriptor index to its text. The ASCII string call answers from this copy, and an
    // empty map means there is no language table.
    std::map<uint8_t, std::string> strings;
    // Interface numbers from 0 up to this value minus one are valid for the claim and
    // kernel-driver calls.
    int interfaces = 0;
    // State, guarded by the registry mutex.
    std::set<int> kernelDriverOn;
    // Starts at 1. libusb_set_configuration stores 0 when it is asked for -1.
    int configuration = 1;
    // Set by unplug and by reset and never set back, because a replug makes a new Connection.
    // Calls through this connection's handles, and libusb_open, then answer
    // LIBUSB_ERROR_NO_DEVICE.
    bool unplugged = false;
};

}  // namespace

// The caller cannot see inside it; only its address matters, as a registry key. isDefault marks
// the context made by libusb_init(NULL).
struct libusb_context {
    bool isDefault = false;
};

// One object exists per (context, connection) pair while it is referenced; libusb_get_device_list
// hands the same object back for that pair.
struct libusb_device {
    // The context whose list created it; libusb_exit uses it to find handles left open.
    libusb_context* ctx = nullptr;
    std::shared_ptr<Connection> conn;
    // Starts at 1 for the list that created it, and libusb_open adds one per handle. unrefLocked
    // deletes the object when the count reaches 0.
    int refs = 1;
};

// An open device, which owns one reference to dev; libusb_close drops that reference.
struct libusb_device_handle {
    libusb_device* dev = nullptr;
    // The interfaces this handle claimed. Through claimedByAnyHandle, the claims of all live
    // handles together decide whether a call is BUSY.
    std::set<int> claimed;
    // Set by libusb_set_auto_detach_kernel_driver. It lets a claim remove a bound kernel driver
    // instead of failing with BUSY.
    bool autoDetach = false;
};

namespace {

// Holds all state shared by the libusb entry points and the test-side functions, behind one mutex.
// The context, device, handle and list sets hold every live pointer handed out, so each entry
// point checks membership before it touches an object.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;  // an unplug or reset ends time-out waits
    unsigned long epoch = 0;          // bumped by reset()
    // Current connections in plug order, which is also the order of every device list; unplug
    // removes an entry.
    std::vector<std::shared_ptr<Connection>> plugged;
    // Holds only contexts made by libusb_init with a non-null pointer; the default context is kept
    // apart in defaultCtx.
    std::unordered_set<libusb_context*> contexts;
    libusb_context* defaultCtx = nullptr;
    // Counts libusb_init(NULL) calls not yet matched by libusb_exit(NULL); the default context
    // lives while this count is above 0.
    int defaultRefs = 0;
    std::unordered_set<libusb_device*> devices;
    // Finds the device object a context already made for a connection, so repeated listings reuse
    // it. libusb_exit drops a context's entries here.
    std::map<std::pair<libusb_context*, Connection*>, libusb_device*> deviceOf;
    std::unordered_set<libusb_device_handle*> handles;
    // Arrays returned by libusb_get_device_list that have not yet been freed.
    std::unordered_set<libusb_device**> lists;
    fu::Counters counts;
    // Control, bulk, interrupt, clear-halt and reset calls that reached a model, in the order they
    // were recorded.
    std::vector<fu::Transfer> log;
    // The most data bytes stored per logged transfer; setDataLogLimit changes it and reset
    // restores this value.
    std::size_t dataLogLimit = 65536;
    // Text of each detected misuse, which tests read through misuses().
    std::vector<std::string> misuses;
    // Stored by libusb_set_debug and by LIBUSB_OPTION_LOG_LEVEL.
    int logLevel = LIBUSB_LOG_LEVEL_NONE;
};

// Never destroyed: worker threads of the code under test may still call in during exit.
Registry& reg() {
    // Initialising a function-local static is thread-safe, so the first caller from any thread
    // creates the registry exactly once.
    static Registry* r = new Registry;
    return *r;
}

using Lock = std::unique_lock<std::mutex>;

// The caller holds the registry mutex. A misuse is recorded, not thrown, so the calling entry
// point still returns its libusb error code.
void misuse(Registry& r, std::string text) {
    r.misuses.push_back(std::move(text));
}

// The context a call names; NULL means the default one. Null when there is none.
libusb_context* resolveContext(Registry& r, libusb_context* ctx, const char* fn) {
    // A null context with no default context is recorded as misuse. r.defaultCtx is then null, and
    // callers treat a null result as failure.
    if (ctx == nullptr) {
        if (r.defaultCtx == nullptr)
            misuse(r, std::string(fn) + ": default context used before libusb_init(NULL)");
        return r.defaultCtx;
    }
    // Checked against the live set, so a context that was exited is refused without being
    // dereferenced.
    if (r.contexts.count(ctx) == 0) {
        misuse(r, std::string(fn) + ": unknown or exited context");
        return nullptr;
    }
    return ctx;
}

bool knownDevice(Registry& r, libusb_device* dev, const char* fn) {
    // Membership is tested before any dereference, so a stale pointer is reported instead of read.
    if (dev != nullptr && r.devices.count(dev) != 0) return true;
    misuse(r, std::string(fn) + (dev == nullptr ? ": NULL device" : ": unknown or released device"));
    return false;
}

bool knownHandle(Registry& r, libusb_device_handle* h, const char* fn) {
    // Same test for handles; libusb_close and reset remove handles from the set.
    if (h != nullptr && r.handles.count(h) != 0) return true;
    misuse(r, std::string(fn) + (h == nullptr ? ": NULL handle" : ": unknown or closed handle"));
    return false;
}

// The caller holds the registry mutex and has already checked dev. The deviceOf entry is removed
// only if it still points to dev. After libusb_exit drops a context's entries, a new context at
// the same address may list a new device for the same connection, and that newer entry must stay.
void unrefLocked(Registry& r, libusb_device* dev) {
    if (--dev->refs > 0) return;
    auto key = std::make_pair(dev->ctx, dev->conn.get());
    auto it = r.deviceOf.find(key);
    if (it != r.deviceOf.end() && it->second == dev) r.deviceOf.erase(it);
    r.devices.erase(dev);
    --r.counts.liveDevices;
    delete dev;
}

// Compares connections, not devices. Handles opened through different contexts on the same
// connection therefore contend for the same interfaces, while handles from an earlier connection
// of the same model do not.
bool claimedByAnyHandle(Registry& r, const Connection* conn, int iface) {
    return std::any_of(r.handles.begin(), r.handles.end(), [&](libusb_device_handle* h) {
        return h->dev->conn.get() == conn && h->claimed.count(iface) != 0;
    });
}

// Checks shared by the calls on an open handle; gives the connection or an error code.
int openConnection(Registry& r, libusb_device_handle* h, const char* fn, std::shared_ptr<Connection>& conn) {
    // An unknown handle gives INVALID_PARAM. For an unplugged connection, conn is still set and
    // NO_DEVICE is returned.
    if (!knownHandle(r, h, fn)) return LIBUSB_ERROR_INVALID_PARAM;
    conn = h->dev->conn;
    return conn->unplugged ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

// Two ranges give two errors: with interfaces = 2, interface 2 is NOT_FOUND, while 40 or -1 is
// INVALID_PARAM.
int checkInterface(const Connection& conn, int iface) {
    if (iface < 0 || iface >= kMaxInterfaces) return LIBUSB_ERROR_INVALID_PARAM;
    if (iface >= conn.interfaces) return LIBUSB_ERROR_NOT_FOUND;
    return LIBUSB_SUCCESS;
}

// The caller holds the registry mutex. Only the first min(transferred, limit) data bytes are kept:
// with the default limit, a 100000-byte transfer logs 65536 bytes, and with no data pointer none
// are kept.
void record(Registry& r, fu::Transfer t, const uint8_t* data) {
    if (data != nullptr) {
        const std::size_t keep = std::min(t.transferred, r.dataLogLimit);
        t.data.assign(data, data + keep);
    }
    r.log.push_back(std::move(t));
}

// Runs a model handler with that model's handlers serialised and the registry unlocked.
template <class F>
auto runHandler(Connection& conn, F&& f) {
    // The registry mutex must not be held here. Handlers may call functions that take it, such as
    // unplug, and std::mutex is not recursive. Callers therefore recheck registry state after the
    // handler returns.
    std::lock_guard<std::mutex> g(conn.handlerMutex);
    return f(*conn.model);
}

// Waits out the caller's time-out for a silent model; an unplug or reset ends it early.
int waitTimeout(Registry& r, Lock& lk, const Connection& conn, unsigned timeoutMs) {
    // A time-out of 0 fails at once rather than waiting.
    if (timeoutMs == 0) return LIBUSB_ERROR_TIMEOUT;
    // The epoch is captured while the registry mutex is held, so any later reset, including one
    // during the wait, is seen as a change.
    const unsigned long epoch = r.epoch;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // wait_until releases the registry mutex while sleeping and returns the predicate's final
    // value. True means an unplug or reset, reported as NO_DEVICE; false means the deadline
    // passed.
    const bool ended = r.changed.wait_until(lk, deadline, [&] { return conn.unplugged || r.epoch != epoch; });
    return ended ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_TIMEOUT;
}

// Applies the model's reply to the caller's buffer size: a claim beyond it is an overflow.
void clampReply(fu::Reply& reply, std::size_t capacity) {
    // Example: a model claiming 100 bytes for a 64-byte buffer ends with length 64 and status
    // OVERFLOW. An error status the model set itself is kept.
    if (reply.length > capacity) {
        reply.length = capacity;
        if (reply.status == LIBUSB_SUCCESS) reply.status = LIBUSB_ERROR_OVERFLOW;
    }
}

// Bulk and interrupt transfers share everything but the handlers they call.
int dataTransfer(fu::Transfer::Kind kind, libusb_device_handle* h, unsigned char endpoint,
                 unsigned char* data, int length, int* transferred, unsigned int timeout) {
    const char* fn = kind == fu::Transfer::Kind::Bulk ? "libusb_bulk_transfer" : "libusb_interrupt_transfer";
    // Zeroed first so every early return leaves 0 in the caller's count.
    if (transferred != nullptr) *transferred = 0;
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        const int rc = openConnection(r, h, fn, conn);
        if (rc != LIBUSB_SUCCESS) return rc;
        // A negative length, or a null buffer with a positive length, is refused before the model
        // is asked.
        if (length < 0 || (data == nullptr && length > 0)) {
            misuse(r, std::string(fn) + ": bad buffer");
            return LIBUSB_ERROR_INVALID_PARAM;
        }
    }
    // The direction bit of the endpoint address picks the In or Out handler.
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    const auto size = static_cast<std::size_t>(length);
    // The registry lock was dropped when the block above ended, so the handler runs unlocked, as
    // runHandler requires.
    fu::Reply reply = runHandler(*conn, [&](fu::Device& m) {
        if (kind == fu::Transfer::Kind::Bulk)
            return in ? m.bulkIn(endpoint, data, size) : m.bulkOut(endpoint, data, size);
        return in ? m.interruptIn(endpoint, data, size) : m.interruptOut(endpoint, data, size);
    });
    clampReply(reply, size);
    // Relocked to log the transfer. conn is a shared_ptr taken earlier, so it stays valid even if
    // the handle was closed meanwhile.
    Lock lk(r.mutex);
    // A model that answers TIMEOUT with waitTimeout set acts as a silent device: the call blocks
    // for the caller's time-out unless an unplug or reset comes first.
    if (reply.status == LIBUSB_ERROR_TIMEOUT && reply.waitTimeout)
        reply.status = waitTimeout(r, lk, *conn, timeout);
    fu::Transfer t;
    t.kind = kind;
    t.device = conn->model.get();
    t.endpoint = endpoint;
    t.requested = size;
    t.transferred = reply.length;
    t.status = reply.status;
    t.timeoutMs = timeout;
    // Logged after any wait, so the entry holds the final status.
    record(r, std::move(t), data);
    // On OVERFLOW the caller still sees the clamped length.
    if (transferred != nullptr) *transferred = static_cast<int>(reply.length);
    return reply.status;
}

}  // namespace

// ================================================================================================
// The model side.

namespace zanttest::fakeusb {

Device::Device(uint16_t vendorId, uint16_t productId) {
    // Fills in a USB 2.0 (BCD 0x0200) device descriptor with a 64-byte control endpoint and one
    // configuration.
    descriptor.bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor.bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor.bcdUSB = 0x0200;
    descriptor.bMaxPacketSize0 = 64;
    descriptor.idVendor = vendorId;
    descriptor.idProduct = productId;
    descriptor.bcdDevice = 0x0100;
    descriptor.bNumConfigurations = 1;
}

Reply Device::control(const Setup& setup, uint8_t* data, std::size_t length) {
    // Only a standard, device-recipient GET_DESCRIPTOR from device to host is served, because
    // bmRequestType must equal the bare direction bit. Every other request, and any request with a
    // null buffer, stalls.
    const bool getDescriptor =
        setup.bmRequestType == LIBUSB_ENDPOINT_IN && setup.bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR;
    if (!getDescriptor || data == nullptr) return Reply::stall();
    // wValue carries the descriptor type in its high byte and the index in its low byte, so 0x0302
    // asks for string 2.
    const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.wValue & 0xFF);
    std::vector<uint8_t> d;
    if (type == LIBUSB_DT_DEVICE) {
        const auto& s = descriptor;
        // Built field by field, with two-byte values sent low byte first as USB sends them, giving
        // the 18-byte device descriptor.
        d = {LIBUSB_DT_DEVICE_SIZE,
             LIBUSB_DT_DEVICE,
             static_cast<uint8_t>(s.bcdUSB),
             static_cast<uint8_t>(s.bcdUSB >> 8),
             s.bDeviceClass,
             s.bDeviceSubClass,
             s.bDeviceProtocol,
             s.bMaxPacketSize0,
             static_cast<uint8_t>(s.idVendor),
             static_cast<uint8_t>(s.idVendor >> 8),
             static_cast<uint8_t>(s.idProduct),
             static_cast<uint8_t>(s.idProduct >> 8),
             static_cast<uint8_t>(s.bcdDevice),
             static_cast<uint8_t>(s.bcdDevice >> 8),
             s.iManufacturer,
             s.iProduct,
             s.iSerialNumber,
             s.bNumConfigurations};
    } else if (type == LIBUSB_DT_STRING && index == 0) {
        // Index 0 is the language table. A model with no strings has none, so the request stalls.
        if (strings.empty()) return Reply::stall();
        d = {4, LIBUSB_DT_STRING, static_cast<uint8_t>(kLangIdEnglishUs),
             static_cast<uint8_t>(kLangIdEnglishUs >> 8)};
    } else if (type == LIBUSB_DT_STRING) {
        auto it = strings.find(index);
        if (it == strings.end()) return Reply::stall();
        // Each byte of text becomes one UTF-16LE unit with a zero high byte, so "AB" yields {6, 3,
        // 'A', 0, 'B', 0}.
        const std::size_t chars = std::min(it->second.size(), kMaxStringChars);
        d = {static_cast<uint8_t>(2 + 2 * chars), LIBUSB_DT_STRING};
        for (std::size_t i = 0; i < chars; ++i) {
            d.push_back(static_cast<uint8_t>(it->second[i]));
            d.push_back(0);
        }
    } else {
        return Reply::stall();
    }
    // A short buffer receives only the first bytes, with success rather than overflow: an 8-byte
    // request for the device descriptor returns 8.
    const std::size_t n = std::min(d.size(), length);
    std::memcpy(data, d.data(), n);
    return Reply::done(n);
}

Reply Device::bulkIn(uint8_t, uint8_t*, std::size_t) {
    // The default bulk answer in either direction is a stall.
    return Reply::stall();
}
Reply Device::bulkOut(uint8_t, const uint8_t*, std::size_t) {
    return Reply::stall();
}
Reply Device::interruptIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) {
    // Interrupt transfers fall back to bulkIn and bulkOut, so by default the bulk answers serve
    // both kinds.
    return bulkIn(endpoint, data, capacity);
}
Reply Device::interruptOut(uint8_t endpoint, const uint8_t* data, std::size_t length) {
    return bulkOut(endpoint, data, length);
}

void plugDevice(std::shared_ptr<Device> model) {
    // A null model is ignored. Identity fields are copied before the registry lock is taken, so
    // later edits to the model change nothing that listing reports until the model is plugged
    // again.
    if (!model) return;
    auto conn = std::make_shared<Connection>();
    conn->descriptor = model->descriptor;
    conn->bus = model->bus;
    conn->address = model->address;
    // Ports beyond kMaxPortDepth are dropped, so ten given ports keep the first seven.
    conn->ports.assign(model->ports.begin(), model->ports.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                        model->ports.size(), kMaxPortDepth)));
    conn->speed = model->speed;
    conn->strings = model->strings;
    conn->interfaces = model->interfaces;
    conn->kernelDriverOn = model->kernelDriverOn;
    conn->model = std::move(model);
    Registry& r = reg();
    Lock lk(r.mutex);
    for (auto& c : r.plugged) {
        // The new Connection built above is discarded, and the existing connection and its handles
        // stay, so a model has one live connection at a time.
        if (c->model == conn->model) return;  // already connected
    }
    r.plugged.push_back(std::move(conn));
}

void unplug(const Device& model) {
    Registry& r = reg();
    Lock lk(r.mutex);
    auto it = std::find_if(r.plugged.begin(), r.plugged.end(),
                           [&](const auto& c) { return c->model.get() == &model; });
    // A model that is not currently plugged makes this a no-op.
    if (it == r.plugged.end()) return;
    (*it)->unplugged = true;
    // The unplugged mark reaches handles and devices still holding the connection, which then
    // answer NO_DEVICE; erasing it keeps it out of later device lists.
    r.plugged.erase(it);
    // Wakes transfers waiting in waitTimeout so they end with NO_DEVICE.
    r.changed.notify_all();
}

void reset() {
    // Returns the fake to its start state. Every tracked handle, device, list and context is freed
    // and forgotten, so any such pointer the code under test still holds is reported as misuse on
    // its next use. Configuration descriptors live in a separate map and are left alone.
    Registry& r = reg();
    Lock lk(r.mutex);
    for (auto* h : r.handles) delete h;
    for (auto* d : r.devices) delete d;
    for (auto* l : r.lists) delete[] l;
    for (auto* c : r.contexts) delete c;
    delete r.defaultCtx;
    // In-flight calls hold their connection through a shared_ptr, so calls that recheck it after
    // relocking answer NO_DEVICE.
    for (auto& c : r.plugged) c->unplugged = true;
    r.handles.clear();
    r.devices.clear();
    r.lists.clear();
    r.contexts.clear();
    r.deviceOf.clear();
    r.defaultCtx = nullptr;
    r.defaultRefs = 0;
    r.plugged.clear();
    r.counts = Counters{};
    r.log.clear();
    r.misuses.clear();
    r.dataLogLimit = 65536;
    r.logLevel = LIBUSB_LOG_LEVEL_NONE;
    // The epoch change ends any waitTimeout in progress, even for a model that was never
    // unplugged.
    ++r.epoch;
    r.changed.notify_all();
}

Counters counters() {
    Registry& r = reg();
    Lock lk(r.mutex);
    // The copy is taken under the lock, so its fields are consistent with each other.
    return r.counts;
}

namespace {
// The caller holds the registry mutex. Returns null when the model is not plugged.
std::shared_ptr<Connection> currentConnection(Registry& r, const Device& model) {
    for (auto& c : r.plugged) {
        if (c->model.get() == &model) return c;
    }
    return nullptr;
}
}  // namespace

std::set<int> claimedInterfaces(const Device& model) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::set<int> out;
    // Takes the union over all live handles, from any context, on this model's connections that
    // are not unplugged; an interface held by two handles appears once.
    for (auto* h : r.handles) {
        if (h->dev->conn->model.get() == &model && !h->dev->conn->unplugged)
            out.insert(h->claimed.begin(), h->claimed.end());
    }
    return out;
}

bool kernelDriverActive(const Device& model, int interfaceNumber) {
    Registry& r = reg();
    Lock lk(r.mutex);
    auto c = currentConnection(r, model);
    // False for a model that is not plugged.
    return c && c->kernelDriverOn.count(interfaceNumber) != 0;
}

int configuration(const Device& model) {
    Registry& r = reg();
    Lock lk(r.mutex);
    auto c = currentConnection(r, model);
    // 0 when the model is not plugged; otherwise the value last set through
    // libusb_set_configuration, which is 1 at plug.
    return c ? c->configuration : 0;
}

std::vector<Transfer> transfers() {
    Registry& r = reg();
    Lock lk(r.mutex);
    // Returns a copy, so the caller can read it while calls continue.
    return r.log;
}

void clearTransfers() {
    Registry& r = reg();
    Lock lk(r.mutex);
    r.log.clear();
}

void setDataLogLimit(std::size_t bytes) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // Applies only to transfers recorded from now on; a limit of 0 keeps log entries but no data
    // bytes.
    r.dataLogLimit = bytes;
}

std::vector<std::string> misuses() {
    Registry& r = reg();
    Lock lk(r.mutex);
    return r.misuses;
}

}  // namespace zanttest::fakeusb

// ================================================================================================
// The libusb side. Declared by <libusb.h> inside extern "C", so these have C linkage.

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    Registry& r = reg();
    Lock lk(r.mutex);
    ++r.counts.inits;
    // A null pointer asks for the shared default context. Only the first such call creates it and
    // later ones add a reference, so two init(NULL) calls make one context with defaultRefs 2.
    if (ctx == nullptr) {
        if (r.defaultRefs++ == 0) {
            r.defaultCtx = new libusb_context{true};
            ++r.counts.liveContexts;
        }
        ++r.counts.defaultInits;
        return LIBUSB_SUCCESS;
    }
    *ctx = new libusb_context{false};
    // Each non-null call makes a fresh context, tracked until libusb_exit.
    r.contexts.insert(*ctx);
    ++r.counts.liveContexts;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    Registry& r = reg();
    Lock lk(r.mutex);
    libusb_context* target = ctx;
    // Each exit(NULL) drops one reference, and the default context is deleted only when the count
    // reaches 0. An exit(NULL) with no matching init is recorded as misuse and changes nothing.
    if (ctx == nullptr) {
        if (r.defaultRefs == 0) {
            misuse(r, "libusb_exit(NULL): no default context");
            return;
        }
        ++r.counts.exits;
        ++r.counts.defaultExits;
        if (--r.defaultRefs > 0) return;
        target = r.defaultCtx;
        r.defaultCtx = nullptr;
    } else {
        if (r.contexts.erase(ctx) == 0) {
            misuse(r, "libusb_exit: unknown or exited context");
            return;
        }
        ++r.counts.exits;
    }
    --r.counts.liveContexts;
    // One misuse is recorded per exit, however many handles remain.
    for (auto* h : r.handles) {
        if (h->dev->ctx == target) {
            misuse(r, "libusb_exit: a device handle was left open");
            break;
        }
    }
    // Devices still referenced outlive their context, as in the real library; they are no
    // longer reused by it.
    for (auto it = r.deviceOf.begin(); it != r.deviceOf.end();) {
        // erase returns the following iterator, so the loop advances on both branches.
        it = it->first.first == target ? r.deviceOf.erase(it) : std::next(it);
    }
    delete target;
}

void LIBUSB_CALL libusb_set_debug(libusb_context* ctx, int level) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // A null context is accepted here without checking that a default context exists.
    if (ctx != nullptr && r.contexts.count(ctx) == 0) {
        misuse(r, "libusb_set_debug: unknown or exited context");
        return;
    }
    r.logLevel = level;
}

int LIBUSB_CALL libusb_set_option(libusb_context* ctx, enum libusb_option option, ...) {
    Registry& r = reg();
    Lock lk(r.mutex);
    if (ctx != nullptr && r.contexts.count(ctx) == 0) {
        misuse(r, "libusb_set_option: unknown or exited context");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    switch (option) {
        case LIBUSB_OPTION_LOG_LEVEL: {
            va_list ap;
            va_start(ap, option);
            // The level is read as the first variadic argument, as an int.
            const int level = va_arg(ap, int);
            va_end(ap);
            // Levels outside NONE to DEBUG are refused and leave the stored level unchanged.
            if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
                return LIBUSB_ERROR_INVALID_PARAM;
            r.logLevel = level;
            return LIBUSB_SUCCESS;
        }
        case LIBUSB_OPTION_USE_USBDK:
            return LIBUSB_ERROR_NOT_SUPPORTED;
        case LIBUSB_OPTION_NO_DEVICE_DISCOVERY:
            // Accepted and ignored, because the fake has no discovery to turn off.
            return LIBUSB_SUCCESS;
        default:
            return LIBUSB_ERROR_INVALID_PARAM;
    }
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    // A static object, so the returned pointer stays valid for the whole process.
    static const libusb_version version{1, 0, 26, 0, "", "fake"};
    return &version;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    // Only LIBUSB_CAP_HAS_CAPABILITY is reported; every other capability answers 0.
    return capability == LIBUSB_CAP_HAS_CAPABILITY ? 1 : 0;
}

const char* LIBUSB_CALL libusb_error_name(int errcode) {
    switch (errcode) {
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED";
        case LIBUSB_ERROR_OTHER:
            return "LIBUSB_ERROR_OTHER";
        case LIBUSB_TRANSFER_ERROR:
            return "LIBUSB_TRANSFER_ERROR";
        case LIBUSB_TRANSFER_TIMED_OUT:
            return "LIBUSB_TRANSFER_TIMED_OUT";
        case LIBUSB_TRANSFER_CANCELLED:
            return "LIBUSB_TRANSFER_CANCELLED";
        case LIBUSB_TRANSFER_STALL:
            return "LIBUSB_TRANSFER_STALL";
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "LIBUSB_TRANSFER_NO_DEVICE";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "LIBUSB_TRANSFER_OVERFLOW";
        // 0 is both LIBUSB_SUCCESS and LIBUSB_TRANSFER_COMPLETED, so one label answers for both.
        case 0:
            return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
        default:
            return "**UNKNOWN**";
    }
}

const char* LIBUSB_CALL libusb_strerror(int errcode) {
    // Unknown codes, transfer statuses among them, give "Unknown error".
    switch (errcode) {
        case LIBUSB_SUCCESS:
            return "Success";
        case LIBUSB_ERROR_IO:
            return "Input/Output Error";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "Invalid parameter";
        case LIBUSB_ERROR_ACCESS:
            return "Access denied (insufficient permissions)";
        case LIBUSB_ERROR_NO_DEVICE:
            return "No such device (it may have been disconnected)";
        case LIBUSB_ERROR_NOT_FOUND:
            return "Entity not found";
        case LIBUSB_ERROR_BUSY:
            return "Resource busy";
        case LIBUSB_ERROR_TIMEOUT:
            return "Operation timed out";
        case LIBUSB_ERROR_OVERFLOW:
            return "Overflow";
        case LIBUSB_ERROR_PIPE:
            return "Pipe error";
        case LIBUSB_ERROR_INTERRUPTED:
            return "System call interrupted (perhaps due to signal)";
        case LIBUSB_ERROR_NO_MEM:
            return "Insufficient memory";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "Operation not supported or unimplemented on this platform";
        case LIBUSB_ERROR_OTHER:
            return "Other error";
        default:
            return "Unknown error";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // A null context resolves to the default one; with no default, or with an exited context,
    // nothing is listed.
    libusb_context* c = resolveContext(r, ctx, "libusb_get_device_list");
    if (c == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (list == nullptr) {
        misuse(r, "libusb_get_device_list: NULL list pointer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // One slot more than the plugged count, for the null terminator that callers iterate to.
    auto* out = new libusb_device*[r.plugged.size() + 1];
    std::size_t n = 0;
    for (auto& conn : r.plugged) {
        // operator[] inserts a null slot the first time this pair is seen, and the branch below
        // fills it.
        libusb_device*& slot = r.deviceOf[{c, conn.get()}];
        if (slot == nullptr) {
            // A new device starts with the one reference owned by this list.
            slot = new libusb_device{c, conn, 1};
            r.devices.insert(slot);
            ++r.counts.liveDevices;
        } else {
            // A device this context already made for the connection is reused, and this list takes
            // one more reference.
            ++slot->refs;
        }
        out[n++] = slot;
    }
    out[n] = nullptr;
    // Tracked so that a second free of the same array is caught.
    r.lists.insert(out);
    *list = out;
    // The returned count excludes the terminator.
    return static_cast<ssize_t>(n);
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    // Null is accepted silently.
    if (list == nullptr) return;
    Registry& r = reg();
    Lock lk(r.mutex);
    if (r.lists.erase(list) == 0) {
        misuse(r, "libusb_free_device_list: unknown or freed list");
        return;
    }
    // Without unref_devices the devices keep the list's references, so the caller must unref them
    // later.
    if (unref_devices) {
        for (libusb_device** d = list; *d != nullptr; ++d) {
            // Entries already released elsewhere are reported and skipped instead of dereferenced.
            if (r.devices.count(*d) != 0)
                unrefLocked(r, *d);
            else
                misuse(r, "libusb_free_device_list: list holds a released device");
        }
    }
    delete[] list;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // An unknown device is returned unchanged, with no reference added.
    if (!knownDevice(r, dev, "libusb_ref_device")) return dev;
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    // Null is accepted silently; an unknown pointer is reported.
    if (dev == nullptr) return;
    Registry& r = reg();
    Lock lk(r.mutex);
    if (knownDevice(r, dev, "libusb_unref_device")) unrefLocked(r, dev);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // Answers from the copy made at plug time without asking the model, and answers for unplugged
    // devices too.
    if (!knownDevice(r, dev, "libusb_get_device_descriptor")) return LIBUSB_ERROR_INVALID_PARAM;
    if (desc == nullptr) {
        misuse(r, "libusb_get_device_descriptor: NULL descriptor");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    *desc = dev->conn->descriptor;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    Registry& r = reg();
    Lock lk(r.mutex);
    return knownDevice(r, dev, "libusb_get_bus_number") ? dev->conn->bus : 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    Registry& r = reg();
    Lock lk(r.mutex);
    return knownDevice(r, dev, "libusb_get_device_address") ? dev->conn->address : 0;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
    Registry& r = reg();
    Lock lk(r.mutex);
    return knownDevice(r, dev, "libusb_get_device_speed") ? dev->conn->speed : LIBUSB_SPEED_UNKNOWN;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // The last entry of the port path is the device's port on its own hub; the result is 0 when
    // the path is empty.
    if (!knownDevice(r, dev, "libusb_get_port_number") || dev->conn->ports.empty()) return 0;
    return dev->conn->ports.back();
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    Registry& r = reg();
    Lock lk(r.mutex);
    if (!knownDevice(r, dev, "libusb_get_port_numbers")) return LIBUSB_ERROR_INVALID_PARAM;
    // The length is checked before the array, so three ports with room for two give OVERFLOW even
    // when the array is null.
    if (port_numbers_len <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const auto& ports = dev->conn->ports;
    if (ports.size() > static_cast<std::size_t>(port_numbers_len)) return LIBUSB_ERROR_OVERFLOW;
    if (port_numbers == nullptr) {
        misuse(r, "libusb_get_port_numbers: NULL array");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::copy(ports.begin(), ports.end(), port_numbers);
    return static_cast<int>(ports.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path,
                                     uint8_t path_length) {
    // The context argument is ignored, and the uint8_t length widens to int.
    return libusb_get_port_numbers(dev, path, path_length);
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        if (!knownDevice(r, dev, "libusb_open")) return LIBUSB_ERROR_INVALID_PARAM;
        if (dev_handle == nullptr) {
            misuse(r, "libusb_open: NULL handle pointer");
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        conn = dev->conn;
        // An unplugged device is refused before the model's onOpen is called.
        if (conn->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    }
    // onOpen may refuse with its own code, which is returned unchanged, and no handle is created.
    const int rc = runHandler(*conn, [](fu::Device& m) { return m.onOpen(); });
    if (rc != LIBUSB_SUCCESS) return rc;
    Lock lk(r.mutex);
    // Rechecked after the unlocked handler, because an unplug or a final unref may have happened
    // meanwhile.
    if (conn->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    if (r.devices.count(dev) == 0) {
        misuse(r, "libusb_open: device released during the open");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The handle owns one reference, so the device survives freeing its list with unref.
    ++dev->refs;
    auto* h = new libusb_device_handle;
    h->dev = dev;
    r.handles.insert(h);
    ++r.counts.openHandles;
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    if (dev_handle == nullptr) return;
    Registry& r = reg();
    Lock lk(r.mutex);
    if (!knownHandle(r, dev_handle, "libusb_close")) return;
    // Removed from the set before deletion, so later calls with this pointer are reported. Its
    // claims vanish with it because claims live only in handles, while kernel drivers it detached
    // stay detached.
    r.handles.erase(dev_handle);
    --r.counts.openHandles;
    libusb_device* dev = dev_handle->dev;
    delete dev_handle;
    unrefLocked(r, dev);
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    Registry& r = reg();
    Lock lk(r.mutex);
    // No reference is added; the pointer is valid while the handle is open.
    return knownHandle(r, dev_handle, "libusb_get_device") ? dev_handle->dev : nullptr;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor_id,
                                                                  uint16_t product_id) {
    libusb_device** list = nullptr;
    // Works through the public calls, so misuse reporting and reference counting apply as if the
    // caller had made those calls itself.
    if (libusb_get_device_list(ctx, &list) < 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    for (libusb_device** d = list; *d != nullptr; ++d) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(*d, &desc) != LIBUSB_SUCCESS) continue;
        // Only the first matching device in plug order is tried. If it fails to open, null is
        // returned without trying others.
        if (desc.idVendor == vendor_id && desc.idProduct == product_id) {
            if (libusb_open(*d, &handle) != LIBUSB_SUCCESS) handle = nullptr;
            break;
        }
    }
    // Freeing with unref drops the list's references, and an opened device survives through its
    // handle's reference.
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::shared_ptr<Connection> conn;
    // Reads the stored value without asking the model.
    const int rc = openConnection(r, dev_handle, "libusb_get_configuration", conn);
    if (rc != LIBUSB_SUCCESS) return rc;
    if (config == nullptr) {
        misuse(r, "libusb_get_configuration: NULL result pointer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    *config = conn->configuration;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        const int rc = openConnection(r, dev_handle, "libusb_set_configuration", conn);
        if (rc != LIBUSB_SUCCESS) return rc;
        // -1 asks for the unconfigured state, which is stored as 0 on success.
        if (configuration < -1 || configuration > 255) return LIBUSB_ERROR_INVALID_PARAM;
        // Any interface claimed on this connection, through any handle, makes the change BUSY.
        for (int i = 0; i < kMaxInterfaces; ++i) {
            if (claimedByAnyHandle(r, conn.get(), i)) return LIBUSB_ERROR_BUSY;
        }
    }
    const int rc = runHandler(*conn, [&](fu::Device& m) { return m.onSetConfiguration(configuration); });
    Lock lk(r.mutex);
    if (conn->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    // The stored value changes only if the model's onSetConfiguration accepted it.
    if (rc == LIBUSB_SUCCESS) conn->configuration = configuration < 0 ? 0 : configuration;
    return rc;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        if (!knownHandle(r, dev_handle, "libusb_claim_interface")) return LIBUSB_ERROR_INVALID_PARAM;
        if (interface_number < 0 || interface_number >= kMaxInterfaces) return LIBUSB_ERROR_INVALID_PARAM;
        // Claiming again through the same handle succeeds at once, without calling the model.
        if (dev_handle->claimed.count(interface_number) != 0) return LIBUSB_SUCCESS;
        conn = dev_handle->dev->conn;
        if (conn->unplugged) return LIBUSB_ERROR_NO_DEVICE;
        const int rc = checkInterface(*conn, interface_number);
        if (rc != LIBUSB_SUCCESS) return rc;
        if (claimedByAnyHandle(r, conn.get(), interface_number)) return LIBUSB_ERROR_BUSY;
        // A bound kernel driver blocks the claim unless auto-detach is on. In that case the driver
        // is removed before the model's onClaim is asked.
        if (conn->kernelDriverOn.count(interface_number) != 0) {
            if (!dev_handle->autoDetach) return LIBUSB_ERROR_BUSY;
            conn->kernelDriverOn.erase(interface_number);
        }
    }
    // onClaim runs unlocked, and a refusal returns its code without recording a claim.
    const int rc = runHandler(*conn, [&](fu::Device& m) { return m.onClaim(interface_number); });
    if (rc != LIBUSB_SUCCESS) return rc;
    Lock lk(r.mutex);
    // Rechecked because the handle may have closed, the connection may have been unplugged, or
    // another handle may have claimed the interface while the handler ran.
    if (r.handles.count(dev_handle) == 0) {
        misuse(r, "libusb_claim_interface: handle closed during the claim");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (conn->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    if (claimedByAnyHandle(r, conn.get(), interface_number)) return LIBUSB_ERROR_BUSY;
    dev_handle->claimed.insert(interface_number);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    Registry& r = reg();
    Lock lk(r.mutex);
    if (!knownHandle(r, dev_handle, "libusb_release_interface")) return LIBUSB_ERROR_INVALID_PARAM;
    if (interface_number < 0 || interface_number >= kMaxInterfaces) return LIBUSB_ERROR_INVALID_PARAM;
    // Releasing an interface this handle does not hold is NOT_FOUND. After an unplug the claim is
    // still dropped, and the call then reports NO_DEVICE.
    if (dev_handle->claimed.erase(interface_number) == 0) return LIBUSB_ERROR_NOT_FOUND;
    return dev_handle->dev->conn->unplugged ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle, int interface_number,
                                                 int alternate_setting) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::shared_ptr<Connection> conn;
    const int rc = openConnection(r, dev_handle, "libusb_set_interface_alt_setting", conn);
    if (rc != LIBUSB_SUCCESS) return rc;
    if (interface_number < 0 || interface_number >= kMaxInterfaces) return LIBUSB_ERROR_INVALID_PARAM;
    if (dev_handle->claimed.count(interface_number) == 0) return LIBUSB_ERROR_NOT_FOUND;
    // Only alternate setting 0 exists on a claimed interface, and no model handler is called.
    return alternate_setting == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* dev_handle, int interface_number) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::shared_ptr<Connection> conn;
    int rc = openConnection(r, dev_handle, "libusb_kernel_driver_active", conn);
    if (rc == LIBUSB_SUCCESS) rc = checkInterface(*conn, interface_number);
    if (rc != LIBUSB_SUCCESS) return rc;
    // Returns 1 or 0 rather than a status code.
    return conn->kernelDriverOn.count(interface_number) != 0 ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::shared_ptr<Connection> conn;
    int rc = openConnection(r, dev_handle, "libusb_detach_kernel_driver", conn);
    if (rc == LIBUSB_SUCCESS) rc = checkInterface(*conn, interface_number);
    if (rc != LIBUSB_SUCCESS) return rc;
    // Detaching from an interface with no driver bound gives NOT_FOUND.
    return conn->kernelDriverOn.erase(interface_number) != 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::shared_ptr<Connection> conn;
    int rc = openConnection(r, dev_handle, "libusb_attach_kernel_driver", conn);
    if (rc == LIBUSB_SUCCESS) rc = checkInterface(*conn, interface_number);
    if (rc != LIBUSB_SUCCESS) return rc;
    // Attaching is BUSY when a driver is already bound or when any handle holds the interface.
    if (conn->kernelDriverOn.count(interface_number) != 0 ||
        claimedByAnyHandle(r, conn.get(), interface_number))
        return LIBUSB_ERROR_BUSY;
    conn->kernelDriverOn.insert(interface_number);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable) {
    Registry& r = reg();
    Lock lk(r.mutex);
    if (!knownHandle(r, dev_handle, "libusb_set_auto_detach_kernel_driver"))
        return LIBUSB_ERROR_INVALID_PARAM;
    // Affects only later claims; interfaces already claimed are not changed.
    dev_handle->autoDetach = enable != 0;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        const int rc = openConnection(r, dev_handle, "libusb_clear_halt", conn);
        if (rc != LIBUSB_SUCCESS) return rc;
    }
    // Returns onClearHalt's result, or NO_DEVICE if an unplug came during the handler; in both
    // cases the call is logged with no data.
    int rc = runHandler(*conn, [&](fu::Device& m) { return m.onClearHalt(endpoint); });
    Lock lk(r.mutex);
    if (conn->unplugged) rc = LIBUSB_ERROR_NO_DEVICE;
    fu::Transfer t;
    t.kind = fu::Transfer::Kind::ClearHalt;
    t.device = conn->model.get();
    t.endpoint = endpoint;
    t.status = rc;
    record(r, std::move(t), nullptr);
    return rc;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        const int rc = openConnection(r, dev_handle, "libusb_reset_device", conn);
        if (rc != LIBUSB_SUCCESS) return rc;
    }
    // The model's onReset decides the result, while claims, configuration and kernel-driver state
    // stay as they were.
    int rc = runHandler(*conn, [](fu::Device& m) { return m.onReset(); });
    Lock lk(r.mutex);
    if (conn->unplugged) rc = LIBUSB_ERROR_NO_DEVICE;
    fu::Transfer t;
    t.kind = fu::Transfer::Kind::Reset;
    t.device = conn->model.get();
    t.status = rc;
    record(r, std::move(t), nullptr);
    return rc;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength, unsigned int timeout) {
    Registry& r = reg();
    std::shared_ptr<Connection> conn;
    {
        Lock lk(r.mutex);
        const int rc = openConnection(r, dev_handle, "libusb_control_transfer", conn);
        if (rc != LIBUSB_SUCCESS) return rc;
        // A null buffer is allowed only with a wLength of 0.
        if (data == nullptr && wLength > 0) {
            misuse(r, "libusb_control_transfer: NULL buffer with a length");
            return LIBUSB_ERROR_INVALID_PARAM;
        }
    }
    const fu::Setup setup{request_type, bRequest, wValue, wIndex, wLength};
    // The model gets the caller's buffer, with wLength as its capacity.
    fu::Reply reply = runHandler(*conn, [&](fu::Device& m) { return m.control(setup, data, wLength); });
    clampReply(reply, wLength);
    Lock lk(r.mutex);
    if (reply.status == LIBUSB_ERROR_TIMEOUT && reply.waitTimeout)
        reply.status = waitTimeout(r, lk, *conn, timeout);
    fu::Transfer t;
    t.kind = fu::Transfer::Kind::Control;
    t.device = conn->model.get();
    // Only the direction bit of bmRequestType is logged as the endpoint: 0x80 for device-to-host,
    // otherwise 0.
    t.endpoint = request_type & LIBUSB_ENDPOINT_IN;
    t.setup = setup;
    t.requested = wLength;
    t.transferred = reply.length;
    t.status = reply.status;
    t.timeoutMs = timeout;
    record(r, std::move(t), data);
    // Success returns the byte count instead of LIBUSB_SUCCESS; any other status, OVERFLOW
    // included, is returned as the error.
    return reply.status == LIBUSB_SUCCESS ? static_cast<int>(reply.length) : reply.status;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    return dataTransfer(fu::Transfer::Kind::Bulk, dev_handle, endpoint, data, length, actual_length, timeout);
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                          unsigned char* data, int length, int* actual_length,
                                          unsigned int timeout) {
    return dataTransfer(fu::Transfer::Kind::Interrupt, dev_handle, endpoint, data, length, actual_length,
                        timeout);
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                   unsigned char* data, int length) {
    Registry& r = reg();
    Lock lk(r.mutex);
    std::shared_ptr<Connection> conn;
    const int rc = openConnection(r, dev_handle, "libusb_get_string_descriptor_ascii", conn);
    if (rc != LIBUSB_SUCCESS) return rc;
    // Index 0 is the language table rather than a string, and the buffer needs room for at least
    // the terminator.
    if (desc_index == 0 || length < 1) return LIBUSB_ERROR_INVALID_PARAM;
    if (data == nullptr) {
        misuse(r, "libusb_get_string_descriptor_ascii: NULL buffer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Answers from the plug-time copy without a transfer; an empty table and a missing index both
    // give PIPE, as a stall would.
    if (conn->strings.empty()) return LIBUSB_ERROR_PIPE;  // no language table
    auto it = conn->strings.find(desc_index);
    if (it == conn->strings.end()) return LIBUSB_ERROR_PIPE;
    const std::string& text = it->second;
    // Worked: "Hello" into a 4-byte buffer gives n = 3, writes "Hel" and a terminator, and returns
    // 3.
    const std::size_t n = std::min({text.size(), kMaxStringChars, static_cast<std::size_t>(length - 1)});
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes at or above 0x80 become '?', so the output stays 7-bit.
        data[i] = c < 0x80 ? c : '?';
    }
    data[n] = 0;
    return static_cast<int>(n);
}

// --- Configuration descriptors -------------------------------------------------------------------
// Read from the model like the cached descriptors of the real library: no transfer, no handle.

int zanttest::fakeusb::Device::activeConfigDescriptor(libusb_config_descriptor& config) {
    config.bLength = LIBUSB_DT_CONFIG_SIZE;
    config.bDescriptorType = LIBUSB_DT_CONFIG;
    // Counts the configuration descriptor plus one interface descriptor per interface: with 2
    // interfaces this is 9 + 9 * 2 = 27.
    config.wTotalLength = static_cast<uint16_t>(LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE * interfaces);
    config.bNumInterfaces = static_cast<uint8_t>(interfaces);
    config.bConfigurationValue = 1;
    config.iConfiguration = 0;
    config.bmAttributes = 0x80;
    config.MaxPower = 50;
    return LIBUSB_SUCCESS;
}

libusb_endpoint_descriptor zanttest::fakeusb::Device::endpoint(uint8_t address, uint8_t transferType,
                                                               uint16_t maxPacketSize, uint8_t interval) {
    libusb_endpoint_descriptor e{};
    e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    e.bDescriptorType = LIBUSB_DT_ENDPOINT;
    e.bEndpointAddress = address;
    e.bmAttributes = transferType;
    e.wMaxPacketSize = maxPacketSize;
    e.bInterval = interval;
    return e;
}

namespace {

// A configuration descriptor handed out, with the storage its interface list points into.
struct ConfigStorage {
    libusb_config_descriptor config{};
    libusb_interface interface{};
    libusb_interface_descriptor altsetting{};
    // alt.endpoint points into this array. The vector is filled before that pointer is taken and
    // is not resized afterwards.
    std::vector<libusb_endpoint_descriptor> endpoints;
};

// Guards liveConfigs only and is separate from the registry mutex; no function here holds both at
// once.
std::mutex configMutex;
// Keyed by the address handed to the caller. The storage is allocated once on the heap, so that
// address stays fixed when the unique_ptr moves into the map. Like the registry, the map is never
// destroyed.
std::map<const libusb_config_descriptor*, std::unique_ptr<ConfigStorage>>& liveConfigs() {
    static auto* configs = new std::map<const libusb_config_descriptor*, std::unique_ptr<ConfigStorage>>;
    return *configs;
}

int describeConfiguration(libusb_device* dev, libusb_config_descriptor** config, const char* fn) {
    std::shared_ptr<fu::Device> model;
    {
        Registry& r = reg();
        Lock lk(r.mutex);
        if (!knownDevice(r, dev, fn)) return LIBUSB_ERROR_INVALID_PARAM;
        if (config == nullptr) {
            misuse(r, std::string(fn) + ": NULL descriptor pointer");
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        // The model is read directly from here on, not the plug-time copy, so its current fields
        // are described, even for an unplugged device.
        model = dev->conn->model;
    }
    auto out = std::make_unique<ConfigStorage>();
    // If the model refuses, its code is returned, null is stored in *config, and the storage is
    // discarded.
    const int rc = model->activeConfigDescriptor(out->config);
    if (rc != LIBUSB_SUCCESS) {
        *config = nullptr;
        return rc;
    }
    out->endpoints = model->firstInterfaceEndpoints();
    // The pointers are set afterwards so nothing activeConfigDescriptor left in them survives.
    // Without endpoints, no interface array is attached at all.
    out->config.interface = nullptr;
    out->config.extra = nullptr;
    out->config.extra_length = 0;
    // Only interface 0 is described, as one vendor-specific alternate setting that holds the
    // model's endpoints.
    if (!out->endpoints.empty()) {
        auto& alt = out->altsetting;
        alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
        alt.bDescriptorType = LIBUSB_DT_INTERFACE;
        alt.bInterfaceNumber = 0;
        alt.bAlternateSetting = 0;
        alt.bNumEndpoints = static_cast<uint8_t>(out->endpoints.size());
        alt.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        alt.endpoint = out->endpoints.data();
        out->interface.altsetting = &alt;
        out->interface.num_altsetting = 1;
        out->config.interface = &out->interface;
    }
    *config = &out->config;
    // Registered under configMutex after the registry lock was released; the map keeps the storage
    // alive until libusb_free_config_descriptor.
    std::lock_guard<std::mutex> g(configMutex);
    liveConfigs()[&out->config] = std::move(out);
    return LIBUSB_SUCCESS;
}

}  // namespace

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    return describeConfiguration(dev, config, "libusb_get_active_config_descriptor");
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    // Only index 0 is described. With bNumConfigurations 1, index 1 is NOT_FOUND; with 3, index 2
    // is NOT_SUPPORTED.
    if (config_index != 0) {
        Registry& r = reg();
        Lock lk(r.mutex);
        if (!knownDevice(r, dev, "libusb_get_config_descriptor")) return LIBUSB_ERROR_INVALID_PARAM;
        return config_index >= dev->conn->descriptor.bNumConfigurations ? LIBUSB_ERROR_NOT_FOUND
                                                                         : LIBUSB_ERROR_NOT_SUPPORTED;
    }
    return describeConfiguration(dev, config, "libusb_get_config_descriptor");
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (config == nullptr) return;
    // The storage is moved out under configMutex and destroyed after that lock is released.
    std::unique_ptr<ConfigStorage> gone;
    {
        std::lock_guard<std::mutex> g(configMutex);
        auto it = liveConfigs().find(config);
        if (it != liveConfigs().end()) {
            gone = std::move(it->second);
            liveConfigs().erase(it);
        }
    }
    // An unknown or already freed pointer is reported rather than deleted.
    if (!gone) {
        Registry& r = reg();
        Lock lk(r.mutex);
        misuse(r, "libusb_free_config_descriptor: unknown or freed descriptor");
    }
}
