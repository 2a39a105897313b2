// Exposures of a camera session: the speed table, preset or bulb, the three release means, mirror
// lock-up, the worker's timing, abort and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "dsusbmodel.h"
#include "sessionfixture.h"
#include "zanttest/wait.h"

using gphototest::SessionTest;
namespace fg = zanttest::fakegphoto;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the worker's command word under the session lock, since the worker thread changes it;
// callers mask off WORKER_DONE to see which mode the exposure started in.
int word(gphoto_driver* session) {
    std::lock_guard<std::mutex> guard(session->lock);
    return session->command_word;
}

// Parses `choices` as a camera's speed setting would be parsed.
struct Parsed {
    // Durations in seconds, one per choice; -1 and -2 mark the non-timed choices seen below.
    std::vector<double> table;
    // Index of the bulb choice, left at -1 when the parser finds none.
    int bulb = -1;
    double shortest = 0, longest = 0;
    int presets = 0;
};

// Builds a bare shutterspeed widget and runs the parser on a fresh session. A text widget gets
// choice_count 0, which the test expects to yield the 56 fallback speeds.
Parsed parse(std::vector<const char*> choices, CameraWidgetType type = GP_WIDGET_RADIO) {
    gphoto_driver session;
    auto* widget = new gphoto_widget;
    widget->type = type;
    widget->name = "shutterspeed";
    widget->choice_count = type == GP_WIDGET_TEXT ? 0 : static_cast<int>(choices.size());
    // One extra element, value-initialised to null, so the list of texts ends with a null pointer.
    widget->choice_texts = new const char*[choices.size() + 1]();
    for (size_t i = 0; i < choices.size(); ++i) widget->choice_texts[i] = choices[i];
    // The returned table has speed_count entries and belongs to the caller; it is freed below.
    double* table = parse_exposure_choices(&session, widget);
    Parsed p;
    p.table.assign(table, table + session.speed_count);
    p.bulb = session.bulb_choice;
    p.shortest = session.shortest_exposure;
    p.longest = session.longest_exposure;
    gphoto_get_exposure_presets(&session, &p.presets);
    delete[] table;
    // The parser may point choice_texts at fallbackSpeeds, which this test does not own and must
    // not delete.
    if (widget->choice_texts != fallbackSpeeds) delete[] widget->choice_texts;
    delete widget;
    return p;
}

TEST(SpeedTable, ChoiceTextsBecomeDurations) {
    // "Bulb" gives -1 and index 0, "1/4000" gives 0.00025 and "30" gives 30, yet the longest
    // exposure reported is 3600 rather than 30.
    Parsed p = parse({"Bulb", "1/4000", "30"});
    EXPECT_EQ(p.table, (std::vector<double>{-1, 0.00025, 30}));
    EXPECT_EQ(p.bulb, 0);
    EXPECT_DOUBLE_EQ(p.shortest, 0.00025);
    EXPECT_EQ(p.longest, 3600);
    EXPECT_EQ(p.presets, 0);  // 1 to 4 choices give no presets

    // "65535/65535" counts as bulb (-1) and "Time" as -2; the listed 7200 becomes the longest, and
    // five choices yield five presets.
    p = parse({"1/3", "0.4", "65535/65535", "Time", "7200"});
    EXPECT_NEAR(p.table[0], 1.0 / 3, 1e-12);
    EXPECT_DOUBLE_EQ(p.table[1], 0.4);
    EXPECT_EQ(p.table[2], -1);
    EXPECT_EQ(p.table[3], -2);
    EXPECT_EQ(p.longest, 7200);
    EXPECT_EQ(p.presets, 5);

    // A text widget falls back to 56 speeds, running from 1/8000 s at index 0 to bulb (-1) at
    // index 55, all counted as presets.
    p = parse({}, GP_WIDGET_TEXT);
    ASSERT_EQ(p.table.size(), 56u);
    EXPECT_EQ(p.table[0], 1.0 / 8000);
    EXPECT_EQ(p.table[55], -1);
    EXPECT_EQ(p.presets, 56);
}

