// Frame read-out and image correction: the pixel kernels shared by the read-out and the
// exported qzImage_ steps.
#pragma once
#include <cstddef>
#include <cstdint>

namespace narvo {

// Stores v clamped to 0..65535 and truncated toward zero, as every float step does.
inline std::uint16_t clampFloat(float v) {
    v = v < 0.0f ? 0.0f : v;
    v = v > 65535.0f ? 65535.0f : v;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
}

// Product 7: column levelling (m - offset[j]) then the pedestal (m) on rows 1.., in one pass.
void ibisCorrect(std::uint16_t* frame, int width, int height, bool level, bool pedestal);
// Product 9: pixel - offset[j], clamped, on every row.
void proCorrect(std::uint16_t* frame, int width, int height);
// Row levelling against the first 14 pixels of each row; rows below strippedRows also go, without
// their black columns, to `stripped` (rows of width - 16 pixels).
void rowLevel(std::uint16_t* frame, int width, int height, std::uint16_t* stripped = nullptr, int strippedRows = 0);
// One row's levelling: out[i] = clampFloat(row[i] + d), and the same to copy[i] where copy is not
// null (out may be row).
void addFloat(const std::uint16_t* row, std::uint16_t* out, std::uint16_t* copy, float d, int width);
// Tests: whether the AVX2 loops may be chosen (default yes), so that both kinds of loop can be
// compared with the pixel rules; true when this processor has them.
bool allowWideLoopsForTests(bool allowed);
// Copies rows of w pixels from rows of stride w + 16 (from their pixel 16), never reading past
// srcPixels nor writing past dstPixels.
void stripBlackColumns(const std::uint16_t* src, std::size_t srcPixels, std::uint16_t* dst,
                       std::size_t dstPixels, int w, int h);

}  // namespace narvo
