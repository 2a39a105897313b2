// libWQXFilter: the function interface of the Qiv WQX filter wheel over HID. Enumerate with
// WQXGetNum, map positions to stable IDs with WQXGetID, open by ID, read the slot count with
// WQXGetProperty, then move with WQXSetPosition and poll WQXGetPosition.
#pragma once

#include "WQXExport.h"

typedef enum {
    WQX_SUCCESS = 0,
    WQX_INVALID_INDEX = 1,  // WQXGetID: no such enumeration position
    WQX_INVALID_ID = 2,     // ID above 127, a free slot, or a wheel that is not open
    WQX_INVALID_VALUE = 3,  // null pointer, slot out of range, or slot count not read yet
    WQX_REMOVED = 4,        // the wheel has gone (or did not open)
    WQX_MOVING = 5,         // busy: the wheel is not idle
    WQX_ERROR_STATE = 6,    // the wheel reports its error state, or keeps missing the slot
    WQX_GENERAL_ERROR = 7,  // any other HID failure; a split move before any position was seen
    WQX_CLOSED = 9          // the ID has no open wheel object
} WQX_RESULT;

typedef struct {
    int ID;
    char Name[64];  // "WQX"
    int slotNum;    // the wheel's slot count, 0 when it was not read
} WQX_PROPERTY;

typedef struct hid_device_ hid_device;

extern "C" {
WQX_EXPORT int WQXGetNum();
WQX_EXPORT WQX_RESULT WQXGetID(int index, int* ID);
WQX_EXPORT WQX_RESULT WQXOpen(int ID);
WQX_EXPORT WQX_RESULT WQXClose(int ID);
WQX_EXPORT int WQXGetProductIDs(int* pPIDs);  // writes two ints
WQX_EXPORT WQX_RESULT WQXGetProperty(int ID, WQX_PROPERTY* info);
WQX_EXPORT WQX_RESULT WQXGetPosition(int ID, int* slot);  // -1 while the wheel turns
WQX_EXPORT WQX_RESULT WQXSetPosition(int ID, int slot);
WQX_EXPORT WQX_RESULT WQXSetDirection(int ID, bool oneWay);
WQX_EXPORT WQX_RESULT WQXGetDirection(int ID, bool* oneWay);
WQX_EXPORT WQX_RESULT WQXCalibrate(int ID);
WQX_EXPORT WQX_RESULT WQXGetHWErrorCode(int ID, int* code);  // returns 0 once the ID is good
WQX_EXPORT const char* WQXGetSDKVersion();                  // "1, 5, 0615"
// Opens the n-th (from 0) device of vendor and product, listing them on standard output.
WQX_EXPORT hid_device* hid_open_index(unsigned short vendor, unsigned short product, int n);
}

// These keep C++ linkage.
// Raw exchange: up to 16 bytes sent as feature report 3; `reply` takes 17 bytes.
WQX_EXPORT WQX_RESULT WQXSendCMD(int ID, unsigned char* bytes, int length, bool readReply, unsigned char* reply);
WQX_EXPORT WQX_RESULT WQXSetRepeatTime(int ID, int count);  // re-sent moves before a miss is an error
WQX_EXPORT WQX_RESULT WQXSetClearErr(int ID, bool on);
WQX_EXPORT const char* get_WQX_SDK_Ver();  // "1, 5, 0615"
