// The real programs: the example thermometer's main, and zant_client driving it against a
// pseudo-terminal peer and a loopback TCP peer, across a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "client.h"
#include "thermopeer.h"
#include "zant/xmlele.h"
#include "zanttest/child.h"
#include "zanttest/pty.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace {

using zanttest::Millis;
constexpr const char* DEV = "Zant Thermometer";

// The driver starts through a link named thermo inside a folder named zant_lx200gps; DRIVER_EXEC
// must be the link's own file name, with neither the folder nor the target's name.
TEST(Program, MeIsTheFileNameAndClosedInputExitsZero) {
    zanttest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("zant_lx200gps").c_str(), 0700), 0);
    const std::string path = dir.file("zant_lx200gps/thermo");
    ASSERT_EQ(::symlink(ZANT_EXAMPLE_PATH, path.c_str()), 0);
    // HOME points at the temporary folder so the driver's files stay inside it.
    zanttest::ChildProcess driver(path, {path}, {"HOME=" + dir.path()});
    ASSERT_TRUE(driver.writeLine("<getp/>"));
    const std::string line = driver.readUntilContains("DRIVER_INFO", Millis(10000));
    std::string error;
    auto info = zant::parseXml(line, error);
    ASSERT_TRUE(info) << error << line;
    std::string exec;
    for (auto& e : info->children)
        if (std::string(e->attr("n")) == "DRIVER_EXEC") exec = e->text;
    EXPECT_EQ(exec, "thermo");
    // Closing the driver's input is end of input: it must exit with status 0 and print its
    // shutdown line on standard error.
    driver.closeInput();
    EXPECT_EQ(driver.wait(Millis(10000)), 0);
    EXPECT_NE(driver.stderrText().find("Zant Thermometer driver shutting down."), std::string::npos);
}

TEST(Program, MalformedInputIsReportedAndTheNextLineWorks) {
    zanttest::TempDir dir;
    zanttest::ChildProcess driver(ZANT_EXAMPLE_PATH, {"zant_example_thermometer"}, {"HOME=" + dir.path()});
    ASSERT_TRUE(driver.writeLine("<getp"));
    // 5u << 20 is 5,242,880 bytes of 'x' on one line.
    ASSERT_TRUE(driver.writeLine(std::string(5u << 20, 'x')));  // over the line cap
    ASSERT_TRUE(driver.writeLine("<getp/>"));
    // After an unclosed tag and an overlong line, the following <getp/> is still answered.
    EXPECT_FALSE(driver.readUntilContains("CONNECTION", Millis(10000)).empty());
    driver.closeInput();
    EXPECT_EQ(driver.wait(Millis(10000)), 0);
    const std::string err = driver.stderrText();
    EXPECT_NE(err.find("malformed XML"), std::string::npos) << err;
    EXPECT_NE(err.find("line longer than"), std::string::npos) << err;
}

TEST(Program, BrokenStandardOutputEndsTheLoopWithStatusZero) {
    zanttest::TempDir dir;
    // The reader ("true") is gone before the driver first writes; its input stays open for
    // 30 s, so only the failed write can end it in time.
    const std::string script =
        "\"$0\" < <(sleep 0.3; echo '<getp/>'; sleep 30) | true; echo status=${PIPESTATUS[0]}";
    // bash receives the driver path as $0, so the script starts the driver with its input from the
    // process substitution; PIPESTATUS[0] is the driver's own status, not that of true.
    zanttest::ChildProcess sh("/bin/bash", {"bash", "-c", script, ZANT_EXAMPLE_PATH}, {"HOME=" + dir.path()});
    EXPECT_EQ(sh.readUntilContains("status=", Millis(10000)), "status=0");
    EXPECT_EQ(sh.wait(Millis(5000)), 0);
}

