// The libgphoto2 fake: camera objects bound to test models, abilities and port lists built from
// the plugged models, and every camera call recorded with its thread and span.
#include "zanttest/fake_libgphoto2.h"

#include <cstdlib>
#include <cstring>
#include <functional>

// libgphoto2 keeps these opaque; the fake's lists are its own.
struct _CameraAbilitiesList {
    // Model names copied from the plugged models by gp_abilities_list_load, in plug order; an
    // index into this vector is what gp_abilities_list_lookup_model returns and what
    // gp_abilities_list_get_abilities takes.
    std::vector<std::string> models;
};
// One port entry; a GPPortInfo handed out is a raw pointer to one of these, and
// gp_port_info_get_path and gp_port_info_get_name hand out pointers into its strings, so all of
// them stay usable only while the owning list lives and is not reloaded.
struct _GPPortInfo {
    std::string name;
    std::string path;
};
struct _GPPortInfoList {
    // Held through unique_ptr so each entry keeps its address while the vector grows, which keeps
    // pointers from gp_port_info_list_get_info stable until the next load clears the list.
    std::vector<std::unique_ptr<_GPPortInfo>> entries;
};

namespace zanttest::fakegphoto {
namespace {

using Clock = std::chrono::steady_clock;

// Per-handle state: refs starts at 1 to match gp_camera_new, wantModel and wantPort come from
// gp_camera_set_abilities and gp_camera_set_port_info, and the first CameraCall that finds a match
// binds model; once bound it is never rebound, even if the wanted names change later.
struct CameraState {
    int refs = 1;
    std::string wantModel;
    std::string wantPort;
    std::shared_ptr<CameraModel> model;  // null until bound
    // Calls on this handle currently inside the fake: raised by CameraCall's constructor and
    // lowered by its destructor, so a value above zero on entry means two calls overlap.
    int inProgress = 0;
};

// All process-wide fake state under one mutex; the order of models is plug order, which sets
// autodetect order, the abilities and port list indices, and which model an unnamed camera binds.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<CameraModel>> models;
    // Keyed by handle address; any handle missing here, such as one already freed or forgotten by
    // reset, is answered with GP_ERROR_BAD_PARAMETERS.
    std::map<Camera*, CameraState> cameras;
    // Each function name has its own queue, consumed front first, one entry per call.
    std::map<std::string, std::deque<int>> failures;  // calls not tied to a bound camera
    Counters counters;
    // Counts calls that began while another call on the same handle was still in progress; only
    // reset and clearViolations set it back to zero.
    int violations = 0;
};

Registry& registry() {
    // Creation happens once, on first use; the object is never deleted.
    static Registry* r = new Registry;  // outlives static destructors of the code under test
    return *r;
}

// A scripted answer for `function`: the model's first, then the global one; 0 when none.
int scripted(const std::shared_ptr<CameraModel>& model, const std::string& function) {
    // The model's queue is read under the model's lock, which is released before the registry lock
    // is taken, so this never holds both. Example: failNext("gp_camera_set_config",
    // GP_ERROR_CAMERA_BUSY, 2) makes two calls answer busy; the third finds the model queue empty,
    // falls through to the global queue and, if that is empty too, gets GP_OK.
    if (model) {
        std::lock_guard<std::mutex> guard(model->lock);
        auto it = model->failures.find(function);
        if (it != model->failures.end() && !it->second.empty()) {
            const int result = it->second.front();
            it->second.pop_front();
            return result;
        }
    }
    // Callers passing a null model come straight here, so calls with no camera object consult only
    // the global queue.
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.failures.find(function);
    if (it != r.failures.end() && !it->second.empty()) {
        const int result = it->second.front();
        it->second.pop_front();
        return result;
    }
    return GP_OK;
}

// One call on a camera object: binds it to its model when needed, counts overlaps, and records
// the call's span in the model's log when it ends.
class CameraCall {
public:
    // Each camera entry point builds one of these on the stack first, so the overlap count and
    // span cover the whole body, including any sleep it does.
    CameraCall(Camera* camera, const char* function) : camera_(camera), function_(function) {
        // Taken before the registry lock, so the recorded span also includes time spent waiting
        // for that lock.
        start_ = Clock::now();
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.cameras.find(camera);
        // Unknown handle: known_ stays false, so the destructor does not touch any inProgress
        // count, and model_ stays null, so nothing is logged.
        if (it == r.cameras.end()) {
            result_ = GP_ERROR_BAD_PARAMETERS;
            return;
        }
        known_ = true;
        CameraState& state = it->second;
        // Post-increment test: the first call sees 0 and counts nothing; a second call entering
        // while the first is still inside sees 1 and adds a violation. Calls that go on to fail
        // with GP_ERROR_MODEL_NOT_FOUND are still counted here.
        if (state.inProgress++ > 0) ++r.violations;
        // Binding rule: an empty wantModel takes the first plugged model; otherwise both the model
        // name and the port path must equal the wanted ones, so a camera given abilities but no
        // port info only matches a model whose port is empty.
        if (!state.model) {
            for (const auto& m : r.models)
                if (state.wantModel.empty() || (m->model == state.wantModel && m->port == state.wantPort)) {
                    state.model = m;
                    break;
                }
        }
        model_ = state.model;
        // No plugged model matched: the call answers GP_ERROR_MODEL_NOT_FOUND and, with model_
        // null, leaves no entry in any model's log.
        if (!model_) {
            result_ = GP_ERROR_MODEL_NOT_FOUND;
            return;
        }
        // started counts calls at entry while callLog is appended at exit, so startedCount above
        // callCount means a call is still running; both include calls that check() later fails.
        std::lock_guard<std::mutex> modelGuard(model_->lock);
        ++model_->started[function_];
    }

