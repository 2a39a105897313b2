// The first-generation USB transport over the libusb fake: programming the EEPROM (with the
// serial number kept or cleared), the serial number field and the two serial ports.
#include "OskaUsbIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "Eeprom.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

// Copies the n bytes that start at offset from; from + n must not pass the end of bank. The tests
// use it to pull out the 64-byte field at 0x400 of EEPROM bank (0, 5).
std::vector<uint8_t> slice(const std::vector<uint8_t>& bank, std::size_t from, std::size_t n) {
    return std::vector<uint8_t>(bank.begin() + static_cast<std::ptrdiff_t>(from),
                                bank.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Indexes of the control transfers with this request code.
std::vector<std::size_t> positionsOf(const std::vector<fu::Transfer>& all, uint8_t request) {
    // The indexes follow the order in which the fake saw the transfers, so comparing two indexes
    // tells which request was sent first.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].setup.bRequest == request) found.push_back(i);
    }
    return found;
}

class OskaUsbIoTest : public ::testing::Test {
protected:
    // The controller image is installed under the home prefix before anything is programmed, so
    // the later RAM downloads find it. The transport is opened with "7", the same number given to
    // the camera model. Clearing transfers last means the tests count only their own requests.
    void open(uint16_t deviceId) {
        installFirmware(home_.prefix(), "OskaFirmware");
        camera_ = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 7, deviceId));
        camera_->serialNumber = "OSKA-1234";
        io_ = std::make_unique<OskaUsbIo>("7");
        fu::clearTransfers();
    }
    void writeFiles() {
        // The camera controller file is 5000 bytes, so it needs a 4096-byte write and then a
        // 904-byte write. The three descriptor files are 16, 17 and 18 bytes, so each write in the
        // expected list can be matched to one file by its length.
        camCon_ = tmp_.write("camcon.bin", std::string(5000, 'C'));
        bufCon_ = tmp_.write("bufcon.bin", std::string(300, 'B'));
        fx2_ = tmp_.write("fx2.iic", std::string(200, 'F'));
        desc1_ = tmp_.write("desc1.bin", std::string(16, '1'));
        desc2_ = tmp_.write("desc2.bin", std::string(17, '2'));
        desc3_ = tmp_.write("desc3.bin", std::string(18, '3'));
    }
    // The six paths always go in this order. The flag only decides whether progress is printed.
    void program(bool print) { io_->Program(camCon_, bufCon_, fx2_, desc1_, desc2_, desc3_, print); }

    zanttest::ScopedHome home_;  // its ZANTPREFIX holds the controller image
    zanttest::TempDir tmp_;
    std::shared_ptr<KorvelCameraModel> camera_;
    std::unique_ptr<OskaUsbIo> io_;
    std::string camCon_, bufCon_, fx2_, desc1_, desc2_, desc3_;
    ScopedLogCapture log_;
};

}  // namespace

