// libKFSFocuser's exported functions: each checks the ID, runs under its own per-slot lock and
// calls the focuser object of that slot.
#include "KFSFocuser.h"

#include <array>
#include <cstring>

#include "CKFS.h"
#include "HidSlotTable.h"
#include "S_MUTEX_UNIX.h"

// Sets up the recursive mutex that KfsTraits::initLock hands to the slot table for each lock.
int InitCriSecKFS(S_MUTEX_UNIX* m) { return hidcommon::initRecursiveMutex(m); }
void DelCriSecKFS(S_MUTEX_UNIX* m) { hidcommon::deleteMutex(m); }

namespace {

// Traits for the SlotTable template: the device type, path size, number of locks per slot, the
// code returned for a closed device, the product IDs to match and how to start a lock.
struct KfsTraits {
    using Device = CKFS;
    static constexpr std::size_t kPathSize = kfs::kPathSize;
    static constexpr int kLockCount = hidcommon::kOpLockCount;
    static constexpr int kClosedCode = KFS_CLOSED;
    static constexpr std::array<unsigned short, 1> kProductIds{kfs::kProductId};
    static int initLock(S_MUTEX_UNIX* m) { return InitCriSecKFS(m); }
    // This always answers true, so this check never treats an open focuser as unplugged.
    static bool stillPresent(CKFS&) { return true; }
};

// Each exported operation's own lock within a slot's lock block.
enum Lock : int {
    kLockGetProperty,
    kLockMove,
    kLockStop,
    kLockIsMoving,
    kLockGetPosition,
    kLockResetPosition,
    kLockGetTemp,
    kLockSetBeep,
    kLockGetBeep,
    kLockSetMaxStep,
    kLockGetMaxStep,
    kLockSetBacklash,
    kLockGetBacklash,
    kLockSetReverse,
    kLockGetReverse,
    kLockSetSpeed,
    kLockGetSpeed,
    kLockSetMaxForce,
    kLockGetMaxForce,
    kLockSendCmd,
    kLockSetRepeatTime,
    kLockSetClearErr,
    kLockGetFirmwareVersion,
    // Counts the entries above, 23 in all. Each exported operation below uses its own entry, so
    // two different operations on one slot take different locks.
    kLockCount
};
// Stops the build if the enum grows past the lock block that the slot table gives each slot.
static_assert(kLockCount <= hidcommon::kOpLockCount);

hidcommon::SlotTable<KfsTraits>& table() {
    // Never destroyed: another thread may still be inside an operation when the process ends.
    static auto* t = new hidcommon::SlotTable<KfsTraits>;
    return *t;
}

// Passes the callable's int result through the slot table and casts it to KFS_RESULT. Checking the
// ID and taking the lock are the table's job.
template <class Op>
KFS_RESULT run(int id, Lock k, Op&& op) {
    return static_cast<KFS_RESULT>(table().run(id, k, std::forward<Op>(op)));
}

}  // namespace

