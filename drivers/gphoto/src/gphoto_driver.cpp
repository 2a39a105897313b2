// Camera session layer of the DSLR program: opening a camera through libgphoto2, its settings,
// the exposure tables and the worker that times bulb exposures and runs preset captures.
#include "gphoto_driver.h"

#include <fcntl.h>
#include <gphoto2/gphoto2-version.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <istream>
#include <string>
#include <tiffio.hxx>

#include "dsusbdriver.h"
#include "zant/logger.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZANT::Logger;

// The process-wide log name set by gphoto_set_debug. Lines logged before a session exists use it,
// and gphoto_open copies it into each session's log_name; snprintf cuts a longer name to 63
// characters.
char device[64] = "";  // the name the device gave just before its open

// selectCamera loads this on first use and keeps it for the rest of the process; a failed load
// leaves it null, so the next open tries again.
CameraAbilitiesList* abilities_list = nullptr;
GPPortInfoList* port_list = nullptr;
// Serializes loading of and lookups in both lists, since several sessions may open cameras at the
// same time.
std::mutex lists_lock;

// Guards sleep_hook and rts_hook. Readers copy a hook under the lock and call the copy after
// releasing it, so a hook may itself install hooks without deadlocking.
std::mutex hooks_lock;
std::function<void(int)> sleep_hook;
std::function<int(int, bool)> rts_hook;

// A two-choice speed list for a camera whose only exposure control is its capturetarget widget.
// Parsing gives 1 second for "1/1" and bulb (-1) for "bulb", so bulb_choice becomes 1; the null
// keeps the list terminated like fallbackSpeeds.
const char* const captureTargetSpeeds[3] = {"1/1", "bulb", nullptr};

// Lines of a session carry its own name; those before it exists, the process-wide one.
const char* logName(const gphoto_driver* gphoto) {
    return gphoto != nullptr ? gphoto->log_name : device;
}

// Both macros route through logName, so passing nullptr logs under the process-wide name and a
// session logs under its own.
#define GP_LOG(gphoto, level, ...) ZANT_LOG(logName(gphoto), (level), __VA_ARGS__)
#define GP_DEBUG(gphoto, ...) GP_LOG(gphoto, Logger::DBG_DEBUG, __VA_ARGS__)

// Choice arrays that point at one of the two static lists must never reach delete[]; every place
// that frees or replaces choice_texts checks this first.
bool isBuiltInList(const char** texts) {
    return texts == const_cast<const char**>(fallbackSpeeds) ||
           texts == const_cast<const char**>(captureTargetSpeeds);
}

// Accepts null. It frees only the record and its own choice array; the CameraWidget handle and the
// text pointers belong to the config tree and are freed with it.
void freeWidget(gphoto_widget* widget) {
    if (widget == nullptr) return;
    if (!isBuiltInList(widget->choice_texts)) delete[] widget->choice_texts;
    delete widget;
}

// Returns the hook's result when one is set, otherwise the ioctl result: 0 on success, -1 with
// errno set. TIOCMBIS sets and TIOCMBIC clears only the RTS bit and leaves the other modem lines
// as they were.
int setRts(int fd, bool raise) {
    std::function<int(int, bool)> hook;
    {
        std::lock_guard<std::mutex> guard(hooks_lock);
        hook = rts_hook;
    }
    if (hook) return hook(fd, raise);
    int bits = TIOCM_RTS;
    return ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &bits);
}

// O_NOCTTY keeps the serial device from becoming the process's controlling terminal, and O_CLOEXEC
// keeps the descriptor out of child processes; the result is -1 on failure.
int openReleasePort(const char* path) {
    return open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Writes the serial release message; a short write is only warned about.
void nikonMessage(gphoto_driver* gphoto, bool open, const char* failure) {
    // Sent only when the session's log name contains "Nikon"; the last byte is 1 when opening and
    // 0 when closing.
    if (strstr(gphoto->log_name, "Nikon") == nullptr) return;
    const unsigned char message[3] = {0xFF, 0x01, static_cast<unsigned char>(open ? 0x01 : 0x00)};
    // A failed write (-1) counts as short too, since it is below 3.
    if (write(gphoto->shutter_fd, message, sizeof message) < 3)
        GP_LOG(gphoto, Logger::DBG_WARNING, "%s", failure);
}

// A failure is logged with the errno text but not returned, so the open and close sequences go on
// regardless.
void raiseRts(gphoto_driver* gphoto, bool raise) {
    if (setRts(gphoto->shutter_fd, raise) != 0)
        GP_DEBUG(gphoto, "Failed to %s RTS on %s: %s", raise ? "raise" : "lower", gphoto->shutter_port,
                 strerror(errno));
}

// Closes the shutter by every release means the session has (the worker's and close's step).
void closeShutter(gphoto_driver* gphoto) {
    // Each release means is checked on its own, so a session holding more than one closes all of
    // them; gphoto_start_exposure opens by only the first it finds, in the same order.
    if (gphoto->usb_release) {
        GP_DEBUG(gphoto, "Closing DSUSB shutter.");
        gphoto->usb_release->closeShutter();
    }
    if (gphoto->bulb_widget != nullptr) {
        GP_DEBUG(gphoto, "Closing internal shutter.");
        GP_DEBUG(gphoto, "Using widget:%s", gphoto->bulb_widget->name);
        // eosremoterelease takes choice 4 to close, where gphoto_start_exposure used 2 to open;
        // any other bulb widget goes from 1 back to 0.
        const bool eos = strcmp(gphoto->bulb_widget->name, "eosremoterelease") == 0;
        gphoto_set_widget_num(gphoto, gphoto->bulb_widget, eos ? 4 : 0);
    }
    // The port is closed and the descriptor set to -1 here, so a second call (the worker's exit
    // path after an abort, say) skips this branch.
    if (gphoto->shutter_port[0] != '\0' && gphoto->shutter_fd >= 0) {
        GP_DEBUG(gphoto, "Closing remote serial shutter.");
        nikonMessage(gphoto, false, "Closing Nikon remote serial shutter failed.");
        raiseRts(gphoto, false);
        close(gphoto->shutter_fd);
        gphoto->shutter_fd = -1;
    }
}

// Appends in constant time through the tail pointer, so the list keeps the order in which
// collect_widgets walked the tree.
void appendSetting(gphoto_driver* gphoto, gphoto_widget* widget) {
    auto* node = new gphoto_widget_list;
    node->widget = widget;
    if (gphoto->setting_list == nullptr)
        gphoto->setting_list = node;
    else
        gphoto->setting_list_tail->next = node;
    gphoto->setting_list_tail = node;
}

// Falls back to the label when the name call fails or gives an empty text, and may return null
// when the label is missing too. The pointer is owned by libgphoto2 and lives as long as the
// config tree.
const char* nodeName(CameraWidget* node) {
    const char* name = nullptr;
    if (gp_widget_get_name(node, &name) != GP_OK || name == nullptr || name[0] == '\0')
        gp_widget_get_label(node, &name);
    return name;
}

// Keeps the four widgets the session already holds as its own records out of setting_list; the
// other named widgets (capturetarget, viewfinder and so on) are still listed.
bool isSkipped(gphoto_driver* gphoto, CameraWidget* node) {
    for (gphoto_widget* w :
         {gphoto->iso_widget, gphoto->format_widget, gphoto->exposure_widget, gphoto->bulb_widget})
        if (w != nullptr && w->handle == node) return true;
    return false;
}

// Walks the tree depth-first. Windows and sections are only containers and are descended into;
// every other node becomes a record appended to setting_list with its type, name, parent name and
// read-only flag. Values are not read here: gphoto_get_widget_info and gphoto_show_options read
// them as they go.
void collect_widgets(gphoto_driver* gphoto, CameraWidget* node) {
    CameraWidgetType type;
    // A node whose type cannot be read is skipped together with everything below it.
    if (gp_widget_get_type(node, &type) != GP_OK) return;
    if (type == GP_WIDGET_WINDOW || type == GP_WIDGET_SECTION) {
        const int children = gp_widget_count_children(node);
        for (int i = 0; i < children; ++i) {
            CameraWidget* child = nullptr;
            if (gp_widget_get_child(node, i, &child) == GP_OK) collect_widgets(gphoto, child);
        }
        return;
    }
    if (isSkipped(gphoto, node)) return;
    auto* widget = new gphoto_widget;
    widget->handle = node;
    widget->type = type;
    widget->name = nodeName(node);
    CameraWidget* parent = nullptr;
    if (gp_widget_get_parent(node, &parent) == GP_OK && parent != nullptr) widget->parent = nodeName(parent);
    gp_widget_get_readonly(node, &widget->read_only);
    appendSetting(gphoto, widget);
}

// Seconds since the epoch of the tree's date widgets as calendar text (UTC).
std::string dateText(int seconds) {
    time_t t = seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    asctime_r(&tm, text);
    return text;
}

}  // namespace

// 56 texts and a null. parse_exposure_choices gives "BULB" (index 55) the bulb code -1 and every
// other entry a positive number of seconds, from 0.000125 for "1/8000" to 30 for "30".
const char* const fallbackSpeeds[57] = {
    "1/8000", "1/6400", "1/5000", "1/4000", "1/3200", "1/2500", "1/2000", "1/1600", "1/1250", "1/1000",
    "1/800",  "1/640",  "1/500",  "1/400",  "1/320",  "1/250",  "1/200",  "1/160",  "1/125",  "1/100",
    "1/80",   "1/60",   "1/50",   "1/40",   "1/30",   "1/25",   "1/20",   "1/15",   "1/13",   "1/10",
    "1/8",    "1/6",    "1/5",    "1/4",    "1/3",    "0.4",    "0.5",    "0.6",    "0.8",    "1",
    "1.3",    "1.6",    "2",      "2.5",    "3.2",    "4",      "5",      "6",      "8",      "10",
    "13",     "15",     "20",     "25",     "30",     "BULB",   nullptr};

gphoto_driver::gphoto_driver() = default;
gphoto_driver::~gphoto_driver() = default;

// An empty function clears the hook and brings back real sleeping.
void gphoto_set_sleep_hook(std::function<void(int ms)> hook) {
    std::lock_guard<std::mutex> guard(hooks_lock);
    sleep_hook = std::move(hook);
}

