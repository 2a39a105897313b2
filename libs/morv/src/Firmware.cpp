// Firmware transfer. Parameter and file problems are reported in `fwStatus` with error 37; transport
// errors stop a transfer at once and are returned, keeping what was moved. An image is only started
// once the file is known to hold all of it, so a short file never leaves half an image in a camera.
#include "Firmware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "CCDInfo.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "Records.h"
#include "SystemMemory.h"
#include "USBLinkLayer.h"

namespace morv {

// These asserts fix the size and field offsets of the records that callers pass as raw bytes. Any
// change that moves fileName, buffer, bufferSize, progress or count, or changes a record's size,
// stops the build.
static_assert(sizeof(FirmwareParams) == 48 && offsetof(FirmwareParams, fileName) == 8 &&
                  offsetof(FirmwareParams, buffer) == 24 && offsetof(FirmwareParams, bufferSize) == 32 &&
                  offsetof(FirmwareParams, progress) == 40,
              "firmware parameter record");
static_assert(sizeof(FirmwareResults) == 16 && offsetof(FirmwareResults, count) == 8, "firmware result record");

namespace {

// Each BF2 header field is 32 bytes: a 16-byte key padded with spaces and ending in '=', then a
// 16-byte value area. Nine fields (FileFormat through End) give the 288 bytes of BF2_HEADER_SIZE.
constexpr std::size_t FIELD = 32;
constexpr std::size_t KEY = 16;
// There are sixteen parameter blocks of 2048 bytes each, and block n starts at n * 2048. The last
// byte, 15 * 2048 + 2047 = 32767, still fits the uint16_t addresses passed to SystemMemory.
constexpr std::size_t BLOCK_SIZE = 2048;
constexpr uint16_t LAST_BLOCK = 15;
// FWWriteParamBlock reads the file only at offsets that are multiples of 256, while it steps by
// SYSTEM_PIECE. So SYSTEM_PIECE must divide 256 evenly for every 256-byte chunk to be read before
// it is sent.
constexpr std::size_t BLOCK_READ_CHUNK = 256;
constexpr std::size_t SYSTEM_PIECE = SYSTEM_MEMORY_PIECE;
constexpr std::size_t IMAGE_CHUNK = 64;
constexpr std::size_t EEPROM_CHUNK = 16;
// The USB controller's EEPROM is read as 16384 / 256 = 64 vendor requests. The pieces are
// addressed by their byte offset.
constexpr std::size_t USB_EEPROM_SIZE = 16384;
constexpr std::size_t USB_EEPROM_PIECE = 256;
// The information block is 76 bytes at address 488. Bytes 26 and 27 hold a version word that
// FWReadInfoBlock may fill in, low byte first.
constexpr uint16_t INFO_ADDRESS = 488;
constexpr std::size_t INFO_SIZE = 76;
constexpr std::size_t INFO_GATE_ARRAY_WORD = 26;
// protocolVersion builds the version as reply[0] << 8 | reply[1]. A camera answering 0x01 0x00
// therefore speaks the first protocol.
constexpr uint16_t PROTOCOL_VERSION_ONE = 0x0100;
constexpr uint8_t VERSION_REQUEST = 0xF1;
constexpr uint8_t START_PROGRAMMING = 0xBA;
constexpr uint8_t REQUEST_EEPROM = 0xA2;
constexpr uint8_t REQUEST_AD = 0xAD;
constexpr uint8_t REQUEST_GATE_ARRAY_CHUNK = 0xAE;
constexpr uint8_t REQUEST_GATE_ARRAY_START = 0xAF;
// These are the function numbers passed as SystemMemory's first argument: one for the information
// area, one to read and one to write the parameter blocks.
constexpr uint16_t SYSTEM_READ_INFO = 2;
constexpr uint16_t SYSTEM_READ_BLOCK = 9;
constexpr uint16_t SYSTEM_WRITE_BLOCK = 10;

// Products of the camera types; that of type 21 names the first model of its line.
constexpr const char* PRODUCT_17 = "ZELMO";
constexpr const char* PRODUCT_19 = "BRUNTA";
constexpr const char* PRODUCT_20 = "GIRVA";
constexpr const char* PRODUCT_21 = TYPE21_FIRST_MODEL;

// Models named by the parameter blocks of sub-command 1, by block number.
constexpr std::array<const char*, 16> MODELS_17 = {"Z-100", "Z-200", "Z-300", "Z-400", "Z-500", "Z-600",
                                                   "Z-700", "Z-800", "Z-900", "Z-1000", "Z-1100", "Z-1200",
                                                   "Z-spare1", "Z-spare2", "Z-spare3", "Z-unknown"};
// Both tables are indexed by blockIndex. FWWriteParamBlock checks that index against LAST_BLOCK
// (15) before the lookup, so their 16 entries cover every index it accepts.
constexpr std::array<const char*, 16> MODELS_19 = {"B-10", "B-20", "B-30", "B-40", "B-50", "B-60",
                                                   "B-70", "B-spare1", "B-spare2", "B-spare3", "B-spare4",
                                                   "B-spare5", "B-spare6", "B-spare7", "B-spare8", "B-unknown"};

// With File, the stream is closed on every early return of the transfer functions.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Parameter and file problems all return the same firmware error code. The caller reads the detail
// from fwStatus, which is written into the results record.
uint16_t fail(FirmwareResults& r, uint16_t status) {
    r.fwStatus = status;
    return MORV_ERR_FIRMWARE_ERROR;
}

// The record is looked up on each call, so the checks below see the handle that is current at that
// moment.
const DriverHandleRecord& handle() {
    return CurrentRecord();
}

// The handle's camera is one of `types` and the one the caller names.
bool cameraServed(const FirmwareParams& p, std::initializer_list<uint32_t> types) {
    // Both conditions must hold. For example, with a handle of type 19, a caller naming type 17 is
    // refused, even though 17 is in the list.
    const uint32_t type = handle().cameraType;
    return std::find(types.begin(), types.end(), type) != types.end() && p.cameraType == type;
}

// An unknown type yields "". That empty string then becomes the expected Product, which a quoted
// field of one or more characters never matches.
const char* productOf(uint32_t type) {
    switch (type) {
        case 17: return PRODUCT_17;
        case 19: return PRODUCT_19;
        case 20: return PRODUCT_20;
        case 21: return PRODUCT_21;
        default: return "";
    }
}

// The callback's return value is discarded, so it cannot stop a transfer.
void progress(const FirmwareParams& p, uint64_t done, uint64_t total) {
    if (p.progress != nullptr) (void)p.progress(done, total);
}

// At most 15 characters are copied, and the last byte is always set to a terminator, even when
// `from` is longer.
void copyText(char (&to)[16], const char* from) {
    std::strncpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

// A field's value area as text (it need not be terminated in the file).
std::array<char, KEY + 1> valueOf(const uint8_t* field) {
    // The 17th, zeroed byte terminates the 16-byte value area for sscanf, since the file gives no
    // terminator.
    std::array<char, KEY + 1> text{};
    std::memcpy(text.data(), field + KEY, KEY);
    return text;
}

// The key is rebuilt as the name padded to 15 characters plus '='. For example, "Model" becomes
// "Model          =", 16 bytes compared against the field's first 16.
bool keyIs(const uint8_t* field, const char* name) {
    char key[KEY + 1];
    std::snprintf(key, sizeof key, "%-15s=", name);
    return std::memcmp(field, key, KEY) == 0;
}

// %ld skips leading blanks and stops at the first non-digit. Trailing text in the value area is
// therefore ignored.
bool numberField(const uint8_t* field, const char* name, long& value) {
    return keyIs(field, name) && std::sscanf(valueOf(field).data(), "%ld", &value) == 1;
}

// The value must start with a double quote. Up to 12 characters before the next quote are kept,
// and an empty pair of quotes fails.
bool quotedField(const uint8_t* field, const char* name, char (&out)[16]) {
    char text[13] = {};
    if (!keyIs(field, name) || std::sscanf(valueOf(field).data(), "\"%12[^\"]\"", text) != 1) return false;
    copyText(out, text);
    return true;
}

// The camera's programming-protocol version: byte 0xF1 out, two bytes back, on the alternate pipes.
uint16_t protocolVersion(uint16_t& version) {
    // `version` is written only when both transfers succeed. A caller can preset it as the
    // fallback for a camera that does not answer.
    uint8_t request = VERSION_REQUEST;
    uint64_t n = 1;
    uint16_t error = USBWriteAlt(&request, n);
    uint8_t reply[2] = {};
    n = sizeof reply;
    if (error == MORV_ERR_NO_ERROR) error = USBReadAlt(reply, n);
    if (error == MORV_ERR_NO_ERROR) version = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
    return error;
}

// Opens and checks a BF2 file for an image; on success the file stands at the binary.
struct OpenImage {
    // The open stream and the parsed header travel together, so the caller can keep reading the
    // binary from where openImage left the file.
    File file;
    BF2Header header{};
};

// The header starts zeroed. A binaryLength of 0 accepts any length, and the empty firmwareType
// lets the parser accept any type, so the accepted types are checked afterwards against
// `acceptedTypes`.
uint16_t openImage(const FirmwareParams& p, FirmwareResults& r, const char* product, OpenImage& image,
                   std::initializer_list<const char*> acceptedTypes) {
    if (p.fileName == nullptr) return fail(r, FWS_NO_FILE_NAME);
    image.file.reset(std::fopen(p.fileName, "rb"));
    if (!image.file) return fail(r, FWS_CANNOT_OPEN);
    BF2Header& h = image.header;
    copyText(h.product, product);
    copyText(h.model, "All");
    uint8_t scratch[BF2_HEADER_SIZE];
    const uint16_t status = ParseBF2Header(image.file.get(), scratch, h);
    if (status != FWS_DONE) return fail(r, status);
    const bool accepted = std::any_of(acceptedTypes.begin(), acceptedTypes.end(),
                                      [&](const char* t) { return std::strcmp(h.firmwareType, t) == 0; });
    if (!accepted) return fail(r, FWS_BAD_FIRMWARE_TYPE);
    // The whole binary must be there before anything is sent.
    if (std::fseek(image.file.get(), 0, SEEK_END) != 0) return fail(r, FWS_SHORT_READ);
    // ftell gives -1 on failure, which the size < 0 test catches. For example, a 10000-byte file
    // with offset 288 and length 9800 needs 10088 bytes and is refused as a short read.
    const long size = std::ftell(image.file.get());
    if (size < 0 || static_cast<uint64_t>(size) < h.binaryOffset + h.binaryLength) return fail(r, FWS_SHORT_READ);
    if (std::fseek(image.file.get(), static_cast<long>(h.binaryOffset), SEEK_SET) != 0)
        return fail(r, FWS_SEEK_FAILED);
    return MORV_ERR_NO_ERROR;
}

bool readExactly(std::FILE* file, uint8_t* to, std::size_t count) {
    return std::fread(to, 1, count, file) == count;
}

}  // namespace

// Only whole groups are swapped. With count 6, bytes 0 to 3 become 3-2-1-0 and bytes 4 and 5 stay
// where they are.
void ReverseWordBytes(uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

uint16_t ParseBF2Header(std::FILE* file, uint8_t* scratch, BF2Header& h) {
    // The presets are copied before any field overwrites them, because the checks below compare
    // against the caller's values.
    const BF2Header expected = h;
    if (std::fread(scratch, 1, BF2_HEADER_SIZE, file) != BF2_HEADER_SIZE) return FWS_SHORT_READ;
    const uint8_t* field = scratch;
    static constexpr char FORMAT[] = "FileFormat     =\"MORV BF2\"";
    // Only the text is compared, without its terminator. The rest of this field's 32 bytes is not
    // looked at.
    if (std::memcmp(field, FORMAT, sizeof FORMAT - 1) != 0) return FWS_BAD_FILE_FORMAT;

    long value = 0;
    field += FIELD;
    // The offset may not be less than 288, so the binary never starts inside the header.
    if (!numberField(field, "BinaryOffset", value) || value < static_cast<long>(BF2_HEADER_SIZE))
        return FWS_BAD_BINARY_OFFSET;
    h.binaryOffset = static_cast<uint64_t>(value);
    field += FIELD;
    // A nonzero preset caps the length. For a parameter block the preset is 2048, so a file
    // declaring 4096 is refused.
    if (!numberField(field, "BinaryLength", value) || value < 0 ||
        (expected.binaryLength != 0 && static_cast<uint64_t>(value) > expected.binaryLength))
        return FWS_BAD_BINARY_LENGTH;
    h.binaryLength = static_cast<uint64_t>(value);
    field += FIELD;
    // Only a file with a single header (NextHeader = 0) is accepted.
    if (!numberField(field, "NextHeader", value) || value != 0) return FWS_BAD_NEXT_HEADER;
    h.nextHeader = 0;

    field += FIELD;
    // Product and Model must equal the presets exactly. For images the model preset is "All".
    if (!quotedField(field, "Product", h.product) || std::strcmp(h.product, expected.product) != 0)
        return FWS_BAD_PRODUCT;
    field += FIELD;
    if (!quotedField(field, "Model", h.model) || std::strcmp(h.model, expected.model) != 0) return FWS_BAD_MODEL;
    field += FIELD;
    if (!quotedField(field, "FirmwareType", h.firmwareType) ||
        (expected.firmwareType[0] != '\0' && std::strcmp(h.firmwareType, expected.firmwareType) != 0))
        return FWS_BAD_FIRMWARE_TYPE;

    field += FIELD;
    // The eighth field depends on the type: StartAddress for EEPROM and FLASH, Version otherwise.
    // For any other type, startAddress keeps its preset, 0 for the zeroed headers used here.
    if (std::strcmp(h.firmwareType, "EEPROM") == 0 || std::strcmp(h.firmwareType, "FLASH") == 0) {
        unsigned long address = 0;
        const auto text = valueOf(field);
        if (!keyIs(field, "StartAddress")) return FWS_BAD_START_ADDRESS;
        // Hex is tried first. "0x100" gives 256, while "256" fails the "0x" literal and is then
        // read as decimal 256.
        if (std::sscanf(text.data(), "0x%lx", &address) == 1) {
            h.startAddress = address;
        } else if (std::sscanf(text.data(), "%ld", &value) == 1) {
            h.startAddress = static_cast<uint64_t>(value);
        } else {
            return FWS_BAD_START_ADDRESS;
        }
    } else {
        h.versionMajor = h.versionMinor = 0;
        h.versionBuild = 0;
        // At least major.minor must parse. "1.2" gives build 0, and a plain "1" fails.
        if (!quotedField(field, "Version", h.versionText) ||
            std::sscanf(h.versionText, "%hd.%hd.%hu", &h.versionMajor, &h.versionMinor, &h.versionBuild) < 2)
            return FWS_BAD_VERSION;
    }
    field += FIELD;
    if (std::memcmp(field, "End", 3) != 0) return FWS_NO_END;
    return FWS_DONE;
}

// A failing piece ends the loop. count is then the number of bytes copied so far, and fwStatus
// still says done while the transport error is returned. For example, block 3 is read from address
// 6144.
uint16_t FWReadParamBlock(const FirmwareParams& p, FirmwareResults& r) {
    if (!cameraServed(p, {17, 19})) return fail(r, FWS_BAD_CAMERA);
    if (p.blockIndex > LAST_BLOCK) return fail(r, FWS_BAD_MODEL);
    if (p.buffer == nullptr || p.bufferSize < BLOCK_SIZE) return fail(r, FWS_BAD_BUFFER);
    uint16_t error = MORV_ERR_NO_ERROR;
    std::size_t offset = 0;
    for (; offset < BLOCK_SIZE; offset += SYSTEM_PIECE) {
        uint8_t piece[SYSTEM_PIECE] = {};
        error = SystemMemory(SYSTEM_READ_BLOCK, SYSTEM_PIECE, static_cast<uint16_t>(p.blockIndex * BLOCK_SIZE + offset),
                              nullptr, piece);
        if (error != MORV_ERR_NO_ERROR) break;
        // Group order is reversed on both the read and the write side, so a block read here and
        // written back unchanged lands in the same order.
        ReverseWordBytes(piece, SYSTEM_PIECE);
        std::memcpy(p.buffer + offset, piece, SYSTEM_PIECE);
        progress(p, offset + SYSTEM_PIECE, BLOCK_SIZE);
    }
    r.fwStatus = FWS_DONE;
    r.count = offset;
    return error;
}

uint16_t FWWriteParamBlock(const FirmwareParams& p, FirmwareResults& r) {
    if (!cameraServed(p, {17, 19})) return fail(r, FWS_BAD_CAMERA);
    if (p.blockIndex > LAST_BLOCK) return fail(r, FWS_BAD_MODEL);
    if (p.fileName == nullptr) return fail(r, FWS_NO_FILE_NAME);
    File file(std::fopen(p.fileName, "rb"));
    if (!file) return fail(r, FWS_CANNOT_OPEN);
    BF2Header h{};
    h.binaryLength = BLOCK_SIZE;
    copyText(h.product, productOf(handle().cameraType));
    // Type 17 uses its own table, and every other served type (only 19) uses MODELS_19. The Model
    // field must name the block being written.
    copyText(h.model, (handle().cameraType == 17 ? MODELS_17 : MODELS_19)[p.blockIndex]);
    copyText(h.firmwareType, "ROP");
    uint8_t scratch[BF2_HEADER_SIZE];
    const uint16_t status = ParseBF2Header(file.get(), scratch, h);
    if (status != FWS_DONE) return fail(r, status);
    // The group reversal works on whole 4-byte groups.
    if (h.binaryLength % 4 != 0) return fail(r, FWS_BAD_BINARY_LENGTH);

    std::array<uint8_t, BLOCK_SIZE> data{};
    const uint16_t base = static_cast<uint16_t>(p.blockIndex * BLOCK_SIZE);
    // Each 256-byte chunk of the file is read once, into `data` at its own offset. That chunk is
    // then sent in SYSTEM_PIECE pieces.
    for (std::size_t offset = 0; offset < h.binaryLength; offset += SYSTEM_PIECE) {
        if (offset % BLOCK_READ_CHUNK == 0) {
            const std::size_t chunk = std::min<std::size_t>(BLOCK_READ_CHUNK, h.binaryLength - offset);
            if (!readExactly(file.get(), data.data() + offset, chunk)) return fail(r, FWS_SHORT_READ);
        }
        // The first four bytes are checked against the target block. The high nibble of byte 0
        // must be 0xF. Unless one of the four bytes is 0xFF, the low nibble must equal blockIndex
        // and bytes 1 to 3 the header's version. For example, block 5 with version 1.2.3 starts F5
        // 01 02 03.
        if (offset == 0) {
            if ((data[0] & 0xF0) != 0xF0) return fail(r, FWS_SEEK_FAILED);
            const bool erased = std::find(data.begin(), data.begin() + 4, 0xFF) != data.begin() + 4;
            if (!erased) {
                if ((data[0] & 0x0F) != p.blockIndex) return fail(r, FWS_BAD_MODEL);
                if (data[1] != static_cast<uint8_t>(h.versionMajor) || data[2] != static_cast<uint8_t>(h.versionMinor) ||
                    data[3] != static_cast<uint8_t>(h.versionBuild))
                    return fail(r, FWS_BAD_VERSION);
            }
        }
        // Only the last piece can be short. It is reversed the same way, and an incomplete
        // trailing group is left unswapped.
        const std::size_t count = std::min<std::size_t>(SYSTEM_PIECE, h.binaryLength - offset);
        uint8_t piece[SYSTEM_PIECE];
        std::memcpy(piece, data.data() + offset, count);
        ReverseWordBytes(piece, count);
        const uint16_t error =
            SystemMemory(SYSTEM_WRITE_BLOCK, static_cast<uint8_t>(count), static_cast<uint16_t>(base + offset), piece, nullptr);
        if (error != MORV_ERR_NO_ERROR) return error;
        // The written bytes are copied back only while they fit the caller's buffer. count then
        // tells how many were copied.
        if (p.buffer != nullptr && p.bufferSize >= offset + count) {
            std::memcpy(p.buffer + offset, data.data() + offset, count);
            r.count = offset + count;
        }
        progress(p, offset + count, h.binaryLength);
    }
    // A block shorter than 2048 bytes gets 0xFF written at its last byte. For block 2, that is
    // address 2 * 2048 + 2047 = 6143.
    if (h.binaryLength < BLOCK_SIZE) {
        const uint8_t end = 0xFF;
        const uint16_t error =
            SystemMemory(SYSTEM_WRITE_BLOCK, 1, static_cast<uint16_t>(base + BLOCK_SIZE - 1), &end, nullptr);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    r.fwStatus = FWS_DONE;
    return MORV_ERR_NO_ERROR;
}

uint16_t FWNotImplemented(const FirmwareParams&, FirmwareResults& r) {
    r.count = 0;
    return fail(r, FWS_NOT_IMPLEMENTED);
}

// This path needs a USB link and a GA or FLASH image of the handle's product.
uint16_t FWProgramImage(const FirmwareParams& p, FirmwareResults& r) {
    if (!cameraServed(p, {17, 19})) return fail(r, FWS_BAD_CAMERA);
    if (handle().linkType != LINK_USB) return fail(r, FWS_BAD_LINK);
    OpenImage image;
    uint16_t error = openImage(p, r, productOf(handle().cameraType), image, {"GA", "FLASH"});
    if (error != MORV_ERR_NO_ERROR) return error;
    const BF2Header& h = image.header;

    uint16_t version = PROTOCOL_VERSION_ONE;
    (void)protocolVersion(version);  // a camera that does not answer speaks the first protocol
    // The start record is the command byte, then the length and the start address, each
    // big-endian. For example, a length of 0x12345 sends 00 01 23 45. Protocol one takes only the
    // first five bytes, so a nonzero start address cannot be sent and is refused.
    std::array<uint8_t, 9> start = {START_PROGRAMMING,
                                    static_cast<uint8_t>(h.binaryLength >> 24),
                                    static_cast<uint8_t>(h.binaryLength >> 16),
                                    static_cast<uint8_t>(h.binaryLength >> 8),
                                    static_cast<uint8_t>(h.binaryLength),
                                    static_cast<uint8_t>(h.startAddress >> 24),
                                    static_cast<uint8_t>(h.startAddress >> 16),
                                    static_cast<uint8_t>(h.startAddress >> 8),
                                    static_cast<uint8_t>(h.startAddress)};
    uint64_t length = start.size();
    if (version == PROTOCOL_VERSION_ONE) {
        if (h.startAddress != 0) return fail(r, FWS_BAD_START_ADDRESS);
        length = 5;
    }
    // fwStatus is set to done before any byte goes out. A later transport error is returned with
    // done still set, while a short read replaces it.
    r.fwStatus = FWS_DONE;
    error = USBWriteAlt(start.data(), length);
    if (error != MORV_ERR_NO_ERROR) return error;
    for (uint64_t sent = 0; sent < h.binaryLength;) {
        uint8_t chunk[IMAGE_CHUNK];
        uint64_t n = std::min<uint64_t>(IMAGE_CHUNK, h.binaryLength - sent);
        if (!readExactly(image.file.get(), chunk, n)) return fail(r, FWS_SHORT_READ);
        error = USBWriteAlt(chunk, n);
        if (error != MORV_ERR_NO_ERROR) return error;
        sent += n;
        progress(p, sent, h.binaryLength);
    }
    return MORV_ERR_NO_ERROR;
}

// Block limits apply only to types 17 (up to 15) and 19 (up to 6). The buffer must hold all 16384
// bytes.
uint16_t FWReadUSBEEPROM(const FirmwareParams& p, FirmwareResults& r) {
    if (!cameraServed(p, {17, 19, 20, 21})) return fail(r, FWS_BAD_CAMERA);
    const DriverHandleRecord& h = handle();
    if (h.linkType != LINK_USB) return fail(r, FWS_BAD_LINK);
    if ((h.cameraType == 17 && p.blockIndex > 15) || (h.cameraType == 19 && p.blockIndex > 6))
        return fail(r, FWS_BAD_MODEL);
    if (p.buffer == nullptr || p.bufferSize < USB_EEPROM_SIZE) return fail(r, FWS_BAD_BUFFER);
    r.fwStatus = FWS_DONE;
    uint16_t error = MORV_ERR_NO_ERROR;
    std::size_t offset = 0;
    for (; offset < USB_EEPROM_SIZE; offset += USB_EEPROM_PIECE) {
        uint64_t n = USB_EEPROM_PIECE;
        error = USBVendorIn(p.buffer + offset, n, static_cast<uint16_t>(offset), USB_EEPROM_PIECE);
        if (error != MORV_ERR_NO_ERROR) break;
        progress(p, offset + USB_EEPROM_PIECE, USB_EEPROM_SIZE);
    }
    // After a failing request, count holds the bytes read before that request.
    r.count = offset;
    return error;
}

uint16_t FWWriteUSBEEPROM(const FirmwareParams& p, FirmwareResults& r) {
    if (!cameraServed(p, {17, 19, 20, 21})) return fail(r, FWS_BAD_CAMERA);
    if (handle().linkType != LINK_USB) return fail(r, FWS_BAD_LINK);
    OpenImage image;
    uint16_t error = openImage(p, r, productOf(handle().cameraType), image, {"EEPROM", "USB"});
    if (error != MORV_ERR_NO_ERROR) return error;
    const BF2Header& h = image.header;
    // The image must end inside the 16384-byte EEPROM. For example, start 16000 with length 512
    // reaches 16512 and is refused before anything is sent.
    if (h.startAddress + h.binaryLength > USB_EEPROM_SIZE) return fail(r, FWS_BAD_BINARY_LENGTH);
    for (uint64_t offset = 0; offset < h.binaryLength;) {
        uint8_t chunk[EEPROM_CHUNK];
        uint64_t n = std::min<uint64_t>(EEPROM_CHUNK, h.binaryLength - offset);
        if (!readExactly(image.file.get(), chunk, n)) return fail(r, FWS_SHORT_READ);
        const auto index = static_cast<uint16_t>(n);
        // Each chunk goes to startAddress + offset, with its length passed as the index.
        error = USBVendorOut(chunk, n, static_cast<uint16_t>(h.startAddress + offset), index, REQUEST_EEPROM);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (p.buffer != nullptr && p.bufferSize >= offset + n) {
            std::memcpy(p.buffer + offset, chunk, n);
            r.count = offset + n;
        }
        offset += n;
        progress(p, offset, h.binaryLength);
    }
    r.fwStatus = FWS_DONE;
    return MORV_ERR_NO_ERROR;
}

// The buffer must be exactly 76 bytes, not merely large enough.
uint16_t FWReadInfoBlock(const FirmwareParams& p, FirmwareResults& r) {
    if (!cameraServed(p, {17, 19})) return fail(r, FWS_BAD_CAMERA);
    const uint32_t link = handle().linkType;
    if (link != LINK_USB && link != LINK_ETHERNET_USB) return fail(r, FWS_BAD_LINK);
    if (p.buffer == nullptr || p.bufferSize != INFO_SIZE) return fail(r, FWS_BAD_BUFFER);
    std::array<uint8_t, INFO_SIZE> block{};
    // The first four bytes are read alone to check the block's header, which must be 1, 0, 76, 0.
    // Any other header returns a memory error and leaves fwStatus as the caller gave it.
    uint16_t error = SystemMemory(SYSTEM_READ_INFO, 4, INFO_ADDRESS, nullptr, block.data());
    if (error != MORV_ERR_NO_ERROR) return error;
    if (block[0] != 1 || block[1] != 0 || block[2] != INFO_SIZE || block[3] != 0) return MORV_ERR_MEMORY_ERROR;
    for (std::size_t offset = 0; offset < INFO_SIZE; offset += SYSTEM_PIECE) {
        const auto n = static_cast<uint8_t>(std::min(SYSTEM_PIECE, INFO_SIZE - offset));
        uint8_t piece[SYSTEM_PIECE] = {};
        error = SystemMemory(SYSTEM_READ_INFO, n, static_cast<uint16_t>(INFO_ADDRESS + offset), nullptr, piece);
        if (error != MORV_ERR_NO_ERROR) return error;
        std::memcpy(block.data() + offset, piece, n);
    }
    // A zero word at bytes 26 and 27 on a plain USB link is filled from the protocol version, low
    // byte first. For example, 0x0102 stores 02 then 01. Over the Ethernet-USB link the zero
    // stays.
    if (block[INFO_GATE_ARRAY_WORD] == 0 && block[INFO_GATE_ARRAY_WORD + 1] == 0 && link == LINK_USB) {
        uint16_t version = 0;
        error = protocolVersion(version);
        if (error != MORV_ERR_NO_ERROR) return error;
        block[INFO_GATE_ARRAY_WORD] = static_cast<uint8_t>(version);
        block[INFO_GATE_ARRAY_WORD + 1] = static_cast<uint8_t>(version >> 8);
    }
    std::memcpy(p.buffer, block.data(), INFO_SIZE);
    r.count = INFO_SIZE;
    return MORV_ERR_NO_ERROR;
}

// This sends the request with no data and no camera or link check, and leaves the results record
// alone.
uint16_t FWVendorCommandAD(const FirmwareParams&, FirmwareResults&) {
    uint64_t n = 0;
    return USBVendorOut(nullptr, n, 0, 0, REQUEST_AD);
}

// The handle is not checked here. The image must be a GA file for the type-21 product. The length
// goes first in a start request, then the chunks follow, each addressed by its offset.
uint16_t FWLoadGateArrayImage(const FirmwareParams& p, FirmwareResults& r) {
    OpenImage image;
    uint16_t error = openImage(p, r, PRODUCT_21, image, {"GA"});
    if (error != MORV_ERR_NO_ERROR) return error;
    const BF2Header& h = image.header;
    r.fwStatus = FWS_DONE;
    uint64_t none = 0;
    error = USBVendorOutDword(nullptr, none, static_cast<uint32_t>(h.binaryLength), REQUEST_GATE_ARRAY_START);
    if (error != MORV_ERR_NO_ERROR) return error;
    for (uint64_t offset = 0; offset < h.binaryLength;) {
        uint8_t chunk[IMAGE_CHUNK];
        uint64_t n = std::min<uint64_t>(IMAGE_CHUNK, h.binaryLength - offset);
        if (!readExactly(image.file.get(), chunk, n)) return fail(r, FWS_SHORT_READ);
        const auto index = static_cast<uint16_t>(n);
        error = USBVendorOut(chunk, n, static_cast<uint16_t>(offset), index, REQUEST_GATE_ARRAY_CHUNK);
        if (error != MORV_ERR_NO_ERROR) return error;
        offset += n;
        progress(p, offset, h.binaryLength);
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t Firmware(const void* params, void* results) {
    // This command is served before the results record is read, so that record is neither read nor
    // written for it.
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto p = readRecord<FirmwareParams>(params);
    if (p.fwCommand == FW_VENDOR_COMMAND_AD) {
        FirmwareResults untouched{};
        return FWVendorCommandAD(p, untouched);
    }
    auto r = readRecord<FirmwareResults>(results);
    // count is reset for every other command, and the record is written back even when an error is
    // returned. An unknown command gets the not-implemented status.
    r.count = 0;
    uint16_t error = MORV_ERR_NO_ERROR;
    switch (p.fwCommand) {
        case FW_READ_PARAM_BLOCK: error = FWReadParamBlock(p, r); break;
        case FW_WRITE_PARAM_BLOCK: error = FWWriteParamBlock(p, r); break;
        case FW_PROGRAM_IMAGE: error = FWProgramImage(p, r); break;
        case FW_READ_USB_EEPROM: error = FWReadUSBEEPROM(p, r); break;
        case FW_WRITE_USB_EEPROM: error = FWWriteUSBEEPROM(p, r); break;
        case FW_READ_INFO_BLOCK: error = FWReadInfoBlock(p, r); break;
        case FW_LOAD_GATE_ARRAY_IMAGE: error = FWLoadGateArrayImage(p, r); break;
        default: error = FWNotImplemented(p, r); break;
    }
    writeRecord(results, r);
    return error;
}

}  // namespace morv
