// Firmware transfer on the simulated USB camera: BF2 headers, the parameter blocks in the
// controller's memory, image programming on the alternate pipe, the USB controller EEPROM, the
// information block and the vendor requests. Tests write their own BF2 files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Firmware.h"
#include "MorvSimSupport.h"
#include "zanttest/tempdir.h"

using namespace morvtest;
using namespace morvsim;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes whose recorded destination in writtenTo equals this value are the ones altWrites collects
// as image traffic on the alternate pipe.
constexpr uint8_t ALT_OUT = 0x01;

// A BF2 file: fields as text, padded to their 32-byte places, then the binary.
struct BF2 {
    std::string format = "\"MORV BF2\"";
    // The binary starts right after nine 32-byte text slots (eight fields plus the End line), so 9
    // × 32 = 288 matches the layout text() produces.
    std::string offset = "288";
    std::string length;  // empty: the binary's size
    std::string next = "0";
    std::string product = "\"ZELMO\"";
    std::string model = "\"All\"";
    std::string type = "\"GA\"";
    // The eighth field's key varies: Version by default, and StartAddress in the tests that build
    // FLASH or EEPROM files.
    std::string lastKey = "Version";
    std::string last = "\"1.2.0\"";
    std::string end = "End";
    Bytes binary;

    // Pads the key with spaces to 15 characters, adds '=' and the value, then pads or cuts the
    // whole to 32. For example, "Product" becomes "Product" plus 8 spaces, then "=\"ZELMO\"", then
    // spaces up to 32. Only 16 characters are left for a value, so anything longer is cut off.
    static std::string field(const std::string& key, const std::string& value) {
        std::string f = key;
        f.resize(15, ' ');
        f += "=" + value;
        f.resize(32, ' ');
        return f;
    }
    // Quotes are part of the stored values, so unquoted numbers and quoted names reach the file
    // exactly as each test sets them.
    std::string text() const {
        std::string out = field("FileFormat", format) + field("BinaryOffset", offset) +
                          field("BinaryLength", length.empty() ? std::to_string(binary.size()) : length) +
                          field("NextHeader", next) + field("Product", product) + field("Model", model) +
                          field("FirmwareType", type) + field(lastKey, last);
        // The End line has no '=' and is padded like the fields, so the header stays a multiple of
        // 32 bytes.
        std::string tail = end;
        tail.resize(32, ' ');
        out += tail;
        // The binary follows the header directly, with no separator. A test that changes offset
        // therefore makes the header disagree with where the data really begins.
        out.append(binary.begin(), binary.end());
        return out;
    }
};

// The cast wraps the values modulo 256: counting(300) runs 0..255 and then 0..43. With first = 64,
// counting(64, 64) gives 64..127.
Bytes counting(std::size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// This is a global because the progress callback is a plain function pointer with no context
// argument. SetUp clears it before each test.
std::vector<std::pair<uint64_t, uint64_t>> progressCalls;
// Records every (done, total) pair in call order, so tests can compare the whole sequence. It
// returns 1 on every call.
int recordProgress(uint64_t done, uint64_t total) {
    progressCalls.emplace_back(done, total);
    return 1;
}

class FirmwareTest : public ::testing::Test {
protected:
    // The camera type is forced to 17 after opening. The command, written and transfer records are
    // then emptied so each test sees only its own traffic.
    void SetUp() override {
        openSimulatedCamera(camera);
        current().cameraType = 17;
        camera->micro.commands.clear();
        camera->written.clear();
        camera->writtenTo.clear();
        fu::clearTransfers();
        progressCalls.clear();
    }
    // Every call with the default name rewrites image.bf2 in the temporary directory and returns
    // its path.
    std::string file(const BF2& f, const std::string& name = "image.bf2") { return dir.write(name, f.text()); }
    // The camera type is copied from the open handle, so the parameters always agree with it;
    // WriteParamBlockRefusals builds its parameters by hand to make them differ. An empty path
    // sends a null file name, which HeaderChecks expects to fail with status 18.
    int16_t firmware(uint16_t sub, FirmwareResults& out, const std::string& path = "", uint16_t block = 0,
                     uint8_t* buffer = nullptr, uint64_t size = 0) {
        FirmwareParams p{};
        p.fwCommand = sub;
        p.cameraType = static_cast<uint16_t>(current().cameraType);
        p.blockIndex = block;
        p.fileName = path.empty() ? nullptr : path.c_str();
        p.buffer = buffer;
        p.bufferSize = size;
        p.progress = recordProgress;
        return command(CC_FIRMWARE, &p, &out);
    }
    // MC_SYSTEM payloads of one sub-command.
    std::vector<Bytes> system(uint8_t sub) const { return payloadsOf(camera->micro, MC_SYSTEM, sub); }
    // written and writtenTo are parallel vectors: entry i of one describes entry i of the other.
    std::vector<Bytes> altWrites() const {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < camera->written.size(); ++i)
            if (camera->writtenTo[i] == ALT_OUT) out.push_back(camera->written[i]);
        return out;
    }
    // Keeps only control transfers whose bmRequestType has the vendor type bit set, dropping
    // standard and class requests.
    std::vector<fu::Transfer> vendor() const {
        std::vector<fu::Transfer> out;
        for (const auto& t : transfersOf(*camera))
            if (t.kind == fu::Transfer::Kind::Control && (t.setup.bmRequestType & LIBUSB_REQUEST_TYPE_VENDOR) != 0)
                out.push_back(t);
        return out;
    }
    // The address is cast to uint16_t, so a range running past 0xFFFF wraps to the bottom of the
    // simulated memory.
    void storeMemory(uint16_t address, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) camera->micro.memory[static_cast<uint16_t>(address + i)] = bytes[i];
    }
    zanttest::TempDir dir;
    std::shared_ptr<MorvCamera> camera;
};