    // The registry lock is released before the model lock is taken, so the destructor never holds
    // both at once.
    ~CameraCall() {
        Registry& r = registry();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            auto it = r.cameras.find(camera_);
            // The handle may have been released or reset away during the call, so the count is
            // lowered only if the entry is still there.
            if (known_ && it != r.cameras.end()) --it->second.inProgress;
        }
        if (model_) {
            std::lock_guard<std::mutex> guard(model_->lock);
            // Logged for every call that reached a model, whatever check() answered, with the
            // finishing thread and the span from construction to now.
            model_->callLog.push_back({function_, std::this_thread::get_id(), start_, Clock::now()});
        }
    }

    // GP_OK when the call may go on; else the answer to give.
    int check() {
        if (result_ != GP_OK) return result_;
        return scripted(model_, function_);
    }
    // Only valid after check() returned GP_OK; before that model_ may be null.
    CameraModel& model() { return *model_; }

private:
    Camera* camera_;
    std::string function_;
    Clock::time_point start_;
    bool known_ = false;
    std::shared_ptr<CameraModel> model_;
    int result_ = GP_OK;
};

// Builds one leaf with the real library's widget calls; for range, toggle and date widgets the
// value is passed as a pointer to the Setting's own field, so that field's type must be what the
// library reads for that widget type.
void addSetting(CameraWidget* section, const Setting& s) {
    CameraWidget* w = nullptr;
    gp_widget_new(s.type, s.label.c_str(), &w);
    gp_widget_set_name(w, s.name.c_str());
    switch (s.type) {
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU:
            for (const auto& c : s.choices) gp_widget_add_choice(w, c.c_str());
            gp_widget_set_value(w, s.text.c_str());
            break;
        case GP_WIDGET_RANGE:
            gp_widget_set_range(w, s.min, s.max, s.step);
            gp_widget_set_value(w, &s.number);
            break;
        case GP_WIDGET_TOGGLE:
            gp_widget_set_value(w, &s.toggle);
            break;
        case GP_WIDGET_DATE:
            gp_widget_set_value(w, &s.date);
            break;
        default:
            gp_widget_set_value(w, s.text.c_str());
            break;
    }
    // Settings made by the text helper are read-only unless told otherwise; the test checks
    // manufacturer reads back as 1.
    gp_widget_set_readonly(w, s.readOnly ? 1 : 0);
    gp_widget_append(section, w);
    // Cleared last because setting a value marks the widget changed; without this every fresh tree
    // would report each leaf as changed and gp_camera_set_config would apply them all.
    gp_widget_set_changed(w, 0);
}

