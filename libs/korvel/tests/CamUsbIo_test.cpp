// The USB camera transport over the libusb fake: image set-up, chunked image reads into the
// caller's vector, padding, status blocks with retries, byte registers and device facts.
#include "CamUsbIo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraStatusRegs.h"
#include "CaptureLog.h"
#include "ForwardingUsb.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

// CamUsbIo leaves serial number and header to the generation transports.
class TestCamUsbIo : public CamUsbIo {
public:
    using CamUsbIo::CamUsbIo;
    // The test sets up the transport it hands in; the inherited constructor opens a device by
    // number, as open() does with "12".
    TestCamUsbIo(std::shared_ptr<IUsb> usb, uint32_t maxTransfer, bool pad)
        : CamUsbIo(std::move(usb), maxTransfer, pad) {}
    // These three members are stubs, so the base transport can be built and tested alone.
    void SetSerialNumber(const std::string&) override {}
    std::string GetSerialNumber() override { return {}; }
    void ReadHeader(Eeprom::Header&) override {}
    // The flag makes Progress2StdOut print; the progress test checks this.
    void showProgress(bool on) { m_ShowProgress = on; }
};

std::vector<uint8_t> pattern(std::size_t bytes) {
    std::vector<uint8_t> data(bytes);
    // The i / 251 term breaks the 256-byte cycle of i * 7, so a chunk landing at the wrong offset
    // changes the pixels.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return data;
}

std::vector<uint16_t> asPixels(const std::vector<uint8_t>& bytes, std::size_t pixels) {
    std::vector<uint16_t> out(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        out[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

class CamUsbIoTest : public ::testing::Test {
protected:
    void open(uint32_t maxTransfer = 0x1F000, bool pad = false) {
        // The model's values show up in GetInfo as product 32 (0x0020), device 785 (0x0311) and
        // device number 12. The transfer log is cleared so traffic from the open is not counted.
        camera_ = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 12, 0x0311));
        io_ = std::make_unique<TestCamUsbIo>("12", maxTransfer, pad);
        fu::clearTransfers();
    }
    std::vector<fu::Transfer> bulkReads() const {
        std::vector<fu::Transfer> reads;
        for (const fu::Transfer& t : fu::transfers()) {
            if (t.kind == fu::Transfer::Kind::Bulk) reads.push_back(t);
        }
        return reads;
    }

    std::shared_ptr<KorvelCameraModel> camera_;
    std::unique_ptr<TestCamUsbIo> io_;
};

}  // namespace

TEST_F(CamUsbIoTest, SetUpSingleSequenceOrBulkSequence) {
    open();
    io_->SetupImgXfer(100, 200, 5, true);
    io_->SetupImgXfer(100, 200, 5, false);
    io_->SetupImgXfer(100, 200, 1, false);
    io_->SetupImgXfer(100, 200, 1, true);
    ASSERT_EQ(camera_->imageSetups.size(), 4u);
    const struct {
        uint16_t index, value;
        std::vector<uint8_t> data;
    } want[] = {{100000 & 0xFFFF, 1, {}}, {20000, 0, {5, 0, 0}}, {20000, 0, {}}, {20000, 0, {}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(camera_->imageSetups[i].index, want[i].index) << i;
        EXPECT_EQ(camera_->imageSetups[i].value, want[i].value) << i;
        EXPECT_EQ(camera_->imageSetups[i].data, want[i].data) << i;
    }
    // A bulk sequence whose pixel count passes 32 bits is refused, nothing sent.
    ScopedLogCapture capture;
    fu::clearTransfers();
    // 65535 * 65535 * 2 does not fit in 32 bits, so the setup is refused with nothing sent.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->SetupImgXfer(65535, 65535, 2, true); }), "GenOneLinuxUSB",
                              "Invalid input image parameters", 6));
    EXPECT_TRUE(fu::transfers().empty());
}

