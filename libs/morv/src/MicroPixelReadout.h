// Pixel readout of USB cameras through the camera's FIFO: blocks of lines fetched with one
// MC_READOUT each and handed out a line at a time, or (type 21) a whole window streamed on one or
// two pixel channels into large buffers. The buffers and the readout position are library-wide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv {

constexpr std::size_t PIXEL_BUFFER_PIXELS = 584472;

// Readout preparation: `count` pixels per line from `left`, `rightSkip` after the window.
[[nodiscard]] uint16_t MicroInitPixelReadout(uint16_t cameraType, int16_t ccd, int16_t left, int16_t count,
                                             int16_t rightSkip, int16_t lineLimit, int16_t hBin, int16_t vBin);
// The next line, in host byte order.
[[nodiscard]] uint16_t MicroGetPixels(uint16_t cameraType, uint16_t* line);
[[nodiscard]] uint16_t MicroGetBufferedLine(uint16_t cameraType, uint16_t* line, bool swap);
[[nodiscard]] uint16_t MicroGetPixelsFromChannelA(uint16_t* line, bool swap);
[[nodiscard]] uint16_t MicroGetPixelsFromChannelB(uint16_t* line, bool swap);
[[nodiscard]] uint16_t MicroGetPixelsFromBothChannels(uint16_t* line, bool swap);
// The readout window of type-17 and type-19 cameras, from a StartExposureParams2 record.
[[nodiscard]] uint16_t SetupMicroReadoutWindow(const void* params2);

uint16_t* PixelBufferLeft();
uint16_t* PixelBufferRight();
uint8_t ReadoutCcd();
uint16_t ReadoutWidth();

}  // namespace morv
