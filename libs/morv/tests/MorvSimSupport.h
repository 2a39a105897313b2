// Opening the simulated USB camera on the current handle, as most camera tests start.
#pragma once

#include <cstring>
#include <memory>

#include "CameraEEPROM.h"

#include "MorvCameraSim.h"
#include "MorvTestSupport.h"

namespace morvtest {

// Plugs a fresh simulated camera, opens it and marks the link established.
inline void openSimulatedCamera(std::shared_ptr<morvsim::MorvCamera>& camera) {
    morvsim::fu::reset();
    camera = morvsim::fu::plug(std::make_shared<morvsim::MorvCamera>(
        morvsim::PRODUCT_FIRST, morvsim::ENGINE_ZELMO, morvsim::Endpoints::AlternatePipe));
    openDriver();
    OpenDeviceParams open{};
    open.deviceType = DEV_USB1;
    ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    current().linkEstablished = 1;
}

// Writes `record` as the camera's EEPROM identity, with a good checksum unless `badChecksum`.
inline void storeIdentity(morvsim::MicroModel& micro, CameraEEPROM record, bool badChecksum = false) {
    record.checksum = static_cast<uint16_t>(morv::EEPROMChecksum(record) ^ (badChecksum ? 1 : 0));
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    for (std::size_t i = 0; i < sizeof record; ++i) micro.i2c[static_cast<uint16_t>(0xA000 + i)] = bytes[i];
}

inline CameraEEPROM identity(uint8_t model, uint8_t modelIndex = 0, uint16_t options = 0, const char* serial = "S1") {
    CameraEEPROM r{};
    r.version = 1;
    r.model = model;
    r.modelIndex = modelIndex;
    r.options = options;
    r.imagingGain = 0x0230;
    r.trackingGain = 0x0130;
    std::strncpy(r.serialNumber, serial, sizeof r.serialNumber);
    return r;
}

}  // namespace morvtest
