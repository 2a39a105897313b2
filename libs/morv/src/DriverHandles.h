// Driver handles and driver settings: the table of eight handle records, the current-handle
// selection, the 20 library-wide driver controls, and the driver-level commands that need no
// open device.
#pragma once

#include <cstdint>

#include "DriverHandleRecord.h"

namespace morv {

// The handle table and the current selection.
DriverHandleRecord& HandleRecord(int index);
DriverHandleRecord& CurrentRecord();
// The current record's camera type, as the micro-controller commands take it.
uint16_t CurrentCameraCode();
int16_t CurrentHandleIndex();
// Only CC_SET_DRIVER_HANDLE changes the index in use; this is for the test access.
void SetCurrentHandleIndex(int16_t index);
// Makes the record at the current index the one every handler works on (the dispatcher, per command).
void SelectCurrentRecord();
int32_t UsableHandleCount();
void SetUsableHandleCount(int32_t count);

// Driver controls.
void InitDriverControl();
uint64_t DriverControlValue(int index);
// Sets a control as the library's own commands do, without the checks of CC_SET_DRIVER_CONTROL.
void SetDriverControlValue(int index, uint64_t value);

// Handlers of the driver-level commands; each returns an error code.
[[nodiscard]] uint16_t DriverHandleCommand(int16_t command, const void* params, void* results);
[[nodiscard]] uint16_t OpenCloseDriver(int16_t command);
[[nodiscard]] uint16_t GetErrorString(const void* params, void* results);
[[nodiscard]] uint16_t GetDriverInfo(const void* params, void* results);
[[nodiscard]] uint16_t SetDriverControl(const void* params);
[[nodiscard]] uint16_t GetDriverControl(const void* params, void* results);
[[nodiscard]] uint16_t GetDriverOptions(const void* params, void* results);
[[nodiscard]] uint16_t SetDriverOptions(const void* params);

// keepLink 0: the full reset of a new or reopened handle; 1: the partial reset before a device open.
void ResetHandleRecord(DriverHandleRecord& record, uint16_t keepLink);
// Lowest USB device index no usable in-use handle holds; 0xFFFF when all are taken.
uint16_t FindFreeUsbIndex();

// BCD version of the bundle at `path`; 0 when none is found.
uint16_t GetBundleVersion(const char* path);
// "major.minor[.patch]" -> major * 256 + (minor / 10) * 16 + minor % 10; missing numbers are 0.
uint16_t BundleVersionFromText(const char* text);

}  // namespace morv
