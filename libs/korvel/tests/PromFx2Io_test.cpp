// FX2 firmware tables and download, EEPROM addressing and transfers, the EEPROM header,
// and firmware files.
#include "PromFx2Io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "Eeprom.h"
#include "GenOneLinuxUSB.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "UsbFrmwr.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {
// One Intel hex line with its checksum; `fix` is added to the checksum to spoil it.
std::string hexLine(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0, int fix = 0) {
    // The checksum covers the length, both address bytes, the type and every data byte, and takes
    // the two's complement of the low byte. For example, hexLine(0, {}, 1) sums to 1 and ends in
    // FF, giving ":00000001FF".
    unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + (address & 0xFF) + type);
    char text[64];
    std::snprintf(text, sizeof text, ":%02zX%04X%02X", data.size(), address, type);
    std::string line = text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // fix is added before masking, so fix = 1 makes the checksum one higher than it should be,
    // wrapping at 0xFF.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF) + fix) & 0xFF);
    return line + text;
}

// Records out of address order, as the maker's tables are, and the end record.
std::string sampleImage() {
    // The data records are at 0x0010, 0x0000 and 0x0E00, in that file order, followed by the end
    // record.
    return hexLine(0x0010, {1, 2, 3, 4}) + hexLine(0x0000, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4}) +
           hexLine(0x0E00, {0x5A}) + hexLine(0, {}, 1);
}

// The Korvel resource folder under a temporary ZANTPREFIX.
struct FirmwareFolder {
    zanttest::ScopedHome home;
    std::string install(const std::string& table, const std::string& content) const {
        // Tables live at <prefix>/Contents/Resources/Korvel/<table>.hex. Missing folders are
        // created.
        const std::string dir = home.prefix() + "/Contents/Resources/Korvel/";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before any reader opens it.
        std::ofstream(dir + table + ".hex", std::ios::binary) << content;
        return dir + table + ".hex";
    }
};
}  // namespace

