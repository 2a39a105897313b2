// The DSLR program's entry functions and its device class: cameras are detected and named at
// start-up, and each GPhotoCCD drives one camera session through its properties.
#include "gphoto_ccd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gphoto_ccd_testaccess.h"
#include "gphoto_driver.h"
#include "gphoto_readimage.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/timer.h"

using ZANT::Logger;

// Logs under the calling device's own name, so with several cameras each message shows which one
// it came from. It can only be used inside GPhotoCCD members.
#define CCD_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace {

// Size of the cameras array. Detection stops adding devices once it is full, and addDeviceForTests
// refuses any device beyond it.
constexpr int MAX_DEVICES = 16;
// When me equals this name, start-up skips detection and makes one device with no model and no
// port.
constexpr const char* GENERIC_PROGRAM = "zant_gphoto_ccd";
constexpr const char* FOCUS_GROUP = "Focus";
// Exposure limits in seconds, used until Connect asks the camera for its own; in simulation they
// stay in force.
constexpr double MIN_EXPOSURE = 0.001;
constexpr double MAX_EXPOSURE = 3600;

// Made when the program loads; every detection and every session uses it.
GPContext* camContext = gp_context_new();

// Set only after the generic path or a detection that found cameras. A failed or empty detection
// leaves it false, so the next entry call detects again.
bool started = false;
// Number of filled slots at the front of cameras; every loop over the devices stops here.
int deviceCount = 0;
GPhotoCCD* cameras[MAX_DEVICES] = {};

// One row per supported make: the program name that serves it, the label device names begin with,
// and the text searched for in a detected model name.
struct NameRow {
    const char* exec;
    const char* label;
    const char* model;
};

// Searched in order, and the first row whose make occurs anywhere in the model name wins, so
// "GPhoto" is tried before the camera makes.
const NameRow driverNames[] = {
    {"zant_gphoto_ccd", "GPhoto CCD", "GPhoto"}, {"zant_canon_ccd", "Canon DSLR", "Canon"},
    {"zant_nikon_ccd", "Nikon DSLR", "Nikon"},   {"zant_pentax_ccd", "Pentax DSLR", "Pentax"},
    {"zant_sony_ccd", "Sony DSLR", "Sony"},      {"zant_fuji_ccd", "Fuji DSLR", "Fuji"},
};

// Fixed choices offered in simulation. Connect's counts of 1, 4 and 13 must match these lengths.
const char* const simFormats[] = {"Custom"};
const char* const simIso[] = {"100", "200", "400", "800"};
const char* const simPresets[] = {"1/2000", "1/1000", "1/500", "1/200", "1/100", "1/50", "1/8",
                                  "1/4",    "1/2",    "1",     "2",     "5",     "bulb"};

// Deletes each device and empties its slot, then resets the count, so a later detection fills from
// slot 0 again.
void deleteDevices() {
    for (int i = 0; i < deviceCount && i < MAX_DEVICES; ++i) {
        delete cameras[i];
        cameras[i] = nullptr;
    }
    deviceCount = 0;
}

void cleanup() {
    deleteDevices();
}

// There is no bounds check here, so callers must make sure deviceCount is below MAX_DEVICES. A
// null name keeps the name the device already has.
void addDevice(GPhotoCCD* device, const char* name) {
    if (name != nullptr) device->setDeviceName(name);
    cameras[deviceCount++] = device;
}

// Called at the top of every entry function. It runs detection once and builds one device per
// usable camera.
void ISInit() {
    if (started) return;
    (void)Logger::getInstance();  // made before the devices, so it outlives them
    // The generic program serves a single device whatever is plugged in. The camera is chosen only
    // when that device connects.
    if (strcmp(me, GENERIC_PROGRAM) == 0) {
        started = true;
        deviceCount = 0;
        addDevice(new GPhotoCCD(), nullptr);
        // cleanup deletes the devices when the program exits.
        atexit(cleanup);
        return;
    }

    CameraList* list = nullptr;
    // A list failure leaves started false, so the next call tries again.
    if (gp_list_new(&list) < GP_OK) {
        IDLog("Failed to initilize list in libgphoto2\n");
        return;
    }
    gp_list_reset(list);
    // Fills list with a model name and a port for each camera the library finds, and returns how
    // many it found.
    const int available = gp_camera_autodetect(list, camContext);
    IDLog("Number of cameras detected: %d.\n", available);
    // Only zero counts as no cameras here. The list is freed and started stays false.
    if (available == 0) {
        IDLog(
            "Failed to detect any cameras. Check power and make sure camera is not mounted by other programs "
            "and try again.\n");
        gp_list_free(list);
        return;
    }

    deviceCount = 0;
    // The make of each device made so far, used to number cameras of a repeated make.
    std::vector<std::string> makesUsed;
    for (int i = 0; i < available; ++i) {
        const char* model = nullptr;
        const char* port = nullptr;
        // A missing name or port becomes an empty string, so the logging and matching below never
        // see null.
        if (gp_list_get_name(list, i, &model) < GP_OK || model == nullptr) model = "";
        if (gp_list_get_value(list, i, &port) < GP_OK || port == nullptr) port = "";
        IDLog("Detected camera model %s on port %s\n", model, port);

        const NameRow* row = nullptr;
        for (const NameRow& r : driverNames)
            if (strstr(model, r.model) != nullptr) {
                row = &r;
                break;
            }

        // Once the array is full, a matched camera, or the last one, is logged and skipped. An
        // unmatched camera that is not the last goes on to the unmatched path, which skips it
        // anyway.
        if (deviceCount >= MAX_DEVICES && (row != nullptr || i == available - 1)) {
            IDLog("Only %d cameras can be served; camera model %s on port %s is left out.\n", MAX_DEVICES,
                  model, port);
            continue;
        }

        if (row != nullptr) {
            // Skips the make and the one character after it. For "Canon EOS 80D" skip is 6 and
            // rest is "EOS 80D"; a model no longer than skip leaves rest empty.
            const size_t skip = strlen(row->model) + 1;
            const char* rest = strlen(model) > skip ? model + skip : "";
            int k = 0;
            // Counts the devices of this make made so far. A second Canon gets k = 1 and a name
            // like "Canon DSLR EOS 6D 2", while the first of a make gets no number.
            for (const auto& used : makesUsed) k += used == row->model;
            char name[MAXNAME];
            if (k == 0)
                snprintf(name, sizeof name, "%s %s", row->label, rest);
            else
                snprintf(name, sizeof name, "%s %s %d", row->label, rest, k + 1);
            // The device keeps the detected model and port, so Connect opens that exact camera.
            addDevice(new GPhotoCCD(model, port), name);
            makesUsed.emplace_back(row->model);
            continue;
        }

        IDLog("Failed to find model %s in supported cameras.\n", model);
        // An unknown model gets a device only when it is the last camera detected.
        if (i != available - 1) continue;
        IDLog("Falling back to generic name.\n");
        // Adds a device for the row whose exec equals me, named after that row's make. The exec
        // values differ, so at most one row matches, and none does when me is not a listed
        // program.
        for (const NameRow& r : driverNames)
            if (strcmp(me, r.exec) == 0) addDevice(new GPhotoCCD(model, port), r.model);
    }
    // Freed only after the loop, because model and port point into the list; the constructors have
    // already copied them.
    gp_list_free(list);
    // Registered on every successful detection.
    atexit(cleanup);
    started = true;
}

// The devices a call names: all of them for a null name, else the first one of that name.
template <class F>
void route(const char* dev, F call) {
    // With a null name every device gets the call. With a name, the first device of that name gets
    // it and the loop stops, so a second device of the same name never sees calls.
    for (int i = 0; i < deviceCount; ++i) {
        if (dev == nullptr) {
            call(cameras[i]);
        } else if (strcmp(dev, cameras[i]->getDeviceName()) == 0) {
            call(cameras[i]);
            return;
        }
    }
}

bool sameText(const char* a, const char* b) {
    // Null on either side never matches, so a request with no device name goes straight to the
    // base class handlers.
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// The element a switch request turns on, or null.
const char* requestedOn(ISState* states, char* names[], int n) {
    // Returns the first element set on. A request with every element off gives null, which the
    // callers refuse.
    for (int i = 0; i < n; ++i)
        if (states[i] == SWITCH_ON) return names[i];
    return nullptr;
}

// A setting's time as UTC text.
void formatDate(int seconds, char* out, size_t size) {
    // The widget's seconds are widened to time_t and split in UTC, not local time.
    const time_t t = seconds;
    struct tm tm {};
    gmtime_r(&t, &tm);
    // Writes YYYY-MM-DDTHH:MM:SSZ. When that does not fit in size, strftime returns 0 and an empty
    // string is left instead of partial text.
    if (strftime(out, size, "%FT%TZ", &tm) == 0) out[0] = '\0';
}

}  // namespace

namespace gphotoccd {

// Closes each device's open session before deleting it, then clears started so the next entry call
// runs detection again.
void resetForTests() {
    for (int i = 0; i < deviceCount && i < MAX_DEVICES; ++i) {
        GPhotoCCD* device = cameras[i];
        if (device != nullptr && GPhotoCCDTest::session(*device) != nullptr) {
            gphoto_close(GPhotoCCDTest::session(*device));
            GPhotoCCDTest::session(*device) = nullptr;
        }
    }
    deleteDevices();
    started = false;
}

int deviceCountForTests() {
    return deviceCount;
}

GPhotoCCD* deviceForTests(int index) {
    // Indexes outside the filled slots give null.
    return index >= 0 && index < deviceCount ? cameras[index] : nullptr;
}

void addDeviceForTests(GPhotoCCD* device) {
    // Marks detection as done, so the entry functions use the added device and never run
    // autodetect. A device past MAX_DEVICES is not added and stays with the caller.
    started = true;
    if (deviceCount < MAX_DEVICES) addDevice(device, nullptr);
}

}  // namespace gphotoccd

// ---- entry functions ----

extern "C" {

void ISGetProperties(const char* dev) {
    ISInit();
    // With no device, every property request gets this message instead, so a client learns why
    // nothing appears.
    if (deviceCount == 0) {
        IDMessage(nullptr,
                  "No cameras detected.Check power and make sure camera is not mounted by other programs "
                  "and try again.");
        return;
    }
    // dev is passed on as given, so a null request lets each device define all of its properties.
    route(dev, [dev](GPhotoCCD* d) { d->ISGetProperties(dev); });
}

void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    ISInit();
    route(dev, [&](GPhotoCCD* d) { d->ISNewSwitch(dev, name, states, names, n); });
}

