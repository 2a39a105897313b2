// The databases a second-generation camera keeps in its own memory: the string database of
// 39 texts (serial number, identity, converter defaults) and the Quelm network database, with
// the packed byte images they are stored as.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KorvelExport.h"

// The stored form of a list of texts: total length (2 bytes, little-endian), count, then
// each text as one length byte and its bytes.
class KORVEL_EXPORT CamStrDb {
public:
    static constexpr std::size_t HeaderBytes = 3;  // the total length and the count
    // Throws for more than 255 texts, a text over 255 bytes or an image of 8192 bytes or more.
    static std::vector<uint8_t> PackStrings(const std::vector<std::string>& texts);
    // Reads the count's entries and ignores what follows; empty texts are skipped. An image
    // whose stored length is below the header's size holds no texts.
    static std::vector<std::string> UnpackStrings(const std::vector<uint8_t>& image);
};

class KORVEL_EXPORT CamInfo {
public:
    static constexpr std::size_t StrDbSize = 39;
    static constexpr const char* NotSet = "Not Set";

    // Positions the library reads; the others are carried unchanged.
    enum StrDbIndex {
        StrDb_SerialNumber = 1,
        StrDb_CameraId = 2,
        StrDb_DefaultOffsetLeft = 30,
        StrDb_DefaultGainLeft = 31,
        StrDb_DefaultOffsetRight = 32,
        StrDb_DefaultGainRight = 33
    };

    struct StrDb {
        std::array<std::string, StrDbSize> Texts;  // "Not Set" marks a text without value
    };

    // The camera's own settings; only FirstWord is read here (NetDbValidMarker marks a valid copy).
    struct NetDb {
        uint32_t FirstWord = 0;
        std::array<uint8_t, 24> Bytes{};
        uint32_t LastWord = 0;
    };
    static constexpr uint32_t NetDbValidMarker = 0x63626160;
    static constexpr std::size_t NetDbImageBytes = 32;

    static std::vector<std::string> MkStrVectFromStrDb(const StrDb& db);
    // Exactly 39 texts give the record; any other count gives the no-op database.
    static StrDb MkStrDbFromStrVect(const std::vector<std::string>& texts);
    static StrDb GetNoOpDb();

    // The 32-byte image, both words most significant byte first.
    static std::vector<uint8_t> MkU8VectFromNetDb(const NetDb& db);
    // From the first 32 bytes; a shorter image throws (kind 6).
    static NetDb MkNetDbFromU8Vect(const std::vector<uint8_t>& image);
};
