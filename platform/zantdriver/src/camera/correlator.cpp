// ZANT::Correlator: baseline vector, wavelength and UV coordinates; no properties, no output.
#include "zant/correlator.h"

namespace ZANT {

namespace {
// Full equatorial diameter, twice the WGS 84 semi-major axis of 6378137 m. getUVCoordinates
// divides by it.
constexpr double EARTH_DIAMETER_M = 2 * 6378137.0;  // equatorial, WGS 84
}

Correlator::Correlator() = default;
Correlator::~Correlator() = default;

void Correlator::setBaseline(Baseline baseline) {
    baseline_ = baseline;
}
Correlator::Baseline Correlator::getBaseline() const {
    return baseline_;
}
void Correlator::setWavelength(double metres) {
    wavelength_ = metres;
}
double Correlator::getWavelength() const {
    return wavelength_;
}

// Divides the baseline's x and y by the Earth's diameter; wavelength_ plays no part. A baseline
// with x = 12756274 m gives u = 1, and x = 6378137 m gives u = 0.5.
Correlator::UVCoordinate Correlator::getUVCoordinates() const {
    return {baseline_.x / EARTH_DIAMETER_M, baseline_.y / EARTH_DIAMETER_M};
}

// Handshake and StartIntegration report success and do nothing. Each ISNew* and ISSnoopDevice
// handler below returns false, whatever it is given.
bool Correlator::Handshake() {
    return true;
}
bool Correlator::StartIntegration(double) {
    return true;
}

bool Correlator::initProperties() {
    return true;
}
bool Correlator::updateProperties() {
    return true;
}
void Correlator::ISGetProperties(const char*) {}
bool Correlator::ISNewNumber(const char*, const char*, double[], char*[], int) {
    return false;
}
bool Correlator::ISNewSwitch(const char*, const char*, ISState*, char*[], int) {
    return false;
}
bool Correlator::ISNewText(const char*, const char*, char*[], char*[], int) {
    return false;
}
bool Correlator::ISNewBLOB(const char*, const char*, int[], int[], char*[], char*[], char*[], int) {
    return false;
}
bool Correlator::ISSnoopDevice(XMLEle*) {
    return false;
}

}  // namespace ZANT
