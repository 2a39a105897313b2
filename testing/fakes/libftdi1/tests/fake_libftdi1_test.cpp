// The libftdi1 fake keeps the real library's documented behaviour: what code tested against it
// does here, it does on hardware.
#include "zanttest/fake_libftdi1.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <vector>

namespace ff = zanttest::fakeftdi;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A bridge that echoes each write back, in one transfer, after `delay` microseconds.
struct Echo : ff::Device {
    Echo(int product, std::string desc, std::string sn) : Device(0x0403, product) {
        description = std::move(desc);
        serial = std::move(sn);
    }
    void written(const ff::Write& w) override {
        writes.push_back(w);
        deliver(w.bytes, delay);
    }
    std::int64_t delay = 0;
    std::vector<ff::Write> writes;
};

// Virtual time for the fake, advanced only by its own waits.
struct FakeTime {
    std::int64_t now = 1000;
    FakeTime() {
        ff::setTimeSource({[this] { return now; }, [this](std::int64_t us) { now += us; }});
    }
    ~FakeTime() { ff::reset(); }
};

struct Ctx {
    ftdi_context c{};
    Ctx() { EXPECT_EQ(ftdi_init(&c), 0); }
    ~Ctx() { ftdi_deinit(&c); }
};

TEST(FakeFtdi, InitSetsTheRealDefaultsAndDeinitReleasesAnOpenDevice) {
    FakeTime t;
    auto cam = ff::plug(std::make_shared<Echo>(0xEB48, "Cam", "1234A"));
    {
        Ctx a;
        EXPECT_EQ(a.c.usb_read_timeout, 5000);
        EXPECT_EQ(a.c.usb_write_timeout, 5000);
        EXPECT_EQ(a.c.readbuffer_chunksize, 4096u);
        EXPECT_EQ(a.c.writebuffer_chunksize, 4096u);
        EXPECT_EQ(a.c.usb_dev, nullptr);
        ASSERT_EQ(ftdi_usb_open_desc(&a.c, 0x0403, 0xEB48, nullptr, "1234A"), 0);
        EXPECT_NE(a.c.usb_dev, nullptr);
        EXPECT_EQ(ftdi_set_interface(&a.c, INTERFACE_A), 0);   // the interface it has
        EXPECT_EQ(ftdi_set_interface(&a.c, INTERFACE_B), -3);  // no change while open
        EXPECT_EQ(ff::openDevices(), 1);
    }
    EXPECT_EQ(ff::openDevices(), 0);
    EXPECT_EQ(ff::liveContexts(), 0);
    Ctx b;
    EXPECT_EQ(ftdi_usb_open_desc(&b.c, 0x0403, 0xEB48, nullptr, nullptr), 0);
    EXPECT_TRUE(ff::misuses().empty());
}

TEST(FakeFtdi, SearchAndStringsFollowTheRealLibrary) {
    FakeTime t;
    auto a = ff::plug(std::make_shared<Echo>(0xEB48, "A long description text", "1234A"));
    auto other = ff::plug(std::make_shared<Echo>(0xEB49, "Other", "9"));
    auto b = ff::plug(std::make_shared<Echo>(0xEB48, "B", "77"));
    b->descriptionUnreadable = true;
    Ctx ctx;
    ftdi_device_list* list = nullptr;
    ASSERT_EQ(ftdi_usb_find_all(&ctx.c, &list, 0x0403, 0xEB48), 2);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);

    char m[256], d[8], s[32];
    ASSERT_EQ(ftdi_usb_get_strings(&ctx.c, list->dev, m, sizeof m, d, sizeof d, s, sizeof s), 0);
    EXPECT_STREQ(m, "FTDI");
    EXPECT_STREQ(d, "A long ");  // cut to the buffer less one byte
    EXPECT_STREQ(s, "1234A");

    std::strcpy(s, "untouched");
    EXPECT_EQ(ftdi_usb_get_strings(&ctx.c, list->next->dev, m, sizeof m, d, sizeof d, s, sizeof s), -8);
    EXPECT_STREQ(s, "untouched");  // the real library stops at the first failure

    ftdi_list_free(&list);
    EXPECT_EQ(list, nullptr);

    other->failing["ftdi_usb_find_all"] = -5;
    EXPECT_EQ(ftdi_usb_find_all(&ctx.c, &list, 0x0403, 0xEB48), -5);
    EXPECT_TRUE(ff::misuses().empty());
}