TEST(FirmwareTables, AnInstalledImageIsReadInFileOrder) {
    FirmwareFolder folder;
    for (const char* table : {"OskaFirmware", "TarvikFirmware", "QuelmFirmware", "FilterWheelFirmware"})
        folder.install(table, sampleImage());
    for (const auto& records : {UsbFrmwr::OskaFirmware(), UsbFrmwr::TarvikFirmware(), UsbFrmwr::QuelmFirmware(),
                                UsbFrmwr::FilterWheelFirmware()}) {
        // Each table gives its three data records in file order, not sorted by address, and the
        // end record is not counted.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].Address, 0x0010);
        EXPECT_EQ(records[0].Data, (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(records[1].Data.size(), 16u);
        EXPECT_EQ(records[2].Address, 0x0E00);
    }
    std::string crlf;
    for (char c : sampleImage()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // CRLF line ends plus a trailing empty line still give the same three records.
    folder.install("QuelmFirmware", crlf + "\n");  // CRLF line ends and a blank line pass
    EXPECT_EQ(UsbFrmwr::QuelmFirmware().size(), 3u);

    UsbFrmwr::INTEL_HEX_RECORD endOnly[1] = {};
    endOnly[0].Type = 1;
    // An array whose first record is the end record gives an empty vector.
    EXPECT_TRUE(UsbFrmwr::MakeRecVect(endOnly).empty());
}

TEST(FirmwareTables, AMissingOrBadImageIsRefusedWithItsReason) {
    FirmwareFolder folder;
    ScopedLogCapture capture;
    // The path is taken before any file is installed, so the first read finds nothing there.
    const std::string path = UsbFrmwr::FirmwarePath("OskaFirmware");
    EXPECT_TRUE(isKorvelError(thrownText([] { UsbFrmwr::OskaFirmware(); }), "UsbFrmwr",
                              "Firmware file " + path + ": is not installed; nothing was downloaded", 3));
    // The refusal is also written to the log, not only thrown.
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_NE(capture.lines().back().message.find("is not installed"), std::string::npos);
    const struct {
        std::string content, why;
    } cases[] = {
        {"", "no end record"},
        {hexLine(0, {1, 2}), "no end record"},
        {hexLine(0, {}, 1), "no data records"},
        {hexLine(0, {1, 2}, 0, 1) + hexLine(0, {}, 1), "line 1: checksum mismatch"},
        {hexLine(0, {1, 2}) + "garbage\n" + hexLine(0, {}, 1), "line 2: not an Intel hex record"},
        {hexLine(0, {1, 2}, 4) + hexLine(0, {}, 1), "line 1: unknown record type"},
        {hexLine(0xFFFF, {1, 2}) + hexLine(0, {}, 1), "line 1: data past the end of memory"},
        {hexLine(0, std::vector<uint8_t>(17, 1)) + hexLine(0, {}, 1), "line 1: more than 16 data bytes"},
        {":0200000001\n" + hexLine(0, {}, 1), "line 1: wrong record length"},
        {hexLine(0, {1}) + hexLine(0, {}, 1) + hexLine(2, {1}), "line 3: records after the end record"},
    };
    // Each case overwrites the same table file. The reason must appear in the thrown text,
    // followed by "; nothing was downloaded".
    for (const auto& c : cases) {
        folder.install("OskaFirmware", c.content);
        const std::string text = thrownText([] { UsbFrmwr::OskaFirmware(); });
        EXPECT_NE(text.find(c.why + "; nothing was downloaded"), std::string::npos) << text;
    }
    std::filesystem::remove(path);
    // A folder at the file's path is reported as not installed.
    std::filesystem::create_directory(path);  // a folder in its place
    EXPECT_NE(thrownText([] { UsbFrmwr::OskaFirmware(); }).find("is not installed"), std::string::npos);
}

TEST(FirmwareTables, KorvelDeviceIds) {
    // Vendor 0x125C with products 0x0010, 0x0020, 0x0030 and 0x0100 is accepted. Product 0x0040,
    // or the same product under vendor 0x04B4, is refused.
    for (uint16_t product : {0x0010, 0x0020, 0x0030, 0x0100})
        EXPECT_TRUE(UsbFrmwr::IsKrvDevice(0x125C, product));
    EXPECT_FALSE(UsbFrmwr::IsKrvDevice(0x125C, 0x0040));
    EXPECT_FALSE(UsbFrmwr::IsKrvDevice(0x04B4, 0x0020));
}

class PromTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model and the USB object are both given the number 3. Transfers are cleared so each
        // test counts only its own requests.
        camera_ = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 3));
        usb_ = std::make_shared<GenOneLinuxUSB>(3);
        fu::clearTransfers();
    }
    // Offsets (index) and lengths of the 0xC6 requests, in order.
    static std::vector<std::pair<uint16_t, uint16_t>> eepromRequests(uint16_t* value = nullptr) {
        // wIndex carries the EEPROM address and wLength the byte count. When value is given, it
        // ends up holding the wValue of the last request.
        std::vector<std::pair<uint16_t, uint16_t>> found;
        for (const fu::Transfer& t : controlTransfers(0xC6)) {
            found.emplace_back(t.setup.wIndex, t.setup.wLength);
            if (value != nullptr) *value = t.setup.wValue;
        }
        return found;
    }

    std::shared_ptr<KorvelCameraModel> camera_;
    std::shared_ptr<IUsb> usb_;
};

