// One open WQX filter wheel: status decoding in both layouts, moves with the one-way split, and
// the position check that sends a missed move again up to the repeat limit.
#include "CWQX.h"

#include <cstring>

#include "HidReports.h"

using hidcommon::setHeader;

namespace {

constexpr int kResultInvalidId = hidcommon::kResultInvalidId;
constexpr int kResultInvalidValue = hidcommon::kResultInvalidValue;
// These codes match WQX_MOVING, WQX_ERROR_STATE and WQX_GENERAL_ERROR in the public enum.
constexpr int kResultBusy = 5;
constexpr int kResultErrorState = 6;
constexpr int kResultOther = 7;

// Second layout: two position counters a and b (from 1) over two slot groups.
int secondLayoutPosition(int a, int b, int firstCount) {
    // For example, with firstCount 5: a=1, b=3 gives 3+5-2=6; a=4, b=1 gives 3. When both counters
    // are 1, or neither is, the result is 0.
    if (a == 1 && b != 1) return b + firstCount - 2;
    if (a != 1 && b == 1) return a - 1;
    return 0;
}

}  // namespace

CWQX::~CWQX() { close(); }

int CWQX::handleReportErr(int result) { return hidcommon::reportResult(result, kResultOther); }

bool CWQX::open(const char* path) {
    return openPath(path, [this] {
        unsigned char query[5];
        setHeader(query, hidcommon::kGroupQuery, wqx::kQueryFirmware);
        unsigned char reply[hidcommon::kInReportLength] = {};
        (void)sendCMD(query, sizeof query, true, reply);
        target_ = wqx::kUnset;
        // The slot count goes back to unset, so setPosition refuses every slot until getSlotNum
        // reads it.
        slotCount_ = wqx::kUnset;
        lastPosition_ = wqx::kUnset;
        errorCode_ = 0;
        secondLayout_ = reply[4] > wqx::kSecondLayoutFirmware;
    });
}

void CWQX::close() {
    if (!open_) return;
    // The close takes the device lock, so it waits for any operation that holds it.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    closeHandle();
}

int CWQX::sendCMD(const unsigned char* bytes, int length, bool readReply, unsigned char* reply) {
    return rawCommand(bytes, length, readReply, reply, kResultOther);
}

int CWQX::calibrate() {
    unsigned char request[5];
    setHeader(request, hidcommon::kGroupAction, wqx::kActionCalibrate);
    return sendCMD(request, sizeof request, false, nullptr);
}

int CWQX::clearError() {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The status lands in in_, which getSlotNum, setPosition and getPosition read right after this
    // call returns.
    int result = queryInto(in_, wqx::kQueryStatus);
    if (result < 0) return handleReportErr(result);
    if (in_[4] == wqx::kStateError) {
        // In the error state, byte 5 is kept as the code for getErrorCode. If the switch is on, a
        // clear action is sent and its send result replaces the query's.
        errorCode_ = in_[5];
        if (clearErrorSwitch_) {
            out_.fill(0);
            setHeader(out_.data(), hidcommon::kGroupAction, wqx::kActionClearError);
            result = sendReport();
        }
    } else {
        errorCode_ = 0;
    }
    return handleReportErr(result);
}

int CWQX::getSlotNum(int* count) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = clearError();
    if (result != 0) return result;
    if (in_[4] == wqx::kStateNone) return kResultBusy;
    // In the second layout the count spans both groups; for example, bytes 9 and 13 of 5 and 4
    // give 5+4-1=8.
    slotCount_ = secondLayout_ ? in_[9] + in_[13] - 1 : in_[9];
    if (count != nullptr) *count = slotCount_;
    return 0;
}

