// The Quelm USB transport over the libusb fake: flash program mode, pieces and bounds, the
// settle pauses (virtual time), the flash databases and programming that keeps the string
// database across the whole-flash erase.
#include "QuelmUsbIo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "Eeprom.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "QuelmIo.h"
#include "VirtualClock.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

// Five seconds in microseconds. The expectations below count one such pause for each program-mode
// session that opens with kModeOn and closes with kModeOff.
constexpr uint64_t kPauseUs = 5000000;

// One logged control transfer reduced to the fields these tests compare. For flash data requests,
// index carries the high 16 bits of the flash address and value the low 16, so 0x100000 appears as
// index 0x10 and value 0x0000. length is the byte count the transfer requested.
struct FlashRequest {
    uint8_t request;
    bool in;
    uint16_t index;
    uint16_t value;
    std::size_t length;
    // Field-wise equality, so that EXPECT_EQ can compare whole vectors of requests.
    bool operator==(const FlashRequest& o) const {
        return request == o.request && in == o.in && index == o.index && value == o.value &&
               length == o.length;
    }
};

// The flash requests (0xD3, 0xD5, 0xD6, 0xD8) of the log, in order.
std::vector<FlashRequest> flashRequests() {
    std::vector<FlashRequest> found;
    // Any other control request is dropped here, so an expected sequence does not depend on
    // unrelated traffic in the log.
    for (const fu::Transfer& t : controlTransfers()) {
        const uint8_t r = t.setup.bRequest;
        if (r == 0xD3 || r == 0xD5 || r == 0xD6 || r == 0xD8)
            found.push_back({r, t.setup.in(), t.setup.wIndex, t.setup.wValue, t.requested});
    }
    return found;
}

// Request 0xD6 with value 1 opens program mode and value 0 closes it. The expected sequences below
// wrap flash accesses between these two.
const FlashRequest kModeOn{0xD6, false, 0, 1, 0};
const FlashRequest kModeOff{0xD6, false, 0, 0, 0};

// A repeatable pattern in which byte i is seed + 13·i modulo 256. With seed 3 it starts 3, 16, 29.
// Because 13 is odd, it repeats only after 256 bytes, so a misplaced piece shows up as a mismatch.
std::vector<uint8_t> bytes(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// Copies n bytes of the model's flash starting at address. The caller must keep address + n within
// the flash.
std::vector<uint8_t> flashAt(const KorvelCameraModel& camera, std::size_t address, std::size_t n) {
    return std::vector<uint8_t>(camera.flash.begin() + static_cast<std::ptrdiff_t>(address),
                                camera.flash.begin() + static_cast<std::ptrdiff_t>(address + n));
}

class QuelmUsbIoTest : public ::testing::Test {
protected:
    // Plugs in a fake camera and opens the transport by the same "6" the model was built with. The
    // log is cleared afterwards so that the traffic of opening the device is not counted.
    void SetUp() override {
        camera_ = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 6, 0x0107));
        io_ = std::make_unique<QuelmUsbIo>("6");
        fu::clearTransfers();
    }
    // Writes straight into the model's flash without any USB transfer, so nothing is added to the
    // log the test checks.
    void store(std::size_t address, const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(), camera_->flash.begin() + static_cast<std::ptrdiff_t>(address));
    }

    // Declared first, so it is built before the other fixture members and destroyed after them. It
    // therefore stays installed as the clock for the whole life of io_.
    VirtualClock clock_;
    std::shared_ptr<KorvelCameraModel> camera_;
    std::unique_ptr<QuelmUsbIo> io_;
    // Catches the log lines of the errors these tests provoke, in place of the default system-log
    // sink.
    ScopedLogCapture log_;
};

}  // namespace