// Every delay in this file goes through here, so an installed hook replaces mirror-lock waits,
// busy retries and focus pauses alike.
void gphoto_sleep_ms(int ms) {
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> guard(hooks_lock);
        hook = sleep_hook;
    }
    if (hook)
        hook(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The hook receives the descriptor and the wanted state and must return 0 on success, as the ioctl
// it replaces does; callers of setRts treat any other value as failure.
void gphoto_set_rts_hook(std::function<int(int fd, bool raise)> hook) {
    std::lock_guard<std::mutex> guard(hooks_lock);
    rts_hook = std::move(hook);
}

// Null gives an empty name. This must be called before gphoto_open for the session to carry the
// name, since the open copies it once.
void gphoto_set_debug(const char* name) {
    snprintf(device, sizeof device, "%s", name != nullptr ? name : "");
}

// ---- settings ----

int gphoto_read_widget(gphoto_widget* widget) {
    // Refreshes the cached value for the widget's type from the config tree (not from the camera)
    // and returns the libgphoto2 code.
    switch (widget->type) {
        case GP_WIDGET_TEXT:
            return gp_widget_get_value(widget->handle, &widget->text_value);
        case GP_WIDGET_TOGGLE:
            return gp_widget_get_value(widget->handle, &widget->toggle_value);
        case GP_WIDGET_DATE:
            return gp_widget_get_value(widget->handle, &widget->date_value);
        // The range call's own result is ignored; only the value read decides the return code.
        case GP_WIDGET_RANGE: {
            const int rc = gp_widget_get_value(widget->handle, &widget->number_value);
            gp_widget_get_range(widget->handle, &widget->range_min, &widget->range_max, &widget->range_step);
            return rc;
        }
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU: {
            const char* current = nullptr;
            int rc = gp_widget_get_value(widget->handle, &current);
            if (rc != GP_OK) return rc;
            // The choice array is allocated once, on the first read, with one extra zeroed slot so
            // it stays null-terminated; later reads refill it in place. Example: 3 choices give an
            // array of 4 whose index 3 is null. A negative count from libgphoto2 becomes 0, which
            // leaves only the terminator.
            if (widget->choice_texts == nullptr) {
                widget->choice_count = gp_widget_count_choices(widget->handle);
                if (widget->choice_count < 0) widget->choice_count = 0;
                widget->choice_texts = new const char*[widget->choice_count + 1]();
            }
            for (int i = 0; i < widget->choice_count; ++i) {
                const char* choice = nullptr;
                rc = gp_widget_get_choice(widget->handle, i, &choice);
                if (rc != GP_OK) return rc;
                // If no choice matches the current value, choice_index keeps whatever it held
                // before. A null current value or a null choice fails the read with -1.
                if (current == nullptr || choice == nullptr) return -1;
                if (strcmp(current, choice) == 0) widget->choice_index = i;
                // A built-in speed list stands in for the camera's texts: keep it as it is.
                if (!isBuiltInList(widget->choice_texts)) widget->choice_texts[i] = choice;
            }
            return GP_OK;
        }
        // Unsupported types such as buttons are reported but still count as read, so callers keep
        // the record.
        default:
            GP_LOG(nullptr, Logger::DBG_WARNING, "WARNING: Widget type %d is unsupported", widget->type);
            return GP_OK;
    }
}

// Looks up by name first, then by label. The new record belongs to the caller, is freed with
// freeWidget and has its value already read. The result is null when the node is missing, has
// neither name nor label, or cannot be typed or read.
gphoto_widget* find_widget(gphoto_driver* gphoto, const char* name) {
    CameraWidget* node = nullptr;
    if (gp_widget_get_child_by_name(gphoto->config, name, &node) != GP_OK &&
        gp_widget_get_child_by_label(gphoto->config, name, &node) != GP_OK)
        return nullptr;
    auto* widget = new gphoto_widget;
    widget->handle = node;
    widget->name = nodeName(node);
    if (widget->name == nullptr) {
        freeWidget(widget);
        return nullptr;
    }
    const int rc = gp_widget_get_type(node, &widget->type);
    if (rc != GP_OK) {
        fprintf(stderr, "widget get type failed: %d\n", rc);
        freeWidget(widget);
        return nullptr;
    }
    if (gphoto_read_widget(widget) != GP_OK) {
        freeWidget(widget);
        return nullptr;
    }
    return widget;
}

int gphoto_widget_changed(gphoto_widget* widget) {
    return gp_widget_changed(widget->handle);
}

// Prints what the last gphoto_read_widget cached, without reading again; the current choice is
// marked with "*".
void show_widget(gphoto_widget* widget, const char* prefix) {
    switch (widget->type) {
        case GP_WIDGET_TEXT:
            GP_DEBUG(nullptr, "%sValue: %s", prefix, widget->text_value ? widget->text_value : "");
            break;
        case GP_WIDGET_RANGE:
            GP_DEBUG(nullptr, "%sMin:   %f", prefix, widget->range_min);
            GP_DEBUG(nullptr, "%sMax:   %f", prefix, widget->range_max);
            GP_DEBUG(nullptr, "%sStep:  %f", prefix, widget->range_step);
            GP_DEBUG(nullptr, "%sValue: %f", prefix, widget->number_value);
            break;
        case GP_WIDGET_TOGGLE:
            GP_DEBUG(nullptr, "%sValue: %s", prefix, widget->toggle_value ? "On" : "Off");
            break;
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU:
            for (int i = 0; i < widget->choice_count; ++i)
                GP_DEBUG(nullptr, "%s%s %3d: %s", prefix, i == widget->choice_index ? "*" : " ", i,
                         widget->choice_texts[i]);
            break;
        case GP_WIDGET_DATE:
            GP_DEBUG(nullptr, "%sValue: %s", prefix, dateText(widget->date_value).c_str());
            break;
        default:
            break;
    }
}

// Sends the whole config tree to the camera. A busy camera is retried up to five times with a 500
// ms sleep after each busy answer, so it gives up after 2.5 s of sleeping; any other error returns
// at once. The lock is held only around each call, not over the sleeps, so the worker can use the
// camera in between. A null lock is not taken at all.
int gphoto_set_config(Camera* camera, CameraWidget* config, GPContext* context, std::mutex* camera_lock) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        int rc;
        if (camera_lock != nullptr) {
            std::lock_guard<std::mutex> guard(*camera_lock);
            rc = gp_camera_set_config(camera, config, context);
        } else {
            rc = gp_camera_set_config(camera, config, context);
        }
        if (rc == GP_OK) {
            GP_DEBUG(nullptr, "Setting new configuration OK.");
            return GP_OK;
        }
        if (rc != GP_ERROR_CAMERA_BUSY) {
            GP_DEBUG(nullptr, "Failed to set new configuration value (GP result: %d)", rc);
            return rc;
        }
        GP_DEBUG(nullptr, "Failed to set new configuration value (camera busy), retrying...");
        gphoto_sleep_ms(500);
    }
    return GP_ERROR_CAMERA_BUSY;
}

// Writes the value into the widget's node under camera_lock, then sends the whole tree through
// gphoto_set_config, which takes the same lock itself, so the first guard must already be
// released. Radio and menu widgets get the float truncated to a choice index (2.7 selects choice
// 2), toggles get it as an int and ranges get it unchanged. Other types return
// GP_ERROR_NOT_SUPPORTED without touching the camera.
int gphoto_set_widget_num(gphoto_driver* gphoto, gphoto_widget* widget, float value) {
    if (widget == nullptr) {
        GP_DEBUG(gphoto, "Invalid widget specified to set_widget_num");
        return GP_ERROR_NOT_SUPPORTED;
    }
    int rc;
    {
        std::lock_guard<std::mutex> guard(gphoto->camera_lock);  // the tree is shared with the worker
        switch (widget->type) {
            case GP_WIDGET_RADIO:
            case GP_WIDGET_MENU: {
                const int index = static_cast<int>(value);
                const char* choice = nullptr;
                rc = gp_widget_get_choice(widget->handle, index, &choice);
                // An index outside the choice list fails here, and nothing is sent.
                if (rc == GP_OK) rc = gp_widget_set_value(widget->handle, choice);
                GP_DEBUG(gphoto, "Setting radio/menu widget %s: %d (%s)", widget->name, index,
                         choice ? choice : "");
                break;
            }
            case GP_WIDGET_RANGE:
                rc = gp_widget_set_value(widget->handle, &value);
                GP_DEBUG(gphoto, "Setting range widget %s: %f", widget->name, value);
                break;
            case GP_WIDGET_TOGGLE: {
                const int toggle = static_cast<int>(value);
                rc = gp_widget_set_value(widget->handle, &toggle);
                GP_DEBUG(gphoto, "Setting toggle widget %s: %d", widget->name, toggle);
                break;
            }
            default:
                GP_DEBUG(gphoto, "Widget type: %d is unsupported", widget->type);
                return GP_ERROR_NOT_SUPPORTED;
        }
    }
    if (rc != GP_OK) {
        GP_LOG(gphoto, Logger::DBG_ERROR, "Failed to set widget %s configuration (%s)", widget->name,
               gp_result_as_string(rc));
        return rc;
    }
    return gphoto_set_config(gphoto->camera, gphoto->config, gphoto->context, &gphoto->camera_lock);
}

// Returns 1 rather than a libgphoto2 code for a null or non-text widget. Like the numeric form, it
// changes the tree under camera_lock and then sends the whole tree.
int gphoto_set_widget_text(gphoto_driver* gphoto, gphoto_widget* widget, const char* str) {
    if (widget == nullptr || widget->type != GP_WIDGET_TEXT) {
        GP_DEBUG(gphoto, "Invalid widget specified to set_widget_text");
        return 1;
    }
    int rc;
    {
        std::lock_guard<std::mutex> guard(gphoto->camera_lock);
        rc = gp_widget_set_value(widget->handle, str);
    }
    if (rc != GP_OK) return rc;
    GP_DEBUG(gphoto, "Setting text widget %s: %s", widget->name, str);
    return gphoto_set_config(gphoto->camera, gphoto->config, gphoto->context, &gphoto->camera_lock);
}

// Returns the head of the list the session owns. Iterate it with gphoto_get_widget_info and never
// free it, because freeSession does that.
gphoto_widget_list* gphoto_find_all_widgets(gphoto_driver* gphoto) {
    collect_widgets(gphoto, gphoto->config);
    return gphoto->setting_list;
}

