// Test seams of Ethernet discovery: the bound and destination ports, the listening cycle and
// the resolver, so tests search 127.0.0.1 on free ports, quickly, without any name lookup.
// Tests only; not installed. Reset() puts the shipped behaviour back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "UdpSocketBase.h"

class UdpSocketTestAccess {
public:
    static void SetBindPort(uint16_t port) { UdpSocketBase::TestOverrides().bindPort = port; }
    static void SetDestinationPort(uint16_t port) { UdpSocketBase::TestOverrides().destinationPort = port; }
    static void SetCycleMicroseconds(uint32_t us) { UdpSocketBase::TestOverrides().cycleMicroseconds = us; }
    static void SetResolver(std::function<bool(const std::string&, in_addr&)> resolver) {
        UdpSocketBase::TestOverrides().resolver = std::move(resolver);
    }
    static void Reset() { UdpSocketBase::TestOverrides() = UdpSocketBase::Overrides{}; }
};
