// Link-time fake of libusb-1.0: tests link `fake_libusb` in place of the real library and plug in
// device models; every libusb call the code under test makes is answered by those models.
//
// Using it
//   struct Camera : zanttest::fakeusb::Device {
//       Camera() : Device(0x0F18, 0x000A) { ports = {1, 4}; strings[3] = "SN1234";
//                                            descriptor.iSerialNumber = 3; }
//       Reply bulkIn(uint8_t ep, uint8_t* data, size_t capacity) override { ... }
//   };
//   auto cam = zanttest::fakeusb::plug(std::make_shared<Camera>());
//   ... code under test calls libusb_init, libusb_get_device_list, libusb_open ...
//   zanttest::fakeusb::unplug(*cam);     // from now on its handles give LIBUSB_ERROR_NO_DEVICE
//   EXPECT_EQ(zanttest::fakeusb::counters().openHandles, 0);
//
// Behaviour kept from the real library (so code tested here behaves the same on hardware)
//   - libusb_init(NULL) / libusb_exit(NULL) reference-count one default context; NULL context
//     arguments elsewhere mean that default context.
//   - Device lists hold one reference per device; libusb_free_device_list(list, 1) drops them.
//     The same context hands out the same libusb_device for a plugged model while it is referenced.
//   - Claiming an interface another handle holds, or one a kernel driver holds, gives
//     LIBUSB_ERROR_BUSY; claiming it twice on one handle is a no-op; releasing an unclaimed one
//     gives LIBUSB_ERROR_NOT_FOUND; interface numbers outside 0..31 give LIBUSB_ERROR_INVALID_PARAM
//     and ones the device lacks (>= `interfaces`) LIBUSB_ERROR_NOT_FOUND.
//   - Synchronous transfers: control returns the byte count or an error; bulk and interrupt return
//     0 or an error and always report the bytes moved through `transferred` (which may be NULL).
//   - After unplug() every call on the device's handles gives LIBUSB_ERROR_NO_DEVICE (release
//     still drops the claim); descriptor, bus, address and ports stay readable on libusb_device
//     objects already held, as the real library caches them. The device leaves later lists.
//   - Misuse the real library reports as an error returns that error. Misuse it does not check
//     (a stale or unknown handle, device, list or context; a NULL pointer it would dereference)
//     never crashes the test: the call returns LIBUSB_ERROR_INVALID_PARAM (or does nothing) and
//     is written to misuses(), which a test can expect to be empty.
//
// Where the fake decides what real hardware would
//   - A model that times out with a caller time-out of 0 ("no limit" in libusb) answers at once,
//     so a test cannot hang.
//   - libusb_get_string_descriptor_ascii answers from `strings` (index 0 is the language table;
//     an index with no string stalls, LIBUSB_ERROR_PIPE); a length below 1 is
//     LIBUSB_ERROR_INVALID_PARAM.
//   - A bulk or interrupt endpoint the model does not serve stalls (LIBUSB_ERROR_PIPE).
//
// Extending it (a libusb call a new library needs): define the function in src/fake_libusb.cpp
// with the header's exact signature; look handles up with openConnection() and devices with
// knownDevice() under the registry lock, so stale pointers become misuses; run model code through
// runHandler() without that lock; give a model a virtual hook with a harmless default. Not there
// yet: asynchronous transfers, configurations other than index 0, hot-plug callbacks.
//
// Threads: every entry point may be called from any thread. One model's handlers are never run
// concurrently (the fake serialises them), and run without the fake's own lock held, so a handler
// may call unplug() or the inspection functions. A handler that answers "time-out" is waited out
// without any lock held; unplugging the device ends that wait with LIBUSB_ERROR_NO_DEVICE.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zanttest::fakeusb {

// The eight bytes of a control request, as the code under test passed them.
struct Setup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool in() const { return (bmRequestType & LIBUSB_ENDPOINT_IN) != 0; }
};

// A model's answer to one transfer.
struct Reply {
    int status = LIBUSB_SUCCESS;  // LIBUSB_SUCCESS or a LIBUSB_ERROR_* code
    std::size_t length = 0;       // bytes moved: IN, written into the caller's buffer; OUT, accepted
    bool waitTimeout = false;     // with LIBUSB_ERROR_TIMEOUT: wait out the caller's time-out first

    // Moved `n` bytes (fewer than asked is a short transfer; more than the buffer is an overflow).
    static Reply done(std::size_t n) { return {LIBUSB_SUCCESS, n, false}; }
    // The device stays silent: LIBUSB_ERROR_TIMEOUT once the caller's time-out has passed.
    static Reply timeout(std::size_t moved = 0) { return {LIBUSB_ERROR_TIMEOUT, moved, true}; }
    // LIBUSB_ERROR_TIMEOUT at once, as if the time-out had passed (keeps tests fast).
    static Reply timeoutNow(std::size_t moved = 0) { return {LIBUSB_ERROR_TIMEOUT, moved, false}; }
    // The endpoint stalls: LIBUSB_ERROR_PIPE.
    static Reply stall() { return {LIBUSB_ERROR_PIPE, 0, false}; }
    // Any other libusb error, e.g. LIBUSB_ERROR_IO or LIBUSB_ERROR_OVERFLOW.
    static Reply fail(int status, std::size_t moved = 0) { return {status, moved, false}; }
};

