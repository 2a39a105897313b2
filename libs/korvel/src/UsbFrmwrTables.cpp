// The four FX2 RAM images, read at run time as Intel hex from files the user installs beside the
// camera configuration: the maker's firmware cannot ship with this library, and no image of our
// own may ever reach a device.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "UsbFrmwr.h"
#include "help.h"
#include "krvHelper.h"

namespace UsbFrmwr {

namespace {

const char* const kUnit = "UsbFrmwr";
constexpr std::size_t kMaxFileBytes = 1u << 20;  // a 16 KiB RAM image is some 45 KB of hex
constexpr std::size_t kMaxRecordData = 16;

[[noreturn]] void refuse(const std::string& path, const std::string& why, std::size_t line = 0) {
    std::string text = "Firmware file " + path;
    if (line > 0) text += " line " + std::to_string(line);
    krvHelper::throwRuntimeException(kUnit, text + ": " + why + "; nothing was downloaded", __LINE__,
                                     Krv::ErrorType_BadConfig);
}

int hexValue(const std::string& text, std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = at + i < text.size() ? text[at + i] : '\0';
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return value;
}

// One line ":LLAAAATT<data>CC": at most 16 data bytes, a data or end record, a matching checksum,
// data inside the 64 KiB address space.
IntelHexRec parseRecord(const std::string& path, std::size_t lineNo, const std::string& line) {
    if (line.size() < 11 || line[0] != ':') refuse(path, "not an Intel hex record", lineNo);
    const int length = hexValue(line, 1, 2);
    const int address = hexValue(line, 3, 4);
    const int type = hexValue(line, 7, 2);
    if (length < 0 || address < 0 || type < 0) refuse(path, "not an Intel hex record", lineNo);
    if (static_cast<std::size_t>(length) > kMaxRecordData) refuse(path, "more than 16 data bytes", lineNo);
    if (line.size() != 11 + 2 * static_cast<std::size_t>(length)) refuse(path, "wrong record length", lineNo);
    if (type != RecordData && type != RecordEnd) refuse(path, "unknown record type", lineNo);
    if (address + length > 0x10000) refuse(path, "data past the end of memory", lineNo);
    unsigned sum = static_cast<unsigned>(length + (address >> 8) + (address & 0xFF) + type);
    IntelHexRec record{static_cast<uint16_t>(address), static_cast<uint8_t>(type), {}};
    for (int i = 0; i < length; ++i) {
        const int byte = hexValue(line, 9 + 2 * static_cast<std::size_t>(i), 2);
        if (byte < 0) refuse(path, "not an Intel hex record", lineNo);
        record.Data.push_back(static_cast<uint8_t>(byte));
        sum += static_cast<unsigned>(byte);
    }
    const int check = hexValue(line, 9 + 2 * static_cast<std::size_t>(length), 2);
    if (check < 0 || ((sum + static_cast<unsigned>(check)) & 0xFF) != 0) refuse(path, "checksum mismatch", lineNo);
    return record;
}

// The data records of one installed table, in file order, up to its end record.
std::vector<IntelHexRec> loadTable(const char* name) {
    const std::string path = FirmwarePath(name);
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) refuse(path, "is not installed");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) refuse(path, "cannot be read");
    std::vector<IntelHexRec> records;
    std::string line;
    std::size_t lineNo = 0, bytes = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        ++lineNo;
        bytes += line.size() + 1;
        if (bytes > kMaxFileBytes) refuse(path, "too large for an FX2 image");
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty()) continue;
        if (ended) refuse(path, "records after the end record", lineNo);
        IntelHexRec record = parseRecord(path, lineNo, line);
        if (record.Type == RecordEnd) {
            ended = true;
            continue;
        }
        if (!record.Data.empty()) records.push_back(std::move(record));
    }
    if (!ended) refuse(path, "no end record");
    if (records.empty()) refuse(path, "no data records");
    return records;
}

}  // namespace

std::string FirmwarePath(const std::string& table) {
    return help::FixPath(krvHelper::GetCfgDir()) + table + ".hex";
}

std::vector<IntelHexRec> OskaFirmware() {
    return loadTable("OskaFirmware");
}
std::vector<IntelHexRec> TarvikFirmware() {
    return loadTable("TarvikFirmware");
}
std::vector<IntelHexRec> QuelmFirmware() {
    return loadTable("QuelmFirmware");
}
std::vector<IntelHexRec> FilterWheelFirmware() {
    return loadTable("FilterWheelFirmware");
}

}  // namespace UsbFrmwr