TEST(Program, ClosedStandardInputIsTheEndOfInput) {
    zanttest::TempDir dir;
    // <&- starts the driver with standard input closed.
    const std::string script = "\"$0\" <&-; echo status=$?";
    zanttest::ChildProcess sh("/bin/bash", {"bash", "-c", script, ZANT_EXAMPLE_PATH}, {"HOME=" + dir.path()});
    EXPECT_EQ(sh.readUntilContains("status=", Millis(5000)), "status=0");
    EXPECT_EQ(sh.wait(Millis(5000)), 0);
}

// zant_client reading steps from its standard input, so the test can interleave checks.
struct Client {
    // -f - takes the steps from standard input and -t 10 sets ten seconds; the driver path follows
    // --.
    Client(const std::string& home)
        : child(ZANT_CLIENT_PATH, {"zant_client", "-t", "10", "-f", "-", "--", ZANT_EXAMPLE_PATH},
                {"HOME=" + home}) {}
    void step(const std::string& s) { ASSERT_TRUE(child.writeLine(s)); }
    // Returns the first output line holding needle within 15 s; an empty line means none came and
    // fails the test with the client's standard error.
    std::string expect(const std::string& needle) {
        std::string line = child.readUntilContains(needle, Millis(15000));
        EXPECT_FALSE(line.empty()) << "no line with: " << needle << "\n" << child.stderrText();
        return line;
    }
    // Closing input ends the step list, so the client finishes its steps and exits; its exit
    // status is returned.
    int finish() {
        child.closeInput();
        return child.wait(Millis(20000));
    }
    zanttest::ChildProcess child;
};

// The device name contains a space, so the device and property are wrapped in double quotes to
// stay one word.
std::string q(const std::string& property) {
    return "\"" + std::string(DEV) + "." + property + "\"";
}

enum class Link { Pty, Tcp };

class EndToEnd : public ::testing::TestWithParam<Link> {};

