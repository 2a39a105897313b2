// Link-time fake of hidapi: the real <hidapi/hidapi.h> interface, answered by device models that
// tests register, so the HID libraries run their shipped code with no device attached.
#include "zanttest/fake_hidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>

namespace zanttest::fakehid {

// Default model: sends and writes are accepted in full and feature reads fail with -1, so a test
// overrides only the calls it cares about.
int DeviceModel::sendFeatureReport(const unsigned char*, std::size_t length) {
    return static_cast<int>(length);
}
int DeviceModel::getFeatureReport(unsigned char*, std::size_t) { return -1; }
int DeviceModel::write(const unsigned char*, std::size_t length) { return static_cast<int>(length); }

namespace {

// One Failure slot for each Op value; gate indexes the array with static_cast of the Op.
constexpr std::size_t kOpCount = 4;

struct Failure {
    int result = 0;
    // Count of injected results still to give; a negative value is never decremented, so it lasts
    // until failNext is called with 0.
    int remaining = 0;  // < 0: until cleared
};

// Lock rules: modelMu is held only around the call into the model. mu guards the flags and the
// input queue. gate releases mu before modelMu is taken, so the two are never nested.
struct Device {
    DeviceInfo info;
    std::shared_ptr<DeviceModel> model;
    std::mutex modelMu;  // one call into the model at a time

    std::mutex mu;  // everything below
    std::condition_variable cv;
    bool removed = false;
    bool failOpen = false;
    bool hold = false;
    int held = 0;
    std::array<Failure, kOpCount> failures{};
    std::deque<std::vector<unsigned char>> input;
};

// Lock order: s.mu may be held while a Device's mu is taken (addDevice, removeDevice, reset),
// never the other way round. openDevice lets go of d->mu before it takes s.mu.
struct State {
    std::mutex mu;
    std::vector<std::shared_ptr<Device>> devices;  // plug-in order is enumeration order
    Calls calls;
    bool exited = false;  // hid_exit came and no hid_init since
    int openHandles = 0;
    std::wstring globalError;
    bool hasGlobalError = false;
};

State& state() {
    static State* s = new State;  // never destroyed: hidapi calls may come from static destructors
    return *s;
}

// Copies each byte to one wide character, which reads correctly for ASCII paths.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void setGlobalError(State& s, const std::wstring& text) {
    s.globalError = text;
    s.hasGlobalError = true;
}

// Caller holds s.mu. Returns the first match in plug order; addDevice keeps paths unique.
std::shared_ptr<Device> findLocked(State& s, const std::string& path) {
    for (auto& d : s.devices) {
        if (d->info.path == path) return d;
    }
    return nullptr;
}

std::shared_ptr<Device> find(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return findLocked(s, path);
}

// Also drops the hold and wakes waiters, so held sends and blocked reads on this device end with
// -1 instead of waiting forever.
void unplug(Device& d) {
    std::lock_guard<std::mutex> lock(d.mu);
    d.removed = true;
    d.hold = false;
    d.cv.notify_all();
}

// Allocated with malloc so hid_free_enumeration can free it; the terminator is copied too. Returns
// nullptr if allocation fails.
wchar_t* wideDup(const std::wstring& s) {
    auto* out = static_cast<wchar_t*>(std::malloc((s.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    std::wmemcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

// A null model gets the default DeviceModel. A path that is already present has its old Device
// unplugged, so handles on it fail. The new entry goes to the end, so a replaced device moves to
// last in enumeration order.
void addDevice(const DeviceInfo& info, std::shared_ptr<DeviceModel> model) {
    auto d = std::make_shared<Device>();
    d->info = info;
    d->model = model ? std::move(model) : std::make_shared<DeviceModel>();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto it = s.devices.begin(); it != s.devices.end(); ++it) {
        if ((*it)->info.path == info.path) {
            unplug(**it);
            s.devices.erase(it);
            break;
        }
    }
    s.devices.push_back(std::move(d));
}

bool removeDevice(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto it = s.devices.begin(); it != s.devices.end(); ++it) {
        if ((*it)->info.path == path) {
            unplug(**it);
            s.devices.erase(it);
            return true;
        }
    }
    return false;
}

// openHandles is left as is, so handles still open keep counting until hid_close.
void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& d : s.devices) unplug(*d);
    s.devices.clear();
    s.calls = Calls{};
    s.exited = false;
    s.hasGlobalError = false;
    s.globalError.clear();
}

// Replaces any earlier failure for this op. For example, count 2 gives result to the next two
// calls and the third goes through; count 0 clears it. An unknown path is ignored.
void failNext(const std::string& path, Op op, int result, int count) {
    auto d = find(path);
    if (!d) return;
    std::lock_guard<std::mutex> lock(d->mu);
    d->failures[static_cast<std::size_t>(op)] = Failure{result, count};
}

void failOpen(const std::string& path, bool fail) {
    auto d = find(path);
    if (!d) return;
    std::lock_guard<std::mutex> lock(d->mu);
    d->failOpen = fail;
}

// Only SendFeature and Write calls wait on a hold (see gate); reads and feature gets pass.
void holdSends(const std::string& path) {
    auto d = find(path);
    if (!d) return;
    std::lock_guard<std::mutex> lock(d->mu);
    d->hold = true;
}

void releaseSends(const std::string& path) {
    auto d = find(path);
    if (!d) return;
    std::lock_guard<std::mutex> lock(d->mu);
    d->hold = false;
    d->cv.notify_all();
}

int heldSends(const std::string& path) {
    auto d = find(path);
    if (!d) return 0;
    std::lock_guard<std::mutex> lock(d->mu);
    return d->held;
}

// Wakes a hid_read_timeout that is waiting on this device.
void pushInput(const std::string& path, std::vector<unsigned char> report) {
    auto d = find(path);
    if (!d) return;
    std::lock_guard<std::mutex> lock(d->mu);
    d->input.push_back(std::move(report));
    d->cv.notify_all();
}

Calls calls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.calls;
}

