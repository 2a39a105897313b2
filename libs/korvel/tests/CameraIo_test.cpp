// The register front end over the register double: the mirror, read-modify-write, reset and
// clearing, pattern loads, the image fetch and its recovery, and the USB-only routing.
#include "CameraIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CameraRegs.h"
#include "CaptureLog.h"
#include "FakeCamIo.h"
#include "InterfaceHelper.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

// These are the exact register writes Reset makes, in order. Register 1 gets 2, then register 53
// alternates between two values three times.
const Writes kResetWrites = {{1, 2},       {53, 0x8086}, {53, 0x8088}, {53, 0x8086},
                             {53, 0x8088}, {53, 0x8086}, {53, 0x8088}};
// These writes are appended after the reset writes when Reset is asked to flush.
const Writes kFlushWrites = {{0, 0x10}, {53, 0x8086}, {53, 0x8088}};

// The first vector is taken by value, so the appending changes only the copy that is returned.
Writes concat(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fake transport keeps register values and records each call. The front end shares it, so a
// test can drive the front end and then inspect or arm the fake.
class CameraIoTest : public ::testing::Test {
protected:
    // cam_ is declared before io_, so it exists when io_ is built from it. Swapping the two
    // declarations would hand the front end an empty pointer.
    std::shared_ptr<FakeCamIo> cam_ = std::make_shared<FakeCamIo>();
    FakeFrontEnd io_{cam_};
    // The log capture lasts for the whole test, so errors logged by the front end can be checked.
    ScopedLogCapture log_;
};

}  // namespace

TEST_F(CameraIoTest, MirrorHoldsOnlyWhatWasWritten) {
    // A register that was never written has no mirror entry, and reading it throws.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_.ReadMirrorReg(5); }), "CamRegMirror",
                              "Could not find register 5 in the mirror of the camera registers", 6));
    io_.WriteReg(5, 7);
    EXPECT_EQ(io_.ReadMirrorReg(5), 7);
    // Setting the fake's register directly goes around the front end. The camera read sees 44, but
    // the mirror gets nothing.
    cam_->registers[9] = 44;
    EXPECT_EQ(io_.ReadReg(9), 44);
    EXPECT_THROW(io_.ReadMirrorReg(9), std::runtime_error);  // reads never fill it

    cam_->clear();
    // Clearing sends a single write of 0x10 to register 1 and sets the mirror to zero for every
    // number in CameraRegs::GetAll. Register 22 is not in that list, so it stays absent.
    io_.ClearAllRegisters();
    EXPECT_EQ(cam_->writes(), (Writes{{1, 0x10}}));
    EXPECT_EQ(cam_->calls.size(), 1u);
    for (uint16_t reg : CameraRegs::GetAll()) EXPECT_EQ(io_.ReadMirrorReg(reg), 0) << reg;
    EXPECT_THROW(io_.ReadMirrorReg(22), std::runtime_error);
}

// The ranges hold 22, 17, 2, 9, 6, 2, 4 and 9 numbers, which add up to 71. The gaps include 22, 40
// to 43, 46, 56, 63 to 89, 92 and 97.
TEST(CameraRegs, TheSeventyOneNumbersInOrder) {
    const std::vector<uint16_t> all = CameraRegs::GetAll();
    ASSERT_EQ(all.size(), 71u);
    std::vector<uint16_t> want;
    for (const auto& [first, last] : std::vector<std::pair<int, int>>{
             {0, 21}, {23, 39}, {44, 45}, {47, 55}, {57, 62}, {90, 91}, {93, 96}, {98, 106}}) {
        for (int r = first; r <= last; ++r) want.push_back(static_cast<uint16_t>(r));
    }
    EXPECT_EQ(all, want);
}