// Applies every changed leaf under `node` to the model's settings.
void applyChanged(CameraWidget* node, CameraModel& model) {
    // Window and section nodes are only walked; leaves are the only nodes whose changed flag is
    // read.
    CameraWidgetType type;
    gp_widget_get_type(node, &type);
    if (type == GP_WIDGET_WINDOW || type == GP_WIDGET_SECTION) {
        for (int i = 0; i < gp_widget_count_children(node); ++i) {
            CameraWidget* child = nullptr;
            if (gp_widget_get_child(node, i, &child) == GP_OK) applyChanged(child, model);
        }
        return;
    }
    if (!gp_widget_changed(node)) return;
    gp_widget_set_changed(node, 0);  // applied: as a camera driver, take the change once
    const char* name = nullptr;
    gp_widget_get_name(node, &name);
    // Unnamed widgets and names with no Setting are skipped, but only after their changed flag has
    // already been cleared.
    Setting* s = name ? model.find(name) : nullptr;
    if (s == nullptr) return;
    // Range values are logged with %g: 2.5 becomes "2.5" and 2 becomes "2"; the 64-byte buffer
    // holds any %g result.
    char text[64];
    std::string value;
    switch (type) {
        case GP_WIDGET_RANGE:
            gp_widget_get_value(node, &s->number);
            snprintf(text, sizeof text, "%g", s->number);
            value = text;
            break;
        case GP_WIDGET_TOGGLE:
            gp_widget_get_value(node, &s->toggle);
            // Toggles log their integer value, so switching one on logs "1".
            value = std::to_string(s->toggle);
            break;
        case GP_WIDGET_DATE:
            gp_widget_get_value(node, &s->date);
            value = std::to_string(s->date);
            break;
        // Text, radio and menu widgets land here; a null value is stored as an empty string.
        default: {
            const char* v = nullptr;
            gp_widget_get_value(node, &v);
            s->text = v ? v : "";
            value = s->text;
            break;
        }
    }
    // Entries follow the tree walk: sections in the order they first appear in the model's
    // settings, leaves in settings order within a section.
    model.appliedLog.emplace_back(s->name, value);
}

// Helper for radio settings; choices are moved in and current becomes the widget's text value.
Setting radio(const std::string& section, const std::string& name, const std::string& label,
              std::vector<std::string> choices, const std::string& current) {
    Setting s;
    s.section = section;
    s.name = name;
    s.label = label;
    s.type = GP_WIDGET_RADIO;
    s.choices = std::move(choices);
    s.text = current;
    return s;
}

// Helper for text settings, read-only unless readOnly is passed as false.
Setting text(const std::string& section, const std::string& name, const std::string& label,
             const std::string& value, bool readOnly = true) {
    Setting s;
    s.section = section;
    s.name = name;
    s.label = label;
    s.type = GP_WIDGET_TEXT;
    s.text = value;
    s.readOnly = readOnly;
    return s;
}

}  // namespace

// Appends `times` copies of result to this model's queue for function; a times of zero or less
// adds nothing.
void CameraModel::failNext(const std::string& function, int result, int times) {
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < times; ++i) failures[function].push_back(result);
}

// Returns a copy taken under the lock, so a test can read it while calls run on other threads.
std::vector<Applied> CameraModel::applied() const {
    std::lock_guard<std::mutex> guard(lock);
    return appliedLog;
}

std::vector<Call> CameraModel::calls() const {
    std::lock_guard<std::mutex> guard(lock);
    return callLog;
}

// Counts finished calls only, since callLog is appended when a CameraCall ends; a call still
// running is visible through startedCount.
int CameraModel::callCount(const std::string& function) const {
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto& c : callLog) n += c.function == function;
    return n;
}

// Zero for a function that never reached this model.
int CameraModel::startedCount(const std::string& function) const {
    std::lock_guard<std::mutex> guard(lock);
    auto it = started.find(function);
    return it == started.end() ? 0 : it->second;
}

std::vector<std::string> CameraModel::deleted() const {
    std::lock_guard<std::mutex> guard(lock);
    return deletedLog;
}

