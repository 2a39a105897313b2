// The libusb fake keeps the real library's documented behaviour: what code tested against it
// does here, it does on hardware.
#include "zanttest/fake_libusb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "zanttest/wait.h"

namespace fu = zanttest::fakeusb;
using namespace std::chrono_literals;

namespace {

// Tests the libusb fake by driving a scripted device model through the public libusb calls and
// checking return codes, the transfer log, claim state, counters and recorded misuses. Model
// answers vendor control requests from a stored register and serves fixed bulk endpoints, and its
// flags switch it to slow or immediate timeouts. The FakeLibusb fixture resets the fake, plugs a
// Model and initialises a context before each test. After each test it closes any handle left in
// `handle`, exits the context and expects no misuse. Tests that need a different setup call
// fu::reset themselves, and most then repeat those steps by hand.
constexpr uint16_t kVendor = 0x0F18;
constexpr uint16_t kProduct = 0x000A;
constexpr uint8_t kVendorOut = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_OUT;
constexpr uint8_t kVendorIn = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_IN;

// A small device: a vendor register it can write and read back, bulk IN answering a set
// reply, bulk OUT accepting everything, and a switch to go silent.
struct Model : fu::Device {
    // Two interfaces means claims on 0 and 1 succeed and 2 is NOT_FOUND. String indices 2 and 3
    // match iProduct and iSerialNumber, so the ASCII string calls in the tests resolve against
    // this table.
    Model() : Device(kVendor, kProduct) {
        bus = 3;
        address = 7;
        ports = {1, 10};
        interfaces = 2;
        descriptor.iProduct = 2;
        descriptor.iSerialNumber = 3;
        strings = {{2, "Camera \xC3\xA9"}, {3, "SN0042"}};
    }
    // Request 0x10 (vendor OUT) replaces the register with the data stage, and 0x11 (vendor IN)
    // copies back min(length, register size) bytes. With a 5-byte register and a 16-byte buffer, 5
    // bytes come back.
    fu::Reply control(const fu::Setup& s, uint8_t* data, std::size_t length) override {
        if (s.bmRequestType == kVendorOut && s.bRequest == 0x10) {
            reg.assign(data, data + length);
            return fu::Reply::done(length);
        }
        if (s.bmRequestType == kVendorIn && s.bRequest == 0x11) {
            const std::size_t n = std::min(length, reg.size());
            std::memcpy(data, reg.data(), n);
            return fu::Reply::done(n);
        }
        // Anything else is left to the base Device. The tests see an unknown vendor request such
        // as 0x99 come back as LIBUSB_ERROR_PIPE.
        return Device::control(s, data, length);
    }
    // Only 0x82 is served; other IN endpoints stall. The reply is min(capacity, inReply) bytes of
    // 0xA5, so with inReply = 1000 a 4096-byte read moves 1000 bytes.
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (endpoint != 0x82) return fu::Reply::stall();
        // Set before the silent check, so another thread can tell the transfer reached the model
        // even when no reply will come.
        asked = true;
        // timeout() makes the caller wait out its own timeout, which is why the silent test
        // measures at least 150 ms.
        if (silent) return fu::Reply::timeout();
        const std::size_t n = std::min(capacity, inReply);
        std::memset(data, 0xA5, n);
        return fu::Reply::done(n);
    }
    fu::Reply bulkOut(uint8_t endpoint, const uint8_t*, std::size_t length) override {
        if (endpoint != 0x02) return fu::Reply::stall();
        // timeoutNow returns at once with half the bytes counted: a 100-byte write reports 50
        // moved, however long the caller's timeout is.
        return silentNow ? fu::Reply::timeoutNow(length / 2) : fu::Reply::done(length);
    }
    std::vector<uint8_t> reg;
    std::size_t inReply = 1000;
    bool silent = false;
    bool silentNow = false;
    // Atomic because the unplug test polls it from a second thread while the transfer thread sets
    // it.
    std::atomic<bool> asked{false};
};

