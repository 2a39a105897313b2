// The hidapi fake keeps the real library's documented behaviour: enumeration, open by path,
// feature reports with their ids, input reports with time-outs, and failure after an unplug.
#include "zanttest/fake_hidapi.h"
#include "zanttest/wait.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fh = zanttest::fakehid;

namespace {

// Stores each feature report by its id and hands it back on a get; counts writes.
class EchoModel : public fh::DeviceModel {
public:
    // The first byte is taken as the report id, and the whole buffer, id included, is stored under
    // it. A second send with the same id replaces the first. The call returns the full length, as
    // hidapi does on success.
    int sendFeatureReport(const unsigned char* data, std::size_t length) override {
        reports[data[0]] = std::vector<unsigned char>(data, data + length);
        ++sends;
        return static_cast<int>(length);
    }
    // The caller puts the wanted id in data[0]. An id that was never sent gives -1. Otherwise
    // min(length, stored size) bytes are copied, so a 17-byte buffer asking for a stored 16-byte
    // report gets 16.
    int getFeatureReport(unsigned char* data, std::size_t length) override {
        auto it = reports.find(data[0]);
        if (it == reports.end()) return -1;
        std::size_t n = std::min(length, it->second.size());
        std::copy_n(it->second.begin(), n, data);
        return static_cast<int>(n);
    }
    // Only counts the call; the bytes are dropped and the full length is reported as written.
    int write(const unsigned char*, std::size_t length) override {
        ++writes;
        return static_cast<int>(length);
    }
    std::map<unsigned char, std::vector<unsigned char>> reports;
    // Atomic so the tests can read these counts after other threads have sent through the fake.
    std::atomic<int> sends{0};
    std::atomic<int> writes{0};
};

// The serial is "SN-" followed by the path widened char by char, so "/dev/hidraw3" gives
// L"SN-/dev/hidraw3", which the enumeration test checks.
fh::DeviceInfo info(const std::string& path, unsigned short vid, unsigned short pid) {
    fh::DeviceInfo i;
    i.path = path;
    i.vendorId = vid;
    i.productId = pid;
    i.serialNumber = L"SN-" + std::wstring(path.begin(), path.end());
    i.manufacturer = L"Maker";
    i.product = L"Gadget";
    i.releaseNumber = 0x0102;
    return i;
}

// Passing nullptr reads the library-wide error text, which failed enumerations and opens set; a
// handle reads that device's own text.
std::wstring lastError(hid_device* dev) { return hid_error(dev); }

class FakeHidapi : public ::testing::Test {
protected:
    // Resets first so devices, handles and counts from another test don't leak in. The three
    // devices make each filter give a different set: hidraw3 matches both ids, hidraw4 only the
    // vendor and hidraw5 only the product. Only hidraw3's model is kept, so its send count can be
    // checked.
    void SetUp() override {
        fh::reset();
        model = std::make_shared<EchoModel>();
        fh::addDevice(info("/dev/hidraw3", 0x03C3, 0x1F10), model);
        fh::addDevice(info("/dev/hidraw4", 0x03C3, 0x1F01), std::make_shared<EchoModel>());
        fh::addDevice(info("/dev/hidraw5", 0x1234, 0x1F10), std::make_shared<EchoModel>());
    }
    void TearDown() override { fh::reset(); }
    std::shared_ptr<EchoModel> model;
};

// Walks the next chain without freeing it; a nullptr list gives an empty vector.
std::vector<std::string> paths(hid_device_info* list) {
    std::vector<std::string> out;
    for (auto* e = list; e != nullptr; e = e->next) out.push_back(e->path);
    return out;
}

}  // namespace