// Takes no lock and returns the first setting with that name; within this file it is only reached
// from applyChanged, whose caller holds the model's lock.
Setting* CameraModel::find(const std::string& name) {
    for (auto& s : settings)
        if (s.name == name) return &s;
    return nullptr;
}

// Appends to the plug order; handles already bound keep their model.
void plugCamera(std::shared_ptr<CameraModel> model) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.models.push_back(std::move(model));
}

// Handles created before this are forgotten without being freed, so later calls on them answer
// GP_ERROR_BAD_PARAMETERS; models still held by tests stay alive through their shared_ptr.
void reset() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.models.clear();
    r.cameras.clear();
    r.failures.clear();
    r.counters = Counters{};
    r.violations = 0;
}

// Global queue, consulted by every call site of function whose model has no queued entry, or that
// has no model at all.
void failNextCall(const std::string& function, int result, int times) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (int i = 0; i < times; ++i) r.failures[function].push_back(result);
}

Counters counters() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.counters;
}

int violations() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.violations;
}

void clearViolations() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.violations = 0;
}

// Settings are grouped into sections by their first argument; the order listed here becomes the
// order of sections and leaves in the config tree.
std::shared_ptr<CameraModel> canonEos600D() {
    auto m = std::make_shared<CameraModel>("Canon EOS 600D", "usb:001,005");
    m->settings = {
        text("status", "manufacturer", "Camera Manufacturer", "Canon Inc."),
        text("status", "cameramodel", "Camera Model", "Canon EOS 600D"),
        radio("capturesettings", "shutterspeed", "Shutter Speed",
              {"bulb", "30", "15", "2", "1", "0.5", "1/4", "1/100", "1/4000"}, "1"),
        radio("capturesettings", "autoexposuremode", "Canon Auto Exposure Mode",
              {"P", "TV", "AV", "Manual", "Bulb", "A_DEP"}, "Manual"),
        radio("imgsettings", "iso", "ISO Speed", {"Auto", "100", "200", "400", "800"}, "100"),
        radio("imgsettings", "imageformat", "Image Format", {"Large Fine JPEG", "RAW", "RAW + Large Fine JPEG"},
              "RAW"),
        radio("settings", "capturetarget", "Capture Target", {"Internal RAM", "Memory card"}, "Internal RAM"),
        radio("actions", "eosremoterelease", "Canon EOS Remote Release",
              {"None", "Press Half", "Press Full", "Release Half", "Release Full"}, "None"),
        radio("actions", "manualfocusdrive", "Drive Canon DSLR Manual focus",
              {"Near 1", "Near 2", "Near 3", "None", "Far 1", "Far 2", "Far 3"}, "None"),
    };
    // Toggle settings are built by hand, since neither helper makes them, and keep Setting's
    // default value fields.
    Setting capture;
    capture.section = "settings";
    capture.name = "capture";
    capture.label = "Capture";
    capture.type = GP_WIDGET_TOGGLE;
    m->settings.push_back(capture);
    Setting viewfinder;
    viewfinder.section = "actions";
    viewfinder.name = "viewfinder";
    viewfinder.label = "Canon EOS Viewfinder";
    viewfinder.type = GP_WIDGET_TOGGLE;
    m->settings.push_back(viewfinder);
    return m;
}

std::shared_ptr<CameraModel> bulbToggleCamera() {
    auto m = std::make_shared<CameraModel>("Nikon DSC D750", "usb:001,007");
    // Captures on this model are stored and reported under this folder and name.
    m->captureFolder = "/store_00010001/DCIM/100D750";
    m->captureName = "DSC_0001.NEF";
    Setting bulb;
    bulb.section = "actions";
    bulb.name = "bulb";
    bulb.label = "Bulb Mode";
    bulb.type = GP_WIDGET_TOGGLE;
    m->settings = {
        text("status", "manufacturer", "Camera Manufacturer", "Nikon Corporation"),
        text("status", "cameramodel", "Camera Model", "D750"),
        radio("capturesettings", "shutterspeed2", "Shutter Speed 2",
              {"1/4000", "1/250", "1/3", "1", "30", "Bulb"}, "1/250"),
        bulb,
    };
    return m;
}

