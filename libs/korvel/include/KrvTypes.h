// Enumerations the Korvel library shares with its callers: error kinds that end every
// thrown message, serial-port settings, the camera's modes, states and settings, the codes one
// camera LED can show, and filter wheel states.
#pragma once

namespace Krv {

// The last number of every error text the library throws says what went wrong.
enum ErrorType {
    ErrorType_Connect = 0,       // setting up a link or device
    ErrorType_Transfer = 1,      // a transfer or request failed on an open link
    ErrorType_CameraFault = 2,   // the camera reports a pattern error
    ErrorType_BadConfig = 3,     // identity or configuration data that cannot be used
    ErrorType_WrongState = 4,    // the camera's current state refuses the request
    ErrorType_NotSupported = 5,  // the camera, generation or interface does not offer it
    ErrorType_BadArgument = 6    // an argument or value out of range
};

// Flow control of a first-generation camera's serial port; -1 is an answer not understood.
enum SerialFC { SerialFC_Unknown = -1, SerialFC_Off = 0, SerialFC_On = 1 };

// Parity of a first-generation camera's serial port; -1 is an answer not understood.
enum SerialParity {
    SerialParity_Unknown = -1,
    SerialParity_None = 0,
    SerialParity_Odd = 1,
    SerialParity_Even = 2
};

// The settings' enumerations have a fixed underlying type, so that any number a caller passes
// is a value of the type and can be refused as such.

// How the camera exposes; external trigger and external shutter are no longer accepted.
enum CameraMode : int {
    CameraMode_Normal = 0,
    CameraMode_TDI = 1,
    CameraMode_Test = 2,
    CameraMode_ExternalTrigger = 3,
    CameraMode_ExternalShutter = 4,
    CameraMode_Kinetics = 5
};

// Imaging status; the negative values are error statuses that only the camera reports.
enum Status : int {
    Status_ConnectionLost = -3,
    Status_DataError = -2,
    Status_PatternError = -1,
    Status_Idle = 0,
    Status_Exposing = 1,
    Status_ImagingActive = 2,
    Status_ImageReady = 3,
    Status_Flushing = 4,
    Status_WaitingOnTrigger = 5
};

enum TriggerMode : int {
    TriggerMode_Normal = 1,
    TriggerMode_TdiKinetics = 2,
    TriggerMode_ExternalShutter = 3,
    TriggerMode_ExternalReadoutIo = 4
};

// Per image, or once per sequence.
enum TriggerType : int { TriggerType_Each = 1, TriggerType_Group = 2 };

enum AdcSpeed : int { AdcSpeed_Normal = 1, AdcSpeed_Fast = 2, AdcSpeed_Video = 3 };

enum Resolution : int { Resolution_SixteenBit = 0, Resolution_TwelveBit = 1 };

enum FanMode : int { FanMode_Off = 0, FanMode_Low = 1, FanMode_Medium = 2, FanMode_High = 3 };

// The three settings of the two LED-mode bits of the camera.
enum LedMode : int { LedMode_0 = 0, LedMode_1 = 1, LedMode_2 = 2 };

enum ShutterState : int { ShutterState_Normal = 1, ShutterState_ForceOpen = 2, ShutterState_ForceClosed = 3 };

enum CoolerStatus : int {
    CoolerStatus_Off = 0,
    CoolerStatus_On = 1,       // regulating
    CoolerStatus_OnBit14 = 2,  // on, cooler status bit 14 set
    CoolerStatus_OnBit13 = 3,  // on, cooler status bit 13 set
    CoolerStatus_Suspended = 4
};

// The 3-bit code that selects what one camera LED shows (camera LED register).
enum LedState : int {
    LedState_0 = 0,
    LedState_1 = 1,
    LedState_2 = 2,
    LedState_3 = 3,
    LedState_4 = 4,
    LedState_5 = 5,
    LedState_6 = 6,
    LedState_7 = 7
};

// What a stand-alone filter wheel reports.
enum FilterWheelStatus {
    FilterWheelStatus_NotConnected = 1,
    FilterWheelStatus_Ready = 2,
    FilterWheelStatus_Moving = 3
};

}  // namespace Krv