void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    ISInit();
    route(dev, [&](GPhotoCCD* d) { d->ISNewText(dev, name, texts, names, n); });
}

void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    ISInit();
    route(dev, [&](GPhotoCCD* d) { d->ISNewNumber(dev, name, values, names, n); });
}

// Binary uploads from clients are accepted and ignored.
void ISNewBLOB(const char*, const char*, int[], int[], char*[], char*[], char*[], int) {}

void ISSnoopDevice(XMLEle* root) {
    ISInit();
    // Every device sees every snooped element, whatever device the element came from.
    for (int i = 0; i < deviceCount; ++i) cameras[i]->ISSnoopDevice(root);
}
}

// ---- the device ----

cam_opt::~cam_opt() {
    // Frees the string held by the option's text element.
    free(text.text);
}

// Sets the driver version only; properties are built later by initProperties.
GPhotoCCD::GPhotoCCD() : ZANT::CCD(), ZANT::FocuserInterface(this) {
    setVersion(3, 0);
}

GPhotoCCD::GPhotoCCD(const char* model, const char* port) : GPhotoCCD() {
    // Model and port are copied into fixed buffers and cut short if too long. A null becomes an
    // empty string, which Connect takes to mean that no camera was named.
    snprintf(cameraModel, sizeof cameraModel, "%s", model != nullptr ? model : "");
    snprintf(cameraPort, sizeof cameraPort, "%s", port != nullptr ? port : "");
}

GPhotoCCD::~GPhotoCCD() {
    // Joins the live view thread first, because that thread reads this device's buffer and stream.
    stopLiveView();
    // No poll or focus step may reach a deleted device.
    if (optionPollTimer != 0) IERmTimer(optionPollTimer);
    if (focusTimer > 0) IERmTimer(focusTimer);
    // These text elements hold allocated strings that must be freed with the device.
    IUFreeTexts(PortT, 1);
    IUFreeTexts(UploadFileT, 1);
}

// Used by initProperties when detection set no name.
const char* GPhotoCCD::getDefaultName() {
    return "GPhoto CCD";
}