// A readout-parameter block file for block 3 of a type-17 camera, header version 1.2.0.
BF2 paramBlock(Bytes data) {
    // The file keeps the default product ZELMO and version 1.2.0, and names model Z-400 and type
    // ROP.
    BF2 f;
    f.model = "\"Z-400\"";
    f.type = "\"ROP\"";
    f.binary = std::move(data);
    return f;
}

// The data counts up from 0x10, and the first bytes are then overwritten. The default leading
// bytes F3 1 2 0 are the ones the write tests accept for block 3 with header version 1.2.0. n must
// be at least first.size().
Bytes blockData(std::size_t n, const Bytes& first = {0xF3, 1, 2, 0}) {
    Bytes b = counting(n, 0x10);
    std::copy(first.begin(), first.end(), b.begin());
    return b;
}

}  // namespace

// Each case changes one header field from a valid default and expects its own status, from 5 to
// 14.
TEST_F(FirmwareTest, HeaderChecks) {
    // Protocol word 1 is the one that refuses a start address, so the FLASH case with the
    // unparsable "zz" gives 13.
    camera->altWord = {1, 0};
    struct Case {
        const char* what;
        std::function<void(BF2&)> change;
        uint16_t status;
    };
    const Case cases[] = {
        {"format case", [](BF2& f) { f.format = "\"MORV bf2\""; }, 5},
        {"offset 287", [](BF2& f) { f.offset = "287"; }, 6},
        {"offset text", [](BF2& f) { f.offset = "x"; }, 6},
        {"negative length", [](BF2& f) { f.length = "-5"; }, 7},
        {"next header", [](BF2& f) { f.next = "1"; }, 8},
        {"product", [](BF2& f) { f.product = "\"BRUNTA\""; }, 9},
        {"model", [](BF2& f) { f.model = "\"Some\""; }, 10},
        {"type", [](BF2& f) { f.type = "\"ROP\""; }, 11},
        {"version", [](BF2& f) { f.last = "\"2\""; }, 12},
        {"start address", [](BF2& f) { f.type = "\"FLASH\""; f.lastKey = "StartAddress"; f.last = "zz"; }, 13},
        {"end", [](BF2& f) { f.end = "Fin"; }, 14},
    };
    // Each case starts from a fresh file with a 10-byte binary, so only the one changed field can
    // cause the failure.
    for (const auto& c : cases) {
        BF2 f;
        f.binary = counting(10);
        c.change(f);
        FirmwareResults out{};
        EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(f)), MORV_ERR_FIRMWARE_ERROR) << c.what;
        EXPECT_EQ(out.fwStatus, c.status) << c.what;
    }
    // All eleven refusals happen before any image traffic is sent.
    EXPECT_TRUE(altWrites().empty()) << "nothing reached the camera";

    FirmwareResults out{};
    BF2 f;
    // Cutting the file one byte short of the 288-byte header gives status 4.
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, dir.write("short.bf2", f.text().substr(0, 287))),
              MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 4);
    // A missing file gives status 3, and a null file name gives status 18.
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, dir.file("missing.bf2")), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 3);
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 18);
    // A GA-typed file given to the EEPROM command gets the same status, 11, as the wrong-type case
    // above.
    f.binary = counting(4);
    EXPECT_EQ(firmware(FW_WRITE_USB_EEPROM, out, file(f)), MORV_ERR_FIRMWARE_ERROR) << "GA is no EEPROM image";
    EXPECT_EQ(out.fwStatus, 11);
}

