// The camera EEPROM (identity record, boot area, column table, user area) and the port bits, on the
// simulated USB camera's I2C EEPROM and controller memory.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraEEPROM.h"
#include "Clock.h"
#include "MorvCameraSim.h"
#include "MorvSimSupport.h"
#include "MorvTestSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

// The simulator's i2c map is keyed by this base plus the byte offset within the EEPROM, so store()
// and stored() take EEPROM offsets directly.
constexpr uint16_t EEPROM = 0xA000;

class EEPROMTest : public ::testing::Test {
protected:
    // Every test starts with a device open and camera type 17. Tests that need another type change
    // it on the current handle.
    void SetUp() override {
        openSimulatedCamera(camera);
        current().cameraType = 17;
    }
    // Writes straight into the simulator's memory, bypassing the driver, so the next driver read
    // sees exactly these bytes.
    void store(uint8_t first, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) camera->micro.i2c[EEPROM + first + i] = bytes[i];
    }
    Bytes stored(uint8_t first, std::size_t count) {
        Bytes out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(camera->micro.i2c[EEPROM + first + i]);
        return out;
    }
    // Copies the first 32 bytes of the record, the span the identity record occupies at offsets 0
    // to 31. The column table starts at 32.
    static Bytes recordBytes(CameraEEPROM r) {
        Bytes out(32);
        std::memcpy(out.data(), &r, 32);
        return out;
    }
    // Version 1 with a matching checksum is the one combination GetEEPROM accepts; versions 0 and
    // 2 are refused below. The checksum is computed last, after every other field is set.
    static CameraEEPROM goodRecord() {
        CameraEEPROM r{};
        r.version = 1;
        r.model = 19;
        r.modelIndex = 3;
        r.imagingGain = 0x0150;
        std::strcpy(r.serialNumber, "S123");
        r.checksum = morv::EEPROMChecksum(r);
        return r;
    }
    // Read commands set 0x80 in the first payload byte (see the 0x80 | 31 read below). Keeping
    // only entries with that bit clear leaves the addresses of the writes, in the order they were
    // sent.
    std::vector<uint16_t> eepromWrites() const {
        std::vector<uint16_t> out;
        for (const auto& c : camera->micro.commands)
            if (c.command == MC_EEPROM && (c.payload[0] & 0x80) == 0) out.push_back(c.payload[0]);
        return out;
    }
    std::shared_ptr<MorvCamera> camera;
};

}  // namespace

// For an all-0xFF record, the checksum fails and a default record is built with its own valid
// checksum. For version 2, the read fields are returned with the version forced to 1 and the
// stored checksum kept. Version 0 falls back to the defaults. The last command for a good record
// reads byte 31.
TEST_F(EEPROMTest, UnusableRecordsBecomeTheDefault) {
    store(0, Bytes(32, 0xFF));
    CameraEEPROM r{};
    EXPECT_EQ(GetEEPROM(17, &r), MORV_ERR_CHECKSUM_ERROR);
    EXPECT_EQ(r.model, 17) << "from the family flag";
    EXPECT_EQ(r.modelIndex, 6);
    EXPECT_EQ(r.trackingGain, 0x130);
    EXPECT_EQ(r.imagingGain, 0x230);
    EXPECT_EQ(r.checksum, morv::EEPROMChecksum(r));
    EXPECT_EQ(static_cast<uint8_t>(r.serialNumber[1]), 0xFF) << "bytes 23-31 keep what was read";

    CameraEEPROM v2 = goodRecord();
    v2.version = 2;
    v2.checksum = morv::EEPROMChecksum(v2);
    store(0, recordBytes(v2));
    EXPECT_EQ(GetEEPROM(17, &r), MORV_ERR_EEPROM_ERROR);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.checksum, v2.checksum) << "as read";
    EXPECT_EQ(r.model, 19);

    CameraEEPROM v0 = goodRecord();
    v0.version = 0;
    v0.checksum = morv::EEPROMChecksum(v0);
    store(0, recordBytes(v0));
    EXPECT_EQ(GetEEPROM(17, &r), MORV_ERR_EEPROM_ERROR);
    EXPECT_EQ(r.model, 17);

    store(0, recordBytes(goodRecord()));
    EXPECT_EQ(GetEEPROM(17, &r), 0);
    EXPECT_STREQ(r.serialNumber, "S123");
    const auto reads = camera->micro.commands;
    EXPECT_EQ(reads.back().payload, (Bytes{0x80 | 31, 0, 0xA0}));
}

