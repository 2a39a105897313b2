// The USB object layer on the fake libusb: list order, pipes, result codes, configuration and claims.
#include "iokit/IOUSB.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zanttest/fake_libusb.h"

namespace fu = zanttest::fakeusb;
using namespace iokit;

namespace {

// Every model shares this vendor, so the tests tell devices apart by product and bus address.
constexpr uint16_t VENDOR = 0x1234;

// A device with three endpoints: bulk OUT 0x01, bulk IN 0x81, and interrupt IN 0x83 with a 16-byte
// max packet and interval 8.
struct Model : fu::Device {
    explicit Model(uint16_t product, uint8_t deviceAddress = 1) : Device(VENDOR, product) {
        address = deviceAddress;
    }
    std::vector<libusb_endpoint_descriptor> firstInterfaceEndpoints() override {
        return {endpoint(0x01), endpoint(0x81), endpoint(0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16, 8)};
    }
    // Only 0x81 answers, with up to 5 bytes of 0x5A; when `silent`, it times out after moving 3
    // bytes.
    fu::Reply bulkIn(uint8_t ep, uint8_t* data, std::size_t capacity) override {
        if (ep != 0x81) return fu::Reply::stall();
        if (silent) return fu::Reply::timeoutNow(3);
        const std::size_t n = std::min<std::size_t>(capacity, 5);
        std::memset(data, 0x5A, n);
        return fu::Reply::done(n);
    }
    fu::Reply bulkOut(uint8_t ep, const uint8_t*, std::size_t length) override {
        return ep == 0x01 ? fu::Reply::done(length) : fu::Reply::stall();
    }
    // Counts only the set-configuration requests that reach the device, so skipped ones can be
    // told apart.
    int onSetConfiguration(int) override {
        ++setConfigurations;
        return LIBUSB_SUCCESS;
    }
    bool silent = false;
    int setConfigurations = 0;
};

class IOUSBTest : public ::testing::Test {
protected:
    // Each test starts from a cleared fake; at the end the fake must have recorded no misuse of
    // libusb.
    void SetUp() override { fu::reset(); }
    void TearDown() override { EXPECT_EQ(fu::misuses(), std::vector<std::string>{}); }

    // The port goes out of scope here, but the returned device keeps the session alive. Returns
    // null when no device matches.
    std::unique_ptr<USBDevice> openFirst(uint16_t product) {
        IOPort port;
        EXPECT_EQ(IOMasterPort(port), IO_RETURN_SUCCESS);
        std::vector<USBService> list;
        EXPECT_EQ(MatchingDevices(port, VENDOR, product, list), IO_RETURN_SUCCESS);
        if (list.empty()) return nullptr;
        auto device = std::make_unique<USBDevice>(std::move(list[0]));
        EXPECT_EQ(device->USBDeviceOpen(), IO_RETURN_SUCCESS);
        return device;
    }
};

}  // namespace

TEST(ResultCodes, TimeoutHasItsOwnCodeAndOtherErrorsTheirMagnitude) {
    const struct {
        int libusb;
        IOReturn expected;
    } cases[] = {
        {LIBUSB_SUCCESS, 0},
        {17, 0},
        {LIBUSB_ERROR_TIMEOUT, 0xE00002EB},
        {LIBUSB_ERROR_PIPE, 0xE0000009},
        {LIBUSB_ERROR_NO_DEVICE, 0xE0000004},
        {LIBUSB_ERROR_BUSY, 0xE0000006},
        {LIBUSB_ERROR_OTHER, 0xE0000063},
    };
    // 17 stands for a byte count and must map to success like LIBUSB_SUCCESS.
    for (const auto& c : cases) EXPECT_EQ(ResultFromLibusb(c.libusb), c.expected) << c.libusb;
}

