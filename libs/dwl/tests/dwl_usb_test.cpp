// The USB side of the platform layer on the libusb fake: names, listing, connection checks,
// and bulk transfers with their errors.
#include "dwl_test_support.h"
#include "dwlusb.h"

namespace dwltest {
namespace {

class DwlUsb : public DwlTest {
protected:
    // The listing of a domain, as "name;model" strings.
    std::vector<std::string> list(dwldomain_t domain) {
        char** names = nullptr;
        EXPECT_EQ(DWLList(domain, &names), 0);
        std::vector<std::string> out;
        // The list ends at a null entry; a null list gives an empty result.
        for (char** p = names; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
        EXPECT_EQ(DWLFreeList(names), 0);
        return out;
    }
    dwldev_t open(const std::string& name, dwldomain_t domain = 0x102) {
        dwldev_t dev = -1;
        EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(name.c_str()), domain), 0) << name;
        return dev;
    }
};

TEST_F(DwlUsb, NamesByPortPathOrSerial) {
    const std::string serial = uniqueName("SN");
    // Each port becomes two hex digits after "DWL-", so ports {1, 10} name "DWL-010A"; the model
    // after the semicolon is the camera's reply to command 0x0001.
    fu::plug(firstGeneration(0x0150, 2, serial, {1, 10}));
    EXPECT_EQ(list(0x102), std::vector<std::string>{"DWL-010A;KAF-0400 camera"});
    // Domain 0x8102 names the same camera by its serial string instead of its ports.
    EXPECT_EQ(list(0x8102), std::vector<std::string>{serial + ";KAF-0400 camera"});
    // Names match without regard to case.
    dwldev_t dev = open("dwl-010a");
    EXPECT_EQ(DWLClose(dev), 0);
}

TEST_F(DwlUsb, ListsEachTypeByProduct) {
    fu::plug(
        std::make_shared<DwlDevice>(dwl::PID_FILTERWHEEL_LISTED, std::vector<uint8_t>{2}, "", "Wheel 11"));
    fu::plug(std::make_shared<DwlDevice>(dwl::PID_FILTERWHEEL_LISTED, std::vector<uint8_t>{3}));
    fu::plug(std::make_shared<DwlDevice>(dwl::PID_FOCUSER, std::vector<uint8_t>{4}, "", "Focuser"));
    auto foreign = std::make_shared<DwlDevice>(dwl::PID_CAMERA_GEN1, std::vector<uint8_t>{5});
    foreign->descriptor.idVendor = 0x1234;
    fu::plug(foreign);
    // A wheel without a product string is listed as "Model unavailable", and the device of another
    // vendor is left out even though its product is a camera's.
    EXPECT_EQ(list(0x202), (std::vector<std::string>{"DWL-02;Wheel 11", "DWL-03;Model unavailable"}));
    // The focuser opens and is refused by its module, which is not served yet.
    EXPECT_EQ(list(0x302), std::vector<std::string>{"DWL-04;Focuser"});
    EXPECT_EQ(list(0x102), std::vector<std::string>{});
    dwldev_t dev = -1;
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>("DWL-02"), 0x202), -ENODEV);
    // A refused open leaves no record in the slot it reported.
    EXPECT_EQ(devices[dev], nullptr);
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>("DWL-04"), 0x302), -ENODEV);
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>("DWL-05"), 0x102), -ENODEV);  // foreign vendor
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>("DWL-04"), 0x102), -ENODEV);  // not a camera
    // A parallel domain is refused before the list pointer is used.
    EXPECT_EQ(DWLList(0x101, nullptr), -EINVAL);
}

TEST_F(DwlUsb, ListingClosesOnlyWhatItOpened) {
    std::vector<std::string> names;
    for (int i = 0; i < 32; ++i) {
        names.push_back(uniqueName("L" + std::to_string(i) + "x"));
        fu::plug(firstGeneration(0x0150, 2, names.back(), {3, static_cast<uint8_t>(i + 1)}));
    }
    const dwldev_t first = open(names[0]);
    auto listed = list(0x102);
    ASSERT_EQ(listed.size(), 32u);
    // The camera the caller holds open is not queried again; its model comes from the USB product
    // string, while the others answer command 0x0001.
    EXPECT_EQ(listed[0], "DWL-0301;Dwl camera");  // open by the caller: its product string
    EXPECT_EQ(listed[1], "DWL-0302;KAF-0400 camera");
    EXPECT_NE(devices[first], nullptr);
    // One handle is left open after the listing: the caller's own, so the listing closed every
    // handle it opened.
    EXPECT_EQ(fu::counters().openHandles, 1);

    for (int i = 1; i < 32; ++i) open(names[static_cast<std::size_t>(i)]);
    // With all 32 cameras open the listing opens none of them and takes every model from the
    // product string.
    listed = list(0x102);  // no slot left: every model from the product string
    ASSERT_EQ(listed.size(), 32u);
    EXPECT_EQ(listed[31], "DWL-0320;Dwl camera");
    for (int i = 0; i < 32; ++i) EXPECT_NE(devices[i], nullptr) << i;
    EXPECT_EQ(fu::counters().openHandles, 32);
}

