// Sky helpers: horizontal coordinates, photon rates and magnitudes.
#include <gtest/gtest.h>

#include <cmath>

#include "zant/sexa.h"

namespace {

TEST(Sky, AltitudeAndAzimuth) {
    struct Case {
        double ha, dec, lat, alt, az;
    };
    const Case cases[] = {
        {0, 0, 50, 40, 180},   // on the meridian, south of the zenith
        {6, 0, 0, 0, 270},     // setting in the west
        {-6, 0, 0, 0, 90},     // rising in the east
        {0, 30, 30, 90, -1},   // at the zenith (azimuth undefined)
        {12, 60, 50, 20, 0},   // below the pole, north
    };
    for (const Case& c : cases) {
        double alt = 0, az = 0;
        get_alt_az_coordinates(c.ha, c.dec, c.lat, &alt, &az);
        EXPECT_NEAR(alt, c.alt, 1e-9) << c.ha << " " << c.dec << " " << c.lat;
        if (c.az >= 0) {
            EXPECT_NEAR(az, c.az, 1e-9) << c.ha << " " << c.dec << " " << c.lat;
        }
        EXPECT_GE(az, 0);
        EXPECT_LT(az, 360);
    }
}

TEST(Sky, PhotonFluxAndMagnitude) {
    EXPECT_NEAR(calc_photon_flux(0, 1e-7, 5.5e-7, 1), 1.0051e10, 1.0051e10 * 1e-3);
    for (double mag : {-1.0, 0.0, 12.3}) {
        const double rate = calc_photon_flux(mag, 1e-7, 5.5e-7, 0.01);
        EXPECT_NEAR(calc_rel_magnitude(rate, 1e-7, 5.5e-7, 0.01), mag, 1e-9);
    }
    const double zero = calc_photon_flux(0, 1e-7, 5.5e-7, 0.01);
    EXPECT_NEAR(calc_rel_magnitude(100 * zero, 1e-7, 5.5e-7, 0.01), -5, 1e-9);
    EXPECT_TRUE(std::isnan(calc_rel_magnitude(0, 1e-7, 5.5e-7, 0.01)));
    EXPECT_TRUE(std::isnan(calc_rel_magnitude(10, 1e-7, 5.5e-7, 0)));
}

}  // namespace