std::shared_ptr<CameraModel> captureTargetCamera() {
    auto m = std::make_shared<CameraModel>("Sony Alpha-A7", "usb:001,009");
    m->settings = {
        text("status", "cameramodel", "Camera Model", "ILCE-7"),
        radio("settings", "capturetarget", "Capture Target", {"Internal RAM", "Memory card"}, "Memory card"),
    };
    return m;
}

// A single range setting from 0 to 10 in steps of 0.5, starting at 2.
std::shared_ptr<CameraModel> plainCamera() {
    auto m = std::make_shared<CameraModel>("Generic PTP Camera", "usb:002,003");
    Setting zoom;
    zoom.section = "capturesettings";
    zoom.name = "zoom";
    zoom.label = "Zoom";
    zoom.type = GP_WIDGET_RANGE;
    zoom.min = 0;
    zoom.max = 10;
    zoom.step = 0.5f;
    zoom.number = 2;
    m->settings = {zoom};
    return m;
}

}  // namespace zanttest::fakegphoto

using namespace zanttest::fakegphoto;

extern "C" {

// ---- camera objects ----

int gp_camera_new(Camera** camera) {
    // A null out-pointer is rejected before the scripted queue is read, so it consumes no queued
    // failure.
    if (camera == nullptr) return GP_ERROR_BAD_PARAMETERS;
    if (int rc = scripted(nullptr, "gp_camera_new"); rc != GP_OK) return rc;
    // The block is only used for its address, the key into the registry.
    auto* c = static_cast<Camera*>(calloc(1, sizeof(Camera)));
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.cameras[c] = CameraState{};
    ++r.counters.camerasAlive;
    *camera = c;
    return GP_OK;
}

// Shared by unref and free: lowers the count and, at zero, erases the state, lowers camerasAlive
// and frees the block.
static int releaseCamera(Camera* camera) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.cameras.find(camera);
    if (it == r.cameras.end()) return GP_ERROR_BAD_PARAMETERS;
    if (--it->second.refs > 0) return GP_OK;
    r.cameras.erase(it);
    --r.counters.camerasAlive;
    free(camera);
    return GP_OK;
}

int gp_camera_ref(Camera* camera) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.cameras.find(camera);
    if (it == r.cameras.end()) return GP_ERROR_BAD_PARAMETERS;
    ++it->second.refs;
    return GP_OK;
}

int gp_camera_unref(Camera* camera) { return releaseCamera(camera); }

// Forces the count to 1 so the release below frees the handle however many refs were taken.
int gp_camera_free(Camera* camera) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.cameras.find(camera);
        if (it == r.cameras.end()) return GP_ERROR_BAD_PARAMETERS;
        it->second.refs = 1;
    }
    return releaseCamera(camera);
}

int gp_camera_set_abilities(Camera* camera, CameraAbilities abilities) {
    // Scripted failures are answered before the handle is looked up, so a queued entry is consumed
    // even for an unknown handle.
    if (int rc = scripted(nullptr, "gp_camera_set_abilities"); rc != GP_OK) return rc;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.cameras.find(camera);
    if (it == r.cameras.end()) return GP_ERROR_BAD_PARAMETERS;
    // Only the model name is taken from the abilities; binding waits for the first CameraCall.
    it->second.wantModel = abilities.model;
    return GP_OK;
}

int gp_camera_set_port_info(Camera* camera, GPPortInfo info) {
    if (int rc = scripted(nullptr, "gp_camera_set_port_info"); rc != GP_OK) return rc;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.cameras.find(camera);
    if (it == r.cameras.end() || info == nullptr) return GP_ERROR_BAD_PARAMETERS;
    it->second.wantPort = info->path;
    return GP_OK;
}

int gp_camera_init(Camera* camera, GPContext*) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Counted before anything else, so failed inits are counted too.
        ++r.counters.inits;
        auto it = r.cameras.find(camera);
        // A handle not yet bound then takes the first plugged model; one bound by an earlier call
        // keeps its model.
        if (it != r.cameras.end()) it->second.wantModel.clear();  // autodetect: the first camera
    }
    // Unlike the other camera calls, init reads the global queue before the model's, since check()
    // below reads the model's queue and then the global one again.
    if (int rc = scripted(nullptr, "gp_camera_init"); rc != GP_OK) return rc;
    CameraCall call(camera, "gp_camera_init");
    return call.check();
}