TEST_F(CamUsbIoTest, ImageReadInChunksStraightIntoTheCallersVector) {
    open(0x1F000);
    camera_->image = pattern(2000000);
    std::vector<uint16_t> image(1000 * 1000);
    const uint16_t* base = image.data();
    io_->GetImageData(image);

    EXPECT_EQ(image.data(), base);  // no reallocation
    EXPECT_EQ(image, asPixels(camera_->image, 1000000));
    const auto reads = bulkReads();
    ASSERT_EQ(reads.size(), 16u);
    ASSERT_EQ(camera_->bulkTargets.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        // 2,000,000 bytes over a 0x1F000 = 126976 limit make 15 full reads of 1,904,640 bytes,
        // plus one of 95,360.
        const std::size_t want = i < 15 ? 126976 : 95360;
        EXPECT_EQ(reads[i].requested, want) << i;
        EXPECT_EQ(reads[i].endpoint, 0x86);
        EXPECT_EQ(reads[i].timeoutMs, 11100000u);
        // Each chunk lands in the caller's buffer at its running byte offset, so no staging copy
        // is made.
        EXPECT_EQ(camera_->bulkTargets[i].first, reinterpret_cast<const uint8_t*>(base) + i * 126976) << i;
    }
}

TEST_F(CamUsbIoTest, PaddingToEightPixels) {
    open(0x1FF000, true);
    // Padding rounds up to a multiple of 8 pixels: 1001 needs 7 more to reach 1008.
    EXPECT_EQ(io_->GetPadding(1001), 7);
    EXPECT_EQ(io_->GetPadding(1000), 0);
    camera_->image = pattern(4000);
    std::vector<uint16_t> image(1001);
    io_->GetImageData(image);
    ASSERT_EQ(image.size(), 1001u);
    EXPECT_EQ(image, asPixels(camera_->image, 1001));
    const auto reads = bulkReads();
    ASSERT_EQ(reads.size(), 1u);
    // The 1008 padded pixels go in one 2016-byte read, since the limit here is 0x1FF000; the
    // vector is then cut back to 1001.
    EXPECT_EQ(reads[0].requested, 2016u);

    TestCamUsbIo unpadded(std::make_shared<ForwardingUsb>(nullptr), 0x1F000, false);
    EXPECT_EQ(unpadded.GetPadding(1001), 0);
}

TEST_F(CamUsbIoTest, ReadFailures) {
    open(1024, true);
    ScopedLogCapture capture;
    std::vector<uint16_t> image(1001);
    camera_->image = pattern(4000);
    camera_->shortBy = 2;
    // With a 1024-byte limit the first read comes back 2 short and raises kind 1 with both counts.
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { io_->GetImageData(image); }), "GenOneLinuxUSB",
        "libusb_bulk_transfer error - number bytes expected = 1024, number of bytes received = 1022", 1));
    EXPECT_EQ(image.size(), 1001u);  // the padding is taken off again

    // A silent camera: the fallback bound, or the caller's tighter one; the bytes that came.
    camera_->silent = true;
    camera_->silentMoved = 300;
    // -7 is libusb's timeout code; the message reports the 300 bytes that arrived before it.
    const std::string silent = "ReadImage failed with error -7.  Number bytes transfered on time out = 300.";
    fu::clearTransfers();
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->GetImageData(image); }), "GenOneLinuxUSB", silent, 1));
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->GetImageData(image, 4200); }), "GenOneLinuxUSB", silent, 1));
    const auto reads = bulkReads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].timeoutMs, 11100000u);
    // Without a caller bound the read waits 11,100,000 ms; with one, that bound is used.
    EXPECT_EQ(reads[1].timeoutMs, 4200u);

    // The failed read marks the device: cancel sends 0xCA, then clears the halt.
    fu::clearTransfers();
    io_->CancelImgXfer();
    const auto after = fu::transfers();
    // After a failed read, cancel sends request 0xCA and then clears the halt on endpoint 0x86.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].setup.bRequest, 0xCA);
    EXPECT_EQ(after[1].kind, fu::Transfer::Kind::ClearHalt);
    EXPECT_EQ(after[1].endpoint, 0x86);
}