TEST(FakeFtdi, StringsOnAContextWithAnOpenDeviceComeFromItAndCloseIt) {
    FakeTime t;
    auto first = ff::plug(std::make_shared<Echo>(0xEB48, "First", "1111A"));
    auto open = ff::plug(std::make_shared<Echo>(0xEB48, "Open", "2222A"));
    Ctx ctx;
    ASSERT_EQ(ftdi_usb_open_desc(&ctx.c, 0x0403, 0xEB48, nullptr, "2222A"), 0);
    const Bytes sent{1, 2, 3};
    ASSERT_EQ(ftdi_write_data(&ctx.c, sent.data(), 3), 3);
    std::uint8_t buf[4] = {};
    ASSERT_EQ(ftdi_read_data(&ctx.c, buf, 1), 1);
    ASSERT_EQ(ctx.c.readbuffer_remaining, 2u);

    ftdi_device_list* list = nullptr;
    ASSERT_EQ(ftdi_usb_find_all(&ctx.c, &list, 0x0403, 0xEB48), 2);
    char m[64], d[64], s[64];
    ASSERT_EQ(ftdi_usb_get_strings(&ctx.c, list->dev, m, sizeof m, d, sizeof d, s, sizeof s), 0);
    EXPECT_STREQ(s, "2222A");  // the open device's, not the first one listed
    EXPECT_STREQ(d, "Open");
    EXPECT_EQ(ctx.c.usb_dev, nullptr);
    EXPECT_FALSE(ff::isOpen(*open));
    EXPECT_EQ(ctx.c.readbuffer_remaining, 2u);  // counted, out of reach
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 1), -666);
    EXPECT_EQ(ftdi_write_data(&ctx.c, sent.data(), 1), -666);

    // A second context opens each listed device for its strings and leaves others' open ones be.
    ASSERT_EQ(ftdi_usb_open_desc(&ctx.c, 0x0403, 0xEB48, nullptr, "2222A"), 0);
    EXPECT_EQ(ctx.c.readbuffer_remaining, 0u);  // an open clears the counters
    {
        Ctx scratch;
        ASSERT_EQ(ftdi_usb_get_strings(&scratch.c, list->dev, m, sizeof m, d, sizeof d, s, sizeof s), 0);
        EXPECT_STREQ(s, "1111A");
        ASSERT_EQ(ftdi_usb_get_strings(&scratch.c, list->next->dev, m, sizeof m, d, sizeof d, s, sizeof s),
                  0);
        EXPECT_STREQ(s, "2222A");
    }
    EXPECT_TRUE(ff::isOpen(*open));
    EXPECT_EQ(ftdi_write_data(&ctx.c, sent.data(), 1), 1);

    // A string that cannot be read through the open handle closes it all the same.
    open->serialUnreadable = true;
    EXPECT_EQ(ftdi_usb_get_strings(&ctx.c, list->dev, m, sizeof m, d, sizeof d, s, sizeof s), -9);
    EXPECT_FALSE(ff::isOpen(*open));
    ftdi_list_free(&list);
    EXPECT_TRUE(ff::misuses().empty());
    EXPECT_EQ(ff::liveContexts(), 1);
}

TEST(FakeFtdi, OpenComparesEachGivenStringExactlyAndRefusesAHeldDevice) {
    FakeTime t;
    auto cam = ff::plug(std::make_shared<Echo>(0xEB48, "TYX Camera A", "ab12"));
    Ctx a, b;
    struct Case {
        const char* desc;
        const char* serial;
        int expected;
    } cases[] = {
        {"TYX Camera", nullptr, -3},
        {nullptr, "AB12", -3},
        {nullptr, "ab1", -3},
        {"TYX Camera A", "ab12", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftdi_usb_open_desc(&a.c, 0x0403, 0xEB48, c.desc, c.serial), c.expected)
            << (c.desc ? c.desc : "-") << " / " << (c.serial ? c.serial : "-");
    EXPECT_EQ(ftdi_usb_open_desc(&b.c, 0x0403, 0xEB48, nullptr, "ab12"), -5);
    EXPECT_EQ(ftdi_usb_open_desc(&b.c, 0x0403, 0xEB49, nullptr, nullptr), -3);
    EXPECT_EQ(ftdi_usb_close(&a.c), 0);
    EXPECT_EQ(ftdi_usb_open_desc(&b.c, 0x0403, 0xEB48, nullptr, "ab12"), 0);
}

TEST(FakeFtdi, ReadHandsOutOneTransferAtATimeAndWaitsALatencyPeriodWhenEmpty) {
    FakeTime t;
    auto cam = ff::plug(std::make_shared<Echo>(0xEB48, "Cam", "1"));
    Ctx ctx;
    ASSERT_EQ(ftdi_usb_open_desc(&ctx.c, 0x0403, 0xEB48, nullptr, nullptr), 0);

    // Nothing waits: 0 after one latency period (16 ms by default, then as set).
    std::uint8_t buf[64];
    std::int64_t before = t.now;
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 4), 0);
    EXPECT_EQ(t.now - before, 16000);
    ASSERT_EQ(ftdi_set_latency_timer(&ctx.c, 2), 0);
    before = t.now;
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 4), 0);
    EXPECT_EQ(t.now - before, 2000);

    // Bytes of one transfer beyond the request stay in the library and show as remaining;
    // bytes still in the bridge do not.
    const Bytes sent{1, 2, 3, 4, 5};
    ASSERT_EQ(ftdi_write_data(&ctx.c, sent.data(), 5), 5);
    cam->deliver({9, 9}, 1000000);
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 2), 2);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(ctx.c.readbuffer_remaining, 3u);
    EXPECT_EQ(cam->pendingBytes(), 2u);
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 10), 3);  // the rest, then an empty transfer
    EXPECT_EQ(buf[2], 5);
    EXPECT_EQ(ctx.c.readbuffer_remaining, 0u);

    // A transfer that waits its latency period takes what arrived meanwhile.
    cam->discardPending();
    cam->deliver({7}, 1500);
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 1), 1);
    EXPECT_EQ(buf[0], 7);

    // Purge drops what has arrived, in the bridge and in the library.
    cam->deliver({1, 2, 3});
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 1), 1);
    EXPECT_EQ(ctx.c.readbuffer_remaining, 2u);
    EXPECT_EQ(ftdi_tcioflush(&ctx.c), 0);
    EXPECT_EQ(ctx.c.readbuffer_remaining, 0u);
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 1), 0);

    // The write saw the context's time-outs.
    ctx.c.usb_read_timeout = 1234;
    ASSERT_EQ(ftdi_write_data(&ctx.c, sent.data(), 1), 1);
    EXPECT_EQ(cam->writes.back().readTimeoutMs, 1234);
    EXPECT_EQ(cam->writes.back().writeTimeoutMs, 5000);
}