// The fixture gives each test a fresh fake with one Model plugged in and a live context. TearDown
// expects the misuse list to be empty afterwards.
class FakeLibusb : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before plug and init, so devices, logs and counters from earlier tests do not leak
        // into this one.
        fu::reset();
        model = fu::plug(std::make_shared<Model>());
        ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        // Tests that close the handle themselves set it to nullptr first. A second close of a
        // stale handle would be recorded as a misuse and fail the check below.
        if (handle != nullptr) libusb_close(handle);
        libusb_exit(ctx);
        EXPECT_EQ(fu::misuses(), std::vector<std::string>{});
    }
    // Lists, finds the model and opens it.
    void open() {
        // Exactly one device is expected, because SetUp plugged only the Model.
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
        // The list is freed with unref 1 after opening. The open handle alone keeps the device
        // alive.
        libusb_free_device_list(list, 1);
    }
    std::shared_ptr<Model> model;
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
};

TEST_F(FakeLibusb, ListsDescribesOpensAndClaimsAModel) {
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    // The list is null-terminated, so the slot after the only device is nullptr.
    ASSERT_EQ(list[1], nullptr);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[0], &d), LIBUSB_SUCCESS);
    EXPECT_EQ(d.idVendor, kVendor);
    EXPECT_EQ(d.idProduct, kProduct);
    EXPECT_EQ(d.bDescriptorType, LIBUSB_DT_DEVICE);
    EXPECT_EQ(libusb_get_bus_number(list[0]), 3);
    EXPECT_EQ(libusb_get_device_address(list[0]), 7);
    uint8_t ports[7] = {};
    // The model has two port numbers. A one-slot buffer gives OVERFLOW, and a zero-length buffer
    // gives INVALID_PARAM.
    ASSERT_EQ(libusb_get_port_numbers(list[0], ports, 7), 2);
    EXPECT_EQ(ports[0], 1);
    EXPECT_EQ(ports[1], 10);
    EXPECT_EQ(libusb_get_port_numbers(list[0], ports, 1), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(libusb_get_port_numbers(list[0], ports, 0), LIBUSB_ERROR_INVALID_PARAM);

    ASSERT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_get_device(handle), list[0]);
    libusb_free_device_list(list, 1);
    EXPECT_EQ(fu::counters().liveDevices, 1);  // the handle keeps its device
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(fu::claimedInterfaces(*model), std::set<int>{0});
    EXPECT_EQ(fu::counters().openHandles, 1);

    // Closing the last handle releases its claimed interfaces and drops the last device reference,
    // since the list was freed at 113.
    libusb_close(handle);
    handle = nullptr;
    EXPECT_EQ(fu::claimedInterfaces(*model), std::set<int>{});
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(fu::counters().liveDevices, 0);
}

TEST_F(FakeLibusb, OpensByVendorAndProduct) {
    handle = libusb_open_device_with_vid_pid(ctx, kVendor, kProduct);
    ASSERT_NE(handle, nullptr);
    // No device has product kProduct + 1, so the call yields nullptr and opens nothing.
    EXPECT_EQ(libusb_open_device_with_vid_pid(ctx, kVendor, kProduct + 1), nullptr);
    // Only the device held by the open handle survives; the call's internal listing leaves no
    // other reference.
    EXPECT_EQ(fu::counters().liveDevices, 1);
}