TEST_F(PromTest, FirmwareDownloadHoldsTheCpuLoadsInOrderAndReleases) {
    PromFx2Io prom(usb_, 4, 2);
    std::vector<UsbFrmwr::IntelHexRec> records;
    // The addresses are deliberately out of order. Each record is 15 bytes of the address shifted
    // right by 4.
    for (uint16_t a : {0x0100, 0x0000, 0x1D40, 0x0080})
        records.push_back(UsbFrmwr::IntelHexRec{a, 0, std::vector<uint8_t>(15, static_cast<uint8_t>(a >> 4))});
    prom.FirmwareDownload(records);

    EXPECT_EQ(camera_->cpuControl, (std::vector<uint8_t>{1, 0}));
    ASSERT_EQ(camera_->ramLoadOrder.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Records are loaded in the order given, not sorted by address, and each byte lands at its
        // record's address plus its offset.
        EXPECT_EQ(camera_->ramLoadOrder[i], records[i].Address);
        for (std::size_t b = 0; b < records[i].Data.size(); ++b) {
            ASSERT_EQ(camera_->fx2Ram[static_cast<uint16_t>(records[i].Address + b)], records[i].Data[b]);
        }
    }
    const auto sent = controlTransfers(0xA0);
    // There are two more 0xA0 requests than records: the hold and the release, both at 0xE600.
    // Record loads go out as vendor host-to-device requests (0x40) with wIndex 0.
    ASSERT_EQ(sent.size(), records.size() + 2);
    EXPECT_EQ(sent.front().setup.wValue, 0xE600);
    EXPECT_EQ(sent.back().setup.wValue, 0xE600);
    EXPECT_EQ(sent[1].setup.bmRequestType, 0x40);
    EXPECT_EQ(sent[1].setup.wIndex, 0);

    // A data record with no bytes makes the download throw std::out_of_range.
    std::vector<UsbFrmwr::IntelHexRec> broken = {records[0], UsbFrmwr::IntelHexRec{0x100, 0, {}}};
    EXPECT_THROW(prom.FirmwareDownload(broken), std::out_of_range);
}

TEST_F(PromTest, AddressIncrementCarriesIntoBanksAndBlocks) {
    ScopedLogCapture capture;
    // With (6, 2), the cases carry bank 5 into bank 0 of the next block and fail past block 1,
    // bank 5. The address space of each bank ends at 0x8000.
    PromFx2Io prom(usb_, 6, 2);
    const struct {
        uint16_t increment, address;
        uint8_t block, bank;
        uint16_t wantAddress;
        uint8_t wantBlock, wantBank;
        bool fails;
    } cases[] = {
        {0x1000, 0x7000, 0, 5, 0, 1, 0, false},
        {0x1000, 0x7800, 0, 2, 0, 0, 3, false},  // the 0x800 past the bank end is dropped
        {0x1000, 0x2000, 1, 1, 0x3000, 1, 1, false},
        {0x1000, 0x7000, 1, 5, 0, 2, 0, true},
        {0xFFFF, 0x0002, 0, 0, 0x0001, 0, 0, false},  // 16-bit address wraps first
    };
    for (const auto& c : cases) {
        uint16_t address = c.address;
        uint8_t block = c.block;
        uint8_t bank = c.bank;
        if (c.fails) {
            EXPECT_TRUE(isKorvelError(
                thrownText([&] { prom.IncrEepromAddrBlockBank(c.increment, address, block, bank); }),
                "PromFx2Io", "Invalid number of EEPROM banks", 6));
        } else {
            prom.IncrEepromAddrBlockBank(c.increment, address, block, bank);
        }
        // These checks also run after the throw, so they show the values the failing call left
        // behind.
        EXPECT_EQ(address, c.wantAddress) << c.address;
        EXPECT_EQ(block, c.wantBlock) << c.address;
        EXPECT_EQ(bank, c.wantBank) << c.address;
    }
}

