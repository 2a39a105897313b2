// The Linux socket of Ethernet discovery.
#pragma once
#include "UdpSocketBase.h"

class UdpSocketLinux : public UdpSocketBase {
public:
    ~UdpSocketLinux() override;
    void CloseSocket() override;
};