TEST(CamUsbIoShortTransport, ShortReadOfAnotherTransportIsReported) {
    // A transport that reports a short read without raising it itself.
    class ShortUsb : public ForwardingUsb {
    public:
        ShortUsb() : ForwardingUsb(nullptr) {}
        void ReadImage(uint16_t*, uint32_t bytes, uint32_t& received, uint32_t) override {
            // The first call fills its chunk and each later one returns half. For 2000 bytes at a
            // 1024 limit, the second read brings 488 of 976, so 1512 arrive and 488 remain.
            received = calls++ == 0 ? bytes : bytes / 2;
        }
        int calls = 0;
    };
    ScopedLogCapture capture;
    TestCamUsbIo io(std::make_shared<ShortUsb>(), 1024, false);
    std::vector<uint16_t> image(1000);
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { io.GetImageData(image); }), "CamUsbIo",
        "GetImageData error - Expected 2000 bytes.  Downloaded 1512 bytes.  488 bytes remaining.", 1));
}

TEST_F(CamUsbIoTest, StatusBlocks) {
    open();
    for (std::size_t i = 0; i < camera_->statusBlock.size(); ++i)
        camera_->statusBlock[i] = static_cast<uint8_t>(i + 1);
    CameraStatusRegs::BasicStatus basic{};
    io_->GetStatus(basic);
    const uint16_t heatSink = basic.TempHeatSink;
    const uint32_t basicFetch = basic.FetchCount;
    // The block bytes are i + 1, so the heat sink reads bytes 0 and 1 as 0x0201, and the basic
    // request is 21 bytes long.
    EXPECT_EQ(heatSink, 0x0201);
    EXPECT_EQ(basicFetch, 0x14131211u);
    EXPECT_EQ(basic.DataAvailFlag, 21);
    EXPECT_EQ(controlTransfers(0xC0).back().setup.wLength, 21);

    CameraStatusRegs::AdvStatus adv{};
    // Two I/O failures are retried and the third attempt returns the 27-byte advanced block.
    camera_->failRequest(0xC0, LIBUSB_ERROR_IO, 2);
    io_->GetStatus(adv);  // third attempt succeeds
    const uint16_t ready = adv.ReadyFrame;
    const uint32_t advFetch = adv.FetchCount;
    EXPECT_EQ(ready, 0x1413);
    EXPECT_EQ(advFetch, 0x1A191817u);
    EXPECT_EQ(adv.DataAvailFlag, 27);
    EXPECT_EQ(controlTransfers(0xC0).back().setup.wLength, 27);

    ScopedLogCapture capture;
    // Three pipe errors (-9) use up the two retries; the error wraps the transport's message.
    camera_->failRequest(0xC0, LIBUSB_ERROR_PIPE, 3);
    const std::string text = thrownText([&] { io_->GetStatus(adv); });
    EXPECT_EQ(text.rfind("libkorvel:CamUsbIo(", 0), 0u) << text;
    EXPECT_TRUE(contains(
        text, "):CamUsbIo::GetStatus (adv) failed after 2 retries with error libkorvel:GenOneLinuxUSB("))
        << text;
    EXPECT_TRUE(
        endsWith(text, "UsbRequestIn failed with error -9.  RequestCode = c0 : Index = 0 : Value = 0:1:1"))
        << text;
}

