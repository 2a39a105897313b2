// ZANT::Spectrograph: receiver settings over the sensor mix-in.
#include "zant/spectrograph.h"

#include <cstring>

#include "sendbytes.h"

namespace ZANT {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

using zant::sameName;
}  // namespace

// Passes itself as the device the sensor mix-in drives. Frequency, bandwidth and sample rate start
// with zero limits until setMinMaxStep sets them. Bits per sample defaults to 16 within -64 to 64.
Spectrograph::Spectrograph() : SensorInterface(this) {
    IUFillNumber(&SettingsN[SPECTROGRAPH_GAIN], "SPECTROGRAPH_GAIN", "Gain", "%.2f", 0, 100, 1, 0);
    IUFillNumber(&SettingsN[SPECTROGRAPH_FREQUENCY], "SPECTROGRAPH_FREQUENCY", "Frequency (Hz)", "%.0f", 0, 0, 0, 0);
    IUFillNumber(&SettingsN[SPECTROGRAPH_BANDWIDTH], "SPECTROGRAPH_BANDWIDTH", "Bandwidth (Hz)", "%.0f", 0, 0, 0, 0);
    IUFillNumber(&SettingsN[SPECTROGRAPH_BITSPERSAMPLE], "SPECTROGRAPH_BITSPERSAMPLE", "Bits per sample", "%.0f", -64,
                 64, 1, 16);
    IUFillNumber(&SettingsN[SPECTROGRAPH_SAMPLERATE], "SPECTROGRAPH_SAMPLERATE", "Sample rate (Hz)", "%.0f", 0, 0, 0,
                 0);
    IUFillNumberVector(&SettingsNP, SettingsN, SPECTROGRAPH_SETTING_COUNT, "", "SPECTROGRAPH_SETTINGS", "Settings",
                       MAIN_CONTROL_TAB, IP_RW, 60, STATE_IDLE);
    setDriverInterface(getDriverInterface() | SPECTROGRAPH_INTERFACE);
}

Spectrograph::~Spectrograph() = default;

// Fills in the settings vector's device name, so this has to run before updateProperties defines
// it.
bool Spectrograph::initProperties() {
    DefaultDevice::initProperties();
    SensorInterface::initProperties(MAIN_CONTROL_TAB);
    Lock lock(propertyLock());
    std::snprintf(SettingsNP.device, MAXNAME, "%s", getDeviceName());
    return true;
}

// The settings are defined when connected and deleted otherwise, and then the sensor and stream
// properties follow the same state.
bool Spectrograph::updateProperties() {
    DefaultDevice::updateProperties();
    {
        Lock lock(propertyLock());
        if (isConnected())
            defineNumber(&SettingsNP);
        else
            deleteProperty(SettingsNP.name);
    }
    SensorInterface::updateProperties();
    return true;
}

// Every number request goes through processNumber. That reaches integration, handleSettings,
// streaming and finally DefaultDevice, in that order.
bool Spectrograph::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    return processNumber(dev, name, values, names, n);
}

// Switches that neither the sensor nor the stream claims go to DefaultDevice.
bool Spectrograph::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (processSwitch(dev, name, states, names, n)) return true;
    return DefaultDevice::ISNewSwitch(dev, name, states, names, n);
}

bool Spectrograph::handleSettings(const char* dev, const char* name, double values[], char* names[], int n,
                                  bool& result) {
    // Declines other properties so processNumber goes on to streaming. For the settings vector it
    // always claims the request and reports through `result`.
    if (!sameName(dev, getDeviceName()) || !sameName(name, SettingsNP.name)) return false;
    Lock lock(propertyLock());
    // Only setBPS changes the bits per sample: the buffer's layout is the device's.
    const double bps = SettingsN[SPECTROGRAPH_BITSPERSAMPLE].value;
    // The value is saved before the update and restored after it, so a client's bits per sample is
    // dropped. A request for 32 while 16 is set leaves 16 and still reports OK.
    if (IUUpdateNumber(&SettingsNP, values, names, n) < 0) {
        SettingsNP.s = STATE_ALERT;
        IDSetNumber(&SettingsNP, nullptr);
        result = false;
        return true;
    }
    SettingsN[SPECTROGRAPH_BITSPERSAMPLE].value = bps;
    SettingsNP.s = STATE_OK;
    IDSetNumber(&SettingsNP, nullptr);
    result = true;
    return true;
}

