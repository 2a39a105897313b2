// Small camera files made by the tests themselves: JPEGs encoded with libjpeg and DNGs written
// with libtiff, as a camera would store them.
#pragma once

#include <jpeglib.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace gphototest {

// Encodes interleaved samples (components 1, 3 or 4) as a baseline JPEG; `optimize` makes
// Huffman tables for the image in place of the standard ones, as small previews have.
inline std::string encodeJpeg(const std::vector<uint8_t>& pixels, int width, int height, int components,
                              int quality = 90, bool optimize = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), outSize);
    free(out);
    return bytes;
}

// A smooth test picture, so the encoded file stays small and decodes without surprises.
inline std::vector<uint8_t> testPicture(int width, int height, int components) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                pixels[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>((x * 4 + y * 2 + c * 60) & 0xFF);
    return pixels;
}

// libjpeg's own decode of JPEG bytes into interleaved rows: the reference the readers match.
inline std::vector<uint8_t> referenceDecode(const std::string& jpeg, int* components = nullptr) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    std::vector<uint8_t> out(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (components != nullptr) *components = cinfo.output_components;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

struct DngLayout {
    int width = 64;
    int height = 48;
    uint8_t cfa[4] = {0, 1, 1, 2};     // RGGB
    std::vector<uint32_t> activeArea;  // top, left, bottom, right; empty: none
    bool linearRaw = false;            // 3 samples a pixel, no mosaic
};

// The sample the test DNGs hold at (row, column).
inline uint16_t dngSample(int row, int column) {
    return static_cast<uint16_t>(1000 + row * 97 + column * 13);
}

// Writes an uncompressed 16-bit DNG; returns false when libtiff refuses.
inline bool writeDng(const std::string& path, const DngLayout& layout) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    const int spp = layout.linearRaw ? 3 : 1;
    const uint8_t dngVersion[4] = {1, 4, 0, 0};
    const float colorMatrix[9] = {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.height);
    TIFFSetField(tif, TIFFTAG_MAKE, "Zant");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Zant Test Camera");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    if (layout.linearRaw) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);
    } else {
        const uint16_t dims[2] = {2, 2};
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, layout.cfa);
    }
    if (!layout.activeArea.empty()) TIFFSetField(tif, TIFFTAG_ACTIVEAREA, layout.activeArea.data());
    std::vector<uint16_t> row(static_cast<size_t>(layout.width) * spp);
    bool ok = true;
    for (int y = 0; y < layout.height && ok; ++y) {
        for (int x = 0; x < layout.width; ++x)
            for (int s = 0; s < spp; ++s) row[static_cast<size_t>(x) * spp + s] = dngSample(y, x);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace gphototest
