// One open WQX filter wheel: moves to a slot, checks where the wheel came to rest and sends the
// move again when it missed, splits long moves of a one-way wheel, and reads the slot count in
// either of the two status layouts of its firmware generations.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <mutex>

#include "HidConstants.h"
#include "HidReportDevice.h"
#include "WQXConstants.h"

class CWQX : public hidcommon::ReportDevice<std::recursive_mutex, wqx::kPathSize> {
public:
    CWQX() = default;
    ~CWQX();  // closes first

    bool open(const char* path);
    void close();

    // Every operation returns a result code, 2 while the device is not open.
    [[nodiscard]] int sendCMD(const unsigned char* bytes, int length, bool readReply, unsigned char* reply);
    [[nodiscard]] int clearError();
    [[nodiscard]] int getSlotNum(int* count);
    [[nodiscard]] int getPosition(int* slot);
    [[nodiscard]] int setPosition(int slot, bool splitAllowed);
    [[nodiscard]] int getErrorCode(int* code);
    [[nodiscard]] int calibrate();
    static int handleReportErr(int result);

    void setOneWay(bool on);
    bool oneWay();
    void setRepeatLimit(int limit);
    void setClearErr(bool on);

private:
    int statusSlot(bool* checked);  // where the status says the wheel rests; checked: it matches

    std::array<unsigned char, hidcommon::kReportBufferSize> in_{};
    bool oneWay_ = false;
    int slotCount_ = wqx::kUnset;
    int retryCount_ = 0;
    int repeatLimit_ = wqx::kDefaultRepeatLimit;
    bool secondLayout_ = false;
    bool clearErrorSwitch_ = true;
    int target_ = wqx::kUnset;
    int errorCode_ = 0;
    int lastPosition_ = wqx::kUnset;
};
