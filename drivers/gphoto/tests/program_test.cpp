// The shipped DSLR program, run under its names as a client would run it: in simulation as the
// generic program, and under a maker's name on this machine, which has no camera.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefiles.h"
#include "zanttest/child.h"
#include "zanttest/tempdir.h"

namespace {

using zanttest::Millis;

// Counts occurrences of needle in text; the search resumes one byte past each hit, so overlapping
// matches count too.
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The client lists properties twice, once while connected and once after the disconnect.
// Properties that outlive a connection appear in both dumps, and connection-only ones appear only
// in the first, which shows the disconnect deleted them. HOME points at a fresh directory, so no
// settings saved by another run can leak in.
TEST(GPhotoProgram, GenericProgramInSimulation) {
    zanttest::TempDir home;
    zanttest::ChildProcess client(
        ZANT_CLIENT_PATH,
        {"zant_client", "set \"GPhoto CCD.SIMULATION\" ENABLE=On", "wait \"GPhoto CCD.SIMULATION\" Ok",
         "set \"GPhoto CCD.CONNECTION\" CONNECT=On", "wait \"GPhoto CCD.CCD_FORCE_BLOB\" Idle", "list",
         "set \"GPhoto CCD.CONNECTION\" DISCONNECT=On", "wait \"GPhoto CCD.CONNECTION\" Idle",
         // The driver answers in order: once this reply is in, so are the deletions before it.
         "set \"GPhoto CCD.DEBUG\" ENABLE=On", "wait \"GPhoto CCD.DEBUG\" Ok", "list", "--",
         GPHOTO_PROGRAM_DIR "/zant_gphoto_ccd"},
        {"HOME=" + home.path()});
    std::string out, line;
    while (client.readLine(line, Millis(20000))) out += line + "\n";
    // The output is gathered before the exit code is checked, so a nonzero exit prints everything
    // the client saw along with the driver's stderr.
    ASSERT_EQ(client.wait(Millis(20000)), 0) << out << client.stderrText();
    // DEVICE_PORT and CCD_UPLOAD_FILE exist before connecting and survive the disconnect, hence
    // one line in each of the two dumps.
    EXPECT_EQ(count(out, "GPhoto CCD.DEVICE_PORT ["), 2);
    EXPECT_EQ(count(out, "GPhoto CCD.CCD_UPLOAD_FILE ["), 2);
    for (const char* connected : {"CCD_ISO", "CAPTURE_FORMAT", "CCD_EXPOSURE_PRESETS", "CCD_FORCE_BLOB"})
        EXPECT_EQ(count(out, std::string("GPhoto CCD.") + connected + " ["), 1) << connected;
    // These lines come from the simulated camera's menus: preset 12 is bulb and the fourth ISO
    // entry is 800, both unselected.
    EXPECT_NE(out.find("  EXPOSURE_PRESET12 (bulb) = Off"), std::string::npos);
    EXPECT_NE(out.find("  ISO3 (800) = Off"), std::string::npos);
}

// The upload path is set before connecting, so the simulated camera serves this JPEG. The first
// exposure comes back as FITS; the second, after FORMAT_NATIVE is chosen, comes back as the file's
// own bytes.
TEST(GPhotoProgram, SimulatedExposuresAsFitsAndAsTheFile) {
    zanttest::TempDir home;
    const std::string jpeg = gphototest::encodeJpeg(gphototest::testPicture(640, 480, 3), 640, 480, 3);
    const std::string upload = home.write("sky.jpg", jpeg);
    const std::string fits = home.file("image.fits"), native = home.file("image.jpg");
    zanttest::ChildProcess client(
        ZANT_CLIENT_PATH,
        {"zant_client", "set \"GPhoto CCD.SIMULATION\" ENABLE=On", "wait \"GPhoto CCD.CCD_UPLOAD_FILE\" Idle",
         "set \"GPhoto CCD.CCD_UPLOAD_FILE\" PATH=" + upload, "set \"GPhoto CCD.CONNECTION\" CONNECT=On",
         "wait \"GPhoto CCD.CCD_FORCE_BLOB\" Idle",
         "set \"GPhoto CCD.CCD_INFO\" CCD_PIXEL_SIZE=4.3 CCD_PIXEL_SIZE_X=4.3 CCD_PIXEL_SIZE_Y=4.3",
         "set \"GPhoto CCD.CCD_EXPOSURE\" CCD_EXPOSURE_VALUE=1",
         "blob \"GPhoto CCD.CCD_IMAGE.IMAGE\" " + fits + " 20",
         "set \"GPhoto CCD.CCD_TRANSFER_FORMAT\" FORMAT_NATIVE=On",
         "set \"GPhoto CCD.CCD_EXPOSURE\" CCD_EXPOSURE_VALUE=1",
         "blob \"GPhoto CCD.CCD_IMAGE.IMAGE\" " + native + " 20", "--",
         GPHOTO_PROGRAM_DIR "/zant_gphoto_ccd"},
        {"HOME=" + home.path()});
    ASSERT_EQ(client.wait(Millis(40000)), 0) << client.stderrText();

    fitsfile* f = nullptr;
    int status = 0, bitpix = 0, naxis = 0;
    long naxes[3] = {0, 0, 0};
    ASSERT_EQ(fits_open_file(&f, fits.c_str(), READONLY, &status), 0);
    // The image is an 8-bit cube with width 640 on the first axis, height 480 on the second and
    // one plane per colour on the third.
    fits_get_img_param(f, 3, &bitpix, &naxis, naxes, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(bitpix, 8);
    EXPECT_EQ(naxis, 3);
    EXPECT_EQ(naxes[0], 640);
    EXPECT_EQ(naxes[1], 480);
    EXPECT_EQ(naxes[2], 3);
    // Native transfer hands over the uploaded bytes unchanged.
    EXPECT_TRUE(zanttest::TempDir::read(native) == jpeg);
}

// Without a camera, the maker-named program still answers getp, reports that no camera was found,
// and exits 0 once its input closes.
TEST(GPhotoProgram, MakerNameWithoutACamera) {
    zanttest::TempDir home;
    // The real libgphoto2's port drivers leave allocations behind at exit; they are not ours.
    zanttest::ChildProcess driver(GPHOTO_PROGRAM_DIR "/zant_canon_ccd", {"zant_canon_ccd"},
                                  {"HOME=" + home.path(), "ASAN_OPTIONS=detect_leaks=0"});
    driver.writeLine("<getp/>");
    EXPECT_NE(driver.readUntilContains(
                  "No cameras detected.Check power and make sure camera is not mounted by other "
                  "programs and try again.",
                  Millis(20000)),
              "");
    driver.closeInput();
    EXPECT_EQ(driver.wait(Millis(20000)), 0) << driver.stderrText();
}

}  // namespace