TEST_F(IOUSBTest, ListsOneProductInBusOrderAndSharesOneSession) {
    // Two of the three devices share product 0x0002; at addresses 5 and 7 they come first and
    // second in the list.
    auto a = fu::plug(std::make_shared<Model>(0x0002, 5));
    fu::plug(std::make_shared<Model>(0x0001, 6));
    auto c = fu::plug(std::make_shared<Model>(0x0002, 7));
    {
        IOPort port;
        ASSERT_EQ(IOMasterPort(port), IO_RETURN_SUCCESS);
        std::vector<USBService> list;
        ASSERT_EQ(MatchingDevices(port, VENDOR, 0x0002, list), IO_RETURN_SUCCESS);
        // Only the list entries hold the session now; opening list[1] below must still work.
        port.reset();  // the list entries keep the session
        ASSERT_EQ(list.size(), 2u);
        USBDevice second(std::move(list[1]));
        ASSERT_EQ(second.USBDeviceOpen(), IO_RETURN_SUCCESS);
        std::unique_ptr<USBInterface> interface;
        ASSERT_EQ(second.FirstInterface(interface), IO_RETURN_SUCCESS);
        ASSERT_EQ(interface->USBInterfaceOpen(), IO_RETURN_SUCCESS);
        EXPECT_EQ(fu::claimedInterfaces(*c), std::set<int>{0}) << "the second of the list is the later device";
        EXPECT_EQ(fu::claimedInterfaces(*a), std::set<int>{});

        IOPort again;
        ASSERT_EQ(IOMasterPort(again), IO_RETURN_SUCCESS);
        std::vector<USBService> none;
        ASSERT_EQ(MatchingDevices(again, VENDOR, 0x0003, none), IO_RETURN_SUCCESS);
        EXPECT_TRUE(none.empty());
        // The second IOMasterPort found the live session instead of calling libusb_init again.
        EXPECT_EQ(fu::counters().inits, 1) << "one session while objects live";
        EXPECT_EQ(fu::counters().openHandles, 1);
    }
    // Leaving the block destroys the interface, device and remaining entries, which closes the
    // handle and ends the context.
    EXPECT_EQ(fu::counters().liveContexts, 0) << "the last object closes the session";
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(fu::counters().liveDevices, 0);
}

TEST_F(IOUSBTest, PipePropertiesFollowTheDescriptorOrder) {
    fu::plug(std::make_shared<Model>(0x0001));
    auto device = openFirst(0x0001);
    ASSERT_TRUE(device);
    ConfigurationDescriptor config;
    ASSERT_EQ(device->GetConfigurationDescriptorPtr(0, config), IO_RETURN_SUCCESS);
    EXPECT_EQ(config.bConfigurationValue, 1);
    std::unique_ptr<USBInterface> interface;
    ASSERT_EQ(device->FirstInterface(interface), IO_RETURN_SUCCESS);
    uint8_t count = 0;
    ASSERT_EQ(interface->GetNumEndpoints(count), IO_RETURN_SUCCESS);
    ASSERT_EQ(count, 3);
    const PipeProperties expected[] = {
        {PIPE_OUT, 1, PIPE_BULK, 512, 0}, {PIPE_IN, 1, PIPE_BULK, 512, 0}, {PIPE_IN, 3, PIPE_INTERRUPT, 16, 8}};
    for (uint8_t pipe = 1; pipe <= 3; ++pipe) {
        PipeProperties p;
        ASSERT_EQ(interface->GetPipeProperties(pipe, p), IO_RETURN_SUCCESS);
        const PipeProperties& e = expected[pipe - 1];
        EXPECT_EQ(std::make_tuple(p.direction, p.number, p.transferType, p.maxPacketSize, p.interval),
                  std::make_tuple(e.direction, e.number, e.transferType, e.maxPacketSize, e.interval))
            << "pipe " << int(pipe);
    }
    PipeProperties none;
    // Pipe references are 1-based, so both 0 and 4 fall outside the three pipes.
    EXPECT_NE(interface->GetPipeProperties(0, none), IO_RETURN_SUCCESS);
    EXPECT_NE(interface->GetPipeProperties(4, none), IO_RETURN_SUCCESS);
}