// 10000 bytes go out in pieces of at most 4096 bytes: 4096 + 4096 + 1808. The pieces start at
// 0x100000, 0x101000 and 0x102000, all inside one program-mode session.
TEST_F(QuelmUsbIoTest, WriteFlashInPiecesWithinTheFlash) {
    const auto data = bytes(10000, 3);
    io_->WriteFlash(0x100000, data);
    const std::vector<FlashRequest> want = {kModeOn,
                                            {0xD3, false, 0x10, 0x0000, 4096},
                                            {0xD3, false, 0x10, 0x1000, 4096},
                                            {0xD3, false, 0x10, 0x2000, 1808},
                                            kModeOff};
    EXPECT_EQ(flashRequests(), want);
    EXPECT_EQ(flashAt(*camera_, 0x100000, data.size()), data);
    // One session means exactly one settle pause.
    EXPECT_EQ(clock_.slept(), kPauseUs);
    // Mode switches are given a 30000 ms timeout and data pieces a 10000 ms timeout.
    for (const fu::Transfer& t : controlTransfers(0xD6)) EXPECT_EQ(t.timeoutMs, 30000u);
    for (const fu::Transfer& t : controlTransfers(0xD3)) EXPECT_EQ(t.timeoutMs, 10000u);

    fu::clearTransfers();
    // 0x1FF000 + 4097 ends one byte past the 0x200000-byte flash. 0xFFFFF000 + 0x2000 wraps to
    // 0x1000 in 32 bits, so the bound check must not be fooled by overflow. 0x200000 starts
    // exactly at the end.
    const struct {
        uint32_t address;
        std::size_t size;
    } refused[] = {{0x1FF000, 4097}, {0xFFFFF000u, 0x2000}, {0x200000, 1}};
    for (const auto& r : refused) {
        EXPECT_TRUE(
            isKorvelError(thrownText([&] { io_->WriteFlash(r.address, std::vector<uint8_t>(r.size, 1)); }),
                          "QuelmUsbIo", "File exceeds flash memory size", 5))
            << r.address;
    }
    // An empty write sends nothing at all, not even the mode switches. An empty read behaves
    // differently.
    io_->WriteFlash(0x1FF000, {});
    EXPECT_TRUE(fu::transfers().empty());

    // A write that ends exactly at the end of the flash (0x1FF000 + 4096 = 0x200000) is accepted.
    io_->WriteFlash(0x1FF000, std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(flashAt(*camera_, 0x1FF000, 4096), std::vector<uint8_t>(4096, 0x5A));
}

// 5000 bytes at 0x0FF0 are read as 4096 at 0x0FF0 and then 904 at 0x1FF0. The pieces follow the
// start address rather than 4096-byte boundaries.
TEST_F(QuelmUsbIoTest, ReadFlashAndBuffers) {
    store(0x000FF0, bytes(5000, 9));
    EXPECT_EQ(io_->GetFlashBuffer(0x000FF0, 5000), bytes(5000, 9));
    EXPECT_EQ(flashRequests(),
              (std::vector<FlashRequest>{
                  kModeOn, {0xD3, true, 0x00, 0x0FF0, 4096}, {0xD3, true, 0x00, 0x1FF0, 904}, kModeOff}));
    fu::clearTransfers();
    std::vector<uint8_t> none;
    // An empty read still opens and closes program mode and pauses. Two sessions in this test
    // therefore give two pauses.
    io_->ReadFlash(0x1000, none);
    EXPECT_EQ(flashRequests(), (std::vector<FlashRequest>{kModeOn, kModeOff}));
    EXPECT_EQ(clock_.slept(), 2 * kPauseUs);
}

TEST_F(QuelmUsbIoTest, FlashReadsOutsideTheFlashSendNothing) {
    auto other = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 8, 0x0107));
    // The same bounds, reached through the QuelmIo front end on a second model opened by "8".
    QuelmIo front(CamModel::Interface_Usb, "8");
    fu::clearTransfers();
    const struct {
        uint32_t address;
        uint32_t length;
    } refused[] = {{0, 0xFFFFFFFFu}, {0x1FF000, 4097}, {0x200000, 1}, {0xFFFFF000u, 0x2000}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.address);
        // Errors of kind 6 name the length, the address and the flash size of 2097152 bytes, which
        // is 0x200000.
        EXPECT_TRUE(isKorvelError(thrownText([&] { front.GetFlashBuffer(r.address, r.length); }),
                                  "QuelmUsbIo",
                                  "Invalid flash read of " + std::to_string(r.length) + " bytes at address " +
                                      std::to_string(r.address) + ".  Flash memory size is 2097152 bytes.",
                                  6));
    }
    // Every refused read is rejected before any transfer is sent.
    EXPECT_TRUE(fu::transfers().empty());
    EXPECT_EQ(front.GetFlashBuffer(0x1FF000, 4096).size(), 4096u);  // the last bytes of the flash
}

