// The Tarvik-line USB transport over the libusb fake: programming with and without the RAM
// firmware, the header dump through the front end, and the string database in the EEPROM.
#include "TarvikBasedUsbIo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CamHelpers.h"
#include "CaptureLog.h"
#include "Eeprom.h"
#include "FakeCamIo.h"
#include "ForwardingUsb.h"
#include "GenOneLinuxUSB.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

// Builds 39 texts, prefix plus index, so index 1 (for example "s1") is the serial-number slot.
std::vector<std::string> texts39(const std::string& prefix) {
    std::vector<std::string> texts;
    for (int i = 0; i < 39; ++i) texts.push_back(prefix + std::to_string(i));
    return texts;
}

class TarvikBasedUsbIoTest : public ::testing::Test {
protected:
    // Installs the controller firmware under the home prefix. The buffer-controller file is 4097
    // bytes, one more than a 4096 piece, so its write splits in two.
    void SetUp() override {
        installFirmware(home_.prefix(), "TarvikFirmware");
        camera_ = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 5, 0x0105));
        bufCon_ = tmp_.write("bufcon.bin", std::string(4097, 'B'));
        fx2_ = tmp_.write("fx2.iic", std::string(100, 'F'));
        descriptor_ = tmp_.write("desc.bin", std::string(50, 'D'));
    }
    // Grows bank {0, 0} to 0x8000 bytes, filling the new bytes with 0xFF, then places the image at
    // 0x5000. With an empty image it only sizes the bank.
    void storeStrDb(const std::vector<uint8_t>& image) {
        auto& bank = camera_->eeprom[{0, 0}];
        bank.resize(0x8000, 0xFF);
        std::copy(image.begin(), image.end(), bank.begin() + 0x5000);
    }

    zanttest::ScopedHome home_;  // its ZANTPREFIX holds the controller image
    zanttest::TempDir tmp_;
    std::shared_ptr<KorvelCameraModel> camera_;
    std::string bufCon_, fx2_, descriptor_;
    ScopedLogCapture log_;
};

}  // namespace

TEST_F(TarvikBasedUsbIoTest, ProgramLoadsRamFirmwareOnlyOnABareController) {
    // When the handle is wrapped in Fx2VendorUsb, the run must begin with 0xA0 requests.
    // Unwrapped, it must send none.
    for (bool bare : {false, true}) {
        SCOPED_TRACE(bare);
        // Cleared so that each pass starts with an empty record.
        camera_->cpuControl.clear();
        std::shared_ptr<IUsb> usb = std::make_shared<GenOneLinuxUSB>(5);
        if (bare) usb = std::make_shared<Fx2VendorUsb>(usb);
        TarvikBasedUsbIo io(usb);
        fu::clearTransfers();
        io.Program(bufCon_, fx2_, descriptor_, false);

        const auto all = controlTransfers();
        EXPECT_EQ(controlTransfers(0xA0).empty(), !bare);
        if (bare) {
            EXPECT_EQ(all.front().setup.bRequest, 0xA0);
        }
        // Both passes write the same things. The 4097-byte buffer controller goes to bank {0, 1}
        // as 4096 bytes plus 1 byte at 0x1000. Then fx2 goes to 0x0000, the descriptor to 0x4200,
        // and last the 20-byte header to 0x4000.
        const std::vector<EepromWrite> want = {{0, 1, 0x0000, 4096},
                                               {0, 1, 0x1000, 1},
                                               {0, 0, 0x0000, 100},
                                               {0, 0, 0x4200, 50},
                                               {0, 0, 0x4000, 20}};
        EXPECT_EQ(eepromWrites(), want);

        const auto& bank = camera_->eeprom[{0, 0}];
        Eeprom::Image image{};
        std::copy_n(bank.begin() + 0x4000, image.size(), image.begin());
        const Eeprom::Header header = Eeprom::FromImage(image);
        EXPECT_EQ(header.Fields, 0x0105);
        EXPECT_EQ(header.VendorId, 0);
        EXPECT_EQ(header.ProductId, 0);
        EXPECT_EQ(header.DeviceId, 0);
        EXPECT_EQ(header.CamConSize, 0u);
        EXPECT_EQ(header.BufConSize, 4097u);
        // The checksum is the low byte of the sum of image bytes 1 through 19. Byte 0 is left out.
        unsigned sum = 0;
        for (std::size_t i = 1; i < 20; ++i) sum += image[i];
        EXPECT_EQ(header.CheckSum, sum & 0xFF);
    }
}

