// Pixel-line arithmetic applied to each CCD line on the readout path. Every routine works in
// place on its first line; counts are signed 16-bit, so a call covers at most 32767 pixels.
#pragma once

#include <cstdint>

namespace morv {

void AddPixelLine(uint16_t* line, const uint16_t* other, int16_t n);
// out[i] = saturated sum of in[i*bin .. i*bin+bin-1]; out may be in.
void BinPixelLine(uint16_t* out, const uint16_t* in, int16_t n, int16_t bin);
// line[i] = other[i] - line[i] + 100, limited to 0..65535.
void SubtractPixelLine(uint16_t* line, const uint16_t* other, int16_t n);
void SubtractPixelOffset(uint16_t* line, int16_t n, uint16_t offset);
void ReversePixelLine(uint16_t* line, int16_t n);
void FillPixelLine(uint16_t* line, int16_t n, uint16_t value);
// Replaces each inner pixel flagged in refA or refB (>= threshold) by the mean of its neighbours;
// returns how many were replaced.
uint16_t RepairPixelLine(uint16_t* line, const uint16_t* refA, const uint16_t* refB, int16_t n,
                         uint16_t threshold);

}  // namespace morv
