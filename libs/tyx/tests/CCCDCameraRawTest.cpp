// The camera object's hot-pixel mask properties and raw transport access against the simulated
// camera, on virtual time: what they store and send, and what raw bytes leave for the packets.
#include <gtest/gtest.h>

#include <algorithm>

#include "CameraFixture.h"

using tyxtest::Bytes;
using tyxtest::TyxCamera;

namespace {

class RawAndMask : public tyxtest::CameraFixture {
protected:
    // The hot-pixel section is keyed by the connected serial, for example "SOFTWARE/TYX/Map/1234/"
    // for the fixture's camera.
    std::string mapSection() const { return "SOFTWARE/TYX/Map/" + cam.m_SelectedSerialNumber + "/"; }
    // Used as raw text so that a whole-file comparison can show that nothing was written.
    std::string file() const { return tyxtest::readFile(home.path() + "/.TYXConfig"); }
    // A raw request for the wheel's position and its reply of four bytes.
    void rawPositionQuery() {
        const Bytes request{0x57, 0x00};
        int moved = 0;
        ASSERT_EQ(cam.TYXWrite(request.data(), 2, &moved), 0u);
        Bytes reply(4);
        // The write and the read both go through raw access, and moved receives the byte count of
        // each; the reply must be exactly four bytes.
        ASSERT_EQ(cam.TYXRead(reply.data(), 4, &moved), 0u) << lastError();
        ASSERT_EQ(moved, 4);
    }
};

// Mask pixels come from numbered X/Y key pairs. Putting an empty mask removes every pair but keeps
// Enable with its value.
TEST_F(RawAndMask, AnEmptyMaskLeavesOnlyTheSwitch) {
    home.settings("SOFTWARE/TYX/Map/1234/", {{"Enable", "1"}, {"X0", "3"}, {"Y0", "4"}, {"X1", "5"}, {"Y1", "6"}});
    connect();
    std::vector<Pixel> pixels;
    ASSERT_EQ(cam.get_PixelMask(&pixels), 0u);
    EXPECT_EQ(pixels, (std::vector<Pixel>{{3, 4}, {5, 6}}));
    ASSERT_EQ(cam.put_PixelMask({}), 0u);
    const auto section = tyxtest::parseIni(home.path() + "/.TYXConfig")[mapSection()];
    EXPECT_EQ(section, (std::map<std::string, std::string>{{"Enable", "1"}}));
    ASSERT_EQ(cam.get_PixelMask(&pixels), 0u);
    EXPECT_TRUE(pixels.empty());
}

// Storing a mask does not turn masking on. put_MaskPixels then writes Enable=1 to the file and
// sends no command to the camera.
TEST_F(RawAndMask, AMaskedPixelIsReplacedInTheNextImage) {
    connect();
    ASSERT_EQ(cam.put_PixelMask({{12, 7}}), 0u);
    bool on = true;
    ASSERT_EQ(cam.get_MaskPixels(&on), 0u);
    EXPECT_FALSE(on);
    ASSERT_EQ(cam.put_MaskPixels(true), 0u);
    EXPECT_EQ(tyxtest::parseIni(home.path() + "/.TYXConfig")[mapSection()]["Enable"], "1");
    EXPECT_TRUE(camera->requests().empty());

    ASSERT_EQ(cam.StartExposure(0.01, true), 0u);
    // 300000 µs covers the 0.01 s exposure with room to spare, so the image is ready when it is
    // read.
    home.clock.advance(300000);
    std::vector<std::uint16_t> image(64 * 48);
    ASSERT_EQ(cam.get_ImageArray(image.data()), 0u) << lastError();
    // Every pixel is shifted by zeroLevel - overscanLevel. The masked pixel's raw value is
    // replaced by zeroLevel, so it ends as zeroLevel plus the same shift.
    const int adjust = camera->zeroLevel - camera->overscanLevel;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int raw = (x == 12 && y == 7) ? camera->zeroLevel : TyxCamera::pixel(x, y);
            ASSERT_EQ(image[static_cast<std::size_t>(y * 64 + x)], raw + adjust) << x << "," << y;
        }
    }
}

// All four mask methods refuse while disconnected and leave the outputs, the file and the
// in-memory switch as they were.
TEST_F(RawAndMask, DisconnectedTheMaskIsNeitherReadNorChanged) {
    home.settings("SOFTWARE/TYX/Map/1234/", {{"Enable", "0"}, {"X0", "3"}, {"Y0", "4"}});
    connect();
    ASSERT_EQ(cam.put_Connected(false), 0u);
    const std::string before = file();
    bool on = true;
    std::vector<Pixel> pixels{{9, 9}};
    EXPECT_EQ(cam.get_MaskPixels(&on), 0x80040410u);
    EXPECT_EQ(cam.put_MaskPixels(true), 0x80040410u);
    EXPECT_EQ(cam.get_PixelMask(&pixels), 0x80040410u);
    EXPECT_EQ(cam.put_PixelMask({}), 0x80040410u);
    EXPECT_EQ(lastError(), "0x80040410: Not Connected");
    EXPECT_TRUE(on);
    EXPECT_EQ(pixels, (std::vector<Pixel>{{9, 9}}));
    EXPECT_EQ(file(), before);
    EXPECT_FALSE(cam.m_Interface.HotPixels.Enable);
}

