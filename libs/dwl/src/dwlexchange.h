// The command/reply exchange the device modules share, and the clock their waits and polls use,
// which tests replace to run moves and homes without real time passing.
#pragma once

#include <functional>

#include "dwldevice.h"

namespace dwl {

// Writes `wlen` bytes of `buf` and reads `rlen` bytes of reply into it through the record's io
// function. A failure, or a reply shorter than asked, is logged as a communication error.
[[nodiscard]] long exchange(dwldev_t dev, dwl_device_record& r, unsigned char* buf, long wlen, long rlen);

struct ModuleClock {
    std::function<long long()> nowMs;  // monotonic milliseconds
    std::function<void(long ms)> sleepMs;
};
void setModuleClock(ModuleClock clock);  // empty functions restore the real clock
long long nowMs();
void sleepMs(long ms);

}  // namespace dwl
