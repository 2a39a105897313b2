// Firmware loaders: the controller image (Intel hex) written into the EZ-USB controller's RAM
// while its CPU is held in reset, and the soft-processor image (S-records) sent line by line.
// Both files are checked whole before anything reaches the camera.
#include "NarvoFirmware.h"

#include <libusb.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "NarvoClock.h"
#include "NarvoConstants.h"
#include "NarvoFile.h"
#include "NarvoLog.h"
#include "NarvoState.h"

namespace narvo {
namespace {

// Maps one character to its hex value, or -1 for anything else; EOF (-1 from fgetc) also gives -1,
// so a read that runs off the end fails like a bad digit.
int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string controllerImagePath(int rawProduct) {
    // Raw product 8 has its own controller image; every other raw product shares the common one.
    return firmwarePath(rawProduct == kRawProductP8 ? kHexP8 : kHex);
}

std::string srecSeriesPath(int revision) {
    char name[64];
    // The revision is zero-padded to two digits, so revision 16 gives "narvo_rev16_intel.srec".
    std::snprintf(name, sizeof name, kSrecSeries, revision);
    return firmwarePath(name);
}

// Reads and checks every record up to the one that ends the load (or the end of the file), so
// the image is read once and goes to the camera only when all of it is sound.
bool readHexImage(std::FILE* stream, const std::string& path, int product, std::vector<qzHexRecord>& records) {
    HexReader reader(stream);
    while (!reader.atEnd()) {
        // The line is taken before the read, because read() also consumes the line ends after the
        // record and advances the count to the next record's line.
        const int line = reader.line();
        qzHexRecord record{};
        const HexStatus status = reader.read(record, product);
        if (status == HexStatus::BadChecksum) {
            logf("Checksum error in \"%s\" at line %d\n", path.c_str(), line);
            return false;
        }
        if (status != HexStatus::Ok) {
            logf("Bad record in \"%s\" at line %d\n", path.c_str(), line);
            return false;
        }
        // Any record type other than 0 (data) ends the load; it is not kept, and nothing after it
        // is read.
        if (record.type != 0) break;
        records.push_back(record);
    }
    return true;
}

// Checks every line of an S-record file; lines longer than any record are refused.
bool srecFileValid(std::FILE* stream, const std::string& path) {
    // 'S', the type digit and two count digits, at most 255 bytes as hex pairs, and CR LF: 516
    // characters.
    constexpr std::size_t kLongestLine = 4 + 2 * 255 + 2;
    std::string line;
    int number = 1;
    char piece[kSrecPieceBytes];
    bool ok = true;
    auto check = [&]() {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty() && !srecLineValid(line)) ok = false;
        if (!ok) logf("Bad S-record in \"%s\" at line %d\n", path.c_str(), number);
        line.clear();
        ++number;
    };
    // fgets returns at most 99 characters, so a long line is joined from several pieces before it
    // is checked; once a line fails, reading stops.
    while (ok && std::fgets(piece, sizeof piece, stream)) {
        line += piece;
        if (line.size() > kLongestLine) {
            ok = false;
            logf("Bad S-record in \"%s\" at line %d\n", path.c_str(), number);
            break;
        }
        // Empty lines are accepted; CR and LF are trimmed inside check().
        if (!line.empty() && line.back() == '\n') check();
    }
    // A last line without a newline is still checked.
    if (ok && !line.empty()) check();
    return ok;
}

}  // namespace

std::string firmwarePath(const char* name) {
    return std::string(driverSupportPath) + "/" + name;
}

bool HexReader::atEnd() {
    // Peeks one character and pushes it back, so the next read() sees the whole record.
    const int c = std::fgetc(stream_);
    if (c == EOF) return true;
    std::ungetc(c, stream_);
    return false;
}

bool HexReader::readHex(int digits, long& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        // Digits are taken most significant first; a failed digit is consumed, not pushed back.
        const int d = hexDigit(std::fgetc(stream_));
        if (d < 0) return false;
        value = value * 16 + d;
    }
    return true;
}