// Exits are counted even for unknown handles.
int gp_camera_exit(Camera* camera, GPContext*) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        ++r.counters.exits;
    }
    CameraCall call(camera, "gp_camera_exit");
    return call.check();
}

int gp_camera_autodetect(CameraList* list, GPContext*) {
    // Returns the number of plugged models; names and ports are appended in plug order.
    if (int rc = scripted(nullptr, "gp_camera_autodetect"); rc != GP_OK) return rc;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& m : r.models) gp_list_append(list, m->model.c_str(), m->port.c_str());
    return static_cast<int>(r.models.size());
}

// ---- settings ----

int gp_camera_get_config(Camera* camera, CameraWidget** window, GPContext*) {
    // Each call builds a fresh tree that the caller owns and frees with gp_widget_free.
    CameraCall call(camera, "gp_camera_get_config");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::lock_guard<std::mutex> guard(model.lock);
    CameraWidget* root = nullptr;
    gp_widget_new(GP_WIDGET_WINDOW, "Camera and Driver Configuration", &root);
    gp_widget_set_name(root, "main");
    // The map only finds a section already made; sections are appended to the root in the order
    // they first appear in the settings.
    std::map<std::string, CameraWidget*> sections;
    for (const auto& s : model.settings) {
        CameraWidget*& section = sections[s.section];
        if (section == nullptr) {
            gp_widget_new(GP_WIDGET_SECTION, s.section.c_str(), &section);
            gp_widget_set_name(section, s.section.c_str());
            gp_widget_append(root, section);
        }
        addSetting(section, s);
    }
    *window = root;
    return GP_OK;
}

int gp_camera_set_config(Camera* camera, CameraWidget* window, GPContext*) {
    // A scripted failure returns before any change is applied, so changed flags stay set and a
    // later retry applies them.
    CameraCall call(camera, "gp_camera_set_config");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::lock_guard<std::mutex> guard(model.lock);
    applyChanged(window, model);
    return GP_OK;
}

// ---- capture, preview, events ----

int gp_camera_capture(Camera* camera, CameraCaptureType, CameraFilePath* path, GPContext*) {
    // The hold is read under the lock, then slept without it, so other threads can read the model
    // meanwhile; this call's inProgress count stays raised for the whole hold, which is what lets
    // overlapping calls be caught.
    CameraCall call(camera, "gp_camera_capture");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::chrono::milliseconds hold;
    {
        std::lock_guard<std::mutex> guard(model.lock);
        hold = model.captureHold;
    }
    std::this_thread::sleep_for(hold);
    std::lock_guard<std::mutex> guard(model.lock);
    // Every capture stores under the same folder and name, replacing any file already there.
    model.files[model.captureFolder + "/" + model.captureName] = model.captureFile;
    // snprintf cuts names that do not fit the fixed-size path fields.
    snprintf(path->folder, sizeof path->folder, "%s", model.captureFolder.c_str());
    snprintf(path->name, sizeof path->name, "%s", model.captureName.c_str());
    return GP_OK;
}

int gp_camera_capture_preview(Camera* camera, CameraFile* file, GPContext*) {
    CameraCall call(camera, "gp_camera_capture_preview");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::chrono::milliseconds hold;
    {
        std::lock_guard<std::mutex> guard(model.lock);
        hold = model.previewHold;
    }
    std::this_thread::sleep_for(hold);
    std::lock_guard<std::mutex> guard(model.lock);
    // No previews answers GP_ERROR_NOT_SUPPORTED, after the hold has been slept.
    if (model.previews.empty()) return GP_ERROR_NOT_SUPPORTED;
    // The index is clamped to the last frame: with two previews, calls get frame 0, frame 1, then
    // frame 1 again while previewIndex keeps rising.
    const std::string& frame = model.previews[std::min(model.previewIndex, model.previews.size() - 1)];
    ++model.previewIndex;
    gp_file_set_mime_type(file, GP_MIME_JPEG);
    return gp_file_append(file, frame.data(), frame.size());
}