TEST_F(TarvikBasedUsbIoTest, ProgramChecksEveryFileFirst) {
    TarvikBasedUsbIo io("5");
    fu::clearTransfers();
    const std::string missing = tmp_.file("none.bin");
    // A missing descriptor fails with kind 6 before any transfer. The two spaces in the text are
    // part of the expected message.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io.Program(bufCon_, fx2_, missing, false); }), "PromFx2Io",
                              "Error: opening file  " + missing, 6));
    EXPECT_TRUE(fu::transfers().empty());
}

TEST_F(TarvikBasedUsbIoTest, HeaderDumpThroughTheFrontEnd) {
    Eeprom::Header header;
    header.Size = 20;
    header.Version = 1;
    header.Fields = 0x0105;
    header.BufConSize = 70000;
    header.VendorId = 0x125C;
    header.ProductId = 0x20;
    header.DeviceId = 261;
    header.SerialNumberIndex = 3;
    header.CheckSum = Eeprom::CalcHdrCheckSum(header);
    const Eeprom::Image image = Eeprom::ToImage(header);
    // Sizes the bank to 0x8000 so that the header copy at 0x4000 stays within it.
    storeStrDb({});
    std::copy(image.begin(), image.end(), camera_->eeprom[{0, 0}].begin() + 0x4000);

    FakeFrontEnd front(std::make_shared<TarvikBasedUsbIo>("5"));
    // Fields are printed in decimal, so 0x0105 becomes 261, 0x20 becomes 32 and 0x125C becomes
    // 4700. "Size =20" has no space after the equals sign, and the comparison is exact.
    EXPECT_EQ(front.GetFirmwareHdr(),
              "BufCon Size = 70000\nCamCon Size = 0\nCheckSum = " + std::to_string(header.CheckSum) +
                  "\nDeviceId = 261\nFields = 261\nProductId = 32\nSerial Number Index = 3\nSize =20\n"
                  "VendorId = 4700\nVersion = 1\n");
    uint16_t v = 0, p = 0, d = 0;
    front.GetUsbVendorInfo(v, p, d);
    EXPECT_EQ(p, 0x20);
    EXPECT_EQ(front.GetUsbFirmwareVersion(), "FX2V1.07");
}

TEST_F(TarvikBasedUsbIoTest, StringDatabaseInTheEeprom) {
    storeStrDb(CamStrDb::PackStrings(texts39("s")));
    TarvikBasedUsbIo io("5");
    fu::clearTransfers();
    EXPECT_EQ(io.ReadStrDatabase(), texts39("s"));
    // The string database is read with request 0xC6 as IN transfers.
    for (const fu::Transfer& t : controlTransfers(0xC6)) EXPECT_TRUE(t.setup.in());
    EXPECT_EQ(io.GetSerialNumber(), "s1");

    fu::clearTransfers();
    io.WriteStrDatabase({"ab", "c"});
    // Only the packed 8 bytes are written at 0x5000, not the whole region.
    EXPECT_EQ(eepromWrites(), (std::vector<EepromWrite>{{0, 0, 0x5000, 8}}));  // the packed length only
    EXPECT_EQ(io.ReadStrDatabase(), (std::vector<std::string>{"ab", "c"}));

    // Not 39 texts: a fresh database with only the serial number set.
    io.SetSerialNumber("SN-77");
    std::vector<std::string> want(39, "Not Set");
    want[1] = "SN-77";
    EXPECT_EQ(io.ReadStrDatabase(), want);
    EXPECT_EQ(io.GetSerialNumber(), "SN-77");

    // With a full 39-text database, only index 1 changes.
    storeStrDb(CamStrDb::PackStrings(texts39("k")));
    io.SetSerialNumber("SN-78");
    want = texts39("k");
    want[1] = "SN-78";
    EXPECT_EQ(io.ReadStrDatabase(), want);
}