// The ISO, format and preset vectors are filled here with no elements. Connect gives them elements
// once the camera's choices are known.
void GPhotoCCD::fillOwnProperties() {
    const char* dev = getDeviceName();
    IUFillText(&PortT[0], "PORT", "Port", "");
    IUFillTextVector(&PortTP, PortT, 1, dev, "DEVICE_PORT", "Shutter Release", MAIN_CONTROL_TAB, IP_RW, 0,
                     STATE_IDLE);
    // Mirror lock runs from 0 to 10 seconds in steps of 1, and StartExposure passes it to the
    // camera at each start.
    IUFillNumber(&mMirrorLockN[0], "MIRROR_LOCK_SECONDS", "Seconds", "%1.0f", 0, 10, 1, 0);
    IUFillNumberVector(&mMirrorLockNP, mMirrorLockN, 1, dev, "MIRROR_LOCK", "Mirror Lock", MAIN_CONTROL_TAB,
                       IP_RW, 60, STATE_IDLE);
    IUFillSwitchVector(&mIsoSP, nullptr, 0, dev, "CCD_ISO", "ISO", IMAGE_SETTINGS_TAB, IP_RW, ISR_1OFMANY, 60,
                       STATE_IDLE);
    IUFillSwitchVector(&mFormatSP, nullptr, 0, dev, "CAPTURE_FORMAT", "Capture Format", IMAGE_SETTINGS_TAB,
                       IP_RW, ISR_1OFMANY, 60, STATE_IDLE);
    IUFillSwitchVector(&mExposurePresetSP, nullptr, 0, dev, "CCD_EXPOSURE_PRESETS", "Presets",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60, STATE_IDLE);
    // A one-element switch used as a button: its handler turns it off again and runs one
    // autofocus.
    IUFillSwitch(&autoFocusS[0], "Set", "", SWITCH_OFF);
    IUFillSwitchVector(&autoFocusSP, autoFocusS, 1, dev, "Auto Focus", "", FOCUS_GROUP, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    // FITS is the default: images are decoded and may be subframed. Native sends the camera's file
    // as it is.
    IUFillSwitch(&transferFormatS[0], "FORMAT_FITS", "FITS", SWITCH_ON);
    IUFillSwitch(&transferFormatS[1], "FORMAT_NATIVE", "Native", SWITCH_OFF);
    IUFillSwitchVector(&transferFormatSP, transferFormatS, 2, dev, "CCD_TRANSFER_FORMAT", "Transfer Format",
                       IMAGE_SETTINGS_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&livePreviewS[0], "Enable", "", SWITCH_OFF);
    IUFillSwitch(&livePreviewS[1], "Disable", "", SWITCH_ON);
    IUFillSwitchVector(&livePreviewSP, livePreviewS, 2, dev, "AUX_VIDEO_STREAM", "Preview", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    // Shown only when Connect could read the camera's capture target, which also decides which
    // element is on.
    IUFillSwitch(&captureTargetS[0], "RAM", "", SWITCH_ON);
    IUFillSwitch(&captureTargetS[1], "SD Card", "", SWITCH_OFF);
    IUFillSwitchVector(&captureTargetSP, captureTargetS, 2, dev, "CCD_CAPTURE_TARGET", "Capture Target",
                       IMAGE_SETTINGS_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&SDCardImageS[0], "Save", "", SWITCH_ON);
    IUFillSwitch(&SDCardImageS[1], "Delete", "", SWITCH_OFF);
    IUFillSwitchVector(&SDCardImageSP, SDCardImageS, 2, dev, "CCD_SD_CARD_ACTION", "SD Image",
                       IMAGE_SETTINGS_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    // On at start. The camera is told only through this switch's handler.
    IUFillSwitch(&forceBULBS[0], "On", "On", SWITCH_ON);
    IUFillSwitch(&forceBULBS[1], "Off", "Off", SWITCH_OFF);
    IUFillSwitchVector(&forceBULBSP, forceBULBS, 2, dev, "CCD_FORCE_BLOB", "Force BULB", OPTIONS_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);
    // Path of the file that supplies images in simulation; it is shown only while simulation is
    // on.
    IUFillText(&UploadFileT[0], "PATH", "Path", "");
    IUFillTextVector(&UploadFileTP, UploadFileT, 1, dev, "CCD_UPLOAD_FILE", "Upload File", OPTIONS_TAB, IP_RW,
                     0, STATE_IDLE);
}

bool GPhotoCCD::initProperties() {
    // Keeps a name set by detection and otherwise takes the default. The name is copied into the
    // device's own buffer, so it stays valid.
    const char* current = getDeviceName();
    snprintf(deviceName, sizeof deviceName, "%s",
             current != nullptr && *current ? current : getDefaultName());
    setDeviceName(deviceName);

    // The base setup must come first, because it creates PrimaryCCD, BayerT and the other vectors
    // changed below.
    ZANT::CCD::initProperties();
    ZANT::FocuserInterface::initProperties(FOCUS_GROUP);
    fillOwnProperties();

    // Limits of 1 ms to one hour until Connect sets the camera's own.
    PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", MIN_EXPOSURE, MAX_EXPOSURE, 1, false);
    IUSaveText(&BayerT[0], "RGGB");
    SetCCDCapability(CCD_CAN_SUBFRAME | CCD_CAN_ABORT | CCD_HAS_BAYER | CCD_HAS_STREAMING);
    // The chip information is writable, so a client can enter pixel sizes before the first image
    // reports the real size.
    PrimaryCCD.getCCDInfo()->p = IP_RW;
    ZANT::FocuserInterface::SetCapability(FOCUSER_CAN_REL_MOVE);
    setDriverInterface(getDriverInterface() | ZANT::FOCUSER_INTERFACE);

    // The helper libraries log under this device's name. Connect sets it again just before opening
    // a session.
    gphoto_set_debug(deviceName);
    gphoto_read_set_debug(deviceName);
    addAuxControls();
    return true;
}

void GPhotoCCD::ISGetProperties(const char* dev) {
    ZANT::CCD::ISGetProperties(dev);

    char saved[MAXNAME] = "";
    // A saved port is restored before the vector is defined, so the client sees it at once. An
    // empty saved value leaves the field as it was.
    if (IUGetConfigText(getDeviceName(), PortTP.name, "PORT", saved, sizeof saved) == 0 && saved[0] != '\0')
        IUSaveText(&PortT[0], saved);
    defineText(&PortTP);

    // The client enters the pixel size once; after a restart the saved one lets exposures start.
    if (!isConnected()) {
        for (const char* element : {"CCD_PIXEL_SIZE", "CCD_PIXEL_SIZE_X", "CCD_PIXEL_SIZE_Y"}) {
            double value = 0;
            // Only positive saved sizes are taken, because 0 would still block StartExposure.
            if (IUGetConfigNumber(getDeviceName(), "CCD_INFO", element, &value) == 0 && value > 0) {
                // Taken for each element write, as ccdInfoInRange also takes it while reading the
                // same vector.
                std::lock_guard<std::recursive_mutex> lock(propertyLock());
                if (INumber* e = IUFindNumber(PrimaryCCD.getCCDInfo(), element)) e->value = value;
            }
        }
    }
}

bool GPhotoCCD::updateProperties() {
    ZANT::CCD::updateProperties();

    if (isConnected()) {
        // A vector whose camera list was empty has no elements, so it is neither defined here nor
        // deleted below.
        if (mExposurePresetSP.nsp > 0) defineSwitch(&mExposurePresetSP);
        if (mIsoSP.nsp > 0) defineSwitch(&mIsoSP);
        if (mFormatSP.nsp > 0) defineSwitch(&mFormatSP);
        defineSwitch(&livePreviewSP);
        defineSwitch(&transferFormatSP);
        defineSwitch(&autoFocusSP);
        if (canFocus) ZANT::FocuserInterface::updateProperties();
        // Defined only when Connect read the target from the camera.
        if (captureTargetSP.s == STATE_OK) defineSwitch(&captureTargetSP);
        defineSwitch(&SDCardImageSP);
        if (!isSimulation()) {
            ShowExtendedOptions();
            const char* maker = gphoto_get_manufacturer(session);
            // Mirror lock is offered only when the maker's name contains "Canon".
            if (maker != nullptr && strstr(maker, "Canon") != nullptr) defineNumber(&mMirrorLockNP);
        }
        if (isSimulation()) {
            // Simulation never reports a temperature. Otherwise the camera is asked once per
            // connection.
            temperatureSupported = false;
        } else {
            temperatureSupported = gphoto_supports_temperature(session);
            if (temperatureSupported) {
                TemperatureNP.p = IP_RO;
                defineNumber(&TemperatureNP);
            }
        }
        defineSwitch(&forceBULBSP);
    } else {
        // Removes what connecting added. HideExtendedOptions also stops the option poll.
        if (mExposurePresetSP.nsp > 0) deleteProperty(mExposurePresetSP.name);
        if (mIsoSP.nsp > 0) deleteProperty(mIsoSP.name);
        if (mFormatSP.nsp > 0) deleteProperty(mFormatSP.name);
        deleteProperty(mMirrorLockNP.name);
        deleteProperty(livePreviewSP.name);
        deleteProperty(autoFocusSP.name);
        deleteProperty(transferFormatSP.name);
        // The focuser interface is told in both cases, so it can add or remove its own properties.
        if (canFocus) ZANT::FocuserInterface::updateProperties();
        // Any state other than idle means the vector was defined at some point. It keeps its OK
        // state after a disconnect, so it is deleted at each disconnect once it has been read.
        if (captureTargetSP.s != STATE_IDLE) deleteProperty(captureTargetSP.name);
        // temperatureSupported is not cleared here, so it still reflects the last connection.
        if (temperatureSupported) deleteProperty(TemperatureNP.name);
        deleteProperty(SDCardImageSP.name);
        deleteProperty(forceBULBSP.name);
        HideExtendedOptions();
    }
    return true;
}

// ---- camera settings as properties ----

void GPhotoCCD::ShowExtendedOptions() {
    // Returns the head of the camera's setting list. Each gphoto_get_widget_info call returns one
    // setting and advances iter, until iter is null.
    gphoto_widget_list* iter = gphoto_find_all_widgets(session);
    while (iter != nullptr) {
        gphoto_widget* widget = gphoto_get_widget_info(session, &iter);
        AddWidget(widget);
    }
    // After the settings are defined, a one-second poll keeps their values current.
    gphoto_show_options(session);
    optionPollTimer = IEAddTimer(1000, &GPhotoCCD::UpdateExtendedOptions, this);
}

void GPhotoCCD::AddWidget(gphoto_widget* widget) {
    // A setting without a name cannot become a property, so it is skipped.
    if (widget == nullptr || widget->name == nullptr) return;
    const IPerm perm = widget->read_only ? IP_RO : IP_RW;
    // Settings are grouped under their parent section's name, or under no group.
    const char* group = widget->parent != nullptr ? widget->parent : "";
    const char* dev = getDeviceName();

    // The option owns its elements and its vector, and the vector points at the option's own
    // members. The object must therefore keep its address, which is why the map holds it by
    // unique_ptr.
    auto opt = std::make_unique<cam_opt>();
    opt->widget = widget;
    opt->kind = widget->type;
    switch (widget->type) {
        case GP_WIDGET_TEXT:
            // A null text becomes an empty string.
            IUFillText(&opt->text, widget->name, widget->name, widget->text_value ? widget->text_value : "");
            IUFillTextVector(&opt->tvp, &opt->text, 1, dev, widget->name, widget->name, group, perm, 60,
                             STATE_IDLE);
            break;
        case GP_WIDGET_RANGE:
            // The camera's own range and step bound the number, shown with two decimals.
            IUFillNumber(&opt->number, widget->name, widget->name, "%5.2f", widget->range_min,
                         widget->range_max, widget->range_step, widget->number_value);
            IUFillNumberVector(&opt->nvp, &opt->number, 1, dev, widget->name, widget->name, group, perm, 60,
                               STATE_IDLE);
            break;
        case GP_WIDGET_TOGGLE: {
            // A toggle becomes two switches named after the setting with 0 and 1 appended, so a
            // setting X gives X0 (On) and X1 (Off). Exactly one of them is on.
            opt->switches.resize(2);
            char name[MAXNAME];
            snprintf(name, sizeof name, "%s0", widget->name);
            IUFillSwitch(&opt->switches[0], name, "On", widget->toggle_value ? SWITCH_ON : SWITCH_OFF);
            snprintf(name, sizeof name, "%s1", widget->name);
            IUFillSwitch(&opt->switches[1], name, "Off", widget->toggle_value ? SWITCH_OFF : SWITCH_ON);
            IUFillSwitchVector(&opt->svp, opt->switches.data(), 2, dev, widget->name, widget->name, group,
                               perm, ISR_1OFMANY, 60, STATE_IDLE);
            break;
        }
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU:
            // One switch per choice, with the camera's current choice on; create_switch sets the
            // naming.
            opt->switches =
                create_switch(widget->name, widget->choice_texts, widget->choice_count, widget->choice_index);
            IUFillSwitchVector(&opt->svp, opt->switches.data(), static_cast<int>(opt->switches.size()), dev,
                               widget->name, widget->name, group, perm, ISR_1OFMANY, 60, STATE_IDLE);
            break;
        case GP_WIDGET_DATE: {
            char when[MAXNAME];
            // Dates are shown as UTC text but cannot be written back, since ISNewText accepts only
            // text settings.
            formatDate(widget->date_value, when, sizeof when);
            IUFillText(&opt->text, widget->name, widget->name, when);
            IUFillTextVector(&opt->tvp, &opt->text, 1, dev, widget->name, widget->name, group, perm, 60,
                             STATE_IDLE);
            break;
        }
        default:
            return;  // buttons, windows and sections show nothing
    }

    // A setting of a name already shown takes its entry; the earlier one goes first.
    auto old = cameraOptions.find(widget->name);
    // Deleting the property first lets the new one be defined under the same name. Erasing
    // destroys the old option and its text.
    if (old != cameraOptions.end()) {
        deleteProperty(widget->name);
        cameraOptions.erase(old);
    }
    // A raw pointer is kept because opt is empty after the move below.
    cam_opt* shown = opt.get();
    cameraOptions[widget->name] = std::move(opt);
    // Text and date settings become text vectors, ranges become numbers, and toggles, radios and
    // menus become switches.
    switch (shown->kind) {
        case GP_WIDGET_TEXT:
        case GP_WIDGET_DATE:
            defineText(&shown->tvp);
            break;
        case GP_WIDGET_RANGE:
            defineNumber(&shown->nvp);
            break;
        default:
            defineSwitch(&shown->svp);
            break;
    }
}

// Copies the setting's value, already read by the caller, into the option's elements and sends
// them to the client.
void GPhotoCCD::UpdateWidget(cam_opt* option) {
    gphoto_widget* widget = option->widget;
    switch (option->kind) {
        case GP_WIDGET_TEXT:
            IUSaveText(&option->text, widget->text_value ? widget->text_value : "");
            IDSetText(&option->tvp, nullptr);
            break;
        case GP_WIDGET_RANGE:
            option->number.value = widget->number_value;
            IDSetNumber(&option->nvp, nullptr);
            break;
        case GP_WIDGET_TOGGLE:
            // Keeps the pair consistent: On follows a true toggle and Off the opposite.
            option->switches[0].s = widget->toggle_value ? SWITCH_ON : SWITCH_OFF;
            option->switches[1].s = widget->toggle_value ? SWITCH_OFF : SWITCH_ON;
            IDSetSwitch(&option->svp, nullptr);
            break;
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU:
            // Only the element at the camera's choice index is on; an index outside the list turns
            // them all off.
            for (size_t i = 0; i < option->switches.size(); ++i)
                option->switches[i].s = static_cast<int>(i) == widget->choice_index ? SWITCH_ON : SWITCH_OFF;
            IDSetSwitch(&option->svp, nullptr);
            break;
        case GP_WIDGET_DATE: {
            char when[MAXNAME];
            formatDate(widget->date_value, when, sizeof when);
            IUSaveText(&option->text, when);
            IDSetText(&option->tvp, nullptr);
            break;
        }
        default:
            break;
    }
}

void GPhotoCCD::UpdateExtendedOptions(void* device) {
    // Timer callback: the pointer given to IEAddTimer is the device.
    static_cast<GPhotoCCD*>(device)->UpdateExtendedOptions(false);
}

void GPhotoCCD::UpdateExtendedOptions(bool force) {
    // The tree is shared with the session's worker: while the camera is busy, look next time.
    if (session != nullptr) {
        // Tries once without waiting, so the timer callback never blocks on the camera.
        std::unique_lock<std::mutex> camera(session->camera_lock, std::try_to_lock);
        if (camera.owns_lock()) {
            for (auto& entry : cameraOptions) {
                cam_opt* option = entry.second.get();
                // force refreshes every setting. Otherwise only the settings the library reports
                // as changed are read again and sent.
                if (force || gphoto_widget_changed(option->widget)) {
                    gphoto_read_widget(option->widget);
                    UpdateWidget(option);
                }
            }
        }
    }
    // Re-armed on every call, whether or not the lock was free or a session exists, so polling
    // goes on until HideExtendedOptions removes the timer.
    optionPollTimer = IEAddTimer(1000, &GPhotoCCD::UpdateExtendedOptions, this);
}

void GPhotoCCD::HideExtendedOptions() {
    // 0 means no poll is pending.
    if (optionPollTimer != 0) {
        IERmTimer(optionPollTimer);
        optionPollTimer = 0;
    }
    // Only the options' own copies are read here: the session and its records may be gone.
    for (auto& entry : cameraOptions) deleteProperty(entry.first.c_str());
    // Destroys every option together with its elements.
    cameraOptions.clear();
}

// ---- client requests ----

bool GPhotoCCD::refuseSwitch(ISwitchVectorProperty* svp) {
    // Marks the vector alert, sends it and returns false, so a caller can refuse in one statement.
    svp->s = STATE_ALERT;
    IDSetSwitch(svp, nullptr);
    return false;
}

bool GPhotoCCD::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    // Requests for another device, or without a property name, go straight to the base class.
    if (!sameText(dev, getDeviceName()) || name == nullptr)
        return ZANT::CCD::ISNewText(dev, name, texts, names, n);

    if (strcmp(name, PortTP.name) == 0) {
        // Copied before the update, so a change can be detected.
        const std::string old = PortT[0].text ? PortT[0].text : "";
        PortTP.s = STATE_OK;
        IUUpdateText(&PortTP, texts, names, n);
        IDSetText(&PortTP, nullptr);
        // Saved when the port changed or was empty before. Connect reads the port when it opens
        // the session.
        if (old.empty() || old != (PortT[0].text ? PortT[0].text : "")) {
            saveConfig(true, PortTP.name);
            CCD_LOG(Logger::DBG_SESSION, "Please restart the driver for this change to have effect.");
        }
        return true;
    }

    if (strcmp(name, UploadFileTP.name) == 0) {
        struct stat st {};
        // The path must name something stat can see. Otherwise the old value stays and the vector
        // turns alert.
        if (n < 1 || texts[0] == nullptr || stat(texts[0], &st) != 0) {
            CCD_LOG(Logger::DBG_ERROR, "File %s does not exist. Check path again.",
                    n > 0 && texts[0] ? texts[0] : "");
            UploadFileTP.s = STATE_ALERT;
        } else {
            IUUpdateText(&UploadFileTP, texts, names, n);
            UploadFileTP.s = STATE_OK;
        }
        IDSetText(&UploadFileTP, nullptr);
        return true;
    }

    auto it = cameraOptions.find(name);
    if (it != cameraOptions.end()) {
        cam_opt* opt = it->second.get();
        // Only text settings are written from text, so a date setting, though shown as text, is
        // refused here.
        if (opt->kind != GP_WIDGET_TEXT) {
            CCD_LOG(Logger::DBG_ERROR, "ERROR: Property '%s'is not a string", name);
            return false;
        }
        if (opt->widget->read_only) {
            CCD_LOG(Logger::DBG_WARNING, "WARNING: Property %s is read-only", name);
            // The unchanged value is sent back, so the client drops its edit.
            IDSetText(&opt->tvp, nullptr);
            return false;
        }
        // The property takes all n texts, but only the first one is written to the camera.
        if (n < 1 || IUUpdateText(&opt->tvp, texts, names, n) < 0) return false;
        gphoto_set_widget_text(session, opt->widget, texts[0]);
        // The vector turns OK once the text has been handed to the session.
        opt->tvp.s = STATE_OK;
        IDSetText(&opt->tvp, nullptr);
        return true;
    }

    return ZANT::CCD::ISNewText(dev, name, texts, names, n);
}

bool GPhotoCCD::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!sameText(dev, getDeviceName()) || name == nullptr)
        return ZANT::CCD::ISNewSwitch(dev, name, states, names, n);

    if (strcmp(name, mIsoSP.name) == 0) {
        // The switch is updated before the camera is told. The index sent is the element's
        // position in the list Connect built from the camera, so the element order must match the
        // camera's.
        if (IUUpdateSwitch(&mIsoSP, states, names, n) < 0) return false;
        const int index = IUFindOnSwitchIndex(&mIsoSP);
        if (index >= 0 && !isSimulation()) gphoto_set_iso(session, index);
        mIsoSP.s = STATE_OK;
        IDSetSwitch(&mIsoSP, nullptr);
        // After the camera is set, the request also goes to the base class.
        return ZANT::CCD::ISNewSwitch(dev, name, states, names, n);
    }

    if (strcmp(name, forceBULBSP.name) == 0) {
        if (IUUpdateSwitch(&forceBULBSP, states, names, n) < 0) return false;
        forceBULBSP.s = STATE_OK;
        // Element 0 is On.
        if (forceBULBS[0].s == SWITCH_ON) {
            if (!isSimulation()) gphoto_force_bulb(session, true);
            CCD_LOG(Logger::DBG_SESSION,
                    "Force BULB is enabled. All expsures shall be captured in BULB mode except "
                    "for subsecond captures.");
        } else {
            if (!isSimulation()) gphoto_force_bulb(session, false);
            CCD_LOG(Logger::DBG_SESSION,
                    "Force BULB is disabled. Exposures shall utilize camera predefined exposures "
                    "time first before attempting BULB.");
        }
        IDSetSwitch(&forceBULBSP, nullptr);
        return true;
    }

    if (strcmp(name, mExposurePresetSP.name) == 0) {
        // A malformed request marks the presets alert and returns false.
        if (IUUpdateSwitch(&mExposurePresetSP, states, names, n) < 0) return refuseSwitch(&mExposurePresetSP);
        mExposurePresetSP.s = STATE_OK;
        IDSetSwitch(&mExposurePresetSP, nullptr);
        ISwitch* on = IUFindOnSwitch(&mExposurePresetSP);
        // With no preset on, or with "bulb", the choice is only stored and no exposure starts.
        if (on == nullptr || strcmp(on->label, "bulb") == 0) return true;
        CCD_LOG(Logger::DBG_SESSION, "Preset %s seconds selected.", on->label);
        float duration = 0;
        int num = 0, denom = 0;
        // A fraction label is divided, so "1/200" gives 0.005 s. A zero denominator starts
        // nothing.
        if (sscanf(on->label, "%d/%d", &num, &denom) == 2) {
            if (denom == 0) return true;
            duration = static_cast<float>(num) / static_cast<float>(denom);
        } else if (sscanf(on->label, "%g", &duration) != 1) {
            return true;
        }
        // Choosing a preset starts an exposure at once.
        StartExposure(duration);
        return true;
    }

    if (strcmp(name, mFormatSP.name) == 0) {
        // Remembered, so a refused choice can be undone.
        const int before = IUFindOnSwitchIndex(&mFormatSP);
        if (IUUpdateSwitch(&mFormatSP, states, names, n) < 0) return false;
        ISwitch* on = IUFindOnSwitch(&mFormatSP);
        // A label containing '+' is refused. The whole vector is reset and the previous choice, if
        // there was one, is turned back on.
        if (on != nullptr && strchr(on->label, '+') != nullptr) {
            CCD_LOG(Logger::DBG_ERROR, "%s format is not supported.", on->label);
            IUResetSwitch(&mFormatSP);
            mFormatSP.s = STATE_ALERT;
            if (before >= 0) mFormatSP.sp[before].s = SWITCH_ON;
            IDSetSwitch(&mFormatSP, nullptr);
            return false;
        }
        const int index = IUFindOnSwitchIndex(&mFormatSP);
        // As with ISO, the index is the position in the camera's own format list.
        if (index >= 0 && !isSimulation()) gphoto_set_format(session, index);
        mFormatSP.s = STATE_OK;
        IDSetSwitch(&mFormatSP, nullptr);
        return ZANT::CCD::ISNewSwitch(dev, name, states, names, n);
    }

    if (strcmp(name, transferFormatSP.name) == 0) {
        // Only chooses how the next image is delivered; grabImage and UpdateCCDFrame read element
        // 0.
        IUUpdateSwitch(&transferFormatSP, states, names, n);
        transferFormatSP.s = STATE_OK;
        IDSetSwitch(&transferFormatSP, nullptr);
        return true;
    }

    if (strcmp(name, autoFocusSP.name) == 0) {
        // Turned off first, so the button never stays on. In simulation the focus simply reports
        // OK.
        IUResetSwitch(&autoFocusSP);
        // Receives the session's error text on failure.
        char errMsg[2048] = "";
        if (!isSimulation() && gphoto_auto_focus(session, errMsg) != 0) {
            autoFocusSP.s = STATE_ALERT;
            CCD_LOG(Logger::DBG_ERROR, "%s", errMsg);
        } else {
            autoFocusSP.s = STATE_OK;
        }
        IDSetSwitch(&autoFocusSP, nullptr);
        return true;
    }

    if (strcmp(name, captureTargetSP.name) == 0) {
        const char* on = requestedOn(states, names, n);
        // The requested element must exist, so a wrong name is refused before the camera is told.
        if (on == nullptr || IUFindSwitch(&captureTargetSP, on) == nullptr)
            return refuseSwitch(&captureTargetSP);
        // RAM is target 0 and SD Card is target 1, the same mapping Connect uses when it reads the
        // target.
        const int target = strcmp(on, "RAM") == 0 ? 0 : 1;
        const char* where = target == 0 ? "Internal RAM" : "SD Card";
        if (!isSimulation() && gphoto_set_capture_target(session, target) != 0) {
            captureTargetSP.s = STATE_ALERT;
            CCD_LOG(Logger::DBG_SESSION, "Failed to set capture target set to %s", where);
        } else {
            captureTargetSP.s = STATE_OK;
            // The switch follows the request only when the camera accepted it.
            IUUpdateSwitch(&captureTargetSP, states, names, n);
            CCD_LOG(Logger::DBG_SESSION, "Capture target set to %s", where);
        }
        IDSetSwitch(&captureTargetSP, nullptr);
        return true;
    }

    if (strcmp(name, SDCardImageSP.name) == 0) {
        const char* on = requestedOn(states, names, n);
        if (on == nullptr || IUFindSwitch(&SDCardImageSP, on) == nullptr) return refuseSwitch(&SDCardImageSP);
        // Delete asks the session to remove images from the card after capture; Save keeps them.
        const bool remove = strcmp(on, "Delete") == 0;
        if (!isSimulation() && gphoto_delete_sdcard_image(session, remove) != 0) {
            SDCardImageSP.s = STATE_ALERT;
            CCD_LOG(Logger::DBG_SESSION, "Failed to set SD card action.");
        } else {
            SDCardImageSP.s = STATE_OK;
            IUUpdateSwitch(&SDCardImageSP, states, names, n);
            CCD_LOG(Logger::DBG_WARNING,
                    "All images and folders shall be %s the camera SD card after capture if capture target "
                    "is set "
                    "to SD Card.",
                    remove ? "deleted from" : "saved in");
        }
        IDSetSwitch(&SDCardImageSP, nullptr);
        return true;
    }

    // Checked after this device's own names, so any other switch whose name contains FOCUS goes to
    // the focuser interface, even a camera setting with such a name.
    if (strstr(name, "FOCUS") != nullptr) return processSwitch(dev, name, states, names, n);

    auto it = cameraOptions.find(name);
    if (it != cameraOptions.end()) {
        cam_opt* opt = it->second.get();
        // Only toggle, radio and menu settings are switches; any other kind is refused.
        if (opt->kind != GP_WIDGET_TOGGLE && opt->kind != GP_WIDGET_RADIO && opt->kind != GP_WIDGET_MENU) {
            CCD_LOG(Logger::DBG_ERROR, "ERROR: Property '%s'is not a switch (%d)", name, opt->kind);
            return false;
        }
        if (opt->widget->read_only) {
            CCD_LOG(Logger::DBG_WARNING, "WARNING: Property %s is read-only", name);
            IDSetSwitch(&opt->svp, nullptr);
            return false;
        }
        if (IUUpdateSwitch(&opt->svp, states, names, n) < 0) return false;
        if (opt->kind == GP_WIDGET_TOGGLE) {
            // A toggle sends 1 when On is on and 0 otherwise.
            gphoto_set_widget_num(session, opt->widget, opt->switches[0].s == SWITCH_ON ? 1 : 0);
        } else {
            const int index = IUFindOnSwitchIndex(&opt->svp);
            // Radio and menu settings send the chosen index as a number.
            if (index >= 0) gphoto_set_widget_num(session, opt->widget, static_cast<float>(index));
        }
        opt->svp.s = STATE_OK;
        IDSetSwitch(&opt->svp, nullptr);
        return true;
    }

    return ZANT::CCD::ISNewSwitch(dev, name, states, names, n);
}