int gp_camera_wait_for_event(Camera* camera, int timeout, CameraEventType* eventtype, void** eventdata,
                             GPContext*) {
    CameraCall call(camera, "gp_camera_wait_for_event");
    *eventdata = nullptr;
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    // A default-constructed Event is what an empty queue answers; the test expects its type to be
    // GP_EVENT_TIMEOUT.
    Event event;
    bool waitOut = false;
    {
        std::lock_guard<std::mutex> guard(model.lock);
        if (model.events.empty()) {
            waitOut = model.waitOutTimeouts;
        } else {
            event = model.events.front();
            model.events.pop_front();
        }
    }
    // Sleeps the caller's whole time-out in milliseconds only when the queue was empty and
    // waitOutTimeouts is set; otherwise returns at once.
    if (waitOut) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    *eventtype = event.type;
    if (event.type == GP_EVENT_FILE_ADDED || event.type == GP_EVENT_FOLDER_ADDED ||
        event.type == GP_EVENT_FILE_CHANGED) {
        // Allocated with calloc so the caller releases it with free.
        auto* path = static_cast<CameraFilePath*>(calloc(1, sizeof(CameraFilePath)));
        snprintf(path->folder, sizeof path->folder, "%s", event.folder.c_str());
        snprintf(path->name, sizeof path->name, "%s", event.name.c_str());
        *eventdata = path;
    } else if (event.type == GP_EVENT_UNKNOWN && !event.text.empty()) {
        *eventdata = strdup(event.text.c_str());
    }
    // Other event types, and unknown events with no text, leave eventdata null.
    return GP_OK;
}

// ---- files ----

int gp_camera_file_get(Camera* camera, const char* folder, const char* file, CameraFileType,
                       CameraFile* camera_file, GPContext*) {
    CameraCall call(camera, "gp_camera_file_get");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::lock_guard<std::mutex> guard(model.lock);
    // The key is folder + "/" + file and must match exactly, e.g. "/store" and "IMG_0002.JPG" give
    // "/store/IMG_0002.JPG".
    auto it = model.files.find(std::string(folder) + "/" + file);
    if (it == model.files.end()) return GP_ERROR_FILE_NOT_FOUND;
    return gp_file_append(camera_file, it->second.data.data(), it->second.data.size());
}

int gp_camera_file_get_info(Camera* camera, const char* folder, const char* file, CameraFileInfo* info,
                            GPContext*) {
    CameraCall call(camera, "gp_camera_file_get_info");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto it = model.files.find(std::string(folder) + "/" + file);
    if (it == model.files.end()) return GP_ERROR_FILE_NOT_FOUND;
    // Zeroed first, so only the size, width and height fields named below are marked and set.
    memset(info, 0, sizeof *info);
    info->file.fields = static_cast<CameraFileInfoFields>(GP_FILE_INFO_SIZE | GP_FILE_INFO_WIDTH |
                                                          GP_FILE_INFO_HEIGHT);
    info->file.size = it->second.data.size();
    info->file.width = it->second.width;
    info->file.height = it->second.height;
    return GP_OK;
}

int gp_camera_file_delete(Camera* camera, const char* folder, const char* file, GPContext*) {
    CameraCall call(camera, "gp_camera_file_delete");
    if (int rc = call.check(); rc != GP_OK) return rc;
    CameraModel& model = call.model();
    std::lock_guard<std::mutex> guard(model.lock);
    const std::string key = std::string(folder) + "/" + file;
    // Deleting a path that is not stored answers GP_ERROR_FILE_NOT_FOUND and leaves deletedLog
    // unchanged.
    if (model.files.erase(key) == 0) return GP_ERROR_FILE_NOT_FOUND;
    model.deletedLog.push_back(key);
    return GP_OK;
}

// ---- camera driver list ----

int gp_abilities_list_new(CameraAbilitiesList** list) {
    // The list starts empty; it holds models only after gp_abilities_list_load.
    if (int rc = scripted(nullptr, "gp_abilities_list_new"); rc != GP_OK) return rc;
    *list = new _CameraAbilitiesList;
    return GP_OK;
}

