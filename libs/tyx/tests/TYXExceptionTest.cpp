// Result-code texts and the stream output of the exported exception.
#include <gtest/gtest.h>

#include <sstream>

#include "TYXException.h"

namespace {

// Writes the exception through its stream operator and returns the text.
std::string streamed(const TYXException& e) {
    std::ostringstream out;
    out << e;
    return out.str();
}

TEST(TYXException, StreamsMessageAndCodeText) {
    // what() holds the message alone, while streaming adds ": " and the code's text;
    // EepromReadError is 0x80040416, the last table entry.
    const TYXException e("EEPROM Read Failed", EepromReadError);
    EXPECT_STREQ(e.what(), "EEPROM Read Failed");
    EXPECT_EQ(e.Code(), 0x80040416);
    EXPECT_EQ(streamed(e), "EEPROM Read Failed: EEPROM read error");
    // Zero reads "OK". One past the last entry, a small positive code and a negative code all read
    // "unspecified error".
    EXPECT_EQ(streamed(TYXException("m", 0)), "m: OK");
    EXPECT_EQ(streamed(TYXException("m", 0x80040417)), "m: unspecified error");
    EXPECT_EQ(streamed(TYXException("m", 5)), "m: unspecified error");
    EXPECT_EQ(streamed(TYXException("m", -1)), "m: unspecified error");
    // A code whose low 32 bits match a table entry is still not that entry.
    EXPECT_EQ(streamed(TYXException("m", 0x180040400LL)), "m: unspecified error");
}

// Checks each listed code both through CameraErrorText and through streaming; a failing code is
// printed in hex.
TEST(TYXException, EveryTableCodeHasItsText) {
    const std::pair<std::int64_t, const char*> table[] = {
        {0x80040400, "not supported"},
        {0x80040401, "unrecoverable"},
        {0x80040402, "no filter"},
        {0x80040403, "no memory"},
        {0x80040404, "bad row size"},
        {0x80040405, "bad column size"},
        {0x80040406, "invalid binning mode"},
        {0x80040407, "asym binning not supported"},
        {0x80040408, "bad exposure"},
        {0x80040409, "bad bin size"},
        {0x8004040A, "no exposure"},
        {0x8004040B, "bad relay status"},
        {0x8004040C, "bad abort relays"},
        {0x8004040D, "relay error"},
        {0x8004040E, "invalid image parameter"},
        {0x8004040F, "no image available"},
        {0x80040410, "not connected"},
        {0x80040411, "invalid filter number"},
        {0x80040412, "recoverable"},
        {0x80040413, "connected"},
        {0x80040414, "invalid temperature"},
        {0x80040415, "trigger timeout"},
        {0x80040416, "EEPROM read error"},
    };
    // Structured binding over the pairs: code, then its expected text.
    for (const auto& [code, text] : table) {
        EXPECT_STREQ(CameraErrorText(code), text) << std::hex << code;
        EXPECT_EQ(streamed(TYXException("x", code)), std::string("x: ") + text);
    }
}

}  // namespace
