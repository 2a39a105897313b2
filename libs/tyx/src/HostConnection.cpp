// Host connection: listing through the USB transport, and the choice of transport at open.
#include "HostConnection.h"

// Results are gathered in a vector of their own because the USB transport clears the list it is
// given. This keeps the caller's entries and appends the new ones after them.
int HostConnection::ListDevices(std::vector<CameraID>& list, CameraID::ConnProto_t protocol) {
    if (protocol != CameraID::CP_USB && protocol != CameraID::CP_USBFIFO) return 0;
    std::vector<CameraID> found;
    (void)usb_.ListDevices(found);  // its status reaches only its log
    list.insert(list.end(), found.begin(), found.end());
    return 0;
}

bool HostConnection::ImplementsProtocol(CameraID::ConnProto_t protocol) const {
    return protocol == CameraID::CP_USBFIFO;
}

IHostIO* HostConnection::GetConnection(const CameraID& id) {
    return GetConnection(id.ConnProto);
}

IHostIO* HostConnection::GetConnection(CameraID::ConnProto_t protocol) {
    // A CP_USB record is listed by ListDevices but not served here: opening it finds no transport.
    return protocol == CameraID::CP_USBFIFO ? &usb_ : nullptr;
}

int HostConnection::Open(const CameraID& id) {
    current_ = GetConnection(id);
    if (current_ == nullptr) return 2700;
    lastOpenResult_ = current_->OpenEx(id);
    // A transport result of 3, for example, comes back as 203.
    return lastOpenResult_ == 0 ? 0 : lastOpenResult_ + 200;
}

int HostConnection::Close() {
    // current_ stays set after Close, so Current() still names the transport.
    if (current_ != nullptr) (void)current_->Close();
    return 0;
}