bool GPhotoCCD::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!sameText(dev, getDeviceName()) || name == nullptr)
        return ZANT::CCD::ISNewNumber(dev, name, values, names, n);

    // Any name containing "FOCUS_" goes to the focuser interface before the camera settings are
    // searched.
    if (strstr(name, "FOCUS_") != nullptr) return processNumber(dev, name, values, names, n);

    // A bad chip info value is refused here. A good one continues through the checks below and,
    // unless a camera setting has that name, on to the base class.
    if (strcmp(name, "CCD_INFO") == 0 && !ccdInfoInRange(values, names, n)) return false;

    if (strcmp(name, mMirrorLockNP.name) == 0) {
        // Mirror lock values are stored without further checks, and StartExposure reads them.
        IUUpdateNumber(&mMirrorLockNP, values, names, n);
        mMirrorLockNP.s = STATE_OK;
        IDSetNumber(&mMirrorLockNP, nullptr);
        return true;
    }

    auto it = cameraOptions.find(name);
    if (it != cameraOptions.end()) {
        cam_opt* opt = it->second.get();
        if (opt->kind != GP_WIDGET_RANGE) {
            CCD_LOG(Logger::DBG_ERROR, "ERROR: Property '%s' is not a number", name);
            return false;
        }
        // Unlike text and switch settings, a refused number is not sent back to the client.
        if (opt->widget->read_only) {
            CCD_LOG(Logger::DBG_WARNING, "WARNING: Property %s is read-only", name);
            return false;
        }
        if (n < 1 || IUUpdateNumber(&opt->nvp, values, names, n) < 0) return false;
        // The first value is narrowed to float for the camera.
        gphoto_set_widget_num(session, opt->widget, static_cast<float>(values[0]));
        opt->nvp.s = STATE_OK;
        IDSetNumber(&opt->nvp, nullptr);
        return true;
    }

    return ZANT::CCD::ISNewNumber(dev, name, values, names, n);
}