// A simulated USB device. Set the identity fields before plug(): the fake copies them then.
// Override the handlers for what the device answers; the defaults are a device that answers
// the standard GET_DESCRIPTOR requests and stalls everything else.
class Device {
public:
    Device(uint16_t vendorId, uint16_t productId);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Identity, read at plug() time.
    libusb_device_descriptor descriptor{};  // idVendor, idProduct, bcdDevice, i* string indexes...
    uint8_t bus = 1;
    uint8_t address = 1;
    std::vector<uint8_t> ports{1};  // port path from the root hub (at most 7 deep)
    int speed = LIBUSB_SPEED_HIGH;
    std::map<uint8_t, std::string> strings;  // string descriptors by index (ASCII text)
    int interfaces = 1;                      // interface numbers 0..interfaces-1 exist
    std::set<int> kernelDriverOn;            // interfaces a kernel driver holds at plug time

    // Control request. `data` holds setup.wLength bytes: the payload for OUT, space to fill for
    // IN. Return Reply::done(bytes) or an error. Default: standard device and string descriptors.
    virtual Reply control(const Setup& setup, uint8_t* data, std::size_t length);
    // Bulk transfers. `endpoint` includes the direction bit (0x81 is IN 1). Default: stall.
    virtual Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity);
    virtual Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length);
    // Interrupt transfers. Default: the bulk handlers.
    virtual Reply interruptIn(uint8_t endpoint, uint8_t* data, std::size_t capacity);
    virtual Reply interruptOut(uint8_t endpoint, const uint8_t* data, std::size_t length);

    // Hooks that may refuse: return LIBUSB_SUCCESS or a LIBUSB_ERROR_* code. They run after the
    // fake's own checks (unplugged, busy, range) have passed.
    virtual int onOpen() { return LIBUSB_SUCCESS; }  // e.g. LIBUSB_ERROR_ACCESS
    virtual int onClaim(int /*interfaceNumber*/) { return LIBUSB_SUCCESS; }
    virtual int onSetConfiguration(int /*configuration*/) { return LIBUSB_SUCCESS; }
    virtual int onClearHalt(uint8_t /*endpoint*/) { return LIBUSB_SUCCESS; }
    virtual int onReset() { return LIBUSB_SUCCESS; }

    // libusb_get_active_config_descriptor and libusb_get_config_descriptor (index 0): fill the
    // header of `config` or return a LIBUSB_ERROR_* code. Default: configuration 1 with
    // `interfaces` interfaces.
    virtual int activeConfigDescriptor(libusb_config_descriptor& config);
    // The endpoint descriptors of interface 0, alternate setting 0, in descriptor order, as both
    // configuration-descriptor calls describe them. With none (the default) the configuration's
    // interface list stays empty.
    virtual std::vector<libusb_endpoint_descriptor> firstInterfaceEndpoints() { return {}; }

    // An endpoint descriptor for firstInterfaceEndpoints(): `address` with its direction bit.
    static libusb_endpoint_descriptor endpoint(uint8_t address,
                                               uint8_t transferType = LIBUSB_TRANSFER_TYPE_BULK,
                                               uint16_t maxPacketSize = 512, uint8_t interval = 0);
};

// --- Devices coming and going -------------------------------------------------------------------

// Connects a model: later device lists include it. Plugging a model again after unplug() is a
// new connection (handles from before stay dead). Returns the model for convenience.
void plugDevice(std::shared_ptr<Device> model);
template <class T>
std::shared_ptr<T> plug(std::shared_ptr<T> model) {
    plugDevice(model);
    return model;
}
// Disconnects a model: it leaves later lists and every call on its handles gives
// LIBUSB_ERROR_NO_DEVICE, including transfers waiting out a time-out. No-op if not plugged.
void unplug(const Device& model);

// Forgets every model, context, device, handle, the logs and counters: call between tests that
// share a process. Objects the code under test still holds become unknown (see misuses()).
void reset();

// --- What happened ------------------------------------------------------------------------------

struct Counters {
    int inits = 0;         // successful libusb_init calls, any context
    int exits = 0;         // libusb_exit calls that ended a context reference
    int defaultInits = 0;  // ... of them on the default (NULL) context
    int defaultExits = 0;
    int liveContexts = 0;  // contexts not yet exited; the default counts once while referenced
    int openHandles = 0;   // handles not yet closed
    int liveDevices = 0;   // libusb_device objects still referenced (lists not freed, handles open)
};
Counters counters();

// Interfaces claimed on the model's current connection (all handles), and kernel-driver state.
std::set<int> claimedInterfaces(const Device& model);
bool kernelDriverActive(const Device& model, int interfaceNumber);
int configuration(const Device& model);  // last libusb_set_configuration value (1 at plug)

struct Transfer {
    enum class Kind { Control, Bulk, Interrupt, ClearHalt, Reset };
    Kind kind = Kind::Control;
    const Device* device = nullptr;
    uint8_t endpoint = 0;         // with direction bit; control: 0x00 or 0x80 from bmRequestType
    Setup setup;                  // Control only
    std::size_t requested = 0;    // length the caller asked to move
    std::size_t transferred = 0;  // bytes moved
    int status = LIBUSB_SUCCESS;  // LIBUSB_SUCCESS or the error the call gave
    unsigned timeoutMs = 0;       // the caller's time-out
    std::vector<uint8_t> data;    // bytes moved (sent or received), at most dataLogLimit()
};
// Every transfer, clear-halt and reset, in call order.
std::vector<Transfer> transfers();
void clearTransfers();
// Bytes of each transfer kept in the log (default 65536; the counts are always exact).
void setDataLogLimit(std::size_t bytes);

// Misuse the real library would not have reported (stale handles, double frees...), one text each.
std::vector<std::string> misuses();

}  // namespace zanttest::fakeusb
