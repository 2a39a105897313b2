// Korvel USB device access over the libusb fake: opening, listing, vendor requests and
// their errors, the register write retry, image set-up, bulk reads, cancel and close.
#include "GenOneLinuxUSB.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "linuxHelpers.h"

using namespace krvtest;

namespace {

// Checks that no libusb handle, context or device reference is left alive.
void expectNothingOpen() {
    const fu::Counters c = fu::counters();
    EXPECT_EQ(c.openHandles, 0);
    EXPECT_EQ(c.liveContexts, 0);
    EXPECT_EQ(c.liveDevices, 0);
}

bool logged(const ScopedLogCapture& capture, const std::string& part) {
    for (const LogLine& line : capture.lines()) {
        if (contains(line.message, part)) return true;
    }
    return false;
}

// Counts every captured line containing part, so a repeated message can be told from a single one.
int loggedCount(const ScopedLogCapture& capture, const std::string& part) {
    int n = 0;
    for (const LogLine& line : capture.lines()) n += contains(line.message, part) ? 1 : 0;
    return n;
}

}  // namespace

TEST(KorvelUsbOpen, FailuresLeaveNothingOpen) {
    ScopedLogCapture capture;
    // No devices at all.
    EXPECT_TRUE(
        isKorvelError(thrownText([] { GenOneLinuxUSB usb(5); }), "GenOneLinuxUSB", "No device found", 0));
    expectNothingOpen();

    // Bus addresses fit in one byte: 300 never matches; nor does an FX2 with no firmware.
    auto camera = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 44));
    auto bare = std::make_shared<KorvelCameraModel>(0x0020, 45);
    bare->descriptor.idVendor = 0x04B4;
    fu::plug(bare);
    // 300 is beyond any one-byte bus address, so it matches nothing, and 45 is passed over for its
    // vendor id. Both give the same error.
    for (uint16_t number : {300, 45}) {
        EXPECT_TRUE(isKorvelError(thrownText([number] { GenOneLinuxUSB usb(number); }), "GenOneLinuxUSB",
                                  "No device found", 0));
        expectNothingOpen();
    }

    // LIBUSB_ERROR_ACCESS is -3 in libusb, and the message carries that number.
    camera->openResult = LIBUSB_ERROR_ACCESS;
    EXPECT_TRUE(isKorvelError(thrownText([] { GenOneLinuxUSB usb(44); }), "GenOneLinuxUSB",
                              "libusb_open error = -3", 0));
    expectNothingOpen();

    // Claims are exclusive: a second opener of a claimed device fails and closes its handle.
    camera->openResult = LIBUSB_SUCCESS;
    {
        GenOneLinuxUSB first(44);
        EXPECT_TRUE(isKorvelError(thrownText([] { GenOneLinuxUSB second(44); }), "GenOneLinuxUSB",
                                  "failed to claim usb interface", 0));
        // While first is open, second's failed claim leaves only first's handle and context alive.
        EXPECT_EQ(fu::counters().openHandles, 1);
        EXPECT_EQ(fu::counters().liveContexts, 1);
    }
    expectNothingOpen();
    EXPECT_TRUE(fu::misuses().empty());
}

