// Text and number helpers shared by every text format of the Korvel library (matrix,
// pattern files, device records, HTTP and discovery replies).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class help {
public:
    // Decimal, or with hex "0x" + lower-case hexadecimal digits without leading zeros.
    static std::string uShort2Str(uint16_t value, bool hex);
    // Read the way stream extraction reads: never throws; no number gives 0, too large 65535.
    static uint16_t Str2uShort(const std::string& text, bool hex);
    static double Str2Double(const std::string& text);
    // As a text stream writes it by default: six significant digits.
    static std::string Double2Str(double value);

    // n occurrences of the whole delimiter give n + 1 pieces, empty ones kept. An empty
    // delimiter gives the whole text as one piece.
    static std::vector<std::string> MakeTokens(const std::string& text, const std::string& delimiter);
    // Backslashes become "/", and the result ends in "/".
    static std::string FixPath(const std::string& path);

    static uint16_t GetHighWord(uint32_t value);
    static uint16_t GetLowWord(uint32_t value);
    static uint8_t GetHighByte(uint16_t value);
    static uint8_t GetLowByte(uint16_t value);

    // A value fit for a device record: ",", "=", "<" and ">" removed (the syntax has no escape).
    static std::string RecordValue(const std::string& value);

    // The value of the first comma-separated item that contains key (plain substring test).
    static std::string GetItemFromFindStr(const std::string& record, const std::string& key);
};
