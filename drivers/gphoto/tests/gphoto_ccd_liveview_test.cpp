// Live view and focus moves of the DSLR device: preview frames from the fake camera streamed as
// frames, and relative moves split into large, medium and small steps on a 50 ms timer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ccdfixture.h"
#include "imagefiles.h"
#include "zanttest/wait.h"

namespace gphototest {
namespace {

// Plugs a fake camera with its queue of preview JPEGs before the driver starts, so the connection
// finds it, then clears the connection's events.
class LiveViewTest : public CcdTest {
protected:
    void begin(std::vector<std::string> previews) {
        cam = fg::plug(fg::canonEos600D());
        cam->previews = std::move(previews);
        start("zant_gphoto_ccd");
        ASSERT_TRUE(connect());
        h->clear();
    }
    void stream(bool on) {
        h->newSwitches(name(), "STREAM_STATE", {{on ? "STREAM_ON" : "STREAM_OFF", SWITCH_ON}});
    }
    // Counts every STREAM_FRAME set since the last clear.
    size_t frames() { return h->find(Event::Kind::Set, "STREAM_FRAME").size(); }
    std::shared_ptr<fg::CameraModel> cam;
};

TEST_F(LiveViewTest, ColourFramesSetTheStreamOnce) {
    begin({encodeJpeg(testPicture(1024, 680, 3), 1024, 680, 3)});
    stream(true);
    ASSERT_EQ(h->last(Event::Kind::Set, "STREAM_STATE")->state, STATE_OK);
    ASSERT_TRUE(zanttest::waitUntil([&] { return frames() >= 3; }));
    stream(false);
    EXPECT_FALSE(GPhotoCCDTest::liveViewRunning(device()));
    for (const auto& f : h->find(Event::Kind::Set, "STREAM_FRAME"))
        EXPECT_EQ(f.elements[0].blob.size(), 2088960u);
    auto info = h->last(Event::Kind::Set, "STREAM_INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->element("WIDTH")->number, 1024);
    EXPECT_EQ(info->element("HEIGHT")->number, 680);
    EXPECT_EQ(info->element("PIXEL_FORMAT")->number, 100);
    auto frame = h->last(Event::Kind::Set, "CCD_FRAME");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->element("WIDTH")->number, 1024);
    EXPECT_EQ(frame->element("HEIGHT")->number, 680);
    // Across three or more frames, CCD_FRAME is set only once.
    EXPECT_EQ(h->find(Event::Kind::Set, "CCD_FRAME").size(), 1u);
    // After the stream stops, the last setting sent to the camera turns the viewfinder back to
    // "0".
    EXPECT_EQ(cam->applied().back(), (fg::Applied{"viewfinder", "0"}));
}

TEST_F(LiveViewTest, GreyFramesSwitchTheFormatOnce) {
    begin({encodeJpeg(testPicture(64, 48, 1), 64, 48, 1)});
    stream(true);
    ASSERT_TRUE(zanttest::waitUntil([&] { return frames() >= 3; }));
    stream(false);
    std::vector<double> formats;
    // Consecutive repeats are dropped so only changes remain. The pixel format must change once,
    // from 100 to 0, for grey previews.
    for (const auto& e : h->find(Event::Kind::Set, "STREAM_INFO"))
        if (formats.empty() || formats.back() != e.element("PIXEL_FORMAT")->number)
            formats.push_back(e.element("PIXEL_FORMAT")->number);
    EXPECT_EQ(formats, (std::vector<double>{100, 0}));
    // A grey frame holds one byte per pixel: 64*48 = 3072.
    EXPECT_EQ(h->last(Event::Kind::Set, "STREAM_FRAME")->elements[0].blob.size(), 64u * 48u);
}

TEST_F(LiveViewTest, BadFramesAreSkippedWithoutHoldingTheBuffer) {
    std::string broken = encodeJpeg(testPicture(320, 200, 3), 320, 200, 3);
    broken[broken.size() - 1] = '\xD8';  // fails at its end, after the buffer has grown
    begin({broken});
    stream(true);
    ASSERT_TRUE(zanttest::waitUntil([&] { return h->sawMessage("Error getting live video frame."); }));
    // The thread pauses between tries without the frame-buffer lock.
    EXPECT_TRUE(zanttest::waitUntil([&] {
        // try_to_lock keeps the test from blocking. Succeeding at some point shows the failing
        // thread does not hold the lock throughout.
        std::unique_lock<std::recursive_mutex> lock(device().ccdBufferLock, std::try_to_lock);
        return lock.owns_lock();
    }));
    stream(false);
    // A frame that fails to decode is never streamed.
    EXPECT_EQ(frames(), 0u);
}

TEST_F(LiveViewTest, StopWaitsForTheCaptureInProgress) {
    begin({encodeJpeg(testPicture(64, 48, 3), 64, 48, 3)});
    // Each preview capture is held for 200 ms, so the stop request lands while a capture is
    // running.
    cam->previewHold = std::chrono::milliseconds(200);
    stream(true);
    ASSERT_TRUE(zanttest::waitUntil([&] { return cam->startedCount("gp_camera_capture_preview") >= 1; }));
    stream(false);
    const int captures = cam->startedCount("gp_camera_capture_preview");
    // Equal counts mean every capture that had started also finished before the stop returned.
    EXPECT_EQ(cam->callCount("gp_camera_capture_preview"), captures);  // that pass ended first
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // No new capture starts after the stop.
    EXPECT_EQ(cam->startedCount("gp_camera_capture_preview"), captures);
}

TEST_F(LiveViewTest, Refusals) {
    begin({encodeJpeg(testPicture(64, 48, 3), 64, 48, 3)});
    GPhotoCCDTest::livePreview(device()).s = STATE_BUSY;
    stream(true);
    EXPECT_TRUE(h->sawMessage("Cannot start live video streaming while live preview is on."));
    EXPECT_EQ(h->last(Event::Kind::Set, "STREAM_STATE")->state, STATE_ALERT);
    GPhotoCCDTest::livePreview(device()).s = STATE_IDLE;

    // Without a view finder the camera cannot show its live view.
    disconnect();
    // Removing the viewfinder setting only takes effect after the reconnect, when the driver reads
    // the settings again.
    cam->settings.pop_back();  // "viewfinder"
    ASSERT_TRUE(connect());
    stream(true);
    EXPECT_EQ(h->last(Event::Kind::Set, "STREAM_STATE")->state, STATE_ALERT);
    EXPECT_FALSE(GPhotoCCDTest::liveViewRunning(device()));
}

TEST_F(LiveViewTest, DisconnectStopsTheLiveView) {
    begin({encodeJpeg(testPicture(64, 48, 3), 64, 48, 3)});
    stream(true);
    ASSERT_TRUE(zanttest::waitUntil([&] { return frames() >= 1; }));
    // A second start is refused while the first is running.
    EXPECT_FALSE(device().StartStreaming());  // one live view at a time
    EXPECT_TRUE(h->sawMessage("Live video is already streaming."));
    disconnect();
    EXPECT_FALSE(GPhotoCCDTest::liveViewRunning(device()));
    // No camera object is left once the disconnect returns.
    EXPECT_EQ(fg::counters().camerasAlive, 0);
}

// ---- focus ----

class FocusTest : public LiveViewTest {
protected:
    void SetUp() override {
        LiveViewTest::SetUp();
        begin({});
    }
    void direction(bool outward) {
        h->newSwitches(name(), "FOCUS_MOTION", {{outward ? "FOCUS_OUTWARD" : "FOCUS_INWARD", SWITCH_ON}});
    }
    void move(double ticks) {
        h->newNumbers(name(), "REL_FOCUS_POSITION", {{"FOCUS_RELATIVE_POSITION", ticks}});
    }
    // The drive positions the camera was sent, without the stops between them.
    std::vector<std::string> drives() {
        std::vector<std::string> out;
        for (const auto& a : cam->applied())
            if (a.first == "manualfocusdrive" && a.second != "None") out.push_back(a.second);
        return out;
    }
    // Dereferences unchecked, so it needs a REL_FOCUS_POSITION set to have been sent.
    IPState relState() { return h->last(Event::Kind::Set, "REL_FOCUS_POSITION")->state; }
};

TEST_F(FocusTest, TicksSplitIntoThreeStepSizes) {
    struct Case {
        uint32_t ticks;
        std::vector<int> steps;
    } cases[] = {{1000, {2, 1, 0}}, {100, {0, 2, 3}}, {466, {1, 0, 0}}, {6, {0, 0, 1}}};
    for (const auto& c : cases) {
        // The move stays BUSY while steps are pending. The split is read before any time passes.
        EXPECT_EQ(device().MoveRelFocuser(ZANT::FocuserInterface::FOCUS_OUT, c.ticks), STATE_BUSY);
        EXPECT_EQ(GPhotoCCDTest::focusSteps(device()), c.steps) << c.ticks;
    }
}

TEST_F(FocusTest, StepsRunEvery50msInTheChosenDirection) {
    struct Case {
        bool outward;
        std::vector<std::string> drives;
    } cases[] = {{true, {"Far 3", "Far 3", "Far 2"}}, {false, {"Near 3", "Near 3", "Near 2"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outward);
        direction(c.outward);
        const size_t before = cam->applied().size();
        move(1000);
        EXPECT_EQ(relState(), STATE_BUSY);
        // One step is sent per 50 ms tick, so three steps keep the move BUSY at 100 ms, and it is
        // OK at 150 ms.
        h->advance(100);
        EXPECT_EQ(relState(), STATE_BUSY);
        h->advance(50);
        EXPECT_EQ(relState(), STATE_OK);
        std::vector<std::string> sent = drives();
        // applied() accumulates over both cases, so only the last drives, as many as expected, are
        // compared.
        sent.erase(sent.begin(), sent.end() - std::min(sent.size(), c.drives.size()));
        EXPECT_EQ(sent, c.drives);
        EXPECT_GT(cam->applied().size(), before);
    }
}

TEST_F(FocusTest, ANewMoveReplacesThePendingOne) {
    direction(true);
    move(1000);
    h->advance(20);
    // At 20 ms no tick has fired yet. The new move replaces the old one entirely, so only its
    // single small step, "Far 1", is ever sent.
    move(6);  // one small step
    h->advance(50);
    EXPECT_EQ(drives(), std::vector<std::string>{"Far 1"});
    EXPECT_EQ(relState(), STATE_OK);
    h->advance(500);
    EXPECT_EQ(drives().size(), 1u);
}

TEST_F(FocusTest, TinyMovesEndWithoutACameraCall) {
    move(5);
    // The move ends OK on its first tick without sending any drive.
    h->advance(50);
    EXPECT_EQ(relState(), STATE_OK);
    EXPECT_TRUE(drives().empty());
}

TEST_F(FocusTest, ARefusedStepEndsTheMove) {
    direction(true);
    // With both calls refused, the move ends as ALERT with no drive applied.
    cam->failNext("gp_camera_set_config", GP_ERROR_IO, 2);  // the stop, then the step
    move(1000);
    h->advance(500);
    EXPECT_TRUE(h->sawMessage("Focusing failed: could not set config tree to manual focus: "));
    EXPECT_EQ(relState(), STATE_ALERT);
    EXPECT_TRUE(drives().empty());
}

TEST_F(FocusTest, SimulationRefusesMoves) {
    disconnect();
    simulate();
    ASSERT_TRUE(connect());
    const size_t before = cam->applied().size();
    // The focuser's properties are not defined in simulation; the focuser base still passes moves.
    EXPECT_EQ(device().MoveRelFocuser(ZANT::FocuserInterface::FOCUS_OUT, 1000), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Focusing needs a connected camera with a focus drive."));
    h->advance(500);
    // No setting reaches the camera even after time passes.
    EXPECT_EQ(cam->applied().size(), before);
}

}  // namespace
}  // namespace gphototest
