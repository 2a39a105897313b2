// libTRELKOConv's exported functions over its slot table. A pulse and a Close of the same slot
// share one lock, so Close waits for a pulse in progress.
#include "TRELKOConv.h"

#include "CTRELKO.h"
#include "HidSlotTable.h"
#include "S_MUTEX_UNIX.h"

namespace {

struct TrelkoTraits {
    using Device = CTRELKO;
    static constexpr std::size_t kPathSize = trelko::kPathSize;
    static constexpr int kLockCount = 1;
    static constexpr int kClosedCode = TRELKO_CLOSED;
    static constexpr std::array<unsigned short, 1> kProductIds{trelko::kProductId};
    static int initLock(S_MUTEX_UNIX* m) { return hidcommon::initRecursiveMutex(m); }
    static bool stillPresent(CTRELKO&) { return true; }
};

constexpr int kLockPulse = 0;

hidcommon::SlotTable<TrelkoTraits>& table() {
    // Never destroyed: another thread may still be inside a pulse when the process ends.
    static auto* t = new hidcommon::SlotTable<TrelkoTraits>;
    return *t;
}

}  // namespace

extern "C" {

int TRELKOGetNum() { return table().getNum(); }
TRELKO_RESULT TRELKOGetID(int index, int* ID) { return static_cast<TRELKO_RESULT>(table().getId(index, ID)); }
TRELKO_RESULT TRELKOOpen(int ID) { return static_cast<TRELKO_RESULT>(table().open(ID)); }

TRELKO_RESULT TRELKOClose(int ID) {
    return static_cast<TRELKO_RESULT>(table().close(ID, true));
}

int TRELKOGetProductIDs(int* pPIDs) {
    if (pPIDs != nullptr) pPIDs[0] = trelko::kProductId;
    return 1;
}

TRELKO_RESULT TRELKOPulseGuide(int ID, int direction, int on) {
    return static_cast<TRELKO_RESULT>(table().run(ID, kLockPulse, [&](CTRELKO& d) {
        return d.isOpen() ? d.setPulse(direction, on) : static_cast<int>(TRELKO_CLOSED);
    }));
}

TRELKO_RESULT TRELKOIsOpened(int ID) {
    return static_cast<TRELKO_RESULT>(table().run(ID, kLockPulse, [](CTRELKO& d) {
        return d.isOpen() ? 0 : static_cast<int>(TRELKO_CLOSED);
    }));
}

}  // extern "C"

const char* get_TRELKO_SDK_Ver() { return trelko::kSdkVersion; }
