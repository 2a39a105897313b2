// A frame written as a FITS file into memory by cfitsio: what the camera delivers, written in
// one pass from the chip's buffer.
#pragma once
#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zant {

struct FitsImage {
    const uint8_t* pixels = nullptr;  // packed rows; three planes one after the other when planes is 3
    uint64_t width = 0;
    uint64_t height = 1;
    int axes = 2;    // 1: one row of `width` values; 2: width x height; 3: three planes
    int bits = 16;   // 8: BITPIX 8; 16: unsigned (BITPIX 16, BZERO 32768); -32: floats; host order
};

// The bytes of a finished FITS file (malloc'd by cfitsio's memory driver; freed here).
class MemoryFits {
public:
    MemoryFits() = default;
    ~MemoryFits();
    MemoryFits(const MemoryFits&) = delete;
    MemoryFits& operator=(const MemoryFits&) = delete;
    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    friend bool writeFitsImage(const FitsImage&, const std::function<void(fitsfile*, int*)>&,
                               MemoryFits&, std::string&);
    void* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Bytes of pixel data the image needs.
uint64_t fitsPixelBytes(const FitsImage& image);
// Writes the header (then `keywords`, which may add to it and report through its status
// argument) and the pixels. False with cfitsio's text in `error`.
bool writeFitsImage(const FitsImage& image, const std::function<void(fitsfile*, int*)>& keywords,
                    MemoryFits& out, std::string& error);

}  // namespace zant
