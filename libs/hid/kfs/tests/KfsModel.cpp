// The KFS focuser model behind the hidapi fake.
#include "KfsModel.h"

#include <algorithm>
#include <cstring>

namespace {
// Reports carry 16-bit values with the high byte first, so bytes 0x30 0x39 read as 12345.
int be16(const unsigned char* b) { return (b[0] << 8) | b[1]; }
void putBe16(unsigned char* b, int v) {
    b[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
    b[1] = static_cast<unsigned char>(v & 0xFF);
}
}  // namespace

// Records every report, malformed ones included, before checking it. Only a 16-byte report with ID
// 3 and header 7E 5A is acted on; anything else returns -1. Byte 3 picks the command and byte 4
// the subcommand. A status or firmware query only arms pending_ for the next read.
int KfsModel::sendFeatureReport(const unsigned char* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mu_);
    Report r(data, data + length);
    sent_.push_back(r);
    if (length != 16 || r[0] != 3 || r[1] != 0x7E || r[2] != 0x5A) return -1;
    if (r[3] == 2 && r[4] == 3) {
        // Motion happens only here, so a move advances only as the library polls status. From 1000
        // to 65000 at 1000 steps per query takes 64 queries. Error state 6 never moves.
        if (s_.state != 0 && s_.state != 6 && s_.position != s_.target) {  // moving: walk towards the target
            int step = std::min(s_.stepsPerQuery, std::abs(s_.target - s_.position));
            s_.position += s_.target > s_.position ? step : -step;
            if (s_.position == s_.target) s_.state = 0;
        }
        pending_ = Reply::Status;
    } else if (r[3] == 2 && r[4] == 4) {
        pending_ = Reply::Firmware;
    } else if (r[3] == 1 && r[4] == 0x0F) {
        // The clear-error command only leaves state 6 and does nothing in any other state.
        if (s_.state == 6) s_.state = 0;
    } else if (r[3] == 3) {
        const int mode = r[4];
        s_.backlash = r[5];
        s_.speed = be16(&r[6]);
        // Bits 2 and 3 are kept from the device through any control report; every other bit comes
        // from byte 13.
        s_.flags = (s_.flags & 0x0C) | (r[13] & 0xF3);
        // Byte 10 is the action: 1 declares bytes 8-9 the current position, and 2 takes bytes
        // 14-15 as the maximum step.
        if (r[10] == 1) s_.position = be16(&r[8]);
        if (r[10] == 2) s_.maxStep = be16(&r[14]);
        // Mode 1 targets bytes 8-9 and goes idle at once if already there. Mode 0 stops in place
        // but leaves an error state standing. Other modes, such as store, change nothing more.
        if (mode == 1) {
            s_.target = be16(&r[8]);
            s_.state = s_.target == s_.position ? 0 : 1;
        } else if (mode == 0) {
            s_.target = s_.position;
            if (s_.state != 6) s_.state = 0;
        }
    }
    return static_cast<int>(length);
}

int KfsModel::getFeatureReport(unsigned char* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mu_);
    // Needs report ID 1 in the buffer, room for 17 bytes and an earlier query. pending_ is not
    // reset, so a second read answers the same kind again with the current state.
    if (data[0] != 1 || length < 17 || pending_ == Reply::None) return -1;
    std::memset(data, 0, 17);
    data[0] = 1;
    data[1] = 0x7E;
    data[2] = 0x5A;
    if (pending_ == Reply::Firmware) {
        data[3] = 2;
        std::copy(s_.firmware.begin(), s_.firmware.end(), data + 4);
    } else {
        // With echo off, byte 3 is 0, which lets a test make a status reply look wrong.
        data[3] = s_.echo ? 3 : 0;
        data[4] = static_cast<unsigned char>(s_.state);
        data[5] = static_cast<unsigned char>(s_.backlash);
        putBe16(data + 6, s_.speed);
        putBe16(data + 8, s_.position);
        // Byte 10 stays zero; the temperature sits in bytes 11-12.
        putBe16(data + 11, s_.temperatureValue);
        data[13] = static_cast<unsigned char>(s_.flags);
        putBe16(data + 14, s_.maxStep);
    }
    return 17;
}

KfsModel::State KfsModel::state() {
    std::lock_guard<std::mutex> lock(mu_);
    return s_;
}

void KfsModel::set(const State& s) {
    std::lock_guard<std::mutex> lock(mu_);
    s_ = s;
}

std::vector<Report> KfsModel::sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

// Copies the record under the lock through sent(), then filters the copy unlocked.
std::vector<Report> KfsModel::controlReports() {
    std::vector<Report> out;
    for (auto& r : sent()) {
        if (isControl(r)) out.push_back(r);
    }
    return out;
}

void KfsModel::clearSent() {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.clear();
}

// Only bytes 3 and 4 are checked, not the header.
bool KfsModel::isStatusQuery(const Report& r) { return r.size() >= 5 && r[3] == 2 && r[4] == 3; }
bool KfsModel::isControl(const Report& r) { return r.size() >= 5 && r[3] == 3; }

zanttest::fakehid::DeviceInfo kfsInfo(const std::string& path) {
    zanttest::fakehid::DeviceInfo info;
    info.path = path;
    info.vendorId = 0x03C3;
    info.productId = 0x1F10;
    info.product = L"KFS";
    return info;
}

std::shared_ptr<KfsModel> plugKfs(const std::string& path, KfsModel::State initial) {
    auto model = std::make_shared<KfsModel>(initial);
    zanttest::fakehid::addDevice(kfsInfo(path), model);
    return model;
}
