// The shipped programs: the simulator driven by zant_client like a person would (two runs of one
// integration give the same spectrum), and the receiver programs on this machine, which has no
// receiver.
#include <fitsio.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zanttest/child.h"
#include "zanttest/tempdir.h"

namespace {

using zanttest::Millis;

// The data and every header card but the write date of a FITS file.
struct Spectrum {
    // Header records in file order, minus any whose keyword is DATE, so two files written at
    // different times can be compared card for card.
    std::vector<std::string> cards;
    std::vector<unsigned> values;
};

// Returns an empty Spectrum if the file cannot be opened. After a later CFITSIO error, the
// remaining calls do nothing because status is already non-zero, so the result may be partial
// rather than a crash.
Spectrum readSpectrum(const std::string& path) {
    Spectrum s;
    fitsfile* f = nullptr;
    int status = 0, count = 0;
    if (fits_open_file(&f, path.c_str(), READONLY, &status)) return s;
    fits_get_hdrspace(f, &count, nullptr, &status);
    for (int i = 1; i <= count; ++i) {
        char card[FLEN_CARD];
        fits_read_record(f, i, card, &status);
        // rfind at position 0 is a prefix test. "DATE " with its space drops only the DATE card
        // and keeps keywords such as DATE-OBS.
        if (std::string(card).rfind("DATE ", 0) != 0) s.cards.push_back(card);
    }
    long n = 0;
    // NAXIS1 is the pixel count of the one-row image. The read from pixel 1 then fills all n
    // values as unsigned ints.
    fits_read_key(f, TLONG, "NAXIS1", &n, nullptr, &status);
    s.values.resize(static_cast<std::size_t>(n));
    int anynull = 0;
    fits_read_img(f, TUINT, 1, n, nullptr, s.values.data(), &anynull, &status);
    fits_close_file(f, &status);
    return s;
}

TEST(SimulatorProgram, TwoRunsGiveTheSameSpectrum) {
    zanttest::TempDir home;
    std::vector<Spectrum> runs;
    for (int run = 0; run < 2; ++run) {
        const std::string file = home.file("spectrum" + std::to_string(run) + ".fits");
        // Each run gets its own file so the second cannot overwrite the first. The client starts
        // the program named after "--" and runs the commands in order: connect, wait for Ok, start
        // a one-second integration, save the SENSOR_DATA blob.
        zanttest::ChildProcess client(
            ZANT_CLIENT_PATH,
            {"zant_client", "set \"Spectrograph Simulator.CONNECTION\" CONNECT=On",
             "wait \"Spectrograph Simulator.CONNECTION\" Ok",
             "set \"Spectrograph Simulator.SENSOR_INTEGRATION\" SENSOR_INTEGRATION_VALUE=1",
             "blob \"Spectrograph Simulator.SENSOR_DATA.DATA\" " + file + " 20", "--", SIMULATOR_PATH},
            {"HOME=" + home.path()});
        ASSERT_EQ(client.wait(Millis(40000)), 0) << client.stderrText();
        runs.push_back(readSpectrum(file));
    }
    // Checked before the comparisons so that two failed reads, both empty, cannot pass as equal.
    ASSERT_EQ(runs[0].values.size(), 1000000u);
    EXPECT_EQ(runs[0].cards, runs[1].cards);
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print a million values.
    EXPECT_TRUE(runs[0].values == runs[1].values);
}

TEST(ReceiverPrograms, StartWithoutReceiversAndSaySo) {
    const struct {
        const char* path;
        const char* name;
        const char* message;
    } programs[] = {{RTLSDR_PATH, "zant_rtlsdr_spectrograph", "No RTLSDR receivers detected. Power on?"},
                    {LIMESDR_PATH, "zant_limesdr_spectrograph", "No LIMESDR receivers detected. Power on?"}};
    for (const auto& p : programs) {
        zanttest::TempDir home;
        zanttest::ChildProcess driver(p.path, {p.name}, {"HOME=" + home.path()});
        driver.writeLine("<getp/>");
        // An empty result means the message did not appear within 20 s.
        EXPECT_NE(driver.readUntilContains(p.message, Millis(20000)), "") << p.name;
        // With its input closed, the driver is expected to exit by itself with status 0.
        driver.closeInput();
        EXPECT_EQ(driver.wait(Millis(20000)), 0) << p.name;
    }
}

}  // namespace