TEST(KorvelUsbOpen, OpensTheFirstListedDeviceAtTheAddressAndLogs) {
    // Both devices sit at address 7 on different buses. The third argument sets the device
    // release, 0x0205, that GetVendorInfo returns.
    auto onBusOne = std::make_shared<KorvelCameraModel>(0x0030, 7, 0x0205);
    onBusOne->bus = 1;
    auto onBusTwo = std::make_shared<KorvelCameraModel>(0x0010, 7);
    onBusTwo->bus = 2;
    fu::plug(onBusOne);
    fu::plug(onBusTwo);
    ScopedLogCapture capture;
    {
        // Opens the device plugged first, as the product 0x0030 and release 0x0205 checked below
        // show.
        GenOneLinuxUSB usb(7);
        uint16_t vendor = 0, product = 0, device = 0;
        usb.GetVendorInfo(vendor, product, device);
        EXPECT_EQ(vendor, 0x125C);
        EXPECT_EQ(product, 0x0030);
        EXPECT_EQ(device, 0x0205);
        EXPECT_EQ(usb.GetDeviceNumber(), 7);
        EXPECT_EQ(usb.GetDriverVersion(), "libusb-1.0");
        EXPECT_EQ(fu::claimedInterfaces(*onBusOne), std::set<int>{0});
        // Opening logs exactly one line, of type info.
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].type, "info");
        EXPECT_TRUE(endsWith(capture.lines()[0].message, "):Connection to device 7 is open."));
    }
    EXPECT_TRUE(endsWith(capture.lines().back().message, "):Connection to device 7 is closed."));
    EXPECT_FALSE(logged(capture, "reset"));
    // A clean close sends no reset, seen here as an empty transfer log.
    EXPECT_TRUE(fu::transfers().empty());  // a clean close resets nothing
    expectNothingOpen();
}

TEST(KorvelUsbList, OnlyKorvelProductsInListOrder) {
    fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 5));
    auto other = std::make_shared<KorvelCameraModel>(0x0020, 3);
    other->descriptor.idVendor = 0x1234;
    fu::plug(other);
    fu::plug(std::make_shared<KorvelCameraModel>(0x0040, 4));
    auto bare = std::make_shared<KorvelCameraModel>(0x0020, 6);
    bare->descriptor.idVendor = 0x04B4;
    fu::plug(bare);
    fu::plug(std::make_shared<FilterWheelModel>(9));
    fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 2));
    fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 8));

    // Each entry is {address, vendor, product}, in plug order. The foreign vendor 0x1234, the bare
    // 0x04B4 device and product 0x0040 are left out, while the wheel's product 0x0100 stays.
    const std::vector<std::vector<uint16_t>> want = {
        {5, 0x125C, 0x0020}, {9, 0x125C, 0x0100}, {2, 0x125C, 0x0010}, {8, 0x125C, 0x0030}};
    EXPECT_EQ(linuxHelpers::GetDevicesLinux(), want);
    expectNothingOpen();
}

class KorvelUsbDevice : public ::testing::Test {
protected:
    void SetUp() override {
        camera_ = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 5));
        usb_ = std::make_unique<GenOneLinuxUSB>(5);
        // Drops the transfers made while opening, so each test sees only its own.
        fu::clearTransfers();
    }

    std::shared_ptr<KorvelCameraModel> camera_;
    std::unique_ptr<GenOneLinuxUSB> usb_;
};

TEST_F(KorvelUsbDevice, VendorRequestsOnEndpointZero) {
    camera_->registers[101] = 0x1234;
    EXPECT_EQ(usb_->ReadReg(101), 0x1234);
    usb_->WriteReg(53, 0xBEEF);
    EXPECT_EQ(camera_->registers[53], 0xBEEF);
    char text[9] = {};
    usb_->GetUsbFirmwareVersion(text, 8);
    EXPECT_EQ(std::string(text), "FX2V1.07");
    char serial[16] = {};
    usb_->GetSerialNumber(serial, sizeof serial);
    EXPECT_EQ(std::string(serial), "KRV00042");
    usb_->UsbReqOutWithExtendedTimeout(0xCA, 0, 0, nullptr, 0);

    // In the setup's type byte, 0xC0 is a device-to-host vendor request and 0x40 host-to-device.
    // Register access uses request 0xC2 with the register in wIndex and two data bytes. The
    // firmware text and the serial use wValue 2 and 1. The extended-timeout request waits 30000 ms
    // against the usual 10000.
    const struct {
        uint8_t type, request;
        uint16_t value, index, length;
        unsigned timeout;
    } want[] = {
        {0xC0, 0xC2, 0, 101, 2, 10000}, {0x40, 0xC2, 0, 53, 2, 10000}, {0xC0, 0xC2, 2, 0, 8, 10000},
        {0xC0, 0xC2, 1, 0, 16, 10000},  {0x40, 0xCA, 0, 0, 0, 30000},
    };
    const auto sent = controlTransfers();
    ASSERT_EQ(sent.size(), std::size(want));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].setup.bmRequestType, want[i].type) << i;
        EXPECT_EQ(sent[i].setup.bRequest, want[i].request) << i;
        EXPECT_EQ(sent[i].setup.wValue, want[i].value) << i;
        EXPECT_EQ(sent[i].setup.wIndex, want[i].index) << i;
        EXPECT_EQ(sent[i].setup.wLength, want[i].length) << i;
        EXPECT_EQ(sent[i].timeoutMs, want[i].timeout) << i;
    }
    // 0xBEEF is sent with its low byte first.
    EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{0xEF, 0xBE}));  // low byte first
}

