// High-speed readout, flush and hardware trigger of the camera object against the simulated
// camera, on virtual time: their checks, the bytes they send, the download without a transfer
// command, and the bounded flush wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CameraFixture.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;
using Codes = std::vector<std::uint8_t>;

namespace {

class HSRTest : public tyxtest::CameraFixture {
protected:
    // Start and size are set before binning. Only the binning puts are asserted, so a refused size
    // shows up later in the call being tested.
    void subFrame(long x, long y, long w, long h, short bx, short by) {
        cam.put_StartX(x);
        cam.put_StartY(y);
        cam.put_NumX(w);
        cam.put_NumY(h);
        ASSERT_EQ(cam.put_BinX(bx), 0u);
        ASSERT_EQ(cam.put_BinY(by), 0u);
    }
};

// With these feature flags, the high-speed readout and trigger operations are all refused with
// 0x80040400 before any request is sent.
TEST_F(HSRTest, WithoutTheFeatureNothingIsSent) {
    camera->features = {0, 1, 0, 1, 0};
    connect();
    std::vector<std::uint16_t> image(64 * 48);
    EXPECT_EQ(cam.HSRImage(0.1, image.data()), 0x80040400u);
    EXPECT_EQ(lastError(), "0x80040400: Not Supported On This Model");
    EXPECT_EQ(cam.put_HSRMode(true), 0x80040400u);
    EXPECT_EQ(cam.EnableTriggerMode(CCCDCamera::TriggerMode4, CCCDCamera::TriggerPolarity1), 0x80040400u);
    EXPECT_EQ(cam.CancelTriggerMode(), 0x80040400u);
    EXPECT_TRUE(camera->requests().empty());
}

// substr(12) skips the 12 characters of "0x" plus eight hex digits plus ": ". Asymmetric binning
// is refused only because asymBin is false. A width of 65 and a start of -1 share the column-size
// text, and none of the checks sends a request.
TEST_F(HSRTest, ChecksUseTheirOwnTexts) {
    camera->details.asymBin = false;
    connect();
    std::vector<std::uint16_t> image(64 * 48);
    struct Case {
        long x, w;
        short bx, by;
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, 10, 1, 2, 0x80040407, "Asymetric Binning Not Allowed"},
        {0, 65, 1, 1, 0x80040404, "Invalid Column Size"},
        {-1, 10, 1, 1, 0x80040404, "Invalid Column Size"},
    };
    for (const auto& c : cases) {
        subFrame(c.x, 0, c.w, 10, c.bx, c.by);
        EXPECT_EQ(cam.HSRImage(0.1, image.data()), c.code);
        EXPECT_EQ(lastError().substr(12), c.text);
    }
    EXPECT_TRUE(camera->requests().empty());
}

// Bytes 4 and 5 of the 0x5F request carry whole 10 ms units and then the rest in 0.1 ms units:
// 0.0123 s gives 1 and 23. For 0.29 s, the product with 100 falls just under 29 in doubles, so 28
// (0x1C) whole units and 100 (0x64) tenths are sent.
TEST_F(HSRTest, DurationSplitTruncatesTheWholeUnits) {
    connect();
    subFrame(0, 0, 8, 8, 1, 1);
    std::vector<std::uint16_t> image(64);
    struct Case {
        double seconds;
        Bytes wire;
    } cases[] = {{0.0, {0, 0, 0, 0}}, {0.0123, {0, 0, 1, 0x17}}, {0.29, {0, 0, 0x1C, 0x64}}};
    for (const auto& c : cases) {
        camera->clearRequests();
        ASSERT_EQ(cam.HSRImage(c.seconds, image.data()), 0u) << lastError();
        const Bytes sent = camera->requests().at(0).bytes;
        EXPECT_EQ(sent[0], 0x5F);
        EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 6), c.wire) << c.seconds;
    }
}

