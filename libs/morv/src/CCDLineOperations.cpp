// CCD line operations. Until the camera links exist no device can be open, so switching the
// amplifier supply has nothing to talk to and succeeds without a change.
#include "CCDLineOperations.h"

namespace morv {

uint16_t SetVdd(bool /*on*/) {
    return 0;
}

}  // namespace morv
