// Micro-controller commands. No camera link exists in the library yet, so every command answers
// "Device not Implemented" without touching its records.
#include "MicroCommand.h"

#include "morvudrv.h"

namespace morv {

uint16_t MicroCommand(uint16_t /*command*/, uint16_t /*cameraType*/, const void* /*params*/,
                      void* /*results*/) {
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

}  // namespace morv
