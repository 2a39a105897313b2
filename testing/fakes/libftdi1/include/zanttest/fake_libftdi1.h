// Link-time fake of libftdi1: tests link `fake_libftdi1` in place of the real library and plug in
// bridge models; every libftdi1 call the code under test makes is answered by those models.
//
// Using it
//   struct Camera : zanttest::fakeftdi::Device {
//       Camera() : Device(0x0403, 0xEB48) { description = "Cam"; serial = "1234A"; }
//       void written(const zanttest::fakeftdi::Write& w) override { deliver({w.bytes[0], 0}); }
//   };
//   auto cam = zanttest::fakeftdi::plug(std::make_shared<Camera>());
//   ... code under test calls ftdi_init, ftdi_usb_find_all, ftdi_usb_open_desc, ftdi_read_data ...
//   zanttest::fakeftdi::unplug(*cam);   // from now on its open contexts get errors
//
// Behaviour kept from the real library (so code tested here behaves the same on hardware)
//   - The context is the real `struct ftdi_context`: ftdi_init sets the real defaults (read and
//     write time-outs 5000 ms, read chunk size 4096, write chunk size 4096), the open keeps
//     `usb_dev` non-null, and `readbuffer_remaining` counts the bytes fetched from the bridge in
//     one transfer and not yet handed out. Bytes still in the bridge do not show there.
//   - ftdi_read_data first hands out what the last transfer fetched; then each transfer takes
//     every byte the bridge holds (up to the chunk size less two status bytes per USB packet).
//     A transfer that finds nothing waits one latency period (the bridge answers once per
//     period) and takes what arrived by then; an empty transfer ends the call with what it has.
//   - ftdi_usb_open_desc compares each string given with the device's exactly; -3 when nothing
//     matches; -5 when another context holds the device. ftdi_deinit releases a device left open.
//   - ftdi_usb_get_strings stops at the first string it cannot read (-7 manufacturer,
//     -8 description, -9 serial), leaving the later buffers untouched; each string is cut to
//     its buffer less one byte and terminated. On a context with a device open it reads through
//     that open handle (so it gives the open device's strings, whichever device is named) and
//     closes the handle when it returns, whatever it returns: list through a second context.
//   - ftdi_usb_close and that close keep the read-buffer counters (the bytes are out of reach);
//     an open, ftdi_usb_reset and ftdi_tcioflush clear them.
//   - ftdi_set_interface on an open device fails (-3) only when it would change the interface.
//   - ftdi_read_data_set_chunksize caps the size at 16384 (Linux) and drops what was buffered.
//   - A call on a context with no open device gives the real library's "USB device
//     unavailable" code; after unplug() the calls give what a failed USB transfer gives.
//
// Where the fake decides what real hardware would
//   - Time runs on the source set with setTimeSource(); without one, on the steady clock with
//     real sleeps.
//   - Misuse the real library does not check (an unknown context or device, an open on a context
//     already open) never crashes the test: the call fails and misuses() records it.
//
// Threads: every entry point may be called from any thread; a model's written() runs without
// the fake's lock held, so it may call deliver(), unplug() or the inspection functions.
#pragma once

#include <ftdi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zanttest::fakeftdi {

// The time the fake's latency waits and delivery times run on.
struct TimeSource {
    std::function<std::int64_t()> nowMicros;        // monotonic microseconds
    std::function<void(std::int64_t)> sleepMicros;  // let that much time pass
};
// Empty functions restore the steady clock with real sleeps.
void setTimeSource(TimeSource source);
std::int64_t nowMicros();

// Bytes the host wrote to a bridge, with the context's state at that moment.
struct Write {
    std::vector<std::uint8_t> bytes;
    int readTimeoutMs = 0;
    int writeTimeoutMs = 0;
    std::int64_t atMicros = 0;
};

// One configuration call the host made on an open bridge (or tried to).
struct Call {
    std::string name;       // the libftdi1 function, e.g. "ftdi_set_bitmode"
    std::vector<int> args;  // its numeric arguments after the context
    int result = 0;
    std::int64_t atMicros = 0;
};

struct Access;

// A simulated FTDI bridge. Set the identity before plug(); override written() for what the
// device does with the host's bytes.
class Device {
public:
    Device(int vendorId, int productId);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int vendor;
    int product;
    std::string manufacturer = "FTDI";
    std::string description;
    std::string serial;
    int packetSize = 512;  // USB packet size of the bridge (64 for a full-speed one)

    // Faults. A call named here returns the given (negative) code instead of doing its work,
    // for every later call, until erased.
    std::map<std::string, int> failing;
    // Strings ftdi_usb_get_strings and the open cannot read.
    bool manufacturerUnreadable = false;
    bool descriptionUnreadable = false;
    bool serialUnreadable = false;

    // The host wrote these bytes (ftdi_write_data). Default: nothing happens.
    virtual void written(const Write& w);

    // Makes bytes available to the host `afterMicros` from now (0: at once). Bytes keep their
    // order; later deliveries queue behind earlier ones.
    void deliver(std::vector<std::uint8_t> bytes, std::int64_t afterMicros = 0);
    // The same for bytes the model keeps (a pre-filled frame): shared, not copied.
    void deliver(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::int64_t afterMicros = 0);
    // Bytes still in the bridge (not yet fetched by a transfer), whenever they become available.
    std::size_t pendingBytes() const;
    // Forgets bytes not yet fetched by the host.
    void discardPending();

    // What the host did with this bridge, in order.
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& name) const;
    void clearCalls();

    struct State;  // the fake's own bookkeeping

private:
    friend struct Access;
    std::shared_ptr<State> state_;
};

// Connects a model: later searches find it. Returns the model for convenience.
void plugDevice(std::shared_ptr<Device> model);
template <class T>
std::shared_ptr<T> plug(std::shared_ptr<T> model) {
    plugDevice(model);
    return model;
}
// Disconnects a model: later searches miss it; the context holding it gets transfer errors.
void unplug(const Device& model);

// Forgets every model, context and record: for tests that share a process.
void reset();

// Contexts initialised and not deinitialised, and devices open now.
int liveContexts();
int openDevices();
// Whether some context holds the model open.
bool isOpen(const Device& model);
// Bytes the host has not read yet: those still in the bridge and those the holding context fetched.
std::size_t unreadBytes(const Device& model);

// Misuse the real library would not have reported, one text each.
std::vector<std::string> misuses();

}  // namespace zanttest::fakeftdi
