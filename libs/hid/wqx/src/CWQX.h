// One open WQX filter wheel: moves to a slot, checks where the wheel came to rest and sends the
// move again when it missed, splits long moves of a one-way wheel, and reads the slot count in
// either of the two status layouts of its firmware generations.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <mutex>

#include "HidConstants.h"
#include "WQXConstants.h"

class CWQX {
public:
    CWQX() = default;
    ~CWQX();  // closes first
    CWQX(const CWQX&) = delete;
    CWQX& operator=(const CWQX&) = delete;

    bool open(const char* path);
    void close();
    bool isOpen() const { return open_; }
    const char* path() const { return path_.data(); }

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
    [[nodiscard]] int sendReport();
    int statusSlot(bool* checked);  // where the status says the wheel rests; checked: it matches

    hid_device* device_ = nullptr;
    std::recursive_mutex lock_;  // serialises every report exchange of this wheel
    std::array<unsigned char, hidcommon::kReportBufferSize> in_{};
    std::array<unsigned char, hidcommon::kReportBufferSize> out_{};
    std::array<char, wqx::kPathSize> path_{};
    bool open_ = false;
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
