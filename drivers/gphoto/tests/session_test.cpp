// The camera session against camera models on the libgphoto2 fake: opening, settings by name,
// setting writes, and the walk over every setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "dsusbmodel.h"
#include "sessionfixture.h"

using gphototest::SessionTest;
namespace fg = zanttest::fakegphoto;

namespace {

// A bare fake camera on a fixed port, holding just the given settings.
std::shared_ptr<fg::CameraModel> cameraWith(std::vector<fg::Setting> settings) {
    auto m = std::make_shared<fg::CameraModel>("Test Camera", "usb:003,001");
    m->settings = std::move(settings);
    return m;
}

// A radio setting under capturesettings whose current choice is current. The label defaults to the
// name plus " label", so tests that look settings up by label pass their own.
fg::Setting radioSetting(const std::string& name, std::vector<std::string> choices, const std::string& current,
                         const std::string& label = "") {
    fg::Setting s;
    s.section = "capturesettings";
    s.name = name;
    s.label = label.empty() ? name + " label" : label;
    s.type = GP_WIDGET_RADIO;
    s.choices = std::move(choices);
    s.text = current;
    return s;
}

// A read-only text setting under status.
fg::Setting textSetting(const std::string& name, const std::string& value) {
    fg::Setting s;
    s.section = "status";
    s.name = name;
    s.label = name + " label";
    s.text = value;
    s.readOnly = true;
    return s;
}

// Two opens with an explicit model and port. The counters show the abilities and port lists loaded
// once for both opens, with no camera init counted and no init line logged. The other plugged
// camera is never asked for its configuration.
TEST_F(SessionTest, OpenByModelAndPortLoadsEachListOnce) {
    auto canon = fg::plug(fg::canonEos600D());
    auto nikon = fg::plug(fg::bulbToggleCamera());
    for (int i = 0; i < 2; ++i) {
        gphoto_set_debug("Nikon DSLR D750");
        gphoto_driver* session = gphoto_open(nullptr, context_, "Nikon DSC D750", "usb:001,007", nullptr);
        ASSERT_NE(session, nullptr);
        EXPECT_STREQ(gphoto_get_model(session), "D750");
        EXPECT_EQ(gphoto_close(session), 0);
    }
    EXPECT_EQ(fg::counters().abilitiesLoads, 1);
    EXPECT_EQ(fg::counters().portLoads, 1);
    EXPECT_EQ(fg::counters().inits, 0);
    EXPECT_EQ(canon->callCount("gp_camera_get_config"), 0);
    EXPECT_FALSE(logged("Camera init. Takes about 10 seconds."));
}

// A missing model, a missing port, or both make open autodetect. That path initialises the camera
// and logs the init line every time: three opens, three inits.
TEST_F(SessionTest, OpenWithoutModelOrPortAutodetects) {
    fg::plug(fg::canonEos600D());
    for (auto [model, port] : {std::pair<const char*, const char*>{nullptr, nullptr}, {"Canon EOS 600D", nullptr},
                               {nullptr, "usb:001,005"}}) {
        gphoto_driver* session = gphoto_open(nullptr, context_, model, port, nullptr);
        ASSERT_NE(session, nullptr);
        gphoto_close(session);
    }
    EXPECT_EQ(fg::counters().inits, 3);
    EXPECT_EQ(countLogged("Camera init. Takes about 10 seconds."), 3);
}

// Each case fails one step of open by injection, except the unknown port, which fails on its own.
// Open must return null, log that step's line, and leave no camera alive.
TEST_F(SessionTest, EachFailingOpenStepGivesItsLineAndNoCamera) {
    struct Case {
        const char* function;
        int result;
        const char* model;
        const char* port;
        const char* line;
    } cases[] = {
        {"gp_abilities_list_load", GP_ERROR_IO, "Canon EOS 600D", "usb:001,005", "gp_abilities_list_load failed (-7)"},
        {"gp_abilities_list_lookup_model", GP_ERROR_MODEL_NOT_FOUND, "Canon EOS 600D", "usb:001,005",
         "gp_abilities_list_lookup_model failed (-105)"},
        {"gp_port_info_list_load", GP_ERROR_IO, "Canon EOS 600D", "usb:001,005", "gp_port_info_list_load (-7)"},
        {nullptr, 0, "Canon EOS 600D", "usb:009,009",
         "The port you specified ('usb:009,009') can not be found. Please specify one of the ports found by "
         "'gphoto2 --list-ports' and make sure the spelling is correct (i.e. with prefix 'serial:' or 'usb:')."},
        {"gp_camera_init", GP_ERROR_IO, nullptr, nullptr, "Camera open error (-7)"},
        {"gp_camera_get_config", GP_ERROR_IO, nullptr, nullptr, "Camera_get_config failed (-7)"},
    };
    auto canon = fg::plug(fg::canonEos600D());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.function != nullptr) {
            // The configuration read is failed on the camera model; every other step is failed in
            // the fake library.
            if (std::string(c.function) == "gp_camera_get_config") canon->failNext(c.function, c.result);
            else fg::failNextCall(c.function, c.result);
        }
        EXPECT_EQ(gphoto_open(nullptr, context_, c.model, c.port, nullptr), nullptr);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(fg::counters().camerasAlive, 0);
    }
}

