// The WQX filter-wheel model behind the hidapi fake.
#include "WqxModel.h"

#include <cstring>

// Each report is recorded before it is checked, so malformed ones show in sent() too; only a
// 16-byte report 3 with header 7E 5A is accepted, anything else returns -1.
int WqxModel::sendFeatureReport(const unsigned char* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mu_);
    Report r(data, data + length);
    sent_.push_back(r);
    if (length != 16 || r[0] != 3 || r[1] != 0x7E || r[2] != 0x5A) return -1;
    // Any accepted report cancels a pending firmware reply, so only a read right after the
    // firmware query gets it.
    firmwareNext_ = false;
    if (r[3] == 2 && r[4] == 1) {  // status query: the wheel turns on by one poll
        // busyLeft_ counts status polls still to show turning: with busyPolls 1 a move sets state
        // 2, and the first poll lands the wheel and sets it idle.
        if (busyLeft_ > 0 && --busyLeft_ == 0) {
            s_.position = s_.wrongSlot >= 0 ? s_.wrongSlot : moveTo_;
            s_.state = 1;
        }
    } else if (r[3] == 2 && r[4] == 4) {
        firmwareNext_ = true;
    } else if (isClearError(r)) {
        if (s_.state == 6 && s_.clearable) s_.state = 1;
    } else if (isMove(r)) {
        // Byte 5 is one-based: 4 moves to slot 3.
        moveTo_ = r[5] - 1;
        busyLeft_ = s_.busyPolls;
        if (busyLeft_ > 0) {
            s_.state = 2;
        } else {
            // With busyPolls 0 the wheel lands at once and its state is left as it was.
            s_.position = s_.wrongSlot >= 0 ? s_.wrongSlot : moveTo_;
        }
    }
    return static_cast<int>(length);
}

int WqxModel::getFeatureReport(unsigned char* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns -1 unless data[0] holds report ID 1 and 17 bytes fit.
    if (data[0] != 1 || length < 17) return -1;
    std::memset(data, 0, 17);
    data[0] = 1;
    data[1] = 0x7E;
    data[2] = 0x5A;
    if (firmwareNext_) {
        // 16 is above the second-layout threshold of 15; 2 is below it.
        data[4] = s_.secondLayout ? 16 : 2;
        return 17;
    }
    data[3] = 1;
    data[4] = static_cast<unsigned char>(s_.state);
    data[5] = static_cast<unsigned char>(s_.state == 6 ? s_.errorCode : 0);
    if (!s_.secondLayout) {
        data[6] = data[7] = data[8] = static_cast<unsigned char>(s_.position + 1);
        data[9] = static_cast<unsigned char>(s_.slots);
    } else {
        // Position p over the counters: 0 is a = b = 1; up to firstGroup - 1 on a; beyond on b.
        int a = 1, b = 1;
        // Example with firstGroup 5: position 3 gives a = 4, b = 1; position 6 gives a = 1, b = 3;
        // byte 13 for 8 slots is 4.
        if (s_.position >= 1 && s_.position <= s_.firstGroup - 1) a = s_.position + 1;
        if (s_.position >= s_.firstGroup) b = s_.position - s_.firstGroup + 2;
        data[6] = data[7] = data[8] = static_cast<unsigned char>(a);
        data[10] = data[11] = data[12] = static_cast<unsigned char>(b);
        data[9] = static_cast<unsigned char>(s_.firstGroup);
        data[13] = static_cast<unsigned char>(s_.slots - s_.firstGroup + 1);
    }
    // Applied after either layout, so a test can make the three position copies disagree.
    if (s_.rawBytes678) std::memcpy(data + 6, s_.rawBytes678->data(), 3);
    return 17;
}

WqxState WqxModel::state() {
    std::lock_guard<std::mutex> lock(mu_);
    return s_;
}

std::vector<Report> WqxModel::sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

std::vector<Report> WqxModel::moves() {
    // sent() copies under the lock; the filtering runs on that copy.
    std::vector<Report> out;
    for (auto& r : sent()) {
        if (isMove(r)) out.push_back(r);
    }
    return out;
}

void WqxModel::clearSent() {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.clear();
}

bool WqxModel::isStatusQuery(const Report& r) { return r.size() >= 5 && r[3] == 2 && r[4] == 1; }
// Action byte 3 is move 2 with the one-way bit set.
bool WqxModel::isMove(const Report& r) { return r.size() >= 6 && r[3] == 1 && (r[4] == 2 || r[4] == 3); }
bool WqxModel::isClearError(const Report& r) { return r.size() >= 5 && r[3] == 1 && r[4] == 0x0F; }

std::shared_ptr<WqxModel> plugWqx(const std::string& path, WqxState initial, unsigned short product) {
    auto model = std::make_shared<WqxModel>(initial);
    zanttest::fakehid::DeviceInfo info;
    info.path = path;
    info.vendorId = 0x03C3;
    info.productId = product;
    info.product = L"WQX";
    zanttest::fakehid::addDevice(info, model);
    return model;
}
