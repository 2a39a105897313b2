// The built program, under its own name and a symlinked one, driven over pipes in the client
// protocol against the generic simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mountsim/profiles.h"
#include "zanttest/child.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace {

using zanttest::Millis;

const std::string PROGRAM = LX200_PROGRAM_PATH;

// Everything before the last '/', so "/build/bin/zant_lx200generic" gives "/build/bin", the
// directory where the symlinked dialect names are looked for. A path without '/' makes rfind
// return npos, and substr then returns the whole string.
std::string programDir() {
    return PROGRAM.substr(0, PROGRAM.rfind('/'));
}

// Each test gets its own temporary directory, passed to every child as both HOME and ZANTPREFIX,
// so whatever the program writes lands there.
class ProgramTest : public ::testing::Test {
protected:
    // The child's argv[0] is its own path and its environment holds only the two entries shown.
    std::unique_ptr<zanttest::ChildProcess> launch(const std::string& path) {
        return std::make_unique<zanttest::ChildProcess>(
            path, std::vector<std::string>{path},
            std::vector<std::string>{"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    }
    zanttest::TempDir home;
};

// The device the program answers under when started under its own name, as the first case of the
// name test checks.
const char* DEV = "Standard LX200";

// Builds one client message setting text element e of property p on DEV, e.g.
// newText("DEVICE_PORT", "PORT", "/dev/pts/3") gives <newt d="Standard LX200" p="DEVICE_PORT"><e
// n="PORT">/dev/pts/3</e></newt>; v goes in unescaped.
std::string newText(const std::string& p, const std::string& e, const std::string& v) {
    return std::string("<newt d=\"") + DEV + "\" p=\"" + p + "\"><e n=\"" + e + "\">" + v + "</e></newt>";
}
// The same shape for a switch; the element is always turned On.
std::string newSwitch(const std::string& p, const std::string& e) {
    return std::string("<news d=\"") + DEV + "\" p=\"" + p + "\"><e n=\"" + e + "\">On</e></news>";
}

}  // namespace

TEST_F(ProgramTest, AnswersUnderItsNameAndASymlinkedDialectNameAndExitsCleanlyWhenInputEnds) {
    struct Case {
        std::string path;  // run as this
        std::string argv0;
        const char* device;
        std::vector<std::string> lines;  // start-up lines in the driver log
    } cases[] = {
        {PROGRAM, PROGRAM, DEV, {}},
        {programDir() + "/zant_lx200gps", "zant_lx200gps", "LX200 GPS", {"initializing from LX200 GPS device..."}},
        {programDir() + "/zant_lx200classic", "zant_lx200classic", "LX200 Classic",
         {"initializing from LX200 classic device..."}},
        {programDir() + "/zant_lx200autostar", "zant_lx200autostar", "LX200 Autostar",
         {"initializing from Autostar device..."}},
        {programDir() + "/zant_lx200_16", "zant_lx200_16", "LX200 16", {"Initializing from LX200 16 device..."}},
        {programDir() + "/zant_lx200zeq25", "zant_lx200zeq25", "ZEQ25", {"initializing from ZEQ25 device..."}},
        {programDir() + "/zant_lx200gotonova", "zant_lx200gotonova", "GotoNova",
         {"initializing from GotoNova device..."}},
        {programDir() + "/zant_ioptronHC8406", "zant_ioptronHC8406", "iOptron HC8406",
         {"initializing from ioptron telescope Hand Controller HC8406 device..."}},
        {programDir() + "/zant_lx200fs2", "zant_lx200fs2", "Astro-Electronic FS-2",
         {"initializing from Astro-Electronic FS-2..."}},
        {programDir() + "/zant_lx200ss2000pc", "zant_lx200ss2000pc", "SkySensor2000PC",
         {"initializing from skysensor2000pc device..."}},
        // Both names: both lines, the classic mount.
        {PROGRAM, "zant_lx200classic_zant_lx200gps", "LX200 Classic",
         {"initializing from LX200 classic device...", "initializing from LX200 GPS device..."}},
    };
    // Here argv[0] differs from the path run, so the dialect is chosen by the name given, not by
    // the file started; the last case runs the plain program under a name joining two dialects.
    for (const auto& c : cases) {
        auto child = std::make_unique<zanttest::ChildProcess>(
            c.path, std::vector<std::string>{c.argv0},
            std::vector<std::string>{"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
        ASSERT_TRUE(child->writeLine("<getp/>"));
        // An empty result means DRIVER_INFO never came within ten seconds, which the next line
        // turns into a failure showing the child's stderr.
        const std::string info = child->readUntilContains("DRIVER_INFO", Millis(10000));
        ASSERT_NE(info, "") << c.argv0 << ": " << child->stderrText();
        EXPECT_NE(info.find(std::string("d=\"") + c.device + "\""), std::string::npos) << info;
        // "Use Pulse Cmd" must not appear within 300 ms: it belongs to a connected mount, which
        // the other tests rely on as the sign that connecting finished.
        EXPECT_FALSE(child->readUntilContains("Use Pulse Cmd", Millis(300)).size())
            << "defined before connecting";
        // Closing stdin ends the client's input; the program must then exit with status 0 within
        // ten seconds.
        child->closeInput();
        EXPECT_EQ(child->wait(Millis(10000)), 0) << c.argv0 << ": " << child->stderrText();
        const std::string log = child->stderrText();
        // Each search starts where the previous line was found, so the lines must appear in the
        // listed order; once one is missing, at stays npos and every later search fails too.
        std::size_t at = 0;
        for (const auto& line : c.lines) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.argv0 << " lacks " << line << " in: " << log;
        }
        // "nitializing from" without its first letter matches both "initializing" and the
        // "Initializing" of the LX200 16 line.
        if (c.lines.empty()) {
            EXPECT_EQ(log.find("nitializing from"), std::string::npos) << log;
        }
    }
}

// Low precision with no toggle fixes the coordinate format, so 12.5 h goes out as ":Sr 12:30.0#"
// and -5.25° as ":Sd -05*15#".
TEST_F(ProgramTest, ConnectsToTheSimulatedMountAndSlews) {
    mountsim::MountModel model;
    model.precision = mountsim::Precision::Low;
    model.precisionToggle = false;
    model.slewSpeed = 100;
    auto sim = mountsim::makeSimulator("lx200generic", model);
    // The simulator answers on a pseudo-terminal whose path becomes the program's DEVICE_PORT.
    const std::string port = sim->servePty();

    auto child = launch(PROGRAM);
    ASSERT_TRUE(child->writeLine("<getp/>"));
    ASSERT_NE(child->readUntilContains("DEVICE_PORT", Millis(10000)), "");
    ASSERT_TRUE(child->writeLine(newText("DEVICE_PORT", "PORT", port)));
    ASSERT_TRUE(child->writeLine(newSwitch("CONNECTION", "CONNECT")));
    ASSERT_NE(child->readUntilContains("Use Pulse Cmd", Millis(15000)), "") << child->stderrText();
    // SLEW mode must be set before the coordinates arrive, so that they start a goto rather than a
    // sync.
    ASSERT_TRUE(child->writeLine(newSwitch("ON_COORD_SET", "SLEW")));
    ASSERT_TRUE(
        child->writeLine(std::string("<newn d=\"") + DEV +
                         "\" p=\"EQUATORIAL_EOD_COORD\"><e n=\"RA\">12.5</e><e n=\"DEC\">-5.25</e></newn>"));
    EXPECT_TRUE(sim->transcript().waitForCount(":MS#", 1, Millis(10000)));
    // "\x06" is the ACK of the connection check; hasSubsequence allows other commands between the
    // listed ones.
    EXPECT_TRUE(sim->transcript().hasSubsequence({"\x06", ":Sr 12:30.0#", ":Sd -05*15#", ":MS#"}));
    EXPECT_NE(child->readUntilContains("Slew is complete. Tracking...", Millis(20000)), "");
    // The first coordinate update after the slew ends must carry state Ok.
    const std::string settled = child->readUntilContains("EQUATORIAL_EOD_COORD", Millis(5000));
    EXPECT_NE(settled.find("st=\"Ok\""), std::string::npos) << settled;
    // After the goto the program polls with ":D#" and then reads the position.
    EXPECT_TRUE(sim->transcript().hasSubsequence({":MS#", ":D#", ":GR#", ":GD#"}));

    ASSERT_TRUE(child->writeLine(newSwitch("CONNECTION", "DISCONNECT")));
    child->closeInput();
    EXPECT_EQ(child->wait(Millis(10000)), 0) << child->stderrText();
}

// A poll stuck waiting on a silent mount must not lose the client's disconnect; it is to be served
// once that poll gives up.
TEST_F(ProgramTest, ADisconnectSentDuringAFailingPollIsServedWhenThePollEnds) {
    mountsim::MountModel model;
    model.precision = mountsim::Precision::Low;
    model.precisionToggle = false;
    auto sim = mountsim::makeSimulator("lx200generic", model);
    const std::string port = sim->servePty();
    auto child = launch(PROGRAM);
    ASSERT_TRUE(child->writeLine("<getp/>"));
    ASSERT_TRUE(child->writeLine(newText("DEVICE_PORT", "PORT", port)));
    ASSERT_TRUE(child->writeLine(newSwitch("CONNECTION", "CONNECT")));
    ASSERT_NE(child->readUntilContains("Use Pulse Cmd", Millis(15000)), "") << child->stderrText();

    // From here the simulator stops answering ":GR#".
    sim->injectFault(":GR#", mountsim::Fault::silence(), 100);
    // Waiting until a ":GR#" has been sent makes the disconnect arrive while that poll is waiting
    // for its reply.
    ASSERT_TRUE(sim->transcript().waitForCount(":GR#", 1, Millis(5000)));
    ASSERT_TRUE(child->writeLine(newSwitch("CONNECTION", "DISCONNECT")));
    // The disconnect was served once a CONNECTION update shows DISCONNECT On.
    const std::string off = child->readUntilContains("DISCONNECT\">On", Millis(15000));
    EXPECT_NE(off, "") << child->stderrText();
    child->closeInput();
    EXPECT_EQ(child->wait(Millis(10000)), 0);
}