TEST_F(IOUSBTest, PipeTransfersGiveTheirCountAlsoOnFailure) {
    auto model = fu::plug(std::make_shared<Model>(0x0001));
    auto device = openFirst(0x0001);
    std::unique_ptr<USBInterface> interface;
    ASSERT_EQ(device->FirstInterface(interface), IO_RETURN_SUCCESS);
    ASSERT_EQ(interface->USBInterfaceOpen(), IO_RETURN_SUCCESS);
    uint8_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(interface->ReadPipe(2, buffer, size, 250), IO_RETURN_SUCCESS);
    EXPECT_EQ(size, 5u);
    model->silent = true;
    size = sizeof buffer;
    EXPECT_EQ(interface->ReadPipe(2, buffer, size, 250), IO_RETURN_TIMEOUT);
    // The time-out still reports the 3 bytes the silent model moved.
    EXPECT_EQ(size, 3u);
    size = 10;
    EXPECT_EQ(interface->WritePipe(1, buffer, size, 250), IO_RETURN_SUCCESS);
    EXPECT_EQ(size, 10u);
    size = 10;
    // The OUT pipe is refused before any transfer, which is why the log holds 4 entries: two
    // reads, the write and the clear-halt.
    EXPECT_EQ(interface->ReadPipe(1, buffer, size, 250), 0xE0000002u) << "an OUT pipe is not read";
    EXPECT_EQ(interface->ClearPipeStallBothEnds(2), IO_RETURN_SUCCESS);
    const auto log = fu::transfers();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].timeoutMs, 250u);
    EXPECT_EQ(log[3].kind, fu::Transfer::Kind::ClearHalt);
    EXPECT_EQ(log[3].endpoint, 0x81);

    fu::unplug(*model);
    size = sizeof buffer;
    // After unplugging, the read reports no device and a count of 0.
    EXPECT_EQ(interface->ReadPipe(2, buffer, size, 250), 0xE0000004u);
    EXPECT_EQ(size, 0u);
}

// The model starts at configuration 1, so only the change to 2 reaches it.
TEST_F(IOUSBTest, ConfigurationIsSetOnlyWhenItDiffers) {
    auto model = fu::plug(std::make_shared<Model>(0x0001));
    auto device = openFirst(0x0001);
    ASSERT_EQ(device->SetConfiguration(1), IO_RETURN_SUCCESS);
    EXPECT_EQ(model->setConfigurations, 0);
    ASSERT_EQ(device->SetConfiguration(2), IO_RETURN_SUCCESS);
    EXPECT_EQ(model->setConfigurations, 1);
    EXPECT_EQ(fu::configuration(*model), 2);
}

// Two USBDevice objects open the same model; only one can claim interface 0 at a time.
TEST_F(IOUSBTest, ASecondClaimIsBusyAndClosingReleasesEverything) {
    auto model = fu::plug(std::make_shared<Model>(0x0001));
    auto first = openFirst(0x0001);
    auto second = openFirst(0x0001);
    std::unique_ptr<USBInterface> a, b;
    ASSERT_EQ(first->FirstInterface(a), IO_RETURN_SUCCESS);
    ASSERT_EQ(second->FirstInterface(b), IO_RETURN_SUCCESS);
    ASSERT_EQ(a->USBInterfaceOpen(), IO_RETURN_SUCCESS);
    EXPECT_EQ(b->USBInterfaceOpen(), 0xE0000006u);
    EXPECT_EQ(a->USBInterfaceClose(), IO_RETURN_SUCCESS);
    EXPECT_EQ(b->USBInterfaceOpen(), IO_RETURN_SUCCESS);
    // Destroying the interface releases its claim without an explicit close.
    b.reset();
    EXPECT_EQ(fu::claimedInterfaces(*model), std::set<int>{});
    EXPECT_EQ(second->USBDeviceClose(), IO_RETURN_SUCCESS);
    // The handle left is the first device's; the second's closed because its interface was already
    // destroyed.
    EXPECT_EQ(fu::counters().openHandles, 1);
}

TEST_F(IOUSBTest, ControlRequestsReportTheCountDone) {
    auto model = fu::plug(std::make_shared<Model>(0x0001));
    model->strings = {{2, "ABC"}};
    fu::unplug(*model);
    // The strings are read only at plug time, so the model is plugged again after they are set.
    fu::plug(model);  // the strings are read at plug time
    auto device = openFirst(0x0001);
    uint8_t text[64] = {};
    // A GET_DESCRIPTOR (6) for string descriptor 2 (type 3 in the high byte of wValue). 8 bytes
    // are the 2-byte header plus "ABC" in UTF-16, so text[2] is 'A'.
    IOUSBDevRequest request{0x80, 6, 0x0302, 0, sizeof text, text, 0};
    ASSERT_EQ(device->DeviceRequest(request, 1000), IO_RETURN_SUCCESS);
    EXPECT_EQ(request.wLenDone, 8u);
    EXPECT_EQ(text[2], 'A');
    // wLenDone starts at 7 to show that a stalled request resets it to 0.
    IOUSBDevRequest vendor{0x40, 0x99, 0, 0, 0, nullptr, 7};
    EXPECT_EQ(device->DeviceRequest(vendor, 1000), 0xE0000009u) << "the default model stalls it";
    EXPECT_EQ(vendor.wLenDone, 0u);
    EXPECT_EQ(fu::transfers().back().timeoutMs, 1000u);
}
