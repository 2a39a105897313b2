// The libgphoto2 fake against the real library's data calls: every replaced call reaches the
// plugged model, widget trees and changed flags behave as the real library's do.
#include "zanttest/fake_libgphoto2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace fg = zanttest::fakegphoto;

namespace {

// reset in SetUp keeps models, handles, queues and counters from leaking between tests; TearDown
// fails any test that leaves overlap violations, so a test that provokes them clears them itself.
class FakeGphotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        fg::reset();
        context_ = gp_context_new();
    }
    void TearDown() override {
        gp_context_unref(context_);
        EXPECT_EQ(fg::violations(), 0);
    }

    // Init binds the first plugged model, so tests using this plug the camera they want first.
    Camera* openCamera() {
        Camera* camera = nullptr;
        EXPECT_EQ(gp_camera_new(&camera), GP_OK);
        EXPECT_EQ(gp_camera_init(camera, context_), GP_OK);
        return camera;
    }

    GPContext* context_ = nullptr;
};

// Returns "<missing>" when no widget has that name; only meaningful for widgets with text values.
std::string valueText(CameraWidget* root, const char* name) {
    CameraWidget* w = nullptr;
    if (gp_widget_get_child_by_name(root, name, &w) != GP_OK) return "<missing>";
    const char* v = nullptr;
    gp_widget_get_value(w, &v);
    return v ? v : "";
}

TEST_F(FakeGphotoTest, AutodetectListsModelsAndInitBindsTheFirst) {
    auto canon = fg::plug(fg::canonEos600D());
    auto nikon = fg::plug(fg::bulbToggleCamera());
    CameraList* list = nullptr;
    gp_list_new(&list);
    // Two plugged models give a count of 2; entry 1 is the second plugged, Nikon.
    EXPECT_EQ(gp_camera_autodetect(list, context_), 2);
    const char* name = nullptr;
    const char* port = nullptr;
    gp_list_get_name(list, 1, &name);
    gp_list_get_value(list, 1, &port);
    EXPECT_STREQ(name, "Nikon DSC D750");
    EXPECT_STREQ(port, "usb:001,007");
    gp_list_free(list);

    Camera* camera = openCamera();
    // Init bound the first plugged model, Canon, and callCount sees the call because it has
    // finished.
    EXPECT_EQ(canon->callCount("gp_camera_init"), 1);
    EXPECT_EQ(fg::counters().camerasAlive, 1);
    EXPECT_EQ(gp_camera_exit(camera, context_), GP_OK);
    // The handle holds one ref, so unref frees it and camerasAlive drops back to 0.
    EXPECT_EQ(gp_camera_unref(camera), GP_OK);
    EXPECT_EQ(fg::counters().camerasAlive, 0);
    EXPECT_EQ(fg::counters().exits, 1);
}

TEST_F(FakeGphotoTest, InitWithoutACameraFails) {
    Camera* camera = nullptr;
    ASSERT_EQ(gp_camera_new(&camera), GP_OK);
    // No model is plugged, so binding finds nothing and init answers GP_ERROR_MODEL_NOT_FOUND.
    EXPECT_EQ(gp_camera_init(camera, context_), GP_ERROR_MODEL_NOT_FOUND);
    gp_camera_unref(camera);
}

TEST_F(FakeGphotoTest, AbilitiesAndPortBindTheNamedCamera) {
    fg::plug(fg::canonEos600D());
    auto nikon = fg::plug(fg::bulbToggleCamera());

    CameraAbilitiesList* abilities = nullptr;
    ASSERT_EQ(gp_abilities_list_new(&abilities), GP_OK);
    ASSERT_EQ(gp_abilities_list_load(abilities, context_), GP_OK);
    const int index = gp_abilities_list_lookup_model(abilities, "Nikon DSC D750");
    // Index 1 because Nikon was plugged second.
    ASSERT_EQ(index, 1);
    EXPECT_EQ(gp_abilities_list_lookup_model(abilities, "Nothing"), GP_ERROR_MODEL_NOT_FOUND);
    CameraAbilities a;
    ASSERT_EQ(gp_abilities_list_get_abilities(abilities, index, &a), GP_OK);

    GPPortInfoList* ports = nullptr;
    ASSERT_EQ(gp_port_info_list_new(&ports), GP_OK);
    ASSERT_EQ(gp_port_info_list_load(ports), GP_OK);
    EXPECT_EQ(gp_port_info_list_count(ports), 2);
    EXPECT_EQ(gp_port_info_list_lookup_path(ports, "serial:/dev/none"), GP_ERROR_UNKNOWN_PORT);
    const int p = gp_port_info_list_lookup_path(ports, "usb:001,007");
    ASSERT_GE(p, 0);
    GPPortInfo info;
    ASSERT_EQ(gp_port_info_list_get_info(ports, p, &info), GP_OK);
    char* path = nullptr;
    gp_port_info_get_path(info, &path);
    EXPECT_STREQ(path, "usb:001,007");

    // No init here, so the first camera call binds by the stored model name and port, both of
    // which must match Nikon.
    Camera* camera = nullptr;
    ASSERT_EQ(gp_camera_new(&camera), GP_OK);
    ASSERT_EQ(gp_camera_set_abilities(camera, a), GP_OK);
    ASSERT_EQ(gp_camera_set_port_info(camera, info), GP_OK);
    CameraWidget* root = nullptr;
    ASSERT_EQ(gp_camera_get_config(camera, &root, context_), GP_OK);
    EXPECT_EQ(valueText(root, "shutterspeed2"), "1/250");
    EXPECT_EQ(nikon->callCount("gp_camera_get_config"), 1);
    gp_widget_free(root);
    gp_camera_unref(camera);
    gp_port_info_list_free(ports);
    gp_abilities_list_free(abilities);
    EXPECT_EQ(fg::counters().abilitiesLoads, 1);
    EXPECT_EQ(fg::counters().portLoads, 1);
}