TEST_F(CameraIoTest, ReadModifyWriteAndUnmirroredWrites) {
    cam_->registers[2] = 0x0003;
    // The camera value is read, ORed and written back, and the mirror takes the result: 0x0003 |
    // 0x40 = 0x0043.
    io_.ReadOrWriteReg(2, 0x40);
    EXPECT_EQ(cam_->registers[2], 0x0043);
    EXPECT_EQ(io_.ReadMirrorReg(2), 0x0043);

    cam_->clear();
    // The AND uses the mirror value instead of reading the camera: 0x0043 & 0xFFFE = 0x0042.
    io_.ReadMirrorAndWriteReg(2, 0xFFFE);
    EXPECT_EQ(cam_->ops(), (std::vector<std::string>{"WriteReg"}));  // no read of the camera
    EXPECT_EQ(io_.ReadMirrorReg(2), 0x0042);

    cam_->registers[2] = 0x00F0;
    // This reads the camera, not the mirror: 0x00F0 & 0x00C0 = 0x00C0. The next call ORs the
    // mirror to get 0x00C1.
    io_.ReadAndWriteReg(2, 0xFFF7 & 0x00C0);
    EXPECT_EQ(io_.ReadMirrorReg(2), 0x00C0);
    io_.ReadMirrorOrWriteReg(2, 0x0001);
    EXPECT_EQ(io_.ReadMirrorReg(2), 0x00C1);

    // Multi-value writes leave the mirror of their start register unchanged and add no entry for
    // the following register.
    io_.WriteSRMD(2, {1, 2, 3});
    io_.WriteMRMD(2, {4, 5});
    EXPECT_EQ(io_.ReadMirrorReg(2), 0x00C1);
    EXPECT_THROW(io_.ReadMirrorReg(3), std::runtime_error);

    // Each pair in the list is written and mirrored.
    io_.WriteReg({{10, 1}, {11, 2}});
    EXPECT_EQ(io_.ReadMirrorReg(11), 2);

    // Once the fake refuses writes, a failed write leaves the mirror as it was. Register 2 keeps
    // 0x00C1 and register 12 never gets an entry.
    cam_->fail("WriteReg", std::make_exception_ptr(std::runtime_error("write failed")));
    EXPECT_THROW(io_.WriteReg(2, 0x1234), std::runtime_error);
    EXPECT_THROW(io_.ReadOrWriteReg(12, 1), std::runtime_error);
    EXPECT_EQ(io_.ReadMirrorReg(2), 0x00C1);
    EXPECT_THROW(io_.ReadMirrorReg(12), std::runtime_error);
}

TEST_F(CameraIoTest, ResetWithAndWithoutFlush) {
    io_.Reset(false);
    EXPECT_EQ(cam_->writes(), kResetWrites);
    cam_->clear();
    // After a flushing reset, the mirror holds the last value written to each register: 0x10 for
    // register 0 and 0x8088 for register 53.
    io_.Reset(true);
    EXPECT_EQ(cam_->writes(), concat(kResetWrites, kFlushWrites));
    EXPECT_EQ(io_.ReadMirrorReg(0), 0x10);
    EXPECT_EQ(io_.ReadMirrorReg(53), 0x8088);
}

TEST_F(CameraIoTest, PatternLoads) {
    // Empty patterns are refused before the transport is touched.
    CamCfg::KVN_VPATTERN_FILE vertical;
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_.LoadVerticalPattern(vertical); }), "CameraIo",
                              "vertical pattern size of zero ", 3));
    CamCfg::KVN_HPATTERN_FILE horizontal;
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_.LoadHorizontalPattern(horizontal, 0x20, 8, 1); }),
                              "CameraIo", "horizontal bin pattern size of zero", 3));
    // The binning chooses BinPatternData by a 1-based index. With two entries, 0 and 3 have no
    // pattern, and 2 picks {20, 21}.
    horizontal.RefPatternData = {1, 2};
    horizontal.BinPatternData = {{10}, {20, 21}};
    horizontal.SigPatternData = {30};
    for (uint16_t binning : {0, 3}) {
        EXPECT_TRUE(isKorvelError(
            thrownText([&] { io_.LoadHorizontalPattern(horizontal, 0x20, 8, binning); }), "CameraIo",
            "horizontal binning " + std::to_string(binning) + " has no bin pattern", 3));
    }
    EXPECT_TRUE(cam_->calls.empty());

    // The load reads register 3 and writes 0x0101 | 0x20 = 0x0121. It then sends the reference,
    // the chosen bin and the signal data to register 8. A last read and write leave register 3 at
    // 0x0101 again.
    cam_->registers[3] = 0x0101;
    io_.LoadHorizontalPattern(horizontal, 0x20, 8, 2);
    ASSERT_EQ(cam_->ops(),
              (std::vector<std::string>{"ReadReg", "WriteReg", "WriteSRMD", "ReadReg", "WriteReg"}));
    EXPECT_EQ(cam_->calls[1].value, 0x0121);
    EXPECT_EQ(cam_->calls[2].reg, 8);
    EXPECT_EQ(cam_->calls[2].values, (std::vector<uint16_t>{1, 2, 20, 21, 30}));
    EXPECT_EQ(cam_->calls[4].value, 0x0101);

    cam_->clear();
    // A vertical load follows the same steps, but uses the bit 0x40 (0x0141) and register 7 with
    // the data unchanged. Register 3's mirror ends back at 0x0101.
    vertical.PatternData = {7, 8, 9};
    io_.LoadVerticalPattern(vertical);
    ASSERT_EQ(cam_->ops(),
              (std::vector<std::string>{"ReadReg", "WriteReg", "WriteSRMD", "ReadReg", "WriteReg"}));
    EXPECT_EQ(cam_->calls[1].value, 0x0141);
    EXPECT_EQ(cam_->calls[2].reg, 7);
    EXPECT_EQ(cam_->calls[2].values, vertical.PatternData);
    EXPECT_EQ(io_.ReadMirrorReg(3), 0x0101);
}

