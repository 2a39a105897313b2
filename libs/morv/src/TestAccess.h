// Internal test access to the library's process-wide state. Linked into the tests through the
// core library; never exported from libmorv.
#pragma once

#include <cstdint>
#include <string>

#include "DriverHandleRecord.h"

namespace morv::test_access {

DriverHandleRecord& handle(int index);
int16_t currentHandle();
// Makes `index` current, as CC_SET_DRIVER_HANDLE and the next command would.
void selectHandle(int16_t index);
int32_t usableHandleCount();
void setUsableHandleCount(int32_t count);
uint16_t busyWord();
void setBusyWord(uint16_t value);
uint64_t driverControl(int index);
uint32_t deviceCloseRequests();
void setLogPath(const std::string& path);
void useVirtualClock(uint64_t microseconds);
void advanceClock(uint64_t microseconds);
void useCycleCounter(uint64_t value);
// The send and receive time-out of camera-server connections opened from now on.
void setEthernetTimeoutMs(unsigned milliseconds);
bool ethReplyPending();
// Where the type-16 gate-array image is read from.
void setGateArrayImage(const std::string& path);
// Ethernet discovery: where the query goes (empty: the built address), its ports, the answer
// window in ticks, and the entry its probes go through (null: the library's own).
void setDiscoveryDestination(const std::string& address);
void setDiscoveryPorts(uint16_t query, uint16_t answer);
void setDiscoveryWindowTicks(uint64_t ticks);
void setDiscoveryProbe(int16_t (*command)(int16_t, void*, void*));
std::string discoveryDestination();

}  // namespace morv::test_access
