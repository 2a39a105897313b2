// Frame read-out and image correction: command 20, the per-product levelling (row levelling
// against black columns, product 7 column black levels, product 9 column offsets), the two
// calibrations and the three filters. Inner loops run over whole rows in plain arrays so that
// the compiler vectorises them; their results are those of the pixel-by-pixel rules.
#include "NarvoImage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "NarvoClock.h"
#include "NarvoCommands.h"
#include "NarvoConstants.h"
#include "NarvoLog.h"
#include "NarvoState.h"
#include "narvo.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frames arrive as little-endian pixels");

namespace narvo {
namespace {

constexpr std::int64_t kOffsetLimit = std::int64_t{1} << 62;
constexpr std::size_t kFrameBufferPixels = QZ_FRAME_BUFFER_BYTES / 2;

// A correction whose magnitude reaches 65536 saturates every pixel the same way, so offsets
// are clamped to that range and the loops run in 32-bit integers with identical results.
std::int32_t saturate(std::int64_t v, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -limit, limit));
}

std::uint16_t clampInt(std::int32_t v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
}

// Mean of the first count product 7 black levels: float sum, float division, truncated.
std::int64_t ibisMean(int count) {
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) sum += static_cast<float>(gBlackOffsets[j]);
    const float mean = sum / static_cast<float>(count);
    constexpr float kLimit = static_cast<float>(kOffsetLimit);
    return static_cast<std::int64_t>(std::clamp(mean, -kLimit, kLimit));
}

float rowMean14(const std::uint16_t* row) {
    float sum = 0.0f;
    for (int i = 0; i < kRowLevelPixels; ++i) sum += static_cast<float>(row[i]);
    return sum / static_cast<float>(kRowLevelPixels);
}

bool frameFits(const char* what, int columns, int limit) {
    if (columns <= limit) return true;
    logf("%s: %d columns are more than the %d this camera reads\n", what, columns, limit);
    return false;
}

// A private copy of the image and one row of column sums, freed when the filter ends.
struct FilterScratch {
    FilterScratch(int rows, int columns)
        : copy(new (std::nothrow) std::uint16_t[static_cast<std::size_t>(rows) * columns]),
          sums(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(columns)]),
          maxes(new (std::nothrow) std::uint16_t[static_cast<std::size_t>(columns)]) {}
    bool ok() const { return copy && sums && maxes; }
    std::unique_ptr<std::uint16_t[]> copy;
    std::unique_ptr<std::uint32_t[]> sums;
    std::unique_ptr<std::uint16_t[]> maxes;
};

// Box mean of (2 * radius + 1)^2 pixels; the float quotient of sums below 2^21 by 9 or 25
// truncates to the integer quotient.
template <int radius>
void boxMean(int rows, int columns, std::uint16_t* image) {
    constexpr int side = 2 * radius + 1;
    constexpr float count = static_cast<float>(side * side);
    if (!image || rows < side || columns < side) return;
    FilterScratch scratch(rows, columns);
    if (!scratch.ok()) return;
    const std::size_t stride = static_cast<std::size_t>(columns);
    std::memcpy(scratch.copy.get(), image, static_cast<std::size_t>(rows) * stride * 2);
    std::uint32_t* sums = scratch.sums.get();
    for (int r = radius; r < rows - radius; ++r) {
        const std::uint16_t* top = scratch.copy.get() + (r - radius) * stride;
        for (int x = 0; x < columns; ++x) sums[x] = top[x];
        for (int k = 1; k < side; ++k) {
            const std::uint16_t* src = top + k * stride;
            for (int x = 0; x < columns; ++x) sums[x] += src[x];
        }
        std::uint16_t* out = image + r * stride;
        for (int x = radius; x < columns - radius; ++x) {
            std::uint32_t s = 0;
            for (int k = -radius; k <= radius; ++k) s += sums[x + k];
            out[x] = static_cast<std::uint16_t>(static_cast<float>(s) / count);
        }
    }
}

}  // namespace

void ibisCorrect(std::uint16_t* frame, int width, int height, bool level, bool pedestal) {
    if (!frame || width <= 0 || width > QZ_IBIS_COLUMNS || height <= 1) return;
    const std::int64_t m = ibisMean(width);
    std::int32_t delta[QZ_IBIS_COLUMNS];
    for (int j = 0; j < width; ++j) {
        const std::int64_t offset = std::clamp(gBlackOffsets[j], -kOffsetLimit, kOffsetLimit);
        delta[j] = level ? saturate(m - offset, 65536) : 0;
    }
    const std::int32_t mp = pedestal ? saturate(m, 65536) : 0;
    for (int r = 1; r < height; ++r) {
        std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        for (int j = 0; j < width; ++j) {
            const std::int32_t levelled = clampInt(row[j] + delta[j]);
            row[j] = clampInt(levelled - mp);
        }
    }
}

