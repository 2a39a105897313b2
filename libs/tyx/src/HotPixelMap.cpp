// Hot-pixel map storage and the replacement of listed pixels in a downloaded image.
#include "HotPixelMap.h"

#include <cstring>

#include "NumberText.h"
#include "SettingsRegistry.h"
#include "TYXConstants.h"
#include "TYXLog.h"

namespace {

// Every log message written by FindTargetPixelIndex and Remap uses this level.
constexpr int kRemapLogLevel = 2;

// One section per camera: SECTION_MAP, then the serial number, then a closing slash.
std::string mapSection(const std::string& serial) {
    return tyx::SECTION_MAP + serial + "/";
}

// The key for pair n is the prefix followed by n in decimal. Save numbers the pairs from 0 without
// gaps, which lets the constructor stop at the first missing index.
std::string indexedKey(const char* prefix, std::size_t n) {
    return prefix + std::to_string(n);
}

}  // namespace

// All reads share one Batch, so the settings file is loaded once. A missing file or section leaves
// the map disabled and empty.
HotPixelMap::HotPixelMap(const std::string& serial) : SerialNumber(serial) {
    SettingsRegistry store;
    SettingsRegistry::Batch batch(store);
    const std::string section = mapSection(serial);
    int enable = 0;
    // Enabled only when the key exists and holds a non-zero number; a text that is no number
    // leaves `enable` at 0.
    Enable = store.GetNumber(section, tyx::KEY_MAP_ENABLE, 0, enable) && enable != 0;
    // The pairs of a switched-off map are loaded too, so that saving it again keeps them.
    for (std::size_t n = 0;; ++n) {
        const std::string xKey = indexedKey(tyx::KEY_MAP_X, n);
        const std::string yKey = indexedKey(tyx::KEY_MAP_Y, n);
        int present = 0;
        // The list ends at the first index whose x or y key is absent, and `present` only probes
        // for that. Pairs stored after such a gap are never read.
        if (!store.GetNumber(section, xKey, 0, present)) break;
        if (!store.GetNumber(section, yKey, 0, present)) break;
        // A coordinate that is no number drops its pair; the list goes on.
        std::int32_t x = 0;
        std::int32_t y = 0;
        // parseLeadingInt takes the leading number, so "12px" gives 12, while an empty or
        // out-of-range text drops the pair.
        if (!tyx::parseLeadingInt(store.GetString(section, xKey, ""), x) ||
            !tyx::parseLeadingInt(store.GetString(section, yKey, ""), y)) {
            continue;
        }
        Pixels.push_back(Pixel{x, y});
    }
}

// Inside one Batch the old section is deleted first, so pairs beyond the current list do not
// survive. Then Enable and every pair are written, and the file is saved once when the batch ends.
bool HotPixelMap::Save() {
    if (SerialNumber.empty()) SerialNumber = tyx::DEFAULT_MAP_SERIAL;
    const std::string section = mapSection(SerialNumber);
    SettingsRegistry store;
    SettingsRegistry::Batch batch(store);
    (void)store.DeleteSection(section);
    store.SetNumber(section, tyx::KEY_MAP_ENABLE, Enable ? 1 : 0);
    for (std::size_t n = 0; n < Pixels.size(); ++n) {
        store.SetNumber(section, indexedKey(tyx::KEY_MAP_X, n), Pixels[n].x);
        store.SetNumber(section, indexedKey(tyx::KEY_MAP_Y, n), Pixels[n].y);
    }
    return true;
}

bool HotPixelMap::FindTargetPixelIndex(const Pixel& p, int rowGap, const TYX_ExposureSettings_t& settings,
                                       const TYX_DeviceDetails_t& details, TYXLog* log,
                                       std::int64_t& index) const {
    // Coordinates past the sensor are refused before any binning arithmetic. Negative ones pass
    // here and are refused by the range test below.
    if (p.x >= details.ArrayColumns || p.y >= details.ArrayRows) {
        if (log) log->Write(kRemapLogLevel, "Remap pixel: x=%d, y=%d not in CCD imager area.", p.x, p.y);
        return false;
    }
    // 64-bit arithmetic throughout: offsets times binning overflow 32 bits for large requests.
    const std::int64_t binX = settings.BinFactorX;
    const std::int64_t binY = settings.BinFactorY;
    const std::int64_t x0 = std::int64_t{settings.ColumnOffset} * binX;
    const std::int64_t x1 = (std::int64_t{settings.ColumnOffset} + settings.ColumnsToRead) * binX;
    const std::int64_t y0 = std::int64_t{settings.RowOffset} * binY;
    const std::int64_t y1 = (std::int64_t{settings.RowOffset} + settings.RowsToRead) * binY;
    // Non-positive binning factors would make the divisions below invalid, so such settings count
    // as outside, as does a negative row gap.
    bool inside = p.x >= 0 && p.y >= 0 && binX > 0 && binY > 0 && rowGap >= 0 && p.x >= x0 && p.y >= y0 &&
                  p.x < x1 && p.y < y1;
    std::int64_t row = 0;
    std::int64_t column = 0;
    if (inside) {
        // Integer division maps the sensor pixel to its binned pixel, and the read offset then
        // makes it relative to the buffer.
        row = p.y / binY - settings.RowOffset;
        column = p.x / binX - settings.ColumnOffset;
        // Only a pixel of the buffer's own rows and columns may be written.
        inside = row >= 0 && row < settings.RowsToRead && column >= 0 && column < settings.ColumnsToRead;
    }
    if (!inside) {
        if (log) log->Write(kRemapLogLevel, "Remap pixel: x=%d, y=%d not in image area.", p.x, p.y);
        return false;
    }
    // Each row takes 2 bytes per column plus rowGap bytes. Example: bin 2x2, ColumnOffset 10,
    // ColumnsToRead 100, RowOffset 5, rowGap 0, pixel (25,13) gives row 13/2-5 = 1, column 25/2-10
    // = 2, index 1*200+4 = 204.
    index = row * (rowGap + 2 * std::int64_t{settings.ColumnsToRead}) + 2 * column;
    if (log) {
        log->Write(kRemapLogLevel, "Remap pixel: x=%d, y=%d at image index: %lld", p.x, p.y,
                   static_cast<long long>(index));
    }
    return true;
}

// Pixels outside the readout are skipped with a log line. Two listed pixels in one binned pixel
// write the same spot twice, with the same value.
void HotPixelMap::Remap(std::uint8_t* image, int rowGap, const TYX_ExposureSettings_t& settings,
                        const TYX_DeviceDetails_t& details, std::uint16_t value, TYXLog* log) const {
    if (!Enable || image == nullptr) return;
    if (log) log->Write(kRemapLogLevel, "Hot Pixel Remap enabled.");
    for (const Pixel& p : Pixels) {
        if (log) log->Write(kRemapLogLevel, "Remap pixel: x=%d, y=%d", p.x, p.y);
        std::int64_t index = 0;
        if (!FindTargetPixelIndex(p, rowGap, settings, details, log, index)) continue;
        std::uint16_t old = 0;
        // memcpy is used because the offset is odd when rowGap is odd, and a direct 16-bit access
        // could not take that. The old value is read only for the log.
        std::memcpy(&old, image + index, sizeof old);
        if (log) {
            log->Write(kRemapLogLevel, "Remap pixel: x=%d, y=%d, old value: %d, new value: %d.", p.x, p.y,
                       old, value);
        }
        std::memcpy(image + index, &value, sizeof value);
    }
}
