// Link-time fake of libgphoto2's camera and driver-loading calls: tests link `fake_libgphoto2`
// (an object library, so its definitions win over the shared library) together with the real
// libgphoto2, and plug in camera models; every call that would reach a camera or load camera and
// port drivers is answered by those models. The library's pure data calls (gp_widget_*,
// gp_list_*, gp_file_*, gp_context_*, gp_result_as_string) stay real, so widget trees, changed
// flags, choices and files behave as shipped.
//
//   auto cam = zanttest::fakegphoto::plug(zanttest::fakegphoto::canonEos600D());
//   ... code under test: gp_camera_new, gp_camera_init, gp_camera_get_config ...
//   EXPECT_EQ(cam->applied(), (std::vector<Applied>{{"iso", "400"}}));
//   EXPECT_EQ(zanttest::fakegphoto::violations(), 0);
//
// Replaced: gp_camera_new, _init, _exit, _ref, _unref, _free, _set_abilities, _set_port_info,
// _get_config, _set_config, _capture, _capture_preview, _wait_for_event, _file_get,
// _file_get_info, _file_delete, gp_camera_autodetect, gp_abilities_list_new, _free, _load,
// _count, _lookup_model, _get_abilities, gp_port_info_list_new, _free, _load, _count,
// _lookup_path, _get_info, gp_port_info_get_path, gp_port_info_get_name.
//
// Behaviour kept from the real library: a camera given abilities and a port binds to the model
// with that name and port path on its first use; gp_camera_init binds to the first plugged model
// (GP_ERROR_MODEL_NOT_FOUND without one); an unknown port path gives GP_ERROR_UNKNOWN_PORT (-5)
// from gp_port_info_list_lookup_path; gp_camera_get_config builds a fresh tree each time;
// gp_camera_set_config applies the nodes whose changed flag is set and clears the flag, as a
// camera driver does.
//
// Threads: every call may come from any thread. Two calls on one camera object that overlap in
// time are counted as violations (the real library does not allow them).
#pragma once

#include <gphoto2/gphoto2.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zanttest::fakegphoto {

// One camera setting as the camera states it; get_config turns it into a widget.
struct Setting {
    std::string section;  // the section node it sits under
    std::string name;
    std::string label;
    CameraWidgetType type = GP_WIDGET_TEXT;
    std::string text;                  // TEXT value; RADIO/MENU: the current choice text
    float number = 0;                  // RANGE value
    int toggle = 0;                    // TOGGLE value
    int date = 0;                      // DATE value (seconds since 1970, UTC)
    std::vector<std::string> choices;  // RADIO/MENU
    float min = 0, max = 0, step = 1;  // RANGE
    bool readOnly = false;
};

// A camera event the model queues for gp_camera_wait_for_event.
struct Event {
    CameraEventType type = GP_EVENT_TIMEOUT;
    std::string folder;  // FILE_ADDED
    std::string name;    // FILE_ADDED
    std::string text;    // UNKNOWN
};

// A file in the camera's storage.
struct StoredFile {
    std::string data;
    unsigned width = 0;
    unsigned height = 0;
};

// One setting write that set_config applied: the setting's name and its new value as text
// (choice text, "%d" for toggles and dates, "%g" for ranges).
using Applied = std::pair<std::string, std::string>;

// One call on a camera, with the thread that made it and its span.
struct Call {
    std::string function;
    std::thread::id thread;
    std::chrono::steady_clock::time_point start, end;
};

class CameraModel {
public:
    CameraModel(std::string modelName, std::string portPath)
        : model(std::move(modelName)), port(std::move(portPath)) {}

    // Identity for autodetection, abilities and port lookups.
    std::string model;
    std::string port;

    std::vector<Setting> settings;

    // Capture: where the next image goes and what it holds; a capture first waits `captureHold`.
    std::string captureFolder = "/store_00010001/DCIM/100CANON";
    std::string captureName = "IMG_0001.CR2";
    StoredFile captureFile{"raw-bytes", 5184, 3456};
    std::chrono::milliseconds captureHold{0};

    // Preview frames, served in order; the last one repeats. A preview first waits `previewHold`.
    std::vector<std::string> previews;
    std::chrono::milliseconds previewHold{0};

    // Events served in order; with the queue empty wait_for_event answers GP_EVENT_TIMEOUT at
    // once, or after the caller's time-out when `waitOutTimeouts` is set.
    std::deque<Event> events;
    bool waitOutTimeouts = false;

    // Files in the camera's storage, by folder + "/" + name.
    std::map<std::string, StoredFile> files;

    // The next `times` calls of `function` (e.g. "gp_camera_set_config") answer `result`.
    void failNext(const std::string& function, int result, int times = 1);

    // What happened.
    std::vector<Applied> applied() const;
    std::vector<Call> calls() const;
    int callCount(const std::string& function) const;    // calls that have returned
    int startedCount(const std::string& function) const;  // calls that have begun
    std::vector<std::string> deleted() const;  // folder + "/" + name of each deleted file

    // The setting of that name, or null.
    Setting* find(const std::string& name);

    // --- kept by the fake; read them through the functions above ---
    mutable std::mutex lock;
    std::map<std::string, std::deque<int>> failures;
    std::vector<Applied> appliedLog;
    std::vector<Call> callLog;
    std::map<std::string, int> started;
    std::vector<std::string> deletedLog;
    size_t previewIndex = 0;
};

// Connects a model: autodetection lists it and cameras can bind to it.
void plugCamera(std::shared_ptr<CameraModel> model);
template <class T>
std::shared_ptr<T> plug(std::shared_ptr<T> model) {
    plugCamera(model);
    return model;
}
// The next `times` calls of `function` answer `result` whatever camera they concern: for the list
// calls (gp_abilities_list_load, gp_port_info_list_lookup_path...), gp_camera_new and
// gp_camera_init. A model's own failNext comes first for calls on a camera bound to it.
void failNextCall(const std::string& function, int result, int times = 1);
// Forgets every model and counter. Camera objects still alive become unknown.
void reset();

struct Counters {
    int camerasAlive = 0;    // gp_camera_new without the matching release
    int inits = 0;           // gp_camera_init calls
    int exits = 0;           // gp_camera_exit calls
    int abilitiesLoads = 0;  // gp_abilities_list_load calls
    int portLoads = 0;       // gp_port_info_list_load calls
};
Counters counters();
// Calls on one camera object that overlapped another call on it.
int violations();
void clearViolations();

// Models the tests share.
// A Canon-like camera: manufacturer, model, shutter speeds, "eosremoterelease", "capturetarget",
// "iso", "imageformat", "autoexposuremode", "viewfinder", "manualfocusdrive".
std::shared_ptr<CameraModel> canonEos600D();
// A camera with a "bulb" toggle and shutter speeds.
std::shared_ptr<CameraModel> bulbToggleCamera();
// A camera whose only exposure-related setting is "capturetarget".
std::shared_ptr<CameraModel> captureTargetCamera();
// A camera with neither shutter speeds nor a capture target.
std::shared_ptr<CameraModel> plainCamera();

}  // namespace zanttest::fakegphoto
