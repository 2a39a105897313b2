// Text and number helpers shared by every text format of the Korvel library.
#include "help.h"

#include <ios>
#include <sstream>

std::string help::Double2Str(double value) {
    std::ostringstream out;
    // Six significant digits by default: 3.14159265 gives "3.14159", and 1234567.0 gives
    // "1.23457e+06".
    out << value;
    return out.str();
}

std::string help::uShort2Str(uint16_t value, bool hex) {
    std::ostringstream out;
    if (hex) {
        // For example 255 gives "0xff", and 0 gives "0x0".
        out << "0x" << std::hex << value;
    } else {
        out << value;
    }
    return out.str();
}

uint16_t help::Str2uShort(const std::string& text, bool hex) {
    std::istringstream in(text);
    // In hex mode, "ff" reads as 255; in decimal mode the same text reads nothing and gives 0.
    if (hex) in >> std::hex;
    // Extraction leaves 0 when nothing is read and the maximum on overflow.
    unsigned short value = 0;
    in >> value;
    return value;
}

double help::Str2Double(const std::string& text) {
    std::istringstream in(text);
    // A failed extraction sets the value to 0.
    double value = 0;
    in >> value;
    return value;
}

std::vector<std::string> help::MakeTokens(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    // Needed because find with an empty delimiter matches at every position, so the loop below
    // would never end.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::string::size_type start = 0;
    // "a,,b" with "," gives "a", "" and "b"; ",x" gives "" and "x".
    for (auto at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string help::FixPath(const std::string& path) {
    std::string fixed = path;
    for (char& c : fixed) {
        if (c == '\\') c = '/';
    }
    // An empty path becomes "/".
    if (fixed.empty() || fixed.back() != '/') fixed += '/';
    return fixed;
}

uint16_t help::GetHighWord(uint32_t value) {
    // 0x12345678 gives 0x1234 here and 0x5678 from GetLowWord.
    return static_cast<uint16_t>(value >> 16);
}

uint16_t help::GetLowWord(uint32_t value) {
    return static_cast<uint16_t>(value & 0xFFFFu);
}

uint8_t help::GetHighByte(uint16_t value) {
    return static_cast<uint8_t>(value >> 8);
}

uint8_t help::GetLowByte(uint16_t value) {
    return static_cast<uint8_t>(value & 0xFFu);
}

std::string help::RecordValue(const std::string& value) {
    std::string clean;
    clean.reserve(value.size());
    for (char c : value) {
        if (c != ',' && c != '=' && c != '<' && c != '>') clean += c;
    }
    return clean;
}

std::string help::GetItemFromFindStr(const std::string& record, const std::string& key) {
    // The first piece containing the key wins, even as part of a longer name: key "c" in
    // "a=1,bc=2" returns "2".
    for (const std::string& piece : MakeTokens(record, ",")) {
        if (piece.find(key) != std::string::npos) {
            // A piece without "=" has no second part: the checked access throws out_of_range.
            return MakeTokens(piece, "=").at(1);
        }
    }
    // Empty when no piece contains the key.
    return std::string();
}