void proCorrect(std::uint16_t* frame, int width, int height) {
    if (!frame || width <= 0 || width > QZ_PRO_COLUMNS || height <= 0) return;
    std::int32_t offset[QZ_PRO_COLUMNS];
    for (int j = 0; j < width; ++j) offset[j] = saturate(gProBlackColOffsets[j], 131072);
    for (int r = 0; r < height; ++r) {
        std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        for (int j = 0; j < width; ++j) row[j] = clampInt(row[j] - offset[j]);
    }
}

void rowLevel(std::uint16_t* frame, int width, int height) {
    if (!frame || width < kRowLevelPixels || height <= 0) return;
    float reference = qzImage_calcFullFrameAllColAvg(frame, width, height);
    for (int r = 0; r < height; ++r) {
        std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        const float d = reference - rowMean14(row);
        for (int i = 0; i < width; ++i) row[i] = clampFloat(static_cast<float>(row[i]) + d);
        reference = rowMean14(row);
    }
}

void stripBlackColumns(const std::uint16_t* src, std::size_t srcPixels, std::uint16_t* dst,
                       std::size_t dstPixels, int w, int h) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    const std::size_t width = static_cast<std::size_t>(w), stride = width + kBlackColumns;
    for (std::size_t i = 0; i < static_cast<std::size_t>(h); ++i) {
        if ((i + 1) * stride > srcPixels || (i + 1) * width > dstPixels) break;
        std::memcpy(dst + i * width, src + i * stride + kBlackColumns, width * 2);
    }
}

}  // namespace narvo

using namespace narvo;

extern "C" {

int qzUsb_cmd_getRawFrame(int n, int rowsIn, int columnsIn, uint16_t* buffer) {
    logf("qzUsb_cmd_getRawFrame\n");
    if (gDoSimulation) return 0;
    const int rows = static_cast<std::uint16_t>(rowsIn);
    const int columns = static_cast<std::uint16_t>(columnsIn);
    const std::uint16_t product = finalProductOf(n);
    const bool readBlack = product != kProductIbis && product != kProductPro && valueOf(gReadBlack, n);
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    if (!buffer) {
        logf("qzUsb_cmd_getRawFrame: no buffer\n");
        return 0;
    }
    if (product == kProductIbis && !frameFits("qzUsb_cmd_getRawFrame", columns, QZ_IBIS_COLUMNS)) return 0;
    if (product == kProductPro && !frameFits("qzUsb_cmd_getRawFrame", columns, QZ_PRO_COLUMNS)) return 0;
    const std::size_t bytes =
        readBlack ? static_cast<std::size_t>(rows) * (columns + kBlackColumns) * 2 : pixels * 2;
    if (readBlack && (bytes > QZ_FRAME_BUFFER_BYTES || !gFrameBuffer)) {
        logf("qzUsb_cmd_getRawFrame: %zu bytes do not fit the work buffer\n", bytes);
        return 0;
    }
    if (bytes > static_cast<std::size_t>(INT_MAX)) {
        logf("qzUsb_cmd_getRawFrame: %zu bytes are more than one transfer\n", bytes);
        return 0;
    }
    sendFrame(n, CMD_GETRAWFRAME, {});
    int received = 0;
    if (product == kProductIbis) {
        received = RcvUSB(n, reinterpret_cast<std::uint8_t*>(buffer), static_cast<int>(bytes));
        if (columns != 0) ibisCorrect(buffer, columns, rows, true, true);
    } else if (product == kProductPro) {
        received = RcvUSB(n, reinterpret_cast<std::uint8_t*>(buffer), static_cast<int>(bytes));
        logf("   read - %ld bytes\n", static_cast<long>(received));
        if (gProWantColNormalization) {
            logf("qzImage_PRO_doFullFrameColLevelNormalization\n");
            proCorrect(buffer, columns, rows);
        }
    } else {
        std::uint16_t* target = readBlack ? gFrameBuffer : buffer;
        received = RcvUSB(n, reinterpret_cast<std::uint8_t*>(target), static_cast<int>(bytes));
        logf("   qzUsb_cmd_getRawFrame - numBytesRead - %i\n", received);
        if (received > 0 && readBlack) {
            rowLevel(gFrameBuffer, columns + kBlackColumns, rows);
            const int i = slot(n);
            stripBlackColumns(gFrameBuffer, static_cast<std::size_t>(rows) * (columns + kBlackColumns),
                              buffer, pixels, gRoi_right[i] - gRoi_left[i] + 1,
                              gRoi_bottom[i] - gRoi_top[i] + 1);
        }
    }
    switch (valueOf(gCameraImageFilter, n)) {
        case 1:
            qzImage_do_3x3_kernel(rows, columns, buffer);
            break;
        case 2:
            qzImage_do_5x5_kernel(rows, columns, buffer);
            break;
        case 3:
            qzImage_do_hotPixel_kernel(rows, columns, buffer);
            break;
        default:
            break;
    }
    return received;
}

float qzImage_calcFullFrameAllColAvg(const uint16_t* frame, int width, int height) {
    if (!frame || width < kRowLevelPixels || height <= 0) return 0.0f;
    float sum = 0.0f;
    for (int r = 0; r < height; ++r) {
        const std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        for (int i = 0; i < kRowLevelPixels; ++i) sum += static_cast<float>(row[i]);
    }
    return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(height) * 14.0));
}

