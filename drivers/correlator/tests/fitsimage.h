// Reads a delivered 2-D FITS image back with cfitsio, for the tests that check an exposure.
#pragma once
#include <fitsio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace correlatortest {

struct FitsImage {
    int status = 0;  // cfitsio's, 0 when everything was read
    int type = 0;    // the equivalent image type (USHORT_IMG for unsigned 16 bits)
    long width = 0, height = 0;
    std::string date;  // "DATE"
    std::vector<uint16_t> pixels;
};

inline FitsImage readFitsImage(const std::string& path) {
    FitsImage image;
    fitsfile* f = nullptr;
    int& status = image.status;
    if (fits_open_file(&f, path.c_str(), READONLY, &status)) return image;
    long axes[2] = {0, 0};
    char date[FLEN_VALUE] = {};
    fits_get_img_equivtype(f, &image.type, &status);
    fits_get_img_size(f, 2, axes, &status);
    fits_read_key(f, TSTRING, "DATE", date, nullptr, &status);
    image.width = axes[0];
    image.height = axes[1];
    image.date = date;
    if (status == 0 && axes[0] > 0 && axes[1] > 0) {
        image.pixels.resize(static_cast<std::size_t>(axes[0]) * static_cast<std::size_t>(axes[1]));
        int anynull = 0;
        fits_read_img(f, TUSHORT, 1, static_cast<LONGLONG>(image.pixels.size()), nullptr, image.pixels.data(),
                      &anynull, &status);
    }
    int closing = 0;
    fits_close_file(f, &closing);
    return image;
}

}  // namespace correlatortest