// A camera whose speed setting is text (so the fallback speeds serve) and which has no bulb
// setting: presets only, nearest speed.
std::shared_ptr<fg::CameraModel> textSpeedCamera(std::vector<std::string> radioSpeeds = {}) {
    // With no radio speeds the shutterspeed setting is text holding "1"; otherwise it is a radio
    // setting whose current value is the first choice. No other setting is given, so the camera
    // has no bulb setting.
    auto m = std::make_shared<fg::CameraModel>("Text Speed Camera", "usb:004,001");
    fg::Setting speed;
    speed.section = "capturesettings";
    speed.name = "shutterspeed";
    speed.label = "Shutter Speed";
    if (radioSpeeds.empty()) {
        speed.type = GP_WIDGET_TEXT;
        speed.text = "1";
    } else {
        speed.type = GP_WIDGET_RADIO;
        speed.choices = radioSpeeds;
        speed.text = radioSpeeds[0];
    }
    m->settings = {speed};
    return m;
}

TEST_F(SessionTest, PresetOrBulb) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);

    // Forced bulb (the value at open) with a release means: bulb even at a listed speed.
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    // Masking WORKER_DONE leaves the mode bit even if the worker has already finished.
    EXPECT_EQ(word(session) & ~WORKER_DONE, WORKER_BULB);
    // On this camera bulb is driven through eosremoterelease: "Press Full" at start, then "Release
    // Full" on abort.
    EXPECT_EQ(canon->find("eosremoterelease")->text, "Press Full");
    gphoto_abort_exposure(session);
    EXPECT_EQ(canon->find("eosremoterelease")->text, "Release Full");

    gphoto_force_bulb(session, false);
    // With bulb no longer forced, 2 s matches a listed speed, so it becomes a capture with
    // shutterspeed "2".
    ASSERT_EQ(gphoto_start_exposure(session, 2000000, 0), 0);
    EXPECT_EQ(word(session) & ~WORKER_DONE, WORKER_CAPTURE);
    EXPECT_EQ(canon->find("shutterspeed")->text, "2");
    gphoto_abort_exposure(session);
    gphoto_close(session);

    // An external release: 31 s is a bulb exposure, 30 s the preset "30".
    auto pty = std::make_unique<zanttest::PtyPair>();
    session = open("Canon DSLR", pty->slavePath().c_str());
    ASSERT_NE(session, nullptr);
    gphoto_force_bulb(session, false);
    // 31 s matches no listed speed, so even with bulb not forced it runs as a bulb exposure.
    ASSERT_EQ(gphoto_start_exposure(session, 31000000, 0), 0);
    EXPECT_EQ(word(session) & ~WORKER_DONE, WORKER_BULB);
    gphoto_abort_exposure(session);
    ASSERT_EQ(gphoto_start_exposure(session, 30000000, 0), 0);
    EXPECT_EQ(word(session) & ~WORKER_DONE, WORKER_CAPTURE);
    EXPECT_EQ(canon->find("shutterspeed")->text, "30");
    gphoto_abort_exposure(session);
    gphoto_close(session);
}

TEST_F(SessionTest, WithoutAnyReleaseTheNearestSpeedServes) {
    auto camera = fg::plug(textSpeedCamera());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    // Neither 2.2 s nor 2.25 s is a listed speed; both end up with the text "2".
    for (uint32_t us : {2200000u, 2250000u}) {
        ASSERT_EQ(gphoto_start_exposure(session, us, 0), 0);
        EXPECT_EQ(camera->find("shutterspeed")->text, "2");
        gphoto_abort_exposure(session);
    }
    gphoto_close(session);

    fg::reset();
    // Here the only choices are "bulb" and "Time", so a 2 s request has no timed speed and no
    // release means; the start fails with -1 and the worker is never given a command.
    fg::plug(textSpeedCamera({"bulb", "Time"}));
    session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(gphoto_start_exposure(session, 2000000, 0), -1);
    EXPECT_TRUE(logged("Failed to set non-bulb exposure time."));
    EXPECT_EQ(word(session), 0);
    gphoto_close(session);
}

