// Owns the library's two transports, lists the cameras they reach, and opens and closes the one
// that serves a camera (the USB-FIFO transport; the TCP one is never picked).
#pragma once

#include <vector>

#include "HostIO_TCP.h"
#include "HostIO_USB.h"

class HostConnection {
public:
    HostConnection() = default;
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Appends what the USB transport lists for protocols 1 and 2; always 0.
    int ListDevices(std::vector<CameraID>& list, CameraID::ConnProto_t protocol);
    bool ImplementsProtocol(CameraID::ConnProto_t protocol) const;
    IHostIO* GetConnection(const CameraID& id);
    IHostIO* GetConnection(CameraID::ConnProto_t protocol);

    // 0; 2700 when no transport serves the record; else the transport's result + 200.
    int Open(const CameraID& id);
    int Close();

    // The transport the last Open picked (kept after a failed open and after Close), or none.
    IHostIO* Current() const { return current_; }

private:
    // Destroyed in reverse order: the TCP transport first.
    IHostIO* current_ = nullptr;
    HostIO_USB usb_;
    HostIO_TCP tcp_;
    int lastOpenResult_ = 0;
};