// A zero vendor or product id acts as a wildcard, so the four cases cover one, two, two and all
// three devices in plug order.
TEST_F(FakeHidapi, EnumerateFiltersByVendorAndProductAndCarriesStrings) {
    struct Case {
        unsigned short vid, pid;
        std::vector<std::string> expected;
    } cases[] = {
        {0x03C3, 0x1F10, {"/dev/hidraw3"}},
        {0x03C3, 0, {"/dev/hidraw3", "/dev/hidraw4"}},
        {0, 0x1F10, {"/dev/hidraw3", "/dev/hidraw5"}},
        {0, 0, {"/dev/hidraw3", "/dev/hidraw4", "/dev/hidraw5"}},
    };
    for (const auto& c : cases) {
        hid_device_info* list = hid_enumerate(c.vid, c.pid);
        EXPECT_EQ(paths(list), c.expected) << c.vid << ":" << c.pid;
        hid_free_enumeration(list);
    }
    hid_device_info* list = hid_enumerate(0x03C3, 0x1F10);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->vendor_id, 0x03C3);
    EXPECT_EQ(list->product_id, 0x1F10);
    EXPECT_EQ(std::wstring(list->serial_number), L"SN-/dev/hidraw3");
    EXPECT_EQ(std::wstring(list->manufacturer_string), L"Maker");
    EXPECT_EQ(std::wstring(list->product_string), L"Gadget");
    EXPECT_EQ(list->release_number, 0x0102);
    hid_free_enumeration(list);

    // No match gives a nullptr list and sets the global error; freeing a nullptr list must be
    // accepted.
    EXPECT_EQ(hid_enumerate(0x03C3, 0x7777), nullptr);
    EXPECT_NE(lastError(nullptr), L"Success");
    hid_free_enumeration(nullptr);
}

TEST_F(FakeHidapi, OpenByPathAndFeatureReportRoundTripsWithItsId) {
    ASSERT_EQ(hid_init(), 0);
    hid_device* dev = hid_open_path("/dev/hidraw3");
    ASSERT_NE(dev, nullptr);
    // 16 bytes with report id 3 first and the rest zero-filled; the read-back buffer is 17 bytes,
    // but the model returns only the 16 that were stored.
    const unsigned char out[16] = {3, 0x7E, 0x5A, 2, 3, 0xFF};
    EXPECT_EQ(hid_send_feature_report(dev, out, sizeof out), 16);
    unsigned char in[17] = {3};
    EXPECT_EQ(hid_get_feature_report(dev, in, sizeof in), 16);
    EXPECT_EQ(std::vector<unsigned char>(in, in + 16), std::vector<unsigned char>(out, out + 16));
    // Id 1 was never sent, so the model's lookup fails and the fake turns that into -1 with an
    // error text on the handle.
    unsigned char other[17] = {1};
    EXPECT_EQ(hid_get_feature_report(dev, other, sizeof other), -1);  // no report 1 stored
    EXPECT_NE(lastError(dev), L"Success");
    // A later successful call sets the handle's error back to "Success".
    EXPECT_EQ(hid_get_feature_report(dev, in, sizeof in), 16);
    EXPECT_EQ(lastError(dev), L"Success");

    wchar_t text[8];
    EXPECT_EQ(hid_get_product_string(dev, text, 8), 0);
    EXPECT_EQ(std::wstring(text), L"Gadget");
    // A length of 4 leaves room for 3 characters plus the terminator, so L"SN-" is what remains.
    EXPECT_EQ(hid_get_serial_number_string(dev, text, 4), 0);  // cut to the buffer
    EXPECT_EQ(std::wstring(text), L"SN-");

    EXPECT_EQ(fh::openHandles(), 1);
    hid_close(dev);
    hid_close(nullptr);
    EXPECT_EQ(fh::openHandles(), 0);
    EXPECT_EQ(hid_exit(), 0);
    // getFeature is 3 because the failed lookup of id 1 counts too; the hid_close(nullptr) is not
    // counted as a close.
    auto c = fh::calls();
    EXPECT_EQ(c.init, 1);
    EXPECT_EQ(c.exit, 1);
    EXPECT_EQ(c.open, 1);
    EXPECT_EQ(c.close, 1);
    EXPECT_EQ(c.sendFeature, 1);
    EXPECT_EQ(c.getFeature, 3);

    // A nullptr serial opens the first device with these ids; a serial that matches no device
    // gives nullptr.
    hid_device* byId = hid_open(0x03C3, 0x1F01, nullptr);
    ASSERT_NE(byId, nullptr);
    hid_close(byId);
    EXPECT_EQ(hid_open(0x03C3, 0x1F01, L"wrong"), nullptr);
}

