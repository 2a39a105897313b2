// FITS frames in memory: cfitsio's memory driver, pre-sized so it never reallocates.
#include "fitsimage.h"

#include <cstdlib>

namespace zant {

namespace {
// FITS files are built from 2880-byte records, and the header and the data are each padded to a
// whole number of them.
constexpr std::size_t BLOCK = 2880;  // FITS record size
// Room for four header records, 11520 bytes or 144 cards of 80 bytes, for the keywords the
// callback adds.
constexpr std::size_t HEADER_RESERVE = 4 * BLOCK;

// Appends the numeric status to cfitsio's own text for it.
std::string fitsError(int status) {
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    return std::string(text) + " (cfitsio " + std::to_string(status) + ")";
}
}  // namespace

// data_ is either null or a block from malloc or cfitsio's realloc, and free accepts both.
MemoryFits::~MemoryFits() {
    std::free(data_);
}

// One row when axes is 1, whatever height holds, and three planes when axes is 3. For example,
// width 100, height 50 and bits -32 on two axes give 100*50*4 = 20000 bytes.
uint64_t fitsPixelBytes(const FitsImage& image) {
    const uint64_t rows = image.axes == 1 ? 1 : image.height;
    return image.width * rows * static_cast<uint64_t>(std::abs(image.bits) / 8) *
           static_cast<uint64_t>(image.axes == 3 ? 3 : 1);
}

bool writeFitsImage(const FitsImage& image, const std::function<void(fitsfile*, int*)>& keywords,
                    MemoryFits& out, std::string& error) {
    if (image.bits != 8 && image.bits != 16 && image.bits != -32) {
        error = "FITS data of 8, 16 or -32 bits per value only, not " + std::to_string(image.bits) + ".";
        return false;
    }
    const uint64_t pixelBytes = fitsPixelBytes(image);
    if (pixelBytes == 0) {
        error = "The frame is empty.";
        return false;
    }
    // Any file this MemoryFits held before is released first, so one object can be written again.
    std::free(out.data_);
    out.size_ = 0;
    // Pixel bytes rounded up to whole records, plus the header reserve. The 20000 bytes above
    // become 7 records (20160) plus 11520, so 31680 bytes.
    out.capacity_ = static_cast<std::size_t>((pixelBytes + BLOCK - 1) / BLOCK * BLOCK) + HEADER_RESERVE;
    out.data_ = std::malloc(out.capacity_);
    if (!out.data_) {
        out.capacity_ = 0;
        error = "Out of memory for a FITS file of " + std::to_string(pixelBytes) + " bytes.";
        return false;
    }
    int status = 0;
    fitsfile* f = nullptr;
    // cfitsio keeps the addresses of out.data_ and out.capacity_ and may realloc through them if
    // the file grows past the buffer.
    if (fits_create_memfile(&f, &out.data_, &out.capacity_, BLOCK, std::realloc, &status)) {
        error = fitsError(status);
        return false;
    }
    // Any axes value other than 1 or 3 is written as a two-axis image.
    const int naxis = image.axes == 1 ? 1 : image.axes == 3 ? 3 : 2;
    LONGLONG axes[3] = {static_cast<LONGLONG>(image.width), static_cast<LONGLONG>(image.height), 3};
    // cfitsio counts values, not bytes, so 20000 bytes of floats make 5000 values.
    const LONGLONG count = static_cast<LONGLONG>(pixelBytes / static_cast<uint64_t>(std::abs(image.bits) / 8));
    // USHORT_IMG makes cfitsio write BITPIX 16 with BZERO 32768, so unsigned 16-bit values fit.
    const int type = image.bits == 8 ? BYTE_IMG : image.bits == 16 ? USHORT_IMG : FLOAT_IMG;
    const int data = image.bits == 8 ? TBYTE : image.bits == 16 ? TUSHORT : TFLOAT;
    fits_create_imgll(f, type, naxis, axes, &status);
    if (!status && keywords) keywords(f, &status);
    if (!status) fits_write_img(f, data, 1, count, const_cast<uint8_t*>(image.pixels), &status);
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    if (!status) fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
    int closeStatus = 0;
    // Closed even after an error so the handle is released. A close error is only reported when
    // nothing failed before it.
    fits_close_file(f, &closeStatus);
    if (!status) status = closeStatus;
    if (status) {
        error = fitsError(status);
        return false;
    }
    // The memory driver reports its allocation, not the file: the file ends with the padded data.
    out.size_ = static_cast<std::size_t>(dataEnd);
    return true;
}

}  // namespace zant
