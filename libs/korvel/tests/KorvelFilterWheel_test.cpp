// The stand-alone filter wheel over the libusb fake: connecting, the type table, moves
// through the control port, a closed wheel, and EEPROM programming.
#include "KorvelFilterWheel.h"

#include <gtest/gtest.h>


#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "Eeprom.h"
#include "FilterWheelIo.h"
#include "ForwardingUsb.h"
#include "GenOneLinuxUSB.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

TEST(FilterWheelClosed, RefusesWithoutAnyRequest) {
    auto model = fu::plug(std::make_shared<FilterWheelModel>(9));
    ScopedLogCapture capture;
    KorvelFilterWheel wheel;
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.Init(KorvelFilterWheel::Type_Unknown, "9"); }),
                              "KorvelFilterWheel", "Invalid input filter wheel type", 6));
    EXPECT_FALSE(wheel.IsConnected());
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(wheel.GetStatus(), Krv::FilterWheelStatus_NotConnected);
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.SetPosition(3); }), "KorvelFilterWheel",
                              "Input filter position greater than max positions available", 6));
    EXPECT_EQ(wheel.GetName(), "Unknown");
    EXPECT_EQ(wheel.GetMaxPositions(), 0);

    // Each of these getters reads the device. Each must fail with code 4 before any transfer goes
    // out, which the empty transfer list after the loop confirms.
    const std::function<void()> needsDevice[] = {
        [&] { (void)wheel.GetPosition(); },       [&] { (void)wheel.GetVendorId(); },
        [&] { (void)wheel.GetProductId(); },      [&] { (void)wheel.GetDeviceId(); },
        [&] { (void)wheel.GetUsbFirmwareRev(); },
    };
    for (const auto& call : needsDevice) {
        EXPECT_TRUE(isKorvelError(thrownText(call), "KorvelFilterWheel", "Filter wheel is not connected", 4));
    }
    EXPECT_TRUE(fu::transfers().empty());

    // The line count is taken before Close, so any line that closing an unopened wheel wrote would
    // show up as a difference.
    const std::size_t lines = capture.lines().size();
    wheel.Close();
    EXPECT_EQ(capture.lines().size(), lines);  // closing a closed wheel logs nothing
}

TEST(FilterWheelOpen, TypeTableAndPositions) {
    auto model = fu::plug(std::make_shared<FilterWheelModel>(9));
    ScopedLogCapture capture;
    KorvelFilterWheel wheel;

    // Type 3 is not in the type table, yet Init still connects. The name stays Unknown and the
    // maximum is 0, so even position 1 is refused.
    wheel.Init(static_cast<KorvelFilterWheel::Type>(3), "9");  // not in the table
    EXPECT_TRUE(wheel.IsConnected());
    EXPECT_EQ(wheel.GetName(), "Unknown");
    EXPECT_EQ(wheel.GetMaxPositions(), 0);
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.SetPosition(1); }), "KorvelFilterWheel",
                              "Input filter position greater than max positions available", 6));
    wheel.Close();

    wheel.Init(KorvelFilterWheel::Type_SeventeenPositions, "9");
    EXPECT_EQ(capture.lines().back().message,
              "libkorvel:Successfully connected to filter wheel 9 at address 9");
    EXPECT_EQ(capture.lines().back().type, "info");
    EXPECT_EQ(wheel.GetMaxPositions(), 17);
    EXPECT_EQ(wheel.GetVendorId(), 0x125C);
    EXPECT_EQ(wheel.GetProductId(), 0x0100);
    EXPECT_EQ(wheel.GetDeviceId(), 0x0100);
    EXPECT_EQ(wheel.GetUsbFirmwareRev(), "FX2V1.07");

    fu::clearTransfers();
    // Position 17 reaches the control port as 0x10, one less than the position. It goes out as a
    // single vendor out request 0xCE of request type 0x40 with wValue 2 and wIndex 0.
    wheel.SetPosition(17);
    ASSERT_EQ(model->written.size(), 1u);
    EXPECT_EQ(model->written[0], (std::array<uint8_t, 2>{0x10, 0x00}));
    const auto sent = controlTransfers(0xCE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(sent[0].setup.wValue, 2);
    EXPECT_EQ(sent[0].setup.wIndex, 0);
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.SetPosition(18); }), "KorvelFilterWheel",
                              "Input filter position greater than max positions available", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.SetPosition(0); }), "KorvelFilterWheel",
                              "Cannot set filter to position 0", 6));
    // A single port write means the refused targets 18 and 0 sent nothing after the accepted move
    // to 17.
    EXPECT_EQ(model->portWrites, 1);  // refused moves write nothing

    const struct {
        uint8_t low, high;
        uint16_t position;
        Krv::FilterWheelStatus status;
    } ports[] = {
        {0x2F, 0x01, 16, Krv::FilterWheelStatus_Moving},
        {0x02, 0x00, 3, Krv::FilterWheelStatus_Ready},
        {0xF0, 0xFE, 1, Krv::FilterWheelStatus_Ready},
    };
    // With fixedPort the model answers every port read with `fixed`. In each row the position is
    // one more than the low four bits of the low byte: 0x2F gives 16, 0x02 gives 3 and 0xF0 gives
    // 1.
    model->fixedPort = true;
    for (const auto& p : ports) {
        model->fixed = {p.low, p.high};
        EXPECT_EQ(wheel.GetPosition(), p.position);
        EXPECT_EQ(wheel.GetStatus(), p.status);
    }

    wheel.Close();
    EXPECT_EQ(capture.lines().back().message, "libkorvel:Closing connection to filter wheel 9");
    EXPECT_FALSE(wheel.IsConnected());
    EXPECT_EQ(wheel.GetName(), "Unknown");
    EXPECT_EQ(fu::counters().openHandles, 0);
}

