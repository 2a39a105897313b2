// Camera EEPROM and bit I/O over micro-controller commands. Byte loops stop at the first error;
// what was written before it stays written.
#include "CameraEEPROM.h"

#include <cstring>

#include "DriverHandles.h"
#include "MicroCommand.h"
#include "Records.h"

namespace morv {
namespace {

// EEPROM byte map used here: identity record 0-31, column table 32-47, user area 80-111, boot area
// passed as 240-247.
constexpr uint8_t EEPROM_DEVICE = 0xA0;
// The raw identity read always uses camera type 4, whatever type the caller passes.
constexpr uint16_t RAW_READ_CAMERA_TYPE = 4;
constexpr uint8_t IDENTITY_BYTES = 32;
constexpr uint8_t COLUMN_FIRST = 32;
constexpr uint8_t COLUMN_BYTES = 16;
constexpr uint8_t USER_FIRST = 80;
constexpr uint8_t USER_BYTES = 32;
constexpr uint8_t BOOT_FIRST = 240;  // passed as 240 + i; the command keeps 112 + i
constexpr uint8_t BOOT_BYTES = 8;
// The boot area is written and verified up to three times before giving up.
constexpr int BOOT_WRITE_ATTEMPTS = 3;
// Bit in the identity record's `options` that marks the column table as written; until it is set,
// column reads return zeros.
constexpr uint16_t OPTION_COLUMNS_WRITTEN = 0x0100;
constexpr uint16_t PORT_BIT1 = 0x7F97;
constexpr uint16_t PORT_BIT2 = 0x7F96;
constexpr uint16_t PORT_INPUTS = 0x7F99;
constexpr uint8_t BIT4_REGISTER = 0xBF;

// A read (write flag 0) of one byte at `address` into `value`.
uint16_t readByte(uint16_t cameraType, uint8_t address, uint8_t& value) {
    RWUSBI2CParams params{address, 0, 0, EEPROM_DEVICE};
    return morv::MicroCommand(MC_EEPROM, cameraType, &params, &value);
}

uint16_t writeByte(uint16_t cameraType, uint8_t address, uint8_t value) {
    RWUSBI2CParams params{address, value, 1, EEPROM_DEVICE};
    return morv::MicroCommand(MC_EEPROM, cameraType, &params, nullptr);
}

// Stops at the first failing byte. Later bytes of `to` keep what they held, which is why callers
// zero their buffers first. `first + i` wraps at 256, which none of the areas above reach.
uint16_t readBytes(uint16_t cameraType, uint8_t first, uint8_t count, uint8_t* to) {
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t error = readByte(cameraType, static_cast<uint8_t>(first + i), to[i]);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t writeBytes(uint16_t cameraType, uint8_t first, uint8_t count, const uint8_t* from) {
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t error = writeByte(cameraType, static_cast<uint8_t>(first + i), from[i]);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    return MORV_ERR_NO_ERROR;
}

bool deviceOpen() {
    return CurrentRecord().deviceOpen != 0;
}

// Codes 17, 19, 20 and 21 have no boot-area access.
bool bootRefused(uint16_t cameraType) {
    return cameraType == 17 || cameraType == 19 || cameraType == 20 || cameraType == 21;
}

// One controller byte through MC_SYSTEM: sub-command 2 reads, 3 writes.
uint16_t readPort(uint16_t address, uint8_t& value) {
    // The address goes little-endian into bytes 2-3 and the value into byte 4. The reply's first
    // byte is copied out only on success.
    uint8_t request[5] = {2, 1, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0};
    uint8_t reply[8] = {};
    const uint16_t error =
        morv::MicroCommand(MC_SYSTEM, static_cast<uint16_t>(CurrentRecord().cameraType), request, reply);
    if (error == MORV_ERR_NO_ERROR) value = reply[0];
    return error;
}

uint16_t writePort(uint16_t address, uint8_t value) {
    uint8_t request[5] = {3, 1, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), value};
    return morv::MicroCommand(MC_SYSTEM, static_cast<uint16_t>(CurrentRecord().cameraType), request, nullptr);
}

// Read-modify-write that keeps the `keep` bits and sets the other bit only when `value` is false.
// For example old 0xC3 at PORT_BIT1 gives 0x43 for true and 0xC3 for false. Nothing else can
// change the port between the read and the write only if callers do not overlap.
uint16_t updatePortBit(uint16_t address, uint8_t keep, uint8_t setWhenZero, bool value) {
    uint8_t old = 0;
    const uint16_t error = readPort(address, old);
    if (error != MORV_ERR_NO_ERROR) return error;
    return writePort(address, static_cast<uint8_t>((old & keep) + (value ? 0 : setWhenZero)));
}

}  // namespace

// Bytes 0 and 1 stay out of the sum. Thirty zero bytes give 0xFFFF, and bytes summing to 0x0100
// give 0xFEFF; 30 × 255 cannot wrap the 16-bit sum.
uint16_t EEPROMChecksum(const CameraEEPROM& record) {
    uint8_t bytes[IDENTITY_BYTES];
    std::memcpy(bytes, &record, sizeof bytes);
    uint16_t sum = 0;
    for (std::size_t i = 2; i < IDENTITY_BYTES; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
    return static_cast<uint16_t>(0xFFFF - sum);
}

void DefaultEEPROM(CameraEEPROM& record) {
    const DriverHandleRecord& h = CurrentRecord();
    record.version = 1;
    // The family flags are checked in the order 16, 17, 20, 21, 19; a camera with none of them
    // gets model 4.
    record.model = h.family16 ? 16 : h.family17 ? 17 : h.family20 ? 20 : h.family21 ? 21 : h.family19 ? 19 : 4;
    record.modelIndex = h.family17 ? 6 : 0;
    record.sensorOption = 0;
    record.trackingGainB = 0;
    record.trackingGain = 0x130;
    record.imagingGainB = 0;
    record.imagingGain = 0x230;
    std::memset(record.columns, 0, sizeof record.columns);
    record.options = 0;
    // Only the first character is cleared. The checksum is computed last, over all the fields set
    // above.
    record.serialNumber[0] = '\0';
    record.checksum = EEPROMChecksum(record);
}

// Zeroed first, so after a failing byte the rest of the 32 bytes read as 0.
uint16_t GetRawEEPROM(uint16_t /*cameraType*/, uint8_t* buffer) {
    if (!deviceOpen()) return MORV_ERR_DEVICE_NOT_OPEN;
    std::memset(buffer, 0, IDENTITY_BYTES);
    return readBytes(RAW_READ_CAMERA_TYPE, 0, IDENTITY_BYTES, buffer);
}

uint16_t GetEEPROM(uint16_t cameraType, CameraEEPROM& record) {
    uint8_t raw[IDENTITY_BYTES];
    const uint16_t error = morv::GetRawEEPROM(cameraType, raw);
    // Only the not-open error leaves `record` untouched; every other path fills it.
    if (error == MORV_ERR_DEVICE_NOT_OPEN) return error;
    std::memcpy(&record, raw, sizeof raw);
    if (error != MORV_ERR_NO_ERROR) {
        // The default is built over the bytes that were read, so fields it does not set keep raw,
        // possibly partial, data.
        DefaultEEPROM(record);
        return error;
    }
    // The checks run in a fixed order: checksum, then version 0, then newer versions, which are
    // clamped to 1 but still reported as an error.
    if (record.checksum != EEPROMChecksum(record)) {
        DefaultEEPROM(record);
        return MORV_ERR_CHECKSUM_ERROR;
    }
    if (record.version == 0) {
        DefaultEEPROM(record);
        return MORV_ERR_EEPROM_ERROR;
    }
    if (record.version > 1) {
        record.version = 1;  // the checksum stays as read
        return MORV_ERR_EEPROM_ERROR;
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t GetBootEEPROM(uint16_t cameraType, uint8_t* buffer) {
    if (!deviceOpen()) return MORV_ERR_DEVICE_NOT_OPEN;
    if (bootRefused(cameraType)) return MORV_ERR_BAD_CAMERA_COMMAND;
    std::memset(buffer, 0, BOOT_BYTES);
    return readBytes(cameraType, BOOT_FIRST, BOOT_BYTES, buffer);
}

uint16_t PutEEPROM(uint16_t cameraType, CameraEEPROM& record) {
    if (!deviceOpen()) return MORV_ERR_DEVICE_NOT_OPEN;
    // Version and checksum are written into the caller's record before sending, so the caller sees
    // exactly what was stored. A failure leaves the bytes before it written.
    record.version = 1;
    record.checksum = EEPROMChecksum(record);
    uint8_t bytes[IDENTITY_BYTES];
    std::memcpy(bytes, &record, sizeof bytes);
    return writeBytes(cameraType, 0, IDENTITY_BYTES, bytes);
}

uint16_t PutBootEEPROM(uint16_t cameraType, const uint8_t* buffer) {
    if (!deviceOpen()) return MORV_ERR_DEVICE_NOT_OPEN;
    if (bootRefused(cameraType)) return MORV_ERR_BAD_CAMERA_COMMAND;
    // A snapshot of the identity record, so that the boot write can be checked for having
    // disturbed it.
    uint8_t before[IDENTITY_BYTES];
    uint16_t result = morv::GetRawEEPROM(cameraType, before);
    if (result != MORV_ERR_NO_ERROR) return result;
    // Starts as an error so the loop runs at least once. A failed write still uses up an attempt.
    result = MORV_ERR_EEPROM_ERROR;
    for (int attempt = 0; attempt < BOOT_WRITE_ATTEMPTS && result != MORV_ERR_NO_ERROR; ++attempt) {
        result = writeBytes(cameraType, BOOT_FIRST, BOOT_BYTES, buffer);
        if (result != MORV_ERR_NO_ERROR) continue;
        uint8_t check[BOOT_BYTES];
        result = morv::GetBootEEPROM(cameraType, check);
        // A readback that differs from `buffer` counts as a failed attempt.
        if (result == MORV_ERR_NO_ERROR && std::memcmp(check, buffer, BOOT_BYTES) != 0)
            result = MORV_ERR_EEPROM_ERROR;
    }
    if (result != MORV_ERR_NO_ERROR) return result;
    uint8_t after[IDENTITY_BYTES];
    result = morv::GetRawEEPROM(cameraType, after);
    // Succeeds only when the identity bytes are exactly as they were before the boot write.
    if (result == MORV_ERR_NO_ERROR && std::memcmp(before, after, IDENTITY_BYTES) != 0)
        result = MORV_ERR_EEPROM_ERROR;
    return result;
}

uint16_t UserEEPROM(const void* params, void* results) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<UserEEPROMParams>(params);
    const auto type = static_cast<uint16_t>(CurrentRecord().cameraType);
    // A write needs no `results`.
    if (request.writeFlag != 0) return writeBytes(type, USER_FIRST, USER_BYTES, request.data);
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Starts from the caller's results record, so fields other than `data` come back unchanged.
    auto out = readRecord<UserEEPROMParams>(results);
    const uint16_t error = readBytes(type, USER_FIRST, USER_BYTES, out.data);
    writeRecord(results, out);  // what was read before an error stays
    return error;
}

uint16_t ColumnEEPROM(const void* params, void* results) {
    DriverHandleRecord& record = CurrentRecord();
    const auto type = static_cast<uint16_t>(record.cameraType);
    // The camera check comes before the null-parameter check, so other codes get
    // BAD_CAMERA_COMMAND even with null arguments.
    if (type != 17 && type != 19 && type != 21) return MORV_ERR_BAD_CAMERA_COMMAND;
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<ColumnEEPROMParams>(params);
    CameraEEPROM identity{};
    // Both directions need a valid identity record; a checksum or version error stops the column
    // access.
    uint16_t error = morv::GetEEPROM(type, identity);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (request.writeFlag == 0) {
        if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
        ColumnEEPROMParams out{};
        if ((identity.options & OPTION_COLUMNS_WRITTEN) == 0) {
            writeRecord(results, out);
            return MORV_ERR_NO_ERROR;
        }
        out = readRecord<ColumnEEPROMParams>(results);
        error = readBytes(type, COLUMN_FIRST, COLUMN_BYTES, out.columnData);
        writeRecord(results, out);
        return error;
    }
    error = writeBytes(type, COLUMN_FIRST, COLUMN_BYTES, request.columnData);
    // The written flag is set and the identity record stored again only on the first successful
    // column write.
    if (error == MORV_ERR_NO_ERROR && (identity.options & OPTION_COLUMNS_WRITTEN) == 0) {
        identity.options = static_cast<uint16_t>(identity.options | OPTION_COLUMNS_WRITTEN);
        error = morv::PutEEPROM(type, identity);
    }
    // The handle caches the column table only when every step succeeded.
    if (error == MORV_ERR_NO_ERROR) record.columnRecord = request;
    return error;
}

uint16_t BitIO(const void* params, void* results) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<BitIOParams>(params);
    const DriverHandleRecord& record = CurrentRecord();
    // Checked before the operation, so even a read of bit 4 on another code gets
    // BAD_CAMERA_COMMAND.
    if (request.bitNumber == 4 && record.cameraType != 16) return MORV_ERR_BAD_CAMERA_COMMAND;
    const bool on = request.value != 0;
    if (request.operation == 0) {
        switch (request.bitNumber) {
            case 1: return updatePortBit(PORT_BIT1, 0x7F, 0x80, on);
            case 2: return updatePortBit(PORT_BIT2, 0xFB, 0x04, on);
            case 4: {
                // Sub-command 5 addresses register 0xBF at device 0xA0; on writes 0, off writes
                // 0x40. The reply is discarded.
                uint8_t access[4] = {5, EEPROM_DEVICE, BIT4_REGISTER, static_cast<uint8_t>(on ? 0 : 0x40)};
                uint8_t reply[8] = {};
                return morv::MicroCommand(MC_SYSTEM, static_cast<uint16_t>(record.cameraType), access, reply);
            }
            default: return MORV_ERR_BAD_PARAMETER;
        }
    }
    if (request.operation == 1 && (request.bitNumber == 0 || request.bitNumber == 3)) {
        uint8_t port = 0;
        const uint16_t error = readPort(PORT_INPUTS, port);
        if (error != MORV_ERR_NO_ERROR) return error;
        const uint8_t mask = request.bitNumber == 0 ? 0x40 : 0x10;
        // Inputs read active-low: a clear mask bit reports 1. For example port 0x50 reports 0 for
        // both bit 0 (0x40) and bit 3 (0x10). `results` may be null.
        if (results != nullptr) writeRecord(results, BitIOResults{static_cast<uint16_t>((port & mask) == 0 ? 1 : 0)});
        return MORV_ERR_NO_ERROR;
    }
    return MORV_ERR_BAD_PARAMETER;
}

}  // namespace morv

// The exported forms: C linkage, the current handle.
namespace {
// Selects the current handle record before the call. Any exception becomes MORV_ERR_OS_ERROR, and
// codes are returned as int16_t.
template <class F>
int16_t exported(F&& f) {
    try {
        morv::SelectCurrentRecord();
        return static_cast<int16_t>(f());
    } catch (...) {
        return MORV_ERR_OS_ERROR;
    }
}
}  // namespace

extern "C" int16_t GetRawEEPROM(uint16_t cameraType, uint8_t* buffer) {
    // Null pointers are rejected before the handle record is selected.
    if (buffer == nullptr) return MORV_ERR_BAD_PARAMETER;
    return exported([&] { return morv::GetRawEEPROM(cameraType, buffer); });
}
extern "C" int16_t GetEEPROM(uint16_t cameraType, CameraEEPROM* record) {
    if (record == nullptr) return MORV_ERR_BAD_PARAMETER;
    return exported([&] { return morv::GetEEPROM(cameraType, *record); });
}
extern "C" int16_t GetBootEEPROM(uint16_t cameraType, uint8_t* buffer) {
    if (buffer == nullptr) return MORV_ERR_BAD_PARAMETER;
    return exported([&] { return morv::GetBootEEPROM(cameraType, buffer); });
}
extern "C" int16_t PutEEPROM(uint16_t cameraType, CameraEEPROM* record) {
    if (record == nullptr) return MORV_ERR_BAD_PARAMETER;
    return exported([&] { return morv::PutEEPROM(cameraType, *record); });
}
extern "C" int16_t PutBootEEPROM(uint16_t cameraType, const uint8_t* buffer) {
    if (buffer == nullptr) return MORV_ERR_BAD_PARAMETER;
    return exported([&] { return morv::PutBootEEPROM(cameraType, buffer); });
}