// index must be one of the SPECTROGRAPH_* settings, below SPECTROGRAPH_SETTING_COUNT. The new
// value reaches clients only when the vector is next published.
void Spectrograph::setSetting(int index, double value) {
    Lock lock(propertyLock());
    SettingsN[index].value = value;
}

double Spectrograph::setting(int index) const {
    Lock lock(propertyLock());
    return SettingsN[index].value;
}

void Spectrograph::setSampleRate(double v) {
    setSetting(SPECTROGRAPH_SAMPLERATE, v);
}
void Spectrograph::setFrequency(double v) {
    setSetting(SPECTROGRAPH_FREQUENCY, v);
}
void Spectrograph::setBandwidth(double v) {
    setSetting(SPECTROGRAPH_BANDWIDTH, v);
}
void Spectrograph::setGain(double v) {
    setSetting(SPECTROGRAPH_GAIN, v);
}
// Keeps the sensor's bps_, which picks the FITS layout, in step with the value clients see.
void Spectrograph::setBPS(int bps) {
    SensorInterface::setBPS(bps);
    setSetting(SPECTROGRAPH_BITSPERSAMPLE, bps);
}
double Spectrograph::getSampleRate() const {
    return setting(SPECTROGRAPH_SAMPLERATE);
}
double Spectrograph::getFrequency() const {
    return setting(SPECTROGRAPH_FREQUENCY);
}
double Spectrograph::getBandwidth() const {
    return setting(SPECTROGRAPH_BANDWIDTH);
}
double Spectrograph::getGain() const {
    return setting(SPECTROGRAPH_GAIN);
}

bool Spectrograph::setMinMaxStep(const char* property, const char* element, double min, double max, double step,
                                 bool sendToClient) {
    // Both integration property names map to SENSOR_INTEGRATION. The element
    // SPECTROGRAPH_INTEGRATION_VALUE becomes SENSOR_INTEGRATION_VALUE, and any other element name
    // passes through unchanged.
    if (sameName(property, "SENSOR_INTEGRATION") || sameName(property, "SPECTROGRAPH_INTEGRATION"))
        return setIntegrationRange(sameName(element, "SPECTROGRAPH_INTEGRATION_VALUE") ? "SENSOR_INTEGRATION_VALUE" : element,
                                   min, max, step, sendToClient);
    if (!sameName(property, SettingsNP.name)) return false;
    Lock lock(propertyLock());
    INumber* e = IUFindNumber(&SettingsNP, element);
    if (!e) return false;
    e->min = min;
    e->max = max;
    e->step = step;
    if (sendToClient) IUUpdateMinMax(&SettingsNP);
    return true;
}

// EXPTIME and DATE come first, then the four receiver settings. Each getter locks on its own, so
// the values are read one at a time, not as a single snapshot.
void Spectrograph::addFITSKeywords(fitsfile* fptr, int* status) {
    SensorInterface::addFITSKeywords(fptr, status);
    double frequency = getFrequency(), rate = getSampleRate(), bandwidth = getBandwidth(), gain = getGain();
    fits_update_key(fptr, TDOUBLE, "FREQ", &frequency, "Frequency (Hz)", status);
    fits_update_key(fptr, TDOUBLE, "SAMPRATE", &rate, "Sample rate (Hz)", status);
    fits_update_key(fptr, TDOUBLE, "BANDWID", &bandwidth, "Bandwidth (Hz)", status);
    fits_update_key(fptr, TDOUBLE, "GAIN", &gain, "Gain", status);
}

}  // namespace ZANT
