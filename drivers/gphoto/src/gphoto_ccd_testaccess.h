// Test hooks of the DSLR program: its process-wide device table and each device's insides.
// Not installed; the program's tests include it.
#pragma once

#include "gphoto_ccd.h"

namespace gphotoccd {

// Closes open sessions, deletes every device and forgets the start-up, so the next entry call
// detects again.
void resetForTests();
int deviceCountForTests();
GPhotoCCD* deviceForTests(int index);
// Puts a device the test made (a subclass, say) in the table as if start-up had made it.
void addDeviceForTests(GPhotoCCD* device);

}  // namespace gphotoccd

struct GPhotoCCDTest {
    static gphoto_driver*& session(GPhotoCCD& d) { return d.session; }
    static const char* cameraModel(GPhotoCCD& d) { return d.cameraModel; }
    static const char* cameraPort(GPhotoCCD& d) { return d.cameraPort; }
    static const char* deviceName(GPhotoCCD& d) { return d.deviceName; }
    static ISwitchVectorProperty& formats(GPhotoCCD& d) { return d.mFormatSP; }
    static ISwitchVectorProperty& isos(GPhotoCCD& d) { return d.mIsoSP; }
    static size_t optionCount(GPhotoCCD& d) { return d.cameraOptions.size(); }
    static int pollTimer(GPhotoCCD& d) { return d.optionPollTimer; }
    static ISwitchVectorProperty& livePreview(GPhotoCCD& d) { return d.livePreviewSP; }
    static bool liveViewRunning(GPhotoCCD& d) { return d.liveViewThread.joinable(); }
    static std::vector<int> focusSteps(GPhotoCCD& d) {
        return {d.focusLargeSteps, d.focusMediumSteps, d.focusSmallSteps};
    }
};
