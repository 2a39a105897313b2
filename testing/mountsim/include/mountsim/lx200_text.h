// Texts of the LX200 command set shared by the dialect profiles: command arguments, sexagesimal
// values, and positions in the controller's precision.
#pragma once

#include <string>

#include "mountsim/model.h"

namespace mountsim {

constexpr char DEGREE = static_cast<char>(0xDF);  // the degree sign as the controllers send it

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The argument of a set command: between its code (and an optional blank) and '#'.
std::string argument(const std::string& command, std::size_t codeLength = 3);
// "[+-]D[sep]M[sep]S[.ss]" or "[+-]D[sep]M.m" with separators ':', '*', '\'', 0xDF, '/' or blank.
bool parseSexa(const std::string& text, double* value);
// Right ascension (hours) and declination (degrees) as ":GR#" and ":GD#" answer, '#' included.
std::string raText(double hours, Precision p);
std::string decText(double degrees, Precision p);

}  // namespace mountsim