TEST_F(FirmwareTest, VersionsAndStartAddresses) {
    // The header is parsed straight from an open FILE with a header-sized scratch buffer. product
    // and model in h are set before the call to the same text the default file carries.
    auto parse = [&](const BF2& f, morv::BF2Header& h) {
        const std::string path = file(f);
        std::FILE* fp = std::fopen(path.c_str(), "rb");
        uint8_t scratch[morv::BF2_HEADER_SIZE];
        std::strcpy(h.product, "ZELMO");
        std::strcpy(h.model, "All");
        const uint16_t status = morv::ParseBF2Header(fp, scratch, h);
        std::fclose(fp);
        return status;
    };
    BF2 f;
    f.last = "\"2.1\"";
    morv::BF2Header h{};
    // "2.1" has no build part, so versionBuild comes out as 0.
    ASSERT_EQ(parse(f, h), 0);
    EXPECT_EQ(h.versionMajor, 2);
    EXPECT_EQ(h.versionMinor, 1);
    EXPECT_EQ(h.versionBuild, 0);
    f.type = "\"EEPROM\"";
    f.lastKey = "StartAddress";
    // The start address is read both as hex with a 0x prefix and as decimal; each form here gives
    // 256.
    for (const char* text : {"0x100", "256"}) {
        f.last = text;
        h = morv::BF2Header{};
        ASSERT_EQ(parse(f, h), 0) << text;
        EXPECT_EQ(h.startAddress, 256u) << text;
    }
}