TEST_F(CameraIoTest, ImageSetUpAndFetch) {
    // Zero rows or zero images are refused before any transport call. With a true flag, the values
    // sent are rows, columns, count and 1.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_.SetupImgXfer(0, 100, 1, false); }), "CameraIo",
                              "Invalid image size r = 0, c = 100 , # imgs = 1", 6));
    EXPECT_THROW(io_.SetupImgXfer(10, 100, 0, false), std::runtime_error);
    EXPECT_TRUE(cam_->calls.empty());
    io_.SetupImgXfer(10, 100, 3, true);
    EXPECT_EQ(cam_->calls.back().values, (std::vector<uint16_t>{10, 100, 3, 1}));

    std::vector<uint16_t> empty;
    // An empty destination is refused, because the fetch fills a vector the caller has already
    // sized.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_.GetImageData(empty); }), "CameraIo",
                              "input vector size to GetImageData must not be zero", 6));

    cam_->image = {5, 6, 7};
    std::vector<uint16_t> image(3);
    // The bound in milliseconds is passed on to the transport as given, and it defaults to 0 when
    // left out.
    io_.GetImageData(image, 4500);
    EXPECT_EQ(image, cam_->image);
    EXPECT_EQ(cam_->calls.back().boundMs, 4500u);
    io_.GetImageData(image);
    EXPECT_EQ(cam_->calls.back().boundMs, 0u);
}

TEST_F(CameraIoTest, FailedFetchResetsCancelsAndRethrows) {
    cam_->fail("GetImageData", std::make_exception_ptr(std::length_error("short read")));
    std::vector<uint16_t> image(4);
    // clear empties the recorded calls but keeps the armed failure, as the throw below shows.
    cam_->clear();
    // After the fetch fails, the front end does a flushing reset, then a single cancel as its last
    // call. It logs an error and rethrows the original exception type.
    EXPECT_THROW(io_.GetImageData(image), std::length_error);
    EXPECT_EQ(cam_->writes(), concat(kResetWrites, kFlushWrites));
    const std::vector<std::string> ops = cam_->ops();
    EXPECT_EQ(ops.back(), "CancelImgXfer");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "CancelImgXfer"), 1);
    ASSERT_FALSE(log_.lines().empty());
    EXPECT_EQ(log_.lines().front().type, "error");
    EXPECT_TRUE(contains(
        log_.lines().front().message,
        "Exception caught trying to fetch the image.  Canceling exposure and resetting the camera."));

    // A cancel the transport refuses replaces the first error.
    cam_->fail("CancelImgXfer", std::make_exception_ptr(std::runtime_error("no cancel here")));
    EXPECT_EQ(thrownText([&] { io_.GetImageData(image); }), "no cancel here");
}