TEST_P(EndToEnd, ConnectPollSaveRestartReplayBlobDisconnect) {
    zanttest::TempDir home;
    std::unique_ptr<zanttest::PtyPair> pty;
    std::unique_ptr<thermo::Peer> peer;
    // On Pty the peer owns the master side and the driver opens the slave path; on Tcp the peer
    // listens on a local port.
    if (GetParam() == Link::Pty) {
        pty = std::make_unique<zanttest::PtyPair>();
        peer = std::make_unique<thermo::Peer>(pty->master());
    } else {
        peer = std::make_unique<thermo::Peer>();
    }
    // The explicit length 14 keeps the NUL byte and the bytes after it; the blob must come back
    // byte for byte.
    const std::string log("log\x00\x01\xFF#\n<&>end", 14);
    peer->setLog(log);
    {
        Client c(home.path());
        if (GetParam() == Link::Pty) {
            c.step("set " + q("DEVICE_PORT") + " PORT=" + pty->slavePath());
            c.step("set " + q("DEVICE_BAUD_RATE") + " 57600=On");
        } else {
            // The mode change is waited for before the address is set.
            c.step("set " + q("CONNECTION_MODE") + " CONNECTION_TCP=On");
            c.step("wait " + q("CONNECTION_MODE") + " Ok");
            c.step("set " + q("DEVICE_ADDRESS") + " ADDRESS=127.0.0.1 PORT=" + std::to_string(peer->port()));
        }
        c.step("set " + q("POLLING_PERIOD") + " PERIOD_MS=200");
        c.step("set " + q("CONNECTION") + " CONNECT=On");
        c.step("wait " + q("CONNECTION") + " Ok");
        c.expect("update Zant Thermometer.CONNECTION Ok");
        c.step("wait " + q("TEMPERATURE") + " Ok");
        c.expect("VALUE=21.5");

        // One poll per period.
        ASSERT_TRUE(
            zanttest::waitUntil([&] { return peer->commandTimes(":GT#").size() >= 6; }, Millis(10000)));
        // times[1] to times[5] span four periods: with 200 ms each that is 800 ms, checked within
        // 760 to 1600 ms.
        auto times = peer->commandTimes(":GT#");
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(times[5] - times[1]).count();
        EXPECT_GE(span, 4 * 190);
        EXPECT_LE(span, 4 * 400);

        // The offset is then saved to configuration; after the restart the reading is 21.5 + 1.25
        // = 22.75.
        c.step("set " + q("OFFSET") + " VALUE=1.25");
        c.step("wait " + q("OFFSET") + " Ok");
        c.expect("update Zant Thermometer.OFFSET Ok VALUE=1.25");
        c.step("set " + q("CONFIG_PROCESS") + " CONFIG_SAVE=On");
        c.step("wait " + q("CONFIG_PROCESS") + " Ok");
        c.expect("update Zant Thermometer.CONFIG_PROCESS Ok");

        c.step("set " + q("HEATER") + " ON=On");
        c.step("wait " + q("HEATER") + " Ok");
        c.expect("message Zant Thermometer: Heater on.");

        c.step("set " + q("DUMP_LOG") + " DUMP=On");
        // The blob step saves the LOG.DATA element into log.bin, whose bytes must equal the peer's
        // log.
        c.step("blob \"Zant Thermometer.LOG.DATA\" " + home.file("log.bin"));
        c.expect("saved Zant Thermometer.LOG.DATA (14 bytes)");
        EXPECT_EQ(zanttest::TempDir::read(home.file("log.bin")), log);

        c.step("set " + q("CONNECTION") + " DISCONNECT=On");
        c.step("wait " + q("CONNECTION") + " Idle");
        c.expect("update Zant Thermometer.CONNECTION Idle");
        EXPECT_EQ(c.finish(), 0);
    }
    // Switching the heater on once must have sent exactly one :H1# command to the peer.
    const std::size_t heaterCommands = peer->commandTimes(":H1#").size();
    EXPECT_EQ(heaterCommands, 1u);

    // A restart: the saved port, period and offset come back without being set again.
    Client c(home.path());
    c.step("set " + q("CONNECTION") + " CONNECT=On");
    c.step("wait " + q("CONNECTION") + " Ok");
    c.step("wait " + q("TEMPERATURE") + " Ok");
    c.expect("VALUE=22.75");
    c.step("list");
    c.expect("PERIOD_MS = 200");
    EXPECT_EQ(c.finish(), 0);
}

// The lambda names the two instances Pty and Tcp.
INSTANTIATE_TEST_SUITE_P(Links, EndToEnd, ::testing::Values(Link::Pty, Link::Tcp),
                         [](const ::testing::TestParamInfo<Link>& i) {
                             return i.param == Link::Pty ? std::string("Pty") : std::string("Tcp");
                         });