// Block 3 of 2048 bytes starts at 3 × 2048 = 6144 = 0x1800. It is read as 2048 / 8 = 256 requests
// of 8 bytes each.
TEST_F(FirmwareTest, ReadParamBlock) {
    Bytes stored = counting(2048, 7);
    storeMemory(3 * 2048, stored);
    Bytes buffer(2048);
    FirmwareResults out{};
    ASSERT_EQ(firmware(FW_READ_PARAM_BLOCK, out, "", 3, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(out.count, 2048u);
    const auto reads = system(9);
    ASSERT_EQ(reads.size(), 256u);
    // The request bytes are sub-command 9, count 8, then the address low byte first: 0x1800 is
    // sent as 00 18. The last read, at 6144 + 2040 = 8184 = 0x1FF8, is sent as F8 1F.
    EXPECT_EQ(Bytes(reads[0].begin(), reads[0].begin() + 4), (Bytes{9, 8, 0x00, 0x18})) << "6144";
    EXPECT_EQ(Bytes(reads[255].begin(), reads[255].begin() + 4), (Bytes{9, 8, 0xF8, 0x1F})) << "6144 + 2040";
    // The caller's buffer must equal the stored bytes after ReverseWordBytes; WriteParamBlock
    // shows this flips each group of four.
    morv::ReverseWordBytes(stored.data(), stored.size());
    EXPECT_EQ(buffer, stored);
    EXPECT_EQ(progressCalls.back(), std::make_pair(uint64_t{2048}, uint64_t{2048}));

    // A 2047-byte buffer is one short of a block and gives status 17. Block 16 is refused with
    // status 10.
    EXPECT_EQ(firmware(FW_READ_PARAM_BLOCK, out, "", 3, buffer.data(), 2047), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 17);
    EXPECT_EQ(firmware(FW_READ_PARAM_BLOCK, out, "", 16, buffer.data(), 2048), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 10);
}

TEST_F(FirmwareTest, WriteParamBlock) {
    const struct {
        std::size_t length;
        std::size_t writes;
    } sizes[] = {{2040, 256}, {2048, 256}};
    for (const auto& s : sizes) {
        camera->micro.commands.clear();
        const Bytes data = blockData(s.length, {0xF3, 0x01, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44});
        Bytes copy(2048, 0xEE);
        FirmwareResults out{};
        ASSERT_EQ(firmware(FW_WRITE_PARAM_BLOCK, out, file(paramBlock(data)), 3, copy.data(), copy.size()), 0);
        EXPECT_EQ(out.fwStatus, 0);
        EXPECT_EQ(out.count, s.length);
        const auto writes = system(10);
        ASSERT_EQ(writes.size(), s.writes) << s.length;
        // The header is sub 10, count 8, address 00 18. The data F3 01 02 00 11 22 33 44 arrives
        // as 00 02 01 F3 44 33 22 11, with each four-byte group reversed.
        EXPECT_EQ(writes[0], (Bytes{10, 8, 0x00, 0x18, 0x00, 0x02, 0x01, 0xF3, 0x44, 0x33, 0x22, 0x11}));
        if (s.length < 2048) {
            // For the short block, the final command writes the single byte FF at 0x1FFF, the last
            // address of block 3 (6144 + 2047).
            EXPECT_EQ(writes.back(), (Bytes{10, 1, 0xFF, 0x1F, 0xFF}));
        } else {
            EXPECT_EQ(writes.back()[1], 8) << "no extra byte";
        }
        // Only the first s.length bytes are compared: the copy keeps file order, and no check is
        // made on the 0xEE fill after them.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.begin())) << "the caller's copy is not reversed";
    }
    // Leading bytes of FF FF FF FF pass the marker, block and version checks. The call passes no
    // buffer.
    BF2 erased = paramBlock(blockData(16, {0xFF, 0xFF, 0xFF, 0xFF}));
    FirmwareResults out{};
    EXPECT_EQ(firmware(FW_WRITE_PARAM_BLOCK, out, file(erased), 3), 0) << "an erased start passes the checks";
}

// handleType sets the open camera, while paramType is what the request claims. A mismatch such as
// 17 against 19 gives status 2, as does type 15 on both sides.
TEST_F(FirmwareTest, WriteParamBlockRefusals) {
    struct Case {
        const char* what;
        Bytes data;
        uint32_t handleType;
        uint16_t paramType;
        uint16_t block;
        uint16_t status;
    };
    const Case cases[] = {
        {"marker", blockData(16, {0x35, 1, 2, 0}), 17, 17, 3, 15},
        {"block number", blockData(16, {0xF4, 1, 2, 0}), 17, 17, 3, 10},
        {"version", blockData(16, {0xF3, 1, 3, 0}), 17, 17, 3, 12},
        {"camera type 15", blockData(16), 15, 15, 3, 2},
        {"other camera type", blockData(16), 17, 19, 3, 2},
        {"block 16", blockData(16), 17, 17, 16, 10},
        {"length 2049", blockData(2049), 17, 17, 3, 7},
        {"length 2046", blockData(2046), 17, 17, 3, 7},
    };
    for (const auto& c : cases) {
        camera->micro.commands.clear();
        current().cameraType = c.handleType;
        const std::string path = file(paramBlock(c.data));
        FirmwareParams p{};
        p.fwCommand = FW_WRITE_PARAM_BLOCK;
        p.cameraType = c.paramType;
        p.blockIndex = c.block;
        p.fileName = path.c_str();
        FirmwareResults out{};
        // command is called directly because the firmware helper would copy the handle's camera
        // type into the parameters.
        EXPECT_EQ(command(CC_FIRMWARE, &p, &out), MORV_ERR_FIRMWARE_ERROR) << c.what;
        EXPECT_EQ(out.fwStatus, c.status) << c.what;
        // A refused block sends no sub-command 10 writes at all.
        EXPECT_TRUE(system(10).empty()) << c.what;
    }
}

// 130 bytes go out as F1, then BA with the length in four big-endian bytes, then chunks of 64, 64
// and 2. Progress is reported after each chunk.
TEST_F(FirmwareTest, ProgramImage) {
    BF2 f;
    f.binary = counting(130);
    camera->altWord = {1, 0};
    FirmwareResults out{};
    ASSERT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(f)), 0);
    auto writes = altWrites();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0], (Bytes{0xF1}));
    EXPECT_EQ(writes[1], (Bytes{0xBA, 0, 0, 0, 130}));
    EXPECT_EQ(writes[2], counting(64));
    EXPECT_EQ(writes[3], counting(64, 64));
    EXPECT_EQ(writes[4], (Bytes{128, 129}));
    EXPECT_EQ(progressCalls, (std::vector<std::pair<uint64_t, uint64_t>>{{64, 130}, {128, 130}, {130, 130}}));

    // A camera of another protocol takes the start address.
    camera->written.clear();
    camera->writtenTo.clear();
    // Under protocol word 2 the start address follows the length, also big-endian: 0x12345678
    // becomes 12 34 56 78.
    camera->altWord = {2, 0};
    f.type = "\"FLASH\"";
    f.lastKey = "StartAddress";
    f.last = "0x12345678";
    f.binary = counting(2);
    ASSERT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(f)), 0);
    writes = altWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{0xBA, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78}));

    // The first protocol cannot take one: a failure, not success.
    camera->written.clear();
    camera->writtenTo.clear();
    // Protocol 1 sends F1 and then refuses the start address with status 13, before any BA
    // command.
    camera->altWord = {1, 0};
    f.last = "0x100";
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(f)), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 13);
    EXPECT_EQ(altWrites(), (std::vector<Bytes>{{0xF1}})) << "no start command";

    // With link type 4 the same request fails with status 16 instead.
    current().linkType = 4;
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(f)), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 16);
}