// Moves the cursor before reading, so a node whose read fails yields null while the cursor still
// advances; a caller can tell the end from a failed read only by testing *iter.
gphoto_widget* gphoto_get_widget_info(gphoto_driver* gphoto, gphoto_widget_list** iter) {
    (void)gphoto;
    if (iter == nullptr || *iter == nullptr) return nullptr;
    gphoto_widget* widget = (*iter)->widget;
    *iter = (*iter)->next;
    return gphoto_read_widget(widget) == GP_OK ? widget : nullptr;
}

// Also fills setting_list through collect_widgets, prints each entry after reading its value, and
// then prints the format and ISO choices as last read.
void gphoto_show_options(gphoto_driver* gphoto) {
    collect_widgets(gphoto, gphoto->config);
    if (gphoto->setting_list != nullptr) {
        GP_DEBUG(gphoto, "Available options");
        for (gphoto_widget_list* node = gphoto->setting_list; node != nullptr; node = node->next) {
            GP_DEBUG(gphoto, "\t%s:", node->widget->name);
            if (gphoto_read_widget(node->widget) == GP_OK) show_widget(node->widget, "\t\t");
        }
    }
    if (gphoto->format_widget != nullptr) {
        GP_DEBUG(gphoto, "Available image formats:");
        show_widget(gphoto->format_widget, "\t");
    }
    if (gphoto->iso_widget != nullptr) {
        GP_DEBUG(gphoto, "Available ISO:");
        show_widget(gphoto->iso_widget, "\t");
    }
}

// ---- accessors ----

const char** gphoto_get_formats(gphoto_driver* gphoto, int* cnt) {
    // The returned array is null-terminated, owned by the format widget and valid until the
    // session is closed. Without a format widget the count is 0 and the result null.
    if (gphoto->format_widget == nullptr) {
        if (cnt) *cnt = 0;
        return nullptr;
    }
    if (cnt) *cnt = gphoto->format_widget->choice_count;
    return gphoto->format_widget->choice_texts;
}

const char** gphoto_get_iso(gphoto_driver* gphoto, int* cnt) {
    if (gphoto->iso_widget == nullptr) {
        if (cnt) *cnt = 0;
        return nullptr;
    }
    if (cnt) *cnt = gphoto->iso_widget->choice_count;
    return gphoto->iso_widget->choice_texts;
}

// Without the widget this returns 0, the same as the first choice; gphoto_get_formats is the way
// to tell the two apart.
int gphoto_get_format_current(gphoto_driver* gphoto) {
    return gphoto->format_widget ? gphoto->format_widget->choice_index : 0;
}

int gphoto_get_iso_current(gphoto_driver* gphoto) {
    return gphoto->iso_widget ? gphoto->iso_widget->choice_index : 0;
}

// Only records the choice. gphoto_start_exposure applies it before the next exposure and again
// before each later one, since nothing clears it. Without a format widget the request is dropped
// with a log line.
void gphoto_set_format(gphoto_driver* gphoto, int fmt) {
    if (gphoto->format_widget != nullptr)
        gphoto->pending_format = fmt;
    else
        GP_DEBUG(gphoto, "WARNING: Could not set format");
}

void gphoto_set_iso(gphoto_driver* gphoto, int iso) {
    if (gphoto->iso_widget != nullptr)
        gphoto->pending_iso = iso;
    else
        GP_DEBUG(gphoto, "WARNING: Could not set iso");
}

// Null and 0 until parse_exposure_choices picks a list: the camera's own when it has at least five
// choices, or fallbackSpeeds.
const char** gphoto_get_exposure_presets(gphoto_driver* gphoto, int* cnt) {
    if (cnt) *cnt = gphoto->speed_presets ? gphoto->speed_preset_count : 0;
    return gphoto->speed_presets;
}

void gphoto_get_minmax_exposure(gphoto_driver* gphoto, double* min, double* max) {
    *min = gphoto->shortest_exposure;
    *max = gphoto->longest_exposure;
}

// Reads the widget again, so a change made on the camera is seen. Choice 0 is logged as internal
// RAM and any other as SD card. Returns 0 even when the read fails, and then reports the previous
// index.
int gphoto_get_capture_target(gphoto_driver* gphoto, int* capture_target) {
    if (gphoto->capturetarget_widget == nullptr) return GP_ERROR_NOT_SUPPORTED;
    gphoto_read_widget(gphoto->capturetarget_widget);
    *capture_target = gphoto->capturetarget_widget->choice_index;
    GP_DEBUG(gphoto, "Capture target is %s.", *capture_target ? "SD Card" : "INTERNAL RAM");
    return 0;
}

// The result of the write is not passed on; 0 is returned whenever the widget exists.
int gphoto_set_capture_target(gphoto_driver* gphoto, int capture_target) {
    if (gphoto->capturetarget_widget == nullptr) return GP_ERROR_NOT_SUPPORTED;
    gphoto_set_widget_num(gphoto, gphoto->capturetarget_widget, capture_target);
    return 0;
}

// The text lives in the config tree fetched during the open, so it stays valid until gphoto_close.
// It may be null when the camera reports neither manufacturer nor model.
const char* gphoto_get_manufacturer(gphoto_driver* gphoto) {
    return gphoto->manufacturer;
}
const char* gphoto_get_model(gphoto_driver* gphoto) {
    return gphoto->model;
}
void gphoto_set_upload_settings(gphoto_driver* gphoto, int setting) {
    gphoto->upload_settings = setting;
}
bool gphoto_supports_temperature(gphoto_driver* gphoto) {
    return gphoto->reports_temperature;
}
float gphoto_get_last_sensor_temperature(gphoto_driver* gphoto) {
    return gphoto->sensor_temperature;
}

int gphoto_delete_sdcard_image(gphoto_driver* gphoto, bool delete_sdcard_image) {
    gphoto->delete_from_card = delete_sdcard_image;
    return 0;
}

// When set, gphoto_start_exposure skips the preset search, so every exposure takes the bulb path.
void gphoto_force_bulb(gphoto_driver* gphoto, bool enabled) {
    gphoto->always_bulb = enabled;
}

// ---- exposure tables ----

double* parse_exposure_choices(gphoto_driver* gphoto, gphoto_widget* widget) {
    // Builds a table with one entry in seconds per choice and returns it as a new array, which the
    // session keeps as speed_table and freeSession deletes. Bulb texts become -1 and unparseable
    // ones -2, and bulb_choice ends as the last bulb index or -1. Examples: "1/250" gives 0.004;
    // "2.5" fails the fraction scan and strtod gives 2.5; "Auto" gives -2.
    gphoto->bulb_choice = -1;
    // A text widget or an empty list is swapped for fallbackSpeeds and marked as text, so
    // gphoto_start_exposure sets presets by writing their texts instead of choosing an index.
    if (widget->choice_count <= 0 || widget->type == GP_WIDGET_TEXT) {
        GP_LOG(gphoto, Logger::DBG_WARNING,
               "Shutter speed widget does not have any valid data (count=%d). Using fallback speeds...",
               widget->choice_count);
        if (!isBuiltInList(widget->choice_texts)) delete[] widget->choice_texts;
        widget->choice_texts = const_cast<const char**>(fallbackSpeeds);
        widget->choice_count = 56;
        widget->type = GP_WIDGET_TEXT;
        gphoto->speed_presets = const_cast<const char**>(fallbackSpeeds);
        gphoto->speed_preset_count = 56;
    } else if (widget->choice_count >= 5) {
        gphoto->speed_presets = widget->choice_texts;
        gphoto->speed_preset_count = widget->choice_count;
    }

    auto* table = new double[widget->choice_count];
    for (int i = 0; i < widget->choice_count; ++i) {
        const char* text = widget->choice_texts[i];
        GP_DEBUG(gphoto, "Parsing shutter speed #%d: %s", i, text);
        int num = 0, denom = 0;
        char rest = 0;
        if (strncasecmp(text, "bulb", 4) == 0 || strcmp(text, "65535/65535") == 0) {
            table[i] = -1;
            gphoto->bulb_choice = i;
            GP_DEBUG(gphoto, "exposure[%d]= BULB", i);
        } else if (sscanf(text, "%d/%d%c", &num, &denom, &rest) >= 2 && denom != 0) {
            table[i] = static_cast<double>(num) / denom;
            GP_DEBUG(gphoto, "exposure[%d]=%g seconds", i, table[i]);
        } else {
            const double value = strtod(text, nullptr);
            if (value == 0) {
                table[i] = -2;
                GP_DEBUG(gphoto, "exposure[%d]= UNKNOWN", i);
            } else {
                table[i] = value;
                GP_DEBUG(gphoto, "exposure[%d]=%g seconds", i, value);
            }
        }
    }

    // A shortest of 0 means none found yet. longest starts from the session's previous value, so
    // it can only grow across calls. With the fallback list the scan gives 0.000125 and 30
    // seconds.
    double shortest = 0, longest = gphoto->longest_exposure;
    for (int i = 0; i < widget->choice_count; ++i) {
        if (table[i] > 0 && (shortest == 0 || table[i] < shortest)) shortest = table[i];
        if (table[i] > longest) longest = table[i];
    }
    if (shortest > 0) gphoto->shortest_exposure = shortest;
    gphoto->longest_exposure = longest;
    gphoto->speed_count = widget->choice_count;
    return table;
}

