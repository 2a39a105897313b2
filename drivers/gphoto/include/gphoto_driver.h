// The camera session layer of the DSLR program: one open camera, its settings by name, the
// exposure tables, the shutter-release means and the worker thread that ends bulb exposures and
// runs preset captures. Results are libgphoto2 codes (0 success, negative failure) unless said.
//
// Locks: `lock` guards the worker's command word, the bulb end time and the capture;
// `camera_lock` guards every libgphoto2 call on the camera and the configuration tree. Take
// `camera_lock` after `lock` when both are needed, never the reverse, and never across a sleep.
#pragma once

#include <gphoto2/gphoto2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <streambuf>
#include <memory>
#include <mutex>
#include <thread>

class DSUSBDriver;

// Worker command and state bits.
constexpr int WORKER_BULB = 0x01;
constexpr int WORKER_CAPTURE = 0x02;
constexpr int WORKER_ABORT = 0x04;
constexpr int WORKER_DONE = 0x08;
constexpr int WORKER_EXIT = 0x10;

// One camera setting as the driver sees it.
struct gphoto_widget {
    CameraWidget* handle = nullptr;  // node of the session's tree; not owned
    CameraWidgetType type = GP_WIDGET_WINDOW;
    const char* name = nullptr;
    const char* parent = nullptr;
    int read_only = 0;
    union {
        const char* text_value;
        float number_value;
        int toggle_value;
        int choice_index;  // an int: more than 127 choices are common on some cameras
        int date_value;
    };
    int choice_count = 0;
    const char** choice_texts = nullptr;  // choice_count + 1 entries, the last null
    float range_min = 0, range_max = 0, range_step = 0;

    gphoto_widget() : text_value(nullptr) {}
};

struct gphoto_widget_list {
    gphoto_widget_list* next = nullptr;
    gphoto_widget* widget = nullptr;
};

struct gphoto_driver {
    Camera* camera = nullptr;
    GPContext* context = nullptr;
    CameraFile* camera_file = nullptr;
    CameraWidget* config = nullptr;
    CameraFilePath capture_path{};
    int command_word = 0;
    std::chrono::steady_clock::time_point bulb_end_time{};  // monotonic: a clock step cannot move it
    char file_name[80] = "";
    int width = 0, height = 0;

    gphoto_widget* format_widget = nullptr;
    gphoto_widget* iso_widget = nullptr;
    gphoto_widget* exposure_widget = nullptr;
    gphoto_widget* bulb_widget = nullptr;
    gphoto_widget* autoexposure_widget = nullptr;
    gphoto_widget* capturetarget_widget = nullptr;
    gphoto_widget* viewfinder_widget = nullptr;
    gphoto_widget* focus_widget = nullptr;
    gphoto_widget* customfuncex_widget = nullptr;

    char shutter_port[256] = "";
    int shutter_fd = -1;
    double* speed_table = nullptr;
    int speed_count = 0;  // entries of speed_table
    int bulb_choice = -1;
    double longest_exposure = 3600, shortest_exposure = 0.001;
    bool always_bulb = true;
    int pending_iso = -1, pending_format = -1;
    int upload_settings = 0;
    bool delete_from_card = false;
    bool aborted = false;
    const char* model = nullptr;
    const char* manufacturer = nullptr;
    const char** speed_presets = nullptr;
    int speed_preset_count = 0;
    bool reports_temperature = false;
    float sensor_temperature = -273;
    bool bulb_choice_applied = false;
    std::unique_ptr<DSUSBDriver> usb_release;
    gphoto_widget_list* setting_list = nullptr;
    gphoto_widget_list* setting_list_tail = nullptr;

    // This session's own log name, taken at open from the name set just before it, so two
    // cameras never share one (the serial release tests it for the maker word).
    char log_name[64] = "";

    std::mutex lock;
    std::mutex camera_lock;
    std::condition_variable wakeup;
    std::thread worker;
    bool worker_running = false;
    // The worker's longest wait; a bulb with less than this left waits for its end time.
    std::chrono::milliseconds worker_period{5000};

    gphoto_driver();
    ~gphoto_driver();
};

// ---- session ----
void gphoto_set_debug(const char* name);
gphoto_driver* gphoto_open(Camera* camera, GPContext* context, const char* model, const char* port,
                           const char* shutter_release_port);
int gphoto_close(gphoto_driver* gphoto);

// ---- settings ----
gphoto_widget* find_widget(gphoto_driver* gphoto, const char* name);
int gphoto_read_widget(gphoto_widget* widget);
int gphoto_widget_changed(gphoto_widget* widget);
void show_widget(gphoto_widget* widget, const char* prefix);
// Writes the tree, retrying while the camera is busy; with `camera_lock` each attempt holds it
// (the pauses between attempts do not).
int gphoto_set_config(Camera* camera, CameraWidget* config, GPContext* context,
                      std::mutex* camera_lock = nullptr);
