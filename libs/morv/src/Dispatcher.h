// The command dispatcher behind MORVUnivDrvCommand: gates every command (handle, driver open,
// device open, link, busy), runs its handler on the current handle and keeps the handle's counts.
#pragma once

#include <cstdint>

namespace morv {

// The process-wide busy word: non-zero while a device or link command runs.
uint16_t BusyWord();
void SetBusyWord(uint16_t value);

}  // namespace morv