TEST_F(OskaUsbIoTest, ProgramWritesEveryPartThenTheHeaderThenTheSerialNumber) {
    // Two passes are made. Device 17 keeps the serial number in the EEPROM and device 16 clears
    // it.
    for (uint16_t deviceId : {16, 17}) {
        SCOPED_TRACE(deviceId);
        // The fake is reset before each pass, so the second pass does not see the first pass's
        // EEPROM bytes or transfers.
        fu::reset();
        open(deviceId);
        writeFiles();
        testing::internal::CaptureStdout();
        program(false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        // The lengths trace back to the files. First comes the 300-byte buffer controller, then
        // the 5000 bytes split 4096 + 904 at 0x0000 and 0x1000, then the 200-byte FX2 image. Next
        // are the descriptors in the order 17, 16, 18 at 0x0000, 0x0080 and 0x0100, then the
        // 20-byte header. The 64-byte serial field at 0x0400 comes last.
        const std::vector<EepromWrite> want = {{0, 1, 0x0000, 300}, {1, 0, 0x0000, 4096}, {1, 0, 0x1000, 904},
                                               {0, 0, 0x0000, 200}, {0, 5, 0x0000, 17},   {0, 5, 0x0080, 16},
                                               {0, 5, 0x0100, 18},  {0, 4, 0x0000, 20},   {0, 5, 0x0400, 64}};
        EXPECT_EQ(eepromWrites(), want);

        // RAM firmware before the first EEPROM write and again before the serial field.
        const auto all = controlTransfers();
        // 0xA0 requests load FX2 RAM and 0xC6 requests move EEPROM data.
        const auto ram = positionsOf(all, 0xA0);
        const auto eeprom = positionsOf(all, 0xC6);
        ASSERT_FALSE(ram.empty());
        EXPECT_LT(ram.front(), eeprom.front());
        // At least one RAM load must sit between the last two EEPROM requests, which are the
        // header and the serial field. The expected list holds nine writes, so eeprom has at least
        // two entries.
        EXPECT_TRUE(std::any_of(ram.begin(), ram.end(), [&](std::size_t i) {
            return i > eeprom[eeprom.size() - 2] && i < eeprom.back();
        }));
        // There are two hold/release pairs, one for each firmware download. A single download
        // gives {1, 0}.
        EXPECT_EQ(camera_->cpuControl, (std::vector<uint8_t>{1, 0, 1, 0}));

        // The header sits at the start of bank (0, 4). Only the first image.size() bytes are
        // decoded.
        const auto& bank4 = camera_->eeprom[{0, 4}];
        Eeprom::Image image{};
        std::copy_n(bank4.begin(), image.size(), image.begin());
        const Eeprom::Header header = Eeprom::FromImage(image);
        EXPECT_EQ(header.Fields, 0x007F);
        EXPECT_EQ(header.VendorId, 0x125C);
        EXPECT_EQ(header.ProductId, 0x0010);
        // The header reads 17 on both passes, so it does not take the plugged model's device id.
        // The two sizes are those of the 300-byte and 5000-byte files.
        EXPECT_EQ(header.DeviceId, 17);
        EXPECT_EQ(header.BufConSize, 300u);
        EXPECT_EQ(header.CamConSize, 5000u);
        EXPECT_EQ(header.Size, 20);
        EXPECT_EQ(header.Version, 1);
        EXPECT_TRUE(Eeprom::VerifyHdrCheckSum(header));

        // On device 16 the field is 64 zero bytes. On device 17 it is "OSKA-1234" padded with
        // zeros to 64.
        std::vector<uint8_t> serial(64, 0);
        if (deviceId == 17) std::copy_n("OSKA-1234", 9, serial.begin());
        EXPECT_EQ(slice(camera_->eeprom[{0, 5}], 0x400, 64), serial);
        // Only the pass that keeps the serial number issues a 0xC2 request, and it issues exactly
        // one.
        EXPECT_EQ(controlTransfers(0xC2).size(), deviceId == 17 ? 1u : 0u);
    }
}

TEST_F(OskaUsbIoTest, ProgressIsPrintedOnlyWhenAsked) {
    open(17);
    writeFiles();
    testing::internal::CaptureStdout();
    // Eleven steps of 8, from 8 to 88, then a final 100, which makes twelve lines.
    program(true);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Precent:8\nPrecent:16\nPrecent:24\nPrecent:32\nPrecent:40\nPrecent:48\nPrecent:56\nPrecent:64\n"
        "Precent:72\nPrecent:80\nPrecent:88\nPrecent:100\n");
    testing::internal::CaptureStdout();
    io_->Progress2StdOut(5);  // the flag ends with the programming
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(OskaUsbIoTest, AMissingFileStopsProgrammingBeforeAnyRequest) {
    open(17);
    writeFiles();
    // Only the last file in the argument list is missing. Even so, the call fails with nothing
    // sent, as the check at the end shows.
    desc3_ = tmp_.file("missing.bin");
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { program(false); }), "PromFx2Io", "Error: opening file  " + desc3_, 6));
    // desc3 is restored here so that the empty FX2 image is the only fault. That makes the
    // zero-length refusal the one reported.
    fx2_ = tmp_.write("empty.iic", "");
    desc3_ = tmp_.write("desc3.bin", "3");
    EXPECT_TRUE(isKorvelError(thrownText([&] { program(false); }), "PromFx2Io",
                              "Error: zero file length for file " + fx2_, 6));
    // Neither failure sent a request or stored an EEPROM byte, so every file is checked before the
    // first transfer.
    EXPECT_TRUE(fu::transfers().empty());
    EXPECT_TRUE(camera_->eeprom.empty());
}

TEST_F(OskaUsbIoTest, SerialNumber) {
    open(17);
    EXPECT_EQ(io_->GetSerialNumber(), "OSKA-1234");
    camera_->serialNumber = std::string(64, 'S');
    // A serial number that fills all 64 bytes comes back whole.
    EXPECT_EQ(io_->GetSerialNumber(), std::string(64, 'S'));

    fu::clearTransfers();
    // Setting the serial number writes the 64-byte field at 0x400 of bank (0, 5) and also
    // downloads RAM firmware.
    io_->SetSerialNumber(std::string(64, 'N'));
    EXPECT_EQ(slice(camera_->eeprom[{0, 5}], 0x400, 64), std::vector<uint8_t>(64, 'N'));
    EXPECT_FALSE(controlTransfers(0xA0).empty());

    fu::clearTransfers();
    // One byte over the 64-byte limit is refused before any transfer.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->SetSerialNumber(std::string(65, 'N')); }), "OskaUsbIo",
                              "Serial number of 65 bytes exceeds the limit of 64 bytes", 6));
    EXPECT_TRUE(fu::transfers().empty());
}