// Each database call first erases its region with request 0xD5, using its own index and value. A
// write follows in a separate session.
TEST_F(QuelmUsbIoTest, DatabaseErasesAndWrites) {
    const struct {
        const char* name;
        std::function<void()> call;
        FlashRequest erase;
        std::vector<FlashRequest> write;
    } cases[] = {
        {"EraseStrDb", [&] { io_->EraseStrDb(); }, {0xD5, false, 504, 2, 0}, {}},
        {"EraseNetDb", [&] { io_->EraseNetDb(); }, {0xD5, false, 509, 1, 0}, {}},
        {"WriteStrDatabase",
         [&] {
             // The string-database write erases first, then writes the 8 packed bytes of {"ab",
             // "c"} at 0x1F8000.
             io_->WriteStrDatabase({"ab", "c"});
         },
         {0xD5, false, 504, 2, 0},
         {kModeOn, {0xD3, false, 0x1F, 0x8000, 8}, kModeOff}},
        {"WriteNetDatabase",
         [&] {
             CamInfo::NetDb db;
             // The network database is given the valid marker as its first word before being
             // written. It is written as 32 bytes at 0x1FD000.
             db.FirstWord = CamInfo::NetDbValidMarker;
             io_->WriteNetDatabase(db);
         },
         {0xD5, false, 509, 1, 0},
         {kModeOn, {0xD3, false, 0x1F, 0xD000, 32}, kModeOff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fu::clearTransfers();
        const uint64_t before = clock_.slept();
        c.call();
        // The erase sits alone in its own session, and the write's session, when there is one,
        // follows it.
        std::vector<FlashRequest> want = {kModeOn, c.erase, kModeOff};
        want.insert(want.end(), c.write.begin(), c.write.end());
        EXPECT_EQ(flashRequests(), want);
        // Erase alone costs one pause. Erase plus write costs two.
        EXPECT_EQ(clock_.slept() - before, (c.write.empty() ? 1 : 2) * kPauseUs);
    }
    // The string database written by the third case survives the network-database erase of the
    // fourth.
    EXPECT_EQ(io_->ReadStrDatabase(), (std::vector<std::string>{"ab", "c"}));
    // After the last case, the network database's bytes begin at 0x1FD000, the address its write
    // targeted with index 0x1F and value 0xD000.
    EXPECT_EQ(flashAt(*camera_, 0x1FD000, 4), (std::vector<uint8_t>{0x63, 0x62, 0x61, 0x60}));
}

// A marked primary copy at 0x1FD000 is read in one transfer. Once its first 12 bytes are zeroed,
// the read falls back to the copy 12 bytes further on.
TEST_F(QuelmUsbIoTest, NetworkDatabaseFallsBackToTheCopy) {
    CamInfo::NetDb db;
    db.FirstWord = CamInfo::NetDbValidMarker;
    db.LastWord = 77;
    store(0x1FD000, CamInfo::MkU8VectFromNetDb(db));
    EXPECT_EQ(io_->ReadNetDatabase().LastWord, 77u);
    EXPECT_EQ(controlTransfers(0xD3).size(), 1u);

    fu::clearTransfers();
    CamInfo::NetDb copy;
    copy.FirstWord = 0x11223344;
    copy.LastWord = 99;
    // Zeroing the first 12 bytes removes the primary copy's valid marker.
    store(0x1FD000, std::vector<uint8_t>(12, 0));
    store(0x1FD00C, CamInfo::MkU8VectFromNetDb(copy));
    const CamInfo::NetDb read = io_->ReadNetDatabase();
    // The fallback copy is returned even though its first word is not the marker the primary copy
    // carried.
    EXPECT_EQ(read.FirstWord, 0x11223344u);
    EXPECT_EQ(read.LastWord, 99u);
    const auto reads = controlTransfers(0xD3);
    ASSERT_EQ(reads.size(), 2u);
    // The second read targets 0x1FD00C, the low half of the address 0x1FD00C.
    EXPECT_EQ(reads[1].setup.wValue, 0xD00C);
}

// The stored database holds only two texts. SetSerialNumber therefore replaces it with 39 "Not
// Set" entries, with the serial number at index 1.
TEST_F(QuelmUsbIoTest, SerialNumberInTheFlashStringDatabase) {
    store(0x1F8000, CamStrDb::PackStrings({"only", "two"}));
    io_->SetSerialNumber("Q-1");
    std::vector<std::string> want(39, "Not Set");
    want[1] = "Q-1";
    EXPECT_EQ(io_->ReadStrDatabase(), want);
    EXPECT_EQ(io_->GetSerialNumber(), "Q-1");
}

// Program must save the string database at 0x1F8000, erase the whole flash once, write the images,
// and then write the saved 8192 bytes back.
TEST_F(QuelmUsbIoTest, ProgramKeepsTheStringDatabase) {
    zanttest::TempDir tmp;
    const std::string bufCon = tmp.write("bufcon.bin", std::string(6000, 'B'));
    const std::string fx2 = tmp.write("fx2.iic", std::string(100, 'F'));
    const std::string descriptor = tmp.write("desc.bin", std::string(40, 'D'));
    const std::string flash1 = tmp.write("flash1.bin", std::string(10, '1'));
    const std::string flash2 = tmp.write("flash2.bin", std::string(20, '2'));
    const std::string flash3 = tmp.write("flash3.bin", std::string(30, '3'));
    std::vector<uint8_t> kept = bytes(8192, 40);
    store(0x1F8000, kept);
    store(0x000000, bytes(8000, 1));  // old image, gone after the erase

    io_->Program(bufCon, fx2, descriptor, flash1, flash2, flash3, false);
    const std::vector<FlashRequest> requests = flashRequests();
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[0], kModeOn);
    // The first thing done inside program mode is reading the string database, before the erase.
    EXPECT_EQ(requests[1], (FlashRequest{0xD3, true, 0x1F, 0x8000, 4096}));
    EXPECT_EQ(controlTransfers(0xD8).size(), 1u);
    // The whole-flash erase gets the same 30000 ms timeout as the mode switches.
    EXPECT_EQ(controlTransfers(0xD8)[0].timeoutMs, 30000u);

    // Where each write began, in order.
    std::vector<uint32_t> starts;
    // Set by a mode-on and cleared after the first data write that follows it. Later pieces of the
    // same write are therefore not counted as new starts.
    bool inMode = false;
    for (const FlashRequest& r : requests) {
        if (r.request == 0xD6) inMode = r.value == 1;
        if (r.request == 0xD3 && !r.in && inMode) {
            // Rebuilds the address from index and value. For example, index 0x1F with value 0x8000
            // gives 0x1F8000.
            starts.push_back((static_cast<uint32_t>(r.index) << 16) | r.value);
            inMode = false;  // only the first piece of each write
        }
    }
    // The writes start at the buffer-controller image (0), at three more flash images, and last at
    // the restored string database (0x1F8000).
    EXPECT_EQ(starts, (std::vector<uint32_t>{0x000000, 0x100000, 0x180000, 0x1FC000, 0x1F8000}));
    EXPECT_EQ(camera_->wholeErases, 1);
    EXPECT_EQ(flashAt(*camera_, 0x1F8000, 8192), kept);
    EXPECT_EQ(flashAt(*camera_, 0x000000, 6000), std::vector<uint8_t>(6000, 'B'));
    // 0x1770 is 6000, the first byte after the 6000-byte image. It reads as erased 0xFF, so the
    // old 8000-byte image is gone.
    EXPECT_EQ(flashAt(*camera_, 0x001770, 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(flashAt(*camera_, 0x1FC000, 30), std::vector<uint8_t>(30, '3'));

    // The EEPROM receives the 100-byte fx2 file at 0x0000, the 40-byte descriptor at 0x4200, and
    // finally the 20-byte header at 0x4000.
    EXPECT_EQ(eepromWrites(),
              (std::vector<EepromWrite>{{0, 0, 0x0000, 100}, {0, 0, 0x4200, 40}, {0, 0, 0x4000, 20}}));
    // The header is decoded from the 20 bytes at 0x4000 in bank {0, 0}. It records the
    // buffer-controller size of 6000.
    Eeprom::Image image{};
    std::copy_n(camera_->eeprom[{0, 0}].begin() + 0x4000, image.size(), image.begin());
    const Eeprom::Header header = Eeprom::FromImage(image);
    EXPECT_EQ(header.Fields, 0x0105);
    EXPECT_EQ(header.BufConSize, 6000u);
    EXPECT_TRUE(Eeprom::VerifyHdrCheckSum(header));

    // The caller's image in place of the stored one: no flash read first.
    fu::clearTransfers();
    // This overload takes the caller's string-database image. Its first flash request is the whole
    // erase, with no read to save the stored database.
    io_->Program(bufCon, fx2, descriptor, flash1, flash2, flash3, std::vector<uint8_t>{5, 0, 1, 1, 'x'},
                 false);
    EXPECT_EQ(flashRequests()[0], (FlashRequest{0xD8, false, 0, 0, 0}));
    EXPECT_EQ(io_->ReadStrDatabase(), (std::vector<std::string>{"x"}));
}

// All files are checked before any transfer, so no error can leave the flash half erased.
TEST_F(QuelmUsbIoTest, ProgramRefusesBadFilesBeforeErasingAnything) {
    zanttest::TempDir tmp;
    const std::string small = tmp.write("small.bin", "abc");
    const std::string missing = tmp.file("missing.bin");
    // 0x1FC000 + 0x5000 = 0x201000, which is past the 0x200000-byte flash, so this fails with kind
    // 5.
    const std::string huge = tmp.write("huge.bin", std::string(0x5000, 'H'));  // past the end at 0x1FC000
    const auto kept = bytes(8192, 40);
    store(0x1F8000, kept);

    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->Program(small, small, small, small, small, missing, false); }),
                      "PromFx2Io", "Error: opening file  " + missing, 6));
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->Program(small, small, small, small, small, huge, false); }),
                      "QuelmUsbIo", "File exceeds flash memory size", 5));
    // Neither failure sent a transfer, and the stored string database is untouched.
    EXPECT_TRUE(fu::transfers().empty());
    EXPECT_EQ(flashAt(*camera_, 0x1F8000, 8192), kept);
}

// No VirtualClock is installed here, so the settle pause really sleeps.
TEST(QuelmUsbIoRealClock, AFlashAccessSettlesForFiveSeconds) {
    auto camera = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 6, 0x0107));
    QuelmUsbIo io("6");
    std::vector<uint8_t> data(16);
    const auto start = std::chrono::steady_clock::now();
    io.ReadFlash(0x1000, data);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    // Unwritten flash in the model reads as 0xFF.
    EXPECT_EQ(data, std::vector<uint8_t>(16, 0xFF));
}