// Searches speed_table and skips bulb and unknown entries (0 or below). Exact mode takes the first
// entry within 10 microseconds of the request; otherwise the nearest wins, and a tie keeps the
// earlier index. Example: 1.1 s against entries of 1 and 1.3 gives distances of 0.1 and 0.2, so
// the 1-second index wins. The widget is used only for the null check and the log.
int find_exposure_setting(gphoto_driver* gphoto, gphoto_widget* widget, uint32_t exptime_usec, bool exact) {
    if (widget == nullptr) {
        GP_DEBUG(gphoto, "Cannot find optimal exposure setting due to missing exposure widget.");
        return -1;
    }
    const double exptime = exptime_usec / 1e6;
    GP_DEBUG(gphoto, "Finding optimal exposure setting for %g seconds in %s (count=%d)...", exptime,
             widget->name, gphoto->speed_count);
    int best = -1;
    double bestDistance = 99999;
    for (int i = 0; i < gphoto->speed_count; ++i) {
        const double speed = gphoto->speed_table[i];
        if (speed <= 0) continue;
        const double distance = std::abs(speed - exptime);
        if (exact) {
            if (distance < 0.00001) {
                best = i;
                break;
            }
        } else if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    if (best < 0) {
        GP_DEBUG(gphoto, "No optimal predefined exposure found.");
        return -1;
    }
    GP_DEBUG(gphoto, "Closest match: %g seconds Index: %d", gphoto->speed_table[best], best);
    return best;
}

// Returns the first index whose table entry is -1, whereas bulb_choice holds the last; the two
// differ only when several choices parse as bulb.
int find_bulb_exposure(gphoto_driver* gphoto, gphoto_widget* widget) {
    GP_DEBUG(gphoto, "Looking for bulb exposure in %s exposure widget..", widget ? widget->name : "");
    for (int i = 0; i < gphoto->speed_count; ++i)
        if (gphoto->speed_table[i] == -1) {
            GP_DEBUG(gphoto, "bulb exposure found! index: %d", i);
            return i;
        }
    return -1;
}

// ---- open and close ----

namespace {

// The first of `names` found, as a new record, or null.
gphoto_widget* findFirst(gphoto_driver* gphoto, std::initializer_list<const char*> names) {
    // The order of names is the order of preference; no record is made for a name that is not
    // found.
    for (const char* name : names)
        if (gphoto_widget* w = find_widget(gphoto, name)) return w;
    return nullptr;
}

// Gives an empty text when there is no list or the index lies outside it, so log lines never read
// past the array.
const char* currentChoice(const gphoto_widget* widget) {
    if (widget->choice_texts == nullptr || widget->choice_index < 0 ||
        widget->choice_index >= widget->choice_count)
        return "";
    return widget->choice_texts[widget->choice_index];
}

// Looks up the settings the session uses by name (step 6 of the open).
void findSettings(gphoto_driver* gphoto) {
    // The capture setting is set to 1 and sent. Its record is freed at once, while the change
    // stays in the tree.
    if (gphoto_widget* capture = find_widget(gphoto, "capture")) {
        gphoto_set_widget_num(gphoto, capture, 1);
        freeWidget(capture);
    }

    GP_DEBUG(gphoto, "Finding exposure widget...");
    // Names in order of preference; the choices of the widget found become the speed table at
    // once.
    gphoto->exposure_widget = findFirst(gphoto, {"shutterspeed2", "shutterspeed", "eos-shutterspeed"});
    if (gphoto->exposure_widget != nullptr) {
        gphoto->speed_table = parse_exposure_choices(gphoto, gphoto->exposure_widget);
    } else if ((gphoto->exposure_widget = find_widget(gphoto, "capturetarget")) != nullptr) {
        gphoto_widget* widget = gphoto->exposure_widget;
        if (!isBuiltInList(widget->choice_texts)) delete[] widget->choice_texts;
        widget->choice_texts = const_cast<const char**>(captureTargetSpeeds);
        widget->choice_count = 2;
        gphoto->speed_table = parse_exposure_choices(gphoto, widget);
    } else {
        GP_LOG(gphoto, Logger::DBG_WARNING,
               "Warning: Didn't find an exposure widget! Are you sure the camera is set to Bulb mode?");
    }
    if (gphoto->exposure_widget != nullptr) {
        GP_DEBUG(gphoto, "Exposure Widget: %s", gphoto->exposure_widget->name);
        // Reads again so the printout shows the current value; a built-in list keeps its texts as
        // they are (see gphoto_read_widget).
        if (gphoto_read_widget(gphoto->exposure_widget) == GP_OK)
            show_widget(gphoto->exposure_widget, "\t\t");
    }

    if ((gphoto->format_widget = findFirst(gphoto, {"imageformat", "imagequality"})))
        GP_DEBUG(gphoto, "Image Format Widget: %s", gphoto->format_widget->name);
    if ((gphoto->iso_widget = findFirst(gphoto, {"iso", "eos-iso"})))
        GP_DEBUG(gphoto, "ISO Widget: %s", gphoto->iso_widget->name);

    GP_DEBUG(gphoto, "Finding bulb widget...");
    if ((gphoto->bulb_widget = findFirst(gphoto, {"eosremoterelease", "bulb"}))) {
        GP_DEBUG(gphoto, "Bulb Widget: %s", gphoto->bulb_widget->name);
        if (gphoto_read_widget(gphoto->bulb_widget) == GP_OK) show_widget(gphoto->bulb_widget, "\t\t");
    } else {
        GP_DEBUG(gphoto, "No bulb widget found.");
    }

    if ((gphoto->autoexposure_widget = find_widget(gphoto, "autoexposuremode"))) {
        GP_DEBUG(gphoto, "Autoexposure Widget: %s", gphoto->autoexposure_widget->name);
        GP_DEBUG(gphoto, "Current Auto Exposure Mode: %s", currentChoice(gphoto->autoexposure_widget));
    }
    if ((gphoto->capturetarget_widget = find_widget(gphoto, "capturetarget")))
        GP_DEBUG(gphoto, "Capture Target Widget: %s", gphoto->capturetarget_widget->name);
    if ((gphoto->viewfinder_widget = find_widget(gphoto, "viewfinder"))) {
        GP_DEBUG(gphoto, "ViewFinder Widget: %s", gphoto->viewfinder_widget->name);
        GP_DEBUG(gphoto, "Current ViewFinder Value: %s",
                 gphoto->viewfinder_widget->toggle_value ? "On" : "Off");
    }
    if ((gphoto->focus_widget = find_widget(gphoto, "manualfocusdrive")))
        GP_DEBUG(gphoto, "ManualFocusDrive Widget: %s", gphoto->focus_widget->name);
    if ((gphoto->customfuncex_widget = find_widget(gphoto, "customfuncex")))
        GP_DEBUG(gphoto, "CustomFuncex Widget: %s", gphoto->customfuncex_widget->name);

    // The text pointer outlives freeWidget because it belongs to the config tree, not to the
    // record.
    if (gphoto_widget* w = find_widget(gphoto, "manufacturer")) {
        GP_DEBUG(gphoto, "Manufacturer: %s", w->text_value ? w->text_value : "");
        gphoto->manufacturer = w->text_value;
        freeWidget(w);
    }
    if (gphoto_widget* w = findFirst(gphoto, {"cameramodel", "model"})) {
        GP_DEBUG(gphoto, "Model: %s", w->text_value ? w->text_value : "");
        gphoto->model = w->text_value;
        freeWidget(w);
    }
    // Falls back to the model text, so the Canon test below also matches a camera whose model
    // names the maker. The test is case-sensitive, and download_camera_file reads the sensor
    // temperature under the same test.
    if (gphoto->manufacturer == nullptr) gphoto->manufacturer = gphoto->model;
    gphoto->reports_temperature =
        gphoto->manufacturer != nullptr && strstr(gphoto->manufacturer, "Canon") != nullptr;
}

// Step 3 of the open: abilities and port for a named camera, once-loaded lists.
bool selectCamera(Camera* camera, GPContext* context, const char* model, const char* port) {
    // Gives the camera the abilities of the named model and the port found from the path. Both
    // lists are loaded under lists_lock on first use and shared by later opens; a failed load
    // frees and nulls the list so a later call retries. Returns false on any failure and leaves
    // releasing the camera to the caller.
    std::lock_guard<std::mutex> guard(lists_lock);
    int rc;
    if (abilities_list == nullptr) {
        if ((rc = gp_abilities_list_new(&abilities_list)) < GP_OK) {
            GP_LOG(nullptr, Logger::DBG_ERROR, "gp_abilities_list_new failed (%d): %s", rc,
                   gp_result_as_string(rc));
            abilities_list = nullptr;
            return false;
        }
        if ((rc = gp_abilities_list_load(abilities_list, context)) < GP_OK) {
            GP_LOG(nullptr, Logger::DBG_ERROR, "gp_abilities_list_load failed (%d): %s", rc,
                   gp_result_as_string(rc));
            gp_abilities_list_free(abilities_list);
            abilities_list = nullptr;
            return false;
        }
    }
    const int modelIndex = gp_abilities_list_lookup_model(abilities_list, model);
    if (modelIndex < GP_OK) {
        GP_LOG(nullptr, Logger::DBG_ERROR, "gp_abilities_list_lookup_model failed (%d): %s", modelIndex,
               gp_result_as_string(modelIndex));
        return false;
    }
    CameraAbilities abilities;
    if ((rc = gp_abilities_list_get_abilities(abilities_list, modelIndex, &abilities)) < GP_OK ||
        (rc = gp_camera_set_abilities(camera, abilities)) < GP_OK) {
        GP_LOG(nullptr, Logger::DBG_ERROR, "gp_abilities_list_get_abilities (%d): %s", rc,
               gp_result_as_string(rc));
        return false;
    }

    if (port_list == nullptr) {
        if ((rc = gp_port_info_list_new(&port_list)) < GP_OK) {
            GP_LOG(nullptr, Logger::DBG_ERROR, "gp_port_info_list_new (%d): %s", rc, gp_result_as_string(rc));
            port_list = nullptr;
            return false;
        }
        if ((rc = gp_port_info_list_load(port_list)) < GP_OK) {
            GP_LOG(nullptr, Logger::DBG_ERROR, "gp_port_info_list_load (%d): %s", rc,
                   gp_result_as_string(rc));
            gp_port_info_list_free(port_list);
            port_list = nullptr;
            return false;
        }
        if ((rc = gp_port_info_list_count(port_list)) < GP_OK) {
            GP_LOG(nullptr, Logger::DBG_ERROR, "gp_port_info_list_count (%d): %s", rc,
                   gp_result_as_string(rc));
            gp_port_info_list_free(port_list);
            port_list = nullptr;
            return false;
        }
    }
    const int portIndex = gp_port_info_list_lookup_path(port_list, port);
    // An unknown port gets a message naming the expected forms; any other negative lookup result
    // fails without a message.
    if (portIndex == GP_ERROR_UNKNOWN_PORT) {
        GP_LOG(nullptr, Logger::DBG_ERROR,
               "The port you specified ('%s') can not be found. Please specify one of the ports found by "
               "'gphoto2 --list-ports' and make sure the spelling is correct (i.e. with prefix 'serial:' or "
               "'usb:').",
               port);
        return false;
    }
    if (portIndex < GP_OK) return false;
    GPPortInfo info;
    if ((rc = gp_port_info_list_get_info(port_list, portIndex, &info)) < GP_OK ||
        (rc = gp_camera_set_port_info(camera, info)) < GP_OK) {
        GP_LOG(nullptr, Logger::DBG_ERROR, "gp_port_info_list_get_info (%d): %s", rc,
               gp_result_as_string(rc));
        return false;
    }
    return true;
}

// Frees everything the session owns and then the record itself. The caller must already have
// joined the worker and released the camera, as gphoto_open's failure path and gphoto_close do.
// Named records and setting_list records are separate allocations, so each is freed once, and the
// config tree goes last, after every record whose handle points into it.
void freeSession(gphoto_driver* gphoto) {
    delete[] gphoto->speed_table;
    for (gphoto_widget* w : {gphoto->format_widget, gphoto->iso_widget, gphoto->exposure_widget,
                             gphoto->bulb_widget, gphoto->autoexposure_widget, gphoto->capturetarget_widget,
                             gphoto->viewfinder_widget, gphoto->focus_widget, gphoto->customfuncex_widget})
        freeWidget(w);
    for (gphoto_widget_list* node = gphoto->setting_list; node != nullptr;) {
        gphoto_widget_list* next = node->next;
        freeWidget(node->widget);
        delete node;
        node = next;
    }
    if (gphoto->camera_file != nullptr) gp_file_unref(gphoto->camera_file);
    gphoto->usb_release.reset();
    if (gphoto->config != nullptr) gp_widget_free(gphoto->config);
    delete gphoto;
}

}  // namespace

// The Camera argument is not used; a new camera is made here. Steps: create the camera, select it
// by model and port or auto-detect it, make the session, fetch its config tree, find the settings,
// set up the release port, then start the worker. Any failure before the worker starts releases
// the camera and returns null.
gphoto_driver* gphoto_open(Camera*, GPContext* context, const char* model, const char* port,
                           const char* shutter_release_port) {
    GP_DEBUG(nullptr, "libgphoto2 info:");
    for (const char** line = gp_library_version(GP_VERSION_SHORT); line != nullptr && *line != nullptr;
         ++line)
        GP_DEBUG(nullptr, "%s", *line);

    Camera* camera = nullptr;
    int rc = gp_camera_new(&camera);
    if (rc < GP_OK) {
        GP_LOG(nullptr, Logger::DBG_ERROR, "Camera open error (%d): %s", rc, gp_result_as_string(rc));
        return nullptr;
    }
    // The named path needs both model and port; if either is null, gp_camera_init auto-detects the
    // camera.
    if (model != nullptr && port != nullptr) {
        if (!selectCamera(camera, context, model, port)) {
            gp_camera_unref(camera);
            return nullptr;
        }
    } else {
        GP_DEBUG(nullptr, "Camera init. Takes about 10 seconds.");
        if ((rc = gp_camera_init(camera, context)) < GP_OK) {
            GP_LOG(nullptr, Logger::DBG_ERROR, "Camera open error (%d): %s", rc, gp_result_as_string(rc));
            gp_camera_unref(camera);
            return nullptr;
        }
    }

    auto* gphoto = new gphoto_driver;
    gphoto->camera = camera;
    gphoto->context = context;
    snprintf(gphoto->log_name, sizeof gphoto->log_name, "%s", device);

    // The tree is fetched once and kept for the session. Every widget handle points into it, and
    // every later change of a setting writes into it and sends it whole.
    if ((rc = gp_camera_get_config(camera, &gphoto->config, context)) < GP_OK) {
        GP_LOG(gphoto, Logger::DBG_ERROR, "Camera_get_config failed (%d): %s", rc, gp_result_as_string(rc));
        // Nulled so that freeSession does not free a tree that was never made.
        gphoto->config = nullptr;
        gp_camera_unref(camera);
        freeSession(gphoto);
        return nullptr;
    }

    findSettings(gphoto);

    // Any non-null text is kept in shutter_port, "DSUSB" included, and gphoto_start_exposure
    // treats a non-empty shutter_port as an external release. The USB adapter is kept only when it
    // reports a connection.
    if (shutter_release_port != nullptr) {
        snprintf(gphoto->shutter_port, sizeof gphoto->shutter_port, "%s", shutter_release_port);
        if (strcmp(shutter_release_port, "DSUSB") == 0) {
            auto adapter = std::make_unique<DSUSBDriver>(gphoto->log_name);
            if (!adapter->is_connected) {
                GP_LOG(gphoto, Logger::DBG_WARNING, "Failed to detect DSUSB!");
            } else {
                GP_LOG(gphoto, Logger::DBG_SESSION, "Connected to DSUSB");
                gphoto->usb_release = std::move(adapter);
            }
        } else {
            GP_DEBUG(gphoto, "Using external shutter release port: %s", gphoto->shutter_port);
        }
    }

    GP_DEBUG(gphoto, "GPhoto initialized.");
    // Holds the session lock while starting the worker and waits until the worker has set
    // worker_running, so it is running its loop before any exposure is posted; the wait releases
    // the lock meanwhile.
    std::unique_lock<std::mutex> guard(gphoto->lock);
    gphoto->worker = std::thread(exposure_thread, gphoto);
    gphoto->wakeup.wait(guard, [gphoto] { return gphoto->worker_running; });
    GP_DEBUG(gphoto, "Blub-stop thread enabled.");
    return gphoto;
}

// Accepts null. The exit bit is added to the other bits rather than replacing them, so the
// worker's exit path still closes a bulb exposure left open before join returns. Returns 0 even
// when the camera exit fails.
int gphoto_close(gphoto_driver* gphoto) {
    if (gphoto == nullptr) return 0;
    if (gphoto->worker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(gphoto->lock);
            gphoto->command_word |= WORKER_EXIT;
            gphoto->wakeup.notify_all();
        }
        gphoto->worker.join();
    }
    int rc;
    {
        std::lock_guard<std::mutex> guard(gphoto->camera_lock);
        rc = gp_camera_exit(gphoto->camera, gphoto->context);
    }
    if (rc < GP_OK) GP_DEBUG(gphoto, "WARNING: Could not close camera connection.");
    gp_camera_unref(gphoto->camera);
    freeSession(gphoto);
    return 0;
}