// The chip's information elements carry no range of their own (the camera tells the sizes only
// with its first image), so the values a client may enter are checked here: sizes from 0 (not
// known) to the 65535 a frame can address, pixel sizes from 0 (not known) to 1000 um, and the
// 8 or 16 bits per pixel that frames are written with.
bool GPhotoCCD::ccdInfoInRange(const double values[], char* names[], int n) {
    std::lock_guard<std::recursive_mutex> lock(propertyLock());
    INumberVectorProperty* info = PrimaryCCD.getCCDInfo();
    bool ok = true;
    // The loop stops at the first rejected element. Names outside the three groups pass unchecked.
    for (int i = 0; i < n && ok; ++i) {
        const char* e = names[i];
        if (e == nullptr) continue;
        if (strcmp(e, "CCD_MAX_X") == 0 || strcmp(e, "CCD_MAX_Y") == 0) {
            ok = IUCheckNumberRange(info, e, values[i], 0, 65535);
        } else if (strncmp(e, "CCD_PIXEL_SIZE", 14) == 0) {
            ok = IUCheckNumberRange(info, e, values[i], 0, 1000);
        } else if (strcmp(e, "CCD_BITSPERPIXEL") == 0) {
            ok = IUCheckNumberRange(info, e, values[i], 8, 16);
            // The range alone would let 12 through, so only exactly 8 or 16 passes this check.
            if (ok && values[i] != 8 && values[i] != 16) {
                IDMessage(getDeviceName(), "Value %g of %s is neither 8 nor 16.", values[i], e);
                ok = false;
            }
        }
    }
    // On rejection the vector is sent back in alert with its values unchanged, and the caller
    // returns false.
    if (!ok) {
        info->s = STATE_ALERT;
        IDSetNumber(info, nullptr);
    }
    return ok;
}

bool GPhotoCCD::saveConfigItems(FILE* fp) {
    // Only a port that is set is written.
    if (PortT[0].text != nullptr && PortT[0].text[0] != '\0') IUSaveConfigText(fp, &PortTP);
    // Chip info is saved so that ISGetProperties can restore the pixel sizes after a restart.
    IUSaveConfigNumber(fp, PrimaryCCD.getCCDInfo());
    ZANT::CCD::saveConfigItems(fp);
    IUSaveConfigNumber(fp, &mMirrorLockNP);
    // Capture target and SD action are saved only when the camera reported its target.
    if (captureTargetSP.s == STATE_OK) {
        IUSaveConfigSwitch(fp, &captureTargetSP);
        IUSaveConfigSwitch(fp, &SDCardImageSP);
    }
    // Empty vectors are skipped.
    if (mIsoSP.nsp > 0) IUSaveConfigSwitch(fp, &mIsoSP);
    if (mFormatSP.nsp > 0) IUSaveConfigSwitch(fp, &mFormatSP);
    IUSaveConfigSwitch(fp, &transferFormatSP);
    IUSaveConfigSwitch(fp, &forceBULBSP);
    return true;
}

void GPhotoCCD::simulationTriggered(bool enabled) {
    // The upload path is offered only in simulation, where it supplies the images.
    if (enabled)
        defineText(&UploadFileTP);
    else
        deleteProperty(UploadFileTP.name);
}

// ---- connection ----

std::vector<ISwitch> GPhotoCCD::create_switch(const char* prefix, const char** choices, int count,
                                              int onIndex) {
    // Builds one switch per choice, named by prefix and index, for example "ISO0" and "ISO1". The
    // element at onIndex is on, an onIndex outside 0..count-1 leaves all of them off, and a count
    // of 0 gives an empty vector.
    std::vector<ISwitch> out;
    for (int i = 0; i < count; ++i) {
        ISwitch sw{};
        char name[MAXNAME];
        snprintf(name, sizeof name, "%s%d", prefix, i);
        IUFillSwitch(&sw, name, choices != nullptr && choices[i] != nullptr ? choices[i] : "",
                     i == onIndex ? SWITCH_ON : SWITCH_OFF);
        // The framework stands in the name for an empty label; a choice keeps its own text.
        snprintf(sw.label, sizeof sw.label, "%s",
                 choices != nullptr && choices[i] != nullptr ? choices[i] : "");
        // The element is stored by value, so the vector owns it.
        out.push_back(sw);
    }
    return out;
}

namespace {
// The vector owns the elements and svp only points at them, so sp must be pointed again after each
// replacement. An empty list gives null and nsp 0, which updateProperties and saveConfigItems
// skip.
void setElements(ISwitchVectorProperty& svp, std::vector<ISwitch>& elements, std::vector<ISwitch> fresh) {
    elements = std::move(fresh);
    svp.sp = elements.empty() ? nullptr : elements.data();
    svp.nsp = static_cast<int>(elements.size());
}
}  // namespace