// Without a handle, open failures can only be reported through the global error, which names the
// missing path. A successful open resets it to "Success".
TEST_F(FakeHidapi, OpenFailuresGiveNullAndAGlobalErrorText) {
    EXPECT_EQ(hid_open_path("/dev/hidraw9"), nullptr);
    EXPECT_NE(lastError(nullptr).find(L"/dev/hidraw9"), std::wstring::npos);
    EXPECT_EQ(hid_open_path(nullptr), nullptr);
    fh::failOpen("/dev/hidraw3", true);
    EXPECT_EQ(hid_open_path("/dev/hidraw3"), nullptr);
    EXPECT_NE(lastError(nullptr).find(L"Permission denied"), std::wstring::npos);
    fh::failOpen("/dev/hidraw3", false);
    hid_device* dev = hid_open_path("/dev/hidraw3");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(lastError(nullptr), L"Success");
    hid_close(dev);
}

TEST_F(FakeHidapi, RemovedDeviceFailsEveryCallWithAnErrorText) {
    hid_device* dev = hid_open_path("/dev/hidraw3");
    ASSERT_NE(dev, nullptr);
    // The first removal succeeds; removing the same path again reports false.
    ASSERT_TRUE(fh::removeDevice("/dev/hidraw3"));
    EXPECT_FALSE(fh::removeDevice("/dev/hidraw3"));

    unsigned char buf[17] = {3};
    EXPECT_EQ(hid_send_feature_report(dev, buf, 16), -1);
    EXPECT_NE(lastError(dev).find(L"No such device"), std::wstring::npos);
    EXPECT_EQ(hid_get_feature_report(dev, buf, 17), -1);
    EXPECT_EQ(hid_write(dev, buf, 16), -1);
    EXPECT_EQ(hid_read_timeout(dev, buf, 17, 0), -1);
    EXPECT_NE(lastError(dev), L"Success");
    // Every call on the dead handle fails before it reaches the model, so nothing was stored.
    EXPECT_EQ(model->sends, 0);

    EXPECT_EQ(paths(hid_enumerate(0x03C3, 0x1F10)), std::vector<std::string>{});
    EXPECT_EQ(hid_open_path("/dev/hidraw3"), nullptr);
    hid_close(dev);  // closing a dead handle is fine

    // Plugged in again on the same path: a new device, the old handle stays dead.
    hid_device* stale = hid_open_path("/dev/hidraw4");
    ASSERT_NE(stale, nullptr);
    // Adding a device on a path that is already open makes a new device there; the handle opened
    // before it keeps failing.
    fh::addDevice(info("/dev/hidraw4", 0x03C3, 0x1F01), std::make_shared<EchoModel>());
    EXPECT_EQ(hid_send_feature_report(stale, buf, 16), -1);
    hid_device* fresh = hid_open_path("/dev/hidraw4");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(hid_send_feature_report(fresh, buf, 16), 16);
    hid_close(fresh);
    hid_close(stale);
}

TEST_F(FakeHidapi, InputReportsAndReadTimeouts) {
    hid_device* dev = hid_open_path("/dev/hidraw3");
    ASSERT_NE(dev, nullptr);
    unsigned char buf[4] = {};
    // With no input queued, a 20 ms time-out returns 0; once nonblocking is set, hid_read also
    // returns 0 straight away.
    EXPECT_EQ(hid_read_timeout(dev, buf, sizeof buf, 20), 0);  // silent device: time-out
    ASSERT_EQ(hid_set_nonblocking(dev, 1), 0);
    EXPECT_EQ(hid_read(dev, buf, sizeof buf), 0);

    fh::pushInput("/dev/hidraw3", {0, 1, 2, 3, 4, 5});
    // A six-byte report read into a four-byte buffer gives the first four bytes, 0 to 3.
    EXPECT_EQ(hid_read(dev, buf, sizeof buf), 4);  // cut to the caller's buffer
    EXPECT_EQ(buf[3], 3);

    ASSERT_EQ(hid_set_nonblocking(dev, 0), 0);
    // Starts at 1 so that only a failing return makes it -1.
    std::atomic<int> result{1};
    std::thread reader([&] {
        unsigned char b[4];
        result = hid_read(dev, b, sizeof b);
    });
    // Four reads come before the unplug: the timed read, two nonblocking ones and the reader
    // thread's. Waiting for the count to reach 4 makes sure the reader is already blocked when the
    // device goes.
    EXPECT_TRUE(zanttest::waitUntil([] { return fh::calls().read == 4; }));
    fh::removeDevice("/dev/hidraw3");  // an unplug wakes a blocked read
    reader.join();
    EXPECT_EQ(result, -1);

    hid_device* other = hid_open_path("/dev/hidraw4");
    ASSERT_NE(other, nullptr);
    const unsigned char out[3] = {0, 9, 9};
    EXPECT_EQ(hid_write(other, out, sizeof out), 3);
    hid_close(other);
    hid_close(dev);
}