float qzImage_calcFullFrameRowAvgForRow(const uint16_t* frame, int row, int, int width) {
    if (!frame || row < 0 || width < kRowLevelPixels) return 0.0f;
    return rowMean14(frame + static_cast<std::size_t>(row) * width);
}

void qzImage_doFullFrameRowLevelNormalization(uint16_t* frame, int width, int height) {
    if (!frame || width <= 0 || height <= 0) return;
    if (gDoSimulation) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < pixels; ++i) frame[i] = static_cast<std::uint16_t>(std::rand() % 65535);
        return;
    }
    rowLevel(frame, width, height);
}

void qzImage_StripBlackCols(int n, uint16_t* destination) {
    const int i = slot(n);
    if (i < 0 || !gFrameBuffer || !destination) return;
    stripBlackColumns(gFrameBuffer, kFrameBufferPixels, destination, SIZE_MAX,
                      gRoi_right[i] - gRoi_left[i] + 1, gRoi_bottom[i] - gRoi_top[i] + 1);
}

void qzImage_IBIS_clearBlackRowAverage(void) {
    std::memset(gBlackOffsets, 0, sizeof gBlackOffsets);
}

void qzImage_IBIS_accumulateBlackRowAverage(void) {
    if (!gFrameBuffer) return;
    for (int j = 0; j < QZ_IBIS_COLUMNS; ++j) gBlackOffsets[j] += gFrameBuffer[j];
}

void qzImage_IBIS_divideBlackRowAverage(void) {
    for (std::int64_t& level : gBlackOffsets) level /= kIbisCalibrationFrames;
}

float qzImage_IBIS_calcFirstBlackRowAverage(int, int count) {
    if (count <= 0) return 0.0f;
    count = std::min(count, QZ_IBIS_COLUMNS);
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) sum += static_cast<float>(gBlackOffsets[j]);
    return sum / static_cast<float>(count);
}

void qzImage_IBIS_doFullFrameColLevelNormalization(uint16_t* frame, int width, int height) {
    if (!frameFits("qzImage_IBIS_doFullFrameColLevelNormalization", width, QZ_IBIS_COLUMNS)) return;
    ibisCorrect(frame, width, height, true, false);
}

void qzImage_IBIS_subtractPedestal(uint16_t* frame, int width, int height) {
    if (!frameFits("qzImage_IBIS_subtractPedestal", width, QZ_IBIS_COLUMNS)) return;
    ibisCorrect(frame, width, height, false, true);
}

void qzImage_IBIS_computeAvgColOffsets(int n) {
    qzImage_IBIS_clearBlackRowAverage();
    const std::int64_t remembered = valueOf(gCurrentIntegrationTime, n);
    logf("qzUsb_cmd_setIntegrationTime\n");
    if (!gDoSimulation) (void)sendIntegrationTime(n, kIbisCalibrationTime);
    logf("qzUsb_cmd_startExposure\n");
    bool finished = exposureWait(n);
    for (int frame = 0; finished && frame < kIbisCalibrationFrames; ++frame) {
        logf("qzUsb_cmd_startExposure\n");
        finished = exposureWait(n);
        if (!finished) break;
        (void)qzUsb_cmd_getRawFrame(n, kIbisRows, QZ_IBIS_COLUMNS, gFrameBuffer);
        qzImage_IBIS_accumulateBlackRowAverage();
    }
    if (finished) {
        qzImage_IBIS_divideBlackRowAverage();
    } else {
        logf("qzImage_IBIS_computeAvgColOffsets: no column black levels, frames are not levelled\n");
        qzImage_IBIS_clearBlackRowAverage();
    }
    logf("qzUsb_cmd_setIntegrationTime\n");
    if (!gDoSimulation) (void)sendIntegrationTime(n, remembered);
}