// The whole standard output of a client run with its steps on the command line.
struct ClientRun {
    int status;
    std::string out, err;
};
// Runs the client with steps as arguments against the example driver and gathers every output line
// until reading stops, then the exit status and standard error.
ClientRun runClient(const std::string& home, std::vector<std::string> args) {
    std::vector<std::string> argv = {"zant_client"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--", ZANT_EXAMPLE_PATH});
    zanttest::ChildProcess client(ZANT_CLIENT_PATH, argv, {"HOME=" + home});
    ClientRun r;
    std::string line;
    while (client.readLine(line, Millis(60000))) r.out += line + "\n";
    r.status = client.wait(Millis(20000));
    r.err = client.stderrText();
    return r;
}

TEST(SerialPort, ASecondProgramIsRefusedAndTheFirstKeepsWorking) {
    zanttest::TempDir home1, home2;
    zanttest::PtyPair pty;
    thermo::Peer peer(pty.master());
    Client first(home1.path());
    first.step("set " + q("DEVICE_PORT") + " PORT=" + pty.slavePath());
    first.step("set " + q("DEVICE_BAUD_RATE") + " 57600=On");
    first.step("set " + q("POLLING_PERIOD") + " PERIOD_MS=100");
    first.step("set " + q("CONNECTION") + " CONNECT=On");
    first.step("wait " + q("CONNECTION") + " Ok");
    first.step("wait " + q("TEMPERATURE") + " Ok");
    first.expect("VALUE=21.5");

    // The second program on the same port: its connection turns Alert, naming the port, and
    // its wait ends at once with its own status rather than at its time-out.
    const ClientRun second = runClient(
        home2.path(), {"-t", "60", "set " + q("DEVICE_PORT") + " PORT=" + pty.slavePath(),
                       "set " + q("DEVICE_BAUD_RATE") + " 57600=On", "set " + q("CONNECTION") + " CONNECT=On",
                       "wait " + q("CONNECTION") + " Ok"});
    EXPECT_EQ(second.status, zant::client::PROPERTY_ALERT) << second.out << second.err;
    const std::string inUse = "Port " + pty.slavePath() + " is in use by another program.";
    EXPECT_NE(second.out.find(inUse), std::string::npos) << second.out;
    EXPECT_NE(second.err.find("Zant Thermometer.CONNECTION turned Alert while waiting for Ok: "),
              std::string::npos)
        << second.err;
    // It said nothing on the line: no second identification, no command of its own.
    const auto commands = peer.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":ID#"), 1) << commands.size();

    // The first program still polls and answers.
    const std::size_t polls = peer.commandTimes(":GT#").size();
    // Three more polls after the second program's attempt show the first still uses the port.
    ASSERT_TRUE(
        zanttest::waitUntil([&] { return peer.commandTimes(":GT#").size() >= polls + 3; }, Millis(10000)));
    first.step("set " + q("HEATER") + " ON=On");
    first.step("wait " + q("HEATER") + " Ok");
    first.expect("message Zant Thermometer: Heater on.");

    // Once the first lets the port go, another program connects.
    first.step("set " + q("CONNECTION") + " DISCONNECT=On");
    first.step("wait " + q("CONNECTION") + " Idle");
    first.expect("update Zant Thermometer.CONNECTION Idle");
    EXPECT_EQ(first.finish(), 0);
    // Run after the first client disconnected and exited, so the port is free and the wait for Ok
    // succeeds.
    const ClientRun third = runClient(
        home2.path(), {"-t", "30", "set " + q("DEVICE_PORT") + " PORT=" + pty.slavePath(),
                       "set " + q("DEVICE_BAUD_RATE") + " 57600=On", "set " + q("CONNECTION") + " CONNECT=On",
                       "wait " + q("CONNECTION") + " Ok"});
    EXPECT_EQ(third.status, 0) << third.out << third.err;
}

TEST(Client, WaitEndsAtOnceOnAlertWithTheDriversMessage) {
    zanttest::TempDir home;
    zanttest::PtyPair pty;
    thermo::Peer peer(pty.master());
    Client c(home.path());
    c.step("set " + q("DEVICE_PORT") + " PORT=" + pty.slavePath());
    c.step("set " + q("DEVICE_BAUD_RATE") + " 57600=On");
    c.step("set " + q("CONNECTION") + " CONNECT=On");
    c.step("wait " + q("CONNECTION") + " Ok");
    c.expect("update Zant Thermometer.CONNECTION Ok");
    // With the peer silent the heater command fails and the property turns alert.
    peer.setSilent(true);
    // Alert asked for: the wait is satisfied by it.
    c.step("set " + q("HEATER") + " ON=On");
    // The wait names Alert and a 60 s limit, so the alert ends it successfully.
    c.step("wait " + q("HEATER") + " Alert 60");
    c.expect("update Zant Thermometer.HEATER Alert");
    // Otherwise Alert ends the wait (well before its minute) with status 6 and the message.
    c.step("set " + q("HEATER") + " ON=On");
    // Here Alert ends a wait for Ok; the client exits with PROPERTY_ALERT and quotes the driver's
    // message.
    c.step("wait " + q("HEATER") + " Ok 60");
    EXPECT_EQ(c.finish(), zant::client::PROPERTY_ALERT);
    EXPECT_NE(c.child.stderrText().find(
                  "Zant Thermometer.HEATER turned Alert while waiting for Ok: Heater command failed."),
              std::string::npos)
        << c.child.stderrText();
    // Step 8 of standard input: port, baud, connect, wait, heater on, wait Alert, heater on, and
    // this wait.
    EXPECT_NE(c.child.stderrText().find("standard input:8: step failed: wait Zant Thermometer.HEATER"),
              std::string::npos)
        << c.child.stderrText();
}

