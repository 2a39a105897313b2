// The device record readers: the record scan against the regular expression it stands for,
// long bodies, and the item readers.
#include "DeviceStr.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The reference the scan is held to. In std::regex's default ECMAScript grammar '.' stops at \n
// and \r, so a body never spans a line. The lazy '.*?' ends each body at the first "</d>" after
// its opener. Empty bodies are dropped, so "<d></d>" yields nothing.
std::vector<std::string> byRegex(const std::string& text) {
    static const std::regex record("<d>(.*?)</d>");
    std::vector<std::string> bodies;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator();
         ++it) {
        if (!(*it)[1].str().empty()) bodies.push_back((*it)[1].str());
    }
    return bodies;
}

}  // namespace

TEST(DeviceStr, ScanFindsWhatTheExpressionFinds) {
    // For example, "<d>a<d>b</d>c</d>" must give the one body "a<d>b". "<d>a=1\nb=2</d><d>c=3</d>"
    // must give only "c=3", because the first body crosses a line.
    const std::vector<std::string> texts = {
        "<d>a=1</d><d></d><d>b=2</d>",
        "<d></d>",
        "",
        "no records",
        "<d>a=1\nb=2</d><d>c=3</d>",
        "<d>a\r</d>x<d>b</d>",
        "<d>a<d>b</d>c</d>",
        "</d><d>x</d>",
        "pre<d>x</d>mid<d>y</d>post",
        "<d>x</d",
        "<d><d>\n<d>z</d>",
        "<<d>>d>q</d></d>",
        "<d>unterminated<d>two\n</d>",
        "<d>a</d>\n<d>b</d>\r\n",
    };
    for (const std::string& text : texts) EXPECT_EQ(DeviceStr::GetVect(text), byRegex(text)) << text;
}

TEST(DeviceStr, LongBodiesAreScannedWithoutRecursion) {
    // Checked by size rather than against byRegex, since std::regex may recurse once per character
    // on a body this long.
    const std::string body(1000000, 'x');
    const std::vector<std::string> bodies = DeviceStr::GetVect("<d>" + body + "</d><d>a=1</d>");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].size(), body.size());
    // A million openers on one line with no closer: one pass.
    std::string openers;
    for (int i = 0; i < 200000; ++i) openers += "<d>";
    EXPECT_TRUE(DeviceStr::GetVect(openers).empty());
    // The first line's openers have no closer. On the second line the match starts at its first
    // "<d>" and ends at the lone "</d>", giving one body of 199999 openers.
    EXPECT_TRUE(DeviceStr::GetVect(openers + "\n" + openers + "</d>").size() == 1u);
}

TEST(DeviceStr, ItemReaders) {
    const std::string camera =
        "address=4,interface=usb,deviceType=camera,id=0x34,firmwareRev=0x6c,model=OskaU-X";
    const std::string wheel = "address=5,interface=usb,model=Filter Wheel,deviceType=filterWheel,id=0xFFFF";
    // GetCameras keeps only records whose deviceType is camera, so the wheel is dropped.
    EXPECT_EQ(DeviceStr::GetCameras("<d>" + camera + "</d><d>" + wheel + "</d>"),
              std::vector<std::string>{camera});
    EXPECT_EQ(DeviceStr::GetType(camera), "camera");
    EXPECT_EQ(DeviceStr::GetName(camera), "OskaU-X");
    EXPECT_EQ(DeviceStr::GetAddr(camera), "4");
    EXPECT_EQ(DeviceStr::GetInterface(camera), "usb");
    // With no port item the reader answers "0".
    EXPECT_EQ(DeviceStr::GetPort(camera), "0");
    EXPECT_EQ(DeviceStr::GetPort("address=1,port=5000"), "5000");
    // The hex 0x6c reads as 108. The wheel has no firmwareRev item, which gives 0.
    EXPECT_EQ(DeviceStr::GetFwVer(camera), 108);
    EXPECT_EQ(DeviceStr::GetFwVer(wheel), 0);
    EXPECT_EQ(DeviceStr::GetName(""), "");
}