// ---- exposures ----

int gphoto_mirrorlock(gphoto_driver* gphoto, int msec) {
    // With eosremoterelease the mirror is raised by choice 2 and then 4, the values the bulb path
    // uses to open and close, and then the delay runs.
    if (gphoto->bulb_widget != nullptr && strcmp(gphoto->bulb_widget->name, "eosremoterelease") == 0) {
        GP_DEBUG(gphoto, "eosremoterelease Mirror Lock for %g secs", msec / 1000.0);
        gphoto_set_widget_num(gphoto, gphoto->bulb_widget, 2);
        gphoto_set_widget_num(gphoto, gphoto->bulb_widget, 4);
        gphoto_sleep_ms(msec);
        GP_DEBUG(gphoto, "End of mirror lock timer");
        return 0;
    }
    // A serial release gets a 150 ms RTS pulse, the port is closed again and then the delay runs;
    // the exposure itself opens the port anew.
    if (gphoto->shutter_port[0] != '\0') {
        GP_DEBUG(gphoto, "Locking mirror by opening remote serial shutter port: %s ...",
                 gphoto->shutter_port);
        if (gphoto->shutter_fd >= 0) close(gphoto->shutter_fd);
        gphoto->shutter_fd = openReleasePort(gphoto->shutter_port);
        if (gphoto->shutter_fd < 0) {
            GP_DEBUG(gphoto, "Failed to open serial port: %s", gphoto->shutter_port);
            return -1;
        }
        raiseRts(gphoto, true);
        gphoto_sleep_ms(150);
        raiseRts(gphoto, false);
        close(gphoto->shutter_fd);
        gphoto->shutter_fd = -1;
        gphoto_sleep_ms(msec);
        return 0;
    }
    GP_LOG(gphoto, Logger::DBG_ERROR, "Mirror lock feature is not yet implemented for this camera model.");
    return -1;
}