HexStatus HexReader::read(qzHexRecord& record, int product) {
    const int first = std::fgetc(stream_);
    if (first != ':') {
        logf("Line does not start with colon (%d)\n", first);
        // A blank line still counts towards the line number used in messages.
        if (first == '\n') ++line_;
        return HexStatus::BadFormat;
    }
    long length = 0, address = 0, type = 0;
    if (!readHex(2, length) || !readHex(4, address) || !readHex(2, type)) {
        logf("Could not read line preamble %d\n", ':');
        return HexStatus::BadFormat;
    }
    // record.data holds 16 bytes, so a longer record is refused before any data is stored.
    if (length > kHexMaxData) {
        logf("length is more than can fit %d, %d\n", static_cast<int>(length), kHexMaxData);
        return HexStatus::BadFormat;
    }
    record.length = length;
    record.address = address;
    record.type = type;
    // The checksum covers the length, both address bytes, the type and the data; for the
    // descriptor record (length 0x10, address 0x0700, type 0) it starts at 0x17.
    unsigned sum = static_cast<unsigned>(length + (address >> 8) + (address & 0xFF) + type);
    for (long i = 0; i < length; ++i) {
        long byte = 0;
        if (!readHex(2, byte)) {
            logf("Line finished at wrong time %d, %ld\n", static_cast<int>(i), length);
            return HexStatus::BadFormat;
        }
        record.data[i] = static_cast<std::uint8_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    long check = 0;
    if (!readHex(2, check)) {
        logf("Check not found\n");
        return HexStatus::BadFormat;
    }
    // Whitespace after the checksum, including CR LF, is consumed here so the next record starts
    // at its colon and line_ names the next record's line.
    for (int c = std::fgetc(stream_); c != EOF; c = std::fgetc(stream_)) {
        if (!std::isspace(c)) {
            std::ungetc(c, stream_);
            break;
        }
        if (c == '\n') ++line_;
    }
    // A record is sound when all its bytes plus the checksum add to 0 modulo 256.
    if (((sum + static_cast<unsigned>(check)) & 0xFF) != 0) {
        logf("Checksum does not match %02lX, %02X\n", check, (0x100 - (sum & 0xFF)) & 0xFF);
        return HexStatus::BadChecksum;
    }
    // The patch is applied after the checksum test, so the patched bytes are never checked against
    // it.
    if (length == kHexMaxData && address == kDescriptorAddress && type == 0) {
        logf("setting configured productID\n");
        // Bit 0 is set on the product: raw product 2 gives bytes 0x03, 0x00, and raw product 8
        // gives 0x09, 0x00.
        record.data[10] = static_cast<std::uint8_t>((product | 1) & 0xFF);
        record.data[11] = static_cast<std::uint8_t>((product >> 8) & 0xFF);
        logf("setting serial number\n");
        record.data[12] = static_cast<std::uint8_t>(gRelease & 0xFF);
        record.data[13] = static_cast<std::uint8_t>(gRelease >> 8);
    }
    return HexStatus::Ok;
}

bool srecLineValid(std::string_view line) {
    if (line.size() < 4 || line[0] != 'S') return false;
    // Address bytes per record type S0 to S9; S4 has none and is refused.
    static constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
    if (line[1] < '0' || line[1] > '9') return false;
    const int addressBytes = kAddressBytes[line[1] - '0'];
    if (addressBytes < 0) return false;
    const std::string_view hex = line.substr(2);
    if (hex.size() % 2 != 0) return false;
    unsigned sum = 0;
    std::size_t bytes = hex.size() / 2;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        sum += static_cast<unsigned>(hi * 16 + lo);
    }
    // Both count digits were already checked as hex in the loop, and a line of at least four
    // characters has them.
    const unsigned count = static_cast<unsigned>(hexDigit(hex[0]) * 16 + hexDigit(hex[1]));
    // The count byte covers the address, the data and the checksum, so it is one less than the
    // bytes on the line; "S1030000FC" has count 3 for four bytes.
    if (count != bytes - 1 || count < static_cast<unsigned>(addressBytes) + 1) return false;
    // Every byte, count and checksum included, must sum to 0xFF modulo 256; in "S1030000FC", 0x03
    // + 0x00 + 0x00 + 0xFC = 0xFF.
    return (sum & 0xFF) == 0xFF;
}

}  // namespace narvo

using namespace narvo;