TEST_F(FakeLibusb, VendorControlRequestRoundTrips) {
    open();
    uint8_t out[5] = {1, 2, 3, 4, 5};
    // wValue 0x1234 and wIndex 1 carry no meaning for the model, but they are checked in the
    // transfer log below.
    EXPECT_EQ(libusb_control_transfer(handle, kVendorOut, 0x10, 0x1234, 0x0001, out, 5, 1000), 5);
    uint8_t in[16] = {};
    EXPECT_EQ(libusb_control_transfer(handle, kVendorIn, 0x11, 0, 0, in, sizeof in, 1000), 5);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 5), std::vector<uint8_t>(out, out + 5));
    // An unknown request stalls.
    EXPECT_EQ(libusb_control_transfer(handle, kVendorIn, 0x99, 0, 0, in, sizeof in, 1000), LIBUSB_ERROR_PIPE);

    // The log holds every control transfer, including the stalled one. Entry 1 records endpoint
    // LIBUSB_ENDPOINT_IN, the direction bit on endpoint 0.
    const auto log = fu::transfers();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, fu::Transfer::Kind::Control);
    EXPECT_EQ(log[0].setup.wValue, 0x1234);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>(out, out + 5));
    EXPECT_EQ(log[1].endpoint, LIBUSB_ENDPOINT_IN);
    EXPECT_EQ(log[1].transferred, 5u);
    EXPECT_EQ(log[2].status, LIBUSB_ERROR_PIPE);
}

TEST_F(FakeLibusb, StandardDescriptorsComeThroughControlRequests) {
    open();
    uint8_t buf[255] = {};
    ASSERT_EQ(libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, buf, sizeof buf), LIBUSB_DT_DEVICE_SIZE);
    // Per the USB device descriptor layout, idVendor sits little-endian at bytes 8 and 9.
    EXPECT_EQ(buf[8] | buf[9] << 8, kVendor);
    // A string descriptor is a 2-byte header plus 2 bytes per character, so "SN0042" gives 2 + 2 *
    // 6 = 14 bytes, with 'S' starting at byte 2.
    ASSERT_EQ(libusb_get_string_descriptor(handle, 3, 0x0409, buf, sizeof buf), 2 + 2 * 6);
    EXPECT_EQ(buf[2], 'S');
}

TEST_F(FakeLibusb, AsciiStringDescriptors) {
    open();
    unsigned char text[64];
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 3, text, sizeof text), 6);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SN0042");
    // Cut to the buffer, always terminated; bytes outside ASCII become '?'.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 3, text, 4), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SN0");
    // "Camera " is 7 characters, and each of the two bytes after it becomes '?', giving 9.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 2, text, sizeof text), 9);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Camera ??");
    // Index 9 is not in the model's string table, so the descriptor read stalls. Index 0 is
    // rejected as a parameter instead.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 9, text, sizeof text), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 0, text, sizeof text), LIBUSB_ERROR_INVALID_PARAM);
}

TEST_F(FakeLibusb, ShortBulkInReturnsSuccessWithTheCount) {
    open();
    std::vector<uint8_t> buf(4096);
    int moved = -1;
    // A read shorter than requested is still LIBUSB_SUCCESS; only `moved` shows that 1000 of 4096
    // bytes arrived.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf.data(), 4096, &moved, 1000), LIBUSB_SUCCESS);
    EXPECT_EQ(moved, 1000);
    EXPECT_EQ(buf[999], 0xA5);
    // Bytes past the reply are left untouched, so the zeroed buffer still reads 0 at index 1000.
    EXPECT_EQ(buf[1000], 0);
    // The count is optional.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf.data(), 4096, nullptr, 1000), LIBUSB_SUCCESS);
    const auto log = fu::transfers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, fu::Transfer::Kind::Bulk);
    EXPECT_EQ(log[0].requested, 4096u);
    EXPECT_EQ(log[0].transferred, 1000u);
}

