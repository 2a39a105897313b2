// Image file readers of the DSLR program: camera raw files (LibRaw), JPEG files and JPEG data in
// memory (libjpeg), and the PPM/PGM streams of the outside raw converter "dcraw".
//
// Every reader enlarges the caller's buffer (`*memptr`, `*memsize`; null and 0 at first) with
// realloc and stores the new pointer and size as soon as realloc returns, so after a later
// failure they still name a live buffer. A failure before the enlargement leaves both as they
// were. The caller owns and frees the buffer. Results: 0 or -1.
#pragma once

#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// What the converter's information output says about a raw file; all zero before parsing.
struct dcraw_header {
    time_t timestamp;
    float exposure_time;
    int outwidth;
    int outheight;
    int filter_kind;
    float mul_red;
    float mul_green;
    float mul_green2;
    float mul_blue;
};

// The largest image any reader accepts; larger or non-positive sizes are refused before the
// buffer is touched.
constexpr size_t kMaxImageBytes = size_t(1) << 30;

// Names the device in the readers' log lines (at most 64 characters are kept).
void gphoto_read_set_debug(const char* name);

// A raw file into the sensor's visible 16-bit mosaic; `bayer_pattern` gets four letters and a
// terminator.
int read_libraw(const char* filename, uint8_t** memptr, size_t* memsize, int* n_axis, int* w, int* h,
                int* bitsperpixel, char* bayer_pattern);

// Every reader refuses, before touching the buffer, an image larger than its data can hold:
// JPEG with fewer bits of data than 8 x 8 blocks, raw with fewer than samples, PPM files shorter
// than their samples. A JPEG read stops at the first sign of its data's end.

// A JPEG file into planes (3 components) or one plane (grey); an image larger than the camera's
// `knownWidth` x `knownHeight` (either way round; 0 when not known) is refused.
int read_jpeg(const char* filename, uint8_t** memptr, size_t* memsize, int* naxis, int* w, int* h,
              int knownWidth = 0, int knownHeight = 0);
// JPEG data in memory into interleaved rows.
int read_jpeg_mem(const unsigned char* inBuffer, unsigned long inSize, uint8_t** memptr, size_t* memsize,
                  int* naxis, int* w, int* h);
// The size from a JPEG header in memory.
int read_jpeg_size(const unsigned char* inBuffer, unsigned long inSize, int* w, int* h);

// One raw PGM (P5) or PPM (P6) image from an open stream; `header` (may be null) is compared.
int read_ppm(FILE* handle, const dcraw_header* header, uint8_t** memptr, size_t* memsize, int* naxis, int* w,
             int* h, int* bitsperpixel);
// A raw file decoded by the outside converter.
int read_dcraw(const char* filename, uint8_t** memptr, size_t* memsize, int* n_axis, int* w, int* h,
               int* bitsperpixel);
// Runs the converter in information mode; 0, or 1 when it cannot be started.
int dcraw_parse_header_info(const char* filename, dcraw_header* header);
// A date as month abbreviation, day, year and "hh:mm:ss", read as local time.
time_t dcraw_parse_time(const char* month, int day, int year, const char* timestr);

void* tstrealloc(void* ptr, size_t size);
// Writes the FITS DATE keyword into an open file.
void addFITSKeywords(fitsfile* fptr);
