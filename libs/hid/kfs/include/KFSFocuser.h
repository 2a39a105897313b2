// libKFSFocuser: the function interface of the Qiv KFS focuser over HID. Enumerate with
// KFSGetNum, map positions to stable IDs with KFSGetID, open by ID, work, close.
#pragma once

#include "KFSExport.h"

typedef enum {
    KFS_SUCCESS = 0,
    KFS_INVALID_INDEX = 1,  // KFSGetID: no such enumeration position
    KFS_INVALID_ID = 2,     // ID above 127, a free slot, or a focuser that is not open
    KFS_INVALID_VALUE = 3,  // null pointer or value out of range
    KFS_REMOVED = 4,        // the focuser has gone (or did not open)
    KFS_MOVING = 5,         // busy: the focuser is not idle
    KFS_ERROR_STATE = 6,
    KFS_GENERAL_ERROR = 7,  // any other HID failure or a malformed reply
    KFS_CLOSED = 9          // the ID has no open focuser object
} KFS_RESULT;

typedef struct {
    int ID;
    char Name[64];  // "KFS"
    int MaxStep;    // 65000 while open, else 0
} KFS_PROPERTY;

typedef struct hid_device_ hid_device;

extern "C" {
KFS_EXPORT int KFSGetNum();
KFS_EXPORT KFS_RESULT KFSGetID(int index, int* ID);
KFS_EXPORT KFS_RESULT KFSOpen(int ID);
KFS_EXPORT KFS_RESULT KFSClose(int ID);
KFS_EXPORT int KFSGetProductIDs(int* pPIDs);  // writes one int
KFS_EXPORT KFS_RESULT KFSGetProperty(int ID, KFS_PROPERTY* info);
KFS_EXPORT KFS_RESULT KFSMove(int ID, int position);  // clamped to 0..65000
KFS_EXPORT KFS_RESULT KFSStop(int ID);
KFS_EXPORT KFS_RESULT KFSIsMoving(int ID, bool* moving, bool* bit2);  // bit2 may be null
KFS_EXPORT KFS_RESULT KFSGetPosition(int ID, int* position);
KFS_EXPORT KFS_RESULT KFSResetPostion(int ID, int position);
KFS_EXPORT KFS_RESULT KFSGetTemp(int ID, float* temperature);
KFS_EXPORT KFS_RESULT KFSSetBeep(int ID, bool on);
KFS_EXPORT KFS_RESULT KFSGetBeep(int ID, bool* on);
KFS_EXPORT KFS_RESULT KFSSetMaxStep(int ID, int maxStep);
KFS_EXPORT KFS_RESULT KFSGetMaxStep(int ID, int* maxStep);
KFS_EXPORT KFS_RESULT KFSSetBacklash(int ID, int backlash);
KFS_EXPORT KFS_RESULT KFSGetBacklash(int ID, int* backlash);
KFS_EXPORT KFS_RESULT KFSSetReverse(int ID, bool reverse);
KFS_EXPORT KFS_RESULT KFSGetReverse(int ID, bool* reverse);
KFS_EXPORT KFS_RESULT KFSGetFirmwareVersion(int ID, unsigned char* major, unsigned char* minor,
                                         unsigned char* build);
// Opens the n-th (from 0) device of vendor and product, listing them on standard output.
KFS_EXPORT hid_device* hid_open_index(unsigned short vendor, unsigned short product, int n);
}

// These keep C++ linkage.
KFS_EXPORT KFS_RESULT KFSSetSpeed(int ID, int speed);
KFS_EXPORT KFS_RESULT KFSGetSpeed(int ID, int* speed);
KFS_EXPORT KFS_RESULT KFSSetMaxForce(int ID, int force);
KFS_EXPORT KFS_RESULT KFSGetMaxForce(int ID, int* force);
// Raw exchange: up to 16 bytes sent as feature report 3; `reply` takes 17 bytes.
KFS_EXPORT KFS_RESULT KFSSendCMD(int ID, unsigned char* bytes, int length, bool readReply, unsigned char* reply);
KFS_EXPORT KFS_RESULT KFSSetRepeatTime(int ID, int count);
KFS_EXPORT KFS_RESULT KFSSetClearErr(int ID, bool on);
KFS_EXPORT const char* get_KFS_SDK_Ver();  // "0, 2, 0218"