// Each file declares 101 bytes but carries 100. All three sub-commands give status 4, with no pipe
// writes and no vendor requests.
TEST_F(FirmwareTest, ShortImagesAreRefusedBeforeAnythingIsSent) {
    BF2 ga;
    ga.binary = counting(100);
    ga.length = "101";
    BF2 eeprom = ga;
    eeprom.type = "\"USB\"";
    BF2 gateArray = ga;
    // The gate-array case uses product M1 and camera type 21.
    gateArray.product = "\"M1\"";
    const struct {
        uint16_t sub;
        uint32_t type;
        BF2 f;
    } cases[] = {{FW_PROGRAM_IMAGE, 17, ga}, {FW_WRITE_USB_EEPROM, 17, eeprom}, {FW_LOAD_GATE_ARRAY_IMAGE, 21, gateArray}};
    for (const auto& c : cases) {
        current().cameraType = c.type;
        fu::clearTransfers();
        camera->written.clear();
        camera->writtenTo.clear();
        FirmwareResults out{};
        EXPECT_EQ(firmware(c.sub, out, file(c.f)), MORV_ERR_FIRMWARE_ERROR) << c.sub;
        EXPECT_EQ(out.fwStatus, 4) << c.sub;
        EXPECT_TRUE(altWrites().empty()) << c.sub;
        EXPECT_TRUE(vendor().empty()) << c.sub;
    }
}

// 16384 bytes are read in 64 requests of 256 bytes. Request i has wValue i × 256, the offset;
// wIndex and wLength are both 256. 0xC0 is a device-to-host vendor request.
TEST_F(FirmwareTest, UsbEepromRead) {
    camera->usbEeprom = counting(16384, 3);
    Bytes buffer(16384);
    FirmwareResults out{};
    ASSERT_EQ(firmware(FW_READ_USB_EEPROM, out, "", 0, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer, camera->usbEeprom);
    EXPECT_EQ(out.count, 16384u);
    const auto requests = vendor();
    ASSERT_EQ(requests.size(), 64u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].setup.bmRequestType, 0xC0);
        EXPECT_EQ(requests[i].setup.bRequest, 0xA2);
        EXPECT_EQ(requests[i].setup.wValue, i * 256);
        EXPECT_EQ(requests[i].setup.wIndex, 256);
        EXPECT_EQ(requests[i].setup.wLength, 256);
    }
    // The camera type stays 19 for both calls below. Block 7 is refused with status 10, and a
    // 16383-byte buffer with status 17.
    current().cameraType = 19;
    EXPECT_EQ(firmware(FW_READ_USB_EEPROM, out, "", 7, buffer.data(), buffer.size()), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 10);
    EXPECT_EQ(firmware(FW_READ_USB_EEPROM, out, "", 0, buffer.data(), 16383), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 17);
}