TEST_F(FakeGphotoTest, ConfigTreeIsBuiltFreshAndOnlyChangedNodesApply) {
    auto canon = fg::plug(fg::canonEos600D());
    Camera* camera = openCamera();
    CameraWidget* root = nullptr;
    ASSERT_EQ(gp_camera_get_config(camera, &root, context_), GP_OK);

    CameraWidget* iso = nullptr;
    ASSERT_EQ(gp_widget_get_child_by_label(root, "ISO Speed", &iso), GP_OK);
    // The ISO radio was given five choices by the Canon model.
    EXPECT_EQ(gp_widget_count_choices(iso), 5);
    // A fresh tree reports no changes because addSetting clears each flag.
    EXPECT_EQ(gp_widget_changed(iso), 0);
    int readOnly = 0;
    CameraWidget* manufacturer = nullptr;
    gp_widget_get_child_by_name(root, "manufacturer", &manufacturer);
    gp_widget_get_readonly(manufacturer, &readOnly);
    EXPECT_EQ(readOnly, 1);

    gp_widget_set_value(iso, "400");
    CameraWidget* viewfinder = nullptr;
    gp_widget_get_child_by_name(root, "viewfinder", &viewfinder);
    const int on = 1;
    gp_widget_set_value(viewfinder, &on);
    ASSERT_EQ(gp_camera_set_config(camera, root, context_), GP_OK);
    // The first apply cleared the flags, so the second finds nothing and the applied log keeps two
    // entries.
    ASSERT_EQ(gp_camera_set_config(camera, root, context_), GP_OK);  // flags were read: nothing new
    // Order follows section order in the settings: imgsettings comes before actions.
    EXPECT_EQ(canon->applied(), (std::vector<fg::Applied>{{"iso", "400"}, {"viewfinder", "1"}}));
    gp_widget_free(root);

    // A fresh tree is built from the stored settings, so it shows the applied value.
    ASSERT_EQ(gp_camera_get_config(camera, &root, context_), GP_OK);
    EXPECT_EQ(valueText(root, "iso"), "400");
    gp_widget_free(root);
    gp_camera_unref(camera);
}

TEST_F(FakeGphotoTest, ScriptedFailuresComeFirst) {
    auto canon = fg::plug(fg::canonEos600D());
    Camera* camera = openCamera();
    // Two queued busy answers on the model: the first two set_config calls fail and the third goes
    // through.
    canon->failNext("gp_camera_set_config", GP_ERROR_CAMERA_BUSY, 2);
    CameraWidget* root = nullptr;
    ASSERT_EQ(gp_camera_get_config(camera, &root, context_), GP_OK);
    EXPECT_EQ(gp_camera_set_config(camera, root, context_), GP_ERROR_CAMERA_BUSY);
    EXPECT_EQ(gp_camera_set_config(camera, root, context_), GP_ERROR_CAMERA_BUSY);
    EXPECT_EQ(gp_camera_set_config(camera, root, context_), GP_OK);
    gp_widget_free(root);

    // A global queue entry, since the abilities list has no camera model; the load is still
    // counted.
    fg::failNextCall("gp_abilities_list_load", GP_ERROR_IO);
    CameraAbilitiesList* abilities = nullptr;
    gp_abilities_list_new(&abilities);
    EXPECT_EQ(gp_abilities_list_load(abilities, context_), GP_ERROR_IO);
    gp_abilities_list_free(abilities);
    gp_camera_unref(camera);
}

