// Sexagesimal text and time helpers shared by every mount dialect: formatting and scanning of
// hours and degrees, their split into fields, hour angles and local sidereal time.
#pragma once

#include <functional>

// Writes `value` as sexagesimal text into `out` (at least 32 bytes) and returns its length.
// `width` is the number of characters of the signed whole part, right-aligned (0: as needed);
// `fracbase` picks the fields: 60 "D:MM", 600 "D:MM.m", 3600 "D:MM:SS", 36000 "D:MM:SS.s",
// 360000 "D:MM:SS.ss". The value is rounded to the last field first, so no field reads 60.
// An unknown `fracbase` or a non-finite value writes an empty text and returns -1.
int fs_sexa(char* out, double value, int width, int fracbase);

// Scans "[+-]D[sep]M[sep]S" (one to three fields, a fraction in the last one) into `value`.
// Separators: ':', '*', '\'', blank, and the degree sign (byte 0xDF or UTF-8). 0, or -1 when the
// text is not sexagesimal (`value` is then untouched).
int f_scansexa(const char* text, double* value);

// Splits a value rounded to whole seconds: signed degrees (0 without a sign when -1 < value < 0),
// minutes and seconds 0..59.
void getSexComponents(double value, int* d, int* m, int* s);
// As getSexComponents, rounded to hundredths of a second, with the seconds as a double.
void getSexComponentsIID(double value, int* d, int* m, double* s);

// An hour angle in [-12, 12).
double rangeHA(double hours);
// Local apparent sidereal time in hours [0, 24) for an east longitude in degrees, now.
double get_local_sidereal_time(double longitude);
// Hour angle in [-12, 12) of right ascension `ra` (hours) at local sidereal time `lst` (hours).
double get_local_hour_angle(double lst, double ra);

// Altitude and azimuth (degrees; azimuth from north through east, in [0, 360)) of a point at
// hour angle `hourAngle` (hours) and declination `dec` (degrees), seen from latitude `latitude`.
void get_alt_az_coordinates(double hourAngle, double dec, double latitude, double* alt, double* az);
// Photons per second from a source of V magnitude `magnitude`:
//   10^(-0.4 magnitude) * 3.63e-2 W m^-2 m^-1 * bandwidth * collecting * wavelength / (h c),
// with h c = 1.9864458571489286e-25 J m; bandwidth and wavelength in metres, `collecting` a
// linear collecting term (a solid angle for the correlator).
double calc_photon_flux(double magnitude, double bandwidth, double wavelength, double collecting);
// The magnitude of a photon rate: -2.5 log10(rate / calc_photon_flux(0, ...)); NaN unless both are
// positive.
double calc_rel_magnitude(double rate, double bandwidth, double wavelength, double collecting);

namespace ZANT {
// The clock behind the time helpers, in seconds since 1970-01-01 UTC: the system clock, unless
// a test has set its own (an empty function restores the system clock).
double clockNow();
void setClockForTests(std::function<double()> secondsSinceEpoch);
}  // namespace ZANT
