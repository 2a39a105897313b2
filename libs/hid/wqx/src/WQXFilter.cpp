// libWQXFilter's exported functions: each checks the ID, runs under its own per-slot lock and
// calls the filter-wheel object of that slot.
#include "WQXFilter.h"

#include <cstring>

#include "CWQX.h"
#include "HidSlotTable.h"
#include "S_MUTEX_UNIX.h"

// Recursive, so a thread that already holds one of these locks can take it again without
// deadlocking.
int InitCriSecWQX(S_MUTEX_UNIX* m) { return hidcommon::initRecursiveMutex(m); }
void DelCriSecWQX(S_MUTEX_UNIX* m) { hidcommon::deleteMutex(m); }

namespace {

// The compile-time description the shared slot table is built from: device class, path buffer
// size, per-slot lock count, the code for a closed slot, the product IDs to enumerate and how a
// lock is initialised.
struct WqxTraits {
    using Device = CWQX;
    static constexpr std::size_t kPathSize = wqx::kPathSize;
    static constexpr int kLockCount = hidcommon::kOpLockCount;
    static constexpr int kClosedCode = WQX_CLOSED;
    static constexpr std::array<unsigned short, 2> kProductIds = wqx::kProductIds;
    static int initLock(S_MUTEX_UNIX* m) { return InitCriSecWQX(m); }
    // A wheel whose position query finds it gone is closed by the enumeration.
    static bool stillPresent(CWQX& wheel) {
        int slot = 0;
        // Only the result code matters; any code other than WQX_REMOVED, other errors included,
        // keeps the wheel counted as present.
        return wheel.getPosition(&slot) != WQX_REMOVED;
    }
};

// Each exported operation's own lock within a slot's lock block.
enum Lock : int {
    kLockGetProperty,
    kLockGetPosition,
    kLockSetPosition,
    kLockSetDirection,
    kLockGetDirection,
    kLockCalibrate,
    kLockGetHWErrorCode,
    kLockSendCmd,
    kLockSetRepeatTime,
    kLockSetClearErr,
    // New operations go above this entry, so the check below still bounds them by the lock block
    // hidcommon reserves per slot.
    kLockCount
};
static_assert(kLockCount <= hidcommon::kOpLockCount);

hidcommon::SlotTable<WqxTraits>& table() {
    // Never destroyed: another thread may still be inside an operation when the process ends.
    static auto* t = new hidcommon::SlotTable<WqxTraits>;
    return *t;
}

template <class Op>
WQX_RESULT run(int id, Lock k, Op&& op) {
    // The lambdas return 0 on success or a WQX code as an int; the table's int result is cast back
    // to WQX_RESULT.
    return static_cast<WQX_RESULT>(table().run(id, k, std::forward<Op>(op)));
}

}  // namespace

extern "C" {

int WQXGetNum() { return table().getNum(); }
WQX_RESULT WQXGetID(int index, int* ID) { return static_cast<WQX_RESULT>(table().getId(index, ID)); }
WQX_RESULT WQXOpen(int ID) { return static_cast<WQX_RESULT>(table().open(ID)); }
WQX_RESULT WQXClose(int ID) { return static_cast<WQX_RESULT>(table().close(ID)); }

// Writes both IDs in kProductIds order, so pPIDs needs room for two; with null it only reports the
// count.
int WQXGetProductIDs(int* pPIDs) {
    if (pPIDs != nullptr) {
        for (std::size_t i = 0; i < wqx::kProductIds.size(); ++i) pPIDs[i] = wqx::kProductIds[i];
    }
    return static_cast<int>(wqx::kProductIds.size());
}

WQX_RESULT WQXGetProperty(int ID, WQX_PROPERTY* info) {
    if (!table().valid(ID)) return WQX_INVALID_ID;
    if (info == nullptr) return WQX_INVALID_VALUE;
    // ID and Name are filled before the slot runs, so they are set even when the slot-count query
    // fails; slotNum is zeroed so that such a failure leaves 0 in it.
    info->ID = ID;
    std::memset(info->Name, 0, sizeof info->Name);
    // Zeroing first and copying at most size - 1 bytes keeps Name terminated.
    std::strncpy(info->Name, wqx::kPropertyName, sizeof info->Name - 1);
    info->slotNum = 0;
    return run(ID, kLockGetProperty, [&](CWQX& d) { return d.getSlotNum(&info->slotNum); });
}

WQX_RESULT WQXGetPosition(int ID, int* slot) {
    return run(ID, kLockGetPosition, [&](CWQX& d) { return d.getPosition(slot); });
}
WQX_RESULT WQXSetPosition(int ID, int slot) {
    return run(ID, kLockSetPosition, [&](CWQX& d) { return d.setPosition(slot, true); });
}
WQX_RESULT WQXSetDirection(int ID, bool oneWay) {
    return run(ID, kLockSetDirection, [&](CWQX& d) {
        d.setOneWay(oneWay);
        return 0;
    });
}
WQX_RESULT WQXGetDirection(int ID, bool* oneWay) {
    return run(ID, kLockGetDirection, [&](CWQX& d) {
        if (oneWay == nullptr) return static_cast<int>(WQX_INVALID_VALUE);
        *oneWay = d.oneWay();
        return 0;
    });
}
WQX_RESULT WQXCalibrate(int ID) {
    return run(ID, kLockCalibrate, [&](CWQX& d) { return d.calibrate(); });
}
WQX_RESULT WQXGetHWErrorCode(int ID, int* code) {
    return run(ID, kLockGetHWErrorCode, [&](CWQX& d) {
        (void)d.getErrorCode(code);
        return 0;
    });
}
const char* WQXGetSDKVersion() { return wqx::kSdkVersion; }

}  // extern "C"

// Outside the extern "C" block, so this, the two below and get_WQX_SDK_Ver are exported under C++
// mangled names.
WQX_RESULT WQXSendCMD(int ID, unsigned char* bytes, int length, bool readReply, unsigned char* reply) {
    return run(ID, kLockSendCmd, [&](CWQX& d) { return d.sendCMD(bytes, length, readReply, reply); });
}
WQX_RESULT WQXSetRepeatTime(int ID, int count) {
    return run(ID, kLockSetRepeatTime, [&](CWQX& d) {
        // Number of re-sends after the wheel stops on the wrong slot; 0 sends the move only once.
        d.setRepeatLimit(count);
        return 0;
    });
}
WQX_RESULT WQXSetClearErr(int ID, bool on) {
    return run(ID, kLockSetClearErr, [&](CWQX& d) {
        d.setClearErr(on);
        return 0;
    });
}
const char* get_WQX_SDK_Ver() { return wqx::kSdkVersion; }