TEST_F(OskaUsbIoTest, SerialPortSettings) {
    open(17);
    // Bytes 0 to 3 hold the baud rate little-endian: 0x80, 0x25 is 0x2580 = 9600. Byte 4 holds the
    // flags.
    camera_->serialSettings[0] = {0x80, 0x25, 0x00, 0x00, 0x19};
    io_->SetSerialParity(0, Krv::SerialParity_Even);
    // Even parity clears bit 0x10, so 0x19 becomes 0x09. Turning flow control off then clears bit
    // 0x01, giving 0x08. Setting odd parity and flow control on restores 0x19, and bit 0x08 stays
    // set throughout.
    EXPECT_EQ(camera_->serialSettings[0][4], 0x09);
    EXPECT_EQ(io_->GetSerialParity(0), Krv::SerialParity_Even);
    io_->SetSerialFlowControl(0, Krv::SerialFC_Off);
    EXPECT_EQ(camera_->serialSettings[0][4], 0x08);
    EXPECT_EQ(io_->GetSerialFlowControl(0), Krv::SerialFC_Off);
    io_->SetSerialParity(0, Krv::SerialParity_Odd);
    io_->SetSerialFlowControl(0, Krv::SerialFC_On);
    EXPECT_EQ(camera_->serialSettings[0][4], 0x19);
    EXPECT_EQ(io_->GetSerialParity(0), Krv::SerialParity_Odd);
    EXPECT_EQ(io_->GetSerialFlowControl(0), Krv::SerialFC_On);
    EXPECT_EQ(io_->GetSerialBaudRate(0), 9600u);

    io_->SetSerialBaudRate(1, 115200);
    // 115200 is 0x0001C200, stored little-endian as 00 C2 01 00. Port 1's flag byte is zero.
    EXPECT_EQ(camera_->serialSettings[1], (std::array<uint8_t, 5>{0x00, 0xC2, 0x01, 0x00, 0x00}));
    EXPECT_EQ(io_->GetSerialBaudRate(1), 115200u);
    EXPECT_EQ(camera_->serialSettings[0][4], 0x19);  // the other port is untouched

    fu::clearTransfers();
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->SetSerialFlowControl(0, static_cast<Krv::SerialFC>(2)); }),
                      "OskaUsbIo", "Invalid SerialFlowControl value = 2", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->SetSerialParity(0, static_cast<Krv::SerialParity>(3)); }),
                              "OskaUsbIo", "Invalid Parity value = 3", 6));
    // Each rejected call still issues one settings read (an IN request with a 10000 ms time-out)
    // but sends no write.
    const auto settings = controlTransfers(0xC4);
    ASSERT_EQ(settings.size(), 2u);  // read, never written
    EXPECT_TRUE(settings[0].setup.in() && settings[1].setup.in());
    EXPECT_EQ(settings[0].timeoutMs, 10000u);
}

TEST_F(OskaUsbIoTest, SerialPortData) {
    open(17);
    // The old text is replaced, not appended to, and a full 64-byte reply comes back intact.
    camera_->serialIncoming[1] = std::string(64, 'r');
    std::string text = "old";
    io_->ReadSerial(1, text);
    EXPECT_EQ(text, std::string(64, 'r'));
    camera_->serialIncoming[0] = "ok\r";
    io_->ReadSerial(0, text);
    EXPECT_EQ(text, "ok\r");

    // The write goes only to port 0's outgoing queue.
    io_->WriteSerial(0, "HELLO\r");
    EXPECT_EQ(camera_->serialOutgoing[0], (std::vector<std::string>{"HELLO\r"}));
    EXPECT_TRUE(camera_->serialOutgoing[1].empty());

    // Both faces of the transport reach the same port.
    IOskaSerialPortIo& ports = *io_;
    // The baud rate set through the serial-port interface is read back through the transport, so
    // both reach the same port settings.
    ports.SetSerialBaudRate(0, 4800);
    EXPECT_EQ(io_->GetSerialBaudRate(0), 4800u);
}