int gphoto_set_widget_num(gphoto_driver* gphoto, gphoto_widget* widget, float value);
int gphoto_set_widget_text(gphoto_driver* gphoto, gphoto_widget* widget, const char* str);
gphoto_widget_list* gphoto_find_all_widgets(gphoto_driver* gphoto);
gphoto_widget* gphoto_get_widget_info(gphoto_driver* gphoto, gphoto_widget_list** iter);
void gphoto_show_options(gphoto_driver* gphoto);

// ---- accessors ----
const char** gphoto_get_formats(gphoto_driver* gphoto, int* cnt);
const char** gphoto_get_iso(gphoto_driver* gphoto, int* cnt);
int gphoto_get_format_current(gphoto_driver* gphoto);
int gphoto_get_iso_current(gphoto_driver* gphoto);
void gphoto_set_format(gphoto_driver* gphoto, int fmt);
void gphoto_set_iso(gphoto_driver* gphoto, int iso);
const char** gphoto_get_exposure_presets(gphoto_driver* gphoto, int* cnt);
void gphoto_get_minmax_exposure(gphoto_driver* gphoto, double* min, double* max);
int gphoto_get_capture_target(gphoto_driver* gphoto, int* capture_target);
int gphoto_set_capture_target(gphoto_driver* gphoto, int capture_target);
const char* gphoto_get_manufacturer(gphoto_driver* gphoto);
const char* gphoto_get_model(gphoto_driver* gphoto);
void gphoto_set_upload_settings(gphoto_driver* gphoto, int setting);
bool gphoto_supports_temperature(gphoto_driver* gphoto);
float gphoto_get_last_sensor_temperature(gphoto_driver* gphoto);
int gphoto_delete_sdcard_image(gphoto_driver* gphoto, bool delete_sdcard_image);
void gphoto_force_bulb(gphoto_driver* gphoto, bool enabled);

// ---- exposures ----
double* parse_exposure_choices(gphoto_driver* gphoto, gphoto_widget* widget);
int find_exposure_setting(gphoto_driver* gphoto, gphoto_widget* widget, uint32_t exptime_usec, bool exact);
int find_bulb_exposure(gphoto_driver* gphoto, gphoto_widget* widget);
int gphoto_start_exposure(gphoto_driver* gphoto, uint32_t exptime_usec, int mirror_lock);
int gphoto_abort_exposure(gphoto_driver* gphoto);
int gphoto_mirrorlock(gphoto_driver* gphoto, int msec);
void exposure_thread(gphoto_driver* gphoto);

// The 55 speeds and bulb offered when the camera's exposure setting has no usable choices.
extern const char* const fallbackSpeeds[57];

// ---- seams: time and modem lines, replaceable by tests ----
// Every pause of this layer (busy retries, mirror lock-up, the RTS pulse) goes through here.
void gphoto_set_sleep_hook(std::function<void(int ms)> hook);  // empty: the real sleep
void gphoto_sleep_ms(int ms);
// Raises (true) or lowers RTS on the release port; default the TIOCMBIS/TIOCMBIC ioctls.
void gphoto_set_rts_hook(std::function<int(int fd, bool raise)> hook);  // empty: the ioctls

// ---- download ----
int gphoto_read_exposure_fd(gphoto_driver* gphoto, int fd);  // fd -1: keep the image in memory
int gphoto_read_exposure(gphoto_driver* gphoto);
int download_camera_file(gphoto_driver* gphoto, CameraFilePath* path, int fd);
void gphoto_get_buffer(gphoto_driver* gphoto, const char** buffer, size_t* size);
void gphoto_free_buffer(gphoto_driver* gphoto);
const char* gphoto_get_file_extension(gphoto_driver* gphoto);
int gphoto_get_dimensions(gphoto_driver* gphoto, int* width, int* height);

// A read-only stream buffer over a block it does not own (libtiff reads camera files through it).
class membuf : public std::basic_streambuf<char> {
public:
    membuf(char* data, size_t size);
    ~membuf() override = default;

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which = std::ios_base::in) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which = std::ios_base::in) override;

private:
    char* begin_;
    char* end_;
};

// The sensor temperature a Canon camera file carries in its maker note; false when the file has
// none that can be read.
bool readCanonTemperature(const char* data, size_t size, const char* name, float* celsius);

// ---- preview and focus (failures as text in `errMsg`, 2048 characters) ----
int gphoto_capture_preview(gphoto_driver* gphoto, CameraFile* previewFile, char* errMsg);
int gphoto_start_preview(gphoto_driver* gphoto);
int gphoto_stop_preview(gphoto_driver* gphoto);
void gphoto_set_view_finder(gphoto_driver* gphoto, bool enabled);
int gphoto_auto_focus(gphoto_driver* gphoto, char* errMsg);
bool gphoto_can_focus(gphoto_driver* gphoto);
int gphoto_manual_focus(gphoto_driver* gphoto, int speed, char* errMsg);