bool GPhotoCCD::Connect() {
    CCD_LOG(Logger::DBG_DEBUG, "Mirror lock value: %f", mMirrorLockN[0].value);
    // An empty port means no shutter release adapter.
    const char* shutterPort = PortT[0].text != nullptr && PortT[0].text[0] != '\0' ? PortT[0].text : nullptr;
    const bool sim = isSimulation();

    if (!sim) {
        // The session keeps the name it is opened under: set this device's own just before.
        gphoto_set_debug(getDeviceName());
        // A device made without a model and port passes null for both to gphoto_open.
        const bool named = cameraPort[0] != '\0';
        session = gphoto_open(nullptr, camContext, named ? cameraModel : nullptr,
                              named ? cameraPort : nullptr, shutterPort);
        if (session == nullptr) {
            CCD_LOG(Logger::DBG_ERROR,
                    "Can not open camera: Power OK? If camera is auto-mounted as external disk "
                    "storage, please unmount it and disable auto-mount.");
            return false;
        }
    }

    // Simulation keeps the default limits; otherwise the camera overwrites them.
    double minimum = MIN_EXPOSURE, maximum = MAX_EXPOSURE;
    if (!sim) gphoto_get_minmax_exposure(session, &minimum, &maximum);
    PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", minimum, maximum, 1, true);

    int count = 0;
    int current = 0;
    const char** choices = nullptr;
    if (sim) {
        // Simulation offers only the Custom format, with index 0 on.
        choices = const_cast<const char**>(simFormats);
        count = 1;
    } else {
        current = gphoto_get_format_current(session);
        choices = gphoto_get_formats(session, &count);
    }
    setElements(mFormatSP, formatSwitches, create_switch("FORMAT", choices, count, current));
    mFormatSP.s = STATE_IDLE;
    // If the camera's current format has a '+' in its label, another format is chosen. The loop
    // skips that label and any empty label and turns on the first remaining switch the check below
    // accepts.
    ISwitch* on = IUFindOnSwitch(&mFormatSP);
    if (on != nullptr && strchr(on->label, '+') != nullptr) {
        // The driver cannot use raw-plus-JPEG: fall back to plain RAW where the camera offers it.
        char combined[MAXNAME];
        snprintf(combined, sizeof combined, "%s", on->label);
        // All switches are turned off first, so at most the one chosen below is on.
        IUResetSwitch(&mFormatSP);
        bool found = false;
        for (ISwitch& sw : formatSwitches) {
            if (strcmp(sw.label, combined) == 0 || sw.label[0] == '\0') continue;
            if (strcasestr("RAW", sw.label) != nullptr) {
                sw.s = SWITCH_ON;
                found = true;
                break;
            }
        }
        // With nothing chosen, the vector stays all off and alert, and StartExposure refuses to
        // start until a format is picked.
        if (!found) {
            CCD_LOG(Logger::DBG_ERROR, "%s format is not supported. Please select another format.", combined);
            mFormatSP.s = STATE_ALERT;
        }
        IDSetSwitch(&mFormatSP, nullptr);
    }

    if (sim) {
        choices = const_cast<const char**>(simIso);
        count = 4;
        current = 0;
    } else {
        // The current index is read before the list; both refer to the same camera list.
        current = gphoto_get_iso_current(session);
        choices = gphoto_get_iso(session, &count);
    }
    setElements(mIsoSP, isoSwitches, create_switch("ISO", choices, count, current));

    if (sim) {
        choices = const_cast<const char**>(simPresets);
        count = 13;
    } else {
        choices = gphoto_get_exposure_presets(session, &count);
    }
    // Index 0 is marked on, whatever the camera is set to.
    setElements(mExposurePresetSP, presetSwitches, create_switch("EXPOSURE_PRESET", choices, count, 0));

    int target = 0;
    // Only a successful read fills the pair and sets OK, and that state makes updateProperties
    // show the vector.
    if (!sim && gphoto_get_capture_target(session, &target) == 0) {
        captureTargetS[0].s = target == 0 ? SWITCH_ON : SWITCH_OFF;
        captureTargetS[1].s = target == 1 ? SWITCH_ON : SWITCH_OFF;
        captureTargetSP.s = STATE_OK;
    }

    // Focusing is offered only on a real camera that the session reports able to focus.
    canFocus = !sim && gphoto_can_focus(session);

    CCD_LOG(Logger::DBG_SESSION, "%s is online.", getDeviceName());
    if (!sim) {
        const char* maker = gphoto_get_manufacturer(session);
        const char* model = gphoto_get_model(session);
        if (maker != nullptr && model != nullptr)
            CCD_LOG(Logger::DBG_SESSION, "Detected %s Model %s.", maker, model);
    }
    return true;
}

bool GPhotoCCD::Disconnect() {
    // In simulation there is no session, and returning true lets the base class finish
    // disconnecting.
    if (isSimulation() || session == nullptr) return true;
    // Nothing may use the session once it is closed: the live view and a pending focus step.
    stopLiveView();
    if (focusTimer > 0) {
        IERmTimer(focusTimer);
        focusTimer = -1;
    }
    gphoto_close(session);
    session = nullptr;
    CCD_LOG(Logger::DBG_SESSION, "%s is offline.", getDeviceName());
    return true;
}

// ---- exposure and delivery ----

namespace {

// The extension of a file name: the text after the first "." of its last path element, or
// "unknown" when it has none (a dotted folder name must not count).
std::string extensionOf(const std::string& path) {
    // Looks only after the last slash: "/data/a.b/img" gives "unknown" and "/data/img.tar.gz"
    // gives "tar.gz".
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find('.');
    return dot == std::string::npos ? "unknown" : name.substr(dot + 1);
}

// Removes a temporary file when the download and decode are done with it, whatever the outcome.
struct TempFile {
    // An empty path means there is nothing to remove.
    std::string path;
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

void pause100ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

bool GPhotoCCD::StartExposure(float duration) {
    // A pixel size of 0 means it is not yet known, so exposures wait for the client or a saved
    // value.
    if (static_cast<float>(PrimaryCCD.getPixelSizeX()) == 0) {
        CCD_LOG(Logger::DBG_SESSION,
                "Please update the CCD Information in the Image Info section before proceeding. "
                "The camera resolution shall be updated after the first exposure is complete.");
        return false;
    }
    if (InExposure) {
        CCD_LOG(Logger::DBG_ERROR, "GPhoto driver is already exposing.");
        return false;
    }
    // A camera that offers formats but has none chosen cannot capture.
    if (!formatSwitches.empty() && IUFindOnSwitch(&mFormatSP) == nullptr) {
        CCD_LOG(Logger::DBG_ERROR, "Please select a format before capturing an image.");
        return false;
    }

    PrimaryCCD.setExposureDuration(duration);
    const double mirrorLock = mMirrorLockN[0].value;
    if (mirrorLock > 0)
        CCD_LOG(Logger::DBG_SESSION, "Starting %g seconds exposure (+%g seconds mirror lock).", duration,
                mirrorLock);
    else
        CCD_LOG(Logger::DBG_SESSION, "Starting %g seconds exposure.", duration);

    if (!isSimulation()) {
        // Rounded up to whole microseconds: 0.5 s gives 500000. The 3600 s maximum gives
        // 3,600,000,000, which still fits in uint32_t.
        const auto usec = static_cast<uint32_t>(std::ceil(static_cast<double>(duration) * 1000000.0));
        // Mirror lock seconds are cut to a whole number.
        if (gphoto_start_exposure(session, usec, static_cast<int>(mirrorLock)) < 0) {
            CCD_LOG(Logger::DBG_ERROR, "Error starting exposure");
            return false;
        }
    }

    // Set only after the camera accepted the start, so a failed start leaves the previous state.
    exposureRequest = duration;
    // The countdown begins when the start call returns.
    exposureStart = ZANT::clockNow();
    InExposure = true;
    SetTimer(pollingPeriod);
    return true;
}

double GPhotoCCD::CalcTimeLeft() {
    // Elapsed time to the microsecond, so a countdown on an exact clock stays exact.
    const double elapsed = static_cast<double>(std::llround((ZANT::clockNow() - exposureStart) * 1e6)) / 1e6;
    // Example: with 2.3456789 s elapsed of a 5 s request, 2.654321 s are left. The result turns
    // negative once the time has passed.
    return exposureRequest - elapsed;
}

void GPhotoCCD::TimerHit() {
    // A timer that fires after an abort or a disconnect does nothing.
    if (!isConnected() || !InExposure) return;

    double left = CalcTimeLeft();
    if (left < 0) left = 0;
    PrimaryCCD.setExposureLeft(left);
    // While a second or more remains, the next check comes at the normal polling period.
    if (left >= 1) {
        SetTimer(pollingPeriod);
        return;
    }
    // Between 0.25 s and 1 s left, the next check comes after 90% of what remains, so 0.8 s left
    // gives a 720 ms timer.
    if (left > 0.25) {
        SetTimer(static_cast<uint32_t>(left * 900));
        return;
    }

    // At 0.25 s or less the image is fetched. InExposure is cleared first, so a new exposure can
    // start even if the download fails.
    PrimaryCCD.setExposureLeft(0);
    InExposure = false;
    if (!grabImage()) PrimaryCCD.setExposureFailed();
    // The temperature is refreshed after each image, whether or not the image was delivered.
    if (temperatureSupported) updateTemperature();
}

void GPhotoCCD::updateTemperature() {
    const float t = gphoto_get_last_sensor_temperature(session);
    std::lock_guard<std::recursive_mutex> lock(propertyLock());
    // Changes of 0.01 degrees or less are not sent.
    if (std::fabs(t - TemperatureN[0].value) <= 0.01) return;
    if (t < -60) {
        // No sensor reads that cold: the camera has not reported one.
        if (TemperatureNP.s != STATE_ALERT) {
            TemperatureNP.s = STATE_ALERT;
            IDSetNumber(&TemperatureNP, nullptr);
        }
        return;
    }
    TemperatureN[0].value = t;
    TemperatureNP.s = STATE_OK;
    IDSetNumber(&TemperatureNP, nullptr);
}

bool GPhotoCCD::AbortExposure() {
    // In simulation only the flag is cleared.
    if (!isSimulation()) gphoto_abort_exposure(session);
    InExposure = false;
    return true;
}

bool GPhotoCCD::UpdateCCDFrame(int x, int y, int width, int height) {
    // Native files are sent unchanged, so a frame can only be set in FITS mode.
    if (transferFormatS[0].s != SWITCH_ON) {
        CCD_LOG(Logger::DBG_ERROR, "Subframing is only supported in FITS transport mode.");
        return false;
    }
    PrimaryCCD.setFrame(x, y, width, height);
    return true;
}

bool GPhotoCCD::UpdateCCDUploadMode(CCD_UPLOAD_MODE mode) {
    if (!isSimulation()) gphoto_set_upload_settings(session, mode);
    return true;
}

bool GPhotoCCD::grabImage() {
    // Native mode sends the camera's file without decoding it.
    if (transferFormatS[0].s != SWITCH_ON) return grabNative();

    if (isSimulation()) {
        const char* upload = UploadFileT[0].text;
        if (upload == nullptr || upload[0] == '\0') {
            CCD_LOG(Logger::DBG_WARNING, "You must specify simulation file path under Options.");
            return false;
        }
        // At most 2048 characters of the path are used, and its extension picks the reader.
        const std::string path(upload, strnlen(upload, 2048));
        return grabFits(path, extensionOf(path));
    }

    // mkstemp replaces the Xs and opens the file. On failure fd is -1 and there is nothing to
    // remove.
    char tmpfile[2048] = "/tmp/zant_XXXXXX";
    const int fd = mkstemp(tmpfile);
    // Declared before any early return, so the file is removed on every path.
    TempFile removed;
    if (fd >= 0) removed.path = tmpfile;
    // The download's file closes the descriptor it is handed; a failure before that leaves it
    // open. Hand over a duplicate and close what is still ours afterwards.
    const int handed = fd >= 0 ? dup(fd) : -1;
    struct stat ours {};
    // The identity of our file, used to recognize the duplicate later.
    if (fd >= 0) fstat(fd, &ours);
    const int rc = gphoto_read_exposure_fd(session, fd >= 0 ? handed : -1);
    if (handed >= 0) {
        struct stat left {};
        // Closed only if the number is still open and still names our file. After the download has
        // closed it, the same number may already belong to another file.
        if (fcntl(handed, F_GETFD) != -1 && fstat(handed, &left) == 0 && left.st_ino == ours.st_ino &&
            left.st_dev == ours.st_dev)
            close(handed);
    }
    // The original descriptor always stays ours to close.
    if (fd >= 0) close(fd);

    if (fd < 0) {
        CCD_LOG(Logger::DBG_ERROR, "Exposure failed to save image. Cannot create temp file %s", tmpfile);
        return false;
    }
    if (rc != 0) {
        CCD_LOG(Logger::DBG_ERROR, "Exposure failed to save image... %s", gp_result_as_string(rc));
        // This one result code adds a hint about the camera's switches.
        if (rc == -107)
            CCD_LOG(Logger::DBG_SESSION,
                    "Make sure BULB switch is ON in the camera. Try setting AF switch to OFF.");
        return false;
    }
    // The size the camera reported for the file bounds what its header may announce.
    int knownWidth = 0, knownHeight = 0;
    // Left at 0 when the session does not know them.
    gphoto_get_dimensions(session, &knownWidth, &knownHeight);
    // The extension reported by the session picks the reader.
    return grabFits(tmpfile, gphoto_get_file_extension(session), knownWidth, knownHeight);
}

bool GPhotoCCD::grabFits(const std::string& path, const std::string& extension, int knownWidth,
                         int knownHeight) {
    // "unknown" is what extensionOf returns for a name without a dot.
    if (extension == "unknown") {
        CCD_LOG(Logger::DBG_ERROR, "Exposure failed.");
        return false;
    }
    // The message is shown only for exposures longer than 3 s.
    if (exposureRequest > 3) CCD_LOG(Logger::DBG_SESSION, "Exposure done, downloading image...");

    // From taking the chip's buffer until the result is stored: the live view swaps it too.
    std::lock_guard<std::recursive_mutex> guard(ccdBufferLock);
    uint8_t* memptr = PrimaryCCD.getFrameBuffer();
    size_t memsize = PrimaryCCD.getFrameBufferSize();
    int naxis = 2, w = 0, h = 0, bpp = 8;
    char bayer[8] = "";
    // jpg and jpeg, in any case, are decoded as JPEG; every other extension goes to the raw
    // reader.
    const bool jpeg = strcasecmp(extension.c_str(), "jpg") == 0 || strcasecmp(extension.c_str(), "jpeg") == 0;
    // Both readers take the chip's buffer and size and may replace the buffer with a larger one.
    // The raw reader also reports bits per pixel and the mosaic pattern.
    const int rc = jpeg ? read_jpeg(path.c_str(), &memptr, &memsize, &naxis, &w, &h, knownWidth, knownHeight)
                        : read_libraw(path.c_str(), &memptr, &memsize, &naxis, &w, &h, &bpp, bayer);
    // A reader that failed after enlarging the buffer freed the old one: the chip takes the new.
    PrimaryCCD.setFrameBuffer(memptr);
    PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(memsize), false);
    if (rc != 0) {
        CCD_LOG(Logger::DBG_ERROR,
                jpeg ? "Exposure failed to parse jpeg." : "Exposure failed to parse raw image.");
        return false;
    }