TEST_F(FakeLibusb, BulkOutAndInterruptReachTheModel) {
    open();
    uint8_t out[64] = {7};
    int moved = 0;
    // bulkOut accepts everything on 0x02, so all 64 bytes are reported moved.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, out, 64, &moved, 1000), LIBUSB_SUCCESS);
    EXPECT_EQ(moved, 64);
    // The interrupt transfer to the same endpoint reports all 8 bytes. It is logged with
    // Kind::Interrupt, as checked at 209.
    EXPECT_EQ(libusb_interrupt_transfer(handle, 0x02, out, 8, &moved, 1000), LIBUSB_SUCCESS);
    EXPECT_EQ(moved, 8);
    // An endpoint the model does not serve stalls; clear_halt is logged.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x03, out, 8, &moved, 1000), LIBUSB_ERROR_PIPE);
    // A stall resets the count to 0, even though `moved` still held 8 from the call before.
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(libusb_clear_halt(handle, 0x03), LIBUSB_SUCCESS);
    const auto log = fu::transfers();
    // The four entries are bulk OUT, interrupt, the stalled bulk and the clear-halt.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].data.size(), 64u);
    EXPECT_EQ(log[0].data[0], 7);
    EXPECT_EQ(log[1].kind, fu::Transfer::Kind::Interrupt);
    EXPECT_EQ(log[3].kind, fu::Transfer::Kind::ClearHalt);
    EXPECT_EQ(log[3].endpoint, 0x03);
}

TEST_F(FakeLibusb, SilentModelTimesOutAfterTheCallersTimeout) {
    open();
    model->silent = true;
    std::vector<uint8_t> buf(64);
    int moved = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf.data(), 64, &moved, 150), LIBUSB_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    // A timeout with nothing delivered reports 0, overwriting the -1 sentinel.
    EXPECT_EQ(moved, 0);
}

TEST_F(FakeLibusb, ImmediateTimeoutKeepsTheBytesMovedSoFar) {
    open();
    model->silentNow = true;
    uint8_t out[100] = {};
    int moved = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, out, 100, &moved, 60000), LIBUSB_ERROR_TIMEOUT);
    // The 60000 ms timeout is never waited out, because timeoutNow ends the transfer at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(moved, 50);
}

TEST_F(FakeLibusb, UnplugEndsAWaitingTransfer) {
    open();
    model->silent = true;
    std::thread unplugger([&] {
        // Unplugging only after `asked` is set makes sure the transfer is already waiting inside
        // the model, not refused before it starts.
        zanttest::waitUntil([&] { return model->asked.load(); });  // the transfer is under way
        fu::unplug(*model);
    });
    std::vector<uint8_t> buf(64);
    int moved = -1;
    const auto start = std::chrono::steady_clock::now();
    // The unplug cuts the wait short, so the call returns NO_DEVICE well before its 60 s timeout.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf.data(), 64, &moved, 60000), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    unplugger.join();
}