extern "C" {

FILE* openFile(int, int rawProduct) {
    const std::string path = controllerImagePath(rawProduct);
    logf("openFile routine\n");
    logf("File to open is \"%s\"\n", path.c_str());
    return std::fopen(path.c_str(), "r");
}

int hexRead(qzHexRecord* record, FILE* stream, int, int product) {
    // In simulation no record is read and 0 (success) is returned.
    if (gDoSimulation) return 0;
    if (!record || !stream) return -1;
    HexReader reader(stream);
    return reader.read(*record, product) == HexStatus::Ok ? 0 : -1;
}

int AnchorWrite(libusb_device_handle* handle, int address, int length, uint8_t* data) {
    // A vendor request 0xA0 writes length bytes of data to the controller's RAM at the given
    // address; the result is libusb's byte count or negative error code.
    const int rc = libusb_control_transfer(handle, kAnchorRequestType, kAnchorLoadRequest,
                                           static_cast<uint16_t>(address), 0, data,
                                           static_cast<uint16_t>(length), kControlTimeoutMs);
    if (rc < 0) logf("Error in control transfer.\n");
    return rc;
}

int DownloadToAnchorDevice(libusb_device_handle* handle, int, int rawProduct) {
    logf("DownloadToAnchorDevice routine\n");
    if (gDoSimulation) return 0;
    FilePtr file(openFile(0, rawProduct));
    if (!file) {
        logf("DownloadToAnchorDevice could not open file.\n");
        return -1;
    }
    // A corrupted controller program must never be started: the whole image is checked first.
    std::vector<qzHexRecord> records;
    // The name passed here is only for messages; the records are read from the file already
    // opened.
    if (!readHexImage(file.get(), controllerImagePath(rawProduct), rawProduct, records)) return -1;
    // Writing 1 to the CPU control register holds the controller's CPU in reset while its RAM is
    // loaded, and writing 0 afterwards lets it run the new image.
    std::uint8_t hold = 1;
    (void)AnchorWrite(handle, kCpuControlAddress, 1, &hold);
    for (auto& record : records)
        (void)AnchorWrite(handle, static_cast<int>(record.address), static_cast<int>(record.length),
                          record.data);
    std::uint8_t run = 0;
    (void)AnchorWrite(handle, kCpuControlAddress, 1, &run);
    return 0;
}

int GetLatestSrecFileRevNumber(void) {
    logf("GetLatestSrecFileRevNumber\n");
    int latest = -1;
    // The search stops at the first missing revision: with files 16, 17 and 19 present, 17 is
    // returned. Each probe's stream closes at once.
    for (int revision = kSrecFirstRevision; revision <= kSrecLastRevision; ++revision) {
        const std::string path = srecSeriesPath(revision);
        logf("  Looking for file - \"%s\"\n", path.c_str());
        if (!openStream(path.c_str(), "r")) break;
        logf("  Found SREC file\n");
        latest = revision;
    }
    logf("  Done looking\n");
    if (latest < 0) {
        logf("  Could not find an SREC file\n");
        return -1;
    }
    logf("  Most recent SREC file is - \"%s\"\n", srecSeriesPath(latest).c_str());
    return latest;
}

FILE* openSrecFile(int, int rawProduct) {
    logf("openSrecFile routine\n");
    std::string path;
    if (rawProduct == kRawProductP8) {
        path = firmwarePath(kSrecP8);
    } else if (rawProduct == kRawProductP6) {
        path = firmwarePath(kSrecP6);
    } else {
        if (GetLatestSrecFileRevNumber() < 0) {
            logf("  Could not open the file\n");
            return nullptr;
        }
        // Only the presence of a series file is checked above; the path opened here is always
        // revision 16.
        path = srecSeriesPath(kSrecFirstRevision);
    }
    logf("File to open is \"%s\"\n", path.c_str());
    FilePtr file = openStream(path.c_str(), "r");
    // A damaged image is treated as a missing one: nothing of it is sent.
    if (!file || !srecFileValid(file.get(), path)) return nullptr;
    // Validation read the stream to its end; rewinding lets the caller send it from the first
    // line. The caller owns the returned stream and must close it.
    std::rewind(file.get());
    return file.release();
}

char* srecRead(char* buffer, FILE* stream) {
    if (!buffer || !stream) return nullptr;
    // At most 99 characters are read, so a longer line arrives in several pieces.
    return std::fgets(buffer, static_cast<int>(kSrecPieceBytes), stream);
}

void DownloadtToMicroBlaze(int n) {
    logf("DownloadtToMicroBlaze routine\n");
    if (gDoSimulation) return;
    const qzCamDbEntry* e = entryFor(n);
    if (!e || !e->camHandle) {
        logf("Error on Libusb Bulk Transfer: no camera handle\n");
        return;
    }
    FilePtr file(openSrecFile(0, e->camRawProduct));
    if (!file) {
        logf("Error opening SrecFile!\n");
        return;
    }
    logf("SrecFile Opened and writing\n");
    char piece[kSrecPieceBytes];
    // Each piece, not each line, goes out as its own bulk transfer; a failed transfer is logged
    // and the next piece is still sent.
    while (srecRead(piece, file.get())) {
        const int length = static_cast<int>(std::strlen(piece));
        if (length == 0) continue;
        int sent = 0;
        const int rc =
            libusb_bulk_transfer(e->camHandle, kEndpointOut, reinterpret_cast<unsigned char*>(piece), length,
                                 &sent, kBulkTimeoutMs);
        if (rc != 0) {
            logf("Error on Libusb Bulk Transfer: %s\n", libusb_error_name(rc));
            continue;
        }
        // A 100 µs pause follows each piece that was sent.
        sleepMicros(kSrecLineSleepUs);
    }
    logf("Closing Srecfile\n");
}

}  // extern "C"
