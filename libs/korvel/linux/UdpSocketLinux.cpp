// The Linux socket of Ethernet discovery.
#include "UdpSocketLinux.h"

#include <unistd.h>

UdpSocketLinux::~UdpSocketLinux() {
    CloseSocket();
}

void UdpSocketLinux::CloseSocket() {
    if (m_Socket >= 0) ::close(m_Socket);
    m_Socket = -1;
}