// Open applies capture=1 before anything else, binds the exposure, bulb, ISO and format settings
// by name, and starts the bulb-stop worker. The temperature reads -273 before any exposure.
TEST_F(SessionTest, OpenFindsTheSettingsStartsTheWorkerAndCloseEndsIt) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(logged("GPhoto initialized."));
    EXPECT_TRUE(logged("Blub-stop thread enabled."));
    EXPECT_EQ(canon->applied().front(), (fg::Applied{"capture", "1"}));
    EXPECT_STREQ(session->exposure_widget->name, "shutterspeed");
    EXPECT_STREQ(session->bulb_widget->name, "eosremoterelease");
    EXPECT_STREQ(session->iso_widget->name, "iso");
    EXPECT_STREQ(session->format_widget->name, "imageformat");
    EXPECT_STREQ(gphoto_get_manufacturer(session), "Canon Inc.");
    EXPECT_TRUE(gphoto_supports_temperature(session));
    EXPECT_FLOAT_EQ(gphoto_get_last_sensor_temperature(session), -273);
    int target = -1;
    // Capture target 0 is the one logged as internal RAM.
    EXPECT_EQ(gphoto_get_capture_target(session, &target), 0);
    EXPECT_EQ(target, 0);
    EXPECT_TRUE(logged("Capture target is INTERNAL RAM."));
    EXPECT_TRUE(logged("Current Auto Exposure Mode: Manual"));

    // Close counts one camera exit, and closing null also returns 0.
    EXPECT_EQ(gphoto_close(session), 0);
    EXPECT_EQ(fg::counters().exits, 1);
    EXPECT_EQ(gphoto_close(nullptr), 0);
}

// Names are tried by preference: shutterspeed2 beats shutterspeed, which beats eos-shutterspeed.
TEST_F(SessionTest, ExposureSettingIsLookedUpInOrder) {
    const std::vector<std::string> speeds{"1/100", "1", "bulb"};
    struct Case {
        std::vector<std::string> names;
        const char* chosen;
    } cases[] = {{{"eos-shutterspeed", "shutterspeed", "shutterspeed2"}, "shutterspeed2"},
                 {{"eos-shutterspeed", "shutterspeed"}, "shutterspeed"},
                 {{"eos-shutterspeed"}, "eos-shutterspeed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // fg::reset clears the previous case's camera, so only this case's camera is plugged.
        fg::reset();
        std::vector<fg::Setting> settings;
        for (const auto& n : c.names) settings.push_back(radioSetting(n, speeds, "1"));
        fg::plug(cameraWith(settings));
        gphoto_driver* session = open();
        ASSERT_NE(session, nullptr);
        EXPECT_STREQ(session->exposure_widget->name, c.chosen);
        gphoto_close(session);
    }
}

// A camera whose only candidate is capturetarget uses it for exposure. Its two choices become
// speed entries 1.0 and -1.0, the second also being bulb_choice, and no presets are offered.
TEST_F(SessionTest, CaptureTargetAloneServesAsTheExposureSetting) {
    fg::plug(fg::captureTargetCamera());
    gphoto_driver* session = open("Sony DSLR");
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->exposure_widget->name, "capturetarget");
    ASSERT_EQ(session->speed_count, 2);
    EXPECT_EQ(session->speed_table[0], 1.0);
    EXPECT_EQ(session->speed_table[1], -1.0);
    EXPECT_EQ(session->bulb_choice, 1);
    int count = -1;
    EXPECT_EQ(gphoto_get_exposure_presets(session, &count), nullptr);
    // No manufacturer setting: the model text stands in, and it names no Canon.
    EXPECT_STREQ(gphoto_get_manufacturer(session), "ILCE-7");
    EXPECT_FALSE(gphoto_supports_temperature(session));
    gphoto_close(session);
}