TEST_F(FakeHidapi, InjectedFailuresReturnTheGivenCodeForTheGivenCount) {
    hid_device* dev = hid_open_path("/dev/hidraw3");
    ASSERT_NE(dev, nullptr);
    unsigned char buf[17] = {3};
    // Code -2 for the next 2 sends: both fail without reaching the model, and the third goes
    // through, so the model has seen one send.
    fh::failNext("/dev/hidraw3", fh::Op::SendFeature, -2, 2);
    EXPECT_EQ(hid_send_feature_report(dev, buf, 16), -2);
    EXPECT_NE(lastError(dev), L"Success");
    EXPECT_EQ(hid_send_feature_report(dev, buf, 16), -2);
    EXPECT_EQ(hid_send_feature_report(dev, buf, 16), 16);
    EXPECT_EQ(model->sends, 1);

    // A count of -1 keeps failing for every call tried here; code 0 with count 0 ends it, and
    // report 3, stored by the send that went through, comes back as 16 bytes.
    fh::failNext("/dev/hidraw3", fh::Op::GetFeature, -1, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hid_get_feature_report(dev, buf, 17), -1);
    fh::failNext("/dev/hidraw3", fh::Op::GetFeature, 0, 0);
    EXPECT_EQ(hid_get_feature_report(dev, buf, 17), 16);
    hid_close(dev);
}

TEST_F(FakeHidapi, HeldSendWaitsUntilReleasedOrUnplugged) {
    hid_device* dev = hid_open_path("/dev/hidraw3");
    ASSERT_NE(dev, nullptr);
    // The send blocks inside the fake, and heldSends counts it. Gets are not held and return -1
    // because no report has reached the model yet.
    fh::holdSends("/dev/hidraw3");
    std::atomic<int> result{0};
    std::thread sender([&] {
        const unsigned char out[16] = {3};
        result = hid_send_feature_report(dev, out, sizeof out);
    });
    ASSERT_TRUE(zanttest::waitUntil([] { return fh::heldSends("/dev/hidraw3") == 1; }));
    EXPECT_EQ(model->sends, 0);
    unsigned char in[17] = {3};
    EXPECT_EQ(hid_get_feature_report(dev, in, sizeof in), -1);  // gets are not held
    fh::releaseSends("/dev/hidraw3");
    sender.join();
    EXPECT_EQ(result, 16);
    EXPECT_EQ(model->sends, 1);

    fh::holdSends("/dev/hidraw3");
    std::thread second([&] {
        const unsigned char out[16] = {3};
        result = hid_send_feature_report(dev, out, sizeof out);
    });
    ASSERT_TRUE(zanttest::waitUntil([] { return fh::heldSends("/dev/hidraw3") == 1; }));
    // Unplugging wakes the held send, which then fails with -1.
    fh::removeDevice("/dev/hidraw3");
    second.join();
    EXPECT_EQ(result, -1);
    hid_close(dev);
}

TEST_F(FakeHidapi, ConcurrentCallersAndPlugEventsAreSafe) {
    constexpr int kThreads = 4;
    constexpr int kSends = 200;
    std::vector<std::thread> threads;
    // Each thread opens hidraw3, sends 200 reports and enumerates between sends. All 4 × 200 = 800
    // sends must reach the one model, and every handle must be closed by the end.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            hid_device* dev = hid_open_path("/dev/hidraw3");
            if (dev == nullptr) return;
            for (int i = 0; i < kSends; ++i) {
                const unsigned char out[16] = {3, static_cast<unsigned char>(i)};
                (void)hid_send_feature_report(dev, out, sizeof out);
                hid_free_enumeration(hid_enumerate(0, 0));
            }
            hid_close(dev);
        });
    }
    // Plugs and removes hidraw7 50 times while the other threads enumerate. It has no model and is
    // never opened.
    threads.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
            fh::addDevice(info("/dev/hidraw7", 1, 2), nullptr);
            fh::removeDevice("/dev/hidraw7");
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(model->sends, kThreads * kSends);
    EXPECT_EQ(fh::openHandles(), 0);
    // After reset the call counts start again from zero.
    fh::reset();
    EXPECT_EQ(fh::calls().sendFeature, 0);
}
