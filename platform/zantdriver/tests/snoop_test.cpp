// Snooping: asking for another device's messages, receiving only those, and reading snooped
// numbers strictly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testdevice.h"
#include "zant/harness.h"
#include "zant/xmlele.h"

namespace {

using zant::Event;

TEST(Snoop, OnlyAskedForMessagesArrive) {
    zant::Harness h;
    std::vector<std::string> seen;
    // Records "device.property" for each snooped element passed in.
    zanttest::onSnoop = [&](XMLEle* e) { seen.push_back(std::string(e->attr("d")) + "." + e->attr("p")); };
    IDSnoopDevice("T", "EQUATORIAL_EOD_COORD");
    IDSnoopDevice("G", "");
    auto asks = h.find(Event::Kind::Ask);
    // One getp is sent per snoop request. When the property is empty, the request names the device
    // alone and leaves p out.
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(h.wireLines()[0], "<getp d=\"T\" p=\"EQUATORIAL_EOD_COORD\"/>");
    EXPECT_EQ(h.wireLines()[1], "<getp d=\"G\"/>");
    // Of these four messages, only T's coordinates and G's message pass to the callback. T's other
    // property and device U are filtered out, while G was asked for as a whole device. send still
    // returns true for the filtered lines.
    for (const char* line :
         {"<defn d=\"T\" p=\"EQUATORIAL_EOD_COORD\" st=\"Ok\"><e n=\"RA\">5.5</e></defn>",
          "<setn d=\"T\" p=\"GEOGRAPHIC_COORD\" st=\"Ok\"><e n=\"LAT\">5</e></setn>",
          "<setn d=\"U\" p=\"EQUATORIAL_EOD_COORD\" st=\"Ok\"><e n=\"RA\">1</e></setn>",
          "<setn d=\"G\" p=\"GEOGRAPHIC_COORD\" st=\"Ok\"><e n=\"LAT\">5</e></setn>"})
        EXPECT_TRUE(h.send(line));
    // Reset while `seen`, which the callback captures by reference, is still alive.
    zanttest::onSnoop = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{"T.EQUATORIAL_EOD_COORD", "G.GEOGRAPHIC_COORD"}));
}

TEST(Snoop, NumbersAreReadStrictly) {
    zant::Harness h;
    INumber n[2];
    IUFillNumber(&n[0], "RA", "RA", "%g", 0, 24, 0, 1);
    IUFillNumber(&n[1], "DEC", "DEC", "%g", -90, 90, 0, 2);
    INumberVectorProperty v;
    IUFillNumberVector(&v, n, 2, "T", "EQUATORIAL_EOD_COORD", "", "", IP_RO, 0, STATE_IDLE);
    struct Case {
        const char* xml;
        int result;
        double ra, dec;
    };
    // Each expected RA and DEC is the state left by the cases before it, so their order matters.
    // The second case shows a defn being accepted, spaces around sexagesimal text being allowed
    // and the unknown GUIDE being ignored, while DEC keeps -20. Another device, another property,
    // a non-number, an overflow and a switch message are refused with -1. "abc" in DEC also stops
    // the valid RA of 1.
    const Case cases[] = {
        {"<setn d='T' p='EQUATORIAL_EOD_COORD'><e n='RA'>5.5</e><e n='DEC'>-20</e></setn>", 0, 5.5, -20},
        {"<defn d='T' p='EQUATORIAL_EOD_COORD'><e n='RA'> 6:30:00 </e><e n='GUIDE'>x</e></defn>", 0, 6.5, -20},
        {"<setn d='U' p='EQUATORIAL_EOD_COORD'><e n='RA'>1</e></setn>", -1, 6.5, -20},
        {"<setn d='T' p='TELESCOPE_INFO'><e n='RA'>1</e></setn>", -1, 6.5, -20},
        {"<setn d='T' p='EQUATORIAL_EOD_COORD'><e n='RA'>1</e><e n='DEC'>abc</e></setn>", -1, 6.5, -20},
        {"<setn d='T' p='EQUATORIAL_EOD_COORD'><e n='RA'>1e999</e></setn>", -1, 6.5, -20},
        {"<sets d='T' p='EQUATORIAL_EOD_COORD'><e n='RA'>1</e></sets>", -1, 6.5, -20},
    };
    for (const Case& c : cases) {
        std::string error;
        auto root = zant::parseXml(c.xml, error);
        ASSERT_TRUE(root) << error;
        EXPECT_EQ(IUSnoopNumber(root.get(), &v), c.result) << c.xml;
        EXPECT_EQ(n[0].value, c.ra) << c.xml;
        EXPECT_EQ(n[1].value, c.dec) << c.xml;
    }
}

}  // namespace
