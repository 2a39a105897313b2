// ZANT::USBDevice against the libusb fake: finding by ids and index, opening interface 0 with its
// bulk endpoints, transfers, and failures that end in negative results, never aborts.
#include "zant/usbdevice.h"

#include <gtest/gtest.h>

#include <memory>

#include "zant/harness.h"
#include "zanttest/fake_libusb.h"

namespace {

namespace fu = zanttest::fakeusb;

// A shutter-release adapter: one byte of state in on 0x81, commands out on 0x02.
struct Adapter : fu::Device {
    // Starts with interface 0 listed in kernelDriverOn, so the kernelDriverActive check after Open
    // has a bound driver to see go away.
    explicit Adapter(uint16_t product, uint8_t state = 0x30) : Device(0x134A, product), state(state) {
        kernelDriverOn = {0};
    }
    // Reports one IN endpoint (0x81, bit 7 set) and one OUT endpoint (0x02) on the first
    // interface, which is the pair Open is expected to pick up.
    std::vector<libusb_endpoint_descriptor> firstInterfaceEndpoints() override {
        return {endpoint(0x81), endpoint(0x02)};
    }
    // Any endpoint other than 0x81, or a zero-size buffer, stalls. Otherwise it answers with the
    // single state byte, so two adapters built with different states show which one a handle
    // reached.
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (endpoint != 0x81 || capacity < 1) return fu::Reply::stall();
        data[0] = state;
        return fu::Reply::done(1);
    }
    // Keeps only the latest write, so a check after several writes sees just the last one.
    fu::Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) override {
        if (endpoint != 0x02) return fu::Reply::stall();
        written.assign(data, data + length);
        return fu::Reply::done(length);
    }
    uint8_t state;
    std::vector<uint8_t> written;
};

// Two adapters share vendor and product ids and differ only in state (0x22 and 0x33), so the index
// argument of FindDevice is what picks between them.
TEST(USBDevice, FindOpenAndMoveBytes) {
    zant::Harness h;
    fu::reset();
    auto first = fu::plug(std::make_shared<Adapter>(0x9026, 0x22));
    auto second = fu::plug(std::make_shared<Adapter>(0x9026, 0x33));
    {
        ZANT::USBDevice usb;
        // No plugged device has product 0x9021, so the search comes back empty before the real
        // lookup.
        EXPECT_EQ(usb.FindDevice(0x134A, 0x9021, 0), nullptr);
        ASSERT_NE(usb.FindDevice(0x134A, 0x9026, 0), nullptr);
        ASSERT_EQ(usb.Open(), 0);
        EXPECT_FALSE(fu::kernelDriverActive(*first, 0));
        EXPECT_EQ(fu::claimedInterfaces(*first), std::set<int>{0});
        unsigned char cmd = 0x23;
        EXPECT_EQ(usb.WriteBulk(&cmd, 1, 1000), 1);
        EXPECT_EQ(first->written, std::vector<uint8_t>{0x23});
        unsigned char in = 0;
        EXPECT_EQ(usb.ReadBulk(&in, 1, 1000), 1);
        EXPECT_EQ(in, 0x22);
        // The log keeps call order: the write to 0x02 comes first, then the read from 0x81, and
        // the 1000 ms timeout reaches the fake unchanged.
        auto log = fu::transfers();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].endpoint, 0x02);
        EXPECT_EQ(log[0].timeoutMs, 1000u);
        EXPECT_EQ(log[1].endpoint, 0x81);

        // A second object opens index 1 while the first still holds index 0. Index 1 answers 0x33,
        // the second adapter plugged, and index 2 is past the end.
        ZANT::USBDevice other;
        ASSERT_NE(other.FindDevice(0x134A, 0x9026, 1), nullptr);
        ASSERT_EQ(other.Open(), 0);
        EXPECT_EQ(other.ReadBulk(&in, 1, 1000), 1);
        EXPECT_EQ(in, 0x33);
        EXPECT_EQ(other.FindDevice(0x134A, 0x9026, 2), nullptr);

        // Pulling the device out from under an open handle must make both transfers come back
        // negative instead of aborting.
        fu::unplug(*first);
        EXPECT_LT(usb.WriteBulk(&cmd, 1, 1000), 0);
        EXPECT_LT(usb.ReadBulk(&in, 1, 1000), 0);
    }
    // Once both objects go out of scope, no handle or device reference may be left, and the fake
    // must have recorded no misuse.
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(fu::counters().liveDevices, 0);
    EXPECT_TRUE(fu::misuses().empty());
}

TEST(USBDevice, FailuresGiveNegativeResults) {
    zant::Harness h;
    fu::reset();
    ZANT::USBDevice none;
    EXPECT_EQ(none.FindDevice(0x134A, 0x9026, 0), nullptr);
    // Open with nothing found returns -1, and a later write still returns a negative value.
    EXPECT_EQ(none.Open(), -1);
    unsigned char b = 0;
    EXPECT_LT(none.WriteBulk(&b, 1, 100), 0);

    // The device is found by its ids, but the fake's open fails with an access error.
    struct Refusing : Adapter {
        Refusing() : Adapter(0x9026) {}
        int onOpen() override { return LIBUSB_ERROR_ACCESS; }
    };
    // Overrides no endpoints, so Open is left with whatever the base fake device reports and is
    // expected to fail.
    struct NoEndpoints : fu::Device {
        NoEndpoints() : Device(0x134A, 0x9021) {}
    };
    fu::plug(std::make_shared<Refusing>());
    fu::plug(std::make_shared<NoEndpoints>());
    ZANT::USBDevice refused, bare;
    ASSERT_NE(refused.FindDevice(0x134A, 0x9026, 0), nullptr);
    EXPECT_EQ(refused.Open(), -1);
    ASSERT_NE(bare.FindDevice(0x134A, 0x9021, 0), nullptr);
    EXPECT_EQ(bare.Open(), -1);
    // The failed open must put the libusb error name into the log, not just a number.
    bool named = false;
    for (auto& line : h.logLines()) named = named || line.find("LIBUSB_ERROR_ACCESS") != std::string::npos;
    EXPECT_TRUE(named);
}

}  // namespace
