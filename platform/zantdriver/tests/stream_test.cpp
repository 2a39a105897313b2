// ZANT::StreamManager: stream info, frames as BLOBs while on, and start and stop through the
// device.
#include <gtest/gtest.h>

#include <vector>

#include "testcamera.h"
#include "testdevice.h"
#include "zant/harness.h"
#include "zanttest/tempdir.h"

namespace {

using zant::Event;
// Device name that every harness request in this file is addressed to; it matches what
// TestCamera::getDefaultName returns.
constexpr const char* CAM = "Test Camera";

TEST(Stream, FramesGoOutWhileOnOnly) {
    zanttest::ScopedHome home;
    zant::Harness h;
    zanttest::TestCamera cam;
    // The streaming capability is set before getProperties and CONNECT, and the STREAM_STATE
    // requests below rely on it.
    zanttest::current = &cam;
    cam.SetCCDCapability(ZANT::CCD::CCD_HAS_STREAMING);
    h.getProperties();
    h.newSwitches(CAM, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ZANT::StreamManager& s = *cam.Streamer;
    // 2088960 bytes is exactly one frame at the size set below: 1024 × 680 pixels × 3 bytes for
    // 8-bit RGB.
    std::vector<uint8_t> frame(2088960);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i % 253);

    // Before STREAM_ON, newFrame returns false and sends nothing, whatever the length.
    EXPECT_FALSE(s.newFrame(frame.data(), 10));  // off: dropped
    h.newSwitches(CAM, "STREAM_STATE", {{"STREAM_ON", SWITCH_ON}});
    EXPECT_EQ(cam.callsSoFar().back(), "StartStreaming");
    EXPECT_TRUE(s.isStreaming());
    // Events are cleared so that only the sends below are counted. Two STREAM_INFO sets are
    // expected, the repeated setSize adds none, and info[1] carries the final width, height,
    // format and bits.
    h.clear();
    s.setPixelFormat(ZANT::StreamManager::PIXEL_RGB, 8);
    s.setSize(1024, 680);
    s.setSize(1024, 680);  // unchanged: not sent again
    ASSERT_TRUE(s.newFrame(frame.data(), static_cast<uint32_t>(frame.size())));
    auto info = h.find(Event::Kind::Set, "STREAM_INFO");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[1].element("WIDTH")->number, 1024);
    EXPECT_EQ(info[1].element("HEIGHT")->number, 680);
    EXPECT_EQ(info[1].element("PIXEL_FORMAT")->number, 100);
    EXPECT_EQ(info[1].element("BITS")->number, 8);
    // There must be exactly one STREAM_FRAME, with a single BLOB tagged ".stream" that is byte for
    // byte equal to the input.
    auto frames = h.find(Event::Kind::Set, "STREAM_FRAME");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].elements[0].format, ".stream");
    EXPECT_EQ(frames[0].elements[0].blob, std::vector<unsigned char>(frame.begin(), frame.end()));
    // A size change made while streaming is still published as a new STREAM_INFO.
    s.setSize(16960, 1);
    EXPECT_EQ(h.last(Event::Kind::Set, "STREAM_INFO")->element("WIDTH")->number, 16960);

    // A device that cannot stop keeps streaming, and says so.
    cam.streamResult = false;
    h.newSwitches(CAM, "STREAM_STATE", {{"STREAM_OFF", SWITCH_ON}});
    auto state = h.last(Event::Kind::Set, "STREAM_STATE");
    EXPECT_EQ(state->state, STATE_ALERT);
    EXPECT_EQ(state->element("STREAM_ON")->value, "On");
    EXPECT_TRUE(s.isStreaming());
    cam.streamResult = true;
    h.newSwitches(CAM, "STREAM_STATE", {{"STREAM_OFF", SWITCH_ON}});
    EXPECT_FALSE(s.isStreaming());
    // After the clear, a frame sent once the stop succeeded is refused and produces no
    // STREAM_FRAME event.
    h.clear();
    EXPECT_FALSE(s.newFrame(frame.data(), 10));
    EXPECT_TRUE(h.find(Event::Kind::Set, "STREAM_FRAME").empty());

    // A device that cannot start: alert, the switch back off, frames still dropped.
    cam.streamResult = false;
    h.newSwitches(CAM, "STREAM_STATE", {{"STREAM_ON", SWITCH_ON}});
    state = h.last(Event::Kind::Set, "STREAM_STATE");
    EXPECT_EQ(state->state, STATE_ALERT);
    EXPECT_EQ(state->element("STREAM_OFF")->value, "On");
    EXPECT_FALSE(s.newFrame(frame.data(), 10));

    // A positive exposure is stored. Zero is refused, so the target stays 0.25 and the property
    // reports alert.
    h.newNumbers(CAM, "STREAM_EXPOSURE", {{"STREAM_EXPOSURE_VALUE", 0.25}});
    EXPECT_EQ(s.getTargetExposure(), 0.25);
    h.newNumbers(CAM, "STREAM_EXPOSURE", {{"STREAM_EXPOSURE_VALUE", 0}});
    EXPECT_EQ(s.getTargetExposure(), 0.25);
    EXPECT_EQ(h.last(Event::Kind::Set, "STREAM_EXPOSURE")->state, STATE_ALERT);
}

}  // namespace