extern "C" {

int KFSGetNum() { return table().getNum(); }
KFS_RESULT KFSGetID(int index, int* ID) { return static_cast<KFS_RESULT>(table().getId(index, ID)); }
KFS_RESULT KFSOpen(int ID) { return static_cast<KFS_RESULT>(table().open(ID)); }
KFS_RESULT KFSClose(int ID) { return static_cast<KFS_RESULT>(table().close(ID)); }

int KFSGetProductIDs(int* pPIDs) {
    // With a null pointer this only reports the count. A non-null buffer needs room for one ID.
    if (pPIDs != nullptr) pPIDs[0] = kfs::kProductId;
    return 1;
}

// The ID is checked before the pointer, so a bad ID with a null info returns KFS_INVALID_ID.
KFS_RESULT KFSGetProperty(int ID, KFS_PROPERTY* info) {
    if (!table().valid(ID)) return KFS_INVALID_ID;
    if (info == nullptr) return KFS_INVALID_VALUE;
    info->ID = ID;
    // Zeroing first and copying at most size - 1 bytes keeps the name NUL-terminated, even if the
    // name were as long as the buffer.
    std::memset(info->Name, 0, sizeof info->Name);
    std::strncpy(info->Name, kfs::kPropertyName, sizeof info->Name - 1);
    // Set before run so that MaxStep is 0, not stale, when run does not reach the callable.
    info->MaxStep = 0;
    return run(ID, kLockGetProperty, [&](CKFS& d) {
        // An open focuser reports kfs::kMaxPosition (65000) and a closed one reports 0. The
        // callable itself always succeeds.
        info->MaxStep = d.isOpen() ? kfs::kMaxPosition : 0;
        return 0;
    });
}

KFS_RESULT KFSMove(int ID, int position) {
    return run(ID, kLockMove, [&](CKFS& d) { return d.SetStep(position); });
}
KFS_RESULT KFSStop(int ID) {
    return run(ID, kLockStop, [&](CKFS& d) { return d.stopMove(); });
}
KFS_RESULT KFSIsMoving(int ID, bool* moving, bool* bit2) {
    return run(ID, kLockIsMoving, [&](CKFS& d) { return d.isMoving(moving, bit2); });
}
KFS_RESULT KFSGetPosition(int ID, int* position) {
    return run(ID, kLockGetPosition, [&](CKFS& d) { return d.getStep(position); });
}
KFS_RESULT KFSResetPostion(int ID, int position) {
    return run(ID, kLockResetPosition, [&](CKFS& d) { return d.resetStep(position); });
}
KFS_RESULT KFSGetTemp(int ID, float* temperature) {
    return run(ID, kLockGetTemp, [&](CKFS& d) { return d.getTemp(temperature); });
}
KFS_RESULT KFSSetBeep(int ID, bool on) {
    return run(ID, kLockSetBeep, [&](CKFS& d) { return d.setBeep(on); });
}
KFS_RESULT KFSGetBeep(int ID, bool* on) {
    return run(ID, kLockGetBeep, [&](CKFS& d) { return d.getBeep(on); });
}
KFS_RESULT KFSSetMaxStep(int ID, int maxStep) {
    return run(ID, kLockSetMaxStep, [&](CKFS& d) { return d.setMaxStep(maxStep); });
}
KFS_RESULT KFSGetMaxStep(int ID, int* maxStep) {
    return run(ID, kLockGetMaxStep, [&](CKFS& d) { return d.getMaxStep(maxStep); });
}
KFS_RESULT KFSSetBacklash(int ID, int backlash) {
    return run(ID, kLockSetBacklash, [&](CKFS& d) { return d.setBacklah(backlash); });
}
KFS_RESULT KFSGetBacklash(int ID, int* backlash) {
    return run(ID, kLockGetBacklash, [&](CKFS& d) { return d.getBacklsh(backlash); });
}
KFS_RESULT KFSSetReverse(int ID, bool reverse) {
    return run(ID, kLockSetReverse, [&](CKFS& d) { return d.setReverse(reverse); });
}
KFS_RESULT KFSGetReverse(int ID, bool* reverse) {
    return run(ID, kLockGetReverse, [&](CKFS& d) { return d.getReverse(reverse); });
}
KFS_RESULT KFSGetFirmwareVersion(int ID, unsigned char* major, unsigned char* minor, unsigned char* build) {
    return run(ID, kLockGetFirmwareVersion, [&](CKFS& d) { return d.getFirmwareVersion(major, minor, build); });
}

}  // extern "C"

KFS_RESULT KFSSetSpeed(int ID, int speed) {
    return run(ID, kLockSetSpeed, [&](CKFS& d) { return d.SetSpeed(speed); });
}
KFS_RESULT KFSGetSpeed(int ID, int* speed) {
    return run(ID, kLockGetSpeed, [&](CKFS& d) { return d.getSpeed(speed); });
}
KFS_RESULT KFSSetMaxForce(int ID, int force) {
    return run(ID, kLockSetMaxForce, [&](CKFS& d) { return d.setMaxForce(force); });
}
KFS_RESULT KFSGetMaxForce(int ID, int* force) {
    return run(ID, kLockGetMaxForce, [&](CKFS& d) { return d.getMaxForce(force); });
}
KFS_RESULT KFSSendCMD(int ID, unsigned char* bytes, int length, bool readReply, unsigned char* reply) {
    return run(ID, kLockSendCmd, [&](CKFS& d) { return d.sendCMD(bytes, length, readReply, reply); });
}
KFS_RESULT KFSSetRepeatTime(int ID, int count) {
    // setRepeatTime has no result, so the callable returns 0. Any error comes only from the slot
    // table.
    return run(ID, kLockSetRepeatTime, [&](CKFS& d) {
        d.setRepeatTime(count);
        return 0;
    });
}
KFS_RESULT KFSSetClearErr(int ID, bool on) {
    return run(ID, kLockSetClearErr, [&](CKFS& d) {
        d.setClearErr(on);
        return 0;
    });
}
// Returns the fixed constant kfs::kSdkVersion and takes no ID or lock.
const char* get_KFS_SDK_Ver() { return kfs::kSdkVersion; }
