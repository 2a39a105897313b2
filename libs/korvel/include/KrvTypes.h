// Enumerations the Korvel library shares with its callers: error kinds that end every
// thrown message, serial-port settings, the codes one camera LED can show, and filter wheel states.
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

// The 3-bit code that selects what one camera LED shows (camera LED register).
enum LedState {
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
