// A sensor pixel of a camera's hot-pixel mask, in unbinned sensor coordinates.
#pragma once

#include <cstdint>

struct Pixel {
    std::int32_t x = 0;  // sensor column, unbinned, 0 the first column of the whole sensor
    std::int32_t y = 0;  // sensor row, unbinned
};
