// Control side of the link-time hidapi fake: tests plug in device models, unplug them, inject
// failures and read call counters; the library under test sees only the real hidapi interface.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zanttest::fakehid {

// What hid_enumerate reports for a device.
struct DeviceInfo {
    std::string path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    std::wstring serialNumber;
    std::wstring manufacturer;
    std::wstring product;
    unsigned short releaseNumber = 0;
    unsigned short usagePage = 0;
    unsigned short usage = 0;
    int interfaceNumber = 0;
};

// A simulated device. The fake serialises calls into one model, so a model needs no lock of its
// own unless a test thread touches it too. Results follow hidapi: bytes moved, or -1.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // `data[0]` is the report id; the whole report (id included) is `length` bytes.
    virtual int sendFeatureReport(const unsigned char* data, std::size_t length);
    // `data[0]` holds the requested report id on entry; fill at most `length` bytes (id included)
    // and return how many were filled.
    virtual int getFeatureReport(unsigned char* data, std::size_t length);
    // An output report (hid_write); `data[0]` is the report id.
    virtual int write(const unsigned char* data, std::size_t length);
};

// Plugs a device in. A path already present is replaced as if unplugged and plugged again.
void addDevice(const DeviceInfo& info, std::shared_ptr<DeviceModel> model);
// Unplugs a device: it leaves the enumeration, and every call on a handle opened on it fails
// with -1 and an error text, as with a vanished hidraw node. False when no such path.
bool removeDevice(const std::string& path);
// Unplugs everything, clears failures, holds and counters (handles still open then fail).
void reset();

enum class Op { SendFeature, GetFeature, Write, Read };
// The next `count` calls of `op` on the device return `result` without reaching the model
// (count < 0: until cleared with count 0).
void failNext(const std::string& path, Op op, int result, int count = 1);
// hid_open_path on this device fails (as for a permission problem) while `fail` holds.
void failOpen(const std::string& path, bool fail);
// Holds feature sends and writes to the device before they reach the model, until released.
void holdSends(const std::string& path);
void releaseSends(const std::string& path);
// Calls waiting in a hold on this device now.
int heldSends(const std::string& path);

// Queues an input report (report id first) for hid_read / hid_read_timeout.
void pushInput(const std::string& path, std::vector<unsigned char> report);

struct Calls {
    int init = 0;
    int exit = 0;
    int enumerate = 0;
    int open = 0;          // successful opens
    int close = 0;
    int sendFeature = 0;
    int getFeature = 0;
    int write = 0;
    int read = 0;
    int afterExit = 0;  // calls made after hid_exit and before the next hid_init: always a fault
};
Calls calls();
// Handles opened and not yet closed.
int openHandles();

}  // namespace zanttest::fakehid