// Holds the session lock from the settings until the command is posted, so the worker never sees a
// half-prepared exposure. Pending ISO and format are sent first. A preset exposure sets the speed
// and posts WORKER_CAPTURE; otherwise the bulb choice is set, the shutter opened and WORKER_BULB
// posted with an end time. The guard releases the lock on every early return.
int gphoto_start_exposure(gphoto_driver* gphoto, uint32_t exptime_usec, int mirror_lock) {
    if (gphoto->exposure_widget == nullptr) {
        GP_DEBUG(gphoto, "No exposure widget found. Can not expose!");
        return -1;
    }
    GP_DEBUG(gphoto,
             "Starting exposure (exptime: %g secs, mirror lock: %d, force bulb: %s, exposure index: %d)",
             exptime_usec / 1e6, mirror_lock, gphoto->always_bulb ? "true" : "false",
             gphoto->exposure_widget->choice_index);

    std::unique_lock<std::mutex> guard(gphoto->lock);
    GP_DEBUG(gphoto, "Mutex locked");

    if (gphoto->pending_iso >= 0) gphoto_set_widget_num(gphoto, gphoto->iso_widget, gphoto->pending_iso);
    if (gphoto->pending_format >= 0)
        gphoto_set_widget_num(gphoto, gphoto->format_widget, gphoto->pending_format);

    const bool externalRelease = gphoto->shutter_port[0] != '\0' || gphoto->usb_release != nullptr;
    int index = -1;
    // The exact preset search is skipped when bulb is forced, or when an external release exists
    // and the request is over 30 seconds (30000000 µs). Example: 1/250 s with "1/250" in the
    // camera's list finds an exact index and becomes a preset capture; 60 s with a serial release
    // goes to bulb.
    if (!gphoto->always_bulb && !(externalRelease && exptime_usec > 30000000))
        index = find_exposure_setting(gphoto, gphoto->exposure_widget, exptime_usec, true);
    // With no external release and no bulb widget, nothing can time a bulb, so the nearest preset
    // is used: a 45-second request against the fallback list picks 30 seconds.
    if (index == -1 && !externalRelease && gphoto->bulb_widget == nullptr) {
        index = find_exposure_setting(gphoto, gphoto->exposure_widget, exptime_usec, false);
        if (index == -1) {
            GP_LOG(gphoto, Logger::DBG_ERROR, "Failed to set non-bulb exposure time.");
            return -1;
        }
    }

    if (index >= 0) {
        gphoto_widget* widget = gphoto->exposure_widget;
        // Only the fallback list is marked as text, and its table was parsed from fallbackSpeeds,
        // so the index found is also an index into that list.
        if (widget->type == GP_WIDGET_TEXT) {
            GP_DEBUG(gphoto, "Using predefined exposure time: %s seconds", fallbackSpeeds[index]);
            gphoto_set_widget_text(gphoto, widget, fallbackSpeeds[index]);
        } else {
            GP_DEBUG(gphoto, "Using predefined exposure time: %g seconds", gphoto->speed_table[index]);
            gphoto_set_widget_num(gphoto, widget, index);
        }
        if (mirror_lock > 0 && gphoto_mirrorlock(gphoto, mirror_lock * 1000) != 0) return -1;
        // The preset replaced the bulb choice on the camera, so the next bulb exposure must set it
        // again.
        gphoto->bulb_choice_applied = false;
        // Assigned rather than or-ed, which clears DONE and any stale bits from the previous
        // exposure; the worker runs the capture when it wakes.
        gphoto->command_word = WORKER_CAPTURE;
        gphoto->wakeup.notify_all();
        guard.unlock();
        GP_DEBUG(gphoto, "Exposure started.");
        return 0;
    }

    // Bulb exposure.
    if (gphoto->bulb_widget != nullptr && gphoto->autoexposure_widget != nullptr &&
        gphoto->autoexposure_widget->choice_index != 3 && gphoto->autoexposure_widget->choice_index != 4)
        GP_LOG(gphoto, Logger::DBG_WARNING,
               "Camera auto exposure mode is not set to either BULB or MANUAL modes (%s). Please set mode to "
               "BULB for long exposures.",
               currentChoice(gphoto->autoexposure_widget));
    // Sent once and remembered until a preset exposure clears the flag; a failed send leaves the
    // flag false, so the next bulb exposure tries again.
    if (!gphoto->bulb_choice_applied && gphoto->bulb_choice != -1) {
        GP_DEBUG(gphoto, "Setting exposure widget bulb index: %d", gphoto->bulb_choice);
        if (gphoto_set_widget_num(gphoto, gphoto->exposure_widget, gphoto->bulb_choice) == GP_OK)
            gphoto->bulb_choice_applied = true;
    }
    if (mirror_lock > 0) {
        if (gphoto->usb_release) {
            GP_LOG(gphoto, Logger::DBG_ERROR, "Using mirror lock with DSUSB is unsupported!");
            return -1;
        }
        if (gphoto_mirrorlock(gphoto, mirror_lock * 1000) != 0) return -1;
    }

    // Only the first available means opens the shutter, in the order DSUSB, serial port, bulb
    // widget; closeShutter later closes by all of them.
    if (gphoto->usb_release) {
        GP_DEBUG(gphoto, "Using DSUSB to open shutter...");
        gphoto->usb_release->openShutter();
    } else if (gphoto->shutter_port[0] != '\0') {
        GP_DEBUG(gphoto, "Opening remote serial shutter port: %s ...", gphoto->shutter_port);
        if (gphoto->shutter_fd >= 0) close(gphoto->shutter_fd);  // a port left open is not reused
        gphoto->shutter_fd = openReleasePort(gphoto->shutter_port);
        if (gphoto->shutter_fd < 0) {
            GP_LOG(gphoto, Logger::DBG_ERROR, "Failed to open serial port: %s", gphoto->shutter_port);
            return -1;
        }
        nikonMessage(gphoto, true, "Opening Nikon remote serial shutter failed.");
        raiseRts(gphoto, true);
    } else if (gphoto->bulb_widget != nullptr) {
        GP_DEBUG(gphoto, "Using internal bulb widget:%s", gphoto->bulb_widget->name);
        const bool eos = strcmp(gphoto->bulb_widget->name, "eosremoterelease") == 0;
        gphoto_set_widget_num(gphoto, gphoto->bulb_widget, eos ? 2 : 1);
    } else {
        GP_LOG(gphoto, Logger::DBG_ERROR, "No external or internal bulb widgets found. Cannot capture.");
        return -1;
    }

    // The end time is taken after mirror lock and shutter opening, so the timed span starts once
    // the shutter is open.
    gphoto->bulb_end_time = Clock::now() + std::chrono::microseconds(exptime_usec);
    gphoto->command_word = WORKER_BULB;
    gphoto->wakeup.notify_all();
    guard.unlock();
    GP_DEBUG(gphoto, "Exposure started.");
    return 0;
}

// Holds the session lock except while waiting, and wakes every worker_period or when notified. For
// bulb it closes the shutter once the end time has passed, and for an abort it closes at once; for
// WORKER_CAPTURE it runs a whole camera capture. Each case then sets WORKER_DONE and notifies,
// which gphoto_read_exposure_fd and gphoto_abort_exposure wait for.
void exposure_thread(gphoto_driver* gphoto) {
    std::unique_lock<std::mutex> guard(gphoto->lock);
    gphoto->worker_running = true;
    gphoto->wakeup.notify_all();

    bool nearDeadline = false;
    Clock::time_point deadline = Clock::now();
    while (!(gphoto->command_word & WORKER_EXIT)) {
        // nearDeadline carries the bulb end time into exactly one wait, and any other pass waits a
        // full period. Example, if worker_period were 1000 ms: with 2.4 s left it waits 1 s twice,
        // then sees 0.4 s left and waits until the end time itself, after which left is 0 or less
        // and the shutter closes.
        if (!nearDeadline) deadline = Clock::now() + gphoto->worker_period;
        nearDeadline = false;
        gphoto->wakeup.wait_until(guard, deadline);

        const int word = gphoto->command_word;
        // The DONE bit keeps a finished command from being handled again. An abort alone closes at
        // once, and aborted is kept for download_camera_file, which then deletes the image instead
        // of keeping it.
        if (!(word & WORKER_DONE) && (word & (WORKER_BULB | WORKER_ABORT))) {
            gphoto->aborted = (word & WORKER_ABORT) != 0;
            bool close = !(word & WORKER_BULB);
            if (!close) {
                const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        gphoto->bulb_end_time - Clock::now())
                                                        .count());
                GP_DEBUG(gphoto, "Time left: %ld ms", left);
                if (left <= 0) {
                    close = true;
                } else if (left < gphoto->worker_period.count()) {
                    deadline = gphoto->bulb_end_time;
                    nearDeadline = true;
                }
            }
            if (close) {
                closeShutter(gphoto);
                gphoto->command_word |= WORKER_DONE;
                gphoto->wakeup.notify_all();
            }
        }
        // The capture runs with both locks held, so callers of gphoto_start_exposure and
        // gphoto_abort_exposure block until it returns. DONE is set whatever the capture returns,
        // and capture_path is what gets downloaded.
        if ((gphoto->command_word & WORKER_CAPTURE) && !(gphoto->command_word & WORKER_DONE)) {
            {
                std::lock_guard<std::mutex> camera(gphoto->camera_lock);
                gp_camera_capture(gphoto->camera, GP_CAPTURE_IMAGE, &gphoto->capture_path, gphoto->context);
            }
            gphoto->command_word |= WORKER_DONE;
            gphoto->wakeup.notify_all();
        }
    }

    // Closing mid-bulb: the shutter must not stay open behind a closed session.
    const int word = gphoto->command_word;
    if ((word & WORKER_BULB) && !(word & WORKER_DONE)) {
        closeShutter(gphoto);
        gphoto->command_word |= WORKER_DONE;
    }
    // Cleared under the lock, which the guard releases only as the function returns.
    gphoto->worker_running = false;
}

// Replaces the command word with ABORT alone, dropping BULB and CAPTURE, so the worker closes the
// shutter on its next pass even when no exposure runs, and sets DONE. The lock is dropped around
// the log line and taken again before waiting; because DONE is tested under the lock, a wake-up in
// between is not missed. The final read drains the camera's events so the aborted image is
// deleted; with no image it can wait through ten one-second event timeouts.
int gphoto_abort_exposure(gphoto_driver* gphoto) {
    std::unique_lock<std::mutex> guard(gphoto->lock);
    gphoto->command_word = WORKER_ABORT;
    gphoto->wakeup.notify_all();
    guard.unlock();
    GP_DEBUG(gphoto, "Aborting exposure...");
    guard.lock();
    gphoto->wakeup.wait(guard, [gphoto] { return (gphoto->command_word & WORKER_DONE) != 0; });
    guard.unlock();
    gphoto_read_exposure_fd(gphoto, -1);
    return 0;
}

// ---- download ----

namespace {

// Bounded copy of libgphoto2's text for a code into a caller's message buffer.
void setMessage(char* errMsg, const char* format, const char* text) {
    // errMsg must point to at least 2048 bytes; null means the caller wants no message.
    if (errMsg != nullptr) snprintf(errMsg, 2048, format, text);
}

void setMessage(char* errMsg, const char* format, int code) {
    if (errMsg != nullptr) snprintf(errMsg, 2048, format, code);
}

// Nulls the pointer after the unref, so a second call, or a call with no file, is harmless.
void freeCameraFile(gphoto_driver* gphoto) {
    if (gphoto->camera_file != nullptr) {
        gp_file_unref(gphoto->camera_file);
        gphoto->camera_file = nullptr;
    }
}

// Installed for both libtiff warnings and errors, which sends them to the debug log instead of
// stderr; a message longer than 511 characters is cut.
void tiffWarning(const char* module, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    GP_DEBUG(nullptr, "libtiff: %s: %s", module ? module : "", text);
}

// memcpy avoids an unaligned read from the maker note; the swap applies when the TIFF byte order
// differs from the host's.
uint16_t word16(const unsigned char* p, bool swapped) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    if (swapped) TIFFSwabShort(&v);
    return v;
}

uint32_t word32(const unsigned char* p, bool swapped) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    if (swapped) TIFFSwabLong(&v);
    return v;
}

// Every libgphoto2 event must be freed as the library hands it out.
void freeEventData(CameraEventType type, void* data) {
    (void)type;
    free(data);
}

}  // namespace

