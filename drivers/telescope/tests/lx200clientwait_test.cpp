// zant_client against the mount program in simulation: a wait after a goto ends only when the
// mount stands at the target, though the program reports its old position many times a second.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zanttest/child.h"
#include "zanttest/tempdir.h"

namespace {

using zanttest::Millis;

const std::string DEV = "Standard LX200";

std::string q(const std::string& property) {
    return "\"" + DEV + "." + property + "\"";
}

bool coordinates(const std::string& line, double& ra, double& dec) {
    const auto at = line.find("RA=");
    return at != std::string::npos && std::sscanf(line.c_str() + at, "RA=%lf DEC=%lf", &ra, &dec) == 2;
}

TEST(ClientWait, AfterAGotoOnlyTheAnswerToTheGotoCounts) {
    zanttest::TempDir home;
    zanttest::ChildProcess client(ZANT_CLIENT_PATH,
                                  {"zant_client", "-t", "30", "-f", "-", "--", LX200_PROGRAM_PATH},
                                  {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    const std::string coord = "update " + DEV + ".EQUATORIAL_EOD_COORD Ok";
    for (const std::string& step :
         {"set " + q("SIMULATION") + " ENABLE=On", "set " + q("CONNECTION") + " CONNECT=On",
          "wait " + q("CONNECTION") + " Ok",
          // Many polls, each an update in state Ok with the old position, while the goto is sent.
          "set " + q("POLLING_PERIOD") + " PERIOD_MS=10", "wait " + q("EQUATORIAL_EOD_COORD") + " Ok"})
        ASSERT_TRUE(client.writeLine(step));
    double ra = 0, dec = 0;
    const std::string first = client.readUntilContains(coord, Millis(30000));
    ASSERT_TRUE(coordinates(first, ra, dec)) << first << client.stderrText();

    // A short slew: a few degrees on each axis.
    const double targetRa = std::fmod(ra + 0.2, 24.0);
    const double targetDec = dec > 0 ? dec - 3 : dec + 3;
    char set[160];
    std::snprintf(set, sizeof set, "set %s RA=%.6f DEC=%.6f", q("EQUATORIAL_EOD_COORD").c_str(), targetRa,
                  targetDec);
    ASSERT_TRUE(client.writeLine(set));
    ASSERT_TRUE(client.writeLine("wait " + q("EQUATORIAL_EOD_COORD") + " Ok 60"));
    client.closeInput();

    // The wait prints each update until it ends: the last one ended it.
    std::string line, last;
    while (client.readLine(line, Millis(90000)))
        if (line.rfind("update " + DEV + ".EQUATORIAL_EOD_COORD", 0) == 0) last = line;
    EXPECT_EQ(client.wait(Millis(20000)), 0) << client.stderrText();
    double endRa = 0, endDec = 0;
    ASSERT_TRUE(coordinates(last, endRa, endDec)) << last;
    EXPECT_EQ(last.rfind(coord, 0), 0u) << last;
    EXPECT_NEAR(endRa, targetRa, 1.0 / 3600) << last;
    EXPECT_NEAR(endDec, targetDec, 1.0 / 60) << last;
}

}  // namespace
