// One open KFS focuser: status and control feature reports, firmware-dependent temperature, and
// the settings that carry its position across a power cycle.
#include "CKFS.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "HidReports.h"
#include "KFSDbgPrint.h"
#include "KFSSettingsStore.h"
#include "ThermistorTable.h"

using hidcommon::getBe16;
using hidcommon::putBe16;
using hidcommon::setHeader;

namespace {

constexpr int kResultInvalidId = hidcommon::kResultInvalidId;
constexpr int kResultInvalidValue = hidcommon::kResultInvalidValue;
constexpr int kResultBusy = 5;
constexpr int kResultOther = 7;

std::uint32_t le32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void putLe32(unsigned char* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

CKFS::~CKFS() { close(); }

int CKFS::handleReportErr(int result) { return hidcommon::reportResult(result, kResultOther); }

// Opens the handle and, under the object lock, runs the first exchanges: a status read, a position
// restore when the focuser reports the unset position, and a firmware query that picks how the
// temperature word is read.
bool CKFS::open(const char* path) {
    return openPath(path, [this] {
        (void)getParams();
        // If getParams fails here, position_ keeps whatever value it held before, so the restore
        // branch depends on that earlier value.
        if (position_ == kfs::kUnsetPosition) {
            // The focuser lost its position at power-up: give it back the one saved at the last close.
            LoadSetting();
            // The declare-position report carries mode stop with the loaded position, backlash and
            // max step, so the focuser takes the saved position without moving.
            mode_ = kfs::kModeStop;
            (void)sendControl(kfs::kActionDeclarePosition);
        }
        // Thermistor reading is assumed unless the query succeeds with a version above 3.0.0. For
        // example, 3.0.0 keeps it, while 3.1.0 or 4.0.0 clears it; a failed query keeps it too.
        thermistorFirmware_ = true;
        unsigned char reply[hidcommon::kInReportLength];
        if (sendFirmwareQuery(reply) == 0 && (reply[4] > 3 || reply[5] != 0 || reply[6] != 0)) {
            thermistorFirmware_ = false;
        }
    });
}

// The status is refreshed first, so both the firmware store and the saved file use current values.
// The store runs only when the focuser is idle, and SaveSetting runs after the handle is gone
// because it needs only the cached fields.
void CKFS::close() {
    if (!open_) return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (getParams() == 0 && mode_ == kfs::kStateIdle) (void)saveFWConf();
    closeHandle();
    SaveSetting();
}

// Returns 0, 4 when the device is gone, or 7 for any other send failure; a failed reply read does
// not change the result.
int CKFS::sendCMD(const unsigned char* bytes, int length, bool readReply, unsigned char* reply) {
    return rawCommand(bytes, length, readReply, reply, kResultOther);
}

// Only the five header bytes overwrite out_, so bytes 5-15 go out with whatever the last report
// left there. On success the reply holds major, minor and build in bytes 4-6.
int CKFS::sendFirmwareQuery(unsigned char* reply) {
    unsigned char query[5];
    setHeader(query, hidcommon::kGroupQuery, kfs::kQueryFirmware);
    return sendCMD(query, sizeof query, true, reply);
}

// Leaves the status reply in in_ for getParams to parse, even after a clear-error report is sent
// in its place, so the parsed mode is still the error state.
int CKFS::clearError() {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = queryInto(in_, kfs::kQueryStatus);
    if (result < 0) return handleReportErr(result);
    // A reply that does not echo both magic bytes and the status marker is rejected rather than
    // parsed.
    if (in_[1] != hidcommon::kMagic1 || in_[2] != hidcommon::kMagic2 || in_[3] != kfs::kStatusEcho) {
        KFSDbgPrint(__func__, "bad status reply\n");
        return kResultOther;
    }
    if (clearErrorSwitch_ && in_[4] == kfs::kStateError) {
        out_.fill(0);
        setHeader(out_.data(), hidcommon::kGroupAction, kfs::kActionClearError);
        return handleReportErr(sendReport());
    }
    return 0;
}

// Status layout: byte 4 mode, 5 backlash, 6-7 speed, 8-9 position, 11-12 temperature word (all
// big-endian), 13 flags, 14-15 max step. For example, flags 0x35 decode as beep on, reverse off,
// bit 2 set, hand control off and max force 3.
int CKFS::getParams() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = clearError();
    if (result != 0) return result;
    mode_ = in_[4];
    backlash_ = in_[5];
    speed_ = getBe16(in_.data(), 6);
    position_ = getBe16(in_.data(), 8);
    temperatureValue_ = getBe16(in_.data(), 11);
    const unsigned char flags = in_[13];
    beep_ = (flags & 0x01) != 0;
    reverse_ = (flags & 0x02) != 0;
    flagBit2_ = (flags & 0x04) != 0;
    handControl_ = (flags & 0x08) != 0;
    maxForce_ = flags >> 4;
    maxStep_ = getBe16(in_.data(), 14);
    return 0;
}

// Mirrors the status layout, with the mode as the command byte and the action in byte 10. Flag
// bits 2 and 3 are never sent. The pause after a successful send lets the focuser accept the next
// report.
int CKFS::sendControl(int action) {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    out_.fill(0);
    setHeader(out_.data(), hidcommon::kGroupSet, static_cast<unsigned char>(mode_));
    out_[5] = static_cast<unsigned char>(backlash_ & 0xFF);
    putBe16(out_.data(), 6, speed_);
    putBe16(out_.data(), 8, position_);
    out_[10] = static_cast<unsigned char>(action);
    out_[13] = static_cast<unsigned char>((beep_ ? 0x01 : 0) | (reverse_ ? 0x02 : 0) | ((maxForce_ & 0x0F) << 4));
    putBe16(out_.data(), 14, maxStep_);
    const int sent = sendReport();
    if (sent >= 0) hidcommon::reportPause();
    return handleReportErr(sent);
}

// A setter: status query, refused while the focuser is not idle, then one control report, all
// under the object lock so no other exchange comes between.
template <class Apply>
int CKFS::setter(int mode, int action, Apply apply) {
    // Fields are changed only after getParams, so every field the caller did not set goes back to
    // the device with its current value. A failed read or a busy focuser leaves the cached fields
    // untouched.
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = getParams();
    if (result != 0) return result;
    if (mode_ != kfs::kStateIdle) return kResultBusy;
    apply();
    mode_ = mode;
    return sendControl(action);
}

int CKFS::SetStep(int target) {
    // The target is clamped before sending: -5 becomes 0 and anything above kMaxPosition becomes
    // kMaxPosition.
    return setter(kfs::kModeMove, kfs::kActionNone, [&] { position_ = std::clamp(target, 0, kfs::kMaxPosition); });
}
int CKFS::resetStep(int position) {
    return setter(kfs::kModeStop, kfs::kActionDeclarePosition, [&] { position_ = position; });
}
int CKFS::setMaxStep(int maxStep) {
    return setter(kfs::kModeStop, kfs::kActionTakeMaxStep, [&] { maxStep_ = maxStep; });
}
int CKFS::SetSpeed(int speed) {
    return setter(kfs::kModeStop, kfs::kActionNone, [&] { speed_ = speed; });
}
int CKFS::setBacklah(int backlash) {
    return setter(kfs::kModeStop, kfs::kActionNone, [&] { backlash_ = backlash; });
}
int CKFS::setBeep(bool on) {
    return setter(kfs::kModeStop, kfs::kActionNone, [&] { beep_ = on; });
}
int CKFS::setReverse(bool reverse) {
    return setter(kfs::kModeStop, kfs::kActionNone, [&] { reverse_ = reverse; });
}
int CKFS::setMaxForce(int force) {
    // Only the low four bits fit the flags byte: 18 is stored as 2.
    return setter(kfs::kModeStop, kfs::kActionNone, [&] { maxForce_ = force & 0x0F; });
}

// Two control reports, each followed by a pause: a store, then a return to stop. Only the second
// result is reported.
int CKFS::saveFWConf() {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    mode_ = kfs::kModeStore;
    (void)sendControl(kfs::kActionNone);
    mode_ = kfs::kModeStop;
    return sendControl(kfs::kActionNone);
}

// Unlike a setter, it is not refused while moving. Refreshing first makes the stop report carry
// the focuser's current position rather than an old target.
int CKFS::stopMove() {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = getParams();
    if (result != 0) return result;
    mode_ = kfs::kModeStop;
    return sendControl(kfs::kActionNone);
}

template <class Read>
int CKFS::getter(Read read) {
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = getParams();
    if (result != 0) return result;
    read();
    return 0;
}

int CKFS::getStep(int* position) {
    if (position == nullptr) return kResultInvalidValue;
    return getter([&] { *position = position_; });
}
int CKFS::getSpeed(int* speed) {
    if (speed == nullptr) return kResultInvalidValue;
    return getter([&] { *speed = speed_; });
}
int CKFS::getBacklsh(int* backlash) {
    if (backlash == nullptr) return kResultInvalidValue;
    return getter([&] { *backlash = backlash_; });
}
int CKFS::getMaxStep(int* maxStep) {
    if (maxStep == nullptr) return kResultInvalidValue;
    return getter([&] { *maxStep = maxStep_; });
}
int CKFS::getMaxForce(int* force) {
    if (force == nullptr) return kResultInvalidValue;
    return getter([&] { *force = maxForce_; });
}
int CKFS::getBeep(bool* on) {
    if (on == nullptr) return kResultInvalidValue;
    return getter([&] { *on = beep_; });
}
int CKFS::getReverse(bool* reverse) {
    if (reverse == nullptr) return kResultInvalidValue;
    return getter([&] { *reverse = reverse_; });
}
// Reports moving for any nonzero mode, and also for flag bit 2 while the mode is zero.
int CKFS::isMoving(bool* moving, bool* bit2) {
    if (moving == nullptr) return kResultInvalidValue;
    return getter([&] {
        *moving = mode_ > 0 || flagBit2_;
        if (bit2 != nullptr) *bit2 = flagBit2_;
    });
}
// Thermistor firmware has no hand-control flag to read, so a temperature word from 1 to 341 is
// taken as hand control instead.
int CKFS::isHandControl(bool* out) {
    if (out == nullptr) return kResultInvalidValue;
    return getter([&] {
        *out = thermistorFirmware_ ? (temperatureValue_ >= 1 && temperatureValue_ <= 341) : handControl_;
    });
}

int CKFS::getTemp(float* out) {
    if (out == nullptr) return kResultInvalidValue;
    if (!open_) return kResultInvalidId;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int result = getParams();
    if (result != 0) return result;
    const int value = temperatureValue_;
    if (!thermistorFirmware_) {
        // The linear firmware sends hundredths of a kelvin: 32315 gives 323.15 - 300 = 23.15.
        const float t = static_cast<float>(value) / 100.0f - 300.0f;
        if (t > kfs::kLowestLinearTemperature) {
            *out = t;
            return 0;
        }
        *out = kfs::kNoTemperature;
        return kResultOther;
    }
    // Words outside the thermistor range give kNoTemperature and result 7 rather than a table
    // lookup.
    if (value < kfs::kThermistorMin || value > kfs::kThermistorMax) {
        *out = kfs::kNoTemperature;
        return kResultOther;
    }
    *out = CalculTempuature(value);
    return 0;
}

float CKFS::CalculTempuature(int value) {
    // At 1024 the divider below would be zero or negative, so the last good reading is repeated.
    if (value >= 1024) return lastTemperature_;  // no finite resistance
    // Divider ratio to resistance, for example 512 * 10 / (1024 - 512) = 10.
    const float r = static_cast<float>(value * 10.0 / (1024 - value));
    return tableTemperature(r);
}

// Interpolates linearly between the first neighbouring rows whose kOhm values bracket r, in either
// order, so a falling table also works.
float CKFS::tableTemperature(float r) {
    const auto& table = kfs::thermistorTable();
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& prev = table[i - 1];
        const auto& row = table[i];
        if (std::min(prev.kOhm, row.kOhm) <= r && r <= std::max(prev.kOhm, row.kOhm)) {
            const float t = static_cast<float>(prev.celsius) +
                            (r - prev.kOhm) * static_cast<float>(row.celsius - prev.celsius) / (row.kOhm - prev.kOhm);
            // An interpolated value outside tableLowest_..tableHighest_ is not stored, so the
            // previous reading is returned instead; the same happens when no row brackets r.
            if (t >= static_cast<float>(tableLowest_) && t <= static_cast<float>(tableHighest_)) lastTemperature_ = t;
            return lastTemperature_;
        }
    }
    return lastTemperature_;
}

