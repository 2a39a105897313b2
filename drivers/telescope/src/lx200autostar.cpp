// LX200Autostar: firmware information and the four-speed focuser.
#include "lx200autostar.h"

#include "lx200driver.h"

namespace {
constexpr int FOCUS_SPEEDS = 4;
// Read in step with FIRMWARE_COMMANDS: entry i of one names the text that entry i of the other
// fills, so both keep five entries in the same order.
constexpr const char* FIRMWARE_NAMES[5] = {"Date", "Time", "Number", "Full", "Name"};
constexpr const char* FIRMWARE_COMMANDS[5] = {":GVD#", ":GVT#", ":GVN#", ":GVF#", ":GVP#"};
}  // namespace

LX200Autostar::LX200Autostar() {
    for (int i = 0; i < 5; ++i) IUFillText(&firmwareT[i], FIRMWARE_NAMES[i], "", "");
}

LX200Autostar::~LX200Autostar() {
    IUFreeTexts(firmwareT, 5);
}

const char* LX200Autostar::getDefaultName() {
    return "LX200 Autostar";
}

bool LX200Autostar::initProperties() {
    LX200Generic::initProperties();
    IUFillTextVector(&firmwareInfoProperty, firmwareT, 5, getDeviceName(), "Firmware Info", "", "Firmware data",
                     IP_RO, 0, STATE_IDLE);
    // The focus-speed number may not exist yet; when it does, its range becomes 1 to 4 and it
    // starts at 1.
    if (focusSpeedProperty.np) {
        focusSpeedProperty.np[0].min = 1;
        focusSpeedProperty.np[0].max = FOCUS_SPEEDS;
        focusSpeedProperty.np[0].value = 1;
    }
    return true;
}

bool LX200Autostar::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected())
        defineText(&firmwareInfoProperty);
    else
        deleteProperty(firmwareInfoProperty.name);
    return true;
}

void LX200Autostar::getBasicData() {
    LX200Generic::getBasicData();
    if (isSimulation()) return;
    for (int i = 0; i < 5; ++i) {
        // getCommandString copies only on success, so a failed query saves this empty text and
        // clears that firmware field; it copies the whole 64-byte reply buffer, which this array
        // matches.
        char text[64] = "";
        (void)getCommandString(portFd, text, FIRMWARE_COMMANDS[i]);
        IUSaveText(&firmwareT[i], text);
    }
    IDSetText(&firmwareInfoProperty, nullptr);
}

bool LX200Autostar::SetFocuserSpeed(int speed) {
    return setGPSFocuserSpeed(portFd, speed) == 0;
}
