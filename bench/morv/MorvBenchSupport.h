// Shared steps of the Morv benchmarks on the fake USB bus.
#pragma once

#include <cstdlib>
#include <memory>

#include "DriverHandleRecord.h"
#include "MorvCameraSim.h"
#include "TestAccess.h"
#include "morvudrv.h"

namespace morvbench {

// A simulated camera of `engine` with the library's log and the fake bus's data log silenced, as
// the timed runs need.
inline std::shared_ptr<morvsim::MorvCamera> quietCamera(const char* engine, morvsim::Endpoints endpoints) {
    morv::test_access::setLogPath("/dev/null");
    zanttest::fakeusb::setDataLogLimit(0);
    return std::make_shared<morvsim::MorvCamera>(morvsim::PRODUCT_FIRST, engine, endpoints);
}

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