// GetIdFromReg returns the value of register 100, and the other calls return what the fake
// reports.
TEST_F(CameraIoTest, PassThroughs) {
    cam_->firmwareRev = 117;
    cam_->registers[100] = 0x0193;
    EXPECT_EQ(io_.GetFirmwareRev(), 117);
    EXPECT_EQ(io_.GetIdFromReg(), 0x0193);
    EXPECT_EQ(io_.GetInfo(), "Interface: fake\n");
    EXPECT_EQ(io_.GetDriverVersion(), "fake");
    EXPECT_FALSE(io_.IsError());
    cam_->clear();
    io_.CancelImgXfer();
    EXPECT_EQ(cam_->ops(), (std::vector<std::string>{"CancelImgXfer"}));
}

TEST(CameraIoUsbOnly, RefusedOffUsbWithoutTouchingTheTransport) {
    ScopedLogCapture log;
    auto cam = std::make_shared<FakeCamIo>();
    // Both front ends share one fake. The first is declared ethernet. The second is declared USB,
    // but its transport is not a USB one.
    FakeFrontEnd ethernet(cam, CamModel::Interface_Ethernet);
    FakeFrontEnd notUsb(cam, CamModel::Interface_Usb);
    uint16_t v = 0, p = 0, d = 0;
    const struct {
        std::function<void(CameraIo&)> call;
        const char* name;
        const char* message;
    } cases[] = {
        {[&](CameraIo& io) { io.GetUsbVendorInfo(v, p, d); }, "GetUsbVendorInfo",
         "error cannot get Usb vendor info via ethernet"},
        {[](CameraIo& io) { io.GetUsbFirmwareVersion(); }, "GetUsbFirmwareVersion",
         "error cannot get Usb firwmare version via ethernet"},
        {[](CameraIo& io) { io.ReadBufConReg(1); }, "ReadBufConReg",
         "error ReadBufConReg not supported via ethernet"},
        {[](CameraIo& io) { io.WriteBufConReg(1, 2); }, "WriteBufConReg",
         "error WriteBufConReg not supported via ethernet"},
        {[](CameraIo& io) { io.ReadFx2Reg(1); }, "ReadFx2Reg", "error ReadFx2Reg not supported via ethernet"},
        {[](CameraIo& io) { io.WriteFx2Reg(1, 2); }, "WriteFx2Reg",
         "error WriteFx2Reg not supported via ethernet"},
        {[](CameraIo& io) { io.GetFirmwareHdr(); }, "GetFirmwareHdr",
         "error GetFirmwareHdr not supported via ethernet"},
        {[](CameraIo& io) { io.GetSerialNumber(); }, "GetSerialNumber",
         "error GetSerialNumber not supported via ethernet"},
        {[](CameraIo& io) { io.SetSerialNumber("x"); }, "SetSerialNumber",
         "error SetSerialNumber not supported via ethernet"},
    };
    for (const auto& c : cases) {
        // Each USB-only call throws a message of its own on ethernet. On the second front end it
        // throws a message built from the method name.
        EXPECT_TRUE(isKorvelError(thrownText([&] { c.call(ethernet); }), "CameraIo", c.message, 5)) << c.name;
        // A USB front end whose transport is not a USB one: refused, never cast blindly.
        EXPECT_TRUE(isKorvelError(thrownText([&] { c.call(notUsb); }), "CameraIo",
                                  std::string("error ") + c.name + " needs a USB camera transport", 5))
            << c.name;
    }
    // None of the refused calls reaches the transport.
    EXPECT_TRUE(cam->calls.empty());
}

// Only the exact lower-case names match. Other letter case, trailing spaces and empty text all
// give Unknown.
TEST(InterfaceHelper, ExactLowerCaseNames) {
    EXPECT_EQ(InterfaceHelper::DetermineInterfaceType("usb"), CamModel::Interface_Usb);
    EXPECT_EQ(InterfaceHelper::DetermineInterfaceType("ethernet"), CamModel::Interface_Ethernet);
    for (const char* other : {"USB", "Ethernet", "usb ", ""})
        EXPECT_EQ(InterfaceHelper::DetermineInterfaceType(other), CamModel::Interface_Unknown) << other;
}
