// ZANT::WeatherInterface: weather parameters, critical-parameter lights and their states.
#include "zant/weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zant/device.h"

namespace ZANT {

namespace {
// Null-safe comparison: false when either pointer is null, so a missing device or property name
// never matches anything.
bool is(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
}  // namespace

WeatherInterface::WeatherInterface(DefaultDevice* device) : device_(device) {}

WeatherInterface::~WeatherInterface() = default;

// Builds both vectors from the parameters and lights added so far; while a list is empty the
// vector gets a null array and a count of 0. Parameters or lights added later repoint the vector
// themselves, so this may be called before or after them.
void WeatherInterface::initProperties(const char* statusGroup, const char* paramGroup) {
    const char* dev = device_->getDeviceName();
    IUFillNumberVector(&weatherParametersProperty, parameters_.empty() ? nullptr : parameters_.data(),
                       static_cast<int>(parameters_.size()), dev, "WEATHER_PARAMETERS", "Parameters",
                       paramGroup, IP_RO, 60, STATE_IDLE);
    IUFillLightVector(&weatherStatusProperty, lights_.empty() ? nullptr : lights_.data(),
                      static_cast<int>(lights_.size()), dev, "WEATHER_STATUS", "Status", statusGroup,
                      STATE_IDLE);
}

void WeatherInterface::addParameter(const char* name, const char* label, double min, double max,
                                    double warnPercent) {
    // The value starts at 0 until setParameterValue stores one; the warning percentage goes into a
    // parallel vector kept at the same index as the parameter.
    INumber n{};
    IUFillNumber(&n, name, label, "%4.2f", min, max, 0, 0);
    parameters_.push_back(n);
    warnPercent_.push_back(warnPercent);
    // push_back may have moved the array, so the vector's pointer and count are refreshed on every
    // add; without this the property would point at freed storage.
    weatherParametersProperty.np = parameters_.data();
    weatherParametersProperty.nnp = static_cast<int>(parameters_.size());
}

// Adds a light for the first parameter with this name and records that parameter's index for
// judge. It returns false for an unknown name. Calling it twice for one name adds two lights.
bool WeatherInterface::setCriticalParameter(const char* name) {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (!is(parameters_[i].name, name)) continue;
        ILight l{};
        IUFillLight(&l, parameters_[i].name, parameters_[i].label, STATE_IDLE);
        lights_.push_back(l);
        lightParameter_.push_back(i);
        // Same reason as in addParameter: the lights array may have moved.
        weatherStatusProperty.lp = lights_.data();
        weatherStatusProperty.nlp = static_cast<int>(lights_.size());
        return true;
    }
    return false;
}

void WeatherInterface::setParameterValue(const char* name, double value) {
    // When the lookup finds no element, the value is dropped without any report.
    if (INumber* n = IUFindNumber(&weatherParametersProperty, name)) n->value = value;
}

// Alert outside [min, max] or for NaN and infinities, busy inside the warning margin at either
// end, otherwise OK. For example, with min 0, max 100 and 10 percent the margin is 10: 5 is busy,
// 10 and 50 are OK, 95 is busy, and 101 is alert.
IPState WeatherInterface::judge(std::size_t i) const {
    const INumber& p = parameters_[i];
    const double v = p.value;
    if (!std::isfinite(v) || v < p.min || v > p.max) return STATE_ALERT;
    const double margin = (p.max - p.min) * warnPercent_[i] / 100.0;
    if (v < p.min + margin || v > p.max - margin) return STATE_BUSY;
    return STATE_OK;
}

// The overall state becomes the worst light, or idle when there are no lights. It returns true
// only when a light or the overall state changed.
bool WeatherInterface::syncCriticalParameters() {
    bool changed = false;
    IPState worst = STATE_IDLE;
    for (std::size_t k = 0; k < lights_.size(); ++k) {
        const IPState s = judge(lightParameter_[k]);
        changed = changed || lights_[k].s != s;
        lights_[k].s = s;
        worst = std::max(worst, s);  // idle < OK < busy < alert
    }
    changed = changed || weatherStatusProperty.s != worst;
    weatherStatusProperty.s = worst;
    return changed;
}

bool WeatherInterface::updateProperties() {
    // defined_ makes each connect define once and each disconnect delete once, however often this
    // is called. The status vector is defined only when lights exist, but it is deleted in either
    // case.
    if (device_->isConnected() && !defined_) {
        device_->defineNumber(&weatherParametersProperty);
        if (!lights_.empty()) device_->defineLight(&weatherStatusProperty);
        defined_ = true;
    } else if (!device_->isConnected() && defined_) {
        device_->deleteProperty(weatherParametersProperty.name);
        device_->deleteProperty(weatherStatusProperty.name);
        defined_ = false;
    }
    return true;
}

bool WeatherInterface::processNumber(const char* dev, const char* name, double[], char*[], int) {
    // Claims every WEATHER_ vector of this device and returns true without storing anything; a
    // client write to the parameters just gets the read-only message.
    if (!is(dev, device_->getDeviceName()) || !name || std::strncmp(name, "WEATHER_", 8) != 0) return false;
    if (is(name, weatherParametersProperty.name))
        IDSetNumber(&weatherParametersProperty, "The weather parameters are read-only.");
    return true;
}

}  // namespace ZANT
