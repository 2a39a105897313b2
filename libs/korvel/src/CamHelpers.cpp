// The string and network database images of second-generation cameras.
#include "CamHelpers.h"

#include <algorithm>
#include <exception>

#include "KrvBytes.h"
#include "krvHelper.h"

namespace {
const std::string kUnit = "CamHelpers";
constexpr std::size_t kMaxTexts = 256;
constexpr std::size_t kMaxTextBytes = 256;
constexpr std::size_t kMaxImageBytes = 8192;
}  // namespace

// Image layout: a little-endian 16-bit total size, one count byte, then each text as a length byte
// and its bytes with no terminator; {"ab","c"} gives 8 bytes: size 8, count 2, 2,'a','b',1,'c'.
std::vector<uint8_t> CamStrDb::PackStrings(const std::vector<std::string>& texts) try {
    // The two zero bytes hold the place of the size field, which can only be written once the
    // whole image is built.
    std::vector<uint8_t> image(2, 0);
    if (texts.size() > kMaxTexts) {
        krvHelper::throwRuntimeException(kUnit,
                                         "Too many input strings (" + std::to_string(texts.size()) +
                                             " ).  Maximum number of strings is " +
                                             std::to_string(kMaxTexts) + ".",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    image.push_back(krvHelper::SizeT2Uint8(texts.size()));
    for (const std::string& text : texts) {
        if (text.size() > kMaxTextBytes) {
            krvHelper::throwRuntimeException(
                kUnit,
                "Input string, " + text + ", too long (" + std::to_string(text.size()) +
                    " ).  Maximum string length is " + std::to_string(kMaxTextBytes) + ".",
                __LINE__, Krv::ErrorType_BadArgument);
        }
        image.push_back(krvHelper::SizeT2Uint8(text.size()));
        image.insert(image.end(), text.begin(), text.end());
    }
    // The limit is checked after the image is built, and the size must stay below kMaxImageBytes,
    // so an image of exactly 8192 bytes is rejected.
    if (image.size() >= kMaxImageBytes) {
        krvHelper::throwRuntimeException(kUnit,
                                         "Total buffer size too large (" + std::to_string(image.size()) +
                                             " ).  Maximum string database size is " +
                                             std::to_string(kMaxImageBytes) + ".",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    KrvBytes::PutLe16(image.data(), static_cast<uint16_t>(image.size()));
    return image;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_BadArgument);
}

// Reading is lenient: a bad stored size gives an empty list and an entry running past the bytes
// gives the texts read so far, with only a log line.
std::vector<std::string> CamStrDb::UnpackStrings(const std::vector<uint8_t>& image) try {
    // Erased or zero-filled memory stores a size below the header's own: no texts.
    if (image.size() < HeaderBytes) return {};
    // The stored total only gates the read; the parse below is bounded by image.size().
    const uint16_t total = KrvBytes::GetLe16(image.data());
    if (total < HeaderBytes) return {};
    if (total > kMaxImageBytes) {
        krvHelper::LogErrorMsg(kUnit,
                               "Input buffer size too large (" + std::to_string(total) +
                                   " ).  Maximum string database size is " + std::to_string(kMaxImageBytes) +
                                   ".",
                               __LINE__);
        return {};
    }
    // at() checks bounds, so a count naming more entries than there are length bytes throws, and
    // the handler below turns that into an error.
    const uint8_t count = image.at(2);
    std::vector<std::string> texts;
    // Entries start after the two size bytes and the count byte.
    std::size_t p = 3;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t length = image.at(p++);
        if (length > image.size() - p) {
            // A garbled database reads as far as it is whole, never past its bytes.
            krvHelper::LogErrorMsg(kUnit,
                                   "String database entry " + std::to_string(i) + " of " +
                                       std::to_string(length) + " bytes runs past the end of the image.",
                                   __LINE__);
            return texts;
        }
        // Zero-length entries are dropped, so {"", "a"} packs as two entries but unpacks as {"a"}.
        if (length > 0)
            texts.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(p),
                               image.begin() + static_cast<std::ptrdiff_t>(p + length));
        p += length;
    }
    return texts;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_BadArgument);
}

std::vector<std::string> CamInfo::MkStrVectFromStrDb(const StrDb& db) {
    return std::vector<std::string>(db.Texts.begin(), db.Texts.end());
}

CamInfo::StrDb CamInfo::MkStrDbFromStrVect(const std::vector<std::string>& texts) {
    // Any other count, too few or too many, yields the no-op database with every entry NotSet
    // rather than a partial copy.
    if (texts.size() != StrDbSize) return GetNoOpDb();
    StrDb db;
    for (std::size_t i = 0; i < StrDbSize; ++i) db.Texts[i] = texts[i];
    return db;
}

CamInfo::StrDb CamInfo::GetNoOpDb() {
    StrDb db;
    db.Texts.fill(NotSet);
    return db;
}

// Layout: FirstWord big-endian in bytes 0..3, db.Bytes from offset 4, LastWord big-endian in bytes
// 28..31, the rest left zero.
std::vector<uint8_t> CamInfo::MkU8VectFromNetDb(const NetDb& db) try {
    std::vector<uint8_t> image(NetDbImageBytes, 0);
    KrvBytes::PutBe32(&image[0], db.FirstWord);
    std::copy(db.Bytes.begin(), db.Bytes.end(), image.begin() + 4);
    KrvBytes::PutBe32(&image[28], db.LastWord);
    return image;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_BadArgument);
}

CamInfo::NetDb CamInfo::MkNetDbFromU8Vect(const std::vector<uint8_t>& image) try {
    // Only a short image is an error; bytes past NetDbImageBytes are ignored.
    if (image.size() < NetDbImageBytes) {
        krvHelper::throwRuntimeException(
            kUnit,
            "network database image of " + std::to_string(image.size()) + " bytes is shorter than 32 bytes",
            __LINE__, Krv::ErrorType_BadArgument);
    }
    NetDb db;
    db.FirstWord = KrvBytes::GetBe32(&image[0]);
    std::copy(image.begin() + 4, image.begin() + 28, db.Bytes.begin());
    db.LastWord = KrvBytes::GetBe32(&image[28]);
    return db;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_BadArgument);
}