// Each transfer is split into requests of at most 4096 bytes. wValue carries (block << 8) | bank.
TEST_F(PromTest, BufferedEepromTransfers) {
    PromFx2Io prom(usb_, 6, 2);
    const struct {
        std::size_t bytes;
        uint8_t block, bank;
        uint16_t address;
        std::vector<std::pair<uint16_t, uint16_t>> requests;
    } cases[] = {
        {20, 1, 3, 0x4000, {{0x4000, 20}}},
        {8192, 0, 0, 0x5000, {{0x5000, 4096}, {0x6000, 4096}}},
        {5000, 0, 1, 0x0000, {{0x0000, 4096}, {0x1000, 904}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.bytes);
        // The fill depends on the byte count, so the three cases write different data.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + c.bytes);
        fu::clearTransfers();
        prom.BufferWriteEeprom(c.block, c.bank, c.address, data);
        uint16_t value = 0;
        EXPECT_EQ(eepromRequests(&value), c.requests) << c.bytes;
        EXPECT_EQ(value, (c.block << 8) | c.bank);
        std::vector<uint8_t> back(c.bytes, 0);
        fu::clearTransfers();
        // Reading back uses the same split and the same addresses as the write.
        prom.BufferReadEeprom(c.block, c.bank, c.address, back);
        EXPECT_EQ(back, data) << c.bytes;
        EXPECT_EQ(eepromRequests(), c.requests) << c.bytes;
    }
    // A write across a bank end goes on at address 0 of the next bank.
    fu::clearTransfers();
    // 8192 bytes at 0x7000 fill bank 0 up to 0x8000 with the first 4096. The rest goes on at
    // address 0 of bank 1.
    prom.BufferWriteEeprom(0, 0, 0x7000, std::vector<uint8_t>(8192, 0x77));
    const auto& nextBank = camera_->eeprom[std::make_pair(uint8_t{0}, uint8_t{1})];
    EXPECT_EQ(nextBank[0], 0x77);
    EXPECT_EQ(nextBank[4095], 0x77);
}

TEST_F(PromTest, TransfersEndingAtTheLastBankEndSucceed) {
    ScopedLogCapture capture;
    PromFx2Io prom(usb_, 4, 1);  // the last bank is (block 0, bank 3)
    const struct {
        std::size_t bytes;
        uint16_t address;
        std::vector<std::pair<uint16_t, uint16_t>> requests;
    } cases[] = {
        {4096, 0x7000, {{0x7000, 4096}}},
        {8192, 0x6000, {{0x6000, 4096}, {0x7000, 4096}}},
        {20, 0x7FEC, {{0x7FEC, 20}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.bytes, 0x5A);
        fu::clearTransfers();
        EXPECT_NO_THROW(prom.BufferWriteEeprom(0, 3, c.address, data)) << c.bytes;
        EXPECT_EQ(eepromRequests(), c.requests) << c.bytes;
        std::vector<uint8_t> back(c.bytes, 0);
        EXPECT_NO_THROW(prom.BufferReadEeprom(0, 3, c.address, back)) << c.bytes;
        EXPECT_EQ(back, data) << c.bytes;
    }
    // A transfer that has bytes left when the last bank is full still fails there.
    fu::clearTransfers();
    // 4097 bytes send the first 4096, and the single byte left finds no further bank. Only that
    // one request goes out, and the read of 8192 fails the same way.
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { prom.BufferWriteEeprom(0, 3, 0x7000, std::vector<uint8_t>(4097, 1)); }), "PromFx2Io",
        "Invalid number of EEPROM banks", 6));
    EXPECT_EQ(eepromRequests(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x7000, 4096}}));
    std::vector<uint8_t> tooLong(8192, 0);
    EXPECT_TRUE(isKorvelError(thrownText([&] { prom.BufferReadEeprom(0, 3, 0x7000, tooLong); }), "PromFx2Io",
                              "Invalid number of EEPROM banks", 6));
}

