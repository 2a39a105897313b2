// Logger: added levels, what passes while "DEBUG" is off or on, and what a line carries.
#include "zant/logger.h"

#include <gtest/gtest.h>

#include "testdevice.h"
#include "zant/harness.h"

namespace {

using zant::Event;

TEST(Logger, AddsFourLevelsThenRefusesWithWarning) {
    zant::Harness h;
    auto& log = ZANT::Logger::getInstance();
    // Added levels take the bits from 0x10 upward, one per call.
    EXPECT_EQ(log.addDebugLevel("Scope Verbose", "SCOPE"), 0x10u);
    EXPECT_EQ(log.addDebugLevel("Two", "TWO"), 0x20u);
    EXPECT_EQ(log.addDebugLevel("Three", "THREE"), 0x40u);
    EXPECT_EQ(log.addDebugLevel("Four", "FOUR"), 0x80u);
    // A fifth level gets 0 and a level 2 warning that names it.
    EXPECT_EQ(log.addDebugLevel("Five", "FIVE"), 0u);
    auto warning = h.last(Event::Kind::Message);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, 2);
    EXPECT_NE(warning->message.find("Five"), std::string::npos);
}

TEST(Logger, DebugAndAddedLevelsPassOnlyWhileDebugIsOn) {
    zant::Harness h;
    zanttest::TestDevice d;
    zanttest::current = &d;
    h.getProperties();
    auto& log = ZANT::Logger::getInstance();
    const unsigned scope = log.addDebugLevel("Scope Verbose", "SCOPE");
    int formatted = 0;
    // Counts how often the format arguments are evaluated.
    auto counted = [&] { return ++formatted; };
    h.clear();
    ZANT_LOG("Test Device", 8, "debug %d", counted());
    ZANT_LOG("Test Device", scope, "scope %d", counted());
    ZANT_LOG("Test Device", 0, "level zero %d", counted());
    ZANT_LOG("Test Device", 4, "info %d", counted());
    // Only level 4 passes while DEBUG is off, and "1" shows the arguments of the three lines that
    // were dropped were never evaluated.
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"info 1"}));  // the others were not even formatted
    h.newSwitches("Test Device", "DEBUG", {{"ENABLE", SWITCH_ON}});
    h.clear();
    ZANT_LOG("Test Device", scope, "scope on");
    ZANT_LOG("Test Device", 0, "zero on");
    auto lines = h.find(Event::Kind::Message);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].levelTag, "SCOPE");
    EXPECT_EQ(lines[0].level, 0x10);
    // A line logged at level 0 is reported at level 8.
    EXPECT_EQ(lines[1].level, 8);
    // The unit is the source file's base name, and the line number is that of the call.
    EXPECT_EQ(lines[1].unit, "logger_test");
    EXPECT_EQ(lines[1].device, "Test Device");
    EXPECT_GT(lines[1].line, 0);
    h.newSwitches("Test Device", "DEBUG", {{"DISABLE", SWITCH_ON}});
    h.clear();
    ZANT_LOG("Test Device", scope, "scope off");
    // With DEBUG off again, the added level is silenced.
    EXPECT_TRUE(h.messages().empty());
}

}  // namespace