// 0x3F00 + 0x200 = 0x4100 runs past the 0x4000 (16384) bytes of the EEPROM, so status 7 is
// returned before any request.
TEST_F(FirmwareTest, UsbEepromWrite) {
    camera->usbEeprom.assign(16384, 0);
    BF2 f;
    f.type = "\"EEPROM\"";
    f.lastKey = "StartAddress";
    f.last = "0x3F00";
    f.binary = counting(0x200);
    FirmwareResults out{};
    EXPECT_EQ(firmware(FW_WRITE_USB_EEPROM, out, file(f)), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 7) << "past the end of the EEPROM";
    EXPECT_TRUE(vendor().empty());

    // A USB-typed file with a version is written from offset 0. Its 40 bytes go in chunks of 16,
    // 16 and 8, with the offset in wValue and the chunk length in wIndex. 0x40 is a host-to-device
    // vendor request.
    f.type = "\"USB\"";
    f.lastKey = "Version";
    f.last = "\"1.0\"";
    f.binary = counting(40, 1);
    Bytes copy(40);
    ASSERT_EQ(firmware(FW_WRITE_USB_EEPROM, out, file(f), 0, copy.data(), copy.size()), 0);
    const auto requests = vendor();
    ASSERT_EQ(requests.size(), 3u);
    const uint16_t expected[3][2] = {{0, 16}, {16, 16}, {32, 8}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].setup.bmRequestType, 0x40);
        EXPECT_EQ(requests[i].setup.bRequest, 0xA2);
        EXPECT_EQ(requests[i].setup.wValue, expected[i][0]);
        EXPECT_EQ(requests[i].setup.wIndex, expected[i][1]);
    }
    EXPECT_EQ(Bytes(camera->usbEeprom.begin(), camera->usbEeprom.begin() + 40), f.binary);
    EXPECT_EQ(copy, f.binary);
    EXPECT_EQ(out.count, 40u);
}

// The 76-byte block sits at 488, and byte 2 holds the length 76. Bytes 26 and 27 are zero in
// memory but come back filled from the protocol word in swapped order: {0x12, 0x34} gives 0x34,
// 0x12.
TEST_F(FirmwareTest, InfoBlock) {
    Bytes info(76);
    for (std::size_t i = 4; i < 76; ++i) info[i] = static_cast<uint8_t>(i);
    info[0] = 1;
    info[2] = 76;
    info[26] = info[27] = 0;
    storeMemory(488, info);
    camera->altWord = {0x12, 0x34};
    Bytes buffer(77, 0xEE);
    FirmwareResults out{};
    // A 77-byte buffer is refused with status 17, while exactly 76 is accepted. Byte 76 of the
    // buffer is left at 0xEE.
    EXPECT_EQ(firmware(FW_READ_INFO_BLOCK, out, "", 0, buffer.data(), 77), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(out.fwStatus, 17);
    ASSERT_EQ(firmware(FW_READ_INFO_BLOCK, out, "", 0, buffer.data(), 76), 0);
    EXPECT_EQ(out.count, 76u);
    Bytes expected = info;
    expected[26] = 0x34;
    expected[27] = 0x12;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 76), expected);
    EXPECT_EQ(buffer[76], 0xEE);

    // Changing the stored length byte to 72 turns the read into a memory error.
    storeMemory(488, {1, 0, 72, 0});
    EXPECT_EQ(firmware(FW_READ_INFO_BLOCK, out, "", 0, buffer.data(), 76), MORV_ERR_MEMORY_ERROR);
}

