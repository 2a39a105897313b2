// The readout commands: a line read (optionally dark-subtracted), a row dump, the readout window
// and the end of a readout. Windows are given in binned pixels of the readout mode.
#pragma once

#include <cstdint>

namespace morv {

// CC_READOUT_LINE (subtract false) and CC_READ_SUBTRACT_LINE (true).
[[nodiscard]] uint16_t ReadoutLine(const void* params, void* pixels, bool subtract);
[[nodiscard]] uint16_t DumpLines(const void* params);
[[nodiscard]] uint16_t StartReadout(const void* params);
[[nodiscard]] uint16_t EndReadout(const void* params);

}  // namespace morv