TEST_F(KorvelUsbDevice, FailedControlTransferResetsTheDeviceAtClose) {
    ScopedLogCapture capture;
    // Fails the next 0xC2 request with LIBUSB_ERROR_IO (-1). The message prints register 53 in hex
    // as 35, with kind 1.
    camera_->failRequest(0xC2, LIBUSB_ERROR_IO, 1);
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { usb_->WriteReg(53, 1); }), "GenOneLinuxUSB",
                      "UsbRequestOut failed with error -1.  RequestCode = c2 : Index = 35 : Value = 0", 1));
    EXPECT_TRUE(usb_->IsError());
    (void)usb_->ReadReg(1);  // a good transfer clears the error flag
    EXPECT_FALSE(usb_->IsError());
    // GetStatus goes out as request 0xC0, and the pipe error shows as -9.
    camera_->failRequest(0xC0, LIBUSB_ERROR_PIPE, 1);
    uint8_t status[21];
    EXPECT_TRUE(isKorvelError(thrownText([&] { usb_->GetStatus(status, sizeof status); }), "GenOneLinuxUSB",
                              "UsbRequestIn failed with error -9.  RequestCode = c0 : Index = 0 : Value = 0",
                              1));

    usb_.reset();
    // The fake saw the reset while interface 0 was still claimed.
    EXPECT_TRUE(camera_->claimedAtReset);  // reset before the interface is released
    const auto all = fu::transfers();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, fu::Transfer::Kind::Reset);
    const std::vector<std::string> tail = {
        "Exiting in an error state.  Calling reset device to attempt to clear the USB error.",
        "libusb_reset_device successful.", "Connection to device 5 is closed."};
    ASSERT_GE(capture.lines().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The last three log lines are the reset notice, its success and the close, and the middle
        // one is typed error.
        EXPECT_TRUE(endsWith(capture.lines()[capture.lines().size() - 3 + i].message, "):" + tail[i])) << i;
    }
    EXPECT_EQ(capture.lines()[capture.lines().size() - 2].type, "error");
    expectNothingOpen();
}

TEST_F(KorvelUsbDevice, RegisterWriteRetriesOnceOnATimeOut) {
    ScopedLogCapture capture;
    // Both the first try and its single retry time out (-7). So the write throws after one retry
    // log line and two transfers.
    camera_->failRequest(0xC2, LIBUSB_ERROR_TIMEOUT, 2);
    EXPECT_TRUE(isKorvelError(thrownText([&] { usb_->WriteReg(10, 7); }), "GenOneLinuxUSB",
                              "UsbRequestOut failed with error -7.  RequestCode = c2 : Index = a : Value = 0",
                              1));
    EXPECT_EQ(loggedCount(capture, "USB timeout error in reg write, retrying the cmd."), 1);
    EXPECT_EQ(controlTransfers(0xC2).size(), 2u);

    // The counter is back at 0: a later write regains its retry.
    camera_->failRequest(0xC2, LIBUSB_ERROR_TIMEOUT, 1);
    // Only the first attempt fails this time, so the retry lands the value.
    usb_->WriteReg(10, 8);
    EXPECT_EQ(camera_->registers[10], 8);
    EXPECT_EQ(loggedCount(capture, "USB timeout error in reg write, retrying the cmd."), 2);

    // Other errors are not retried; reads are never retried.
    camera_->failRequest(0xC2, LIBUSB_ERROR_PIPE, 1);
    EXPECT_THROW(usb_->WriteReg(10, 9), std::runtime_error);
    camera_->failRequest(0xC2, LIBUSB_ERROR_TIMEOUT, 1);
    EXPECT_THROW((void)usb_->ReadReg(10), std::runtime_error);
    EXPECT_EQ(loggedCount(capture, "retrying"), 2);
    // Two transfers come from the first write, two from the second, and one each from the pipe
    // failure and the read: six in all.
    EXPECT_EQ(controlTransfers(0xC2).size(), 6u);
}

