// The string and network database images: packing limits, unpacking of stored areas
// (erased, zeroed, garbled) and the record conversions.
#include "CamHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;
}  // namespace

TEST(CamStrDb, PackAndUnpackRoundTrip) {
    const Bytes image = CamStrDb::PackStrings({"ab", "c"});
    EXPECT_EQ(image, (Bytes{0x08, 0x00, 0x02, 0x02, 0x61, 0x62, 0x01, 0x63}));
    EXPECT_EQ(CamStrDb::UnpackStrings(image), (Texts{"ab", "c"}));
    EXPECT_EQ(CamStrDb::PackStrings({}), (Bytes{0x03, 0x00, 0x00}));
    EXPECT_TRUE(CamStrDb::UnpackStrings({0x03, 0x00, 0x00}).empty());

    // Stored areas are read whole: bytes past the last entry are not part of the image.
    Bytes stored = CamStrDb::PackStrings({"a", "", "b"});
    stored.resize(8192, 0xFF);
    EXPECT_EQ(CamStrDb::UnpackStrings(stored), (Texts{"a", "b"}));
}

TEST(CamStrDb, PackLimits) {
    ScopedLogCapture log;
    const struct {
        Texts texts;
        std::string unit;  // empty: packs
        std::string message;
    } cases[] = {
        {Texts(255, "x"), "", ""},
        {Texts(256, "x"), "krvHelper", "SizeT2Uint8 conversion failed size = 256"},
        {Texts(257, "x"), "CamHelpers", "Too many input strings (257 ).  Maximum number of strings is 256."},
        {Texts{std::string(255, 'y')}, "", ""},
        {Texts{std::string(256, 'y')}, "krvHelper", "SizeT2Uint8 conversion failed size = 256"},
        {Texts{std::string(300, 'y')}, "CamHelpers",
         "Input string, " + std::string(300, 'y') + ", too long (300 ).  Maximum string length is 256."},
        // 3 + 32 * 255 + (1 + 27) = 8191 bytes, and one byte more.
        {[] {
             Texts t(32, std::string(254, 'z'));
             t.push_back(std::string(27, 'z'));
             return t;
         }(),
         "", ""},
        {[] {
             Texts t(32, std::string(254, 'z'));
             t.push_back(std::string(28, 'z'));
             return t;
         }(),
         "CamHelpers", "Total buffer size too large (8192 ).  Maximum string database size is 8192."},
    };
    for (const auto& c : cases) {
        if (c.unit.empty()) {
            const Bytes image = CamStrDb::PackStrings(c.texts);
            EXPECT_EQ(CamStrDb::UnpackStrings(image), c.texts);
            EXPECT_EQ(image[0] | (image[1] << 8), static_cast<int>(image.size()));
        } else {
            const std::string text = thrownText([&] { CamStrDb::PackStrings(c.texts); });
            EXPECT_TRUE(text.rfind("libkorvel:" + c.unit + "(", 0) == 0 && contains(text, c.message)) << text;
        }
    }
}

TEST(CamStrDb, UnpackStoredAreas) {
    ScopedLogCapture log;
    // Erased (0xFF) area: the length 65535 is logged and nothing is read.
    EXPECT_TRUE(CamStrDb::UnpackStrings(Bytes(8192, 0xFF)).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(contains(log.lines()[0].message, "CamHelpers(") &&
                contains(log.lines()[0].message,
                         "Input buffer size too large (65535 ).  Maximum string database size is 8192."));
    // Zeroed area: nothing to read, nothing logged.
    EXPECT_TRUE(CamStrDb::UnpackStrings(Bytes(8192, 0)).empty());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(CamInfo::MkStrDbFromStrVect({}).Texts, CamInfo::GetNoOpDb().Texts);

    // A header of exactly 8192 is accepted.
    Bytes image = CamStrDb::PackStrings({"q"});
    image[0] = 0x00;
    image[1] = 0x20;
    EXPECT_EQ(CamStrDb::UnpackStrings(image), (Texts{"q"}));

    // Shorter than the header, or a stored size below it: no texts.
    for (const Bytes& empty :
         {Bytes{0x03}, Bytes{0x03, 0x00}, Bytes{0x02, 0x00, 0x05, 0x01, 0x61}, Bytes{}}) {
        EXPECT_TRUE(CamStrDb::UnpackStrings(empty).empty());
    }
    // An entry running past the image: what came before, one error line, nothing read beyond.
    EXPECT_EQ(CamStrDb::UnpackStrings({0x09, 0x00, 0x03, 0x01, 0x61, 0x09, 0x62, 0x63}), (Texts{"a"}));
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(contains(log.lines()[1].message, "CamHelpers("));

    // A count past the image's entries (no length byte): the library's error, kind 6.
    const std::string noLength = thrownText([] { CamStrDb::UnpackStrings({0x05, 0x00, 0x02, 0x01, 0x61}); });
    EXPECT_EQ(noLength.rfind("libkorvel:CamHelpers(", 0), 0u) << noLength;
    EXPECT_TRUE(endsWith(noLength, ":6")) << noLength;
}

TEST(CamInfo, StringRecord) {
    const CamInfo::StrDb noOp = CamInfo::GetNoOpDb();
    for (const std::string& text : noOp.Texts) EXPECT_EQ(text, "Not Set");
    Texts texts;
    for (int i = 0; i < 39; ++i) texts.push_back("t" + std::to_string(i));
    const CamInfo::StrDb db = CamInfo::MkStrDbFromStrVect(texts);
    EXPECT_EQ(db.Texts[CamInfo::StrDb_SerialNumber], "t1");
    EXPECT_EQ(CamInfo::MkStrVectFromStrDb(db), texts);
    for (std::size_t count : {38u, 40u}) {
        texts.resize(count, "x");
        EXPECT_EQ(CamInfo::MkStrDbFromStrVect(texts).Texts, noOp.Texts) << count;
    }
    // The stored form of a record round-trips.
    const Bytes image = CamStrDb::PackStrings(CamInfo::MkStrVectFromStrDb(db));
    EXPECT_EQ(CamInfo::MkStrDbFromStrVect(CamStrDb::UnpackStrings(image)).Texts, db.Texts);
}

TEST(CamInfo, NetworkRecord) {
    CamInfo::NetDb db;
    db.FirstWord = 0x63626160;
    for (std::size_t i = 0; i < db.Bytes.size(); ++i) db.Bytes[i] = static_cast<uint8_t>(i + 1);
    db.LastWord = 0x01020304;
    Bytes image = CamInfo::MkU8VectFromNetDb(db);
    ASSERT_EQ(image.size(), 32u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 5), (Bytes{0x63, 0x62, 0x61, 0x60, 0x01}));
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0x01, 0x02, 0x03, 0x04}));

    image.resize(40, 0xAA);
    const CamInfo::NetDb back = CamInfo::MkNetDbFromU8Vect(image);
    EXPECT_EQ(back.FirstWord, db.FirstWord);
    EXPECT_EQ(back.Bytes, db.Bytes);
    EXPECT_EQ(back.LastWord, db.LastWord);
    EXPECT_TRUE(isKorvelError(thrownText([] { CamInfo::MkNetDbFromU8Vect(Bytes(31, 0)); }), "CamHelpers",
                              "network database image of 31 bytes is shorter than 32 bytes", 6));
}
