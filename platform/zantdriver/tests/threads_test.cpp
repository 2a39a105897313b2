// Worker threads beside the loop: frames, images, chip updates and log lines from two threads
// while the loop serves client requests. Every line on standard output must be one whole
// element. Also run under ThreadSanitizer (scripts/test), which must find no race.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "outbox.h"
#include "testcamera.h"
#include "testdevice.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zant/spectrograph.h"
#include "zant/xmlele.h"
#include "zanttest/tempdir.h"

namespace {

// The device name the requests and log calls address.
constexpr const char* CAM = "Test Camera";
// Each worker produces this many items, and the request loop also stops after this many rounds.
constexpr int FRAMES = 1000;

// Standard output (and error) into a pipe for the scope; lines() once it has ended.
class CapturedOutput {
public:
    // Standard error goes to /dev/null and standard output to the pipe. After dup2 the original
    // write end is closed, so once stdout is restored no writer remains and the reader sees end of
    // file. The reader thread runs from the start, so a writer never stalls on a full pipe.
    CapturedOutput() {
        EXPECT_EQ(::pipe(fds_), 0);
        savedOut_ = ::dup(STDOUT_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(fds_[1], STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
        ::close(fds_[1]);
        reader_ = std::thread([this] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
        });
    }
    // Restoring the saved descriptors closes the pipe's last write end. That ends the reader's
    // loop, so join can return, and only then is the text split. Each line must end with a
    // newline: "a\nb\n" gives two lines and leaves start at 4, the text's size, while "a\nb" fails
    // the check.
    std::vector<std::string> finish() {
        ::dup2(savedOut_, STDOUT_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedOut_);
        ::close(savedErr_);
        reader_.join();
        ::close(fds_[0]);
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = text_.find('\n', start)) != std::string::npos) {
            lines.push_back(text_.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(start, text_.size()) << "output ends inside a line";
        return lines;
    }

private:
    int fds_[2]{};
    int savedOut_ = -1, savedErr_ = -1;
    std::thread reader_;
    std::string text_;
};

// Connecting and starting the stream happen before the output is captured, so their replies are
// not counted.
TEST(Threads, FramesImagesAndLogLinesWhileTheLoopServes) {
    zanttest::ScopedHome home;
    zant::Harness h;
    zanttest::TestCamera cam;
    zanttest::current = &cam;
    cam.SetCCDCapability(ZANT::CCD::CCD_CAN_SUBFRAME | ZANT::CCD::CCD_HAS_STREAMING);
    h.getProperties();
    h.newSwitches(CAM, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    h.newSwitches(CAM, "STREAM_STATE", {{"STREAM_ON", SWITCH_ON}});
    // 64 by 48 pixels at 16 bits needs the 64 * 48 * 2 byte frame buffer set below; the frame
    // covers the left 32 columns.
    cam.SetCCDParams(64, 48, 16, 4.3f, 4.3f);
    cam.PrimaryCCD.setFrame(0, 0, 32, 48);
    cam.PrimaryCCD.setFrameBufferSize(64 * 48 * 2);

    CapturedOutput out;
    zant::setEventSink(nullptr);  // the real output path, not the harness's recorder
    // Each worker decrements this when it finishes; the loop stops serving once it reaches 0.
    std::atomic<int> running{2};
    std::thread streamer([&] {
        std::vector<uint8_t> frame(4096, 0x5A);
        for (int i = 0; i < FRAMES; ++i) {
            // The width alternates between 64 and 65, so every frame changes the stream size while
            // the loop is serving.
            cam.Streamer->setSize(static_cast<uint16_t>(64 + i % 2), 32);
            cam.Streamer->newFrame(frame.data(), static_cast<uint32_t>(frame.size()));
            ZANT_LOG(CAM, ZANT::Logger::DBG_SESSION, "stream line %d", i);
        }
        --running;
    });
    std::thread imager([&] {
        for (int i = 0; i < FRAMES; ++i) {
            {
                // The resize and the write into the frame buffer happen under ccdBufferLock, so
                // they cannot overlap another holder of that lock.
                std::lock_guard<std::recursive_mutex> lock(cam.ccdBufferLock);
                cam.PrimaryCCD.setFrameBufferSize(64 * 48 * 2);
                cam.PrimaryCCD.getFrameBuffer()[i % 100] = static_cast<uint8_t>(i);
            }
            cam.PrimaryCCD.setExposureDuration(0.5);
            cam.PrimaryCCD.setExposureLeft(0.25);
            // Sends a CCD_IMAGE from this worker thread rather than from the loop.
            cam.ExposureComplete(&cam.PrimaryCCD);
            ZANT_LOG(CAM, ZANT::Logger::DBG_SESSION, "image line %d", i);
        }
        --running;
    });
    int requests = 0;
    // A fixed amount of work: on a busy machine the workers run longer, not the requests more.
    while (running.load() > 0 && requests < FRAMES) {
        h.getProperties(CAM);
        // X alternates between 0 and 1 and the stream exposure cycles through 0.5, 1.5 and 2.5, so
        // every round sets new values.
        h.newNumbers(CAM, "CCD_FRAME", {{"X", requests % 2}});
        h.newNumbers(CAM, "STREAM_EXPOSURE", {{"STREAM_EXPOSURE_VALUE", 0.5 + requests % 3}});
        ++requests;
    }
    streamer.join();
    imager.join();
    const auto lines = out.finish();

    // Every line must parse as one XML element. The exact counts then show nothing was lost: one
    // STREAM_FRAME per newFrame, one CCD_IMAGE per ExposureComplete, and one message per log call
    // from each worker.
    int frames = 0, images = 0, logs = 0;
    for (const std::string& line : lines) {
        std::string error;
        auto root = zant::parseXml(line, error);
        ASSERT_TRUE(root) << error << ": " << line.substr(0, 200);
        const char* p = root->attr("p");
        if (root->tag == "setb" && p && std::string(p) == "STREAM_FRAME") ++frames;
        if (root->tag == "setb" && p && std::string(p) == "CCD_IMAGE") ++images;
        if (root->tag == "msg" && root->text.find(" line ") != std::string::npos) ++logs;
    }
    EXPECT_EQ(frames, FRAMES);
    EXPECT_EQ(images, FRAMES);
    EXPECT_EQ(logs, 2 * FRAMES);
    EXPECT_GT(requests, 0);
}

// Only names the device; the name matches SPECTROGRAPH_DEVICE, which the requests address.
class ThreadSpectrograph : public ZANT::Spectrograph {
public:
    const char* getDefaultName() override { return "Test Spectrograph"; }
};

// Two identical workers each run FRAMES / 2 integrations. Together they must yield FRAMES spectra
// and FRAMES log lines.
TEST(Threads, SpectraAndLogLinesWhileTheLoopServes) {
    constexpr const char* SPECTROGRAPH_DEVICE = "Test Spectrograph";
    zanttest::ScopedHome home;
    zant::Harness h;
    ThreadSpectrograph sg;
    zanttest::current = &sg;
    h.getProperties();
    h.newSwitches(SPECTROGRAPH_DEVICE, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    sg.setBPS(16);

    CapturedOutput out;
    zant::setEventSink(nullptr);
    std::atomic<int> running{2};
    auto worker = [&](int id) {
        for (int i = 0; i < FRAMES / 2; ++i) {
            {
                std::lock_guard<std::recursive_mutex> lock(sg.sensorBufferLock);
                // Sizes cycle from 256 to 268 in steps of 2, so the buffer is resized under
                // sensorBufferLock while the other worker may be sending.
                sg.setBufferSize(256 + 2 * static_cast<std::size_t>(i % 7));
                sg.getBuffer()[0] = static_cast<uint8_t>(i);
            }
            sg.setIntegrationTime(1);
            sg.setIntegrationLeft(0.5);
            sg.setFrequency(1.4e9 + i);
            sg.IntegrationComplete();
            ZANT_LOG(SPECTROGRAPH_DEVICE, ZANT::Logger::DBG_SESSION, "worker %d line %d", id, i);
        }
        --running;
    };
    std::thread a(worker, 1), b(worker, 2);
    int requests = 0;
    // A fixed amount of work: on a busy machine the workers run longer, not the requests more.
    while (running.load() > 0 && requests < FRAMES) {
        h.getProperties(SPECTROGRAPH_DEVICE);
        // The gain cycles through 0 to 49 and the polling period through 100 to 199 ms, so each
        // round sets new values.
        h.newNumbers(SPECTROGRAPH_DEVICE, "SPECTROGRAPH_SETTINGS", {{"SPECTROGRAPH_GAIN", requests % 50}});
        h.newNumbers(SPECTROGRAPH_DEVICE, "POLLING_PERIOD", {{"PERIOD_MS", 100 + requests % 100}});
        ++requests;
    }
    a.join();
    b.join();
    const auto lines = out.finish();
    int spectra = 0, logs = 0;
    for (const std::string& line : lines) {
        std::string error;
        auto root = zant::parseXml(line, error);
        ASSERT_TRUE(root) << error << ": " << line.substr(0, 200);
        const char* p = root->attr("p");
        if (root->tag == "setb" && p && std::string(p) == "SENSOR_DATA") ++spectra;
        if (root->tag == "msg" && root->text.find(" line ") != std::string::npos) ++logs;
    }
    EXPECT_EQ(spectra, FRAMES);
    EXPECT_EQ(logs, FRAMES);
}

}  // namespace