TEST_F(KorvelUsbDevice, ImageSetUp) {
    // The pixel count is split across the setup fields. 2048*2048 = 0x400000 gives wValue 0x40 for
    // the high half and wIndex 0 for the low half.
    usb_->SetupSingleImgXfer(2048, 2048);
    usb_->SetupSequenceImgXfer(10, 10, 300);
    usb_->SetupSingleImgXfer(1, 0xFFFFFFFFu);
    ASSERT_EQ(camera_->imageSetups.size(), 3u);
    const auto sent = controlTransfers(0xC9);
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(sent[0].setup.wIndex, 0);
    EXPECT_EQ(sent[0].setup.wValue, 0x40);
    EXPECT_EQ(sent[0].setup.wLength, 0);
    EXPECT_EQ(sent[1].setup.wIndex, 100);
    EXPECT_EQ(sent[1].setup.wValue, 0);
    // For the sequence, wIndex carries rows*cols = 100. The three data bytes carry the image count
    // 300 = 0x00012C, low byte first.
    EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{0x2C, 0x01, 0x00}));
    EXPECT_EQ(sent[2].setup.wIndex, 0xFFFF);
    // 1 * 0xFFFFFFFF fills both halves with 0xFFFF.
    EXPECT_EQ(sent[2].setup.wValue, 0xFFFF);

    ScopedLogCapture capture;
    fu::clearTransfers();
    // Each call here is refused with kind 6, and none of them sends a transfer. The cases are zero
    // rows or columns and a zero image count. They also include a pixel count beyond 32 bits: 2 *
    // 0x80000000 is 2^32, and 65535 * (65535 * 65535) is larger still.
    const struct {
        std::function<void()> call;
        const char* message;
    } refused[] = {
        {[&] { usb_->SetupSingleImgXfer(0, 100); }, "Invalid input image parameters"},
        {[&] { usb_->SetupSingleImgXfer(100, 0); }, "Invalid input image parameters"},
        {[&] { usb_->SetupSingleImgXfer(2, 0x80000000u); }, "Invalid input image parameters"},  // 2^32 pixels
        {[&] { usb_->SetupSingleImgXfer(65535, 65535u * 65535u); }, "Invalid input image parameters"},
        {[&] { usb_->SetupSequenceImgXfer(0, 10, 3); }, "Invalid input image parameters"},
        {[&] { usb_->SetupSequenceImgXfer(10, 10, 0); }, "Invalid number of images"},
    };
    for (const auto& r : refused)
        EXPECT_TRUE(isKorvelError(thrownText(r.call), "GenOneLinuxUSB", r.message, 6));
    EXPECT_TRUE(fu::transfers().empty());
}