TEST(FilterWheelOpen, AMoveIsFollowedThroughStatusAndPosition) {
    auto model = fu::plug(std::make_shared<FilterWheelModel>(9));
    KorvelFilterWheel wheel;
    wheel.Init(KorvelFilterWheel::Type_NinePositions, "9");
    wheel.SetPosition(4);
    // Counts the status polls while the wheel moves. The ASSERT inside the loop stops the test at
    // 20 polls, and at least one poll must see the move.
    int moving = 0;
    while (wheel.GetStatus() == Krv::FilterWheelStatus_Moving) ASSERT_LT(++moving, 20);
    EXPECT_GT(moving, 0);
    EXPECT_EQ(wheel.GetPosition(), 4);
}

TEST(FilterWheelOpen, FailedInitLeavesTheWheelAsItWas) {
    auto model = fu::plug(std::make_shared<FilterWheelModel>(9));
    ScopedLogCapture capture;
    KorvelFilterWheel wheel;
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.Init(KorvelFilterWheel::Type_NinePositions, "10"); }),
                              "GenOneLinuxUSB", "No device found", 0));
    EXPECT_FALSE(wheel.IsConnected());

    wheel.Init(KorvelFilterWheel::Type_NinePositions, "9");
    // The new device opens before the old one is let go: at the same address the claim fails.
    EXPECT_TRUE(isKorvelError(thrownText([&] { wheel.Init(KorvelFilterWheel::Type_TenPositions, "9"); }),
                              "GenOneLinuxUSB", "failed to claim usb interface", 0));
    // The refused second Init leaves the first connection as it was: 9 positions, ready, and
    // exactly one open handle.
    EXPECT_TRUE(wheel.IsConnected());
    EXPECT_EQ(wheel.GetMaxPositions(), 9);
    EXPECT_EQ(wheel.GetStatus(), Krv::FilterWheelStatus_Ready);
    EXPECT_EQ(fu::counters().openHandles, 1);
}

TEST(FilterWheelOpen, DestructorNeverThrows) {
    auto model = fu::plug(std::make_shared<FilterWheelModel>(9));
    auto wheel = std::make_unique<KorvelFilterWheel>();
    wheel->Init(KorvelFilterWheel::Type_NinePositions, "9");
    ScopedLogCapture capture;
    // From here the log sink fails every write, so the destructor's closing message cannot be
    // logged. reset must still not throw and must release the handle.
    capture.sink().failWith = "disk";
    EXPECT_NO_THROW(wheel.reset());
    EXPECT_EQ(fu::counters().openHandles, 0);
}

namespace {

// Each test plugs a wheel model at address 9 and writes two files to a temporary directory: a
// 5000-byte firmware of 0x5A bytes and a 16-byte descriptor.
class WheelProgram : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = fu::plug(std::make_shared<FilterWheelModel>(9));
        fx2_ = tmp_.write("wheel.iic", std::string(5000, '\x5A'));
        descriptor_ = tmp_.write("wheel.dsc", "descriptor bytes");
    }
    // Bank 0 of EEPROM block 0 in the model, where every programmed byte lands.
    const std::vector<uint8_t>& bank0() { return model_->eeprom[{0, 0}]; }

    std::shared_ptr<FilterWheelModel> model_;
    zanttest::TempDir tmp_;
    std::string fx2_;
    std::string descriptor_;
};

}  // namespace