TEST_F(SessionTest, SettingsAppliedAtStart) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    gphoto_set_iso(session, 3);
    gphoto_set_format(session, 0);
    // Two bulb exposures in a row, so the counts below show what is written on each start.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(gphoto_start_exposure(session, 5000000, 0), 0);
        gphoto_abort_exposure(session);
    }
    // Written at every start (the camera sees a change only the first time).
    EXPECT_EQ(countLogged("Setting radio/menu widget iso: 3 (400)"), 2);
    EXPECT_EQ(countLogged("Setting radio/menu widget imageformat: 0 (Large Fine JPEG)"), 2);
    int bulbChoiceWrites = 0;
    // Counts writes of "bulb" to shutterspeed: two bulb starts back to back give only one.
    for (const auto& [name, value] : canon->applied()) bulbChoiceWrites += name == "shutterspeed" && value == "bulb";
    EXPECT_EQ(bulbChoiceWrites, 1);  // once over bulb exposures

    gphoto_force_bulb(session, false);
    // The preset capture changes shutterspeed, so the next bulb start writes "bulb" again,
    // bringing the count to two.
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);  // a preset clears it
    gphoto_abort_exposure(session);
    gphoto_force_bulb(session, true);
    ASSERT_EQ(gphoto_start_exposure(session, 5000000, 0), 0);
    gphoto_abort_exposure(session);
    bulbChoiceWrites = 0;
    for (const auto& [name, value] : canon->applied()) bulbChoiceWrites += name == "shutterspeed" && value == "bulb";
    EXPECT_EQ(bulbChoiceWrites, 2);
    gphoto_close(session);

    // A text exposure setting gets the fallback text.
    fg::reset();
    auto text = fg::plug(textSpeedCamera());
    session = open();
    ASSERT_NE(session, nullptr);
    // 250000 µs is 0.25 s, which the text setting receives as "1/4".
    ASSERT_EQ(gphoto_start_exposure(session, 250000, 0), 0);
    EXPECT_EQ(text->find("shutterspeed")->text, "1/4");
    gphoto_abort_exposure(session);
    gphoto_close(session);
}

TEST_F(SessionTest, BulbBySetting) {
    // A camera with a bulb toggle: it is set to 1 at start and back to 0 on abort.
    auto nikon = fg::plug(fg::bulbToggleCamera());
    gphoto_driver* session = open("Nikon DSLR D750");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(gphoto_start_exposure(session, 100000, 0), 0);
    EXPECT_EQ(nikon->find("bulb")->toggle, 1);
    gphoto_abort_exposure(session);
    EXPECT_EQ(nikon->find("bulb")->toggle, 0);
    gphoto_close(session);

    fg::reset();
    auto canon = fg::plug(fg::canonEos600D());
    // In AV mode the start still returns 0; the only sign is the logged warning.
    canon->find("autoexposuremode")->text = "AV";
    session = open();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(gphoto_start_exposure(session, 100000, 0), 0);
    EXPECT_TRUE(logged("Camera auto exposure mode is not set to either BULB or MANUAL modes (AV). Please set "
                       "mode to BULB for long exposures."));
    gphoto_abort_exposure(session);
    gphoto_close(session);
}