// Before the raw open, the write is refused and nothing reaches the camera.
TEST_F(RawAndMask, RawBytesPassUnchanged) {
    const Bytes request{0x57, 0x00};
    int written = -1;
    EXPECT_EQ(cam.TYXWrite(request.data(), 2, &written), 0x80040410u);
    EXPECT_EQ(lastError(), "0x80040410: Not Connected");
    EXPECT_TRUE(camera->requests().empty());

    ASSERT_EQ(cam.put_TYXOpen(true), 0u) << lastError();
    // The scripted payload for 0x57 is three bytes; the transfer that arrives is five bytes: 0x57,
    // the length 0x03, then the payload.
    camera->script[0x57] = {0x00, 0x03, 0xAB};
    ASSERT_EQ(cam.TYXWrite(request.data(), 2, &written), 0u);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(camera->requests().back().bytes, request);
    // Read in two parts: the rest of the transfer waits in the input.
    Bytes reply(5);
    int received = 0;
    ASSERT_EQ(cam.TYXRead(reply.data(), 2, &received), 0u);
    EXPECT_EQ(received, 2);
    int available = 0;
    ASSERT_EQ(cam.get_TYXReadDataAvailable(&available), 0u);
    // Two of the five bytes have been read, so three wait in the input.
    EXPECT_EQ(available, 3);
    int pending = -1;
    ASSERT_EQ(cam.get_TYXWriteDataPending(&pending), 0u);
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(cam.TYXRead(reply.data() + 2, 3, &received), 0u);
    EXPECT_EQ(received, 3);
    EXPECT_EQ(reply, (Bytes{0x57, 0x03, 0x00, 0x03, 0xAB}));
}

// A raw read when nothing is pending returns 4 with "Read Error".
TEST_F(RawAndMask, RawAccessIgnoresAndClearsAStoredFailure) {
    connect();
    Bytes buffer(4);
    int received = 0;
    EXPECT_EQ(cam.TYXRead(buffer.data(), 4, &received), 4u);  // nothing comes
    EXPECT_EQ(lastError(), "0x00000004: Read Error");

    // The transport keeps its own lower bound: the short time-out is stored, a longer one is in force,
    // also after a packet exchange has put the standard pair back.
    ASSERT_EQ(cam.put_TYXReadTimeout(500), 0u);
    ASSERT_EQ(cam.put_TYXWriteTimeout(3000), 0u);
    rawPositionQuery();
    // 500 ms was stored, but 1000 ms is the read time-out in force; the write time-out of 3000 ms
    // is used as given.
    EXPECT_EQ(camera->requests().back().readTimeoutMs, 1000);
    EXPECT_EQ(camera->requests().back().writeTimeoutMs, 3000);
    ASSERT_EQ(cam.put_Position(1), 0u);
    short position = 0;
    EXPECT_EQ(cam.get_Position(&position), 0u);
    EXPECT_EQ(camera->requests().back().readTimeoutMs, 1000);

    camera->statusFor[0x4A] = 5;
    // Status 5 for 0x4A makes put_Position fail with 120005, and that failure is stored.
    EXPECT_EQ(cam.put_Position(1), 120005u);
    camera->statusFor.clear();
    rawPositionQuery();
    // The raw exchange leaves m_LastCommandResult at 0, so the stored failure is gone and the
    // position can be asked again once the wheel's move time has passed.
    EXPECT_EQ(cam.m_LastCommandResult, 0);
    home.clock.advance(camera->wheelMoveMicros);
    EXPECT_EQ(cam.get_Position(&position), 0u) << lastError();
}

// Reading only two bytes of the reply leaves the rest in the input.
TEST_F(RawAndMask, BytesLeftByARawReadFailTheNextCommand) {
    connect();
    const Bytes request{0x57, 0x00};
    int written = 0;
    ASSERT_EQ(cam.TYXWrite(request.data(), 2, &written), 0u);
    Bytes part(2);
    int received = 0;
    ASSERT_EQ(cam.TYXRead(part.data(), 2, &received), 0u);
    camera->clearRequests();
    // The next packet command finds the leftover bytes and fails with 700 before sending anything.
    EXPECT_EQ(cam.put_CoolerOn(true), 700u);
    EXPECT_EQ(lastError(), "0x000002bc: Cannot Get Current Temp Set Point");
    EXPECT_TRUE(camera->requests().empty());
    // The drain emptied the input: the stored failure is all that is left.
    double t = 0;
    // This call meets the failure stored by put_CoolerOn, and its result is ignored; after it,
    // nothing blocks the next command.
    cam.get_CCDTemperature(&t);
    EXPECT_EQ(cam.put_CoolerOn(true), 0u) << lastError();
}

}  // namespace