TEST_F(WheelProgram, KorvelFirmwareRunning) {
    FilterWheelIo io("9");
    fu::clearTransfers();
    io.Program(fx2_, descriptor_);
    // There are no 0xA0 requests because the wheel already runs the Korvel firmware, so no RAM
    // firmware is downloaded before the EEPROM writes.
    EXPECT_TRUE(controlTransfers(0xA0).empty());

    std::vector<std::pair<uint16_t, uint16_t>> requests;
    for (const fu::Transfer& t : controlTransfers(0xC6)) {
        EXPECT_EQ(t.setup.wValue, 0);  // block 0, bank 0
        requests.emplace_back(t.setup.wIndex, t.setup.wLength);
    }
    // The 5000 firmware bytes go to 0x0000 as a 4096-byte write and a 904-byte write. The 16
    // descriptor bytes go to 0x4200, and the 20-byte header goes to 0x4000 last.
    EXPECT_EQ(requests, (std::vector<std::pair<uint16_t, uint16_t>>{
                            {0x0000, 4096}, {0x1000, 904}, {0x4200, 16}, {0x4000, 20}}));
    // The header is rebuilt from bank bytes 0x4000 to 0x4013, the 20 bytes of the final write.
    Eeprom::Image image{};
    std::copy(bank0().begin() + 0x4000, bank0().begin() + 0x4014, image.begin());
    const Eeprom::Header h = Eeprom::FromImage(image);
    EXPECT_EQ(h.Size, 20);
    EXPECT_EQ(h.Version, 1);
    EXPECT_EQ(h.Fields, 0x0104);
    EXPECT_EQ(h.BufConSize, 0u);
    EXPECT_EQ(h.CamConSize, 0u);
    EXPECT_EQ(h.VendorId, 0);
    EXPECT_TRUE(Eeprom::VerifyHdrCheckSum(h));
    EXPECT_EQ(bank0()[0], 0x5A);
    EXPECT_EQ(std::string(bank0().begin() + 0x4200, bank0().begin() + 0x4210), "descriptor bytes");
}

TEST_F(WheelProgram, RamFirmwareFirstOnABareController) {
    zanttest::ScopedHome home;
    installFirmware(home.prefix(), "FilterWheelFirmware");
    // A controller reached through the FX2 vendor layer gets RAM firmware through 0xA0 requests
    // before any EEPROM write.
    FilterWheelIo io(std::make_shared<Fx2VendorUsb>(std::make_shared<GenOneLinuxUSB>(9)));
    fu::clearTransfers();
    io.Program(fx2_, descriptor_);
    const auto all = controlTransfers();
    // All four 0xA0 transfers come before the first 0xC6 EEPROM write.
    ASSERT_EQ(controlTransfers(0xA0).size(), 2u + 2u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(all[i].setup.bRequest, 0xA0) << i;
    EXPECT_EQ(all[4].setup.bRequest, 0xC6);
    EXPECT_EQ(model_->cpuControl, (std::vector<uint8_t>{1, 0}));
}

// Without the maker's image installed nothing at all reaches a bare controller.
TEST_F(WheelProgram, NoInstalledRamFirmwareSendsNothing) {
    // A fresh home with no installFirmware call, so the RAM firmware file is absent when Program
    // looks for it.
    zanttest::ScopedHome home;
    ScopedLogCapture capture;
    FilterWheelIo io(std::make_shared<Fx2VendorUsb>(std::make_shared<GenOneLinuxUSB>(9)));
    fu::clearTransfers();
    const std::string text = thrownText([&] { io.Program(fx2_, descriptor_); });
    EXPECT_NE(text.find("FilterWheelFirmware.hex: is not installed; nothing was downloaded"), std::string::npos) << text;
    EXPECT_TRUE(controlTransfers(0xA0).empty());
    EXPECT_TRUE(controlTransfers(0xC6).empty());
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back().type, "error");
}

TEST_F(WheelProgram, FailureKeepsTheOldHeader) {
    FilterWheelIo io("9");
    auto& bank = model_->eeprom[{0, 0}];
    // The bank is filled with 0xEE so that bytes never written can be told from written ones.
    bank.assign(0x8000, 0xEE);
    ScopedLogCapture capture;
    const std::string missing = tmp_.file("none.dsc");
    EXPECT_TRUE(isKorvelError(thrownText([&] { io.Program(fx2_, missing); }), "PromFx2Io",
                              "Error: opening file  " + missing, 6));
    // The firmware is written before the descriptor file is opened. The header, written last,
    // keeps the old 0xEE bytes when the descriptor fails.
    EXPECT_EQ(bank[0], 0x5A);  // the firmware went in
    for (std::size_t i = 0x4000; i < 0x4014; ++i) EXPECT_EQ(bank[i], 0xEE) << i;
}