TEST(Client, ListWaitsForASlowStartAndForTheDefinitionsOfAConnection) {
    zanttest::TempDir home;
    zanttest::PtyPair pty;
    thermo::Peer peer(pty.master());
    // A driver that takes a second before it defines anything: list still shows its properties.
    const std::string script = "sleep 1; exec \"$0\"";
    zanttest::ChildProcess slow(ZANT_CLIENT_PATH,
                                {"zant_client", "list", "--", "/bin/bash", "-c", script, ZANT_EXAMPLE_PATH},
                                {"HOME=" + home.path()});
    const std::string connect = slow.readUntilContains("CONNECT (Connect) = Off", Millis(30000));
    EXPECT_FALSE(connect.empty()) << slow.stderrText();
    EXPECT_EQ(slow.wait(Millis(20000)), 0);

    // Right after a set that connects, list shows what the connection defines.
    const ClientRun r = runClient(home.path(), {"set " + q("DEVICE_PORT") + " PORT=" + pty.slavePath(),
                                                "set " + q("DEVICE_BAUD_RATE") + " 57600=On",
                                                "set " + q("CONNECTION") + " CONNECT=On", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* needle :
         {"Zant Thermometer.TEMPERATURE [number ro ", "Zant Thermometer.HEATER [switch rw ",
          "  ON (On) = Off", "  DUMP (Fetch log) = Off", "  57600 = On"})
        EXPECT_NE(r.out.find(needle), std::string::npos) << needle << "\n" << r.out;
}

TEST(Client, ScriptsKeepQuotedHashesAndNameTheLineOfAnError) {
    zanttest::TempDir home;
    const std::string file = home.file("steps");
    {
        std::ofstream f(file);
        f << "# set the port\n"
          << "set " << q("DEVICE_PORT") << " PORT=\"/dev/x#1\"  # a comment\n"
          << "wait " << q("DEVICE_PORT") << " Ok\n"
          << "list\n";
    }
    ClientRun r = runClient(home.path(), {"-f", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  PORT = /dev/x#1\n"), std::string::npos) << r.out;

    {
        std::ofstream f(file);
        f << "list\n\nset " << q("DEVICE_PORT") << " PORT=\"open\n";
    }
    r = runClient(home.path(), {"-f", file});
    EXPECT_EQ(r.status, zant::client::BAD_ARGUMENTS);
    EXPECT_NE(r.err.find(file + ":3: unterminated quote"), std::string::npos) << r.err;

    // Standard input: the same line numbers.
    Client c(home.path());
    c.step("# first");
    c.step("set " + q("DEVICE_PORT") + " PORT=\"a#b\" # second");
    c.step("wait " + q("DEVICE_PORT") + " Ok");
    c.expect("PORT=a#b");
    c.step("wait " + q("DEVICE_PORT") + " Sideways");
    EXPECT_EQ(c.finish(), zant::client::BAD_ARGUMENTS);
    EXPECT_NE(c.child.stderrText().find("standard input:4: unknown state Sideways"), std::string::npos)
        << c.child.stderrText();
}

TEST(Client, ExitCodesSayWhy) {
    zanttest::TempDir home;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string why;
    };
    // Each case runs a client and expects its exit status and a fragment of standard error: no
    // driver, unknown step or state, a driver that exits at once, a time-out, a read-only property
    // and an undefined one.
    const std::vector<Case> cases = {
        {{"list"}, zant::client::BAD_ARGUMENTS, "no driver program"},
        {{"bogus", "--", ZANT_EXAMPLE_PATH}, zant::client::BAD_ARGUMENTS, "unknown step bogus"},
        {{"wait \"Zant Thermometer.CONNECTION\" Sideways", "--", ZANT_EXAMPLE_PATH},
         zant::client::BAD_ARGUMENTS,
         "unknown state"},
        {{"--", "/bin/false"}, zant::client::DRIVER_DIED, "the driver"},
        {{"wait \"Zant Thermometer.CONNECTION\" Ok 0.5", "--", ZANT_EXAMPLE_PATH},
         zant::client::TIMED_OUT,
         // "(it is Idle)" follows, or "(it is not defined)" when a loaded machine starts the
         // driver too late for the half second.
         "timed out waiting for Zant Thermometer.CONNECTION to be Ok (it is "},
        {{"set \"Zant Thermometer.DRIVER_INFO\" DRIVER_NAME=x", "--", ZANT_EXAMPLE_PATH},
         zant::client::STEP_FAILED,
         "read-only"},
        {{"-t", "0.5", "set \"Zant Thermometer.NOPE\" X=1", "--", ZANT_EXAMPLE_PATH},
         zant::client::STEP_FAILED,
         "is not defined"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"zant_client"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        zanttest::ChildProcess client(ZANT_CLIENT_PATH, argv, {"HOME=" + home.path()});
        EXPECT_EQ(client.wait(Millis(20000)), c.code) << c.why;
        EXPECT_NE(client.stderrText().find(c.why), std::string::npos) << client.stderrText();
    }
}

TEST(Client, HelpPrintsTheStepsOptionsAndExitCodes) {
    // Both flags must print the same text and exit with OK.
    for (const char* flag : {"--help", "-h"}) {
        zanttest::ChildProcess client(ZANT_CLIENT_PATH, {"zant_client", flag});
        std::string all, line;
        while (client.readLine(line, Millis(5000))) all += line + "\n";
        EXPECT_EQ(client.wait(Millis(5000)), zant::client::OK) << flag;
        for (const char* needle :
             {"list", "set DEVICE.PROPERTY", "wait DEVICE.PROPERTY STATE", "blob ", "-f SCRIPT", "-t SECONDS",
              "Exit status: 0 done; 2 bad arguments", "3 a wait or blob timed out", "4 the driver died",
              "5 a step failed", "6 the property waited for turned Alert"})
            EXPECT_NE(all.find(needle), std::string::npos) << flag << ": " << needle << "\n" << all;
    }
}

TEST(Client, SplitsQuotedWords) {
    std::vector<std::string> w;
    // A backslash before a space keeps "a b" as one word, and quotes group the device name with
    // its space.
    ASSERT_TRUE(zant::client::splitWords("set \"Zant Thermometer.OFFSET\" VALUE=1 a\\ b", w));
    EXPECT_EQ(w, (std::vector<std::string>{"set", "Zant Thermometer.OFFSET", "VALUE=1", "a b"}));
    // An unterminated quote makes splitting fail.
    EXPECT_FALSE(zant::client::splitWords("set \"open", w));
    // A script line: '#' outside quotes starts a comment; inside quotes or escaped it is text.
    ASSERT_TRUE(zant::client::splitWords("set \"D.P\" T=\"M31#1\" U=a\\#b # note \"", w, true));
    EXPECT_EQ(w, (std::vector<std::string>{"set", "D.P", "T=M31#1", "U=a#b"}));
    ASSERT_TRUE(zant::client::splitWords("set D.P T=a#b", w));  // not a script line: all text
    EXPECT_EQ(w, (std::vector<std::string>{"set", "D.P", "T=a#b"}));
}

}  // namespace
