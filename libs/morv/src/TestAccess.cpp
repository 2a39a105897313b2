// Internal test access: thin forwards to the units that own the state.
#include "TestAccess.h"

#include "Clock.h"
#include "DebugLog.h"
#include "DeviceOpenClose.h"
#include "Dispatcher.h"
#include "DriverHandles.h"
#include "EthernetChannel.h"
#include "EthernetDiscovery.h"
#include "SensorHelpers.h"

namespace morv::test_access {

// Returns the library's own record by reference, so anything a test writes through it is what
// later commands read from that handle.
DriverHandleRecord& handle(int index) {
    return HandleRecord(index);
}
// Reads the index the library currently treats as selected, which selectHandle changes and the
// next command acts on.
int16_t currentHandle() {
    return CurrentHandleIndex();
}

// The index is stored before the record is selected, so the selection picks up the new index
// rather than the one that was current before.
void selectHandle(int16_t index) {
    SetCurrentHandleIndex(index);
    SelectCurrentRecord();
}

int32_t usableHandleCount() {
    return UsableHandleCount();
}
// Overwrites the library's count directly; nothing here checks it against the handles that
// actually exist.
void setUsableHandleCount(int32_t count) {
    SetUsableHandleCount(count);
}
uint16_t busyWord() {
    return BusyWord();
}
void setBusyWord(uint16_t value) {
    SetBusyWord(value);
}
uint64_t driverControl(int index) {
    return DriverControlValue(index);
}
uint32_t deviceCloseRequests() {
    return DeviceCloseRequests();
}
void setLogPath(const std::string& path) {
    log_control::setLogPath(path);
}
// Switches the library's time source to a virtual clock that starts at `microseconds`;
// advanceClock then moves it forward by the given amount.
void useVirtualClock(uint64_t microseconds) {
    clock_control::useVirtualClock(microseconds);
}
void advanceClock(uint64_t microseconds) {
    clock_control::advanceVirtualClock(microseconds);
}
// Sets the value the virtual cycle counter reports.
void useCycleCounter(uint64_t value) {
    clock_control::useVirtualCycleCounter(value);
}
void setEthernetTimeoutMs(unsigned milliseconds) {
    eth_control::setSocketTimeoutMs(milliseconds);
}
bool ethReplyPending() {
    return eth_control::replyPending();
}
void setGateArrayImage(const std::string& path) {
    gate_array_control::setImagePath(path);
}
void setDiscoveryDestination(const std::string& address) {
    discovery_control::setDestination(address);
}
void setDiscoveryPorts(uint16_t query, uint16_t answer) {
    discovery_control::setPorts(query, answer);
}
void setDiscoveryWindowTicks(uint64_t ticks) {
    discovery_control::setWindowTicks(ticks);
}
void setDiscoveryProbe(int16_t (*command)(int16_t, void*, void*)) {
    discovery_control::setProbeCommand(command);
}
std::string discoveryDestination() {
    return DiscoveryDestination();
}

}  // namespace morv::test_access