void qzImage_PRO_calcColOffsets(const uint16_t* frame, int width) {
    logf("qzImage_PRO_calcColOffsets\n");
    std::memset(gProBlackColOffsets, 0, sizeof gProBlackColOffsets);
    if (!frame || width <= 0 || !frameFits("qzImage_PRO_calcColOffsets", width, QZ_PRO_COLUMNS)) return;
    for (int r = kProFirstRow; r < kProFirstRow + kProRowCount; ++r) {
        const std::uint16_t* row = frame + static_cast<std::size_t>(r) * width;
        for (int j = 0; j < width; ++j) gProBlackColOffsets[j] += row[j];
    }
    std::int64_t total = 0;
    for (int j = 0; j < width; ++j) {
        gProBlackColOffsets[j] /= kProRowCount;
        total += gProBlackColOffsets[j];
    }
    const std::int64_t mean = total / width;
    for (int j = 0; j < width; ++j) gProBlackColOffsets[j] -= mean;
}

void qzImage_PRO_doFullFrameColLevelNormalization(uint16_t* frame, int width, int height) {
    logf("qzImage_PRO_doFullFrameColLevelNormalization\n");
    if (!frameFits("qzImage_PRO_doFullFrameColLevelNormalization", width, QZ_PRO_COLUMNS)) return;
    proCorrect(frame, width, height);
}

void qzImage_PRO_calibrateProCamera(int n, uint16_t* frame, int width, int height) {
    logf("qzImage_PRO_calibrateProCamera\n");
    if (gDoSimulation) return;
    if (!frame || width <= 0 || width > QZ_PRO_COLUMNS || height < kProFirstRow + kProRowCount) {
        logf("qzImage_PRO_calibrateProCamera: a %d x %d frame cannot be calibrated\n", width, height);
        return;
    }
    const std::int64_t remembered = valueOf(gCurrentIntegrationTime, n);
    const std::uint8_t normalise = gProWantColNormalization;
    gProWantColNormalization = 0;
    logf("qzUsb_cmd_setIntegrationTime\n");
    (void)sendIntegrationTime(n, kProCalibrationTime);
    bool finished = true;
    for (int k = 0; finished && k < 2; ++k) {
        logf("qzUsb_cmd_startExposure\n");
        finished = exposureWait(n);
        if (!finished) break;
        sleepMicros(kOneSecondUs);
        (void)qzUsb_cmd_getRawFrame(n, height, width, frame);
    }
    if (finished) {
        qzImage_PRO_calcColOffsets(frame, width);
    } else {
        logf("qzImage_PRO_calibrateProCamera: no column offsets, frames are not normalised\n");
        std::memset(gProBlackColOffsets, 0, sizeof gProBlackColOffsets);
    }
    logf("qzUsb_cmd_setIntegrationTime\n");
    (void)sendIntegrationTime(n, remembered);
    gProWantColNormalization = normalise;
}

void qzImage_do_3x3_kernel(int rows, int columns, uint16_t* image) {
    boxMean<1>(rows, columns, image);
}
void qzImage_do_5x5_kernel(int rows, int columns, uint16_t* image) {
    boxMean<2>(rows, columns, image);
}

void qzImage_do_hotPixel_kernel(int rows, int columns, uint16_t* image) {
    if (!image || rows < 3 || columns < 3) return;
    FilterScratch scratch(rows, columns);
    if (!scratch.ok()) return;
    const std::size_t stride = static_cast<std::size_t>(columns);
    std::memcpy(scratch.copy.get(), image, static_cast<std::size_t>(rows) * stride * 2);
    std::uint32_t* sums = scratch.sums.get();
    std::uint16_t* maxes = scratch.maxes.get();
    for (int r = 1; r < rows - 1; ++r) {
        const std::uint16_t* above = scratch.copy.get() + (r - 1) * stride;
        const std::uint16_t* centre = above + stride;
        const std::uint16_t* below = centre + stride;
        for (int x = 0; x < columns; ++x) {
            sums[x] = static_cast<std::uint32_t>(above[x]) + centre[x] + below[x];
            maxes[x] = std::max(above[x], below[x]);
        }
        std::uint16_t* out = image + r * stride;
        for (int x = 1; x < columns - 1; ++x) {
            const std::uint32_t c = centre[x];
            const std::uint32_t m =
                std::max({maxes[x - 1], maxes[x], maxes[x + 1], centre[x - 1], centre[x + 1]});
            // c > float(m * 1.2) holds exactly when 5c > 6m for pixel values.
            const std::uint32_t neighbours = sums[x - 1] + sums[x] + sums[x + 1] - c;
            out[x] =
                5 * c > 6 * m ? static_cast<std::uint16_t>(neighbours >> 3) : static_cast<std::uint16_t>(c);
        }
    }
}

}  // extern "C"
