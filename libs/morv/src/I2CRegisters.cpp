// Register reads and writes of the accessories on the camera's I2C bus.
#include "I2CRegisters.h"

#include "USBLinkLayer.h"
#include "morvudrv.h"

namespace morv {

uint16_t I2CReadRegister(uint8_t device, uint8_t reg, uint8_t& value) {
    RWUSBI2CParams p{reg, 0, 0, device};
    value = 0;
    return RWUSBI2C(&p, &value);
}

uint16_t I2CWriteRegister(uint8_t device, uint8_t reg, uint8_t value) {
    RWUSBI2CParams p{reg, value, 1, device};
    uint8_t ignored = 0;
    return RWUSBI2C(&p, &ignored);
}

}  // namespace morv
