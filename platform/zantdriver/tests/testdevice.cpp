// The framework tests' device and entry functions.
#include "testdevice.h"

#include <cstring>

#include "zant/config.h"

namespace zanttest {

// Set to the device under test; TestDevice's destructor resets it when it still points at the
// device being destroyed, so a later entry call finds null rather than a dead object.
ZANT::DefaultDevice* current = nullptr;
// While this is empty, ISSnoopDevice drops every snooped element.
std::function<void(XMLEle*)> onSnoop;

// Only the elements are filled here. The vectors that group them are filled in initProperties,
// because they need getDeviceName(). X is the only mode switch that starts on, and the note starts
// as an empty string.
TestDevice::TestDevice() {
    IUFillNumber(&valueN[0], "A", "A", "%g", 0, 10, 1, 1);
    IUFillNumber(&valueN[1], "B", "B", "%g", 0, 0, 0, 2);
    IUFillSwitch(&modeS[0], "X", "X", SWITCH_ON);
    IUFillSwitch(&modeS[1], "Y", "Y", SWITCH_OFF);
    IUFillSwitch(&modeS[2], "Z", "Z", SWITCH_OFF);
    IUFillText(&noteT[0], "TEXT", "Text", "");
    IUFillNumber(&readN[0], "VALUE", "Value", "%g", 0, 0, 0, 0);
}

// Releases the text storage of the single note element.
TestDevice::~TestDevice() {
    IUFreeTexts(noteT, 1);
    if (current == this) current = nullptr;
}

// Records the call and fills all four vectors with the device name. It then adds the auxiliary
// controls, and the base initProperties supplies the return value.
bool TestDevice::initProperties() {
    calls.push_back("initProperties");
    const char* dev = getDeviceName();
    IUFillNumberVector(&valueNP, valueN, 2, dev, "SETTING", "Setting", MAIN_CONTROL_TAB, IP_RW, 0,
                       STATE_IDLE);
    IUFillSwitchVector(&modeSP, modeS, 3, dev, "MODE", "Mode", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    IUFillTextVector(&noteTP, noteT, 1, dev, "NOTE", "Note", MAIN_CONTROL_TAB, IP_RW, 0, STATE_IDLE);
    IUFillNumberVector(&readNP, readN, 1, dev, "READING", "Reading", MAIN_CONTROL_TAB, IP_RO, 0, STATE_IDLE);
    addAuxControls();
    return DefaultDevice::initProperties();
}

// Records "updateProperties:1" or "updateProperties:0" from the connection state at entry.
// Connecting defines all four vectors and disconnecting deletes them by name; the method reports
// success either way.
bool TestDevice::updateProperties() {
    calls.push_back(std::string("updateProperties:") + (isConnected() ? "1" : "0"));
    if (isConnected()) {
        defineNumber(&valueNP);
        defineSwitch(&modeSP);
        defineText(&noteTP);
        defineNumber(&readNP);
    } else {
        deleteProperty(valueNP.name);
        deleteProperty(modeSP.name);
        deleteProperty(noteTP.name);
        deleteProperty(readNP.name);
    }
    return true;
}

// Handles only a SETTING request addressed to this device; a null device, another device or
// another property goes to DefaultDevice. The call is recorded before the update, so a rejected
// update still shows in calls, but it returns false without setting the state to OK or sending the
// vector.
bool TestDevice::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (dev && std::strcmp(dev, getDeviceName()) == 0 && std::strcmp(name, valueNP.name) == 0) {
        calls.push_back(std::string("ISNewNumber:") + name);
        if (IUUpdateNumber(&valueNP, values, names, n) < 0) return false;
        valueNP.s = STATE_OK;
        IDSetNumber(&valueNP, nullptr);
        return true;
    }
    return DefaultDevice::ISNewNumber(dev, name, values, names, n);
}

// Same shape as ISNewNumber, for the MODE switches: record first, then update, and only on success
// set OK and send.
bool TestDevice::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (dev && std::strcmp(dev, getDeviceName()) == 0 && std::strcmp(name, modeSP.name) == 0) {
        calls.push_back(std::string("ISNewSwitch:") + name);
        if (IUUpdateSwitch(&modeSP, states, names, n) < 0) return false;
        modeSP.s = STATE_OK;
        IDSetSwitch(&modeSP, nullptr);
        return true;
    }
    return DefaultDevice::ISNewSwitch(dev, name, states, names, n);
}

// Same shape again, for the NOTE text.
bool TestDevice::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (dev && std::strcmp(dev, getDeviceName()) == 0 && std::strcmp(name, noteTP.name) == 0) {
        calls.push_back(std::string("ISNewText:") + name);
        if (IUUpdateText(&noteTP, texts, names, n) < 0) return false;
        noteTP.s = STATE_OK;
        IDSetText(&noteTP, nullptr);
        return true;
    }
    return DefaultDevice::ISNewText(dev, name, texts, names, n);
}

// Records every element before the base handles the request, so elements the base refuses are
// listed too, and the base supplies the result. Each entry joins property, element name, format,
// declared size and the raw bytes. blobsizes gives the byte count, so the data need not end in a
// zero byte. For example, property "DATA" with element "IMG", format ".raw", size 3 and bytes
// "abc" records "ISNewBLOB:DATA:IMG:.raw:3:abc". With n of 0 nothing is recorded.
bool TestDevice::ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
                           char* formats[], char* names[], int n) {
    for (int i = 0; i < n; ++i)
        calls.push_back(std::string("ISNewBLOB:") + name + ":" + names[i] + ":" + formats[i] + ":" +
                        std::to_string(sizes[i]) + ":" +
                        std::string(blobs[i], static_cast<std::size_t>(blobsizes[i])));
    return DefaultDevice::ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}

// Writes the base's items first and ignores the base's result. READING is read-only and is not
// saved.
bool TestDevice::saveConfigItems(FILE* fp) {
    DefaultDevice::saveConfigItems(fp);
    IUSaveConfigNumber(fp, &valueNP);
    IUSaveConfigSwitch(fp, &modeSP);
    IUSaveConfigText(fp, &noteTP);
    return true;
}

}  // namespace zanttest

using zanttest::current;

extern "C" {
// Each entry function forwards to current when it is set and otherwise does nothing. The handlers'
// bool results are dropped because these C signatures return void.
void ISGetProperties(const char* dev) {
    if (current) current->ISGetProperties(dev);
}
void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (current) current->ISNewSwitch(dev, name, states, names, n);
}
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (current) current->ISNewText(dev, name, texts, names, n);
}
void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (current) current->ISNewNumber(dev, name, values, names, n);
}
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
               char* formats[], char* names[], int n) {
    if (current) current->ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}
// Snooped elements go to the onSnoop callback, not to the device, so a test can watch them without
// writing a device subclass.
void ISSnoopDevice(XMLEle* root) {
    if (zanttest::onSnoop) zanttest::onSnoop(root);
}
}