// Without an exposure setting, open still succeeds but warns. Exposing then fails, there is no
// manufacturer text, and the capture-target query answers GP_ERROR_NOT_SUPPORTED without writing
// its output.
TEST_F(SessionTest, CameraWithoutExposureSettingWarnsAndCannotExpose) {
    fg::plug(fg::plainCamera());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(logged("Warning: Didn't find an exposure widget! Are you sure the camera is set to Bulb mode?"));
    EXPECT_EQ(gphoto_start_exposure(session, 1000000, 0), -1);
    EXPECT_TRUE(logged("No exposure widget found. Can not expose!"));
    EXPECT_EQ(gphoto_get_manufacturer(session), nullptr);
    EXPECT_FALSE(gphoto_supports_temperature(session));
    int target = 7;
    EXPECT_EQ(gphoto_get_capture_target(session, &target), GP_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(target, 7);
    gphoto_close(session);
}

// The model text alone names the maker, which turns temperature support on. find_widget matches on
// the label, so d01c is found as "ISO Speed", with choice index 1 for "200".
TEST_F(SessionTest, ModelTextNamingCanonMeansTemperatureAndLabelsFindSettings) {
    fg::plug(cameraWith({textSetting("model", "Canon EOS 5D"),
                         radioSetting("d01c", {"100", "200", "400"}, "200", "ISO Speed")}));
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(gphoto_supports_temperature(session));
    gphoto_widget* iso = find_widget(session, "ISO Speed");
    ASSERT_NE(iso, nullptr);
    EXPECT_STREQ(iso->name, "d01c");
    EXPECT_EQ(iso->choice_index, 1);
    // The returned record and its choice-text array belong to the caller, hence the two deletes.
    delete[] iso->choice_texts;
    delete iso;
    gphoto_close(session);
}

// Numbers on choice settings are truncated to an index, so 2.9 picks choice 2: "200" for ISO and
// "2" applied to the viewfinder. Text on a choice setting returns 1, and a null widget returns
// GP_ERROR_NOT_SUPPORTED; neither reaches the camera.
TEST_F(SessionTest, SettingWrites) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(gphoto_set_widget_num(session, session->iso_widget, 2.9f), GP_OK);
    EXPECT_EQ(gphoto_set_widget_num(session, session->viewfinder_widget, 2.9f), GP_OK);
    EXPECT_EQ(canon->applied().back(), (fg::Applied{"viewfinder", "2"}));
    EXPECT_EQ(canon->find("iso")->text, "200");
    const size_t before = canon->applied().size();
    EXPECT_EQ(gphoto_set_widget_text(session, session->iso_widget, "800"), 1);
    EXPECT_EQ(gphoto_set_widget_num(session, nullptr, 1), GP_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(canon->applied().size(), before);

    // Five busy answers in a row each cost a 500 ms pause, and then the busy code is returned. An
    // I/O error is not retried, adds no pause and is logged.
    canon->failNext("gp_camera_set_config", GP_ERROR_CAMERA_BUSY, 5);
    EXPECT_EQ(gphoto_set_widget_num(session, session->iso_widget, 1), GP_ERROR_CAMERA_BUSY);
    EXPECT_EQ(sleeps(), (std::vector<int>{500, 500, 500, 500, 500}));
    canon->failNext("gp_camera_set_config", GP_ERROR_IO);
    EXPECT_EQ(gphoto_set_widget_num(session, session->iso_widget, 1), GP_ERROR_IO);
    EXPECT_EQ(sleeps().size(), 5u);
    EXPECT_TRUE(logged("Failed to set new configuration value (GP result: -7)"));
    gphoto_close(session);
}

// With real sleeps, the five retries take at least 5 x 500 = 2500 ms; the 4000 ms ceiling leaves
// room for scheduling.
TEST_F(SessionTest, BusyRetriesReallyPauseHalfASecond) {
    realSleeps_ = true;
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    canon->failNext("gp_camera_set_config", GP_ERROR_CAMERA_BUSY, 5);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gphoto_set_widget_num(session, session->iso_widget, 1), GP_ERROR_CAMERA_BUSY);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    gphoto_close(session);
}