int openHandles() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.openHandles;
}

}  // namespace zanttest::fakehid

using zanttest::fakehid::Calls;
using zanttest::fakehid::Device;
using zanttest::fakehid::Op;
using zanttest::fakehid::findLocked;
using zanttest::fakehid::setGlobalError;
using zanttest::fakehid::state;
using zanttest::fakehid::wideDup;
using zanttest::fakehid::widen;

// Per-handle state behind hid_device. The handle keeps the Device alive through shared_ptr even
// after it is unplugged. error has its own lock because setError runs after d.mu is released.
struct hid_device_ {
    std::shared_ptr<Device> device;
    bool nonblocking = false;
    std::mutex errorMu;
    std::wstring error;
    bool hasError = false;

    void setError(const std::wstring& text) {
        std::lock_guard<std::mutex> lock(errorMu);
        error = text;
        hasError = true;
    }
    void clearError() {
        std::lock_guard<std::mutex> lock(errorMu);
        hasError = false;
    }
};

namespace {

// Counts a call; the caller holds the state's lock.
void tally(zanttest::fakehid::State& s, int Calls::*field) {
    // Caller holds s.mu. Any counted call between hid_exit and the next hid_init also raises
    // afterExit.
    ++(s.calls.*field);
    if (s.exited) ++s.calls.afterExit;
}

// Same as tally but takes s.mu itself.
void count(int Calls::*field) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    tally(s, field);
}

// Gate that every device call passes before the model: a hold (sends only), an unplug, an
// injected failure. Returns true with `result` set when the call ends here.
bool gate(hid_device* dev, Op op, const wchar_t* what, int& result) {
    // If a send is held and the device is unplugged, the wait ends and the removed check below
    // returns -1. An injected result is returned as given, even when it is not negative, and the
    // error text is set either way.
    Device& d = *dev->device;
    std::unique_lock<std::mutex> lock(d.mu);
    if (op == Op::SendFeature || op == Op::Write) {
        if (d.hold) {
            ++d.held;
            d.cv.wait(lock, [&] { return !d.hold || d.removed; });
            --d.held;
        }
    }
    // Checked after the hold, so an unplug during the hold still ends the call here.
    if (d.removed) {
        lock.unlock();
        dev->setError(std::wstring(what) + L": No such device");
        result = -1;
        return true;
    }
    auto& f = d.failures[static_cast<std::size_t>(op)];
    if (f.remaining != 0) {
        if (f.remaining > 0) --f.remaining;
        result = f.result;
        lock.unlock();
        dev->setError(std::wstring(what) + L": Input/output error (injected)");
        return true;
    }
    return false;
}

// Only a result that did not come from gate arrives here. A negative model result gets a "Broken
// pipe" text; anything else clears the error, so hid_error then reads "Success".
int finish(hid_device* dev, int result, const wchar_t* what) {
    if (result < 0) {
        dev->setError(std::wstring(what) + L": Broken pipe");
    } else {
        dev->clearError();
    }
    return result;
}

