// Opening the simulated USB camera on the current handle, as most camera tests start.
#pragma once

#include <memory>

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

}  // namespace morvtest
