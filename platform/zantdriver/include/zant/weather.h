// ZANT::WeatherInterface: the mix-in of devices that report weather values. It keeps the
// parameters ("WEATHER_PARAMETERS") and one status light per critical parameter
// ("WEATHER_STATUS"): OK inside the good range, busy near its edges, alert outside it.
#pragma once
#include <string>
#include <vector>

#include "zant/property.h"

namespace ZANT {

class DefaultDevice;

class WeatherInterface {
public:
    explicit WeatherInterface(DefaultDevice* device);
    virtual ~WeatherInterface();
    WeatherInterface(const WeatherInterface&) = delete;
    WeatherInterface& operator=(const WeatherInterface&) = delete;

    // Reads new values from the device; the device calls it when it chooses.
    virtual IPState refreshWeather() = 0;

    INumberVectorProperty weatherParametersProperty{};
    ILightVectorProperty weatherStatusProperty{};

protected:
    void initProperties(const char* statusGroup, const char* paramGroup);
    // Defines once per connection and deletes once per disconnection, however often called.
    bool updateProperties();
    // True for this device's "WEATHER_" numbers.
    bool processNumber(const char* dev, const char* name, double values[], char* names[], int n);

    // min and max bound the good range; the warning band is warnPercent of it at each edge.
    void addParameter(const char* name, const char* label, double min, double max, double warnPercent);
    // False when no such parameter was added.
    bool setCriticalParameter(const char* name);
    void setParameterValue(const char* name, double value);
    // Recomputes the lights and the vector's state; true when any of them changed. Sends nothing.
    bool syncCriticalParameters();

private:
    IPState judge(std::size_t parameter) const;

    DefaultDevice* device_;
    bool defined_ = false;
    std::vector<INumber> parameters_;
    std::vector<double> warnPercent_;
    std::vector<ILight> lights_;
    std::vector<std::size_t> lightParameter_;  // index into parameters_ for each light
};

}  // namespace ZANT
