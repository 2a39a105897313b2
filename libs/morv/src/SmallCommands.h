// The small commands that need no unit of their own: cycle counter, microsecond timer, IRQ level,
// TDI setup, debug-log switch, system test and ripple correction.
#pragma once

#include <cstdint>

namespace morv {

[[nodiscard]] uint16_t GetPentiumCycleCount(const void* params, void* results);
[[nodiscard]] uint16_t GetUSTimer(void* results);
[[nodiscard]] uint16_t SetIRQL();
[[nodiscard]] uint16_t GetIRQL(void* results);
[[nodiscard]] uint16_t BTDISetup(const void* params, void* results);
[[nodiscard]] uint16_t DebugLogCommand();
[[nodiscard]] uint16_t SystemTest(void* params);
[[nodiscard]] uint16_t RippleCorrection();

}  // namespace morv
