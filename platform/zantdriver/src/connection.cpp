// What every connection plug-in shares: the handshake, closing the port, refusing setting
// changes while connected.
#include "zant/connection.h"

#include <unistd.h>

#include "zant/device.h"

namespace Connection {

Interface::Interface(ZANT::DefaultDevice* device) : device_(device) {}

Interface::~Interface() {
    closePort();
}

bool Interface::handshake() {
    if (!handshake_ || handshake_()) return true;
    closePort();
    return false;
}

void Interface::closePort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Interface::refuseWhileConnected(const char* property) {
    if (!device_->isConnected()) return false;
    IDMessage(device_->getDeviceName(), "Disconnect before changing %s.", property);
    return true;
}

}  // namespace Connection