    uint32_t capability = GetCCDCapability();
    if (jpeg) {
        CCD_LOG(Logger::DBG_DEBUG, "read_jpeg: memsize (%d) naxis (%d) w (%d) h (%d) bpp (%d)",
                static_cast<int>(memsize), naxis, w, h, bpp);
        // A JPEG is already colour or grey, so the Bayer capability is dropped. The next raw image
        // sets it again.
        capability &= ~static_cast<uint32_t>(CCD_HAS_BAYER);
    } else {
        CCD_LOG(Logger::DBG_DEBUG,
                "read_libraw: memsize (%d) naxis (%d) w (%d) h (%d) bpp (%d) bayer pattern (%s)",
                static_cast<int>(memsize), naxis, w, h, bpp, bayer);
        setBayerPattern(bayer);
        capability |= CCD_HAS_BAYER;
    }
    SetCCDCapability(capability);
    // Decoded images are sent as FITS, whatever file the camera made.
    PrimaryCCD.setImageExtension("fits");

    // A grey JPEG has one plane, like a raw mosaic.
    const int planes = naxis == 3 ? 3 : 1;
    // Two axes for one plane, three for colour.
    const int axes = naxis == 3 ? 3 : 2;
    // Each frame value is cut to 16 bits, so it lies in 0..65535.
    int sx = static_cast<uint16_t>(PrimaryCCD.getSubX());
    int sy = static_cast<uint16_t>(PrimaryCCD.getSubY());
    int sw = static_cast<uint16_t>(PrimaryCCD.getSubW());
    int sh = static_cast<uint16_t>(PrimaryCCD.getSubH());
    // A frame is cut only when it is set, no larger than the image in either direction and smaller
    // in at least one. A 6000x4000 frame on a 6000x4000 image is sent whole.
    bool cut = sw != 0 && sh != 0 && ((sw < w && sh <= h) || (sw <= w && sh < h));
    // An origin outside the image cannot be clipped, so the whole image is sent.
    if (cut && (sx >= w || sy >= h)) {
        CCD_LOG(Logger::DBG_WARNING,
                "Frame origin (%d,%d) lies outside the camera image (%dx%d); the whole image is delivered.",
                sx, sy, w, h);
        cut = false;
    } else if (cut && (sx + sw > w || sy + sh > h)) {
        // Clipped to what remains past the origin: w 6000, sx 5000 and sw 2000 give cw 1000.
        const int cw = std::min(sw, w - sx), ch = std::min(sh, h - sy);
        CCD_LOG(Logger::DBG_WARNING,
                "Frame (%d,%d) %dx%d runs past the camera image (%dx%d); it is clipped to %dx%d.", sx, sy, sw,
                sh, w, h, cw, ch);
        sw = cw;
        sh = ch;
    }

    if (cut) {
        // 8 bits per pixel gives 1 byte and 16 gives 2.
        const size_t bytes = static_cast<size_t>(bpp) / 8;
        const size_t line = static_cast<size_t>(sw) * bytes;
        // one is the size of a cut plane and plane the size of a full one; the planes follow each
        // other in the buffer.
        const size_t one = line * static_cast<size_t>(sh);
        const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h) * bytes;
        CCD_LOG(
            Logger::DBG_DEBUG,
            "Subframing... subFrameSize: %d - oneFrameSize: %d - subX: %d - subY: %d - subW: %d - subH: %d",
            static_cast<int>(one * planes), static_cast<int>(one), sx, sy, sw, sh);
        // In place, plane by plane and rows forward: each row lands at or before where it was
        // read, and after every row still to be read of earlier places, so nothing unread is lost.
        for (int p = 0; p < planes; ++p)
            for (int k = 0; k < sh; ++k)
                memmove(memptr + p * one + k * line,
                        memptr + p * plane + (static_cast<size_t>(w) * (sy + k) + sx) * bytes, line);
        // The resolution stays the full image, and the frame records the cut actually made.
        PrimaryCCD.setResolution(w, h);
        PrimaryCCD.setFrame(sx, sy, sw, sh);
    } else {
        const int fw = PrimaryCCD.getSubW(), fh = PrimaryCCD.getSubH();
        // Only a warning: a frame larger than the image is replaced by the whole image.
        if (fw != 0 && (w < fw || h < fh))
            CCD_LOG(Logger::DBG_WARNING,
                    "Camera image size (%dx%d) is less than requested size (%d,%d). Purge configuration and "
                    "update "
                    "frame size to match camera size.",
                    w, h, fw, fh);
        // The frame is reset to the whole image.
        PrimaryCCD.setFrame(0, 0, w, h);
        PrimaryCCD.setResolution(w, h);
    }
    PrimaryCCD.setNAxis(axes);
    PrimaryCCD.setBPP(bpp);
    // Called while ccdBufferLock is still held, so the live view cannot swap the buffer while the
    // image goes out.
    ExposureComplete(&PrimaryCCD);
    return true;
}

bool GPhotoCCD::grabNative() {
    if (isSimulation()) {
        const char* upload = UploadFileT[0].text != nullptr ? UploadFileT[0].text : "";
        // O_NOFOLLOW makes the open fail when the last path element is a symbolic link.
        const int fd = open(upload, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            CCD_LOG(Logger::DBG_ERROR, "Error opening file %s: %s", upload, strerror(errno));
            if (fd >= 0) close(fd);
            return false;
        }
        const size_t size = static_cast<size_t>(st.st_size);
        // Zero bytes cannot be mapped, so an empty file is reported without calling mmap.
        void* mapped = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        if (mapped == MAP_FAILED) {
            CCD_LOG(Logger::DBG_ERROR, "Error reading file %s: %s", upload,
                    size > 0 ? strerror(errno) : "empty file");
            close(fd);
            return false;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(ccdBufferLock);
            // The buffer is resized only when needed and then checked, because the resize may not
            // take.
            if (PrimaryCCD.getFrameBufferSize() != size)
                PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(size));
            const bool sized = PrimaryCCD.getFrameBufferSize() == size;
            if (sized) memcpy(PrimaryCCD.getFrameBuffer(), mapped, size);
            munmap(mapped, size);
            close(fd);
            // The file is unmapped and closed before this return, so a failed resize leaks
            // neither.
            if (!sized) return false;
            // The file name's extension, or "unknown", tells the client the file type.
            PrimaryCCD.setImageExtension(extensionOf(upload).c_str());
        }
        ExposureComplete(&PrimaryCCD);
        return true;
    }

    if (gphoto_read_exposure(session) != 0) {
        CCD_LOG(Logger::DBG_ERROR, "Failed to expose.");
        const char* maker = gphoto_get_manufacturer(session);
        // The hint is shown only for cameras whose maker contains "Canon", and only when mirror
        // lock is 0.
        if (maker != nullptr && strstr(maker, "Canon") != nullptr && mMirrorLockN[0].value == 0)
            CCD_LOG(Logger::DBG_WARNING,
                    "If your camera mirror lock is enabled, you must set a value for the mirror locking "
                    "duration.");
        return false;
    }
    if (exposureRequest > 3) CCD_LOG(Logger::DBG_DEBUG, "Exposure done, downloading image...");
    const char* data = nullptr;
    size_t size = 0;
    // data points into the session's buffer and is copied under the lock below.
    gphoto_get_buffer(session, &data, &size);
    // A fetch that failed on the event path still answers 0: an empty image is no success.
    if (data == nullptr || size == 0) {
        CCD_LOG(Logger::DBG_ERROR, "Failed to expose.");
        return false;
    }
    int w = 0, h = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(ccdBufferLock);
        // Resized for the whole file; if that size did not take, no image is sent.
        PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(size));
        if (PrimaryCCD.getFrameBufferSize() != size) return false;
        memcpy(PrimaryCCD.getFrameBuffer(), data, size);
        gphoto_get_dimensions(session, &w, &h);
        PrimaryCCD.setImageExtension(gphoto_get_file_extension(session));
        // A file without known dimensions keeps the previous frame.
        if (w > 0 && h > 0) {
            PrimaryCCD.setFrame(0, 0, w, h);
            PrimaryCCD.setResolution(w, h);
        }
        // Fixed values for a native file, which is not decoded.
        PrimaryCCD.setNAxis(2);
        PrimaryCCD.setBPP(8);
    }
    ExposureComplete(&PrimaryCCD);
    return true;
}