// Each camera name gets a fresh pty and cleared capture. For the Nikon name the port sees three
// bytes before RTS is raised and three more before it is lowered; for the Canon name it sees no
// bytes around the two RTS changes.
TEST_F(SessionTest, SerialReleaseSendsTheNikonMessageAroundRts) {
    fg::plug(fg::bulbToggleCamera());
    for (const char* name : {"Nikon DSLR D750", "Canon DSLR EOS 600D"}) {
        SCOPED_TRACE(name);
        pty_ = std::make_unique<zanttest::PtyPair>();
        peerBytes_.clear();
        rts_.clear();
        gphoto_driver* session = open(name, pty_->slavePath().c_str());
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(gphoto_start_exposure(session, 100000, 0), 0);
        // Waits for the 0.1 s exposure to finish before checking the RTS changes.
        ASSERT_TRUE(zanttest::waitUntil([&] { return (word(session) & WORKER_DONE) != 0; }));
        ASSERT_EQ(rts().size(), 2u);
        // The worker has closed the serial port by the time it marks itself done.
        EXPECT_EQ(session->shutter_fd, -1);
        const auto changes = rts();
        const bool nikon = std::string(name).find("Nikon") != std::string::npos;
        EXPECT_TRUE(changes[0].raised);
        EXPECT_FALSE(changes[1].raised);
        EXPECT_EQ(changes[0].seenBefore, nikon ? std::string("\xFF\x01\x01", 3) : "");
        EXPECT_EQ(changes[1].seenBefore, nikon ? std::string("\xFF\x01\x01\xFF\x01\x00", 6) : "");
        gphoto_close(session);
    }
    // A port path that cannot be opened does not stop the session from opening; the failure shows
    // at start as -1.
    gphoto_driver* session = open("Canon DSLR", "/nonexistent/port");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(gphoto_start_exposure(session, 100000, 0), -1);
    EXPECT_TRUE(logged("Failed to open serial port: /nonexistent/port"));
    gphoto_close(session);
}

TEST_F(SessionTest, DsusbBulbOpensAndClosesTheAdapterAndTheBulbSetting) {
    auto adapter = zanttest::fakeusb::plug(std::make_shared<gphototest::DsusbModel>());
    auto canon = fg::plug(fg::canonEos600D());
    // Passing "DSUSB" as the port selects the USB adapter when one is plugged in.
    gphoto_driver* session = open("Canon DSLR", "DSUSB");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(gphoto_start_exposure(session, 100000, 0), 0);
    // The four adapter bytes arrive from the worker, so the test polls until all four are there.
    ASSERT_TRUE(zanttest::waitUntil([&] { return adapter->bytes().size() == 4; }));
    EXPECT_EQ(adapter->bytes(), (std::vector<uint8_t>{0x22, 0x23, 0x32, 0x30}));
    EXPECT_TRUE(zanttest::waitUntil([&] { return canon->find("eosremoterelease")->text == "Release Full"; }));
    // A mirror lock value of 2 is refused with the adapter, and the start returns -1.
    EXPECT_EQ(gphoto_start_exposure(session, 100000, 2), -1);
    EXPECT_TRUE(logged("Using mirror lock with DSUSB is unsupported!"));
    gphoto_close(session);

    // "DSUSB" without the adapter is tried as a port path.
    zanttest::fakeusb::unplug(*adapter);
    // With the adapter unplugged, "DSUSB" is tried as a serial port path instead.
    session = open("Canon DSLR", "DSUSB");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(gphoto_start_exposure(session, 100000, 0), -1);
    EXPECT_TRUE(logged("Failed to open serial port: DSUSB"));
    gphoto_close(session);
}