TEST_F(FakeLibusb, AfterUnplugEveryHandleCallGivesNoDevice) {
    open();
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    fu::unplug(*model);
    uint8_t buf[64] = {};
    int moved = 0;
    int config = 0;
    // Each entry is a handle-based call paired with its name, so a failure in the loop below
    // reports which call did not return NO_DEVICE.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"bulk in", [&] { return libusb_bulk_transfer(handle, 0x82, buf, 64, &moved, 100); }},
        {"bulk out", [&] { return libusb_bulk_transfer(handle, 0x02, buf, 64, &moved, 100); }},
        {"interrupt", [&] { return libusb_interrupt_transfer(handle, 0x82, buf, 64, &moved, 100); }},
        {"control", [&] { return libusb_control_transfer(handle, kVendorIn, 0x11, 0, 0, buf, 64, 100); }},
        {"claim", [&] { return libusb_claim_interface(handle, 1); }},
        {"release", [&] { return libusb_release_interface(handle, 0); }},
        {"kernel driver active", [&] { return libusb_kernel_driver_active(handle, 0); }},
        {"detach", [&] { return libusb_detach_kernel_driver(handle, 0); }},
        {"attach", [&] { return libusb_attach_kernel_driver(handle, 0); }},
        {"set configuration", [&] { return libusb_set_configuration(handle, 1); }},
        {"get configuration", [&] { return libusb_get_configuration(handle, &config); }},
        {"clear halt", [&] { return libusb_clear_halt(handle, 0x82); }},
        {"reset", [&] { return libusb_reset_device(handle); }},
        {"string", [&] { return libusb_get_string_descriptor_ascii(handle, 3, buf, 64); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), LIBUSB_ERROR_NO_DEVICE) << name;
    // Unplugging dropped the claim on interface 0 that was taken at 253.
    EXPECT_EQ(fu::claimedInterfaces(*model), std::set<int>{});

    // The device leaves the list; the libusb_device still held keeps its cached identity.
    libusb_device** list = nullptr;
    // The unplugged device is no longer listed. The empty list is still freed, as every list must
    // be.
    EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_device_descriptor d{};
    EXPECT_EQ(libusb_get_device_descriptor(libusb_get_device(handle), &d), LIBUSB_SUCCESS);
    EXPECT_EQ(d.idProduct, kProduct);
    libusb_device_handle* again = nullptr;
    // The cached libusb_device can still be described but no longer opened.
    EXPECT_EQ(libusb_open(libusb_get_device(handle), &again), LIBUSB_ERROR_NO_DEVICE);

    // Plugged in again, it is a new device; the old handle stays dead.
    fu::plug(model);
    // Calls on the handle opened before the unplug still fail after the model is plugged again.
    // Only a newly opened handle can claim.
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle* fresh = libusb_open_device_with_vid_pid(ctx, kVendor, kProduct);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(libusb_claim_interface(fresh, 0), LIBUSB_SUCCESS);
    // Only `fresh` is closed here; TearDown closes the old dead handle left in `handle`.
    libusb_close(fresh);
}