// A read-only stream buffer over the caller's bytes, made without copying; the bytes must outlive
// any stream built on it.
membuf::membuf(char* data, size_t size) : begin_(data), end_(data + size) {
    setg(begin_, begin_, end_);
}

// Positions count from the block's start, and direction picks the base. Example: for 100 bytes,
// seeking 0 from the end gives 100 and succeeds, while 1 from the end gives 101 and fails with -1,
// as does any position before the start.
membuf::pos_type membuf::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) {
    char* base = direction == std::ios_base::beg ? begin_ : direction == std::ios_base::cur ? gptr() : end_;
    const off_type position = (base - begin_) + offset;
    // The block's end is a valid position: libtiff seeks there to learn the size.
    if (position < 0 || position > end_ - begin_) return pos_type(off_type(-1));
    setg(begin_, begin_ + position, end_);
    return pos_type(position);
}

// Absolute positions get the same bounds check through seekoff.
membuf::pos_type membuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

// Opens the bytes as TIFF through membuf, follows the EXIF directory when its offset lies inside
// the data, and reads the maker note as a 16-bit entry count followed by 12-byte entries. The
// first entry tagged 4 gives a 32-bit value; 24 is added, the 16-bit word at that offset from the
// file's start is read and 128 is subtracted. Returns false, leaving celsius untouched, when any
// step fails or the offset runs past the data.
bool readCanonTemperature(const char* data, size_t size, const char* name, float* celsius) {
    static std::once_flag handlers;
    // call_once installs the handlers once per process, even when several sessions download at the
    // same time.
    std::call_once(handlers, [] {
        TIFFSetWarningHandler(tiffWarning);
        TIFFSetErrorHandler(tiffWarning);
    });

    membuf buffer(const_cast<char*>(data), size);
    std::istream stream(&buffer);
    TIFF* tif = TIFFStreamOpen(name, &stream);
    if (tif == nullptr) return false;
    bool found = false;
    toff_t exifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) == 1 && exifOffset < size &&
        TIFFReadEXIFDirectory(tif, exifOffset) == 1) {
        // The count's width differs between libtiff releases (16 or 32 bits); a zeroed 32-bit
        // word holds either on this little-endian host.
        uint32_t count = 0;
        const unsigned char* note = nullptr;
        if (TIFFGetField(tif, EXIFTAG_MAKERNOTE, &count, &note) == 1 && note != nullptr && count >= 2) {
            const bool swapped = TIFFIsByteSwapped(tif) != 0;
            const uint32_t entries = word16(note, swapped);
            // The loop is bounded by both the entry count and the note's byte count: a 26-byte
            // note admits entries 0 and 1 (2 + 12 × 2 = 26) but not a third.
            for (uint32_t i = 0; i < entries && 2 + 12 * (i + 1) <= count; ++i) {
                const unsigned char* entry = note + 2 + 12 * i;
                if (word16(entry, swapped) != 4) continue;
                const uint64_t at = uint64_t(word32(entry + 8, swapped)) + 24;
                if (at + 2 <= size) {
                    *celsius = static_cast<float>(
                                   word16(reinterpret_cast<const unsigned char*>(data) + at, swapped)) -
                               128;
                    found = true;
                }
                // Only the first entry tagged 4 is used, whether or not its offset fit.
                break;
            }
        }
    }
    TIFFClose(tif);
    return found;
}

// Downloads one file into camera_file, in memory when fd is below 0 or written to fd otherwise,
// then reads its size and the Canon temperature, and deletes it from the camera when asked. Only a
// failed download returns an error; later steps just log. The previous camera_file is dropped
// first.
int download_camera_file(gphoto_driver* gphoto, CameraFilePath* path, int fd) {
    if (gphoto->aborted)
        GP_DEBUG(gphoto, "Deleting aborted image... Name: (%s) Folder: (%s)", path->name, path->folder);
    else
        GP_DEBUG(gphoto, "Downloading image... Name: (%s) Folder: (%s) Delete from SD card? (%s)", path->name,
                 path->folder, gphoto->delete_from_card ? "true" : "false");
    // The camera's name is cut to the 79 characters the session keeps.
    snprintf(gphoto->file_name, sizeof gphoto->file_name, "%.79s", path->name);

    freeCameraFile(gphoto);
    // A failed file creation leaves camera_file null; the next block then skips the download and
    // returns this code as the error.
    int rc = fd < 0 ? gp_file_new(&gphoto->camera_file) : gp_file_new_from_fd(&gphoto->camera_file, fd);
    if (rc < GP_OK) {
        GP_DEBUG(gphoto, fd < 0 ? "gp_file_new failed (%s)" : "gp_file_new_from_fd failed (%s)",
                 gp_result_as_string(rc));
        gphoto->camera_file = nullptr;
    }
    {
        std::lock_guard<std::mutex> camera(gphoto->camera_lock);
        rc = gphoto->camera_file == nullptr
                 ? rc
                 : gp_camera_file_get(gphoto->camera, path->folder, path->name, GP_FILE_TYPE_NORMAL,
                                      gphoto->camera_file, gphoto->context);
    }
    if (rc < GP_OK) {
        GP_LOG(gphoto, Logger::DBG_ERROR, "Error downloading image from camera: %s", gp_result_as_string(rc));
        freeCameraFile(gphoto);
        return rc;
    }

    // No size from an earlier file stands for this one.
    gphoto->width = gphoto->height = 0;
    // The size comes from the camera's file info, not from the data; when the info is unavailable,
    // gphoto_get_dimensions reports 0 by 0.
    CameraFileInfo info;
    {
        std::lock_guard<std::mutex> camera(gphoto->camera_lock);
        rc = gp_camera_file_get_info(gphoto->camera, path->folder, path->name, &info, gphoto->context);
    }
    if (rc == GP_OK) {
        gphoto->width = static_cast<int>(info.file.width);
        gphoto->height = static_cast<int>(info.file.height);
        GP_DEBUG(gphoto, " Downloaded %dx%d (preview %dx%d)", info.file.width, info.file.height,
                 info.preview.width, info.preview.height);
    } else {
        GP_DEBUG(gphoto, "Could not determine image size (%s)", gp_result_as_string(rc));
    }

    // The temperature is looked for only when the maker test from findSettings passed, and a
    // failed parse keeps the last reading.
    if (gphoto->manufacturer != nullptr && strstr(gphoto->manufacturer, "Canon") != nullptr) {
        const char* data = nullptr;
        unsigned long size = 0;
        if (gp_file_get_data_and_size(gphoto->camera_file, &data, &size) == GP_OK && data != nullptr) {
            float celsius = 0;
            if (readCanonTemperature(data, size, gphoto->file_name, &celsius))
                gphoto->sensor_temperature = celsius;
            if (fd >= 0) free(const_cast<char*>(data));  // a descriptor file hands out a copy
        }
    }

    // The file is deleted from the camera when the exposure was aborted, deletion was asked for,
    // or the capture target is choice 0 (internal RAM). Without a capture target widget, target
    // stays -1 and that case does not apply. A model containing "20D" never has files deleted
    // here.
    int target = -1;
    gphoto_get_capture_target(gphoto, &target);
    if ((gphoto->aborted || gphoto->delete_from_card || target == 0) &&
        (gphoto->model == nullptr || strstr(gphoto->model, "20D") == nullptr)) {
        std::lock_guard<std::mutex> camera(gphoto->camera_lock);
        rc = gp_camera_file_delete(gphoto->camera, path->folder, path->name, gphoto->context);
        if (rc != GP_OK)
            GP_DEBUG(gphoto, "Failed to delete file %s (%s)", path->name, gp_result_as_string(rc));
    }

    // A descriptor-backed file is freed here, which closes it; a memory file is kept for
    // gphoto_get_buffer until the next read, gphoto_free_buffer or close.
    if (fd >= 0) {
        rc = gp_file_free(gphoto->camera_file);
        if (rc != GP_OK)
            GP_DEBUG(gphoto, "Closing camera file descriptor failed (%s)", gp_result_as_string(rc));
        gphoto->camera_file = nullptr;
    }
    return 0;
}

// Waits for the worker's DONE bit, then fetches the image. The session lock stays held through the
// download and the event loop, so a new exposure or an abort waits until this returns. A preset
// capture downloads from capture_path; bulb and abort exposures wait for the camera's file-added
// events. Either way the command word is reset to 0.
int gphoto_read_exposure_fd(gphoto_driver* gphoto, int fd) {
    GP_DEBUG(gphoto, "Reading exposure...");
    std::unique_lock<std::mutex> guard(gphoto->lock);
    freeCameraFile(gphoto);
    gphoto->wakeup.wait(guard, [gphoto] { return (gphoto->command_word & WORKER_DONE) != 0; });
    GP_DEBUG(gphoto, "Exposure complete.");

    if (gphoto->command_word & WORKER_CAPTURE) {
        const int rc = download_camera_file(gphoto, &gphoto->capture_path, fd);
        gphoto->command_word = 0;
        return rc;
    }

    gphoto->command_word = 0;
    int counted = 0;
    int uncounted = 0;
    // The first wait lasts 1 second; after a file arrives it drops to 100 ms, so the loop ends
    // soon after the last file.
    int timeout = 1000;
    bool downloaded = false;
    for (;;) {
        CameraEventType type = GP_EVENT_UNKNOWN;
        void* data = nullptr;
        int rc;
        {
            std::lock_guard<std::mutex> camera(gphoto->camera_lock);
            rc = gp_camera_wait_for_event(gphoto->camera, timeout, &type, &data, gphoto->context);
        }
        if (rc != GP_OK) {
            GP_LOG(gphoto, Logger::DBG_WARNING, "Could not wait for event.");
            free(data);
            // Wait failures and timeouts share one counter, and the tenth of either ends the loop;
            // it returns 0 only if a file was downloaded.
            if (++counted >= 10) return downloaded ? 0 : -1;
            continue;
        }
        switch (type) {
            case GP_EVENT_TIMEOUT:
                // A timeout after a file has arrived means the camera has nothing more to send.
                if (downloaded) return 0;
                ++counted;
                GP_DEBUG(gphoto, "Event timed out #%d, retrying...", counted);
                if (counted >= 10) return -1;
                break;
            case GP_EVENT_FILE_ADDED:
                GP_DEBUG(gphoto, "File added event completed.");
                // Each file a camera adds is downloaded in turn and replaces camera_file (or is
                // written to the same fd), so gphoto_get_buffer sees the last one. A failed
                // download is not counted.
                download_camera_file(gphoto, static_cast<CameraFilePath*>(data), fd);
                downloaded = true;
                timeout = 100;
                break;
            case GP_EVENT_CAPTURE_COMPLETE:
                GP_DEBUG(gphoto, "Capture event completed.");
                freeEventData(type, data);
                return 0;
            case GP_EVENT_UNKNOWN:
                break;
            default:
                GP_DEBUG(gphoto, "Got unexpected message: %d", type);
                break;
        }
        freeEventData(type, data);
        // A camera that never stops sending other events must not hold the download for ever.
        if (type != GP_EVENT_TIMEOUT && type != GP_EVENT_FILE_ADDED && ++uncounted >= 1000) {
            GP_LOG(gphoto, Logger::DBG_WARNING,
                   "Too many camera events while waiting for the image; giving up.");
            return downloaded ? 0 : -1;
        }
    }
}