TEST_F(FakeGphotoTest, CaptureStoresAFileThatCanBeReadAndDeleted) {
    auto canon = fg::plug(fg::canonEos600D());
    Camera* camera = openCamera();
    CameraFilePath path;
    ASSERT_EQ(gp_camera_capture(camera, GP_CAPTURE_IMAGE, &path, context_), GP_OK);
    // Folder and name come from the Canon model's capture defaults.
    EXPECT_STREQ(path.folder, "/store_00010001/DCIM/100CANON");
    EXPECT_STREQ(path.name, "IMG_0001.CR2");

    CameraFileInfo info;
    ASSERT_EQ(gp_camera_file_get_info(camera, path.folder, path.name, &info, context_), GP_OK);
    EXPECT_EQ(info.file.width, 5184u);
    // Size 9 is the length of the stored bytes, "raw-bytes".
    EXPECT_EQ(info.file.size, 9u);

    CameraFile* file = nullptr;
    gp_file_new(&file);
    ASSERT_EQ(gp_camera_file_get(camera, path.folder, path.name, GP_FILE_TYPE_NORMAL, file, context_), GP_OK);
    const char* data = nullptr;
    unsigned long size = 0;
    gp_file_get_data_and_size(file, &data, &size);
    EXPECT_EQ(std::string(data, size), "raw-bytes");
    gp_file_unref(file);

    ASSERT_EQ(gp_camera_file_delete(camera, path.folder, path.name, context_), GP_OK);
    // The first delete removed the file, so the second finds nothing.
    EXPECT_EQ(gp_camera_file_delete(camera, path.folder, path.name, context_), GP_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(canon->deleted(), (std::vector<std::string>{"/store_00010001/DCIM/100CANON/IMG_0001.CR2"}));
    gp_camera_unref(camera);
}

TEST_F(FakeGphotoTest, PreviewsAndEventsAreServedInOrder) {
    auto canon = fg::plug(fg::canonEos600D());
    canon->previews = {"frame1", "frame2"};
    canon->events = {{GP_EVENT_UNKNOWN, "", "", "PTP Property d102 changed"},
                     {GP_EVENT_FILE_ADDED, "/store", "IMG_0002.JPG", ""},
                     {GP_EVENT_CAPTURE_COMPLETE, "", "", ""}};
    Camera* camera = openCamera();
    // The third preview repeats frame2 because the index is clamped to the last frame.
    for (const char* expected : {"frame1", "frame2", "frame2"}) {
        CameraFile* file = nullptr;
        gp_file_new(&file);
        ASSERT_EQ(gp_camera_capture_preview(camera, file, context_), GP_OK);
        const char* data = nullptr;
        unsigned long size = 0;
        gp_file_get_data_and_size(file, &data, &size);
        EXPECT_EQ(std::string(data, size), expected);
        gp_file_unref(file);
    }

    CameraEventType type;
    void* data = nullptr;
    // Events come out in queue order; the unknown event's text arrives as a string the caller
    // frees.
    ASSERT_EQ(gp_camera_wait_for_event(camera, 1000, &type, &data, context_), GP_OK);
    EXPECT_EQ(type, GP_EVENT_UNKNOWN);
    EXPECT_STREQ(static_cast<char*>(data), "PTP Property d102 changed");
    free(data);
    ASSERT_EQ(gp_camera_wait_for_event(camera, 1000, &type, &data, context_), GP_OK);
    EXPECT_EQ(type, GP_EVENT_FILE_ADDED);
    EXPECT_STREQ(static_cast<CameraFilePath*>(data)->name, "IMG_0002.JPG");
    free(data);
    ASSERT_EQ(gp_camera_wait_for_event(camera, 1000, &type, &data, context_), GP_OK);
    // A capture-complete event carries no data, so data is left null.
    EXPECT_EQ(type, GP_EVENT_CAPTURE_COMPLETE);

    // An empty queue answers a time-out at once, or after the caller's time-out when told to.
    auto t0 = std::chrono::steady_clock::now();
    // The queue is now empty and waitOutTimeouts is off, so this returns at once; the 2500 ms
    // bound leaves ample margin below the 5000 ms asked for.
    ASSERT_EQ(gp_camera_wait_for_event(camera, 5000, &type, &data, context_), GP_OK);
    EXPECT_EQ(type, GP_EVENT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    // Set without the model's lock; no other thread is running at this point.
    canon->waitOutTimeouts = true;
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(gp_camera_wait_for_event(camera, 300, &type, &data, context_), GP_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    gp_camera_unref(camera);
}

TEST_F(FakeGphotoTest, OverlappingCallsOnOneCameraAreViolations) {
    auto canon = fg::plug(fg::canonEos600D());
    // The capture holds for 300 ms, giving the loop below time to overlap it.
    canon->captureHold = std::chrono::milliseconds(300);
    Camera* camera = openCamera();
    std::thread capture([&] {
        CameraFilePath path;
        gp_camera_capture(camera, GP_CAPTURE_IMAGE, &path, context_);
    });
    // Keeps issuing get_config while the capture runs; the loop stops once the capture has
    // finished or an overlap has been counted, whichever call entered second.
    while (canon->callCount("gp_camera_capture") == 0 && fg::violations() == 0) {
        CameraWidget* root = nullptr;
        if (gp_camera_get_config(camera, &root, context_) == GP_OK) gp_widget_free(root);
        if (fg::violations() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    capture.join();
    EXPECT_GE(fg::violations(), 1);
    fg::clearViolations();  // the violation was the point of this test
    gp_camera_unref(camera);
}

}  // namespace