TEST_F(FakeLibusb, InterfaceClaimRules) {
    open();
    libusb_device_handle* second = libusb_open_device_with_vid_pid(ctx, kVendor, kProduct);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);  // again on the same handle: no-op
    // Another handle cannot take an interface that is already claimed, but it can take interface
    // 1, which is free.
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(second, 1), LIBUSB_SUCCESS);
    // The model has two interfaces, so 2 is NOT_FOUND. Numbers outside 0..31 such as 32 and -1 are
    // INVALID_PARAM.
    EXPECT_EQ(libusb_claim_interface(handle, 2), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_claim_interface(handle, 32), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(libusb_claim_interface(handle, -1), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(fu::claimedInterfaces(*model), (std::set<int>{0, 1}));
    // The configuration cannot change while any interface is claimed. It succeeds at 312 once both
    // claims are released.
    EXPECT_EQ(libusb_set_configuration(handle, 1), LIBUSB_ERROR_BUSY);
    // A handle may only release what it claimed itself; `second` never held interface 0.
    EXPECT_EQ(libusb_release_interface(second, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_release_interface(second, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_configuration(handle, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(fu::configuration(*model), 1);
    libusb_close(second);
}

TEST(FakeLibusbModel, KernelDriverMustBeDetachedBeforeClaiming) {
    fu::reset();
    auto model = std::make_shared<Model>();
    // Interface 0 starts with a kernel driver bound. This test builds its own setup because the
    // fixture plugs a Model before it could be changed.
    model->kernelDriverOn = {0};
    fu::plug(model);
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    // A nullptr context means the default context set up just above.
    libusb_device_handle* h = libusb_open_device_with_vid_pid(nullptr, kVendor, kProduct);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
    EXPECT_EQ(libusb_kernel_driver_active(h, 1), 0);
    // Claiming is refused while the kernel driver holds the interface, and detaching a second time
    // finds no driver.
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(h, 0), LIBUSB_SUCCESS);
    EXPECT_FALSE(fu::kernelDriverActive(*model, 0));
    EXPECT_EQ(libusb_detach_kernel_driver(h, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_attach_kernel_driver(h, 0), LIBUSB_ERROR_BUSY);  // we hold it
    EXPECT_EQ(libusb_release_interface(h, 0), LIBUSB_SUCCESS);
    // Attach succeeds once the interface is released, whereas it was refused while claimed at 332.
    EXPECT_EQ(libusb_attach_kernel_driver(h, 0), LIBUSB_SUCCESS);
    EXPECT_TRUE(fu::kernelDriverActive(*model, 0));
    // Auto-detach claims through the kernel driver.
    EXPECT_EQ(libusb_set_auto_detach_kernel_driver(h, 1), LIBUSB_SUCCESS);
    // With auto-detach set, claiming succeeds even though the driver was reattached at 334.
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_SUCCESS);
    libusb_close(h);
    libusb_exit(nullptr);
    EXPECT_EQ(fu::misuses(), std::vector<std::string>{});
}

TEST(FakeLibusbModel, DefaultContextIsReferenceCounted) {
    fu::reset();
    fu::plug(std::make_shared<Model>());
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    // Two default inits share a single context, counted once.
    EXPECT_EQ(fu::counters().liveContexts, 1);
    libusb_exit(nullptr);
    libusb_device** list = nullptr;
    // After one of the two exits the default context is still usable.
    EXPECT_EQ(libusb_get_device_list(nullptr, &list), 1);  // still referenced once
    libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    const auto c = fu::counters();
    EXPECT_EQ(c.defaultInits, 2);
    EXPECT_EQ(c.defaultExits, 2);
    EXPECT_EQ(c.liveContexts, 0);
    EXPECT_EQ(c.liveDevices, 0);
    EXPECT_EQ(fu::misuses(), std::vector<std::string>{});
    // Used after the last exit: an error and a misuse, never a crash.
    EXPECT_EQ(libusb_get_device_list(nullptr, &list), LIBUSB_ERROR_INVALID_PARAM);
    libusb_exit(nullptr);
    EXPECT_EQ(fu::misuses().size(), 2u);
}

TEST_F(FakeLibusb, MisuseIsReportedNotFatal) {
    open();
    libusb_device_handle* stale = handle;
    libusb_close(handle);
    handle = nullptr;
    uint8_t buf[8] = {};
    // A closed handle is rejected with INVALID_PARAM rather than used.
    EXPECT_EQ(libusb_bulk_transfer(stale, 0x82, buf, 8, nullptr, 100), LIBUSB_ERROR_INVALID_PARAM);
    libusb_close(stale);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_free_device_list(list, 1);
    // The second free of the same list is recorded. The three misuses are the stale transfer, the
    // stale close and this free; the nullptr calls add none.
    libusb_free_device_list(list, 1);
    libusb_close(nullptr);  // documented no-op
    libusb_free_device_list(nullptr, 1);
    EXPECT_EQ(fu::misuses().size(), 3u);
    // Clearing the recorded misuses lets TearDown check only what comes after. The new context
    // gives TearDown one to exit.
    fu::reset();  // keeps TearDown's check about this test's own calls
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
}

TEST_F(FakeLibusb, ModelHooksRefuse) {
    struct Locked : Model {
        int onOpen() override { return LIBUSB_ERROR_ACCESS; }
    };
    // The reset drops the Model plugged by SetUp, so only Locked is listed, and the context is
    // initialised again.
    fu::reset();
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    fu::plug(std::make_shared<Locked>());
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    // The model's onOpen result becomes the open's result, and no handle is handed out.
    EXPECT_EQ(libusb_open(list[0], &handle), LIBUSB_ERROR_ACCESS);
    EXPECT_EQ(handle, nullptr);
    libusb_free_device_list(list, 1);
    EXPECT_EQ(fu::counters().openHandles, 0);
}

TEST_F(FakeLibusb, ConcurrentTransfersFromSeveralThreads) {
    open();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<uint8_t> buf(2048);
            for (int i = 0; i < 100; ++i) {
                int moved = 0;
                // Each call moves 1000 bytes, since inReply (1000) is smaller than the 2048-byte
                // buffer.
                if (libusb_bulk_transfer(handle, 0x82, buf.data(), 2048, &moved, 1000) == 0 && moved == 1000)
                    ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads times 100 calls gives 400 successes and 400 log entries, so no transfer was
    // lost or merged.
    EXPECT_EQ(ok.load(), 400);
    EXPECT_EQ(fu::transfers().size(), 400u);
}

TEST(FakeLibusbErrors, NamesAndTextsAreTheLibrarys) {
    const struct {
        int code;
        const char* name;
        const char* text;
    } cases[] = {
        {LIBUSB_SUCCESS, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED", "Success"},
        {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
        {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
        {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE", "No such device (it may have been disconnected)"},
        {-1234, "**UNKNOWN**", "Unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(libusb_error_name(c.code), c.name);
        EXPECT_STREQ(libusb_strerror(c.code), c.text);
    }
    EXPECT_EQ(libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING), LIBUSB_SUCCESS);
    // 9 is not a log level, so the option is rejected; WARNING is accepted.
    EXPECT_EQ(libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, 9), LIBUSB_ERROR_INVALID_PARAM);
}

}  // namespace

namespace {
// The model describes two endpoints on interface 0: bulk OUT 0x01 using the helper's defaults, and
// interrupt IN 0x81 with a 64-byte packet size and interval 4.
struct EndpointModel : fu::Device {
    EndpointModel() : Device(kVendor, kProduct) {}
    std::vector<libusb_endpoint_descriptor> firstInterfaceEndpoints() override {
        return {endpoint(0x01), endpoint(0x81, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64, 4)};
    }
};
}  // namespace

TEST(FakeLibusbModel, ConfigurationDescriptorsDescribeTheFirstInterfacesEndpoints) {
    fu::reset();
    auto model = fu::plug(std::make_shared<EndpointModel>());
    auto plain = fu::plug(std::make_shared<fu::Device>(kVendor, kProduct + 1));
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    libusb_device** list = nullptr;
    // Two devices are listed. list[0] is the EndpointModel and list[1] the plain Device, as the
    // checks below rely on.
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 2);

    // The active configuration and configuration index 0 must describe the same endpoints.
    for (bool active : {true, false}) {
        libusb_config_descriptor* config = nullptr;
        ASSERT_EQ(active ? libusb_get_active_config_descriptor(list[0], &config)
                         : libusb_get_config_descriptor(list[0], 0, &config),
                  LIBUSB_SUCCESS);
        EXPECT_EQ(config->bConfigurationValue, 1);
        ASSERT_NE(config->interface, nullptr);
        ASSERT_EQ(config->interface[0].num_altsetting, 1);
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        EXPECT_EQ(alt.bInterfaceNumber, 0);
        ASSERT_EQ(alt.bNumEndpoints, 2);
        EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x01);
        EXPECT_EQ(alt.endpoint[0].bmAttributes, LIBUSB_TRANSFER_TYPE_BULK);
        EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x81);
        EXPECT_EQ(alt.endpoint[1].wMaxPacketSize, 64);
        EXPECT_EQ(alt.endpoint[1].bInterval, 4);
        libusb_free_config_descriptor(config);
    }
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(list[1], 0, &config), LIBUSB_SUCCESS);
    // The plain Device supplies no endpoints, so its configuration has no interface array.
    EXPECT_EQ(config->interface, nullptr) << "a model without endpoints lists no interface";
    libusb_free_config_descriptor(config);
    // Only configuration index 0 exists, so index 1 is NOT_FOUND.
    EXPECT_EQ(libusb_get_config_descriptor(list[0], 1, &config), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(fu::misuses(), std::vector<std::string>{});
    // The failed call left `config` pointing at the descriptor freed at 481. Freeing it again must
    // be recorded as exactly one misuse.
    libusb_free_config_descriptor(config);  // already freed above
    EXPECT_EQ(fu::misuses().size(), 1u) << "a descriptor freed twice is reported";

    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
}
