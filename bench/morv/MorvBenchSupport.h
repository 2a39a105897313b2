// Shared steps of the Morv benchmarks on the fake USB bus.
#pragma once

#include <cstdlib>
#include <memory>

#include "DriverHandleRecord.h"
#include "MorvCameraSim.h"
#include "TestAccess.h"
#include "morvudrv.h"

namespace morvbench {

// Plugs `camera`, opens the driver and the camera's device; aborts the run when either fails.
inline void openOnFakeBus(const std::shared_ptr<morvsim::MorvCamera>& camera) {
    zanttest::fakeusb::plugDevice(camera);
    OpenDeviceParams open{};
    open.deviceType = DEV_USB1;
    if (MORVUnivDrvCommand(CC_OPEN_DRIVER, nullptr, nullptr) != 0 ||
        MORVUnivDrvCommand(CC_OPEN_DEVICE, &open, nullptr) != 0)
        std::abort();
}

// The open camera as a linked type-21 camera of `model` (the benchmarks need no identification).
inline morv::DriverHandleRecord& linkedType21(uint32_t model) {
    morv::DriverHandleRecord& r = morv::test_access::handle(morv::test_access::currentHandle());
    r.linkEstablished = 1;
    r.cameraType = 21;
    r.model21 = model;
    return r;
}

}  // namespace morvbench
