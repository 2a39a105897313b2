// Command layer, part three: image rows read straight from the transport in blocks, the zero
// adjustment computed from the overscan pixels, and its application while copying an image.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "TYXConstants.h"
#include "TYX_Interface.h"

using namespace tyx;

namespace {

// Returned, in place of the transport status, when the arguments are unusable or the read did not
// yield exactly the number of whole rows asked for.
constexpr int kShortRowResult = 52300;

}  // namespace

// Three-way comparison of two 16-bit values for qsort-style callers; it compares rather than
// subtracts, so the result is always -1, 0 or 1.
int TYX_Interface::compareUSHORT(const void* a, const void* b) {
    const auto x = *static_cast<const std::uint16_t*>(a);
    const auto y = *static_cast<const std::uint16_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// One transport read fills as many whole rows as fit in ReadBlockBytes, at least one and at most
// rows; rowsRead reports the whole rows received.
int TYX_Interface::ReadImageByRow(std::uint8_t* buffer, int rows, int columns, int rowLength, int bytesPerPixel,
                                  int& rowsRead) {
    LogWrite(LOG_LEVEL_NORMAL, "ReadImageByRow started. Rows requested to read: %d", rows);
    IHostIO* io = transport();
    // Without a transport it returns before rowsRead is reset, so the caller's value is left as it
    // was.
    if (io == nullptr) return 2700;
    rowsRead = 0;
    if (columns < 1 || bytesPerPixel < 1) {
        LogWrite(LOG_LEVEL_NORMAL, "ReadImageByRow completed with Error Code: %d", kShortRowResult);
        return kShortRowResult;
    }
    const int rowBytes = columns * bytesPerPixel;
    // If a block were 65536 bytes and a row 2048 columns of 2 bytes (4096 bytes), 16 rows would go
    // in one read.
    int blockRows = ReadBlockBytes / rowBytes;
    // A row wider than a block is still read whole, as one row.
    if (blockRows == 0) blockRows = 1;
    blockRows = std::min(blockRows, rows);
    // A multi-row read lands rows back to back, which matches the buffer only when rowLength
    // equals columns times bytesPerPixel; transfer type 2 also forces one row per read.
    if (io->GetTransferType() == 2 || rowBytes != rowLength) blockRows = 1;

    int received = 0;
    const int status = io->Read(buffer, rowBytes * blockRows, received);
    // Integer division drops a partial trailing row: 10000 bytes of 4096-byte rows gives 2.
    rowsRead = received / bytesPerPixel / columns;
    // Only an exact block counts as success, and then the transport's own status is returned, even
    // if it is nonzero.
    if (rowsRead == blockRows) {
        LogWrite(LOG_LEVEL_NORMAL, "ReadImageByRow completed.");
        return status;
    }
    LogWrite(LOG_LEVEL_NORMAL, "ReadImageByRow completed with Error Code: %d", kShortRowResult);
    return kShortRowResult;
}

namespace {

// Values 16 to a line at level 6, each formatted by `one`.
template <class T, class Format>
void logRows(TYX_Interface& layer, const T* values, int count, Format one) {
    char line[LOG_LINE_BUFFER];
    // Each group of up to LOG_PIXELS_PER_LINE values is written into the buffer from its start and
    // logged as one line; a count of zero logs nothing.
    for (int start = 0; start < count; start += LOG_PIXELS_PER_LINE) {
        std::size_t used = 0;
        const int end = std::min(count, start + LOG_PIXELS_PER_LINE);
        for (int i = start; i < end && used < sizeof line; ++i) {
            const int n = one(line + used, sizeof line - used, values[i]);
            // A formatting error ends the current line early; the text written so far is still
            // logged.
            if (n < 0) break;
            used += static_cast<std::size_t>(n);
        }
        layer.LogWrite(LOG_LEVEL_DATA, "%s", line);
    }
}

void logValues(TYX_Interface& layer, const std::uint16_t* values, int count) {
    logRows(layer, values, count,
            [](char* out, std::size_t room, std::uint16_t v) { return std::snprintf(out, room, "%5u ", v); });
}

void logValues(TYX_Interface& layer, const double* values, int count) {
    logRows(layer, values, count,
            [](char* out, std::size_t room, double v) { return std::snprintf(out, room, "%7.2f ", v); });
}

void logValues(TYX_Interface& layer, const std::int64_t* values, int count) {
    logRows(layer, values, count, [](char* out, std::size_t room, std::int64_t v) {
        // The value is cast to long so that it matches the %ld conversion.
        return std::snprintf(out, room, "%5ld ", static_cast<long>(v));
    });
}

}  // namespace

void TYX_Interface::logPixels(const std::uint16_t* pixels, int count) {
    logValues(*this, pixels, count);
}

// The overscan pixels are sorted, skipStart_ lowest and skipEnd_ highest are dropped, and the
// median or mean of the rest becomes the measured level; adjust is ZeroLevel minus that level.
// Both adjust outputs are zeroed first, so an early return means no adjustment, while level is
// then left untouched.
void TYX_Interface::GetAutoZeroAdjustment(const TYX_AutoZeroData_t& data, std::uint16_t* pixels,
                                          std::uint16_t& level, int& adjust, double& adjustReal) {
    adjust = 0;
    adjustReal = 0.0;
    if (!autoZeroEnable_) {
        LogWrite(LOG_LEVEL_NORMAL, "WARNING: AutoZero disabled via user setting.");
        return;
    }
    const int count = data.PixelCount;
    // The sort, and the shift below, rearrange the caller's array in place.
    std::sort(pixels, pixels + count);
    // A negative skip from a hand-edited file counts as none: the kept pixels stay within those read.
    const int start = std::max(skipStart_, 0);
    const int end = std::max(skipEnd_, 0);
    // Computed in long long so that large skip values cannot overflow the subtraction.
    const long long netWide = static_cast<long long>(count) - start - end;
    if (netWide <= 0) {
        LogWrite(LOG_LEVEL_NORMAL,
                 "WARNING: AutoZero net overscan size less than or equal to zero.  AutoZero skipped.");
        return;
    }
    const int net = static_cast<int>(netWide);
    // The source and destination ranges overlap, hence memmove; afterwards the net kept pixels sit
    // at the front.
    std::memmove(pixels, pixels + start, static_cast<std::size_t>(net) * sizeof *pixels);

    double medianReal;
    int median;
    // With 5 kept pixels the median is index 2; with 4 it is the average of indexes 1 and 2, e.g.
    // 100 and 103 give 101.5, rounded to 102.
    if (net % 2 == 1) {
        median = pixels[net / 2];
        medianReal = median;
    } else {
        medianReal = (pixels[net / 2 - 1] + pixels[net / 2]) / 2.0;
        median = static_cast<int>(medianReal + 0.5);
    }
    long long sum = 0;
    for (int i = 0; i < net; ++i) sum += pixels[i];
    // The integer mean truncates: a sum of 403 over 4 pixels gives 100, while the real mean is
    // 100.75.
    const int mean = static_cast<int>(sum / net);
    const double meanReal = static_cast<double>(sum) / net;

    const int value = medianNotMean_ ? median : mean;
    const double valueReal = medianNotMean_ ? medianReal : meanReal;
    // Every pixel is 16-bit, so the median or mean fits the 16-bit level.
    level = static_cast<std::uint16_t>(value);
    if (value > saturationThreshold_) {
        LogWrite(LOG_LEVEL_NORMAL, "WARNING: AutoZero median/mean, %d, exceeds saturation threshold.", value);
        LogWrite(LOG_LEVEL_NORMAL, "         CCD is most likely saturated.");
        LogWrite(LOG_LEVEL_NORMAL, "         Pixels forced to Max ADU.");
        adjust = AUTOZERO_SATURATED_ADJUST;
        adjustReal = AUTOZERO_SATURATED_ADJUST;
    } else if (value == 0) {
        LogWrite(LOG_LEVEL_NORMAL, "WARNING: AutoZero median/mean, %d, is zero.", 0);
        LogWrite(LOG_LEVEL_NORMAL, "         CCD is most likely is saturated. ");
        LogWrite(LOG_LEVEL_NORMAL, "         No Autozero adjustment performed (but pixels still limited to Max ADU).");
    } else {
        // For a ZeroLevel of 100 and a measured 102, adjust is -2 and the image is shifted down.
        adjust = data.ZeroLevel - value;
        adjustReal = data.ZeroLevel - valueReal;
    }
    if (log_.LoggingEnabled(LOG_LEVEL_DATA)) {
        LogWrite(LOG_LEVEL_DATA, "AutoZero Data:");
        LogWrite(LOG_LEVEL_DATA, "Target: %d, Median: % d, Mean: %d, Adjust By: %d", data.ZeroLevel, median, mean,
                 adjust);
        LogWrite(LOG_LEVEL_DATA, "AutoZero Float (double) Data:");
        LogWrite(LOG_LEVEL_DATA, "Target: %f, Median: % f, Mean: %f, Adjust By: %f",
                 static_cast<double>(data.ZeroLevel), medianReal, meanReal, static_cast<double>(adjust));
        LogWrite(LOG_LEVEL_DATA, "Overscan Pixels values:");
        // Only the kept pixels are logged, already sorted.
        logPixels(pixels, net);
    }
}

namespace {

// One pass: add, count and clamp; no branch in the loop, so the compiler may do several at once.
template <class Out, class Value>
void adjustPixels(const std::uint16_t* source, Out* destination, std::size_t count, Value adjust, Value maxAdu,
                  int& negative, int& over, Value& lowest) {
    int neg = 0;
    int high = 0;
    // Starting from the caller's lowest makes the result the minimum of that value and this pass.
    Value low = lowest;
    for (std::size_t i = 0; i < count; ++i) {
        Value v = static_cast<Value>(source[i]) + adjust;
        neg += v < 0;
        high += v > maxAdu;
        low = v < low ? v : low;
        // Clamping to the range from 0 to maxAdu: a source of 3 with adjust -5 gives -2, which is
        // counted as negative and stored as 0.
        v = v < 0 ? Value(0) : v;
        v = v > maxAdu ? maxAdu : v;
        destination[i] = static_cast<Out>(v);
    }
    negative = neg;
    over = high;
    lowest = low;
}

}  // namespace

// Copies the image with the adjustment applied. When apply is false, or AutoZero is disabled, the
// adjustment becomes 0, yet every pixel is still clamped to maxAdu_. It always returns 0.
template <class Out, class Value>
int TYX_Interface::adjustZero(const std::uint16_t* source, Out* destination, int columns, int rows, Value adjust,
                              bool apply, const char* kind) {
    LogWrite(LOG_LEVEL_NORMAL, "AutoZero adjust pixels (%s) started.", kind);
    if (!autoZeroEnable_) {
        LogWrite(LOG_LEVEL_NORMAL, "WARNING: AutoZero disabled via user setting.");
        apply = false;
    }
    const bool detail = log_.LoggingEnabled(LOG_LEVEL_DATA);
    // The logged first row is capped at LOG_FIRST_ROW_PIXELS values.
    const int shown = std::min(columns, LOG_FIRST_ROW_PIXELS);
    if (detail) {
        LogWrite(LOG_LEVEL_DATA, "First row of un-adjusted image data (up to the first 512 bytes):");
        logValues(*this, source, shown);
    }
    // Non-positive dimensions give a count of zero, so nothing is copied.
    const std::size_t count = columns > 0 && rows > 0 ? static_cast<std::size_t>(columns) * rows : 0;
    int negative = 0;
    int over = 0;
    // With no pixels processed, the reported lowest stays 65535.
    Value lowest = 65535;
    adjustPixels(source, destination, count, apply ? adjust : Value(0), static_cast<Value>(maxAdu_), negative, over,
                 lowest);
    if (detail) {
        LogWrite(LOG_LEVEL_DATA, "AutoZero Data:");
        // The format is chosen at compile time to match Value, because %f needs a double and %d an
        // int.
        if constexpr (std::is_floating_point_v<Value>)
            LogWrite(LOG_LEVEL_DATA, "NegPixels: %d, Lowest Net Pixel: %f, Pixels Exceeding Sat Threshold : %d",
                     negative, lowest, over);
        else
            LogWrite(LOG_LEVEL_DATA, "NegPixels: %d, Lowest Net Pixel: %d, Pixels Exceeding Sat Threshold : %d",
                     negative, lowest, over);
        LogWrite(LOG_LEVEL_DATA, "First row of adjusted image data (up to the first 512 bytes):");
        logValues(*this, destination, shown);
    }
    LogWrite(LOG_LEVEL_NORMAL, "AutoZero adjust pixels (%s) complete.", kind);
    return 0;
}

// Whole-number copy back into 16-bit pixels.
int TYX_Interface::AdjustZero(const std::uint16_t* source, std::uint16_t* destination, int columns, int rows,
                              int adjust, bool apply) {
    return adjustZero(source, destination, columns, rows, adjust, apply, "unsigned short");
}

// Fractional copy, keeping the real-valued adjustment.
int TYX_Interface::AdjustZero(const std::uint16_t* source, double* destination, int columns, int rows, double adjust,
                              bool apply) {
    return adjustZero(source, destination, columns, rows, adjust, apply, "double");
}

// 64-bit whole-number copy, adjusted by an int; it logs the same type label as the 16-bit
// overload.
int TYX_Interface::AdjustZero(const std::uint16_t* source, std::int64_t* destination, int columns, int rows,
                              int adjust, bool apply) {
    return adjustZero(source, destination, columns, rows, adjust, apply, "unsigned short");
}