// Each pixel is expected at its simulated value plus 100, the difference between the zero level
// (1100) and the overscan level (1000). The data arrives with the readout answer, so no 0x45 is
// ever sent, and get_ImageArray returns the kept copy without any request.
TEST_F(HSRTest, TheImageComesWithTheAnswerAndIsKept) {
    camera->zeroLevel = 1100;
    camera->overscanLevel = 1000;
    connect();
    subFrame(4, 5, 20, 10, 1, 1);
    std::vector<std::uint16_t> image(200), again(200);
    ASSERT_EQ(cam.HSRImage(0.05, image.data()), 0u) << lastError();
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(image[static_cast<std::size_t>(j * 20 + i)], TyxCamera::pixel(4 + i, 5 + j) + 100);
    camera->clearRequests();
    ASSERT_EQ(cam.get_ImageArray(again.data()), 0u);
    EXPECT_EQ(again, image);
    EXPECT_TRUE(camera->requests().empty());
    const Codes codes = camera->codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x45), 0);

    // A failing 0x5E must not make put_HSRMode(true) fail.
    camera->statusFor[0x5E] = 3;
    EXPECT_EQ(cam.put_HSRMode(true), 0u);
}

// The trigger operations share command 0x71 and differ only in the byte after it: Mode4 sends
// 0x05, Rearm 0x01, terminate 0x02 and cancel 0x00.
TEST_F(HSRTest, TriggerCommands) {
    connect();
    struct Case {
        std::function<CCCDCamera::Result()> call;
        Bytes sent;
    } cases[] = {
        {[&] { return cam.EnableTriggerMode(CCCDCamera::TriggerMode4, CCCDCamera::TriggerPolarity1); }, {0x71, 1, 0x05}},
        {[&] { return cam.EnableTriggerMode(CCCDCamera::TriggerRearm, CCCDCamera::TriggerPolarity1); }, {0x71, 1, 0x01}},
        {[&] { return cam.TerminatePendingTrigger(); }, {0x71, 1, 0x02}},
        {[&] { return cam.CancelTriggerMode(); }, {0x71, 1, 0x00}},
    };
    for (const auto& c : cases) {
        camera->clearRequests();
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(camera->requests().at(0).bytes, c.sent);
    }
    // A mode the camera refuses gives 0x80040400 when enabling but 0x80040401 when cancelling. A
    // transport failure on enabling also gives 0x80040401.
    camera->refusedTriggerModes = {4, 0};
    EXPECT_EQ(cam.EnableTriggerMode(CCCDCamera::TriggerMode4, CCCDCamera::TriggerPolarity0), 0x80040400u);
    EXPECT_EQ(lastError(), "0x80040400: Not Supported On This Model");
    EXPECT_EQ(cam.CancelTriggerMode(), 0x80040401u);
    EXPECT_EQ(lastError(), "0x80040401: Cancel External Trigger Mode failed.");
    camera->refusedTriggerModes.clear();
    camera->statusFor[0x71] = 5;
    EXPECT_EQ(cam.EnableTriggerMode(CCCDCamera::TriggerMode6, CCCDCamera::TriggerPolarity0), 0x80040401u);
    EXPECT_EQ(lastError(), "0x80040401: Enable Trigger Mode failed.");
}

// With a timed-out trigger, the flush needs only one state query (0x42) after 0x59. Without
// HasStartExposureEx it starts with 0x43 and then queries every 100000 µs; a 2 s exposure keeps it
// waiting at least 2.1 s of virtual time, and the pending download is cleared.
TEST_F(HSRTest, FlushWaitsForIdleInPausedQueries) {
    connect();
    camera->triggerTimedOut = true;
    ASSERT_EQ(cam.Flush(), 0u);
    EXPECT_EQ(camera->codes(), (Codes{0x59, 0x42}));  // state 0 ends it
    camera->triggerTimedOut = false;

    cam.m_DeviceDetails.HasStartExposureEx = false;
    cam.m_ExposureSettings.Duration = 200;  // 2 s
    camera->clearRequests();
    const std::int64_t start = home.clock.steadyMicros();
    ASSERT_EQ(cam.Flush(), 0u);
    const auto requests = camera->requests();
    EXPECT_EQ(requests.front().code(), 0x43);
    ASSERT_GE(requests.size(), 20u);
    EXPECT_EQ(requests[2].atMicros - requests[1].atMicros, 100000);
    EXPECT_GE(home.clock.steadyMicros() - start, 2100000);
    EXPECT_FALSE(cam.m_DownloadPending);
}