// The flags are read under d->mu, which is released before s.mu is taken, to keep the lock order.
// Failure sets the global error; success counts an open, raises openHandles and clears the global
// error. The device may have been unplugged since it was found, hence the removed check.
hid_device* openDevice(const std::shared_ptr<Device>& d, const char* path) {
    bool removed = false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(d->mu);
        removed = d->removed;
        refused = d->failOpen;
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (removed || refused) {
        setGlobalError(s, L"Failed to open a device with path '" + widen(path) +
                              (removed ? L"': No such file or directory" : L"': Permission denied"));
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->device = d;
    tally(s, &Calls::open);
    ++s.openHandles;
    s.hasGlobalError = false;
    return dev;
}

// info is written before the Device is shared and never changed afterwards, so it is read here
// without d.mu. The text is cut to maxlen - 1 and always terminated: with maxlen 4, "ABCDEF" comes
// out as "ABC".
int copyInfoString(hid_device* dev, std::wstring zanttest::fakehid::DeviceInfo::*field, wchar_t* out,
                   std::size_t maxlen) {
    if (dev == nullptr || out == nullptr || maxlen == 0) return -1;
    {
        std::lock_guard<std::mutex> lock(dev->device->mu);
        if (dev->device->removed) {
            dev->setError(L"No such device");
            return -1;
        }
    }
    const std::wstring& text = dev->device->info.*field;
    std::size_t n = std::min(text.size(), maxlen - 1);
    std::wmemcpy(out, text.c_str(), n);
    out[n] = L'\0';
    dev->clearError();
    return 0;
}

}  // namespace

extern "C" {

// Not tallied, so hid_init itself never counts as after-exit; it ends the after-exit window.
int HID_API_EXPORT HID_API_CALL hid_init(void) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.calls.init;
    s.exited = false;
    return 0;
}

// Open handles are left alone; calls on them now raise afterExit.
int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.calls.exit;
    s.exited = true;
    s.hasGlobalError = false;
    return 0;
}

// A vendor or product id of 0 matches any. calloc zeroes every field not set here, including next.
// The tail pointer keeps the list in plug order. If calloc fails the list stops short. An empty
// result sets the global error and returns nullptr.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    tally(s, &Calls::enumerate);
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (auto& d : s.devices) {
        const auto& info = d->info;
        if (vendor_id != 0 && vendor_id != info.vendorId) continue;
        if (product_id != 0 && product_id != info.productId) continue;
        auto* e = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        if (e == nullptr) break;
        e->path = strdup(info.path.c_str());
        e->vendor_id = info.vendorId;
        e->product_id = info.productId;
        e->serial_number = wideDup(info.serialNumber);
        e->release_number = info.releaseNumber;
        e->manufacturer_string = wideDup(info.manufacturer);
        e->product_string = wideDup(info.product);
        e->usage_page = info.usagePage;
        e->usage = info.usage;
        e->interface_number = info.interfaceNumber;
        e->bus_type = HID_API_BUS_USB;
        *tail = e;
        tail = &e->next;
    }
    if (head == nullptr) {
        setGlobalError(s, L"No HID devices with requested VID/PID found in the system.");
    } else {
        s.hasGlobalError = false;
    }
    return head;
}

// Frees each field that hid_enumerate allocated, then the node, walking next until the end.
void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

// The lookup lock is released before openDevice, which takes s.mu again; std::mutex cannot be
// locked twice by one thread.
HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    auto& s = state();
    if (path == nullptr) {
        std::lock_guard<std::mutex> lock(s.mu);
        setGlobalError(s, L"Invalid argument: path is NULL");
        return nullptr;
    }
    std::shared_ptr<Device> d;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        d = findLocked(s, path);
        if (!d) {
            setGlobalError(s, L"Failed to open a device with path '" + widen(path) +
                                  L"': No such file or directory");
            return nullptr;
        }
    }
    return openDevice(d, path);
}

// First match in plug order; a null serial number matches any. The c_str passed on belongs to d,
// which the shared_ptr keeps alive.
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number) {
    auto& s = state();
    std::shared_ptr<Device> d;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        for (auto& candidate : s.devices) {
            const auto& info = candidate->info;
            if (info.vendorId != vendor_id || info.productId != product_id) continue;
            if (serial_number != nullptr && info.serialNumber != serial_number) continue;
            d = candidate;
            break;
        }
        if (!d) {
            setGlobalError(s, L"Device with requested VID/PID/(SerialNumber) not found");
            return nullptr;
        }
    }
    return openDevice(d, d->info.path.c_str());
}

