// Interface names of device records.
#include "InterfaceHelper.h"

// Maps a record's interface text to its type: only the exact lowercase "ethernet" and "usb" match,
// and any other text gives unknown.
CamModel::InterfaceType InterfaceHelper::DetermineInterfaceType(const std::string& name) {
    if (name == "ethernet") return CamModel::Interface_Ethernet;
    if (name == "usb") return CamModel::Interface_Usb;
    return CamModel::Interface_Unknown;
}