// The walk leaves out the settings the session already holds and records each setting's section
// and read-only flag.
TEST_F(SessionTest, WalkSkipsTheSessionsOwnSettingsAndRecordsParentAndReadOnly) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    gphoto_widget_list* list = gphoto_find_all_widgets(session);
    std::vector<std::string> names;
    gphoto_widget* manufacturer = nullptr;
    for (gphoto_widget_list* node = list; node != nullptr; node = node->next) {
        names.push_back(node->widget->name);
        if (names.back() == "manufacturer") manufacturer = node->widget;
    }
    for (const char* skipped : {"iso", "imageformat", "shutterspeed", "eosremoterelease"})
        EXPECT_EQ(std::count(names.begin(), names.end(), skipped), 0) << skipped;
    ASSERT_NE(manufacturer, nullptr);
    EXPECT_STREQ(manufacturer->parent, "status");
    EXPECT_EQ(manufacturer->read_only, 1);

    // A record whose re-read fails gives null and the iterator still moves on.
    gphoto_widget_list* iter = list;
    // Turning the first record into a radio node with one null choice text makes its re-read fail.
    // get_widget_info then returns null but still advances the iterator, so the next call reads
    // the second record.
    list->widget->type = GP_WIDGET_RADIO;  // a text node read as a choice node fails
    list->widget->choice_count = 1;
    list->widget->choice_texts = new const char*[2]();
    EXPECT_EQ(gphoto_get_widget_info(session, &iter), nullptr);
    EXPECT_EQ(iter, list->next);
    EXPECT_NE(gphoto_get_widget_info(session, &iter), nullptr);
    gphoto_close(session);
}

// With the DSUSB shutter port and no adapter plugged, open still succeeds but warns, holds no
// release handle, and keeps the port text. With the fake adapter plugged, the handle is set.
TEST_F(SessionTest, DsusbReleaseTextFindsTheAdapterOrWarns) {
    fg::plug(fg::canonEos600D());
    gphoto_driver* session = open("Canon DSLR", "DSUSB");
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(logged("Failed to detect DSUSB!"));
    EXPECT_EQ(session->usb_release, nullptr);
    EXPECT_STREQ(session->shutter_port, "DSUSB");
    gphoto_close(session);

    auto adapter = zanttest::fakeusb::plug(std::make_shared<gphototest::DsusbModel>());
    session = open("Canon DSLR", "DSUSB");
    ASSERT_NE(session, nullptr);
    EXPECT_NE(session->usb_release, nullptr);
    EXPECT_TRUE(logged("Connected to DSUSB"));
    gphoto_close(session);
}

// captureHold keeps the fake's capture busy for 100 ms while two threads write settings forty
// times between them. With bulb not forced, the request uses a preset, so the worker makes exactly
// one capture call, and the abort ends the exposure before close.
TEST_F(SessionTest, TwoThreadsWritingSettingsWhileTheWorkerCapturesNeverOverlapCameraCalls) {
    auto canon = fg::plug(fg::canonEos600D());
    canon->captureHold = std::chrono::milliseconds(100);
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    gphoto_force_bulb(session, false);
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);  // "1" is a preset: the worker captures
    std::thread a([&] {
        for (int i = 0; i < 20; ++i) gphoto_set_widget_num(session, session->iso_widget, i % 5);
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i) gphoto_set_widget_num(session, session->viewfinder_widget, i % 2);
    });
    a.join();
    b.join();
    gphoto_abort_exposure(session);
    EXPECT_EQ(canon->callCount("gp_camera_capture"), 1);
    gphoto_close(session);
}

}  // namespace