TEST_F(SessionTest, MirrorLock) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    // Counts the settings applied before the start, so only writes made by this exposure are
    // checked.
    const size_t before = canon->applied().size();
    ASSERT_EQ(gphoto_start_exposure(session, 100000, 2), 0);
    const auto applied = canon->applied();
    ASSERT_GE(applied.size(), before + 2);
    std::vector<std::string> releases;
    for (size_t i = before; i < applied.size(); ++i)
        if (applied[i].first == "eosremoterelease") releases.push_back(applied[i].second);
    ASSERT_GE(releases.size(), 3u);
    EXPECT_EQ(releases[0], "Press Full");    // 2
    EXPECT_EQ(releases[1], "Release Full");  // 4
    // A mirror lock value of 2 shows up as a single 2000 ms sleep.
    EXPECT_EQ(sleeps(), (std::vector<int>{2000}));
    gphoto_abort_exposure(session);
    gphoto_close(session);

    fg::reset();
    fg::plug(fg::captureTargetCamera());
    pty_ = std::make_unique<zanttest::PtyPair>();
    session = open("Sony DSLR", pty_->slavePath().c_str());
    ASSERT_NE(session, nullptr);
    // Drops sleeps recorded during open so only the mirror lock's own are compared.
    sleeps_.clear();
    EXPECT_EQ(gphoto_mirrorlock(session, 1000), 0);
    // With a serial port, a 1000 ms mirror lock sleeps 150 ms and then 1000 ms, raising and
    // lowering RTS once and closing the port.
    EXPECT_EQ(sleeps(), (std::vector<int>{150, 1000}));
    ASSERT_EQ(rts().size(), 2u);
    EXPECT_EQ(session->shutter_fd, -1);
    gphoto_close(session);

    // Without a port this camera has no mirror lock, so the call returns -1.
    session = open("Sony DSLR");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(gphoto_mirrorlock(session, 1000), -1);
    EXPECT_TRUE(logged("Mirror lock feature is not yet implemented for this camera model."));
    gphoto_close(session);
}

TEST_F(SessionTest, WorkerWakesAtItsPeriodThenAtTheEndTime) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    {
        std::lock_guard<std::mutex> guard(session->lock);
        // Set under the lock before the start so the worker uses a 50 ms period for this exposure.
        session->worker_period = std::chrono::milliseconds(50);
    }
    ASSERT_EQ(gphoto_start_exposure(session, 120000, 0), 0);
    // The end time is fixed by the start, so it can be read before the worker runs.
    const auto end = session->bulb_end_time;
    ASSERT_TRUE(zanttest::waitUntil([&] {
        std::lock_guard<std::mutex> guard(session->lock);
        return (session->command_word & WORKER_DONE) != 0;
    }));
    // The worker must not report done before the planned end time.
    EXPECT_GE(Clock::now(), end);
    // About 120, 70 and 20 ms, then at the end; a loaded machine may merge two passes.
    EXPECT_GE(countLogged("Time left: "), 3);
    EXPECT_LE(countLogged("Time left: "), 4);
    gphoto_close(session);
}

TEST_F(SessionTest, RealBulbClosesOnTimeNeverEarly) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    {
        // A period far past the end: a worker that slept through to its next period would close
        // the shutter 14 s late.
        std::lock_guard<std::mutex> guard(session->lock);
        // The period is set under the lock before the start.
        session->worker_period = std::chrono::milliseconds(20000);
    }
    // A 6 s bulb exposure; the wait below allows up to 13 s, polling every 1 ms.
    ASSERT_EQ(gphoto_start_exposure(session, 6000000, 0), 0);
    const auto end = session->bulb_end_time;
    ASSERT_TRUE(zanttest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(session->lock);
            return (session->command_word & WORKER_DONE) != 0;
        },
        std::chrono::milliseconds(13000), std::chrono::milliseconds(1)));
    // How far past the planned end the worker marked itself done; it must not be negative.
    const auto late = Clock::now() - end;
    EXPECT_GE(late, Clock::duration::zero());
    // Within 20 ms on an idle machine; at most half the 14 s of a missed end.
    EXPECT_LT(late, std::chrono::milliseconds(7000));
    EXPECT_EQ(countLogged("Time left: "), 2);  // at the start and at the end
    gphoto_close(session);
}

