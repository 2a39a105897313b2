// The library's two text tables: command names (for log labels) and the error texts that
// CC_GET_ERROR_STRING hands out.
#pragma once

#include <cstdint>

namespace morv {

// Name of a command number: "NULL" for 0, the CC_ name for 1-59 and 90-103, null otherwise.
const char* CommandName(int command);

// Text of an error code below MORV_ERR_COUNT; null for any other code.
const char* ErrorText(uint16_t code);

}  // namespace morv
