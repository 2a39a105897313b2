// The client protocol: what the dispatch drops (one driver-log line each, no call, the next
// line still handled), what it delivers, and that any text reaches the client as valid XML.
#include <gtest/gtest.h>

#include <cmath>

#include "testdevice.h"
#include "zant/harness.h"
#include "zant/wire.h"
#include "zant/xmlele.h"

namespace {

using zant::Event;
// The device name written into the d attribute of every message built in this file.
constexpr const char* DEV = "Test Device";

// Brings the test device to the connected state. It makes the device current, asks for properties
// and connects. It then clears the recorded device calls and the harness events, so that each test
// sees only what it provokes itself.
struct Connected {
    zant::Harness h;
    zanttest::TestDevice d;
    Connected() {
        zanttest::current = &d;
        h.getProperties();
        h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        d.calls.clear();
        h.clear();
    }
};

// Each bad line must make send return false, leave exactly one log line and reach no device
// callback. A valid line sent afterwards must still reach ISNewNumber, so a refusal does not leave
// the dispatch stuck.
TEST(Protocol, BadLinesAreDroppedOneLogLineEachAndNextLineWorks) {
    Connected c;
    const std::vector<std::string> bad = {
        "<newn d=\"Test Device\" p=\"SETTING\"><e n=\"A\">3</e>",             // malformed
        "<bogus d=\"Test Device\"/>",                                         // unknown element
        "<newn d=\"Test Device\" p=\"NOT_DEFINED\"><e n=\"A\">3</e></newn>",  // undefined
        "<newn d=\"Test Device\" p=\"READING\"><e n=\"VALUE\">3</e></newn>",  // read-only
        "<news d=\"Test Device\" p=\"SETTING\"><e n=\"A\">On</e></news>",     // wrong kind
        "<newn d=\"Test Device\" p=\"SETTING\"><e n=\"A\">3x</e></newn>",     // not a number
        "<!DOCTYPE x [<!ENTITY a \"b\">]><getp/>",                            // no DTDs
    };
    for (const auto& line : bad) {
        // Clearing before each line makes the log-line count apply to that line alone rather than
        // add up.
        c.h.clear();
        EXPECT_FALSE(c.h.send(line)) << line;
        EXPECT_EQ(c.h.logLines().size(), 1u) << line;
        EXPECT_TRUE(c.d.calls.empty()) << line;
    }
    EXPECT_TRUE(c.h.send("<newn d=\"Test Device\" p=\"SETTING\"><e n=\"A\">3</e></newn>"));
    EXPECT_EQ(c.d.calls, (std::vector<std::string>{"ISNewNumber:SETTING"}));
    EXPECT_EQ(c.d.valueN[0].value, 3);
}

// A number may come in sexagesimal form; what is neither form is refused with an alert.
TEST(Protocol, NumbersArePlainOrSexagesimalAndOthersAlertTheClient) {
    Connected c;
    // A value of NAN marks a refused text. "2:30:00" is 2 + 30/60 = 2.5 and "1 15" is 1 + 15/60 =
    // 1.25. "1e400" overflows a double and "12:30:00x" has trailing text, so both are refused, as
    // is the empty text.
    const struct {
        const char* text;
        double value;  // NAN: refused
    } cases[] = {{"2:30:00", 2.5}, {"1 15", 1.25}, {"2.25", 2.25}, {"abc", NAN}, {"1e400", NAN},
                 {"12:30:00x", NAN}, {"", NAN}};
    for (const auto& t : cases) {
        c.h.clear();
        // The sentinel 77 shows that a refused value left the element untouched.
        c.d.valueN[0].value = 77;
        const bool sent = c.h.send(std::string("<newn d=\"Test Device\" p=\"SETTING\"><e n=\"A\">") + t.text +
                                   "</e></newn>");
        if (std::isnan(t.value)) {
            EXPECT_FALSE(sent) << t.text;
            EXPECT_EQ(c.d.valueN[0].value, 77) << t.text;
            // A refusal is answered with a set of SETTING in alert state whose message contains
            // "not a number".
            auto alert = c.h.last(Event::Kind::Set, "SETTING");
            ASSERT_TRUE(alert) << t.text;
            EXPECT_EQ(alert->state, STATE_ALERT) << t.text;
            EXPECT_NE(alert->message.find("not a number"), std::string::npos) << alert->message;
        } else {
            EXPECT_TRUE(sent) << t.text;
            EXPECT_DOUBLE_EQ(c.d.valueN[0].value, t.value) << t.text;
        }
    }
}

TEST(Protocol, InstrumentTextReachesClientAsValidXml) {
    Connected c;
    // The text mixes markup characters, a newline, both quote marks, two single bytes that the
    // expected text replaces, a valid two-byte sequence and a closing tag that would end the
    // element early if it were not escaped.
    const std::string nasty = std::string("a<b&c\nd\"e'\xDF") + '\x01' + "\xC3\xA9</msg><msg>";
    IUSaveText(&c.d.noteT[0], nasty.c_str());
    IDSetText(&c.d.noteTP, "reply %s", nasty.c_str());
    IDMessage(DEV, "%s", nasty.c_str());
    // Only the set and the message count, because saving the text into the element adds no wire
    // line.
    auto lines = c.h.wireLines();
    ASSERT_EQ(lines.size(), 2u);
    // Parsing must give back the markup characters, the newline and the quotes. Each of the two
    // single bytes becomes the three bytes EF BF BD, and the two-byte sequence passes through
    // unchanged.
    const std::string expected = std::string("a<b&c\nd\"e'") + "\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9</msg><msg>";
    for (const auto& line : lines) {
        // No raw newline may appear inside a line; the newline in the text survives only in
        // escaped form, which the parse below restores.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        std::string error;
        auto root = zant::parseXml(line, error);
        ASSERT_TRUE(root) << error << ": " << line;
        // The message line carries the text directly. The set line carries it in its first child
        // and, prefixed with "reply ", in its m attribute.
        if (root->tag == "msg") {
            EXPECT_EQ(root->text, expected);
        } else {
            EXPECT_EQ(root->children.at(0)->text, expected);
            EXPECT_EQ(std::string(root->attr("m")), "reply " + expected);
        }
    }
}

TEST(Protocol, SnoopedDefinitionsArriveParsed) {
    Connected c;
    std::string tag, device, value;
    // Records the tag, device and first e child's text of whichever snooped element is passed in.
    zanttest::onSnoop = [&](XMLEle* e) {
        tag = e->tag;
        device = e->attr("d");
        value = e->child("e")->text;
    };
    IDSnoopDevice("Other", "TEMP");
    EXPECT_TRUE(c.h.send("<setn d=\"Other\" p=\"TEMP\" st=\"Ok\"><e n=\"C\">21.5</e></setn>"));
    // Cleared because the callback captures locals by reference, and these must not be reached
    // after the test ends.
    zanttest::onSnoop = nullptr;
    EXPECT_EQ(tag, "setn");
    EXPECT_EQ(device, "Other");
    EXPECT_EQ(value, "21.5");
}

TEST(Protocol, BlobGoesOutByteExactAndNewBlobsArriveDecoded) {
    Connected c;
    IBLOB b[1];
    IUFillBLOB(&b[0], "DATA", "", ".bin");
    IBLOBVectorProperty bv;
    IUFillBLOBVector(&bv, b, 1, DEV, "IMAGE", "", "g", IP_RW, 0, STATE_IDLE);
    c.d.defineBLOB(&bv);
    // Seven bytes: a NUL, 0xFF, markup characters, a newline and '#'. The length is given
    // explicitly because the leading NUL would otherwise end the string at zero length.
    std::string bytes("\x00\xFF<&>\n#", 7);
    b[0].blob = bytes.data();
    // Both lengths are 7, which the sz attribute checked below must echo.
    b[0].bloblen = b[0].size = static_cast<int>(bytes.size());
    IDSetBLOB(&bv, nullptr);
    bytes[0] = 'X';  // the driver reuses its buffer: what was sent must not change
    auto set = c.h.last(Event::Kind::Set, "IMAGE");
    ASSERT_TRUE(set);
    const auto& sent = set->element("DATA")->blob;
    EXPECT_EQ(std::string(sent.begin(), sent.end()), std::string("\x00\xFF<&>\n#", 7));
    std::string error;
    auto wire = zant::parseXml(c.h.wireLines().back(), error);
    ASSERT_TRUE(wire) << error;
    std::vector<unsigned char> decoded;
    // The wire carries base64 of the bytes. Decoding it gives the original seven bytes, so the
    // change made to the buffer after sending reached neither the recorded event nor the wire.
    ASSERT_TRUE(zant::wire::base64Decode(wire->children.at(0)->text, decoded));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), std::string("\x00\xFF<&>\n#", 7));
    EXPECT_STREQ(wire->children.at(0)->attr("sz"), "7");

    c.d.calls.clear();
    EXPECT_TRUE(c.h.newBlob(DEV, "IMAGE", "DATA", std::string("a\0b", 3), ".raw"));
    // The length of 31 keeps the embedded NUL: the prefix "ISNewBLOB:IMAGE:DATA:.raw:3:" is 28
    // characters, plus the 3 bytes "a\0b".
    EXPECT_EQ(c.d.calls, (std::vector<std::string>{std::string("ISNewBLOB:IMAGE:DATA:.raw:3:a\0b", 31)}));
}

TEST(Protocol, WireHelpersRoundTrip) {
    const std::string bytes("\x00\x01\xFF\x7F\x80 binary", 13);
    std::vector<unsigned char> out;
    // Encoding every prefix length from 0 to 13 covers the empty input and all three remainders of
    // the length modulo 3, and so every padding case.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        ASSERT_TRUE(zant::wire::base64Decode(zant::wire::base64Encode(bytes.data(), n), out));
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes.substr(0, n));
    }
    // '$' is outside the base64 alphabet. In "ab=d", padding is followed by data, so that input is
    // refused too.
    EXPECT_FALSE(zant::wire::base64Decode("ab$d", out));
    EXPECT_FALSE(zant::wire::base64Decode("ab=d", out));
    // Numbers are written without trailing zeros, and an integral value such as -2 is written
    // without a decimal point.
    EXPECT_EQ(zant::wire::formatNumber(0.1), "0.1");
    EXPECT_EQ(zant::wire::formatNumber(60.16427), "60.16427");
    EXPECT_EQ(zant::wire::formatNumber(-2), "-2");
}

}  // namespace