void GPhotoCCD::addFITSKeywords(fitsfile* fptr, ZANT::CCDChip* chip) {
    ZANT::CCD::addFITSKeywords(fptr, chip);
    int status = 0;
    if (mIsoSP.nsp > 0) {
        if (ISwitch* on = IUFindOnSwitch(&mIsoSP)) {
            // Only a label that starts with a positive number is written, such as "400". A label
            // like "Auto" parses as 0 and is skipped.
            const long iso = strtol(on->label, nullptr, 10);
            if (iso > 0) {
                unsigned int value = static_cast<unsigned int>(iso);
                // Errors from either write are gathered in status and not reported.
                fits_update_key_s(fptr, TUINT, "ISOSPEED", &value, "ISO Speed", &status);
            }
        }
    }
    if (temperatureSupported) {
        double temperature = TemperatureN[0].value;
        // The value the client was last sent.
        fits_update_key_s(fptr, TDOUBLE, "CCD-TEMP", &temperature, "CCD Temperature (Celsius)", &status);
    }
}

// ---- live view ----

bool GPhotoCCD::StartStreaming() {
    // Streaming and the preview switch exclude each other.
    if (livePreviewSP.s == STATE_BUSY) {
        CCD_LOG(Logger::DBG_ERROR, "Cannot start live video streaming while live preview is on.");
        return false;
    }
    if (isSimulation() || session == nullptr) {
        CCD_LOG(Logger::DBG_ERROR, "Live video needs a connected camera; it is not available in simulation.");
        return false;
    }
    // A joinable thread means a stream is running or has not yet been joined.
    if (liveViewThread.joinable()) {
        CCD_LOG(Logger::DBG_ERROR, "Live video is already streaming.");
        return false;
    }
    // The camera is put in preview first; a failure starts no thread.
    if (gphoto_start_preview(session) != 0) return false;
    // Frames start as 8-bit RGB, and the loop switches to mono when a frame has one plane.
    Streamer->setPixelFormat(ZANT::StreamManager::PIXEL_RGB, 8);
    {
        std::lock_guard<std::mutex> lock(liveStreamMutex);
        // Set before the thread starts, so the thread's first check does not end it.
        liveVideoRunning = true;
    }
    liveViewThread = std::thread(&GPhotoCCD::streamLiveView, this);
    return true;
}

void GPhotoCCD::stopLiveView() {
    {
        std::lock_guard<std::mutex> lock(liveStreamMutex);
        // The loop reads the flag at the start of each frame, so the join waits at most for the
        // frame in progress.
        liveVideoRunning = false;
    }
    // With no thread running, this only clears the flag.
    if (liveViewThread.joinable()) liveViewThread.join();
}

bool GPhotoCCD::StopStreaming() {
    const bool running = liveViewThread.joinable();
    stopLiveView();
    // Preview is stopped on the camera only when a stream was running and the session is still
    // open.
    if (!running || session == nullptr) return true;
    return gphoto_stop_preview(session) == 0;
}

void GPhotoCCD::streamLiveView() {
    CameraFile* previewFile = nullptr;
    // One file object is reused for every frame and released when the loop ends.
    int rc = gp_file_new(&previewFile);
    if (rc != GP_OK) {
        CCD_LOG(Logger::DBG_ERROR, "Error creating gphoto file: %s", gp_result_as_string(rc));
        return;
    }
    char errMsg[2048] = "";
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(liveStreamMutex);
            if (!liveVideoRunning) break;
        }
        // A failed capture is retried after a pause, without a message.
        if (gphoto_capture_preview(session, previewFile, errMsg) != GP_OK) {
            pause100ms();
            continue;
        }
        const char* data = nullptr;
        unsigned long size = 0;
        rc = gp_file_get_data_and_size(previewFile, &data, &size);
        if (rc != GP_OK) {
            CCD_LOG(Logger::DBG_ERROR, "Error getting preview image data and size: %s",
                    gp_result_as_string(rc));
            pause100ms();
            continue;
        }

        // Held from taking the buffer until the frame is sent, and released at the end of each
        // pass.
        std::unique_lock<std::recursive_mutex> buffer(ccdBufferLock);
        uint8_t* memptr = PrimaryCCD.getFrameBuffer();
        size_t memsize = PrimaryCCD.getFrameBufferSize();
        int naxis = 2, w = 0, h = 0;
        // Decodes into the chip's buffer, which it may replace with a larger one.
        rc = read_jpeg_mem(reinterpret_cast<const unsigned char*>(data), size, &memptr, &memsize, &naxis, &w,
                           &h);
        // Whatever the outcome the chip holds the reader's buffer: a failed decode may have moved it.
        PrimaryCCD.setFrameBuffer(memptr);
        PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(memsize), false);
        if (rc != 0) {
            buffer.unlock();  // a download on the event loop must not wait out the pause
            CCD_LOG(Logger::DBG_ERROR, "Error getting live video frame.");
            pause100ms();
            continue;
        }
        // The first frame fixes the size given to the streamer.
        if (liveVideoWidth <= 0) {
            liveVideoWidth = w;
            liveVideoHeight = h;
            Streamer->setSize(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        }
        if (naxis != PrimaryCCD.getNAxis()) {
            // A one-plane frame switches the stream to 8-bit mono.
            if (naxis == 1) Streamer->setPixelFormat(ZANT::StreamManager::PIXEL_MONO, 8);
            PrimaryCCD.setNAxis(naxis);
        }
        // A size change reframes the chip and resizes the stream.
        if (w != PrimaryCCD.getSubW() || h != PrimaryCCD.getSubH()) {
            Streamer->setSize(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
            PrimaryCCD.setFrame(0, 0, w, h);
        }
        // Sent under the buffer lock, so a download cannot move the frame while it goes out.
        Streamer->newFrame(memptr, static_cast<uint32_t>(memsize));
    }
    // Reached once the flag has been cleared.
    gp_file_unref(previewFile);
}

// ---- focus ----

IPState GPhotoCCD::MoveRelFocuser(FocusDirection, uint32_t ticks) {
    // The direction argument is not used here; the sign comes from the motion switch in the
    // callback.
    if (isSimulation() || session == nullptr || !canFocus) {
        CCD_LOG(Logger::DBG_ERROR, "Focusing needs a connected camera with a focus drive.");
        return STATE_ALERT;
    }
    // Splits ticks into large, medium and small step counts. 500 ticks give x = 1.0725, so 1 large
    // step and r = 0.5316. That gives 1 medium step, and |(0.5316 - 1) * 6.36| = 2.98 gives 3
    // small steps.
    const double x = ticks / 10.0 / 46.6188;
    const double large = std::nearbyint(x);  // the default rounding: ties to even
    const double r = (x - large) * 7.33;
    // Fewer than about 233 ticks give 0 large steps, as x then rounds to 0.
    focusLargeSteps = static_cast<int>(large);
    focusMediumSteps = static_cast<int>(std::nearbyint(std::fabs(r)));
    focusSmallSteps = static_cast<int>(std::nearbyint(std::fabs((r - std::nearbyint(r)) * 6.36)));
    // A new move cancels the pending step of the previous one, whose counts were already replaced
    // above.
    if (focusTimer > 0) IERmTimer(focusTimer);
    // Steps are sent one at a time, each from a 50 ms timer.
    focusTimer = IEAddTimer(50, &GPhotoCCD::UpdateFocusMotionHelper, this);
    return STATE_BUSY;
}

void GPhotoCCD::UpdateFocusMotionHelper(void* device) {
    // Timer callback: the pointer given to IEAddTimer is the device.
    static_cast<GPhotoCCD*>(device)->UpdateFocusMotionCallback();
}

void GPhotoCCD::UpdateFocusMotionCallback() {
    // -1 marks that no step is pending, which Disconnect and the destructor check.
    focusTimer = -1;
    char errMsg[2048] = "";
    // With element 0 of the motion switch on the steps are negative; otherwise they are positive.
    const int sign = focusMotionProperty.sp != nullptr && focusMotionProperty.sp[0].s == SWITCH_ON ? -1 : 1;
    int code = 0;
    // Large steps go first, then medium, then small; the camera gets sign times 3, 2 or 1.
    if (focusLargeSteps > 0) {
        --focusLargeSteps;
        code = 3;
    } else if (focusMediumSteps > 0) {
        --focusMediumSteps;
        code = 2;
    } else if (focusSmallSteps > 0) {
        --focusSmallSteps;
        code = 1;
    }

    // A move too short for any step ends here, without a camera call.
    if (code != 0 && session != nullptr) {
        // On failure the remaining counts are kept and no further step is scheduled.
        if (gphoto_manual_focus(session, sign * code, errMsg) != 0) {
            CCD_LOG(Logger::DBG_ERROR, "Focusing failed: %s", errMsg);
            focusRelPosProperty.s = STATE_ALERT;
            IDSetNumber(&focusRelPosProperty, nullptr);
            return;
        }
        // Another step is scheduled while any count remains. The last step falls through to OK.
        if (focusLargeSteps > 0 || focusMediumSteps > 0 || focusSmallSteps > 0) {
            focusTimer = IEAddTimer(50, &GPhotoCCD::UpdateFocusMotionHelper, this);
            return;
        }
    }
    focusRelPosProperty.s = STATE_OK;
    IDSetNumber(&focusRelPosProperty, nullptr);
}