TEST_F(DwlUsb, ConnectionDetachesKernelDriverAndRefusesUnclaimable) {
    const std::string name = uniqueName("K");
    auto cam = firstGeneration(0x0150, 2, name);
    // Interface 0 starts bound to a kernel driver; the open must detach it before it can claim the
    // interface.
    cam->kernelDriverOn = {0};
    fu::plug(cam);
    const dwldev_t dev = open(name);
    EXPECT_FALSE(fu::kernelDriverActive(*cam, 0));
    EXPECT_EQ(fu::claimedInterfaces(*cam), std::set<int>{0});

    // A second connection to the same device cannot claim it.
    dwldev_t second = -1;
    EXPECT_EQ(DWLOpen(&second, const_cast<char*>(name.c_str()), 0x102), -ENODEV);
    EXPECT_EQ(devices[second], nullptr);
    EXPECT_EQ(DWLClose(dev), 0);
    EXPECT_EQ(fu::claimedInterfaces(*cam), std::set<int>{});

    struct Refusing : CameraModel {
        using CameraModel::CameraModel;
        // Every claim is refused with LIBUSB_ERROR_ACCESS, which the open answers with -ENODEV.
        int onClaim(int) override { return LIBUSB_ERROR_ACCESS; }
    };
    const std::string other = uniqueName("R");
    fu::plug(std::make_shared<Refusing>(dwl::PID_CAMERA_GEN1, 0x0150, std::vector<uint8_t>{9}, other));
    EXPECT_EQ(DWLOpen(&second, const_cast<char*>(other.c_str()), 0x102), -ENODEV);
    EXPECT_EQ(DWLOpen(&second, const_cast<char*>("DWL-7F"), 0x102), -ENODEV);  // nothing there
    const auto c = fu::counters();
    // The failed opens still end every libusb context they began.
    EXPECT_EQ(c.defaultInits, c.defaultExits);
    EXPECT_EQ(c.liveContexts, 0);
}

// Raw bulk transfers on an open camera, with the device's answers mapped to error numbers.
struct Pipe : DwlDevice {
    // Reads are filled with 0x5A: scripted replies come first, then whole-capacity reads.
    Pipe() : DwlDevice(dwl::PID_CAMERA_GEN1, {6}, uniqueName("P")) {}
    fu::Reply bulkIn(uint8_t, uint8_t* data, std::size_t capacity) override {
        if (!scripted.empty()) {
            fu::Reply r = scripted.front();
            scripted.pop_front();
            std::memset(data, 0x5A, std::min(capacity, r.length));
            return r;
        }
        std::memset(data, 0x5A, capacity);
        return fu::Reply::done(capacity);
    }
    std::deque<fu::Reply> scripted;
};

TEST_F(DwlUsb, BulkTransfersMapErrorsAndReportTheCount) {
    auto pipe = std::make_shared<Pipe>();
    fu::plug(pipe);
    // The camera open would fail on this device; connect a record without identification.
    const dwldev_t dev = 0;
    devices[dev] = static_cast<dwl_device_record*>(xcalloc(1, sizeof(dwl_device_record)));
    char* name = const_cast<char*>(pipe->strings[2].c_str());
    ASSERT_EQ(unix_dwl_connect(dev, name, 0x102), 0);
    // An io_timeout of 0 still gives each transfer 5000 ms, as the log checks below.
    devices[dev]->io_timeout = 0;  // transfer time-outs never go below 5 s

    std::vector<uint8_t> buf(150000);
    long length = 150000;
    EXPECT_EQ(DWLUsbBulkIO(dev, 0x82, buf.data(), &length), 0);
    EXPECT_EQ(length, 150000);
    const auto log = fu::transfers();
    // 150000 bytes split into 65536 + 65536 + 18928, so three transfers.
    ASSERT_EQ(log.size(), 3u);  // chunks of at most 65536
    EXPECT_EQ(log[0].requested, 65536u);
    EXPECT_EQ(log[2].requested, 150000u - 2 * 65536u);
    EXPECT_EQ(log[0].timeoutMs, 5000u);

    const struct {
        fu::Reply reply;
        long result;
        long count;
    } cases[] = {
        {fu::Reply::done(1000), 0, 1000},  // a short answer is the whole answer
        {fu::Reply::timeoutNow(300), -ETIMEDOUT, 300},
        {fu::Reply::stall(), -EPIPE, 0},
        {fu::Reply::fail(LIBUSB_ERROR_OVERFLOW, 64), -EOVERFLOW, 64},
        {fu::Reply::fail(LIBUSB_ERROR_IO), -EIO, 0},
    };
    for (const auto& c : cases) {
        pipe->scripted = {c.reply};
        length = 4096;
        EXPECT_EQ(DWLUsbBulkIO(dev, 0x82, buf.data(), &length), c.result) << c.result;
        EXPECT_EQ(length, c.count) << c.result;
    }
    pipe->scripted = {fu::Reply::done(65536), fu::Reply::timeoutNow(10)};
    length = 100000;
    EXPECT_EQ(DWLUsbBulkIO(dev, 0x82, buf.data(), &length), -ETIMEDOUT);
    // The first chunk brings 65536 bytes and the second times out after 10, so the reported count
    // is 65546: bytes received before the error are kept.
    EXPECT_EQ(length, 65546);

    fu::unplug(*pipe);
    length = 16;
    // Once the device is unplugged, the transfer fails with -ENODEV and a count of 0.
    EXPECT_EQ(DWLUsbBulkIO(dev, 0x82, buf.data(), &length), -ENODEV);
    EXPECT_EQ(length, 0);
    // Disconnect and devfree undo the connect and xcalloc above, in reverse order, so the
    // fixture's checks find nothing left open or held.
    EXPECT_EQ(unix_dwl_disconnect(dev), 0);
    dwl::devfree(dev);
}

}  // namespace
}  // namespace dwltest
