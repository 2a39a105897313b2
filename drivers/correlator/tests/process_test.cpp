// The shipped program driven by zant_client against the simulator runner on a pseudo-terminal:
// connect, enable a line, expose one second, read the image, disconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fitsimage.h"
#include "zanttest/child.h"
#include "zanttest/tempdir.h"

namespace {

using zanttest::Millis;

TEST(InterferometerProgram, ExposesOneSecondAgainstTheSimulator) {
    zanttest::TempDir home;
    zanttest::ChildProcess sim(MOUNTSIM_PATH, {"mountsim", "--profile", "correlator", "--pty", "--bits", "32",
                                               "--lines", "3", "--channels", "8", "--clock", "268435456"});
    std::string port;
    ASSERT_TRUE(sim.readLine(port, Millis(10000)));
    const std::string dev = "\"RUVO Telescope array correlator.";
    const std::string file = home.file("uv.fits");
    zanttest::ChildProcess client(
        ZANT_CLIENT_PATH,
        {"zant_client", "set " + dev + "DEVICE_PORT\" PORT=" + port, "set " + dev + "CONNECTION\" CONNECT=On",
         "wait " + dev + "CONNECTION\" Ok", "set " + dev + "LINE_ENABLE_01\" LINE_ENABLE=On",
         "set " + dev + "CCD_EXPOSURE\" CCD_EXPOSURE_VALUE=1",
         "blob " + dev + "CCD_IMAGE.IMAGE\" " + file + " 30", "set " + dev + "CONNECTION\" DISCONNECT=On",
         "wait " + dev + "CONNECTION\" Idle", "--", INTERFEROMETER_PATH},
        {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    ASSERT_EQ(client.wait(Millis(60000)), 0) << client.stderrText();

    const auto image = correlatortest::readFitsImage(file);
    EXPECT_EQ(image.status, 0);
    EXPECT_EQ(image.type, USHORT_IMG);
    EXPECT_EQ(image.width, 2048);
    EXPECT_EQ(image.height, 2048);
    EXPECT_NE(image.date, "");

    sim.closeInput();
    EXPECT_EQ(sim.wait(Millis(10000)), 0);
    // The bytes the correlator received, as the runner's transcript shows them.
    std::vector<std::string> got;
    std::istringstream transcript(sim.stderrText());
    for (std::string line; std::getline(transcript, line);)
        if (line.rfind("<- ", 0) == 0) got.push_back(line.substr(3));
    auto has = [&](std::vector<std::string> run) {
        return std::search(got.begin(), got.end(), run.begin(), run.end()) != got.end();
    };
    // Line 1 enabled; at the end every line off (the thread's delay loads may fall between the
    // lines' byte pairs, never inside one) and the thread's capture off last.
    EXPECT_TRUE(has({"\\x01", "\\x12"}));
    EXPECT_TRUE(has({"\\x01", "\\x02"}));
    EXPECT_TRUE(has({"\\x11", "\\x02"}));
    EXPECT_TRUE(has({"!", "\\x02"}));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "\\x0D");
}

}  // namespace
