// The command dispatcher. The busy word is taken with one atomic test-and-set, so two commands
// that overlap can never both pass the busy gate.
#include "Dispatcher.h"

#include <atomic>

#include "AdaptiveOptics.h"
#include "CCDLineOperations.h"
#include "CameraAccessories.h"
#include "CameraControls.h"
#include "CameraEEPROM.h"
#include "CustomerOptions.h"
#include "DeviceOpenClose.h"
#include "DriverHandles.h"
#include "EthernetDiscovery.h"
#include "FilterWheel.h"
#include "Firmware.h"
#include "MorvConstants.h"
#include "Records.h"
#include "SmallCommands.h"
#include "USBLinkLayer.h"
#include "morvudrv.h"

namespace morv {
namespace {

// Cleared by the first call's exchange in MORVUnivDrvCommand, so InitDriverControl fills the
// shared driver controls once, before any command can read them, handle commands included.
std::atomic<bool> firstCall{true};
// 0 means free and 1 means a BusyWindow holds it. SetBusyWord can store any value, and while it is
// non-zero every command that reaches the busy gate fails with MORV_ERR_SHARE_ERROR.
std::atomic<uint16_t> busyWord{0};

// Holds the busy word for one switched command; clears it on every way out.
class BusyWindow {
public:
    // One compare-and-swap from 0 to 1. If the word holds anything else, the word is left as it is
    // and owned_ stays false.
    BusyWindow() {
        uint16_t expected = 0;
        owned_ = busyWord.compare_exchange_strong(expected, 1);
    }
    // Only the window that set the word clears it, so a window that lost the race never releases
    // another command's hold.
    ~BusyWindow() {
        if (owned_) busyWord.store(0);
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;
    bool owned() const { return owned_; }

private:
    bool owned_ = false;
};

// These four run before the driver-open gate, so they work on a handle whose driver is closed.
// CC_OPEN_DRIVER has to, since it is the command that opens it.
bool isFreeClass(int16_t command) {
    return command == CC_GET_ERROR_STRING || command == CC_BREAKPOINT || command == CC_OPEN_DRIVER ||
           command == CC_CLOSE_DRIVER;
}

// These pass the link gate with the device open but no link. Every number at or above
// FIRST_DEVICE_CLASS_HIGH_COMMAND passes, and numbers unknown to the switch are refused there by
// its default.
bool passesWithoutLink(int16_t command) {
    return command == CC_ESTABLISH_LINK || command == CC_GET_US_TIMER || command == CC_GET_LINK_STATUS ||
           command == CC_DIFF_GUIDER || command >= FIRST_DEVICE_CLASS_HIGH_COMMAND;
}

// Runs without the busy window and without raising commandCount. The caller still counts its
// result as ok or failed.
uint16_t freeClass(int16_t command, void* params, void* results) {
    switch (command) {
        case CC_GET_ERROR_STRING:
            return GetErrorString(params, results);
        case CC_OPEN_DRIVER:
        case CC_CLOSE_DRIVER:
            return OpenCloseDriver(command);
        default:  // CC_BREAKPOINT: its logging form needs tracing flags no command sets
            return MORV_ERR_BAD_PC_COMMAND;
    }
}

// Driver-class commands; returns false for any other number.
bool driverClass(int16_t command, void* params, void* results, uint16_t& code) {
    // A matched command returns true even when its handler fails, and the caller passes `code` on
    // as the result. Driver-class commands are the ones that need an open driver but no open
    // device.
    switch (command) {
        case CC_GET_DRIVER_INFO:
            code = GetDriverInfo(params, results);
            return true;
        case CC_OPEN_DEVICE:
        case CC_CLOSE_DEVICE:
            code = OpenCloseDevice(command, params);
            return true;
        case CC_GET_DRIVER_OPTIONS:
            code = GetDriverOptions(params, results);
            return true;
        case CC_SET_DRIVER_OPTIONS:
            code = SetDriverOptions(params);
            return true;
        case CC_SET_DRIVER_CONTROL:
            code = SetDriverControl(params);
            return true;
        case CC_GET_DRIVER_CONTROL:
            code = GetDriverControl(params, results);
            return true;
        case CC_GET_PENTIUM_CYCLE_COUNT:
            code = GetPentiumCycleCount(params, results);
            return true;
        case CC_QUERY_USB:
            code = QueryUSB(results);
            return true;
        case CC_QUERY_USB2:
            code = QueryUSB2(results);
            return true;
        case CC_QUERY_ETHERNET:
            code = QueryEthernet(results);
            return true;
        case CC_QUERY_ETHERNET2:
            code = QueryEthernet2(results);
            return true;
        default:
            return false;
    }
}

// Reports the current record's aoModel narrowed to 16 bits. ResetHandleRecord sets it to 0.
uint16_t getAOModel(void* results) {
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    writeRecord(results, GetAOModelResults{static_cast<uint16_t>(CurrentRecord().aoModel)});
    return MORV_ERR_NO_ERROR;
}

// The command switch: device- and link-class commands inside the busy window.
uint16_t switched(int16_t command, void* params, void* results) {
    // Runs only while this command owns the busy word. Each case returns its handler's code
    // unchanged.
    switch (command) {
        case CC_SET_IRQL:
            return SetIRQL();
        case CC_GET_IRQL:
            return GetIRQL(results);
        case CC_BTDI_SETUP:
            return BTDISetup(params, results);
        case CC_DEBUG_LOG:
            return DebugLogCommand();
        case CC_GET_AO_MODEL:
            return getAOModel(results);
        case CC_GET_US_TIMER:
            return GetUSTimer(results);
        case CC_SYSTEM_TEST:
            return SystemTest(params);
        case CC_RIPPLE_CORRECTION:
            return RippleCorrection();
        case CC_BULK_IO:
            return BulkIO(params, results);
        case CC_USB_AD_CONTROL:
            return USBADControl(params);
        case CC_RW_USB_I2C:
            return RWUSBI2C(params, results);
        case CC_USER_EEPROM:
            return UserEEPROM(params, results);
        case CC_COLUMN_EEPROM:
            return ColumnEEPROM(params, results);
        case CC_BIT_IO:
            return BitIO(params, results);
        case CC_CLOCK_AD:
            return ClockADCommand(params);
        case CC_ACTIVATE_RELAY:
            return ActivateRelay(params);
        case CC_PULSE_OUT:
            return PulseOut(params);
        case CC_QUERY_COMMAND_STATUS:
            return QueryCommandStatus(params, results);
        case CC_MISCELLANEOUS_CONTROL:
            return MiscellaneousControl(params);
        case CC_UPDATE_CLOCK:
            return UpdateClock();
        case CC_READ_OFFSET:
            return ReadOffset(params, results);
        case CC_READ_OFFSET2:
            return ReadOffset2(params, results);
        case CC_AO_TIP_TILT:
            return AOTipTilt(params);
        case CC_AO_SET_FOCUS:
            return AOSetFocus(params);
        case CC_AO_DELAY:
            return AODelay(params);
        case CC_AO_CENTER:
            return AOCenter();
        case CC_CFW:
            return CFWCommand(params, results);
        case CC_MOTOR_FOCUS:
            return MotorFocus(params, results);
        case CC_DIFF_GUIDER:
            return DiffGuider(params, results);
        case CC_TX_SERIAL_BYTES:
            return TxSerialBytes(params, results);
        case CC_GET_SERIAL_STATUS:
            return GetSerialStatus(results);
        case CC_FIRMWARE:
            return Firmware(params, results);
        case CC_CUSTOMER_OPTIONS:
            return CustomerOptions(params, results);

        // Camera operations the library does not have yet.
        case CC_START_EXPOSURE:
        case CC_END_EXPOSURE:
        case CC_START_EXPOSURE2:
        case CC_READOUT_LINE:
        case CC_READ_SUBTRACT_LINE:
        case CC_DUMP_LINES:
        case CC_START_READOUT:
        case CC_END_READOUT:
        case CC_SET_TEMPERATURE_REGULATION:
        case CC_SET_TEMPERATURE_REGULATION2:
        case CC_QUERY_TEMPERATURE_STATUS:
        case CC_GET_CCD_INFO:
        case CC_ESTABLISH_LINK:
        case CC_GET_LINK_STATUS:
            // These get a code of their own, so a caller can tell a listed command from a refused
            // number.
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;

        // Refused: 24, 31, 60-89, 90-94, 102, and any number outside the table.
        default:
            return MORV_ERR_BAD_PC_COMMAND;
    }
}

// Steps after the current record is selected: gates, then the command's handler.
uint16_t gatedCommand(int16_t command, void* params, void* results, DriverHandleRecord& record) {
    // The gates run in a fixed order, and the first one that fails decides the code. For example,
    // CC_START_EXPOSURE on a handle with driver and device open but linkEstablished 0 is not
    // free-class, not driver-class and not link-exempt, so it returns MORV_ERR_CAMERA_NOT_FOUND
    // and never touches the busy word.
    if (isFreeClass(command)) return freeClass(command, params, results);
    if (record.driverOpen == 0) return MORV_ERR_DRIVER_NOT_OPEN;
    uint16_t code = 0;
    if (driverClass(command, params, results, code)) return code;
    if (record.deviceOpen == 0) return MORV_ERR_DEVICE_NOT_OPEN;
    if (record.linkEstablished == 0 && !passesWithoutLink(command)) return MORV_ERR_CAMERA_NOT_FOUND;
    // The window's scope covers the whole handler call, and its destructor releases the word on
    // return and during exception unwinding.
    BusyWindow busy;
    if (!busy.owned()) return MORV_ERR_SHARE_ERROR;
    // commandCount counts only commands that won the busy window. okCount and failedCount count
    // every command except the handle commands.
    ++record.commandCount;
    return switched(command, params, results);
}

}  // namespace

uint16_t BusyWord() {
    return busyWord.load();
}
// Stores directly, bypassing the compare-and-swap that BusyWindow uses.
void SetBusyWord(uint16_t value) {
    busyWord.store(value);
}

}  // namespace morv

extern "C" int16_t MORVUnivDrvCommand(int16_t command, void* params, void* results) {
    using namespace morv;
    try {
        if (firstCall.exchange(false)) InitDriverControl();
        // Handle commands skip record selection and the counts. They change only currentIndex,
        // which the next command's SelectCurrentRecord turns into the record in use.
        if (command == CC_GET_DRIVER_HANDLE || command == CC_SET_DRIVER_HANDLE)
            return static_cast<int16_t>(DriverHandleCommand(command, params, results));
        // The record pointer is refreshed from the index on every command. This picks up a
        // CC_SET_DRIVER_HANDLE from an earlier call.
        SelectCurrentRecord();
        DriverHandleRecord& record = CurrentRecord();
        const uint16_t code = gatedCommand(command, params, results, record);
        // Any non-zero code is a failure here, including MORV_ERR_DEVICE_NOT_IMPLEMENTED and the
        // codes of free-class commands.
        if (code != MORV_ERR_NO_ERROR)
            ++record.failedCount;
        else
            ++record.okCount;
        return static_cast<int16_t>(code);
    } catch (...) {
        // An exception skips the count update, but any BusyWindow has already released the word
        // while unwinding.
        return MORV_ERR_OS_ERROR;  // no exception may cross the C entry point
    }
}