TEST(FakeFtdi, ConfigurationCallsAreRecordedAndChunkSizesFollowTheRealLimits) {
    FakeTime t;
    auto cam = ff::plug(std::make_shared<Echo>(0xEB49, "Cam", "1"));
    Ctx ctx;
    ASSERT_EQ(ftdi_set_interface(&ctx.c, INTERFACE_A), 0);
    ASSERT_EQ(ftdi_usb_open_desc(&ctx.c, 0x0403, 0xEB49, nullptr, nullptr), 0);
    EXPECT_EQ(ftdi_set_bitmode(&ctx.c, 0xFF, BITMODE_SYNCFF), 0);
    EXPECT_EQ(ctx.c.bitbang_enabled, 1);
    EXPECT_EQ(ftdi_setflowctrl(&ctx.c, SIO_RTS_CTS_HS), 0);
    EXPECT_EQ(ftdi_read_data_set_chunksize(&ctx.c, 65536), 0);
    EXPECT_EQ(ctx.c.readbuffer_chunksize, 16384u);
    EXPECT_EQ(ftdi_write_data_set_chunksize(&ctx.c, 65536), 0);
    EXPECT_EQ(ctx.c.writebuffer_chunksize, 65536u);
    EXPECT_EQ(ftdi_set_latency_timer(&ctx.c, 0), -1);

    std::vector<std::string> names;
    for (const auto& c : cam->calls()) names.push_back(c.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"ftdi_usb_open_desc", "ftdi_set_bitmode", "ftdi_setflowctrl",
                                        "ftdi_read_data_set_chunksize", "ftdi_write_data_set_chunksize"}));
    EXPECT_EQ(cam->calls("ftdi_set_bitmode")[0].args, (std::vector<int>{0xFF, 0x40}));
    EXPECT_EQ(cam->calls("ftdi_usb_open_desc")[0].args[2], INTERFACE_A);
}

TEST(FakeFtdi, InjectedFailuresUnplugAndNoDeviceGiveTheRealCodes) {
    FakeTime t;
    auto cam = ff::plug(std::make_shared<Echo>(0xEB48, "Cam", "1"));
    Ctx ctx;
    std::uint8_t buf[4] = {};
    // No device open: the real "USB device unavailable" codes.
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 1), -666);
    EXPECT_EQ(ftdi_write_data(&ctx.c, buf, 1), -666);
    EXPECT_EQ(ftdi_set_latency_timer(&ctx.c, 16), -3);
    EXPECT_EQ(ftdi_tcioflush(&ctx.c), -3);
    EXPECT_EQ(ftdi_usb_reset(&ctx.c), -2);
    EXPECT_EQ(ftdi_usb_close(&ctx.c), 0);

    ASSERT_EQ(ftdi_usb_open_desc(&ctx.c, 0x0403, 0xEB48, nullptr, nullptr), 0);
    cam->failing["ftdi_set_latency_timer"] = -2;
    EXPECT_EQ(ftdi_set_latency_timer(&ctx.c, 16), -2);
    cam->failing.clear();

    ff::unplug(*cam);
    EXPECT_EQ(ftdi_read_data(&ctx.c, buf, 1), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(ftdi_write_data(&ctx.c, buf, 1), -1);
    EXPECT_EQ(ftdi_set_latency_timer(&ctx.c, 16), -2);
    EXPECT_EQ(ftdi_usb_close(&ctx.c), -1);  // closed anyway
    EXPECT_FALSE(ff::isOpen(*cam));
    ftdi_device_list* list = nullptr;
    EXPECT_EQ(ftdi_usb_find_all(&ctx.c, &list, 0x0403, 0xEB48), 0);
    EXPECT_TRUE(ff::misuses().empty());
}

}  // namespace