// Null is ignored. The Device outlives the handle if the fake still lists it.
void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (dev == nullptr) return;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        tally(s, &Calls::close);
        --s.openHandles;
    }
    delete dev;
}

// Counted before the argument checks, so rejected calls show in calls().write too. A zero length
// is rejected.
int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    if (dev == nullptr) return -1;
    count(&Calls::write);
    if (data == nullptr || length == 0) {
        dev->setError(L"Invalid argument");
        return -1;
    }
    int result = 0;
    if (gate(dev, Op::Write, L"write", result)) return result;
    std::lock_guard<std::mutex> lock(dev->device->modelMu);
    return finish(dev, dev->device->model->write(data, length), L"write");
}

// A negative timeout waits without limit, 0 polls, and a timeout returns 0 with the error cleared.
// A report longer than length is cut: an 8-byte report into a 4-byte buffer returns 4 and the
// other 4 bytes are lost.
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
    if (dev == nullptr) return -1;
    count(&Calls::read);
    if (data == nullptr) {
        dev->setError(L"Invalid argument");
        return -1;
    }
    int result = 0;
    if (gate(dev, Op::Read, L"read", result)) return result;
    Device& d = *dev->device;
    std::unique_lock<std::mutex> lock(d.mu);
    // When input is queued and the device is also removed, the queued report is still returned
    // first.
    auto ready = [&] { return !d.input.empty() || d.removed; };
    if (milliseconds < 0) {
        d.cv.wait(lock, ready);
    } else if (!d.cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        lock.unlock();
        dev->clearError();
        return 0;
    }
    if (d.input.empty()) {  // woken by an unplug
        lock.unlock();
        dev->setError(L"read: No such device");
        return -1;
    }
    std::vector<unsigned char> report = std::move(d.input.front());
    d.input.pop_front();
    lock.unlock();
    std::size_t n = std::min(length, report.size());
    if (n > 0) std::memcpy(data, report.data(), n);
    dev->clearError();
    return static_cast<int>(n);
}

// Non-blocking mode maps to a 0 ms timeout; otherwise the read waits without limit.
int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
    if (dev == nullptr) return -1;
    return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
    if (dev == nullptr) return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

// Same order as hid_write: count, check arguments, pass through gate, then one call into the model
// under modelMu.
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char* data,
                                                        size_t length) {
    if (dev == nullptr) return -1;
    count(&Calls::sendFeature);
    if (data == nullptr || length == 0) {
        dev->setError(L"ioctl (SFEATURE): Invalid argument");
        return -1;
    }
    int result = 0;
    if (gate(dev, Op::SendFeature, L"ioctl (SFEATURE)", result)) return result;
    std::lock_guard<std::mutex> lock(dev->device->modelMu);
    return finish(dev, dev->device->model->sendFeatureReport(data, length), L"ioctl (SFEATURE)");
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    if (dev == nullptr) return -1;
    count(&Calls::getFeature);
    if (data == nullptr || length == 0) {
        dev->setError(L"ioctl (GFEATURE): Invalid argument");
        return -1;
    }
    int result = 0;
    if (gate(dev, Op::GetFeature, L"ioctl (GFEATURE)", result)) return result;
    std::lock_guard<std::mutex> lock(dev->device->modelMu);
    int n = dev->device->model->getFeatureReport(data, length);
    if (n > static_cast<int>(length)) n = static_cast<int>(length);  // a model cannot overrun the caller
    return finish(dev, n, L"ioctl (GFEATURE)");
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copyInfoString(dev, &zanttest::fakehid::DeviceInfo::manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copyInfoString(dev, &zanttest::fakehid::DeviceInfo::product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copyInfoString(dev, &zanttest::fakehid::DeviceInfo::serialNumber, string, maxlen);
}

// The pointer refers to the stored text, so a later call on the same handle can change it. With a
// null handle the global error from open or enumerate is reported.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
    if (dev != nullptr) {
        std::lock_guard<std::mutex> lock(dev->errorMu);
        return dev->hasError ? dev->error.c_str() : L"Success";
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.hasGlobalError ? s.globalError.c_str() : L"Success";
}

}  // extern "C"