TEST(CameraStatusSnapshot, BasicAdvancedAndNew) {
    EXPECT_EQ(CameraStatusRegs().GetStatusStr(),
              "TempHeatSink = 0; TempCcd = 0; CoolerDrive = 0; InputVoltage = 0; TdiCounter = 0; "
              "SequenceCounter = 0; "
              "Status [reg91] = 0; uFrame = 0; MostRecentFrame = 0; ReadyFrame = 0; CurrentFrame = 0; "
              "FetchCount = 0; "
              "DataAvailFlag = 0");

    CameraStatusRegs::BasicStatus basic{};
    basic.TempCcd = 812;
    basic.Status = 0x0008;
    basic.FetchCount = 7;
    basic.DataAvailFlag = 8;
    CameraStatusRegs snapshot(basic);
    const std::string text = snapshot.GetStatusStr();
    EXPECT_TRUE(contains(text, "; TempCcd = 812;"));
    // The basic block's FetchCount of 7 is not shown (it prints 0), while DataAvailFlag is.
    EXPECT_TRUE(contains(text, "; FetchCount = 0;"));
    EXPECT_TRUE(endsWith(text, "; DataAvailFlag = 8"));

    CameraStatusRegs::AdvStatus adv{};
    adv.Status = 3;
    adv.MostRecentFrame = 4;
    adv.ReadyFrame = 5;
    adv.CurrentFrame = 6;
    adv.FetchCount = 70000;
    snapshot.Update(adv);
    uint16_t v[10] = {};
    // Positions 0, 7, 8 and 9 hold Status, MostRecentFrame, ReadyFrame and CurrentFrame.
    snapshot.QueryStatusRegs(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[7], 4);
    EXPECT_EQ(v[8], 5);
    EXPECT_EQ(v[9], 6);
    EXPECT_TRUE(contains(snapshot.GetStatusStr(), "; FetchCount = 70000;"));
    snapshot.Update(basic);  // back to a basic block: frame counters 0
    EXPECT_TRUE(contains(snapshot.GetStatusStr(),
                         "; MostRecentFrame = 0; ReadyFrame = 0; CurrentFrame = 0; FetchCount = 0;"));
}

TEST_F(CamUsbIoTest, RegistersByteRegistersAndFacts) {
    open();
    camera_->registers[101] = 112;
    // The single-register write sends each value to register 40, so the last (3) remains. The
    // multi-register write steps the register number and wraps from 0xFFFF to 0. Each value is its
    // own 0xC2 request, six in all.
    io_->WriteSRMD(40, {1, 2, 3});
    io_->WriteMRMD(0xFFFE, {4, 5, 6});  // register numbers count up in 16 bits
    EXPECT_EQ(camera_->registers[40], 3);
    EXPECT_EQ(camera_->registers[0xFFFE], 4);
    EXPECT_EQ(camera_->registers[0xFFFF], 5);
    EXPECT_EQ(camera_->registers[0], 6);
    EXPECT_EQ(controlTransfers(0xC2).size(), 6u);

    io_->WriteBufConReg(3, 0x5A);
    io_->WriteFx2Reg(0xE680, 0x11);
    EXPECT_EQ(camera_->bufConRegs[3], 0x5A);
    EXPECT_EQ(io_->ReadBufConReg(3), 0x5A);
    EXPECT_EQ(io_->ReadFx2Reg(0xE680), 0x11);
    EXPECT_EQ(io_->ReadFx2Reg(0x1234), 0);

    // Camera firmware is register 101, set to 112 above.
    EXPECT_EQ(
        io_->GetInfo(),
        "Interface: USB\nCamera Firmware: 112\nUSB Firmware: FX2V1.07\nUSB Vendor ID: 4700\n"
        "USB Prodcut ID: 32\nUSB Device ID: 785\nUSB Driver Version: libusb-1.0\nUSB Device Number: 12\n");
    camera_->usbFirmware = "1.2";
    EXPECT_EQ(io_->GetUsbFirmwareVersion(), "1.2");
    camera_->usbFirmware = "ABCDEFGHIJ";
    // The USB firmware text is cut to its first eight characters.
    EXPECT_EQ(io_->GetUsbFirmwareVersion(), "ABCDEFGH");
    EXPECT_FALSE(io_->IsError());
    EXPECT_EQ(io_->GetDriverVersion(), "libusb-1.0");
}

TEST_F(CamUsbIoTest, ProgressOnlyWhileProgramming) {
    open();
    ::testing::internal::CaptureStdout();
    // Before showProgress(true) nothing is printed, so only the second call's line appears.
    io_->Progress2StdOut(50);
    io_->showProgress(true);
    io_->Progress2StdOut(50);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Precent:50\n");
}

TEST(CamUsbIoOpen, OpenFailuresPassThrough) {
    ScopedLogCapture capture;
    // No device numbered 17 exists, so construction fails with kind 0 and leaves no libusb context
    // open.
    EXPECT_TRUE(isKorvelError(thrownText([] { TestCamUsbIo io("17", 0x1F000, false); }), "GenOneLinuxUSB",
                              "No device found", 0));
    EXPECT_EQ(fu::counters().liveContexts, 0);
}
