// The DSLR device: one GPhotoCCD per camera, a framework camera with a relative focuser. It shows
// the camera's own settings as properties, opens and closes the camera session, and turns client
// requests into session calls. Handlers answer the framework's way: true when taken and applied.
#pragma once

#include <gphoto2/gphoto2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zant/ccd.h"
#include "zant/focuser.h"

struct gphoto_driver;
struct gphoto_widget;

// One camera setting shown as a property.
struct cam_opt {
    gphoto_widget* widget = nullptr;  // the session's record; gone once the session closes
    // Own copy of the setting's kind: the options are hidden after the session (and its records)
    // are gone, and the kind decides what storage to free.
    CameraWidgetType kind = GP_WIDGET_WINDOW;
    std::vector<ISwitch> switches;  // toggle, radio, menu
    INumber number{};               // range
    IText text{};                   // text, date (the text is owned)
    ISwitchVectorProperty svp{};
    INumberVectorProperty nvp{};
    ITextVectorProperty tvp{};

    cam_opt() = default;
    cam_opt(const cam_opt&) = delete;
    cam_opt& operator=(const cam_opt&) = delete;
    ~cam_opt();
};

class GPhotoCCD : public ZANT::CCD, public ZANT::FocuserInterface {
public:
    GPhotoCCD();
    GPhotoCCD(const char* model, const char* port);
    ~GPhotoCCD() override;

    const char* getDefaultName() override;
    bool initProperties() override;
    bool updateProperties() override;
    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    void simulationTriggered(bool enabled) override;
    bool Connect() override;
    bool Disconnect() override;
    void TimerHit() override;

    bool StartExposure(float duration) override;
    bool AbortExposure() override;
    bool UpdateCCDFrame(int x, int y, int width, int height) override;
    bool UpdateCCDUploadMode(CCD_UPLOAD_MODE mode) override;
    bool StartStreaming() override;
    bool StopStreaming() override;
    void addFITSKeywords(fitsfile* fptr, ZANT::CCDChip* chip) override;
    IPState MoveRelFocuser(FocusDirection direction, uint32_t ticks) override;

    // Seconds left of the running exposure (may be negative).
    double CalcTimeLeft();

    // The 50 ms focus step timer (an event-loop timer callback) and one step.
    static void UpdateFocusMotionHelper(void* device);
    void UpdateFocusMotionCallback();

    // The 1000 ms settings poll (an event-loop timer callback) and one pass of it.
    static void UpdateExtendedOptions(void* device);
    void UpdateExtendedOptions(bool force);

    // Builds count switch elements named prefix + index and labelled by the choices; element
    // `onIndex` is on.
    static std::vector<ISwitch> create_switch(const char* prefix, const char** choices, int count,
                                              int onIndex);

private:
    // False, with CCD_INFO in Alert and the element and its range named, when a value is refused.
    bool ccdInfoInRange(const double values[], char* names[], int n);
    friend struct GPhotoCCDTest;

    void ShowExtendedOptions();
    void HideExtendedOptions();
    void AddWidget(gphoto_widget* widget);
    void UpdateWidget(cam_opt* option);
    void fillOwnProperties();
    bool refuseSwitch(ISwitchVectorProperty* svp);
    bool grabImage();
    // `knownWidth` x `knownHeight`: the size the camera reported for the file, 0 when not known.
    bool grabFits(const std::string& path, const std::string& extension, int knownWidth = 0,
                  int knownHeight = 0);
    bool grabNative();
    void streamLiveView();
    void stopLiveView();
    void updateTemperature();

    std::mutex liveStreamMutex;
    bool liveVideoRunning = false;  // guarded by liveStreamMutex

    char deviceName[MAXNAME] = "";
    char cameraModel[MAXNAME] = "";
    char cameraPort[MAXNAME] = "";

    double exposureStart = 0;    // seconds since 1970, to the microsecond
    double exposureRequest = 0;  // seconds
    gphoto_driver* session = nullptr;
    std::map<std::string, std::unique_ptr<cam_opt>> cameraOptions;
    int optionPollTimer = 0;
    bool temperatureSupported = false;
    bool canFocus = false;
    int focusLargeSteps = 0, focusMediumSteps = 0, focusSmallSteps = 0;
    int focusTimer = -1;
    int liveVideoWidth = -1, liveVideoHeight = -1;

    IText PortT[1]{};
    ITextVectorProperty PortTP{};
    INumber mMirrorLockN[1]{};
    INumberVectorProperty mMirrorLockNP{};
    std::vector<ISwitch> isoSwitches;
    ISwitchVectorProperty mIsoSP{};
    std::vector<ISwitch> formatSwitches;
    ISwitchVectorProperty mFormatSP{};
    std::vector<ISwitch> presetSwitches;
    ISwitchVectorProperty mExposurePresetSP{};
    ISwitch autoFocusS[1]{};
    ISwitchVectorProperty autoFocusSP{};
    ISwitch transferFormatS[2]{};
    ISwitchVectorProperty transferFormatSP{};
    ISwitch livePreviewS[2]{};
    ISwitchVectorProperty livePreviewSP{};
    ISwitch captureTargetS[2]{};
    ISwitchVectorProperty captureTargetSP{};
    ISwitch SDCardImageS[2]{};
    ISwitchVectorProperty SDCardImageSP{};
    ISwitch forceBULBS[2]{};
    ISwitchVectorProperty forceBULBSP{};
    IText UploadFileT[1]{};
    ITextVectorProperty UploadFileTP{};

    std::thread liveViewThread;
};