// Once the device is closed, every call fails without touching the buffer. A null buffer is
// reported as a bad parameter even then, so that check comes before the device check.
TEST_F(EEPROMTest, NothingWithoutAnOpenDevice) {
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    Bytes buffer(32, 0x5A);
    EXPECT_EQ(GetRawEEPROM(17, buffer.data()), MORV_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(buffer, Bytes(32, 0x5A));
    CameraEEPROM r{};
    EXPECT_EQ(GetEEPROM(17, &r), MORV_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(PutEEPROM(17, &r), MORV_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(GetBootEEPROM(4, buffer.data()), MORV_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(GetRawEEPROM(17, nullptr), MORV_ERR_BAD_PARAMETER);
}

// The virtual clock makes the write delays measurable. PutEEPROM overwrites the caller's version
// with 1 and its checksum with the computed one. It then writes bytes 0 to 31 in ascending order,
// waiting at least 10 ms after each, which gives at least 320 ms in total.
TEST_F(EEPROMTest, PutStampsTheCallersRecordAndWritesItInOrder) {
    ta::useVirtualClock(1000000);
    CameraEEPROM r = goodRecord();
    r.version = 7;
    r.checksum = 0;
    const uint64_t start = morv::MillisecondClock();
    ASSERT_EQ(PutEEPROM(17, &r), 0);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.checksum, morv::EEPROMChecksum(r));
    EXPECT_EQ(stored(0, 32), recordBytes(r));
    std::vector<uint16_t> expected(32);
    for (uint16_t i = 0; i < 32; ++i) expected[i] = i;
    EXPECT_EQ(eepromWrites(), expected);
    EXPECT_GE(morv::MillisecondClock() - start, 32u * 10) << "a settle after each write";
}

// Camera types 17, 19, 20 and 21 have no boot area, while type 4 reads bytes 112 to 119. wrongOnce
// makes byte 117 read back wrong once, so the first verify fails and all 8 bytes are written
// again.
TEST_F(EEPROMTest, BootArea) {
    Bytes buffer(8);
    for (uint16_t type : {17, 19, 20, 21}) EXPECT_EQ(GetBootEEPROM(type, buffer.data()), MORV_ERR_BAD_CAMERA_COMMAND);
    store(0, recordBytes(goodRecord()));
    store(112, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(GetBootEEPROM(4, buffer.data()), 0);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    const Bytes boot = {9, 9, 9, 9, 9, 2, 0, 9};
    camera->micro.wrongOnce.insert(EEPROM + 117);
    camera->micro.commands.clear();
    ASSERT_EQ(PutBootEEPROM(4, boot.data()), 0) << "the second attempt verifies";
    EXPECT_EQ(stored(112, 8), boot);
    EXPECT_EQ(eepromWrites().size(), 16u) << "two attempts of 8 bytes";
}

// Type 16 is refused and type 21 is accepted. While bit 0x100 of the record's options is clear, a
// read returns zeros even though bytes 32 to 47 hold 0x77. A write stores the table, sets that
// bit, rewrites the record and copies the table into the handle's columnRecord.
TEST_F(EEPROMTest, ColumnTable) {
    current().cameraType = 16;
    ColumnEEPROMParams column{};
    EXPECT_EQ(command(CC_COLUMN_EEPROM, &column, &column), MORV_ERR_BAD_CAMERA_COMMAND);
    current().cameraType = 21;
    store(0, recordBytes(goodRecord()));
    store(32, Bytes(16, 0x77));
    std::memset(&column, 0x5A, sizeof column);
    column.writeFlag = 0;
    ASSERT_EQ(command(CC_COLUMN_EEPROM, &column, &column), 0);
    EXPECT_EQ(column.writeFlag, 0);
    EXPECT_EQ(Bytes(column.columnData, column.columnData + 16), Bytes(16, 0)) << "never written: zeros";

    ColumnEEPROMParams write{1, {}};
    for (uint8_t i = 0; i < 16; ++i) write.columnData[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(command(CC_COLUMN_EEPROM, &write, nullptr), 0);
    EXPECT_EQ(stored(32, 16), Bytes(write.columnData, write.columnData + 16));
    CameraEEPROM after{};
    ASSERT_EQ(GetEEPROM(21, &after), 0) << "rewritten with a valid checksum";
    EXPECT_EQ(after.options & 0x100, 0x100);
    EXPECT_EQ(current().columnRecord.columnData[15], 16);

    ColumnEEPROMParams read{};
    ASSERT_EQ(command(CC_COLUMN_EEPROM, &read, &read), 0);
    EXPECT_EQ(read.columnData[0], 1);
}

// The user area is 32 bytes at offsets 80 to 111. A flag of 1 writes it, and 0 reads it into the
// results.
TEST_F(EEPROMTest, UserArea) {
    UserEEPROMParams write{1, {}};
    for (uint8_t i = 0; i < 32; ++i) write.data[i] = static_cast<uint8_t>(0xC0 + i);
    ASSERT_EQ(command(CC_USER_EEPROM, &write, nullptr), 0);
    EXPECT_EQ(stored(80, 32), Bytes(write.data, write.data + 32));
    UserEEPROMParams read{0, {}};
    UserEEPROMParams result{};
    ASSERT_EQ(command(CC_USER_EEPROM, &read, &result), 0);
    EXPECT_EQ(result.data[31], 0xC0 + 31);
}

// A read returns the inverse of a port bit. Bit 0 reads 0 for port 0x40 and 1 for 0x00, and bit 3
// reads 0 for 0x10 and 1 for 0xEF.
TEST_F(EEPROMTest, PortBits) {
    const struct {
        uint8_t port;
        uint16_t bit;
        uint16_t state;
    } reads[] = {{0x40, 0, 0}, {0x00, 0, 1}, {0x10, 3, 0}, {0xEF, 3, 1}};
    for (const auto& r : reads) {
        camera->micro.memory[0x7F99] = r.port;
        BitIOParams params{1, r.bit, 0};
        BitIOResults result{0x55};
        ASSERT_EQ(command(CC_BIT_IO, &params, &result), 0);
        EXPECT_EQ(result.state, r.state) << int(r.port) << " bit " << r.bit;
    }
    // Writes are inverted too. Setting bit 1 turns 0xFF into 0x7F, and clearing bit 2 turns 0x00
    // into 0x04.
    camera->micro.memory[0x7F97] = 0xFF;
    BitIOParams set{0, 1, 1};
    ASSERT_EQ(command(CC_BIT_IO, &set, nullptr), 0);
    EXPECT_EQ(camera->micro.memory[0x7F97], 0x7F);
    camera->micro.memory[0x7F96] = 0x00;
    BitIOParams clear{0, 2, 0};
    ASSERT_EQ(command(CC_BIT_IO, &clear, nullptr), 0);
    EXPECT_EQ(camera->micro.memory[0x7F96], 0x04);

    // Bit 4 is refused for type 17 but accepted for type 16, where it goes to the controller as a
    // command. A write to bit 0 and a read of bit 1 are refused before any command is sent.
    BitIOParams bit4{0, 4, 1};
    EXPECT_EQ(command(CC_BIT_IO, &bit4, nullptr), MORV_ERR_BAD_CAMERA_COMMAND);
    current().cameraType = 16;
    ASSERT_EQ(command(CC_BIT_IO, &bit4, nullptr), 0);
    EXPECT_EQ(camera->micro.commands.back().payload, (Bytes{5, 0xA0, 0xBF, 0}));
    const std::size_t before = camera->micro.commands.size();
    BitIOParams bad{0, 0, 0};
    EXPECT_EQ(command(CC_BIT_IO, &bad, nullptr), MORV_ERR_BAD_PARAMETER);
    BitIOParams badRead{1, 1, 0};
    EXPECT_EQ(command(CC_BIT_IO, &badRead, nullptr), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(camera->micro.commands.size(), before);
}
