// libTRELKOConv: the function interface of the Qiv TRELKO guide-port adapter over HID. Each call of
// TRELKOPulseGuide switches one guide line on or off; the caller times the pulse.
#pragma once

#include "TRELKOExport.h"

typedef enum {
    TRELKO_SUCCESS = 0,
    TRELKO_INVALID_INDEX = 1,  // TRELKOGetID: no such enumeration position
    TRELKO_INVALID_ID = 2,     // ID above 127 or a free slot
    TRELKO_INVALID_VALUE = 3,  // a direction outside 0..3, or a null pointer
    TRELKO_REMOVED = 4,        // the adapter has gone (or did not open)
    TRELKO_GENERAL_ERROR = 6,  // any other HID failure
    TRELKO_CLOSED = 7          // the ID has no open adapter object
} TRELKO_RESULT;

// The four guide lines; which physical line each drives belongs to the adapter.
typedef enum {
    TRELKO_DIRECTION_0 = 0,  // report 1
    TRELKO_DIRECTION_1 = 1,  // report 2
    TRELKO_DIRECTION_2 = 2,  // report 4
    TRELKO_DIRECTION_3 = 3   // report 3
} TRELKO_DIRECTION;

typedef struct hid_device_ hid_device;

extern "C" {
TRELKO_EXPORT int TRELKOGetNum();
TRELKO_EXPORT TRELKO_RESULT TRELKOGetID(int index, int* ID);
TRELKO_EXPORT TRELKO_RESULT TRELKOOpen(int ID);
// Ends hidapi once no adapter is open any more.
TRELKO_EXPORT TRELKO_RESULT TRELKOClose(int ID);
TRELKO_EXPORT int TRELKOGetProductIDs(int* pPIDs);  // writes one int
// Switches the line of `direction` on (1) or off (0).
TRELKO_EXPORT TRELKO_RESULT TRELKOPulseGuide(int ID, int direction, int on);
TRELKO_EXPORT TRELKO_RESULT TRELKOIsOpened(int ID);  // 0 open, 7 not open, 2 invalid ID
// Opens the n-th (from 0) device of vendor and product, listing them on standard output.
TRELKO_EXPORT hid_device* hid_open_index(unsigned short vendor, unsigned short product, int n);
}

// C++ linkage.
TRELKO_EXPORT const char* get_TRELKO_SDK_Ver();  // "1, 0, 0, 0"
