// Sky helpers of the correlator: horizontal coordinates from an hour angle, and photon rates and
// magnitudes from the V band's magnitude-0 flux density.
#include <cmath>

#include "zant/sexa.h"

namespace {
constexpr double DEG = M_PI / 180.0;
constexpr double V_BAND_ZERO_FLUX = 3.63e-2;          // W m^-2 m^-1 at magnitude 0
constexpr double PLANCK_TIMES_C = 1.9864458571489286e-25;  // h c, J m
}  // namespace

void get_alt_az_coordinates(double hourAngle, double dec, double latitude, double* alt, double* az) {
    const double h = hourAngle * 15.0 * DEG, d = dec * DEG, phi = latitude * DEG;
    const double sinAlt = std::sin(d) * std::sin(phi) + std::cos(d) * std::cos(phi) * std::cos(h);
    const double a = std::asin(std::fmax(-1.0, std::fmin(1.0, sinAlt)));
    // Azimuth from north through east: atan2 of the east and north components.
    const double east = -std::cos(d) * std::sin(h);
    const double north = std::sin(d) * std::cos(phi) - std::cos(d) * std::sin(phi) * std::cos(h);
    double z = std::atan2(east, north) / DEG;
    if (z < 0) z += 360.0;
    if (z >= 360.0) z -= 360.0;
    if (alt) *alt = a / DEG;
    if (az) *az = z;
}

double calc_photon_flux(double magnitude, double bandwidth, double wavelength, double collecting) {
    return std::pow(10.0, -0.4 * magnitude) * V_BAND_ZERO_FLUX * bandwidth * collecting * wavelength /
           PLANCK_TIMES_C;
}

double calc_rel_magnitude(double rate, double bandwidth, double wavelength, double collecting) {
    const double zero = calc_photon_flux(0, bandwidth, wavelength, collecting);
    if (!(rate > 0) || !(zero > 0)) return std::nan("");
    return -2.5 * std::log10(rate / zero);
}
