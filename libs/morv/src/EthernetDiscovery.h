// Finding Ethernet camera servers: a UDP query answered by each server, then a probe of every
// server that answered (open, link, CCD information, close) on the current handle.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceOpenClose.h"
#include "morvudrv.h"

namespace morv {

// CC_QUERY_ETHERNET (4 rows) and CC_QUERY_ETHERNET2 (8 rows).
[[nodiscard]] uint16_t QueryEthernet(void* results);
[[nodiscard]] uint16_t QueryEthernet2(void* results);

// The local IPv4 address the query's destination is built from (all ones).
uint16_t GetLocalIPAddress(uint32_t& address);
// True when `x` lists before `y`: lower camera type, then lower serial-number text.
bool CompareEthernetCameras(const QueryEthernetInfo& x, const QueryEthernetInfo& y);
// Stable insertion sort of the first `count` rows.
void SortEthernetCameras(QueryEthernetInfo* rows, uint16_t count);
// Where the query goes: "%d.%d.%d.255" of the local address unless a test moved it.
std::string DiscoveryDestination();

namespace discovery_control {
using Command = CommandEntry;
// Empty text restores the destination built from the local address.
void setDestination(const std::string& address);
void setPorts(uint16_t query, uint16_t answer);
void setWindowTicks(uint64_t ticks);
// The entry the probes go through; null restores MORVUnivDrvCommand.
void setProbeCommand(Command command);
uint16_t queryPort();
uint16_t answerPort();
uint64_t windowTicks();
}  // namespace discovery_control

}  // namespace morv
