// The command/reply exchange the camera, filter-wheel and focuser modules share.
#pragma once

#include <cstdint>

#include "dwldevice.h"

namespace dwl {

// Writes `wlen` bytes of `buf` and reads `rlen` bytes of reply into it through the record's io
// function. A failure, or a reply shorter than `needed` bytes (all `rlen` unless given), is
// logged as a communication error.
[[nodiscard]] long exchange(dwldev_t dev, dwl_device_record& r, unsigned char* buf, long wlen, long rlen,
                            long needed);
[[nodiscard]] long exchange(dwldev_t dev, dwl_device_record& r, unsigned char* buf, long wlen, long rlen);

// The same with the 16-bit command word put first in `buf`.
[[nodiscard]] long ask(dwldev_t dev, dwl_device_record& r, unsigned char* buf, uint16_t word, long wlen,
                       long rlen, long needed);
[[nodiscard]] long ask(dwldev_t dev, dwl_device_record& r, unsigned char* buf, uint16_t word, long wlen,
                       long rlen);

}  // namespace dwl