// Keeps the image in memory for gphoto_get_buffer.
int gphoto_read_exposure(gphoto_driver* gphoto) {
    return gphoto_read_exposure_fd(gphoto, -1);
}

// The outputs are cleared first, so no file or a failed read leaves null and 0. The buffer points
// into camera_file and stays valid only until gphoto_free_buffer, the next read or close.
void gphoto_get_buffer(gphoto_driver* gphoto, const char** buffer, size_t* size) {
    *buffer = nullptr;
    *size = 0;
    if (gphoto->camera_file == nullptr) return;
    unsigned long length = 0;
    if (gp_file_get_data_and_size(gphoto->camera_file, buffer, &length) != GP_OK) {
        *buffer = nullptr;
        return;
    }
    *size = length;
}

void gphoto_free_buffer(gphoto_driver* gphoto) {
    freeCameraFile(gphoto);
}

// Gives the text after the first dot: "IMG_0001.CR2" gives "CR2", "a.b.jpg" gives "b.jpg", and a
// name without a dot gives "unknown".
const char* gphoto_get_file_extension(gphoto_driver* gphoto) {
    const char* dot = strchr(gphoto->file_name, '.');
    return dot != nullptr ? dot + 1 : "unknown";
}

// Always returns 0; the size is 0 by 0 when the last download could not report it.
int gphoto_get_dimensions(gphoto_driver* gphoto, int* width, int* height) {
    *width = gphoto->width;
    *height = gphoto->height;
    return 0;
}

// ---- preview and focus ----

namespace {

// A case-insensitive substring match on the manufacturer text; false when the camera reported
// none.
bool makerContains(const gphoto_driver* gphoto, std::initializer_list<const char*> words) {
    if (gphoto->manufacturer == nullptr) return false;
    for (const char* word : words)
        if (strcasestr(gphoto->manufacturer, word) != nullptr) return true;
    return false;
}

}  // namespace

// The preview file belongs to the caller, and the message is written only on failure.
int gphoto_capture_preview(gphoto_driver* gphoto, CameraFile* previewFile, char* errMsg) {
    int rc;
    {
        std::lock_guard<std::mutex> camera(gphoto->camera_lock);
        rc = gp_camera_capture_preview(gphoto->camera, previewFile, gphoto->context);
    }
    if (rc != GP_OK) setMessage(errMsg, "Error capturing preview: %s", gp_result_as_string(rc));
    return rc;
}

// The listed makers succeed without touching the viewfinder. Fuji is only in this start list, so
// gphoto_stop_preview does turn the viewfinder off on a Fuji.
int gphoto_start_preview(gphoto_driver* gphoto) {
    if (makerContains(gphoto, {"OLYMPUS", "Sony Corporation", "Fuji"})) return 0;
    if (gphoto->viewfinder_widget == nullptr) {
        GP_LOG(gphoto, Logger::DBG_WARNING,
               "View finder widget is not found. Cannot force camera mirror to go up!");
        return GP_ERROR_NOT_SUPPORTED;
    }
    return gphoto_set_widget_num(gphoto, gphoto->viewfinder_widget, 1);
}

int gphoto_stop_preview(gphoto_driver* gphoto) {
    if (makerContains(gphoto, {"OLYMPUS", "Sony Corporation"})) return 0;
    if (gphoto->viewfinder_widget == nullptr) {
        GP_LOG(gphoto, Logger::DBG_WARNING,
               "View finder widget is not found. Cannot force camera mirror to go down!");
        return GP_ERROR_NOT_SUPPORTED;
    }
    return gphoto_set_widget_num(gphoto, gphoto->viewfinder_widget, 0);
}

// Unlike the preview calls, this reports neither a missing viewfinder nor a failed write.
void gphoto_set_view_finder(gphoto_driver* gphoto, bool enabled) {
    if (gphoto->viewfinder_widget != nullptr)
        gphoto_set_widget_num(gphoto, gphoto->viewfinder_widget, enabled ? 1 : 0);
}

bool gphoto_can_focus(gphoto_driver* gphoto) {
    return gphoto->focus_widget != nullptr;
}

// Works on a freshly fetched tree rather than the session's and holds camera_lock throughout. The
// autofocusdrive toggle is set to its current value plus one (0 becomes 1), and the tree is sent
// once, with no busy retry. The tree is freed on every path, and the code of the first failing
// step is returned with its message.
int gphoto_auto_focus(gphoto_driver* gphoto, char* errMsg) {
    std::lock_guard<std::mutex> camera(gphoto->camera_lock);
    CameraWidget* tree = nullptr;
    int rc = gp_camera_get_config(gphoto->camera, &tree, gphoto->context);
    if (rc < GP_OK) {
        setMessage(errMsg, "camera_get_config failed: %d", rc);
        return rc;
    }
    CameraWidget* node = nullptr;
    CameraWidgetType type;
    int value = 0;
    if ((rc = gp_widget_get_child_by_name(tree, "autofocusdrive", &node)) < GP_OK &&
        (rc = gp_widget_get_child_by_label(tree, "autofocusdrive", &node)) < GP_OK) {
        // If both lookups fail, the code returned is the label lookup's.
        setMessage(errMsg, "lookup 'autofocusdrive' failed: %d", rc);
    } else if ((rc = gp_widget_get_type(node, &type)) < GP_OK) {
        setMessage(errMsg, "widget get type failed: %d", rc);
    } else if (type != GP_WIDGET_TOGGLE) {
        setMessage(errMsg, "widget has bad type %d", type);
        rc = GP_ERROR_BAD_PARAMETERS;
    } else if ((rc = gp_widget_get_value(node, &value)) < GP_OK) {
        setMessage(errMsg, "could not get widget value: %d", rc);
    } else if (++value, (rc = gp_widget_set_value(node, &value)) < GP_OK) {
        setMessage(errMsg, "could not set widget value to 1: %d", rc);
    } else if ((rc = gp_camera_set_config(gphoto->camera, tree, gphoto->context)) < GP_OK) {
        setMessage(errMsg, "could not set config tree to autofocus: %d", rc);
    }
    gp_widget_free(tree);
    return rc;
}

// Drives focus by a signed speed of 1 to 3 in either direction. A range widget takes a step of
// ±128, ±512 or ±1024, and any other speed writes 0. A radio widget is first set to choice 3 and
// sent, then after 100 ms set to the target index: speed+3 for speeds of 0 or more and -speed-1
// below, so 2 gives 5 and -2 gives 1. The session tree is then sent, with a busy camera retried up
// to ten times, each through gphoto_set_config's own five attempts.
int gphoto_manual_focus(gphoto_driver* gphoto, int speed, char* errMsg) {
    gphoto_widget* widget = gphoto->focus_widget;
    if (widget == nullptr) return -1;
    int rc;
    if (widget->type == GP_WIDGET_RANGE) {
        float step = 0;
        switch (speed) {
            case 1:
                step = 128;
                break;
            case 2:
                step = 512;
                break;
            case 3:
                step = 1024;
                break;
            case -1:
                step = -128;
                break;
            case -2:
                step = -512;
                break;
            case -3:
                step = -1024;
                break;
            default:
                break;
        }
        {
            std::lock_guard<std::mutex> camera(gphoto->camera_lock);
            rc = gp_widget_set_value(widget->handle, &step);
        }
        if (rc < GP_OK) {
            setMessage(errMsg, "could not set widget value to 1: %s", gp_result_as_string(rc));
            return rc;
        }
    } else if (widget->type == GP_WIDGET_RADIO) {
        const uint8_t index = static_cast<uint8_t>(speed >= 0 ? speed + 3 : -speed - 1);
        // An index past the choices writes the message but returns 0.
        if (index >= widget->choice_count) {
            if (errMsg != nullptr)
                snprintf(errMsg, 2048, "Speed %d choice index %d is out of bounds for focus widget count %d",
                         speed, index, widget->choice_count);
            return 0;
        }
        const char* choice = nullptr;
        {
            std::lock_guard<std::mutex> camera(gphoto->camera_lock);
            rc = gp_widget_get_choice(widget->handle, 3, &choice);
            if (rc == GP_OK) rc = gp_widget_set_value(widget->handle, choice);
        }
        // The result of this first send is not checked; the second write goes ahead either way.
        if (rc == GP_OK)
            gphoto_set_config(gphoto->camera, gphoto->config, gphoto->context, &gphoto->camera_lock);
        gphoto_sleep_ms(100);
        {
            std::lock_guard<std::mutex> camera(gphoto->camera_lock);
            rc = gp_widget_get_choice(widget->handle, index, &choice);
            if (rc == GP_OK) rc = gp_widget_set_value(widget->handle, choice);
        }
        if (rc < GP_OK) {
            if (errMsg != nullptr)
                snprintf(errMsg, 2048, "Failed to set focus widget choice to %d: %s", index,
                         gp_result_as_string(rc));
            return rc;
        }
    } else {
        setMessage(errMsg, "Unsupported camera type: %d", widget->type);
        return -1;
    }

    for (int write = 0; write < 10; ++write) {
        rc = gphoto_set_config(gphoto->camera, gphoto->config, gphoto->context, &gphoto->camera_lock);
        if (rc != GP_ERROR_CAMERA_BUSY) break;
        gphoto_sleep_ms(500);
    }
    if (rc < GP_OK)
        setMessage(errMsg, "could not set config tree to manual focus: %s", gp_result_as_string(rc));
    return rc;
}