int gp_abilities_list_free(CameraAbilitiesList* list) {
    delete list;
    return GP_OK;
}

int gp_abilities_list_load(CameraAbilitiesList* list, GPContext*) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Counted before the scripted queue is read, so failed loads are counted too.
        ++r.counters.abilitiesLoads;
    }
    if (int rc = scripted(nullptr, "gp_abilities_list_load"); rc != GP_OK) return rc;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Cleared first, so a reload mirrors the current plug order without duplicates.
    list->models.clear();
    for (const auto& m : r.models) list->models.push_back(m->model);
    return GP_OK;
}

// Reads no scripted queue.
int gp_abilities_list_count(CameraAbilitiesList* list) { return static_cast<int>(list->models.size()); }

int gp_abilities_list_lookup_model(CameraAbilitiesList* list, const char* model) {
    if (int rc = scripted(nullptr, "gp_abilities_list_lookup_model"); rc != GP_OK) return rc;
    // Exact string match; the answer is the index in plug order.
    for (size_t i = 0; i < list->models.size(); ++i)
        if (list->models[i] == model) return static_cast<int>(i);
    return GP_ERROR_MODEL_NOT_FOUND;
}

int gp_abilities_list_get_abilities(CameraAbilitiesList* list, int index, CameraAbilities* abilities) {
    if (int rc = scripted(nullptr, "gp_abilities_list_get_abilities"); rc != GP_OK) return rc;
    if (index < 0 || static_cast<size_t>(index) >= list->models.size()) return GP_ERROR_BAD_PARAMETERS;
    // Zeroed, then only the model name is filled; that name is all gp_camera_set_abilities reads.
    memset(abilities, 0, sizeof *abilities);
    snprintf(abilities->model, sizeof abilities->model, "%s", list->models[index].c_str());
    return GP_OK;
}

// ---- port list ----

int gp_port_info_list_new(GPPortInfoList** list) {
    if (int rc = scripted(nullptr, "gp_port_info_list_new"); rc != GP_OK) return rc;
    *list = new _GPPortInfoList;
    return GP_OK;
}

int gp_port_info_list_free(GPPortInfoList* list) {
    delete list;
    return GP_OK;
}

// Counted before the scripted queue is read, like the abilities load.
int gp_port_info_list_load(GPPortInfoList* list) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        ++r.counters.portLoads;
    }
    if (int rc = scripted(nullptr, "gp_port_info_list_load"); rc != GP_OK) return rc;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    list->entries.clear();
    for (const auto& m : r.models)
        list->entries.push_back(std::make_unique<_GPPortInfo>(_GPPortInfo{"Universal Serial Bus", m->port}));
    return GP_OK;
}

int gp_port_info_list_count(GPPortInfoList* list) {
    // A queued failure comes back as a negative count.
    if (int rc = scripted(nullptr, "gp_port_info_list_count"); rc != GP_OK) return rc;
    return static_cast<int>(list->entries.size());
}

int gp_port_info_list_lookup_path(GPPortInfoList* list, const char* path) {
    if (int rc = scripted(nullptr, "gp_port_info_list_lookup_path"); rc != GP_OK) return rc;
    for (size_t i = 0; i < list->entries.size(); ++i)
        if (list->entries[i]->path == path) return static_cast<int>(i);
    // Exact match on path only.
    return GP_ERROR_UNKNOWN_PORT;
}

int gp_port_info_list_get_info(GPPortInfoList* list, int n, GPPortInfo* info) {
    if (int rc = scripted(nullptr, "gp_port_info_list_get_info"); rc != GP_OK) return rc;
    if (n < 0 || static_cast<size_t>(n) >= list->entries.size()) return GP_ERROR_BAD_PARAMETERS;
    *info = list->entries[n].get();
    return GP_OK;
}

int gp_port_info_get_path(GPPortInfo info, char** path) {
    *path = const_cast<char*>(info->path.c_str());
    return GP_OK;
}

int gp_port_info_get_name(GPPortInfo info, char** name) {
    *name = const_cast<char*>(info->name.c_str());
    return GP_OK;
}

}  // extern "C"
