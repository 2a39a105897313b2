// Timers: ids, removal, ordering, and that nothing fires inside a handler.
#include "zant/timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testdevice.h"
#include "zant/harness.h"

namespace {

// Timer names in firing order. It is shared by the tests, so each test clears it first.
std::vector<std::string> fired;

// The user pointer is the timer's name, given as a string literal.
void record(void* p) {
    fired.push_back(static_cast<const char*>(p));
}

// Ids start at 2 and are never reused, even after a removal. On the harness's virtual clock b
// fires at 10 ms. Removing an unknown id or one that has already fired does nothing.
TEST(Timer, IdsStartAtTwoAndAreNeverReused) {
    zant::Harness h;
    fired.clear();
    const int a = IEAddTimer(10, record, const_cast<char*>("a"));
    EXPECT_EQ(a, 2);
    IERmTimer(a);
    const int b = IEAddTimer(10, record, const_cast<char*>("b"));
    EXPECT_GT(b, a);
    h.advance(10);
    const int c = IEAddTimer(10, record, const_cast<char*>("c"));
    EXPECT_GT(c, b);
    IERmTimer(9999);  // unknown: ignored
    IERmTimer(b);     // already fired: ignored
    h.advance(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"b", "c"}));
}

// At 19 ms only the 0 ms timer is due. The 20 ms timers then fire in arming order, without the
// removed one, followed by the 50 ms timer.
TEST(Timer, RemovedTimerNeverFiresAndEqualDeadlinesKeepArmingOrder) {
    zant::Harness h;
    fired.clear();
    IEAddTimer(50, record, const_cast<char*>("late"));
    IEAddTimer(20, record, const_cast<char*>("first"));
    const int gone = IEAddTimer(20, record, const_cast<char*>("removed"));
    IEAddTimer(20, record, const_cast<char*>("second"));
    IEAddTimer(0, record, const_cast<char*>("now"));
    IERmTimer(gone);
    h.advance(19);
    EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
    h.advance(100);
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "first", "second", "late"}));
}

// A device that arms a 0 ms timer inside its handler and notes whether it already fired.
class ArmingDevice : public zanttest::TestDevice {
public:
    // Arms a zero-delay timer and reads timerHits straight after, so 0 means the timer did not
    // fire inside the handler.
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override {
        SetTimer(0);
        hitsInside = timerHits;
        return TestDevice::ISNewText(dev, name, texts, names, n);
    }
    int hitsInside = -1;
};

// The virtual clock stays at 0: the zero-delay timer fires once the text handler returns, without
// any time passing.
TEST(Timer, ZeroTimerArmedInHandlerFiresAfterItReturns) {
    zant::Harness h;
    ArmingDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newSwitches("Test Device", "CONNECTION", {{"CONNECT", SWITCH_ON}});
    h.newTexts("Test Device", "NOTE", {{"TEXT", "x"}});  // the dispatch runs due timers after it
    EXPECT_EQ(d.hitsInside, 0);
    EXPECT_EQ(d.timerHits, 1);
    EXPECT_EQ(h.nowMs(), 0);
}

}  // namespace
