// Per-camera hot-pixel map: the listed sensor pixels get a replacement value in every image
// the library downloads. Kept in the settings file under the camera's serial number.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CameraRecords.h"
#include "TYXPixel.h"

class TYXLog;

class HotPixelMap {
public:
    HotPixelMap() = default;
    // The map stored for `serial`; disabled and empty when there is none.
    explicit HotPixelMap(const std::string& serial);

    // Writes the map under its serial number ("Default" when it has none); always true.
    bool Save();

    // Replaces the listed pixels that lie in the image with `value`. The image holds
    // RowsToRead rows of ColumnsToRead 16-bit pixels in host order, each followed by `rowGap` bytes.
    void Remap(std::uint8_t* image, int rowGap, const TYX_ExposureSettings_t& settings,
               const TYX_DeviceDetails_t& details, std::uint16_t value, TYXLog* log) const;
    // True with the byte offset in the image of the binned pixel holding sensor pixel `p`.
    bool FindTargetPixelIndex(const Pixel& p, int rowGap, const TYX_ExposureSettings_t& settings,
                              const TYX_DeviceDetails_t& details, TYXLog* log, std::int64_t& index) const;

    std::vector<Pixel> GetPixels() const { return Pixels; }
    void SetPixels(std::vector<Pixel> pixels) { Pixels = std::move(pixels); }

    bool Enable = false;
    std::vector<Pixel> Pixels;
    std::string SerialNumber;
};