int CWQX::setPosition(int slot, bool splitAllowed) {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Refused until the slot count is known (it is -99 then, so every slot is out of range).
    if (slot < 0 || slot >= slotCount_) return kResultInvalidValue;
    const int result = clearError();
    if (result != 0) return result;
    // With the switch on, clearError has already sent the clear, but this move is refused anyway.
    if (in_[4] == wqx::kStateError && clearErrorSwitch_) return kResultErrorState;
    if (in_[4] != wqx::kStateIdle) return kResultBusy;

    int slotSent = slot;
    if (splitAllowed) {
        // Retries from getPosition pass false, so they neither recompute a split nor reset the
        // retry count.
        if (slotCount_ <= 0) return kResultOther;
        if (slotCount_ > wqx::kSplitSlotCount && oneWay_ && !secondLayout_) {
            // A one-way wheel goes the long way round only in two legs; the position check
            // sends the second.
            if (lastPosition_ < 0) return kResultOther;
            // For example, with 8 slots, last position 5 and target 1: distance -4+8=4; if 4
            // exceeds kSplitDistance, the first leg goes to 1-2=-1, which wraps to 7.
            int distance = slot - lastPosition_;
            if (distance < 0) distance += slotCount_;
            if (distance > wqx::kSplitDistance) {
                slotSent = slot - distance / 2;
                if (slotSent < 0) slotSent += slotCount_;
            }
        }
        retryCount_ = 0;
    }
    // The final slot is stored, not the first leg. The position check then sees the leg's rest as
    // a miss and sends the target again with splitting off.
    target_ = slot;

    out_.fill(0);
    // The low bit of the action selects one-way turning.
    setHeader(out_.data(), hidcommon::kGroupAction, static_cast<unsigned char>(wqx::kActionMove | (oneWay_ ? 1 : 0)));
    // The wheel numbers its slots from 1.
    out_[5] = static_cast<unsigned char>(slotSent + 1);
    const int sent = sendReport();
    if (sent >= 0) hidcommon::reportPause();
    return handleReportErr(sent);
}

int CWQX::statusSlot(bool* checked) {
    if (!secondLayout_) {
        const int slot = in_[8] - 1;
        *checked = in_[6] == in_[7] && in_[7] == in_[8] && (target_ == wqx::kUnset || target_ == slot);
        return slot;
    }
    const int slot = secondLayoutPosition(in_[8], in_[12], in_[9]);
    *checked = in_[6] == in_[7] && in_[7] == in_[8] && in_[10] == in_[11] && in_[11] == in_[12] &&
               (target_ == wqx::kUnset || target_ == slot);
    return slot;
}

int CWQX::getPosition(int* slot) {
    if (slot == nullptr) return kResultInvalidValue;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = clearError();
    if (result != 0) return result;
    const int state = in_[4];
    int found = -1;
    // Only an idle wheel is examined; a turning wheel yields -1 with success, and the error state
    // yields -1 with code 6.
    if (state == wqx::kStateIdle) {
        bool checked = false;
        const int rest = statusSlot(&checked);
        if (checked) {
            found = rest;
            retryCount_ = 0;
        } else if (retryCount_ >= repeatLimit_) {
            retryCount_ = 0;
            *slot = secondLayout_ ? in_[7] : in_[7] - 1;
            return kResultErrorState;
        } else {
            // The retry leaves found at -1 and returns success, so the caller keeps polling.
            ++retryCount_;
            (void)setPosition(target_, false);  // the missed move again; the caller polls on
        }
    }
    *slot = found;
    if (found < 0) return state == wqx::kStateError ? kResultErrorState : 0;
    // Only a checked rest updates this value, which is the starting point the next split measures
    // from.
    lastPosition_ = found;
    return 0;
}

int CWQX::getErrorCode(int* code) {
    if (code == nullptr) return kResultInvalidValue;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *code = errorCode_;
    return 0;
}

void CWQX::setOneWay(bool on) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    oneWay_ = on;
}

bool CWQX::oneWay() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return oneWay_;
}

void CWQX::setRepeatLimit(int limit) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    repeatLimit_ = limit;
}

void CWQX::setClearErr(bool on) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    clearErrorSwitch_ = on;
}