TEST_F(FirmwareTest, VendorCommandsAndUnbuiltSubCommands) {
    // The results are filled in first to show that this sub-command leaves them as they were.
    FirmwareResults out{0xBEEF, 99};
    ASSERT_EQ(firmware(FW_VENDOR_COMMAND_AD, out), 0);
    EXPECT_EQ(out.fwStatus, 0xBEEF);
    EXPECT_EQ(out.count, 99u) << "results untouched";
    auto requests = vendor();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(requests[0].setup.bRequest, 0xAD);
    EXPECT_EQ(requests[0].setup.wValue, 0);
    EXPECT_EQ(requests[0].setup.wIndex, 0);

    // Sub-commands 2 and 9 both fail with status 1.
    for (uint16_t sub : {2, 9}) {
        EXPECT_EQ(firmware(sub, out), MORV_ERR_FIRMWARE_ERROR);
        EXPECT_EQ(out.fwStatus, 1);
    }

    fu::clearTransfers();
    BF2 f;
    f.product = "\"M1\"";
    // 0x10040 = 65600 bytes. The AF request splits the length into wValue 0x0040 (low half) and
    // wIndex 0x0001 (high half). 65600 / 64 = 1025 data requests follow, 1026 requests in all.
    f.binary.assign(0x10040, 0x5A);  // a length that needs both halves of the request
    ASSERT_EQ(firmware(FW_LOAD_GATE_ARRAY_IMAGE, out, file(f)), 0);
    requests = vendor();
    ASSERT_EQ(requests.size(), 1u + 0x10040 / 64);
    EXPECT_EQ(requests[0].setup.bRequest, 0xAF);
    EXPECT_EQ(requests[0].setup.wValue, 0x0040);
    EXPECT_EQ(requests[0].setup.wIndex, 0x0001);
    EXPECT_EQ(requests[1].setup.bRequest, 0xAE);
    // The second data request has wValue 64 and wIndex 64.
    EXPECT_EQ(requests[2].setup.wValue, 64);
    EXPECT_EQ(requests[2].setup.wIndex, 64);
}

// The failure paths covered are a bad header, a binary shorter than its declared 500 bytes, a
// block refused on its marker, an EEPROM write with a bad header, and a bulk-out failure
// mid-image. After all of them the count of open descriptors must be unchanged.
TEST_F(FirmwareTest, FilesAreClosedOnEveryPath) {
    const std::size_t before = openDescriptors();
    BF2 bad;
    bad.next = "1";
    BF2 shortImage;
    shortImage.length = "500";
    BF2 block = paramBlock(blockData(16, {0x35, 1, 2, 0}));
    FirmwareResults out{};
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(bad)), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(firmware(FW_PROGRAM_IMAGE, out, file(shortImage)), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(firmware(FW_WRITE_PARAM_BLOCK, out, file(block), 3), MORV_ERR_FIRMWARE_ERROR);
    EXPECT_EQ(firmware(FW_WRITE_USB_EEPROM, out, file(bad)), MORV_ERR_FIRMWARE_ERROR);
    BF2 good;
    good.binary = counting(10);
    camera->bulkOutFailure = LIBUSB_ERROR_IO;
    // Only a nonzero result is required here; the exact code is left open.
    EXPECT_NE(firmware(FW_PROGRAM_IMAGE, out, file(good)), 0) << "a transport failure mid-image";
    EXPECT_EQ(openDescriptors(), before);
}

// The type-21 camera's firmware files name its product as the camera names its first model.
class Type21Product : public LinkedCameraTest {};

// The model name is cut from the CCD info name. For "MORV ABC CCD Camera", " CCD Camera" starts at
// 8, and substr(5, 3) gives "ABC".
TEST_F(Type21Product, IsTheNameOfTheFirstModel) {
    linked(MOXTAN, identity(21, 0));
    GetCCDInfoParams p{0};
    GetCCDInfoResults info{};
    ASSERT_EQ(command(CC_GET_CCD_INFO, &p, &info), 0);
    const std::string name = info.name;  // "MORV <model> CCD Camera"
    const std::size_t end = name.find(" CCD Camera");
    ASSERT_TRUE(name.rfind("MORV ", 0) == 0 && end != std::string::npos) << name;
    const std::string model = name.substr(5, end - 5);
    zanttest::TempDir dir;
    const struct {
        std::string product;
        int16_t error;
    } cases[] = {{"\"" + model + "\"", 0}, {"\"" + model + "X\"", MORV_ERR_FIRMWARE_ERROR}};
    for (const auto& c : cases) {
        BF2 f;
        f.product = c.product;
        f.binary = counting(64);
        FirmwareParams fw{};
        fw.fwCommand = FW_LOAD_GATE_ARRAY_IMAGE;
        fw.cameraType = 21;
        // Both cases rewrite ga.bf2, so each call reads only the current case's file.
        const std::string path = dir.write("ga.bf2", f.text());
        fw.fileName = path.c_str();
        FirmwareResults out{};
        EXPECT_EQ(command(CC_FIRMWARE, &fw, &out), c.error) << c.product;
    }
}
