// Text, number and path helpers: the cases where a slip would garble a matrix, a pattern
// file or a device record.
#include "help.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Pieces = std::vector<std::string>;

// Hex output is lowercase with a "0x" prefix and no padding. Zero gives "0x0".
TEST(HelpNumbers, TextToNumberAndBack) {
    EXPECT_EQ(help::uShort2Str(255, false), "255");
    EXPECT_EQ(help::uShort2Str(255, true), "0xff");
    EXPECT_EQ(help::uShort2Str(0, true), "0x0");
    EXPECT_EQ(help::uShort2Str(65535, false), "65535");

    // In hex mode the "0x" prefix is optional. Reading stops at the first non-digit, so "12abc"
    // gives 12. No digits gives 0. Leading spaces are skipped. Values above 65535 clamp, so 70000
    // gives 65535.
    const struct {
        const char* text;
        bool hex;
        uint16_t value;
    } reads[] = {
        {"0x1F", true, 31},      {"1f", true, 31},    {"12abc", false, 12},
        {"abc", false, 0},       {"", false, 0},      {"", true, 0},
        {"70000", false, 65535}, {"  42", false, 42}, {"65535", false, 65535},
    };
    for (const auto& r : reads) EXPECT_EQ(help::Str2uShort(r.text, r.hex), r.value) << r.text;

    // The leading number is read, including its exponent, and trailing text is ignored: "12.5e1x"
    // gives 125. Text that starts with no number gives 0.
    EXPECT_DOUBLE_EQ(help::Str2Double("12.5e1x"), 125.0);
    EXPECT_DOUBLE_EQ(help::Str2Double("-0.25"), -0.25);
    EXPECT_DOUBLE_EQ(help::Str2Double("x1"), 0.0);
    EXPECT_DOUBLE_EQ(help::Str2Double(""), 0.0);
}

// Adjacent delimiters yield an empty piece, and a trailing delimiter yields an empty last piece. A
// two-character delimiter such as "\r\n" does not split at a lone "\n".
TEST(HelpMakeTokens, SplitsAtEveryWholeDelimiter) {
    const struct {
        std::string text, delimiter;
        Pieces pieces;
    } cases[] = {
        {"a\tb\t\tc\t", "\t", {"a", "b", "", "c", ""}},
        {"abc", ",", {"abc"}},
        {"a: b: c", ": ", {"a", "b", "c"}},
        {"", ",", {""}},
        {"x\ny\r\nz\n", "\r\n", {"x\ny", "z\n"}},
        {"a\r\n", "\r\n", {"a", ""}},
        {"abc", "", {"abc"}},  // an empty delimiter must not loop for ever
    };
    for (const auto& c : cases) EXPECT_EQ(help::MakeTokens(c.text, c.delimiter), c.pieces) << c.text;
}

// Backslashes become slashes, and exactly one final slash is kept. Empty input gives "/".
TEST(HelpFixPath, SlashesAndOneFinalSeparator) {
    EXPECT_EQ(help::FixPath("C:\\dir\\sub"), "C:/dir/sub/");
    EXPECT_EQ(help::FixPath("/a/b/"), "/a/b/");
    EXPECT_EQ(help::FixPath("/a/b"), "/a/b/");
    EXPECT_EQ(help::FixPath("dir\\"), "dir/");
    EXPECT_EQ(help::FixPath(""), "/");
}

// Items are separated by commas. The key may match anywhere in an item, even inside its value, and
// the value ends at the next '='. An empty key matches the first item.
TEST(HelpFindStr, FirstItemContainingTheKey) {
    const std::string record = "address=5,interface=usb,id=0x31";
    EXPECT_EQ(help::GetItemFromFindStr(record, "id"), "0x31");
    EXPECT_EQ(help::GetItemFromFindStr(record, "port"), "");
    EXPECT_EQ(help::GetItemFromFindStr(record, "usb"), "usb");  // key matched inside a value
    EXPECT_EQ(help::GetItemFromFindStr(record, ""), "5");
    EXPECT_EQ(help::GetItemFromFindStr("a=1=2,b=3", "a"), "1");
    // An item that matches the key but has no '=' throws std::out_of_range.
    EXPECT_THROW((void)help::GetItemFromFindStr("noequals,b=3", "noeq"), std::out_of_range);
}

TEST(HelpWords, SplitIntoWordsAndBytes) {
    // 65538 is 0x00010002, so the high word is 1 and the low word is 2.
    EXPECT_EQ(help::GetHighWord(65538), 1);
    EXPECT_EQ(help::GetLowWord(65538), 2);
    EXPECT_EQ(help::GetHighWord(0xFFFFFFFFu), 0xFFFF);
    EXPECT_EQ(help::GetHighByte(0xABCD), 0xAB);
    EXPECT_EQ(help::GetLowByte(0xABCD), 0xCD);
}
