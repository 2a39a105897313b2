// What every connection plug-in shares: the handshake, closing the port, refusing setting
// changes while connected.
#include "zant/connection.h"

#include <sys/ioctl.h>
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
    // A terminal stays exclusive while anyone else holds it open (a pty's other side): let
    // the next connection in.
    if (fd_.valid() && ::isatty(fd_.get())) ::ioctl(fd_.get(), TIOCNXCL);
    fd_.reset();
}

bool Interface::refuseWhileConnected(const char* property) {
    if (!device_->isConnected()) return false;
    IDMessage(device_->getDeviceName(), "Disconnect before changing %s.", property);
    return true;
}

}  // namespace Connection