// The flush returns in every case: status 4 on 0x59 gives 30004 (0x7534), and status 6 on the
// state query gives 70006 with no further query. An exposure that never ends makes it give up with
// 0x80040401 after 121 to 121.3 s of virtual time for a 1 s exposure, leaving m_LastCommandResult
// at 0.
TEST_F(HSRTest, FlushAlwaysReturns) {
    connect();
    camera->statusFor[0x59] = 4;
    EXPECT_EQ(cam.Flush(), 30004u);
    EXPECT_EQ(lastError(), "0x00007534: Error Flushing Camera");
    camera->statusFor.clear();
    double t = 0;
    cam.get_CCDTemperature(&t);  // clears the stored failure

    camera->stuckExposing = true;
    camera->statusFor[0x42] = 6;
    camera->clearRequests();
    EXPECT_EQ(cam.Flush(), 70006u);
    EXPECT_EQ(camera->codes(), (Codes{0x59, 0x42}));  // no further query
    camera->statusFor.clear();
    // After a failed query, two reads are needed: the first reports and clears the stored failure,
    // and the second succeeds.
    cam.get_CCDTemperature(&t);
    cam.get_CCDTemperature(&t);

    cam.m_ExposureSettings.Duration = 100;
    const std::int64_t start = home.clock.steadyMicros();
    EXPECT_EQ(cam.Flush(), 0x80040401u);
    EXPECT_EQ(lastError(), "0x80040401: Error Flushing Camera");
    EXPECT_GE(home.clock.steadyMicros() - start, 121000000);
    EXPECT_LT(home.clock.steadyMicros() - start, 121300000);
    EXPECT_EQ(cam.m_LastCommandResult, 0);
}

}  // namespace

namespace {

// Virtual time whose pauses also let the other thread run, so a busy machine cannot starve it.
struct YieldingClock : tyxtest::VirtualClock {
    // Each pause moves virtual time on and then sleeps 1 ms of real time.
    void sleepMicros(std::int64_t micros) override {
        advance(micros);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Two simulated cameras with different serials are driven from two threads while the first one
// flushes.
TEST(FlushLock, AnotherCameraTalksBetweenTheStateQueries) {
    tyxtest::TyxHome home;
    YieldingClock yielding;
    tyxtest::ScopedClock useYielding(yielding);
    auto a = ff::plug(std::make_shared<TyxCamera>(0xEB48, "Cam", "1111"));
    auto b = ff::plug(std::make_shared<TyxCamera>(0xEB49, "Cam", "2222"));
    a->details.serial = "1111";
    b->details.serial = "2222";
    CCCDCamera camA, camB;
    for (CCCDCamera* c : {&camA, &camB}) c->put_UseStructuredExceptions(false);
    camA.put_TYXSelectedDevice("1111");
    camB.put_TYXSelectedDevice("2222");
    camB.put_IsMainCamera(false);
    ASSERT_EQ(camA.put_Connected(true), 0u);
    ASSERT_EQ(camB.put_Connected(true), 0u);
    a->clearRequests();
    b->clearRequests();
    const int tripsBefore = TyxCamera::monitorTrips();

    // A stays exposing until B has read its temperature five times after A's first state query,
    // so those reads fall between A's queries.
    std::atomic<bool> queried{false};
    std::atomic<int> readsByB{0};
    // Only state queries are answered by the handler. It reports state 6 until B has done five
    // qualifying reads, then 7, which ends the flush.
    a->handler = [&](const tyxtest::Request& r) -> std::optional<Bytes> {
        if (r.code() != 0x42) return std::nullopt;
        queried = true;
        return Bytes{static_cast<std::uint8_t>(readsByB.load() >= 5 ? 7 : 6), 0, 0, 0};
    };
    std::atomic<bool> flushing{true};
    // A read counts only when it succeeded and started after A's first state query, so reads made
    // before the flush began waiting do not count.
    std::thread reader([&] {
        double t = 0;
        while (flushing.load()) {
            const bool after = queried.load();
            if (camB.get_CCDTemperature(&t) == 0 && after) ++readsByB;
        }
    });
    EXPECT_EQ(camA.Flush(), 0u);
    flushing = false;
    reader.join();

    // The flush finishing, an unchanged trip count, at least two state queries and five counted
    // reads together show that B's reads ran between A's queries.
    EXPECT_EQ(TyxCamera::monitorTrips(), tripsBefore);
    const auto codes = a->codes();
    EXPECT_GE(std::count(codes.begin(), codes.end(), 0x42), 2);
    EXPECT_GE(readsByB.load(), 5);
}

}  // namespace