TEST_F(SessionTest, AbortWaitsForARunningCapture) {
    auto canon = fg::plug(fg::canonEos600D());
    // Each capture call stays running for 200 ms, so the abort below lands while it is still in
    // progress.
    canon->captureHold = std::chrono::milliseconds(200);
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    gphoto_force_bulb(session, false);
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    // Waits until the capture has started, so abort meets a capture that is running.
    ASSERT_TRUE(zanttest::waitUntil([&] { return canon->startedCount("gp_camera_capture") == 1; }));
    EXPECT_EQ(gphoto_abort_exposure(session), 0);
    const auto calls = canon->calls();
    const auto capture = std::find_if(calls.begin(), calls.end(),
                                      [](const fg::Call& c) { return c.function == "gp_camera_capture"; });
    ASSERT_NE(capture, calls.end());
    // Abort returned only after the capture call's recorded end.
    EXPECT_GE(Clock::now(), capture->end);
    gphoto_close(session);
}

// Opens a Nikon and a Canon session in both orders. Each open follows its own gphoto_set_debug
// call, and only the Nikon port should receive its bytes, so neither session may take the other's
// name.
TEST_F(SessionTest, TwoSessionsKeepTheirOwnNames) {
    fg::plug(fg::bulbToggleCamera());
    fg::plug(fg::canonEos600D());
    for (bool nikonFirst : {true, false}) {
        SCOPED_TRACE(nikonFirst);
        auto nikonPort = std::make_unique<zanttest::PtyPair>();
        auto canonPort = std::make_unique<zanttest::PtyPair>();
        gphoto_driver* nikon = nullptr;
        gphoto_driver* canon = nullptr;
        auto openNikon = [&] {
            gphoto_set_debug("Nikon DSLR D750");
            nikon = gphoto_open(nullptr, context_, "Nikon DSC D750", "usb:001,007", nikonPort->slavePath().c_str());
        };
        auto openCanon = [&] {
            gphoto_set_debug("Canon DSLR EOS 600D");
            canon = gphoto_open(nullptr, context_, "Canon EOS 600D", "usb:001,005", canonPort->slavePath().c_str());
        };
        if (nikonFirst) {
            openNikon();
            openCanon();
        } else {
            openCanon();
            openNikon();
        }
        ASSERT_NE(nikon, nullptr);
        ASSERT_NE(canon, nullptr);
        ASSERT_EQ(gphoto_start_exposure(nikon, 50000, 0), 0);
        ASSERT_EQ(gphoto_start_exposure(canon, 50000, 0), 0);
        gphoto_abort_exposure(nikon);
        gphoto_abort_exposure(canon);
        // Reads at most 16 bytes, waiting up to 200 ms; the Canon port must stay silent over the
        // same window.
        EXPECT_EQ(nikonPort->readMaster(16, std::chrono::milliseconds(200)), std::string("\xFF\x01\x01\xFF\x01\x00", 6));
        EXPECT_EQ(canonPort->readMaster(16, std::chrono::milliseconds(200)), "");
        gphoto_close(nikon);
        gphoto_close(canon);
    }
}

// Closing 60 s into a bulb exposure must still finish the release. With DSUSB both command pairs
// reach the adapter and the camera gets "Release Full"; with the Nikon serial port, RTS is lowered
// again after all six bytes.
TEST_F(SessionTest, CloseDuringABulbClosesTheShutter) {
    auto adapter = zanttest::fakeusb::plug(std::make_shared<gphototest::DsusbModel>());
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open("Canon DSLR", "DSUSB");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(gphoto_start_exposure(session, 60000000, 0), 0);
    EXPECT_EQ(gphoto_close(session), 0);
    EXPECT_EQ(adapter->bytes(), (std::vector<uint8_t>{0x22, 0x23, 0x32, 0x30}));
    EXPECT_EQ(canon->find("eosremoterelease")->text, "Release Full");

    pty_ = std::make_unique<zanttest::PtyPair>();
    session = open("Nikon DSLR", pty_->slavePath().c_str());
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(gphoto_start_exposure(session, 60000000, 0), 0);
    EXPECT_EQ(gphoto_close(session), 0);
    const auto changes = rts();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[1].raised);
    EXPECT_EQ(changes[1].seenBefore, std::string("\xFF\x01\x01\xFF\x01\x00", 6));
}

}  // namespace