TEST_F(PromTest, HeaderImageAndChecksum) {
    Eeprom::Header h;
    h.Size = 20;
    h.Version = 1;
    h.Fields = 0x0105;
    h.BufConSize = 0x00012345;
    // With only these four fields set, the checksum is 0x84.
    EXPECT_EQ(Eeprom::CalcHdrCheckSum(h), 0x84);
    h.CheckSum = 0x84;
    h.VendorId = 0x125C;
    h.ProductId = 0x0010;
    h.DeviceId = 17;
    h.CamConSize = 0xA1B2C3D4;
    h.CheckSum = Eeprom::CalcHdrCheckSum(h);
    ASSERT_TRUE(Eeprom::VerifyHdrCheckSum(h));

    const Eeprom::Image image = Eeprom::ToImage(h);
    // Fields is stored big-endian in bytes 3–4, the buffer size in bytes 5–8 and the camera size
    // in bytes 9–12. The vendor id is stored low byte first in bytes 13–14 (0x5C, 0x12).
    EXPECT_EQ(image[3], 0x01);
    EXPECT_EQ(image[4], 0x05);
    EXPECT_EQ(image[13], 0x5C);
    EXPECT_EQ(image[14], 0x12);
    EXPECT_EQ((std::vector<uint8_t>(image.begin() + 5, image.begin() + 9)),
              (std::vector<uint8_t>{0x00, 0x01, 0x23, 0x45}));
    EXPECT_EQ((std::vector<uint8_t>(image.begin() + 9, image.begin() + 13)),
              (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
    // Raising any byte from index 1 onward by one must make the decoded header fail verification.
    for (std::size_t i = 1; i < image.size(); ++i) {
        Eeprom::Image changed = image;
        changed[i] = static_cast<uint8_t>(changed[i] + 1);
        EXPECT_FALSE(Eeprom::VerifyHdrCheckSum(Eeprom::FromImage(changed))) << i;
    }

    PromFx2Io prom(usb_, 4, 1);
    // The header goes out as one 20-byte request at 0x4000 of bank (0, 2), and reading it back
    // gives the same image.
    prom.WriteEepromHdr(h, 0, 2, 0x4000);
    EXPECT_EQ(eepromRequests(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x4000, 20}}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(),
                           camera_->eeprom[std::make_pair(uint8_t{0}, uint8_t{2})].begin() + 0x4000));
    Eeprom::Header back;
    prom.ReadEepromHdr(back, 0, 2, 0x4000);
    EXPECT_EQ(Eeprom::ToImage(back), image);
}

TEST_F(PromTest, FirmwareFiles) {
    ScopedLogCapture capture;
    zanttest::TempDir tmp;
    PromFx2Io prom(usb_, 4, 1);
    const std::string missing = tmp.file("missing.bin");
    const std::string empty = tmp.write("empty.bin", "");
    const struct {
        std::string path;
        std::string message;
    } refused[] = {
        {missing, "Error: opening file  " + missing},
        {empty, "Error: zero file length for file " + empty},
        {tmp.path(), "Error: opening file  " + tmp.path()},  // a folder is not a file
    };
    for (const auto& r : refused) {
        // 99 is a marker value: a refused file must leave length unchanged.
        uint32_t length = 99;
        EXPECT_TRUE(isKorvelError(thrownText([&] { prom.WriteFile2Eeprom(r.path, 0, 0, 0, length); }),
                                  "PromFx2Io", r.message, 6));
        EXPECT_EQ(length, 99u);
    }
    // None of the refused files caused a transfer.
    EXPECT_TRUE(fu::transfers().empty());  // nothing sent

    std::string content(5000, '\0');
    // The values repeat every 251 bytes, and 4096 is not a multiple of 251, so a chunk stored at
    // the wrong offset would not match.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    const std::string file = tmp.write("fx2.bin", content);
    EXPECT_EQ(prom.ReadFirmwareFile(file), std::vector<uint8_t>(content.begin(), content.end()));
    uint32_t length = 0;
    // 5000 bytes at 0x0400 go out as 4096 bytes and then 904 bytes at 0x1400. length reports the
    // whole file.
    prom.WriteFile2Eeprom(file, 0, 1, 0x0400, length);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(eepromRequests(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0400, 4096}, {0x1400, 904}}));
    EXPECT_TRUE(std::equal(content.begin(), content.end(),
                           camera_->eeprom[std::make_pair(uint8_t{0}, uint8_t{1})].begin() + 0x0400,
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}
