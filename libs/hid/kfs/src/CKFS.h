// One open KFS focuser: its HID feature-report protocol (status, control, firmware, clear error),
// the temperature conversion, and the restore and save of its settings across power cycles.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <mutex>
#include <string>

#include "HidConstants.h"
#include "HidReportDevice.h"
#include "KFSConstants.h"

// The base class template is given std::recursive_mutex, which lets a thread that already holds
// the lock take it again, and kfs::kPathSize (256) as its path size.
class CKFS : public hidcommon::ReportDevice<std::recursive_mutex, kfs::kPathSize> {
public:
    CKFS() = default;
    ~CKFS();  // closes first

    bool open(const char* path);
    void close();

    // Every operation returns a result code, 2 while the device is not open.
    [[nodiscard]] int sendCMD(const unsigned char* bytes, int length, bool readReply, unsigned char* reply);
    [[nodiscard]] int clearError();
    [[nodiscard]] int getParams();
    [[nodiscard]] int sendControl(int action);

    [[nodiscard]] int SetStep(int target);
    [[nodiscard]] int resetStep(int position);
    [[nodiscard]] int setMaxStep(int maxStep);
    [[nodiscard]] int SetSpeed(int speed);
    [[nodiscard]] int setBacklah(int backlash);
    [[nodiscard]] int setBeep(bool on);
    [[nodiscard]] int setReverse(bool reverse);
    [[nodiscard]] int setMaxForce(int force);
    [[nodiscard]] int saveFWConf();
    [[nodiscard]] int stopMove();

    [[nodiscard]] int getStep(int* position);
    [[nodiscard]] int getSpeed(int* speed);
    [[nodiscard]] int getBacklsh(int* backlash);
    [[nodiscard]] int getMaxStep(int* maxStep);
    [[nodiscard]] int getMaxForce(int* force);
    [[nodiscard]] int getBeep(bool* on);
    [[nodiscard]] int getReverse(bool* reverse);
    [[nodiscard]] int isMoving(bool* moving, bool* bit2);
    [[nodiscard]] int isHandControl(bool* out);
    [[nodiscard]] int getTemp(float* out);
    [[nodiscard]] int getFirmwareVersion(unsigned char* major, unsigned char* minor, unsigned char* build);

    float CalculTempuature(int value);
    // Static, so it can be called without a device object.
    static int handleReportErr(int result);

    // These two return nothing, so the exported KFSSetRepeatTime and KFSSetClearErr always pass 0
    // back through the slot table.
    void setRepeatTime(int count);
    void setClearErr(bool on);

    void LoadSetting();
    void SaveSetting();
    void InitSubKey();

private:
    template <class Apply>
    int setter(int mode, int action, Apply apply);
    template <class Read>
    int getter(Read read);
    [[nodiscard]] int sendFirmwareQuery(unsigned char* reply);
    float tableTemperature(float r);

    // Fixed buffer of hidcommon::kReportBufferSize bytes, value-initialised to zeros.
    std::array<unsigned char, hidcommon::kReportBufferSize> in_{};

    // Starts at kfs::kModeStop, the stop value that the constants give for byte 4 of the control
    // report.
    int mode_ = kfs::kModeStop;
    int backlash_ = 0;
    // Starts at kfs::kDefaultSpeed (3000) until a speed is set.
    int speed_ = kfs::kDefaultSpeed;
    int position_ = 0;
    int maxStep_ = 0;
    int temperatureValue_ = 0;
    bool beep_ = false;
    bool reverse_ = false;
    bool flagBit2_ = false;
    // Starts at kfs::kDefaultRepeat (3).
    int repeatCount_ = kfs::kDefaultRepeat;
    bool clearErrorSwitch_ = false;
    bool handControl_ = false;
    bool thermistorFirmware_ = true;
    int maxForce_ = 0;  // 4 bits
    std::string subKey_;
    // Starts at 0.0f, not at kfs::kNoTemperature (-273).
    float lastTemperature_ = 0.0f;
    // These two start at the bounds the thermistor table uses: kfs::kTableHighest (250) and
    // kfs::kTableLowest (-20), the first row of that table.
    int tableHighest_ = kfs::kTableHighest;
    int tableLowest_ = kfs::kTableLowest;
};
