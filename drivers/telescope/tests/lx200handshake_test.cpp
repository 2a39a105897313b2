// A failed connection says why: each dialect's connection check, against a port that never
// answers and one that answers garbage, fails the connection and tells the user (at a level shown
// without debug) which check failed and what came back. One test per dialect and port, so the
// checks' real time-outs (lowered to a second) run side by side.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "eq500x.h"
#include "ioptronHC8406.h"
#include "lx200ap.h"
#include "lx200ap_experimental.h"
#include "lx200ap_gtocp2.h"
#include "lx200autostar.h"
#include "lx200driver.h"
#include "lx200gemini.h"
#include "lx200generic.h"
#include "lx200gotonova.h"
#include "lx200zeq25.h"
#include "mountfixture.h"

using namespace mounttest;
using mountsim::Fault;

namespace {

// The simulator's garbage: no '#', so every read of a reply runs into its bound or time-out.
const std::string GARBAGE = "\x01\x7F?garbage";
// What came back as shown, up to the end of the first garbage reply: on a busy machine the reply to
// an earlier command may still be waiting and show ahead of the next one.
const std::string GARBAGE_SHOWN = "\"\\x01\\x7F?garbage";

enum class Port { Silent, Garbage };

struct Dialect {
    const char* name;
    const char* profile;
    const char* program;
    std::function<std::unique_ptr<LX200Telescope>()> make;
    std::vector<std::string> silent;   // lines a silent port shows
    std::vector<std::string> garbage;  // lines a garbage port shows; none: the check takes any reply
};

// Test names show the dialect, not the bytes of its description.
void PrintTo(const Dialect& d, std::ostream* os) {
    *os << d.name;
}
void PrintTo(Port p, std::ostream* os) {
    *os << (p == Port::Silent ? "silent" : "garbage");
}

template <class Mount>
std::unique_ptr<LX200Telescope> make() {
    return std::make_unique<Mount>();
}

std::unique_ptr<LX200Telescope> gemini() {
    auto m = std::make_unique<LX200Gemini>();
    m->setGeminiTimeoutForTests(1);
    return m;
}

std::unique_ptr<LX200Telescope> eq500x() {
    auto m = std::make_unique<EQ500X>();
    m->setReplyTimeoutForTests(1);
    return m;
}

const std::string ACK_SILENT = "Connection check failed: ACK got nothing.";
const std::string BACKLASH_SILENT = "Connection check failed: #:Br 00:00:00# got nothing.";
const std::string V_SILENT = "Connection check failed: :V# got nothing, expected \"V1.00#\".";
const std::string V_GARBAGE = "Connection check failed: :V# got \"\\x01\\x7F?garb\", expected \"V1.00#\".";

const Dialect DIALECTS[] = {
    {"Generic",
     "lx200generic",
     "zant_lx200generic",
     make<LX200Generic>,
     {"Failure. Telescope is not responding to ACK!", ACK_SILENT},
     {}},
    {"Autostar",
     "lx200autostar",
     "zant_lx200autostar",
     make<LX200Autostar>,
     {"Failure. Telescope is not responding to ACK!", ACK_SILENT},
     {}},
    {"ZEQ25", "lx200zeq25", "zant_lx200zeq25", make<LX200ZEQ25>, {V_SILENT}, {V_GARBAGE}},
    {"GotoNova", "lx200gotonova", "zant_lx200gotonova", make<LX200GotoNova>, {V_SILENT}, {V_GARBAGE}},
    {"HC8406", "ioptronHC8406", "zant_ioptronHC8406", make<ioptronHC8406>, {V_SILENT}, {V_GARBAGE}},
    {"Gemini",
     "lx200gemini",
     "zant_lx200gemini",
     gemini,
     {"Connection check failed: ACK got nothing."},
     {"Connection check failed: ACK got \"\\x01\\x7F?garb\"."}},
    {"EQ500X",
     "eq500x",
     "zant_eq500x",
     eq500x,
     {"Failure. Telescope is not responding to GR/GD!", "Connection check failed: :GD# got nothing."},
     {"Failure. Telescope is not responding to GR/GD!",
      "Connection check failed: :GD# got " + GARBAGE_SHOWN}},
    {"AstroPhysics",
     "lx200ap",
     "zant_lx200ap",
     make<LX200AstroPhysics>,
     {"Error setting back lash compensation", BACKLASH_SILENT},
     {}},
    {"GTOCP2",
     "lx200ap_gtocp2",
     "zant_lx200ap_gtocp2",
     make<LX200AstroPhysicsGTOCP2>,
     {"Error setting back lash compensation", BACKLASH_SILENT},
     {}},
    {"APExperimental",
     "lx200ap_experimental",
     "zant_lx200ap_experimental",
     make<LX200AstroPhysicsExperimental>,
     {"Error setting back lash compensation", BACKLASH_SILENT},
     {"Firmware version is not 'V' - too old to use the experimental driver!",
      "Connection check failed: #:V# got " + GARBAGE_SHOWN}},
};

class HandshakeTest : public MountTest, public ::testing::WithParamInterface<std::tuple<Dialect, Port>> {
protected:
    // A message at a level the client shows without debug (error, warning, information); the
    // summary line under the mount's own name.
    bool shown(const std::string& text) const {
        for (const auto& e : h->events())
            if (e.kind == zant::Event::Kind::Message && (e.level & 0x7) != 0 && e.message.find(text) == 0 &&
                (e.device == dev || text.rfind("Connection check failed", 0) != 0))
                return true;
        return false;
    }
    std::string allMessages() const {
        std::string out;
        for (const auto& e : h->events())
            if (e.kind == zant::Event::Kind::Message)
                out += "  [" + std::to_string(e.level) + "] " + e.message + "\n";
        return out;
    }
};

TEST_P(HandshakeTest, AFailedConnectionSaysWhichCheckFailedAndWhatCameBack) {
    const auto& [d, port] = GetParam();
    const auto& expected = port == Port::Silent ? d.silent : d.garbage;
    sim = mountsim::makeSimulator(d.profile);
    ASSERT_TRUE(sim);
    sim->injectFault(mountsim::Pattern::any(),
                     port == Port::Silent ? Fault::silence() : Fault::garbage(GARBAGE), 1000);
    h = std::make_unique<zant::Harness>(d.program);
    auto owned = d.make();
    dev = owned->getDefaultName();
    lx200::installMountForTests(std::move(owned));
    h->getProperties();
    EXPECT_FALSE(connectPty());
    for (const auto& line : expected) EXPECT_TRUE(shown(line)) << line << "\nmessages:\n" << allMessages();
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Dialect, Port>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Port::Silent ? "Silent" : "Garbage");
}

// Every dialect on a silent port; on a garbage port those whose check looks at the reply.
std::vector<std::tuple<Dialect, Port>> cases() {
    std::vector<std::tuple<Dialect, Port>> out;
    for (const auto& d : DIALECTS) {
        out.emplace_back(d, Port::Silent);
        if (!d.garbage.empty()) out.emplace_back(d, Port::Garbage);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Dialects, HandshakeTest, ::testing::ValuesIn(cases()), caseName);

TEST(DescribeBytes, NothingOrTheBytesWithUnprintablesEscaped) {
    EXPECT_EQ(lx200::describeBytes(nullptr, 0), "nothing");
    EXPECT_EQ(lx200::describeBytes("abc", 0), "nothing");
    EXPECT_EQ(lx200::describeBytes("V1.00#", 6), "\"V1.00#\"");
    EXPECT_EQ(lx200::describeBytes("\x06\"\\\xff", 4), "\"\\x06\\\"\\\\\\xFF\"");
}

}  // namespace