TEST_F(KorvelUsbDevice, BulkReadsAreBoundedAndMarkTheDevice) {
    camera_->image.assign(300, 0xAB);
    std::vector<uint16_t> buffer(150);
    uint32_t received = 0;

    // A bound of 0 selects the fallback, which the transfer log below shows as 11100000 ms; 2500
    // passes through unchanged.
    usb_->ReadImage(buffer.data(), 100, received, 0);  // no bound given: the fallback bound
    EXPECT_EQ(received, 100u);
    usb_->ReadImage(buffer.data(), 100, received, 2500);
    camera_->shortBy = 10;
    // shortBy makes the device deliver 10 bytes fewer than asked, and a short read is an error.
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { usb_->ReadImage(buffer.data(), 100, received, 0); }), "GenOneLinuxUSB",
        "libusb_bulk_transfer error - number bytes expected = 100, number of bytes received = 90", 1));
    // silent makes the read time out after moving 6 bytes, which ReadImage still reports in
    // received.
    camera_->silent = true;
    camera_->silentMoved = 6;
    camera_->imagePosition = 0;
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { usb_->ReadImage(buffer.data(), 100, received, 0); }), "GenOneLinuxUSB",
                      "ReadImage failed with error -7.  Number bytes transfered on time out = 6.", 1));
    EXPECT_EQ(received, 6u);

    std::vector<unsigned> timeouts;
    for (const fu::Transfer& t : fu::transfers()) {
        if (t.kind == fu::Transfer::Kind::Bulk) {
            // Every image read uses bulk endpoint 0x86.
            EXPECT_EQ(t.endpoint, 0x86);
            timeouts.push_back(t.timeoutMs);
        }
    }
    EXPECT_EQ(timeouts, (std::vector<unsigned>{11100000, 2500, 11100000, 11100000}));

    // A failed read: the cancel clears the halt, and the close resets the device.
    usb_->CancelImgXfer();
    // The failed read left the device marked. So the cancel clears the halt on 0x86, and the close
    // then resets the device.
    EXPECT_EQ(camera_->cancels, 1);
    EXPECT_EQ(camera_->clearedEndpoints, std::vector<uint8_t>{0x86});
    usb_.reset();
    EXPECT_EQ(fu::transfers().back().kind, fu::Transfer::Kind::Reset);
}

TEST_F(KorvelUsbDevice, CancelClearsTheHaltOnlyAfterAFailedRead) {
    camera_->image.assign(64, 1);
    std::vector<uint16_t> buffer(32);
    uint32_t received = 0;
    usb_->ReadImage(buffer.data(), 64, received, 0);
    // After a complete read, the cancel clears no halt.
    usb_->CancelImgXfer();
    EXPECT_EQ(camera_->cancels, 1);
    EXPECT_TRUE(camera_->clearedEndpoints.empty());

    camera_->shortBy = 1;
    camera_->imagePosition = 0;
    EXPECT_THROW(usb_->ReadImage(buffer.data(), 64, received, 0), std::runtime_error);
    camera_->clearHaltResult = LIBUSB_ERROR_IO;
    // A failing clear-halt raises kind 1 and sets IsError. The transfer log shows the cancel
    // request 0xCA sent before the clear-halt.
    EXPECT_TRUE(isKorvelError(thrownText([&] { usb_->CancelImgXfer(); }), "GenOneLinuxUSB",
                              "libusb_clear_halt failed with error -1.  ", 1));
    EXPECT_TRUE(usb_->IsError());
    const auto all = fu::transfers();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].setup.bRequest, 0xCA);
    EXPECT_EQ(all.back().kind, fu::Transfer::Kind::ClearHalt);

    // A complete read clears the mark again.
    camera_->imagePosition = 0;
    // A complete read removes the mark the short read left, so the next cancel clears nothing.
    usb_->ReadImage(buffer.data(), 64, received, 0);
    camera_->clearedEndpoints.clear();
    usb_->CancelImgXfer();
    EXPECT_TRUE(camera_->clearedEndpoints.empty());
}

TEST_F(KorvelUsbDevice, CloseNeverThrowsEvenWhenTheLogFails) {
    ScopedLogCapture capture;
    // Makes the log sink fail, so each raised error carries the logging failure appended to its
    // text.
    capture.sink().failWith = "disk";
    camera_->failRequest(0xC2, LIBUSB_ERROR_IO, 1);
    try {
        (void)usb_->ReadReg(1);
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(endsWith(e.what(), "\nLogging Exception: disk"));
    }
    // The failed transfer sets the error flag, so the close goes down the reset path. Its logging
    // fails too, yet the destructor must not throw.
    EXPECT_NO_THROW(usb_.reset());
    expectNothingOpen();
}
