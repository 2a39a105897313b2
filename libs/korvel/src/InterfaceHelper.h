// The interface type named by a device record's interface text.
#pragma once
#include <string>

#include "CameraInfo.h"

class InterfaceHelper {
public:
    // "usb" and "ethernet", exactly; anything else is unknown.
    static CamModel::InterfaceType DetermineInterfaceType(const std::string& name);
};