int CKFS::getFirmwareVersion(unsigned char* major, unsigned char* minor, unsigned char* build) {
    if (major == nullptr || minor == nullptr || build == nullptr) return kResultInvalidValue;
    if (!open_) return kResultInvalidId;
    unsigned char reply[hidcommon::kInReportLength];
    const int result = sendFirmwareQuery(reply);
    // Any failure is returned before the outputs are written, so they keep their old contents.
    if (result != 0) return result;
    *major = reply[4];
    *minor = reply[5];
    *build = reply[6];
    return 0;
}

void CKFS::setRepeatTime(int count) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    repeatCount_ = count;
}

// Read by clearError on each status query; while it is off, an error state is reported as is and
// never cleared.
void CKFS::setClearErr(bool on) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    clearErrorSwitch_ = on;
}

void CKFS::InitSubKey() {
    // The key name is built once and reused by every later save and load.
    if (!subKey_.empty()) return;
    char key[64];
    std::snprintf(key, sizeof key, kfs::kSubKeyFormat, kfs::kSubKeyName);
    subKey_ = key;
}

void CKFS::SaveSetting() {
    InitSubKey();
    xmlHandle handle;
    // The key is opened, or created when missing; if both fail, nothing is saved.
    if (!XMLOpenKey(kfs::kConfigFile, subKey_.c_str(), handle) &&
        !XMLCreateKey(kfs::kConfigFile, subKey_.c_str(), handle, nullptr)) {
        return;
    }
    unsigned char bytes[4];
    // Stored as four little-endian bytes, the order le32 reads back, so a negative value
    // round-trips through the unsigned cast.
    putLe32(bytes, static_cast<std::uint32_t>(position_));
    XMLSetValueEx(handle, "Position", nullptr, kfs::kRegDword, bytes, 4);
    putLe32(bytes, static_cast<std::uint32_t>(backlash_));
    XMLSetValueEx(handle, "Backlash", nullptr, kfs::kRegDword, bytes, 4);
    const unsigned char beep = beep_ ? 1 : 0;
    XMLSetValueEx(handle, "Beep", nullptr, kfs::kRegBinary, &beep, 1);
    putLe32(bytes, static_cast<std::uint32_t>(maxStep_));
    XMLSetValueEx(handle, "MaxStep", nullptr, kfs::kRegDword, bytes, 4);
    XMLCloseKey(handle);
}

void CKFS::LoadSetting() {
    InitSubKey();
    xmlHandle handle;
    // A missing key leaves every field as read from the focuser.
    if (!XMLOpenKey(kfs::kConfigFile, subKey_.c_str(), handle)) return;
    // A value is taken only when it is whole: exactly the field's bytes; all ones means unset.
    auto read32 = [&](const char* name, int& field) {
        unsigned char bytes[4];
        int length = 4;
        int type = 0;
        if (!XMLQueryValueEx(handle, name, nullptr, &type, bytes, &length) || length != 4) return;
        const std::uint32_t value = le32(bytes);
        if (value == 0xFFFFFFFFu) return;
        field = static_cast<int>(value);
    };
    read32("Position", position_);
    read32("Backlash", backlash_);
    read32("MaxStep", maxStep_);
    unsigned char beep = 0;
    int length = 1;
    int type = 0;
    // Beep is taken only from exactly one byte; any nonzero byte means on.
    if (XMLQueryValueEx(handle, "Beep", nullptr, &type, &beep, &length) && length == 1) beep_ = beep != 0;
    XMLCloseKey(handle);
}
