// ZANT::Spectrograph: a radio spectrograph device: the sensor's integration, plus the receiver
// settings "SPECTROGRAPH_SETTINGS" and their current values, written into each spectrum's FITS
// header.
#pragma once
#include "zant/device.h"
#include "zant/sensor.h"

namespace ZANT {

class Spectrograph : public DefaultDevice, public SensorInterface {
public:
    // Element positions in "SPECTROGRAPH_SETTINGS".
    enum SettingIndex {
        SPECTROGRAPH_GAIN = 0,
        SPECTROGRAPH_FREQUENCY,
        SPECTROGRAPH_BANDWIDTH,
        SPECTROGRAPH_BITSPERSAMPLE,
        SPECTROGRAPH_SAMPLERATE,
        SPECTROGRAPH_SETTING_COUNT
    };

    Spectrograph();
    ~Spectrograph() override;

    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;

    // Current receiver values (the settings vector follows; not sent).
    void setSampleRate(double samplesPerSecond);
    void setFrequency(double hertz);
    void setBandwidth(double hertz);
    void setGain(double gain);
    void setBPS(int bps) override;  // 16 or -32
    double getSampleRate() const;
    double getFrequency() const;
    double getBandwidth() const;
    double getGain() const;

    // Narrows an element of "SPECTROGRAPH_SETTINGS" or of "SENSOR_INTEGRATION" (also under the
    // names "SPECTROGRAPH_INTEGRATION" / "SPECTROGRAPH_INTEGRATION_VALUE"); sendToClient
    // re-sends the ranges when the vector is defined. False when there is no such element.
    bool setMinMaxStep(const char* property, const char* element, double min, double max, double step,
                       bool sendToClient = true);

    // "DATE", "EXPTIME", then "FREQ", "SAMPRATE", "BANDWID", "GAIN".
    void addFITSKeywords(fitsfile* fptr, int* status) override;

protected:
    bool handleSettings(const char* dev, const char* name, double values[], char* names[], int n,
                        bool& result) override;

    INumber SettingsN[SPECTROGRAPH_SETTING_COUNT]{};
    INumberVectorProperty SettingsNP{};

private:
    void setSetting(int index, double value);
    double setting(int index) const;
};

}  // namespace ZANT
